// CD-ROM XA 4-bit ADPCM decoding, the per-sector resampling to 44100 Hz and
// the CD audio volume matrix, shared by XA and CD-DA playback.
#pragma once
#include "core/psx_types.h"

constexpr u32 XA_SOUND_GROUPS = 18;
constexpr u32 XA_GROUP_BYTES = 128;
constexpr u32 XA_MONO_FRAMES = 4032;    // per sector
constexpr u32 XA_STEREO_FRAMES = 2016;  // per sector
constexpr u32 XA_MAX_OUTPUT_FRAMES = 9408;
constexpr u32 CD_OUTPUT_RATE = 44100;

// History of one stream: left s1, left s2, right s1, right s2.
// Each decodes the 2304 bytes of sound groups into interleaved stereo
// frames (mono samples land on both channels); the frames written.
u32 xa_decode_sector_4bit_mono(const u8* groups, s32 history[4], s16* frames);
u32 xa_decode_sector_4bit_stereo(const u8* groups, s32 history[4], s16* frames);
// Linear resampling of one sector from rate to 44100 Hz, no state kept; at
// most XA_MAX_OUTPUT_FRAMES frames out.
u32 xa_resample_to_44100(const s16* in, u32 count, u32 rate, s16* out);
// Volume matrix (L->L, L->R, R->L, R->R; 0x80 unity), saturated; unity skips.
void cd_apply_volumes(s16* frames, u32 count, const u8 volumes[4]);
