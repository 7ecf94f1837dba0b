// Persisted game options: the game_options.toml reader, the 32-option store
// the game code consults, the ".options" text file, and the debug report.
#include "config/game_options.h"

#include <fmt/format.h>
#include <toml.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include "config/atomic_file.h"
#include "config/config_helpers.h"
#include "config/toml_file.h"
#include "config/toml_read.h"
#include "core/bus.h"
#include "core/player_file.h"
#include "core/save_failure.h"
#include "core/unsaved_files.h"
#include "core/json_escape.h"

namespace TrelvanV4 {

GameOptions load_game_options(const std::filesystem::path& path) {
  GameOptions out;
  if (path.empty()) return out;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) return out;
  const toml::value root = toml_file_parse(path);
  const toml::value* list = toml_find_opt(root, "option");
  if (!list) return out;
  for (const toml::value& e : list->as_array()) {
    GameOption o;
    o.name = toml::find<std::string>(e, "name");
    o.addr = static_cast<uint32_t>(
        parse_hex(toml::find<std::string>(e, "addr"), fmt::format("game_options [[option]] '{}' addr", o.name)));
    const int64_t size = toml::find<std::int64_t>(e, "size");
    const int32_t size32 = static_cast<int32_t>(size);
    if (size32 != 1 && size32 != 2) {
      throw std::runtime_error(fmt::format("game_options [[option]] '{}' size must be 1 or 2: {}", o.name, size));
    }
    o.size = size32;
    if (toml_find_opt(e, "init_store_pc")) {
      o.init_store_pc = static_cast<uint32_t>(parse_hex(toml::find<std::string>(e, "init_store_pc"),
                                                        fmt::format("game_options '{}' init_store_pc", o.name)));
    }
    if (toml_find_opt(e, "max")) {
      o.max = toml::find<std::int64_t>(e, "max");
      o.min = toml_find_opt(e, "min") ? toml::find<std::int64_t>(e, "min") : 0;
      if (o.max < o.min) throw std::runtime_error(fmt::format("game_options '{}' max ({}) < min ({})", o.name, o.max, o.min));
      o.has_range = 1;
    }
    out.options.push_back(std::move(o));
  }
  return out;
}

}  // namespace TrelvanV4

namespace {

constexpr char kOptionsHeader[] = "# Persistent game options (issue #5). Written by the runtime on exit.\n";
constexpr int kOptionsFormatVersion = 1;
constexpr int kOptionsLineBuffer = 256;  // a longer line is cut to the buffer, its rest dropped

// The store: file-level state, configured once per process at start-up.
struct GameOptionsStore {
  u8 armed;             // a saved value was loaded; only then are stores substituted
  u8 file_opened;       // the ".options" file could be read
  u8 version_rejected;  // the file declared a newer format
  s32 count;            // options configured, 0..32
  s32 matched;          // saved values accepted
  s32 rejected;         // saved values outside their option's range
  u8 sizes[kGameOptionsMax];
  u8 loaded[kGameOptionsMax];
  u32 addrs[kGameOptionsMax];
  s32 mins[kGameOptionsMax];
  s32 maxs[kGameOptionsMax];
  u32 values[kGameOptionsMax];
  char path[kGameOptionsPathCapacity];
  char names[kGameOptionsMax][kGameOptionNameMax + 1];
};
GameOptionsStore s_store;

constexpr u32 kSegmentFreeMask = 0x1FFFFFFF;

u32 current_value(int i) {
  u32 v = 0;
  for (int k = 0; k < s_store.sizes[i]; ++k) v |= psx_read_byte(s_store.addrs[i] + static_cast<u32>(k)) << (8 * k);
  return v;
}

void load_saved_values() {
  // The path is the player's: a FIFO there would block start-up for ever,
  // so only a regular file is opened.
  // A file too large to be one is refused on its size before a byte is read.
  std::string why;
  int open_errno = 0;
  // A longer line is cut, its rest dropped.
  const bool read = TrelvanV4::player_file_each_line(
      s_store.path, TrelvanV4::kPlayerTextFileMaxBytes, kOptionsLineBuffer - 1, [](char* line) {
        if (s_store.version_rejected || line[0] == '#' || line[0] == '\0' || line[0] == '\r') return;
        char* eq = std::strchr(line, '=');
        if (!eq) return;
        *eq = '\0';
        const long long value = std::strtoll(eq + 1, nullptr, 0);
        if (std::strcmp(line, "format_version") == 0) {
          if (value >= 2) s_store.version_rejected = 1;
          return;
        }
        for (int i = 0; i < s_store.count; ++i) {
          if (std::strcmp(line, s_store.names[i]) != 0) continue;
          if (value < s_store.mins[i] || value > s_store.maxs[i]) {
            ++s_store.rejected;
          } else {
            s_store.values[i] = static_cast<u32>(value);
            s_store.loaded[i] = 1;
            ++s_store.matched;
          }
          break;
        }
      }, &why, &open_errno);
  if (!read) {
    if (open_errno != ENOENT) std::fprintf(stderr, "[Options] Saved game options not read: %s\n", why.c_str());
    return;
  }
  s_store.file_opened = 1;
  if (s_store.version_rejected) return;
  s_store.armed = s_store.matched >= 1 ? 1 : 0;
}

// Appends `text` as the inside of a JSON string.
void json_escape(std::string& out, const char* text, bool slashes_for_backslashes) {
  for (const char* c = text; *c; ++c) {
    if (*c == '\\' && slashes_for_backslashes) {
      out += '/';
    } else {
      char piece[kJsonEscapeMaxBytes];
      out.append(piece, json_escape_byte(static_cast<unsigned char>(*c), piece));
    }
  }
}

}  // namespace

