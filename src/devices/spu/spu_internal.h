// State shared by the SPU's files: the register file, voices, sweeps, mixer
// globals and the CD input ring, plus the operations one file offers another.
// Only the SPU's own files include this header.
#pragma once
#include "devices/spu.h"

constexpr int SPU_VOICE_COUNT = 24;
constexpr int SPU_BLOCK_SAMPLES = 28;     // samples in one 16-byte ADPCM block
constexpr u32 SPU_BLOCK_BYTES = 16;
constexpr u32 SPU_ADDR_MASK = 0x7FFFF;    // byte addresses are 19 bits
constexpr u32 SPU_LAST_BLOCK = 0x7FFF0;   // block addresses above read block 0
constexpr int SPU_VOICE_SUM_FRAMES = 2048;
constexpr u32 SPU_CAPTURE_BYTES = 0x400;  // each of the four capture buffers
constexpr u32 SPU_REG_BASE = 0x1F801C00;
constexpr u32 SPU_REG_END = 0x1F801DFF;
constexpr u32 SPU_CURVOL_BASE = 0x1F801E00;
constexpr u32 SPU_CURVOL_END = 0x1F801E5F;

// Register file word indices (address - 0x1F801C00) / 2. Voice v's words are
// v * SPU_VOICE_REG_STRIDE + SPU_V_*.
constexpr u32 SPU_VOICE_REG_STRIDE = 8;
enum SpuVoiceReg : u32 {
  SPU_V_VOL_LEFT = 0,
  SPU_V_VOL_RIGHT = 1,
  SPU_V_PITCH = 2,
  SPU_V_START = 3,
  SPU_V_ADSR1 = 4,
  SPU_V_ADSR2 = 5,
  SPU_V_ENV_CURRENT = 6,
  SPU_V_REPEAT = 7,
};
enum SpuReg : u32 {
  SPU_R_MAIN_VOL_LEFT = 0xC0,   // 0x1F801D80
  SPU_R_MAIN_VOL_RIGHT = 0xC1,
  SPU_R_REV_VOL_LEFT = 0xC2,    // vLOUT
  SPU_R_REV_VOL_RIGHT = 0xC3,   // vROUT
  SPU_R_KON_LO = 0xC4,
  SPU_R_KON_HI = 0xC5,
  SPU_R_KOFF_LO = 0xC6,
  SPU_R_KOFF_HI = 0xC7,
  SPU_R_PMON_LO = 0xC8,
  SPU_R_PMON_HI = 0xC9,
  SPU_R_NON_LO = 0xCA,
  SPU_R_NON_HI = 0xCB,
  SPU_R_EON_LO = 0xCC,
  SPU_R_EON_HI = 0xCD,
  SPU_R_ENDX_LO = 0xCE,
  SPU_R_ENDX_HI = 0xCF,
  SPU_R_MBASE = 0xD1,           // 0x1F801DA2
  SPU_R_IRQ_ADDR = 0xD2,
  SPU_R_TRANSFER_ADDR = 0xD3,
  SPU_R_TRANSFER_FIFO = 0xD4,
  SPU_R_SPUCNT = 0xD5,          // 0x1F801DAA
  SPU_R_SPUSTAT = 0xD7,
  SPU_R_CD_VOL_LEFT = 0xD8,
  SPU_R_CD_VOL_RIGHT = 0xD9,
  SPU_R_CUR_MAIN_LEFT = 0xDC,   // 0x1F801DB8
  SPU_R_CUR_MAIN_RIGHT = 0xDD,
  SPU_R_COUNT = 0x100,
};
constexpr u32 SPU_R_REVERB_FIRST = 0xE0;  // dAPF1 .. vRIN, see SpuReverbReg
// Reverb configuration, in register order from 0x1F801DC0.
enum SpuReverbReg : u32 {
  REV_dAPF1, REV_dAPF2, REV_vIIR, REV_vCOMB1, REV_vCOMB2, REV_vCOMB3, REV_vCOMB4, REV_vWALL,
  REV_vAPF1, REV_vAPF2, REV_mLSAME, REV_mRSAME, REV_mLCOMB1, REV_mRCOMB1, REV_mLCOMB2,
  REV_mRCOMB2, REV_dLSAME, REV_dRSAME, REV_mLDIFF, REV_mRDIFF, REV_mLCOMB3, REV_mRCOMB3,
  REV_mLCOMB4, REV_mRCOMB4, REV_dLDIFF, REV_dRDIFF, REV_mLAPF1, REV_mRAPF1, REV_mLAPF2,
  REV_mRAPF2, REV_vLIN, REV_vRIN, REV_COUNT
};
static_assert(SPU_R_REVERB_FIRST + u32(REV_COUNT) == u32(SPU_R_COUNT));

// SPUCNT bits.
constexpr u16 SPUCNT_ENABLE = 0x8000;
constexpr u16 SPUCNT_UNMUTE = 0x4000;   // clear: voices silent, CD audio still heard
constexpr u16 SPUCNT_IRQ_ENABLE = 0x0040;
constexpr u16 SPUCNT_REVERB_WRITE = 0x0080;
constexpr u16 SPUCNT_CD_REVERB = 0x0004;
constexpr u16 SPUCNT_CD_ENABLE = 0x0001;

