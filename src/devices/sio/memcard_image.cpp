// The two memory-card images and their files: loading or creating them at
// start-up, formatting blank cards, sector access for the card protocol,
// write-back after every completed write, import, export and rebinding.
// File errors are never shown as messages: a card stays absent or dirty, or
// the call returns -1. Card files are player data and are always replaced
// whole (see card_file.h), never truncated in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/player_file.h"
#include "devices/memcard.h"
#include "devices/sio/card_file.h"

namespace {

struct CardSlot {
  u8 image[MEMCARD_IMAGE_BYTES];
  char path[MEMCARD_PATH_MAX + 1];  // empty = not bound
  s32 present;
  s32 dirty;
};

CardSlot s_slots[MEMCARD_SLOTS];

constexpr u32 kDirFirstSector = 1;
constexpr u32 kFrameDataSectors = 20;  // sectors 16..35: broken-sector list
constexpr u32 kFirstFrameSector = 16;
constexpr u32 kHeaderCopySector = 63;
constexpr u32 kFirstBlockSector = 64;

bool valid_slot(u32 slot) { return slot < MEMCARD_SLOTS; }
bool bound(const CardSlot& s) { return s.path[0] != 0; }

// Stores path; false (and the slot unbound) when it does not fit, since a
// shortened path would name another file that would then be overwritten.
bool bind_path(CardSlot& s, const char* path) {
  s.path[0] = 0;
  if (!path) return false;
  const size_t n = std::strlen(path);
  if (n > MEMCARD_PATH_MAX) return false;
  std::memcpy(s.path, path, n + 1);
  return true;
}

std::string default_card_path(const char* dir, u32 slot) {
  return std::string(dir) + "/card" + std::to_string(slot + 1) + ".mcd";
}

void seal_sector(u8* sector) {
  u8 x = 0;
  for (u32 i = 0; i + 1 < MEMCARD_SECTOR_BYTES; ++i) x ^= sector[i];
  sector[MEMCARD_SECTOR_BYTES - 1] = x;
}

void format_image(u8* img) {
  std::memset(img, 0, MEMCARD_IMAGE_BYTES);
  u8* header = img;
  header[0] = 'M';
  header[1] = 'C';
  seal_sector(header);
  for (u32 s = kDirFirstSector; s < kDirFirstSector + MEMCARD_DIR_SECTORS; ++s) {
    u8* d = img + s * MEMCARD_SECTOR_BYTES;
    d[0] = 0xA0;  // free
    d[8] = d[9] = 0xFF;  // no next block
    seal_sector(d);
  }
  for (u32 s = kFirstFrameSector; s < kFirstFrameSector + kFrameDataSectors; ++s) {
    u8* d = img + s * MEMCARD_SECTOR_BYTES;
    std::memset(d, 0xFF, 4);  // no broken sector
    d[8] = d[9] = 0xFF;
    seal_sector(d);
  }
  std::memcpy(img + kHeaderCopySector * MEMCARD_SECTOR_BYTES, header, MEMCARD_SECTOR_BYTES);
  std::memset(img + kFirstBlockSector * MEMCARD_SECTOR_BYTES, 0xFF,
              MEMCARD_IMAGE_BYTES - kFirstBlockSector * MEMCARD_SECTOR_BYTES);
}

enum class Load { Loaded, Missing, Refused };

// Reads a whole card file into out (131072 bytes); out is written only when
// the file holds exactly one image. A path that names a FIFO, a device or a
// folder is refused without waiting, and no blank card is made over it.
Load load_file(const char* path, u8* out) {
  const TrelvanV4::PlayerFileOpen opened = TrelvanV4::player_file_open(path);
  const int fd = opened.fd;
  if (fd < 0) return opened.open_errno == ENOENT ? Load::Missing : Load::Refused;
  static u8 buf[MEMCARD_IMAGE_BYTES + 1];
  size_t got = 0;
  bool failed = false;
  while (got < sizeof buf) {
    const ssize_t n = read(fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    got += size_t(n);
  }
  close(fd);
  if (failed || got != MEMCARD_IMAGE_BYTES) return Load::Refused;
  std::memcpy(out, buf, MEMCARD_IMAGE_BYTES);
  return Load::Loaded;
}

// Writes the slot's image to its file; dirty clears only when the file holds it.
int write_back(CardSlot& s) {
  if (card_file_write(s.path, s.image, MEMCARD_IMAGE_BYTES) != 0) return -1;
  s.dirty = 0;
  return 0;
}

void load_slot(CardSlot& s, bool create_missing) {
  s.present = 0;
  s.dirty = 0;
  switch (load_file(s.path, s.image)) {
    case Load::Loaded: s.present = 1; break;
    case Load::Missing:
      if (create_missing) {
        format_image(s.image);
        s.present = write_back(s) == 0 ? 1 : 0;
      }
      break;
    case Load::Refused: break;  // a file we cannot read is never replaced
  }
}

void unbind(CardSlot& s) {
  s.path[0] = 0;
  s.present = 0;
  s.dirty = 0;
}

// Points a slot at another file. The image in memory is the old file's card:
// kept bound to the new path, the next card write would put it over whatever
// card the new file holds. So a slot whose path changes holds no card until
// memcard_reload_bound reads the new file; a write of the old card that has
// not reached its file yet is tried there first. The same path changes nothing.
bool move_slot_path(CardSlot& s, const char* path) {
  if (bound(s) && path && std::strcmp(s.path, path) == 0) return true;
  if (s.present && s.dirty && bound(s)) write_back(s);
  s.present = 0;
  s.dirty = 0;
  return bind_path(s, path);
}

std::string normalise_separators(const char* path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  return p;
}

void create_parent_dir(const char* path) {
  const std::string p = normalise_separators(path);
  const size_t cut = p.find_last_of('/');
  if (cut == std::string::npos || cut == 0) return;
  memcard_ensure_dir(p.substr(0, cut).c_str());
}

}  // namespace

void memcard_ensure_dir(const char* path) {
  if (!path || !*path) return;
  std::string p = normalise_separators(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i < p.size() && p[i] != '/') continue;
    if (p[i - 1] == '/') continue;  // repeated separator
    mkdir(p.substr(0, i).c_str(), 0755);  // existing folders are fine
  }
}

