// A renderer backend that records every call, for tests that check what the
// GPU hands the renderer. A test program makes it the "OpenGL" table by
// including this header in exactly one file: it defines the GL/Vulkan table
// getters, so the program links these instead of the build's empty ones.
#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"
#include "render_gl/gl_backend.h"

// Arguments are widened to long long so that signed and unsigned 32-bit values both keep their
// value: an s32 of -1 stays -1 and a u32 of 0xFFFFFFFF becomes 4294967295. The defaulted
// comparison lets tests match whole call lists.
struct RecordedCall {
  std::string op;
  std::vector<long long> args;
  bool operator==(const RecordedCall&) const = default;
};

// Lets the test framework print a call readably when a comparison fails; it sits in the same
// namespace as the struct so that argument lookup finds it.
inline std::ostream& operator<<(std::ostream& os, const RecordedCall& c) {
  os << c.op << "(";
  for (size_t i = 0; i < c.args.size(); i++) os << (i ? ", " : "") << c.args[i];
  return os << ")";
}

// Grows until a test clears it; nothing in this header does so, not even init.
inline std::vector<RecordedCall> g_calls;
// Borrowed from the caller of init. vram_write and vram_read use it unchecked, so init has to run
// first.
inline u16* g_rec_vram = nullptr;
// Left, top, right and bottom, both ends included; the start values cover the whole 1024 by 512
// area.
inline int g_rec_area[4] = {0, 0, 1023, 511};
// Selected per test: whether the GL getter offers the recording table.
inline bool g_offer_recording_table = true;
// Read when gl_backend_get runs, so a test sets it before choosing the backend; a later change
// does not alter a table already handed out.
inline bool g_rec_wide_slots = true;
// Calls of the wide-target switch-off (kept out of g_calls: many paths make it).
inline int g_rec_wide_disables = 0;
// The last view handed over: enabled, shift, left inset, right inset.
inline int g_rec_wide_view[4] = {0, 0, 0, 0};

// Takes any number of arguments, including none, and casts each one. A fraction would be cut off
// by the cast.
template <typename... A>
inline void rec(const char* op, A... a) {
  g_calls.push_back({op, {static_cast<long long>(a)...}});
}

// Returns copies in call order, so back() is the latest call and the result stays valid after
// g_calls is cleared.
inline std::vector<RecordedCall> calls_named(const std::string& op) {
  std::vector<RecordedCall> out;
  for (const auto& c : g_calls)
    if (c.op == op) out.push_back(c);
  return out;
}

