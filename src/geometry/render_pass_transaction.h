// Render-pass transactions: a mod has the guest's drawing code run once more
// between two real frames (an in-between image, or one eye of a stereo
// pair) and the pass leaves no trace in the game. Each pass opens the
// renderer's capture, checkpoints the guest state, freezes guest time, calls
// the mod's draw callback, lets the renderer keep or drop the picture and
// rolls everything back. A guest-cycle watchdog ends a runaway callback; an
// optional verifier hashes the whole state before and after; eight faults
// switch passes off for the session. Main thread only.
#pragma once
#include <cstddef>

#include "core/cpu_state.h"
#include "core/psx_types.h"
#include "geometry/render_pose.h"
#include "render_gl/gl_pass_journal.h"

// Status codes of psx_mod_render_pass_status / psx_mod_render_stereo_status.
enum RenderPassStatus : int {
  RENDER_PASS_STATUS_READY = 0,
  RENDER_PASS_STATUS_NO_PIPELINE = 1,  // from the renderer
  RENDER_PASS_STATUS_REFUSED = 2,      // from the renderer
  RENDER_PASS_STATUS_DISABLED = 3,     // switched off after faults
  RENDER_PASS_STATUS_BLOCKED = 4,      // netplay, resimulation, rewind menu, lockstep
  RENDER_PASS_STATUS_FAST_FORWARD = 5,
  RENDER_PASS_STATUS_BUSY = 6,
};

struct PSXRenderPassRequest {
  u32 struct_size;  // at least 16
  u32 alpha_q16;    // phase of the in-between image, 1..0xFFFF
  u16 x, y, w, h;   // VRAM rectangle the pass draws into
};
static_assert(sizeof(PSXRenderPassRequest) == 16, "pass request layout");
static_assert(offsetof(PSXRenderPassRequest, x) == 8, "pass request layout");

struct PSXStereoRequest {
  u32 struct_size;     // at least 16
  u32 frame_interval;  // 1..8 frame times one pair may take
  u16 x, y, w, h;      // x + w <= 1024, y + h <= 512
};
static_assert(sizeof(PSXStereoRequest) == 16, "stereo request layout");
static_assert(offsetof(PSXStereoRequest, x) == 8, "stereo request layout");

// Non-zero keeps the captured picture. A stereo eye callback gets the eye
// (0 left, 1 right) in place of the phase.
typedef int (*PSXRenderPassCallback)(CPUState* cpu, void* user, u32 alpha_q16);
typedef int (*PSXStereoEyeCallback)(CPUState* cpu, void* user, u32 eye);

// Most guest cycles a pass may run; the watchdog switch can only lower it.
constexpr u64 RENDER_PASS_WATCHDOG_CYCLES = 8000000;
constexpr u64 RENDER_PASS_WATCHDOG_FLOOR = 1000;
// Faults (watchdog or VRAM leaks) that switch passes off for the session.
constexpr u64 RENDER_PASS_FAULT_LIMIT = 8;
// Lines printed per kind of fault and per verify mismatch.
constexpr u64 RENDER_PASS_FAULT_LINES = 4;
constexpr u64 RENDER_PASS_VERIFY_LINES = 8;
// Most guest instructions one guest span may run.
constexpr u64 RENDER_PASS_SPAN_INSNS = 1000000;
// Consecutive over-budget stereo pairs shed before one runs anyway.
constexpr u32 RENDER_STEREO_SHED_RUN = 29;
constexpr size_t RENDER_PASS_DETAIL_CHARS = 192;

struct RenderPassAttempt {
  const char* reason;
  u64 attempt;
  u64 plan;
  u64 guest_cycle;
  u32 status;
  u32 alpha_q16;
  u32 struct_size;
  u16 x, y, w, h;
  GlPassBeginDiag renderer;
};
static_assert(offsetof(RenderPassAttempt, status) == 32, "attempt layout");
static_assert(offsetof(RenderPassAttempt, renderer) == 52, "attempt layout");
static_assert(sizeof(RenderPassAttempt) == 152, "attempt layout");

