// The serial port's registers, byte pacing and device router. A byte written
// to DATA is in flight for SIO_BYTE_CYCLES; when it completes the router hands
// it to the addressed pad or card, whose reply becomes the received byte, and
// an acknowledge from the device arrives SIO_ACK_DELAY_CYCLES later (raising
// interrupt line 7 when the byte's CTRL allowed it). Guest pad and card
// drivers time out on a missing acknowledge, so the pacing must match.
#include <cstdint>
#include <cstdlib>

#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/interrupts.h"
#include "debug/debug_server_hooks.h"
#include "devices/sio.h"
#include "devices/sio/sio_internal.h"

// Reset values, so the port reads as idle even before sio_init.
static SioPortState port_at_reset() {
  SioPortState s{};
  s.stat = SIO_STAT_RESET_VALUE;
  s.rx_data = 0xFF;
  return s;
}

SioPortState g_sio = port_at_reset();
int g_sio_timing_active = 0;

static constexpr u8 kPadAddress = 0x01;
static constexpr u8 kCardAddress = 0x81;

// Present hold of a netplay frame while a card exchange makes progress.
static int s_hold_active = 0;
static u32 s_hold_seq = 0;
static u64 s_hold_start = 0;

// Synchronous pad mode: pad bytes are answered at once instead of paced.
static bool sync_pad_mode() {
  static const bool on = [] {
    const char* v = std::getenv("PSX_SIO_PAD_SYNC_RX");
    return v && v[0] == '1';
  }();
  return on;
}

static void clear_pacing() {
  g_sio.tx_busy = 0;
  g_sio.tx_byte = 0;
  g_sio.tx_countdown = 0;
  g_sio.tx_irq_en = 0;
  g_sio.tx_queued = 0;
  g_sio.tx_queued_byte = 0;
  g_sio.tx_queued_irq_en = 0;
  g_sio.ack_pending = 0;
  g_sio.ack_countdown = 0;
  g_sio.irq_on_ack = 0;
}

static void clear_selection() {
  g_sio.sel_kind = SIO_SEL_NONE;
  g_sio.sel_bytes = 0;
}

void sio_init(void) {
  const u32 seq = g_sio.seq;  // diagnostics keep counting across resets
  g_sio = port_at_reset();
  g_sio.seq = seq;
  g_sio_timing_active = 0;
  s_hold_active = 0;
  sio_pads_reset();
  sio_card_protocol_reset();
}

// ---- Device router --------------------------------------------------------------

// Any byte nobody answers: 0xFF, no acknowledge; the guest's timeout handles it.
static int answer_absent() { return sio_reply(0xFF, SIO_REPLY_IDLE, 0); }

// Card state the card protocol answers the routed byte from (-1: no card).
static s32 s_card_in = -1;

static int start_card_exchange(u8 b, const SioCardTxn& resume) {
  g_sio_card.t = resume;
  s_card_in = resume.state;
  g_sio_card.slot = g_sio.addressed_port;
  g_sio.port_device = SIO_DEV_CARD;
  return mc_process_byte(b);
}

static int start_pad_exchange(u8 b) {
  g_sio.port_device = SIO_DEV_PAD;
  return pad_process_byte(b);
}

