// Emoji sequence scanner: keycaps, flag pairs, single emoji with selector,
// skin tone and tag run, and ZWJ sequences joining any of these.
#include "launcher/emoji/emoji_scan.h"

namespace {

// Finds the next emoji in UTF-8 bytes and reports it as an offset and a length. The exported scan
// tries scan_element at each decoded position and, on a hit, extends the match across zero-width
// joiners. scan_element picks one of four shapes from the first code point and takes the optional
// parts through a Cursor, which moves only over code points it accepts. Decoding goes through one
// function that consumes at least one byte while bytes remain, so the walk ends. No state is kept
// between calls.
constexpr u32 kReplacement = 0xFFFD;
constexpr u32 kVariationSelector = 0xFE0F;
constexpr u32 kZeroWidthJoiner = 0x200D;
constexpr u32 kCombiningKeycap = 0x20E3;
constexpr u32 kTagFirst = 0xE0020;
constexpr u32 kTagLast = 0xE007E;
constexpr u32 kCancelTag = 0xE007F;

// Both ends are inclusive, so a single code point has first equal to last.
struct Range {
  u32 first, last;
};

// Code points that are emoji on their own.
constexpr Range kEmojiDefault[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
    {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};

// Code points that are emoji only with a following U+FE0F.
constexpr Range kTextDefault[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C}, {0x2049, 0x2049}, {0x2122, 0x2122},
    {0x2139, 0x2139},   {0x2194, 0x2199},   {0x21A9, 0x21AA}, {0x2328, 0x2328}, {0x23CF, 0x23CF},
    {0x23ED, 0x23EF},   {0x23F1, 0x23F2},   {0x23F8, 0x23FA}, {0x24C2, 0x24C2}, {0x25AA, 0x25AB},
    {0x25B6, 0x25B6},   {0x25C0, 0x25C0},   {0x25FB, 0x25FC}, {0x2600, 0x2604}, {0x260E, 0x260E},
    {0x2611, 0x2611},   {0x2618, 0x2618},   {0x261D, 0x261D}, {0x2620, 0x2620}, {0x2622, 0x2623},
    {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F}, {0x2638, 0x263A}, {0x2640, 0x2640},
    {0x2642, 0x2642},   {0x265F, 0x2660},   {0x2663, 0x2663}, {0x2665, 0x2666}, {0x2668, 0x2668},
    {0x267B, 0x267B},   {0x267E, 0x267E},   {0x2692, 0x2697}, {0x2699, 0x2699}, {0x269B, 0x269C},
    {0x26A0, 0x26A7},   {0x26B0, 0x26B1},   {0x26C8, 0x26CF}, {0x26D1, 0x26D1}, {0x26D3, 0x26D3},
    {0x26E9, 0x26F1},   {0x26F4, 0x26F4},   {0x26F7, 0x26F9}, {0x2702, 0x2704}, {0x2708, 0x2709},
    {0x270C, 0x270D},   {0x270F, 0x270F},   {0x2712, 0x2712}, {0x2714, 0x2714}, {0x2716, 0x2716},
    {0x271D, 0x271D},   {0x2721, 0x2721},   {0x2733, 0x2734}, {0x2744, 0x2744}, {0x2747, 0x2747},
    {0x2763, 0x2764},   {0x27A1, 0x27A1},   {0x2934, 0x2935}, {0x2B05, 0x2B07}, {0x3030, 0x3030},
    {0x303D, 0x303D},   {0x3297, 0x3297},   {0x3299, 0x3299}, {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F},
    {0x1F202, 0x1F202}, {0x1F237, 0x1F237},
};

// N comes from the array, so a table can grow without a count to update. The tables overlap in
// places: U+2693 is in both, and the order of the tests in scan_element decides how it is treated.
template <size_t N>
bool in_ranges(const Range (&ranges)[N], u32 cp) {
  for (const Range& r : ranges)
    if (cp >= r.first && cp <= r.last) return true;
  return false;
}

bool is_keycap_base(u32 cp) { return cp == '#' || cp == '*' || (cp >= '0' && cp <= '9'); }
bool is_regional_indicator(u32 cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }
bool is_skin_tone(u32 cp) { return cp >= 0x1F3FB && cp <= 0x1F3FF; }
bool is_tag(u32 cp) { return cp >= kTagFirst && cp <= kTagLast; }
bool is_emoji_default(u32 cp) { return in_ranges(kEmojiDefault, cp); }
bool is_emoji_text_default(u32 cp) { return in_ranges(kTextDefault, cp); }

// Continuation bytes have the top two bits 10, which is 0x80 to 0xBF.
bool is_continuation(u8 b) { return (b & 0xC0) == 0x80; }

// A cursor over the rest of the text: `peek` decodes without moving.
struct Cursor {
  // The two fields move together: bytes plus remaining stays at the end of the text, which keeps
  // decoding inside it.
  const u8* bytes;
  size_t remaining;

