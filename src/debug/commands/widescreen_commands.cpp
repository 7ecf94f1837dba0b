// Handlers of the widescreen and display commands: margins, HUD tagging, the
// display aspect and projection squeeze, native-wide rendering, backdrop
// stretching and its debug gate, the far threshold and dome expansion, the
// primitive census, one title's background-column fix, the window size and
// the scanline filter. Setters act at once; the next primitives drawn or the
// next present see them.
#include "core/json_escape.h"
#include "debug/debug_command_handlers.h"
#include "debug/debug_reply_block.h"
#include "frontend/frontend_hooks.h"
#include "geometry/gte_enhancement_hooks.h"
#include "geometry/widescreen_config_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/ws_bg2d_hooks.h"
#include "geometry/ws_tagging_hooks.h"
#include "debug/debug_server_hooks.h"
#include "gpu/gpu_diagnostics.h"
#include "host/frontend_control.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_present.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using ull = unsigned long long;

// Given explicitly for "m" of ws_backdrop_margin or "t" of ws_far_threshold,
// this value leaves the setting as it is.
constexpr int kLeaveUnchanged = -123456789;
// Guest addresses are compared physically: the low 29 bits.
constexpr u32 kPhysicalMask = 0x1FFFFFFFu;
// Reply blocks of the two big JSON listings; 4 bytes stay for "}" and the NUL.
constexpr size_t kBackdropRingBlock = 65536;
constexpr size_t kUiGroupsBlock = 524288;
// ws_dome_probe: probe slots, the reply block, and the length after which no
// further slot is written (room kept for the close).
constexpr int kDomeProbeSlots = 48;
constexpr size_t kDomeProbeBlock = 4096;
constexpr size_t kDomeProbeLimit = 4015;
// Buffers of the string arguments.
constexpr unsigned kActionBytes = 16;
constexpr unsigned kCensusPathBytes = 256;

// An integer argument given as a number: false when the key is absent or its
// value is not numeric (json_get_int then answers either default).
bool int_arg(const char* line, const char* key, int* out) {
  const int a = json_get_int(line, key, 0);
  const int b = json_get_int(line, key, 1);
  if (a != b) return false;
  *out = a;
  return true;
}

// The two big listings: head, the owner's members within the room left, "}".
void send_json_members(int id, size_t block_size, int (*members)(char*, int)) {
  DebugReplyBlock b;
  if (!debug_reply_block_open_or_error(&b, id, block_size, "alloc failed")) return;
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,", id);
  const size_t room = block_size - 4 - b.used;
  b.data[b.used] = '\0';
  members(b.data + b.used, static_cast<int>(room));
  const size_t written = std::strlen(b.data + b.used);
  b.used += written;
  // A listing that wrote nothing leaves the comma after "ok":true dangling.
  if (written == 0) b.data[--b.used] = '\0';
  debug_reply_block_add(&b, "}");
  debug_reply_block_send(&b);
}

const char* backdrop_margin_mode(int margin) {
  if (margin == kWsBackdropMarginAdaptive) return "adaptive";
  if (margin < 0) return "whole-row";
  return margin > 0 ? "widen-cols" : "off";
}

// One tag-statistics object: calls, refused, three lookup counters, then the
// last tag frame in the low and the last hit frame in the high half.
constexpr const char* kTagStatsFormat =
    "{\"tag_calls\":%llu,\"tag_rejected\":%llu,\"hit\":%llu,\"stale\":%llu,\"guard_mismatch\":%llu,"
    "\"last_tag_frame\":%u,\"last_hit_frame\":%u}";

std::string tag_stats_object(const u64* s) {
  char text[256];
  std::snprintf(text, sizeof text, kTagStatsFormat, ull(s[0]), ull(s[1]), ull(s[2]), ull(s[3]), ull(s[4]),
                static_cast<u32>(s[5]), static_cast<u32>(s[5] >> 32));
  return text;
}

}  // namespace

