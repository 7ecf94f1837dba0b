// [widescreen.cull]: site lists, masked rejects, keeps, scales, angles, the
// aspect cone with its queues, guards and the screen-size immediates.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "config/game_config.h"
#include "config_test_support.h"

using namespace TrelvanV4;
using namespace config_test;

namespace {

// Bare keys in the body land in [widescreen.cull] itself, so they have to come before any [[...]]
// header. Text built by entry() can follow directly because its headers spell out the full table
// path.
std::string cull(const std::string& body) { return minimal_game_toml("[widescreen.cull]\n" + body); }

// The address is pasted as text, so a row can pass odd or aliased spellings unchanged, while the
// expected word is always printed as eight hex digits. The extra lines follow the two common keys
// under the same header and therefore belong to this entry; several keys are separated with \n.
std::string entry(const char* table, const std::string& address, uint32_t expected, const std::string& extra = "") {
  return fmt::format("[[widescreen.cull.{}]]\naddress = \"{}\"\nexpected = \"{:08X}\"\n{}\n", table, address, expected,
                     extra);
}
// The default mask is nonzero, so a row that tests the address or the instruction is not refused
// because of its mask. Passing "0" tests the mask itself.
std::string masked(const std::string& address, uint32_t expected, const std::string& mask = "1") {
  return entry("masked_reject", address, expected, "reject_mask = \"" + mask + "\"");
}

// A valid cone whose settings can be overridden key by key.
std::string cone(const std::string& overrides, const std::string& sites) {
  // Values are raw TOML text, so strings carry their own quotes inside the C++ string. Holding the
  // keys in a map lets an override replace a default; appending a second line for the same key
  // would make the TOML invalid. queue_reserve and hysteresis_pixels are left out here, so they
  // appear only when a row asks for them.
  std::map<std::string, std::string> keys = {
      {"forward_addr", "\"80100000\""},  {"object_type_offset", "4"}, {"object_reg", "4"},
      {"x_reg", "5"},                    {"z_reg", "6"},              {"y_reg", "7"},
      {"queue_count_addrs", "[\"80100010\", \"80100012\", \"80100014\"]"},
      {"queue_capacities", "[8, 8, 8]"}, {"queue_type_masks", "[\"1\", \"2\", \"4\"]"},
  };
  // Overrides are read one line at a time, so an array value has to stay on a single line.
  std::istringstream lines(overrides);
  for (std::string line; std::getline(lines, line);) {
    // The split is at the first " = " with both spaces: "queue_reserve = 7" gives the key
    // queue_reserve and the value 7. A line without that separator, such as key=7, is skipped
    // silently and the row would then test the defaults.
    const size_t eq = line.find(" = ");
    if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 3);
  }
  std::string body = "[widescreen.cull.aspect_cone]\n";
  for (const auto& [k, v] : keys) {
    // The bare word absent removes a key from the output, which is how a row tests a missing one.
    // It is not a legal TOML value, so it cannot clash with a real setting; a quoted "absent"
    // would still be written.
    if (v != "absent") body += k + " = " + v + "\n";
  }
  // The sites go last because their [[...]] header ends the cone table. A cone key written after
  // it would be read as part of a site.
  return minimal_game_toml(body + sites);
}
// Same layout as entry(), but nested under aspect_cone. The extra lines carry settings of this one
// site, such as its own threshold or registers.
std::string cone_site(const std::string& address, uint32_t expected, const std::string& extra = "") {
  return fmt::format("[[widescreen.cull.aspect_cone.sites]]\naddress = \"{}\"\nexpected = \"{:08X}\"\n{}\n", address,
                     expected, extra);
}

// Not every message starts with the path: the masked_reject refusals and the bad hex string are
// listed without this prefix, so check the wanted text before adding it to a new row.
const std::string kPath = "{path}: ";
const std::string kCone = "{path}: [widescreen.cull.aspect_cone] ";
// For refusals of a site's fields. Misaligned and duplicate sites use kPath with the words
// "aspect-cone address" instead.
const std::string kSites = "{path}: [[widescreen.cull.aspect_cone.sites]] ";

