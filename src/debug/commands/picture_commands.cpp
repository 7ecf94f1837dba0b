// Handlers of the picture debug commands: screenshots at native and internal
// resolution and of the native-wide image, the next-present shot, frames of
// the display ring, a fixed dump of VRAM, the video report and the texture-
// pack session. Every file is written through debug_write_png_rgb or
// debug_write_file: the path must lie inside the working directory, and the
// picture goes to a temporary beside it that is renamed only when complete,
// so a failing step leaves whatever was at the path untouched.
#include "debug/client_path.h"
#include "debug/debug_command_handlers.h"
#include "debug/capture_mark.h"
#include "debug/debug_picture.h"
#include "debug/debug_reply_block.h"
#include "debug/frame_recorder.h"
#include "content/content_hooks.h"
#include "core/json_escape.h"
#include "geometry/widescreen_hooks.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"
#include "host/frontend_control.h"
#include "host/present_shot.h"
#include "render_gl/gl_coherence.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_present_settings.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/vk_presenter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Native screenshots are cut to this size.
constexpr int kShotMaxW = 640;
// A larger display is cropped, not scaled: one of 700 x 520 is written as its first 640 columns
// and first 512 lines, while 640 x 480 is written whole.
constexpr int kShotMaxH = 512;
// wide_full: the whole native-wide surface, 16 MiB of pixels.
constexpr int kWideFullPixels = 4194304;
// screenshot_wide_hires: the surface buffer holds the estimate when it lies
// strictly between these, else the lower one.
constexpr u64 kWideHiresMinPixels = 67108864;
// An estimate at or above this does not get this much memory but the lower size, 67108864 pixels
// or 256 MiB. The bound also keeps the count small enough to be passed on as an int.
constexpr u64 kWideHiresMaxPixels = 268435456;
// dump_buffer: a fixed 512 x 240 picture of VRAM.
constexpr int kDumpW = 512;
constexpr int kDumpH = 240;
// 524288 halfwords, so the raw dump is a file of 1048576 bytes. The reply's vram_words counts
// these 16-bit units.
constexpr u32 kVramHalfwords = 1024 * 512;
// hd_textures: the escaped root and the session's error text.
constexpr size_t kRootEscaped = 8192;
constexpr u32 kHdErrorBuffer = 512;

// buf, or null for a path longer than kDebugClientPathMax: every writer refuses a null
// path.
const char* bounded_path(const char* buf) { return debug_client_path_fits(buf) ? buf : nullptr; }

// Reads "path" (default name when absent) into buf (kDebugClientPathBuffer bytes), then
// bounds it as above.
const char* path_arg(const char* line, char* buf, const char* def) {
  // No error is sent from here. A null result travels on to the path check or the writer, which
  // refuses it, so the client hears of a bad path only at that later step. The returned pointer is
  // buf itself and lives as long as the caller's array.
  return debug_get_path_arg(line, "path", def, buf, kDebugClientPathBuffer) ? buf : nullptr;
}

// Sizes are tested as well as the disabled flag, because they go on to be multiplied into
// allocation sizes and cast to unsigned. A zero or negative one must stop here.
bool display_shown(const GpuDisplayInfo& d) { return !d.disabled && d.width > 0 && d.height > 0; }

// The path is the client's own text, and a quote or backslash in it would break the JSON of the
// reply: a"b.png is sent as a\"b.png. Handlers call this after the write or request has succeeded,
// when path can no longer be null.
std::string escaped_path(const char* path) {
  std::string escaped;
  json_escape_append(escaped, path);
  return escaped;
}

// The escaped string is a temporary. It lives until the end of the whole call expression, so its
// c_str() stays valid while the reply is formatted.
void send_picture(int id, const char* path, u32 width, u32 height) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u}", id,
                        escaped_path(path).c_str(), width, height);
}

// Makes the CPU copy of VRAM current whichever renderer draws.
void sync_cpu_vram() {
  gl_renderer_sync_cpu();
  vk_renderer_sync_cpu();
}