void handle_ws_aspect_cone_site(int id, const char* line) {
  u32 address = 0;
  if (!debug_get_hex_arg(line, "address", &address)) return send_error(id, "missing address");
  GpuWsAspectConeSiteDebug site{};
  if (!gpu_ws_get_aspect_cone_site_debug(address & kPhysicalMask, &site))
    return send_error(id, "aspect-cone site not configured");
  const u64* c = site.counters;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,"
      "\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,"
      "\"queue_reject\":%llu}",
      id, site.pc | 0x80000000u, ull(c[0]), ull(c[1]), ull(c[2]), ull(c[3]), ull(c[4]), ull(c[5]), ull(c[6]),
      ull(c[7]));
}

void handle_ws_margin(int id, const char* line) {
  int value = 0;
  if (!int_arg(line, "value", &value) || value < -1)
    return send_error(id, "missing value (>=0 to force, -1 to clear)");
  gpu_ws_set_margin_override(value);
  GpuWsDebugInfo d{};
  gpu_ws_get_debug(&d, 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}",
                        id, value, d.margin, d.activation_margin, d.widening_now);
}

void handle_ws_hud_mode(int id, const char* line) {
  int on = 0;
  if (!int_arg(line, "tag_rects", &on) || on < 0) return send_error(id, "missing tag_rects (0|1)");
  gpu_ws_set_nw_hud_tag_rects(on);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, on != 0 ? 1 : 0);
}

void handle_ws_tag_stats(int id, const char*) {
  u64 hud[6] = {}, bg[6] = {};
  gpu_ws_get_tag_stats(hud, bg);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"hud\":%s,\"background\":%s}", id,
                        ull(s_frame_count), tag_stats_object(hud).c_str(), tag_stats_object(bg).c_str());
}

void handle_ws_aspect(int id, const char* line) {
  const int num = json_get_int(line, "num", -1);
  int den = 0;
  if (num <= 0 || !int_arg(line, "den", &den) || den <= 0) return send_error(id, "need num>0 den>0 (4 3 = squash off)");
  gte_set_display_aspect(num, den);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

void handle_display_aspect(int id, const char* line) {
  const int num = json_get_int(line, "num", -1);
  const int den = json_get_int(line, "den", -1);
  const int adaptive = json_get_int(line, "adaptive", 0) != 0 ? 1 : 0;
  // Negative terms would wrap to huge unsigned ones; the owner refuses those
  // too, but only after the conversion, so they are refused here first.
  if (num < 0 || den < 0 || !psx_debug_display_aspect(static_cast<u32>(num), static_cast<u32>(den), adaptive))
    return send_error(id, "invalid display aspect (4:3 or wider, terms 1..99)");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d,\"adaptive\":%d}", id, num, den, adaptive);
}

void handle_window_size(int id, const char* line) {
  const int w = json_get_int(line, "w", -1);
  const int h = json_get_int(line, "h", -1);
  if (!psx_debug_window_size(w, h)) return send_error(id, "need a window and 64<=w,h<=16384");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"w\":%d,\"h\":%d}", id, w, h);
}

void handle_ws_nw(int id, const char* line) {
  int on = 0, correction = 0;
  if (int_arg(line, "on", &on) && on >= 0) psx_ws_set_native_wide(on);
  if (int_arg(line, "projection_correction", &correction) && correction >= 0)
    psx_mod_set_native_wide_projection_correction(correction);
  GpuWsDebugInfo d{};
  gpu_ws_get_debug(&d, 0);
  u32 vertices = 0;
  const int corrected = gpu_ws_native_wide_projection_correction(&vertices);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d,\"projection_correction\":%d,"
      "\"projection_vertices\":%llu,\"nclip_rescues\":%llu,\"oversize_triangles\":%llu}",
      id, psx_ws_get_native_wide(), d.mode, d.nw_extra, corrected, ull(vertices), ull(gpu_ws_native_wide_nclip_rescues()),
      ull(gl_renderer_wide_triangle_recovery_count()));
}