TEST(WidescreenCull, ListsGuardsAndImmediates) {
  // A row holds a name, the TOML text, the expected error and an optional check of the loaded
  // config. An empty error means the file must load. The refused values sit right next to accepted
  // ones: widths 0 and 1025 fail while 1024 loads, and a guard of 257 fails while 256 loads.
  std::vector<GameTomlRow> rows = {
      {"lists and scalars",
       cull("bias_sites = [\"3\", \"1\", \"3\"]\nclip_edge_x_load_sites = [\"9\"]\nclip_edge_width = 1024\n"
            "guard_pixels = 256\nactivation_guard_pixels = 0\nscreen_w_imms = []\nscreen_h_imms = [\"F0\"]\n"
            "auto_screen_x = true\nauto_backdrop = true\n"),
       "",
       [](const GameConfig& c) {
         EXPECT_EQ(c.bias_sites, (AddressList{3, 1, 3}));  // file order, repeats kept
         EXPECT_EQ(c.clip_edge_x_load_sites, (AddressList{9}));
         EXPECT_EQ(c.clip_edge_width, 1024u);
         EXPECT_EQ(c.guard_pixels, 256u);
         // A list written as [] stays empty. It is not treated like a missing key, which the next
         // row shows falling back to 320 and 321.
         EXPECT_TRUE(c.screen_w_imms.empty());
         // List strings are read as hex without a 0x prefix, so "F0" becomes 240.
         EXPECT_EQ(c.screen_h_imms, (AddressList{0xF0}));
         // The TOML booleans are compared as numbers here, with true stored as 1.
         EXPECT_EQ(c.auto_screen_x, 1);
         EXPECT_EQ(c.auto_backdrop, 1);
       }},
      {"absent immediates keep defaults", cull("depth_sites = [\"1\"]\n"), "",
       [](const GameConfig& c) { EXPECT_EQ(c.screen_w_imms, (AddressList{320, 321})); }},
      {"clip width 0", cull("clip_edge_width = 0\n"), kPath + "[widescreen.cull] clip_edge_width must be 1..1024", nullptr},
      {"clip width 1025", cull("clip_edge_width = 1025\n"), kPath + "[widescreen.cull] clip_edge_width must be 1..1024",
       nullptr},
      {"guard 257", cull("guard_pixels = 257\n"), kPath + "[widescreen.cull] guard_pixels must be in [0, 256]", nullptr},
      // 2^32 + 256 and 2^32 would pass as 256 and 0 if only the low 32 bits were checked.
      {"guard 2^32+256", cull("guard_pixels = 4294967552\n"),
       kPath + "[widescreen.cull] guard_pixels must be in [0, 256]", nullptr},
      {"activation guard 2^32", cull("activation_guard_pixels = 4294967296\n"),
       kPath + "[widescreen.cull] activation_guard_pixels must be in [0, 256]", nullptr},
      {"activation guard -1", cull("activation_guard_pixels = -1\n"),
       kPath + "[widescreen.cull] activation_guard_pixels must be in [0, 256]", nullptr},
      {"bad hex in a list", cull("bltz_sites = [\"x\"]\n"),
       "config field 'widescreen.cull.bltz_sites': expected hex string, got 'x' (stoull)", nullptr},
  };
  run_game_toml_rows(rows);
}

