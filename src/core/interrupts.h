// Interrupt controller, vertical-blank timing and exception delivery.
// Guest code can only be interrupted at block ends, so this unit decides at each
// check point whether a pending interrupt may reach the guest, and delivers it by
// running the guest handler to its exit on the host stack under a set-jump buffer.
#pragma once
#include <csetjmp>
#include <cstddef>
#include "core/psx_types.h"

struct CPUState;
struct PsxFiber;

// I_STAT / I_MASK bits.
enum : u32 {
  PSX_IRQ_VBLANK = 0,
  PSX_IRQ_GPU = 1,
  PSX_IRQ_CDROM = 2,
  PSX_IRQ_DMA = 3,
  PSX_IRQ_TIMER0 = 4,
  PSX_IRQ_TIMER1 = 5,
  PSX_IRQ_TIMER2 = 6,
  PSX_IRQ_SIO0 = 7,
  PSX_IRQ_SIO1 = 8,
  PSX_IRQ_SPU = 9,
  PSX_IRQ_PIO = 10,
  PSX_IRQ_COUNT = 11,
};
constexpr u32 PSX_IRQ_LINES_MASK = 0x7FF;

// The guest address a handler returns to when no usable resume pc exists.
constexpr u32 PSX_EXCEPTION_SENTINEL = 0x80000048;

// Video timing, NTSC at load (cycles per frame, cycles per line, lines per frame).
constexpr u32 PSX_NTSC_VBLANK_CYCLES = 564480;
constexpr u32 PSX_NTSC_HBLANK_CYCLES = 2146;
constexpr u32 PSX_NTSC_LINES_PER_FRAME = 263;
constexpr u32 PSX_PAL_VBLANK_CYCLES = 677376;
constexpr u32 PSX_PAL_HBLANK_CYCLES = 2157;
constexpr u32 PSX_PAL_LINES_PER_FRAME = 314;

// IRQ-context ring: one 120-byte little-endian record per delivery; the debug
// server lists the records field by field.
constexpr u32 PSX_IRQCTX_RING_LEN = 4096;
constexpr u32 PSX_IRQCTX_RECORD_BYTES = 120;
struct PsxIrqContextRecord {
  u64 seq;           // delivery sequence number
  u64 cycle;         // guest cycle at delivery
  u32 frame;         // host frame count, low 32 bits
  u32 istat;         // I_STAT at delivery
  u32 imask;         // I_MASK at delivery
  u32 sr;            // SR before delivery
  u32 d44;           // guest word 0x80079D44 read through the context's read_word
  u32 cdrom_active;  // a CD-ROM DMA transfer was running
  u32 vblank;        // vertical blank pending and enabled
  s32 dma_depth;     // DMA nesting depth
  u32 take_pc;       // resume pc chosen before the sentinel test
  u32 real_epc;      // EPC given to the guest
  u32 exit_pc;       // pc when the handler returned
  u32 exit_reason;   // escape reason
  u32 same_thread;   // same-thread decision
  u32 restored;      // registers put back
  u32 v0_exit, v0_saved;
  u32 v1_exit, v1_saved;
  u32 ra_exit, ra_saved;
  u32 redirects;     // register-context restores during the handler
  u32 entry_sp;      // r29 at delivery
  u32 pump_site;     // pending dirty-RAM resume site
  u32 _reserved;
  u64 exit_cycle;    // guest cycle when the handler returned
};
static_assert(sizeof(PsxIrqContextRecord) == PSX_IRQCTX_RECORD_BYTES);
static_assert(offsetof(PsxIrqContextRecord, frame) == 16);
static_assert(offsetof(PsxIrqContextRecord, d44) == 32);
static_assert(offsetof(PsxIrqContextRecord, dma_depth) == 44);
static_assert(offsetof(PsxIrqContextRecord, take_pc) == 48);
static_assert(offsetof(PsxIrqContextRecord, exit_pc) == 56);
static_assert(offsetof(PsxIrqContextRecord, restored) == 68);
static_assert(offsetof(PsxIrqContextRecord, v0_exit) == 72);
static_assert(offsetof(PsxIrqContextRecord, ra_saved) == 92);
static_assert(offsetof(PsxIrqContextRecord, redirects) == 96);
static_assert(offsetof(PsxIrqContextRecord, entry_sp) == 100);
static_assert(offsetof(PsxIrqContextRecord, pump_site) == 104);
static_assert(offsetof(PsxIrqContextRecord, exit_cycle) == 112);

