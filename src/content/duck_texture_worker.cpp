// The XXH3-keyed pack's decode cache and its one worker thread. A matched
// draw asks for its entry's PNG (queued for the worker) and takes the pixels
// once they are ready; ready images live in a cache bounded by a byte budget
// and an entry count that drops the least recently used first. The worker
// also writes the pack's texture dumps. The mutex is never held while a file
// is read, decoded or written, and dropped images are freed outside it.
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "content/duck_texture_pack.h"
#include "core/player_file.h"

namespace {

using Worker = DuckTexturePack::Worker;
using Image = DuckTexturePack::Image;

// The decoded file or null: 1 byte to 64 MiB, the PNG signature, sides up to
// 8192 and a size within the budget read when the job was taken.
std::shared_ptr<Image> decode_file(const std::string& path, u64 budget, HdDecodeSize* too_large) {
  std::vector<u8> bytes;
  if (!TrelvanV4::player_file_read_all(path, DUCK_DECODE_FILE_MAX, &bytes, nullptr)) return nullptr;
  return hd_texture_decode_bytes(bytes, budget, DUCK_DECODE_SIDE_MAX, too_large);
}

// Removes the entry with the smallest stamp among those `which` accepts;
// false when there is none. A ready one's bytes leave decoded_bytes and its
// image goes to dropped, to be freed outside the lock.
template <typename Which>
bool evict_oldest(Worker* w, Which which, std::vector<std::shared_ptr<Image>>* dropped) {
  auto oldest = w->decodes.end();
  for (auto it = w->decodes.begin(); it != w->decodes.end(); ++it)
    if (which(it->second) && (oldest == w->decodes.end() || it->second.stamp < oldest->second.stamp)) oldest = it;
  if (oldest == w->decodes.end()) return false;
  if (oldest->second.state == DuckTexturePack::kReady) {
    w->decoded_bytes -= oldest->second.image->pixels.size();
    dropped->push_back(std::move(oldest->second.image));
  }
  w->decodes.erase(oldest);
  return true;
}

bool is_ready(const DuckTexturePack::Decode& d) { return d.state == DuckTexturePack::kReady; }
bool is_ready_unused(const DuckTexturePack::Decode& d) { return is_ready(d) && !hd_texture_in_use(d.frame); }

// Ready images until `incoming` more bytes fit the budget; with
// spare_in_use, images in use stay.
void evict_to_fit(Worker* w, u64 incoming, std::vector<std::shared_ptr<Image>>* dropped, bool spare_in_use) {
  while (w->decoded_bytes + incoming > w->budget)
    if (!(spare_in_use ? evict_oldest(w, is_ready_unused, dropped) : evict_oldest(w, is_ready, dropped))) return;
}

// True when `bytes` more fit once the ready images not in use are dropped.
bool has_room(const Worker* w, u64 bytes) {
  u64 freeable = 0;
  for (const auto& [id, d] : w->decodes)
    if (is_ready_unused(d)) freeable += d.image->pixels.size();
  return w->decoded_bytes - freeable + bytes <= w->budget;
}

// The worker's end of a decode: the image is stored when it fits once
// images not in use are dropped. One that does not fit beside those in use
// waits, drawn as the game's own, until room frees (said once), rather than
// taking turns with them every frame.
void settle(Worker* w, u64 id, std::shared_ptr<Image> image, std::vector<std::shared_ptr<Image>>* dropped) {
  const auto it = w->decodes.find(id);
  if (it == w->decodes.end()) {
    dropped->push_back(std::move(image));
    return;
  }
  DuckTexturePack::Decode& d = it->second;
  if (!image) {
    d.state = DuckTexturePack::kFailed;
    return;
  }
  const u64 size = image->pixels.size();
  evict_to_fit(w, size, dropped, true);
  if (w->decoded_bytes + size > w->budget) {
    d.state = DuckTexturePack::kFailed;
    d.waits = size <= w->budget;
    d.bytes = size;
    d.checked = g_hd_texture_frame.load(std::memory_order_relaxed);
    if (d.waits && !w->cut_said) hd_texture_keep_note(&w->decode_unsaid, hd_texture_budget_cut_note(w->budget));
    w->cut_said = w->cut_said || d.waits;
    dropped->push_back(std::move(image));
    return;
  }
  w->decoded_bytes += size;
  d.image = std::move(image);
  d.state = DuckTexturePack::kReady;
  d.stamp = ++w->use_clock;
}

// A failed dump is said once: the same reason again (a folder that stays
// unusable) is not said at every texture, and dumping goes on, so a cause
// mended meanwhile, or a failure of one file, costs only that file.
void dump_failed(Worker* w, const std::string& why, const char* line) {
  std::lock_guard<std::mutex> hold(w->mutex);
  ++w->dump_failures;
  if (w->dump_error == why) return;
  w->dump_error = why;
  w->dump_error_unsaid = line;
  std::fprintf(stderr, "[texture-pack] dump failed: %s\n", line);
}

void run_dump(Worker* w, const DuckTexturePack::Dump& dump) {
  bool written = false;
  try {
    std::string why;
    written = duck_texture_write_dump(dump, &why);
    if (!written) dump_failed(w, why, why.c_str());
  } catch (const std::bad_alloc&) {
    dump_failed(w, "texture dump allocation failed", "allocation failed");
  } catch (const std::exception& e) {
    dump_failed(w, e.what(), e.what());
  }
  if (written) return;
  // The texture is dumped again later (a medium full now may have room then).
  std::lock_guard<std::mutex> hold(w->mutex);
  if (w->dumps_failed.size() < DUCK_DUMP_SESSION_LIMIT) w->dumps_failed.push_back(dump.path.stem().string());
}

// The worker thread's body: decodes before dumps; after stop, the queued
// dumps are still written.
void worker_main(Worker* w) {
  std::vector<std::shared_ptr<Image>> dropped;
  std::unique_lock<std::mutex> lock(w->mutex);
  for (;;) {
    if (!w->stop && !w->decode_queue.empty()) {
      const u64 id = w->decode_queue.front();
      w->decode_queue.pop_front();
      const auto it = w->decodes.find(id);
      if (it == w->decodes.end()) continue;
      it->second.state = DuckTexturePack::kDecoding;
      std::string path = it->second.path;
      const u64 budget = w->budget;
      lock.unlock();
      std::shared_ptr<Image> image;
      HdDecodeSize too_large;
      try {
        image = decode_file(path, budget, &too_large);
      } catch (const std::bad_alloc&) {
        image = nullptr;  // out of memory: a failed decode like any other
      }
      lock.lock();
      if (too_large.width)
        hd_texture_keep_note(&w->decode_unsaid, hd_texture_too_large_note(path, too_large, budget, DUCK_DECODE_SIDE_MAX));
      settle(w, id, std::move(image), &dropped);
      lock.unlock();
      dropped.clear();  // a large image takes time to free
      lock.lock();
    } else if (!w->dump_queue.empty()) {
      const DuckTexturePack::Dump dump = std::move(w->dump_queue.front());
      w->dump_queue.pop_front();
      lock.unlock();
      run_dump(w, dump);
      lock.lock();
    } else if (w->stop) {
      return;
    } else {
      w->wake.wait(lock);
    }
  }
}

}  // namespace

