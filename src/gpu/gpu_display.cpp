// GPU core, display side: the displayed picture computed from the GP1
// registers, display pixel read-out (15-bit through the screen colour table,
// 24-bit straight from VRAM bytes), the vertical-blank step that hands the
// frame to the host, the deferred present used under netplay, and the
// split-screen detector.
#include <algorithm>
#include <cstdlib>

#include "content/content_hooks.h"
#include "core/interrupts.h"
#include "debug/debug_server_hooks.h"
#include "devices/sio.h"
#include "gpu/display_colors.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_state.h"
#include "gpu/gr_backend.h"
#include "mods/mod_runtime_hooks.h"
#include "state/netplay_hooks.h"

// Derives the picture from g_gpu and VRAM and passes finished frames to the host. A caller gets a
// GpuDisplayInfo first and reads pixels or rows against it; the readers compute the record
// themselves when given null. Between two blanks, split_trace_note_draw_area marks the halves it
// sees. gpu_vblank_tick then closes the frame: it rolls the statistics over, turns the marks into
// ages, raises the interrupt, and either calls the host or leaves a present pending for
// gpu_vblank_flush_present.
s32 g_doff_min_last = 0x7FFFFFFF;
s32 g_doff_max_last = -0x7FFFFFFF;
s32 g_doff_cnt_last = 0;
// An empty range has its minimum above its maximum, so the first offset compared replaces both.
s32 g_doff_min_cur = 0x7FFFFFFF;
s32 g_doff_max_cur = -0x7FFFFFFF;
s32 g_doff_cnt_cur = 0;

namespace {

GpuVblankCallback s_vblank_cb = nullptr;
// A flag, not a count: several blanks before a flush collapse into one present.
int s_present_pending = 0;
int s_flush_guard = 0;

// Screen colour table: rebuilt on the first pixel after a kind change.
int s_screen_kind = SCREEN_RAW;
bool s_lut_stale = true;
// Null means no table is in use, and 15-bit pixels are expanded by plain shifts.
ColorLut* s_lut = nullptr;

// Split-screen detector.
constexpr u8 kSplitAgeNever = 255;
constexpr u8 kSplitFreshFrames = 8;
struct SplitDetector {
  u16 noted_w, noted_h;  // display size noted this frame (0 = none)
  u16 last_w, last_h;    // size noted in an earlier frame
  bool left_seen, right_seen;
  u8 left_age, right_age;  // frames since each half was drawn on its own
} s_split = {0, 0, 0, 0, false, false, kSplitAgeNever, kSplitAgeNever};

// Two polling loops of this game where a present must not run mid-poll.
constexpr u32 kNoPresentPcA = 0x8006CD54u;
constexpr u32 kNoPresentPcB = 0x800768C8u;

// A kind named in PSX_SCREEN wins over the one set by gpu_set_screen_kind. The stale flag is
// cleared before the early return, otherwise the raw kind would come back here for every pixel.
void rebuild_lut() {
  color_lut_destroy(s_lut);
  s_lut = nullptr;
  s_lut_stale = false;
  int kind = s_screen_kind;
  int env_kind = 0;
  if (screen_kind_from_name(std::getenv("PSX_SCREEN"), &env_kind)) kind = env_kind;
  if (kind == SCREEN_RAW) return;
  const ColorLutProfile profile = {kind, -1.0, 0};
  s_lut = color_lut_create(&profile);
  // A table that changes nothing is dropped, so pixels take the cheaper shift path.
  if (s_lut != nullptr && color_lut_is_passthrough(s_lut)) {
    color_lut_destroy(s_lut);
    s_lut = nullptr;
  }
}

// Ages saturate at 255 instead of wrapping to 0, which would make a half long unseen look freshly
// drawn.
u8 age_step(u8 age, bool seen) {
  if (seen) return 0;
  return age == kSplitAgeNever ? age : static_cast<u8>(age + 1);
}

bool present_blocked_pc(u32 pc) { return pc == kNoPresentPcA || pc == kNoPresentPcB; }

// Dots of the display range over the dot clock divisor of the horizontal
// resolution (10, 8, 5, 4; 7 for 368). Each divisor a constant, so no
// division instruction: the width is asked per drawn polygon.
s32 dots_to_pixels(s32 dots, const GpuState& s) {
  if (s.hres2) return dots / 7;
  switch (s.hres1 & 3) {
    case 0: return dots / 10;
    case 1: return dots / 8;
    case 2: return dots / 5;
    default: return dots / 4;
  }
}

// Displayed width from the horizontal resolution and display range. Inlined
// into the width query: the widescreen site hooks ask it per executed site.
[[gnu::always_inline]] inline s32 display_width(const GpuState& s) {
  static constexpr s32 kDefaultWidth[4] = {256, 320, 512, 640};
  s32 width = s.hres2 ? 368 : kDefaultWidth[s.hres1 & 3];
  if (s.h_display_x2 > s.h_display_x1) {
    // Rounds to the nearest multiple of 4, halves upward: 2576 dots at divisor 8 give 322, which
    // becomes 324, while 321 becomes 320. An empty or inverted range keeps the default width
    // instead.
    width = (dots_to_pixels(static_cast<s32>(s.h_display_x2 - s.h_display_x1), s) + 2) & ~3;
    // A quotient of 0 or 1 rounds down to 0; the width never reaches callers as zero.
    if (width == 0) width = 4;
  }
  return std::min(width, 640);
}

}  // namespace