void memcard_init_slots(const char* dir, const MemcardSlotsConfig* cfg) {
  for (CardSlot& s : s_slots) {
    std::memset(s.image, 0, sizeof s.image);
    unbind(s);
  }
  const bool have_dir = dir && *dir;
  if (have_dir) memcard_ensure_dir(dir);
  for (u32 i = 0; i < MEMCARD_SLOTS; ++i) {
    if (cfg && !cfg->enabled[i]) continue;
    const char* explicit_path = cfg ? cfg->path[i] : nullptr;
    if (explicit_path && *explicit_path) {
      bind_path(s_slots[i], explicit_path);
    } else if (have_dir) {
      bind_path(s_slots[i], default_card_path(dir, i).c_str());
    }
    if (bound(s_slots[i])) load_slot(s_slots[i], /*create_missing=*/true);
  }
}

void memcard_init(const char* dir) { memcard_init_slots(dir, nullptr); }

int memcard_format_file(const char* path) {
  if (!path || !*path) return -1;
  std::vector<u8> img(MEMCARD_IMAGE_BYTES);
  format_image(img.data());
  return card_file_write(path, img.data(), img.size());
}

int memcard_summary_path(const char* path, MemcardSummary* out) {
  if (!out) return -1;
  std::memset(out, 0, sizeof *out);
  out->dir_sectors = MEMCARD_DIR_SECTORS;
  if (!path || !*path) return 0;
  std::FILE* f = TrelvanV4::player_file_fopen(path, nullptr);
  if (!f) return 0;
  out->file_opened = 1;
  struct stat st;
  if (fstat(fileno(f), &st) == 0) out->file_size = u64(st.st_size);
  std::vector<u8> img(MEMCARD_IMAGE_BYTES);
  const size_t got = std::fread(img.data(), 1, img.size(), f);
  std::fclose(f);
  out->bytes_read = got;
  out->valid = (got == MEMCARD_IMAGE_BYTES && img[0] == 'M' && img[1] == 'C') ? 1 : 0;
  for (u32 i = 0; i < MEMCARD_DIR_SECTORS; ++i) {
    const size_t at = size_t(kDirFirstSector + i) * MEMCARD_SECTOR_BYTES;
    if (at < got && (img[at] & 0xF0) == 0x50) {
      out->in_use[i] = 1;
      out->dir_in_use++;
    }
  }
  return 0;
}

int memcard_is_present(u32 slot) { return valid_slot(slot) ? s_slots[slot].present : 0; }

