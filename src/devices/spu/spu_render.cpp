// The SPU mixer: power-on state, the per-frame mix of voices, CD input,
// capture, noise and half-rate reverb into 44100 Hz stereo, and the CD input
// ring the CD-ROM controller feeds. All state advances only in spu_render.
#include <cstring>
#include "core/cycles.h"
#include "devices/spu/spu_internal.h"

// Turns the register file and voice state into stereo frames. For each frame of an enabled SPU,
// voices_frame sums the playing voices into a dry and a reverb-bound pair, frame_tail adds CD
// input, writes the capture buffers and runs the reverb, and the main volume is applied last. CD
// frames cross over in g_spu_cd, filled by spu_cd_audio_push and emptied by cd_take, one per
// enabled frame. spu_init returns all of this shared state to zero.
u8 spu_ram[SPU_RAM_BYTES];
SpuState g_spu;
// write_index equals read_index plus fill, modulo the ring size; pushes and takes must keep all
// three in step.
SpuCdInput g_spu_cd;

namespace {

// Dry voice sums of the first frames of a call, traced on tap 3.
s16 s_voice_sum[SPU_VOICE_SUM_FRAMES][2];
// Zero frames traced on tap 3 for the frames beyond the voice-sum buffer.
constexpr int kZeroPiece = 256;
const s16 s_zero_frames[kZeroPiece][2] = {};

void write_ram16(u32 address, s32 value) {
  spu_irq_check(address, address + 1);
  spu_ram[address] = u8(value);
  spu_ram[address + 1] = u8(u32(value) >> 8);
}

void noise_step(u16 spucnt) {
  const s32 step = (spucnt >> 8) & 3;
  const u32 shift = (spucnt >> 10) & 0xF;
  // The timer loses 4 to 7 per frame and is topped up by 0x20000 >> shift. With shift 10 and step
  // 0 that is 128 against 4, so the level changes every 32 frames.
  g_spu.noise_timer -= step + 4;
  if (g_spu.noise_timer >= 0) return;
  const u32 l = g_spu.noise_level;
  // The leading 1 inverts the feedback, so the register leaves its power-on value of 0 instead of
  // staying there.
  const u32 feedback = 1u ^ (l >> 15) ^ (l >> 12) ^ (l >> 11) ^ (l >> 10);
  g_spu.noise_level = u16((l << 1) | (feedback & 1u));
  g_spu.noise_timer += 0x20000 >> shift;
  // At shift 15 the top-up is only 4 while step 3 takes 7, so a second one may be needed to get
  // back to 0 or above: -7, -3, 1.
  if (g_spu.noise_timer < 0) g_spu.noise_timer += 0x20000 >> shift;
}

// One CD frame out of the ring (zero when empty).
void cd_take(u16 spucnt, s32 frame[2]) {
  SpuCdInput& cd = g_spu_cd;
  // Frames are taken even while CD audio is off in SPUCNT, so the ring keeps draining at the
  // output rate.
  if (cd.fill > 0) {
    frame[0] = cd.cd_ring[cd.read_index][0];
    frame[1] = cd.cd_ring[cd.read_index][1];
    cd.read_index = (cd.read_index + 1) % SPU_CD_RING_FRAMES;
    cd.fill--;
    return;
  }
  frame[0] = frame[1] = 0;
  if ((spucnt & SPUCNT_CD_ENABLE) && cd.pushed > 0) cd.empty++;
}

// Everything after the voices for one enabled frame: CD input, capture,
// noise and reverb; returns the reverb output to add to the dry sums.
void frame_tail(u16 spucnt, const s32 cd_vol[2], s32 dry[2], s32 wet[2], s32 voice1, s32 voice3,
                s32 reverb_frame[2]) {
  s32 cd[2];
  cd_take(spucnt, cd);
  if (spucnt & SPUCNT_CD_ENABLE) {
    for (int s = 0; s < 2; ++s) {
      const s32 v = cd[s] * cd_vol[s] >> 15;
      dry[s] += v;
      if (spucnt & SPUCNT_CD_REVERB) wet[s] += v;
    }
  }
  const u32 pos = g_spu.capture_pos;
  // Capture takes the CD samples before volume and regardless of the enable bit, and the voices
  // after their envelope but before their volume. The buffers lie 0x400 bytes apart and share one
  // position.
  write_ram16(0x000 + pos, cd[0]);
  write_ram16(0x400 + pos, cd[1]);
  write_ram16(0x800 + pos, voice1);
  write_ram16(0xC00 + pos, voice3);
  g_spu.capture_pos = (pos + 2) & (SPU_CAPTURE_BYTES - 1);
  noise_step(spucnt);
  if (g_spu.reverb_phase == 1) {
    s32 fresh[2];
    // Two frames of input are averaged into one reverb sample. On the output side a midpoint fills
    // the frame between: successive results of 100 and 200 are heard as 100, 150, 200.
    reverb_step(spu_sat16((g_spu.reverb_held[0] + wet[0]) >> 1), spu_sat16((g_spu.reverb_held[1] + wet[1]) >> 1),
                spucnt & SPUCNT_REVERB_WRITE, fresh);
    for (int s = 0; s < 2; ++s) {
      reverb_frame[s] = (g_spu.reverb_out[s] + fresh[s]) >> 1;
      g_spu.reverb_out[s] = fresh[s];
    }
    g_spu.reverb_phase = 0;
  } else {
    for (int s = 0; s < 2; ++s) {
      g_spu.reverb_held[s] = wet[s];
      reverb_frame[s] = g_spu.reverb_out[s];
    }
    g_spu.reverb_phase = 1;
  }
}

// Voice work of one frame: sweeps, then voices 0..23 in order. A muted SPU
// still runs its voices (envelopes, ENDX, capture and modulation go on) but
// adds nothing to the sums or the shadow taps.
void voices_frame(u32 eon, u32 non, u32 pmon, bool muted, s32 dry[2], s32 wet[2], s32& voice1, s32& voice3,
                  SpuShadowFrameTap* tap) {
  for (int n = 0; n < SPU_VOICE_COUNT; ++n) {
    sweep_env_step(g_spu.voice_sweep[n][0], spu_voice_reg(n, SPU_V_VOL_LEFT));
    sweep_env_step(g_spu.voice_sweep[n][1], spu_voice_reg(n, SPU_V_VOL_RIGHT));
  }
  s32 previous_out = 0;  // an idle voice modulates its neighbour with 0
  for (int n = 0; n < SPU_VOICE_COUNT; ++n) {
    const s32 vl = spu_effective_volume(spu_voice_reg(n, SPU_V_VOL_LEFT), g_spu.voice_sweep[n][0]);
    const s32 vr = spu_effective_volume(spu_voice_reg(n, SPU_V_VOL_RIGHT), g_spu.voice_sweep[n][1]);
    SpuShadowVoiceTap* vt = tap ? &tap->voice[n] : nullptr;
    if (vt) {
      vt->vol_left_half = s16(vl >> 1);
      vt->vol_right_half = s16(vr >> 1);
    }
    if (g_spu.voices[n].state == 0) {
      previous_out = 0;
      continue;
    }
    // Voice 0 has no neighbour below it: its PMON bit is ignored.
    const bool modulated = n > 0 && (pmon & (1u << n));
    const u32 step = spu_pitch_step(spu_voice_reg(n, SPU_V_PITCH), modulated, previous_out);
    const s32 out = spu_voice_frame(n, non & (1u << n), step, muted ? nullptr : vt);
    // Recorded before the skip below, because the next voice's modulation and the capture of
    // voices 1 and 3 need the output of a muted SPU too.
    previous_out = out;
    if (n == 1) voice1 = out;
    if (n == 3) voice3 = out;
    if (out == 0 || muted) continue;
    const s32 l = vl * out >> 15, r = vr * out >> 15;
    dry[0] += l;
    dry[1] += r;
    if (eon & (1u << n)) {
      wet[0] += l;
      wet[1] += r;
    }
  }
}

void trace_voice_sums(int count) {
  const int stored = count < SPU_VOICE_SUM_FRAMES ? count : SPU_VOICE_SUM_FRAMES;
  audio_trace_pcm(AUDIO_TAP_VOICE_SUM, &s_voice_sum[0][0], stored);
  // The tap receives count frames in total: for 2500, the stored 2048 are followed by zero pieces
  // of 256 and 196.
  for (int left = count - stored; left > 0; left -= kZeroPiece) {
    audio_trace_pcm(AUDIO_TAP_VOICE_SUM, &s_zero_frames[0][0], left < kZeroPiece ? left : kZeroPiece);
  }
}

}  // namespace

