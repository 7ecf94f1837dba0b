/*
 * Keeps the scene predicates that mods install and decides which precision switches a game session
 * starts with. A mod leaves its request in the shared PGXP state, and arming takes it, weighs it
 * against four environment overrides and the player's settings, then pushes the decisions to the
 * PGXP, GTE and GPU setters. Inputs and decisions are also copied to the caller's result when
 * there is one. Taking clears the request, so a mod has to request again before each arming that
 * should honour it.
 */
#include "geometry/session_geometry_hooks.h"

#include <cstdlib>

#include "geometry/gte_enhancement_hooks.h"
#include "geometry/precision_shadow_hooks.h"
#include "geometry/precision_shadow_state.h"
#include "gpu/gp0_execute.h"
#include "geometry/widescreen_model.h"

namespace {
// An environment override: -1 unset, 1 for a non-empty value not starting
// with "0", else 0.
int env_override(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return -1;
  return (v[0] != '\0' && v[0] != '0') ? 1 : 0;
}
}  // namespace

// The predicates live in the widescreen model's record, which asks them.
void psx_mod_set_world_scene_predicate(PsxScenePredicate predicate) { g_ws.world_scene = predicate; }
// Unlike the other two setters this one also resets the retained state, after the new predicate is
// in place and even if it is the same one as before.
void psx_mod_set_retained_scene_predicate(PsxScenePredicate predicate) {
  g_ws.retained_scene = predicate;
  ws_retained_reset();
}
void gpu_ws_set_native_scene_predicate(PsxScenePredicate predicate) { g_ws.native_scene = predicate; }
PsxScenePredicate psx_mod_world_scene_predicate(void) { return g_ws.world_scene; }
PsxScenePredicate psx_mod_retained_scene_predicate(void) { return g_ws.retained_scene; }
PsxScenePredicate gpu_ws_native_scene_predicate(void) { return g_ws.native_scene; }

void psx_pgxp_session_reset(void) { pgxp_mod_request(0, 0, 0); }

// The sub-switches are stored as 0 unless wanted is set, so a request of (0, 1, 1) is kept as 0,
// 0, 0.
void pgxp_mod_request(int wanted, int cpu_mode, int culling) {
  PgxpState& g = g_pgxp;
  g.mod_wanted = wanted != 0;
  g.mod_cpu_mode = wanted && cpu_mode ? 1 : 0;
  g.mod_culling = wanted && culling ? 1 : 0;
}
void pgxp_mod_request_get(PsxPgxpModRequest* out) {
  if (out) *out = PsxPgxpModRequest{g_pgxp.mod_wanted, g_pgxp.mod_cpu_mode, g_pgxp.mod_culling};
}
int pgxp_mod_requested(int* cpu_mode, int* culling) {
  if (cpu_mode) *cpu_mode = g_pgxp.mod_cpu_mode;
  if (culling) *culling = g_pgxp.mod_culling;
  return g_pgxp.mod_wanted;
}
// Reads before clearing, so the caller gets the request being consumed; a second take returns 0
// until a mod requests again.
int pgxp_mod_request_take(int* cpu_mode, int* culling) {
  const int wanted = pgxp_mod_requested(cpu_mode, culling);
  pgxp_mod_request(0, 0, 0);
  return wanted;
}

void psx_pgxp_session_arm(const PsxPgxpSessionRequest* request, PsxPgxpSessionResult* result) {
  // Without settings: every switch off, the default tolerance and fallback.
  const PsxPgxpSessionRequest settings = request ? *request : PsxPgxpSessionRequest{0, 0, 0, kPgxpDefaultTolerance, 1, 0, 0, 0};
  const bool netplay = settings.netplay != 0, veto = settings.culling_veto != 0;
  const int env_geometry = env_override("PSX_GEOMETRY_CORRECTION");
  const int env_texturing = env_override("PSX_PERSPECTIVE_TEXTURING");
  const int env_cpu_mode = env_override("PSX_PGXP_CPU_MODE");
  const int env_culling = env_override("PSX_PGXP_CULLING");
  int req_cpu_mode = 0, req_culling = 0;
  // Taken even if the environment overrules it below, so the request cannot carry over into a
  // later session.
  const int wanted = pgxp_mod_request_take(&req_cpu_mode, &req_culling);

  // Netplay masks the player's own switches only; overrides and the mod request still count.
  const bool own_geometry = !netplay && settings.geometry_correction != 0;
  const bool own_texturing = !netplay && settings.perspective_texturing != 0;
  const bool own_cpu_mode = !netplay && settings.cpu_mode != 0;
  const bool geometry = env_geometry >= 0 ? env_geometry != 0 : (wanted != 0 || own_geometry);
  const bool texturing = env_texturing >= 0 ? env_texturing != 0 : (wanted != 0 || own_texturing);
  bool culling = false;
  // A veto or missing geometry correction rules culling out. With a mod request a set override
  // beats req_culling; without one, only an override of 1 turns culling on.
  if (!veto && geometry) culling = wanted ? (env_culling >= 0 ? env_culling != 0 : req_culling != 0) : env_culling == 1;
  const bool cpu_mode = env_cpu_mode >= 0 ? env_cpu_mode != 0 : (own_cpu_mode || (wanted && req_cpu_mode));

  pgxp_set_tolerance(settings.tolerance);
  pgxp_set_position_fallback(settings.position_fallback);
  pgxp_set_preserve_projection(settings.preserve_projection);
  pgxp_set_culling(culling ? 1 : 0);
  gte_geometry_correction_set(geometry ? 1 : 0);
  gpu_texture_correction_set(texturing ? 1 : 0);
  pgxp_set_cpu_mode(cpu_mode ? 1 : 0);

  // The switches are already applied here, so a null result loses just the report.
  if (!result) return;
  PsxPgxpSessionResult& out = *result;
  out.setting_geometry = settings.geometry_correction != 0;
  out.setting_texturing = settings.perspective_texturing != 0;
  out.setting_cpu_mode = settings.cpu_mode != 0;
  out.env_geometry = env_geometry;
  out.env_texturing = env_texturing;
  out.env_cpu_mode = env_cpu_mode;
  out.env_culling = env_culling;
  out.request_wanted = wanted;
  out.request_cpu_mode = req_cpu_mode;
  out.request_culling = req_culling;
  out.netplay = netplay;
  out.culling_veto = veto;
  out.geometry_correction = geometry;
  out.perspective_texturing = texturing;
  out.cpu_mode = cpu_mode;
  out.culling = culling;
  // Culling needs no term of its own because it is on only together with geometry.
  out.armed = geometry || texturing || cpu_mode;
}
