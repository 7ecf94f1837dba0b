// The checked TOML reader: whatever the file holds, the read never crashes or
// hangs, what it lets through the library parses without a memory error or a
// stack overflow, a refusal's message is printable text naming the file, and
// the settings reader built on it never throws.
#include <cstring>
#include <exception>

#include "config/toml_file.h"
#include "config/user_settings.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/toml_worst_seeds.h"

namespace {

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

bool printable(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7F) return false;
  }
  return true;
}

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
  std::vector<FuzzSeed> seeds = fuzz_toml_worst_seeds(TrelvanV4::kTomlGameConfigLimits, "worst_game_");
  seeds = fuzz_seeds_with(seeds, fuzz_toml_worst_seeds(TrelvanV4::kTomlSettingsLimits, "worst_settings_"));
  return fuzz_seeds_with(seeds, {
      {"game", bytes("[game]\nname = \"Skarvel\"\nexe = \"SLUS_000.00\"\nload_address = \"0x80010000\"\n"
                     "[controller]\nmultitap_analog = true\n[[draw_distance.clamp]]\naddress = \"0x80012345\"\n"
                     "expected = \"0x24020010\"\n[widescreen.cull]\nkeep = [\"0x1\", \"0x2\"]\n")},
      {"settings", bytes("[video]\nrenderer = \"opengl\"\nsupersampling = 2\nfov_scale = 1.25\n"
                         "[controller]\np1_device = \"keyboard\"\ndeadzone = [3277, 3277]\n")},
      {"strings", bytes("a = \"\"\"\n[x]\n\"\"\"\nb = '''q'''''\nc = \"\\u00e9\\\"\"\nd = 'caf\xC3\xA9'\n")},
      {"nesting", bytes("x = [[[[[[[[{a = {b.c.d = [1, [2, {e = 3}]]}}]]]]]]]]\n[a.b.c.d.e.f]\ng.h.i = 1\n")},
      {"crlf", bytes("[game]\r\nname = \"x\"\r\n# comment\r\n")},
  });
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz_write_file("input.toml", data, size);
  const TrelvanV4::TomlFileText file = TrelvanV4::toml_file_read(path);
  if (file.status == TrelvanV4::TomlFileStatus::ok) {
    if (file.text.size() != size || std::memcmp(file.text.data(), data, size) != 0) fuzz_fail("text not read whole");
    // Text the settings reader lets through too is parsed there, by the same
    // parse: a second one here would double the run and find nothing new.
    const bool settings_parse = size <= TrelvanV4::kTomlSettingsLimits.max_bytes &&
                                TrelvanV4::toml_text_problem(file.text, TrelvanV4::kTomlSettingsLimits).empty();
    if (!settings_parse) {
      try {
        TrelvanV4::toml_text_parse(file.text, path);
      } catch (const std::exception&) {
      }
    }
  } else if (file.message.rfind(path + ": ", 0) != 0 || !printable(file.message)) {
    fuzz_fail("refusal message does not name the file in plain text");
  }
  const TrelvanV4::UserSettings settings = TrelvanV4::load_user_settings(path);
  // Past its byte limit a settings file is "far too large" to read; within
  // it, a regular file is always read.
  if (settings.read_failed && size <= TrelvanV4::kTomlSettingsLimits.max_bytes) {
    fuzz_fail("a regular file counted as unreadable");
  }
  return 0;
}
