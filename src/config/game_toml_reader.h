// The pieces of the game.toml reader, one per group of tables, sharing the
// parsed document, the file's absolute path (message prefix) and the record
// under construction. Each throws on the first broken rule.
#pragma once
#include <fmt/format.h>

#include <stdexcept>
#include <string>

#include "config/game_config.h"
#include "config/toml_read.h"

namespace TrelvanV4 {

struct GameTomlContext {
  const toml::value& root;
  std::string path;      // absolute path of the file, as messages print it
  std::string exe_text;  // [game] exe (or rom) as written, for the output stem
  GameConfig& cfg;
};

constexpr uint32_t kPhysicalMask = 0x1FFFFFFF;
constexpr uint32_t kWordPhysicalMask = 0x1FFFFFFC;
constexpr uint32_t kMainRamWindow = 0x800000;

inline uint32_t physical_address(uint32_t a) { return a & kPhysicalMask; }
inline uint32_t word_physical_address(uint32_t a) { return a & kWordPhysicalMask; }

// Reads a boolean key into a one-byte flag when present.
inline bool toml_read_flag(const toml::value& t, const char* key, uint8_t& field) {
  if (!toml_find_opt(t, key)) return false;
  field = toml::find<bool>(t, key) ? 1 : 0;
  return true;
}

// The code generator's inputs and the load-acceleration hints.
void read_riravuiler_inputs(GameTomlContext& ctx);
void read_offer_vulkan(GameTomlContext& ctx);
void read_data_shards(GameTomlContext& ctx);
void read_riravuiler_lists(GameTomlContext& ctx);
void read_vsync_query(GameTomlContext& ctx);

// The [widescreen] main table, [widescreen.cull], then bg2d, backdrop and
// dome; and [[draw_distance.clamp]].
void read_widescreen_main(GameTomlContext& ctx);
void read_widescreen_cull(GameTomlContext& ctx);
void read_widescreen_layers(GameTomlContext& ctx);
void read_draw_distance_clamps(GameTomlContext& ctx);

// MIPS I fields of an instruction word.
inline uint32_t insn_opcode(uint32_t w) { return w >> 26; }
inline uint32_t insn_rs(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t insn_rt(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t insn_funct(uint32_t w) { return w & 63; }
inline int32_t insn_simm(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }

}  // namespace TrelvanV4
