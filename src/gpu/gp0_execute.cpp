// GP0 command execution: runs a complete packet from gp0_cmd_buf. Per packet
// it keeps the counters, decodes the primitive (vertices, draw offset,
// rejection of oversize triangles, drawing-area test, precise vertices and
// perspective data) and calls the renderer facade. Widescreen adjustments are
// applied at the points where they belong; with widescreen off they change
// nothing.
#include "gpu/gp0_execute.h"

#include <algorithm>
#include <cmath>

#include "core/memory.h"
#include "debug/debug_server_hooks.h"
#include "frontend/frontend_hooks.h"
#include "geometry/gte_enhancement_hooks.h"
#include "geometry/precision_shadow_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/widescreen_model.h"
#include "geometry/ws_bg2d_hooks.h"
#include "geometry/ws_tagging_hooks.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/gr_backend.h"
#include "mods/mod_runtime_hooks.h"
#include "render_gl/gl_diagnostics.h"

// Turns the packet held in gp0_cmd_buf into renderer calls or changes to g_gpu.
// gp0_execute_command counts the opcode, prepares the widescreen view and s_wide_x, then
// gp0_dispatch_command picks a decoder by opcode range. The drawing decoders read vertices as the
// guest sent them, apply widescreen moves, add the draw offset, test the drawing area and then
// draw; that order matters because each step expects coordinates in the space the previous one
// left. Texture page, drawing area and offset stay in g_gpu between packets, so environment
// commands and textured polygons influence later primitives.
s32 g_ws_wide_geometry_frame = -1000;

