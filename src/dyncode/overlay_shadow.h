// The shadow diff's records as the dumps and the debug server read them.
#pragma once
#include <cstddef>

#include "core/psx_types.h"

// Divergence kinds, in the order the context is compared.
constexpr int kShadowGpr = 0;
constexpr int kShadowPc = 1;
constexpr int kShadowHi = 3;
constexpr int kShadowLo = 4;
constexpr int kShadowCop0 = 5;
constexpr int kShadowGteData = 6;
constexpr int kShadowGteCtrl = 7;
constexpr int kShadowMuldivReady = 8;
constexpr int kShadowGteReady = 9;
constexpr int kShadowLoadDelay = 10;
constexpr int kShadowLoadRegs = 11;
constexpr int kShadowLoadLatency = 14;
constexpr int kShadowCycles = 15;
constexpr int kShadowReplay = 16;
constexpr int kShadowEscaped = 18;

constexpr int OVERLAY_SDIV_CAP = 512;

struct ShadowDivergence {
  u64 call;  // shadow call number
  u32 entry;
  s32 kind;
  s32 index;
  u32 _pad;
  u64 cycle_native;  // relative to the start
  u64 cycle_interp;
  u32 trace_ops;
  u32 replay_ops;
  u32 trace_kind;
  u32 trace_pc;
  u32 trace_address;
  u32 trace_expected;
  u32 trace_actual;
  s32 reg;  // 255 when not a general register
  u32 reg_native;
  u32 reg_interp;
  s32 hi;
  s32 lo;
  s64 ram_offset;  // always -1
  u32 ram_native;
  u32 ram_interp;
};
static_assert(offsetof(ShadowDivergence, cycle_native) == 24);
static_assert(offsetof(ShadowDivergence, trace_ops) == 40);
static_assert(offsetof(ShadowDivergence, ram_offset) == 88);
static_assert(sizeof(ShadowDivergence) == 104);

struct ShadowSummary {
  u64 shadow_calls;
  u64 divergences;
  u64 skipped_device;
  u64 interior_gated;
  u32 escapes;
  u32 escapes_native;
  u32 first_entry;
};

// The first divergence of the run: r0-r31, hi, lo of both sides.
struct ShadowCapture {
  int captured;
  u32 entry;
  u32 native[34];
  u32 interp[34];
};

const ShadowSummary* overlay_shadow_summary(void);
// A dispatch held back from native code because a comparison was wanted.
void overlay_shadow_count_interior_gated(void);
int overlay_shadow_divergence_count(void);
const ShadowDivergence* overlay_shadow_divergence(int index);
const ShadowCapture* overlay_shadow_capture(void);
// Forgets totals, records and the capture (tests; a run never clears them).
SKARVEL_TEST_SEAM void overlay_shadow_reset(void);

// ---- Fingerprint log ---------------------------------------------------------------
constexpr int OVERLAY_FP_SLOTS = 65536;
constexpr int OVERLAY_FP_REGS = 34;  // r0-r31, hi, lo
struct FingerprintRecord {
  u64 sequence;
  u64 cycle;
  u32 entry;  // physical
  u32 in_crc;
  u32 out_crc;
  s32 native;
  u32 in_regs[OVERLAY_FP_REGS];
  u32 out_regs[OVERLAY_FP_REGS];
};
static_assert(offsetof(FingerprintRecord, in_regs) == 32);
static_assert(sizeof(FingerprintRecord) == 304);
// Forgets every record (tests).
SKARVEL_TEST_SEAM void overlay_fp_reset(void);
