// The guest memory bus: the six memory-access callbacks of CPUState and the
// load helpers of generated code and the interpreter. Every guest load and
// store ends here; the bus routes it to RAM, scratchpad, BIOS ROM, the mod
// arenas or the I/O registers, wraps the routing in the lockstep, data-shard
// and render-pass layers, applies cache isolation and charges load time.
#pragma once
#include "core/cpu_state.h"
#include "core/psx_types.h"

// Guest address of the cache-control register.
constexpr u32 PSX_CACHE_CONTROL_ADDRESS = 0xFFFE0130;

// The six CPUState callbacks, also called directly by the rest of the program.
PSX_EXPORT u32 psx_read_word(u32 address);
PSX_EXPORT u32 psx_read_half(u32 address);  // zero-extended
PSX_EXPORT u32 psx_read_byte(u32 address);  // zero-extended
PSX_EXPORT void psx_write_word(u32 address, u32 value);
PSX_EXPORT void psx_write_half(u32 address, u32 value);
PSX_EXPORT void psx_write_byte(u32 address, u32 value);

// Load helpers: (ctx, guest address, target register 0-31 or 32 for none,
// mask of the registers the instruction names).
PSX_EXPORT u32 psx_cyc_load_word(CPUState* ctx, u32 address, u32 target, u32 mask);
PSX_EXPORT u32 psx_cyc_load_half(CPUState* ctx, u32 address, u32 target, u32 mask);
PSX_EXPORT u32 psx_cyc_load_byte(CPUState* ctx, u32 address, u32 target, u32 mask);
PSX_EXPORT u32 psx_cyc_load_word_slow(CPUState* ctx, u32 address, u32 target, u32 mask);
PSX_EXPORT u32 psx_cyc_load_half_slow(CPUState* ctx, u32 address, u32 target, u32 mask);
PSX_EXPORT void psx_cyc_load_word_timing_only(CPUState* ctx, u32 address, u32 target, u32 mask);
PSX_EXPORT u32 psx_cyc_lwc2_read(CPUState* ctx, u32 address);
PSX_EXPORT int psx_load_delay_enabled(void);
// The load-delay model on its own: issue cycle, register hand-over, memory cost.
PSX_EXPORT void psx_cyc_load_timing(CPUState* ctx, u32 address, u32 size, u32 target, u32 mask);

// Cache-control word (guest 0xFFFE0130); 0 at process load, kept by memory_init.
PSX_EXPORT u32 psx_cache_control_get(void);
PSX_EXPORT void psx_cache_control_set(u32 value);

// Diagnostics counters.
extern "C" u64 g_guest_store_count;
extern "C" u64 g_kseg2_ignored_reads;
extern "C" u64 g_kseg2_ignored_writes;
constexpr u32 PSX_RENDER_PASS_DROP_REASONS = 6;
extern "C" u64 g_render_pass_dropped_writes[PSX_RENDER_PASS_DROP_REASONS];

// Watched-word ring: every word store to guest RAM physical 0x79D44.
constexpr u32 PSX_WATCHED_WORD_PHYSICAL = 0x79D44;
constexpr u32 PSX_WATCHED_WORD_RING_LEN = 32;
struct PsxWatchedWordRecord {
  u64 seq;          // store sequence number
  u32 new_value;
  u32 old_value;
  u32 store_pc;     // g_debug_last_store_pc at the store
  u32 dma_depth;    // g_dma_exec_depth
  u32 dma_channel;  // g_dma_cur_ch
  u32 dma_madr;     // its MADR
  u32 dma_bcr;      // its BCR
  u32 frame;        // host frame count, low 32 bits
};
static_assert(sizeof(PsxWatchedWordRecord) == 40);
extern "C" u64 g_d44_seq;
extern "C" PsxWatchedWordRecord g_d44_ring[PSX_WATCHED_WORD_RING_LEN];

// Render-pass store routing: every guest store while a transaction is open.
PSX_EXPORT void render_pass_store(u32 address, u32 value, u32 size);
// The I/O write function handed to the render-pass store target.
PSX_EXPORT void render_pass_mmio_write(u32 physical, u32 value, u32 size);
