// Controller pads on the serial port: a digital pad (ID 0x41) that can turn
// analog (0x73) and enter a configuration mode (0xF3), answering the guest's
// read and configuration commands byte by byte, and the setters and getters
// through which the host frontend feeds buttons and sticks and reads the
// motors back.
#include <cstring>

#include "devices/sio.h"
#include "devices/sio/sio_internal.h"

// Runs each pad exchange as a small state machine: pad_process_byte hands every guest byte to the
// handler for idle, addressed or replying. An address byte selects a connected slot, the command
// byte builds the whole reply into g_sio_pad_x, and each later byte is swapped for the next reply
// byte while also acting as a command parameter. The host functions work on the same g_sio_pads
// entries, so a change made during a reply shows up in the next one, not in the bytes already
// prepared.
static constexpr u8 kIdDigital = 0x41;
static constexpr u8 kIdAnalog = 0x73;
static constexpr u8 kIdConfig = 0xF3;
static constexpr u8 kMotorSmall = 0x00;
static constexpr u8 kMotorLarge = 0x01;

// Fixed replies of the pad description commands.
static const u8 kReply46[SIO_PAD_REPLY_BYTES] = {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A};
static const u8 kReply47[SIO_PAD_REPLY_BYTES] = {0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00};
static const u8 kReply4C[SIO_PAD_REPLY_BYTES] = {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00};
static const u8 kReply4DLegacy[SIO_PAD_REPLY_BYTES] = {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
static const u8 kReplyConfigZero[SIO_PAD_REPLY_BYTES] = {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Power-on pad: 0xFFFF means no button held, as the buttons are active-low, and 0x80 centres a
// stick axis. A rumble map byte of 0xFF matches neither motor number, so the motors stay still
// until the guest assigns them with 0x4D.
static constexpr SioPad pad_at_reset() {
  SioPad p{};
  p.buttons = 0xFFFF;
  for (u8& s : p.sticks) s = 0x80;
  p.config_capable = 1;
  p.pending_mode = SIO_PAD_NO_REQUEST;
  for (u8& m : p.rumble_map) m = 0xFF;
  return p;
}

SioPad g_sio_pads[SIO_PAD_SLOTS] = {pad_at_reset(), pad_at_reset()};
// Bit n stands for slot n, so 0x3 means both pads are connected.
u8 g_sio_pad_connected = 0;
SioPadExchange g_sio_pad_x = {SIO_PAD_IDLE, -1, 0, {}, 0, 0};
// Nonzero selects the legacy model, in which the guest cannot change config mode, analog mode or
// the lock. The pad resets leave this setting alone.
int g_pad_legacy_cfg = 0;
int sio_multitap_analog_hack = 0;

static bool valid_slot(int slot) { return slot == 0 || slot == 1; }
static bool connected(int slot) { return valid_slot(slot) && (g_sio_pad_connected & (1u << slot)); }

void sio_pad_exchange_reset(void) {
  g_sio_pad_x = SioPadExchange{};
  // Slot 0 is a real pad, so "no pad selected" has to be -1, which valid_slot rejects.
  g_sio_pad_x.slot = -1;
}

void sio_pads_reset(void) {
  for (SioPad& p : g_sio_pads) p = pad_at_reset();
  g_sio_pad_connected = 0;
  sio_pad_exchange_reset();
}

// ---- Byte handling ----------------------------------------------------------------

static int no_reply() {
  sio_pad_exchange_reset();
  return sio_reply(0xFF, SIO_REPLY_DRIVEN, 0);
}

static void set_reply(const u8* bytes, u8 len) {
  std::memcpy(g_sio_pad_x.reply, bytes, len);
  g_sio_pad_x.reply_len = len;
}

// The read reply: ID, 0x5A, buttons, then the sticks (right X, right Y, left
// X, left Y) when the pad is analog or configuring.
static void set_read_reply(const SioPad& p, u8 id) {
  // Buttons go out low byte first: 0xFFFE is sent as 0xFE, 0xFF. The sticks are stored left pair
  // first, hence indices 2 and 3 before 0 and 1.
  const u8 r[SIO_PAD_REPLY_BYTES] = {id, 0x5A, u8(p.buttons), u8(p.buttons >> 8),
                                     p.sticks[2], p.sticks[3], p.sticks[0], p.sticks[1]};
  set_reply(r, (p.config_mode || p.analog) ? 8 : 4);
}

// Configuration-mode 0x45: pad type 0x01 (the analog pad), then the analog
// LED, lit while analog mode is on.
static void set_status_reply(const SioPad& p) {
  const u8 r[SIO_PAD_REPLY_BYTES] = {0xF3, 0x5A, 0x01, 0x02, u8(p.analog ? 0x01 : 0x00), 0x02, 0x01, 0x00};
  set_reply(r, SIO_PAD_REPLY_BYTES);
}

// The legacy model's 0x45 keeps the layout the games tuned to it expect.
static void set_legacy_status_reply(const SioPad& p) {
  const u8 r[SIO_PAD_REPLY_BYTES] = {0xF3, 0x5A, 0x03, p.analog, 0x01, 0x02, 0x01, 0x00};
  set_reply(r, SIO_PAD_REPLY_BYTES);
}

// Description commands answered from the fixed tables (0x4D only in the
// legacy model); false for others.
static bool set_template_reply(u8 c) {
  switch (c) {
    case 0x46: set_reply(kReply46, SIO_PAD_REPLY_BYTES); return true;
    case 0x47: set_reply(kReply47, SIO_PAD_REPLY_BYTES); return true;
    case 0x4C: set_reply(kReply4C, SIO_PAD_REPLY_BYTES); return true;
    default: return false;
  }
}

// Builds the reply to command c; false when the pad does not answer it.
static bool build_reply(const SioPad& p, u8 c) {
  // Config mode outranks analog, so an analog pad being configured reports 0xF3 rather than 0x73.
  const u8 id = p.config_mode ? kIdConfig : p.analog ? kIdAnalog : kIdDigital;
  if (c == 0x42) {
    set_read_reply(p, id);
    return true;
  }
  // A pad without configuration support answers 0x42 alone.
  if (!p.config_capable) return false;
  if (c == 0x43) {
    // Outside config mode 0x43 answers like a normal read, still under the old ID. The switch
    // happens later, at the parameter byte, so 0xF3 first appears in the following command.
    if (g_pad_legacy_cfg || p.config_mode) {
      set_reply(kReplyConfigZero, SIO_PAD_REPLY_BYTES);
    } else {
      set_read_reply(p, id);
    }
    return true;
  }
  if (g_pad_legacy_cfg) {
    // The legacy model answers its description commands in any mode.
    if (c == 0x45) {
      set_legacy_status_reply(p);
      return true;
    }
    if (c == 0x4D) {
      set_reply(kReply4DLegacy, SIO_PAD_REPLY_BYTES);
      return true;
    }
    return set_template_reply(c);
  }
  if (!p.config_mode) return false;
  switch (c) {
    case 0x44:
    case 0x4F: set_reply(kReplyConfigZero, SIO_PAD_REPLY_BYTES); return true;
    case 0x45: set_status_reply(p); return true;
    case 0x4D: {
      u8 r[SIO_PAD_REPLY_BYTES] = {0xF3, 0x5A};
      // The reply carries the map as it was before this command, because on_replying overwrites
      // p.rumble_map while these copied bytes are being sent.
      std::memcpy(r + 2, p.rumble_map, SIO_PAD_RUMBLE_MAP_BYTES);
      set_reply(r, SIO_PAD_REPLY_BYTES);
      return true;
    }
    default: return set_template_reply(c);
  }
}

static int on_idle(u8 b) {
  // Host mode requests for both pads take effect only between exchanges. One that meets config
  // mode or a locked pad is kept and tried again at the next idle byte.
  for (SioPad& p : g_sio_pads) {
    if (p.pending_mode != SIO_PAD_NO_REQUEST && !p.config_mode && !p.locked) {
      p.analog = p.pending_mode;
      p.pending_mode = SIO_PAD_NO_REQUEST;
    }
  }
  const int slot = g_sio.addressed_port;
  if (b == 0x01 && connected(slot)) {
    g_sio_pad_x.state = SIO_PAD_ADDRESSED;
    g_sio_pad_x.slot = slot;
    return sio_reply(0xFF, SIO_REPLY_DRIVEN, 1);
  }
  return sio_reply(0xFF, SIO_REPLY_DRIVEN, 0);
}

static int on_addressed(u8 c) {
  g_sio_pad_x.cmd = c;
  g_sio_pad_x.reply_pos = 1;
  // The connection is checked again because the host may unplug the pad after the address byte.
  // The check must come first, as it also guards the array index.
  if (!connected(g_sio_pad_x.slot) || !build_reply(g_sio_pads[g_sio_pad_x.slot], c)) return no_reply();
  g_sio_pad_x.state = SIO_PAD_REPLYING;
  return sio_reply(g_sio_pad_x.reply[0], SIO_REPLY_DRIVEN, 1);
}

static int on_replying(u8 b) {
  if (!valid_slot(g_sio_pad_x.slot)) return no_reply();
  SioPad& p = g_sio_pads[g_sio_pad_x.slot];
  const u8 pos = g_sio_pad_x.reply_pos;
  const u8 cmd = g_sio_pad_x.cmd;
  // Position 0 was the ID and 1 is the 0x5A, so parameters start at 2 and positions 2 to 7 give
  // map indices 0 to 5. If 0x4D sent 0x00, 0x01 first, then in a later 0x42 the byte at position 2
  // drives the small motor and the one at 3 the large. A 4-byte digital reply still reaches both.
  if (pos >= 2 && pos <= 7) {
    if (cmd == 0x42) {
      const u8 motor = p.rumble_map[pos - 2];
      if (motor == kMotorSmall) p.motor_small = b;
      if (motor == kMotorLarge) p.motor_large = b;
    } else if (cmd == 0x4D) {
      p.rumble_map[pos - 2] = b;
    }
  }
  if (!g_pad_legacy_cfg) {
    // 0x01 enters config mode and any other value leaves it.
    if (cmd == 0x43 && pos == 2) p.config_mode = (b == 0x01);
    if (cmd == 0x44 && pos == 2) {
      p.analog = (b == 0x01);
      // The guest's own choice of mode cancels a host request that is still waiting.
      p.pending_mode = SIO_PAD_NO_REQUEST;
    }
    // The lock holds back host requests in on_idle, but not the guest's 0x44 or
    // sio_set_pad_analog. Values other than 0x02 and 0x03 leave it unchanged.
    if (cmd == 0x44 && pos == 3) {
      if (b == 0x02) p.locked = 0;
      if (b == 0x03) p.locked = 1;
    }
  }
  if (pos >= g_sio_pad_x.reply_len || pos >= SIO_PAD_REPLY_BYTES) return no_reply();
  const u8 v = g_sio_pad_x.reply[pos];
  g_sio_pad_x.reply_pos = u8(pos + 1);
  // With a 4-byte reply, sending position 3 moves reply_pos to 4, so the state returns to idle and
  // the final argument drops to 0, telling the guest that no more bytes follow.
  const bool last = g_sio_pad_x.reply_pos >= g_sio_pad_x.reply_len;
  if (last) g_sio_pad_x.state = SIO_PAD_IDLE;
  return sio_reply(v, SIO_REPLY_DRIVEN, last ? 0 : 1);
}

int pad_process_byte(u8 b) {
  switch (g_sio_pad_x.state) {
    case SIO_PAD_IDLE: return on_idle(b);
    case SIO_PAD_ADDRESSED: return on_addressed(b);
    case SIO_PAD_REPLYING: return on_replying(b);
    default: return no_reply();
  }
}

// ---- Host setters -----------------------------------------------------------------

void sio_connect_pad(int slot) {
  if (valid_slot(slot)) g_sio_pad_connected |= u8(1u << slot);
}

void sio_set_pad_connected(int slot, int on) {
  if (!valid_slot(slot)) return;
  if (on) {
    g_sio_pad_connected |= u8(1u << slot);
  } else {
    g_sio_pad_connected &= u8(~(1u << slot));
    // Clearing the motors keeps a reconnected pad from reporting old rumble. Its analog mode,
    // config mode and rumble map survive the unplugging.
    g_sio_pads[slot].motor_small = 0;
    g_sio_pads[slot].motor_large = 0;
  }
}

void sio_set_pad_state(u16 buttons) { sio_set_pad_state_slot(0, buttons); }

void sio_set_pad_state_slot(int slot, u16 buttons) {
  if (valid_slot(slot)) g_sio_pads[slot].buttons = buttons;
}

void sio_set_pad_sticks(int slot, u8 left_x, u8 left_y, u8 right_x, u8 right_y) {
  if (!valid_slot(slot)) return;
  u8* s = g_sio_pads[slot].sticks;
  s[0] = left_x;
  s[1] = left_y;
  s[2] = right_x;
  s[3] = right_y;
}

// Takes effect at once, even on a locked pad, and drops any waiting request so that it cannot undo
// this mode later.
void sio_set_pad_analog(int slot, int analog, u8 left_x, u8 left_y, u8 right_x, u8 right_y) {
  if (!valid_slot(slot)) return;
  g_sio_pads[slot].analog = analog ? 1 : 0;
  g_sio_pads[slot].pending_mode = SIO_PAD_NO_REQUEST;
  sio_set_pad_sticks(slot, left_x, left_y, right_x, right_y);
}

void sio_request_pad_type(int slot, int analog) {
  if (!valid_slot(slot)) return;
  SioPad& p = g_sio_pads[slot];
  const u8 want = analog ? 1 : 0;
  // Asking for the current mode cancels an earlier request: on a digital pad, asking for analog
  // and then digital before the next idle byte changes nothing.
  p.pending_mode = (p.analog == want) ? SIO_PAD_NO_REQUEST : want;
}

void sio_set_pad_config_capable(int slot, int capable) {
  if (!valid_slot(slot)) return;
  SioPad& p = g_sio_pads[slot];
  p.config_capable = capable ? 1 : 0;
  if (!capable) {
    // Config mode has to end here, because the pad will no longer answer the 0x43 that leaves it
    // and would keep reporting 0xF3.
    p.config_mode = 0;
    p.motor_small = 0;
    p.motor_large = 0;
  }
}

void sio_set_legacy_cfg(int on) {
  g_pad_legacy_cfg = on ? 1 : 0;
  // Neither pad may stay in config mode across the switch, since the legacy model never acts on
  // the 0x43 parameter that would end it.
  for (SioPad& p : g_sio_pads) p.config_mode = 0;
}

int sio_get_legacy_cfg(void) { return g_pad_legacy_cfg; }

// Gives every session the same starting point: both pads connected and in their reset state,
// whatever the host had set. sio_pads_reset, by contrast, leaves both disconnected.
void sio_netplay_canonicalize_session_pads(void) {
  sio_pad_exchange_reset();
  g_sio_pad_connected |= 0x3;
  for (SioPad& p : g_sio_pads) p = pad_at_reset();
}

// ---- Getters -----------------------------------------------------------------------

void sio_get_pad_rumble(int slot, u8* small_motor, u8* large_motor) {
  const bool on = connected(slot);
  // Either pointer may be null if the caller wants just one motor. A bad or disconnected slot
  // reads as 0.
  if (small_motor) *small_motor = on ? g_sio_pads[slot].motor_small : 0;
  if (large_motor) *large_motor = on ? g_sio_pads[slot].motor_large : 0;
}

u32 sio_get_pad_buttons(void) { return g_sio_pads[0].buttons; }
// The slot is unsigned, so a negative number passed in becomes huge and gets the "nothing pressed"
// value.
u32 sio_get_pad_buttons_slot(u32 slot) { return slot < SIO_PAD_SLOTS ? g_sio_pads[slot].buttons : 0xFFFFu; }
int sio_get_pad_connected(u32 slot) { return slot < SIO_PAD_SLOTS && (g_sio_pad_connected & (1u << slot)) ? 1 : 0; }
int sio_get_pad_analog(u32 slot) { return slot < SIO_PAD_SLOTS ? g_sio_pads[slot].analog : 0; }

// Writes four bytes in the order left X, left Y, right X, right Y. A bad slot gives centred
// sticks, and connection is not considered.
void sio_get_pad_sticks(int slot, u8* out4) {
  if (!out4) return;
  if (valid_slot(slot)) {
    std::memcpy(out4, g_sio_pads[slot].sticks, 4);
  } else {
    std::memset(out4, 0x80, 4);
  }
}

// ---- Multitap (not emulated) -------------------------------------------------------

void sio_set_multitap(int) {}
void sio_set_multitap_port(int) {}
int sio_get_multitap(void) { return 0; }
int sio_get_multitap_port(void) { return 0; }
int sio_pad_on_multitap(int) { return 0; }
// Unlike the other multitap setters this one keeps its value, stored as given rather than reduced
// to 0 or 1.
void sio_set_multitap_analog(int on) { sio_multitap_analog_hack = on; }
int sio_get_multitap_analog(void) { return sio_multitap_analog_hack; }
