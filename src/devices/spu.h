// Sound processing unit: 512 KiB of sound RAM, 24 ADPCM voices with ADSR
// envelopes, noise, CD-audio input, capture buffers, reverb and the guest's
// register window. It has no clock of its own: spu_render advances it.
//
// Files (src/devices/spu/): spu_voice.cpp (block decoding, envelopes, sweeps,
// key on/off, one voice's frame), spu_render.cpp (init, the per-frame mix, CD
// input), spu_reverb.cpp, spu_gauss_table.cpp, spu_registers.cpp (guest
// registers, transfer port, DMA), spu_snapshot.cpp (save-state section and
// digests), spu_debug.cpp (debug getters and the voice event ring),
// audio_trace.cpp and spu_shadow.cpp (see their headers).
#pragma once
#include <cstddef>
#include "core/psx_types.h"
#include "devices/spu/audio_trace.h"
#include "devices/spu/spu_shadow.h"

constexpr u32 SPU_RAM_BYTES = 0x80000;         // sound RAM
constexpr u32 SPU_SNAPSHOT_BYTES = 3120;       // save-state section, no header
constexpr u32 SPU_CD_RING_FRAMES = 352800;     // 8 s of stereo CD input
constexpr u32 SPU_EVENT_CAPACITY = 1048576;    // voice event ring records
constexpr u32 SPU_IRQ_LINE = 9;

// One voice event (key on/off, block end, loop jump, IRQ).
enum SpuEventKind : u8 {
  SPU_EVENT_KEY_ON = 1,
  SPU_EVENT_KEY_OFF = 2,
  SPU_EVENT_BLOCK_END = 3,  // loop end without repeat: the voice falls silent
  SPU_EVENT_LOOP_JUMP = 4,
  SPU_EVENT_IRQ = 5,
};
struct SpuEvent {
  u64 seq;
  u32 host_frame;
  u8 kind;         // SpuEventKind
  u8 voice;        // 0..23, 0xFF for an IRQ
  u16 pitch;       // pitch register
  u32 address;     // byte address, meaning by kind
  u16 adsr1, adsr2;
  u16 vol_left, vol_right;  // volume registers
  u32 zero;
};
static_assert(sizeof(SpuEvent) == 32);
static_assert(offsetof(SpuEvent, host_frame) == 8 && offsetof(SpuEvent, kind) == 12);
static_assert(offsetof(SpuEvent, address) == 16 && offsetof(SpuEvent, adsr1) == 20);
static_assert(offsetof(SpuEvent, vol_left) == 24);

// spu_debug_info record.
struct SpuDebugInfo {
  u32 spucnt;
  u32 playing_mask;
  s16 main_left_half, main_right_half;  // effective main volume >> 1
  u16 cd_vol_left, cd_vol_right;        // registers
  u32 key_on_count;
  u32 zero0;
  u64 frames_rendered;
  u64 frames_nonsilent;
  u32 last_peak;
  u32 highest_peak;
  u32 cd_fill;
  u32 zero1;
  u64 cd_pushed;
  u64 cd_dropped;
  u64 cd_empty;
};
static_assert(sizeof(SpuDebugInfo) == 80);
static_assert(offsetof(SpuDebugInfo, frames_rendered) == 24 && offsetof(SpuDebugInfo, cd_fill) == 48);
static_assert(offsetof(SpuDebugInfo, cd_pushed) == 56 && offsetof(SpuDebugInfo, cd_empty) == 72);

// spu_get_voice_state record.
struct SpuVoiceDebug {
  u32 state;
  u16 vol_left, vol_right, pitch, start, adsr1, adsr2, repeat;  // registers
  u16 zero0;
  u32 current_address;
  u32 repeat_address;
  u8 block_flags;
  u8 sample_index;
  u16 pitch_counter;  // low 16 bits
  u16 env_level;
  u8 env_phase;
  u8 zero1;
  s16 eff_vol_left, eff_vol_right;
};
static_assert(sizeof(SpuVoiceDebug) == 40);
static_assert(offsetof(SpuVoiceDebug, current_address) == 20 && offsetof(SpuVoiceDebug, block_flags) == 28);
static_assert(offsetof(SpuVoiceDebug, env_level) == 32 && offsetof(SpuVoiceDebug, eff_vol_left) == 36);

