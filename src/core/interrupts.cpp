// Interrupt controller: I_STAT/I_MASK with the Cause IP2 mirror, NTSC/PAL
// frame timing and the vertical-blank counter that raises interrupt 0 and runs
// the GPU's tick (and with it the host frame), the resume latches that save
// states read, and the diagnostic getters.
#include "core/interrupts.h"

#include <cstdio>
#include <cstring>

#include "core/checksums.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/dma.h"
#include "core/event_ring.h"
#include "core/interrupts_internal.h"
#include "core/root_counters.h"
#include "debug/debug_server_hooks.h"
#include "devices/cdrom.h"
#include "devices/sio.h"
#include "dyncode/dyncode_hooks.h"
#include "gpu/gpu_core.h"
#include "mods/mod_runtime_hooks.h"

namespace {

// Holds the pending and enabled interrupt bits, copies their overlap into bit 10 of the guest's
// Cause word, and turns elapsed guest cycles into vertical blanks. Time enters through
// interrupts_advance_cycles, whose service loop raises each due blank and then runs the GPU tick
// and the audio pump. cycles_to_next_event works the other way, telling how far time can run
// before an enabled interrupt is due. The counter, the resume latches and the diagnostics share
// g_irq, so a reset has to leave its fields consistent with the serial and cycle counters they are
// compared against.
constexpr u32 kCauseIp2 = 1u << 10;
// A pending serial exchange holds the vertical blank back for at most this
// many frame periods after the last serial activity.
constexpr u64 kSerialHoldFrames = 10;
// Which dirty-RAM resume sites (1-6) are safe snapshot points.
constexpr u8 kSafeSite[7] = {0, 1, 1, 1, 1, 0, 1};

// While null, the pump step is skipped; otherwise it runs once per raised blank, after the GPU
// tick.
PsxAudioPumpFn s_audio_pump;

// Activity is found by polling: the stamp is the cycle of the service call that saw a new sequence
// number, which can be later than the exchange itself.
void note_serial_activity() {
  const u32 seq = sio_get_seq();
  if (seq != g_irq.sio_seq_seen) {
    g_irq.sio_seq_seen = seq;
    g_irq.last_sio_activity_cycle = psx_get_cycle_count();
  }
}

// Cycles a serial exchange still holds the vertical blank back, 0 when it
// does not.
u64 serial_hold_left(u64 now) {
  if (!sio_card_protocol_active()) return 0;
  // Unsigned, so a stamp ahead of the current cycle would wrap to a huge age and end the hold at
  // once.
  const u64 since = now - g_irq.last_sio_activity_cycle;
  const u64 hold = kSerialHoldFrames * g_psx_vblank_cycles;
  // At the NTSC period the hold is 10 * 564480 = 5644800 cycles; 1000000 cycles after the last
  // activity, 4644800 remain.
  return since < hold ? hold - since : 0;
}

}  // namespace

PsxIrqState g_irq;

u32 i_stat;
u32 i_mask;
u32 g_psx_vblank_cycles = PSX_NTSC_VBLANK_CYCLES;
u32 g_psx_hblank_cycles = PSX_NTSC_HBLANK_CYCLES;
u32 g_psx_lines_per_frame = PSX_NTSC_LINES_PER_FRAME;

u64 g_vblank_raise_count;
u64 g_vblank_deliver_count;
u64 g_cdrom_deliver_count;
u64 g_irq_deliver_count;
u64 g_nestgate_depth;
u64 g_nestgate_rfepend;
u64 g_nestgate_escreason;
u64 g_nestgate_iec;
u64 g_exc_cycles_total;
u64 g_exc_exits_total;
u64 g_exc_src_deliveries[PSX_EXC_SRC_SLOTS];
u64 g_exc_src_cycles[PSX_EXC_SRC_SLOTS];
PsxIrqContextRecord g_irqctx_ring[PSX_IRQCTX_RING_LEN];
u64 g_irqctx_seq;

