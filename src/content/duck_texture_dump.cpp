// Texture dumps of the XXH3-keyed pack: the texels a draw samples, written as
// an RGBA PNG named by their texture key, so an artist can edit the file and
// move it into the replacement folder. The main thread converts the texels
// and queues the picture; the pack's worker writes it under a temporary name
// and publishes it by a hard link, so no reader sees half a file and an
// existing dump is never overwritten. The temporaries a killed write left in
// a dump folder go at the folder's first dump (core/file_temporaries.h).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "content/duck_texture_pack.h"
#include "core/file_temporaries.h"
#include "core/folder_first_use.h"
#include "frontend/png_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr u32 VRAM_WIDTH = 1024;

// One dump PNG written at a time, whatever the pack.
std::mutex png_writer_mutex;

// round(v * 255 / 31) for a 5-bit channel, without a division.
u8 expand5(u32 v) { return u8(((255 * v + 15) * 16913) >> 19); }

void put_colour(u8* px, u16 c, bool semi) {
  px[0] = expand5(c & 31);
  px[1] = expand5((c >> 5) & 31);
  px[2] = expand5((c >> 10) & 31);
  px[3] = c == 0 ? 0 : ((c & 0x8000) && semi ? 128 : 255);
}

// The sampled rectangle's texels as RGBA8, whole halfwords wide. Indexed
// formats convert their palette once and copy from it.
std::shared_ptr<DuckTexturePack::Image> convert(const HdTextureDrawQuery& q, const Rect& r, bool semi) {
  const DuckTextureFormatInfo& f = g_duck_texture_formats[q.depth];
  const u32 shift = f.shift;
  auto image = std::make_shared<DuckTexturePack::Image>();
  image->width = int(r.w << shift);
  image->height = int(r.h);
  image->pixels.resize(size_t(image->width) * size_t(image->height) * 4);
  // A CLUT entry past column 1023 (or a row outside VRAM) is transparent black.
  u8 palette[256][4] = {};
  for (u32 i = 0; i < f.palette_entries; ++i)
    if (q.clut_y < 512 && u32(q.clut_x) + i < VRAM_WIDTH)
      put_colour(palette[i], q.vram[size_t(q.clut_y) * VRAM_WIDTH + q.clut_x + i], semi);
  u8* px = image->pixels.data();
  for (u32 row = 0; row < r.h; ++row) {
    const u16* line = q.vram + size_t(r.y + row) * VRAM_WIDTH + r.x;
    if (q.depth == DUCK_FORMAT_C16) {
      for (u32 col = 0; col < r.w; ++col, px += 4) put_colour(px, line[col], semi);
    } else if (q.depth == DUCK_FORMAT_P8) {
      for (u32 col = 0; col < r.w; ++col, px += 8) {
        std::memcpy(px, palette[line[col] & 255], 4);
        std::memcpy(px + 4, palette[line[col] >> 8], 4);
      }
    } else {
      for (u32 col = 0; col < r.w; ++col)
        for (u32 nibble = 0; nibble < 4; ++nibble, px += 4) std::memcpy(px, palette[(line[col] >> (nibble * 4)) & 15], 4);
    }
  }
  return image;
}

// The one tracked upload that contains r, or null (none, or two).
const DuckTexturePack::Upload* containing_upload(const DuckTexturePack* pack, const Rect& r) {
  const DuckTexturePack::Upload* found = nullptr;
  for (const DuckTexturePack::Upload& u : pack->uploads) {
    if (u.x <= r.x && u.y <= r.y && r.x + r.w <= u.x + u.w && r.y + r.h <= u.y + u.h) {
      if (found != nullptr) return nullptr;
      found = &u;
    }
  }
  return found;
}

