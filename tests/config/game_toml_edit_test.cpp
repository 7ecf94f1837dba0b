// The [controller] line edit of game.toml: (input, output) pairs, each output
// read back by tomllib, plus the refusals that leave the file untouched.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <iterator>

#include "config/game_toml_edit.h"
#include "config/toml_file.h"
#include "config_test_support.h"

using namespace TrelvanV4;
using namespace config_test;
namespace fs = std::filesystem;

namespace {

// Runs in two passes. The first loop edits one file per row and compares bytes and the return
// value; the second part hands the edited files to Python, so a result that matches its row but is
// not the intended TOML still fails. A new row needs no other change, as both passes work from the
// table.
TEST(GameTomlEdit, InputOutputPairs) {
  struct Row {
    const char* name;
    std::string key;
    bool value;
    std::string input;
    std::string output;  // the input itself where the edit is refused
    // Rows are filled by position, so a refused row has to give an output before it can say false.
    // That output is "" and is not looked at: the comparison below falls back to the input when
    // edited is false.
    bool edited = true;
  } rows[] = {
      {"no section, no final line feed", "multitap_analog", true, "[game]\nname = \"x\"",
       "[game]\nname = \"x\"\n\n[controller]\nmultitap_analog = true\n"},
      {"no section", "multitap_analog", false, "[game]\nname = \"x\"\n",
       "[game]\nname = \"x\"\n\n[controller]\nmultitap_analog = false\n"},
      {"second key line replaced", "multitap_analog", false,
       "[controller]\nmultitap = true\nmultitap_analog = true\ndeadzone = 5\n[video]\n",
       "[controller]\nmultitap = true\nmultitap_analog = false\ndeadzone = 5\n[video]\n"},
      {"indented, no blanks, trailing comment", "multitap_analog", true,
       "[controller]\n  multitap_analog=false # old\n",
       "[controller]\n  multitap_analog=true # old\n"},
      {"commented key line", "multitap_analog", true, "[controller]\np1_mode = \"analog\"\n# multitap_analog = false\n",
       "[controller]\np1_mode = \"analog\"\nmultitap_analog = true\n# multitap_analog = false\n"},
      {"blank lines before the next section", "multitap_analog", true,
       "[controller]\ndeadzone = 5\n\n\n[video]\nvsync = \"on\"\n",
       "[controller]\ndeadzone = 5\nmultitap_analog = true\n\n\n[video]\nvsync = \"on\"\n"},
      {"multitap does not match multitap_analog", "multitap", true, "[controller]\nmultitap_analog = false\n",
       "[controller]\nmultitap_analog = false\nmultitap = true\n"},
      {"empty section", "multitap_analog", true, "[controller]\n\n[video]\n",
       "[controller]\nmultitap_analog = true\n\n[video]\n"},
      {"header with a comment", "multitap_analog", true, "[controller] # pads\n",
       "[controller] # pads\nmultitap_analog = true\n"},
      {"dotted header does not match", "multitap_analog", true, "[controller.x]\ny = 1\n",
       "[controller.x]\ny = 1\n\n[controller]\nmultitap_analog = true\n"},
      {"blanks inside the brackets", "multitap_analog", true, "[ controller ]\ndeadzone = 5\n",
       "[ controller ]\ndeadzone = 5\nmultitap_analog = true\n"},
      {"quoted header name", "multitap_analog", false, "[\t\"controller\" ]\nmultitap_analog = true\n",
       "[\t\"controller\" ]\nmultitap_analog = false\n"},
      {"CRLF with the section", "multitap_analog", true, "[game]\r\nname = \"x\"\r\n[controller]\r\nmultitap_analog = false\r\n",
       "[game]\r\nname = \"x\"\r\n[controller]\r\nmultitap_analog = true\r\n"},
      {"CRLF without the section", "multitap_analog", true, "[game]\r\nname = \"x\"\r\n",
       "[game]\r\nname = \"x\"\r\n\r\n[controller]\r\nmultitap_analog = true\r\n"},
      {"spaced and quoted key forms", "multitap_analog", true,
       "[controller]\n\"multitap_analog\"\t = false\n",
       "[controller]\n\"multitap_analog\"\t = true\n"},
      {"single-quoted key", "multitap_analog", true, "[controller]\n'multitap_analog'   =false\n",
       "[controller]\n'multitap_analog'   =true\n"},
      {"empty file", "multitap_analog", true, "", "[controller]\nmultitap_analog = true\n"},
      {"dotted controller keys", "multitap_analog", true, "controller.multitap = true  # mine\n[game]\n",
       "controller.multitap = true  # mine\ncontroller.multitap_analog = true\n[game]\n"},
      {"a dotted key of its own, changed", "multitap_analog", false, "controller . multitap_analog = true # on\n",
       "controller . multitap_analog = false # on\n"},
      {"an escaped quoted key", "multitap_analog", false, "[controller]\n\"multitap\\u005Fanalog\" = true\n",
       "[controller]\n\"multitap\\u005Fanalog\" = false\n"},
      {"multi-line array last in the section", "multitap_analog", true,
       "[controller]\nports = [\n  1,\n  2,\n]\n[video]\n",
       "[controller]\nports = [\n  1,\n  2,\n]\nmultitap_analog = true\n[video]\n"},
      {"the key's own value over several lines", "multitap_analog", true,
       "[controller]\nmultitap_analog = [\n  false,\n]\ndeadzone = 5\n",
       "[controller]\nmultitap_analog = true\ndeadzone = 5\n"},
      {"[controller] inside a multi-line string", "multitap_analog", true,
       "[game]\nnote = \"\"\"\n[controller]\nmultitap_analog = false\n\"\"\"\n",
       "[game]\nnote = \"\"\"\n[controller]\nmultitap_analog = false\n\"\"\"\n\n[controller]\nmultitap_analog = true\n"},
      {"the key inside a multi-line literal string", "multitap_analog", true,
       "[controller]\nnote = '''\nmultitap_analog = false\n'''\n",
       "[controller]\nnote = '''\nmultitap_analog = false\n'''\nmultitap_analog = true\n"},
      {"a NaN elsewhere still compares equal", "multitap_analog", true, "[game]\nratio = nan\n",
       "[game]\nratio = nan\n\n[controller]\nmultitap_analog = true\n"},
      // Refused: the line rule cannot set the key, or the text is not TOML.
      {"inline controller table", "multitap_analog", true, "controller = { multitap = true }\n", "", false},
      {"controller is not a table", "multitap_analog", true, "controller = 5\n", "", false},
      {"array of controller tables", "multitap_analog", true, "[[controller]]\n", "", false},
      {"two [controller] headers", "multitap_analog", true,
       "[controller]\ndeadzone = 1\n[video]\n[controller]\nmultitap_analog = false\n", "", false},
      {"not TOML", "multitap_analog", true, "[controller\n", "", false},
      {"key that is not bare", "multitap analog", true, "[controller]\n", "", false},
      {"empty key", "", true, "[controller]\n", "", false},
  };
  TempDir dir;
  // outputs and edited_rows grow together: outputs[n] is the file of rows[edited_rows[n]]. The
  // refused rows stand last in the table, so n and edited_rows[n] happen to be equal, but the
  // stored index keeps the pairing right if a refused row is placed among the others.
  std::vector<fs::path> outputs;
  std::vector<size_t> edited_rows;
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.name);
    // A folder per row lets the count below expect exactly one file; in a shared folder the
    // earlier rows would be counted too. Nothing here creates the folder, so write_file has to.
    const fs::path p = dir.path() / fmt::format("row{}", i) / "game.toml";
    write_file(p, r.input);
    // EXPECT rather than ASSERT, so one failing row does not hide the results of the rows after
    // it; SCOPED_TRACE names the row in the failure.
    EXPECT_EQ(upsert_game_toml_controller_bool(p, r.key, r.value), r.edited);
    EXPECT_EQ(read_file(p), r.edited ? r.output : r.input);
    EXPECT_EQ(count_files(p.parent_path()), 1u);  // no temporary left behind
    // Refused files stay out of the Python pass: some are not TOML, and the others do not give the
    // asked value under a [controller] table.
    if (!r.edited) continue;
    outputs.push_back(p);
    edited_rows.push_back(i);
  }
  // Every output is read by a second parser, whose [controller] table holds
  // the value.
  const fs::path out = dir.path() / "values.txt";
  // With -c, sys.argv[0] is "-c" itself, so the paths sit at 1, 3, 5 and the keys at 2, 4, 6,
  // which is what the two slices pick out. A file that fails to load, or has no such key, prints
  // an error line instead of ending the script, so the files after it are still read and the
  // failure shows up as a missing value line further down.
  std::vector<std::string> args{"-c",
                                "import sys, tomllib\n"
                                "for p, k in zip(sys.argv[1::2], sys.argv[2::2]):\n"
                                "    try:\n"
                                "        print(p, repr(tomllib.load(open(p, 'rb'))['controller'][k]))\n"
                                "    except Exception as e:\n"
                                "        print(p, 'error', type(e).__name__)\n"};
  // Path first, then key: the script's slices depend on this strict alternation, and a single
  // extra argument would shift all pairs after it.
  for (size_t n = 0; n < outputs.size(); ++n) {
    args.push_back(outputs[n].string());
    args.push_back(rows[edited_rows[n]].key);
  }
  // ASSERT, because without a finished script the text in out says nothing about the rows, and
  // each lookup below would fail for the same reason.
  ASSERT_EQ(run_python(args, out), 0);
  const std::string values = read_file(out);
  for (size_t n = 0; n < outputs.size(); ++n) {
    const Row& r = rows[edited_rows[n]];
    // Python prints booleans as True and False. For the row at index 1, which sets false, the line
    // sought ends in "row1/game.toml False". The line feed closes the match, and the file name
    // after the row number keeps row1 from matching the line of row10.
    EXPECT_NE(values.find(outputs[n].string() + (r.value ? " True\n" : " False\n")), std::string::npos)
        << r.name << "\n" << values;
  }
}