// The Cause bit is a stored copy, so code that writes i_stat or i_mask directly has to call this
// afterwards or the guest sees a stale bit. It does nothing until a Cause word is registered.
void psx_irq_refresh_cause_ip2(void) {
  if (!g_irq.cause) return;
  if (i_stat & i_mask & PSX_IRQ_LINES_MASK) {
    *g_irq.cause |= kCauseIp2;
  } else {
    *g_irq.cause &= ~kCauseIp2;
  }
}

void psx_irq_raise(u32 n, u32 detail) {
  i_stat |= 1u << (n & 31);
  psx_irq_refresh_cause_ip2();
  device_trace_note(n, detail);
}

// The pointer is kept and written through on later refreshes, so the word must outlive its
// registration; null detaches it.
void psx_irq_set_cause_ptr(u32* cause) {
  g_irq.cause = cause;
  psx_irq_refresh_cause_ip2();
}

void psx_irq_reset_registers(void) {
  i_stat = 0;
  i_mask = 0;
  psx_irq_refresh_cause_ip2();
}

// Forgets a delivery in progress, its deferred thread switch and the check counters. I_STAT,
// I_MASK and the cycles since the last blank are left alone, which lets a state restore call it
// without losing restored values.
void irq_reset_delivery_state(void) {
  g_irq.holdoff_cycle = 0;
  g_irq.in_exception = 0;
  g_irq.nesting_depth = 0;
  g_irq.deferred_switch = 0;
  g_irq.deferred_new_tcb = 0;
  g_irq.deferred_old_tcb = 0;
  g_pending_exception_longjmp = 0;
  g_rfe_escape_pending = 0;
  g_exc_escape_reason = PSX_EXC_ESCAPE_NONE;
  psx_irq_clear_resume_latches();
  g_dirty_safe_resume_pc = 0;
  g_irq.fast_checks = g_irq.fast_refusals = g_irq.other_checks = 0;
  g_irq.pending_shortcuts = g_irq.serviced_checks = 0;
  g_irq.serviced_since_vblank = 0;
  g_irq.deliveries = g_irq.nested_refusals = 0;
  g_irq.need_frozen = g_irq.need_deferred = g_irq.need_none = g_irq.need_sr = 0;
  g_irq.need_holdoff = g_irq.need_nested = g_irq.need_deliver = 0;
  // Taking over the present sequence number and cycle keeps old serial traffic from counting as
  // new and measures the hold on the current clock. The cycle count must therefore already have
  // its final value here.
  g_irq.sio_seq_seen = sio_get_seq();
  g_irq.last_sio_activity_cycle = psx_get_cycle_count();
}

// The PAL/NTSC choice, the Cause pointer, the audio pump and the context ring survive this call.
void interrupts_init(void) {
  psx_irq_reset_registers();
  g_irq.cycles_since_vblank = 0;
  g_psx_dispatch_depth = 0;
  irq_reset_delivery_state();
  g_vblank_raise_count = g_vblank_deliver_count = g_cdrom_deliver_count = g_irq_deliver_count = 0;
  g_nestgate_depth = g_nestgate_rfepend = g_nestgate_escreason = g_nestgate_iec = 0;
  g_exc_cycles_total = g_exc_exits_total = 0;
  std::memset(g_exc_src_deliveries, 0, sizeof g_exc_src_deliveries);
  std::memset(g_exc_src_cycles, 0, sizeof g_exc_src_cycles);
}

void interrupts_resync_after_restore(void) {
  irq_reset_delivery_state();
  g_ls_suppress_record = 0;
  gpu_vblank_clear_deferred_present();
}

// The argument is reduced to 0 or 1 first, so repeating a mode with another nonzero value changes
// nothing and returns 0. Cycles already counted are kept: 600000 cycles into a PAL frame, a switch
// to NTSC makes the blank due at the next service, with 35520 left over.
int psx_video_timing_set_pal(int pal) {
  const u8 want = pal ? 1 : 0;
  if (want == g_irq.pal) return 0;
  g_irq.pal = want;
  g_psx_vblank_cycles = want ? PSX_PAL_VBLANK_CYCLES : PSX_NTSC_VBLANK_CYCLES;
  g_psx_hblank_cycles = want ? PSX_PAL_HBLANK_CYCLES : PSX_NTSC_HBLANK_CYCLES;
  g_psx_lines_per_frame = want ? PSX_PAL_LINES_PER_FRAME : PSX_NTSC_LINES_PER_FRAME;
  g_irq.timing_generation++;
  return 1;
}

