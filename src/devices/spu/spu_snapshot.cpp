// The SPU save-state section (3120 bytes, packed little-endian, no header)
// and its part digests. Sound RAM is saved as a section of its own. A restore
// comes from outside (save states, rewind): it parses into a copy, checks
// every field later used as an index or address, then commits.
#include <cstdlib>
#include <cstring>
#include "core/checksums.h"
#include "devices/spu/spu_internal.h"

namespace {

#pragma pack(push, 1)
struct SnapVoice {
  s32 state;
  u32 current_address;
  u32 repeat_address;
  s16 samples[SPU_BLOCK_SAMPLES];
  s16 history[3];
  s32 sample_index;
  u32 pitch_counter;
  s16 adpcm_h1, adpcm_h2;
  u8 block_flags;
  u16 env_level;
  u32 env_counter;
  u8 env_phase;
  s16 left_level;
  u32 left_counter;
  s16 right_level;
  u32 right_counter;
};
struct SnapSection {
  u16 regs[SPU_R_COUNT];
  SnapVoice voices[SPU_VOICE_COUNT];
  u32 transfer_address;
  u32 key_on_count;
  u32 endx;
  u32 last_kon;
  u32 last_koff;
  u8 irq_flag;
  u16 noise_level;
  s32 noise_timer;
  u32 reverb_current;
  u8 reverb_phase;
  s32 reverb_held[2];
  s32 reverb_out[2];
  u32 capture_pos;
  s16 main_left_level;
  u32 main_left_counter;
  s16 main_right_level;
  u32 main_right_counter;
};
#pragma pack(pop)
static_assert(sizeof(SnapVoice) == 106);
static_assert(offsetof(SnapVoice, samples) == 12 && offsetof(SnapVoice, sample_index) == 74);
static_assert(offsetof(SnapVoice, block_flags) == 86 && offsetof(SnapVoice, env_phase) == 93);
static_assert(offsetof(SnapVoice, left_level) == 94 && offsetof(SnapVoice, right_counter) == 102);
static_assert(sizeof(SnapSection) == SPU_SNAPSHOT_BYTES);
static_assert(offsetof(SnapSection, voices) == 512 && offsetof(SnapSection, transfer_address) == 3056);
static_assert(offsetof(SnapSection, irq_flag) == 3076 && offsetof(SnapSection, noise_level) == 3077);
static_assert(offsetof(SnapSection, noise_timer) == 3079 && offsetof(SnapSection, reverb_current) == 3083);
static_assert(offsetof(SnapSection, reverb_phase) == 3087 && offsetof(SnapSection, reverb_held) == 3088);
static_assert(offsetof(SnapSection, reverb_out) == 3096 && offsetof(SnapSection, capture_pos) == 3104);
static_assert(offsetof(SnapSection, main_left_level) == 3108 && offsetof(SnapSection, main_right_level) == 3114);

// Digest parts: registers, voices, globals.
constexpr u32 kPartEnds[3] = {512, 3056, SPU_SNAPSHOT_BYTES};

u8* s_digest_scratch;  // allocated at first use, kept for the process

void to_section(const SpuState& s, SnapSection& o) {
  std::memcpy(o.regs, s.regs, sizeof o.regs);
  for (int n = 0; n < SPU_VOICE_COUNT; ++n) {
    const SpuVoice& v = s.voices[n];
    SnapVoice& d = o.voices[n];
    d.state = v.state;
    d.current_address = v.current_address;
    d.repeat_address = v.repeat_address;
    std::memcpy(d.samples, v.samples, sizeof d.samples);
    std::memcpy(d.history, v.history, sizeof d.history);
    d.sample_index = v.sample_index;
    d.pitch_counter = v.pitch_counter;
    d.adpcm_h1 = v.adpcm_h1;
    d.adpcm_h2 = v.adpcm_h2;
    d.block_flags = v.block_flags;
    d.env_level = v.env_level;
    d.env_counter = v.env_counter;
    d.env_phase = v.env_phase;
    d.left_level = s.voice_sweep[n][0].level;
    d.left_counter = s.voice_sweep[n][0].counter;
    d.right_level = s.voice_sweep[n][1].level;
    d.right_counter = s.voice_sweep[n][1].counter;
  }
  o.transfer_address = s.transfer_address;
  o.key_on_count = s.key_on_count;
  o.endx = s.endx;
  o.last_kon = s.last_kon;
  o.last_koff = s.last_koff;
  o.irq_flag = s.irq_flag;
  o.noise_level = s.noise_level;
  o.noise_timer = s.noise_timer;
  o.reverb_current = s.reverb_current;
  o.reverb_phase = s.reverb_phase;
  for (int k = 0; k < 2; ++k) {
    o.reverb_held[k] = s.reverb_held[k];
    o.reverb_out[k] = s.reverb_out[k];
  }
  o.capture_pos = s.capture_pos;
  o.main_left_level = s.main_sweep[0].level;
  o.main_left_counter = s.main_sweep[0].counter;
  o.main_right_level = s.main_sweep[1].level;
  o.main_right_counter = s.main_sweep[1].counter;
}

void from_section(const SnapSection& o, SpuState& s) {
  std::memcpy(s.regs, o.regs, sizeof s.regs);
  for (int n = 0; n < SPU_VOICE_COUNT; ++n) {
    SpuVoice& v = s.voices[n];
    const SnapVoice& d = o.voices[n];
    v.state = d.state;
    v.current_address = d.current_address;
    v.repeat_address = d.repeat_address;
    std::memcpy(v.samples, d.samples, sizeof v.samples);
    std::memcpy(v.history, d.history, sizeof v.history);
    v.sample_index = d.sample_index;
    v.pitch_counter = d.pitch_counter;
    v.adpcm_h1 = d.adpcm_h1;
    v.adpcm_h2 = d.adpcm_h2;
    v.block_flags = d.block_flags;
    v.env_level = d.env_level;
    v.env_counter = d.env_counter;
    v.env_phase = d.env_phase;
    s.voice_sweep[n][0] = SpuSweep{d.left_level, d.left_counter};
    s.voice_sweep[n][1] = SpuSweep{d.right_level, d.right_counter};
  }
  s.transfer_address = o.transfer_address;
  s.key_on_count = o.key_on_count;
  s.endx = o.endx;
  s.last_kon = o.last_kon;
  s.last_koff = o.last_koff;
  s.irq_flag = o.irq_flag;
  s.noise_level = o.noise_level;
  s.noise_timer = o.noise_timer;
  s.reverb_current = o.reverb_current;
  s.reverb_phase = o.reverb_phase;
  for (int k = 0; k < 2; ++k) {
    s.reverb_held[k] = o.reverb_held[k];
    s.reverb_out[k] = o.reverb_out[k];
  }
  s.capture_pos = o.capture_pos;
  s.main_sweep[0] = SpuSweep{o.main_left_level, o.main_left_counter};
  s.main_sweep[1] = SpuSweep{o.main_right_level, o.main_right_counter};
}

// The mixer's own ranges for the running sums it keeps between frames: the
// noise timer counts down from at most 0x20000 and is never left negative; a
// frame's wet sum adds at most 24 voices and the CD input, each a 16-bit
// sample scaled by a 16-bit volume (at most 0x8000 either way); a reverb
// output is a 16-bit volume times a saturated sample (at most 0x8000). A
// section outside them would overflow the sums that use them next frame.
constexpr s32 kNoiseTimerMax = 0x1FFFF;
constexpr s32 kWetSumLimit = (SPU_VOICE_COUNT + 1) * 0x8000;
constexpr s32 kReverbOutLimit = 0x8000;

bool within(s32 value, s32 limit) { return value >= -limit && value <= limit; }

// Fields used as indices into the voice's block or sound RAM, and the sums
// the mixer carries from one frame to the next.
bool section_valid(const SnapSection& o) {
  for (const SnapVoice& v : o.voices) {
    if (v.sample_index < 0 || v.sample_index > SPU_BLOCK_SAMPLES) return false;
  }
  if (o.noise_timer < 0 || o.noise_timer > kNoiseTimerMax) return false;
  for (int k = 0; k < 2; ++k) {
    if (!within(o.reverb_held[k], kWetSumLimit) || !within(o.reverb_out[k], kReverbOutLimit)) return false;
  }
  if (o.transfer_address > SPU_RAM_BYTES - 2 || (o.transfer_address & 1)) return false;
  return o.capture_pos <= SPU_CAPTURE_BYTES - 2 && !(o.capture_pos & 1);
}

}  // namespace

