// Widescreen sites in interpreted code: the interpreter core asks here, for
// the instruction kinds the widescreen engine widens, whether the engine's
// answer replaces the plain result. Adds what only interpreted code needs:
// automatic detection of screen-cull sites in code no site list names
// (overlays loaded at run time), per-PC caches of those verdicts, and the
// analysis that finds the scroll sites of 2D backdrops. Main thread only.
#pragma once
#include "core/cpu_state.h"
#include "core/psx_types.h"
#include "geometry/widescreen_model.h"
#include "geometry/ws_site_list.h"

// 1 when the BLTZ at pc is an automatically detected screen cull.
PSX_EXPORT int ws_cull_bltz_site(u32 pc);
// 1 when the code around pc compares against the screen (automatic compare
// sites).
PSX_EXPORT int ws_cull_site(u32 pc);
// A loaded value, widened at a configured clip-edge x load site.
PSX_EXPORT u32 ws_clip_edge_load(u32 pc, u32 value);

// The backdrop analysis window (guest RAM words around the pc analysed last)
// and its backward register tracking over it: 1 and the value when reg holds
// a known constant just before window instruction i (looking no lower than
// index lo, depth steps deep); 1 when reg just before i derives from the
// camera halfword at scratchpad 0x1F800176.
PSX_EXPORT int psx_ws_bd_constant(int i, int lo, u32 reg, int depth, u32* out);
PSX_EXPORT int psx_ws_bd_camera(int i, int lo, u32 reg, int depth);

// For the interpreter core. 1 while any widescreen site or automatic hook is
// configured (clears g_ws_site_check otherwise).
int ws_interp_live(void);
// A conditional branch's decision (plain: the guest's own) at pc.
int ws_interp_branch(u32 pc, u32 word, u32 rs_value, int plain);
// I-type ALU and SPECIAL ALU forms: 1 and the value to write when the engine
// (or a backdrop site) replaces the result; 0 to execute the instruction.
int ws_interp_alu(CPUState* ctx, u32 pc, u32 word, u32* out);
// A loaded value (LH, LHU, LW), passed through the load-site hooks.
u32 ws_interp_load(u32 pc, u32 word, u32 value);
// The halfword an SH at pc stores.
u32 ws_interp_store_half(u32 pc, u32 word, u32 value);

// The configured sites of recently run (pc, word) pairs under one generation
// of the site lists (bits of the families; 0 for none).
struct WsInterpSiteEntry {
  u32 pc, word, gen, flags;
};
constexpr u32 kWsInterpSiteEntries = 4096;  // power of two
extern WsInterpSiteEntry g_ws_interp_sites[kWsInterpSiteEntries];

// Whether the engine may answer for w at pc: an instruction known to be at
// no site, and not looked at by the automatic hooks, runs plainly without
// asking.
inline bool ws_interp_wanted(u32 pc, u32 w) {
  const WsInterpSiteEntry& e = g_ws_interp_sites[(pc >> 2) & (kWsInterpSiteEntries - 1)];
  if (e.pc != pc || e.word != w || e.gen != g_ws_site_gen || e.flags != 0) return true;
  const u32 op = w >> 26;
  if (g_ws.sites.auto_cull && (op == 1 || op == 10 || op == 11)) return true;
  if (!g_ws.sites.auto_preload) return false;
  return (op >= 8 && op <= 15) || (op == 0 && ((w & 63) == 33 || (w & 63) == 37));
}
