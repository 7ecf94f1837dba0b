// The SPU's debug getters and its voice event ring (key on/off, block ends,
// loop jumps, IRQs), read by the debug server on the guest thread.
#include <cstring>
#include "devices/spu/ring_copy.h"
#include "devices/spu/spu_internal.h"
#include "frontend/frontend_hooks.h"

namespace {

// The newest SPU_EVENT_CAPACITY events; slot = sequence % capacity.
SpuEvent s_events[SPU_EVENT_CAPACITY];
// Serves as both the next sequence number and the write position, so the ring needs no separate
// head or fill count. It only grows until spu_event_reset returns it to 0.
u64 s_event_seq;  // events ever recorded

u32 playing_mask() {
  u32 m = 0;
  for (int n = 0; n < SPU_VOICE_COUNT; ++n) m |= g_spu.voices[n].state ? (1u << n) : 0u;
  return m;
}

// The high word sits directly after the low one, so 0x0001 and 0x0080 give 0x00800001: voices 0
// and 23.
u32 reg_pair(u32 lo) { return u32(g_spu.regs[lo]) | (u32(g_spu.regs[lo + 1]) << 16); }

s16 main_volume(int side) {
  return spu_effective_volume(g_spu.regs[SPU_R_MAIN_VOL_LEFT + u32(side)], g_spu.main_sweep[side]);
}

}  // namespace

void spu_event_record(u8 kind, u8 voice, u32 address) {
  SpuEvent& e = s_events[s_event_seq % SPU_EVENT_CAPACITY];
  // The slot may hold an older event, and events without a voice skip the register fields below;
  // clearing first leaves those zero instead of stale.
  std::memset(&e, 0, sizeof e);
  e.seq = s_event_seq;
  e.host_frame = u32(s_frame_count);
  e.kind = kind;
  e.voice = voice;
  e.address = address;
  // Registers are sampled at the moment of the event, as the guest may rewrite them before the
  // ring is read. IRQ events pass voice 0xFF and so take none.
  if (voice < SPU_VOICE_COUNT) {
    e.pitch = spu_voice_reg(voice, SPU_V_PITCH);
    e.adsr1 = spu_voice_reg(voice, SPU_V_ADSR1);
    e.adsr2 = spu_voice_reg(voice, SPU_V_ADSR2);
    e.vol_left = spu_voice_reg(voice, SPU_V_VOL_LEFT);
    e.vol_right = spu_voice_reg(voice, SPU_V_VOL_RIGHT);
  }
  s_event_seq++;
}

u64 spu_event_total(void) { return s_event_seq; }

// dst must have room for max records. With 10 events recorded and max 3, slots 7, 8 and 9 are
// copied; a reader that remembers the last seq it saw can tell from the first one returned whether
// it missed any.
u64 spu_event_get(void* dst, u32 max) {
  return ring_copy_newest(dst, max, s_events, SPU_EVENT_CAPACITY, s_event_seq);
}

void spu_event_reset(void) {
  // Records fill the slots from 0 after a reset, so the slots past the count
  // are still zero: clearing only those written keeps a reset of a quiet ring
  // from touching all 32 MiB (a stall of the emulation thread, and pages made
  // resident for nothing).
  const u64 written = s_event_seq < SPU_EVENT_CAPACITY ? s_event_seq : SPU_EVENT_CAPACITY;
  std::memset(s_events, 0, written * sizeof *s_events);
  // The count must return to 0 together with the clear, because the next reset derives the written
  // slots from it.
  s_event_seq = 0;
}

void spu_debug_info(SpuDebugInfo* out) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  out->spucnt = g_spu.regs[SPU_R_SPUCNT];
  out->playing_mask = playing_mask();
  // Halving undoes the doubling of a fixed volume: register 0x3FFF has the effective value 0x7FFE
  // and is reported as 0x3FFF again.
  out->main_left_half = s16(main_volume(0) >> 1);
  out->main_right_half = s16(main_volume(1) >> 1);
  out->cd_vol_left = g_spu.regs[SPU_R_CD_VOL_LEFT];
  out->cd_vol_right = g_spu.regs[SPU_R_CD_VOL_RIGHT];
  out->key_on_count = g_spu.key_on_count;
  out->frames_rendered = g_spu.frames_rendered;
  out->frames_nonsilent = g_spu.frames_nonsilent;
  out->last_peak = g_spu.last_peak;
  out->highest_peak = g_spu.highest_peak;
  out->cd_fill = g_spu_cd.fill;
  out->cd_pushed = g_spu_cd.pushed;
  out->cd_dropped = g_spu_cd.dropped;
  out->cd_empty = g_spu_cd.empty;
}