namespace {

// Stands for a packet without a guest source address. word_address passes it through unchanged, so
// callers test one value before looking up precise data.
constexpr u32 kNoSource = 0xFFFFFFFFu;
// A polygon reaching this far past either screen edge counts as wide.
constexpr int kWideGeometrySlack = 24;
constexpr s32 kWideGeometryPolygons = 4;

int s_texture_correction = 0;
// Each call of prepare_texture_triangle ends in exactly one of set, off, no_source or failed, so
// those four add up to s_tc_calls.
u64 s_tc_calls = 0, s_tc_set = 0, s_tc_off = 0, s_tc_no_source = 0, s_tc_failed = 0;

// Wide-geometry detector.
s32 s_wg_count = 0;
// Wide polygons counted in the frame just before s_wg_last_counted, or 0 if that frame had none.
// It changes when the first wide polygon of a new frame arrives, not at the frame boundary itself.
s32 s_wg_prev_total = 0;
s32 s_wg_last_counted = -1;
s32 s_wg_last_marked = -1;

// Ordering-table hints.
u32 s_kx_last = 0, s_kx_code = 0, s_kx_box = 0, s_kx_glow = 0, s_kx_sibling = 0;
// The first character sits in the lowest byte, so each tag equals its four characters read as a
// little-endian word.
constexpr u32 kTagCode = 0x45444F43u;  // "CODE"
constexpr u32 kTagBox = 0x5F584F42u;   // "BOX_"
constexpr u32 kTagGlow = 0x574F4C47u;  // "GLOW"

s32 host_frame() { return static_cast<s32>(s_frame_count); }

const u32* buf() { return g_gpu.gp0_cmd_buf; }

// Host-arena background packets carry x as the whole signed low half-word.
bool s_wide_x = false;

// parse_vertex supplies both coordinates and s_wide_x then replaces only x. A low half-word of
// 0xF800 gives x = -2048 in that mode. The flag must already be set for the current packet when a
// decoder calls this.
void vertex(u32 word, s32* x, s32* y) {
  parse_vertex(word, x, y);
  if (s_wide_x) *x = static_cast<s16>(word & 0xFFFF);
}

// Packet word index of each vertex word of a polygon: per vertex the packet
// holds [colour, shaded; vertex 0's is word 0], the vertex, [texture word].
u32 word_address(int index) {
  return g_gpu.gp0_cmd_source_addr == kNoSource ? kNoSource
                                                : g_gpu.gp0_cmd_source_addr + 4u * static_cast<u32>(index);
}

// Counts untagged polygons that reach far outside the screen. It reads positions with parse_vertex
// rather than vertex, before the draw offset and before any rejection, so s_wide_x and widescreen
// moves have no influence on the result.
void wide_geometry_note(u8 cmd) {
  if (psx_ws_prim_is_tagged()) return;
  int idx[4];
  const int n = polygon_vertex_words(cmd, idx);
  int min_x = 0x7FFFFFFF, max_x = -0x7FFFFFFF;
  for (int i = 0; i < n; i++) {
    s32 x, y;
    parse_vertex(buf()[idx[i]], &x, &y);
    min_x = std::min(min_x, static_cast<int>(x));
    max_x = std::max(max_x, static_cast<int>(x));
  }
  const int w = ws_disp_w();
  // With a display width of 320, a polygon counts from x = -25 on the left or x = 345 on the
  // right; -24 and 344 still count as normal.
  if (!(min_x < -kWideGeometrySlack || max_x > w + kWideGeometrySlack)) return;
  const s32 f = host_frame();
  if (s_wg_last_counted != f) {
    // The old count is carried over only from the directly preceding frame. After a gap of one or
    // more frames without wide polygons it would be stale, so the total becomes 0.
    s_wg_prev_total = s_wg_last_counted == f - 1 ? s_wg_count : 0;
    s_wg_count = 1;
    s_wg_last_counted = f;
  } else {
    s_wg_count++;
  }
  if (s_wg_count >= kWideGeometryPolygons && s_wg_last_marked != f) {
    // Two frames in a row are needed before the scene counts as wide.
    if (s_wg_last_marked == f - 1) g_ws_wide_geometry_frame = f;
    // Must follow the comparison above, which needs the frame marked before this one. If frames 10
    // and 11 each hold four wide polygons, frame 10 only sets this mark and frame 11 also sets
    // g_ws_wide_geometry_frame to 11.
    s_wg_last_marked = f;
  }
}

// Sorts the non-drawing opcodes for the class counters. When classed comes back false the returned
// class is only a filler and the caller must not count it, as for 0x03 or 0xE0. Drawing packets
// are counted by gp0_execute_command itself.
GpuCmdClass command_class(u8 cmd, bool* classed) {
  *classed = true;
  if (cmd <= 0x01) return GPU_CLASS_NOP;
  if (cmd == 0x02) return GPU_CLASS_FILL;
  if (cmd >= 0x80 && cmd <= 0xDF) return GPU_CLASS_COPY;
  if (cmd >= 0xE1 && cmd <= 0xE6) return GPU_CLASS_ENV;
  *classed = false;
  return GPU_CLASS_NOP;
}

// Horizontal HUD adjustment shared by polygons and lines: an explicit delta
// wins, else the HUD shift.
void hud_adjust(int* x, int n) {
  int delta = 0;
  if (!ws_nw_explicit_hud_delta(&delta)) {
    // A configured sprite anchor places HUD sprites itself.
    if (g_ws.sprite_anchor_addr != 0) return;
    // The shift comes from the extent of the whole primitive and is added to every vertex alike,
    // so the shape keeps its width.
    const int lo = *std::min_element(x, x + n), hi = *std::max_element(x, x + n);
    delta = ws_nw_hud_shift(lo, hi - lo);
  }
  if (delta != 0)
    for (int i = 0; i < n; i++) x[i] += delta;
}

// Runs after the widescreen adjustments, which work on positions without the offset, and before
// the drawing-area test, which needs it included.
void add_draw_offset(int* x, int* y, int n) {
  for (int i = 0; i < n; i++) {
    x[i] += g_gpu.draw_offset_x;
    y[i] += g_gpu.draw_offset_y;
  }
}

// The bodies of gpu_triangle_rejected, draw_area_widen_x and
// draw_area_out_bbox, inline in the packet decoders (every polygon asks them).
inline bool triangle_rejected(const int* x, const int* y, int a, int b) {
  // Vertex 1 is fixed because both halves of a quad, (0, 1, 2) and (2, 1, 3), contain it; callers
  // pass only the other two indices.
  const int lx = std::min({x[a], x[1], x[b]}), hx = std::max({x[a], x[1], x[b]});
  const int ly = std::min({y[a], y[1], y[b]}), hy = std::max({y[a], y[1], y[b]});
  // The limits are on the distance between extremes: 1023 across and 511 down are still drawn,
  // 1024 or 512 drops the triangle.
  return hx - lx >= 1024 || hy - ly >= 512;
}

// Grows the area and never shrinks it. With edges 0 and 319, width 320, margin 53 and shift 10,
// left becomes -63 and right 372; with shift -10 they become -53 and 382. A margin of 0 or less
// leaves both edges as they are.
inline void widen_draw_area_x(int* left, int* right, int margin, int display_width, int shift) {
  if (margin <= 0) return;
  // Both edges are measured from the left edge as the guest set it; a view
  // shifted right reveals more on the left and the other way round.
  const int set_left = *left;
  *left = std::min(set_left, set_left - margin - std::max(shift, 0));
  *right = std::max(*right, set_left + display_width + margin - 1 - std::min(shift, 0));
}

// Compares bounding boxes only, so a slanted polygon can pass without covering a pixel of the
// area. Area edges are inclusive: touching one counts as inside. count must be at least 1, since
// the extremes are dereferenced.
inline bool outside_draw_area(const int* x, const int* y, int count) {
  const int lx = *std::min_element(x, x + count), hx = *std::max_element(x, x + count);
  const int ly = *std::min_element(y, y + count), hy = *std::max_element(y, y + count);
  int left = static_cast<int>(g_gpu.draw_area_left), right = static_cast<int>(g_gpu.draw_area_right);
  // The display width only matters to a widened area.
  const int margin = draw_area_wide_x_margin();
  if (margin > 0) widen_draw_area_x(&left, &right, margin, ws_disp_w(), ws_packet_view().shift);
  return !(hx >= left && hy >= static_cast<int>(g_gpu.draw_area_top) && lx <= right &&
           ly <= static_cast<int>(g_gpu.draw_area_bottom));
}

// Does the rectangle x..x+w-1, y..y+h-1 meet the drawing area?
bool rect_meets_draw_area(int x, int y, int w, int h) {
  // The far corner is the last covered pixel, matching the inclusive area edges: a sprite 16 wide
  // at x = 304 ends at 319.
  const int rx[2] = {x, x + w - 1}, ry[2] = {y, y + h - 1};
  return !outside_draw_area(rx, ry, 2);
}

// Packs the page state back into the layout that gp0_store_texpage_attribute unpacks. Rectangle
// packets carry no page word, so they use whatever the last draw-mode command or textured polygon
// left behind.
u16 current_texpage() {
  return static_cast<u16>((g_gpu.texpage_x & 0xF) | ((g_gpu.texpage_y & 1) << 4) |
                          ((g_gpu.semi_transparency & 3) << 5) | ((g_gpu.texpage_colors & 3) << 7));
}

void modulation_from(u32 word) {
  gr_set_color_modulation(static_cast<int>(word & 0xFF), static_cast<int>((word >> 8) & 0xFF),
                          static_cast<int>((word >> 16) & 0xFF), static_cast<int>((word >> 24) & 1));
}

// Quad laid out as P0 (x0, y0), P1 (x1, y0), P2 (x0, y2), P3 (x1, y2) with
// texture coordinates forming the matching rectangle.
bool textured_quad_is_rect(const int* x, const int* y, const int* u, const int* v) {
  // Mirrored quads pass, because only equality along each side is tested. A texture turned by 90
  // degrees fails, since u then changes from P0 to P2, and the quad is drawn as triangles.
  return x[0] != x[1] && y[0] != y[2] && x[2] == x[0] && x[3] == x[1] && y[1] == y[0] &&
         y[3] == y[2] && u[2] == u[0] && u[3] == u[1] && v[1] == v[0] && v[3] == v[2];
}

// With precise vertices for all four corners the quad keeps its two
// triangles, so the sub-pixel positions are not lost to the rectangle form.
bool precise_quad_bypasses_rect(const int* idx, const int* rx, const int* ry) {
  if (!(gte_geometry_correction_enabled() || s_texture_correction)) return false;
  if (g_gpu.gp0_cmd_source_addr == kNoSource) return false;
  int precise = 0;
  for (int i = 0; i < 4; i++)
    if (pgxp_probe_precise_vertex(word_address(idx[i]), buf()[idx[i]], rx[i], ry[i]) > 0) precise++;
  if (precise == 4) {
    pgxp_note_rect_bypass(1);
    return true;
  }
  // A quad with one to three precise corners is noted but still takes the rectangle path; one with
  // none is not noted at all.
  if (precise > 0) pgxp_note_rect_bypass(0);
  return false;
}

// Decodes and draws one triangle or quad. rx and ry keep the decoded positions for the precise
// lookups, while x and y are moved step by step towards their final place. Several special forms
// draw and return early, so later steps do not run for them.
void draw_polygon(u8 cmd) {
  const bool textured = cmd & 0x04, shaded = cmd & 0x10, quad = cmd & 0x08;
  const int semi = (cmd >> 1) & 1;  // bit 25 of the command word
  const int raw = cmd & 1;
  if (textured && native_wide_projective_draw(cmd)) return;

  int idx[4];
  const int n = polygon_vertex_words(cmd, idx);
  int rx[4], ry[4], x[4], y[4], u[4] = {}, v[4] = {};
  u32 colour[4];
  for (int i = 0; i < n; i++) {
    s32 px, py;
    vertex(buf()[idx[i]], &px, &py);
    rx[i] = x[i] = px;
    ry[i] = y[i] = py;
    // A shaded packet stores each later colour just before its vertex. With shading and texture
    // the vertices are words 1, 4, 7 and 10 and the colours words 0, 3, 6 and 9. Unshaded polygons
    // give every vertex the colour of word 0.
    colour[i] = (shaded && i > 0 ? buf()[idx[i] - 1] : buf()[0]) & 0xFFFFFFu;
    if (textured) {
      u[i] = static_cast<int>(buf()[idx[i] + 1] & 0xFF);
      v[i] = static_cast<int>((buf()[idx[i] + 1] >> 8) & 0xFF);
    }
  }
  u16 clut_x = 0, clut_y = 0, page = 0;
  if (textured) {
    // The upper half of the first texture word selects the palette, with x in steps of 16 pixels;
    // the upper half of the second one selects the texture page.
    const u32 clut = buf()[idx[0] + 1] >> 16;
    clut_x = static_cast<u16>((clut & 0x3F) * 16);
    clut_y = static_cast<u16>((clut >> 6) & 0x1FF);
    page = static_cast<u16>((buf()[idx[1] + 1] >> 16) & 0x1FF);
    // Stored before any rejection, so a polygon that draws nothing still changes the page used by
    // later rectangles.
    gp0_store_texpage_attribute(page);
  }

  const bool flat_quad = quad && !textured && !shaded;
  // The split-screen bar is tested before rejection; it draws and ends the packet.
  if (flat_quad && ws_axis_aligned_quad(x, y)) {
    const int lx = *std::min_element(x, x + 4), hx = *std::max_element(x, x + 4);
    const int ly = *std::min_element(y, y + 4), hy = *std::max_element(y, y + 4);
    // add_draw_offset has not run yet at this point, so the offset is added to the bar's box by
    // hand.
    const int ox = g_gpu.draw_offset_x, oy = g_gpu.draw_offset_y;
    if (ws_split_bar_draw(lx + ox, ly + oy, hx + ox, hy + oy, rgb15(buf()[0]), semi, (buf()[0] & 0xFFFFFF) == 0, 0))
      return;
  }

  static constexpr int kTri[2][3] = {{0, 1, 2}, {2, 1, 3}};
  // An oversize triangle gets a second chance through ws_wide_triangle_accepted, which receives
  // packet word indices rather than vertex numbers.
  auto accepted = [&](int t) {
    if (!triangle_rejected(x, y, kTri[t][0], kTri[t][2])) return true;
    const int tri[3] = {idx[kTri[t][0]], idx[kTri[t][1]], idx[kTri[t][2]]};
    return ws_wide_triangle_accepted(tri) != 0;
  };
  // Decided on the decoded positions, before widescreen steps change x, so stretching a primitive
  // cannot make it oversize. Each half of a quad is judged alone, and one may be drawn without the
  // other.
  const bool draw_a = accepted(0);
  const bool draw_b = quad && accepted(1);
  if (!draw_a && !draw_b) return;

  // Widescreen adjustments by family.
  if (!quad) {
    ws_auto_ui_transform_part(x, n);
    hud_adjust(x, n);
  } else if (flat_quad) {
    // The second transform is tried only if the first declines. Once either accepts, the UI,
    // backdrop and HUD steps are skipped so the quad is not moved twice.
    const bool mask = ws_nw_radial_mask_transform(x, y) || ws_screen_mask_strips(rx, ry, semi);
    if (!mask) ws_auto_ui_transform_quad(x, y);
    // A flat quad covering the whole screen is drawn as one rectangle (in
    // every widescreen mode; widened over the margins in native-wide).
    const int screen_h = ws_display_h();
    if (x[0] == x[2] && x[1] == x[3] && y[0] == y[1] && y[2] == y[3] && x[0] <= 0 && y[0] <= 0 &&
        x[1] >= ws_disp_w() && y[2] >= screen_h) {
      int fx = x[0], fy = y[0], fw = x[1] - x[0], fh = y[2] - y[0];
      ws_expand_fullscreen_rect(&fx, &fy, &fw, &fh);
      // This path returns before the common setup below, so it sets the blend state and adds the
      // draw offset itself.
      gr_set_semi_transparency(semi, static_cast<int>(g_gpu.semi_transparency));
      gr_draw_flat_rect(fx + g_gpu.draw_offset_x, fy + g_gpu.draw_offset_y, fw, fh, rgb15(buf()[0]));
      return;
    }
    if (!mask && !ws_nw_backdrop_stretch_quad(x, y)) hud_adjust(x, n);
  } else if (textured && !shaded) {
    int anchor = 0;
    // A tagged quad is squeezed around its anchor first, so the UI, backdrop and HUD steps see the
    // squeezed positions.
    if (ws_tagged_anchor(&anchor))
      for (int i = 0; i < 4; i++) x[i] = ws_squeeze_x(x[i], anchor);
    ws_auto_ui_transform_quad(x, y);
    if (!ws_nw_backdrop_stretch_quad(x, y)) hud_adjust(x, n);
  } else if (!textured) {
    if (!ws_nw_radial_mask_transform(x, y)) {
      ws_auto_ui_transform_quad(x, y);
      if (!ws_nw_backdrop_stretch_quad(x, y)) hud_adjust(x, n);
    }
  } else {
    ws_auto_ui_transform_quad(x, y);
    hud_adjust(x, n);
  }

  add_draw_offset(x, y, n);
  if (outside_draw_area(x, y, n)) return;
  if (cmd >= 0x38 && cmd <= 0x3B) gpu_shaded_quad_note(x, y, buf());

  // Shaded textured triangles pass their colours and the raw flag with the draw call, so only
  // unshaded ones need the shared modulation state.
  if (textured && !shaded) modulation_from(buf()[0]);
  gr_set_semi_transparency(semi, static_cast<int>(g_gpu.semi_transparency));

  // Mod texture banks need the OpenGL renderer; without it such a packet
  // draws nothing.
  if (textured && shaded && !quad &&
      mod_texture_packet_bank(g_gpu.gp0_cmd_source_addr, buf(), 9) != 0)
    return;

  // Drawing a semi-transparent box as one rectangle leaves no diagonal shared by two triangles,
  // where pixels could be blended twice. Both halves must have been accepted, or the rectangle
  // would cover too much.
  if (quad && draw_a && draw_b && cmd >= 0x28 && cmd <= 0x2B && semi && ws_axis_aligned_quad(x, y)) {
    const int lx = *std::min_element(x, x + 4), hx = *std::max_element(x, x + 4);
    const int ly = *std::min_element(y, y + 4), hy = *std::max_element(y, y + 4);
    if (hx - lx > 0 && hy - ly > 0) gr_draw_flat_rect(lx, ly, hx - lx, hy - ly, rgb15(buf()[0]));
    return;
  }
  if (quad && draw_a && draw_b && cmd >= 0x2C && cmd <= 0x2F && textured_quad_is_rect(x, y, u, v) &&
      !precise_quad_bypasses_rect(idx, rx, ry)) {
    // Sorts the corners so that the rectangle has a positive size and carries the texture edges
    // along. With x0 = 100, x1 = 84, u0 = 0 and u1 = 16, it starts at 84 with ul = 16 and ur = 0.
    const bool left0 = x[0] < x[1], top0 = y[0] < y[2];
    const int w = std::abs(x[1] - x[0]), h = std::abs(y[2] - y[0]);
    const int ul = left0 ? u[0] : u[1], ur = left0 ? u[1] : u[0];
    const int vt = top0 ? v[0] : v[2], vb = top0 ? v[2] : v[0];
    const int lx = std::min(x[0], x[1]), ty = std::min(y[0], y[2]);
    // The plain call serves only one texel per pixel in the forward direction. In the mirrored
    // example ur - ul is -16 against a width of 16, so the scaled call is used.
    if (ur - ul == w && vb - vt == h)
      gr_draw_textured_rect(lx, ty, w, h, ul, vt, clut_x, clut_y, page);
    else
      gr_draw_textured_rect_scaled(lx, ty, w, h, ul, vt, ur, vb, clut_x, clut_y, page);
    return;
  }

  // Triangles (P0, P1, P2) and, for quads, (P2, P1, P3).
  for (int t = 0; t < 2; t++) {
    // draw_b is false for a triangle packet, so the second pass never reads the unset fourth
    // vertex.
    if (t == 0 ? !draw_a : !draw_b) continue;
    const int a = kTri[t][0], b = kTri[t][1], c = kTri[t][2];
    const int fx[3] = {x[a], x[b], x[c]}, fy[3] = {y[a], y[b], y[c]};
    // Must come before prepare_texture_triangle: it switches the perspective data off, and would
    // wipe what that call sets up.
    prepare_precise_triangle(idx[a], idx[b], idx[c], fx, fy);
    if (textured) prepare_texture_triangle(idx[a], idx[b], idx[c]);
    if (!textured && !shaded)
      gr_draw_flat_triangle(x[a], y[a], x[b], y[b], x[c], y[c], rgb15(buf()[0]));
    else if (!textured)
      gr_draw_gouraud_triangle(x[a], y[a], rgb15(colour[a]), x[b], y[b], rgb15(colour[b]), x[c], y[c],
                               rgb15(colour[c]));
    else if (!shaded)
      gr_draw_textured_triangle(x[a], y[a], u[a], v[a], x[b], y[b], u[b], v[b], x[c], y[c], u[c], v[c],
                                clut_x, clut_y, page);
    else
      gr_draw_shaded_textured_triangle(x[a], y[a], u[a], v[a], colour[a], x[b], y[b], u[b], v[b],
                                       colour[b], x[c], y[c], u[c], v[c], colour[c], clut_x, clut_y,
                                       page, raw);
  }
}

void draw_line(u8 cmd) {
  const bool shaded = cmd & 0x10;
  const int semi = (cmd >> 1) & 1;
  // A flat line is colour, vertex, vertex; a shaded one is colour, vertex, colour, vertex, which
  // moves the second vertex from word 2 to word 3.
  const u32 w0 = buf()[1], w1 = buf()[shaded ? 3 : 2];
  const u32 c0 = buf()[0], c1 = shaded ? buf()[2] : buf()[0];
  int x[2], y[2];
  s32 px, py;
  vertex(w0, &px, &py);
  x[0] = px, y[0] = py;
  vertex(w1, &px, &py);
  x[1] = px, y[1] = py;
  // Length is tested on the decoded positions, before any shift: 1023 across and 511 down are
  // allowed.
  if (std::abs(x[1] - x[0]) > 1023 || std::abs(y[1] - y[0]) > 511) return;
  hud_adjust(x, 2);
  add_draw_offset(x, y, 2);
  // An unshaded vertical line may be the split-screen bar. It is offered as a box one pixel wide,
  // with 1 added because the right and bottom edges are exclusive.
  if (!shaded && x[0] == x[1] &&
      ws_split_bar_draw(x[0], std::min(y[0], y[1]), x[0] + 1, std::max(y[0], y[1]) + 1, rgb15(c0), semi,
                        (c0 & 0xFFFFFF) == 0, 1))
    return;
  if (outside_draw_area(x, y, 2)) return;
  gr_set_semi_transparency(semi, static_cast<int>(g_gpu.semi_transparency));
  if (shaded)
    gr_draw_shaded_line(x[0], y[0], rgb15(c0), x[1], y[1], rgb15(c1));
  else
    gr_draw_line(x[0], y[0], x[1], y[1], rgb15(c0));
}

// A host-arena 16 x 16 sprite: bit 31 of the marker mirrors it; a banked
// marker with a bank in the high half of the word 12 bytes on draws it only
// through OpenGL with that bank selected.
void draw_arena_sprite(u32 marker, int x, int y, int u, int v, u16 clut_x, u16 clut_y, u16 page) {
  // The mirror bit is masked off before the comparison, so mirrored and plain markers both find
  // their bank.
  const u32 bank = (marker & 0x7FFFFFFFu) == kWsArenaMarkerBank ? ws_host_arena_word(12) >> 16 : 0;
  if (bank != 0) {
    if (gr_backend() != GR_BACKEND_OPENGL || !gl_renderer_select_texture_bank_live_clut(static_cast<int>(bank)))
      return;
  }
  // Mirroring runs the texture backwards with an exclusive end. For u = 32 it goes from 47 towards
  // 31, which takes the 16 texels 47 down to 32.
  if (marker & 0x80000000u)
    gr_draw_textured_rect_scaled(x, y, 16, 16, u + 15, v, u - 1, v + 16, clut_x, clut_y, page);
  else
    gr_draw_textured_rect(x, y, 16, 16, u, v, clut_x, clut_y, page);
  // Deselects the bank again so that later textured draws do not pick it up.
  if (bank != 0) gl_renderer_select_texture_bank_live_clut(0);
}

void draw_rect(u8 cmd) {
  const bool textured = cmd & 0x04;
  const int semi = (cmd >> 1) & 1;
  const int size_code = (cmd >> 3) & 3;
  s32 px, py;
  vertex(buf()[1], &px, &py);
  int x = px, y = py;
  int u = 0, v = 0;
  u16 clut_x = 0, clut_y = 0;
  if (textured) {
    const u32 t = buf()[2];
    u = static_cast<int>(t & 0xFF);
    v = static_cast<int>((t >> 8) & 0xFF);
    clut_x = static_cast<u16>(((t >> 16) & 0x3F) * 16);
    clut_y = static_cast<u16>((t >> 22) & 0x1FF);
  }
  const u16 page = current_texpage();
  const u16 colour = rgb15(buf()[0]);
  int w = 0, h = 0;
  bool area_test = true;
  bool drawn = true;
  int scaled_w = 0;  // nonzero when a widescreen placement changed the width

  // 16 x 16 sprites of the background host arena keep their place and may
  // be mirrored or drawn from a texture bank.
  u32 marker = 0;
  // Only textured 16 x 16 sprites ask for a marker. For the rest it stays 0 and the normal
  // widescreen placement applies.
  const bool arena_sprite = textured && size_code == 3 && ws_host_arena_marker(&marker);

  switch (size_code) {
    case 0: {
      const u32 size = buf()[textured ? 3 : 2];
      if (!textured) {
        // A flat rectangle clamps its size, so a width of 1024 becomes 1023. The textured branch
        // below masks instead, where 1024 becomes 0 and nothing is drawn.
        w = static_cast<int>(std::min(size & 0xFFFFu, 1023u));
        h = static_cast<int>(std::min(size >> 16, 511u));
        // Zero height is judged from the packet, before the widescreen calls receive h and can
        // change it.
        drawn = (size >> 16) != 0;
        ws_expand_fullscreen_rect(&x, &y, &w, &h);
        ws_auto_ui_transform_rect(&x, y, &w, h);
      } else {
        w = static_cast<int>(size & 0x3FF);
        h = static_cast<int>((size >> 16) & 0x1FF);
        const int nominal = w;
        const int nw = ws_sprt_transform(&x, y, w, h);
        // A result of 0 or the unchanged width means no scaling. Otherwise scaled_w also steers
        // the draw below to the scaled call.
        if (nw != 0 && nw != nominal) w = scaled_w = nw;
      }
      x += ws_nw_hud_shift(x, w);
      drawn = drawn && w > 0 && h > 0;
      break;
    }
    default: {
      const int nominal = size_code == 1 ? 1 : size_code == 2 ? 8 : 16;
      w = h = nominal;
      if (!arena_sprite) {
        const int nw = ws_sprt_fixed_transform(&x, y, nominal);
        if (nw != 0 && nw != nominal) {
          w = nw;
          if (textured) scaled_w = nw;
        }
        x += ws_nw_hud_shift(x, w);
      }
      // 1 x 1 textured and 16 x 16 flat sprites skip the drawing-area test.
      area_test = !((size_code == 1 && textured) || (size_code == 3 && !textured));
      break;
    }
  }
  if (!drawn) return;
  x += g_gpu.draw_offset_x;
  y += g_gpu.draw_offset_y;
  if (!textured && size_code == 0 &&
      ws_split_bar_draw(x, y, x + w, y + h, colour, semi, (buf()[0] & 0xFFFFFF) == 0, 0))
    return;
  if (area_test && !rect_meets_draw_area(x, y, w, h)) return;

  if (textured) modulation_from(buf()[0]);
  gr_set_semi_transparency(semi, static_cast<int>(g_gpu.semi_transparency));
  // The order around the draw matters: the reveal clear comes before the sprite, the repeat draw
  // after it.
  if (textured && size_code == 0) ws_reveal_clear(y, h);
  if (!textured) {
    gr_draw_flat_rect(x, y, w, h, colour);
  } else if (arena_sprite) {
    draw_arena_sprite(marker, x, y, u, v, clut_x, clut_y, page);
  } else if (scaled_w != 0) {
    // The texture span must come from the original width, because w may have been changed. A
    // 64-pixel sprite placed 48 wide still samples 64 texels. Fixed-size sprites are square and
    // keep h, so h gives their original width.
    const int nominal_w = size_code == 0 ? static_cast<int>(buf()[3] & 0x3FF) : h;
    gr_draw_textured_rect_scaled(x, y, w, h, u, v, u + nominal_w, v + h, clut_x, clut_y, page);
  } else {
    gr_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page);
  }
  if (textured && size_code == 0) ws_repeat_rect_draw(x, y, w, h, u, v, clut_x, clut_y, page);
}

