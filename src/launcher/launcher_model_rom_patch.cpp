// Patched ROMs before launch: set, clear and toggle the player's patch, and
// the ten-step preparation of the content-named cache file.
#include "launcher/launcher_model_rom_patch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/player_file.h"
#include "launcher/launcher_hashes.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_sidecars.h"
#include "launcher/rom_patch.h"

namespace TrelvanV4 {

namespace {

// Turns the verified source ROM and the player's patch into a cache file, and records its path and
// hashes in the model and settings. Set, clear and toggle only change the choice and drop any
// earlier result, so preparation has to run again after them. Preparation checks the source,
// applies the patch in memory, compares the hash the host expects, writes a temporary and renames
// it into place. The model's patched path is filled in last, and a refusal empties it, so it does
// not name a file from a failed attempt.
constexpr const char* kTempSuffix = ".tmp";
constexpr const char* kDefaultExt = ".rom";
constexpr mode_t kCacheFileMode = 0644;

void set_status(LauncherModel* m, const char* text) {
  copy_str(m->rom_patch_status, sizeof m->rom_patch_status, text);
}

// Path and hash describe one file and must be cleared together.
void forget_prepared(LauncherModel* m) {
  m->patched_rom_path[0] = '\0';
  m->patched_rom_sha1[0] = '\0';
}

// Returns 0 so that preparation can drop the old result, state the reason and report failure in
// one return statement.
int refuse(LauncherModel* m, const char* text) {
  forget_prepared(m);
  set_status(m, text);
  return 0;
}

std::string sha1_text(const u8* data, size_t size) {
  u8 digest[ZEVIDIVO_SHA1_BYTES];
  char hex[ZEVIDIVO_SHA1_HEX_BYTES];
  zevidivo_sha1_compute(data, size, digest);
  zevidivo_sha1_hex(digest, hex);
  return hex;
}

// The ROM's extension with its dot, when the file name has a short one.
std::string cache_extension(const char* rom) {
  const char* name = lm_path_file_name(rom);
  const char* dot = std::strrchr(name, '.');
  // The length includes the dot. "game.z64" gives ".z64" if the limit allows it, while "game"
  // falls back to ".rom".
  if (!dot || std::strlen(dot) > kPatchedRomExtMax) return kDefaultExt;
  return dot;
}

// Writes the whole buffer to a new file at path; a stale file or link of that
// name is removed first so the write never lands anywhere else.
[[nodiscard]] bool write_new_file(const std::string& path, const u8* data, size_t size) {
  ::unlink(path.c_str());
  // O_EXCL makes the open fail if something has taken the name again since the unlink, rather than
  // writing into it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kCacheFileMode);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (done < size) {
    // A write may take only part of the buffer, so the loop goes on from the bytes already done.
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as a failure as well; without that, a write that makes no progress would loop
    // forever.
    if (n <= 0) {
      ok = false;
      break;
    }
    done += size_t(n);
  }
  // The data is flushed before the caller renames the file, so that a crash does not leave the
  // final name on unfinished contents.
  ok = ok && ::fsync(fd) == 0;
  // The close stands first in the expression so that it runs after a failure too, and its own
  // error also fails the write.
  ok = (::close(fd) == 0) && ok;
  return ok;
}

}  // namespace

void launcher_model_set_rom_patch(LauncherModel* m, const char* path) {
  if (!m || !m->offer_rom_patch) return;
  RiravuLauncherCSettings& s = m->settings;
  copy_str(s.rom_patch_path, sizeof s.rom_patch_path, path);
  // Choosing a file turns patching on, and an empty path turns it off.
  s.rom_patch_enabled = s.rom_patch_path[0] ? 1 : 0;
  forget_prepared(m);
  m->rom_patch_status[0] = '\0';
}

// Does not ask whether the host offers patches, so a choice left in the settings can still be
// removed.
void launcher_model_clear_rom_patch(LauncherModel* m) {
  if (!m) return;
  RiravuLauncherCSettings& s = m->settings;
  s.rom_patch_enabled = 0;
  s.rom_patch_path[0] = s.rom_patch_source[0] = s.rom_patch_sha1[0] = s.rom_patch_crc32[0] = '\0';
  forget_prepared(m);
  m->rom_patch_status[0] = '\0';
}

