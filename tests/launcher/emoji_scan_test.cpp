// The emoji scanner on the sequences the launcher meets in mod and lobby
// names, its lenient decoder, and a loop over random and cut UTF-8.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "launcher/emoji/emoji_scan.h"
#include "launcher/emoji_text.h"

namespace {

using emoji_text::utf8;

// Black flag with the tags "gbeng" and the cancel tag.
const std::string kTagFlag = utf8({0x1F3F4, 0xE0067, 0xE0062, 0xE0065, 0xE006E, 0xE0067, 0xE007F});
// The same flag and five tag letters as kTagFlag without the closing cancel tag. kTagFlag is one
// hit of 7 x 4 = 28 bytes; here the hit is the 4-byte flag alone and the 20 bytes of tags stay
// outside it.
const std::string kTagsUnclosed = utf8({0x1F3F4, 0xE0067, 0xE0062, 0xE0065, 0xE006E, 0xE0067});

// One scan and its expected hit, in bytes rather than code points. Rows with found = false carry
// 0, 0 as filler that is not compared: for them the loop checks that the outs kept their presets.
struct ScanCase {
  const char* what;
  std::string text;
  // May point into the middle of a character: offsets 1 and 3 both fall inside the 4-byte U+1F600,
  // and the scan goes on to the thumb at byte 5.
  size_t offset;
  bool found;
  // start counts from the beginning of the text, not from offset: a scan from 4 that hits at once
  // expects start 4, not 0.
  size_t start, length;
};

TEST(EmojiScan, FindsSequences) {
  // Lengths are sums of UTF-8 sizes. The joined keycap and flag is 4 (face) + 3 (joiner) + 1 + 3
  // (digit and keycap mark) + 3 (joiner) + 8 (two indicators) = 22.
  const ScanCase cases[] = {
      {"keycap with selector", utf8({'#', 0xFE0F, 0x20E3}), 0, true, 0, 7},
      {"keycap without selector", utf8({'1', 0x20E3}), 0, true, 0, 4},
      {"star keycap", utf8({'*', 0x20E3}), 0, true, 0, 4},
      {"digit and selector only", utf8({'1', 0xFE0F}), 0, false, 0, 0},
      {"plain digits and letters", "abc 123 #*", 0, false, 0, 0},
      {"text-default alone", utf8({0x2764}), 0, false, 0, 0},
      {"text-default with selector", utf8({0x2764, 0xFE0F}), 0, true, 0, 6},
      {"text-default with selector and tone", utf8({0x2764, 0xFE0F, 0x1F3FD}), 0, true, 0, 10},
      {"text-default tone without selector", utf8({0x2764, 0x1F3FD}), 0, true, 3, 4},
      {"last text-default of a range", utf8({0x2199, 0xFE0F}), 0, true, 0, 6},
      {"first after a text-default range", utf8({0x219A, 0xFE0F}), 0, false, 0, 0},
      {"in both lists acts emoji-default", utf8({0x2693}), 0, true, 0, 3},
      {"tone then selector: selector left out", utf8({0x1F44D, 0x1F3FD, 0xFE0F}), 0, true, 0, 8},
      {"selector then tone", utf8({0x1F44D, 0xFE0F, 0x1F3FD}), 0, true, 0, 11},
      {"tone after tone", utf8({0x1F3FD, 0x1F3FB}), 0, true, 0, 4},
      {"indicator before a letter", utf8({0x1F1EF, 'a'}), 0, true, 0, 4},
      {"indicator pair", utf8({0x1F1EF, 0x1F1F5}), 0, true, 0, 8},
      {"three indicators pair the first two", utf8({0x1F1EF, 0x1F1F5, 0x1F1FA}), 0, true, 0, 8},
      {"tag run closed by cancel", kTagFlag, 0, true, 0, 28},
      {"tag run unclosed", kTagsUnclosed, 0, true, 0, 4},
      {"tag run broken by a letter", utf8({0x1F3F4, 0xE0067, 'x', 0xE007F}), 0, true, 0, 4},
      {"cancel tag alone", utf8({0x1F3F4, 0xE007F}), 0, true, 0, 4},
      {"family", utf8({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467}), 0, true, 0, 18},
      {"joiner before a letter", utf8({0x1F468, 0x200D, 'a'}), 0, true, 0, 4},
      {"joiner at the end", utf8({0x1F468, 0x200D}), 0, true, 0, 4},
      {"joined keycap and flag", utf8({0x1F600, 0x200D, '1', 0x20E3, 0x200D, 0x1F1EF, 0x1F1F5}), 0, true, 0, 22},
      {"first of the faces block", utf8({0x1F300}), 0, true, 0, 4},
      {"last of the faces block", utf8({0x1F64F}), 0, true, 0, 4},
      {"after the faces block", utf8({0x1F650}), 0, false, 0, 0},
      {"before the faces block", utf8({0x1F2FF}), 0, false, 0, 0},
      {"last of the symbols block", utf8({0x1FAFF}), 0, true, 0, 4},
      {"after the symbols block", utf8({0x1FB00}), 0, false, 0, 0},
      {"after leading text", "ab" + utf8({0x1F600}), 0, true, 2, 4},
      {"after a refused keycap", utf8({'1', 0xFE0F, 0x1F600}), 0, true, 4, 4},
      {"start inside a sequence, byte 1", utf8({0x1F600, 'x', 0x1F44D}), 1, true, 5, 4},
      {"start inside a sequence, byte 3", utf8({0x1F600, 'x', 0x1F44D}), 3, true, 5, 4},
      {"start at the second emoji", utf8({0x1F600, 0x1F44D}), 4, true, 4, 4},
  };
  for (const ScanCase& c : cases) {
    // An allocation of exactly the text: a read past its length is caught
    // by the address sanitizer.
    std::unique_ptr<char[]> text(new char[c.text.size()]);
    // No terminator is copied, so the scanner has to stop by the length alone.
    std::copy(c.text.begin(), c.text.end(), text.get());
    // No row expects 77 or 88, so an out that was left alone can be told from one that was
    // written, even with 0.
    size_t start = 77, length = 88;
    const int found = riravu_emoji_scan(text.get(), c.text.size(), c.offset, &start, &length);
    EXPECT_EQ(found, c.found ? 1 : 0) << c.what;
    if (c.found) {
      EXPECT_EQ(start, c.start) << c.what;
      EXPECT_EQ(length, c.length) << c.what;
    } else {
      EXPECT_EQ(start, 77u) << c.what;
      EXPECT_EQ(length, 88u) << c.what;
    }
  }
}

TEST(EmojiScan, RefusesWithOutsUntouched) {
  const std::string text = utf8({0x1F600});
  // These presets are shared by the refused calls below. None of them may write, so one check
  // after a group covers every call in it.
  size_t start = 77, length = 88;
  EXPECT_EQ(riravu_emoji_scan(text.data(), text.size(), text.size(), &start, &length), 0);  // at the length
  EXPECT_EQ(riravu_emoji_scan(text.data(), text.size(), text.size() + 1, &start, &length), 0);
  EXPECT_EQ(riravu_emoji_scan(nullptr, text.size(), 0, &start, &length), 0);
  EXPECT_EQ(riravu_emoji_scan(text.data(), 0, 0, &start, &length), 0);
  EXPECT_EQ(start, 77u);
  EXPECT_EQ(length, 88u);
  // The text has an emoji at offset 0, so the missing out is the only reason to refuse. The out
  // that was passed must stay untouched as well.
  EXPECT_EQ(riravu_emoji_scan(text.data(), text.size(), 0, nullptr, &length), 0);
  EXPECT_EQ(riravu_emoji_scan(text.data(), text.size(), 0, &start, nullptr), 0);
  EXPECT_EQ(start, 77u);
  EXPECT_EQ(length, 88u);
  // The last offset that can still find it.
  EXPECT_EQ(riravu_emoji_scan(text.data(), text.size(), 0, &start, &length), 1);
}

// A malformed sequence consumes one byte, whatever its lead byte announced, and yields U+FFFD. For
// E2 9D 41 only E2 is consumed, so the 'A' behind it is still decoded as itself.
TEST(EmojiScan, DecodesLeniently) {
  struct Case {
    std::vector<uint8_t> bytes;
    size_t count;
    uint32_t code_point;
  };
  // Payload bits are joined without a range check: C3 A9 gives 3 << 6 | 0x29 = 0xE9, and F7 BF BF
  // BF gives 0x1FFFFF, above the Unicode limit of 0x10FFFF.
  const Case cases[] = {
      {{'A'}, 1, 'A'},
      {{0x7F}, 1, 0x7F},
      {{0xC3, 0xA9}, 2, 0xE9},
      {{0xE2, 0x9D, 0xA4}, 3, 0x2764},
      {{0xF0, 0x9F, 0x98, 0x80}, 4, 0x1F600},
      {{0xC0, 0x80}, 2, 0},         // overlong forms are not refused
      {{0xED, 0xA0, 0x80}, 3, 0xD800},  // nor surrogates
      {{0xF7, 0xBF, 0xBF, 0xBF}, 4, 0x1FFFFF},
      {{0x80}, 1, 0xFFFD},           // stray continuation byte
      {{0xBF, 0x41}, 1, 0xFFFD},
      {{0xF8, 0x88, 0x80, 0x80}, 1, 0xFFFD},  // no five-byte forms
      {{0xFF}, 1, 0xFFFD},
      {{0xC3, 0x41}, 1, 0xFFFD},     // bad continuation
      {{0xE2, 0x9D, 0x41}, 1, 0xFFFD},
      {{0xF0, 0x9F, 0x98}, 1, 0xFFFD},  // cut by the end
      {{0xE2}, 1, 0xFFFD},
  };
  for (const Case& c : cases) {
    // Sized exactly to the row, so that decoding a cut sequence such as F0 9F 98 cannot read a
    // fourth byte unnoticed under the address sanitizer.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[c.bytes.size()]);
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.get());
    // No row decodes to this preset, so a malformed row also proves that U+FFFD was really
    // written.
    uint32_t cp = 0x12345;
    EXPECT_EQ(emoji_utf8_decode(bytes.get(), c.bytes.size(), &cp), c.count) << std::hex << int(c.bytes[0]);
    EXPECT_EQ(cp, c.code_point) << std::hex << int(c.bytes[0]);
  }
  // Empty input consumes 0 bytes and leaves the out alone. A loop that advances by the count has
  // to test for the end itself, since adding 0 would never finish.
  uint32_t cp = 0x12345;
  EXPECT_EQ(emoji_utf8_decode(nullptr, 0, &cp), 0u);
  EXPECT_EQ(cp, 0x12345u);
}