s32 gpu_display_width(void) { return display_width(g_gpu); }

GpuDisplayInfo* gpu_get_display_info(GpuDisplayInfo* info) {
  const GpuState& s = g_gpu;
  info->display_x = static_cast<s32>(s.display_area_x);
  info->display_y = static_cast<s32>(s.display_area_y);
  info->depth24 = static_cast<s32>(s.display_depth & 1);
  info->disabled = static_cast<s32>(s.display_disabled);
  info->width = display_width(s);

  const bool pal = s.video_mode != 0;
  const s32 base = pal ? 20 : 16;
  s32 frame = pal ? 288 : 240;
  const s32 limit = pal ? 308 : 256;
  const s32 k = pal ? 326 : 272;
  s32 visible, top, cut, centre;
  // An inverted or empty range counts as a full 240 lines, whereas a valid range lying wholly
  // outside the visible window gives height 0.
  if (s.v_display_y2 <= s.v_display_y1) {
    visible = 240;
    top = cut = centre = 0;
  } else {
    const s32 y1 = static_cast<s32>(s.v_display_y1), y2 = static_cast<s32>(s.v_display_y2);
    const s32 first = std::max(y1, base);
    const s32 last = std::min(std::max(y2, base), limit);
    if (last <= first) {
      visible = top = cut = centre = 0;
    } else {
      // With NTSC values, a range of 24 to 248 gives top 8, visible 224 and centre 0; 16 to 240
      // gives top 0, visible 224 and centre -8. A start of 10 is clamped to 16 and reported as a
      // cut of 6.
      top = first - base;
      visible = last - first;
      cut = y1 <= base ? base - y1 : 0;
      centre = static_cast<s16>((first + last - k) / 2);
    }
  }
  if (s.vres) {
    visible *= 2;
    frame *= 2;
    top *= 2;
    cut *= 2;
  }
  // A 15-bit picture is described by its visible lines alone. A 24-bit one keeps the full frame
  // height and says where the visible lines sit inside it.
  if (!(s.display_depth & 1)) {
    info->height = info->frame_height = std::min(visible, 512);
    info->top_offset = info->top_cut = 0;
  } else {
    info->top_offset = std::min(top, frame);
    info->height = top < frame ? std::min(visible, frame - info->top_offset) : 0;
    info->frame_height = frame;
    info->top_cut = cut;
  }
  info->screen_offset_y = s.vres ? centre * 2 : centre;
  return info;
}

