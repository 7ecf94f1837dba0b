// Handlers of the OpenGL renderer's diagnostic commands: the coherence and
// present rings, the host present ring, frame-time aggregates, the
// widescreen ablation and performance switches, frame-interpolation status,
// direct reads of the GL VRAM surface and its comparison with the CPU copy.
// The GL reads run on the emulation thread, whose context is current.
#include "debug/debug_command_handlers.h"
#include "debug/debug_reply_block.h"
#include "host/present_ring.h"
#include "render_gl/gl_coherence.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_frame_blend.h"
#include "render_gl/gl_sdl_context.h"
#include "render_gl/vk_presenter.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

using ull = unsigned long long;

// vk_perf's text buffer, reused by every call.
constexpr size_t kVkPerfBytes = 49152;
char s_vk_perf[kVkPerfBytes];

// Ring listings: the most records asked for, and per record the buffer
// bytes, the head room, and the bound the text must stay below to add one.
constexpr int kCohListMax = 8192;
constexpr int kPresListMax = 4096;
// A listing of n records gets a block of per_record * n + extra bytes, and elements are added
// while the text is shorter than per_record * n - below_slack.
struct ListBudget {
  size_t per_record, extra, below_slack;
};
// For n = 200 this gives a block of 64 * 200 + 64 = 12864 bytes and a bound of 12800 - 64 = 12736.
constexpr ListBudget kCohBudget{64, 64, 64};
constexpr ListBudget kGlPresBudget{112, 96, 64};
constexpr ListBudget kPresBudget{112, 96, 32};

// Longest text of one listing element.
constexpr size_t kElementBytes = 256;
// gl_fbo_peek's largest side; gl_vram_diff's most samples and their text.
constexpr int kPeekSideMax = 128;
constexpr int kDiffSamples = 8;
constexpr size_t kDiffSampleText = 512;