// Transfer rectangle position: x bits 0-9, y bits 16-24.
void transfer_pos(u32 word, u16* x, u16* y) {
  *x = static_cast<u16>(word & 0x3FF);
  *y = static_cast<u16>((word >> 16) & 0x1FF);
}

// Transfer rectangle size: 0 means the whole VRAM width or height.
void transfer_size(u32 word, u16* w, u16* h) {
  *w = static_cast<u16>(((word & 0x3FF) - 1) & 0x3FF) + 1;
  *h = static_cast<u16>((((word >> 16) & 0x1FF) - 1) & 0x1FF) + 1;
}

void start_cpu_to_vram() {
  transfer_pos(buf()[1], &g_gpu.vram_write_x, &g_gpu.vram_write_y);
  // A size of 0 wraps to the full 1024 or 512: (0 - 1) & 0x3FF is 1023, plus 1 is 1024.
  transfer_size(buf()[2], &g_gpu.vram_write_w, &g_gpu.vram_write_h);
  gr_vram_upload_begin(g_gpu.vram_write_x, g_gpu.vram_write_y, g_gpu.vram_write_w, g_gpu.vram_write_h);
  g_gpu.vram_write_col = g_gpu.vram_write_row = 0;
  gpu_history_a0_start();
  // Each word carries two 16-bit pixels, and an odd total needs one more: 3 x 3 = 9 pixels take 5
  // words. The product is formed in 32 bits because a full-size transfer of 1024 x 512 does not
  // fit in 16.
  g_gpu.vram_write_remaining = (static_cast<u32>(g_gpu.vram_write_w) * g_gpu.vram_write_h + 1) / 2;
  g_gpu.gp0_state = GP0_CPU_TO_VRAM;
}

