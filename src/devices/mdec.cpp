// MDEC ports, command and parameter path, DMA entry points, video detection
// and debug getters. The decoding itself is in mdec_decode.cpp.
#include "devices/mdec.h"

#include <cstdlib>
#include <cstring>

#include "core/cycles.h"
#include "devices/mdec_internal.h"

// Holds the decoder state and moves words in and out of it. Port writes and DMA input both gather
// parameters until param_count reaches param_capacity; the command then runs at once and the
// decoder goes idle. Decoded bytes wait between output_pos and output_length, and the port and DMA
// reads drain them from there. The status word and the DMA ready tests are computed from these
// same counters, so a change to how one moves affects them all.
MdecState g_mdec;
u32 g_mdec_decode_count = 0;
s64 mdec_last_color_decode_cycle = MDEC_NO_COLOR_DECODE;

namespace {

// A reset keeps the buffers (and what they cost to grow) and the tables the
// game uploaded; only the command state and counters start over. The video
// detection (decode count, last colour decode) lives outside the decoder
// state, so games that reset between frames still read as playing video.
void reset_keeping_buffers_and_tables() {
  MdecState& s = g_mdec;
  MdecState kept = s;
  s = MdecState{};
  // The buffers are owned through these raw pointers, so they must be carried over; the fresh
  // state would otherwise lose them.
  s.params = kept.params;
  s.params_size = kept.params_size;
  s.output = kept.output;
  s.output_size = kept.output_size;
  std::memcpy(s.quant_luma, kept.quant_luma, sizeof s.quant_luma);
  std::memcpy(s.quant_chroma, kept.quant_chroma, sizeof s.quant_chroma);
  std::memcpy(s.scale, kept.scale, sizeof s.scale);
  s.depth = 3;
  s.current_block = 4;
}

bool output_pending() { return g_mdec.output_pos < g_mdec.output_length; }
// True only while a command is open and short of halfwords. write_data uses it to tell a parameter
// from a new command.
bool params_missing() { return g_mdec.busy && g_mdec.param_count < g_mdec.param_capacity; }

void end_command() {
  g_mdec.param_capacity = 0;
  g_mdec.param_count = 0;
  g_mdec.busy = 0;
}

void start_command(u32 word) {
  MdecState& s = g_mdec;
  // The output flags are taken from every command word, not just decodes, and the status word
  // reports them from here.
  s.command = word;
  s.bit15 = (word >> 25) & 1;
  s.signed_out = (word >> 26) & 1;
  s.depth = (word >> 27) & 3;
  s.current_block = 4;
  s.busy = 1;
  s.param_count = 0;
  switch (word >> 29) {
    // Capacities count halfwords, two to a word. 0x30000010 is a decode at depth 2 with 16 words,
    // so it waits for 32 halfwords.
    case 1: s.param_capacity = (word & 0xFFFFu) * 2; break;
    // A table of 64 bytes fills 32 halfwords; bit 0 announces a second table for chroma.
    case 2: s.param_capacity = (word & 1u) ? 64 : 32; break;
    case 3: s.param_capacity = 64; break;
    default: s.param_capacity = 0; break;
  }
  // A decode of zero words and the unknown commands end at once.
  if (s.param_capacity == 0 || !mdec_ensure_input_capacity(s.param_capacity)) end_command();
}

void run_command_when_full() {
  if (g_mdec.param_count < g_mdec.param_capacity) return;
  // The command runs before the counters are cleared, because the decoder takes its input length
  // from param_count.
  mdec_execute_command();
  end_command();
}

void write_data(u32 word) {
  MdecState& s = g_mdec;
  if (!params_missing()) {
    start_command(word);
    return;
  }
  s.params[s.param_count++] = static_cast<u16>(word);
  // The capacity is checked again for the upper half, so an odd remainder drops it instead of
  // writing one halfword too many.
  if (s.param_count < s.param_capacity) s.params[s.param_count++] = static_cast<u16>(word >> 16);
  run_command_when_full();
}

// Used by both the data port and DMA. A read with nothing pending returns 0 and is counted in
// reads_past_end as well as in output_words_read.
u32 read_output_word() {
  MdecState& s = g_mdec;
  ++s.output_words_read;
  if (!output_pending()) {
    ++s.reads_past_end;
    return 0;
  }
  const u32 left = s.output_length - s.output_pos;
  // A short tail is padded with zero bits: the last two bytes AA BB read as 0x0000BBAA.
  const u32 n = left < 4 ? left : 4;
  u32 v = 0;
  for (u32 i = 0; i < n; ++i) v |= static_cast<u32>(s.output[s.output_pos + i]) << (8 * i);
  s.output_pos += n;
  // Once drained, both positions return to 0, which is what makes output_pending false and lets
  // DMA input go on.
  if (s.output_pos >= s.output_length) {
    s.output_pos = 0;
    s.output_length = 0;
  }
  return v;
}

// Doubling growth shared by both buffers; elem is the element size in bytes.
int grow_buffer(void** buffer, u32* size, u32 wanted, u32 initial, u32 elem) {
  if (*size >= wanted) return 1;
  u64 n = *size ? *size : initial;
  while (n < wanted) n *= 2;
  void* p = std::realloc(*buffer, static_cast<size_t>(n) * elem);
  // After a failed realloc the old block is still valid, so the pointer and size stay unchanged.
  if (!p) return 0;
  *buffer = p;
  *size = static_cast<u32>(n < 0xFFFFFFFFull ? n : 0xFFFFFFFFull);
  return 1;
}

}  // namespace

