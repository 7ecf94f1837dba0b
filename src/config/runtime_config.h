// The game's run-time defaults from game.toml ([localization], [runtime],
// [lumetto_timing], [video], [audio], [controller]) as one plain record, and
// the value parsers the settings file shares with it.
#pragma once
#include <toml.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config_helpers.h"
#include "geometry/precision_shadow_hooks.h"

namespace TrelvanV4 {

constexpr size_t kWarmCdRoutesMax = 16;      // routes of the array form
constexpr size_t kWarmCdRouteLbasMax = 64;   // LBAs of one route
constexpr uint32_t kWarmCdLbaMax = 0x7FFFFFFF;

struct RuntimeConfig {
  struct LanguageOption {
    std::string code;
    std::string label;
  };
  struct WarmCdRoute {
    uint32_t arm_lba = 0;
    std::vector<uint32_t> lbas;
    uint32_t instant_max_per_frame = 32;
  };

  uint8_t has_debug_port = 0;
  uint16_t debug_port = 0;
  std::string language = "en";
  std::vector<LanguageOption> languages;
  uint8_t has_window_title = 0;
  std::string window_title;
  uint8_t has_controller = 0;
  std::string controller;
  uint8_t has_memcard_dir = 0;
  std::filesystem::path memcard_dir;
  uint8_t has_disc_speed = 0;
  std::string disc_speed;
  uint8_t has_instant_max_per_frame = 0;
  uint32_t instant_max_per_frame = 0;
  std::vector<WarmCdRoute> warm_cd_routes;
  uint8_t fast_boot = 0;
  uint8_t openbios = 1;
  uint8_t bios_hle = 1;
  uint8_t bios_hle_keep_intro = 0;
  uint8_t hide_hidden_mod_features = 0;
  uint8_t hle_scheduler = 1;
  uint8_t overlay_cache = 0;
  uint8_t overlay_capture_history = 0;
  std::string overlay_capture_persist_dir;
  uint8_t turbo_loads = 0;
  uint8_t has_turbo_loads = 0;
  uint8_t offer_turbo_loads = 0;
  uint8_t has_offer_turbo_loads = 0;
  uint8_t turbo_audio_sink = 0;
  uint8_t idle_skip = 0;
  uint8_t overlay_autocompile = 0;
  std::string overlay_autocompile_cmd;
  uint8_t overlay_autocompile_tcc = 0;
  std::string overlay_autocompile_cmd_tcc;
  std::string overlay_backend;
  uint8_t has_overlay_region_floor = 0;
  uint32_t overlay_region_floor = 0;
  std::vector<uint32_t> overlay_native_block;
  uint8_t has_lumetto_timing = 0;
  std::string lumetto_timing_mode = "stock";
  int32_t extra_early = 0;
  int32_t extra_late = 0;
  uint32_t supersampling = 1;
  uint32_t depth24_trailing_margin = 8;
  int32_t internal_resolution = 0;  // 0 not given, 1 native, -1 display, else lines
  uint32_t resolution_reference_lines = 240;
  uint32_t window_width = 0;
  uint8_t antialiasing = 1;
  int32_t texture_filtering = 0;
  int32_t fmv_filter = 0;
  int32_t renderer = 1;
  uint8_t geometry_correction = 0;
  uint8_t perspective_texturing = 0;
  uint8_t pgxp_cpu_mode = 0;
  double pgxp_tolerance = kPgxpDefaultTolerance;
  uint8_t pgxp_position_fallback = 1;
  uint8_t pgxp_preserve_projection = 0;
  uint8_t pgxp_mod_only = 0;
  uint8_t offer_vulkan = 0;
  uint8_t texture_window_batching = 0;
  uint8_t low_latency_input = 1;
  int32_t vsync = 1;  // 1 on, 0 off, -1 adaptive
  uint8_t frame_interpolation = 0;
  int32_t frame_interpolation_fps = 0;
  uint8_t offer_frame_interpolation = 1;
  int32_t crt_filter = 0;
  uint8_t scanlines = 0;
  double scanline_strength = 0.5;
  uint8_t auto_skip_fmv = 0;
  uint8_t offer_skip_fmv = 1;
  uint32_t fmv_skip_total_table = 0;
  uint32_t fmv_skip_movie_id = 0;
  uint32_t fmv_skip_end_total = 0;
  uint8_t has_fmv_skip_end_total = 0;  // absent: the host frame's own default stays
  uint8_t fmv_skip_no_xa = 0;
  int32_t fmv_skip_no_xa_hold = 4;
  int32_t aspect_ratio_w = 4;
  int32_t aspect_ratio_h = 3;
  uint32_t buffer_ms = 180;
  uint8_t spu_hq = 0;
  uint8_t has_controller_settings = 0;
  int32_t p1_mode = kPadModeAnalog;
  int32_t p2_mode = kPadModeAnalog;
  uint8_t has_p1_device = 0;
  uint8_t has_p2_device = 0;
  std::string p1_device;
  std::string p2_device;
  uint8_t lock_mode = 0;
  uint8_t lock_device = 0;
  uint8_t has_deadzone = 0;
  uint32_t deadzone = 0;
  uint8_t has_multitap_port = 0;
  uint32_t multitap_port = 1;
  uint8_t has_multitap_analog = 0;
  uint8_t multitap_analog = 1;
  uint8_t legacy_pad_config = 0;
  uint8_t has_anti_deadzone = 0;
  uint32_t anti_deadzone = 0;
};

// Internal-resolution presets: the reader matches `key`, the settings
// writer writes `key`, the launcher shows `label`.
struct IrPreset {
  const char* key;
  const char* label;
  int32_t value;
};
constexpr size_t kIrPresetCount = 8;
extern const IrPreset kIrPresets[kIrPresetCount];
constexpr int32_t kIrLinesMin = 2;
constexpr int32_t kIrLinesMax = 8640;

// 1 and *out written for a preset key (any case) or 2..8640 in decimal
// digits; 0 with *out untouched otherwise.
int psx_ir_parse(const char* text, int32_t* out);
// "nearest" 0, "bilinear" 1, "sharp" 2, "bicubic" 3 (exact); false otherwise.
TRELVAN_EXPORT bool video_fmv_filter_parse(const std::string& text, int32_t* out);
// "W:H" with both 1..99, no narrower than 4:3 and no wider than 32:9.
bool parse_aspect_ratio(const std::string& text, int32_t* w, int32_t* h);

// Reads the run-time tables of a parsed game.toml. Throws on the first
// broken rule (messages carry no path); the TOML library's type errors pass.
RuntimeConfig parse_runtime_block(const toml::value& root, const std::filesystem::path& project_root);

}  // namespace TrelvanV4