void start_vram_to_cpu() {
  transfer_pos(buf()[1], &g_gpu.vram_read_x, &g_gpu.vram_read_y);
  transfer_size(buf()[2], &g_gpu.vram_read_w, &g_gpu.vram_read_h);
  gpu_history_c0_start();
  g_gpu.vram_read_col = g_gpu.vram_read_row = 0;
  g_gpu.vram_read_active = 1;
}

void copy_rect() {
  u16 sx, sy, dx, dy, w, h;
  transfer_pos(buf()[1], &sx, &sy);
  transfer_pos(buf()[2], &dx, &dy);
  transfer_size(buf()[3], &w, &h);
  gr_copy_rect(sx, sy, dx, dy, w, h);
}

// The census row of a drawing packet: vertex 0 and, for polygons, the x
// range of all vertices (raw, before the draw offset).
void census_note(u8 cmd) {
  s32 x0, y0;
  // Lines and rectangles have their first vertex in word 1, so this default serves them, and their
  // x range is that single point.
  int idx[4] = {1, 0, 0, 0};
  const int n = cmd < 0x40 ? polygon_vertex_words(cmd, idx) : 1;
  parse_vertex(buf()[idx[0]], &x0, &y0);
  s32 lo = x0, hi = x0;
  for (int i = 1; i < n; i++) {
    s32 x, y;
    parse_vertex(buf()[idx[i]], &x, &y);
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  gpu_census_note(cmd, x0, y0, lo, hi);
}

// Accepts word-aligned addresses from 0x800F0000 to 0x800F7FFC. Zero fails the test, which lets 0
// mean "no hint yet" in the stored values.
bool ot_hint_address(u32 addr) { return (addr & 0xFFFF8003u) == 0x800F0000u; }

}  // namespace