// Reads width x height displayed pixels of info (lines from its start line)
// and writes them as a PNG. Null on success, else the error text.
const char* write_display_png(const char* path, const GpuDisplayInfo& info, int width, int height) {
  // The cast comes first so that the whole product is computed as size_t. The largest screenshot,
  // 640 x 512, takes 983040 bytes.
  u8* rgb = static_cast<u8*>(std::malloc(static_cast<size_t>(width) * height * 3));
  if (!rgb) return "alloc failed";
  u8* p = rgb;
  // Rows are packed without padding, three bytes a pixel, which is the layout the PNG writer is
  // given. Both x and line count from the origin held in info, not from the corner of VRAM.
  for (int line = 0; line < height; ++line)
    for (int x = 0; x < width; ++x, p += 3) gpu_display_pixel_rgb(&info, x, line, &p[0], &p[1], &p[2]);
  // The pixels are freed on success and on failure alike, so the caller has nothing to release
  // whatever is returned.
  const char* error = debug_png_error_text(debug_write_png_rgb(path, rgb, u32(width), u32(height)));
  std::free(rgb);
  return error;
}

// The display-ring slot a request names; null with the error sent.
const DisplayRingSlot* ring_slot_arg(int id, const char* line, char* buf, const char** path, u32* frame) {
  // An absent frame and a negative one are treated alike: both give "missing frame".
  const int f = json_get_int(line, "frame", -1);
  if (f < 0) {
    send_error(id, "missing frame");
    return nullptr;
  }
  // Unlike path_arg there is no default name here; a ring request must say where its file goes. A
  // path that is present but too long passes this test, becomes null below and is refused by the
  // writer.
  if (!json_get_str(line, "path", buf, kDebugClientPathBuffer)) {
    send_error(id, "missing path");
    return nullptr;
  }
  *path = bounded_path(buf);
  if (!frame_display_ring_started()) {
    send_error(id, "display ring not started");
    return nullptr;
  }
  const DisplayRingSlot* slot = frame_display_ring_get(static_cast<u32>(f));
  // The error for a frame outside the ring is sent here, and frame is still filled in below.
  // Callers must therefore test the returned slot, not the outputs, and must not send a second
  // error.
  if (!slot) send_error(id, "frame not in display ring");
  *frame = static_cast<u32>(f);
  return slot;
}

// A backend value other than the two named ones is reported as software.
const char* backend_name() {
  switch (gr_backend()) {
    case GR_BACKEND_OPENGL: return "opengl";
    case GR_BACKEND_VULKAN: return "vulkan";
    default: return "software";
  }
}

}  // namespace

// Writes the displayed picture at native size from the CPU copy of VRAM. One display record serves
// the checks, the origin and the size, so they agree with each other even though the renderer is
// synchronised in between.
void handle_screenshot_file(int id, const char* line) {
  char buf[kDebugClientPathBuffer];
  const char* path = path_arg(line, buf, "psx_screenshot.png");
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  if (!display_shown(d)) return send_error(id, "display disabled");
  // At 24 bits a pixel the CPU copy is read as it stands, without asking the renderers to update
  // it.
  if (!d.depth24) sync_cpu_vram();
  // Refused before any pixel is read; nothing is created at a refused path.
  if (!debug_path_allowed(path)) return send_error(id, "cannot open file");
  // Only the loop limits are cut. The record d keeps the real size of the display, and that is
  // what the pixel lookup sees.
  const int w = std::min(d.width, kShotMaxW), h = std::min(d.height, kShotMaxH);
  if (const char* error = write_display_png(path, d, w, h)) return send_error(id, error);
  send_picture(id, path, u32(w), u32(h));
}

// write_wide_png does all the work and reports the size through w and h, which are meaningful only
// when it returns null. The display state is not examined in this handler.
void handle_wide_shot(int id, const char* line) {
  char buf[kDebugClientPathBuffer];
  const char* path = path_arg(line, buf, "psx_wide.png");
  int w = 0, h = 0;
  if (const char* error = write_wide_png(path, &w, &h)) return send_error(id, error);
  send_picture(id, path, u32(w), u32(h));
}

// Picks the native-wide picture only when the backend supports it and extra width is in use. The
// default name depends on the choice: without a path the file is psx_wide.png or
// psx_screenshot.png, and the path in the reply tells which.
void handle_screenshot(int id, const char* line) {
  if (gr_wide_supported() && ws_nw_extra() > 0)
    handle_wide_shot(id, line);
  else
    handle_screenshot_file(id, line);
}