void spu_init(void) {
  std::memset(spu_ram, 0, sizeof spu_ram);
  std::memset(&g_spu, 0, sizeof g_spu);
  spu_cd_audio_reset();
  spu_event_reset();
  spu_shadow_reset();
}

void spu_render(s16* out, int count) {
  if (!out || count < 1) return;
  const u16 spucnt = g_spu.regs[SPU_R_SPUCNT];
  const bool enabled = spucnt & SPUCNT_ENABLE;
  const u32 eon = u32(g_spu.regs[SPU_R_EON_LO]) | (u32(g_spu.regs[SPU_R_EON_HI]) << 16);
  // Registers cannot change during a render, so NON and PMON are read once too.
  const u32 non = u32(g_spu.regs[SPU_R_NON_LO]) | (u32(g_spu.regs[SPU_R_NON_HI]) << 16);
  const u32 pmon = u32(g_spu.regs[SPU_R_PMON_LO]) | (u32(g_spu.regs[SPU_R_PMON_HI]) << 16);
  const bool muted = !(spucnt & SPUCNT_UNMUTE);
  const s32 cd_vol[2] = {s16(g_spu.regs[SPU_R_CD_VOL_LEFT]), s16(g_spu.regs[SPU_R_CD_VOL_RIGHT])};
  bool any_playing = false;
  for (const SpuVoice& v : g_spu.voices) any_playing |= v.state != 0;
  g_spu.shadow_on = spu_shadow_enabled();
  g_spu.shadow_tap_count = 0;
  SpuShadowFrameTap* taps = g_spu.shadow_on ? spu_shadow_tap_buffer() : nullptr;
  const int tapped = count < int(SPU_SHADOW_TAP_FRAMES) ? count : int(SPU_SHADOW_TAP_FRAMES);
  if (taps) std::memset(taps, 0, sizeof(SpuShadowFrameTap) * u32(tapped));

  // With nothing playing the voice sums are known to be zero, so they are traced up front and the
  // voice work is skipped; CD input, capture, noise and reverb tails still run.
  const bool silent = enabled && !any_playing && !g_spu.shadow_on;
  if (silent) {
    std::memset(s_voice_sum, 0, sizeof s_voice_sum);
    for (int done = 0; done < count; done += SPU_VOICE_SUM_FRAMES) {
      const int piece = count - done < SPU_VOICE_SUM_FRAMES ? count - done : SPU_VOICE_SUM_FRAMES;
      audio_trace_pcm(AUDIO_TAP_VOICE_SUM, &s_voice_sum[0][0], piece);
    }
  }

  u32 call_peak = 0;
  for (int i = 0; i < count; ++i) {
    // Read before the sweep step, so a frame is scaled by the level the previous one left, and the
    // tap reports that same level.
    const s32 main_vol[2] = {spu_effective_volume(g_spu.regs[SPU_R_MAIN_VOL_LEFT], g_spu.main_sweep[0]),
                             spu_effective_volume(g_spu.regs[SPU_R_MAIN_VOL_RIGHT], g_spu.main_sweep[1])};
    SpuShadowFrameTap* tap = (taps && i < tapped) ? &taps[i] : nullptr;
    s32 result[2] = {0, 0};
    // While disabled the frame is silent, and voices, sweeps, CD ring, capture, noise and reverb
    // all stand still; statistics and taps continue.
    if (enabled) {
      sweep_env_step(g_spu.main_sweep[0], g_spu.regs[SPU_R_MAIN_VOL_LEFT]);
      sweep_env_step(g_spu.main_sweep[1], g_spu.regs[SPU_R_MAIN_VOL_RIGHT]);
      s32 dry[2] = {0, 0}, wet[2] = {0, 0};
      s32 voice1 = 0, voice3 = 0;
      if (!silent && any_playing) voices_frame(eon, non, pmon, muted, dry, wet, voice1, voice3, tap);
      // Stored before frame_tail, which adds CD audio to dry.
      if (!silent && i < SPU_VOICE_SUM_FRAMES) {
        s_voice_sum[i][0] = s16(spu_sat16(dry[0]));
        s_voice_sum[i][1] = s16(spu_sat16(dry[1]));
      }
      s32 reverb_frame[2];
      frame_tail(spucnt, cd_vol, dry, wet, voice1, voice3, reverb_frame);
      for (int s = 0; s < 2; ++s) {
        const s32 v = spu_sat16(reverb_frame[s] + dry[s]) * main_vol[s] >> 15;
        // Only -32768 times -32768 exceeds the range, giving 32768. Saturating the sum before the
        // multiply rules out other cases and keeps the product within 32 bits.
        result[s] = v > 32767 ? 32767 : v;
      }
    }
    out[2 * i] = s16(result[0]);
    out[2 * i + 1] = s16(result[1]);
    const u32 al = u32(result[0] < 0 ? -result[0] : result[0]);
    const u32 ar = u32(result[1] < 0 ? -result[1] : result[1]);
    const u32 peak = al > ar ? al : ar;
    if (peak) g_spu.frames_nonsilent++;
    if (peak > call_peak) call_peak = peak;
    if (tap) {
      tap->main_left_half = s16(main_vol[0] >> 1);
      tap->main_right_half = s16(main_vol[1] >> 1);
      tap->spu_enabled = enabled ? 1 : 0;
      g_spu.shadow_tap_count = u32(i + 1);
    }
  }

  if (enabled && !silent) trace_voice_sums(count);
  g_spu.frames_rendered += u64(count);
  g_spu.last_peak = call_peak;
  if (call_peak > g_spu.highest_peak) g_spu.highest_peak = call_peak;
  spu_shadow_process(out, count);
  audio_trace_pcm(AUDIO_TAP_SPU_OUT, out, count);
}

