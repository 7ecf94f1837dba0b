// The translation hook as the function-entry trace runs it: strings in the
// core's guest RAM pointed at by a0..a3 are captured, or replaced by a
// translated copy below the guest stack.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "content/text_xlate.h"
#include "content/text_xlate_test_support.h"
#include "core/memory.h"
#include "dyncode/dyncode_hooks.h"
#include "support/guest_machine.h"

namespace {

using xlate_test::python_key;
using xlate_test::TableRoot;
using xlate_test::view;
using xlate_test::Bytes;
using xlate_test::hex;

constexpr u32 kStr = 0x80010000;  // where the test strings lie
constexpr u32 kFn = 0x80040000;   // the function being entered

class XlateDispatch : public xlate_test::GuestTables {
 protected:
  void SetUp() override {
    GuestTables::SetUp();
    ctx().r[31] = 0x80012345;
  }

  CPUState& ctx() { return machine.ctx; }
  // One dispatch with a0 (and the others) set.
  void dispatch(u32 a0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0) {
    ctx().r[4] = a0, ctx().r[5] = a1, ctx().r[6] = a2, ctx().r[7] = a3;
    fntrace_record(&ctx(), kFn);
  }
  static std::string entry(const std::string& src_hex, const std::string& text, const char* term = "nul") {
    return "[[entry]]\nsrc_hex = \"" + src_hex + "\"\nen = \"" + text + "\"\nterm = \"" + term + "\"\n";
  }
  u32 scratch() const { return (kSp & ~7u) - 0x900; }
};

const Bytes kKana = {0x83, 0x41, 0x83, 0x43};  // two katakana

TEST_F(XlateDispatch, OffLeavesEverythingAlone) {
  poke(kStr, {0x41, 0x42, 0x43, 0x00});
  dispatch(kStr);
  EXPECT_EQ(ctx().r[4], kStr);
  EXPECT_EQ(view().calls, 0u);
}

TEST_F(XlateDispatch, CapturesKanaAtTheStartOfAString) {
  tables("", true);
  poke(kStr - 1, {0x00, 0x83, 0x41, 0x83, 0x43, 0x00});
  dispatch(kStr);
  TextXlateCaptureView c;
  ASSERT_TRUE(text_xlate_capture_find(python_key(hex(kKana)), &c));
  EXPECT_EQ(c.len, 4u);
  EXPECT_EQ(c.term, 1);
  EXPECT_EQ(c.bytes, kKana);
  EXPECT_EQ(c.addr, kStr);
  EXPECT_EQ(c.pc, kFn);
  EXPECT_EQ(c.ra, 0x80012345u);
  EXPECT_EQ(c.count, 1u);
  EXPECT_FALSE(c.xl);
  dispatch(kStr);
  ASSERT_TRUE(text_xlate_capture_find(python_key(hex(kKana)), &c));
  EXPECT_EQ(c.count, 2u);
  EXPECT_EQ(view().calls, 2u);
  // A reload that adds its translation sets the record's flag.
  tables(entry(hex(kKana), "Hi"), true);
  ASSERT_TRUE(text_xlate_capture_find(python_key(hex(kKana)), &c));
  EXPECT_TRUE(c.xl);
  EXPECT_EQ(c.count, 2u);
}

TEST_F(XlateDispatch, MidStringKanaIsTranslatedButNotCaptured) {
  tables(entry(hex(kKana), "Hi"), true);
  poke(kStr - 1, {0x41, 0x83, 0x41, 0x83, 0x43, 0x00});
  dispatch(kStr);
  TextXlateCaptureView c;
  EXPECT_FALSE(text_xlate_capture_find(python_key(hex(kKana)), &c));
  EXPECT_EQ(ctx().r[4], scratch());
  EXPECT_EQ(peek(scratch(), 5), (Bytes{0x82, 0x67, 0x82, 0x89, 0x00}));
  EXPECT_EQ(peek(kStr, 4), kKana);  // the game's string is left as it was
  EXPECT_EQ(view().hits, 1u);
}

TEST_F(XlateDispatch, StartOfStringAfterTwoFfBytes) {
  tables("", true);
  struct Case {
    Bytes before;
    bool captured;
  };
  const Case cases[] = {{{0xFF, 0xFF}, true}, {{0x41, 0xFF}, false}, {{0xFF, 0x00}, true}, {{0x00, 0x41}, false}};
  u32 at = kStr;
  for (const Case& c : cases) {
    text_xlate_reset_for_tests();
    tables("", true);
    at += 0x40;
    poke(at - 2, c.before);
    poke(at, {0x83, 0x41, 0x83, 0x43, 0x00});
    dispatch(at);
    TextXlateCaptureView v;
    EXPECT_EQ(text_xlate_capture_find(python_key(hex(kKana)), &v), c.captured) << hex(c.before);
  }
}

TEST_F(XlateDispatch, WhatQualifies) {
  struct Case {
    Bytes str;  // with its terminator
    bool translated;
  };
  const Bytes a511(511, 0x41), a512(512, 0x41);
  Bytes s511 = a511, s512 = a512;
  s511.push_back(0), s512.push_back(0);
  const Case cases[] = {
      {{0x41, 0x42, 0x43, 0x00}, true},          // three printable
      {{0x41, 0x42, 0x00}, false},               // two
      {{0x41, 0x42, 0x0A, 0x00}, false},         // a line feed does not count
      {{0xB1, 0xB2, 0xB3, 0x00}, true},          // half-width kana count
      {{0x83, 0x41, 0x83, 0x43, 0x00}, true},    // two pairs
      {{0x83, 0x41, 0x41, 0x00}, false},         // one pair and one printable
      {{0x41, 0x42, 0x43, 0xFF, 0xFF}, true},    // the other terminator
      {{0x80, 0x41, 0x42, 0x43, 0x00}, false},   // first byte refused
      {s511, true},
      {s512, false},
  };
  std::string toml;
  for (const Case& c : cases) toml += entry(hex(Bytes(c.str.begin(), c.str.end() - (c.str.back() == 0 ? 1 : 2))), "Z");
  tables(toml);
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(Bytes(c.str.begin(), c.str.begin() + std::min<size_t>(c.str.size(), 8))));
    poke(kStr, c.str);
    ctx().r[29] -= 0x1000;  // a fresh scratch area, away from earlier copies
    dispatch(kStr);
    EXPECT_EQ(ctx().r[4] != kStr, c.translated);
  }
}