// The kind is the index into the table, so the order of the names must follow the numbers in the
// records: 5 gives "draw". Kind 0 and numbers from 12 up give "?".
const char* coh_kind(u8 kind) {
  static const char* const kNames[] = {"?",    "flush",  "fill",    "copy_src", "copy", "draw",
                                       "pack", "ensure", "present", "upload",   "peek", "diff"};
  return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

const char* gl_present_kind(u8 kind) {
  static const char* const kNames[] = {"vram", "wide", "cpu", "blank", "interp", "stereo"};
  return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

const char* host_present_kind(u8 kind) {
  static const char* const kNames[] = {"blank", "native43", "wide", "canonical"};
  return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

// The block of a listing of n records; the bound below which an element is added.
bool open_listing(DebugReplyBlock* b, int id, int n, const ListBudget& budget, size_t* bound) {
  const size_t size = budget.per_record * static_cast<size_t>(n) + budget.extra;
  // The bound is worked out from the room without extra. The comparison in front of the
  // subtraction matters because size_t is unsigned: a room smaller than the slack would wrap to a
  // huge bound.
  const size_t room = budget.per_record * static_cast<size_t>(n);
  *bound = room > budget.below_slack ? room - budget.below_slack : 0;
  return debug_reply_block_open_or_error(b, id, size, "alloc failed");
}

// Adds one listing element (formatted whole first) when it leaves room for
// the closing "]}" and the NUL; the first element has no comma before it.
bool add_element(DebugReplyBlock* b, bool* first, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The text is built one byte into the buffer, behind a comma already in place, so the comma is
// taken or left by moving the start pointer: "[7]" goes out as it is when first and as ",[7]"
// later. On false the block and first are unchanged; the ring callbacks ignore the result, so such
// a record is left out and the walk goes on.
bool add_element(DebugReplyBlock* b, bool* first, const char* format, ...) {
  char text[kElementBytes];
  text[0] = ',';
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(text + 1, sizeof text - 1, format, ap);
  va_end(ap);
  // vsnprintf returns the length the whole text needs, so 255 or more means it was cut to fit the
  // 255 bytes behind the comma. A cut element would break the JSON and is refused.
  if (n < 0 || static_cast<size_t>(n) >= sizeof text - 1) return false;
  const char* start = *first ? text + 1 : text;
  const size_t len = static_cast<size_t>(n) + (*first ? 0 : 1);
  // The 3 is two bytes for "]}" and one for the NUL. With size 12864 and used 12800, an element of
  // 61 bytes still goes in and one of 62 does not.
  if (b->used + len + 3 > b->size) return false;
  debug_reply_block_add(b, "%s", start);
  *first = false;
  return true;
}

// The ring listings' walk: the record numbers total - n .. total - 1 oldest
// first (from 0 when fewer were written), each offered to add_record while
// the text is below the listing's budget; head_extra follows "total".
template <typename AddRecord>
void send_ring_listing(int id, int n, const ListBudget& budget, u64 total, const char* head_extra,
                       AddRecord add_record) {
  DebugReplyBlock b;
  size_t bound = 0;
  if (!open_listing(&b, id, n, budget, &bound)) return;
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"total\":%llu%s,\"events\":[", id, ull(total), head_extra);
  // Stays true until an element is really added, so records skipped at the start leave no stray
  // comma.
  bool first = true;
  // With total 1000 and n 200 the walk covers 800 to 999. Skipped records add no text and do not
  // use up the bound. If the bound is met early, the newest records are the ones missing, as they
  // come last.
  for (u64 i = debug_ring_first(total, 0, static_cast<u64>(n)); i < total && b.used < bound; ++i)
    add_record(&b, &first, i);
  debug_reply_block_add(&b, "]}");
  debug_reply_block_send(&b);
}

}  // namespace

void handle_vk_perf(int id, const char* line) {
  const int count = json_get_int(line, "count", 60);
  (void)count;  // the presenter keeps no timing records to limit
  // A result of zero or less empties the buffer, so text left by an earlier call is not sent again
  // and the reply falls back to "[]".
  if (vk_perf_json(s_vk_perf, sizeof s_vk_perf) <= 0) s_vk_perf[0] = '\0';
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"vk_perf\":%s}", id, s_vk_perf[0] ? s_vk_perf : "[]");
}

void handle_gl_coh_ring(int id, const char* line) {
  const int n = std::clamp(json_get_int(line, "n", 200), 1, kCohListMax);
  const int frame_min = json_get_int(line, "frame_min", -1);
  // The frame filter picks among the newest n records; it does not widen them.
  send_ring_listing(id, n, kCohBudget, gl_renderer_coh_total(), "", [&](DebugReplyBlock* b, bool* first, u64 i) {
    GlCohRecord r{};
    if (!gl_renderer_coh_get(i, &r)) return;
    // The sign is tested before the cast: the default -1 would turn into 4294967295 and filter out
    // the lower frame numbers.
    if (frame_min >= 0 && r.frame < static_cast<u32>(frame_min)) return;
    add_element(b, first, "[%llu,%u,\"%s\",%d,%d,%d,%d]", ull(i), r.frame, coh_kind(r.kind), r.x0, r.y0, r.x1, r.y1);
  });
}

void handle_gl_present_ring(int id, const char* line) {
  const int n = std::clamp(json_get_int(line, "n", 300), 1, kPresListMax);
  char now[32];
  // One clock reading serves the whole listing. The member needs at most 20 characters and the
  // NUL, so 32 bytes hold it.
  std::snprintf(now, sizeof now, ",\"now_ms\":%u", gl_sdl_ticks_ms());
  send_ring_listing(id, n, kGlPresBudget, gl_renderer_pres_total(), now, [](DebugReplyBlock* b, bool* first, u64 i) {
    GlPresRecord r{};
    if (!gl_renderer_pres_get(i, &r)) return;
    add_element(b, first, "[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]", ull(i),
                r.frame, gl_present_kind(r.kind), r.time_ms, r.src_x, r.src_y, r.src_w, r.src_h, r.vp_x, r.vp_y,
                r.vp_w, r.vp_h, r.centre_rgb[0], r.centre_rgb[1], r.centre_rgb[2], r.gl_error, r.src_rgb[0],
                r.src_rgb[1], r.src_rgb[2], r.src_sampled);
  });
}

void handle_present_ring(int id, const char* line) {
  const int n = std::clamp(json_get_int(line, "n", 300), 1, static_cast<int>(kPresentRingCapacity));
  send_ring_listing(id, n, kPresBudget, present_ring_total(), "", [](DebugReplyBlock* b, bool* first, u64 i) {
    PresentRingRecord r{};
    if (!present_ring_get(i, &r)) return;
    add_element(b, first, "[%llu,%u,\"%s\",%u,%u,%u,%u,%u,%u,%d,%u,%u,%u]", ull(i), r.frame,
                host_present_kind(r.kind), r.output_width, r.display_width, r.rows, r.ws_game_mode, r.ws_native_43,
                r.wide_fallback, r.frames_since_ws, r.nw_extra, r.ws_counter_a, r.ws_counter_b);
  });
}

void handle_frame_perf(int id, const char*) {
  GlPerfAggregate all{}, wide{}, narrow{};
  // The first argument selects the frames: -1 for the "all" section, 1 for wide frames, 0 for 4:3.
  const u64 samples = gl_renderer_perf_aggregate(-1, &all);
  // Just the overall count decides on the error. If the frames were all wide, narrow_n is 0 and
  // the reply still goes out, with "n":0 in a4_3.
  if (samples == 0)
    return send_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
  const u64 wide_n = gl_renderer_perf_aggregate(1, &wide);
  const u64 narrow_n = gl_renderer_perf_aggregate(0, &narrow);
  double tex_frac = 0.0;
  gl_renderer_perf_prim_split(&tex_frac);
  u64 batch[8] = {};
  gl_renderer_batch_diag(batch);
  // The position of a figure in v depends on the selector. The reply labels v[1] total_ms_max
  // under "all" but emu_cpu_ms_avg in the other two sections, and v[7] is mirror_gpu_ms_avg for
  // wide frames but cpu_flush_ms_avg for 4:3. Check each argument list before reusing an index.
  const double* a = all.v;
  const double* w = wide.v;
  const double* q = narrow.v;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"samples\":%llu,\"wide_frames\":%llu,\"frames_4_3\":%llu,\"tex_frac\":%.3f,"
      "\"ws_ablate\":%d,\"batch_diag\":[%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu],"
      "\"all\":{\"total_ms_avg\":%.3f,\"total_ms_max\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"present_wall_ms_avg\":%.3f,"
      "\"scene_gpu_ms_avg\":%.3f,\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"present_gpu_ms_max\":%.3f,"
      "\"prims_avg\":%.0f},"
      "\"wide_16_9\":{\"n\":%llu,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
      "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
      "\"mirror_gpu_ms_avg\":%.3f,\"mirror_gpu_ms_max\":%.3f,\"canon_gpu_ms_avg\":%.3f,\"mirror_passes_avg\":%.1f,"
      "\"mirror_pass_us\":%.3f,\"cpu_flush_ms_avg\":%.3f,\"cpu_wide_ms_avg\":%.3f,\"batches_avg\":%.1f,"
      "\"wide_sets_avg\":%.1f,\"fbo_creates_avg\":%.2f},"
      "\"a4_3\":{\"n\":%llu,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
      "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
      "\"cpu_flush_ms_avg\":%.3f,\"batches_avg\":%.1f}}",
      id, ull(samples), ull(wide_n), ull(narrow_n), tex_frac, gl_renderer_get_ws_ablate(), ull(batch[0]),
      ull(batch[1]), ull(batch[2]), ull(batch[3]), ull(batch[4]), ull(batch[5]), ull(batch[6]), ull(batch[7]), a[0],
      a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], ull(wide_n), w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8],
      w[9], w[10], w[11], w[12], w[13], w[14], w[15], w[16], ull(narrow_n), q[0], q[1], q[2], q[3], q[4], q[5], q[6],
      q[7], q[8]);
}

