// game.toml as a whole: reading order, [game] with the executable-header
// defaults, [netplay], and the code-generator inputs of [riravuiler].
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>

#include "config/game_config.h"
#include "config_test_support.h"
#include "support/test_paths.h"

using namespace TrelvanV4;
using namespace config_test;
namespace fs = std::filesystem;

namespace {

// Puts the body under a [netplay] header in an otherwise loadable config, so a row's outcome
// depends on its netplay keys alone.
std::string netplay(const std::string& body) { return minimal_game_toml("[netplay]\n" + body); }

// Returns the body of a [netplay] table with n consecutive word addresses: n = 3 gives "80010000",
// "80010004" and "80010008". The viewport and renderer lines come first because width sites are
// refused without the projection renderer, which itself needs local_viewport. With those in place
// a row can reach the count, alignment and range rules.
std::string width_sites(int n, uint32_t first = 0x80010000) {
  std::string s = "local_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n"
                  "local_viewport_width_sites = [";
  // Stepping by 4 keeps the sites distinct and, from an aligned start, aligned, so 17 of them
  // break the count rule and no other. A start of 0x80010002 breaks alignment.
  for (int i = 0; i < n; ++i) s += fmt::format("{}\"{:08X}\"", i ? ", " : "", first + 4u * i);
  return s + "]\n";
}

// In each row the third field is the expected error text, empty when the config must load; the
// last is an optional check of the loaded values. Bounds are tested from both sides: 16 width
// sites load and 17 do not, 0x807FFFFC is accepted and 0x80800000 refused. Sites 80010000 and
// 00010000 count as duplicates because both name physical address 0x00010000.
TEST(GameConfig, GameAndNetplayRules) {
  std::vector<GameTomlRow> rows = {
      {"program block read when game is missing",
       "[program]\nname = \"P\"\nrom = \"dir/GAME.BIN\"\nload_address = \"80010000\"\nentry_pc = \"80010000\"\n"
       "text_size = \"800\"\nstack_base = \"0\"\n" + riravuiler_table(),
       "",
       [](const GameConfig& c) {
         EXPECT_EQ(c.name, "P");
         // The block has no players key, so this is the default.
         EXPECT_EQ(c.players, 1);
         // A relative rom path is taken from the project root, and the directory part is kept.
         EXPECT_EQ(c.exe, c.project_root / "dir/GAME.BIN");
         EXPECT_EQ(c.out_stem, "GAME");  // from rom, as written
         // Sizes are hex strings even without a 0x prefix: "800" is 2048 bytes, not 800.
         EXPECT_EQ(c.text_size, 0x800u);
       }},
      {"game wins over program", game_table() + "[program]\nname = \"other\"\n" + riravuiler_table(), "",
       [](const GameConfig& c) { EXPECT_EQ(c.name, "Skarvel"); }},
      {"no game block", riravuiler_table(), "{path}: missing [game] (or [program]) block", nullptr},
      {"no exe or rom", "[game]\nname = \"x\"\n" + riravuiler_table(), "{path}: [game] missing 'exe' or 'rom' field",
       nullptr},
      {"game fields",
       game_table("id = \"SLUS-0\"\nregion = \"U\"\nplayers = -3\ndiscs = [\"a.cue\", \"/abs/b.cue\"]\n"
                  "disc = \"ignored.cue\"\ndisc_serials = [\"SLUS_000.00\"]\ndisc_crc = \"0xDEADBEEF\"\n"
                  "disc_sha1 = \"ABCdef\"") +
           riravuiler_table(),
       "",
       [](const GameConfig& c) {
         // Stored as given: a negative count is neither refused nor clamped.
         EXPECT_EQ(c.players, -3);
         // Two entries, so the single disc key added nothing to the list. The assertion stops the
         // check here on a mismatch, before the lines below index the vector.
         ASSERT_EQ(c.discs.size(), 2u);
         EXPECT_EQ(c.discs[0], c.project_root / "a.cue");
         // An absolute path is left alone, unlike the relative one above, which is joined to the
         // project root.
         EXPECT_EQ(c.discs[1], fs::path("/abs/b.cue"));
         // The flag records that a CRC was given, so the value itself need not reserve a number
         // for "absent".
         EXPECT_EQ(c.has_disc_crc, 1);
         EXPECT_EQ(c.disc_crc, 0xDEADBEEFu);
         // Digests are folded to lower case on load, so later comparisons need not care how the
         // file spelled them.
         EXPECT_EQ(c.disc_sha1, "abcdef");
         // The same fallback the header tests below expect when neither a key nor the header
         // supplies a stack base.
         EXPECT_EQ(c.stack_base, 0x801FFFF0u);
       }},
      {"empty discs ignores disc", game_table("discs = []\ndisc = \"x.cue\"") + riravuiler_table(), "",
       [](const GameConfig& c) { EXPECT_TRUE(c.discs.empty()); }},
      {"bad hex names its field", game_table("disc_crc = \"zz\"") + riravuiler_table(),
       "config field 'game.disc_crc': expected hex string, got 'zz' (stoull)", nullptr},
      {"netplay defaults and lower-casing",
       netplay("content_negotiation = true\nrequire_cue = true\nrequired_tracks = 3\nrequired_leadout_lba = -1\n"
               "required_disc_fp = \"AB\"\nrequired_disc_fps = [\"CD\", \"eF\"]\nlocal_viewport = \"Vertical_Split\"\n"
               "local_viewport_aspect = \"\"\n"),
       "",
       [](const GameConfig& c) {
         EXPECT_EQ(c.content_negotiation, 1);
         EXPECT_EQ(c.require_cue, 1);
         EXPECT_EQ(c.required_tracks, 3);
         // Presence needs its own flag because -1 is kept as a real leadout value and cannot also
         // mean "not given".
         EXPECT_EQ(c.has_required_leadout, 1);
         EXPECT_EQ(c.required_leadout_lba, -1);
         EXPECT_EQ(c.required_disc_fp, "ab");
         // Each list entry is lower-cased separately and the order of the file is kept.
         EXPECT_EQ(c.required_disc_fps, (std::vector<std::string>{"cd", "ef"}));
         // Lower-casing happens before the value is checked, so "Vertical_Split" passes; the next
         // row's message likewise quotes 'horizontal' for "Horizontal". The empty aspect string in
         // this row is accepted too, not refused as an unknown value.
         EXPECT_EQ(c.local_viewport, "vertical_split");
       }},
      {"viewport value", netplay("local_viewport = \"Horizontal\"\n"),
       "[netplay] local_viewport must be \"vertical_split\", got 'horizontal'", nullptr},
      {"aspect value", netplay("local_viewport = \"vertical_split\"\nlocal_viewport_aspect = \"4:3\"\n"),
       "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '4:3'", nullptr},
      {"aspect needs viewport", netplay("local_viewport_aspect = \"16:9\"\n"),
       "[netplay] local_viewport_aspect requires local_viewport", nullptr},
      {"renderer value", netplay("local_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"gl\"\n"),
       "[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got 'gl'", nullptr},
      {"renderer needs viewport", netplay("local_viewport_renderer = \"projection\"\n"),
       "[netplay] local_viewport_renderer requires local_viewport", nullptr},
      {"width sites need projection",
       netplay("local_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"native_wide\"\n"
               "local_viewport_width_sites = [\"80010000\"]\n"),
       "[netplay] local_viewport_width_sites requires projection renderer", nullptr},
      {"16 width sites", netplay(width_sites(16)), "",
       [](const GameConfig& c) { EXPECT_EQ(c.local_viewport_width_sites.size(), 16u); }},
      {"17 width sites", netplay(width_sites(17)), "[netplay] local_viewport_width_sites supports at most 16 sites",
       nullptr},
      {"width site misaligned", netplay(width_sites(1, 0x80010002)),
       "[netplay] local_viewport_width_sites requires aligned main RAM addresses", nullptr},
      {"width site last RAM word", netplay(width_sites(1, 0x807FFFFC)), "", nullptr},
      {"width site past RAM", netplay(width_sites(1, 0x80800000)),
       "[netplay] local_viewport_width_sites requires aligned main RAM addresses", nullptr},
      {"width site alias",
       netplay("local_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n"
               "local_viewport_width_sites = [\"80010000\", \"00010000\"]\n"),
       "[netplay] duplicate local_viewport_width_sites address", nullptr},
      {"state pair half given", netplay("local_viewport = \"vertical_split\"\nlocal_viewport_state_addr = \"1\"\n"),
       "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together", nullptr},
      {"state pair needs viewport", netplay("local_viewport_state_addr = \"1\"\nlocal_viewport_state_values = []\n"),
       "[netplay] local_viewport_state_addr requires local_viewport", nullptr},
      {"state values empty",
       netplay("local_viewport = \"vertical_split\"\nlocal_viewport_state_addr = \"1\"\n"
               "local_viewport_state_values = []\n"),
       "[netplay] local_viewport_state_values must not be empty", nullptr},
      {"state pair stored",
       netplay("local_viewport = \"vertical_split\"\nlocal_viewport_state_addr = \"800F0000\"\n"
               "local_viewport_state_values = [\"2\", \"3\"]\n"),
       "",
       [](const GameConfig& c) {
         EXPECT_EQ(c.local_viewport_state_addr, 0x800F0000u);
         // The values are hex strings like the address, kept in file order.
         EXPECT_EQ(c.local_viewport_state_values, (AddressList{2, 3}));
       }},
      // Two broken rules: [game] is read before [netplay].
      {"earlier rule reported first", "[game]\nname = \"x\"\n" + riravuiler_table() + "[netplay]\nlocal_viewport = \"x\"\n",
       "{path}: [game] missing 'exe' or 'rom' field", nullptr},
  };
  run_game_toml_rows(rows);
}

// Builds one patch table with fixed expected and replacement words, so rows vary only the id and
// address. The text ends in a newline, which lets rows join several tables or append one more key
// to the last.
std::string patch(const std::string& id, const std::string& address) {
  return "[[riravuiler.patch]]\nid = \"" + id + "\"\naddress = \"" + address +
         "\"\nexpected = \"24020001\"\nreplacement = \"24020000\"\n";
}

// A config whose one mod instruction site is the address under test. The rows accept the last word
// of the 8 MB window through each of the three segments (007FFFFC, 807FFFFC, A07FFFFC). C0000000
// must fail although its low 29 bits are zero, so masking off the segment bits is not enough to
// validate a site.
std::string mod_sites(const std::string& site) {
  return game_table() + riravuiler_table("mod_instruction_sites = [\"" + site + "\"]");
}

// Same row layout as above. Some rows pin precedence: the patch with an empty id is also
// misaligned, and the id is what gets reported. The load charge rows show that hot_funcs is
// copied, duplicates included, only when the batch flag is on and no list of its own is given.
TEST(GameConfig, RiravuilerInputsAndHints) {
  std::vector<GameTomlRow> rows = {
      {"defaults", minimal_game_toml(), "",
       [](const GameConfig& c) {
         EXPECT_EQ(c.seeds, c.project_root / "seeds.toml");
         EXPECT_EQ(c.strict, 1);
         EXPECT_EQ(c.out_dir, c.project_root / "generated");
         EXPECT_EQ(c.discovery, "whole-image");
         EXPECT_EQ(c.out_stem, "SKARVEL");
         // An absent path must stay empty; joining an empty string to the project root would give
         // a non-empty path to the folder itself.
         EXPECT_TRUE(c.bios_thunks.empty());
         EXPECT_EQ(c.offer_vulkan, 0);
         // Zero stands for no vsync query configured.
         EXPECT_EQ(c.vsync_query_func, 0u);
       }},
      {"no riravuiler", game_table(), "{path}: missing [riravuiler] block", nullptr},
      {"no seeds", game_table() + "[riravuiler]\nstrict = false\n", "{path}: [riravuiler] missing 'seeds' field",
       nullptr},
      {"discovery case", game_table() + riravuiler_table("discovery = \"Reachable\""),
       "{path}: [riravuiler].discovery must be 'whole-image' or 'reachable'", nullptr},
      {"explicit values",
       game_table() + riravuiler_table("bios_thunks = \"t.toml\"\nout_dir = \"/abs/out\"\nstrict = false\n"
                                       "discovery = \"reachable\"\nout_stem = \"stem\"") +
           "[video]\noffer_vulkan = true\n[data_shards]\nfuncs = [\"80020000\"]\n",
       "",
       [](const GameConfig& c) {
         EXPECT_EQ(c.bios_thunks, c.project_root / "t.toml");
         EXPECT_EQ(c.out_dir, fs::path("/abs/out"));
         EXPECT_EQ(c.strict, 0);
         EXPECT_EQ(c.out_stem, "stem");
         EXPECT_EQ(c.offer_vulkan, 1);
         EXPECT_EQ(c.data_shard_funcs, (AddressList{0x80020000}));
       }},
      {"patches kept in order", minimal_game_toml(patch("a", "80010000") + patch("b", "80010004") + "note = \"n\"\n"),
       "",
       [](const GameConfig& c) {
         // Must hold before element 1 is read below.
         ASSERT_EQ(c.riravuiler_patches.size(), 2u);
         EXPECT_EQ(c.riravuiler_patches[1].id, "b");
         EXPECT_EQ(c.riravuiler_patches[1].address, 0x80010004u);
         EXPECT_EQ(c.riravuiler_patches[1].expected, 0x24020001u);
         EXPECT_EQ(c.riravuiler_patches[1].replacement, 0x24020000u);
         // The note key follows the second patch table in the text, and TOML assigns a key to the
         // table opened last, so it belongs to "b".
         EXPECT_EQ(c.riravuiler_patches[1].note, "n");
       }},
      {"empty id before alignment", minimal_game_toml(patch("", "80010002")), "riravuiler.patch.id must not be empty",
       nullptr},
      {"misaligned patch", minimal_game_toml(patch("p", "80010002")),
       "{path}: riravuiler patch 'p' address 0x80010002 is not instruction-aligned", nullptr},
      {"duplicate id", minimal_game_toml(patch("p", "80010000") + patch("p", "80010008")),
       "{path}: duplicate [[riravuiler.patch]] id 'p'", nullptr},
      {"alias duplicate", minimal_game_toml(patch("p", "80010000") + patch("q", "A0010000")),
       "{path}: duplicate [[riravuiler.patch]] physical address 0x00010000 (KUSEG/KSEG aliases are one site)",
       nullptr},
      {"mod site last KUSEG word", mod_sites("007FFFFC"), "", nullptr},
      {"mod site last KSEG0 word", mod_sites("807FFFFC"), "", nullptr},
      {"mod site last KSEG1 word", mod_sites("A07FFFFC"), "", nullptr},
      {"mod site past window", mod_sites("80800000"), "mod instruction site must be aligned main RAM", nullptr},
      {"mod site misaligned", mod_sites("80010002"), "mod instruction site must be aligned main RAM", nullptr},
      {"mod site KSEG2", mod_sites("C0000000"), "mod instruction site must be aligned main RAM", nullptr},
      {"load charge copies hot funcs",
       game_table() + riravuiler_table("hot_funcs = [\"80030000\", \"80030000\"]\nload_charge_batch = true"), "",
       [](const GameConfig& c) { EXPECT_EQ(c.load_charge_batch_funcs, (AddressList{0x80030000, 0x80030000})); }},
      {"load charge list kept",
       game_table() + riravuiler_table("hot_funcs = [\"80030000\"]\nload_charge_batch = true\n"
                                       "load_charge_batch_funcs = [\"80040000\"]"),
       "", [](const GameConfig& c) { EXPECT_EQ(c.load_charge_batch_funcs, (AddressList{0x80040000})); }},
      {"load charge off stays empty", game_table() + riravuiler_table("hot_funcs = [\"80030000\"]"), "",
       [](const GameConfig& c) { EXPECT_TRUE(c.load_charge_batch_funcs.empty()); }},
      {"four vsync keys",
       minimal_game_toml("[load_accel.vsync_query]\nfunc = \"1\"\ncounter_addr = \"2\"\ngpustat_ptr_addr = \"3\"\n"
                         "timer1_ptr_addr = \"4\"\n"),
       "{path}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
       "timer1_cache_addr must be set together",
       nullptr},
      {"horizon keys unread without the five",
       minimal_game_toml("[load_accel.vsync_query]\nevent_horizon_sites = [\"zz\"]\nevent_horizon_any = true\n"), "",
       [](const GameConfig& c) {
         // "zz" is not valid hex, so the load succeeding at all shows the key was never parsed.
         // Without the five addresses even event_horizon_any = true has no effect.
         EXPECT_TRUE(c.event_horizon_sites.empty());
         EXPECT_EQ(c.event_horizon_any, 0);
       }},
      {"five vsync keys",
       minimal_game_toml("[load_accel.vsync_query]\nfunc = \"1\"\ncounter_addr = \"2\"\ngpustat_ptr_addr = \"3\"\n"
                         "timer1_ptr_addr = \"4\"\ntimer1_cache_addr = \"5\"\nevent_horizon_sites = [\"6\"]\n"
                         "event_horizon_extra_sites = [\"7\"]\nevent_horizon_any = true\n"),
       "",
       [](const GameConfig& c) {
         // With all five addresses present, the horizon keys that the previous row ignored are
         // read as well.
         EXPECT_EQ(c.vsync_query_func, 1u);
         EXPECT_EQ(c.timer1_cache_addr, 5u);
         EXPECT_EQ(c.event_horizon_sites, (AddressList{6}));
         EXPECT_EQ(c.event_horizon_extra_sites, (AddressList{7}));
         EXPECT_EQ(c.event_horizon_any, 1);
       }},
  };
  run_game_toml_rows(rows);
}

TEST(GameConfig, MissingFileAndSyntaxError) {
  TempDir t;
  // The working directory belongs to the whole process, so it is saved here and put back once the
  // relative path has been tried.
  const fs::path cwd = fs::current_path();
  fs::current_path(t.path());
  try {
    // The path is relative on purpose: the message must show it resolved against the working
    // directory.
    load_game_config("nothing/game.toml");
    ADD_FAILURE() << "loaded";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "game config not found: " + (t.path() / "nothing/game.toml").string());
  }
  fs::current_path(cwd);

