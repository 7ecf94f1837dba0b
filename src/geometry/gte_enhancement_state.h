// The enhancements' settings as the projection reads them, and the steps the
// command set calls out of line. Internal to the geometry engine.
#pragma once
#include "core/psx_types.h"
#include "geometry/render_pose.h"

constexpr int GTE_DOME_SITE_CAPACITY = 32;
constexpr u32 GTE_GUEST_ADDR_MASK = 0x1FFFFFFF;

struct GteEnhancement {
  s64 squeeze_k = 1, squeeze_l = 1;    // X times L / K
  s64 fov_num = 1, fov_den = 1;        // H times num / den
  s64 dome_k = 1, dome_l = 1;          // far X times L' / K'
  bool dome_on = false;
  bool near_only = false;
  int far_threshold = 900;
  u32 dome_sites[GTE_DOME_SITE_CAPACITY] = {};
  int dome_site_count = 0;
  bool probe_on = false;
  PSXRenderPose pose = {};
  bool rotation_active = false;
  s32 view[3] = {};
  // Any of the above away from neutral, or the table switched on: the
  // projection then takes its enhanced form (precision tracking does too).
  bool any = false;
};
extern GteEnhancement g_gte_enh;

// The call site the running COP2 command is filed under (r31 of the context
// for gte_execute; 0 for direct calls).
extern u32 g_gte_site;

// H' for the divide (the field-of-view ratio; the netplay notice once).
u32 gte_enh_scaled_h(u32 h);
// What every vertex of one projection command shares: H' and the widescreen
// engine's native 4:3 decision for the frame (asked only when a ratio needs it).
struct GteEnhCommand {
  u32 h;
  bool native_43;
};
GteEnhCommand gte_enh_command(u32 h);
// The projection's horizontal scale of P = IR1 * q: returns the scaled product and
// kind 0 (none), 1 (squeeze) or 2 (dome).
s64 gte_enh_scale_x(s64 p, u32 sz3, bool native_43, int* kind);
// The enhanced end of one projected vertex: precise push, projection record,
// correction table.
struct GteProjectedVertex {
  s64 sum[3];      // camera-space sums before the shift
  s64 sx, sy;      // 16.16 screen sums
  s32 mac1, mac2;
  s32 ir1, ir2;
  s32 ofx, ofy;
  u32 h;           // H'
  u32 sz3;
  u32 sxy;         // SXY2 as pushed
  int shift;
  bool lm;
  bool override_projection;
  int scale_kind;  // as gte_enh_scale_x gave
};
void gte_enh_vertex_done(const GteProjectedVertex& v);
// NCLIP additions after the integer MAC0: returns MAC0 (possibly overridden).
s32 gte_enh_nclip(const u32 sxy[3], const u32 sz[3], u32 h, s32 mac0);
// Speculative depth (the NCLIP records read it).
int gte_enh_speculative_depth(void);
u32 gte_enh_generation(void);
// Clears both exact-NCLIP valid flags (generation advance).
void gte_nclip_records_invalidate(void);
void gte_enh_refresh_any(void);