void spu_get_voice_state(int voice, SpuVoiceDebug* out) {
  if (!out) return;
  // Zeroed before the range check, so an invalid voice number yields an all-zero record rather
  // than the caller's old contents.
  std::memset(out, 0, sizeof *out);
  if (voice < 0 || voice >= SPU_VOICE_COUNT) return;
  const SpuVoice& v = g_spu.voices[voice];
  out->state = u32(v.state);
  out->vol_left = spu_voice_reg(voice, SPU_V_VOL_LEFT);
  out->vol_right = spu_voice_reg(voice, SPU_V_VOL_RIGHT);
  out->pitch = spu_voice_reg(voice, SPU_V_PITCH);
  out->start = spu_voice_reg(voice, SPU_V_START);
  out->adsr1 = spu_voice_reg(voice, SPU_V_ADSR1);
  out->adsr2 = spu_voice_reg(voice, SPU_V_ADSR2);
  out->repeat = spu_voice_reg(voice, SPU_V_REPEAT);
  out->current_address = v.current_address;
  out->repeat_address = v.repeat_address;
  out->block_flags = v.block_flags;
  out->sample_index = u8(v.sample_index);
  out->pitch_counter = u16(v.pitch_counter);
  out->env_level = v.env_level;
  out->env_phase = v.env_phase;
  out->eff_vol_left = spu_effective_volume(out->vol_left, g_spu.voice_sweep[voice][0]);
  out->eff_vol_right = spu_effective_volume(out->vol_right, g_spu.voice_sweep[voice][1]);
}

void spu_get_global_state(SpuGlobalDebug* out) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  const u16 cnt = g_spu.regs[SPU_R_SPUCNT];
  out->spucnt = cnt;
  out->main_vol_left = g_spu.regs[SPU_R_MAIN_VOL_LEFT];
  out->main_vol_right = g_spu.regs[SPU_R_MAIN_VOL_RIGHT];
  // A write to the high key register keeps all 16 bits, but only its low eight belong to voices 16
  // to 23.
  out->last_kon = g_spu.last_kon & 0xFFFFFFu;
  out->last_koff = g_spu.last_koff & 0xFFFFFFu;
  out->pmon = reg_pair(SPU_R_PMON_LO);
  out->non = reg_pair(SPU_R_NON_LO);
  out->eon = reg_pair(SPU_R_EON_LO);
  out->endx = g_spu.endx;
  out->playing_mask = playing_mask();
  out->irq_flag = g_spu.irq_flag;
  out->reverb_write_enable = (cnt & SPUCNT_REVERB_WRITE) ? 1 : 0;
  out->irq_address = u32(g_spu.regs[SPU_R_IRQ_ADDR]) << 3;
  out->reverb_base = u32(g_spu.regs[SPU_R_MBASE]) << 3;
  out->reverb_current = g_spu.reverb_current;
  out->capture_pos = g_spu.capture_pos;
  out->noise_level = g_spu.noise_level;
  for (int n = 0; n < SPU_VOICE_COUNT; ++n) {
    if (spu_voice_reg(n, SPU_V_VOL_LEFT) & 0x8000) out->sweep_left_mask |= 1u << n;
    if (spu_voice_reg(n, SPU_V_VOL_RIGHT) & 0x8000) out->sweep_right_mask |= 1u << n;
  }
  out->main_sweep_bits = ((g_spu.regs[SPU_R_MAIN_VOL_LEFT] >> 15) & 1u) | (((g_spu.regs[SPU_R_MAIN_VOL_RIGHT] >> 15) & 1u) << 1);
}

// Copies straight from sound RAM without the IRQ check, so looking never raises a guest interrupt.
// The offset test comes first because the subtraction below would wrap for an offset past the end.
// A request for 64 bytes at 0x7FFF0 is cut to 16.
u32 spu_ram_peek(u32 offset, void* dst, u32 length) {
  if (!dst || offset > SPU_ADDR_MASK) return 0;
  const u32 n = length < SPU_RAM_BYTES - offset ? length : SPU_RAM_BYTES - offset;
  std::memcpy(dst, spu_ram + offset, n);
  return n;
}
