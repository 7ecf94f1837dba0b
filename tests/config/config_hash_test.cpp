// The overlay code-generation hash: the known values, its invariances, and
// agreement with a second implementation in Python over one full fixture.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/config_hash.h"
#include "config_test_support.h"
#include "support/test_paths.h"

using namespace TrelvanV4;
using namespace config_test;

namespace {

// Every list empty and every scalar zero.
GameConfig empty_record() {
  // The fields are reset by hand because a default GameConfig does not start out empty; the tests
  // below need a base to which they add one thing at a time.
  GameConfig c;
  c.screen_w_imms.clear();
  c.screen_h_imms.clear();
  c.offer = c.native_wide = c.strict = 0;
  c.layer_base = c.ring_base = c.map_size_addr = c.layer_stride_addr = 0;
  c.ring_cols = c.layer_count = c.layer_struct_stride = c.packet_cap = 0;
  return c;
}

// Fixed numbers catch a change in what is fed to the hash, or in which order, even if it would
// keep every invariance tested below.
TEST(ConfigHash, KnownValues) {
  GameConfig c = empty_record();
  EXPECT_EQ(overlay_codegen_config_hash(c), 0x08F84D34u);
  // Only these two lists change between the calls, and the result then equals that of a default
  // record.
  c.screen_w_imms = {320, 321};
  c.screen_h_imms = {224, 241};
  EXPECT_EQ(overlay_codegen_config_hash(c), 0xC15C8ED0u);
  EXPECT_EQ(overlay_codegen_config_hash(GameConfig()), 0xC15C8ED0u);  // fields outside the hash do not matter
}

// Each pair of records starts from the same base and differs in one respect. Equal hashes show
// that the difference is normalised away or not fed; unequal hashes show that it counts.
TEST(ConfigHash, Invariances) {
  const GameConfig base = empty_record();
  auto hash = [](const GameConfig& c) { return overlay_codegen_config_hash(c); };
  // Edits a fresh copy each time, so changes never build up from one case to the next.
  auto with = [&](auto&& edit) {
    GameConfig c = base;
    edit(c);
    return c;
  };

  // Plain lists: order and repeats do not matter; the record is not changed.
  GameConfig a = with([](GameConfig& c) { c.bias_sites = {3, 1, 2}; });
  // Sorted and without repeats this is 1, 2, 3, the same as the list above.
  GameConfig b = with([](GameConfig& c) { c.bias_sites = {1, 2, 3, 3, 1}; });
  EXPECT_EQ(hash(a), hash(b));
  EXPECT_EQ(a.bias_sites, (AddressList{3, 1, 2}));
  // Load-charge funcs keep their repeats.
  EXPECT_NE(hash(with([](GameConfig& c) { c.load_charge_batch_funcs = {5}; })),
            hash(with([](GameConfig& c) { c.load_charge_batch_funcs = {5, 5}; })));
  // Order still does not matter for this list; only the number of repeats does.
  EXPECT_EQ(hash(with([](GameConfig& c) { c.load_charge_batch_funcs = {6, 5}; })),
            hash(with([](GameConfig& c) { c.load_charge_batch_funcs = {5, 6}; })));

  // One bgez entry adds the section; it is skipped while empty.
  GameConfig g = with([](GameConfig& c) { c.bgez_sites = {7}; });
  EXPECT_NE(hash(g), hash(base));
  // Once the section is present it follows the plain-list rule: {7, 7} counts as {7}.
  EXPECT_EQ(hash(g), hash(with([](GameConfig& c) { c.bgez_sites = {7, 7}; })));

  // Masked-reject aliases feed one physical address; keeps feed the address as stored.
  EXPECT_EQ(hash(with([](GameConfig& c) { c.masked_reject_sites = {{0x80010000, 0x14400001, 1}}; })),
            hash(with([](GameConfig& c) { c.masked_reject_sites = {{0x00010000, 0x14400001, 1}}; })));
  // These are the same two addresses as in the pair above. Masked with 0x1FFFFFFF both become
  // 0x00010000, which made that pair equal; here the segment bit is fed, so they differ.
  EXPECT_NE(hash(with([](GameConfig& c) { c.cull_keep_sites = {{0x80010000, 0x0085102A, 0}}; })),
            hash(with([](GameConfig& c) { c.cull_keep_sites = {{0x00010000, 0x0085102A, 0}}; })));
  // Patches reduce to the physical address too.
  EXPECT_EQ(hash(with([](GameConfig& c) { c.riravuiler_patches = {{"a", 0x80010000, 1, 2, ""}}; })),
            hash(with([](GameConfig& c) { c.riravuiler_patches = {{"b", 0xA0010000, 1, 2, "n"}}; })));

  // With clip-edge load sites and width 0 the first stored width immediate is fed.
  auto clip = [&](AddressList imms, uint32_t width) {
    // The load site is set in every record, which keeps the width part of the hash active while
    // the list and the width vary.
    return hash(with([&](GameConfig& c) {
      c.clip_edge_x_load_sites = {9};
      c.screen_w_imms = imms;
      c.clip_edge_width = width;
    }));
  };
  // Width 0 falls back to the first immediate in stored order, 320 against 321. The list itself
  // hashes the same in either order, as the width 16 case below shows, so the whole difference
  // comes from the fallback.
  EXPECT_NE(clip({320, 321}, 0), clip({321, 320}, 0));
  EXPECT_NE(clip({320, 321}, 0), clip({322, 321}, 0));
  // A width other than 0 is used directly, so the first immediate no longer matters.
  EXPECT_EQ(clip({320, 321}, 16), clip({321, 320}, 16));
  // An empty list with width 0 counts as 320, which differs from an explicit 321.
  EXPECT_NE(clip({}, 0), clip({}, 321));
  EXPECT_EQ(clip({}, 0), clip({}, 320));  // an empty list feeds 320
  // Sections fed only when not empty.
  EXPECT_EQ(hash(with([](GameConfig& c) { c.bias_lower_sites = {}; })), hash(base));
  EXPECT_NE(hash(with([](GameConfig& c) { c.bias_lower_sites = {1}; })), hash(base));
}

// Loads one file that fills many of the hashed sections, then lets the Python script read the same
// file and compute the hash by itself. Loader and hash are thus checked together.
TEST(ConfigHash, AgreesWithTheReferenceOverAFullFile) {
  // Many lists are deliberately out of order or hold repeats, such as 80020000, 80010000,
  // 80020000, so both implementations must normalise them alike to agree.
  const std::string text = minimal_game_toml(
      "[widescreen]\nsprite_tag_funcs = [\"80020000\", \"80010000\", \"80020000\"]\nsprite_anchor_addr = \"1\"\n"
      "[[widescreen.signed_x_bound]]\naddress = \"80030001\"\nexpected = \"3C028001\"\n"
      "[[widescreen.signed_x_bound]]\naddress = \"80030000\"\nexpected = \"2402FF60\"\n"
      "[widescreen.bg2d]\ninit_func = \"80040000\"\n"
      "[widescreen.backdrop]\nx_sites = [\"5\", \"4\"]\nunsquash_funcs = [\"6\"]\n"
      "[widescreen.cull]\nbias_sites = [\"10\", \"8\"]\nbias_lower_sites = [\"9\"]\nrange_sites = [\"11\"]\n"
      "a1_sites = [\"12\"]\nbgez_sites = [\"13\", \"13\"]\nclip_edge_x_load_sites = [\"14\"]\n"
      "screen_w_imms = [\"141\", \"140\"]\nguard_pixels = 16\nactivation_guard_pixels = 8\nauto_screen_x = true\n"
      "[[widescreen.cull.masked_reject]]\naddress = \"80050004\"\nexpected = \"14400001\"\nreject_mask = \"F0\"\n"
      "[[widescreen.cull.masked_reject]]\naddress = \"00050000\"\nexpected = \"14400001\"\nreject_mask = \"0F\"\n"
      "[[widescreen.cull.keep]]\naddress = \"80060000\"\nexpected = \"0085102A\"\nresult = 1\n"
      "[[widescreen.cull.scale]]\naddress = \"80060008\"\nexpected = \"0085102B\"\noperand = \"rt\"\nhalf_extent = 9\n"
      "[[widescreen.cull.angle]]\naddress = \"80060010\"\nexpected = \"240203FF\"\n"
      "[widescreen.cull.aspect_cone]\nforward_addr = \"80100000\"\nobject_type_offset = 4\nobject_reg = 4\n"
      "x_reg = 5\nz_reg = 6\ny_reg = 7\nqueue_reserve = 2\nqueue_count_addrs = [\"10\", \"12\", \"14\"]\n"
      "queue_capacities = [8, 9, 10]\nqueue_type_masks = [\"1\", \"2\", \"4\"]\n"
      "[[widescreen.cull.aspect_cone.sites]]\naddress = \"80070004\"\nexpected = \"28820200\"\n"
      "[[widescreen.cull.aspect_cone.sites]]\naddress = \"80070000\"\nexpected = \"0085102A\"\n"
      "cosine_threshold = 300\ny_reg = 2\nqueue_guard = false\n"
      "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n"
      "local_viewport_width_sites = [\"80080004\", \"80080000\"]\n");
  // The riravuiler keys go in their own table: rebuild the file with them.
  const std::string rira =
      "[riravuiler]\nseeds = \"seeds.toml\"\nmod_function_entry_funcs = [\"3\", \"1\"]\n"
      "mod_instruction_sites = [\"80010000\"]\nhot_funcs = [\"7\", \"7\", \"2\"]\nload_charge_batch = true\n"
      "[[riravuiler.patch]]\nid = \"b\"\naddress = \"A0090000\"\nexpected = \"1\"\nreplacement = \"2\"\n"
      "[[riravuiler.patch]]\nid = \"a\"\naddress = \"80090004\"\nexpected = \"3\"\nreplacement = \"4\"\n";
  // The minimal file already holds a [riravuiler] table, and TOML forbids defining a table twice,
  // so the default one is replaced. This works only while riravuiler_table() returns exactly the
  // text that minimal_game_toml() inserted.
  std::string file_text = replace_all(text, riravuiler_table(), rira);
  TempDir t;
  const std::filesystem::path file = t.path() / "game.toml";
  write_file(file, file_text);
  const GameConfig c = load_game_config(file);
  // These counts prove that the sections reached the record; without them, entries missed by both
  // sides could still give matching hashes.
  ASSERT_EQ(c.aspect_cone_sites.size(), 2u);
  ASSERT_EQ(c.riravuiler_patches.size(), 2u);
  // The three entries are the hot_funcs 7, 7 and 2: the repeated 7 must survive loading because
  // the hash counts it.
  ASSERT_EQ(c.load_charge_batch_funcs.size(), 3u);
  const std::filesystem::path out = t.path() / "hash.txt";
  // Stops here if the script fails, since its output would then mean nothing.
  ASSERT_EQ(run_python({test_paths::source_dir() + "/config/config_hash_reference.py", file.string()}, out),
            0);
  // The script must print eight upper-case hex digits with leading zeros kept, and one newline;
  // 0x08F84D34, for instance, would be 08F84D34.
  EXPECT_EQ(read_file(out), fmt::format("{:08X}\n", overlay_codegen_config_hash(c)));
}

}  // namespace