DuckTextureKey dump_key(DuckTexturePack* pack, const HdTextureDrawQuery& q, const Rect& r, bool semi) {
  const DuckTextureFormatInfo& f = g_duck_texture_formats[q.depth];
  DuckTextureKey key{};
  key.format = q.depth;
  key.semi_transparent = semi ? 1 : 0;
  key.width = u16(r.w << f.shift);
  key.height = u16(r.h);
  key.palette_last = u8(f.palette_entries == 0 ? 0 : f.palette_entries - 1);
  if (const DuckTexturePack::Upload* u = containing_upload(pack, r)) {
    key.kind = DUCK_KIND_TEXUPLOAD;
    key.texture_hash = u->hash;
    key.source_width = u16(u->w);
    key.source_height = u16(u->h);
    key.offset_x = u16((r.x - u->x) << f.shift);
    key.offset_y = u16(r.y - u->y);
  } else {
    key.kind = DUCK_KIND_TEXPAGE;
    key.texture_hash = duck_texture_cached_hash(pack, q, r.x, r.y, r.w, r.h);
    key.source_width = u16(f.page_width);
    key.source_height = 256;
    key.offset_x = u16((r.x - q.page_x) << f.shift);
    key.offset_y = u16(r.y - q.page_y);
  }
  bool ok = false;
  const u64 palette = palette_hash(q, 0, key.palette_last, &ok);
  key.palette_hash = ok ? palette : 0;
  return key;
}

int dump_draw(DuckTexturePack* pack, const HdTextureDrawQuery& q, bool semi, char* message, size_t size) {
  Rect r;
  if (!duck_texture_query_rect(q, &r)) return 0;
  DuckTexturePack::Worker* w = &pack->worker;
  {
    std::lock_guard<std::mutex> hold(w->mutex);
    if (w->dump_queue.size() >= DUCK_DUMP_QUEUE_LIMIT) return 0;
  }
  const std::string name = stem(dump_key(pack, q, r, semi));
  if (name.empty() || pack->dumped.count(name) != 0) return 0;
  if (pack->dumped.size() >= DUCK_DUMP_SESSION_LIMIT) {
    if (!pack->dump_limit_warned) {
      note(pack, "dump session limit (8192) reached; reset dump tracking to continue");
      std::fputs("[texture-pack] dump session limit (8192) reached; reset dump tracking to continue\n", stderr);
      pack->dump_limit_warned = true;
    }
    hd_texture_error_text(message, size, "texture dump session limit (8192) reached");
    return -1;
  }
  DuckTexturePack::Dump dump{pack->dumps_dir / (name + ".png"), convert(q, r, semi)};
  {
    std::lock_guard<std::mutex> hold(w->mutex);
    if (w->dump_queue.size() >= DUCK_DUMP_QUEUE_LIMIT) return 0;
    duck_texture_worker_start(w);
    w->dump_queue.push_back(std::move(dump));
    try {
      pack->dumped.insert(name);
    } catch (...) {
      w->dump_queue.pop_back();
      throw;
    }
  }
  w->wake.notify_one();
  return 1;
}

// Removes the temporary file however the write ends.
// A descriptor of the dump folder; the folder itself is never a symbolic
// link followed out of the pack, whatever a pack ships there.
struct DumpFolder {
  int fd = -1;
  ~DumpFolder() {
    if (fd >= 0) ::close(fd);
  }
};

