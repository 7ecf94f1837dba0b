// MDEC (movie decoder) as the machine core sees it. Until the peripheral
// subsystem lands this is its inert form. Callers merge 16- and 8-bit writes
// themselves by read-modify-write.
#pragma once
#include "core/psx_types.h"

// 0x1F801820 data/command word, 0x1F801824 status/control word.
PSX_EXPORT u32 mdec_read(u32 address);
PSX_EXPORT void mdec_write(u32 address, u32 value);

// DMA channel 0 (input) and 1 (output) side of the MDEC.
PSX_EXPORT int mdec_dma_write_ready(void);
PSX_EXPORT void mdec_dma_write_word(u32 word);
// Feeds up to count words straight from guest RAM; returns the number taken.
PSX_EXPORT u32 mdec_dma_write_words(const u32* words, u32 count);
PSX_EXPORT int mdec_dma_read_ready(void);
PSX_EXPORT u32 mdec_dma_read_word(void);
// Diagnostic notes around DMA transfers.
PSX_EXPORT void mdec_debug_dma_in_start(u32 address, u32 words);
PSX_EXPORT void mdec_debug_dma_in_end(u32 address, u32 words);
PSX_EXPORT void mdec_debug_dma_out_start(u32 address, u32 words);
PSX_EXPORT void mdec_debug_dma_out_end(u32 address, u32 words);