void handle_gl_ws_ablate(int id, const char* line) {
  const int mode = json_get_int(line, "mode", -1);
  // Without "mode", or with a negative one, the command is a plain query. The reply reads the
  // value back from the renderer instead of echoing the request.
  if (mode >= 0) gl_renderer_set_ws_ablate(mode);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gl_renderer_get_ws_ablate());
}

void handle_gl_interp(int id, const char*) {
  // The outputs start at zero, so one that the two calls below leave alone is reported as 0.
  int enabled = 0, suspended = 0, flip_aware = 0;
  u32 history = 0, period = 0;
  double host_hz = 0.0, target_hz = 0.0;
  u64 swaps = 0, captures = 0, duplicates = 0;
  gl_renderer_interpolation_diag(&enabled, &suspended, &history, &host_hz, &target_hz, &swaps);
  gl_renderer_interpolation_source_diag(&flip_aware, &period, &captures, &duplicates);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%u,\"host_hz\":%.3f,\"target_hz\":%.3f,"
      "\"swaps\":%llu,\"source\":\"%s\",\"flip_period\":%u,\"captures\":%llu,\"duplicates\":%llu}",
      id, enabled, suspended, history, host_hz, target_hz, ull(swaps), flip_aware ? "flip" : "vblank", period,
      ull(captures), ull(duplicates));
}