void handle_scanline(int id, const char* line) {
  float strength = 0.0f;
  const int stored_on = psx_video_get_scanlines(&strength);
  const int pct = json_get_int(line, "pct", -1);
  if (static_cast<unsigned>(pct) <= 100u) strength = static_cast<float>(pct) / 100.0f;
  const int on = json_get_int(line, "on", -1);
  psx_video_set_scanlines(on < 0 ? stored_on : (on != 0 ? 1 : 0), strength);
  float now = 0.0f;
  const int now_on = psx_video_get_scanlines(&now);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id, now_on,
                        static_cast<int>(now * 100.0f + 0.5f));
}

void handle_ws_backdrop_ring(int id, const char*) { send_json_members(id, kBackdropRingBlock, psx_ws_backdrop_ring_json); }

void handle_ws_ui_groups(int id, const char*) { send_json_members(id, kUiGroupsBlock, psx_ws_ui_groups_json); }

void handle_ws_backdrop_margin(int id, const char* line) {
  int m = 0;
  if (int_arg(line, "m", &m) && m != kLeaveUnchanged) g_ws_bd_margin = m;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, g_ws_bd_margin,
                        backdrop_margin_mode(g_ws_bd_margin));
}

void handle_ws_backdrop_stretch(int id, const char* line) {
  const int on = json_get_int(line, "on", -1);
  const int pct = json_get_int(line, "pct", -1);
  const int thresh = json_get_int(line, "thresh", -1);
  const int mode = json_get_int(line, "mode", -1);
  if (on >= 0) g_ws_bd_stretch_on = on;
  if (pct >= 0) g_ws_bd_stretch_pct = pct;
  if (thresh >= 0) g_ws_bd_phase_thresh = thresh;
  if (mode >= 0) g_ws_bd_phase_mode = mode;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{\"applied\":%d,\"prims\":%d,"
      "\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,\"bd_lo\":\"%08x\",\"bd_hi\":\"%08x\",\"src_lo\":\"%08x\","
      "\"src_hi\":\"%08x\"}}",
      id, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh, g_ws_bd_phase_mode, g_bdg_applied, g_bdg_prims,
      g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off, g_ws_backdrop_lo, g_ws_backdrop_hi, g_bdg_src_lo, g_bdg_src_hi);
}

void handle_ws_dbg_stretch(int id, const char* line) {
  const int mode = json_get_int(line, "mode", -1);
  const int pct = json_get_int(line, "pct", -1);
  // Every argument is read before anything is stored: one refused leaves
  // the test as it was.
  u32 lo = 0, hi = 0, clut = 0;
  const bool has_lo = debug_get_hex_arg(line, "lo", &lo);
  const bool has_hi = debug_get_hex_arg(line, "hi", &hi);
  const bool has_clut = debug_get_hex_arg(line, "clut", &clut);
  if (mode >= 0) {
    g_dbg_mode = mode;
    // A gated test only shows while the stretch and its phase run.
    if (mode > 0) g_ws_bd_stretch_on = 1, g_ws_bd_phase_mode = 1;
  }
  if (pct >= 0) g_ws_bd_stretch_pct = pct;
  if (has_lo) g_dbg_lo = lo & kPhysicalMask;
  if (has_hi) g_dbg_hi = hi & kPhysicalMask;
  if (has_clut) g_dbg_clut = clut & 0xFFFFu;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\",\"clut\":\"%04x\","
      "\"matched\":%u,\"matched_tagged\":%u,\"applied\":%d}",
      id, g_dbg_mode, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_dbg_lo, g_dbg_hi, g_dbg_clut, g_dbg_match_n,
      g_dbg_match_tagged, g_bdg_applied);
}

