// BIOS resolution and the launch check (see bios_resolution.h).
#include "host/bios_resolution.h"

#include <cstdio>
#include <system_error>

#include "core/bios_backend.h"
#include "core/bios_file.h"
#include "core/bios_module.h"
#include "config/config_helpers.h"
#include "host/host_paths.h"
#include "host/known_bios_images.h"
#include "host/player_notice.h"

namespace fs = std::filesystem;

namespace {

// The BIOS model this build was generated for; none in this build.
constexpr const char kPinnedBiosModel[] = "";
constexpr size_t kBuildErrorSize = 256;

std::string s_toolchain_root;

// The first regular file in `folder` (listing order) whose name matches.
fs::path find_model_in(const fs::path& folder, const std::string& token) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return {};
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // The name first: a folder of many files costs a stat only for the few
    // named like the model.
    std::error_code type_ec;
    if (TrelvanV4::bios_name_matches(it->path(), token) && fs::is_regular_file(it->path(), type_ec)) {
      return it->path();
    }
  }
  return {};
}

fs::path made_absolute(const fs::path& p) {
  std::error_code ec;
  const fs::path abs = TrelvanV4::host_absolute(p, ec);
  return ec ? p : abs;
}

const PsxBiosBackend* registered_backend_for(u64 size, u32 crc) {
  for (u32 i = 0; i < psx_bios_registry_count && i < PSX_BIOS_REGISTRY_CAPACITY; ++i) {
    const PsxBiosBackend* b = psx_bios_registry[i];
    if (b && b->image && b->image->rom_size == size && b->image->rom_crc32 == crc) return b;
  }
  return nullptr;
}

void append_item(std::string& text, const std::string& item) {
  if (!text.empty()) text += ", ";
  text += item;
}

}  // namespace

namespace TrelvanV4 {

std::string bios_model_token(const fs::path& path) {
  std::string stem = path.stem().string();
  const size_t dash = stem.rfind('-');
  if (dash != std::string::npos) stem = stem.substr(dash + 1);
  return ascii_upper(stem);
}

bool bios_name_matches(const fs::path& path, const std::string& token) {
  if (token.empty()) return false;
  const std::string ext = ascii_lower(path.extension().string());
  if (ext != ".bin" && ext != ".rom") return false;
  return bios_model_token(path) == token;
}

fs::path resolve_bios_rom(const fs::path& path) {
  if (path.empty()) return path;
  std::error_code ec;
  if (host_path_exists(path) && !fs::is_directory(path, ec)) return path;
  const std::string token = bios_model_token(path);
  // A bare name lies in the working folder.
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  for (const fs::path& folder : {parent, parent / "bios"}) {
    const fs::path found = find_model_in(folder, token);
    if (!found.empty()) return found;
  }
  return path;
}

}  // namespace TrelvanV4

void bios_set_toolchain_root(const std::string& root) { s_toolchain_root = root; }
const std::string& bios_toolchain_root(void) { return s_toolchain_root; }

bool bios_setup_host(void) { return psx_bios_registry_seeded_count() == 0; }

const char* bios_expected_file_name(void) {
  static char name[64] = "";
  if (!name[0] && kPinnedBiosModel[0]) std::snprintf(name, sizeof name, "%s.BIN", kPinnedBiosModel);
  return name;
}

fs::path resolve_bios_path(const char* argument, const char* argv0) {
  if (!argument || !*argument) return {};
  const fs::path arg(argument);
  if (host_path_exists(arg)) return made_absolute(arg);
  const fs::path by_model = TrelvanV4::resolve_bios_rom(arg);
  if (by_model != arg) return made_absolute(by_model);
  if (arg.has_root_directory()) return arg;
  const fs::path exe_dir = made_absolute(fs::path(exe_dir_from_argv(argv0)));
  const fs::path up = find_upward(exe_dir, argument);
  if (!up.empty()) return up / arg;
  for (fs::path dir = exe_dir;;) {
    const fs::path joined = dir / arg;
    const fs::path found = TrelvanV4::resolve_bios_rom(joined);
    if (found != joined && host_path_exists(found)) return found;
    const fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) break;
    dir = parent;
  }
  const fs::path in_tree = fs::path("trelvan-v4") / arg;
  const fs::path tree_root = find_upward(exe_dir, in_tree.string());
  if (!tree_root.empty()) return tree_root / in_tree;
  return arg;
}

const PsxBiosBackend* bios_backend_for_image(const TrelvanV4::BiosFile& file) {
  // An image registered by its CRC is one this build was made from, whatever
  // its first words.
  using TrelvanV4::BiosFileStatus;
  return file.status == BiosFileStatus::kRead || file.status == BiosFileStatus::kNotBios
             ? registered_backend_for(file.size, file.crc)
             : nullptr;
}

const PsxBiosBackend* bios_backend_for_file(const fs::path& path, u32* crc_out, u64* size_out) {
  const TrelvanV4::BiosFile file = TrelvanV4::bios_file_read(path.string());
  const bool opened = file.status == TrelvanV4::BiosFileStatus::kRead ||
                      file.status == TrelvanV4::BiosFileStatus::kWrongSize ||
                      file.status == TrelvanV4::BiosFileStatus::kNoCode ||
                      file.status == TrelvanV4::BiosFileStatus::kNotBios;
  if (opened && size_out) *size_out = file.size;
  if ((file.status == TrelvanV4::BiosFileStatus::kRead || file.status == TrelvanV4::BiosFileStatus::kNotBios) &&
      crc_out)
    *crc_out = file.crc;
  return bios_backend_for_image(file);
}