// Escape reasons in g_exc_escape_reason.
enum : u32 {
  PSX_EXC_ESCAPE_NONE = 0,
  PSX_EXC_ESCAPE_RFE = 1,
  PSX_EXC_ESCAPE_RETURN_FROM_EXCEPTION = 2,
  PSX_EXC_ESCAPE_SENTINEL = 3,
};

// Per-source handler statistics: bits 0-9, "10 or above", and "none pending".
constexpr u32 PSX_EXC_SRC_SLOTS = 12;

extern "C" {

// Interrupt registers (read and written directly by save states, the overlay
// loader and the debug server). I_MASK is always stored masked to 0x7FF.
extern __attribute__((visibility("default"))) u32 i_stat;
extern __attribute__((visibility("default"))) u32 i_mask;

// Video timing globals (root counter 1's hblank clock reads the line period).
extern __attribute__((visibility("default"))) u32 g_psx_vblank_cycles;
extern __attribute__((visibility("default"))) u32 g_psx_hblank_cycles;
extern __attribute__((visibility("default"))) u32 g_psx_lines_per_frame;

// Exception escape state.
extern __attribute__((visibility("default"))) PsxFiber* g_exception_owner_fiber;
extern __attribute__((visibility("default"))) int g_pending_exception_longjmp;
extern __attribute__((visibility("default"))) u32 g_rfe_escape_pending;
extern __attribute__((visibility("default"))) u32 g_exc_escape_reason;
extern __attribute__((visibility("default"))) u32 g_exception_real_epc;
extern __attribute__((visibility("default"))) u64 g_exc_setjmp_epoch;
extern __attribute__((visibility("default"))) jmp_buf exception_jmpbuf;

// Counters.
extern __attribute__((visibility("default"))) u64 g_vblank_raise_count;
extern __attribute__((visibility("default"))) u64 g_vblank_deliver_count;
extern __attribute__((visibility("default"))) u64 g_cdrom_deliver_count;
extern __attribute__((visibility("default"))) u64 g_irq_deliver_count;
extern __attribute__((visibility("default"))) u64 g_nestgate_depth;
extern __attribute__((visibility("default"))) u64 g_nestgate_rfepend;
extern __attribute__((visibility("default"))) u64 g_nestgate_escreason;
extern __attribute__((visibility("default"))) u64 g_nestgate_iec;
extern __attribute__((visibility("default"))) u64 g_exc_cycles_total;
extern __attribute__((visibility("default"))) u64 g_exc_exits_total;
extern __attribute__((visibility("default"))) u64 g_exc_src_deliveries[PSX_EXC_SRC_SLOTS];
extern __attribute__((visibility("default"))) u64 g_exc_src_cycles[PSX_EXC_SRC_SLOTS];

// IRQ-context ring (diagnostic, never part of snapshots).
extern __attribute__((visibility("default"))) PsxIrqContextRecord g_irqctx_ring[PSX_IRQCTX_RING_LEN];
extern __attribute__((visibility("default"))) u64 g_irqctx_seq;

// ---- Controller -----------------------------------------------------------
// Devices raise interrupts only through this: I_STAT |= 1 << (n & 31).
PSX_EXPORT void psx_irq_raise(u32 n, u32 detail);
PSX_EXPORT void psx_irq_refresh_cause_ip2(void);
PSX_EXPORT void psx_irq_set_cause_ptr(u32* cause);
PSX_EXPORT void interrupts_init(void);
// memory_init calls this: I_STAT = I_MASK = 0, Cause IP2 refreshed.
PSX_EXPORT void psx_irq_reset_registers(void);
PSX_EXPORT void interrupts_resync_after_restore(void);
PSX_EXPORT int psx_video_timing_set_pal(int pal);
PSX_EXPORT int psx_video_timing_is_pal(void);
PSX_EXPORT u32 psx_video_timing_generation(void);
// The vertical-blank counter takes part in the device timing protocol.
PSX_EXPORT u32 interrupts_cycles_to_vblank(void);
PSX_EXPORT u32 interrupts_get_cycles_since_vblank(void);
PSX_EXPORT void interrupts_set_cycles_since_vblank(u32 n);
PSX_EXPORT void interrupts_advance_cycles(u32 n);
PSX_EXPORT void interrupts_service_scheduled_events(void);
typedef void (*PsxAudioPumpFn)(void);
PSX_EXPORT void psx_set_midframe_audio_pump(PsxAudioPumpFn fn);
PSX_EXPORT PsxAudioPumpFn psx_get_midframe_audio_pump(void);
PSX_EXPORT u32 psx_get_in_exception(void);
// Cycles until the next interrupt any device would raise under I_MASK.
PSX_EXPORT u32 cycles_to_next_event(void);

// ---- Checks (return the context's pc after the check) ---------------------
PSX_EXPORT u32 psx_check_interrupts(CPUState* ctx);
PSX_EXPORT u32 psx_check_interrupts_at(CPUState* ctx, u32 pc);
PSX_EXPORT u32 psx_check_interrupts_dispatch_entry(CPUState* ctx, u32 pc);
PSX_EXPORT int psx_interrupts_checked_at_current_cycle(u32 pc);
PSX_EXPORT int psx_interrupt_delivery_needed(CPUState* ctx);

// ---- Escapes ------------------------------------------------------------------
// Both take and return a value so generated code can chain them; callers that
// pass nothing keep working.
PSX_EXPORT u32 psx_rfe_mark_escape(u32 value);
PSX_EXPORT u32 psx_restore_state_escape(u32 value);
PSX_EXPORT u32 psx_rfe_escape_check(CPUState* ctx);
PSX_EXPORT void psx_exception_longjmp(void);
// The one way back to the innermost delivery's escape point (1: the handler
// returned, 2: the BIOS restored a register context). Stops the machine with
// a message when no delivered handler runs.
[[noreturn]] void psx_exception_raise_escape(int value);
PSX_EXPORT u64 psx_exception_setjmp_epoch(void);

// ---- Resume latches and snapshot safety ------------------------------------
PSX_EXPORT void psx_irq_clear_resume_latches(void);
PSX_EXPORT void psx_irq_arm_compiled_resume_pc(u32 pc);
PSX_EXPORT u32 psx_last_irq_check_pc(void);
PSX_EXPORT u32 psx_compiled_irq_resume_pc(void);
PSX_EXPORT u64 psx_last_irq_check_cycle(void);
PSX_EXPORT void psx_snapshot_host_call_begin(void);
PSX_EXPORT void psx_snapshot_host_call_end(void);
PSX_EXPORT void psx_snapshot_host_call_reset(void);
PSX_EXPORT u32 psx_irq_resume_context_snapshot_site(void);
PSX_EXPORT u32 psx_irq_resume_context_snapshot_pc(void);
PSX_EXPORT int psx_irq_resume_context_snapshot_safe_at(u32 pc);
PSX_EXPORT int psx_irq_resume_context_snapshot_safe(void);

// ---- Diagnostics (every out pointer may be null) ---------------------------
PSX_EXPORT u64 psx_interrupt_total_checks(void);
PSX_EXPORT u64 psx_interrupt_fast_maintenance(void);
PSX_EXPORT void psx_get_freeze_diag(u64* total_checks, u32* serviced_since_vblank, u32* in_exception,
                                    u64* holdoff_cycles_left, u64* deliveries, u64* nested_refusals);
// Outcomes of psx_interrupt_delivery_needed, in the order the debug server
// prints them: deferred thread switch, delivery needed, nothing pending, SR
// gate, hold-off, nested gate. (Calls made while guest time is frozen are
// counted apart and not reported here.)
PSX_EXPORT void psx_interrupt_delivery_diag(u64* deferred_switch, u64* deliver, u64* none_pending, u64* sr_gate,
                                            u64* holdoff, u64* nested);
// Check paths: checks entered, fast refusals (interrupts off), idle returns,
// enabled-pending shortcuts, serviced checks, and deliveries with the vertical
// blank pending.
PSX_EXPORT void psx_interrupt_check_path_diag(u64* total, u64* fast, u64* idle, u64* pending_shortcut,
                                              u64* serviced, u64* vblank_deliveries);
PSX_EXPORT u64 interrupts_cosim_hash(u64 seed);
PSX_EXPORT void interrupts_cosim_dump(u32* cycles_since_vblank, u32* in_exception);
PSX_EXPORT void interrupts_log_last_vblank_irqctx(const char* tag);
// The last refusal code of the delivery gates (0xFFFF before the first check).
PSX_EXPORT u32 psx_interrupt_last_refusal(void);
// Cycle at which a held-off delivery becomes possible again (0 = none).
PSX_EXPORT u64 psx_interrupt_holdoff_cycle(void);

}  // extern "C"