void handle_gl_wide_fast(int id, const char* line) {
  const int on = json_get_int(line, "on", -1);
  if (on >= 0) gl_renderer_set_wide_fast(on);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_get_wide_fast());
}

void handle_gl_texwin_batch(int id, const char* line) {
  const int on = json_get_int(line, "on", -1);
  // As with gl_wide_fast, 0 is a real setting, so a missing "on" is read as -1, which leaves the
  // switch alone and reports its present value.
  if (on >= 0) gl_renderer_set_texture_window_batching(on);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_get_texture_window_batching());
}

// Answers nothing at all: the client sees the connection close.
void handle_synth_recurse(int, const char*) {}

void handle_gl_fbo_peek(int id, const char* line) {
  const int x = json_get_int(line, "x", 0);
  const int y = json_get_int(line, "y", 0);
  const int w = std::clamp(json_get_int(line, "w", 8), 1, kPeekSideMax);
  const int h = std::clamp(json_get_int(line, "h", 1), 1, kPeekSideMax);
  // 128 * 128 pixels of two bytes put 32768 bytes on the stack. The clamps above keep w * h within
  // the array.
  u16 pixels[kPeekSideMax * kPeekSideMax];
  // x and y are not clamped; the peek itself turns down a bad rectangle. This comes before the
  // block is opened, so the error is the sole reply.
  if (!gl_renderer_fbo_peek(x, y, w, h, pixels)) return send_error(id, "GL pipeline inactive or rect out of range");
  u32 stale = 0;
  s32 pending[5] = {}, pack[5] = {};
  gl_renderer_diag(&stale, pending, pack);
  DebugReplyBlock b;
  // Four hex digits per pixel plus 256 bytes for the rest: 8 by 1 gives 288. The cast comes first
  // so that the product is computed in size_t.
  if (!debug_reply_block_open_or_error(&b, id, static_cast<size_t>(w) * h * 4 + 256, "alloc failed")) return;
  debug_reply_block_add(&b,
                        "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"gpu_dirty\":%u,"
                        "\"pending\":[%d,%d,%d,%d,%d],\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"",
                        id, x, y, w, h, stale, pending[0], pending[1], pending[2], pending[3], pending[4], pack[0],
                        pack[1], pack[2], pack[3], pack[4]);
  for (int i = 0; i < w * h; ++i) {
    // High byte first, so a pixel 0x1234 reads 1234 in the text, the same digit order as
    // vram_peek.
    debug_reply_block_add_hex_byte(&b, static_cast<u8>(pixels[i] >> 8));
    debug_reply_block_add_hex_byte(&b, static_cast<u8>(pixels[i]));
  }
  debug_reply_block_add(&b, "\"}");
  debug_reply_block_send(&b);
}

void handle_gl_vram_diff(int id, const char*) {
  u32 count = 0;
  // The box starts inside out, its minimum at 1024,512 and its maximum at -1,-1, so a box that is
  // left untouched can be told from a real one.
  s32 box[4] = {1024, 512, -1, -1};
  s32 positions[kDiffSamples * 2] = {};
  u16 values[kDiffSamples * 2] = {};
  const int result = gl_renderer_vram_diff(&count, box, positions, values);
  // A positive result is the number of samples plus one: 1 is a comparison without samples, 9 has
  // eight. Zero or less is reported as an inactive pipeline.
  if (result <= 0) return send_error(id, "GL pipeline inactive");
  const int samples = std::min(result - 1, kDiffSamples);
  u32 stale = 0;
  gl_renderer_diag(&stale, nullptr, nullptr);
  char list[kDiffSampleText];
  size_t used = 0;
  list[0] = '\0';
  for (int i = 0; i < samples; ++i) {
    const int n = std::snprintf(list + used, sizeof list - used, "%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "",
                                positions[2 * i], positions[2 * i + 1], values[2 * i], values[2 * i + 1]);
    // snprintf may have written part of a sample; putting the NUL back at used drops it and keeps
    // the list valid JSON.
    if (n < 0 || static_cast<size_t>(n) >= sizeof list - used) {
      list[used] = '\0';
      break;
    }
    used += static_cast<size_t>(n);
  }
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%u,\"samples_xy_fbo_cpu\":[%s]}", id,
      count, box[0], box[1], box[2], box[3], stale, list);
}