// Fills idx with packet word positions and returns 3 or 4. Command 0x20 gives 1, 2, 3; 0x24 gives
// 1, 3, 5; 0x3C gives 1, 4, 7, 10. Callers must provide room for four entries.
int polygon_vertex_words(u8 cmd, int* idx) {
  const bool shaded = cmd & 0x10, textured = cmd & 0x04;
  const int n = (cmd & 0x08) ? 4 : 3;
  const int stride = 1 + (shaded ? 1 : 0) + (textured ? 1 : 0);
  for (int i = 0; i < n; i++) idx[i] = 1 + i * stride;
  return n;
}

int gpu_triangle_rejected(const int* x, const int* y, int a, int b) { return triangle_rejected(x, y, a, b) ? 1 : 0; }

void draw_area_widen_x(int* left, int* right, int margin, int display_width) {
  widen_draw_area_x(left, right, margin, display_width, ws_packet_view().shift);
}

int draw_area_out_bbox(const int* x, const int* y, int count) { return outside_draw_area(x, y, count) ? 1 : 0; }

// Sets only what a polygon's page word carries. Dithering, drawing to the display and texture
// disable keep the values from the last draw-mode command.
void gp0_store_texpage_attribute(u32 attr) {
  g_gpu.texpage_x = attr & 0xF;
  g_gpu.texpage_y = (attr >> 4) & 1;
  g_gpu.semi_transparency = (attr >> 5) & 3;
  g_gpu.texpage_colors = (attr >> 7) & 3;
}