// Block flag bits.
constexpr u8 SPU_FLAG_LOOP_END = 1;
constexpr u8 SPU_FLAG_REPEAT = 2;
constexpr u8 SPU_FLAG_LOOP_START = 4;

enum SpuEnvPhase : u8 { SPU_ENV_ATTACK = 0, SPU_ENV_DECAY = 1, SPU_ENV_SUSTAIN = 2, SPU_ENV_RELEASE = 3 };

struct SpuVoice {
  s32 state;              // 0 off, else playing
  u32 current_address;    // byte address of the next block
  u32 repeat_address;     // byte address to continue from after a loop end
  s16 samples[SPU_BLOCK_SAMPLES];
  s16 history[3];         // samples 25..27 of the previous block
  s32 sample_index;       // 0..28; 28 = fetch a block first
  u32 pitch_counter;      // 0x1000 = one sample
  s16 adpcm_h1, adpcm_h2; // last and second-to-last decoded sample
  u8 block_flags;
  u16 env_level;          // 0..0x7FFF
  u32 env_counter;
  u8 env_phase;           // SpuEnvPhase; other values freeze the envelope
};

struct SpuSweep {
  s16 level;
  u32 counter;
};

struct SpuState {
  u16 regs[SPU_R_COUNT];
  SpuVoice voices[SPU_VOICE_COUNT];
  SpuSweep voice_sweep[SPU_VOICE_COUNT][2];  // [voice][0 left, 1 right]
  SpuSweep main_sweep[2];
  u8 irq_flag;
  u8 reverb_phase;         // reverb runs on frames where this is 1
  u16 noise_level;
  s32 noise_timer;
  u32 endx;                // 24 bits
  u32 reverb_current;      // byte address
  s32 reverb_held[2];      // wet sums of the frame reverb skipped
  s32 reverb_out[2];       // last reverb output
  u32 capture_pos;         // 0..0x3FE, even
  u32 key_on_count;
  u32 transfer_address;    // 0..0x7FFFE, even
  u32 last_kon, last_koff;
  // Statistics (not saved).
  u64 frames_rendered;
  u64 frames_nonsilent;
  u32 last_peak;
  u32 highest_peak;
  // Shadow switch of the current render and the frames its taps hold.
  s32 shadow_on;
  u32 shadow_tap_count;
};

struct SpuCdInput {
  s16 cd_ring[SPU_CD_RING_FRAMES][2];
  u32 read_index, write_index, fill;
  u64 pushed;    // frames pushed since the last reset
  u64 dropped;   // frames dropped on overflow
  u64 empty;     // frames the mixer found the ring empty with CD audio on
};

extern u8 spu_ram[SPU_RAM_BYTES];
extern SpuState g_spu;
extern SpuCdInput g_spu_cd;
extern const s16 spu_gauss_table[512];

inline s32 spu_sat16(s32 v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }
inline u16 spu_voice_reg(int v, u32 r) { return g_spu.regs[u32(v) * SPU_VOICE_REG_STRIDE + r]; }
// A volume register's effective value: fixed (register << 1) or the sweep.
inline s16 spu_effective_volume(u16 reg, const SpuSweep& sweep) {
  return (reg & 0x8000) ? sweep.level : static_cast<s16>(static_cast<u16>(reg << 1));
}

// spu_voice.cpp
void decode_block(SpuVoice& v, const u8* block);
void sweep_env_step(SpuSweep& sweep, u16 reg);
void spu_key_on(u32 mask);
void spu_key_off(u32 mask);
// Highest pitch counter step per frame: four samples.
constexpr u32 SPU_PITCH_STEP_MAX = 0x4000;
// The pitch counter step of a voice: its pitch register, scaled by the
// previous voice's output (after its envelope) when modulated, then clamped.
u32 spu_pitch_step(u16 pitch, bool modulated, s32 previous_out);
// One voice's frame; returns the voice output after the envelope. noise: the
// voice's NON bit; pitch_step: from spu_pitch_step; tap: its shadow record for
// this frame, or null.
s32 spu_voice_frame(int v, bool noise, u32 pitch_step, SpuShadowVoiceTap* tap);

// spu_reverb.cpp: one 22050 Hz reverb sample.
void reverb_step(s32 left_in, s32 right_in, bool write_enable, s32 out[2]);

// spu_registers.cpp: IRQ address check over the byte range [first, last]:
// the first 8-byte unit equal to the IRQ address raises line 9 once, until
// the guest acknowledges through SPUCNT.
void spu_irq_scan(u32 first, u32 last);
inline void spu_irq_check(u32 first, u32 last) {
  if ((g_spu.regs[SPU_R_SPUCNT] & SPUCNT_IRQ_ENABLE) && !g_spu.irq_flag) spu_irq_scan(first, last);
}

// spu_debug.cpp: appends one voice event.
void spu_event_record(u8 kind, u8 voice, u32 address);
