// Slot files, thumbnails, the one-time migration and the file-level slot
// state. The request queue and the poll are in savestate_requests.cpp.
#include "state/savestate_slots.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config/atomic_file.h"
#include "core/folder_first_use.h"
#include "core/hex_digits.h"
#include "core/player_file.h"
#include "core/save_failure.h"
#include "devices/memcard.h"
#include "gpu/gpu_core.h"
#include "render_gl/gl_coherence.h"
#include "state/boot_state_blob.h"
#include "state/savestate_state.h"
#include "state/savestate_writer.h"

SaveStateSlots g_savestate = SaveStateSlots{};

namespace {

// Copies at most `max` characters; the destination always ends.
void copy_bounded(char* dst, size_t dst_size, const char* src, size_t max) {
  size_t n = std::strlen(src);
  if (n > max) n = max;
  if (n >= dst_size) n = dst_size - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

bool ends_with(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

bool is_dec(char c) { return c >= '0' && c <= '9'; }

// "state_" + 1..8 hex digits + "_slot" + two digits + ".pst": the names slot
// files had before they were kept per BIOS and per disc.
bool legacy_slot_name(const char* name) {
  if (std::strncmp(name, "state_", 6) != 0) return false;
  const char* p = name + 6;
  int hex = 0;
  while (psx_hex_digit(p[hex]) >= 0) ++hex;
  if (hex < 1 || hex > 8) return false;
  p += hex;
  if (std::strncmp(p, "_slot", 5) != 0) return false;
  p += 5;
  if (!is_dec(p[0]) || !is_dec(p[1])) return false;
  return std::strcmp(p + 2, ".pst") == 0;
}

u32 le32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
void put_le32(std::string* out, u32 v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(u8(v >> (8 * i))));
}

// Which BIOS folder a legacy file belongs to, from its first 12 bytes.
const char* legacy_owner(const std::string& path, u32 openbios_wordsum) {
  std::FILE* f = TrelvanV4::player_file_fopen(path, nullptr);
  u8 head[12];
  size_t got = 0;
  if (f) {
    got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
  }
  if (got == sizeof head && le32(head) == BOOT_STATE_MAGIC && le32(head + 4) >= BOOT_STATE_VERSION_MIN &&
      le32(head + 4) <= BOOT_STATE_VERSION && openbios_wordsum != 0 && le32(head + 8) == openbios_wordsum) {
    return "openbios";
  }
  return "scph1001";
}

bool regular_file(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The root is there: its caller made it or found it.
void migrate_root(const char* root, u32 openbios_wordsum) {
  int moved = 0, skipped = 0;
  const std::string base = root;
  if (DIR* d = ::opendir(root)) {
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
      if (legacy_slot_name(e->d_name)) names.push_back(e->d_name);
    }
    ::closedir(d);
    for (const std::string& name : names) {
      const std::string from = base + "/" + name;
      if (!regular_file(from)) continue;
      const std::string folder = base + "/" + legacy_owner(from, openbios_wordsum);
      // Another instance may save into the folder meanwhile: a slot there is
      // never replaced.
      if (memcard_ensure_dir(folder.c_str()) == 0 && TrelvanV4::config_move_no_replace(from, folder + "/" + name))
        ++moved;
      else
        ++skipped;
    }
  }
  char text[96];
  std::snprintf(text, sizeof text, "trelvan-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved, skipped);
  const std::string marker = base + "/" + SAVESTATE_MIGRATION_MARKER;
  if (!TrelvanV4::config_write_file_replacing(marker, text)) TrelvanV4::config_say_unwritten(marker);
  if (moved || skipped) {
    std::printf("trelvan: savestate BIOS isolate — migrated %d legacy .pst (skipped %d) under %s\n", moved, skipped,
                root);
  }
}

// Slot files named before disc numbers were part of the name cannot be told
// apart by disc, so they are only counted for the player.
void note_pre_disc_files(const char* folder) {
  DIR* d = ::opendir(folder);
  if (!d) return;
  int count = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() >= 5 && name.rfind("state_", 0) == 0 && ends_with(name, ".pst") &&
        name.find("_disc") == std::string::npos) {
      ++count;
    }
  }
  ::closedir(d);
  if (count > 0) {
    std::printf(
        "trelvan: %d savestate(s) in %s predate per-disc naming and are not listed; nothing in them says which disc "
        "they were taken on, so rename with the disc token to use one.\n",
        count, folder);
  }
}

// The slot's file with the given suffix; empty for a bad slot or before
// configuration.
std::string slot_file(int slot, const char* suffix) {
  if (!savestate_slot_ok(slot) || !g_savestate.configured) return {};
  char path[SAVESTATE_PATH_MAX + 64];
  std::snprintf(path, sizeof path, "%s%sstate_%08X%s_slot%02d.%s", g_savestate.folder,
                g_savestate.folder[0] ? "/" : "", g_savestate.game_word, g_savestate.disc_token, slot, suffix);
  return path;
}

// A save's picture is written just after the save. One older than the
// slot's save by a second or more is an earlier save's, left behind when the
// new one could not be written nor the old removed (the second allows for
// copies of a slot folder made without their times, and coarse clocks). A
// picture whose save is gone belongs to no save: the slot is a new one.
bool older_than_save(int thumb_fd, int slot) {
  constexpr int64_t kNanosPerSecond = 1000000000;
  struct stat thumb, save;
  const std::string pst = slot_file(slot, "pst");
  if (::fstat(thumb_fd, &thumb) != 0 || pst.empty() || ::stat(pst.c_str(), &save) != 0) return true;
  return TrelvanV4::stat_mtime_ns(thumb) <= TrelvanV4::stat_mtime_ns(save) - kNanosPerSecond;
}

// Why a save could not be written, for the player's notice.
void note_save_failure(const std::string& why) {
  std::snprintf(g_savestate.save_failure, sizeof g_savestate.save_failure, "%s", why.c_str());
}

// The root made or found as the card folder is (it is that folder), only
// where its parent is; said once on standard error when it cannot be.
bool root_ready(const char* root) {
  if (memcard_ensure_dir(root) == 0) return true;
  const int err = errno;
  std::fprintf(stderr, "savestate: folder %s not made: %s\n", root, TrelvanV4::folder_first_use_reason(err));
  errno = err;
  return false;
}

}  // namespace