// A game.toml kept behind a link (relative, or a chain of two) is edited
// where it lies: the link stays a link and nothing is left beside either.
TEST(GameTomlEdit, LinkedFileIsEditedAtItsTarget) {
  TempDir dir;
  const fs::path real = dir.path() / "real" / "game.toml";
  write_file(real, "[controller]\nmultitap_analog = false\n");
  fs::create_directories(dir.path() / "game");
  const fs::path link = dir.path() / "game" / "game.toml";
  // A relative target is resolved from the folder that holds the link, not from the working
  // directory: game/ plus ../real/game.toml gives real/game.toml. An edit that reads the link's
  // text and opens it as it stands would miss the file.
  fs::create_symlink("../real/game.toml", link);
  const fs::path second = dir.path() / "second.toml";
  fs::create_symlink(link, second);

  EXPECT_TRUE(upsert_game_toml_controller_bool(link, "multitap_analog", true));
  // is_symlink looks at the link itself. Renaming a finished temporary over the link path would
  // leave a regular file here and the old text in real, which this check and the next one tell
  // apart.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(real), "[controller]\nmultitap_analog = true\n");
  // Goes through two links, second to link to real, and sets the value back to false. The flip
  // matters: asking for true again would leave the text as it is and prove nothing about the
  // chain.
  EXPECT_TRUE(upsert_game_toml_controller_bool(second, "multitap_analog", false));
  EXPECT_TRUE(fs::is_symlink(second));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(real), "[controller]\nmultitap_analog = false\n");
  EXPECT_EQ(count_files(real.parent_path()), 1u);
  // directory_iterator yields links as well as files, so the one entry expected is the link. A
  // temporary made beside the link instead of beside the real file would raise this to 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(link.parent_path()), fs::directory_iterator()), 1);

  // A loop of links names no file: refused, both links kept.
  const fs::path a = dir.path() / "a.toml", b = dir.path() / "b.toml";
  // A symlink can be made before its target exists, so a can point at b first. After the second
  // call each points at the other.
  fs::create_symlink("b.toml", a);
  fs::create_symlink("a.toml", b);
  EXPECT_FALSE(upsert_game_toml_controller_bool(a, "multitap_analog", true));
  // Checked with is_symlink because it does not follow the link; a check that did would run into
  // the loop and fail.
  EXPECT_TRUE(fs::is_symlink(a));
  EXPECT_TRUE(fs::is_symlink(b));
}