void launcher_model_toggle_rom_patch(LauncherModel* m) {
  if (!m || !m->offer_rom_patch) return;
  RiravuLauncherCSettings& s = m->settings;
  if (!s.rom_patch_path[0]) {
    s.rom_patch_enabled = 0;
    set_status(m, "Select a patch file first.");
    return;
  }
  s.rom_patch_enabled = s.rom_patch_enabled ? 0 : 1;
  forget_prepared(m);
}

// Returns 1 when the launch may go on and 0 when it is refused. After a 1, an empty patched path
// means that the media is used unpatched.
int launcher_model_prepare_rom_patch(LauncherModel* m) {
  if (!m) return 1;
  RiravuLauncherCSettings& s = m->settings;
  if (!m->offer_rom_patch || !s.rom_patch_enabled) {
    forget_prepared(m);
    copy_str(s.rom_patch_source, sizeof s.rom_patch_source, m->media_path);
    s.rom_patch_sha1[0] = s.rom_patch_crc32[0] = '\0';
    return 1;
  }
  // The hash is needed besides the verdict because it becomes part of the cache name.
  if (!launcher_model_rom_verified(m) || !m->media_sha1[0])
    return refuse(m, "The source ROM must verify before applying a patch.");
  const char* cache = m->rom_patch_cache_dir;
  if (!s.rom_patch_path[0] || !cache || !*cache) return refuse(m, "Patch file or cache directory is unavailable.");

  std::vector<u8> rom, patch;
  if (!player_file_read_all(m->media_path, ROM_PATCH_OUTPUT_MAX, &rom, nullptr) ||
      !player_file_read_all(s.rom_patch_path, ROM_PATCH_OUTPUT_MAX, &patch, nullptr))
    return refuse(m, "Could not read the source ROM or patch file.");
  u8* out = nullptr;
  size_t out_size = 0;
  if (!rom_patch_apply(rom.data(), rom.size(), patch.data(), patch.size(), &out, &out_size))
    return refuse(m, "Patch rejected: wrong source, invalid data, or checksum failure.");
  // Takes ownership of the buffer, so each return below frees it; out stays valid until the
  // function ends.
  const std::unique_ptr<u8, decltype(&std::free)> patched(out, &std::free);

  const std::string patch_sha1 = sha1_text(patch.data(), patch.size());
  const std::string patched_sha1 = sha1_text(out, out_size);
  const char* expected = m->rom_patch_expected_sha1;
  // The comparison ignores case, and a null or empty expectation accepts whatever the patch
  // produced.
  if (expected && *expected && !lps_streq_ci(expected, patched_sha1.c_str()))
    return refuse(m, "This executable was built for a different patch release.");
  std::snprintf(s.rom_patch_crc32, sizeof s.rom_patch_crc32, "%08x", zevidivo_crc32_compute(out, out_size));

  std::string name = cache;
  // Reading the last character is valid because an empty cache folder was refused above.
  if (name.back() != '/' && name.back() != '\\') name += '/';
  // The name depends on both inputs, so another patch for the same ROM gets its own file, and the
  // same pair replaces its earlier one.
  name += std::string(m->media_sha1) + "-" + patch_sha1 + cache_extension(m->media_path);
  const std::string temp = name + kTempSuffix;
  // The temporary is four characters longer than the final name, so if it fits with its
  // terminator, the final name does too.
  if (temp.size() >= sizeof m->patched_rom_path) return refuse(m, "The patched-ROM cache path is too long.");
  if (!write_new_file(temp, out, out_size)) {
    ::unlink(temp.c_str());
    return refuse(m, "Could not write the patched-ROM cache.");
  }
  // rename replaces an older cache file in one step; until then it stays whole.
  if (std::rename(temp.c_str(), name.c_str()) != 0) {
    ::unlink(temp.c_str());
    return refuse(m, "Could not publish the patched-ROM cache.");
  }
  // Set only after the rename, when the file is complete under its final name.
  copy_str(m->patched_rom_path, sizeof m->patched_rom_path, name.c_str());
  copy_str(m->patched_rom_sha1, sizeof m->patched_rom_sha1, patched_sha1.c_str());
  copy_str(s.rom_patch_sha1, sizeof s.rom_patch_sha1, patched_sha1.c_str());
  copy_str(s.rom_patch_source, sizeof s.rom_patch_source, m->media_path);
  set_status(m, "Patch prepared and checksum-verified.");
  return 1;
}

}  // namespace TrelvanV4