// Growth may move the buffer, so a pointer into params taken before this call must not be used
// after it. Existing contents are kept.
int mdec_ensure_input_capacity(u32 halfwords) {
  void* p = g_mdec.params;
  const int ok = grow_buffer(&p, &g_mdec.params_size, halfwords, MDEC_PARAM_INITIAL_HALFWORDS, 2);
  g_mdec.params = static_cast<u16*>(p);
  return ok;
}

int mdec_ensure_output_capacity(u32 bytes) {
  void* p = g_mdec.output;
  // Decoding appends block by block, so growing must keep the bytes already written, as realloc
  // does.
  const int ok = grow_buffer(&p, &g_mdec.output_size, bytes, MDEC_OUTPUT_INITIAL_BYTES, 1);
  g_mdec.output = static_cast<u8*>(p);
  return ok;
}

u32 mdec_status_word(void) {
  const MdecState& s = g_mdec;
  const bool pending = output_pending();
  const bool missing = params_missing();
  u32 v = 0;
  if (!pending) v |= 1u << 31;
  if (pending || (s.busy && !missing)) v |= 1u << 30;
  if (s.busy) v |= 1u << 29;
  // Input is requested only when the game has enabled it, the output is drained and a command or
  // parameter can be taken. Apart from the enable bit this is the test in mdec_dma_write_ready.
  if (s.in_request_enable && !pending && (!s.busy || missing)) v |= 1u << 28;
  if (s.out_request_enable && pending) v |= 1u << 27;
  v |= static_cast<u32>(s.depth & 3) << 25;
  v |= static_cast<u32>(s.signed_out & 1) << 24;
  v |= static_cast<u32>(s.bit15 & 1) << 23;
  v |= static_cast<u32>(s.current_block & 7) << 16;
  // The low half holds the missing words, rounded up, minus one: 64 missing halfwords read as 31,
  // and 1 or 2 read as 0. With nothing missing it is 0xFFFF.
  v |= missing ? ((((s.param_capacity - s.param_count + 1) >> 1) - 1) & 0xFFFFu) : 0xFFFFu;
  return v;
}

void mdec_init(void) {
  // The buffers must be freed before the state is replaced, since that state holds the only
  // pointers to them.
  std::free(g_mdec.params);
  std::free(g_mdec.output);
  g_mdec = MdecState{};
  std::memset(g_mdec.quant_luma, 1, sizeof g_mdec.quant_luma);
  std::memset(g_mdec.quant_chroma, 1, sizeof g_mdec.quant_chroma);
  g_mdec.depth = 3;
  g_mdec.current_block = 4;
  mdec_last_color_decode_cycle = MDEC_NO_COLOR_DECODE;
}

u32 mdec_read(u32 address) {
  if (address & 7u) {
    // The value is also kept in the state so the debug record can show what the game last saw.
    g_mdec.last_status = mdec_status_word();
    return g_mdec.last_status;
  }
  return read_output_word();
}

void mdec_write(u32 address, u32 value) {
  if (!(address & 7u)) {
    write_data(value);
    return;
  }
  // The reset comes first because it clears both enable bits, which the same control word then
  // sets.
  if (value & (1u << 31)) reset_keeping_buffers_and_tables();
  g_mdec.in_request_enable = (value >> 30) & 1;
  g_mdec.out_request_enable = (value >> 29) & 1;
}