std::string bios_accepted_images(void) {
  std::string text;
  for (u32 i = 0; i < psx_bios_registry_count && i < PSX_BIOS_REGISTRY_CAPACITY; ++i) {
    const PsxBiosBackend* b = psx_bios_registry[i];
    if (!b || !b->image || b->image->builtin) continue;
    append_item(text, std::string(b->image->name ? b->image->name : "") + " (" +
                          std::to_string(b->image->rom_size / 1024) + " KB)");
  }
  const std::string& root = s_toolchain_root;
  if (!root.empty() && psx_bios_module_supported(root.c_str())) {
    for (const PsxKnownBiosImage& k : psx_known_bios_images) {
      if (text.find(k.display_name) != std::string::npos) continue;
      append_item(text, std::string(k.display_name) + " (" + std::to_string(k.size / 1024) +
                            " KB, built on first use)");
    }
  }
  return text.empty() ? "(this build ships its own BIOS)" : text;
}

namespace {

// Why the file read as `file` from `path` is no BIOS image to start (its
// notice's title in *title), "" when it may be one.
std::string bios_file_refusal(const fs::path& path, const TrelvanV4::BiosFile& file, const char** title) {
  using TrelvanV4::BiosFileStatus;
  // The same refusal a --disc or --game path meets: a folder or a FIFO is no
  // image, and is named as what it is rather than as a 0-byte mismatch; a
  // file that is missing or cannot be read is said to be so.
  *title = nullptr;
  std::string text;
  if (file.status == BiosFileStatus::kNotAFile) {
    *title = "BIOS Not Usable";
    text = file.error + ".\n\nSelect the BIOS image file itself.";
  } else if (file.status == BiosFileStatus::kMissing) {
    *title = "BIOS Not Found";
    text = "That BIOS file was not found: " + file.error + ".\n\nSelect the BIOS image file itself.";
  } else if (file.status == BiosFileStatus::kUnreadable) {
    *title = "BIOS Not Readable";
    text = "That BIOS file cannot be read: " + file.error +
           ".\n\nCheck that the file may be read, or select another BIOS image.";
  } else if (file.status == BiosFileStatus::kNoCode ||
             (file.status == BiosFileStatus::kNotBios && !bios_backend_for_image(file))) {
    *title = "BIOS Not Usable";
    text = path.string() + ": " + TrelvanV4::bios_file_problem(file) + "\n\nSelect a real dump of a BIOS image.";
  }
  return text;
}

}  // namespace

namespace {

// The known retail image this file holds where this build can compile a
// backend from it (beside the executable's toolchain), else null.
const char* buildable_known_id(const TrelvanV4::BiosFile& file) {
  const std::string& root = s_toolchain_root;
  if (root.empty() || file.size > 0xFFFFFFFFu || !psx_bios_module_supported(root.c_str())) return nullptr;
  return psx_bios_module_known_id(file.crc, u32(file.size));
}

// bios_file_refusal, and past it the image no backend of this build runs and
// none can be compiled from: "BIOS Mismatch".
std::string bios_start_refusal_of(const fs::path& path, const TrelvanV4::BiosFile& file, const char** title) {
  using TrelvanV4::BiosFileStatus;
  std::string text = bios_file_refusal(path, file, title);
  if (*title || bios_backend_for_image(file) || buildable_known_id(file)) return text;
  // A file of another size was not read: it has no CRC to show.
  char identity[64];
  if (file.status == BiosFileStatus::kRead)
    std::snprintf(identity, sizeof identity, "%llu bytes, CRC32 %08X", static_cast<unsigned long long>(file.size),
                  file.crc);
  else
    std::snprintf(identity, sizeof identity, "%llu bytes", static_cast<unsigned long long>(file.size));
  *title = "BIOS Mismatch";
  return std::string("That BIOS (") + identity +
         ") is not an image this build was compiled from.\n\nThis build accepts: " + bios_accepted_images() +
         "\n\nThe compiled-in code would execute against mismatched data and crash.";
}

}  // namespace

std::string bios_launch_refusal(const fs::path& path, const char** title) {
  return bios_file_refusal(path, TrelvanV4::bios_file_read(path.string()), title);
}

std::string bios_start_refusal(const fs::path& path, const char** title) {
  return bios_start_refusal_of(path, TrelvanV4::bios_file_read(path.string()), title);
}

bool validate_bios_for_launch(const fs::path& path) {
  const TrelvanV4::BiosFile file = TrelvanV4::bios_file_read(path.string());
  const char* title = nullptr;
  const std::string text = bios_start_refusal_of(path, file, &title);
  if (title) {
    host_player_notice(PSX_SDL_BOX_WARNING, title, text.c_str());
    return false;
  }
  if (const PsxBiosBackend* b = bios_backend_for_image(file)) return psx_bios_activate(b) != 0;
  // Past the refusal the image is a known one this build compiles.
  const std::string& root = s_toolchain_root;
  const char* known = buildable_known_id(file);
  if (!psx_bios_module_is_cached(path.c_str(), root.c_str())) {
    const std::string notice = std::string(known) +
                               " is not part of this build, so it will be compiled from your own image now. This "
                               "happens once and can take a minute; the game starts when it finishes.";
    host_player_notice(PSX_SDL_BOX_INFO, "Preparing your BIOS", notice.c_str());
  }
  char error[kBuildErrorSize] = "";
  if (const PsxBiosBackend* b = psx_bios_module_acquire(path.c_str(), root.c_str(), 1, error, sizeof error))
    return psx_bios_activate(b) != 0;
  const std::string built = std::string("Could not build a backend for this BIOS: ") + error +
                            "\n\nSee the log beside the executable. Clear the BIOS field to play on the bundled "
                            "OpenBIOS.";
  host_player_notice(PSX_SDL_BOX_WARNING, "BIOS Not Prepared", built.c_str());
  return false;
}
