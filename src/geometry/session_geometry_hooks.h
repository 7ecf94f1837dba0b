// What a new game session resets and arms in the geometry engine before the
// mod plugins activate: the scene predicates mods install and the
// precision-geometry (PGXP) session (the render-pass session is
// render_pass_session.h; the draw-distance clamp draw_distance_hooks.h).
// The predicates are kept in the widescreen model's record, which asks them.
#pragma once
#include <cstddef>

#include "core/psx_types.h"

extern "C" {

// A scene predicate answers 1 while the guest draws the kind of scene it names.
typedef int (*PsxScenePredicate)(void);
PSX_EXPORT void psx_mod_set_world_scene_predicate(PsxScenePredicate predicate);
PSX_EXPORT void psx_mod_set_retained_scene_predicate(PsxScenePredicate predicate);
PSX_EXPORT void gpu_ws_set_native_scene_predicate(PsxScenePredicate predicate);
// The predicates in force (null: none).
PSX_EXPORT PsxScenePredicate psx_mod_world_scene_predicate(void);
PSX_EXPORT PsxScenePredicate psx_mod_retained_scene_predicate(void);
PSX_EXPORT PsxScenePredicate gpu_ws_native_scene_predicate(void);

// The player's precision-geometry settings for a session: eight words.
struct PsxPgxpSessionRequest {
  s32 geometry_correction;    // the player's switches, 0/1
  s32 perspective_texturing;
  s32 cpu_mode;               // follow fractions through CPU arithmetic
  float tolerance;            // pixels; negative disables the check
  s32 position_fallback;
  s32 preserve_projection;
  s32 netplay;                // a netplay session: the three switches above are ignored
  s32 culling_veto;           // precise culling stays off
};
static_assert(sizeof(PsxPgxpSessionRequest) == 32);
static_assert(offsetof(PsxPgxpSessionRequest, tolerance) == 12 && offsetof(PsxPgxpSessionRequest, culling_veto) == 28);

// What arming saw (twelve words, zeroed by the caller) and what it decided.
struct PsxPgxpSessionResult {
  s32 setting_geometry;       // the three settings switches, 0/1
  s32 setting_texturing;
  s32 setting_cpu_mode;
  s32 env_geometry;           // the four environment overrides: -1 unset, 0, 1
  s32 env_texturing;
  s32 env_cpu_mode;
  s32 env_culling;
  s32 request_wanted;         // the mod request taken
  s32 request_cpu_mode;
  s32 request_culling;
  s32 netplay;                // 0/1
  s32 culling_veto;           // 0/1
  s32 geometry_correction;    // the decided pairs
  s32 perspective_texturing;
  s32 cpu_mode;
  s32 culling;
  s32 armed;                  // any of the decided switches is on
};
static_assert(offsetof(PsxPgxpSessionResult, culling_veto) == 44);
static_assert(offsetof(PsxPgxpSessionResult, geometry_correction) == 48);
static_assert(sizeof(PsxPgxpSessionResult) == 68);

// Clears the mod request when a session ends.
PSX_EXPORT void psx_pgxp_session_reset(void);
// A mod's precision-geometry request for the next session (the PGXP plugin's
// switches; cpu_mode and culling count only when wanted); the last request
// stands until arming takes it.
struct PsxPgxpModRequest {
  s32 wanted;
  s32 cpu_mode;
  s32 culling;
};
PSX_EXPORT void pgxp_mod_request(int wanted, int cpu_mode, int culling);
PSX_EXPORT void pgxp_mod_request_get(PsxPgxpModRequest* out);
// wanted, with its cpu_mode and culling (null pointers skipped).
PSX_EXPORT int pgxp_mod_requested(int* cpu_mode, int* culling);
// The same, then clears the request.
PSX_EXPORT int pgxp_mod_request_take(int* cpu_mode, int* culling);
// Sets the session's precision switches from the settings, the environment
// variables PSX_GEOMETRY_CORRECTION, PSX_PERSPECTIVE_TEXTURING,
// PSX_PGXP_CPU_MODE, PSX_PGXP_CULLING and the mod request (taken).
PSX_EXPORT void psx_pgxp_session_arm(const PsxPgxpSessionRequest* request, PsxPgxpSessionResult* result);

}  // extern "C"