// One completed byte to the device of the exchange; 1 when it acknowledged.
static int route_byte(u8 b) {
  int ack = 0;
  int restarted = 0;
  const s32 card_before = g_sio_card.t.state;
  const s32 device_before = g_sio.port_device;
  s_card_in = -1;
  switch (g_sio.port_device) {
    case SIO_DEV_PAD:
      ack = pad_process_byte(b);
      break;
    case SIO_DEV_CARD:
      if (g_sio_card.t.state == 0 && b != kCardAddress) {
        // The card finished; a pad may be addressed in the same selection.
        g_sio.port_device = SIO_DEV_NONE;
        ack = (b == kPadAddress) ? start_pad_exchange(b) : answer_absent();
      } else {
        if (b == kCardAddress && g_sio_card.t.state == 0) g_sio_count.mc_probe++;
        s_card_in = g_sio_card.t.state;
        ack = mc_process_byte(b);
      }
      break;
    default: {
      const s32 port = (g_sio.ctrl & SIO_CTRL_PORT2) ? 1 : 0;
      g_sio.addressed_port = port;
      SioCardTxn& saved = g_sio_card_saved[port];
      if (b == kCardAddress) {
        SioCardTxn resume = saved;
        saved.state = 0;
        if (resume.state != 0) {
          // A transaction the guest left behind on this port restarts.
          g_sio_count.mc_abort++;
          g_sio_count.mc_abort_state = u32(resume.state);
          g_sio_count.mc_abort_ctrl = g_sio.ctrl;
          resume.state = 0;
          restarted = 1;
        }
        g_sio_count.mc_probe++;
        g_sio_count.mc_last_caller = g_debug_current_func_addr;
        ack = start_card_exchange(b, resume);
      } else if (b == kPadAddress) {
        if (g_sio_card.t.state != 0) {
          // A pad poll in the middle of a card transaction: park it on its port.
          g_sio_card_saved[g_sio_card.slot & 1] = g_sio_card.t;
          sio_card_protocol_clear();
        }
        ack = start_pad_exchange(b);
      } else if (saved.state != 0) {
        const SioCardTxn resume = saved;
        saved.state = 0;
        ack = start_card_exchange(b, resume);
      } else {
        sio_card_protocol_clear();
        ack = answer_absent();
      }
      break;
    }
  }
  g_sio.seq++;
  g_sio.last_kind = g_sio.port_device == SIO_DEV_CARD  ? SIO_EXCHANGE_CARD
                    : g_sio.port_device == SIO_DEV_PAD ? SIO_EXCHANGE_PAD
                                                       : 0;
  g_sio.last_port = u8(g_sio.addressed_port);
  g_sio.last_card_state = u8(g_sio_card.t.state);
  g_sio.last_seq = g_sio.seq;
  sio_rings_byte_routed(b, card_before, device_before, s_card_in, restarted);
  return ack;
}

// ---- Pacing ---------------------------------------------------------------------

// Bytes since the select line rose. The count comes back from save states as
// it was stored, so it stops at its largest value instead of wrapping.
static void count_selected_byte() {
  if (g_sio.sel_bytes < INT32_MAX) g_sio.sel_bytes++;
}

static void complete_byte() {
  const u8 b = g_sio.tx_byte;
  const s32 card_state = g_sio_card.t.state;
  g_sio.tx_busy = 0;
  g_sio.tx_countdown = 0;
  if (b == kPadAddress && card_state >= 10 && card_state <= 12) g_sio_count.pad_bytes_in_card_data++;
  if (route_byte(b)) {
    g_sio.ack_pending = 1;
    g_sio.ack_countdown = SIO_ACK_DELAY_CYCLES;
    g_sio.irq_on_ack = g_sio.tx_irq_en;
  }
  // The acknowledge input is hidden until the acknowledge pulse arrives.
  if (g_sio.tx_queued) {
    g_sio.tx_busy = 1;
    g_sio.tx_byte = g_sio.tx_queued_byte;
    g_sio.tx_countdown = SIO_BYTE_CYCLES;
    g_sio.tx_irq_en = g_sio.tx_queued_irq_en;
    g_sio.tx_queued = 0;
    count_selected_byte();
    g_sio_count.queued_started++;
    if (g_sio.sel_kind == SIO_SEL_CARD) g_sio_count.queued_started_card++;
    g_sio.stat = u16((g_sio.stat & ~SIO_STAT_ACK) | SIO_STAT_RX_READY | SIO_STAT_TX_DONE);
  } else {
    g_sio.stat = u16((g_sio.stat & ~SIO_STAT_ACK) | SIO_STAT_TX_READY | SIO_STAT_RX_READY | SIO_STAT_TX_DONE);
  }
}

