// The determinism self-check: while armed it repeatedly takes a raw
// snapshot at a safe resume point, records a span of frames (the pads each
// frame applied and a row of state digests), then reloads the snapshot and
// replays the recorded pads several times, comparing the digests frame by
// frame, and prints one PASS or FAIL line per window. The exported entry
// points live with their callers' headers (netplay_hooks.h for the check
// point, savestate_hooks.h for the host frame, session_state_hooks.h for
// start-up); this header is the record's layout and the views its checks read.
// Main thread only.
#pragma once
#include <cstddef>

#include "core/psx_types.h"
#include "state/netplay.h"

// Capacity of the per-window tables: the span's upper bound.
constexpr u32 SELFCHECK_MAX_SPAN = 120;
constexpr u32 SELFCHECK_PORTS = 8;
constexpr u32 SELFCHECK_ROW_DIGESTS = 16;

// Digest slots of a row: the six core parts, then av, aux, cd, spad, dma and
// the five serial-port parts.
enum SelfcheckDigest : int {
  kScCpu, kScClk, kScTim, kScRam, kScDirty, kScCore, kScAv, kScAux, kScCd, kScSpad, kScDma,
  kScSioR, kScSioP, kScSioM, kScSioT, kScSioTail
};

// One recorded or replayed frame: the pads applied to ports 0..7, then its
// digests.
struct SelfcheckRow {
  PsxNetPad pads[SELFCHECK_PORTS];
  u32 digests[SELFCHECK_ROW_DIGESTS];
};
static_assert(sizeof(SelfcheckRow) == 128);
static_assert(offsetof(SelfcheckRow, digests) == 64);

// States: off, armed, want snapshot, record, want reload, replay.
enum SelfcheckState : int { kScOff, kScArmed, kScWantSnap, kScRecord, kScWantReload, kScReplay };

struct SelfcheckSettings {
  u32 interval;  // 120..1000000, default 600
  u32 span;      // 4..120, default 32
  int fault;
  u32 prime;     // 0..4, default 1
  int mash;
  u32 mash_rate;  // 1..100, default 75
  u32 mash_seed;  // 1..4294967295, default 12648430
};

// Views for checks.
int selfcheck_state(void);
u32 selfcheck_frame(void);
const SelfcheckSettings* selfcheck_settings(void);
// Row i of the current window's recording (null past the span).
const SelfcheckRow* selfcheck_recorded_row(u32 i);
// One step of the mashing generator: xorshift32 (13 left, 17 right, 5 left),
// a zero result replaced by 0xA5A5A5A5; the result is also the new state.
u32 selfcheck_mash_next(u32* state);
// Back to a fresh process: off, nothing held, loading not frozen.
SKARVEL_TEST_SEAM void selfcheck_reset_for_tests(void);
