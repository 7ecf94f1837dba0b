// The game.toml [controller] line edit. The first byte picks the key and the
// value, the rest is the file. Properties: an edit is given only for a valid
// file, reads back with the key set and every other key unchanged; a valid
// file without any controller key is always edited (the table is appended).
#include <optional>

#include "config/game_toml_edit.h"
#include "config/toml_file.h"
#include "config/toml_read.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/toml_worst_seeds.h"

namespace {

std::vector<uint8_t> bytes(uint8_t pick, const std::string& s) {
  std::vector<uint8_t> out{pick};
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
  // The first byte picks the key and value edited.
  return fuzz_seeds_with(fuzz_toml_worst_seeds(TrelvanV4::kTomlGameConfigLimits, "worst_", std::string(1, '\0')), {
      {"section", bytes(0, "[game]\nname = \"x\"\n[controller]\nmultitap = true\nmultitap_analog = false\n[video]\n")},
      {"spaced_header", bytes(1, "[ controller ]\ndeadzone = 5\n")},
      {"inline_table", bytes(2, "controller = { multitap = true }\n")},
      {"multi_line_array", bytes(3, "[controller]\nports = [\n  1,\n  2,\n]\n[video]\nvsync = \"on\"\n")},
      {"header_in_string", bytes(4, "[game]\nnote = \"\"\"\n[controller]\nmultitap_analog = false\n\"\"\"\n")},
      {"key_in_string", bytes(5, "[controller]\nnote = '''\nmultitap_analog = false\n'''\n")},
      {"crlf", bytes(0, "[game]\r\nname = \"x\"\r\n[controller]\r\nmultitap_analog = false\r\n")},
      {"none", bytes(1, "[game]\nratio = nan\n")},
  });
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kKeys[] = {"multitap_analog", "multitap", "deadzone", "p1_mode"};
  const std::string key = kKeys[(data[0] >> 1) % 4];
  const bool value = (data[0] & 1) != 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // The file and the edited text as the edit read them: parsing either again
  // here would add a third to the run's cost (the library's parse is nearly
  // all of it) and check nothing more, the same reader on the same text.
  TrelvanV4::GameTomlBoolEdit edit = TrelvanV4::game_toml_controller_bool_edit_read(text, key, value);
  const std::optional<std::string>& edited = edit.edited;
  const std::optional<toml::value>& before = edit.before;
  if (!before) {
    if (edited) fuzz_fail("a file that is not TOML was edited");
    return 0;
  }
  if (!edited) {
    // A file at its value limit has no room for the table and key the edit
    // adds: refusing it is right, the next read would refuse the result.
    const bool room = TrelvanV4::toml_text_problem(text + "\n[controller]\n" + key + " = true\n").empty();
    if (room && before->is_table() && before->as_table().count("controller") == 0) {
      fuzz_fail("a plain file was refused");
    }
    return 0;
  }
  std::optional<toml::value>& after = edit.after;
  if (!after) fuzz_fail("the edit made the file unreadable");
  toml::table& root = after->as_table();
  const auto controller = root.find("controller");
  if (controller == root.end() || !controller->second.is_table()) fuzz_fail("no [controller] table after the edit");
  toml::table& table = controller->second.as_table();
  const auto set = table.find(key);
  if (set == table.end() || !set->second.is_boolean() || set->second.as_boolean() != value) fuzz_fail("key not set");
  table.erase(set);
  // Every other key as it was: the edit's own key taken out of both sides.
  toml::value want = *before;
  const auto old_controller = want.as_table().find("controller");
  if (old_controller == want.as_table().end()) {
    if (!table.empty()) fuzz_fail("the appended table holds more than the key");
    root.erase(controller);
  } else {
    old_controller->second.as_table().erase(key);
  }
  if (!TrelvanV4::toml_same_value(*after, want)) fuzz_fail("another key changed");
  return 0;
}