// A file is written only when the edit changes what it means, and only
// within the size its reader takes: a missing key already means the reader's
// default, and an edit past the cap is refused with the old file kept.
TEST(GameTomlEdit, OnlyAChangeWithinTheReadersCapIsWritten) {
  // Taken from the reader's own limits, so the two rows at the cap move with it if it changes.
  const size_t cap = kTomlGameConfigLimits.max_bytes;
  const std::string key_false = "[controller]\nmultitap_analog = false\n";
  // This text is 36 bytes long and key_false is 37. of_size adds "#", bytes - 38 times "x" and a
  // line feed, so it needs at least 38 bytes; below that the unsigned subtraction wraps round.
  // Changing true to false in of_size(cap - 1) lands on cap exactly, and in of_size(cap) on cap +
  // 1, which is the size the refusal names.
  const std::string key_true = "[controller]\nmultitap_analog = true\n";
  // A file of `bytes` bytes setting the key true; "false" is one byte longer.
  const auto of_size = [&](size_t bytes) { return key_true + "#" + std::string(bytes - key_true.size() - 2, 'x') + "\n"; };
  struct Row {
    const char* name;
    std::optional<std::string> before;  // none: no file
    bool value;
    // What the reader takes a missing key to mean. With true here and true asked for, the file
    // already says the right thing and is left as it is; with no value here, a missing key is
    // written whatever is asked for.
    std::optional<bool> missing_reads_as;
    // Success means the file now reads as asked, not that it was written: the rows that ask for
    // the default expect true and an unchanged file.
    bool ok;
    std::optional<std::string> after;  // none: no file
    std::string why = {};
  } rows[] = {
      {"no key, the default asked for", std::string("[game]\nname = \"x\"\n"), true, true, true,
       std::string("[game]\nname = \"x\"\n")},
      {"empty section, the default asked for", key_false.substr(0, 13), true, true, true, key_false.substr(0, 13)},
      {"no file, the default asked for", std::nullopt, true, true, true, std::nullopt},
      {"no key, the other value", std::string("[controller]\n"), false, true, true, key_false},
      {"the key set otherwise", key_false, true, true, true, std::string("[controller]\nmultitap_analog = true\n")},
      {"no key, no default given", std::string("[controller]\n"), true, std::nullopt, true,
       std::string("[controller]\nmultitap_analog = true\n")},
      {"not TOML, the default asked for", std::string("[controller\n"), true, true, false,
       std::string("[controller\n"), "the file could not be edited safely"},
      {"edited to the cap exactly", of_size(cap - 1), false, std::nullopt, true,
       key_false + of_size(cap - 1).substr(key_true.size())},
      {"edited one byte past the cap", of_size(cap), false, std::nullopt, false, of_size(cap),
       "it would grow to " + std::to_string(cap + 1) + " bytes, larger than the " + std::to_string(cap) +
           " bytes any such file needs"},
  };
  TempDir dir;
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.name);
    const fs::path p = dir.path() / fmt::format("row{}", i) / "game.toml";
    // A row without a before text never calls write_file, yet its folder has to exist for the
    // count at the end, which expects 0 files there.
    fs::create_directories(p.parent_path());
    if (r.before) write_file(p, *r.before);
    std::string why;
    // gtest allows one stderr capture at a time, so each start must be matched by a
    // GetCapturedStderr before the next row. The captured text is dropped, as this test reads the
    // reason from why.
    testing::internal::CaptureStderr();
    EXPECT_EQ(upsert_game_toml_controller_bool(p, "multitap_analog", r.value, &why, r.missing_reads_as), r.ok);
    testing::internal::GetCapturedStderr();
    // Rows that succeed expect an empty string, so an edit must not leave a reason behind when it
    // returns true.
    EXPECT_EQ(why, r.why);
    // Asking for the default where there is no file must not create one.
    EXPECT_EQ(fs::exists(p), r.after.has_value());
    if (r.after) {
      // Compared whole but shown by size: the rows at the cap are large.
      const std::string after = read_file(p);
      EXPECT_TRUE(after == *r.after) << after.size() << " bytes, not " << r.after->size();
    }
    EXPECT_EQ(count_files(p.parent_path()), r.after ? 1u : 0u);  // no temporary left behind
  }
}

