// The capture mark and the native-wide picture it writes.
#include "debug/capture_mark.h"

#include "debug/debug_picture.h"
#include "debug/debug_rings.h"
#include "debug/debug_server.h"
#include "debug/debug_server_hooks.h"
#include "debug/frame_recorder.h"
#include "frontend/frontend_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "gpu/gpu_core.h"
#include "gpu/gpu_diagnostics.h"
#include "gpu/gr_backend.h"
#include "render_gl/gl_coherence.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

CaptureMarkState s_mark;

// The four rings are switched together, so what they hold ends at the same moment.
void set_rings_frozen(int on) {
  gpu_gp0_ring_set_frozen(on);
  present_image_ring_set_frozen(on);
  gpu_timeline_set_frozen(on);
  frame_display_ring_set_frozen(on);
}

}  // namespace

// Points at the live state, so a later mark or release shows through it.
const CaptureMarkState* debug_capture_mark_state(void) { return &s_mark; }

const char* write_wide_png(const char* path, int* width, int* height) {
  // Comes before any picture is read, so that the renderer's work is synchronised first.
  gl_renderer_sync_cpu();
  if (!gr_wide_supported()) return "active backend has no wide compositor";
  const int extra = ws_nw_extra();
  if (extra < 1) return "native-wide not engaged (extra=0; need a wide game frame)";
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  if (info.disabled || info.width <= 0 || info.height <= 0) return "display disabled";
  const int scale = std::max(1, gr_scale());
  const int viewport = gpu_ws_netplay_local_viewport_width();
  // A local viewport width of at least 1 replaces the widened display width, and x then follows
  // the viewport's base. With scale 2, width 320, extra 106 and height 240 the picture is 852 by
  // 480, and a row takes 3408 bytes.
  const int w = scale * (viewport >= 1 ? viewport : info.width + extra);
  const int x = viewport >= 1 ? gpu_ws_netplay_local_viewport_base_x() : info.display_x;
  const int h = scale * info.height;
  const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
  u32* argb = static_cast<u32*>(std::calloc(pixels, sizeof(u32)));
  if (!argb) return "alloc failed";
  if (gr_render_wide_display(argb, w * 4, x, info.display_y, info.height) < 1) {
    std::free(argb);
    return "no wide surface for displayed buffer";
  }
  const char* error = debug_write_png_argb(path, argb, static_cast<u32>(w), static_cast<u32>(h));
  std::free(argb);
  if (error) return error;
  // Reached only on success; after an error the caller's width and height are untouched.
  if (width) *width = w;
  if (height) *height = h;
  return nullptr;
}

// The picture is written before the rings freeze, and they freeze even when it could not be
// written; wide_ok tells the two apart.
void debug_server_capture_mark(void) {
  if (s_mark.frozen) return;
  s_mark.mark_frame = s_frame_count;
  ++s_mark.count;
  std::snprintf(s_mark.wide_path, sizeof s_mark.wide_path, "capture_mark_%llu_wide.png",
                static_cast<unsigned long long>(s_mark.mark_frame));
  s_mark.wide_ok = write_wide_png(s_mark.wide_path, nullptr, nullptr) == nullptr ? 1 : 0;
  s_mark.frozen = 1;
  set_rings_frozen(1);
}

// Only the hold ends: frame number, count and picture path stay readable until the next mark.
void debug_capture_release(void) {
  s_mark.frozen = 0;
  set_rings_frozen(0);
}