u32 spu_snapshot_bytes(void) { return SPU_SNAPSHOT_BYTES; }

u8* spu_snapshot_write(u8* buffer) {
  if (!buffer) return buffer;
  SnapSection o;
  to_section(g_spu, o);
  std::memcpy(buffer, &o, sizeof o);
  return buffer;
}

int spu_snapshot_read(const u8* buffer, int length) {
  if (!buffer || length != int(SPU_SNAPSHOT_BYTES)) return 0;
  SnapSection o;
  std::memcpy(&o, buffer, sizeof o);
  if (!section_valid(o)) return 0;
  SpuState s = g_spu;  // keeps statistics and the shadow fields
  from_section(o, s);
  g_spu = s;
  return 1;
}

u8* spu_get_ram_ptr(void) { return spu_ram; }
u8* spu_get_ram(void) { return spu_ram; }
u32 spu_get_ram_bytes(void) { return SPU_RAM_BYTES; }

void spu_snapshot_part_digests(u32 out[3]) {
  if (!out) return;
  out[0] = out[1] = out[2] = 0;
  if (!s_digest_scratch) s_digest_scratch = static_cast<u8*>(std::malloc(SPU_SNAPSHOT_BYTES));
  if (!s_digest_scratch) return;
  spu_snapshot_write(s_digest_scratch);
  u32 begin = 0;
  for (int k = 0; k < 3; ++k) {
    out[k] = ~crc32_update(0xFFFFFFFFu, s_digest_scratch + begin, kPartEnds[k] - begin);
    begin = kPartEnds[k];
  }
}