bool ws_axis_aligned_quad(const int* x, const int* y) {
  const int lx = *std::min_element(x, x + 4), hx = *std::max_element(x, x + 4);
  const int ly = *std::min_element(y, y + 4), hy = *std::max_element(y, y + 4);
  if (lx == hx || ly == hy) return false;
  // Each corner must appear exactly once.
  int seen = 0;
  // Gives each vertex a corner number from 0 to 3 and collects them as bits, so vertex order does
  // not matter. A repeated corner leaves a bit clear: corners 0, 0, 1 and 3 give 0xB, not 0xF.
  for (int i = 0; i < 4; i++) {
    if ((x[i] != lx && x[i] != hx) || (y[i] != ly && y[i] != hy)) return false;
    seen |= 1 << ((x[i] == hx ? 1 : 0) | (y[i] == hy ? 2 : 0));
  }
  return seen == 0xF;
}

// Sets the renderer's sub-pixel positions for the next triangle. i0 to i2 are packet word indices,
// fx and fy the final integer positions. Both renderer settings are written on every path, so
// nothing carries over from the previous triangle.
void prepare_precise_triangle(int i0, int i1, int i2, const int* fx, const int* fy) {
  gr_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
  if (!gte_geometry_correction_enabled()) {
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    return;
  }
  const int idx[3] = {i0, i1, i2};
  s32 px[3], py[3];
  int precise = 0;
  // The record of this triangle for the precision debug ring.
  PGXPTriangleRecord rec{};
  rec.frame = static_cast<u32>(s_frame_count);
  rec.address = g_gpu.gp0_cmd_source_addr;
  rec.command = static_cast<u8>(buf()[0] >> 24);
  for (int i = 0; i < 3; i++) {
    const u32 word = buf()[idx[i]];
    s32 rx, ry;
    vertex(word, &rx, &ry);
    // Starts from the integer position in 16.16 fixed point, so x = 10 becomes 655360. Shifting as
    // unsigned avoids a left shift of a negative number.
    px[i] = static_cast<s32>(static_cast<u32>(rx) << 16);
    py[i] = static_cast<s32>(static_cast<u32>(ry) << 16);
    const u32 addr = word_address(idx[i]);
    int qx = 0, qy = 0;
    u16 qz = 0;
    const int source = addr != kNoSource ? pgxp_get_precise_vertex(addr, word, rx, ry, &qx, &qy, &qz) : 0;
    if (source > 0) {
      // The lookup is keyed to the decoded position, so later moves are added afterwards: a
      // precise x of 100.25 for a vertex moved from 100 to 172 ends at 172.25.
      px[i] = qx;
      py[i] = qy;
      precise++;
    }
    // Move the precise point as far as widescreen steps and the draw offset
    // moved the integer vertex.
    px[i] += static_cast<s32>(static_cast<u32>(fx[i] - rx) << 16);
    py[i] += static_cast<s32>(static_cast<u32>(fy[i] - ry) << 16);
    rec.source[i] = static_cast<u8>(source > 0 ? source : 0);
    rec.word_index[i] = static_cast<u8>(idx[i]);
    rec.x[i] = static_cast<s16>(rx);
    rec.y[i] = static_cast<s16>(ry);
    rec.word[i] = word;
    rec.precise_x[i] = px[i];
    rec.precise_y[i] = py[i];
  }
  pgxp_note_triangle(precise);
  pgxp_note_triangle_detail(&rec);
  // One precise vertex is enough; the others take part with their integer positions in the same
  // fixed-point scale.
  if (precise > 0)
    gr_set_precise_triangle(1, px[0], py[0], px[1], py[1], px[2], py[2]);
  else
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
}