int gpu_display_is_depth24(void) { return static_cast<int>(g_gpu.display_depth & 1); }

void gpu_display_pixel_rgb(const GpuDisplayInfo* info, int x, int line, u8* r, u8* g, u8* b) {
  GpuDisplayInfo own;
  if (info == nullptr) info = gpu_get_display_info(&own);
  const u32 row = static_cast<u32>(info->display_y + line) & 0x1FFu;
  // The depth is the record's, so a caller may read VRAM as a 15-bit picture
  // whatever the display shows.
  if (info->depth24) {
    // Three bytes per pixel straight from the VRAM row; a pixel that would
    // run past the row (or lie left of it) is black.
    const s64 off = 2 * static_cast<s64>(info->display_x & 0x3FF) + 3 * static_cast<s64>(x);
    if (off < 0 || off + 2 >= 2 * kVramWidth) {
      *r = *g = *b = 0;
      return;
    }
    const u8* bytes = reinterpret_cast<const u8*>(vram + row * kVramWidth);
    *r = bytes[off];
    *g = bytes[off + 1];
    *b = bytes[off + 2];
    return;
  }
  // Columns wrap at the right edge of VRAM here, unlike the 24-bit path, which turns black.
  const u16 p = vram[row * kVramWidth + (static_cast<u32>(info->display_x + x) & 0x3FFu)];
  if (s_lut_stale) rebuild_lut();
  // The table applies to 15-bit pixels only. Without it each 5-bit level moves to the top of its
  // byte, so 31 becomes 248.
  if (s_lut != nullptr) {
    color_lut_map555(s_lut, p, r, g, b);
    return;
  }
  *r = static_cast<u8>((p & 0x1F) << 3);
  *g = static_cast<u8>(((p >> 5) & 0x1F) << 3);
  *b = static_cast<u8>(((p >> 10) & 0x1F) << 3);
}

u32 gpu_display_pixel_argb(const GpuDisplayInfo* info, int x, int line) {
  u8 r, g, b;
  gpu_display_pixel_rgb(info, x, line, &r, &g, &b);
  return 0xFF000000u | (static_cast<u32>(r) << 16) | (static_cast<u32>(g) << 8) | b;
}

void gpu_depth24_present_row(const GpuDisplayInfo* info, int line, u32* out, int count) {
  if (out == nullptr || count <= 0) return;
  GpuDisplayInfo own;
  if (info == nullptr) info = gpu_get_display_info(&own);
  const u32 row = static_cast<u32>(info->display_y + line) & 0x1FFu;
  const int off = 2 * (info->display_x & 0x3FF);
  // Whole pixels left in the 2048-byte row: offset 0 gives 682. Offset 2046 needs its own case
  // because -1 / 3 truncates to 0 and the formula would allow one pixel reaching past the row.
  const int whole = off >= 2046 ? 0 : (2045 - off) / 3 + 1;
  const u8* bytes = reinterpret_cast<const u8*>(vram + row * kVramWidth) + off;
  const int n = std::min(count, whole);
  for (int i = 0; i < n; i++, bytes += 3)
    out[i] = 0xFF000000u | (static_cast<u32>(bytes[0]) << 16) | (static_cast<u32>(bytes[1]) << 8) |
             bytes[2];
  for (int i = n; i < count; i++) out[i] = 0xFF000000u;
}

// Cuts a run of n pixels at the right edge of the uploaded 24-bit data; a 15-bit display returns n
// unchanged. Edges are in 16-bit VRAM columns, so the distance doubles into bytes: start 0 and
// edge 480 give 960 bytes, or 320 pixels.
int gpu_depth24_rgb_limit(int x, int n) {
  if (n == 0 || !(g_gpu.display_depth & 1)) return n;
  const s32 edge = g_gpu.depth24_upload_edge;
  const s32 start = x & 0x3FF;
  if (edge == 0 || edge <= start) return 0;
  const s32 twice = (edge - start) * 2;
  if (twice < 3) return 0;
  return std::min(n, twice / 3);
}

