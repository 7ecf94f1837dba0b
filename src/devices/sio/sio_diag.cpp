// Counters of the serial port and its devices, and the values the machine
// core's freeze and interrupt diagnostics read.
#include "devices/sio.h"
#include "devices/sio/sio_internal.h"

SioCounters g_sio_count;

// Outcomes of the synchronous pad mode's acknowledge arming, per exchange
// kind (card, pad, other).
struct SioArmAudit {
  u32 count, armed, no_ack, no_irq_enable, last_ctrl, stat_before, stat_after;
  s32 countdown;
};
static SioArmAudit s_arm_audit[3];

u32 sio_get_seq(void) { return g_sio.seq; }

void sio_card_handoff_on_imask(u32, u32) {}

void sio_get_freeze_diag(u32* pending, u32* countdown, u16* stat, u16* ctrl, u32* card_active) {
  if (pending) *pending = u32(g_sio.legacy_pending);
  if (countdown) *countdown = u32(g_sio.legacy_countdown);
  if (stat) *stat = g_sio.stat;
  if (ctrl) *ctrl = g_sio.ctrl;
  if (card_active) *card_active = u32(sio_card_protocol_active());
}

int sio_get_mc_max_state(void) { return int(g_sio_count.mc_max_state); }
int sio_get_tx_writes(void) { return int(g_sio_count.tx_writes); }

void sio_card_arm_audit_record(int kind, u32 ctrl, u32 stat_before, u32 stat_after, int armed, int countdown) {
  SioArmAudit& a = s_arm_audit[kind == 2 ? 0 : kind == 1 ? 1 : 2];
  a.count++;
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