int memcard_read_sector(u32 slot, u32 sector, u8* out128) {
  if (!valid_slot(slot) || sector >= MEMCARD_SECTORS || !s_slots[slot].present || !out128) return -1;
  std::memcpy(out128, s_slots[slot].image + sector * MEMCARD_SECTOR_BYTES, MEMCARD_SECTOR_BYTES);
  return 0;
}

int memcard_write_sector(u32 slot, u32 sector, const u8* in128) {
  if (!valid_slot(slot) || sector >= MEMCARD_SECTORS || !s_slots[slot].present || !in128) return -1;
  std::memcpy(s_slots[slot].image + sector * MEMCARD_SECTOR_BYTES, in128, MEMCARD_SECTOR_BYTES);
  s_slots[slot].dirty = 1;
  return 0;
}

int memcard_flush(u32 slot) {
  if (!valid_slot(slot)) return -1;
  CardSlot& s = s_slots[slot];
  if (!s.dirty || !bound(s)) return 0;
  return write_back(s);
}

void memcard_flush_all(void) {
  for (u32 i = 0; i < MEMCARD_SLOTS; ++i) memcard_flush(i);
}

int memcard_export_raw(u32 slot, u8* dst) {
  if (!valid_slot(slot) || !dst || !s_slots[slot].present) return -1;
  std::memcpy(dst, s_slots[slot].image, MEMCARD_IMAGE_BYTES);
  return 0;
}

int memcard_import_raw(u32 slot, const u8* src) {
  if (!valid_slot(slot) || !src || !bound(s_slots[slot])) return -1;
  CardSlot& s = s_slots[slot];
  std::memcpy(s.image, src, MEMCARD_IMAGE_BYTES);
  s.present = 1;
  s.dirty = 1;
  return write_back(s);
}

int memcard_rebind_dir(const char* dir) {
  if (!dir || !*dir) return -1;
  memcard_ensure_dir(dir);
  int result = 0;
  for (u32 i = 0; i < MEMCARD_SLOTS; ++i) {
    CardSlot& s = s_slots[i];
    if (!s.present && !bound(s)) continue;
    if (!bind_path(s, default_card_path(dir, i).c_str())) {
      unbind(s);
      result = -1;
      continue;
    }
    // An absent slot holds no card (its file was refused or never made): its
    // image is not written over whatever card the new folder already holds.
    if (!s.present) continue;
    s.dirty = 1;
    write_back(s);
  }
  return result;
}

int memcard_rebind_paths(const char* path1, const char* path2) {
  const char* paths[MEMCARD_SLOTS] = {path1, path2};
  int result = 0;
  for (u32 i = 0; i < MEMCARD_SLOTS; ++i) {
    if (!paths[i] || !*paths[i]) continue;
    if (!move_slot_path(s_slots[i], paths[i])) {
      unbind(s_slots[i]);
      result = -1;
    }
  }
  return result;
}

int memcard_rebind_path(u32 slot, const char* path) {
  if (!valid_slot(slot)) return -1;
  CardSlot& s = s_slots[slot];
  if (!path || !*path) {
    unbind(s);
    return 0;
  }
  if (!move_slot_path(s, path)) {
    unbind(s);
    return -1;
  }
  create_parent_dir(path);
  return 0;
}

int memcard_reload_bound(void) {
  for (CardSlot& s : s_slots) {
    if (bound(s)) load_slot(s, /*create_missing=*/false);
  }
  return 0;
}

int memcard_debug_info(u32 slot, u64* path_address, u8* first_two, int* present, int* dirty) {
  if (!valid_slot(slot)) return -1;
  const CardSlot& s = s_slots[slot];
  if (path_address) *path_address = u64(reinterpret_cast<uintptr_t>(s.path));
  if (first_two) {
    first_two[0] = s.image[0];
    first_two[1] = s.image[1];
  }
  if (present) *present = s.present;
  if (dirty) *dirty = s.dirty;
  return 0;
}

u32 memcard_debug_read_buffer(u32 slot, u32 offset, u32 size, u8* dst) {
  if (!valid_slot(slot) || !s_slots[slot].present || offset >= MEMCARD_IMAGE_BYTES || size == 0 || !dst) return 0;
  const u32 n = size < MEMCARD_IMAGE_BYTES - offset ? size : MEMCARD_IMAGE_BYTES - offset;
  std::memcpy(dst, s_slots[slot].image + offset, n);
  return n;
}
