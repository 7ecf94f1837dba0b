// MDEC save-state section: the fixed 340-byte part, the pending parameter
// halfwords and the decoded output. Sections come from files and rewind
// buffers, so a restore parses into a temporary, checks every count against
// what the decoder can produce, and only then commits.
#include <cstring>

#include "core/cycles.h"
#include "devices/mdec.h"
#include "devices/mdec_internal.h"

namespace {

// Converts the live MDEC state in g_mdec to and from a little-endian byte section at fixed
// offsets. A caller sizes its buffer with mdec_snapshot_bytes and then calls mdec_snapshot_write.
// Validation and restore share parse, so both apply the same checks. The colour-decode time
// travels as an age relative to the cycle counter and is turned back into an absolute cycle on
// restore.
constexpr u32 kOffCommand = 4;
constexpr u32 kOffCapacity = 8;
constexpr u32 kOffCounters = 12;   // nine u32
constexpr u32 kOffReadPos = 48;
constexpr u32 kOffReserved = 52;   // eight bytes, written 0
constexpr u32 kOffFlags = 60;      // eight bytes
constexpr u32 kOffQuantLuma = 68;
constexpr u32 kOffQuantChroma = 132;
constexpr u32 kOffScale = 196;
constexpr u32 kOffCount = 324;
constexpr u32 kOffOutputLength = 328;
constexpr u32 kOffAge = 332;
// Nine counters of 4 bytes from 12 end at 48, where the read position starts. These checks stop
// the build when a field is resized without moving its neighbours.
static_assert(kOffCounters + 9 * 4 == kOffReadPos, "section layout");
static_assert(kOffReserved + 8 == kOffFlags && kOffFlags + 8 == kOffQuantLuma, "section layout");
static_assert(kOffScale + 128 == kOffCount, "section layout");
static_assert(kOffAge + 8 == MDEC_SNAPSHOT_FIXED_BYTES, "section layout");

constexpr u64 kNoAge = ~0ull;
// Version 1 wrote this age when no colour decode had happened.
constexpr u64 kVersion1NoAge = 1000;
constexpr u32 kMaxDepth = 3;
constexpr u32 kMaxBlock = 7;

// Shifting out bytes makes the format independent of host byte order and alignment: 0x12345678 is
// stored as 78 56 34 12.
void put32(u8* b, u32 off, u32 v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<u8>(v >> (8 * i));
}
u32 get32(const u8* b, u32 off) {
  u32 v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<u32>(b[off + i]) << (8 * i);
  return v;
}

// The counters in section order.
u32* counter_fields(MdecState& s, int i) {
  // Writer and parser both index this table, so its order is part of the saved format; reordering
  // it would swap counters in existing sections.
  u32* const fields[9] = {&s.last_status,        &s.macroblocks,        &s.blocks,
                          &s.result_code,        &s.halfwords_consumed, &s.halfwords_supplied,
                          &s.dma_in_words,       &s.output_words_read,  &s.reads_past_end};
  return fields[i];
}
u8* flag_fields(MdecState& s, int i) {
  u8* const fields[8] = {&s.bit15, &s.signed_out, &s.depth, &s.current_block,
                         &s.busy,  &s.zero_flag,  &s.in_request_enable, &s.out_request_enable};
  return fields[i];
}

// parse value-initialises this, so the two buffer pointers are null and their sizes 0 until
// mdec_snapshot_read fills them in.
struct Parsed {
  MdecState state;  // buffers not filled
  u32 version;
  u64 age;
};

// Reads and checks the section; false refuses it.
bool parse(const u8* b, u32 length, Parsed* out) {
  // The length must be checked before any get32, since all fixed offsets lie below this size.
  if (!b || length < MDEC_SNAPSHOT_FIXED_BYTES) return false;
  Parsed p{};
  p.version = get32(b, 0);
  if (p.version != 1 && p.version != MDEC_SNAPSHOT_VERSION) return false;
  MdecState& s = p.state;
  s.command = get32(b, kOffCommand);
  s.param_capacity = get32(b, kOffCapacity);
  for (int i = 0; i < 9; ++i) *counter_fields(s, i) = get32(b, kOffCounters + 4 * i);
  s.output_pos = get32(b, kOffReadPos);
  for (int i = 0; i < 8; ++i) *flag_fields(s, i) = b[kOffFlags + i];
  std::memcpy(s.quant_luma, b + kOffQuantLuma, 64);
  std::memcpy(s.quant_chroma, b + kOffQuantChroma, 64);
  // The cast to s16 restores the sign: bytes FE FF combine to 0xFFFE, which becomes -2.
  for (int i = 0; i < 64; ++i) s.scale[i] = static_cast<s16>(b[kOffScale + 2 * i] | b[kOffScale + 2 * i + 1] << 8);
  s.param_count = get32(b, kOffCount);
  s.output_length = get32(b, kOffOutputLength);
  p.age = static_cast<u64>(get32(b, kOffAge)) | static_cast<u64>(get32(b, kOffAge + 4)) << 32;

  if (s.param_count > MDEC_SNAPSHOT_MAX_PARAMS) return false;
  if (s.output_length > MDEC_SNAPSHOT_MAX_OUTPUT || s.output_length < s.output_pos) return false;
  // The parameter buffer is written up to the capacity by later DMA words,
  // so the capacity must be one a command can set and cover the count.
  if (s.param_capacity > MDEC_MAX_PARAM_CAPACITY || s.param_count > s.param_capacity) return false;
  if (s.depth > kMaxDepth || s.current_block > kMaxBlock) return false;
  // Summed in 64 bits so it cannot wrap. With 3 halfwords and 10 output bytes the tail is 16, so
  // length must be at least 356; extra bytes are accepted.
  const u64 tail = static_cast<u64>(s.output_length) + 2ull * s.param_count;
  if (length - MDEC_SNAPSHOT_FIXED_BYTES < tail) return false;
  *out = p;
  return true;
}

}  // namespace