// Three sources are tried in order into one buffer: the OpenGL read, the backend's scaled
// rendering, then its native rendering. The scale in the reply shows the outcome, since it is 1
// when only the native picture could be had.
void handle_screenshot_hires(int id, const char* line) {
  char buf[kDebugClientPathBuffer];
  const char* path = path_arg(line, buf, "psx_screenshot_hires.png");
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  if (!display_shown(d)) return send_error(id, "display disabled");
  if (d.depth24) return send_error(id, "24bpp scanout (unsupported)");
  // A scale below 1 counts as 1, so the buffer below is never sized zero.
  int s = std::max(1, gr_scale());
  const int w = std::min(d.width, kShotMaxW), h = std::min(d.height, kShotMaxH);
  // For a 320 x 240 display at scale 4 this is 1280 x 960, or 1228800 pixels and 4915200 bytes.
  // The native fallback always fits, as it needs the same count at scale 1.
  const size_t capacity = static_cast<size_t>(s) * w * s * h;
  // The buffer starts zeroed, so a pixel that a renderer leaves unwritten comes out as zero and
  // not as old heap contents.
  u32* argb = static_cast<u32*>(std::calloc(capacity, sizeof(u32)));
  if (!argb) return send_error(id, "alloc failed");
  bool got = false;
  // The OpenGL read is accepted only when the size it reports is exactly the scaled one. The PNG
  // is later written with rows of s * w pixels, and a picture of another width would come out
  // sheared.
  if (gr_backend() == GR_BACKEND_OPENGL && s >= 2) {
    int ow = 0, oh = 0;
    got = gl_renderer_read_display_hires(d.display_x, d.display_y, w, h, argb, static_cast<s64>(capacity), &ow, &oh) >=
              1 &&
          ow == s * w && oh == s * h;
  }
  // The second argument is the row length in bytes, while the result is compared with a number of
  // pixels. A smaller count means an incomplete picture and leads to the native fallback.
  if (!got) got = gr_render_display_hires(argb, s * w * 4, d.display_x, d.display_y, w, h) >= s * w * s * h;
  if (!got) {
    if (gr_render_display(argb, w * 4, d.display_x, d.display_y, w, h) < w * h) {
      std::free(argb);
      return send_error(id, "no display surface");
    }
    // The native picture was packed with rows of w pixels. Setting the scale to 1 makes the PNG
    // size and the reply describe that layout; with the old scale the writer would take the rows
    // at the wrong width.
    s = 1;
  }
  // The path has not been checked before this point, so a refused path is reported only here,
  // after the picture has been rendered.
  const char* error = debug_write_png_argb(path, argb, u32(s * w), u32(s * h));
  std::free(argb);
  if (error) return send_error(id, error);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"scale\":%d}", id,
                        escaped_path(path).c_str(), u32(s * w), u32(s * h), s);
}

// Fetches the whole native-wide surface at internal resolution, then writes only the band of lines
// that the display covers, at the full width of the surface.
void handle_screenshot_wide_hires(int id, const char* line) {
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  // The default is the current display's own column, which is why the display record is fetched
  // before this argument is read.
  const int base_x = json_get_int(line, "base_x", d.display_x);
  char buf[kDebugClientPathBuffer];
  const char* path = path_arg(line, buf, "psx_screenshot_wide_hires.png");
  // The display width is not tested, because the picture takes its width from the surface. The
  // height must be positive, since it gives the number of rows.
  if (d.disabled || d.height <= 0) return send_error(id, "display disabled");
  const u64 s = static_cast<u64>(std::max(1, gr_scale()));
  // Negative values are raised to 0 before the cast, which would otherwise turn them into huge
  // unsigned numbers. Lines are counted from the top of the surface down to the bottom of the
  // display, because the dump starts at the surface's first line.
  const u64 estimate =
      s * s * static_cast<u64>(std::max(0, ws_nw_present_width())) * static_cast<u64>(std::max(0, d.display_y + d.height));
  const u64 pixels = estimate > kWideHiresMinPixels && estimate < kWideHiresMaxPixels ? estimate : kWideHiresMinPixels;
  u32* argb = static_cast<u32*>(std::malloc(pixels * sizeof(u32)));
  if (!argb) return send_error(id, "alloc failed");
  int sw = 0, sh = 0;
  if (gr_wide_dump_full(argb, static_cast<int>(pixels), &sw, &sh, base_x) < 1 || sw < 1 || sh < 1) {
    std::free(argb);
    return send_error(id, "no wide surface (native-wide not engaged?)");
  }
  const s64 top = std::max<s64>(0, static_cast<s64>(s) * d.display_y);
  s64 rows = static_cast<s64>(s) * d.height;
  if (top + rows > sh) rows = sh - top;
  // The surface as returned must hold the band; a surface claiming more than
  // the buffer is refused the same way.
  if (rows < 1 || static_cast<u64>(sw) * static_cast<u64>(top + rows) > pixels) {
    std::free(argb);
    return send_error(id, "display band outside the surface");
  }
  // The band spans full rows, so it is already contiguous and needs no copying: skipping top * sw
  // pixels reaches its first one.
  const char* error = debug_write_png_argb(path, argb + static_cast<size_t>(top) * sw, u32(sw), u32(rows));
  std::free(argb);
  if (error) return send_error(id, error);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"scale\":%d}", id,
                        escaped_path(path).c_str(), u32(sw), u32(rows), int(s));
}