static void raise_irq() {
  g_sio.stat |= SIO_STAT_IRQ;
  const u32 istat_before = i_stat;
  psx_irq_raise(PSX_IRQ_SIO0, g_sio.seq);
  sio_rings_irq_raised(istat_before);
}

static void fire_ack() {
  g_sio.ack_pending = 0;
  g_sio.ack_countdown = 0;
  g_sio.stat |= SIO_STAT_ACK;
  g_sio.ack_decay = 2;
  if (g_sio.irq_on_ack || (g_sio.ctrl & SIO_CTRL_ACK_IRQ_ENABLE)) raise_irq();
  g_sio.irq_on_ack = 0;
}

static void update_timing_active() {
  if (!g_sio.tx_busy && !g_sio.tx_queued && !g_sio.ack_pending) g_sio_timing_active = 0;
}

static void pace_walk(u32 cycles) {
  s64 left = cycles;
  for (;;) {
    if (g_sio.tx_busy && g_sio.tx_countdown <= 0) {
      complete_byte();
      continue;
    }
    if (g_sio.ack_pending && g_sio.ack_countdown <= 0) {
      fire_ack();
      continue;
    }
    s64 step = left;
    if (g_sio.tx_busy && g_sio.tx_countdown < step) step = g_sio.tx_countdown;
    if (g_sio.ack_pending && g_sio.ack_countdown < step) step = g_sio.ack_countdown;
    if (step <= 0) break;
    left -= step;
    if (g_sio.tx_busy) g_sio.tx_countdown -= s32(step);
    if (g_sio.ack_pending) g_sio.ack_countdown -= s32(step);
  }
  update_timing_active();
}

u32 sio_cycles_to_irq(u32 mask) {
  if (!(mask & (1u << PSX_IRQ_SIO0))) return 0xFFFFFFFFu;
  u32 best = 0xFFFFFFFFu;
  auto take = [&best](s32 n) {
    if (n > 0 && u32(n) < best) best = u32(n);
  };
  if (g_sio.legacy_pending) take(g_sio.legacy_countdown);
  if (g_sio_timing_active) {
    if (g_sio.ack_pending) take(g_sio.ack_countdown);
    if (g_sio.tx_busy) take(g_sio.tx_countdown);
  }
  return best;
}

void sio_advance(u32 cycles) {
  if (cycles == 0) return;
  g_sio_count.advance_called++;
  if (!g_sio_timing_active) return;
  g_sio_count.advance_with_work++;
  pace_walk(cycles);
}

void sio_tick(u32 cycles) {
  if (cycles > 0) pace_walk(cycles);
  if (!g_sio.legacy_pending) return;
  if (g_sio.legacy_countdown > 0) g_sio.legacy_countdown--;
  if (g_sio.legacy_countdown > 0) return;
  g_sio.legacy_pending = 0;
  g_sio.ack_decay = 2;
  g_sio.stat |= SIO_STAT_ACK | SIO_STAT_TX_READY | SIO_STAT_TX_DONE;
  raise_irq();
}

void sio_tick_quantum(void) { sio_tick(SIO_TICK_QUANTUM_CYCLES); }

// ---- Transmit -------------------------------------------------------------------

static bool sync_mode_takes(u8 v) {
  if (g_sio.port_device == SIO_DEV_CARD || g_sio.sel_kind == SIO_SEL_CARD) return false;
  return v == kPadAddress || g_sio.port_device == SIO_DEV_PAD || g_sio.sel_kind == SIO_SEL_PAD;
}

