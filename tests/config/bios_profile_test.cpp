// BIOS profiles: the refusal of run-time options, [program] or [game], the
// ROM path, generator inputs and the BIOS tables, with exact messages.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "config/bios_profile.h"
#include "config_test_support.h"

using namespace TrelvanV4;
using namespace config_test;
namespace fs = std::filesystem;

namespace {

// The extra text lands inside [program], so a row can add keys such as exe or id, or open a
// sub-table such as [program.image]. The closing newline keeps the next table header on a line of
// its own.
std::string program(const std::string& extra = "") {
  return "[program]\nname = \"OpenBIOS\"\nrom = \"bios/openbios.bin\"\nload_address = \"BFC00000\"\n"
         "text_size = \"80000\"\n" + extra + "\n";
}
// With no extra text this holds just seeds, which is enough for a profile to load; the defaults
// row relies on that.
std::string riravuiler(const std::string& extra = "") { return "[riravuiler]\nseeds = \"seeds.toml\"\n" + extra + "\n"; }
std::string profile(const std::string& extra = "") { return program() + riravuiler(extra); }

// {path} is swapped for the fixture's path before the comparison and the whole text must match, so
// a rewording in the reader has to be repeated here.
const char kRuntimeRefusal[] =
    "{path}: a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. Runtime options "
    "belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
    "[riravuiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
    "kernel-call HLE tier.)";

// Rows are independent: each is written to its own folder and loaded from there. An empty error
// means the file must load and pass its check; otherwise the loader must throw exactly that
// message.
TEST(BiosProfile, Fixtures) {
  struct Row {
    const char* name;
    std::string text;
    std::string error;
    // May be null: a refused row has no record to look at, and for the accepted mask spellings
    // loading is the whole test.
    std::function<void(const BiosProfile&)> check;
  };
  // Leaves out len and resume so that their defaults can be tested. Each repetition opens a new
  // array entry, and keys appended after it belong to the latest one.
  const std::string slot = "[[riravuiler.install_slots]]\nram_addr = \"A0\"\n";
  // Ends without a dispatch_key, which each row using it appends, valid or not.
  const std::string copy = "[[riravuiler.address_model.copy]]\nname = \"kernel\"\nrom_lo = \"BFC10000\"\n"
                           "rom_hi = \"BFC18000\"\nram_lo = \"500\"\nruntime_base = \"80000500\"\n";
  const Row rows[] = {
      {"defaults", profile(), "",
       [](const BiosProfile& p) {
         EXPECT_EQ(p.name, "OpenBIOS");
         // A relative path is joined to the project root, which here is the row's own folder.
         EXPECT_EQ(p.rom, p.project_root / "bios/openbios.bin");
         EXPECT_EQ(p.load_address, 0xBFC00000u);
         // The fixture gives no entry_pc, so it falls back to load_address.
         EXPECT_EQ(p.entry_pc, 0xBFC00000u);
         EXPECT_EQ(p.text_size, 0x80000u);
         EXPECT_EQ(p.out_dir, p.project_root / "generated");
         EXPECT_EQ(p.seeds, p.project_root / "seeds.toml");
         // The stem comes from the ROM's file name, openbios.bin without its extension, and not
         // from the name "OpenBIOS".
         EXPECT_EQ(p.out_stem, "openbios");
         EXPECT_EQ(p.strict, 1);
         EXPECT_TRUE(p.sha256.empty());
         EXPECT_EQ(p.shell_entry_phys, 0u);
       }},
      {"runtime refused even when valid", profile() + "[runtime]\nfast_boot = true\n", kRuntimeRefusal, nullptr},
      {"program over game", "[game]\nname = \"G\"\n" + profile(), "",
       [](const BiosProfile& p) { EXPECT_EQ(p.name, "OpenBIOS"); }},
      {"game when no program",
       "[game]\nname = \"G\"\nexe = \"x/SCPH.EXE\"\nload_address = \"1\"\ntext_size = \"2\"\n" + riravuiler(), "",
       [](const BiosProfile& p) {
         EXPECT_EQ(p.name, "G");
         // Both the folder x/ and the upper-case extension are dropped.
         EXPECT_EQ(p.out_stem, "SCPH");
       }},
      {"rom over exe", program("exe = \"other.exe\"\nid = \"ob\"\nentry_pc = \"BFC00100\"") + riravuiler(), "",
       [](const BiosProfile& p) {
         EXPECT_EQ(p.rom.filename(), "openbios.bin");
         EXPECT_EQ(p.id, "ob");
         EXPECT_EQ(p.entry_pc, 0xBFC00100u);
       }},
      {"no program", riravuiler(), "{path}: missing [program] (or [game]) block", nullptr},
      {"no rom or exe", "[program]\nname = \"x\"\n" + riravuiler(), "{path}: [program] missing 'rom' or 'exe' field",
       nullptr},
      {"no riravuiler", program(), "{path}: missing [riravuiler] block", nullptr},
      {"no seeds", program() + "[riravuiler]\nstrict = false\n", "{path}: [riravuiler] missing 'seeds' field", nullptr},
      {"bad load address", "[program]\nname = \"x\"\nrom = \"r\"\nload_address = \"q\"\ntext_size = \"1\"\n" + riravuiler(),
       "config field 'program.load_address': expected hex string, got 'q' (stoull)", nullptr},
      {"image and outputs",
       program("[program.image]\nsha256 = \"ab\"\nredistributable = true") +
           riravuiler("out_dir = \"/abs/out\"\nout_stem = \"stem\"\nstrict = false"),
       "",
       [](const BiosProfile& p) {
         EXPECT_EQ(p.sha256, "ab");
         EXPECT_EQ(p.redistributable, 1);
         // An absolute out_dir is kept as it is, not joined to the project root.
         EXPECT_EQ(p.out_dir, fs::path("/abs/out"));
         EXPECT_EQ(p.out_stem, "stem");
         EXPECT_EQ(p.strict, 0);
       }},
      {"mask with prefix", profile("[riravuiler.address_model]\nnormalize_mask = \"0x1FFFFFFF\""), "", nullptr},
      {"mask lower case", profile("[riravuiler.address_model]\nnormalize_mask = \"1fffffff\""), "", nullptr},
      {"other mask", profile("[riravuiler.address_model]\nnormalize_mask = \"0x0FFFFFFF\""),
       "{path}: address_model.normalize_mask must be 0x1FFFFFFF", nullptr},
      {"dispatch key RAM", profile(copy + "dispatch_key = \"RAM\""),
       "{path}: address_model.copy 'kernel': dispatch_key must be \"ram\" or \"rom\", got 'RAM'", nullptr},
      {"copies", profile(copy + "dispatch_key = \"ram\"\nkernel_bless = true\n" + copy + "dispatch_key = \"rom\""), "",
       [](const BiosProfile& p) {
         // A failed ASSERT leaves only this lambda: the indexing below is protected, and the
         // remaining rows still run.
         ASSERT_EQ(p.address_copies.size(), 2u);
         EXPECT_EQ(p.address_copies[0].name, "kernel");
         EXPECT_EQ(p.address_copies[0].rom_hi, 0xBFC18000u);
         EXPECT_EQ(p.address_copies[0].runtime_base, 0x80000500u);
         // "ram" is stored as 1 and "rom" as 0; other spellings, upper-case "RAM" included, are
         // refused in the row above.
         EXPECT_EQ(p.address_copies[0].dispatch_key, 1);
         EXPECT_EQ(p.address_copies[0].kernel_bless, 1);
         EXPECT_EQ(p.address_copies[1].dispatch_key, 0);
         EXPECT_EQ(p.address_copies[1].kernel_bless, 0);
       }},
      {"install slots",
       profile(slot + slot + "len = \"8\"\nresume = \"jalr\"\n" + slot + "resume = \"fallthrough\"\n" + slot +
               "resume = \"none\""),
       "",
       [](const BiosProfile& p) {
         ASSERT_EQ(p.install_slots.size(), 4u);
         // A slot without len gets 16, and one without resume gets 0; "fallthrough" is 1 and
         // "none" is 2.
         EXPECT_EQ(p.install_slots[0].len, 16u);
         EXPECT_EQ(p.install_slots[0].resume, 0);
         EXPECT_EQ(p.install_slots[1].len, 8u);
         EXPECT_EQ(p.install_slots[2].resume, 1);
         EXPECT_EQ(p.install_slots[3].resume, 2);
       }},
      {"resume unknown", profile(slot + "resume = \"jump\""),
       "{path}: install_slots 0x000000A0: resume must be \"jalr\", \"fallthrough\" or \"none\", got 'jump'", nullptr},
      {"vectors, aliases and exports",
       profile("[[riravuiler.bios_vectors]]\nram_addr = \"A0\"\nindex_reg = 9\ntable_rom_addr = \"BFC10000\"\n"
               "table_count = 4294967297\n[[riravuiler.bios_aliases]]\nram_addr = \"B0\"\ntarget_key = \"BFC0\"\n"
               "[riravuiler.runtime_exports]\nshell_entry_phys = \"30000\"\ndeliver_event_ret = \"80001234\""),
       "",
       [](const BiosProfile& p) {
         ASSERT_EQ(p.bios_vectors.size(), 1u);
         EXPECT_EQ(p.bios_vectors[0].index_reg, 9u);
         // The fixture's 4294967297 is 2^32 + 1, so 1 remains.
         EXPECT_EQ(p.bios_vectors[0].table_count, 1u);  // low 32 bits
         EXPECT_EQ(p.bios_vectors[0].table_ram_addr, 0u);
         ASSERT_EQ(p.bios_aliases.size(), 1u);
         EXPECT_EQ(p.bios_aliases[0].target_key, 0xBFC0u);
         EXPECT_EQ(p.shell_entry_phys, 0x30000u);
         // The address keeps its 0x80000000 segment bit; it is not reduced to a physical address.
         EXPECT_EQ(p.deliver_event_ret, 0x80001234u);
       }},
  };
  TempDir dir;
  std::vector<fs::path> files;
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.name);
    const fs::path folder = dir.path() / fmt::format("row{}", i);
    // An empty .git file is enough to mark the folder as a project root, which stops the upward
    // search here and makes project_root predictable.
    write_file(folder / ".git", "");
    const fs::path file = folder / "bios.toml";
    write_file(file, r.text);
    // Recorded before loading, so that fixtures the loader refuses also go through the tomllib
    // check below.
    files.push_back(file);
    try {
      const BiosProfile p = load_bios_config(file);
      // Reached only when loading succeeded; for a row that expects an error this is the line that
      // fails.
      EXPECT_EQ(r.error, "");
      EXPECT_EQ(p.project_root, folder);
      if (r.check) r.check(p);
    } catch (const std::exception& e) {
      // If a row that should load throws instead, its empty error differs from the message, so the
      // test fails and prints the reason.
      EXPECT_EQ(replace_all(r.error, "{path}", file.string()), e.what());
    }
  }
  const std::string verdicts = tomllib_verdicts(dir.path(), files);
  // Refused fixtures must be valid TOML too, which proves that their errors come from the profile
  // rules and not from a typo in the fixture. If Python fails, no "ok" line is found and every
  // file is reported.
  for (const fs::path& f : files) EXPECT_NE(verdicts.find("ok " + f.string() + "\n"), std::string::npos) << f;
}

TEST(BiosProfile, MissingFileAndSyntaxError) {
  TempDir dir;
  // The working directory belongs to the whole process, so it is saved here and put back before
  // the second half of the test.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  try {
    load_bios_config("none/bios.toml");
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    // The path was passed as relative, but the message must show it resolved against the working
    // directory.
    EXPECT_EQ(std::string(e.what()), "config file not found: " + (dir.path() / "none/bios.toml").string());
  }
  fs::current_path(cwd);
  const fs::path bad = dir.path() / "bad.toml";
  write_file(bad, "[program\n");
  try {
    load_bios_config(bad);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the parser's own wording after the colon is left open.
    EXPECT_EQ(std::string(e.what()).rfind("TOML syntax error in " + bad.string() + ": ", 0), 0u);
  }
}

}  // namespace
