// The [controller] line edit of game.toml: (input, output) pairs, each output
// read back by tomllib, plus the refusals that leave the file untouched.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <iterator>

#include "config/game_toml_edit.h"
#include "config_test_support.h"

using namespace TrelvanV4;
using namespace config_test;
namespace fs = std::filesystem;

namespace {

TEST(GameTomlEdit, InputOutputPairs) {
  struct Row {
    const char* name;
    std::string key;
    bool value;
    std::string input;
    std::string output;
    bool valid_toml = true;  // false where the input already names [controller] in a form TOML also reads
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
       "[controller]\nmultitap_analog = true\n"},
      {"commented key line", "multitap_analog", true, "[controller]\np1_mode = \"analog\"\n# multitap_analog = false\n",
       "[controller]\np1_mode = \"analog\"\n# multitap_analog = false\nmultitap_analog = true\n"},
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
      {"blanks inside brackets do not match", "multitap_analog", true, "[ controller ]\n",
       "[ controller ]\n\n[controller]\nmultitap_analog = true\n", false},
      {"double bracket does not match", "multitap_analog", true, "[[controller]]\n",
       "[[controller]]\n\n[controller]\nmultitap_analog = true\n", false},
      {"CRLF with the section", "multitap_analog", true, "[game]\r\nname = \"x\"\r\n[controller]\r\nmultitap_analog = false\r\n",
       "[game]\nname = \"x\"\n[controller]\nmultitap_analog = true\n"},
      {"CRLF without the section", "multitap_analog", true, "[game]\r\nname = \"x\"\r\n",
       "[game]\r\nname = \"x\"\r\n\n[controller]\nmultitap_analog = true\n"},
      {"two headers: only the first", "multitap_analog", true,
       "[controller]\ndeadzone = 1\n[video]\n[controller]\nmultitap_analog = false\n",
       "[controller]\ndeadzone = 1\nmultitap_analog = true\n[video]\n[controller]\nmultitap_analog = false\n", false},
      {"spaced and quoted key forms", "multitap_analog", true,
       "[controller]\n\"multitap_analog\"\t = false\n",
       "[controller]\nmultitap_analog = true\n"},
      {"single-quoted key", "multitap_analog", true, "[controller]\n'multitap_analog'   =false\n",
       "[controller]\nmultitap_analog = true\n"},
      {"empty file", "multitap_analog", true, "", "\n[controller]\nmultitap_analog = true\n"},
  };
  TempDir dir;
  std::vector<fs::path> outputs;
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.name);
    const fs::path p = dir.path() / fmt::format("row{}", i) / "game.toml";
    write_file(p, r.input);
    EXPECT_TRUE(upsert_game_toml_controller_bool(p, r.key, r.value));
    EXPECT_EQ(read_file(p), r.output);
    outputs.push_back(p);
  }
  // Every output parses, and the first [controller] table holds the value.
  const fs::path out = dir.path() / "values.txt";
  std::vector<std::string> args{"-c",
                                "import sys, tomllib\n"
                                "for p, k in zip(sys.argv[1::2], sys.argv[2::2]):\n"
                                "    try:\n"
                                "        d = tomllib.load(open(p, 'rb'))\n"
                                "        c = d['controller']\n"
                                "        print(p, repr(c[0][k] if isinstance(c, list) else c[k]))\n"
                                "    except Exception as e:\n"
                                "        print(p, 'error', type(e).__name__)\n"};
  for (size_t i = 0; i < outputs.size(); ++i) {
    args.push_back(outputs[i].string());
    args.push_back(rows[i].key);
  }
  ASSERT_EQ(run_python(args, out), 0);
  const std::string values = read_file(out);
  for (size_t i = 0; i < outputs.size(); ++i) {
    const std::string expected = rows[i].valid_toml ? (rows[i].value ? " True\n" : " False\n") : " error ";
    EXPECT_NE(values.find(outputs[i].string() + expected), std::string::npos) << rows[i].name << "\n" << values;
  }
}

TEST(GameTomlEdit, RefusalsLeaveTheFileAlone) {
  TempDir dir;
  const fs::path p = dir.path() / "game.toml";
  write_file(p, "[controller]\nmultitap_analog = false\n");
  EXPECT_FALSE(upsert_game_toml_controller_bool(p, "", true));
  EXPECT_EQ(read_file(p), "[controller]\nmultitap_analog = false\n");

  // A game.toml that exists but cannot be read is not replaced.
  const fs::path unreadable = dir.path() / "dir.toml";
  fs::create_directory(unreadable);
  EXPECT_FALSE(upsert_game_toml_controller_bool(unreadable, "multitap_analog", true));
  EXPECT_TRUE(fs::is_directory(unreadable));

  // A failed write keeps the old text and leaves no temporary behind.
  {
    FileSizeLimit limit(8);
    EXPECT_FALSE(upsert_game_toml_controller_bool(p, "multitap_analog", true));
  }
  EXPECT_EQ(read_file(p), "[controller]\nmultitap_analog = false\n");
  EXPECT_EQ(count_files(dir.path()), 1u);

  // A missing file counts as empty.
  const fs::path fresh = dir.path() / "new.toml";
  EXPECT_TRUE(upsert_game_toml_controller_bool(fresh, "multitap_analog", false));
  EXPECT_EQ(read_file(fresh), "\n[controller]\nmultitap_analog = false\n");
}

}  // namespace