// A write killed between publishing its dump (the hard link) and removing
// its temporary leaves the temporary as a second name of the dump; the sweep
// leaves any file with a second name alone, as it may be someone else's. A
// temporary name of ours whose only other name is the dump it carries was
// ours and is removed; the dump keeps its content.
void remove_published_temporaries(int folder_fd) {
  const int list_fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return;
  DIR* d = ::fdopendir(list_fd);
  if (d == nullptr) {
    ::close(list_fd);
    return;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string temp = e->d_name;
    if (temp.size() < 2 || !temp_name_is_ours(temp.c_str(), "")) continue;
    // The file it was written for: the name that makes it a temporary of
    // that file (".<file>" and the writer's part).
    std::string dump;
    for (size_t dot = temp.find('.', 1); dot != std::string::npos && dump.empty(); dot = temp.find('.', dot + 1)) {
      const std::string candidate = temp.substr(1, dot - 1);
      if (!candidate.empty() && temp_name_is_ours(temp.c_str(), candidate.c_str())) dump = candidate;
    }
    if (dump.empty()) continue;
    struct stat t {}, p {};
    if (::fstatat(folder_fd, temp.c_str(), &t, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(t.st_mode) || t.st_nlink != 2)
      continue;
    if (::fstatat(folder_fd, dump.c_str(), &p, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(p.st_mode) ||
        p.st_dev != t.st_dev || p.st_ino != t.st_ino)
      continue;
    ::unlinkat(folder_fd, temp.c_str(), 0);
  }
  ::closedir(d);
}

// A temporary file in the dump folder, removed unless published.
struct TempFile {
  int dir = -1;
  std::string name;
  bool created = false;
  ~TempFile() {
    if (created) ::unlinkat(dir, name.c_str(), 0);
  }
};

}  // namespace

bool duck_texture_write_dump(const DuckTexturePack::Dump& dump, std::string* why) {
  const fs::path folder_path = dump.path.parent_path();
  const std::string name = dump.path.filename().string();
  // The dumps folder is made at the first dump, inside its pack; a pack
  // folder that is gone (removed, its medium pulled) is not made again.
  if (!TrelvanV4::folder_make_first_use(folder_path.string())) {
    *why = errno == ENOENT ? "texture pack folder is gone: " + folder_path.parent_path().string()
                           : std::string("cannot create texture dump directory: ") + std::strerror(errno);
    return false;
  }
  DumpFolder folder;
  folder.fd = ::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder.fd < 0) {
    *why = errno == ELOOP || errno == ENOTDIR ? "texture dump directory is a symbolic link; nothing is written through it"
                                              : std::string("cannot open texture dump directory: ") + std::strerror(errno);
    return false;
  }
  // Stale temporaries go once per folder, at its first dump, not at every one.
  temp_folder_sweep_once(folder.fd, remove_published_temporaries);
  // Anything at the final name, even a dangling link, keeps its place.
  struct stat existing {};
  if (::fstatat(folder.fd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) return true;
  // The temporary is locked from its creation, so another process's sweep
  // leaves it alone; one that a sweep took before the lock is no longer
  // ours, and the next name is tried, as every writer does.
  TempFile temp;
  temp.dir = folder.fd;
  char temp_name[kTempNameBytes];
  const int fd = temp_file_open(folder.fd, name.c_str(), 0600, temp_name, sizeof temp_name);
  if (fd < 0) {
    *why = std::string("cannot create temporary texture dump PNG: ") + std::strerror(errno);
    return false;
  }
  temp.name = temp_name;
  temp.created = true;
  // The claim stays held through a second descriptor until the dump is
  // published: closing the stream alone would let another process's sweep
  // take the finished temporary before its link is made.
  struct ClaimHold {
    int fd = -1;
    ~ClaimHold() {
      if (fd >= 0) ::close(fd);
    }
  } claim;
  claim.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  FILE* file = claim.fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    ::close(fd);
    *why = "cannot create temporary texture dump PNG";
    return false;
  }
  int written;
  {
    std::lock_guard<std::mutex> hold(png_writer_mutex);
    written = png_write_rgba(file, dump.image->pixels.data(), u32(dump.image->width), u32(dump.image->height));
  }
  if (std::fclose(file) != 0) written = 0;
  if (!written) {
    *why = "cannot write texture dump PNG";
    return false;
  }
  // A dump someone else published meanwhile stays as it is.
  if (::linkat(folder.fd, temp.name.c_str(), folder.fd, name.c_str(), 0) != 0 && errno != EEXIST) {
    *why = "cannot publish texture dump PNG";
    return false;
  }
  return true;
}

int duck_texture_pack_dump_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi, char* message,
                                size_t message_size) {
  if (pack == nullptr || query == nullptr) return -1;
  try {
    return dump_draw(pack, *query, semi != 0, message, message_size);
  } catch (const std::bad_alloc&) {
    hd_texture_error_text(message, message_size, "texture dump allocation failed");
  } catch (const std::exception& e) {
    hd_texture_error_text(message, message_size, e.what());
  } catch (...) {
    hd_texture_error_text(message, message_size, "texture dump allocation failed");
  }
  return -1;
}

size_t duck_texture_pack_retry_failed_dumps(DuckTexturePack* pack, u64 frame) {
  if (pack == nullptr) return 0;
  const std::vector<std::string> failed = duck_texture_worker_take_failed_dumps(&pack->worker);
  for (const std::string& stem : failed) pack->dumps_to_retry.emplace_back(stem, frame);
  while (!pack->dumps_to_retry.empty() && pack->dumps_to_retry.front().second + DUCK_DUMP_RETRY_FRAMES <= frame) {
    pack->dumped.erase(pack->dumps_to_retry.front().first);
    pack->dumps_to_retry.pop_front();
  }
  return failed.size();
}

void duck_texture_pack_reset_dump(DuckTexturePack* pack) {
  if (pack == nullptr) return;
  pack->dumped.clear();
  pack->dumps_to_retry.clear();
  pack->dump_limit_warned = false;
  std::lock_guard<std::mutex> hold(pack->worker.mutex);
  pack->worker.dump_error.clear();
}