// Returns 0 when the size does not fit 32 bits, which mdec_snapshot_write takes as a reason to
// write nothing.
u32 mdec_snapshot_bytes(void) {
  const u64 n = MDEC_SNAPSHOT_FIXED_BYTES + 2ull * g_mdec.param_count + g_mdec.output_length;
  return n > 0xFFFFFFFFull ? 0 : static_cast<u32>(n);
}

void mdec_snapshot_write(u8* buffer) {
  if (!buffer || mdec_snapshot_bytes() == 0) return;
  MdecState& s = g_mdec;
  // Also clears the reserved bytes, which no later line writes.
  std::memset(buffer, 0, MDEC_SNAPSHOT_FIXED_BYTES);
  put32(buffer, 0, MDEC_SNAPSHOT_VERSION);
  put32(buffer, kOffCommand, s.command);
  put32(buffer, kOffCapacity, s.param_capacity);
  for (int i = 0; i < 9; ++i) put32(buffer, kOffCounters + 4 * i, *counter_fields(s, i));
  put32(buffer, kOffReadPos, s.output_pos);
  for (int i = 0; i < 8; ++i) buffer[kOffFlags + i] = *flag_fields(s, i);
  std::memcpy(buffer + kOffQuantLuma, s.quant_luma, 64);
  std::memcpy(buffer + kOffQuantChroma, s.quant_chroma, 64);
  for (int i = 0; i < 64; ++i) {
    buffer[kOffScale + 2 * i] = static_cast<u8>(s.scale[i]);
    buffer[kOffScale + 2 * i + 1] = static_cast<u8>(static_cast<u16>(s.scale[i]) >> 8);
  }
  put32(buffer, kOffCount, s.param_count);
  put32(buffer, kOffOutputLength, s.output_length);
  const s64 age = mdec_color_age_cycles();
  u64 stored = kNoAge;
  // A negative age is stored as 0, because cast to unsigned it would become a huge age.
  if (mdec_last_color_decode_cycle >= 0) stored = age < 0 ? 0 : static_cast<u64>(age);
  put32(buffer, kOffAge, static_cast<u32>(stored));
  put32(buffer, kOffAge + 4, static_cast<u32>(stored >> 32));
  u8* tail = buffer + MDEC_SNAPSHOT_FIXED_BYTES;
  for (u32 i = 0; i < s.param_count; ++i) {
    tail[2 * i] = static_cast<u8>(s.params[i]);
    tail[2 * i + 1] = static_cast<u8>(s.params[i] >> 8);
  }
  if (s.output_length) std::memcpy(tail + 2ull * s.param_count, s.output, s.output_length);
}

// Leaves g_mdec alone. A section accepted here can still be refused by mdec_snapshot_read if a
// buffer cannot grow.
int mdec_snapshot_validate(const u8* buffer, u32 length) {
  Parsed p;
  return parse(buffer, length, &p) ? 1 : 0;
}

int mdec_snapshot_read(const u8* buffer, u32 length) {
  Parsed p;
  if (!parse(buffer, length, &p)) return 0;
  MdecState& s = p.state;
  // Growing keeps the old contents, so a refusal here still changes nothing
  // the guest can see.
  const u32 need_params = s.param_capacity > s.param_count ? s.param_capacity : s.param_count;
  if (!mdec_ensure_input_capacity(need_params ? need_params : 1)) return 0;
  if (!mdec_ensure_output_capacity(s.output_length ? s.output_length : 1)) return 0;

  // Taken only after both calls above, since realloc may move the buffers. Without these four
  // lines the commit would replace the live pointers with null.
  s.params = g_mdec.params;
  s.params_size = g_mdec.params_size;
  s.output = g_mdec.output;
  s.output_size = g_mdec.output_size;
  const u8* tail = buffer + MDEC_SNAPSHOT_FIXED_BYTES;
  // Nothing from here on can fail, so the live buffers may be overwritten before the state is
  // committed.
  for (u32 i = 0; i < s.param_count; ++i) s.params[i] = static_cast<u16>(tail[2 * i] | tail[2 * i + 1] << 8);
  if (s.output_length) std::memcpy(s.output, tail + 2ull * s.param_count, s.output_length);
  g_mdec = s;

  const u64 now = psx_cycle_count;
  // An age greater than the current cycle would place the decode before cycle 0, so it counts as
  // no decode. Otherwise, at cycle 5000 an age of 1200 gives 3800.
  if (p.age == kNoAge || (p.version == 1 && p.age == kVersion1NoAge) || now < p.age) {
    mdec_last_color_decode_cycle = MDEC_NO_COLOR_DECODE;
  } else {
    mdec_last_color_decode_cycle = static_cast<s64>(now - p.age);
  }
  return 1;
}