TEST(GameTomlEdit, RefusalsLeaveTheFileAlone) {
  TempDir dir;
  // Shared by the first check and the failed write further down, which both expect the false text,
  // so nothing in between may change this file.
  const fs::path p = dir.path() / "game.toml";
  write_file(p, "[controller]\nmultitap_analog = false\n");
  EXPECT_FALSE(upsert_game_toml_controller_bool(p, "", true));
  EXPECT_EQ(read_file(p), "[controller]\nmultitap_analog = false\n");

  // A game.toml that exists but cannot be read, or is not text, is not
  // replaced, and the player is told why the setting was not saved.
  struct Refusal {
    const char* name;
    // Puts something at a path whose folder exists and which is itself still free. It returns void
    // because ASSERT_EQ in the FIFO entry needs that; a failure there leaves only the lambda, not
    // the test.
    std::function<void(const fs::path&)> make;
  } refusals[] = {
      {"folder", [](const fs::path& q) { fs::create_directory(q); }},
      {"FIFO", [](const fs::path& q) { ASSERT_EQ(::mkfifo(q.c_str(), 0600), 0); }},
      {"not UTF-8", [](const fs::path& q) { write_file(q, "[controller]\nname = \"\xFF\"\n"); }},
      {"control byte", [](const fs::path& q) { write_file(q, std::string("[controller]\n\x01\n")); }},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    const fs::path q = dir.path() / "refused" / (std::string(r.name) + ".toml");
    fs::create_directories(q.parent_path());
    r.make(q);
    // symlink_status gives the type without opening the path. That matters for the FIFO, where a
    // plain open for reading waits until a writer appears; for the same reason the text is read
    // only from regular files.
    const fs::file_type type = fs::symlink_status(q).type();
    const std::string before = type == fs::file_type::regular ? read_file(q) : "";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(upsert_game_toml_controller_bool(q, "multitap_analog", true));
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind with start 0 can match only at the beginning, so this is a starts-with test. The text
    // after the prefix is the reason, which differs by case and is not pinned here.
    EXPECT_EQ(err.rfind("trelvan: " + q.string() + ": [controller] multitap_analog not saved: ", 0), 0u) << err;
    // The first mention of the path begins at offset 9, after "trelvan: ". Searching from the
    // path's own length on skips that one and finds a second mention, such as a reason that
    // repeats the path.
    EXPECT_EQ(err.find(q.string(), q.string().size()), std::string::npos) << "the path once: " << err;
    EXPECT_EQ(fs::symlink_status(q).type(), type);
    if (type == fs::file_type::regular) {
      EXPECT_EQ(read_file(q), before);
    }
  }

  // A failed write keeps the old text and leaves no temporary behind.
  {
    // The edited text is 36 bytes, well over 8. The block ends the life of limit before the
    // checks, and before new.toml below, whose 37 bytes must be writable again.
    FileSizeLimit limit(8);
    EXPECT_FALSE(upsert_game_toml_controller_bool(p, "multitap_analog", true));
  }
  EXPECT_EQ(read_file(p), "[controller]\nmultitap_analog = false\n");
  // The folder "refused" lies in dir too, so the 1 depends on count_files leaving out folders and
  // what is inside them. The check has to come before new.toml is made, which would be a second
  // file.
  EXPECT_EQ(count_files(dir.path()), 1u);

  // A missing file counts as empty.
  const fs::path fresh = dir.path() / "new.toml";
  // No default is passed, so the key is written although the file is missing; with a default of
  // false the same request would create nothing.
  EXPECT_TRUE(upsert_game_toml_controller_bool(fresh, "multitap_analog", false));
  EXPECT_EQ(read_file(fresh), "[controller]\nmultitap_analog = false\n");
}

}  // namespace
