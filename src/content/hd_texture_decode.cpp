// Decoding a pack's replacement PNGs off the main thread. A draw only asks
// for an image (queued for the pack's one worker) and takes it once ready;
// decoded images live in a byte-budgeted cache that drops the least recently
// used ready image first. The lock is never held while a file is read or
// decoded, and large images are freed outside it too, so a draw waits at most
// for a map lookup.
#include <stb/stb_image.h>

#include <climits>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "content/hd_texture_pack.h"
#include "core/player_file.h"
#include "frontend/png_signature.h"

std::atomic<u64> g_hd_texture_decodes_begun{0};
std::atomic<u64> g_hd_texture_decodes_done{0};

namespace {

u64 key_of(u32 texture_crc, u32 clut_crc) { return (u64(texture_crc) << 32) | clut_crc; }

// The whole file, or false when it cannot be opened, is not a regular file,
// is empty or larger than HD_DECODE_FILE_MAX, or its read fails. The shared
// reader opens without blocking, so a pipe put in the pack's place cannot
// hold the worker.
bool read_file(const std::string& path, std::vector<u8>* bytes) {
  return TrelvanV4::player_file_read_all(path, HD_DECODE_FILE_MAX, bytes, nullptr) && !bytes->empty();
}

std::shared_ptr<HdDecodedImage> decode_file(const std::string& path, u64 budget, HdDecodeSize* too_large) {
  std::vector<u8> bytes;
  if (!read_file(path, &bytes)) return nullptr;
  return hd_texture_decode_bytes(bytes, budget, 0, too_large);
}

// The worker's last step for an item: it takes the decoded image when it
// fits the budget once images not in use are dropped. One that does not
// fit beside those in use waits, drawn as the game's own, until room frees
// (said once); one larger than the budget fails for the pack's lifetime.
void settle(DecodeCache* cache, u64 key, std::shared_ptr<HdDecodedImage> image,
            std::vector<std::shared_ptr<HdDecodedImage>>* dropped) {
  const auto it = cache->items.find(key);
  if (it == cache->items.end()) {
    dropped->push_back(std::move(image));
    return;
  }
  DecodeItem& item = it->second;
  const u64 bytes = image ? image->pixels.size() : 0;
  if (image && bytes <= cache->budget) evict_decode_cache(cache, bytes, dropped, true);
  if (!image || bytes > cache->budget || cache->used + bytes > cache->budget) {
    item.state = kDecodeFailed;
    if (image && bytes <= cache->budget) {
      item.waits = true;
      item.bytes = bytes;
      item.checked = g_hd_texture_frame.load(std::memory_order_relaxed);
      if (!cache->cut_said) hd_texture_keep_note(&cache->unsaid, hd_texture_budget_cut_note(cache->budget));
      cache->cut_said = true;
    }
    dropped->push_back(std::move(image));
    return;
  }
  item.image = std::move(image);
  item.bytes = bytes;
  item.stamp = ++cache->stamp_counter;
  item.state = kDecodeReady;
  cache->used += bytes;
}

}  // namespace

std::shared_ptr<HdDecodedImage> hd_texture_decode_bytes(const std::vector<u8>& bytes, u64 budget, u32 max_side,
                                                        HdDecodeSize* too_large) {
  if (!png_has_signature(bytes.data(), bytes.size()) || bytes.size() > size_t(INT_MAX)) return nullptr;
  const int size = int(bytes.size());
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(bytes.data(), size, &w, &h, &channels)) return nullptr;
  if (w < 1 || h < 1) return nullptr;
  if (u64(w) * u64(h) * 4 > budget || (max_side != 0 && (u64(w) > max_side || u64(h) > max_side))) {
    if (too_large) *too_large = HdDecodeSize{w, h};
    return nullptr;
  }
  u8* pixels = stbi_load_from_memory(bytes.data(), size, &w, &h, &channels, 4);
  if (!pixels) return nullptr;
  std::shared_ptr<HdDecodedImage> image;
  try {
    if (w >= 1 && h >= 1) {
      image = std::make_shared<HdDecodedImage>();
      image->pixels.assign(pixels, pixels + size_t(w) * size_t(h) * 4);
      image->width = w;
      image->height = h;
    }
  } catch (...) {
    stbi_image_free(pixels);
    throw;
  }
  stbi_image_free(pixels);
  return image;
}

void evict_decode_cache(DecodeCache* cache, u64 incoming, std::vector<std::shared_ptr<HdDecodedImage>>* dropped,
                        bool spare_in_use) {
  while (cache->used + incoming > cache->budget) {
    auto oldest = cache->items.end();
    for (auto it = cache->items.begin(); it != cache->items.end(); ++it) {
      if (it->second.state != kDecodeReady || (spare_in_use && hd_texture_in_use(it->second.frame))) continue;
      if (oldest == cache->items.end() || it->second.stamp < oldest->second.stamp) oldest = it;
    }
    if (oldest == cache->items.end()) return;
    cache->used -= oldest->second.bytes;
    if (dropped) dropped->push_back(std::move(oldest->second.image));
    cache->items.erase(oldest);
  }
}