TEST_F(XlateDispatch, CaptureNeedsJapaneseText) {
  tables("", true);
  struct Case {
    Bytes str;
    bool captured;
  };
  const Case cases[] = {
      {{0x41, 0x42, 0x43, 0x00}, false},                    // never without kana
      {{0x83, 0x41, 0x83, 0x43, 0x00}, true},               // katakana
      {{0x82, 0xA0, 0x82, 0xA2, 0x00}, true},               // hiragana
      {{0x81, 0x40, 0x81, 0x41, 0x00}, false},              // full-width space and comma
      {{0x83, 0x41, 0x83, 0x43, 0x41, 0x41, 0x41, 0x41, 0x41, 0x00}, false},  // mostly ASCII
      {{0x83, 0x41, 0x00}, false},                          // shorter than 4
  };
  u32 at = kStr;
  for (const Case& c : cases) {
    at += 0x40;
    poke(at - 1, {0x00});
    poke(at, c.str);
    dispatch(at);
    TextXlateCaptureView v;
    EXPECT_EQ(text_xlate_capture_find(python_key(hex(Bytes(c.str.begin(), c.str.end() - 1))), &v), c.captured)
        << hex(c.str);
  }
}

TEST_F(XlateDispatch, ScratchIsBelowTheAlignedStackPointer) {
  tables(entry("414243", "A"));
  poke(kStr, {0x41, 0x42, 0x43, 0x00});
  ctx().r[29] = 0x801FFF04;
  dispatch(kStr);
  EXPECT_EQ(ctx().r[4], 0x801FFF04u - 0x904);
  // The stack pointer must be at least 0x80001000.
  text_xlate_reset_for_tests();
  tables(entry("414243", "A"));
  for (u32 sp : {0x80000FF8u, 0x80001000u}) {
    ctx().r[29] = sp;
    dispatch(kStr);
    EXPECT_EQ(ctx().r[4], sp < 0x80001000u ? kStr : sp - 0x900) << std::hex << sp;
  }
}