void game_options_configure(const char* path, const u32* addrs, const u8* sizes, const char* const* names,
                            const s32* mins, const s32* maxs, s32 count) {
  std::memset(&s_store, 0, sizeof s_store);
  if (!path || count < 1 || !addrs || !sizes) return;
  // A cut path would name another file, which exit would then write.
  if (std::strlen(path) >= sizeof s_store.path) return;
  std::memcpy(s_store.path, path, std::strlen(path) + 1);
  s_store.count = count > kGameOptionsMax ? kGameOptionsMax : count;
  for (int i = 0; i < s_store.count; ++i) {
    s_store.addrs[i] = addrs[i];
    s_store.sizes[i] = sizes[i] == 2 ? 2 : 1;
    const char* name = names && names[i] ? names[i] : "f";
    std::snprintf(s_store.names[i], sizeof s_store.names[i], "%s", name);
    s_store.mins[i] = mins ? mins[i] : kGameOptionUnboundedMin;
    s_store.maxs[i] = maxs ? maxs[i] : kGameOptionUnboundedMax;
  }
  load_saved_values();
}

u32 psx_game_option_store(u32 addr, u32 value) {
  if (!s_store.armed) return value;
  for (int i = 0; i < s_store.count; ++i) {
    if (((s_store.addrs[i] ^ addr) & kSegmentFreeMask) == 0) return s_store.loaded[i] ? s_store.values[i] : value;
  }
  return value;
}

int game_options_save_now(void) {
  if (s_store.count == 0) return 1;
  u32 values[kGameOptionsMax];
  bool all_zero = true;
  for (int i = 0; i < s_store.count; ++i) {
    values[i] = current_value(i);
    all_zero = all_zero && values[i] == 0;
  }
  if (all_zero && !s_store.armed) return 1;
  std::string text = kOptionsHeader;
  text += fmt::format("format_version={}\n", kOptionsFormatVersion);
  for (int i = 0; i < s_store.count; ++i) text += fmt::format("{}={}\n", s_store.names[i], values[i]);
  // Options that did not change are not written again: a folder that cannot
  // be written has nothing to say at each exit. A FIFO, folder or device at
  // the path (or a link's target) is the player's: the writer leaves it as it
  // is and errno names what it is.
  if (TrelvanV4::player_file_holds(s_store.path, text)) return 1;
  return TrelvanV4::config_write_file_replacing(s_store.path, text) ? 1 : 0;
}

void game_options_save_at_exit(void) {
  using TrelvanV4::UnsavedFile;
  if (game_options_save_now()) {
    TrelvanV4::unsaved_file_note(UnsavedFile::kGameOptions, nullptr);
    return;
  }
  const int err = errno;
  const std::string said = TrelvanV4::save_failure_text(s_store.path, err);
  std::fprintf(stderr, "trelvan: the game's options %s\n", said.c_str());
  TrelvanV4::unsaved_file_note(UnsavedFile::kGameOptions, ("game options " + said).c_str());
}

const char* game_options_path(void) { return s_store.path; }

s32 game_options_debug_json(char* buffer, s32 size) {
  if (!buffer || size < 1) return 0;
  std::string head = fmt::format(
      "{{\"count\":{},\"have_file\":{},\"fopen\":{},\"matched\":{},\"rejected\":{},\"version_rejected\":{},"
      "\"format_version\":{},\"path\":\"",
      s_store.count, s_store.armed, s_store.file_opened, s_store.matched, s_store.rejected, s_store.version_rejected,
      kOptionsFormatVersion);
  json_escape(head, s_store.path, true);
  head += "\",\"fields\":[";
  const std::string tail = "]}";
  const size_t room = static_cast<size_t>(size) - 1;  // keep the NUL
  if (head.size() + tail.size() > room) {
    buffer[0] = '\0';
    return 0;
  }
  std::string out = head;
  for (int i = 0; i < s_store.count; ++i) {
    std::string entry = i ? "," : "";
    entry += "{\"name\":\"";
    json_escape(entry, s_store.names[i], false);
    entry += fmt::format("\",\"addr\":\"0x{:08X}\",\"size\":{},\"min\":{},\"max\":{},\"loaded\":{},\"valid\":{},\"cur\":{}}}",
                         s_store.addrs[i], s_store.sizes[i], s_store.mins[i], s_store.maxs[i], s_store.values[i],
                         s_store.loaded[i], current_value(i));
    // An entry that does not fit whole is left out, and so are the rest.
    if (out.size() + entry.size() + tail.size() > room) break;
    out += entry;
  }
  out += tail;
  std::memcpy(buffer, out.data(), out.size());
  buffer[out.size()] = '\0';
  return static_cast<s32>(out.size());
}
