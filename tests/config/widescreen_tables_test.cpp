// [widescreen] main table, signed bounds, bg2d/backdrop/dome and the
// draw-distance clamps; instruction forms checked with assembler output.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/game_config.h"
#include "config_test_support.h"

using namespace TrelvanV4;
using namespace config_test;

namespace {

// The body goes straight after the header, so plain keys must come first. Once the body opens
// another table, such as [[widescreen.signed_x_bound]] or [widescreen.backdrop], TOML assigns the
// keys that follow to that table and no longer to [widescreen].
std::string ws(const std::string& body) { return minimal_game_toml("[widescreen]\n" + body); }
std::string bg2d(const std::string& body) { return minimal_game_toml("[widescreen.bg2d]\n" + body); }

// Gives one array-of-tables entry, so joining two results lists two sites in order. The address is
// pasted in as text, which lets a row write an odd or aliased address exactly as a config would.
// The word is padded to eight hex digits.
std::string signed_bound(const std::string& address, uint32_t expected) {
  return fmt::format("[[widescreen.signed_x_bound]]\naddress = \"{}\"\nexpected = \"{:08X}\"\n", address, expected);
}
// reg and max are strings pasted in without quotes, so they reach the parser as TOML integers.
// That lets a row write values that would not fit the field, such as 2147483648 for a signed
// 32-bit max.
std::string clamp(const std::string& address, uint32_t expected, const std::string& reg, const std::string& max) {
  return fmt::format("[[draw_distance.clamp]]\naddress = \"{}\"\nexpected = \"{:08X}\"\nreg = {}\nmax = {}\n", address,
                     expected, reg, max);
}

TEST(WidescreenTables, DefaultsWithoutWidescreen) {
  // Each row holds a name, the config text, the error wanted and a check of the loaded config. An
  // empty error means the text must load; the check is nullptr where the outcome alone matters.
  run_game_toml_rows({{"defaults", minimal_game_toml(), "", [](const GameConfig& c) {
                         EXPECT_EQ(c.offer, 1);
                         EXPECT_EQ(c.native_wide, 1);
                         // The bg2d addresses and sizes have built-in values, so a config without
                         // that table still gets these.
                         EXPECT_EQ(c.layer_base, 0x800971F8u);
                         EXPECT_EQ(c.ring_base, 0x800A21B8u);
                         EXPECT_EQ(c.map_size_addr, 0x800CD338u);
                         EXPECT_EQ(c.layer_stride_addr, 0x8008EC10u);
                         EXPECT_EQ(c.ring_cols, 64u);
                         EXPECT_EQ(c.layer_count, 3u);
                         EXPECT_EQ(c.layer_struct_stride, 84u);
                         EXPECT_EQ(c.packet_cap, 1000u);
                         // Unlike the layer and ring addresses above, this one defaults to 0 and
                         // is set only when a config names it.
                         EXPECT_EQ(c.init_func, 0u);
                         EXPECT_EQ(c.auto_ui_in_place, 0);
                         EXPECT_TRUE(c.signed_x_bound_sites.empty());
                         EXPECT_TRUE(c.draw_distance_clamps.empty());
                         EXPECT_EQ(c.screen_w_imms, (AddressList{320, 321}));
                         EXPECT_EQ(c.screen_h_imms, (AddressList{224, 241}));
                       }}});
}

TEST(WidescreenTables, MainTableRules) {
  std::vector<GameTomlRow> rows = {
      {"tag funcs need anchor", ws("sprite_tag_funcs = [\"80010000\"]\n"),
       "{path}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", nullptr},
      {"empty tag funcs need no anchor", ws("sprite_tag_funcs = []\n"), "", nullptr},
      {"anchor case", ws("auto_ui_anchor = \"In_Place\"\n"),
       "{path}: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"In_Place\"", nullptr},
      {"values",
       ws("sprite_tag_funcs = [\"80010000\"]\nsprite_anchor_addr = \"800F0000\"\nauto_ui_anchor = \"in_place\"\n"
          "gameplay_state_addr = \"800A0000\"\ngameplay_state_values = [\"1\"]\nnative_wide = false\n"
          "nw_left_hud_packet_lo = \"10\"\nnw_left_hud_packet_hi = \"11\"\nnw_textured_edge_scale = 400\n"
          "offer = false\noffer_ultrawide = true\nadaptive_view = true\n") +
           "[widescreen.backdrop]\nx_sites = [\"1\"]\nunsquash_funcs = [\"2\"]\n[widescreen.dome]\ncall_sites = [\"3\"]\n",
       "",
       [](const GameConfig& c) {
         // Addresses are quoted strings read as hex without a 0x prefix.
         EXPECT_EQ(c.sprite_anchor_addr, 0x800F0000u);
         EXPECT_EQ(c.auto_ui_in_place, 1);
         // The state address and its list are given together here, because either one alone is
         // refused, as is an empty list.
         EXPECT_EQ(c.gameplay_state_values, (AddressList{1}));
         EXPECT_EQ(c.native_wide, 0);
         // The text "11" is hex, so it means 17 and not eleven. With lo at 0x10 this is the
         // narrowest range that loads, since equal ends are refused below.
         EXPECT_EQ(c.nw_left_hud_packet_hi, 0x11u);
         // 400 is the top of the accepted range and is itself allowed; 401 is refused below.
         EXPECT_EQ(c.nw_textured_edge_scale, 400);
         EXPECT_EQ(c.offer, 0);
         EXPECT_EQ(c.offer_ultrawide, 1);
         // Keys of the backdrop and dome subtables land in the same flat GameConfig as the main
         // table's keys.
         EXPECT_EQ(c.backdrop_x_sites, (AddressList{1}));
         EXPECT_EQ(c.unsquash_funcs, (AddressList{2}));
         EXPECT_EQ(c.dome_call_sites, (AddressList{3}));
       }},
      {"state pair half", ws("gameplay_state_values = [\"1\"]\n"),
       "{path}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together", nullptr},
      {"state values empty", ws("gameplay_state_addr = \"1\"\ngameplay_state_values = []\n"),
       "{path}: [widescreen] gameplay_state_values must not be empty", nullptr},
      {"hud pair half", ws("nw_left_hud_packet_lo = \"1\"\n"),
       "{path}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together", nullptr},
      {"hud lo equals hi", ws("nw_left_hud_packet_lo = \"10\"\nnw_left_hud_packet_hi = \"10\"\n"),
       "{path}: [widescreen] nw_left_hud_packet range is empty or reversed", nullptr},
      {"edge scale 0", ws("nw_textured_edge_scale = 0\n"), "", nullptr},
      {"edge scale 100", ws("nw_textured_edge_scale = 100\n"), "", nullptr},
      {"edge scale 99", ws("nw_textured_edge_scale = 99\n"),
       "{path}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", nullptr},
      {"edge scale 401", ws("nw_textured_edge_scale = 401\n"),
       "{path}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", nullptr},
      // 2^32 + 100 would pass as 100 if only the low 32 bits were checked.
      {"edge scale 2^32+100", ws("nw_textured_edge_scale = 4294967396\n"),
       "{path}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", nullptr},
      {"signed bound odd address kept", ws(signed_bound("80010001", word("lui_v0_0x8001"))), "",
       [](const GameConfig& c) {
         // ASSERT leaves the lambda when the count is wrong, so the index below cannot read past
         // an empty list.
         ASSERT_EQ(c.signed_x_bound_sites.size(), 1u);
         // The address is stored as written, odd bit and top bits included; a draw-distance clamp
         // at the same address is refused as misaligned. Only the duplicate test ignores the top
         // bits: in the next row 0x80010000 and 0x00010000 count as one site, and the message
         // prints the second.
         EXPECT_EQ(c.signed_x_bound_sites[0].address, 0x80010001u);
       }},
      {"signed bound alias", ws(signed_bound("80010000", word("lui_v0_0x8001")) +
                                signed_bound("00010000", word("lui_v0_0x8001"))),
       "{path}: duplicate [[widescreen.signed_x_bound]] address 0x00010000", nullptr},
      {"bg2d values",
       bg2d("count_site = \"80011000\"\ninit_func = \"80012000\"\nlayer_base = \"80090000\"\nring_cols = 1\n"
            "packet_cap = 4294967295\n"),
       "",
       [](const GameConfig& c) {
         EXPECT_EQ(c.count_site, 0x80011000u);
         EXPECT_EQ(c.init_func, 0x80012000u);
         EXPECT_EQ(c.layer_base, 0x80090000u);
         // Not set in this row: overriding layer_base leaves its neighbours at their defaults.
         EXPECT_EQ(c.ring_base, 0x800A21B8u);
         // 1 is the smallest power of two and passes. 48 is 32 + 16 and fails that rule, while 0
         // is turned away as not positive.
         EXPECT_EQ(c.ring_cols, 1u);
         // 4294967295 is 2^32 - 1, the largest value that fits; one more is refused below and not
         // wrapped to 0.
         EXPECT_EQ(c.packet_cap, 0xFFFFFFFFu);
       }},
      {"ring_cols 48", bg2d("ring_cols = 48\n"), "widescreen.bg2d.ring_cols must be a power of two", nullptr},
      {"ring_cols 0", bg2d("ring_cols = 0\n"), "widescreen.bg2d.ring_cols must be a positive 32-bit integer", nullptr},
      {"packet_cap 2^32", bg2d("packet_cap = 4294967296\n"),
       "widescreen.bg2d.packet_cap must be a positive 32-bit integer", nullptr},
      {"layer_count -1", bg2d("layer_count = -1\n"), "widescreen.bg2d.layer_count must be a positive 32-bit integer",
       nullptr},
      {"bg2d bad hex", bg2d("cap_site = \"q\"\n"),
       "config field 'widescreen.bg2d.cap_site': expected hex string, got 'q' (stoull)", nullptr},
  };
  run_game_toml_rows(rows);
}

TEST(WidescreenTables, DrawDistanceClamps) {
  // A valid word paired with a register it reads, so each refused row below fails for the one
  // field its name gives.
  const uint32_t addiu = word("addiu_v0_v1_5");  // reads v1 (3)
  std::vector<GameTomlRow> rows = {
      {"accepted in order",
       minimal_game_toml(clamp("80010000", addiu, "3", "-2147483648") +
                         clamp("80010004", word("addu_v0_v1_a0"), "4", "2147483647")),
       "",
       [](const GameConfig& c) {
         ASSERT_EQ(c.draw_distance_clamps.size(), 2u);
         // Both ends of the signed 32-bit range are accepted: -2147483648 here and 2147483647 in
         // the second entry. One step beyond either end is an error in the rows below.
         EXPECT_EQ(c.draw_distance_clamps[0].max, INT32_MIN);
         // Register 4 is a0, the second source of the addu. Entries keep the order of the file.
         EXPECT_EQ(c.draw_distance_clamps[1].reg, 4u);
         EXPECT_EQ(c.draw_distance_clamps[1].max, INT32_MAX);
       }},
      {"odd address", minimal_game_toml(clamp("80010001", addiu, "3", "1")),
       "{path}: draw-distance clamp address 0x80010001 is not instruction-aligned", nullptr},
      {"alias", minimal_game_toml(clamp("80010000", addiu, "3", "1") + clamp("A0010000", addiu, "3", "1")),
       "{path}: duplicate draw-distance clamp address 0xA0010000", nullptr},
      {"reg 0", minimal_game_toml(clamp("80010000", addiu, "0", "1")),
       "{path}: draw-distance clamp at 0x80010000: reg must be 1..31", nullptr},
      {"reg 32", minimal_game_toml(clamp("80010000", addiu, "32", "1")),
       "{path}: draw-distance clamp at 0x80010000: reg must be 1..31", nullptr},
      {"max 2^31", minimal_game_toml(clamp("80010000", addiu, "3", "2147483648")),
       "{path}: draw-distance clamp at 0x80010000: max is not a signed 32-bit value", nullptr},
      {"max below", minimal_game_toml(clamp("80010000", addiu, "3", "-2147483649")),
       "{path}: draw-distance clamp at 0x80010000: max is not a signed 32-bit value", nullptr},
      // Reading order: the clamps come after the run-time tables.
      {"after runtime", minimal_game_toml("[runtime]\ndebug_port = -1\n" + clamp("80010001", addiu, "3", "1")),
       "[runtime] debug_port out of range (0..65535): -1", nullptr},
  };
  run_game_toml_rows(rows);
}

// Every assembled word against every table that names an expected word.
TEST(WidescreenTables, InstructionFormsFromTheAssembler) {
  // Used as plain text, so {path} has single braces here.
  const std::string sb = "{path}: [[widescreen.signed_x_bound]] ";
  // This one is passed through fmt, where doubled braces come out as single ones: {{path}} becomes
  // the {path} the other rows use, while the word and register are filled in.
  const std::string clamp_msg = "{{path}}: draw-distance clamp at 0x80010000: expected 0x{:08X} must be an ALU "
                                "instruction that reads reg {}";
  // The accepted forms build a constant: a LUI, or an ADDIU/ORI from $zero with a non-zero
  // immediate. The edge may be negative, as with -160. An ADDI is refused even though it could
  // load the same value.
  struct Form {
    const char* word;
    std::string signed_bound;  // message, empty when accepted
  } signed_forms[] = {
      {"lui_v0_0x8001", ""},
      {"addiu_v0_zero_m160", ""},
      {"addiu_v0_zero_1", ""},
      {"ori_v0_zero_0x140", ""},
      {"addiu_v0_zero_0", sb + "ADDIU/ORI expected must have a non-zero signed screen edge"},
      {"ori_v0_zero_0", sb + "ADDIU/ORI expected must have a non-zero signed screen edge"},
      {"addiu_zero_zero_160", sb + "ADDIU/ORI expected must not write $zero"},
      {"ori_v0_v1_0x140", sb + "ADDIU/ORI expected must use rs=$zero"},
      {"addiu_v0_v1_5", sb + "ADDIU/ORI expected must use rs=$zero"},
      {"addi_v0_zero_1", sb + "expected must be LUI or ADDIU/ORI"},
      {"slt_v0_a0_a1", sb + "expected must be LUI or ADDIU/ORI"},
      {"j_0x80010000", sb + "expected must be LUI or ADDIU/ORI"},
  };
  std::vector<GameTomlRow> rows;
  for (const Form& f : signed_forms) {
    // The std::string is needed because two char pointers cannot be added. Each form gets a config
    // of its own, so reusing address 80010000 never counts as a duplicate.
    rows.push_back({std::string("signed bound ") + f.word, ws(signed_bound("80010000", word(f.word))), f.signed_bound,
                    nullptr});
  }
  // The verdict depends on the pair, not on the word alone. addiu_v0_v1_5 reads v1 (3) but only
  // writes v0 (2), so 3 passes and 2 fails. addu passes with either source. lw and bne do read v1,
  // yet are refused because a load and a branch are not ALU instructions; lui reads no register at
  // all.
  struct ClampForm {
    const char* word;
    int reg;
    bool accepted;
  } clamp_forms[] = {
      {"addiu_v0_v1_5", 3, true},   {"addiu_v0_v1_5", 2, false},  {"addi_v0_zero_1", 2, false},
      {"ori_v0_v1_0x140", 3, true}, {"slti_v0_a0_0x200", 4, true}, {"sltiu_v0_a0_0x100", 4, true},
      {"addu_v0_v1_a0", 4, true},   {"addu_v0_v1_a0", 3, true},    {"slt_v0_a0_a1", 5, true},
      {"sltu_v0_a0_a1", 4, true},   {"sll_v0_v1_4", 3, true},      {"sll_v0_v1_4", 2, false},
      {"sllv_v0_v1_a0", 4, true},   {"lui_v0_0x8001", 2, false},   {"lw_v0_0_v1", 3, false},
      {"bne_v0_v1", 3, false},      {"j_0x80010000", 1, false},
  };
  for (const ClampForm& f : clamp_forms) {
    // The predicate is asked directly, and the same pair then goes through the config loader, so
    // the two must agree. EXPECT lets the loop go on after a mismatch, and the word's name tells
    // which form failed.
    EXPECT_EQ(draw_distance_clamp_reads(word(f.word), f.reg), f.accepted) << f.word;
    // reg is within 1..31 and max is 100, so only the instruction form can cause a refusal.
    // fmt::runtime is needed because the format is a std::string, not a literal fmt can check
    // while compiling. For addiu_v0_v1_5 with reg 2 the message names 0x24620005 and reg 2.
    rows.push_back({fmt::format("clamp {} reg {}", f.word, f.reg),
                    minimal_game_toml(clamp("80010000", word(f.word), std::to_string(f.reg), "100")),
                    f.accepted ? "" : fmt::format(fmt::runtime(clamp_msg), word(f.word), f.reg), nullptr});
  }
  run_game_toml_rows(rows);
}

}  // namespace