static void transmit_sync(u8 v) {
  const u16 before = g_sio.stat;
  clear_pacing();
  g_sio.sel_kind = SIO_SEL_PAD;
  g_sio_timing_active = 0;
  const int ack = route_byte(v);
  const u16 after = g_sio.stat;
  const int armed = ack && (g_sio.ctrl & SIO_CTRL_ACK_IRQ_ENABLE);
  if (armed) {
    g_sio.stat &= u16(~(SIO_STAT_ACK | SIO_STAT_TX_READY | SIO_STAT_TX_DONE));
    g_sio.ack_pending = 1;
    g_sio.ack_countdown = SIO_BYTE_CYCLES + SIO_ACK_DELAY_CYCLES;
    g_sio.irq_on_ack = 1;
    g_sio_timing_active = 1;
  } else {
    g_sio.stat |= SIO_STAT_TX_READY | SIO_STAT_TX_DONE;
  }
  sio_card_arm_audit_record(1, g_sio.ctrl, before, after, armed, g_sio.legacy_countdown);
}

static void transmit(u8 v) {
  g_sio.tx_last = v;
  g_sio_count.tx_writes++;
  g_sio_count.tx_last_ctrl = g_sio.ctrl;
  if (!(g_sio.ctrl & SIO_CTRL_TX_ENABLE)) {
    g_sio_count.tx_gated++;
    return;
  }
  sio_rings_byte_sent(v);
  if (sync_pad_mode() && sync_mode_takes(v)) {
    transmit_sync(v);
    return;
  }
  if (g_sio.sel_bytes == 0) {
    g_sio.sel_kind = v == kCardAddress ? SIO_SEL_CARD : v == kPadAddress ? SIO_SEL_PAD : SIO_SEL_OTHER;
  }
  count_selected_byte();
  const s32 irq_en = (g_sio.ctrl & SIO_CTRL_ACK_IRQ_ENABLE) ? 1 : 0;
  if (!g_sio.tx_busy) {
    g_sio.tx_busy = 1;
    g_sio.tx_byte = v;
    g_sio.tx_countdown = SIO_BYTE_CYCLES;
    g_sio.tx_irq_en = irq_en;
    g_sio.stat &= u16(~(SIO_STAT_TX_READY | SIO_STAT_TX_DONE));
    g_sio_timing_active = 1;
  } else if (!g_sio.tx_queued) {
    g_sio.tx_queued = 1;
    g_sio.tx_queued_byte = v;
    g_sio.tx_queued_irq_en = irq_en;
    g_sio.stat &= u16(~SIO_STAT_TX_DONE);
    g_sio_count.queued++;
  } else {
    g_sio_count.dropped++;
  }
}

// ---- CTRL -----------------------------------------------------------------------

static void end_exchange() {
  sio_pad_exchange_reset();
  g_sio.port_device = SIO_DEV_NONE;
  clear_pacing();
  clear_selection();
  g_sio_timing_active = 0;
}

static void write_ctrl(u16 w) {
  const u16 p = g_sio.ctrl;
  g_sio.ctrl = w;
  if (w & SIO_CTRL_ACKNOWLEDGE) {
    g_sio.stat &= u16(~(SIO_STAT_IRQ | SIO_STAT_ACK));
    g_sio.ack_decay = 0;
  }
  if (w & SIO_CTRL_RESET) {
    if (g_sio_card.t.state != 0) {
      g_sio_count.mc_abort++;
      g_sio_count.mc_abort_state = u32(g_sio_card.t.state);
      g_sio_count.mc_abort_ctrl = w;
    }
    sio_rings_txn_end(SIO_TXN_CTRL_RESET);
    g_sio.stat = SIO_STAT_RESET_VALUE;
    g_sio.mode = g_sio.ctrl = g_sio.baud = 0;
    sio_card_protocol_clear();
    g_sio.legacy_pending = 0;
    g_sio.legacy_countdown = 0;
    g_sio.ack_decay = 0;
    end_exchange();
  }
  if ((w & SIO_CTRL_SELECT) && !(p & SIO_CTRL_SELECT)) clear_selection();
  if ((p & SIO_CTRL_TX_ENABLE) && !(w & SIO_CTRL_TX_ENABLE) &&
      (g_sio.tx_busy || g_sio.tx_queued || g_sio.ack_pending)) {
    clear_pacing();
    if (!(w & SIO_CTRL_SELECT)) clear_selection();
    g_sio_timing_active = 0;
    g_sio.stat |= SIO_STAT_TX_READY | SIO_STAT_TX_DONE;
  }
  if ((p & SIO_CTRL_SELECT) && !(w & SIO_CTRL_SELECT)) {
    // The select line fell: the exchange is over whatever state it was in.
    if (g_sio.port_device == SIO_DEV_CARD) {
      g_sio_card_saved[g_sio.addressed_port & 1].flag = g_sio_card.t.flag;
      sio_rings_txn_end(SIO_TXN_CUT_OFF);
    }
    sio_card_protocol_clear();
    end_exchange();
    g_sio.stat |= SIO_STAT_TX_READY | SIO_STAT_TX_DONE;
  }
}

