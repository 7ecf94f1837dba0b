// I/O register window 0x1F801000-0x1F803FFF: the memory bus hands every access
// here; each access first brings the devices up to now, then is decoded to the
// owning device. Also keeps the memory-control and RAM-size registers, the
// I_STAT/I_MASK write rules with the I_MASK trace, and the guest TTY ring.
#pragma once
#include "core/psx_types.h"

constexpr u32 PSX_IO_BASE = 0x1F801000;
constexpr u32 PSX_IO_END = 0x1F803FFF;
constexpr u32 PSX_MEMCTRL_WORDS = 16;        // 0x1F801000-0x1F80103F

// I_MASK write trace: 4096 records of 20 bytes.
constexpr u32 PSX_IMASK_TRACE_LEN = 4096;
struct PsxImaskTraceRecord {
  u32 old_mask;        // I_MASK before the write
  u32 new_mask;        // I_MASK after the write
  u32 func;            // g_debug_current_func_addr at the write
  u32 store_pc;        // g_debug_last_store_pc at the write
  u8 width;            // 8, 16 or 32
  u8 bit7_set;         // bit 7 newly set
  u8 bit7_cleared;     // bit 7 newly cleared
  u8 in_exception;     // a delivered handler was running
};
static_assert(sizeof(PsxImaskTraceRecord) == 20);

// Guest TTY: every character written, and a line buffer flushed to stderr.
constexpr u32 PSX_TTY_RING_LEN = 65536;
constexpr u32 PSX_TTY_LINE_LEN = 256;

extern "C" {

extern __attribute__((visibility("default"))) u64 g_mmio_access_count;
extern __attribute__((visibility("default"))) u64 g_shadow_mmio_hits;
// Set by the dynamic-code side while it wants to know whether shadowed code
// touched I/O; every access adds its value to g_shadow_mmio_hits.
extern __attribute__((visibility("default"))) u32 g_shadow_mmio_watch;
extern __attribute__((visibility("default"))) u64 g_io_openbus_reads;
extern __attribute__((visibility("default"))) u64 g_io_openbus_writes;
extern __attribute__((visibility("default"))) u64 g_vblank_ack_count;

// Called only by the memory bus and the render-pass I/O writer.
PSX_EXPORT u32 mmio_read32(u32 physical);
PSX_EXPORT u32 mmio_read16(u32 physical);
PSX_EXPORT u32 mmio_read8(u32 physical);
PSX_EXPORT void mmio_write32(u32 physical, u32 value);
PSX_EXPORT void mmio_write16(u32 physical, u32 value);
PSX_EXPORT void mmio_write8(u32 physical, u32 value);

// memory_init calls this: zeroes the memory-control words and the RAM-size
// register (I_STAT and I_MASK: psx_irq_reset_registers).
PSX_EXPORT void io_registers_reset(void);

// I_MASK write of the lanes in mask; width 8, 16 or 32 goes to the trace.
PSX_EXPORT void interrupt_write_mask_masked(u32 value, u32 mask, u32 width);

PSX_EXPORT const PsxImaskTraceRecord* memory_get_imask_trace(int* head, int* total);
PSX_EXPORT u64 memory_get_imask_bit7_set_count(void);
PSX_EXPORT u64 memory_get_imask_bit7_clear_count(void);

PSX_EXPORT void psx_guest_tty_putchar(int ch);
PSX_EXPORT u32 psx_guest_tty_snapshot(char* buf, u32 size, u64* total);
PSX_EXPORT void psx_guest_tty_reset(void);

}  // extern "C"
