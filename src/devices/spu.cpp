// Inert SPU: registers read 0 and the control register says "off", so no
// sample events run.
#include "devices/spu.h"

u32 spu_read(u32) { return 0; }
void spu_write(u32, u32) {}
u16 spu_ctrl_read(void) { return 0; }

// No SPU RAM is kept: words sent are dropped and reads return 0.
void spu_dma_write(u32) {}
u32 spu_dma_read(void) { return 0; }
void audio_trace_event(u32, u32, u32) {}