// ---- Register access ------------------------------------------------------------

static void count_access() {
  // A guest polling the port in a tight loop must still serve the debug server.
  if (++g_sio_count.access_count % SIO_DEBUG_POLL_INTERVAL == 0) debug_server_poll(0);
}

u32 sio_read(u32 address) {
  count_access();
  sio_tick(0);
  switch (address - SIO_BASE) {
    case SIO_REG_DATA: {
      g_sio.stat &= u16(~SIO_STAT_RX_READY);
      const s32 card_state = g_sio_card.t.state;
      // The address LSB, data and checksum of a card read: watch where the guest stores them.
      if (g_sio.port_device == SIO_DEV_CARD && card_state >= 10 && card_state <= 12) {
        card_data_writes_arm(g_sio.rx_data, u16(card_state), u8(g_sio_card.t.index), u8(g_sio_card.slot));
      }
      return g_sio.rx_data;
    }
    case SIO_REG_STAT: {
      const u32 v = g_sio.stat;
      // The acknowledge input stays visible for two reads.
      if (g_sio.ack_decay > 0 && --g_sio.ack_decay == 0) g_sio.stat &= u16(~SIO_STAT_ACK);
      return v;
    }
    case SIO_REG_MODE: return g_sio.mode;
    case SIO_REG_CTRL: return g_sio.ctrl;
    case SIO_REG_BAUD: return g_sio.baud;
    default: return 0;
  }
}

void sio_write(u32 address, u32 value) {
  count_access();
  // The port's registers are 16 bits wide; the bus does not say the width.
  debug_server_log_sio_write(address, value, 2);
  switch (address - SIO_BASE) {
    case SIO_REG_DATA: transmit(u8(value)); break;
    case SIO_REG_MODE: g_sio.mode = u16(value); break;
    case SIO_REG_CTRL: write_ctrl(u16(value)); break;
    case SIO_REG_BAUD: g_sio.baud = u16(value); break;
    default: break;
  }
  sio_tick(0);
}

u32 sio_peek_stat(void) { return g_sio.stat; }
u32 sio_peek_ctrl(void) { return g_sio.ctrl; }
u32 sio_peek_rx_data(void) { return g_sio.rx_data; }

int sio_card_protocol_active(void) {
  return (g_sio_card.t.state != 0 || g_sio_card_saved[0].state != 0 || g_sio_card_saved[1].state != 0) ? 1 : 0;
}

int sio_hold_present_for_card(void) {
  if (!sio_card_protocol_active()) {
    s_hold_active = 0;
    return 0;
  }
  const u64 now = psx_get_cycle_count();
  if (!s_hold_active || g_sio.seq != s_hold_seq) {
    s_hold_active = 1;
    s_hold_seq = g_sio.seq;
    s_hold_start = now;
    return 1;
  }
  return (now - s_hold_start < SIO_PRESENT_HOLD_MAX_CYCLES) ? 1 : 0;
}
