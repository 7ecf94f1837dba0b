// Sound processing unit as the machine core sees it. Until the peripheral
// subsystem lands this is its inert form: registers read 0, the unit is off.
#pragma once
#include "core/psx_types.h"

// Registers 0x1F801C00-0x1F801FFF with 16-bit semantics.
PSX_EXPORT u32 spu_read(u32 address);
PSX_EXPORT void spu_write(u32 address, u32 value);
// Control register; bit 6 gates the 768-cycle sample events.
PSX_EXPORT u16 spu_ctrl_read(void);

// DMA channel 4 side: one word at the SPU transfer address, which advances.
PSX_EXPORT void spu_dma_write(u32 word);
PSX_EXPORT u32 spu_dma_read(void);
// Audio trace ring (diagnostics only); DMA uses type 8 (to SPU) and 11 (from SPU).
PSX_EXPORT void audio_trace_event(u32 type, u32 a, u32 b);
