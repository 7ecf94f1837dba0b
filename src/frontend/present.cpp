// The present step: which picture is built (native 4:3, wide, 24-bit,
// blank), at which scale, how it is corrected, and the record of it.
#include "frontend/present.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/frame_pacing.h"
#include "frontend/frontend_hooks.h"
#include "frontend/picture_filters.h"
#include "frontend/sdl_present.h"
#include "geometry/widescreen_hooks.h"
#include "gpu/gr_backend.h"
#include "gpu/gr_wide_book.h"
#include "devices/mdec.h"
#include "host/frontend_control.h"
#include "host/session_hooks.h"
#include "host/startup_settings.h"
#include "render_gl/gl_coherence.h"
#include "render_gl/gl_frame_blend.h"
#include "render_gl/gl_present.h"
#include "render_gl/gl_present_settings.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/vk_presenter.h"
#include "state/present_hooks.h"

// Grown by ensure_sdl_pixel_buf_capacity through realloc and freed by psx_present_teardown, so a
// pointer copied before a grow may dangle after it.
u32* g_present_pixels = nullptr;
// Counted in pixels, not bytes: a pixel takes four bytes of the allocation.
u64 g_present_pixels_capacity = 0;

namespace {

// Both cleared at every present; a load sets the force flag so the next
// blank is presented even when one was already shown.
bool s_blank_presented = false;
bool s_force_after_load = false;

int s_gl_force_cpu = 0;

u32 s_prev_buf[kFrameBlendMaxPixels];
// Zero means no earlier picture is held, so the next blend just stores its input.
u64 s_prev_count = 0;

// The variable is read on the first call and the answer kept, so a later change of the environment
// has no effect.
bool frame_blend_enabled() {
  static const bool on = [] {
    const char* v = getenv("PSX_FRAME_BLEND");
    return v && v[0] == '1';
  }();
  return on;
}

// Averages the picture in place with the one before it. A picture whose pixel count differs from
// the stored one is copied and shown unblended, since there is nothing of matching size to mix
// with.
void frame_blend(u32* px, u64 n) {
  if (n > kFrameBlendMaxPixels) return;
  if (n != s_prev_count) {
    std::memcpy(s_prev_buf, px, n * 4);
    s_prev_count = n;
    return;
  }
  for (u64 i = 0; i < n; ++i) {
    const u32 in = px[i];
    px[i] = frame_blend_average(in, s_prev_buf[i]) | 0xFF000000u;
    // The history takes the unblended input, saved in a local because px was just overwritten.
    // Storing the blended result instead would make older pictures linger as a trail.
    s_prev_buf[i] = in;
  }
}

// Fits display values into the ring's 16-bit fields by saturating: -5 becomes 0 and 70000 becomes
// 65535 instead of wrapping.
u16 clamp_u16(s64 v) { return static_cast<u16>(std::clamp<s64>(v, 0, 0xFFFF)); }

}  // namespace

// On failure the old buffer and its capacity stay valid, because a failed realloc leaves the
// original block alone.
int ensure_sdl_pixel_buf_capacity(u64 pixels) {
  if (pixels <= g_present_pixels_capacity && g_present_pixels) return 1;
  // The limit keeps the byte count, pixels times four, from wrapping to a small allocation.
  void* grown = pixels <= SIZE_MAX / 4 ? std::realloc(g_present_pixels, static_cast<size_t>(pixels) * 4) : nullptr;
  if (!grown) {
    std::fprintf(stderr, "trelvan: failed to allocate %zu present pixels\n", static_cast<size_t>(pixels));
    return 0;
  }
  g_present_pixels = static_cast<u32*>(grown);
  g_present_pixels_capacity = pixels;
  return 1;
}

// The returned record may still be amended: present_frame corrects it when the wide picture cannot
// be drawn.
PresentRingRecord* present_ring_commit(u8 kind, u16 width, u16 rows, u16 output_width) {
  PresentRingRecord* r = present_ring_append();
  r->frame = static_cast<u32>(s_frame_count);
  r->display_width = width;
  r->rows = rows;
  r->output_width = output_width;
  r->kind = kind;
  // The widescreen engine keeps no debug record yet: its fields stay 0.
  return r;
}

void present_apply_env_switches(void) {
  const char* f = getenv("PSX_GL_FORCE_CPU_PRESENT");
  s_gl_force_cpu = f && *f && *f != '0' ? 1 : 0;
}

int present_gl_force_cpu(void) { return s_gl_force_cpu; }

int present_gl_active(void) { return gl_renderer_live(); }

int present_vk_active(void) { return g_host_control.vulkan_presenter_active ? 1 : 0; }