void decode_worker(DecodeCache* cache) {
  std::vector<std::shared_ptr<HdDecodedImage>> dropped;
  for (;;) {
    u64 key = 0;
    std::string path;
    u64 budget = 0;
    {
      std::unique_lock<std::mutex> hold(cache->lock);
      cache->wake.wait(hold, [&] { return cache->stop || !cache->queue.empty(); });
      if (cache->stop) return;
      key = cache->queue.front();
      cache->queue.pop_front();
      const auto it = cache->items.find(key);
      if (it == cache->items.end()) continue;
      it->second.state = kDecodeDecoding;
      path = it->second.path;
      budget = cache->budget;
    }
    g_hd_texture_decodes_begun.fetch_add(1);
    std::shared_ptr<HdDecodedImage> image;
    HdDecodeSize too_large;
    try {
      image = decode_file(path, budget, &too_large);
    } catch (const std::bad_alloc&) {
      // Out of memory reading or copying: the item fails like an unreadable file.
      image = nullptr;
    }
    g_hd_texture_decodes_done.fetch_add(1);
    {
      std::lock_guard<std::mutex> hold(cache->lock);
      if (too_large.width) hd_texture_keep_note(&cache->unsaid, hd_texture_too_large_note(path, too_large, budget, 0));
      settle(cache, key, std::move(image), &dropped);
    }
    dropped.clear();  // outside the lock: freeing a large image takes time
  }
}

void decode_worker_stop(DecodeCache* cache) {
  {
    std::lock_guard<std::mutex> hold(cache->lock);
    cache->stop = true;
  }
  cache->wake.notify_all();
  if (cache->worker.joinable()) cache->worker.join();
}

int hd_texture_pack_request_decode(HdTexturePack* pack, u32 texture_crc, u32 clut_crc) {
  if (!pack) return -1;
  const u64 key = key_of(texture_crc, clut_crc);
  const auto row = pack->table.find(key);
  if (row == pack->table.end() || row->second.is_ambiguous) return -1;
  DecodeCache& cache = pack->decode;
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    const auto it = cache.items.find(key);
    if (it != cache.items.end()) {
      it->second.frame = g_hd_texture_frame.load(std::memory_order_relaxed);
      if (it->second.state == kDecodeReady) {
        it->second.stamp = ++cache.stamp_counter;
        return 1;
      }
      if (it->second.state != kDecodeFailed) return 0;
      // An image that waits for room is decoded again once images not in
      // use would free it (looked at once a frame).
      if (!it->second.waits || it->second.checked == it->second.frame) return -1;
      it->second.checked = it->second.frame;
      if (!decode_cache_has_room(cache, it->second.bytes)) return -1;
      cache.items.erase(it);
    }
    if (cache.budget == 0) return -1;
    // A full queue only delays: the next draw of the texture asks again.
    if (cache.queue.size() >= HD_DECODE_QUEUE_MAX) return 0;
    DecodeItem item;
    item.path = row->second.path;
    item.frame = g_hd_texture_frame.load(std::memory_order_relaxed);
    cache.items.emplace(key, std::move(item));
    cache.queue.push_back(key);
    if (!cache.started) {
      try {
        cache.worker = std::thread(decode_worker, &cache);
        cache.started = true;
      } catch (const std::system_error&) {
        // No thread: nothing can decode, so the texture stays native.
        cache.queue.pop_back();
        cache.items[key].state = kDecodeFailed;
        return -1;
      }
    }
  }
  cache.wake.notify_one();
  return 0;
}

int hd_texture_pack_acquire_decoded(HdTexturePack* pack, u32 texture_crc, u32 clut_crc, HdTexturePixels* out) {
  if (!out) return -1;
  hd_texture_pixels_release(out);
  if (!pack) return -1;
  DecodeCache& cache = pack->decode;
  std::lock_guard<std::mutex> hold(cache.lock);
  const auto it = cache.items.find(key_of(texture_crc, clut_crc));
  if (it == cache.items.end()) return 0;
  DecodeItem& item = it->second;
  if (item.state == kDecodeFailed) return -1;
  if (item.state != kDecodeReady || !item.image) return 0;
  item.stamp = ++cache.stamp_counter;
  item.frame = g_hd_texture_frame.load(std::memory_order_relaxed);
  const HdDecodedImage& image = *item.image;
  try {
    hd_texture_pixels_fill(out, item.image, image.pixels.data(), u32(image.width), u32(image.height));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return out->holder ? 1 : -1;
}

void hd_texture_pack_set_decode_budget(HdTexturePack* pack, u64 bytes) {
  if (!pack) return;
  std::vector<std::shared_ptr<HdDecodedImage>> dropped;
  std::lock_guard<std::mutex> hold(pack->decode.lock);
  pack->decode.budget = bytes;
  evict_decode_cache(&pack->decode, 0, &dropped, false);
}

bool decode_cache_has_room(const DecodeCache& cache, u64 bytes) {
  u64 freeable = 0;
  for (const auto& [key, item] : cache.items)
    if (item.state == kDecodeReady && !hd_texture_in_use(item.frame)) freeable += item.bytes;
  return cache.used - freeable + bytes <= cache.budget;
}

std::vector<std::string> hd_texture_pack_take_notes(HdTexturePack* pack) {
  if (!pack) return {};
  std::lock_guard<std::mutex> hold(pack->decode.lock);
  return std::exchange(pack->decode.unsaid, {});
}
