// Translation tables: the input is one table file of the "translations"
// folder, loaded for the language "en" from a clean state. Whatever it holds,
// the load ends; every VRAM patch kept lies inside VRAM with as many expected
// and replacement pixels as its rectangle, and every glyph label is at least
// as wide as its source bytes.
#include <filesystem>

#include "content/content_hooks.h"
#include "content/text_xlate.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/toml_worst_seeds.h"

namespace {

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
  return fuzz_seeds_with(fuzz_toml_worst_seeds(kTextXlateTableLimits, "worst_"), {
      {"entries", bytes("[[entry]]\nsrc_hex = \"4142\"\nen = \"from one\"\nterm = \"ffff\"\nram_addr = 0x80010000\n"
                        "[[entry]]\nsrc_hex = \"41\"\nen = \"x\"\nfr = \"y\"\nterm = \"none\"\n")},
      {"glyphs", bytes("[[glyph_label]]\naddr = 0x80020000\nsrc_hex = \"414243\"\nen = \"abc\"\nwidth = 4\n"
                       "[[msg_sep]]\naddr = 0x80010000\n[[msg_sep]]\naddr = 0\n")},
      {"vram", bytes("[[vram_patch]]\nx = 4\ny = 5\nw = 1\nh = 2\nsrc_hex = \"01020304\"\nen_hex = \"05060708\"\n"
                     "[[vram_patch]]\nx = 1023\ny = 511\nw = 1\nh = 1\nsrc_hex = \"0102\"\nen_hex = \"0304\"\n")},
      {"mixed", bytes("entry = 5\nmsg_sep = \"x\"\n[[glyph_label]]\naddr = -1\nsrc_hex = \"zz\"\n")},
  });
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string root = [] {
    std::error_code ec;
    std::filesystem::create_directories(fuzz_scratch_dir() + "/translations", ec);
    return fuzz_scratch_dir();
  }();
  fuzz_write_file("translations/table.toml", data, size);
  text_xlate_reset_for_tests();
  text_xlate_init(root.c_str(), "en");
  TextXlateView view;
  text_xlate_view(&view);
  for (const TextXlateVramView& v : view.vpatches) {
    if (v.x < 0 || v.y < 0 || v.w < 1 || v.h < 1 || v.x + v.w > 1024 || v.y + v.h > 512) {
      fuzz_fail("a VRAM patch outside VRAM");
    }
    const size_t pixels = size_t(v.w) * size_t(v.h);
    if (v.expect.size() != pixels || v.repl.size() != pixels) fuzz_fail("a VRAM patch of another size");
  }
  for (const TextXlateGlyphView& g : view.glyphs) {
    if (g.width < g.src.size()) fuzz_fail("a glyph label narrower than its source");
  }
  return 0;
}