void gpu_depth24_upload_span_reset(void) { g_gpu.depth24_upload_edge = 0; }

// Each call that returns 1 spends one frame of the hold, so it must run once per frame.
int gpu_depth24_present_hold_tick(void) {
  if (g_gpu.depth24_present_hold > 0) {
    g_gpu.depth24_present_hold--;
    return 1;
  }
  return 0;
}

// The hold is part of the state section, so a loaded state brings its old value back; this drops
// it.
void gpu_depth24_on_savestate_loaded(void) { g_gpu.depth24_present_hold = 0; }

// Only marks the table stale; the rebuild waits for the next 15-bit pixel. Unknown kinds fall back
// to raw.
void gpu_set_screen_kind(int kind) {
  if (kind < SCREEN_RAW || kind > SCREEN_TRINITRON) kind = SCREEN_RAW;
  if (kind != s_screen_kind) {
    s_screen_kind = kind;
    s_lut_stale = true;
  }
}

void gpu_get_crtc_debug(int* h_x1, int* h_x2, int* v_y1, int* v_y2, int* hres1, int* hres2) {
  if (h_x1) *h_x1 = static_cast<int>(g_gpu.h_display_x1);
  if (h_x2) *h_x2 = static_cast<int>(g_gpu.h_display_x2);
  if (v_y1) *v_y1 = static_cast<int>(g_gpu.v_display_y1);
  if (v_y2) *v_y2 = static_cast<int>(g_gpu.v_display_y2);
  if (hres1) *hres1 = static_cast<int>(g_gpu.hres1);
  if (hres2) *hres2 = static_cast<int>(g_gpu.hres2);
}

void split_trace_note_draw_area(void) {
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  const s32 left = static_cast<s32>(g_gpu.draw_area_left), right = static_cast<s32>(g_gpu.draw_area_right);
  const s32 top = static_cast<s32>(g_gpu.draw_area_top), bottom = static_cast<s32>(g_gpu.draw_area_bottom);
  if (d.disabled || d.depth24 || d.width < 256 || (d.width & 1) || d.height < 128) return;
  if (d.display_x + d.width > kVramWidth || d.display_y + d.height > kVramHeight) return;
  if (!(left < right && top < bottom)) return;
  // Marks made against another picture size do not count towards this one.
  if (s_split.noted_w != d.width || s_split.noted_h != d.height) {
    s_split.left_seen = s_split.right_seen = false;
    s_split.noted_w = static_cast<u16>(d.width);
    s_split.noted_h = static_cast<u16>(d.height);
  }
  // For width 320 at display x 0, t is 10 and mid is 160. The left half needs left <= 10 and right
  // within 149 to 169; the right half needs left within 150 to 170 and right >= 309.
  const s32 t = d.width < 288 ? 8 : d.width / 32;
  const s32 mid = d.display_x + d.width / 2;
  if (left <= d.display_x + t && right >= mid - 1 - t && right <= mid - 1 + t) s_split.left_seen = true;
  if (left >= mid - t && left <= d.display_x + t + d.width / 2 &&
      right >= d.display_x + d.width - 1 - t)
    s_split.right_seen = true;
}

// The halves need not be drawn in the same frame; each only has to be at most 8 frames old.
int gpu_split_screen_active(void) {
  return s_split.left_age <= kSplitFreshFrames && s_split.right_age <= kSplitFreshFrames;
}

void gpu_split_ages(int* left, int* right) {
  *left = s_split.left_age;
  *right = s_split.right_age;
}

// Ages and the last size are left out because drawing does not change them, only the blank and the
// reset do.
GpuSplitFrameState gpu_split_frame_state(void) {
  return GpuSplitFrameState{s_split.left_seen, s_split.right_seen, s_split.noted_w, s_split.noted_h};
}