struct RenderPassStats {
  u64 plans, planned, wanted, refused, pass_attempts, argument_refused, status_refused, begin_refused,
      checkpoint_refused;
  RenderPassAttempt last_failure;
  u64 passes, aborted, discarded, watchdog, vram_leaks, nesting_repairs;
  char last_abort_detail[RENDER_PASS_DETAIL_CHARS];
  u64 verify_checks, verify_mismatch, spans, span_failures;
  u64 dropped[6];  // spu, cd, timer, dma, gpu, other (the store drop classes)
  double last_pass_ms, avg_pass_ms, avg_begin_ms, avg_guest_ms, avg_end_ms, avg_restore_ms;
  u64 guest_cycles_last;
  u32 disabled;
  u32 watchdog_fired;
};
static_assert(offsetof(RenderPassStats, last_failure) == 72, "pass statistics layout");
static_assert(offsetof(RenderPassStats, last_abort_detail) == 272, "pass statistics layout");
static_assert(offsetof(RenderPassStats, dropped) == 496, "pass statistics layout");
static_assert(offsetof(RenderPassStats, last_pass_ms) == 544, "pass statistics layout");
static_assert(sizeof(RenderPassStats) == 608, "pass statistics layout");

struct RenderStereoStats {
  u64 attempts, pairs, refused, failed, shed, last_pair_id, last_guest_cycle;
  u64 eye_cycles[2];
  u64 eye_hashes[2];
  s32 eye_view[2][3];
  double last_pair_ms, avg_pair_ms;
  s32 last_eye;
  const char* last_failure;
  u64 last_failed_attempt, retained_pair_id;
  s32 last_failed_eye;
  const char* last_failed_reason;
};
static_assert(offsetof(RenderStereoStats, eye_view) == 88, "stereo statistics layout");
static_assert(offsetof(RenderStereoStats, last_eye) == 128, "stereo statistics layout");
static_assert(offsetof(RenderStereoStats, last_failure) == 136, "stereo statistics layout");
static_assert(offsetof(RenderStereoStats, last_failed_reason) == 168, "stereo statistics layout");
static_assert(sizeof(RenderStereoStats) == 176, "stereo statistics layout");

extern "C" {
// Mod-facing: 1 success, 0 refusal unless stated.
PSX_EXPORT int psx_mod_render_pass(CPUState* cpu, const PSXRenderPassRequest* request, PSXRenderPassCallback callback,
                                   void* user);
// The number of phases planned (0 refused).
PSX_EXPORT int psx_mod_render_pass_plan(u32 period, u32 lead, u32* out_phases, u32 capacity);
PSX_EXPORT int psx_mod_render_stereo(CPUState* cpu, const PSXStereoRequest* request, PSXStereoEyeCallback callback,
                                     void* user);
PSX_EXPORT int psx_mod_render_pass_status(void);
PSX_EXPORT int psx_mod_render_stereo_status(void);
PSX_EXPORT int psx_mod_set_render_pass_flip(u32 mode);
PSX_EXPORT int psx_mod_set_stereo_presentation(u32 mode);
PSX_EXPORT int psx_mod_render_view_offset(s32 x, s32 y, s32 z);
PSX_EXPORT int psx_mod_render_view(const PSXRenderPose* pose);
PSX_EXPORT int psx_mod_run_guest_span(CPUState* cpu, u32 start, u32 stop);
}

// 1 when the pose may be installed for a pass.
PSX_EXPORT int render_pose_valid(const PSXRenderPose* pose);
// Copies of the statistics (the pass record with the live dropped-store
// counters); null gives null.
PSX_EXPORT RenderPassStats* render_pass_get_stats(RenderPassStats* out);
PSX_EXPORT RenderStereoStats* render_stereo_get_stats(RenderStereoStats* out);
// The guest-cycle budget of a pass (read from PSX_RENDER_PASS_WATCHDOG once).
PSX_EXPORT u64 render_pass_watchdog_cycles(void);
// Forgets the transaction's own state (called by render_pass_reset_session).
void render_pass_transaction_reset(void);
// Test seam: records a failure and an abort detail as a refused or aborted
// pass would (texts kept by pointer, the detail copied and cut).
SKARVEL_TEST_SEAM void render_pass_note_failure_for_tests(const RenderPassAttempt& failure, const char* abort_detail);
