// game.toml's [widescreen.cull]: the instruction sites where the game culls
// or clips at the edges of its 4:3 view, each checked for the instruction
// form the widescreen engine's hook expects.
#include <set>

#include "config/game_toml_reader.h"

namespace TrelvanV4 {

namespace {

// Turns the cull table of game.toml into site lists and settings in GameConfig. Control starts in
// read_widescreen_cull, which copies plain address lists itself and hands the richer sub-tables to
// one reader each. Those readers test an entry's instruction word, numbers and address before
// pushing it onto the matching vector, and each sub-table has its own set of addresses already
// met. The aspect cone needs a fixed order: its table-wide registers go into the config first,
// because the sites read afterwards take them as defaults.
constexpr uint32_t kOpAddi = 0x08, kOpAddiu = 0x09, kOpSlti = 0x0A, kOpSltiu = 0x0B;
// These values identify an instruction only when the opcode is 0; under another opcode the same
// low bits are part of an immediate or a jump target.
constexpr uint32_t kFunctSlt = 0x2A, kFunctSltu = 0x2B;
// A MIPS register field is five bits wide, so register numbers run from 0 to 31.
constexpr int64_t kRegMax = 31;
// Shared upper limit for the two guard widths, the hysteresis and the queue reserve, so changing
// it moves all four.
constexpr int64_t kPixelsMax = 256;
constexpr const char* kCone = "[widescreen.cull.aspect_cone]";
constexpr const char* kConeSites = "[[widescreen.cull.aspect_cone.sites]]";

// Opcode 0 covers the whole register-form group on MIPS, so the function field has to be tested as
// well. The shift field is not looked at here; read_cone_site makes its own stricter test.
bool is_slt_or_sltu(uint32_t w) {
  return insn_opcode(w) == 0 && (insn_funct(w) == kFunctSlt || insn_funct(w) == kFunctSltu);
}

// An optional integer key; a value of another TOML type counts as absent.
int64_t int_or(const toml::value& t, const char* key, int64_t fallback) {
  // With hysteresis_pixels = "8" the value is a string, so the caller gets its fallback of 0 and
  // no error. Keys that must be present go through toml::find instead, which throws on a missing
  // key or a wrong type.
  const toml::value* v = toml_find_opt(t, key);
  return v && v->is_integer() ? v->as_integer() : fallback;
}

// A missing key leaves the field as it was, while a present one replaces the whole list. The key
// serves both for the lookup and for the dotted name handed to the hex reader.
void read_site_list(const toml::value& c, const char* key, AddressList& field) {
  if (toml_has(c, key)) field = toml_read_hex_list(c, key, std::string("widescreen.cull.") + key);
}

void read_masked_rejects(const toml::value& c, GameConfig& cfg) {
  std::set<uint32_t> seen;
  for (const toml::value& e : toml::find<std::vector<toml::value>>(c, "masked_reject")) {
    WidescreenMaskedRejectSite s;
    s.address = toml_read_hex(e, "address", "widescreen.cull.masked_reject.address");
    s.expected = toml_read_hex(e, "expected", "widescreen.cull.masked_reject.expected");
    s.reject_mask = toml_read_hex(e, "reject_mask", "widescreen.cull.masked_reject.reject_mask");
    // The first mask keeps the opcode and rt, so the word must be opcode 5 (BNE) with rt = $zero;
    // the second demands a nonzero rs. For example 0x14400005 passes with rs = 2, while 0x14000005
    // compares $zero with itself and fails.
    const bool bne_reg_zero = (s.expected & 0xFC1F0000u) == 0x14000000u && (s.expected & 0x03E00000u) != 0;
    if ((s.address & 3) != 0 || !bne_reg_zero || s.reject_mask == 0) {
      config_fail("masked_reject needs aligned BNE reg,zero and nonzero reject_mask");
    }
    // The set holds the result of word_physical_address, not the address as written, and insert
    // reports false in second when that key is already there.
    if (!seen.insert(word_physical_address(s.address)).second) config_fail("duplicate masked_reject address");
    cfg.masked_reject_sites.push_back(s);
    // Tested after the push, so a list exactly at the limit is accepted and the first entry beyond
    // it fails.
    if (cfg.masked_reject_sites.size() > kMaskedRejectSitesMax) config_fail("masked_reject supports at most 256 sites");
  }
}

void read_keeps(GameTomlContext& ctx, const toml::value& c) {
  std::set<uint32_t> seen;
  for (const toml::value& e : toml::find<std::vector<toml::value>>(c, "keep")) {
    WidescreenCullKeepSite s;
    s.address = toml_read_hex(e, "address", "widescreen.cull.keep.address");
    s.expected = toml_read_hex(e, "expected", "widescreen.cull.keep.expected");
    // Whole 64-bit reads throughout: the library's 32-bit read keeps only the
    // low bits, so 4294967297 would pass a check meant for 1.
    const int64_t result = toml::find<std::int64_t>(e, "result");
    const uint32_t op = insn_opcode(s.expected);
    // The immediate forms are known by opcode alone, the register forms by opcode 0 plus function.
    // 0x28420140 has opcode 0x0A, so it passes as SLTI with the immediate 320.
    if (op != kOpSlti && op != kOpSltiu && !is_slt_or_sltu(s.expected)) {
      config_fail("{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", ctx.path);
    }
    if (!in_unsigned_range(result, 0, 1)) config_fail("{}: [[widescreen.cull.keep]] result must be 0 or 1", ctx.path);
    // Narrowing is harmless here because the range test above ran on the full 64-bit value.
    s.result = static_cast<uint32_t>(result);
    if (!seen.insert(physical_address(s.address)).second) {
      config_fail("{}: duplicate [[widescreen.cull.keep]] address 0x{:08X}", ctx.path, s.address);
    }
    ctx.cfg.cull_keep_sites.push_back(s);
  }
}

void read_scales(GameTomlContext& ctx, const toml::value& c) {
  std::set<uint32_t> seen;
  for (const toml::value& e : toml::find<std::vector<toml::value>>(c, "scale")) {
    WidescreenCullScaleSite s;
    s.address = toml_read_hex(e, "address", "widescreen.cull.scale.address");
    s.expected = toml_read_hex(e, "expected", "widescreen.cull.scale.expected");
    const std::string operand = toml::find<std::string>(e, "operand");
    const int64_t half_extent = toml::find<std::int64_t>(e, "half_extent");
    // This has to come before the mapping below, which turns anything other than "rt" into 0: a
    // misspelt "rd" would otherwise be stored as rs.
    if (operand != "rs" && operand != "rt") config_fail("{}: [[widescreen.cull.scale]] operand must be rs or rt", ctx.path);
    s.operand = operand == "rt" ? 1 : 0;
    if (half_extent < 1 || half_extent > 1024) {
      config_fail("{}: [[widescreen.cull.scale]] half_extent must be 1..1024", ctx.path);
    }
    s.half_extent = static_cast<uint32_t>(half_extent);
    // Immediate compares are refused here, unlike in read_keeps. In SLTI the rt field names the
    // destination, so a choice between rs and rt as the compared operand fits just the register
    // forms.
    if (!is_slt_or_sltu(s.expected)) config_fail("{}: [[widescreen.cull.scale]] expected must be SLT/SLTU", ctx.path);
    if (!seen.insert(physical_address(s.address)).second) {
      config_fail("{}: duplicate [[widescreen.cull.scale]] address 0x{:08X}", ctx.path, s.address);
    }
    ctx.cfg.cull_scale_sites.push_back(s);
  }
}

void read_angles(GameTomlContext& ctx, const toml::value& c) {
  std::set<uint32_t> seen;
  for (const toml::value& e : toml::find<std::vector<toml::value>>(c, "angle")) {
    WidescreenAngleSite s;
    s.address = toml_read_hex(e, "address", "widescreen.cull.angle.address");
    s.expected = toml_read_hex(e, "expected", "widescreen.cull.angle.expected");
    const uint32_t op = insn_opcode(s.expected);
    const int32_t imm = insn_simm(s.expected);
    // Adding an immediate to $zero is how MIPS loads a small constant, so rs must be 0 for the
    // immediate to be the whole value. 0x240200AA loads 170 and passes; an immediate of 0xFFFF is
    // sign-extended to -1 and fails the lower bound.
    if ((op != kOpAddi && op != kOpAddiu) || insn_rs(s.expected) != 0 || imm < 1 || imm > 1023) {
      config_fail("{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]",
                  ctx.path);
    }
    if (s.address & 3) config_fail("{}: cull-angle address 0x{:08X} is not instruction-aligned", ctx.path, s.address);
    if (!seen.insert(word_physical_address(s.address)).second) {
      config_fail("{}: duplicate cull-angle address 0x{:08X}", ctx.path, s.address);
    }
    ctx.cfg.cull_angle_sites.push_back(s);
  }
}

// Exactly three values under `key`; hex strings unless `integers`.
std::array<int64_t, kAspectConeQueues> read_three(GameTomlContext& ctx, const toml::value& t, const char* key,
                                                  bool integers) {
  // Both forms come back as 64-bit integers so that one return type serves addresses, masks and
  // capacities. Plain integers are not narrowed, which lets the caller see negative or oversized
  // values and refuse them. The length test precedes each loop because the loops index up to
  // kAspectConeQueues whatever the vector holds.
  std::array<int64_t, kAspectConeQueues> out{};
  if (integers) {
    const auto v = toml::find<std::vector<std::int64_t>>(t, key);
    if (v.size() != kAspectConeQueues) config_fail("{}: {} {} must contain exactly three values", ctx.path, kCone, key);
    for (size_t i = 0; i < kAspectConeQueues; ++i) out[i] = v[i];
  } else {
    const auto v = toml::find<std::vector<std::string>>(t, key);
    if (v.size() != kAspectConeQueues) config_fail("{}: {} {} must contain exactly three values", ctx.path, kCone, key);
    for (size_t i = 0; i < kAspectConeQueues; ++i) {
      // Going through uint32_t keeps the widened value positive: 0x80100000 becomes 2148532224,
      // not a negative number, and casts back to the same 32 bits.
      out[i] = static_cast<uint32_t>(parse_hex(v[i], std::string("widescreen.cull.aspect_cone.") + key));
    }
  }
  return out;
}

// Expects read_aspect_cone to have stored the table-wide registers in cfg already. The set is
// owned by the caller, so duplicates are found across all entries of one sites array.
void read_cone_site(GameTomlContext& ctx, const toml::value& e, std::set<uint32_t>& seen) {
  GameConfig& cfg = ctx.cfg;
  WidescreenAspectConeSite s;
  s.address = toml_read_hex(e, "address", "widescreen.cull.aspect_cone.sites.address");
  s.expected = toml_read_hex(e, "expected", "widescreen.cull.aspect_cone.sites.expected");
  const bool slti = insn_opcode(s.expected) == kOpSlti;
  // The mask leaves out rs, rt and rd, so any registers may be used: 0x0043102A reduces to 0x2A
  // and passes. SLTU ends in 0x2B and fails.
  const bool slt = (s.expected & 0xFC0007FFu) == kFunctSlt;  // SLT with a zero shift field
  if (!slti && !slt) config_fail("{}: {} expected must be signed SLTI or SLT", ctx.path, kConeSites);
  // For SLTI the default is the instruction's own immediate, so 0x28420300 gives 768. For SLT
  // there is no immediate, and the -1 fallback fails the next test, which is what makes the key
  // required there. The 16 bits are taken unsigned, so a negative immediate such as 0xFFFF reads
  // as 65535 and fails too.
  const int64_t cosine = int_or(e, "cosine_threshold", slti ? static_cast<int64_t>(s.expected & 0xFFFF) : -1);
  if (cosine < 1 || cosine > 1023) {
    config_fail("{}: {} cosine_threshold must be in [1, 1023] (and is required for SLT)", ctx.path, kConeSites);
  }
  s.cosine_threshold = static_cast<int32_t>(cosine);
  // The pointers lead into s, so the loop fills the site in place. The order here must match
  // cone_regs, since one index picks from both.
  const std::pair<const char*, int32_t*> regs[] = {
      {"object_reg", &s.object_reg}, {"x_reg", &s.x_reg}, {"z_reg", &s.z_reg}, {"y_reg", &s.y_reg}};
  const uint32_t cone_regs[] = {cfg.object_reg, cfg.x_reg, cfg.z_reg, cfg.y_reg};
  for (size_t i = 0; i < 4; ++i) {
    // A register given on the site wins; otherwise the table-wide one is used. Either way the
    // value passes through the same range test.
    const int64_t reg = toml_has(e, regs[i].first) ? toml::find<std::int64_t>(e, regs[i].first) : cone_regs[i];
    if (!in_unsigned_range(reg, 0, kRegMax)) {
      config_fail("{}: {} {} must be in [0, 31]", ctx.path, kConeSites, regs[i].first);
    }
    *regs[i].second = static_cast<int32_t>(reg);
  }
  const toml::value* guard = toml_find_opt(e, "queue_guard");
  // The guard is on unless the site says false: a missing key or a value that is not a boolean
  // also gives 1.
  s.queue_guard = guard && guard->is_boolean() ? (guard->as_boolean() ? 1 : 0) : 1;
  if (s.address & 3) config_fail("{}: aspect-cone address 0x{:08X} is not instruction-aligned", ctx.path, s.address);
  if (!seen.insert(word_physical_address(s.address)).second) {
    config_fail("{}: duplicate aspect-cone address 0x{:08X}", ctx.path, s.address);
  }
  cfg.aspect_cone_sites.push_back(s);
}

void read_aspect_cone(GameTomlContext& ctx, const toml::value& a) {
  GameConfig& cfg = ctx.cfg;
  cfg.forward_addr = toml_read_hex(a, "forward_addr", "widescreen.cull.aspect_cone.forward_addr");
  const int64_t type_offset = toml::find<std::int64_t>(a, "object_type_offset");
  const int64_t regs[] = {toml::find<std::int64_t>(a, "object_reg"), toml::find<std::int64_t>(a, "x_reg"),
                          toml::find<std::int64_t>(a, "z_reg"), toml::find<std::int64_t>(a, "y_reg")};
  const int64_t hysteresis = int_or(a, "hysteresis_pixels", 0);
  const int64_t reserve = int_or(a, "queue_reserve", 0);
  if (!in_unsigned_range(type_offset, 0, 65535)) {
    config_fail("{}: {} object_type_offset must be in [0, 65535]", ctx.path, kCone);
  }
  for (int64_t r : regs) {
    if (!in_unsigned_range(r, 0, kRegMax)) config_fail("{}: {} register indices must be in [0, 31]", ctx.path, kCone);
  }
  if (!in_unsigned_range(hysteresis, 0, kPixelsMax) || !in_unsigned_range(reserve, 0, kPixelsMax)) {
    config_fail("{}: {} hysteresis_pixels and queue_reserve must be in [0, 256]", ctx.path, kCone);
  }
  // A clear low bit means the address is even, as a 16-bit access on MIPS requires.
  if (cfg.forward_addr & 1) config_fail("{}: {} forward_addr must be halfword-aligned", ctx.path, kCone);
  cfg.object_type_offset = static_cast<uint32_t>(type_offset);
  // These four must be stored before the sites are read at the end, because read_cone_site copies
  // them for registers a site leaves out.
  cfg.object_reg = static_cast<uint32_t>(regs[0]);
  cfg.x_reg = static_cast<uint32_t>(regs[1]);
  cfg.z_reg = static_cast<uint32_t>(regs[2]);
  cfg.y_reg = static_cast<uint32_t>(regs[3]);
  cfg.hysteresis_pixels = static_cast<uint32_t>(hysteresis);
  cfg.queue_reserve = static_cast<uint32_t>(reserve);
  const auto counts = read_three(ctx, a, "queue_count_addrs", false);
  const auto capacities = read_three(ctx, a, "queue_capacities", true);
  for (int64_t cap : capacities) {
    if (cap < 0) config_fail("{}: {} queue_capacities values must be non-negative", ctx.path, kCone);
  }
  const auto masks = read_three(ctx, a, "queue_type_masks", false);
  for (size_t q = 0; q < kAspectConeQueues; ++q) {
    if (counts[q] & 1) config_fail("{}: {} queue_count_addrs values must be halfword-aligned", ctx.path, kCone);
    // 32767 is the largest signed 16-bit value.
    if (capacities[q] < 1 || capacities[q] > 32767) {
      config_fail("{}: {} queue_capacities values must be in [1, 32767]", ctx.path, kCone);
    }
    // Equality is refused as well, so at least one slot remains beside the reserve: with a
    // capacity of 8, a reserve of 7 is accepted and 8 is not.
    if (reserve >= capacities[q]) {
      config_fail("{}: {} queue_reserve must be smaller than every queue capacity", ctx.path, kCone);
    }
    // Compares each mask with those before it, which covers every pair once. Masks 0x0F and 0x18
    // share bit 0x08 and are refused, so no type bit can belong to two queues. A zero mask
    // overlaps nothing and passes.
    for (size_t earlier = 0; earlier < q; ++earlier) {
      if (masks[q] & masks[earlier]) config_fail("{}: {} queue_type_masks must not overlap", ctx.path, kCone);
    }
    cfg.queue_count_addrs[q] = static_cast<uint32_t>(counts[q]);
    cfg.queue_capacities[q] = static_cast<uint32_t>(capacities[q]);
    cfg.queue_type_masks[q] = static_cast<uint32_t>(masks[q]);
  }
  const toml::value* sites = toml_find_opt(a, "sites");
  // Looks for the key first because toml::find throws when it is missing. A missing array and an
  // empty one therefore both end at the same message below.
  const auto entries = sites ? toml::find<std::vector<toml::value>>(a, "sites") : std::vector<toml::value>();
  if (entries.empty()) config_fail("{}: {} requires at least one [[...sites]] entry", ctx.path, kCone);
  std::set<uint32_t> seen;
  for (const toml::value& e : entries) read_cone_site(ctx, e, seen);
}

uint32_t read_guard(GameTomlContext& ctx, const toml::value& c, const char* key) {
  // The caller assigns the result unconditionally, so a missing key sets the guard to 0 instead of
  // leaving the field's earlier value.
  if (!toml_has(c, key)) return 0;
  const int64_t v = toml::find<std::int64_t>(c, key);
  if (!in_unsigned_range(v, 0, kPixelsMax)) config_fail("{}: [widescreen.cull] {} must be in [0, 256]", ctx.path, key);
  return static_cast<uint32_t>(v);
}

}  // namespace

// Without the table it returns before touching the config. Sub-tables are optional, but one that
// is present must be complete, since its reader fetches the required keys directly.
void read_widescreen_cull(GameTomlContext& ctx) {
  const toml::value* w = toml_opt_table(ctx.root, "widescreen");
  const toml::value* c = w ? toml_opt_table(*w, "cull") : nullptr;
  if (!c) return;
  GameConfig& cfg = ctx.cfg;
  // Pairs each key with its destination, so a further plain address list needs just one more row
  // here.
  const std::pair<const char*, AddressList*> lists[] = {
      {"bias_sites", &cfg.bias_sites},
      {"bias_lower_sites", &cfg.bias_lower_sites},
      {"range_sites", &cfg.range_sites},
      {"a1_sites", &cfg.a1_sites},
      {"screen_x_sites", &cfg.screen_x_sites},
      {"slti_sites", &cfg.slti_sites},
      {"slti_lower_sites", &cfg.slti_lower_sites},
      {"bltz_sites", &cfg.bltz_sites},
      {"negsub_sites", &cfg.negsub_sites},
      {"vxrange_sites", &cfg.vxrange_sites},
      {"depth_sites", &cfg.depth_sites},
      {"plane_nx_sites", &cfg.plane_nx_sites},
      {"xclip_load_sites", &cfg.xclip_load_sites},
      {"nclip_keep_sites", &cfg.nclip_keep_sites},
      {"nclip_exact_sites", &cfg.nclip_exact_sites},
      {"branch_keep_sites", &cfg.branch_keep_sites},
      {"bgez_sites", &cfg.bgez_sites},
      {"clip_edge_x_load_sites", &cfg.clip_edge_x_load_sites},
  };
  for (const auto& [key, field] : lists) read_site_list(*c, key, *field);
  // A missing key keeps the earlier width; a given one must be at least 1, so 0 cannot be used to
  // mean unset.
  if (toml_has(*c, "clip_edge_width")) {
    const int64_t width = toml::find<std::int64_t>(*c, "clip_edge_width");
    if (!in_unsigned_range(width, 1, 1024)) config_fail("{}: [widescreen.cull] clip_edge_width must be 1..1024", ctx.path);
    cfg.clip_edge_width = static_cast<uint32_t>(width);
  }
  if (toml_has(*c, "masked_reject")) read_masked_rejects(*c, cfg);
  if (toml_has(*c, "keep")) read_keeps(ctx, *c);
  if (toml_has(*c, "scale")) read_scales(ctx, *c);
  if (toml_has(*c, "angle")) read_angles(ctx, *c);
  if (const toml::value* a = toml_opt_table(*c, "aspect_cone")) read_aspect_cone(ctx, *a);
  cfg.guard_pixels = read_guard(ctx, *c, "guard_pixels");
  cfg.activation_guard_pixels = read_guard(ctx, *c, "activation_guard_pixels");
  read_site_list(*c, "screen_w_imms", cfg.screen_w_imms);
  read_site_list(*c, "screen_h_imms", cfg.screen_h_imms);
  toml_read_flag(*c, "auto_screen_x", cfg.auto_screen_x);
  toml_read_flag(*c, "auto_backdrop", cfg.auto_backdrop);
}

}  // namespace TrelvanV4