int psx_video_timing_is_pal(void) { return g_irq.pal; }
u32 psx_video_timing_generation(void) { return g_irq.timing_generation; }

// With 564000 of 564480 cycles elapsed this returns 480. An overdue blank that nothing holds back
// gives 0.
u32 interrupts_cycles_to_vblank(void) {
  if (g_irq.cycles_since_vblank < g_psx_vblank_cycles) return g_psx_vblank_cycles - g_irq.cycles_since_vblank;
  // Due, but a blank that cannot be processed yet must not bound the
  // look-ahead, or every device would be stepped one cycle at a time until
  // it can. Inside a handler it waits for the check after the handler's
  // return; a serial exchange holds it until the hold runs out.
  if (g_irq.in_exception) return PSX_SERVICE_LOOKAHEAD;
  const u64 hold = serial_hold_left(psx_get_cycle_count());
  return hold > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(hold);
}

u32 interrupts_get_cycles_since_vblank(void) { return g_irq.cycles_since_vblank; }
void interrupts_set_cycles_since_vblank(u32 n) { g_irq.cycles_since_vblank = n; }

void interrupts_advance_cycles(u32 n) {
  const u64 sum = static_cast<u64>(g_irq.cycles_since_vblank) + n;
  // The sum saturates, because a 32-bit wrap would make an overdue blank look far away: 0xFFFFFFF0
  // + 0x20 stays at 0xFFFFFFFF instead of becoming 0x10.
  g_irq.cycles_since_vblank = sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(sum);
  interrupts_service_scheduled_events();
}

void interrupts_service_scheduled_events(void) {
  // Done before the handler test so that serial traffic inside a handler still renews the hold.
  note_serial_activity();
  // The handler runs on the host stack of a check: a vertical blank (and the
  // host frame it runs) inside it would nest a frame inside guest code.
  if (g_irq.in_exception) return;
  // One large advance can owe several blanks: 1200000 NTSC cycles raise two and leave 71040. The
  // period and the hold are read again on each pass, since the tick and the pump run in between.
  while (g_irq.cycles_since_vblank >= g_psx_vblank_cycles) {
    const u64 now = psx_get_cycle_count();
    if (serial_hold_left(now)) break;  // a card or pad exchange finishes before the frame ends
    // Subtracting the period instead of clearing the counter carries the overshoot into the next
    // frame. It comes before the event records because the next due cycle is computed from the
    // remainder.
    g_irq.cycles_since_vblank -= g_psx_vblank_cycles;
    g_irq.serviced_since_vblank = 0;
    event_ring_record_aux(PSX_EV_DEQ, PSX_EV_SRC_VBLANK, static_cast<u32>(now));
    event_ring_record_aux(PSX_EV_ENQ, PSX_EV_SRC_VBLANK, static_cast<u32>(now + interrupts_cycles_to_vblank()));
    // The bit and its Cause copy are set before the GPU tick, so whatever the tick runs already
    // sees the blank pending. I_MASK plays no part: a masked blank still sets I_STAT and drives
    // the frame.
    i_stat |= 1u << PSX_IRQ_VBLANK;
    psx_irq_refresh_cause_ip2();
    device_trace_note(0, 0);
    g_vblank_raise_count++;
    event_ring_record(PSX_EV_ISTAT_RAISE, PSX_IRQ_VBLANK);
    gpu_vblank_tick();
    if (s_audio_pump) s_audio_pump();
  }
}

void psx_set_midframe_audio_pump(PsxAudioPumpFn fn) { s_audio_pump = fn; }
PsxAudioPumpFn psx_get_midframe_audio_pump(void) { return s_audio_pump; }

u32 psx_get_in_exception(void) { return g_irq.in_exception; }

