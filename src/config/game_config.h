// game.toml, the description of the one game the runtime hosts: program
// image, disc expectations, code-generator inputs, site tables and run-time
// defaults, read once at start-up into one plain record.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/runtime_config.h"

namespace TrelvanV4 {

// One instruction the code generator replaces.
struct RiravuilerPatch {
  // Descriptive, like note: the overlay hash leaves both out.
  std::string id;
  uint32_t address = 0;      // as written, 4-aligned
  uint32_t expected = 0;     // word the site must hold
  uint32_t replacement = 0;  // word put in its place
  std::string note;
};

// Both fields form the sort key in the overlay hash, so changing either one invalidates compiled
// overlays.
struct WidescreenSignedBoundSite {
  uint32_t address = 0;
  uint32_t expected = 0;
};

// Not part of the overlay hash, unlike the widescreen site records.
struct DrawDistanceClampSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t reg = 0;  // 1..31
  int32_t max = 0;
};

// The overlay hash uses the physical form of address here, not the text as written.
struct WidescreenMaskedRejectSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t reject_mask = 0;
};

// All three fields are hashed, so flipping the result alone invalidates compiled overlays.
struct WidescreenCullKeepSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t result = 0;  // 0 or 1
};

struct WidescreenCullScaleSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t operand = 0;      // 0 "rs", 1 "rt"
  uint32_t half_extent = 0;  // 1..1024
};

struct WidescreenAngleSite {
  uint32_t address = 0;
  uint32_t expected = 0;
};

// The registers here belong to one site. GameConfig has fields of the same names for the whole
// game, and the overlay hash feeds both sets.
struct WidescreenAspectConeSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  int32_t cosine_threshold = 0;  // 1..1023
  int32_t object_reg = 0;
  int32_t x_reg = 0;
  int32_t z_reg = 0;
  int32_t y_reg = 0;
  uint8_t queue_guard = 1;
};

// Sets the length of the queue arrays below, and with it the number of words the overlay hash
// feeds for every configuration.
constexpr size_t kAspectConeQueues = 3;
constexpr size_t kMaskedRejectSitesMax = 256;
// Enforced while [netplay] is read; a longer list stops the load.
constexpr size_t kLocalViewportWidthSitesMax = 16;

using AddressList = std::vector<uint32_t>;

// The initial values are what a key missing from the file means, because optional reads assign
// only when the key is present. Changing a default of a hashed field therefore also changes the
// overlay hash of files that omit it. A new field that shapes overlay code must be added to
// overlay_codegen_config_hash.
struct GameConfig {
  std::filesystem::path config_path;
  std::filesystem::path project_root;
  // [video] fov_scale, 1.0 when absent or unusable (geometry/projection_scale_config.h).
  double fov_scale = 1.0;
  std::string name;
  std::string id;
  std::string region;
  int32_t players = 1;
  std::filesystem::path exe;
  // Given in the file or taken from the executable's header; loading fails if neither supplies it.
  // The same holds for text_size.
  uint32_t load_address = 0;
  uint32_t entry_pc = 0;
  uint32_t text_size = 0;
  uint32_t stack_base = 0;
  // Resolved against the project root, in file order; may be empty.
  std::vector<std::filesystem::path> discs;
  std::vector<std::string> disc_serials;
  // Tells a given checksum of 0 from none at all, as has_required_leadout does for the lead-out
  // position.
  uint8_t has_disc_crc = 0;
  uint32_t disc_crc = 0;
  // Stored in lower case whatever the file uses, as are the required disc fingerprints below.
  std::string disc_sha1;
  uint8_t require_cue = 0;
  int32_t required_tracks = 0;
  uint8_t has_required_leadout = 0;
  int32_t required_leadout_lba = 0;
  std::string required_disc_fp;
  std::vector<std::string> required_disc_fps;
  // Either empty or "vertical_split". The aspect, the renderer and the state address are refused
  // while this is empty.
  std::string local_viewport;
  std::string local_viewport_aspect;
  std::string local_viewport_renderer;
  // At most 16 distinct, 4-aligned main RAM addresses, accepted only with the "projection"
  // renderer.
  AddressList local_viewport_width_sites;
  // Given together with a non-empty value list or not at all.
  uint32_t local_viewport_state_addr = 0;
  AddressList local_viewport_state_values;
  uint8_t content_negotiation = 0;

  std::filesystem::path seeds;
  std::filesystem::path bios_thunks;
  std::filesystem::path bios_config;
  std::filesystem::path out_dir;
  uint8_t strict = 1;
  std::string discovery = "whole-image";
  std::string out_stem;
  std::vector<RiravuilerPatch> riravuiler_patches;

  RuntimeConfig runtime;

  // The only field of this group that the overlay hash covers.
  AddressList sprite_tag_funcs;
  uint32_t sprite_anchor_addr = 0;
  uint8_t hud_sprt_squash = 0;
  uint8_t auto_ui_squash = 0;
  uint8_t auto_ui_in_place = 0;

  AddressList data_shard_funcs;

  // Hashed even when empty, while mod_instruction_sites adds to the hash only when it has entries
  // and hot_funcs never does.
  AddressList mod_function_entry_funcs;
  AddressList mod_instruction_sites;
  AddressList hot_funcs;
  uint8_t load_charge_batch = 0;
  AddressList load_charge_batch_funcs;

