// The overlay code-generation hash: sections in a fixed order, plain lists
// sorted and de-duplicated, site records sorted by their key, all on copies.
#include "config/config_hash.h"

#include <algorithm>
#include <tuple>

#include "config/game_toml_reader.h"

namespace TrelvanV4 {

// The closing zero byte marks where the name ends, so its last characters cannot run together with
// the data that follows.
void ConfigHash::name(const char* text) {
  for (const char* c = text; *c; ++c) byte(static_cast<uint8_t>(*c));
  byte(0);
}

// Shifting instead of copying memory makes the byte order independent of the host: 0x00000140 is
// fed as 40, 01, 00, 00.
void ConfigHash::word(uint32_t value) {
  for (int i = 0; i < 4; ++i) byte(static_cast<uint8_t>(value >> (8 * i)));
}

// The list is taken by value, so sorting leaves the configuration's own order alone, which the
// clip-edge fallback below relies on. Sorting must come first because std::unique drops only
// adjacent repeats: {0x141, 0x140, 0x141} is fed as count 2, 0x140, 0x141.
void ConfigHash::words(const char* section, std::vector<uint32_t> list) {
  name(section);
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  word(static_cast<uint32_t>(list.size()));
  for (uint32_t v : list) word(v);
}

namespace {

// Name, record count, then the records sorted by `key`, each fed by `feed`.
template <typename Record, typename Key, typename Feed>
void records(ConfigHash& hash, const char* section, std::vector<Record> list, Key key, Feed feed) {
  hash.name(section);
  // The count is taken without removing repeats, so a record listed twice changes the hash, unlike
  // an address in a plain list.
  hash.word(static_cast<uint32_t>(list.size()));
  std::sort(list.begin(), list.end(), [&](const Record& a, const Record& b) { return key(a) < key(b); });
  for (const Record& r : list) feed(r);
}

// An empty list feeds nothing here, not even its name, whereas words() would feed the name and a
// zero count. Switching a section between the two forms changes the hash of every configuration
// that leaves it empty.
void words_if_any(ConfigHash& hash, const char* section, const AddressList& list) {
  if (!list.empty()) hash.words(section, list);
}

}  // namespace

// FNV-1a depends on the order of its input, so the sequence of calls and the section names are
// part of the result. Moving, renaming or adding an unconditional section changes the value for
// every configuration. A new setting that affects generated overlay code has to be fed here too.
uint32_t overlay_codegen_config_hash(const GameConfig& c) {
  ConfigHash h;
  h.words("sprite_tag_funcs", c.sprite_tag_funcs);
  h.words("mod_function_entry_funcs", c.mod_function_entry_funcs);
  // Sorting and feeding both use the physical address, so two spellings of a site that
  // physical_address maps to one value hash alike.
  if (!c.masked_reject_sites.empty()) {
    records(
        h, "cull_masked_reject", c.masked_reject_sites,
        [](const WidescreenMaskedRejectSite& s) { return physical_address(s.address); },
        [&](const WidescreenMaskedRejectSite& s) {
          h.word(physical_address(s.address));
          h.word(s.expected);
          h.word(s.reject_mask);
        });
  }
  words_if_any(h, "mod_instruction_sites", c.mod_instruction_sites);
  h.words("cull_bias", c.bias_sites);
  words_if_any(h, "cull_bias_lower", c.bias_lower_sites);
  h.words("cull_range", c.range_sites);
  h.words("cull_a1", c.a1_sites);
  h.words("cull_screen_x", c.screen_x_sites);
  h.words("cull_slti", c.slti_sites);
  h.words("cull_slti_lower", c.slti_lower_sites);
  h.words("cull_bltz", c.bltz_sites);
  h.words("cull_negsub", c.negsub_sites);
  h.words("cull_vxrange", c.vxrange_sites);
  h.words("cull_depth", c.depth_sites);
  h.words("cull_plane_nx", c.plane_nx_sites);
  h.words("cull_xclip_load", c.xclip_load_sites);
  h.words("cull_nclip_keep", c.nclip_keep_sites);
  h.words("cull_nclip_exact", c.nclip_exact_sites);
  h.words("cull_branch_keep", c.branch_keep_sites);
  h.words("cull_w_imms", c.screen_w_imms);
  h.words("cull_h_imms", c.screen_h_imms);
  h.words("backdrop_x", c.backdrop_x_sites);
  h.words("backdrop_unsquash", c.unsquash_funcs);
  words_if_any(h, "cull_bgez", c.bgez_sites);
  // The edge width is fed only together with load sites; without any, changing clip_edge_width
  // leaves the hash as it was.
  if (!c.clip_edge_x_load_sites.empty()) {
    h.words("cull_clip_edge_x_load", c.clip_edge_x_load_sites);
    // The edge the load sites clip at: the configured width, else the
    // first screen-width immediate as the file lists it.
    const uint32_t fallback = c.screen_w_imms.empty() ? 320u : c.screen_w_imms.front();
    // With a width of 0 and immediates listed as {0x141, 0x140} this feeds 321; with no immediates
    // it feeds 320. Here the listed order counts, although cull_w_imms above was fed sorted.
    h.word(c.clip_edge_width != 0 ? c.clip_edge_width : fallback);
  }
  words_if_any(h, "local_viewport_width", c.local_viewport_width_sites);
  // This name is followed by a fixed run of five words, so no count is needed. The one-byte flags
  // are widened to full words.
  h.name("flags");
  h.word(c.auto_screen_x);
  h.word(c.auto_backdrop);
  h.word(c.init_func);
  h.word(c.guard_pixels);
  h.word(c.activation_guard_pixels);
  // Fed even when the list is empty, as its name and a zero count. The sort key covers both fed
  // fields, so file order cannot show in the result.
  records(
      h, "signed_x_bounds", c.signed_x_bound_sites,
      [](const WidescreenSignedBoundSite& s) { return std::make_tuple(s.address, s.expected); },
      [&](const WidescreenSignedBoundSite& s) {
        h.word(s.address);
        h.word(s.expected);
      });
  records(
      h, "cull_keep", c.cull_keep_sites,
      [](const WidescreenCullKeepSite& s) { return std::make_tuple(s.address, s.expected, s.result); },
      [&](const WidescreenCullKeepSite& s) {
        h.word(s.address);
        h.word(s.expected);
        h.word(s.result);
      });
  if (!c.cull_scale_sites.empty()) {
    records(
        h, "cull_scale", c.cull_scale_sites, [](const WidescreenCullScaleSite& s) { return s.address; },
        [&](const WidescreenCullScaleSite& s) {
          h.word(s.address);
          h.word(s.expected);
          h.word(s.operand);
          h.word(s.half_extent);
        });
  }
  records(
      h, "cull_angle", c.cull_angle_sites,
      [](const WidescreenAngleSite& s) { return std::make_tuple(s.address, s.expected); },
      [&](const WidescreenAngleSite& s) {
        h.word(s.address);
        h.word(s.expected);
      });
  records(
      h, "aspect_cone", c.aspect_cone_sites,
      [](const WidescreenAspectConeSite& s) { return std::make_tuple(s.address, s.expected); },
      [&](const WidescreenAspectConeSite& s) {
        h.word(s.address);
        h.word(s.expected);
        h.word(static_cast<uint32_t>(s.cosine_threshold));
        h.word(static_cast<uint32_t>(s.object_reg));
        h.word(static_cast<uint32_t>(s.x_reg));
        h.word(static_cast<uint32_t>(s.z_reg));
        h.word(static_cast<uint32_t>(s.y_reg));
        h.word(s.queue_guard);
      });
  // These eight words have neither a name nor a count, so position alone tells them apart. They
  // are fed even when there are no aspect_cone sites.
  for (uint32_t v : {c.forward_addr, c.object_type_offset, c.object_reg, c.x_reg, c.z_reg, c.y_reg,
                     c.hysteresis_pixels, c.queue_reserve}) {
    h.word(v);
  }
  // Three arrays of kAspectConeQueues entries give nine words: all counts, then all capacities,
  // then all masks.
  for (const auto* three : {&c.queue_count_addrs, &c.queue_capacities, &c.queue_type_masks}) {
    for (uint32_t v : *three) h.word(v);
  }
  // A patch's id and note are left out, so rewording them does not invalidate compiled overlays.
  records(
      h, "instruction_patches", c.riravuiler_patches,
      [](const RiravuilerPatch& p) { return std::make_tuple(physical_address(p.address), p.expected, p.replacement); },
      [&](const RiravuilerPatch& p) {
        h.word(physical_address(p.address));
        h.word(p.expected);
        h.word(p.replacement);
      });
  h.name("load_charge_batch");
  h.word(c.load_charge_batch);
  // Sorted on a copy but not de-duplicated, unlike words(): a function listed twice raises the
  // count and changes the hash.
  AddressList funcs = c.load_charge_batch_funcs;
  std::sort(funcs.begin(), funcs.end());
  h.word(static_cast<uint32_t>(funcs.size()));
  for (uint32_t f : funcs) h.word(f);
  return h.h;
}

}  // namespace TrelvanV4