void duck_texture_worker_start(Worker* w) {
  if (!w->thread.joinable()) w->thread = std::thread(worker_main, w);
}

std::string duck_texture_worker_take_unsaid(Worker* w) {
  std::lock_guard<std::mutex> hold(w->mutex);
  return std::exchange(w->dump_error_unsaid, std::string());
}

std::vector<std::string> duck_texture_worker_take_failed_dumps(Worker* w) {
  std::lock_guard<std::mutex> hold(w->mutex);
  return std::exchange(w->dumps_failed, {});
}

std::vector<std::string> duck_texture_worker_take_notes(Worker* w) {
  std::lock_guard<std::mutex> hold(w->mutex);
  return std::exchange(w->decode_unsaid, {});
}

void duck_texture_worker_stop(Worker* w) {
  {
    std::lock_guard<std::mutex> hold(w->mutex);
    w->stop = true;
  }
  w->wake.notify_all();
  if (w->thread.joinable()) w->thread.join();
}

int duck_texture_pack_request_decode(DuckTexturePack* pack, u64 id) {
  if (pack == nullptr || id == 0 || id > pack->entries.size() || pack->entries[id - 1].ambiguous) return -1;
  Worker* w = &pack->worker;
  std::vector<std::shared_ptr<Image>> dropped;
  std::unique_lock<std::mutex> hold(w->mutex);
  try {
    const u64 frame = g_hd_texture_frame.load(std::memory_order_relaxed);
    const auto it = w->decodes.find(id);
    if (it != w->decodes.end()) {
      DuckTexturePack::Decode& d = it->second;
      d.stamp = ++w->use_clock;
      d.frame = frame;
      if (d.state == DuckTexturePack::kReady) return 1;
      if (d.state != DuckTexturePack::kFailed) return 0;
      // An image that waits for room is decoded again once images not in
      // use would free it (looked at once a frame).
      if (!d.waits || d.checked == frame) return -1;
      d.checked = frame;
      if (!has_room(w, d.bytes) || w->decode_queue.size() >= DUCK_DECODE_QUEUE_LIMIT) return -1;
      w->decodes.erase(it);
    }
    if (w->budget == 0) return -1;
    // A full queue or a cache of unfinished decodes only delays: the next
    // draw of the texture asks again.
    if (w->decode_queue.size() >= DUCK_DECODE_QUEUE_LIMIT) return 0;
    if (w->decodes.size() >= DUCK_DECODE_ENTRY_LIMIT) {
      const auto settled = [](const DuckTexturePack::Decode& d) {
        return d.state == DuckTexturePack::kReady || d.state == DuckTexturePack::kFailed;
      };
      if (!evict_oldest(w, settled, &dropped)) return 0;
    }
    duck_texture_worker_start(w);
    DuckTexturePack::Decode d;
    d.path = pack->entries[id - 1].path;
    d.frame = frame;
    w->decodes.emplace(id, std::move(d));
    try {
      w->decode_queue.push_back(id);
    } catch (...) {
      w->decodes.erase(id);
      throw;
    }
  } catch (const std::exception&) {
    return -1;
  }
  hold.unlock();
  w->wake.notify_one();
  return 0;
}

