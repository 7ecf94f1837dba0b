// Where a guest store goes while a render-pass transaction is open: RAM and
// scratchpad are written directly (the checkpoint holds their old contents),
// the few I/O stores a redraw needs are performed, everything else is dropped
// and counted by class.
#pragma once
#include "core/psx_types.h"

// 1 while a render-pass transaction journals guest stores.
extern "C" s32 g_psx_render_pass_active;

typedef void (*RenderPassMmioWriteFn)(u32 physical, u32 value, u32 size);

struct RenderPassStoreTarget {
  u8* ram;                           // the live RAM image
  u32 ram_size;                      // active RAM bytes
  u8* scratchpad;
  u32 scratchpad_len;                // 1024
  u32 isolated;                      // an isolated-cache store the caller has handled
  RenderPassMmioWriteFn mmio_write;  // performs an allowed I/O store
};

// Drop classes: the index of g_render_pass_dropped_writes.
enum RenderPassDropClass : int {
  RENDER_PASS_DROP_SPU = 0,
  RENDER_PASS_DROP_CD = 1,
  RENDER_PASS_DROP_TIMER = 2,
  RENDER_PASS_DROP_DMA = 3,
  RENDER_PASS_DROP_GPU = 4,
  RENDER_PASS_DROP_OTHER = 5,
  RENDER_PASS_DROP_COUNT
};

// -1 when the I/O store is allowed during a pass, else its drop class.
PSX_EXPORT int render_pass_mmio_class(u32 physical, u32 value, u32 size);
// -1 when the store was applied, else its drop class.
PSX_EXPORT int render_pass_store_to(const RenderPassStoreTarget* target, u32 address, u32 value, u32 size);