  const fs::path bad = t.path() / "bad.toml";
  // The table header lacks its closing bracket, so parsing fails before any config rule can apply.
  write_file(bad, minimal_game_toml("[netplay\nx = 1\n"));
  try {
    load_game_config(bad);
    ADD_FAILURE() << "loaded";
  } catch (const std::runtime_error& e) {
    const std::string prefix = "TOML syntax error in " + bad.string() + ": ";
    // rfind with position 0 matches only at the start, making this a prefix test. The parser's own
    // wording after the prefix is not pinned, only required to be non-empty by the next check.
    EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
    EXPECT_GT(std::string(e.what()).size(), prefix.size());
  }
  // A second opinion on the same file, so that the text is known to be bad TOML and not merely
  // disliked by this loader.
  EXPECT_EQ(tomllib_verdicts(t.path(), {bad}), "bad " + bad.string() + "\n");
}

// A real PS-X EXE: assembled payload behind a 2048-byte header.
class ExeHeaderDefaults : public ::testing::Test {
 protected:
  // Writes the image under the name that load() puts in the exe key, replacing an earlier one.
  // Only the word at 0x38 varies between calls.
  fs::path write_exe(uint32_t word_0x38) {
    std::vector<uint8_t> payload = read_bytes(fs::path(test_paths::source_dir()) / "config/data/exe_payload.bin");
    // Zero-filled, so header words not set below read as 0.
    std::vector<uint8_t> image(2048, 0);
    std::memcpy(image.data(), "PS-X EXE", 8);
    // Stores a word in little-endian order whatever the host's: 0x80010008 becomes the bytes 08 00
    // 01 80.
    auto put = [&](size_t off, uint32_t v) {
      for (int i = 0; i < 4; ++i) image[off + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(0x10, 0x80010008);  // entry
    put(0x18, 0x80010000);  // load address
    // The exact payload size, not rounded; rounding is left to the loader and is what the
    // text_size check looks for.
    put(0x1C, static_cast<uint32_t>(payload.size()));
    // Differs from the 0x801FFFF0 default, so a loader that took this word by mistake would fail
    // the stack_base check.
    put(0x30, 0x801FFF00);  // stack-pointer base word, never read
    put(0x38, word_0x38);
    image.insert(image.end(), payload.begin(), payload.end());
    const fs::path p = dir_.path() / "SKARVEL.EXE";
    write_bytes(p, image);
    return p;
  }
  // The extra keys go in before the next table opens, so they land in [game]. Does not create the
  // executable: call write_exe first unless its absence is the point.
  GameConfig load(const std::string& game_keys) {
    const fs::path file = dir_.path() / "game.toml";
    write_file(dir_.path() / ".git", "");
    write_file(file, "[game]\nname = \"S\"\nexe = \"SKARVEL.EXE\"\n" + game_keys + "\n" + riravuiler_table());
    return load_game_config(file);
  }
  // Googletest builds a new fixture for each test, so no executable carries over from one test to
  // the next.
  TempDir dir_;
};

TEST_F(ExeHeaderDefaults, WordsFromTheHeader) {
  write_exe(0);
  // Guards the rounding check: a payload of whole pages would give the same text_size with or
  // without rounding.
  ASSERT_NE(read_bytes(fs::path(test_paths::source_dir()) / "config/data/exe_payload.bin").size() % 4096, 0u);
  GameConfig c = load("");
  EXPECT_EQ(c.load_address, 0x80010000u);
  EXPECT_EQ(c.entry_pc, 0x80010008u);
  EXPECT_EQ(c.text_size, 0x1000u);  // rounded up to a page
  // The word at 0x38 is 0 here, which selects the default stack base; the second image below has a
  // non-zero word, which is used as it stands.
  EXPECT_EQ(c.stack_base, 0x801FFFF0u);

  write_exe(0x801FFE00);
  EXPECT_EQ(load("").stack_base, 0x801FFE00u);
  EXPECT_EQ(load("text_size = \"2000\"").text_size, 0x2000u);  // a given key wins
}

TEST_F(ExeHeaderDefaults, UnreadableImage) {
  // No image at all; with all four keys given it is never opened.
  EXPECT_EQ(load("load_address = \"80010000\"\nentry_pc = \"80010000\"\ntext_size = \"1000\"\nstack_base = \"0\"").stack_base,
            0u);
  // Two keys are missing and there is no header to supply them, yet both have fallbacks: entry_pc
  // takes load_address, and stack_base takes its default.
  GameConfig c = load("load_address = \"80020000\"\ntext_size = \"1000\"");
  EXPECT_EQ(c.entry_pc, 0x80020000u);
  EXPECT_EQ(c.stack_base, 0x801FFFF0u);
  try {
    // text_size has no fallback, so the load must fail. entry_pc is missing as well but is not
    // what gets reported.
    load("load_address = \"80020000\"");
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
  }
  // The magic is right but the file is 26 bytes, well under the 2048-byte header, so it is handled
  // like a missing image.
  write_file(dir_.path() / "SKARVEL.EXE", "PS-X EXE but far too short");
  try {
    load("");
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    // With no keys given, load_address is the first value reported as undetectable.
    EXPECT_STREQ(e.what(), "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
  }
}

}  // namespace