void handle_ws_far_threshold(int id, const char* line) {
  int t = 0;
  if (int_arg(line, "t", &t) && t != kLeaveUnchanged) gte_ws_set_far_threshold(t);
  u32 smallest = 0, far = 0;
  int largest = 0, count = 0;
  gte_ws_get_sz_stats(&smallest, &largest, &count, &far);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%u,\"sz_max\":%d,\"sz_n\":%d,\"sz_far\":%u}",
                        id, gte_ws_get_far_threshold(), smallest, largest, count, far);
}

void handle_ws_dome(int id, const char* line) {
  const int on = json_get_int(line, "on", 1);
  const int num = json_get_int(line, "num", 16);
  const int den = json_get_int(line, "den", 9);
  gte_ws_set_dome_expand(on, num, den);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on != 0 ? 1 : 0, num, den);
}

void handle_ws_dome_probe(int id, const char* line) {
  const int on = json_get_int(line, "on", -1);
  if (on >= 0) gte_dome_probe(on, json_get_int(line, "thr", -1));
  int sites[kDomeProbeSlots] = {}, largest[kDomeProbeSlots] = {};
  u32 hits[kDomeProbeSlots] = {};
  const int n = gte_dome_probe_dump(sites, hits, largest, kDomeProbeSlots);
  // Most hits first; equal counts keep the dump's order.
  for (int i = 1; i < n; ++i) {
    const int s = sites[i], l = largest[i];
    const u32 h = hits[i];
    int j = i;
    for (; j > 0 && hits[j - 1] < h; --j) sites[j] = sites[j - 1], hits[j] = hits[j - 1], largest[j] = largest[j - 1];
    sites[j] = s, hits[j] = h, largest[j] = l;
  }
  DebugReplyBlock b;
  if (!debug_reply_block_open_or_error(&b, id, kDomeProbeBlock, "alloc failed")) return;
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, n);
  for (int i = 0; i < n && b.used <= kDomeProbeLimit; ++i)
    debug_reply_block_add(&b, "%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}", i ? "," : "", static_cast<u32>(sites[i]),
                          hits[i], largest[i]);
  debug_reply_block_add(&b, "]}");
  debug_reply_block_send(&b);
}

void handle_ws_census(int id, const char* line) {
  char action[kActionBytes] = "";
  json_get_str(line, "action", action, sizeof action);
  if (std::strcmp(action, "on") == 0 || std::strcmp(action, "off") == 0) {
    const int on = action[1] == 'n' ? 1 : 0;
    gpu_ws_census_set(on);
    return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on, ull(gpu_ws_census_seq()));
  }
  const int start = json_get_int(line, "start", -1);
  int end = 0;
  if (!int_arg(line, "end", &end) || start < 0 || end < 0)
    return send_error(id, "missing start/end (or action on|off)");
  char path[kCensusPathBytes] = "psx_census.csv";
  json_get_str(line, "out", path, sizeof path);
  // The file is the client's: it must stay inside the working directory.
  const int rows = debug_path_allowed(path) ? gpu_ws_census_dump(static_cast<u32>(start), static_cast<u32>(end), path) : -1;
  if (rows < 0) return send_error(id, "census dump: cannot open file");
  std::string escaped;
  json_escape_append(escaped, path);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%d,\"path\":\"%s\",\"seq\":%llu}", id, rows, escaped.c_str(),
                        ull(gpu_ws_census_seq()));
}

void handle_vantor_freshfix(int id, const char* line) {
  int on = 0, validate = 0;
  if (int_arg(line, "on", &on) && on >= 0) gpu_ws_vantor_set_freshfix(on);
  int total = 0, bad = -1;
  if (int_arg(line, "validate", &validate) && validate > 0) {
    bad = 0;
    total = gpu_ws_vantor_validate(&bad, 0);
  }
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%d,\"validate_total\":%d,\"validate_bad\":%d}", id,
      gpu_ws_vantor_freshfix_get(), gpu_ws_vantor_refill_cols(), total, bad);
}