// spu_get_global_state record.
struct SpuGlobalDebug {
  u16 spucnt, main_vol_left, main_vol_right, zero0;  // registers
  u32 last_kon, last_koff;                           // 24 bits each
  u32 pmon, non, eon, endx;
  u32 playing_mask;
  u16 irq_flag, reverb_write_enable;
  u32 irq_address;       // byte address
  u32 reverb_base;       // byte address
  u32 reverb_current;
  u32 capture_pos;
  u16 noise_level, zero1;
  u32 sweep_left_mask, sweep_right_mask;
  u32 main_sweep_bits;   // bit 0 left, bit 1 right
};
static_assert(sizeof(SpuGlobalDebug) == 72);
static_assert(offsetof(SpuGlobalDebug, last_kon) == 8 && offsetof(SpuGlobalDebug, irq_flag) == 36);
static_assert(offsetof(SpuGlobalDebug, irq_address) == 40 && offsetof(SpuGlobalDebug, noise_level) == 56);
static_assert(offsetof(SpuGlobalDebug, sweep_left_mask) == 60 && offsetof(SpuGlobalDebug, main_sweep_bits) == 68);

// ---- Mixing (spu_render.cpp) ----------------------------------------------
// Back to power-on: everything zero, the unit disabled (SPUCNT 0).
PSX_EXPORT void spu_init(void);
// Mixes count stereo frames (44100 Hz) into out; nothing for null or count < 1.
PSX_EXPORT void spu_render(s16* out, int count);
// CD-audio input ring, fed by the CD-ROM controller with 44100 Hz stereo.
PSX_EXPORT void spu_cd_audio_reset(void);
PSX_EXPORT void spu_cd_audio_push(const s16* frames, int count);

// ---- Guest side (spu_registers.cpp) ---------------------------------------
// Registers 0x1F801C00-0x1F801DFF and the current-volume window up to
// 0x1F801E5F; 16-bit accesses, the full physical address is passed.
PSX_EXPORT u16 spu_read(u32 address);
PSX_EXPORT void spu_write(u32 address, u16 value);
// SPUCNT; bit 6 gates the core's 768-cycle sample events.
PSX_EXPORT u16 spu_ctrl_read(void);
// DMA channel 4: one word at the transfer address, which advances by 4.
PSX_EXPORT void spu_dma_write(u32 word);
PSX_EXPORT u32 spu_dma_read(void);
PSX_EXPORT int spu_dma_ready(void);

// ---- Save state (spu_snapshot.cpp) ----------------------------------------
PSX_EXPORT u32 spu_snapshot_bytes(void);
// Writes the 3120-byte section; returns buffer (nothing for null).
PSX_EXPORT u8* spu_snapshot_write(u8* buffer);
// 1 restored; 0 refused (null, wrong length or a field out of range), the
// SPU unchanged.
PSX_EXPORT int spu_snapshot_read(const u8* buffer, int length);
// Sound RAM is saved as its own section.
PSX_EXPORT u8* spu_get_ram_ptr(void);
PSX_EXPORT u8* spu_get_ram(void);
PSX_EXPORT u32 spu_get_ram_bytes(void);
// CRC-32 of the section's registers, voices and globals, for desync reports.
PSX_EXPORT void spu_snapshot_part_digests(u32 out[3]);

// ---- Debug getters (spu_debug.cpp); null pointers are tolerated -----------
PSX_EXPORT void spu_debug_info(SpuDebugInfo* out);
PSX_EXPORT void spu_get_voice_state(int voice, SpuVoiceDebug* out);
PSX_EXPORT void spu_get_global_state(SpuGlobalDebug* out);
PSX_EXPORT u32 spu_ram_peek(u32 offset, void* dst, u32 length);
PSX_EXPORT u64 spu_event_total(void);
// Copies up to max of the newest events (SpuEvent), oldest first.
PSX_EXPORT u64 spu_event_get(void* dst, u32 max);
PSX_EXPORT void spu_event_reset(void);