void gpu_set_split_frame_state(const GpuSplitFrameState& s) {
  s_split.left_seen = s.left_seen;
  s_split.right_seen = s.right_seen;
  s_split.noted_w = s.noted_w;
  s_split.noted_h = s.noted_h;
}

void gpu_split_reset(void) {
  s_split = {0, 0, 0, 0, false, false, kSplitAgeNever, kSplitAgeNever};
}

void gpu_vblank_tick(void) {
  g_gpu.lcf ^= 1;
  gpu_timeline_note(1, g_gpu.lcf, 0);
  if (g_gpu.vertical_interlace) g_gpu.interlace_field = 1 - g_gpu.lcf;

  // A frame without any offset command keeps the previous statistics.
  if (g_doff_cnt_cur > 0) {
    g_doff_min_last = g_doff_min_cur;
    g_doff_max_last = g_doff_max_cur;
    g_doff_cnt_last = g_doff_cnt_cur;
  }
  g_doff_min_cur = 0x7FFFFFFF;
  g_doff_max_cur = -0x7FFFFFFF;
  g_doff_cnt_cur = 0;

  // Must precede the age steps: a new size voids the old ages, yet halves seen in this same frame
  // still start at age 0.
  if (s_split.noted_w != 0 && (s_split.noted_w != s_split.last_w || s_split.noted_h != s_split.last_h)) {
    s_split.left_age = s_split.right_age = kSplitAgeNever;
    s_split.last_w = s_split.noted_w;
    s_split.last_h = s_split.noted_h;
  }
  s_split.left_age = age_step(s_split.left_age, s_split.left_seen);
  s_split.right_age = age_step(s_split.right_age, s_split.right_seen);
  s_split.left_seen = s_split.right_seen = false;
  s_split.noted_w = s_split.noted_h = 0;

  gpu_reset_gpustat_polls();
  gpu_hd_textures_frame_shown();
  mod_runtime_on_vblank();
  psx_irq_raise(0, 0);
  if (s_vblank_cb != nullptr) {
    if (psx_netplay_active())
      s_present_pending = 1;
    else
      s_vblank_cb();
  }
}

void gpu_set_vblank_callback(GpuVblankCallback cb) { s_vblank_cb = cb; }

// A refused flush leaves the present pending, so a later call tries again. The card and
// polling-loop checks apply only under netplay.
void gpu_vblank_flush_present(void) {
  if (s_flush_guard || !s_present_pending) return;
  if (psx_get_in_exception()) return;
  if (psx_netplay_active()) {
    if (sio_hold_present_for_card()) return;
    const u32 resume = psx_compiled_irq_resume_pc();
    // The sticky block address is consulted only when neither of these two sources knows the guest
    // position.
    const u32 pc = resume != 0 ? resume : psx_last_irq_check_pc();
    if (present_blocked_pc(pc)) return;
    if (pc == 0 && present_blocked_pc(psx_netplay_rb_sticky_bb_pc())) return;
  }
  s_flush_guard = 1;
  // The callback may arm another present; run until none is pending.
  while (s_present_pending && s_vblank_cb != nullptr) {
    // Cleared before the call, so a present armed by the callback survives and runs in the next
    // turn.
    s_present_pending = 0;
    s_vblank_cb();
  }
  s_flush_guard = 0;
}

void gpu_vblank_arm_deferred_present(void) { s_present_pending = 1; }
int gpu_vblank_present_pending(void) { return s_present_pending; }
void gpu_vblank_clear_deferred_present(void) {
  s_present_pending = 0;
  s_flush_guard = 0;
}
// If control leaves the callback without returning to the flush loop, the guard stays set and
// blocks every later flush. This lifts it and keeps the pending present, which
// gpu_vblank_clear_deferred_present would drop.
void gpu_vblank_release_present_flush_guard(void) { s_flush_guard = 0; }