int savestate_folder_make(const std::string& root, const std::string& folder) {
  if (folder.empty()) return 0;  // the working folder
  if (!root.empty() && memcard_ensure_dir(root.c_str()) != 0) return errno ? errno : EIO;
  return memcard_ensure_dir(folder.c_str()) == 0 ? 0 : errno ? errno : EIO;
}

int savestate_folder_ready(void) {
  const SaveStateSlots& s = g_savestate;
  if (!s.configured) {
    errno = ENOENT;
    return 0;
  }
  const int err = savestate_folder_make(s.root, s.folder);
  errno = err;
  return err == 0 ? 1 : 0;
}

const char* savestate_save_failure(void) { return g_savestate.save_failure; }

int savestate_save_to_slot_file(int slot, const std::function<bool(const std::string& path)>& write) {
  g_savestate.save_failure[0] = '\0';
  const std::string path = slot_file(slot, "pst");
  if (path.empty()) {
    note_save_failure("save states are not set up");
    return 0;
  }
  if (!savestate_folder_ready()) {
    const int err = errno;
    note_save_failure(TrelvanV4::folder_first_use_reason(err));
    std::fprintf(stderr, "savestate: slot %d not saved, folder %s: %s\n", slot, g_savestate.folder,
                 g_savestate.save_failure);
    return 0;
  }
  errno = 0;
  if (write(path)) return 1;
  note_save_failure(TrelvanV4::save_failure_reason(errno));
  return 0;
}

bool savestate_slot_ok(int slot) { return static_cast<unsigned>(slot) < static_cast<unsigned>(kSaveStateSlots); }

std::string savestate_slot_file(int slot) { return slot_file(slot, "pst"); }

void savestate_reset_for_session(void) {
  savestate_writer_forget();
  std::free(g_savestate.staged);
  g_savestate = SaveStateSlots{};
}

void savestate_set_disc_scope(int disc) {
  const bool empty_drive = disc == SAVESTATE_DISC_EMPTY_DRIVE;
  g_savestate.disc = disc > 0 || empty_drive ? disc : 0;
  if (disc > 0) {
    std::snprintf(g_savestate.disc_token, sizeof g_savestate.disc_token, "_disc%d", disc);
  } else if (empty_drive) {
    std::snprintf(g_savestate.disc_token, sizeof g_savestate.disc_token, "_nodisc");
  } else {
    g_savestate.disc_token[0] = '\0';
  }
}

int savestate_disc_scope(void) { return g_savestate.disc; }