// Each refused row breaks one rule and keeps the rest of its entry valid, so the message can come
// from that rule alone. 80010000, 00010000 and A0010000 count as one address: they differ only in
// their top three bits. The keep, scale and angle messages name the second entry's address as it
// was written. The values just above 2^32 would pass if cut to 32 bits: 4294967297 would become a
// result of 1, and 4294968320 a half_extent of 1024.
TEST(WidescreenCull, SiteRecords) {
  const uint32_t bne = word("bne_v0_zero"), slt = word("slt_v0_a0_a1"), slti = word("slti_v0_a0_0x200");
  std::string masks256;
  // Gives 256 different aligned addresses, 0x80010000 to 0x800103FC in steps of 4. They must not
  // repeat, or the duplicate check would refuse the row that has to load. The 257th entry uses
  // 0x80020000, outside this range, so the limit is what refuses it.
  for (int i = 0; i < 256; ++i) masks256 += masked(fmt::format("{:08X}", 0x80010000 + 4 * i), bne);
  std::vector<GameTomlRow> rows = {
      {"256 masked rejects", cull(masks256), "",
       [](const GameConfig& c) { EXPECT_EQ(c.masked_reject_sites.size(), 256u); }},
      {"257th masked reject", cull(masks256 + masked("80020000", bne)), "masked_reject supports at most 256 sites",
       nullptr},
      {"masked odd address", cull(masked("80010002", bne)),
       "masked_reject needs aligned BNE reg,zero and nonzero reject_mask", nullptr},
      {"masked zero mask", cull(masked("80010000", bne, "0")),
       "masked_reject needs aligned BNE reg,zero and nonzero reject_mask", nullptr},
      {"masked BNE zero,zero", cull(masked("80010000", word("bne_zero_zero"))),
       "masked_reject needs aligned BNE reg,zero and nonzero reject_mask", nullptr},
      {"masked BNE two registers", cull(masked("80010000", word("bne_v0_v1"))),
       "masked_reject needs aligned BNE reg,zero and nonzero reject_mask", nullptr},
      {"masked alias", cull(masked("80010000", bne) + masked("00010000", bne)), "duplicate masked_reject address",
       nullptr},
      {"keeps", cull(entry("keep", "80010001", slt, "result = 1") + entry("keep", "80010005", word("sltiu_v0_a0_0x100"), "result = 0")),
       "",
       [](const GameConfig& c) {
         // ASSERT stops the check here if the count is wrong, before the indexing below could read
         // past the end.
         ASSERT_EQ(c.cull_keep_sites.size(), 2u);
         // Keep sites may have odd addresses, and the value is stored with its low bit intact.
         // Masked rejects and angles refuse a misaligned address.
         EXPECT_EQ(c.cull_keep_sites[0].address, 0x80010001u);
         EXPECT_EQ(c.cull_keep_sites[0].result, 1u);
       }},
      {"keep form", cull(entry("keep", "80010000", word("addiu_v0_v1_5"), "result = 0")),
       kPath + "[[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", nullptr},
      {"keep result 2", cull(entry("keep", "80010000", slti, "result = 2")),
       kPath + "[[widescreen.cull.keep]] result must be 0 or 1", nullptr},
      {"keep result -1", cull(entry("keep", "80010000", slti, "result = -1")),
       kPath + "[[widescreen.cull.keep]] result must be 0 or 1", nullptr},
      {"keep result 2^32+1", cull(entry("keep", "80010000", slti, "result = 4294967297")),
       kPath + "[[widescreen.cull.keep]] result must be 0 or 1", nullptr},
      {"keep alias", cull(entry("keep", "80010000", slti, "result = 0") + entry("keep", "A0010000", slti, "result = 0")),
       kPath + "duplicate [[widescreen.cull.keep]] address 0xA0010000", nullptr},
      {"scales",
       cull(entry("scale", "80010003", word("sltu_v0_a0_a1"), "operand = \"rt\"\nhalf_extent = 1024")), "",
       [](const GameConfig& c) {
         // Scale sites also load with an odd address, here 80010003.
         ASSERT_EQ(c.cull_scale_sites.size(), 1u);
         // "rt" is stored as 1. The names are case-sensitive, as the "RS" row below shows.
         EXPECT_EQ(c.cull_scale_sites[0].operand, 1u);
         EXPECT_EQ(c.cull_scale_sites[0].half_extent, 1024u);
       }},
      {"scale operand RS", cull(entry("scale", "80010000", slt, "operand = \"RS\"\nhalf_extent = 1")),
       kPath + "[[widescreen.cull.scale]] operand must be rs or rt", nullptr},
      {"scale extent 0", cull(entry("scale", "80010000", slt, "operand = \"rs\"\nhalf_extent = 0")),
       kPath + "[[widescreen.cull.scale]] half_extent must be 1..1024", nullptr},
      {"scale extent 1025", cull(entry("scale", "80010000", slt, "operand = \"rs\"\nhalf_extent = 1025")),
       kPath + "[[widescreen.cull.scale]] half_extent must be 1..1024", nullptr},
      {"scale extent 2^32+1024", cull(entry("scale", "80010000", slt, "operand = \"rs\"\nhalf_extent = 4294968320")),
       kPath + "[[widescreen.cull.scale]] half_extent must be 1..1024", nullptr},
      {"scale SLTI", cull(entry("scale", "80010000", slti, "operand = \"rs\"\nhalf_extent = 1")),
       kPath + "[[widescreen.cull.scale]] expected must be SLT/SLTU", nullptr},
      {"scale alias",
       cull(entry("scale", "80010000", slt, "operand = \"rs\"\nhalf_extent = 1") +
            entry("scale", "00010000", slt, "operand = \"rs\"\nhalf_extent = 1")),
       kPath + "duplicate [[widescreen.cull.scale]] address 0x00010000", nullptr},
      {"angle odd", cull(entry("angle", "80010002", word("addiu_v0_zero_1"))),
       kPath + "cull-angle address 0x80010002 is not instruction-aligned", nullptr},
      {"angle alias", cull(entry("angle", "80010000", word("addiu_v0_zero_1")) + entry("angle", "00010000", word("addi_v0_zero_1"))),
       kPath + "duplicate cull-angle address 0x00010000", nullptr},
      // A masked-reject refusal comes before any keep refusal.
      {"masked before keep", cull(masked("80010002", bne) + entry("keep", "80010000", bne, "result = 0")),
       "masked_reject needs aligned BNE reg,zero and nonzero reject_mask", nullptr},
  };
  // Shared by every refused word in the table below, whether the opcode, the source register or
  // the immediate is at fault.
  const std::string angle_msg =
      kPath + "[[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]";
  // Both opcodes are tried on each side of the limits: 0 and 1024 fail, 1 and 1023 pass. The last
  // three each break something else: a negative immediate, a source register other than zero, and
  // ORI, whose immediate 0x140 (320) would be in range, so its opcode alone refuses it.
  const std::pair<const char*, bool> angles[] = {
      {"addi_v0_zero_0", false},     {"addi_v0_zero_1", true},      {"addi_v0_zero_1023", true},
      {"addi_v0_zero_1024", false},  {"addiu_v0_zero_0", false},    {"addiu_v0_zero_1", true},
      {"addiu_v0_zero_1023", true},  {"addiu_v0_zero_1024", false}, {"addiu_v0_zero_m160", false},
      {"addiu_v0_v1_5", false},      {"ori_v0_zero_0x140", false},
  };
  // The address is aligned and used once per file, so the instruction word alone decides the
  // outcome. Accepted words have no check function; loading without an error is the whole test.
  for (const auto& [w, ok] : angles) {
    rows.push_back({std::string("angle ") + w, cull(entry("angle", "80010000", word(w))), ok ? "" : angle_msg, nullptr});
  }
  // ADDU shares its primary opcode with SLT and SLTU and differs in the function field, so a check
  // of the opcode alone would let it through.
  const std::pair<const char*, bool> keep_forms[] = {{"slt_v0_a0_a1", true},      {"sltu_v0_a0_a1", true},
                                                     {"slti_v0_a0_0x200", true},  {"sltiu_v0_a0_0x100", true},
                                                     {"bne_v0_zero", false},      {"addu_v0_v1_a0", false}};
  for (const auto& [w, ok] : keep_forms) {
    rows.push_back({std::string("keep ") + w, cull(entry("keep", "80010000", word(w), "result = 0")),
                    ok ? "" : kPath + "[[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", nullptr});
  }
  // Has to come after both loops, since they append to the same list.
  run_game_toml_rows(rows);
}