// The force flag has a second use in present_frame: it makes the GL renderer flush its CPU uploads
// before the next present.
void psx_present_mark_flush_after_load(void) {
  s_blank_presented = false;
  s_force_after_load = true;
}

void psx_present_on_savestate_loaded(void) {
  smooth_60_reset();
  psx_present_mark_flush_after_load();
  depth24_cutover_on_savestate_loaded(gpu_display_is_depth24());
  g_frame_pacer.deadline = 0;
}

void psx_present_teardown(void) {
  sdl_present_release();
  std::free(g_present_pixels);
  g_present_pixels = nullptr;
  g_present_pixels_capacity = 0;
  s_blank_presented = false;
  s_force_after_load = false;
  // Zeroing the count is enough to discard s_prev_buf, because the next blend then sees a size
  // mismatch and refills it.
  s_prev_count = 0;
  g_smooth60 = Smooth60State{};
  depth24_cutover_reset();
}

namespace {

// Tries the cheapest route first: a blank, then a direct GL or Vulkan present, and last a picture
// composed in g_present_pixels. A direct route that reports failure falls through to a later one,
// so the order of the blocks matters.
void present_frame() {
  const HostStartupSettings& st = g_startup_settings;
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  const bool d24 = info.depth24 != 0;
  const bool gl = present_gl_active() != 0;
  const bool vk = !gl && present_vk_active() != 0;
  // The GL surfaces are presented directly unless a CPU picture was asked for.
  const bool gl_direct = gl && !s_gl_force_cpu && !st.netplay_dual_raster && !st.netplay_sw_sim;
  // A scale chosen since the last frame (the pause menu's Sharpness, the
  // game's resolution switch) is drawn from this frame on.
  if (gl) gl_renderer_apply_requested_scale();
  // Has to run before the force flag is cleared, which happens further down on both the blank and
  // the picture path.
  if (s_force_after_load && gl) gl_renderer_flush_cpu_uploads();
  depth24_cutover_tick(d24 ? 1 : 0);

  if (info.disabled || info.width <= 0 || info.height <= 0) {
    smooth_60_reset();
    present_ring_commit(0, clamp_u16(info.width), clamp_u16(info.height), 0);
    // A run of blank frames adds a ring record per frame but draws just the first, unless a load
    // asked for another.
    if (!s_blank_presented || s_force_after_load) {
      s_blank_presented = true;
      s_force_after_load = false;
      if (gl)
        gl_renderer_present_blank();
      else if (vk)
        vk_renderer_present_blank();
      else
        sdl_present_blank();
    }
    return;
  }
  s_blank_presented = false;
  s_force_after_load = false;
  // A 24-bit picture takes its row count from frame_height when that is positive, so rows and
  // info.height can differ; the buffer is sized for the larger.
  const int rows = d24 && info.frame_height > 0 ? info.frame_height : info.height;

  const bool boot_hold = g_boot_43_hold != 0;
  const bool native = d24 || boot_hold || gpu_ws_present_native_43();
  // Blending a picture that stands still (4:3 hold, a movie) only smears it.
  if (gl) gl_renderer_set_interpolation_suspended(native || mdec_recently_active(2) ? 1 : 0);
  const int slot = netplay_local_viewport_slot();
  const int vp_width = gpu_ws_netplay_local_viewport_width();
  const bool can_wide = !boot_hold && ws_native_wide_active() && gr_wide_supported();
  const bool viewport_wide = slot >= 0 && can_wide && vp_width > 0;
  const bool wide = !d24 && !native && can_wide && (slot < 0 || viewport_wide);
  // Buffers drawn before a picture shown without the wide one (a native 4:3
  // menu, a movie) may since have been redrawn without their wide draws.
  if (!wide) gr_wide_note_present_without_wide();
  int w = info.width;
  if (wide) w = viewport_wide ? vp_width : info.width + ws_nw_extra();
  if (w <= 0) return;

  const int s = std::clamp(gr_scale(), 1, kPresentScaleMax);
  // Sized at the clamped scale: 320 x 240 at scale 2 needs 307200 pixels.
  const u64 need = static_cast<u64>(std::max(rows, info.height)) * w * s * s;
  if (!ensure_sdl_pixel_buf_capacity(need)) return;
  const bool pillar_flag = !boot_hold && st.native_wide;
  // Kind 0 is the blank above, 1 native, 2 wide and 3 the remaining pictures. Native is tested
  // first, so it wins.
  PresentRingRecord* rec = present_ring_commit(native ? 1 : wide ? 2 : 3, clamp_u16(info.width), clamp_u16(rows),
                                               clamp_u16(w));
  const int smooth = st.antialiasing ? 1 : 0;

  if (gl_direct && !d24) {
    if (slot >= 0 && !viewport_wide) {
      // With display_x 0 and width 640, slot 0 shows columns 0 to 319 and slot 1 starts at 320.
      const int half = info.width / 2;
      const int x = slot == 1 ? info.display_x + info.width - half : info.display_x;
      gl_renderer_present_vram(x, info.display_y, half, info.height, smooth, 0);
      netplay_note_present();
      return;
    }
    if (!wide) {
      gl_renderer_present_vram(info.display_x, info.display_y, w, info.height, smooth,
                               pillar_flag || native ? 1 : 0);
      return;
    }
    const int x0 = viewport_wide ? gpu_ws_netplay_local_viewport_base_x() : info.display_x;
    // When the wide surface cannot be presented, control continues to the CPU path below.
    if (gl_renderer_present_wide_fbo(x0, info.display_y, info.height, smooth)) return;
  }
  if (gl && !d24) gl_renderer_sync_cpu();
  if (vk && slot < 0 && !d24) {
    if (!wide || !vk_renderer_present_wide()) vk_renderer_present_vram();
    return;
  }

  const bool sw_modes = st.netplay_sw_sim || st.netplay_dual_raster;
  // The clamp matches the one used to size the buffer, so a scale of 6 is read at 4.
  int k = gl || (sw_modes && !netplay_gl_dual_quality()) || d24 ? 1 : std::clamp(gr_scale(), 1, kPresentScaleMax);
  u32* buf = g_present_pixels;
  bool wide_pic = false;
  if (wide) {
    const int g = std::max(1, gr_scale());
    // Here the scale is not clamped, so the room is checked again. At scale 5 a 400 x 240 picture
    // needs 2400000 pixels while the sizing above asked for 1536000; unless the buffer was already
    // larger, the fallback below is taken.
    const u64 room = static_cast<u64>(info.height) * g * w * g;
    const int x0 = viewport_wide ? gpu_ws_netplay_local_viewport_base_x() : info.display_x;
    if (room <= g_present_pixels_capacity && gr_render_wide_display(buf, w * g * 4, x0, info.display_y, info.height) > 0) {
      wide_pic = true;
      k = g;
    } else {
      // The record was committed as wide, so it is rewritten to match what is shown, and w returns
      // to the plain width for the reads below.
      rec->kind = 3;
      rec->wide_fallback = 1;
      rec->output_width = clamp_u16(info.width);
      w = info.width;
    }
  }
  bool pillarbox = d24 || native || (pillar_flag && !wide_pic);
  if (!wide_pic) {
    if (k < 2 || sw_modes) {
      // Read at 1x: the output is 1x whatever the scale asked.
      k = 1;
      if (d24) {
        depth24_stage_scanout(&info, buf, static_cast<u32>(w));
      } else {
        for (int line = 0; line < info.height; ++line) {
          u32* out = buf + static_cast<u64>(line) * w;
          for (int x = 0; x < w; ++x) out[x] = gpu_display_pixel_argb(&info, x, line);
        }
      }
    } else {
      gr_render_display_hires(buf, k * w * 4, info.display_x, info.display_y, w, info.height);
    }
  }
  u32 out_w = static_cast<u32>(w * k);
  const u32 out_h = static_cast<u32>(rows * k);
  // Cropping comes before smoothing and blending so that both work on the picture that is shown. A
  // wide viewport was already drawn from its own base column and needs no crop.
  if (!viewport_wide && crop_present_to_netplay_local_viewport(buf, &out_w, out_h)) pillarbox = false;
  smooth_60_present(buf, out_w, out_h, !d24 && !native && !gl && !vk);
  // Blending is left out while 60 FPS smoothing is on, since that also averages neighbouring
  // pictures.
  if (frame_blend_enabled() && !gl && !vk && !wide_pic && !d24 && k == 1 && !psx_smooth_60fps_get())
    frame_blend(buf, static_cast<u64>(out_w) * out_h);
  if (vk && slot < 0) {
    vk_renderer_present_cpu(buf, static_cast<int>(out_w), static_cast<int>(out_h));
    return;
  }
  if (gl) {
    gl_renderer_set_fmv_filter(st.fmv_filter);
    gl_renderer_present(buf, static_cast<int>(out_w), static_cast<int>(out_h), smooth, pillarbox ? 1 : 0, 0);
    netplay_note_present();
    return;
  }
  sdl_present_picture(buf, out_w, out_h, &info, rows, pillarbox);
}

}  // namespace

// A wrapper around present_frame, so that the wide surfaces' frame end runs after whichever early
// return was taken.
void psx_present_frame(void) {
  present_frame();
  // The native-wide surfaces judge what is current against this count: a
  // surface shown by the last present and untouched since holds this frame.
  gr_wide_frame_end();
}