namespace recording_backend_detail {
inline void init(u16* v) { g_rec_vram = v; rec("init"); }
inline void set_scale(int s) { rec("set_scale", s); }
// A fixed answer: set_scale only records its argument, and texture_filter ignores its setter in
// the same way.
inline int scale() { return 1; }
inline void set_texture_filter(int on) { rec("set_texture_filter", on); }
inline int texture_filter() { return 0; }
inline void set_semi(int e, int m) { rec("semi", e, m); }
inline void set_mask(int s, int c) { rec("mask", s, c); }
inline void set_tw(u32 v) { rec("texture_window", v); }
inline void set_mod(int r, int g, int b, int raw) { rec("modulation", r, g, b, raw); }
inline void set_precise(int e, s32 a, s32 b, s32 c, s32 d, s32 f, s32 g) { rec("precise", e, a, b, c, d, f, g); }
// Only the enable flag is kept, since a weight such as 0.5 would be recorded as 0.
inline void set_persp(int e, float, float, float) { rec("perspective", e); }
inline void fill(int x, int y, int w, int h, u16 c) { rec("fill", x, y, w, h, c); }
inline void copy(int a, int b, int c, int d, int w, int h) { rec("copy", a, b, c, d, w, h); }
inline void flat_tri(int a, int b, int c, int d, int e, int f, u16 col) { rec("flat_tri", a, b, c, d, e, f, col); }
inline void gouraud_tri(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2) {
  rec("gouraud_tri", x0, y0, c0, x1, y1, c1, x2, y2, c2);
}
inline void tex_tri(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                    int u2, int v2, u16 cx, u16 cy, u16 p) {
  rec("tex_tri", x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, p);
}
inline void shaded_tex_tri(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1,
                           u32 c1, int x2, int y2, int u2, int v2, u32 c2, u16 cx, u16 cy, u16 p,
                           int raw) {
  rec("shaded_tex_tri", x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, p, raw);
}
inline void flat_rect(int x, int y, int w, int h, u16 c) { rec("flat_rect", x, y, w, h, c); }
inline void tex_rect(int x, int y, int w, int h, int u, int v, int cx, int cy, u16 p) {
  rec("tex_rect", x, y, w, h, u, v, cx, cy, p);
}
inline void tex_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 cx,
                            u16 cy, u16 p) {
  rec("tex_rect_scaled", x, y, w, h, u0, v0, u1, v1, cx, cy, p);
}
inline void line(int a, int b, int c, int d, u16 col) { rec("line", a, b, c, d, col); }
inline void shaded_line(int a, int b, u16 c0, int d, int e, u16 c1) { rec("shaded_line", a, b, c0, d, e, c1); }
// Draws nothing and leaves the buffer alone, but reports w * h pixels, or 0 for an empty size. The
// table uses it for two slots.
inline int render(u32*, int, int, int, int w, int h) { return w > 0 && h > 0 ? w * h : 0; }
// Coordinates wrap at 1024 across and 512 down, so (1025, 513) lands on index 1 * 1024 + 1 = 1025.
// Single-pixel access really reaches the bound memory and is not recorded.
inline void vram_write(int x, int y, u16 p) { g_rec_vram[(y & 511) * 1024 + (x & 1023)] = p; }
inline u16 vram_read(int x, int y) { return g_rec_vram[(y & 511) * 1024 + (x & 1023)]; }
// Records the rectangle only; the pixels do not reach VRAM, so reading them back gives the old
// contents.
inline void transfer_in(int x, int y, int w, int h, const u16* px) {
  rec("transfer_in", x, y, w, h);
  (void)px;
}
inline void transfer_out(int, int, int, int, u16*) {}
// Stored as well as recorded, so get_area returns what was last set.
inline void set_area(int l, int t, int r, int b) {
  g_rec_area[0] = l, g_rec_area[1] = t, g_rec_area[2] = r, g_rec_area[3] = b;
  rec("draw_area", l, t, r, b);
}
inline void get_area(int* l, int* t, int* r, int* b) {
  *l = g_rec_area[0], *t = g_rec_area[1], *r = g_rec_area[2], *b = g_rec_area[3];
}
inline void set_offset(int x, int y) { rec("draw_offset", x, y); }
inline void wide_configure(int, int) {}
// Kept as the latest state only, so tests read g_rec_wide_view instead of searching g_calls.
inline void wide_set_view(int e, int s, int l, int r) {
  g_rec_wide_view[0] = e, g_rec_wide_view[1] = s, g_rec_wide_view[2] = l, g_rec_wide_view[3] = r;
}
inline void wide_set_target(int) {}
inline void wide_disable_target() { g_rec_wide_disables++; }
inline void wide_clear(int x, int y, int h, u16 c) { rec("wide_clear", x, y, h, c); }
inline void wide_clear_margins(int x, int y, int h, u16 c, int f) { rec("wide_clear_margins", x, y, h, c, f); }
// The 7 is a marker: a test that gets it back knows the result came from this slot and not from a
// fallback, which gives 0.
inline int render_wide(u32*, int, int, int, int h) {
  rec("render_wide", h);
  return 7;
}
inline int wide_dump(u32*, int, int*, int*, int) { return 0; }
}  // namespace recording_backend_detail

namespace rbd = recording_backend_detail;
// Entries are matched to the GrBackend members by position. Several share a signature, such as
// set_scale and set_texture_filter, so swapping two of them would still compile and only misroute
// calls.
inline const GrBackend kRecordingBackend = {
    "recording",  rbd::init,          rbd::set_scale,     rbd::scale,          rbd::set_texture_filter,
    rbd::texture_filter, rbd::set_semi, rbd::set_mask,    rbd::set_tw,         rbd::set_mod,
    rbd::set_precise, rbd::set_persp,  rbd::fill,          rbd::copy,           rbd::flat_tri,
    rbd::gouraud_tri, rbd::tex_tri,    rbd::shaded_tex_tri, rbd::flat_rect,     rbd::tex_rect,
    rbd::tex_rect_scaled, rbd::line,   rbd::shaded_line,   rbd::render,         rbd::render,
    rbd::vram_write, rbd::vram_read,   rbd::transfer_in,   rbd::transfer_out,   rbd::set_area,
    rbd::get_area,   rbd::set_offset,  rbd::wide_configure, rbd::wide_set_view, rbd::wide_set_target,
    rbd::wide_disable_target, rbd::wide_clear, rbd::wide_clear_margins, rbd::render_wide, rbd::wide_dump,
};
// The same table with the optional native-wide slots left empty.
inline const GrBackend kRecordingBackendNoWide = [] {
  // Starts from a copy of the full table, which must therefore be defined above, so the two differ
  // only in the name and the emptied slots.
  GrBackend b = kRecordingBackend;
  b.name = "recording-no-wide";
  b.wide_configure = nullptr;
  b.wide_set_view = nullptr;
  b.wide_set_target = nullptr;
  b.wide_disable_target = nullptr;
  b.wide_clear = nullptr;
  b.wide_clear_margins = nullptr;
  b.render_wide_display = nullptr;
  b.wide_dump_full = nullptr;
  return b;
}();

// A null result means the renderer is unavailable, which lets tests exercise the fallback to
// software. Otherwise the pointer refers to a constant that lives as long as the program.
const GrBackend* gl_backend_get(void) {
  if (!g_offer_recording_table) return nullptr;
  return g_rec_wide_slots ? &kRecordingBackend : &kRecordingBackendNoWide;
}
// Vulkan is never offered, so asking for it takes the fallback whatever the two switches say.
const GrBackend* vk_backend_get(void) { return nullptr; }