void spu_cd_audio_reset(void) {
  std::memset(g_spu_cd.cd_ring, 0, sizeof g_spu_cd.cd_ring);
  g_spu_cd.read_index = g_spu_cd.write_index = g_spu_cd.fill = 0;
  g_spu_cd.pushed = g_spu_cd.dropped = g_spu_cd.empty = 0;
}

void spu_cd_audio_push(const s16* frames, int count) {
  if (!frames || count < 1) return;
  SpuCdInput& cd = g_spu_cd;
  u32 n = u32(count);
  // A push larger than the ring keeps its newest frames. The skipped ones count as dropped but not
  // as pushed, while frames displaced from the ring below have counted as both.
  if (n > SPU_CD_RING_FRAMES) {
    const u32 skip = n - SPU_CD_RING_FRAMES;
    frames += size_t(skip) * 2;
    cd.dropped += skip;
    n = SPU_CD_RING_FRAMES;
  }
  if (cd.fill + n > SPU_CD_RING_FRAMES) {
    // With room for 3 frames and 10 arriving, the 7 oldest are discarded by moving read_index.
    const u32 drop = cd.fill + n - SPU_CD_RING_FRAMES;
    cd.read_index = (cd.read_index + drop) % SPU_CD_RING_FRAMES;
    cd.fill -= drop;
    cd.dropped += drop;
  }
  // The copy splits where the ring ends; when it fits in one piece, the second memcpy has length
  // 0.
  const u32 first = n < SPU_CD_RING_FRAMES - cd.write_index ? n : SPU_CD_RING_FRAMES - cd.write_index;
  std::memcpy(cd.cd_ring[cd.write_index], frames, size_t(first) * 4);
  std::memcpy(cd.cd_ring[0], frames + size_t(first) * 2, size_t(n - first) * 4);
  cd.write_index = (cd.write_index + n) % SPU_CD_RING_FRAMES;
  cd.fill += n;
  cd.pushed += n;
  audio_trace_pcm(AUDIO_TAP_CD_IN, frames, int(n));
  audio_trace_event(7, u32(psx_get_cycle_count()), cd.fill);
}