u32 cycles_to_next_event(void) {
  u32 best = timers_cycles_to_irq(i_mask);
  // A masked blank does not shorten the result, though it still falls due; callers that need its
  // time regardless use interrupts_cycles_to_vblank.
  if (i_mask & (1u << PSX_IRQ_VBLANK)) {
    const u32 v = interrupts_cycles_to_vblank();
    if (v < best) best = v;
  }
  const u32 others[3] = {cdrom_cycles_to_irq(i_mask), dma_cycles_to_irq(i_mask), sio_cycles_to_irq(i_mask)};
  for (u32 v : others) {
    if (v < best) best = v;
  }
  return best;
}

// ---- Resume latches and snapshot safety ---------------------------------------

void psx_irq_clear_resume_latches(void) {
  g_irq.last_check_pc = 0;
  g_irq.compiled_resume_pc = 0;
  // All ones marks that no check has been made; zero could be a genuine cycle count.
  g_irq.last_check_cycle = ~0ull;
}

// A zero or unaligned pc cannot be a resume address, so it is ignored and the earlier latches
// stay. The check cycle is not touched.
void psx_irq_arm_compiled_resume_pc(u32 pc) {
  if (pc == 0 || (pc & 3u)) return;
  g_irq.last_check_pc = pc;
  g_irq.compiled_resume_pc = pc;
}

u32 psx_last_irq_check_pc(void) { return g_irq.last_check_pc; }
u32 psx_compiled_irq_resume_pc(void) { return g_irq.compiled_resume_pc; }
u64 psx_last_irq_check_cycle(void) { return g_irq.last_check_cycle; }

void psx_snapshot_host_call_begin(void) { g_irq.host_call_depth++; }
void psx_snapshot_host_call_end(void) {
  // An unmatched end is ignored; wrapping below zero would leave the depth nonzero and refuse
  // snapshots until a reset.
  if (g_irq.host_call_depth) g_irq.host_call_depth--;
}
void psx_snapshot_host_call_reset(void) { g_irq.host_call_depth = 0; }

u32 psx_irq_resume_context_snapshot_site(void) { return g_cosim_dirty_pump_site; }
u32 psx_irq_resume_context_snapshot_pc(void) { return g_dirty_safe_resume_pc; }

// The tests run from general to specific: an open host call or mod function refuses at once, and
// without a pending resume site the answer is 1 whatever the pc. Only a pending site brings in the
// handler, nesting and address tests.
int psx_irq_resume_context_snapshot_safe_at(u32 pc) {
  if (g_irq.host_call_depth || psx_mod_function_entry_active()) return 0;
  const u32 site = g_cosim_dirty_pump_site;
  if (site == 0) return 1;
  if (g_irq.in_exception || g_call_unit_depth || g_psx_dispatch_depth > 1) return 0;
  if (pc == 0 || (pc & 3u) || g_dirty_safe_resume_pc == 0) return 0;
  // Dropping the top three bits compares physical addresses, so 0x80010000 and 0xA0010000 count as
  // the same place.
  if ((pc & 0x1FFFFFFFu) != (g_dirty_safe_resume_pc & 0x1FFFFFFFu)) return 0;
  // Site 5 is refused by the table, and a number past its end is refused too. The sizeof bound
  // equals the entry count because entries are one byte.
  return site < sizeof kSafeSite ? kSafeSite[site] : 0;
}

// Passing the pending pc makes the address comparison hold by itself; the other conditions still
// decide.
int psx_irq_resume_context_snapshot_safe(void) {
  return psx_irq_resume_context_snapshot_safe_at(g_dirty_safe_resume_pc);
}

// ---- Diagnostics ---------------------------------------------------------------

u64 psx_interrupt_total_checks(void) { return irq_total_checks(); }
// Checks that left on a fast path (interrupts off, or nothing pending).
u64 psx_interrupt_fast_maintenance(void) { return g_irq.fast_checks; }

