// The widescreen hooks that compiled game code and native overlays call at
// widescreen sites. The widening rules behind them are not built yet, so
// each answers the vanilla value: the game behaves as on the console.
#include "geometry/widescreen_hooks.h"

int psx_ws_backdrop_x(int x) { return x; }
int psx_ws_backdrop_value(int value, int, int) { return value; }
int psx_ws_player_x_bound(int v) { return v; }
int psx_ws_depth_bound(int bound) { return bound; }
int psx_ws_plane_nx(int n) { return n; }
u32 psx_ws_xclip_bound(u32 v) { return v; }
int psx_ws_cull_keep_result(int guest, int) { return guest; }
int psx_ws_aspect_cone_result(u32, int guest, u32, int, int, int) { return guest; }
int psx_ws_angle_widen(int angle) { return angle; }
int psx_ws_screen_x_bound(int edge) { return edge; }
int psx_ws_masked_reject(u32 flags, u32) { return flags != 0; }
int psx_ws_nclip_branch(u32, u32, int, int decision) { return decision; }
int psx_ws_cull_scale(int v, int) { return v; }