// Writes the native-wide surface uncropped. The display state is not consulted, so the command
// also works while the display is off, and base_x defaults to 0 and not to the display's column.
void handle_wide_full(int id, const char* line) {
  const int base_x = json_get_int(line, "base_x", 0);
  char buf[kDebugClientPathBuffer];
  const char* path = path_arg(line, buf, "psx_wide_full.png");
  gl_renderer_sync_cpu();
  u32* argb = static_cast<u32*>(std::malloc(size_t(kWideFullPixels) * sizeof(u32)));
  if (!argb) return send_error(id, "alloc failed");
  int w = 0, h = 0;
  // The reported size is checked against the buffer before it is used to read from it. A surface
  // of 2560 x 1440 has 3686400 pixels and fits; one of 4096 x 1025 has 4198400 and is refused.
  if (gr_wide_dump_full(argb, kWideFullPixels, &w, &h, base_x) < 1 || w < 1 || h < 1 ||
      static_cast<s64>(w) * h > kWideFullPixels) {
    std::free(argb);
    return send_error(id, "no wide surface (SW backend? native-wide engaged?)");
  }
  const char* error = debug_write_png_argb(path, argb, u32(w), u32(h));
  std::free(argb);
  if (error) return send_error(id, error);
  send_picture(id, path, u32(w), u32(h));
}

// Only queues the request. An ok reply means that the shot is staged, not that the file exists
// yet.
void handle_present_shot(int id, const char* line) {
  char buf[kDebugClientPathBuffer];
  const char* path = path_arg(line, buf, "psx_present_shot.png");
  // The presenter writes the file later; a path outside the working
  // directory is refused here, before anything is queued.
  if (!debug_path_allowed(path) || !present_shot_request(path))
    return send_error(id, "present_shot unavailable (headless, or the Vulkan backend which has no present readback)");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"staged\":true,\"seq\":%u}", id,
                        escaped_path(path).c_str(), present_shot_seq());
}

// Reads the same counter that present_shot puts in its reply, together with the result flag, and
// requests nothing itself.
void handle_present_shot_seq(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"seq\":%u,\"wrote\":%d}", id, present_shot_seq(), present_shot_ok());
}

void handle_display_ring_get(int id, const char* line) {
  char buf[kDebugClientPathBuffer];
  const char* path = nullptr;
  u32 frame = 0;
  // When no slot comes back the error has already been sent, so the handler just returns; another
  // message would give the client two replies to one request.
  const DisplayRingSlot* slot = ring_slot_arg(id, line, buf, &path, &frame);
  if (!slot) return;
  // The stored pixels are expanded below as 15-bit colours, and the halfwords of a 24-bit picture
  // would give false colours that way.
  if (slot->depth24) return send_error(id, "frame is 24bpp scanout (unsupported)");
  const size_t count = size_t(slot->width) * slot->height;
  u8* rgb = static_cast<u8*>(std::malloc(count * 3));
  if (!rgb) return send_error(id, "alloc failed");
  // Each halfword becomes three bytes, so a 320 x 240 frame of 76800 pixels fills 230400 bytes.
  debug_rgb15_to_rgb(slot->pixels, count, rgb);
  const char* error = debug_png_error_text(debug_write_png_rgb(path, rgb, slot->width, slot->height));
  std::free(rgb);
  if (error) return send_error(id, error);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"path\":\"%s\",\"width\":%u,\"height\":%u}", id, frame,
                        escaped_path(path).c_str(), u32(slot->width), u32(slot->height));
}

