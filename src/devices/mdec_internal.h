// The one static MDEC decoder state, shared by the command path, the decoder
// and the save-state section. Not part of the device's contract.
#pragma once
#include "core/psx_types.h"

// Starting sizes of the grown buffers.
constexpr u32 MDEC_PARAM_INITIAL_HALFWORDS = 256;
constexpr u32 MDEC_OUTPUT_INITIAL_BYTES = 4096;

struct MdecState {
  u32 command;          // last command word
  u32 param_capacity;   // halfwords the busy command expects
  u32 param_count;      // halfwords received
  u16* params;          // grown with realloc, never shrunk
  u32 params_size;      // halfwords allocated
  u8* output;           // grown with realloc
  u32 output_size;      // bytes allocated
  u32 output_length;    // bytes of decoded data
  u32 output_pos;       // read position in bytes
  u8 quant_luma[64];    // in run-length (zig-zag) order
  u8 quant_chroma[64];
  s16 scale[64];        // IDCT matrix S[u][k] at u * 8 + k
  u8 bit15;
  u8 signed_out;
  u8 depth;             // 0..3
  u8 current_block;     // 0..7
  u8 busy;
  u8 zero_flag;         // always 0
  u8 in_request_enable;
  u8 out_request_enable;
  u32 last_status;
  // Counters of the current decode command (DMA-in words are cumulative).
  u32 macroblocks;
  u32 blocks;
  u32 result_code;
  u32 halfwords_consumed;
  u32 halfwords_supplied;
  u32 dma_in_words;
  u32 output_words_read;
  u32 reads_past_end;
};

extern MdecState g_mdec;
extern u32 g_mdec_decode_count;

// Grow from the current size (or the initial size) by doubling; 0 on failure.
int mdec_ensure_input_capacity(u32 halfwords);
int mdec_ensure_output_capacity(u32 bytes);
// Runs the busy command on its collected parameters (commands 1, 2 and 3).
void mdec_execute_command(void);
// Status bits 15..0 and the flags, from the current state.
u32 mdec_status_word(void);
