// game.toml's [widescreen] main table with its signed screen-edge bounds,
// the streamed 2D layer, backdrop and dome tables, and the draw-distance
// clamps. Expected instruction words are checked for the form the run-time
// hook is built for, so a wrong table is refused when the file is read.
#include <limits>
#include <set>

#include "config/game_toml_reader.h"

namespace TrelvanV4 {

namespace {

constexpr uint32_t kOpAddiu = 0x09, kOpOri = 0x0D, kOpLui = 0x0F;

void read_signed_x_bounds(GameTomlContext& ctx, const toml::value& w) {
  std::set<uint32_t> seen;
  for (const toml::value& e : toml::find<std::vector<toml::value>>(w, "signed_x_bound")) {
    WidescreenSignedBoundSite site;
    site.address = toml_read_hex(e, "address", "widescreen.signed_x_bound.address");
    site.expected = toml_read_hex(e, "expected", "widescreen.signed_x_bound.expected");
    const uint32_t op = insn_opcode(site.expected);
    // A wide constant on MIPS is often built from LUI plus a low half, while a small one needs a
    // single ADDIU or ORI. Both styles are accepted, but the tests below apply to the
    // single-instruction style; a LUI word passes on its opcode alone.
    if (op != kOpLui && op != kOpAddiu && op != kOpOri) {
      config_fail("{}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI", ctx.path);
    }
    if (op != kOpLui) {
      // With $zero as the source the immediate alone is the loaded value. 0x2402FEC0, for
      // instance, is ADDIU with rs = 0 and loads -320.
      if (insn_rs(site.expected) != 0) {
        config_fail("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero", ctx.path);
      }
      // MIPS discards writes to register 0, so such an instruction would load nothing.
      if (insn_rt(site.expected) == 0) {
        config_fail("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero", ctx.path);
      }
      // Tests the raw low 16 bits, so positive and negative edges both pass and just zero is
      // refused.
      if ((site.expected & 0xFFFF) == 0) {
        config_fail("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge",
                    ctx.path);
      }
    }
    if (!seen.insert(physical_address(site.address)).second) {
      config_fail("{}: duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", ctx.path, site.address);
    }
    ctx.cfg.signed_x_bound_sites.push_back(site);
  }
}

}  // namespace

void read_widescreen_main(GameTomlContext& ctx) {
  const toml::value* w = toml_opt_table(ctx.root, "widescreen");
  if (!w) return;
  GameConfig& cfg = ctx.cfg;
  if (toml_has(*w, "sprite_tag_funcs")) {
    cfg.sprite_tag_funcs = toml_read_hex_list(*w, "sprite_tag_funcs", "widescreen.sprite_tag_funcs");
  }
  if (toml_has(*w, "sprite_anchor_addr")) {
    cfg.sprite_anchor_addr = toml_read_hex(*w, "sprite_anchor_addr", "widescreen.sprite_anchor_addr");
  }
  // Runs after both keys have been read and looks at the stored values, so their order in the file
  // does not matter. An anchor address written as 0 counts the same as a missing one.
  if (!cfg.sprite_tag_funcs.empty() && cfg.sprite_anchor_addr == 0) {
    config_fail("{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", ctx.path);
  }
  toml_read_flag(*w, "hud_sprt_squash", cfg.hud_sprt_squash);
  toml_read_flag(*w, "auto_ui_squash", cfg.auto_ui_squash);
  if (toml_has(*w, "auto_ui_anchor")) {
    const std::string anchor = toml::find<std::string>(*w, "auto_ui_anchor");
    // Checked before the comparison below, which would otherwise turn any misspelling into 0, the
    // same as "edges".
    if (anchor != "edges" && anchor != "in_place") {
      config_fail("{}: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"{}\"", ctx.path, anchor);
    }
    cfg.auto_ui_in_place = anchor == "in_place" ? 1 : 0;
  }
  toml_read_flag(*w, "full_2d", cfg.full_2d);
  toml_read_flag(*w, "gte_game_mode", cfg.gte_game_mode);
  toml_read_flag(*w, "precise_nclip", cfg.precise_nclip);
  // Comparing the two presence results catches either key standing alone. After this, testing for
  // the address is enough to know that both are there.
  if (toml_has(*w, "gameplay_state_addr") != toml_has(*w, "gameplay_state_values")) {
    config_fail("{}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together", ctx.path);
  }
  if (toml_has(*w, "gameplay_state_addr")) {
    cfg.gameplay_state_addr = toml_read_hex(*w, "gameplay_state_addr", "widescreen.gameplay_state_addr");
    cfg.gameplay_state_values = toml_read_hex_list(*w, "gameplay_state_values", "widescreen.gameplay_state_values");
    // The pair test above sees just that the key exists; an empty array gets past it and is caught
    // here.
    if (cfg.gameplay_state_values.empty()) {
      config_fail("{}: [widescreen] gameplay_state_values must not be empty", ctx.path);
    }
  }
  toml_read_flag(*w, "native_wide", cfg.native_wide);
  toml_read_flag(*w, "nw_hud_corners", cfg.nw_hud_corners);
  if (toml_has(*w, "nw_left_hud_packet_lo") != toml_has(*w, "nw_left_hud_packet_hi")) {
    config_fail("{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together", ctx.path);
  }
  if (toml_has(*w, "nw_left_hud_packet_lo")) {
    cfg.nw_left_hud_packet_lo = toml_read_hex(*w, "nw_left_hud_packet_lo", "widescreen.nw_left_hud_packet_lo");
    cfg.nw_left_hud_packet_hi = toml_read_hex(*w, "nw_left_hud_packet_hi", "widescreen.nw_left_hud_packet_hi");
    // Equal ends count as an empty range, so the high end must be at least one above the low end.
    if (cfg.nw_left_hud_packet_lo >= cfg.nw_left_hud_packet_hi) {
      config_fail("{}: [widescreen] nw_left_hud_packet range is empty or reversed", ctx.path);
    }
  }
  toml_read_flag(*w, "nw_backdrop", cfg.nw_backdrop);
  toml_read_flag(*w, "clear_reveal", cfg.clear_reveal);
  toml_read_flag(*w, "nw_flat_backdrop", cfg.nw_flat_backdrop);
  toml_read_flag(*w, "nw_phase_backdrop", cfg.nw_phase_backdrop);
  toml_read_flag(*w, "nw_textured_edges", cfg.nw_textured_edges);
  if (toml_has(*w, "nw_textured_edge_scale")) {
    // Read whole: the library's 32-bit read keeps only the low bits.
    const int64_t scale = toml::find<std::int64_t>(*w, "nw_textured_edge_scale");
    // Zero is let through as a separate case beside the range, so 0, 100 and 400 pass while 1, 99
    // and negative values fail. Cut to 32 bits, 4294967396 would have looked like 100.
    if (scale != 0 && (scale < 100 || scale > 400)) {
      config_fail("{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", ctx.path);
    }
    cfg.nw_textured_edge_scale = static_cast<int32_t>(scale);
  }
  toml_read_flag(*w, "nw_full_mirror", cfg.nw_full_mirror);
  if (toml_has(*w, "signed_x_bound")) read_signed_x_bounds(ctx, *w);
  toml_read_flag(*w, "offer", cfg.offer);
  toml_read_flag(*w, "offer_ultrawide", cfg.offer_ultrawide);
  toml_read_flag(*w, "adaptive_view", cfg.adaptive_view);
}

// The three sub-tables are independent, and each may be missing without affecting the others.
void read_widescreen_layers(GameTomlContext& ctx) {
  const toml::value* w = toml_opt_table(ctx.root, "widescreen");
  if (!w) return;
  GameConfig& cfg = ctx.cfg;
  if (const toml::value* b = toml_opt_table(*w, "bg2d")) {
    // Keeps the field's earlier value when the key is missing. The key also completes the dotted
    // name given to the hex reader, so the two cannot drift apart.
    auto address = [&](const char* key, uint32_t& field) {
      if (toml_has(*b, key)) field = toml_read_hex(*b, key, std::string("widescreen.bg2d.") + key);
    };
    // Unlike an address, a count is a plain TOML integer and may not be 0. The range is tested on
    // 64 bits, so 4294967296 is refused instead of being cut to 0.
    auto count = [&](const char* key, uint32_t& field) {
      if (!toml_has(*b, key)) return;
      const int64_t v = toml::find<std::int64_t>(*b, key);
      if (!in_unsigned_range(v, 1, 0xFFFFFFFFu))
        config_fail("widescreen.bg2d.{} must be a positive 32-bit integer", key);
      field = static_cast<uint32_t>(v);
    };
    address("count_site", cfg.count_site);
    address("startcol_site", cfg.startcol_site);
    address("startx_site", cfg.startx_site);
    address("stream_left_site", cfg.stream_left_site);
    address("stream_right_site", cfg.stream_right_site);
    address("bufbase_site", cfg.bufbase_site);
    address("cap_site", cfg.cap_site);
    address("layer_base", cfg.layer_base);
    address("ring_base", cfg.ring_base);
    address("map_size_addr", cfg.map_size_addr);
    address("layer_stride_addr", cfg.layer_stride_addr);
    count("ring_cols", cfg.ring_cols);
    count("layer_count", cfg.layer_count);
    count("layer_struct_stride", cfg.layer_struct_stride);
    count("packet_cap", cfg.packet_cap);
    // A power of two has one bit set, so subtracting 1 clears it and fills the bits below: 64 & 63
    // is 0, but 48 & 47 is 32. The test also runs when the key is missing, on the value already in
    // the config, and a 0 there passes.
    if ((cfg.ring_cols & (cfg.ring_cols - 1)) != 0) config_fail("widescreen.bg2d.ring_cols must be a power of two");
    address("init_func", cfg.init_func);
  }
  if (const toml::value* b = toml_opt_table(*w, "backdrop")) {
    if (toml_has(*b, "x_sites"))
      cfg.backdrop_x_sites = toml_read_hex_list(*b, "x_sites", "widescreen.backdrop.x_sites");
    if (toml_has(*b, "unsquash_funcs")) {
      cfg.unsquash_funcs = toml_read_hex_list(*b, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs");
    }
  }
  if (const toml::value* d = toml_opt_table(*w, "dome")) {
    if (toml_has(*d, "call_sites"))
      cfg.dome_call_sites = toml_read_hex_list(*d, "call_sites", "widescreen.dome.call_sites");
  }
}

// Entries are added to the config one by one, after all checks on that entry. Both the table and
// its clamp array are optional, but an entry must carry all four keys.
void read_draw_distance_clamps(GameTomlContext& ctx) {
  const toml::value* dd = toml_opt_table(ctx.root, "draw_distance");
  if (!dd || !toml_has(*dd, "clamp")) return;
  std::set<uint32_t> seen;
  for (const toml::value& e : toml::find<std::vector<toml::value>>(*dd, "clamp")) {
    DrawDistanceClampSite site;
    site.address = toml_read_hex(e, "address", "draw_distance.clamp.address");
    site.expected = toml_read_hex(e, "expected", "draw_distance.clamp.expected");
    const int64_t reg = toml::find<std::int64_t>(e, "reg");
    const int64_t max = toml::find<std::int64_t>(e, "max");
    if (site.address & 3) {
      config_fail("{}: draw-distance clamp address 0x{:08X} is not instruction-aligned", ctx.path, site.address);
    }
    // Inserts and tests in one step, so the first entry for a word is recorded and a later one for
    // the same word is reported.
    if (!seen.insert(word_physical_address(site.address)).second) {
      config_fail("{}: duplicate draw-distance clamp address 0x{:08X}", ctx.path, site.address);
    }
    // Register 0 is left out because it is hard-wired to zero on MIPS, so there is no value in it
    // to clamp.
    if (!in_unsigned_range(reg, 1, 31)) {
      config_fail("{}: draw-distance clamp at 0x{:08X}: reg must be 1..31", ctx.path, site.address);
    }
    // Tested while still 64 bits wide: 2147483648 is one too large, and the cast below would turn
    // it into -2147483648. Negative limits down to that value are allowed.
    if (max < std::numeric_limits<int32_t>::min() || max > std::numeric_limits<int32_t>::max()) {
      config_fail("{}: draw-distance clamp at 0x{:08X}: max is not a signed 32-bit value", ctx.path, site.address);
    }
    site.reg = static_cast<uint32_t>(reg);
    site.max = static_cast<int32_t>(max);
    // Has to follow the range test and the assignment of site.reg, since it asks whether the
    // expected word reads that very register. This ties the two keys together: a valid register
    // number that the instruction does not read is still refused.
    if (!draw_distance_clamp_reads(site.expected, site.reg)) {
      config_fail("{}: draw-distance clamp at 0x{:08X}: expected 0x{:08X} must be an ALU instruction that reads reg {}",
                  ctx.path, site.address, site.expected, site.reg);
    }
    ctx.cfg.draw_distance_clamps.push_back(site);
  }
}

}  // namespace TrelvanV4