// Writes the VRAM copy kept with a ring frame as raw halfwords. No colour conversion takes place,
// so a 24-bit frame is accepted here although display_ring_get refuses it.
void handle_display_ring_aux(int id, const char* line) {
  char buf[kDebugClientPathBuffer];
  const char* path = nullptr;
  u32 frame = 0;
  const DisplayRingSlot* slot = ring_slot_arg(id, line, buf, &path, &frame);
  if (!slot) return;
  // Halfwords are stored little-endian on this host, so the copy is the file.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  // This one text covers each way the write can fail, a null or refused path included.
  if (!debug_write_file(path, slot->vram, kVramHalfwords * sizeof(u16))) return send_error(id, "cannot open file");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"path\":\"%s\",\"vram_words\":%u}", id, frame,
                        escaped_path(path).c_str(), kVramHalfwords);
}

void handle_display_ring_stats(int id, const char*) {
  // Both start at 0 so that the reply is defined even if the span call leaves them alone. A client
  // should look at valid before trusting the two frame numbers.
  u32 oldest = 0, newest = 0;
  frame_display_ring_span(&oldest, &newest);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capacity\":%u,\"valid\":%u,\"oldest_frame\":%u,\"newest_frame\":%u}",
                        id, PSX_DISPLAY_RING_SLOTS, frame_display_ring_valid_count(), oldest, newest);
}

void handle_dump_buffer(int id, const char* line) {
  const int y = json_get_int(line, "y", 0);
  char buf[kDebugClientPathBuffer];
  const char* path = path_arg(line, buf, "psx_buffer.png");
  sync_cpu_vram();
  if (!debug_path_allowed(path)) return send_error(id, "cannot open file");
  // This record describes a made-up display, so the screenshot writer can be reused for a fixed
  // part of VRAM. The zeroed fields matter: column 0, not disabled, and not 24-bit, so the
  // halfwords are read as 15-bit colours whatever the real display is doing.
  GpuDisplayInfo d{};
  d.display_y = y & 511;  // lines wrap at 512
  d.width = kDumpW;
  d.height = kDumpH;
  if (const char* error = write_display_png(path, d, kDumpW, kDumpH)) return send_error(id, error);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%d}", id, escaped_path(path).c_str(), y);
}

void handle_video_info(int id, const char*) {
  int preset = 0, reference = 0, requested = 0, hidpi = 0, ww = 0, wh = 0, dw = 0, dh = 0;
  psx_video_resolution_info(&preset, &reference, &requested, &hidpi, &ww, &wh, &dw, &dh);
  GlScaleInfo si{};
  // The record is zeroed first, so its fields read 0 if the renderer fills nothing in. The
  // returned value goes into the reply as gl.
  const int gl = gl_renderer_scale_info(&si);
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  const int scale = gr_scale();
  // A 240-line display at scale 4 gives 960. A scale below 1 counts as 1 here, while
  // effective_scale reports it unchanged.
  const u32 internal_lines = static_cast<u32>(d.height) * static_cast<u32>(std::max(1, scale));
  // Values are matched to the format by position alone, so a new member must be added at the same
  // place in both lists.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"preset\":%d,\"reference_lines\":%d,\"requested_scale\":%d,"
      "\"effective_scale\":%d,\"texture_filter\":%d,\"internal_lines\":%u,\"gl\":%d,\"gl_max_dim\":%d,"
      "\"gl_max_scale\":%d,\"gl_swap_interval\":%d,\"gl_clamp_reason\":%d,\"gl_alloc_retries\":%d,"
      "\"gl_budget_mib\":%d,\"fbo_w\":%d,\"fbo_h\":%d,\"hidpi_window\":%d,\"window_w\":%d,\"window_h\":%d,"
      "\"drawable_w\":%d,\"drawable_h\":%d,\"display_x\":%u,\"display_y\":%u,\"display_w\":%u,\"display_h\":%u,"
      "\"hr_scale\":%d,\"windowed\":%d,\"hires_window_x\":%d,\"hires_window_w\":%d,\"hires_fbo_w\":%d,"
      "\"hires_fbo_h\":%d,\"hires_window_grows\":%d,\"hires_window_tiles\":%d,\"hires_window_mib\":%d}",
      id, backend_name(), preset, reference, requested, scale, gr_texture_filter(), internal_lines, gl, si.gl_max_dim,
      si.gl_max_scale, gl_renderer_get_swap_interval(), si.gl_clamp_reason, si.gl_alloc_retries, si.gl_budget_mib,
      si.fbo_w, si.fbo_h, hidpi, ww, wh, dw, dh, static_cast<u32>(d.display_x), static_cast<u32>(d.display_y),
      static_cast<u32>(d.width), static_cast<u32>(d.height), si.hr_scale, si.windowed, si.hires_window_x,
      si.hires_window_w, si.hires_fbo_w, si.hires_fbo_h, si.hires_window_grows, si.hires_window_tiles,
      si.hires_window_mib);
}

