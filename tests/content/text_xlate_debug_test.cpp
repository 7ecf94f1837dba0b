// The translation debug view: every sub's JSON, read back by Python's json
// module; texts from tables and PSX_LANG escaped; the byte limits of the
// lists and the returned length with small buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "content/text_xlate.h"
#include "content/text_xlate_test_support.h"
#include "core/memory.h"
#include "dyncode/dyncode_hooks.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"
#include "support/guest_machine.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using xlate_test::Bytes;
using xlate_test::hex;

constexpr u32 kFn = 0x80040000;

using xlate_test::view_json;

// Python's json over one text per line: each line answers "ok" plus what the
// expression `pick` (over the parsed value v) gives, or "bad".
std::vector<std::string> python_json(const std::vector<std::string>& texts, const std::string& pick = "''") {
  test_support::TempDir tmp("skarvel-xlate-json");
  const auto in = tmp.path() / "in.txt", out = tmp.path() / "out.txt";
  {
    std::ofstream f(in, std::ios::binary);
    for (const std::string& t : texts) f << t << "\n";
  }
  const std::string prog =
      "import sys, json\n"
      "for line in open(sys.argv[1], 'rb').read().decode('utf-8').split('\\n')[:-1]:\n"
      "    try:\n"
      "        v = json.loads(line)\n"
      "    except ValueError:\n"
      "        print('bad'); continue\n"
      "    print('ok ' + json.dumps(" + pick + "))\n";
  std::vector<std::string> lines;
  if (config_test::run_python({"-c", prog, in.string()}, out) != 0) return lines;
  std::istringstream s(config_test::read_file(out));
  for (std::string l; std::getline(s, l);) lines.push_back(l);
  return lines;
}

class XlateDebug : public xlate_test::GuestTables {
 protected:
  void SetUp() override {
    GuestTables::SetUp();
    // "vpatch" reads VRAM through the renderer.
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_init();
  }
  // Puts a string between 0x00 bytes and has a dispatch see it in a0.
  void sight(u32 addr, const Bytes& s) {
    u8* ram = memory_get_ram_ptr();
    ram[(addr - 1) & g_psx_ram_mask] = 0;
    for (size_t i = 0; i < s.size(); ++i) ram[(addr + i) & g_psx_ram_mask] = s[i];
    ram[(addr + s.size()) & g_psx_ram_mask] = 0;
    machine.ctx.r[4] = addr;
    machine.ctx.r[5] = machine.ctx.r[6] = machine.ctx.r[7] = 0x1F800000;
    fntrace_record(&machine.ctx, kFn);
  }
  // n bytes of hiragana pairs (n even).
  static Bytes kana(size_t n, u8 first = 0xA0) {
    Bytes b;
    for (size_t i = 0; i < n / 2; ++i) b.insert(b.end(), {0x82, static_cast<u8>(first + (i % 0x50))});
    return b;
  }
};

TEST_F(XlateDebug, NoFolderGivesApplyFalseAndZeroCounts) {
  const std::string s = view_json("stats");
  EXPECT_EQ(s,
            "{\"lang\":\"en\",\"apply\":false,\"capture\":false,\"table_entries\":0,\"distinct_captured\":0,"
            "\"calls\":0,\"hits\":0,\"glyph_labels\":0,\"glyph_patched\":0,\"glyph_pending\":0,\"vram_patches\":0,"
            "\"vram_applied\":0,\"msg_inplace\":0,\"msg_inplace_patched\":0,\"msg_inplace_pending\":0}");
  EXPECT_EQ(view_json(nullptr), s);
  EXPECT_EQ(view_json("vpatch"), "{\"applied_now\":0,\"patches\":[]}");
  EXPECT_EQ(view_json("glyph"), "[]");
  EXPECT_EQ(view_json("todo"), "[]");
}

TEST_F(XlateDebug, NullBufferOrNoRoomWritesNothing) {
  char c = 'Z';
  EXPECT_EQ(text_xlate_debug_json("stats", nullptr, 100), 0);
  EXPECT_EQ(text_xlate_debug_json("stats", &c, 0), 0);
  EXPECT_EQ(text_xlate_debug_json("stats", &c, -5), 0);
  EXPECT_EQ(c, 'Z');
}

