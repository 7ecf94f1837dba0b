// Options a game keeps only in guest RAM, remembered across runs: the
// game_options.toml reader, and the store that substitutes saved values for
// the game's initial stores and writes the current values back at exit.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/psx_types.h"

namespace TrelvanV4 {

struct GameOption {
  std::string name;
  uint32_t addr = 0;
  int32_t size = 0;  // 1 or 2 bytes
  uint32_t init_store_pc = 0;
  uint8_t has_range = 0;
  int64_t min = 0;
  int64_t max = 0;
};

struct GameOptions {
  std::vector<GameOption> options;
};

// Empty for an empty path or a missing file; throws on a broken rule.
GameOptions load_game_options(const std::filesystem::path& path);

}  // namespace TrelvanV4

constexpr int kGameOptionsMax = 32;          // options the store holds
constexpr int kGameOptionNameMax = 31;       // stored name characters
constexpr int kGameOptionsPathCapacity = 1024;
constexpr int kGameOptionsDebugBuffer = 3072;  // what the debug command passes
// The range an option without `max` is armed with: any signed 32-bit value,
// so a saved value of such an option is always taken back.
constexpr s32 kGameOptionUnboundedMin = INT32_MIN;
constexpr s32 kGameOptionUnboundedMax = INT32_MAX;

// Arms the store from the ".options" file at `path`. mins/maxs may be null
// (no range). A path of 1024 characters or more leaves the store empty.
PSX_EXPORT void game_options_configure(const char* path, const u32* addrs, const u8* sizes, const char* const* names,
                                       const s32* mins, const s32* maxs, s32 count);
// The value the game stores at `addr`: the saved one when armed and known.
PSX_EXPORT u32 psx_game_option_store(u32 addr, u32 value);
// Writes the current values back (registered to run at exit). 1 when written
// or there was nothing to write; 0 when the file could not be written or
// its path names no regular file of ours (errno says why).
PSX_EXPORT [[nodiscard]] int game_options_save_now(void);
// The exit's write (registered with atexit): no window is left, so a failure
// is said on standard error and kept for the last-run report.
PSX_EXPORT void game_options_save_at_exit(void);
// The file the store writes ("" when none), for a message that names it.
const char* game_options_path(void);
// A JSON report that always parses; returns the length written (without
// the terminating NUL).
PSX_EXPORT s32 game_options_debug_json(char* buffer, s32 size);