void prepare_texture_triangle(int i0, int i1, int i2) {
  // Switched off first, so each early return below leaves the triangle without perspective
  // correction instead of with the previous triangle's data.
  gr_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
  s_tc_calls++;
  if (!s_texture_correction) {
    s_tc_off++;
    return;
  }
  if (g_gpu.gp0_cmd_source_addr == kNoSource) {
    s_tc_no_source++;
    return;
  }
  const int idx[3] = {i0, i1, i2};
  float w[3];
  for (int i = 0; i < 3; i++) {
    // Reduces the guest address to a word-aligned RAM offset, the key for the depth lookup.
    const u32 addr = word_address(idx[i]) & g_psx_ram_mask & 0x7FFFFCu;
    int x = 0, y = 0;
    u16 z = 0;
    // All three vertices need a depth. A zero is refused because it is divided by below, and one
    // failure gives up on the whole triangle.
    if (!gte_precision_load_word(addr, buf()[idx[i]], &x, &y, &z) || z == 0) {
      s_tc_failed++;
      return;
    }
    w[i] = 1.0f / static_cast<float>(z);
  }
  // Scales the weights so the largest is 1. Depths 100, 200 and 400 give 1, 0.5 and 0.25.
  const float top = std::max({w[0], w[1], w[2]});
  gr_set_perspective_triangle(1, w[0] / top, w[1] / top, w[2] / top);
  s_tc_set++;
}

void gp0_exec_fill_rect(void) {
  const u32 w1 = buf()[1], w2 = buf()[2];
  // x is rounded down to a multiple of 16 and the width up: 1 becomes 16, 17 becomes 32 and 0x3FF
  // becomes 1024. Neither the draw offset nor the drawing area is applied here.
  const int x = static_cast<int>(w1 & 0x3F0), y = static_cast<int>((w1 >> 16) & 0x1FF);
  const int w = static_cast<int>(((w2 & 0x3FF) + 15) & 0x7F0);
  const int h = static_cast<int>((w2 >> 16) & 0x1FF);
  gr_fill_rect(x, y, w, h, rgb15(buf()[0]));
  ws_fill_margin_clear(x, y, h, rgb15(buf()[0]));
  gpu_timeline_note(9, w1 & 0x1FF03F0u, (w2 & 0x1FF0000u) | static_cast<u32>(w));
}

void gp0_exec_draw_mode(u32 word) {
  g_gpu.texpage_x = word & 0xF;
  g_gpu.texpage_y = (word >> 4) & 1;
  g_gpu.semi_transparency = (word >> 5) & 3;
  g_gpu.texpage_colors = (word >> 7) & 3;
  g_gpu.dither_enabled = (word >> 9) & 1;
  g_gpu.draw_to_display = (word >> 10) & 1;
  g_gpu.texture_disable = (word >> 11) & 1;
}

void gp0_exec_draw_area_tl(u32 word) {
  g_gpu.draw_area_left = word & 0x3FF;
  g_gpu.draw_area_top = (word >> 10) & 0x3FF;
  split_trace_note_draw_area();
  // The renderer takes all four edges at once, so between the two corner commands it holds the new
  // corner together with the old opposite one.
  gr_set_draw_area(static_cast<int>(g_gpu.draw_area_left), static_cast<int>(g_gpu.draw_area_top),
                   static_cast<int>(g_gpu.draw_area_right), static_cast<int>(g_gpu.draw_area_bottom));
  ws_nw_sync_target();
  gpu_timeline_note(3, g_gpu.draw_area_left, g_gpu.draw_area_top);
}

void gp0_exec_draw_area_br(u32 word) {
  g_gpu.draw_area_right = word & 0x3FF;
  g_gpu.draw_area_bottom = (word >> 10) & 0x3FF;
  split_trace_note_draw_area();
  gr_set_draw_area(static_cast<int>(g_gpu.draw_area_left), static_cast<int>(g_gpu.draw_area_top),
                   static_cast<int>(g_gpu.draw_area_right), static_cast<int>(g_gpu.draw_area_bottom));
  ws_nw_sync_target();
}

void gp0_exec_draw_offset(u32 word) {
  // Sign-extends an 11-bit field by moving its top bit into bit 31 and back: 0x7FF becomes -1 and
  // 0x400 becomes -1024. The y field starts at bit 11.
  g_gpu.draw_offset_x = static_cast<s32>(word << 21) >> 21;
  g_gpu.draw_offset_y = static_cast<s32>((word >> 11) << 21) >> 21;
  g_doff_min_cur = std::min(g_doff_min_cur, g_gpu.draw_offset_y);
  g_doff_max_cur = std::max(g_doff_max_cur, g_gpu.draw_offset_y);
  g_doff_cnt_cur++;
  gr_set_draw_offset(g_gpu.draw_offset_x, g_gpu.draw_offset_y);
}