int duck_texture_pack_acquire_decoded(DuckTexturePack* pack, u64 id, HdTexturePixels* out) {
  if (out == nullptr) return -1;
  hd_texture_pixels_release(out);
  if (pack == nullptr) return -1;
  Worker* w = &pack->worker;
  std::lock_guard<std::mutex> hold(w->mutex);
  const auto it = w->decodes.find(id);
  if (it == w->decodes.end()) return 0;
  DuckTexturePack::Decode& d = it->second;
  if (d.state == DuckTexturePack::kFailed) return -1;
  if (d.state != DuckTexturePack::kReady || !d.image) return 0;
  d.stamp = ++w->use_clock;
  d.frame = g_hd_texture_frame.load(std::memory_order_relaxed);
  try {
    hd_texture_pixels_fill(out, d.image, d.image->pixels.data(), u32(d.image->width), u32(d.image->height));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return out->holder != nullptr ? 1 : -1;
}

void duck_texture_pixels_release(HdTexturePixels* pixels) { hd_texture_pixels_release(pixels); }

void duck_texture_pack_set_decode_budget(DuckTexturePack* pack, u64 bytes) {
  if (pack == nullptr) return;
  std::vector<std::shared_ptr<Image>> dropped;
  {
    std::lock_guard<std::mutex> hold(pack->worker.mutex);
    pack->worker.budget = bytes;
    evict_to_fit(&pack->worker, 0, &dropped, false);
  }
}