TEST_F(XlateDispatch, LineBreaksAndTerminators) {
  struct Case {
    const char* term;
    Bytes ending;
    Bytes copy;
  };
  const Case cases[] = {
      {"nul", {0xFF, 0xFF}, {0x82, 0x60, 0xFE, 0xFF, 0x82, 0x61, 0xFF, 0xFF}},
      {"nul", {0x00}, {0x82, 0x60, 0x82, 0x61, 0x00}},
      {"ffff", {0x00}, {0x82, 0x60, 0xFE, 0xFF, 0x82, 0x61, 0xFF, 0xFF}},
      {"none", {0xFF, 0xFF}, {0x82, 0x60, 0x82, 0x61, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " " + hex(c.ending));
    text_xlate_reset_for_tests();
    tables(entry("414243", "A\\nB", c.term));
    Bytes s = {0x41, 0x42, 0x43};
    s.insert(s.end(), c.ending.begin(), c.ending.end());
    poke(kStr, s);
    poke(scratch(), Bytes(16, 0xEE));
    dispatch(kStr);
    ASSERT_EQ(ctx().r[4], scratch());
    EXPECT_EQ(peek(scratch(), c.copy.size() + 1), [&] {
      Bytes b = c.copy;
      b.push_back(0xEE);
      return b;
    }());
  }
  // Carriage return and form feed become the game's own control pairs.
  text_xlate_reset_for_tests();
  tables(entry("414243", "A\\rB\\f"));
  poke(kStr, {0x41, 0x42, 0x43, 0x00});
  dispatch(kStr);
  EXPECT_EQ(peek(scratch(), 9), (Bytes{0x82, 0x60, 0x10, 0xFC, 0x82, 0x61, 0x30, 0xFC, 0x00}));
}

TEST_F(XlateDispatch, LowByteFirstCopies) {
  test_support::ScopedEnv le("PSX_XLATE_LE", "1");
  XLATE_EXPECT_IN_FRESH_PROCESS([&]() -> std::string {
    std::string f;
    const std::pair<Bytes, Bytes> cases[] = {
        {{0xFF, 0xFF}, {0x60, 0x82, 0xFE, 0xFF, 0x61, 0x82, 0xFF, 0xFF}},
        {{0x00}, {0x60, 0x82, 0x61, 0x82, 0x00}},
        {{0x00, 0x00}, {0x60, 0x82, 0x10, 0xFC, 0x61, 0x82, 0x00}},
    };
    int i = 0;
    for (const auto& [ending, copy] : cases) {
      text_xlate_reset_for_tests();
      tables(entry("414243", i == 2 ? "A\\rB" : "A\\nB"));
      Bytes s = {0x41, 0x42, 0x43};
      s.insert(s.end(), ending.begin(), ending.end());
      poke(kStr, s);
      dispatch(kStr);
      if (ctx().r[4] != scratch() || peek(scratch(), copy.size()) != copy)
        f += "case " + std::to_string(i) + ": " + hex(peek(scratch(), copy.size())) + "\n";
      ++i;
    }
    return f;
  });
}

TEST_F(XlateDispatch, ControlBytesCancelStringsEndingInNul) {
  struct Case {
    Bytes str;
    bool translated;
  };
  const Case cases[] = {
      {{0x41, 0x42, 0x07, 0x43, 0x00}, false},
      {{0x41, 0x42, 0x0A, 0x43, 0x00}, true},
      {{0x41, 0x42, 0x10, 0x43, 0x00}, true},
      {{0x41, 0x42, 0x07, 0x43, 0xFF, 0xFF}, true},  // the 0xFF 0xFF form is not checked
  };
  std::string toml;
  for (const Case& c : cases) toml += entry(hex(Bytes(c.str.begin(), c.str.begin() + 4)), "Z");
  tables(toml);
  for (const Case& c : cases) {
    poke(kStr, c.str);
    ctx().r[29] -= 0x1000;
    dispatch(kStr);
    EXPECT_EQ(ctx().r[4] != kStr, c.translated) << hex(c.str);
  }
}

TEST_F(XlateDispatch, ControlBytesAllowedBySwitch) {
  test_support::ScopedEnv allow("PSX_XLATE_ALLOW_NUL", "1");
  XLATE_EXPECT_IN_FRESH_PROCESS([&]() -> std::string {
    tables(entry("41420743", "Z"));
    poke(kStr, {0x41, 0x42, 0x07, 0x43, 0x00});
    dispatch(kStr);
    return ctx().r[4] == scratch() ? "" : "not translated";
  });
}

TEST_F(XlateDispatch, CandidatesInsideARecentCopyAreIgnored) {
  tables(entry("414243", "Z"));
  poke(kStr, {0x41, 0x42, 0x43, 0x00});
  dispatch(kStr);
  const u32 s = scratch();
  ASSERT_EQ(ctx().r[4], s);
  ctx().r[29] = 0x80100000;  // later copies go elsewhere
  for (u32 off : {0u, 0x100u, 0x203u, 0x204u}) {
    poke(s + off, {0x41, 0x42, 0x43, 0x00});
    dispatch(s + off);
    EXPECT_EQ(ctx().r[4] != s + off, off >= 0x204) << std::hex << off;
    ctx().r[29] += 0x1000;
  }
}

// Two arguments translated by one call each get a copy of their own.
TEST_F(XlateDispatch, EachTranslatedArgumentGetsItsOwnCopy) {
  tables(entry("414243", "A") + entry("444546", "B") + entry("474849", "C") + entry("4a4b4c", "D"));
  poke(kStr, {0x41, 0x42, 0x43, 0x00});
  poke(kStr + 0x10, {0x44, 0x45, 0x46, 0x00});
  poke(kStr + 0x20, {0x47, 0x48, 0x49, 0x00});
  poke(kStr + 0x30, {0x4A, 0x4B, 0x4C, 0x00});
  dispatch(kStr, 0x80300000, kStr + 0x10);  // a1 is no string
  const u32 s = scratch();
  EXPECT_EQ(ctx().r[4], s);
  EXPECT_EQ(ctx().r[5], 0x80300000u);
  EXPECT_EQ(ctx().r[6], s - 0x208);
  EXPECT_EQ(peek(s, 3), (Bytes{0x82, 0x60, 0x00}));
  EXPECT_EQ(peek(s - 0x208, 3), (Bytes{0x82, 0x61, 0x00}));
  // All four, on a fresh stack.
  ctx().r[29] = 0x80180000;
  dispatch(kStr, kStr + 0x10, kStr + 0x20, kStr + 0x30);
  const u32 s2 = 0x80180000 - 0x900;
  for (u32 j = 0; j < 4; ++j) {
    EXPECT_EQ(ctx().r[4 + j], s2 - j * 0x208) << j;
    EXPECT_EQ(peek(s2 - j * 0x208, 3), (Bytes{0x82, u8(0x60 + j), 0x00})) << j;
  }
  // A slot below the lowest scratch address the stack allows is not used.
  ctx().r[29] = 0x80001000;
  dispatch(kStr, kStr + 0x10);
  EXPECT_EQ(ctx().r[4], 0x80000700u);
  EXPECT_EQ(ctx().r[5], kStr + 0x10);
}

TEST_F(XlateDispatch, CopiesStayInsideRamAndItsFirstMegabytes) {
  // "ABC" becomes 6 bytes, "AB" 4; S + size + 2 must stay below bit 23.
  tables(entry("414243", "ABC") + entry("444546", "AB"));
  poke(kStr, {0x41, 0x42, 0x43, 0x00});
  poke(kStr + 0x10, {0x44, 0x45, 0x46, 0x00});
  struct Case {
    u32 sp;
    u32 str;
    bool written;
  };
  const Case cases[] = {
      {0x808008F8u, kStr, false},       // S = 0x807FFFF8, S + 8 = 0x80800000
      {0x808008F8u, kStr + 0x10, true},  // S + 6 = 0x807FFFFE
      {0x9F801000u, kStr, false},       // S outside RAM
      {0xA0100000u, kStr, true},        // uncached RAM
  };
  for (const Case& c : cases) {
    ctx().r[29] = c.sp;
    dispatch(c.str);
    EXPECT_EQ(ctx().r[4] != c.str, c.written) << std::hex << c.sp;
  }
  // The copy that ends just below bit 23 went through the mirror into RAM.
  EXPECT_EQ(peek(0x807FFFF8u, 5), (Bytes{0x82, 0x60, 0x82, 0x61, 0x00}));
}

TEST_F(XlateDispatch, LongestCopy) {
  // 256 characters make 512 bytes (kept), 257 make 514 (refused).
  tables(entry("414243", std::string(256, 'A')) + entry("444546", std::string(257, 'A')));
  poke(kStr, {0x41, 0x42, 0x43, 0x00});
  poke(kStr + 0x10, {0x44, 0x45, 0x46, 0x00});
  dispatch(kStr);
  EXPECT_EQ(ctx().r[4], scratch());
  EXPECT_EQ(peek(scratch() + 510, 3), (Bytes{0x82, 0x60, 0x00}));
  ctx().r[29] += 0x1000;
  dispatch(kStr + 0x10);
  EXPECT_EQ(ctx().r[4], kStr + 0x10);
}

// Each code of the table equals the code page's full-width form, except the
// two quotes; characters outside it become the full-width space.
TEST_F(XlateDispatch, EncodingMatchesTheCodePage) {
  std::string printable;
  for (char c = 0x21; c < 0x7F; ++c) printable += c;
  std::string toml_text;
  for (char c : printable) {
    if (c == '"' || c == '\\')
      toml_text += '\\';
    toml_text += c;
  }
  // After the ASCII: U+00E9, U+6F22, U+FF01, U+3000 and a four-byte sequence.
  toml_text += "\\u00E9\\u6F22\\uFF01\\u3000\\U0001F600";
  tables(entry("414243", toml_text, "none"));
  poke(kStr, {0x41, 0x42, 0x43, 0x00});
  dispatch(kStr);
  ASSERT_EQ(ctx().r[4], scratch());
  const Bytes copy = peek(scratch(), printable.size() * 2 + 8 * 2 + 1);

  // The table's characters through Python's code page.
  const std::string table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!$%&()*+,-./:;<=>?@[]_";
  test_support::TempDir tmp("skarvel-xlate-cp");
  const auto out = tmp.path() / "cp932.txt";
  ASSERT_EQ(config_test::run_python({"-c",
                                      "import sys\n"
                                      "for c in sys.argv[1]: print(ord(c), chr(ord(c) + 0xFEE0).encode('cp932').hex())\n",
                                      table},
                                     out),
            0);
  std::map<int, std::string> expected;
  std::istringstream in(config_test::read_file(out));
  for (int ch; in >> ch;) in >> expected[ch];
  ASSERT_EQ(expected.size(), table.size());
  expected['"'] = "8168";
  expected['\''] = "8166";
  for (size_t i = 0; i < printable.size(); ++i) {
    const int ch = static_cast<unsigned char>(printable[i]);
    const std::string want = expected.count(ch) ? expected[ch] : "8140";
    EXPECT_EQ(hex({copy[2 * i], copy[2 * i + 1]}), want) << "character " << char(ch);
  }
  const size_t tail = printable.size() * 2;
  // é and 漢 have no code: full-width space; ！ is '!'; the ideographic space
  // is a space; a four-byte sequence is taken byte by byte, each a space.
  EXPECT_EQ(hex(Bytes(copy.begin() + tail, copy.begin() + tail + 8)), "8140814081498140");
  EXPECT_EQ(hex(Bytes(copy.begin() + tail + 8, copy.end())), "814081408140814000");
}

TEST_F(XlateDispatch, CaptureMapHoldsAtMost60000Strings) {
  tables("", true);
  poke(kStr - 1, {0x00});
  auto str = [](u32 i) {
    return Bytes{0x83, u8(0x40 + i % 60), 0x83, u8(0x40 + i / 60 % 60), 0x83, u8(0x40 + i / 3600), 0x00};
  };
  for (u32 i = 0; i <= 60000; ++i) {
    poke(kStr, str(i));
    dispatch(kStr);
  }
  EXPECT_EQ(view().captured, 60000u);
  TextXlateCaptureView c;
  const Bytes last = str(60000), first = str(0);
  EXPECT_FALSE(text_xlate_capture_find(python_key(hex(Bytes(last.begin(), last.end() - 1))), &c));
  poke(kStr, first);
  dispatch(kStr);
  ASSERT_TRUE(text_xlate_capture_find(python_key(hex(Bytes(first.begin(), first.end() - 1))), &c));
  EXPECT_EQ(c.count, 2u);
}

TEST_F(XlateDispatch, LongCapturesKeep96Bytes) {
  tables("", true);
  Bytes s;
  for (int i = 0; i < 60; ++i) s.insert(s.end(), {0x83, u8(0x40 + i)});
  s.push_back(0);
  poke(kStr - 1, {0x00});
  poke(kStr, s);
  dispatch(kStr);
  TextXlateCaptureView c;
  ASSERT_TRUE(text_xlate_capture_find(python_key(hex(Bytes(s.begin(), s.end() - 1))), &c));
  EXPECT_EQ(c.len, 120u);
  EXPECT_EQ(c.bytes, Bytes(s.begin(), s.begin() + 96));
}

}  // namespace
