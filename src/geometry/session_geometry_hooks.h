// What a new game session resets and arms in the geometry engine before the
// mod plugins activate: the scene predicates mods install, the draw-distance
// clamp and the precision-geometry (PGXP) session (the render-pass session is
// render_pass_session.h). The predicates are kept in the widescreen model's
// record; PGXP arms exactly the player's switches until its session lands.
#pragma once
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
PSX_EXPORT void psx_mod_set_draw_distance_clamp(int on);

struct PsxPgxpSessionRequest {
  s32 geometry_correction;    // the player's switches, 0/1
  s32 perspective_texturing;
  s32 companion;              // their companion switch (CPU-side vertex tracking)
  double tolerance;           // the PGXP tolerance
  s32 mode;                   // its mode
  s32 position_fallback;      // two further configuration values
  s32 preserve_projection;
  s32 netplay;                // a netplay session is requested
};
struct PsxPgxpSessionResult {
  s32 armed;                  // PGXP runs this session
  s32 geometry_correction;    // each field: 0/1 replaces the player's switch, -1 leaves it
  s32 perspective_texturing;
  s32 companion;
  s32 precise_culling;        // armed with precise culling
  s32 mod_armed;              // a mod asked for it
};
PSX_EXPORT void psx_pgxp_session_reset(void);
// A mod's precision-geometry request for the next session (the PGXP plugin's
// switches); the last request stands.
struct PsxPgxpModRequest {
  s32 wanted;
  s32 cpu_mode;
  s32 culling;
};
PSX_EXPORT void pgxp_mod_request(int wanted, int cpu_mode, int culling);
PSX_EXPORT void pgxp_mod_request_get(PsxPgxpModRequest* out);
PSX_EXPORT void psx_pgxp_session_arm(const PsxPgxpSessionRequest* request, PsxPgxpSessionResult* result);

}  // extern "C"