// Rows either change one cone key around a good site or change the site inside a good cone. SLT
// with bit 6 set keeps its opcode and function field, so its refusal shows that the shift field is
// checked too. Oversized numbers are chosen to look valid in their low 32 bits: 4294967327 would
// become register 31, and 4294967300 a type offset of 4. The two overlap rows differ in place: in
// 1, 2, 3 the third mask clashes with both others, in 3, 1, 4 the first two clash.
TEST(WidescreenCull, AspectCone) {
  const uint32_t slti = word("slti_v0_a0_0x200"), slt = word("slt_v0_a0_a1");
  // The known good site for rows about cone keys. It sets no threshold or registers of its own, so
  // it also shows what a site takes from elsewhere.
  const std::string site = cone_site("80010000", slti);
  std::vector<GameTomlRow> rows = {
      {"SLTI default threshold and cone registers", cone("queue_reserve = 7\nhysteresis_pixels = \"x\"", site), "",
       [](const GameConfig& c) {
         ASSERT_EQ(c.aspect_cone_sites.size(), 1u);
         const WidescreenAspectConeSite& s = c.aspect_cone_sites[0];
         // With no cosine_threshold given, the value comes from the SLTI immediate: 0x200 is 512.
         // It must still lie in 1 to 1023, so an immediate of 0 is refused.
         EXPECT_EQ(s.cosine_threshold, 512);
         // The site names no registers, so it takes the cone's: object_reg 4 and y_reg 7.
         EXPECT_EQ(s.object_reg, 4);
         EXPECT_EQ(s.y_reg, 7);
         // The guard is on when the site does not mention it; the next row turns it off with
         // false.
         EXPECT_EQ(s.queue_guard, 1);
         EXPECT_EQ(c.forward_addr, 0x80100000u);
         // 7 is the largest reserve that fits capacities of 8, as it must be smaller than each of
         // them. The row with 8 is refused.
         EXPECT_EQ(c.queue_reserve, 7u);
         EXPECT_EQ(c.hysteresis_pixels, 0u);  // another type counts as absent
         // Index 2 is checked to show that the three values keep their file order.
         EXPECT_EQ(c.queue_count_addrs[2], 0x80100014u);
         EXPECT_EQ(c.queue_type_masks[2], 4u);
         EXPECT_EQ(c.queue_capacities[0], 8u);
       }},
      {"SLT with threshold and own registers",
       cone("", cone_site("80010000", slt, "cosine_threshold = 1023\ny_reg = 31\nqueue_guard = false")), "",
       [](const GameConfig& c) {
         // SLT compares two registers and has no immediate to fall back on, so the site has to
         // supply the threshold. 1023 is the highest one allowed.
         EXPECT_EQ(c.aspect_cone_sites[0].cosine_threshold, 1023);
         // The site's own y_reg wins over the cone's 7. 31 is the last valid register index.
         EXPECT_EQ(c.aspect_cone_sites[0].y_reg, 31);
         EXPECT_EQ(c.aspect_cone_sites[0].queue_guard, 0);
       }},
      {"SLT without threshold", cone("", cone_site("80010000", slt)),
       kSites + "cosine_threshold must be in [1, 1023] (and is required for SLT)", nullptr},
      {"SLTI immediate 0", cone("", cone_site("80010000", word("slti_v0_a0_0"))),
       kSites + "cosine_threshold must be in [1, 1023] (and is required for SLT)", nullptr},
      {"threshold 1024", cone("", cone_site("80010000", slti, "cosine_threshold = 1024")),
       kSites + "cosine_threshold must be in [1, 1023] (and is required for SLT)", nullptr},
      {"SLTU refused", cone("", cone_site("80010000", word("sltu_v0_a0_a1"))),
       kSites + "expected must be signed SLTI or SLT", nullptr},
      {"SLTIU refused", cone("", cone_site("80010000", word("sltiu_v0_a0_0x100"))),
       kSites + "expected must be signed SLTI or SLT", nullptr},
      {"SLT with a shift field", cone("", cone_site("80010000", slt | 0x40, "cosine_threshold = 5")),
       kSites + "expected must be signed SLTI or SLT", nullptr},
      {"site y_reg 32", cone("", cone_site("80010000", slti, "y_reg = 32")), kSites + "y_reg must be in [0, 31]", nullptr},
      {"site x_reg 2^32+31", cone("", cone_site("80010000", slti, "x_reg = 4294967327")),
       kSites + "x_reg must be in [0, 31]", nullptr},
      {"site odd", cone("", cone_site("80010002", slti)), kPath + "aspect-cone address 0x80010002 is not instruction-aligned",
       nullptr},
      {"site alias", cone("", site + cone_site("00010000", slti)), kPath + "duplicate aspect-cone address 0x00010000",
       nullptr},
      {"no sites", cone("", ""), kCone + "requires at least one [[...sites]] entry", nullptr},
      {"type offset 65536", cone("object_type_offset = 65536", site), kCone + "object_type_offset must be in [0, 65535]",
       nullptr},
      {"type offset 65535", cone("object_type_offset = 65535", site), "",
       [](const GameConfig& c) { EXPECT_EQ(c.object_type_offset, 65535u); }},
      {"type offset 2^32+4", cone("object_type_offset = 4294967300", site),
       kCone + "object_type_offset must be in [0, 65535]", nullptr},
      {"register 32", cone("z_reg = 32", site), kCone + "register indices must be in [0, 31]", nullptr},
      {"register 2^32+6", cone("z_reg = 4294967302", site), kCone + "register indices must be in [0, 31]", nullptr},
      {"reserve 257", cone("queue_reserve = 257", site), kCone + "hysteresis_pixels and queue_reserve must be in [0, 256]",
       nullptr},
      {"hysteresis 256", cone("hysteresis_pixels = 256", site), "",
       [](const GameConfig& c) { EXPECT_EQ(c.hysteresis_pixels, 256u); }},
      {"hysteresis 2^32", cone("hysteresis_pixels = 4294967296", site),
       kCone + "hysteresis_pixels and queue_reserve must be in [0, 256]", nullptr},
      {"reserve 2^32+7", cone("queue_reserve = 4294967303", site),
       kCone + "hysteresis_pixels and queue_reserve must be in [0, 256]", nullptr},
      {"odd forward", cone("forward_addr = \"80100001\"", site), kCone + "forward_addr must be halfword-aligned", nullptr},
      {"two count addresses", cone("queue_count_addrs = [\"0\", \"2\"]", site),
       kCone + "queue_count_addrs must contain exactly three values", nullptr},
      {"four capacities", cone("queue_capacities = [1, 1, 1, 1]", site),
       kCone + "queue_capacities must contain exactly three values", nullptr},
      {"negative capacity", cone("queue_capacities = [8, -1, 8]", site),
       kCone + "queue_capacities values must be non-negative", nullptr},
      {"odd count address", cone("queue_count_addrs = [\"0\", \"3\", \"4\"]", site),
       kCone + "queue_count_addrs values must be halfword-aligned", nullptr},
      {"capacity 0", cone("queue_capacities = [8, 0, 8]", site), kCone + "queue_capacities values must be in [1, 32767]",
       nullptr},
      {"capacity 32768", cone("queue_capacities = [8, 8, 32768]", site),
       kCone + "queue_capacities values must be in [1, 32767]", nullptr},
      {"reserve equals capacity", cone("queue_reserve = 8", site),
       kCone + "queue_reserve must be smaller than every queue capacity", nullptr},
      {"masks 1 2 3", cone("queue_type_masks = [\"1\", \"2\", \"3\"]", site), kCone + "queue_type_masks must not overlap",
       nullptr},
      {"masks 3 1 4", cone("queue_type_masks = [\"3\", \"1\", \"4\"]", site), kCone + "queue_type_masks must not overlap",
       nullptr},
  };
  run_game_toml_rows(rows);
  // A missing required cone key ends the read with the TOML library's own error.
  TempDir t;
  // The site has no y_reg either. Its registers are optional, but the cone's y_reg is required
  // even so.
  write_file(t.path() / "game.toml", cone("y_reg = absent", site));
  // Checks just the exception's base type, so the test does not depend on the library's wording.
  EXPECT_THROW(load_game_config(t.path() / "game.toml"), std::exception);
}

}  // namespace