// Without a switch in the request this is a plain query. Otherwise the change is applied first and
// the session read again for the reply. For replacements and dump, -1 stands for "leave as it is".
void handle_hd_textures(int id, const char* line) {
  GpuHdTexturesDiag diag{};
  gpu_hd_textures_get_diag(&diag);
  const int replacements = json_get_int(line, "replacements", -1);
  const int dump = json_get_int(line, "dump", -1);
  const bool reload = json_get_int(line, "reload", 0) != 0;
  // An explicit -1 is the same as an absent switch. Any other value enters the block, where a
  // number such as 5 is refused before anything has changed.
  if (replacements != -1 || dump != -1 || reload) {
    if (replacements < -1 || replacements > 1 || dump < -1 || dump > 1)
      return send_error(id, "replacements and dump must be 0 or 1");
    if (!diag.pack_root || !diag.pack_root[0])
      return send_error(id, "no texture pack is configured; enable the mod and click Play");
    // Starts empty, so a failing call that writes no text still yields a valid string for the
    // error reply.
    char error[kHdErrorBuffer] = {};
    if (replacements == -1) {
      // A dump switch alone does not re-scan the pack.
      if (dump >= 0) gpu_hd_textures_set_dump_enabled(dump);
      // The dump switch is set before this, so it stays changed even when the reload fails and the
      // request ends in an error.
      if (reload && !gpu_hd_textures_reload(error, sizeof error)) return send_error(id, error);
    } else {
      // The root is copied first: configuring replaces the session that owns it.
      const std::string root = diag.pack_root;
      // Configuring sets both switches at once. A request that names only replacements must
      // therefore hand back the current dump setting, or the call would change it unasked.
      const int keep_dump = gpu_hd_textures_dump_enabled();
      if (!gpu_hd_textures_configure(root.c_str(), replacements, dump == -1 ? keep_dump : dump, error, sizeof error))
        return send_error(id, error);
    }
    // The reply must show the state after the change. The root pointer in the first record may
    // also belong to a session that configuring has just replaced.
    gpu_hd_textures_get_diag(&diag);
  }
  char root[kRootEscaped];
  json_escape_bounded(root, sizeof root, diag.pack_root ? diag.pack_root : "");
  // Whether replacements are supported is derived from the active backend alone: true for OpenGL,
  // false otherwise, independent of the session.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"root\":\"%s\",\"active\":%s,\"replacements\":%s,\"dump\":%s,\"format\":%u,"
      "\"backend\":\"%s\",\"replacement_backend_supported\":%s,\"replacement_count\":%llu,\"draw_queries\":%llu,"
      "\"matched_draws\":%llu,\"ready_draws\":%llu,\"applied_draws\":%llu,\"dumped_textures\":%llu}",
      id, root, diag.active ? "true" : "false", diag.replacements ? "true" : "false", diag.dump ? "true" : "false",
      diag.format, backend_name(), gr_backend() == GR_BACKEND_OPENGL ? "true" : "false",
      static_cast<unsigned long long>(diag.replacement_count), static_cast<unsigned long long>(diag.draw_queries),
      static_cast<unsigned long long>(diag.matched_draws), static_cast<unsigned long long>(diag.ready_draws),
      static_cast<unsigned long long>(diag.applied_draws), static_cast<unsigned long long>(diag.dumped_textures));
}
