// Counters of the serial port and its devices, and the values the machine
// core's freeze and interrupt diagnostics read.
#include "devices/sio.h"
#include "devices/sio/sio_internal.h"

// Holds the counters that the port code increments and copies them, with parts of the live port
// state, to diagnostic callers. The getters leave the port and counters unchanged. The arm audit
// has its own path: the synchronous pad path records each exchange after routing it, and two
// getters read the table back.
SioCounters g_sio_count;

// Outcomes of the synchronous pad mode's acknowledge arming, per exchange
// kind (card, pad, other).
struct SioArmAudit {
  u32 count, armed, no_ack, no_irq_enable, last_ctrl, stat_before, stat_after;
  s32 countdown;
};
static SioArmAudit s_arm_audit[3];

// sio_init carries this number over, so it keeps advancing across port resets.
u32 sio_get_seq(void) { return g_sio.seq; }

// A null pointer skips that value. card_active is also 1 while a transaction is only parked on a
// port.
void sio_get_freeze_diag(u32* pending, u32* countdown, u16* stat, u16* ctrl, u32* card_active) {
  if (pending) *pending = u32(g_sio.legacy_pending);
  if (countdown) *countdown = u32(g_sio.legacy_countdown);
  if (stat) *stat = g_sio.stat;
  if (ctrl) *ctrl = g_sio.ctrl;
  if (card_active) *card_active = u32(sio_card_protocol_active());
}

u32 sio_get_mc_probe_count(void) { return g_sio_count.mc_probe; }
u32 sio_get_mc_ack_count(void) { return g_sio_count.mc_ack; }
u32 sio_get_mc_cmd_count(void) { return g_sio_count.mc_cmd; }
u32 sio_get_mc_read_count(void) { return g_sio_count.mc_read; }
u32 sio_get_mc_read_done(void) { return g_sio_count.mc_read_done; }
u32 sio_get_mc_last_caller(void) { return g_sio_count.mc_last_caller; }
u32 sio_get_mc_abort_count(void) { return g_sio_count.mc_abort; }
u32 sio_get_mc_abort_state(void) { return g_sio_count.mc_abort_state; }
u32 sio_get_mc_abort_ctrl(void) { return g_sio_count.mc_abort_ctrl; }
int sio_get_mc_max_state(void) { return int(g_sio_count.mc_max_state); }
int sio_get_tx_writes(void) { return int(g_sio_count.tx_writes); }
u32 sio_get_tx_gated(void) { return g_sio_count.tx_gated; }
u32 sio_get_last_ctrl_on_tx(void) { return g_sio_count.tx_last_ctrl; }
// Counts only calls with nonzero cycles; subtracting advance_with_work gives those that found no
// timing active.
u64 sio_get_advance_called(void) { return g_sio_count.advance_called; }
u64 sio_get_advance_with_work(void) { return g_sio_count.advance_with_work; }

// Callers read by position, so the order is fixed. Countdowns widen through s64, so -1 arrives as
// all ones.
void sio_get_pace_state(u64 out[16]) {
  const u64 v[16] = {1,
                     SIO_TICK_QUANTUM_CYCLES,
                     u64(g_sio.tx_busy),
                     u64(s64(g_sio.tx_countdown)),
                     u64(g_sio.tx_queued),
                     u64(g_sio.ack_pending),
                     u64(s64(g_sio.ack_countdown)),
                     u64(g_sio.sel_kind),
                     u64(g_sio.sel_bytes),
                     g_sio_count.queued,
                     g_sio_count.dropped,
                     0,
                     g_sio_count.queued_started,
                     g_sio_count.queued_started_card,
                     g_sio_count.pad_bytes_in_card_data,
                     0};
  for (int i = 0; i < 16; i++) out[i] = v[i];
}

// Three rows of seven in the order card, pad, other: the pad's no_ack is out[1 * 7 + 2] = out[9].
// The countdown is left out.
void sio_get_card_arm_audit(u32 out[21]) {
  for (int k = 0; k < 3; k++) {
    const SioArmAudit& a = s_arm_audit[k];
    const u32 v[7] = {a.count, a.armed, a.no_ack, a.no_irq_enable, a.last_ctrl, a.stat_before, a.stat_after};
    for (int i = 0; i < 7; i++) out[k * 7 + i] = v[i];
  }
}

u32 sio_get_card_arm_countdown_after(void) { return u32(s_arm_audit[0].countdown); }

void sio_get_burst_stats(u64 out[10]) {
  for (int i = 0; i < 10; i++) out[i] = 0;
}

void sio_card_arm_audit_record(int kind, u32 ctrl, u32 stat_before, u32 stat_after, int armed, int countdown) {
  SioArmAudit& a = s_arm_audit[kind == 2 ? 0 : kind == 1 ? 1 : 2];
  a.count++;
  // The first match wins, so an exchange adds to at most one outcome. With neither acknowledge nor
  // interrupt enable it counts as no_ack only.
  if (armed) {
    a.armed++;
  } else if (!(stat_after & SIO_STAT_ACK)) {
    a.no_ack++;
  } else if (!(ctrl & SIO_CTRL_ACK_IRQ_ENABLE)) {
    a.no_irq_enable++;
  }
  a.last_ctrl = ctrl;
  a.stat_before = stat_before;
  a.stat_after = stat_after;
  a.countdown = countdown;
}
