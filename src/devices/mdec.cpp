// Inert MDEC: decodes nothing; every register reads 0.
#include "devices/mdec.h"

u32 mdec_read(u32) { return 0; }
void mdec_write(u32, u32) {}

// An idle MDEC with nothing to output takes any input and decodes nothing,
// so a guest feeding it still sees its transfers complete.
int mdec_dma_write_ready(void) { return 1; }
void mdec_dma_write_word(u32) {}
u32 mdec_dma_write_words(const u32* words, u32 count) { return words ? count : 0; }
int mdec_dma_read_ready(void) { return 0; }
u32 mdec_dma_read_word(void) { return 0; }
void mdec_debug_dma_in_start(u32, u32) {}
void mdec_debug_dma_in_end(u32, u32) {}
void mdec_debug_dma_out_start(u32, u32) {}
void mdec_debug_dma_out_end(u32, u32) {}
