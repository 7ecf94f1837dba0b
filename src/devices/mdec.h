// Motion decoder (MDEC): the game streams run-length coded macroblocks in
// through DMA channel 0 and reads decoded pixels back through channel 1 or the
// data port. Decoding is immediate: a command runs completely when its last
// parameter arrives. It also reports when colour video was last decoded, so
// presentation and pacing can recognise movie playback.
//
// Files: mdec.cpp (ports, command path, DMA, video detection, debug getters),
// mdec_decode.cpp (run-length blocks, IDCT, colour conversion),
// mdec_snapshot.cpp (the save-state section), mdec_internal.h (the state).
#pragma once
#include <cstddef>

#include "core/psx_types.h"

extern "C" {

// Guest ports: command/data (bits 0..2 zero) and control/status.
constexpr u32 MDEC_PORT_DATA = 0x1F801820;
constexpr u32 MDEC_PORT_STATUS = 0x1F801824;

// Guest cycles of 10 ms and 5 ms at 33.8688 MHz, the video-detection window.
constexpr u64 MDEC_CYCLES_10MS = 338688;
constexpr u64 MDEC_CYCLES_5MS = 169344;
// mdec_last_color_decode_cycle when no colour decode has finished.
constexpr s64 MDEC_NO_COLOR_DECODE = -1000;

// Save-state section: fixed part, then parameter halfwords, then output bytes.
constexpr u32 MDEC_SNAPSHOT_VERSION = 2;
constexpr u32 MDEC_SNAPSHOT_FIXED_BYTES = 340;
constexpr u32 MDEC_SNAPSHOT_MAX_PARAMS = 0x400000;   // halfwords
constexpr u32 MDEC_SNAPSHOT_MAX_OUTPUT = 0x800000;   // bytes
// Largest parameter capacity any command sets: 0xFFFF words of command 1.
constexpr u32 MDEC_MAX_PARAM_CAPACITY = 0x1FFFE;

// Guest cycle count when the last colour decode command finished, or
// MDEC_NO_COLOR_DECODE.
PSX_EXPORT s64 mdec_last_color_decode_cycle;

// Clears the decoder (the decode count survives): both quantisation tables 1,
// depth 3, current block 4, no colour decode recorded.
PSX_EXPORT void mdec_init(void);
PSX_EXPORT u32 mdec_read(u32 address);
PSX_EXPORT void mdec_write(u32 address, u32 value);

// DMA channel 0 (input) and 1 (output) side of the MDEC.
PSX_EXPORT int mdec_dma_write_ready(void);
PSX_EXPORT void mdec_dma_write_word(u32 word);
// Feeds up to count words straight from guest RAM; returns the number taken.
PSX_EXPORT u32 mdec_dma_write_words(const u32* words, u32 count);
PSX_EXPORT int mdec_dma_read_ready(void);
PSX_EXPORT u32 mdec_dma_read_word(void);
// Reads up to count words, stopping when the output is drained.
PSX_EXPORT u32 mdec_dma_read_words(u32* dst, u32 count);
// Diagnostic notes around DMA transfers; the input end counts DMA-in words.
PSX_EXPORT void mdec_debug_dma_in_start(u32 address, u32 words);
PSX_EXPORT void mdec_debug_dma_in_end(u32 address, u32 words);
PSX_EXPORT void mdec_debug_dma_out_start(u32 address, u32 words);
PSX_EXPORT void mdec_debug_dma_out_end(u32 address, u32 words);

// Video detection.
PSX_EXPORT u32 mdec_get_decode_count(void);
// A colour decode finished at most n x 10 ms + 5 ms of guest time ago.
PSX_EXPORT bool mdec_recently_active(u32 n);
// Cycles since the last colour decode; -1 when none or the clock is behind it.
PSX_EXPORT s64 mdec_color_age_cycles(void);

// Debug record, in the order the debug server prints it.
struct MdecDebugState {
  u32 command;
  u32 param_capacity;     // halfwords expected
  u32 param_count;        // halfwords received
  u32 output_length;      // bytes
  u32 output_pos;         // bytes
  u32 depth;
  u32 signed_flag;
  u32 bit15_flag;
  u32 busy;
  u32 zero_flag;          // always 0
  u32 in_request_enable;
  u32 out_request_enable;
  u32 last_status;
  u32 macroblocks;
  u32 blocks;
  u32 result_code;        // 0 running, 1 complete, 2..7 the block that ran out of data
  u32 halfwords_consumed;
  u32 halfwords_supplied;
  u32 dma_in_words;
  u32 output_words_read;
  u32 reads_past_end;
};
static_assert(sizeof(MdecDebugState) == 84, "debug record layout");
static_assert(offsetof(MdecDebugState, last_status) == 48, "debug record layout");
static_assert(offsetof(MdecDebugState, reads_past_end) == 80, "debug record layout");

PSX_EXPORT void mdec_debug_get_state(MdecDebugState* out);
// The MDEC keeps no event ring; these exist for the debug server's interface.
PSX_EXPORT u64 mdec_debug_get_event_total(void);
PSX_EXPORT u32 mdec_debug_copy_events(u64 first_seq, u64 last_seq, void* dst, u32 count);
PSX_EXPORT void mdec_debug_clear(void);

// Save-state section (little-endian; version 1 is also read).
// 340 + 2 x parameter count + output length, or 0 when that exceeds 32 bits.
PSX_EXPORT u32 mdec_snapshot_bytes(void);
PSX_EXPORT void mdec_snapshot_write(u8* buffer);
// 1 when mdec_snapshot_read would accept the section.
PSX_EXPORT int mdec_snapshot_validate(const u8* buffer, u32 length);
// 1 restored; 0 refused with nothing changed.
PSX_EXPORT int mdec_snapshot_read(const u8* buffer, u32 length);

}  // extern "C"