void gp0_dispatch_command(u8 cmd) {
  const u32 w0 = buf()[0];
  if (cmd >= 0x20 && cmd <= 0x3F) return draw_polygon(cmd);
  if ((cmd >= 0x40 && cmd <= 0x47) || (cmd >= 0x50 && cmd <= 0x57)) return draw_line(cmd);
  if (cmd >= 0x60 && cmd <= 0x7F) return draw_rect(cmd);
  if (cmd >= 0x80 && cmd <= 0x9F) return copy_rect();
  if (cmd >= 0xA0 && cmd <= 0xBF) return start_cpu_to_vram();
  if (cmd >= 0xC0 && cmd <= 0xDF) return start_vram_to_cpu();
  switch (cmd) {
    case 0x02:
      return gp0_exec_fill_rect();
    case 0xE1:
      return gp0_exec_draw_mode(w0);
    case 0xE2:
      g_gpu.texture_window_value = w0 & 0xFFFFF;
      return gr_set_texture_window(g_gpu.texture_window_value);
    case 0xE3:
      return gp0_exec_draw_area_tl(w0);
    case 0xE4:
      return gp0_exec_draw_area_br(w0);
    case 0xE5:
      return gp0_exec_draw_offset(w0);
    case 0xE6:
      g_gpu.set_mask_bit = w0 & 1;
      g_gpu.check_mask_bit = (w0 >> 1) & 1;
      return gr_set_mask_bits(static_cast<int>(g_gpu.set_mask_bit), static_cast<int>(g_gpu.check_mask_bit));
    default:
      break;
  }
  // These opcodes are consumed without effect; any other value that gets this far halts with its
  // number and word.
  if (cmd <= 0x01 || (cmd >= 0x03 && cmd <= 0x1E) || cmd == 0xE0 || (cmd >= 0xE7 && cmd <= 0xEF) ||
      cmd == 0xFF)
    return;
  gpu_halt("GPU GP0 unimplemented command 0x%02X (word 0x%08X)", cmd, w0);
}

void gp0_execute_command(void) {
  const u8 cmd = static_cast<u8>(buf()[0] >> 24);
  g_gp0_opcode_count[cmd]++;
  ws_bg_phase_note(cmd);
  // Widescreen off: the view is already reset, no packet is wide and none is
  // split, so only the packet serial moves.
  const bool ws_idle = g_ws_packet_view_idle && g_ws.mode == 0 && g_ws_bg2d.arena_size == 0;
  if (ws_idle) {
    // The serial must advance on this short path too, so that packets stay distinct whichever
    // branch runs.
    g_ws_packet_serial++;
    s_wide_x = false;
  } else {
    ws_packet_view_begin(cmd);
    // Rewritten for each packet so the wide reading of x cannot leak into the next one. Only
    // drawing opcodes 0x20 to 0x7F may use it.
    s_wide_x = cmd >= 0x20 && cmd < 0x80 && ws_packet_wide_x();
  }
  if (cmd < 0x20 || cmd >= 0x80) {
    bool classed = false;
    const GpuCmdClass cls = command_class(cmd, &classed);
    if (classed) g_gp0_class_count[cls]++;
    gp0_dispatch_command(cmd);
    return;
  }
  if (gpu_census_enabled()) census_note(cmd);
  if (cmd < 0x40) wide_geometry_note(cmd);
  g_gp0_class_count[GPU_CLASS_DRAW]++;
  // A nonzero result from ws_split_duplicate replaces the normal dispatch, so the packet is not
  // dispatched again here.
  if (ws_idle || !ws_split_duplicate(cmd)) gp0_dispatch_command(cmd);
}

s32 gp0_wide_geometry_prev_total(void) { return s_wg_prev_total; }

void gp0_wide_geometry_reset(void) {
  ws_scene_reset();
  // Placing the last wide frame 1000 frames back makes it look long past, where the current frame
  // number would look like a fresh detection.
  g_ws_wide_geometry_frame = host_frame() - 1000;
  s_wg_last_counted = -1;
  s_wg_last_marked = -1;
  s_wg_count = 0;
  s_wg_prev_total = 0;
}

void gpu_texture_correction_set(int on) {
  s_texture_correction = on != 0 ? 1 : 0;
  // Called after the flag is stored, so a read through gpu_texture_correction_enabled already sees
  // the new value.
  gpu_pgxp_rederive_enable();
}

int gpu_texture_correction_enabled(void) { return s_texture_correction; }

// Each output pointer may be null, so a caller can ask for just the counters it needs.
void gpu_texture_correction_stats(u64* calls, u64* set, u64* off, u64* no_source, u64* failed) {
  if (calls) *calls = s_tc_calls;
  if (set) *set = s_tc_set;
  if (off) *off = s_tc_off;
  if (no_source) *no_source = s_tc_no_source;
  if (failed) *failed = s_tc_failed;
}

void psx_kx_note_wood_batch_ot(u32 addr) {
  if (ot_hint_address(addr)) s_kx_last = addr;
}

void psx_kx_note_wood_batch_ot_tagged(u32 addr, u32 tag) {
  if (!ot_hint_address(addr)) return;
  s_kx_last = addr;
  // An unknown tag still updates s_kx_last but none of the tagged hints.
  if (tag == kTagCode) s_kx_code = addr;
  else if (tag == kTagBox) s_kx_box = addr;
  else if (tag == kTagGlow) s_kx_glow = addr;
}

// Tagged hints win over the plain one, in the order CODE, GLOW, BOX_, whichever was noted last. A
// tagged hint stays until another with the same tag replaces it; the result is 0 if nothing was
// ever accepted.
u32 psx_kx_wood_batch_ot(void) {
  if (s_kx_code) return s_kx_code;
  if (s_kx_glow) return s_kx_glow;
  if (s_kx_box) return s_kx_box;
  return s_kx_last;
}

void psx_kx_note_sibling_ot_hint(u32 addr) {
  if (ot_hint_address(addr)) s_kx_sibling = addr;
}

u32 psx_kx_sibling_ot_hint(void) { return s_kx_sibling; }