  // This group, down to event_horizon_any, is outside the overlay hash.
  uint32_t vsync_query_func = 0;
  uint32_t counter_addr = 0;
  uint32_t gpustat_ptr_addr = 0;
  uint32_t timer1_ptr_addr = 0;
  uint32_t timer1_cache_addr = 0;
  AddressList event_horizon_sites;
  AddressList event_horizon_extra_sites;
  uint8_t event_horizon_any = 0;

  // From here to branch_keep_sites the lists are hashed as sorted sets, so reordering or repeating
  // an address does not invalidate overlays.
  AddressList bias_sites;
  AddressList bias_lower_sites;
  AddressList range_sites;
  AddressList a1_sites;
  AddressList screen_x_sites;
  AddressList slti_sites;
  AddressList slti_lower_sites;
  AddressList bltz_sites;
  AddressList negsub_sites;
  AddressList vxrange_sites;
  AddressList depth_sites;
  AddressList plane_nx_sites;
  AddressList xclip_load_sites;
  AddressList nclip_keep_sites;
  AddressList nclip_exact_sites;
  AddressList branch_keep_sites;

  std::vector<WidescreenCullKeepSite> cull_keep_sites;
  std::vector<WidescreenCullScaleSite> cull_scale_sites;
  std::vector<WidescreenAngleSite> cull_angle_sites;
  std::vector<WidescreenAspectConeSite> aspect_cone_sites;
  // The eight values down to queue_reserve are hashed by position, without names.
  uint32_t forward_addr = 0;
  uint32_t object_type_offset = 0;
  uint32_t object_reg = 0;
  uint32_t x_reg = 0;
  uint32_t z_reg = 0;
  uint32_t y_reg = 0;
  uint32_t hysteresis_pixels = 0;
  uint32_t queue_reserve = 0;
  std::array<uint32_t, kAspectConeQueues> queue_count_addrs{};
  std::array<uint32_t, kAspectConeQueues> queue_capacities{};
  std::array<uint32_t, kAspectConeQueues> queue_type_masks{};

  uint32_t guard_pixels = 0;
  uint32_t activation_guard_pixels = 0;
  // By default 320 and 321, with 224 and 241 for the height. The first width is also the clip edge
  // when clip_edge_width is 0, so its place in the list matters.
  AddressList screen_w_imms{0x140, 0x141};
  AddressList screen_h_imms{0xE0, 0xF1};

  AddressList backdrop_x_sites;
  AddressList unsquash_funcs;
  // Not hashed, unlike the two lists above it.
  AddressList dome_call_sites;

  uint8_t auto_screen_x = 0;
  uint8_t auto_backdrop = 0;

  uint8_t full_2d = 0;
  uint8_t gte_game_mode = 0;
  uint8_t precise_nclip = 0;
  uint32_t gameplay_state_addr = 0;
  AddressList gameplay_state_values;
  uint8_t native_wide = 1;
  uint8_t nw_hud_corners = 0;
  uint32_t nw_left_hud_packet_lo = 0;
  uint32_t nw_left_hud_packet_hi = 0;
  uint8_t nw_backdrop = 0;
  uint8_t clear_reveal = 0;
  uint8_t nw_flat_backdrop = 0;
  uint8_t nw_phase_backdrop = 0;
  uint8_t nw_textured_edges = 0;
  int32_t nw_textured_edge_scale = 0;
  uint8_t nw_full_mirror = 0;
  // Hashed, although the display switches around it are not.
  std::vector<WidescreenSignedBoundSite> signed_x_bound_sites;
  uint8_t offer = 1;

  uint8_t offer_vulkan = 0;

  uint8_t adaptive_view = 0;
  uint8_t offer_ultrawide = 0;

  uint32_t count_site = 0;
  uint32_t startcol_site = 0;
  uint32_t startx_site = 0;
  uint32_t stream_left_site = 0;
  uint32_t stream_right_site = 0;
  uint32_t bufbase_site = 0;
  uint32_t cap_site = 0;
  // These addresses and the sizes after them start non-zero, so a test against 0 cannot tell
  // whether the file set them.
  uint32_t layer_base = 0x800971F8;
  uint32_t ring_base = 0x800A21B8;
  uint32_t map_size_addr = 0x800CD338;
  uint32_t layer_stride_addr = 0x8008EC10;
  uint32_t ring_cols = 64;
  uint32_t layer_count = 3;
  uint32_t layer_struct_stride = 84;
  // The only field of this group in the overlay hash, where it is one of the flags words.
  uint32_t init_func = 0;
  uint32_t packet_cap = 1000;

  AddressList bgez_sites;
  AddressList clip_edge_x_load_sites;
  // Zero selects the fallback: the first entry of screen_w_imms, or 320 if that list is empty.
  uint32_t clip_edge_width = 0;
  std::vector<WidescreenMaskedRejectSite> masked_reject_sites;

  std::vector<DrawDistanceClampSite> draw_distance_clamps;
};

// Reads game.toml at `path`. Throws a runtime error on the first broken rule
// (file-level messages begin with the absolute path); never returns a
// partial record.
GameConfig load_game_config(const std::filesystem::path& path);

}  // namespace TrelvanV4
