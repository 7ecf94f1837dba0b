// Audio trace taps and the audio event ring: frame counts and levels at four
// points of the audio path plus a ring of audio events, read by the debug
// server. Callable from the guest thread and the SDL audio thread.
#pragma once
#include <cstddef>
#include "core/psx_types.h"

enum AudioTap {
  AUDIO_TAP_SPU_OUT = 0,    // after spu_render
  AUDIO_TAP_CD_IN = 1,      // spu_cd_audio_push
  AUDIO_TAP_HOST_OUT = 2,   // frames handed to the audio device (audio thread)
  AUDIO_TAP_VOICE_SUM = 3,  // dry voice sum
  AUDIO_TAP_COUNT
};
constexpr u32 AUDIO_TRACE_EVENT_CAPACITY = 524288;
constexpr u32 AUDIO_TRACE_DEFAULT_RATE = 44100;
constexpr u32 AUDIO_TRACE_LOUD_LEVEL = 256;  // a frame louder than this is "loud"

// Who records which kind: 1 SPU register write (address, value); 2 pump queue
// level; 3, 4, 10 pump; 5, 6 host frame mute/sink/fade; 7 CD-audio push
// (cycle count low 32 bits, ring fill); 8, 11 DMA channel 4 into / out of
// sound RAM; 9 CD-ROM XA streaming.
struct AudioTraceEvent {
  u64 seq;
  u64 tap0_total;   // SPU output frames at the time
  u32 host_frame;
  u16 kind;
  u16 zero;
  u32 value;
  u32 level;
};
static_assert(sizeof(AudioTraceEvent) == 32);
static_assert(offsetof(AudioTraceEvent, host_frame) == 16 && offsetof(AudioTraceEvent, kind) == 20);
static_assert(offsetof(AudioTraceEvent, value) == 24 && offsetof(AudioTraceEvent, level) == 28);

struct AudioTraceStats {
  u64 total[AUDIO_TAP_COUNT];
  u64 nonsilent[AUDIO_TAP_COUNT];
  u64 loud[AUDIO_TAP_COUNT];
  u32 peak[AUDIO_TAP_COUNT];
  u64 kind2_count, kind3_count, kind4_count;
  u32 highest_level;  // of kind 2
  u32 low_water;      // of kind 2; 0 when none
  u64 kind5_count, kind6_count;
  u64 event_count;
};
static_assert(sizeof(AudioTraceStats) == 168);
static_assert(offsetof(AudioTraceStats, peak) == 96 && offsetof(AudioTraceStats, kind2_count) == 112);
static_assert(offsetof(AudioTraceStats, highest_level) == 136 && offsetof(AudioTraceStats, kind5_count) == 144);
static_assert(offsetof(AudioTraceStats, event_count) == 160);

PSX_EXPORT void audio_trace_init(void);
// Ignored for a tap outside 0..3 or rate 0; taps outside 0..3 read 44100.
PSX_EXPORT void audio_trace_set_tap_rate(int tap, int rate);
PSX_EXPORT int audio_trace_tap_rate(int tap);
// Host frame number stamped into later events.
PSX_EXPORT void audio_trace_note_frame(u32 frame);
// Counts count interleaved stereo frames on a tap.
PSX_EXPORT void audio_trace_pcm(int tap, const s16* frames, int count);
PSX_EXPORT void audio_trace_event(int kind, u32 value, u32 level);
PSX_EXPORT void audio_trace_get_stats(AudioTraceStats* out);
PSX_EXPORT u64 audio_trace_tap_total(int tap);
PSX_EXPORT u64 audio_trace_events_total(void);
// Copies up to max of the newest events, oldest first; returns how many.
PSX_EXPORT u64 audio_trace_events_get(void* dst, u32 max);
// No WAV dump of the taps in this build: always -1.
PSX_EXPORT int audio_trace_dump_wav(void);