TEST_F(XlateDebug, ReloadWithNoUsableEntryPrintsTheSummary) {
  tables("[[entry]]\nsrc_hex = \"zz\"\nen = \"x\"\n");
  testing::internal::CaptureStderr();
  const std::string r = view_json("reload");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r, "{\"reloaded\":true,\"entries\":0}");
  EXPECT_EQ(err, xlate_test::summary(0, 0, 0, 0, 1, root.dir().string(), "en", false));
}

TEST_F(XlateDebug, VpatchWithApplyOnListsPatchesThatDoNotMatch) {
  // Apply is on; VRAM does not hold the expected pixels, so none is written.
  tables("[[vram_patch]]\nx = 10\ny = 20\nw = 1\nh = 1\nsrc_hex = \"3412\"\nen_hex = \"7856\"\n");
  EXPECT_EQ(view_json("vpatch"),
            "{\"applied_now\":0,\"patches\":[{\"x\":10,\"y\":20,\"w\":1,\"h\":1,\"applied\":0}]}");
}

TEST_F(XlateDebug, CaptureShowsLenAndAtMost96BytesOfHex) {
  tables("", true);
  const Bytes s = kana(120);
  sight(0x80050000, s);
  const std::string all = view_json("all");
  const std::vector<std::string> got =
      python_json({all}, "[(c['len'], c['hex'], c['term'], c['xl'], c['addr'], c['pc'], c['count']) for c in v]");
  ASSERT_EQ(got.size(), 1u);
  const std::string want_hex = hex(Bytes(s.begin(), s.begin() + 96));
  EXPECT_EQ(want_hex.size(), 192u);
  EXPECT_EQ(got[0], "ok [[120, \"" + want_hex + "\", \"nul\", false, \"80050000\", \"80040000\", 1]]");
}

