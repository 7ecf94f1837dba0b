// CD audio: XA-ADPCM sectors decoded, resampled and mixed through the volume
// matrix into the SPU's CD input, and CD-DA tracks played sector by sector
// with position reports and the track-end rules.
#include <cstdlib>
#include <cstring>

#include "devices/cdrom/cdrom_internal.h"
#include "devices/cdrom/cdrom_xa.h"
#include "devices/spu.h"
#include "devices/spu/audio_trace.h"

// Prediction filters of the 4-bit ADPCM; only the first four are reachable
// with a 2-bit filter field.
static const s32 k0[5] = {0, 60, 115, 98, 122};
// Both tables are in 64ths: filter 1 predicts 60/64 of the previous sample, filter 2 115/64 of it
// minus 52/64 of the one before.
static const s32 k1[5] = {0, 0, -52, -55, -60};

constexpr u32 kSilentRunFrames = 63;  // a longer run is worth an audio event
constexpr int kAudioEventSilence = 9;
constexpr u32 kResampledEventBit = 0x10000000;
constexpr u32 kCddaFramesPerSector = 588;
constexpr s32 kCddaSectorsPerAdvance = 16;

static s16 clamp16(s32 v) { return s16(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// One sound unit of one group: 28 samples through one history.
static void decode_unit(const u8* group, u32 unit, s32* hist, s16* out, u32 stride) {
  const u8 param = group[4 + unit];
  const u32 range = param & 0x0F;
  const u32 filter = (param >> 4) & 3;
  // A smaller range means a larger step: range 0 shifts by 12, range 12 by 0, and 13 to 15 also
  // end at 0.
  const u32 shift = range <= 12 ? 12 - range : 0;
  s32 s1 = hist[0], s2 = hist[1];
  for (u32 k = 0; k < 28; ++k) {
    // The units are interleaved, each 4-byte row holding one sample of all eight. Unit 5 at k = 2
    // is the high nibble of byte 16 + 8 + 2 = 26.
    const u8 byte = group[16 + k * 4 + unit / 2];
    const s32 nibble = (unit & 1) ? (byte >> 4) : (byte & 0x0F);
    const s32 t = nibble >= 8 ? nibble - 16 : nibble;
    // With range 8, filter 1, nibble 3 and s1 = 100 this gives 48 + (6032 >> 6) = 142. The clamped
    // result is what enters the history, so later predictions build on it.
    const s32 s = clamp16(t * (1 << shift) + ((k0[filter] * s1 + k1[filter] * s2 + 32) >> 6));
    s2 = s1;
    s1 = s;
    out[k * stride] = s16(s);
  }
  hist[0] = s1;
  hist[1] = s2;
}

// The eight units of a group follow one another in time and share one history, giving 224 frames a
// group with each sample copied to both channels.
u32 xa_decode_sector_4bit_mono(const u8* groups, s32 history[4], s16* frames) {
  u32 n = 0;
  s16 mono[28];
  for (u32 g = 0; g < XA_SOUND_GROUPS; ++g) {
    const u8* group = groups + g * XA_GROUP_BYTES;
    for (u32 unit = 0; unit < 8; ++unit) {
      decode_unit(group, unit, &history[0], mono, 1);
      for (u32 k = 0; k < 28; ++k, ++n) frames[n * 2] = frames[n * 2 + 1] = mono[k];
    }
  }
  history[2] = history[0];
  history[3] = history[1];
  return n;
}

// Even units are left and odd units right, each side with its own history pair; a group gives 112
// interleaved frames.
u32 xa_decode_sector_4bit_stereo(const u8* groups, s32 history[4], s16* frames) {
  u32 n = 0;
  for (u32 g = 0; g < XA_SOUND_GROUPS; ++g) {
    const u8* group = groups + g * XA_GROUP_BYTES;
    for (u32 pair = 0; pair < 4; ++pair, n += 28) {
      decode_unit(group, pair * 2, &history[0], frames + n * 2, 2);
      decode_unit(group, pair * 2 + 1, &history[2], frames + n * 2 + 1, 2);
    }
  }
  return n;
}

// Linear interpolation, with g the input frame and f the fraction in units of 1/CD_OUTPUT_RATE. At
// 37800 to 44100, the second output lies 6/7 of the way from frame 0 to frame 1. One step of g per
// output is enough only while rate does not exceed the output rate. Nothing carries over between
// calls.
u32 xa_resample_to_44100(const s16* in, u32 count, u32 rate, s16* out) {
  u32 f = 0, g = 0, n = 0;
  while (g < count && n < XA_MAX_OUTPUT_FRAMES) {
    // The last frame has no successor and is interpolated with itself.
    const u32 next = g + 1 < count ? g + 1 : g;
    for (u32 c = 0; c < 2; ++c) {
      const s64 a = in[g * 2 + c], b = in[next * 2 + c];
      out[n * 2 + c] = s16(a + (b - a) * s64(f) / s64(CD_OUTPUT_RATE));
    }
    ++n;
    f += rate;
    if (f >= CD_OUTPUT_RATE) {
      ++g;
      f -= CD_OUTPUT_RATE;
    }
  }
  return n;
}

void cd_apply_volumes(s16* frames, u32 count, const u8 v[4]) {
  // 0x80 is unity gain, so this straight-through matrix would change nothing.
  if (v[0] == 0x80 && v[1] == 0 && v[2] == 0 && v[3] == 0x80) return;
  for (u32 i = 0; i < count; ++i) {
    const s32 l = frames[i * 2], r = frames[i * 2 + 1];
    // v holds left-to-left, left-to-right, right-to-left and right-to-right. With l = 1000, r =
    // 500, v[0] = 0x80 and v[2] = 0x40, left becomes 1000 + 250.
    frames[i * 2] = clamp16(((l * s32(v[0])) >> 7) + ((r * s32(v[2])) >> 7));
    frames[i * 2 + 1] = clamp16(((l * s32(v[1])) >> 7) + ((r * s32(v[3])) >> 7));
  }
}

// Sees one buffer at a time, so a silence split across two sectors counts as two shorter runs.
static bool has_silent_run(const s16* frames, u32 count) {
  u32 run = 0;
  for (u32 i = 0; i < count; ++i) {
    run = (frames[i * 2] == 0 && frames[i * 2 + 1] == 0) ? run + 1 : 0;
    if (run > kSilentRunFrames) return true;
  }
  return false;
}

void cd_xa_reset_stream() {
  // Clearing xa_active is what makes the next sector start a new stream, whatever its file,
  // channel and coding bytes are.
  std::memset(g_cd.xa_hist, 0, sizeof g_cd.xa_hist);
  g_cd.xa_file = g_cd.xa_channel = g_cd.xa_coding = 0xFF;
  g_cd.xa_active = 0;
}

void cd_xa_play_sector(const u8* raw, s32 lba) {
  const u8 file = raw[16], channel = raw[17], coding = raw[19];
  // The ADPCM history is valid only within one stream; predicting from another stream's samples
  // would distort the start of this one.
  if (!g_cd.xa_active || file != g_cd.xa_file || channel != g_cd.xa_channel || coding != g_cd.xa_coding) {
    std::memset(g_cd.xa_hist, 0, sizeof g_cd.xa_hist);
    g_cd.xa_file = file;
    g_cd.xa_channel = channel;
    g_cd.xa_coding = coding;
    g_cd.xa_active = 1;
  }
  static s16 decoded[XA_MONO_FRAMES * 2];
  static s16 out[XA_MAX_OUTPUT_FRAMES * 2];
  const bool stereo = coding & 1;
  const u32 n = stereo ? xa_decode_sector_4bit_stereo(raw + 24, g_cd.xa_hist, decoded)
                       : xa_decode_sector_4bit_mono(raw + 24, g_cd.xa_hist, decoded);
  const u32 rate = ((coding >> 2) & 3) == 0 ? 37800 : 18900;
  const u32 m = xa_resample_to_44100(decoded, n, rate, out);
  // Both silence checks come before the volumes, so a matrix turned down to zero does not count as
  // silence. The event bit tells the resampled check from the decoded one.
  if (has_silent_run(decoded, n)) audio_trace_event(kAudioEventSilence, u32(lba), 0);
  if (has_silent_run(out, m)) audio_trace_event(kAudioEventSilence, u32(lba) | kResampledEventBit, 0);
  cd_apply_volumes(out, m, g_cd.vol_applied);
  spu_cd_audio_push(out, int(m));
  cd_trace('A', u32(file) << 24 | u32(channel) << 16 | u32(coding) << 8 | ((m / 32) & 0xFF));
}

// ---- CD-DA ------------------------------------------------------------------------

void cd_cdda_stop() {
  g_cd.cdda_playing = 0;
  g_cd.cdda_end_pending = 0;
  g_cd.status &= u8(~CD_STAT_PLAYING);
}

// Sets the position but not CD_STAT_PLAYING in the status. The first sector falls due one sector
// time later.
void cd_cdda_start(s32 track, u32 lba) {
  g_cd.cdda_playing = 1;
  g_cd.cdda_track = track;
  g_cd.cdda_lba = s32(lba);
  g_cd.cdda_countdown = s32(CD_SECTOR_CYCLES_1X);
  g_cd.cdda_end_pending = 0;
}

static void send_report(const s16* frames) {
  const u32 abs_frame = u32(g_cd.cdda_lba + 150);
  // A report goes out only on every tenth absolute frame, and is dropped rather than queued while
  // an interrupt is still flagged.
  if (!(g_cd.mode & CD_MODE_REPORT) || g_cd.irq_flags != 0 || abs_frame % 10 != 0) return;
  u32 peak = 0;
  for (u32 i = 0; i < kCddaFramesPerSector * 2; ++i) {
    const u32 a = u32(std::abs(s32(frames[i])));
    if (a > peak) peak = a;
  }
  // The magnitude of -32768 is 32768, one more than the 15-bit peak can hold.
  if (peak > 0x7FFF) peak = 0x7FFF;
  const s32 start = s32(iso_cdda_track_start_lba(g_cd.disc, g_cd.cdda_track));
  u8 t[3];
  // Reports alternate: absolute frame 150 gives 15, odd, so track-relative time marked by 0x80 in
  // the seconds; 160 gives 16, so absolute time.
  if ((abs_frame / 10) & 1) {
    // Before the track start the difference is negative, so the time counts down to zero through
    // the pregap.
    const s32 rel = std::abs(g_cd.cdda_lba - start);
    cd_sectors_to_bcd_msf(u32(rel), t);
    t[1] |= 0x80;
  } else {
    cd_lba_to_bcd_msf(g_cd.cdda_lba, t);
  }
  cd_response_clear();
  const u8 r[8] = {g_cd.status, cd_bcd(u32(g_cd.cdda_track)), u8(g_cd.cdda_lba >= start ? 1 : 0), t[0], t[1], t[2],
                   u8(peak & 0xFF), u8(peak >> 8)};
  for (u8 b : r) cd_response_push(b);
  cd_set_irq(CD_INT1);
}

// The track ended: stop, or go on into the next audio track.
static void track_end_step() {
  const s32 count = s32(iso_cdda_track_count(g_cd.disc));
  // A track ends where the next one's pregap begins, the last one at the end of the disc. An end
  // of 0 counts as already reached.
  const u32 end = g_cd.cdda_track < count ? iso_cdda_track_pregap_lba(g_cd.disc, g_cd.cdda_track + 1)
                                          : iso_cdda_sector_count(g_cd.disc);
  if (end != 0 && u32(g_cd.cdda_lba) < end) return;
  const bool last = g_cd.cdda_track >= count;
  if ((g_cd.mode & CD_MODE_AUTOPAUSE) || last || !iso_cdda_track_is_audio(g_cd.disc, g_cd.cdda_track + 1)) {
    g_cd.cdda_playing = 0;
    g_cd.cdda_track = 0;
    g_cd.cdda_countdown = 0;
    g_cd.status &= u8(~CD_STAT_PLAYING);
    g_cd.cdda_end_pending = 1;
  } else {
    // Only the track number changes; the position runs on through the new track's pregap.
    g_cd.cdda_track++;
  }
}

void cd_cdda_advance(u32 cycles) {
  // CD-DA keeps the disc's own 75 sectors per second whatever the speed settings.
  g_cd.cdda_countdown -= s32(cycles > 0x7FFFFFFF ? 0x7FFFFFFF : cycles);
  s32 played = 0;
  // One call can owe several sectors; the cap bounds the work done for a very large cycle count.
  while (g_cd.cdda_playing && g_cd.cdda_countdown <= 0 && played < kCddaSectorsPerAdvance) {
    u8 raw[CD_RAW_BYTES];
    s16 frames[kCddaFramesPerSector * 2];
    // A negative position or a failed read plays as silence, and the position still moves on.
    if (g_cd.cdda_lba >= 0 && iso_read_cdda_sector(g_cd.disc, u32(g_cd.cdda_lba), raw, sizeof raw)) {
      for (u32 i = 0; i < kCddaFramesPerSector * 2; ++i) frames[i] = s16(u16(raw[i * 2] | raw[i * 2 + 1] << 8));
    } else {
      std::memset(frames, 0, sizeof frames);
    }
    // Reported before muting and volumes, so the peak is that of the disc's own samples.
    send_report(frames);
    if (g_cd.mute) std::memset(frames, 0, sizeof frames);
    cd_apply_volumes(frames, kCddaFramesPerSector, g_cd.vol_applied);
    spu_cd_audio_push(frames, int(kCddaFramesPerSector));
    cd_trace('d', u32(g_cd.cdda_lba), 0, u8(g_cd.cdda_track));
    g_cd.cdda_sectors++;
    g_cd.delivered_lba = g_cd.cdda_lba;
    g_cd.cdda_lba++;
    // Adding instead of assigning keeps the overshoot, so sector timing does not drift.
    g_cd.cdda_countdown += s32(CD_SECTOR_CYCLES_1X);
    ++played;
    track_end_step();
  }
  // Reached when the cap stopped the loop: the remaining backlog is dropped.
  if (g_cd.cdda_playing && g_cd.cdda_countdown <= 0) g_cd.cdda_countdown = s32(CD_SECTOR_CYCLES_1X);
  // Called after the loop, even when playback has stopped, because track_end_step clears
  // cdda_playing as it sets cdda_end_pending.
  cd_deliver_pending_ends();
}