  size_t peek(u32* cp) const { return emoji_utf8_decode(bytes, remaining, cp); }
  // Takes the next code point when it passes `accept`.
  template <typename Accept>
  bool take_if(Accept accept) {
    u32 cp = 0;
    const size_t n = peek(&cp);
    // At the end of the text peek gives 0, so optional parts are simply absent there and the
    // cursor stays put.
    if (n == 0 || !accept(cp)) return false;
    bytes += n;
    remaining -= n;
    return true;
  }
  bool take(u32 want) {
    return take_if([want](u32 cp) { return cp == want; });
  }
};

// A run of tag characters closed by the cancel tag; an unclosed run is not
// part of the element.
void take_closed_tag_run(Cursor* c) {
  // Works on a copy, so a run that turns out to be unclosed leaves the caller's cursor in front of
  // the first tag.
  Cursor run = *c;
  if (!run.take_if(is_tag)) return;
  while (run.take_if(is_tag)) {
  }
  // The cancel tag lies just past kTagLast, so the loop above stops in front of it. A flag base
  // with five tags and the cancel tag takes 4 + 5 * 4 + 4 = 28 bytes.
  if (run.take(kCancelTag)) *c = run;
}

// Byte length of the element at the start, 0 when none starts there.
size_t scan_element(const u8* bytes, size_t remaining) {
  Cursor c{bytes, remaining};
  u32 b = 0;
  const size_t first = c.peek(&b);
  if (first == 0) return 0;
  c.bytes += first;
  c.remaining -= first;
  if (is_keycap_base(b)) {
    c.take(kVariationSelector);
    // A digit, # or * without the keycap mark is plain text. With the selector, a keycap is 1 + 3
    // + 3 = 7 bytes.
    if (!c.take(kCombiningKeycap)) return 0;
  } else if (is_regional_indicator(b)) {
    // Takes at most one partner, so three indicators in a row give a pair of 8 bytes and then a
    // single one of 4. A lone indicator still counts as an element.
    c.take_if(is_regional_indicator);
  } else if (is_emoji_default(b)) {
    c.take(kVariationSelector);
    // The skin tones lie inside the 0x1F300 to 0x1F64F range, so a tone can itself be the base. It
    // then takes no second tone, and two tones in a row stay two elements.
    if (!is_skin_tone(b)) c.take_if(is_skin_tone);
    take_closed_tag_run(&c);
  } else if (is_emoji_text_default(b)) {
    // Without the selector these are ordinary text symbols, so the scan steps over them.
    if (!c.take(kVariationSelector)) return 0;
    c.take_if(is_skin_tone);
  } else {
    return 0;
  }
  return remaining - c.remaining;
}

}  // namespace

// The lead byte gives the length and the top bits, then each continuation byte adds six bits. F0
// 9F 98 80 runs through 0, 0x1F and 0x7D8 to 0x1F600. With no bytes left, code_point is not
// written.
size_t emoji_utf8_decode(const u8* bytes, size_t remaining, u32* code_point) {
  if (remaining == 0) return 0;
  const u8 b0 = bytes[0];
  if (b0 < 0x80) {
    *code_point = b0;
    return 1;
  }
  size_t count = 0;
  u32 value = 0;
  if ((b0 & 0xE0) == 0xC0) {
    count = 2;
    value = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    count = 3;
    value = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    count = 4;
    value = b0 & 0x07;
  }
  // A stray or truncated lead costs one byte, not the length it announced, so decoding resumes at
  // the very next byte. For E2 41 the result is U+FFFD and then the letter A.
  if (count == 0 || remaining < count) {
    *code_point = kReplacement;
    return 1;
  }
  for (size_t i = 1; i < count; ++i) {
    if (!is_continuation(bytes[i])) {
      *code_point = kReplacement;
      return 1;
    }
    value = value << 6 | (bytes[i] & 0x3F);
  }
  *code_point = value;
  return count;
}

int riravu_emoji_scan(const char* text, size_t length, size_t offset, size_t* out_start, size_t* out_length) {
  if (!text || !out_start || !out_length || offset >= length) return 0;
  const auto* bytes = reinterpret_cast<const u8*>(text);
  for (size_t at = offset; at < length;) {
    const size_t element = scan_element(bytes + at, length - at);
    if (element == 0) {
      u32 cp = 0;
      at += emoji_utf8_decode(bytes + at, length - at, &cp);  // at least 1: at < length
      continue;
    }
    size_t end = at + element;
    // Each pass needs a joiner and a full element behind it. Two 4-byte emoji around a 3-byte
    // joiner give a length of 11.
    for (;;) {
      u32 cp = 0;
      const size_t joiner = emoji_utf8_decode(bytes + end, length - end, &cp);
      if (joiner == 0 || cp != kZeroWidthJoiner) break;
      const size_t next = scan_element(bytes + end + joiner, length - end - joiner);
      // A joiner with no element after it stays outside the match, because end has not yet been
      // moved past it.
      if (next == 0) break;
      end += joiner + next;
    }
    *out_start = at;
    *out_length = end - at;
    return 1;
  }
  return 0;
}