void savestate_configure(const char* root, u32 bios_word, u32 game_word, const char* bios_token,
                         u32 openbios_wordsum) {
  SaveStateSlots& s = g_savestate;
  s.bios_word = bios_word;
  s.game_word = game_word;
  s.configured = 1;
  s.folder[0] = '\0';
  s.root[0] = '\0';
  if (!root || !*root) return;
  // The folder is the card folder, or one inside it: made only where its
  // parent is, so a medium pulled leaves nothing under its bare mount point.
  // Until it is there, nothing is migrated or swept, and a save says why.
  if (!bios_token || !*bios_token) {
    copy_bounded(s.folder, sizeof s.folder, root, SAVESTATE_PATH_MAX);
    if (root_ready(s.folder)) TrelvanV4::config_sweep_stale_temporaries(s.folder);
    return;
  }
  // Trailing separators go, but never the first character ("/" stays "/").
  size_t n = std::strlen(root);
  while (n > 1 && (root[n - 1] == '/' || root[n - 1] == '\\')) --n;
  if (n > SAVESTATE_PATH_MAX) n = SAVESTATE_PATH_MAX;
  std::memcpy(s.root, root, n);
  s.root[n] = '\0';
  copy_bounded(s.bios_token, sizeof s.bios_token, bios_token, sizeof s.bios_token - 1);
  s.openbios_wordsum = openbios_wordsum;

  const std::string folder = std::string(s.root) + "/" + s.bios_token;
  const char* chosen = folder.size() > SAVESTATE_PATH_MAX ? s.root : folder.c_str();
  copy_bounded(s.folder, sizeof s.folder, chosen, SAVESTATE_PATH_MAX);
  if (!root_ready(s.root)) return;
  if (!file_exists(std::string(s.root) + "/" + SAVESTATE_MIGRATION_MARKER)) migrate_root(s.root, openbios_wordsum);
  if (memcard_ensure_dir(s.folder) != 0) return;
  // Slots killed mid-write may never be written again: their temporaries,
  // each as large as a save state, go when the folder is first opened.
  TrelvanV4::config_sweep_stale_temporaries(s.folder);
  if (s.disc_token[0]) note_pre_disc_files(s.folder);
}

const char* savestate_dir(void) { return g_savestate.folder; }
const char* savestate_root_dir(void) { return g_savestate.root; }
const char* savestate_bios_token(void) { return g_savestate.bios_token; }
u32 savestate_openbios_wordsum(void) { return g_savestate.openbios_wordsum; }

void savestate_get_integrity(u32* bios_word, u32* game_word) {
  if (bios_word) *bios_word = g_savestate.bios_word;
  if (game_word) *game_word = g_savestate.game_word;
}

int savestate_slot_path(int slot, char* buffer, size_t capacity) {
  if (!buffer || capacity == 0) return 0;
  const std::string path = slot_file(slot, "pst");
  if (path.empty()) return 0;
  copy_bounded(buffer, capacity, path.c_str(), path.size());
  return 1;
}

int savestate_slot_exists(int slot) {
  const std::string path = slot_file(slot, "pst");
  if (path.empty()) return 0;
  TrelvanV4::PlayerFileOpen f = TrelvanV4::player_file_open(path);
  if (f.fd < 0) return 0;
  ::close(f.fd);
  return f.size > 0 ? 1 : 0;
}

int savestate_slot_known_empty(int slot) {
  if (!savestate_slot_ok(slot) || savestate_writer_busy()) return 0;
  return savestate_slot_exists(slot) ? 0 : 1;
}

int savestate_slot_mtime(int slot, s64* out_time) {
  if (out_time) *out_time = 0;
  const std::string path = slot_file(slot, "pst");
  if (path.empty()) return 0;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || st.st_size < 1) return 0;
  if (out_time) *out_time = static_cast<s64>(st.st_mtime);
  return 1;
}

int savestate_read_slot(int slot, u8** out_data, size_t* out_length) {
  if (out_data) *out_data = nullptr;
  if (out_length) *out_length = 0;
  if (!out_data || !out_length) return 0;
  const std::string path = slot_file(slot, "pst");
  if (path.empty()) return 0;
  std::vector<uint8_t> bytes;
  if (!TrelvanV4::player_file_read_all(path, SAVESTATE_SLOT_MAX_BYTES, &bytes, nullptr) || bytes.empty()) return 0;
  u8* data = static_cast<u8*>(std::malloc(bytes.size()));
  if (!data) return 0;
  std::memcpy(data, bytes.data(), bytes.size());
  *out_data = data;
  *out_length = bytes.size();
  return 1;
}

int savestate_write_slot(int slot, const u8* data, size_t length) {
  if (!data || length == 0) return 0;
  if (!savestate_slot_ok(slot) || !g_savestate.configured) {
    std::fprintf(stderr, "savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n", slot,
                 g_savestate.folder, g_savestate.configured);
    return 0;
  }
  std::string path;
  // The earlier save stays until the new one is whole on disk.
  bool opened = false, written = false;
  const int ok = savestate_save_to_slot_file(slot, [&](const std::string& file) {
    path = file;
    return TrelvanV4::config_write_file_replacing_with(file, [&](std::FILE* f) {
      opened = true;
      const size_t done = std::fwrite(data, 1, length, f);
      if (done != length) {
        std::fprintf(stderr, "savestate: write_slot fwrite('%s') %zu/%zu failed: %s\n", file.c_str(), done, length,
                     std::strerror(errno));
        return false;
      }
      written = true;
      return true;
    });
  });
  if (ok || path.empty()) return ok;
  if (!opened) {
    std::fprintf(stderr, "savestate: write_slot fopen('%s') failed: %s\n", path.c_str(), savestate_save_failure());
  } else if (written) {
    std::fprintf(stderr, "savestate: write_slot flush/close('%s') failed: %s\n", path.c_str(),
                 savestate_save_failure());
  }
  return 0;
}