// Mod and lobby names reach the scanner from outside: random texts made of
// the pieces emoji sequences are built from, random bytes, and texts cut at
// any byte.
TEST(EmojiScan, AnyBytesAreWalkedForward) {
  // The last five pieces are broken UTF-8. Joined at random they can also complete one another: C3
  // followed by 80 decodes as U+00C0.
  const std::vector<std::string> pieces = {
      utf8({0x1F600}), utf8({0x1F468}), utf8({0x200D}), utf8({0xFE0F}), utf8({0x20E3}), utf8({0x1F3FD}),
      utf8({0x1F1EF}), utf8({0x1F1F5}), utf8({0xE0067}), utf8({0xE007F}), utf8({0x2764}), utf8({0x2693}),
      "#", "1", "a", " ", "\xF0\x9F", "\x80", "\xFF", "\xC3", "\xE2\x9D"};
  // The seed is fixed and the draws use % instead of a library distribution, so the round number
  // in a failure message leads back to the same text.
  std::mt19937 rng(20261215);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // 0 to 23 pieces, so empty texts are covered too.
    const int parts = int(rng() % 24);
    for (int i = 0; i < parts; ++i) {
      if (rng() % 5 == 0)
        text += char(rng() & 0xFF);
      else
        text += pieces[rng() % pieces.size()];
    }
    // The whole text, then the same text cut at a random byte.
    for (size_t length : {text.size(), text.empty() ? size_t(0) : size_t(rng() % text.size())}) {
      // An empty text still gets a one-byte buffer, which is left unset and must not be read.
      std::unique_ptr<char[]> bytes(new char[length ? length : 1]);
      std::copy(text.begin(), text.begin() + std::ptrdiff_t(length), bytes.get());
      // The second walk may start inside a character or a sequence, as a caller's offset could.
      const size_t offset = length ? rng() % length : 0;
      for (size_t from : {size_t(0), offset}) {
        const std::string fault = emoji_text::walk_fault(bytes.get(), length, from);
        ASSERT_EQ(fault, "") << "round " << round << " length " << length << " from " << from;
      }
    }
  }
}

}  // namespace