void psx_get_freeze_diag(u64* total_checks, u32* serviced_since_vblank, u32* in_exception, u64* holdoff_cycles_left,
                         u64* deliveries, u64* nested_refusals) {
  if (total_checks) *total_checks = irq_total_checks();
  if (serviced_since_vblank) *serviced_since_vblank = g_irq.serviced_since_vblank;
  if (in_exception) *in_exception = g_irq.in_exception;
  if (holdoff_cycles_left) {
    // The stored hold-off is an absolute cycle, so it is compared before subtracting: a deadline
    // of 1000 at cycle 1500 reports 0 instead of wrapping.
    const u64 now = psx_get_cycle_count();
    *holdoff_cycles_left = g_irq.holdoff_cycle > now ? g_irq.holdoff_cycle - now : 0;
  }
  if (deliveries) *deliveries = g_irq.deliveries;
  if (nested_refusals) *nested_refusals = g_irq.nested_refusals;
}

void psx_interrupt_delivery_diag(u64* deferred_switch, u64* deliver, u64* none_pending, u64* sr_gate, u64* holdoff,
                                 u64* nested) {
  if (deferred_switch) *deferred_switch = g_irq.need_deferred;
  if (deliver) *deliver = g_irq.need_deliver;
  if (none_pending) *none_pending = g_irq.need_none;
  if (sr_gate) *sr_gate = g_irq.need_sr;
  if (holdoff) *holdoff = g_irq.need_holdoff;
  if (nested) *nested = g_irq.need_nested;
}

void psx_interrupt_check_path_diag(u64* total, u64* fast, u64* idle, u64* pending_shortcut, u64* serviced,
                                   u64* vblank_deliveries) {
  if (total) *total = irq_total_checks();
  if (fast) *fast = g_irq.fast_refusals;
  if (idle) *idle = irq_idle_checks();
  if (pending_shortcut) *pending_shortcut = g_irq.pending_shortcuts;
  if (serviced) *serviced = g_irq.serviced_checks;
  if (vblank_deliveries) *vblank_deliveries = g_vblank_deliver_count;
}

// Values are split into bytes by shifts, so the hash does not depend on host byte order:
// 0x00012345 is fed as 45 23 01 00. Field order and widths are part of the result, and passing an
// earlier hash as the seed chains them.
u64 interrupts_cosim_hash(u64 seed) {
  u64 h = seed;
  const u32 since = g_irq.cycles_since_vblank;
  const u64 sio = g_irq.last_sio_activity_cycle;
  const u8 in_exc = g_irq.in_exception;
  const u8 since_le[4] = {u8(since), u8(since >> 8), u8(since >> 16), u8(since >> 24)};
  u8 sio_le[8];
  for (u32 i = 0; i < 8; i++) sio_le[i] = u8(sio >> (8 * i));
  h = psx_fnv1a64_update(h, since_le, 4);
  h = psx_fnv1a64_update(h, sio_le, 8);
  h = psx_fnv1a64_update(h, &in_exc, 1);
  return h;
}

void interrupts_cosim_dump(u32* cycles_since_vblank, u32* in_exception) {
  if (cycles_since_vblank) *cycles_since_vblank = g_irq.cycles_since_vblank;
  if (in_exception) *in_exception = g_irq.in_exception;
}

void interrupts_log_last_vblank_irqctx(const char* tag) {
  const u64 n = g_irqctx_seq < PSX_IRQCTX_RING_LEN ? g_irqctx_seq : PSX_IRQCTX_RING_LEN;
  for (u64 k = 1; k <= n; k++) {
    // Walks back from the newest record and stops at the first with a blank pending. With
    // g_irqctx_seq at 5000, the first slot read is 4999 % 4096 = 903; an empty ring prints
    // nothing.
    const PsxIrqContextRecord& rec = g_irqctx_ring[(g_irqctx_seq - k) % PSX_IRQCTX_RING_LEN];
    if (!rec.vblank) continue;
    std::fprintf(stderr,
                 "trelvan: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x "
                 "epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                 tag ? tag : "?", static_cast<unsigned long long>(rec.seq),
                 static_cast<unsigned long long>(rec.cycle), rec.restored, rec.same_thread, rec.exit_reason,
                 rec.exit_pc, rec.real_epc, rec.v0_exit, rec.v0_saved, rec.v1_exit, rec.v1_saved);
    return;
  }
}

u32 psx_interrupt_last_refusal(void) { return g_irq.last_refusal; }
u64 psx_interrupt_holdoff_cycle(void) { return g_irq.holdoff_cycle; }