void savestate_sample_thumb(u32* pixels, u32 disabled_pixel) {
  // The picture is read from the CPU copy of VRAM.
  gl_renderer_sync_cpu();
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  const int w = info.width ? info.width : 320;
  const int h = info.height ? info.height : 240;
  for (int r = 0; r < SAVESTATE_THUMB_HEIGHT; ++r) {
    for (int c = 0; c < SAVESTATE_THUMB_WIDTH; ++c) {
      pixels[r * SAVESTATE_THUMB_WIDTH + c] =
          info.disabled ? disabled_pixel
                        : gpu_display_pixel_argb(&info, (c * w) / SAVESTATE_THUMB_WIDTH,
                                                 (r * h) / SAVESTATE_THUMB_HEIGHT) |
                              0xFF000000u;
    }
  }
}

std::string savestate_thumb_bytes(void) {
  std::vector<u32> pixels(SAVESTATE_THUMB_PIXELS);
  savestate_sample_thumb(pixels.data(), 0xFF000000u);
  std::string bytes;
  bytes.reserve(SAVESTATE_THUMB_FILE_BYTES);
  put_le32(&bytes, SAVESTATE_THUMB_MAGIC);
  put_le32(&bytes, SAVESTATE_THUMB_WIDTH);
  put_le32(&bytes, SAVESTATE_THUMB_HEIGHT);
  for (u32 px : pixels) put_le32(&bytes, px);
  return bytes;
}

std::string savestate_thumb_path(int slot) { return slot_file(slot, "thumb"); }

int savestate_store_thumb(const std::string& path, const std::string& bytes) {
  if (path.empty()) return 0;
  if (TrelvanV4::config_write_file_replacing(path, bytes)) return 1;
  // The picture of an earlier save must not stand beside this save's date:
  // the menu shows the slot without one instead. Only the slot's own entry
  // goes: a link itself, never what it points at (any file or folder of the
  // player's), or the regular file that is the picture. Where even that
  // cannot be removed, the picture is older than the save and is not shown.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || S_ISREG(st.st_mode))) ::unlink(path.c_str());
  return 0;
}

int savestate_capture_thumb(int slot) {
  const std::string path = slot_file(slot, "thumb");
  return path.empty() ? 0 : savestate_store_thumb(path, savestate_thumb_bytes());
}

int savestate_read_thumb(int slot, u32* pixels, int width, int height) {
  if (!pixels || width != SAVESTATE_THUMB_WIDTH || height != SAVESTATE_THUMB_HEIGHT) return 0;
  const std::string path = slot_file(slot, "thumb");
  if (path.empty()) return 0;
  std::FILE* f = TrelvanV4::player_file_fopen(path, nullptr);
  if (!f) return 0;
  if (older_than_save(::fileno(f), slot)) {
    std::fclose(f);
    return 0;
  }
  u8 head[SAVESTATE_THUMB_HEADER_BYTES];
  std::vector<u8> body(4 * SAVESTATE_THUMB_PIXELS);
  const bool ok = std::fread(head, 1, sizeof head, f) == sizeof head && le32(head) == SAVESTATE_THUMB_MAGIC &&
                  le32(head + 4) == u32(SAVESTATE_THUMB_WIDTH) && le32(head + 8) == u32(SAVESTATE_THUMB_HEIGHT) &&
                  std::fread(body.data(), 1, body.size(), f) == body.size();
  std::fclose(f);
  if (!ok) return 0;
  for (u32 i = 0; i < SAVESTATE_THUMB_PIXELS; ++i) pixels[i] = le32(&body[4 * i]);
  return 1;
}

int savestate_slot_compatible(int slot, char* reason, size_t capacity) {
  auto say = [&](const char* text) {
    if (reason && capacity) copy_bounded(reason, capacity, text, std::strlen(text));
  };
  say("");
  if (!g_savestate.configured) {
    say("not_configured");
    return 0;
  }
  u8* data = nullptr;
  size_t length = 0;
  if (!savestate_read_slot(slot, &data, &length)) {
    say("missing");
    return 0;
  }
  const int ok =
      boot_state_check_buffer(data, length, g_savestate.bios_word, g_savestate.game_word, reason, reason ? capacity : 0);
  std::free(data);
  return ok;
}
