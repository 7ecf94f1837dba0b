// The guest-state checkpoint of a render-pass transaction: everything guest
// code can change while a pass runs (CPU context, RAM, scratchpad, cache
// tags, interrupt registers, root counters, DMA, GPU, mod arenas, precision
// geometry and the host's nesting counters), taken before the pass and put
// back after it, plus the whole-state hash the optional verifier compares.
// One checkpoint exists; its RAM and DMA buffers are kept for the process.
#pragma once
#include <cstddef>

#include "core/cpu_state.h"
#include "core/psx_types.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/interpreter.h"
#include "geometry/render_pose.h"
#include "mods/mod_runtime_hooks.h"

// The host's nesting counters around guest code: what an abandoned guest
// call chain could leave unbalanced.
struct RenderPassNesting {
  s32 call_unit_depth;
  s32 dma_exec_depth;
  s32 dma_cur_ch;
  s32 host_store_depth;
  u32 dma_cur_madr;
  u32 dma_cur_bcr;
  u32 dma_initiator_pc;
  s32 interp_active;
  s32 exec_phase;
  s32 precise_mode;
  u32 safe_resume_pc;
  DirtyLoadDelay load_delay;
  s32 overlay_depth;        // native-overlay nesting, first word
  u32 overlay_inprogress;   // and second word
  PsxOverlayFlushFn flush;  // the pending-cycle flush hook
  ModFunctionEntryContext mod_entry;
  PSXRenderPose pose;
  u32 span_lo, span_hi;
};

// Why the last take failed: "checkpoint_ram", "checkpoint_dma",
// "checkpoint_gpu" or "checkpoint".
PSX_EXPORT int render_pass_checkpoint_take(const CPUState* cpu, const char** reason);
// Puts every saved piece back into cpu and the machine.
PSX_EXPORT void render_pass_checkpoint_restore(CPUState* cpu);
// The nesting counters as they stand now, and as the checkpoint saved them.
PSX_EXPORT void render_pass_nesting_now(RenderPassNesting* out);
PSX_EXPORT const RenderPassNesting* render_pass_checkpoint_nesting(void);
// 1 when the counters a returning callback must leave as it found them
// equal the checkpoint's.
PSX_EXPORT int render_pass_nesting_balanced(void);
// Describes how the counters differ from the checkpoint (items joined by
// ", ", cut at size); returns the number of items.
PSX_EXPORT int render_pass_nesting_describe(s32 saved_cycle_deferral, char* out, size_t size);
// FNV-1a 64 over every piece of guest state a pass could touch, the devices
// a frozen pass must not advance included; cpu may be null (then skipped).
PSX_EXPORT u64 render_pass_state_hash(const CPUState* cpu);
// FNV-1a 64 over whole little-endian words (a tail shorter than a word is
// mixed byte by byte).
PSX_EXPORT u64 render_pass_hash_words(u64 h, const void* data, size_t length);
