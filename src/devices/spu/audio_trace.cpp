// Audio trace taps and the audio event ring. Each tap has one writer (tap 2
// is the SDL audio thread); totals and the event count are published with
// release ordering after the fields they cover and read with acquire. The
// other counters are relaxed and may be read slightly stale.
#include <atomic>
#include <cstring>
#include "devices/spu/audio_trace.h"
#include "devices/spu/ring_copy.h"

namespace {

// Keeps running level statistics for each audio tap and a ring of the newest audio events.
// audio_trace_pcm adds a batch of frames to one tap; audio_trace_event stamps an event with the
// current host frame and the SPU output total, then updates the counters for its kind. All shared
// figures are atomics, so the getters take no lock. Writers store the total or the event count
// last, and readers load it with acquire to see the data it covers.
struct Tap {
  std::atomic<u64> total{0};
  std::atomic<u64> nonsilent{0};
  std::atomic<u64> loud{0};
  std::atomic<u32> peak{0};
  std::atomic<u32> rate{AUDIO_TRACE_DEFAULT_RATE};
};
Tap s_taps[AUDIO_TAP_COUNT];

// The newest AUDIO_TRACE_EVENT_CAPACITY events; slot = sequence % capacity.
AudioTraceEvent s_events[AUDIO_TRACE_EVENT_CAPACITY];
std::atomic<u64> s_event_count{0};
std::atomic<u32> s_host_frame{0};
std::atomic<u64> s_kind_count[7];  // kinds 2..6 used
std::atomic<u32> s_queue_highest{0};
// Starting at the largest value lets the first level seen become the minimum without a special
// case; audio_trace_get_stats reports it as 0.
std::atomic<u32> s_queue_lowater{0xFFFFFFFFu};  // none

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

bool tap_ok(int tap) { return tap >= 0 && tap < AUDIO_TAP_COUNT; }

}  // namespace

// Tap rates are left as set. Old events stay in memory, but with the count at 0 they no longer
// belong to the ring's contents.
void audio_trace_init(void) {
  for (Tap& t : s_taps) {
    t.nonsilent.store(0, kRelaxed);
    t.loud.store(0, kRelaxed);
    t.peak.store(0, kRelaxed);
    t.total.store(0, std::memory_order_release);
  }
  for (auto& k : s_kind_count) k.store(0, kRelaxed);
  s_queue_highest.store(0, kRelaxed);
  s_queue_lowater.store(0xFFFFFFFFu, kRelaxed);
  s_host_frame.store(0, kRelaxed);
  s_event_count.store(0, std::memory_order_release);
}

void audio_trace_set_tap_rate(int tap, int rate) {
  if (!tap_ok(tap) || rate == 0) return;
  s_taps[tap].rate.store(u32(rate), kRelaxed);
}

int audio_trace_tap_rate(int tap) {
  return tap_ok(tap) ? int(s_taps[tap].rate.load(kRelaxed)) : int(AUDIO_TRACE_DEFAULT_RATE);
}

void audio_trace_note_frame(u32 frame) { s_host_frame.store(frame, kRelaxed); }

void audio_trace_pcm(int tap, const s16* frames, int count) {
  if (!tap_ok(tap) || !frames || count <= 0) return;
  Tap& t = s_taps[tap];
  // Counted in locals and stored once per batch, so readers don't see a half-counted batch in any
  // one counter.
  u64 nonsilent = 0, loud = 0;
  u32 peak = t.peak.load(kRelaxed);
  for (int i = 0; i < count; ++i) {
    const s32 l = frames[2 * i], r = frames[2 * i + 1];
    // The samples are widened to 32 bits before negation, so -32768 gives 32768, which an s16
    // can't hold.
    const u32 al = u32(l < 0 ? -l : l), ar = u32(r < 0 ? -r : r);
    const u32 m = al > ar ? al : ar;
    nonsilent += m != 0;
    // A frame counts by its louder channel: (-300, 10) has level 300 and is loud, while a level of
    // exactly 256 is not.
    loud += m > AUDIO_TRACE_LOUD_LEVEL;
    if (m > peak) peak = m;
  }
  // A plain load and store is enough instead of an atomic add because each tap has a single
  // writer; a second one could lose counts.
  t.nonsilent.store(t.nonsilent.load(kRelaxed) + nonsilent, kRelaxed);
  t.loud.store(t.loud.load(kRelaxed) + loud, kRelaxed);
  t.peak.store(peak, kRelaxed);
  t.total.store(t.total.load(kRelaxed) + u64(count), std::memory_order_release);
}

void audio_trace_event(int kind, u32 value, u32 level) {
  const u64 seq = s_event_count.load(kRelaxed);
  AudioTraceEvent& e = s_events[seq % AUDIO_TRACE_EVENT_CAPACITY];
  e.seq = seq;
  // Ties the event to a position in the SPU output, counted in frames.
  e.tap0_total = s_taps[AUDIO_TAP_SPU_OUT].total.load(std::memory_order_acquire);
  e.host_frame = s_host_frame.load(kRelaxed);
  e.kind = u16(kind);
  e.zero = 0;
  e.value = value;
  e.level = level;
  // Other kinds still enter the ring but have no counter; the check also keeps the index inside
  // s_kind_count.
  if (kind >= 2 && kind <= 6) s_kind_count[kind].fetch_add(1, kRelaxed);
  // The highest and lowest levels follow kind 2 alone. Levels 500, 200 and 900 leave 900 and 200.
  if (kind == 2) {
    if (level > s_queue_highest.load(kRelaxed)) s_queue_highest.store(level, kRelaxed);
    if (level < s_queue_lowater.load(kRelaxed)) s_queue_lowater.store(level, kRelaxed);
  }
  // Published after the fields are filled, so a reader that sees the new count also sees this
  // event's data.
  s_event_count.store(seq + 1, std::memory_order_release);
}

void audio_trace_get_stats(AudioTraceStats* out) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  for (int k = 0; k < AUDIO_TAP_COUNT; ++k) {
    // Each figure is loaded separately, so while audio runs they may come from slightly different
    // moments.
    out->total[k] = s_taps[k].total.load(std::memory_order_acquire);
    out->nonsilent[k] = s_taps[k].nonsilent.load(kRelaxed);
    out->loud[k] = s_taps[k].loud.load(kRelaxed);
    out->peak[k] = s_taps[k].peak.load(kRelaxed);
  }
  out->kind2_count = s_kind_count[2].load(kRelaxed);
  out->kind3_count = s_kind_count[3].load(kRelaxed);
  out->kind4_count = s_kind_count[4].load(kRelaxed);
  out->highest_level = s_queue_highest.load(kRelaxed);
  const u32 low = s_queue_lowater.load(kRelaxed);
  out->low_water = low == 0xFFFFFFFFu ? 0 : low;
  out->kind5_count = s_kind_count[5].load(kRelaxed);
  out->kind6_count = s_kind_count[6].load(kRelaxed);
  out->event_count = s_event_count.load(std::memory_order_acquire);
}

u64 audio_trace_tap_total(int tap) {
  return tap_ok(tap) ? s_taps[tap].total.load(std::memory_order_acquire) : 0;
}

u64 audio_trace_events_total(void) { return s_event_count.load(std::memory_order_acquire); }

u64 audio_trace_events_get(void* dst, u32 max) {
  return ring_copy_newest(dst, max, s_events, AUDIO_TRACE_EVENT_CAPACITY,
                          s_event_count.load(std::memory_order_acquire));
}

int audio_trace_dump_wav(void) { return -1; }