// Waiting for the output to drain matters because a new decode command starts its output at 0 and
// drops unread bytes.
int mdec_dma_write_ready(void) { return !output_pending() && (!g_mdec.busy || params_missing()); }

void mdec_dma_write_word(u32 word) { write_data(word); }

u32 mdec_dma_write_words(const u32* words, u32 count) {
  if (!words) return 0;
  MdecState& s = g_mdec;
  u32 i = 0;
  while (i < count) {
    // A decode that produced output stops the feed here, even in mid-transfer. The caller must use
    // the returned count to offer the remaining words later.
    if (output_pending()) break;
    if (s.busy && !params_missing()) break;
    if (!s.busy) {
      start_command(words[i++]);
      continue;
    }
    const u32 missing = s.param_capacity - s.param_count;
    const u32 avail = count - i;
    // Takes what the command lacks or what is left, whichever is smaller. With 64 halfwords
    // missing and 10 words left it takes 10 words, or 20 halfwords; with 3 missing and 5 left it
    // takes 2 words but copies only 3 halfwords.
    const u32 take = (missing + 1) / 2 < avail ? (missing + 1) / 2 : avail;
    const u32 halfwords = 2 * take < missing ? 2 * take : missing;
    // Guest RAM and the host are both little-endian: low halfword first.
    std::memcpy(s.params + s.param_count, words + i, static_cast<size_t>(halfwords) * 2);
    s.param_count += halfwords;
    i += take;
    run_command_when_full();
  }
  return i;
}

int mdec_dma_read_ready(void) { return output_pending(); }

u32 mdec_dma_read_word(void) { return read_output_word(); }

u32 mdec_dma_read_words(u32* dst, u32 count) {
  if (!dst) return 0;
  MdecState& s = g_mdec;
  u32 n = 0;
  // Whole words straight from the buffer; the tail goes through the port rule.
  while (n < count && s.output_length - s.output_pos >= 4 && output_pending()) {
    // Copying whole words in one go must leave the same counts as single reads, so
    // output_words_read is advanced by hand and a drained buffer is reset here too.
    u32 whole = (s.output_length - s.output_pos) / 4;
    if (whole > count - n) whole = count - n;
    std::memcpy(dst + n, s.output + s.output_pos, static_cast<size_t>(whole) * 4);
    s.output_pos += whole * 4;
    s.output_words_read += whole;
    n += whole;
    if (s.output_pos >= s.output_length) {
      s.output_pos = 0;
      s.output_length = 0;
    }
  }
  while (n < count && output_pending()) dst[n++] = read_output_word();
  return n;
}

void mdec_debug_dma_in_start(u32, u32) {}
void mdec_debug_dma_in_end(u32, u32 words) { g_mdec.dma_in_words += words; }
void mdec_debug_dma_out_start(u32, u32) {}
void mdec_debug_dma_out_end(u32, u32) {}

u32 mdec_get_decode_count(void) { return g_mdec_decode_count; }

bool mdec_recently_active(u32 n) {
  // The marker for no decode is negative, so it is tested before the subtraction; otherwise it
  // would pass for a recent decode early in the run.
  if (mdec_last_color_decode_cycle < 0) return false;
  const s64 age = static_cast<s64>(psx_cycle_count) - mdec_last_color_decode_cycle;
  // For n = 1 the window is 338688 + 169344 = 508032 cycles.
  return age <= static_cast<s64>(n * MDEC_CYCLES_10MS + MDEC_CYCLES_5MS);
}

s64 mdec_color_age_cycles(void) {
  if (mdec_last_color_decode_cycle < 0) return -1;
  const s64 now = static_cast<s64>(psx_cycle_count);
  return now < mdec_last_color_decode_cycle ? -1 : now - mdec_last_color_decode_cycle;
}

void mdec_debug_get_state(MdecDebugState* out) {
  if (!out) return;
  const MdecState& s = g_mdec;
  *out = MdecDebugState{s.command,         s.param_capacity,     s.param_count,        s.output_length,
                        s.output_pos,      s.depth,              s.signed_out,         s.bit15,
                        s.busy,            s.zero_flag,          s.in_request_enable,  s.out_request_enable,
                        s.last_status,     s.macroblocks,        s.blocks,             s.result_code,
                        s.halfwords_consumed, s.halfwords_supplied, s.dma_in_words,    s.output_words_read,
                        s.reads_past_end};
}

u64 mdec_debug_get_event_total(void) { return 0; }
u32 mdec_debug_copy_events(u64, u64, void*, u32) { return 0; }
void mdec_debug_clear(void) {}