TEST_F(XlateDebug, TodoDropsAStringOnceAReloadTranslatesIt) {
  tables("", true);
  const Bytes a = kana(8, 0xA0), b = kana(8, 0xB0);
  sight(0x80050000, a);
  sight(0x80051000, b);
  const std::string all_hex = "[sorted(c['hex'] for c in v)]";
  EXPECT_EQ(python_json({view_json("todo")}, all_hex)[0], "ok [[\"" + hex(a) + "\", \"" + hex(b) + "\"]]");
  root.write("t.toml", "[[entry]]\nsrc_hex = \"" + hex(a) + "\"\nen = \"Hello\"\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(view_json("reload"), "{\"reloaded\":true,\"entries\":1}");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(python_json({view_json("todo")}, all_hex)[0], "ok [[\"" + hex(b) + "\"]]");
  // Any other sub, case-sensitive, lists every capture with its xl flag.
  for (const char* sub : {"Stats", "", "captures"})
    EXPECT_EQ(python_json({view_json(sub)}, "sorted((c['hex'], c['xl']) for c in v)")[0],
              "ok [[\"" + hex(a) + "\", true], [\"" + hex(b) + "\", false]]")
        << sub;
}

TEST_F(XlateDebug, TablesAndLanguageTextsAreEscaped) {
  // TOML: a quote, a tab and a backslash in the label text.
  tables("[[glyph_label]]\naddr = 0x80060000\nsrc_hex = \"4142\"\nen = \"Q\\\"T\\tB\\\\\"\n");
  const std::string glyph = view_json("glyph");
  EXPECT_EQ(python_json({glyph}, "v[0]['en']")[0], "ok \"Q\\\"T\\tB\\\\\"");
  std::string lang_stats;
  {
    test_support::ScopedEnv lang("PSX_LANG", "f\"r\x01");
    tables("");
    lang_stats = view_json("stats");
  }
  EXPECT_EQ(python_json({lang_stats}, "v['lang']")[0], "ok \"f\\\"r\\u0001\"");
  // Texts without such characters come out as they are.
  tables("");
  EXPECT_NE(view_json("stats").find("{\"lang\":\"en\",\"apply\":true,"), std::string::npos);
  EXPECT_NE(view_json("glyph").find("\"en\":\"Q"), std::string::npos);
}

// Every sub with every buffer size from 1 to 600: nothing is written past the
// buffer, the result exceeds size - 1 exactly when the text was cut, and an
// uncut text is whole JSON (the lists closed).
TEST_F(XlateDebug, SmallBuffersCutOrCloseTheLists) {
  std::string toml;
  for (int i = 0; i < 12; ++i) {
    toml += "[[vram_patch]]\nx = " + std::to_string(i) +
            "\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0000\"\nen_hex = \"0100\"\n";
    toml += "[[glyph_label]]\naddr = " + std::to_string(0x80070000 + i * 16) +
            "\nsrc_hex = \"4142\"\nen = \"L\\\"" + std::to_string(i) + "\"\n";
  }
  tables(toml, true);
  sight(0x80050000, kana(120));
  sight(0x80051000, kana(10, 0xC0));
  std::vector<std::string> whole;
  size_t cuts = 0;
  for (const char* sub : {"stats", "glyph", "vpatch", "all", "todo"}) {
    for (int size = 1; size <= 600; ++size) {
      std::vector<char> buf(static_cast<size_t>(size) + 8, 'Z');
      const int n = text_xlate_debug_json(sub, buf.data(), size);
      const size_t len = strnlen(buf.data(), static_cast<size_t>(size));
      ASSERT_LT(len, static_cast<size_t>(size)) << sub << " " << size << ": not terminated";
      for (size_t i = static_cast<size_t>(size); i < buf.size(); ++i) ASSERT_EQ(buf[i], 'Z') << sub << " " << size;
      if (n > size - 1) {
        ++cuts;
        EXPECT_LT(len, static_cast<size_t>(n)) << sub << " " << size;
      } else {
        EXPECT_EQ(len, static_cast<size_t>(n)) << sub << " " << size;
        whole.emplace_back(buf.data(), len);
      }
    }
  }
  EXPECT_GT(cuts, 0u);
  const std::vector<std::string> verdicts = python_json(whole);
  ASSERT_EQ(verdicts.size(), whole.size());
  for (size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(verdicts[i], "ok \"\"") << whole[i];
}

// The reserves: a list item is begun only while the text so far leaves that
// much room; the last size that refuses an item and the first that takes it.
TEST_F(XlateDebug, ListItemsBeginOnlyWithTheirReserveLeft) {
  tables("[[vram_patch]]\nx = 0\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0000\"\nen_hex = \"0100\"\n"
         "[[glyph_label]]\naddr = 0x80070000\nsrc_hex = \"4142\"\nen = \"L\"\n",
         true);
  sight(0x80050000, kana(8));
  const std::string vhead = "{\"applied_now\":0,\"patches\":[";
  const struct {
    const char* sub;
    int size;
    bool item;
  } rows[] = {
      {"glyph", 256, false}, {"glyph", 257, true},  // "[" is 1 byte: 1 <= size - 256
      {"all", 512, false},   {"all", 513, true},
  };
  for (const auto& r : rows) {
    std::vector<char> buf(static_cast<size_t>(r.size));
    text_xlate_debug_json(r.sub, buf.data(), r.size);
    const std::string out(buf.data());
    EXPECT_EQ(out != "[]", r.item) << r.sub << " " << r.size << ": " << out;
  }
  std::vector<char> buf(1024);
  text_xlate_debug_json("vpatch", buf.data(), 1024);  // writes the patch: later checks find no match
  const int head = static_cast<int>(vhead.size());
  for (int size : {head + 160 - 1, head + 160}) {
    std::vector<char> b(static_cast<size_t>(size));
    text_xlate_debug_json("vpatch", b.data(), size);
    const bool item = std::string(b.data()).find("\"x\"") != std::string::npos;
    EXPECT_EQ(item, size >= head + 160) << size;
  }
}

}  // namespace
