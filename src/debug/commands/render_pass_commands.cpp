// Handlers of the render-pass, stereo and VR commands: statistics of the
// extra passes run under a checkpoint of guest state and their GL side, the
// stereo pairs built from them, dump arming for both, and the OpenXR layer,
// which this build has no runtime for (its records stay zero and enabling it
// is refused).
#include "core/json_escape.h"
#include "debug/debug_command_handlers.h"
#include "debug/debug_reply_block.h"
#include "dyncode/interpreter.h"
#include "frontend/input/controller_sources.h"
#include "geometry/render_pass_transaction.h"
#include "render_gl/gl_pass_journal.h"
#include "render_gl/gl_pass_refusal.h"
#include "render_gl/gl_pass_transaction.h"
#include "render_gl/gl_render_pass.h"
#include "render_gl/gl_stereo.h"
#include "render_gl/openxr_bridge.h"
#include "render_gl/openxr_layer.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using ull = unsigned long long;

// The escaped abort detail, at most this many bytes with its NUL.
constexpr size_t kAbortDetailBytes = 1152;
// The capture list of stereo_stats.
constexpr size_t kCaptureListBytes = 32768;
// render_pass_stats: room for every member at its widest, the escaped
// failure texts and the 1152-byte abort detail included.
constexpr size_t kPassStatsBlock = 16384;
// openxr_hands: the head and four poses at nine decimals.
constexpr size_t kHandsBlock = 4096;
// Dump directory argument buffer.
constexpr unsigned kDumpPathBytes = 400;
// stereo_dump's count range.
constexpr int kStereoDumpMax = 100;

// A text inserted into a reply: escaped, an unset one empty. Reason texts
// may carry a GL driver's message, quotes and all.
std::string escaped(const char* text) {
  // The result is returned by value. Callers use its c_str() inside one call expression, where the
  // temporary lives long enough; keeping that pointer for a later statement would leave it
  // dangling.
  std::string out;
  if (text) json_escape_append(out, text);
  return out;
}

// The dump directory of render_pass_dump and stereo_dump, made when missing:
// false when absent, longer than size - 2 characters (refused rather than
// made under a shortened name) or outside the working directory (the renderer
// writes its pictures there later, so the folder is checked and made now).
bool dump_dir_arg(const char* line, char* path, unsigned size) {
  // The tests run from left to right, so the folder is made only for a path that is present and
  // short enough. With the 400-byte buffer the longest accepted path has 398 characters. Callers
  // answer "missing path" for each of the three failures.
  return json_get_str(line, "path", path, size) && std::strlen(path) + 2 <= size && debug_make_dir(path);
}

// Adds one member to the open reply of render_pass_stats. Both forms end in a comma, because the
// caller always adds another member after it.
void add_last_failure(DebugReplyBlock* b, const RenderPassAttempt& f) {
  // A null reason is the mark for "no failure so far"; the other fields are not looked at then.
  if (!f.reason) {
    debug_reply_block_add(b, "\"last_failure\":null,");
    return;
  }
  // The names in the reply do not all follow the field names, so pair them by position. For
  // example, requested_w carries capture_w, capture_w carries blend_w, generation carries back_set
  // and open_gen carries capture_requested. Sorting the arguments by name would silently swap
  // values.
  const GlPassBeginDiag& g = f.renderer;
  debug_reply_block_add(b,
      "\"last_failure\":{\"reason\":\"%s\",\"attempt\":%llu,\"plan\":%llu,\"guest_cycle\":%llu,\"status\":%u,"
      "\"alpha_q16\":%u,\"struct_size\":%u,\"rect\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u},\"gl\":{\"reason\":\"%s\","
      "\"resource\":\"%s\",\"status\":%u,\"active\":%u,\"open_gen\":%u,\"generation\":%u,\"valid\":%u,\"promoted\":%u,"
      "\"hr_scale\":%u,\"out_scale\":%u,\"source_path\":%u,\"wide\":%u,\"requested_w\":%u,\"requested_h\":%u,"
      "\"capture_w\":%u,\"capture_h\":%u,\"generation_rect\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d},\"fbo_status\":%u,"
      "\"gl_error_before\":%u,\"gl_error\":%u}},",
      escaped(f.reason).c_str(), ull(f.attempt), ull(f.plan), ull(f.guest_cycle), f.status, f.alpha_q16, f.struct_size,
      f.x, f.y, f.w, f.h, escaped(g.reason).c_str(), escaped(g.gl_step).c_str(), g.refusal_code, g.already_open,
      g.capture_requested, g.back_set, g.back_valid, g.back_presentable, g.full_scale, g.scale, g.source_is_wide,
      g.wide_capture, g.capture_w, g.capture_h, g.blend_w, g.blend_h, g.back_x, g.back_y, g.back_w, g.back_h,
      g.fbo_status, g.gl_error_before, g.gl_error_after);
}

void send_openxr_stats(int id) {
  // Zeroed first, so that a member the call leaves alone reads as 0 or as a null text. A null
  // stage is then sent as "off", while a null runtime or failure text is sent as an empty string.
  PsxOpenXrStats s{};
  psx_openxr_stats(&s);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"compiled\":%u,\"enabled\":%u,\"initialized\":%u,\"running\":%u,\"state\":%u,"
      "\"tracking\":%u,\"frame_open\":%u,\"result\":%d,\"stage\":\"%s\",\"runtime\":\"%s\",\"last_failure\":\"%s\","
      "\"last_failure_result\":%d,\"view_flags\":%u,\"waits\":%llu,\"submitted\":%llu,\"empty\":%llu,\"failures\":%llu,"
      "\"predicted_time\":%llu,\"ipd_m\":%.6f,\"units_per_meter\":%.6f,\"gl_version\":%llu,\"min_gl_version\":%llu,"
      "\"max_gl_version\":%llu,\"swapchain_format\":%lld,\"submitted_layer\":%u,\"quad_submitted\":%u,"
      "\"submitted_source\":%u,\"native_submitted\":%u,\"submitted_native_frame\":%llu,\"quad_distance_m\":%.6f,"
      "\"quad_width_m\":%.6f,\"quad_height_m\":%.6f,\"losses\":%llu}",
      id, s.compiled, s.enabled, s.initialized, s.running, s.state, s.tracking, s.frame_open, s.result,
      s.stage ? escaped(s.stage).c_str() : "off", escaped(s.runtime).c_str(), escaped(s.last_failure).c_str(),
      s.last_failure_result, s.view_flags, ull(s.waits), ull(s.submitted), ull(s.empty), ull(s.failures),
      ull(s.predicted_time), s.ipd_m, s.units_per_meter, ull(s.gl_version), ull(s.min_gl_version),
      ull(s.max_gl_version), static_cast<long long>(s.swapchain_format), s.submitted_layer, s.quad_submitted,
      s.submitted_source, s.native_submitted, ull(s.submitted_native_frame), s.quad_distance_m, s.quad_width_m,
      s.quad_height_m, ull(s.losses));
}

// Sends one element of the eyes array. The caller passes the separator as lead, empty for the
// first eye and a comma for the second, since this function cannot know its place in the list.
void send_eye(const char* lead, int eye, const PsxOpenXrEyeView& v) {
  debug_server_send_fmt(
      "%s{\"eye\":%d,\"position_m\":[%.6f,%.6f,%.6f],\"orientation_xyzw\":[%.6f,%.6f,%.6f,%.6f],"
      "\"fov_lrud\":[%.6f,%.6f,%.6f,%.6f],\"rotation_q12\":[%d,%d,%d,%d,%d,%d,%d,%d,%d],\"translation\":[%d,%d,%d],"
      "\"projection_q16\":[%d,%d,%d,%d]}",
      lead, eye, v.position_m[0], v.position_m[1], v.position_m[2], v.orientation_xyzw[0], v.orientation_xyzw[1],
      v.orientation_xyzw[2], v.orientation_xyzw[3], v.fov_lrud[0], v.fov_lrud[1], v.fov_lrud[2], v.fov_lrud[3],
      v.rotation_q12[0], v.rotation_q12[1], v.rotation_q12[2], v.rotation_q12[3], v.rotation_q12[4],
      v.rotation_q12[5], v.rotation_q12[6], v.rotation_q12[7], v.rotation_q12[8], v.translation[0], v.translation[1],
      v.translation[2], v.projection_q16[0], v.projection_q16[1], v.projection_q16[2], v.projection_q16[3]);
}

// Decodes the first 24 bytes of a capture's meta data into six signed numbers, stored with the
// lowest byte first. The caller sends the first three as one eye's offset and the last three as
// the other's.
void eye_views(const u8* meta, s32 out[6]) {
  // The bytes 10 FF FF FF (hex) combine to 0xFFFFFF10, which is -240. Each byte is widened to u32
  // before it is shifted, because a byte of 0x80 or more moved up by 24 bits would not fit a
  // signed int.
  for (int i = 0; i < 6; ++i)
    out[i] = static_cast<s32>(static_cast<u32>(meta[4 * i]) | static_cast<u32>(meta[4 * i + 1]) << 8 |
                              static_cast<u32>(meta[4 * i + 2]) << 16 | static_cast<u32>(meta[4 * i + 3]) << 24);
}

}  // namespace

// Takes its figures from the pass statistics, the GL counters and the record of the last span
// failure, then builds one JSON object piece by piece in a block and sends it whole. Each piece
// before the last ends in a comma, so pieces can be added between them but not after the last.
void handle_render_pass_stats(int id, const char*) {
  RenderPassStats s{};
  render_pass_get_stats(&s);
  u64 gl[10] = {};
  gl_renderer_pass_diag(gl);
  u64 image_bytes = 0;
  // Called here and not inside the argument list below, because it also fills image_bytes. C++
  // does not fix the order in which arguments are evaluated, so the byte count could be read
  // before it was set.
  const u32 images = gl_renderer_pass_image_textures(&image_bytes);
  DirtySpanFailure span{};
  dirty_ram_span_last_failure(&span);
  DebugReplyBlock b;
  // On failure the helper has already answered the client, so the handler only returns.
  if (!debug_reply_block_open_or_error(&b, id, kPassStatsBlock, "alloc failed")) return;

  // The dropped counters are indexed in the order spu, cd, timer, dma, gpu, other, so dropped[3]
  // is the dma count. The order here must stay in step with the code that counts them.
  debug_reply_block_add(&b, 
      "{\"id\":%d,\"ok\":true,\"plans\":%llu,\"planned\":%llu,\"wanted\":%llu,\"refused\":%llu,\"passes\":%llu,"
      "\"aborted\":%llu,\"discarded\":%llu,\"watchdog\":%llu,\"vram_leaks\":%llu,\"nesting_repairs\":%llu,"
      "\"verify_checks\":%llu,\"verify_mismatch\":%llu,\"dropped\":{\"spu\":%llu,\"cd\":%llu,\"timer\":%llu,"
      "\"dma\":%llu,\"gpu\":%llu,\"other\":%llu},\"last_pass_ms\":%.3f,\"avg_pass_ms\":%.3f,\"avg_begin_ms\":%.3f,"
      "\"avg_guest_ms\":%.3f,\"avg_end_ms\":%.3f,\"avg_restore_ms\":%.3f,\"guest_cycles_last\":%llu,\"disabled\":%u,",
      id, ull(s.plans), ull(s.planned), ull(s.wanted), ull(s.refused), ull(s.passes), ull(s.aborted),
      ull(s.discarded), ull(s.watchdog), ull(s.vram_leaks), ull(s.nesting_repairs), ull(s.verify_checks),
      ull(s.verify_mismatch), ull(s.dropped[0]), ull(s.dropped[1]), ull(s.dropped[2]), ull(s.dropped[3]),
      ull(s.dropped[4]), ull(s.dropped[5]), s.last_pass_ms, s.avg_pass_ms, s.avg_begin_ms, s.avg_guest_ms,
      s.avg_end_ms, s.avg_restore_ms, ull(s.guest_cycles_last), s.disabled);
  // The GL counters are not sent in index order: late_presents is gl[8] and comes before gl[4],
  // and cost_rewarms is gl[9] and comes before gl[7]. Check the index, not the position, when
  // changing this list.
  debug_reply_block_add(&b, 
      "\"promotions\":%llu,\"pass_presents\":%llu,\"blended_presents\":%llu,\"expired\":%llu,\"late_presents\":%llu,"
      "\"unmatched_flips\":%llu,\"early_presents\":%llu,\"cost_us\":%llu,\"cost_rewarms\":%llu,\"frame_images\":%llu,"
      "\"journaled\":%llu,\"image_textures\":%u,\"image_bytes\":%llu,\"status\":%d,\"backups_reused\":%llu,",
      ull(gl[0]), ull(gl[1]), ull(gl[2]), ull(gl[3]), ull(gl[8]), ull(gl[4]), ull(gl[5]), ull(gl[6]), ull(gl[9]),
      ull(gl[7]), ull(gl_renderer_pass_journaled()), images, ull(image_bytes), psx_mod_render_pass_status(),
      ull(gl_renderer_pass_backups_reused()));
  debug_reply_block_add(&b, 
      "\"pass_attempts\":%llu,\"argument_refused\":%llu,\"status_refused\":%llu,\"begin_refused\":%llu,"
      "\"checkpoint_refused\":%llu,\"spans\":%llu,\"span_failures\":%llu,",
      ull(s.pass_attempts), ull(s.argument_refused), ull(s.status_refused), ull(s.begin_refused),
      ull(s.checkpoint_refused), ull(s.spans), ull(s.span_failures));
  add_last_failure(&b, s.last_failure);
  char detail[kAbortDetailBytes];
  // The length is limited to the array, so a detail text that fills it completely without a
  // closing NUL is still read within bounds. The string_view then carries that length to the
  // escaping step.
  const size_t detail_chars = strnlen(s.last_abort_detail, sizeof s.last_abort_detail);
  json_escape_bounded(detail, sizeof detail, std::string_view(s.last_abort_detail, detail_chars));
  // The last piece: its two closing braces end span_fail and the whole reply. Here start and stop
  // come from span_start and span_end, and after comes from last_target.
  debug_reply_block_add(&b, 
      "\"last_abort_detail\":\"%s\",\"span_fail\":{\"reason\":%u,\"pc\":\"0x%08X\",\"start\":\"0x%08X\","
      "\"stop\":\"0x%08X\",\"ra\":\"0x%08X\",\"after\":\"0x%08X\",\"insns\":%llu}}",
      detail, span.reason, span.pc, span.span_start, span.span_end, span.ra, span.last_target, ull(span.insns));
  debug_reply_block_send(&b);
}

// Only arms the dump. An ok reply means that the folder exists and the request was handed to the
// renderer, not that a picture has been written.
void handle_render_pass_dump(int id, const char* line) {
  char path[kDumpPathBytes];
  if (!dump_dir_arg(line, path, sizeof path)) return send_error(id, "missing path");
  const int count = json_get_int(line, "count", 1);
  gl_renderer_pass_dump_arm(path, count);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

void handle_render_pass_refuse(int id, const char* line) {
  // Any number other than 0 becomes 1, and an absent one counts as 1. The bare command therefore
  // switches forced refusal on, and only on=0 switches it off.
  const int on = json_get_int(line, "on", 1) != 0 ? 1 : 0;
  gl_renderer_pass_force_refuse(on);
  // The status is read after the switch has been set, so the reply reflects the new setting.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"status\":%d}", id, on, psx_mod_render_pass_status());
}

// Builds the list of captures first, in a block of its own, because that is the part that can
// overflow. The main reply is sent only once the list is complete, so the client gets either a
// full answer or a single error.
void handle_stereo_stats(int id, const char*) {
  GlStereoCapture captures[kGlStereoCaptureRecords];
  const u32 n = gl_renderer_stereo_capture_records(captures, kGlStereoCaptureRecords);
  DebugReplyBlock list;
  if (!debug_reply_block_open_or_error(&list, id, kCaptureListBytes, "alloc failed")) return;
  // Remembers whether everything so far fitted. The first failed add ends the loop and also skips
  // the closing bracket, so a list cut off in the middle is never put into a reply.
  bool fits = debug_reply_block_add(&list, "[");
  // The loop is bounded by the array size as well as by n, so a returned count larger than the
  // array could not lead past its end.
  for (u32 i = 0; fits && i < n && i < kGlStereoCaptureRecords; ++i) {
    const GlStereoCapture& c = captures[i];
    s32 v[6];
    eye_views(c.meta, v);
    fits = debug_reply_block_add(&list,
                                 "%s{\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,\"left_eye\":0,"
                                 "\"right_eye\":1,\"view_offset\":[[%d,%d,%d],[%d,%d,%d]]}",
                                 i ? "," : "", ull(c.frame), ull(c.cycle), static_cast<u32>(c.w),
                                 static_cast<u32>(c.h), v[0], v[1], v[2], v[3], v[4], v[5]);
  }
  fits = fits && debug_reply_block_add(&list, "]");
  if (!fits) {
    // The list must be released by hand on this path, as it will not reach the free at the end of
    // the handler.
    debug_reply_block_free(&list);
    return send_error(id, "capture metadata response overflow");
  }
  RenderStereoStats s{};
  render_stereo_get_stats(&s);
  // The two records cover different sides: s holds the counters and the last pair or failure,
  // while d describes what the GL side holds and shows, and fills the published object.
  GlStereoDiag d{};
  gl_renderer_stereo_diag(&d);
  // The list is inserted as it is, since it is already JSON and escaping would turn it into text.
  // The eye hashes go out as strings of 16 hex digits, because many JSON readers hold numbers as
  // doubles, which are exact only up to 53 bits.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"attempts\":%llu,\"pairs\":%llu,\"refused\":%llu,\"failed\":%llu,\"shed\":%llu,"
      "\"status\":%d,\"last_pair_id\":%llu,\"last_guest_cycle\":%llu,\"eye_cycles\":[%llu,%llu],"
      "\"eye_hashes\":[\"%016llx\",\"%016llx\"],\"eye_view\":[[%d,%d,%d],[%d,%d,%d]],\"last_eye\":%d,"
      "\"last_failure\":\"%s\",\"last_failed_attempt\":%llu,\"last_failed_eye\":%d,\"last_failed_reason\":\"%s\","
      "\"retained_pair_id\":%llu,\"last_pair_ms\":%.3f,\"avg_pair_ms\":%.3f,\"published\":{\"valid\":%u,"
      "\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,\"staged_mask\":%u,\"mode\":%u,"
      "\"presents\":%llu},\"captures\":%s}",
      id, ull(s.attempts), ull(s.pairs), ull(s.refused), ull(s.failed), ull(s.shed), psx_mod_render_stereo_status(),
      ull(s.last_pair_id), ull(s.last_guest_cycle), ull(s.eye_cycles[0]), ull(s.eye_cycles[1]),
      ull(s.eye_hashes[0]), ull(s.eye_hashes[1]), s.eye_view[0][0], s.eye_view[0][1], s.eye_view[0][2],
      s.eye_view[1][0], s.eye_view[1][1], s.eye_view[1][2], s.last_eye, escaped(s.last_failure).c_str(),
      ull(s.last_failed_attempt), s.last_failed_eye, escaped(s.last_failed_reason).c_str(), ull(s.retained_pair_id),
      s.last_pair_ms, s.avg_pair_ms, d.published, ull(d.front_frame), ull(d.front_cycle), d.left_w, d.left_h,
      d.building_stage, d.presentation, ull(d.stereo_presents), list.data);
  // Freed only after the send, which reads the text through list.data.
  debug_reply_block_free(&list);
}

void handle_stereo_dump(int id, const char* line) {
  char path[kDumpPathBytes];
  if (!dump_dir_arg(line, path, sizeof path)) return send_error(id, "missing path");
  const int count = json_get_int(line, "count", 1);
  // The folder has already been made when the count is checked, so a refused count can leave an
  // empty folder behind. No dump is armed in that case.
  if (count < 1 || count > kStereoDumpMax) return send_error(id, "count must be 1..100");
  gl_renderer_stereo_dump_arm(path, count);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

void handle_openxr_stats(int id, const char*) { send_openxr_stats(id); }

// The reply is sent in four pieces: the head that opens the eyes array, one object for each eye,
// and the closing brackets. All of them come from one snapshot, so both eyes belong to the same
// reading.
void handle_openxr_views(int id, const char*) {
  PsxOpenXrStats s{};
  psx_openxr_stats(&s);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"predicted_time\":%llu,\"submitted_pair_id\":%llu,\"submitted_guest_cycle\":%llu,"
      "\"submitted_predicted_time\":%llu,\"eyes\":[",
      id, ull(s.predicted_time), ull(s.submitted_pair_id), ull(s.submitted_guest_cycle),
      ull(s.submitted_predicted_time));
  send_eye("", 0, s.eyes[0]);
  send_eye(",", 1, s.eyes[1]);
  debug_server_send_line("]}");
}

void handle_openxr_control(int id, const char* line) {
  // The recentre happens first, and stays done when the enable is refused.
  if (json_get_int(line, "recenter", 0) != 0) psx_mod_openxr_recenter();
  // A negative number, the default included, leaves the layer as it is. 0 asks for off, and any
  // positive number is passed on as 1. With neither argument the command answers just like
  // openxr_stats.
  const int enable = json_get_int(line, "enable", -1);
  if (enable >= 0 && !psx_mod_openxr_enable(enable != 0 ? 1 : 0))
    return send_error(id, "OpenXR enable refused (not compiled or rendering)");
  // The full statistics are sent after the change, so the client sees the resulting state without
  // asking again.
  send_openxr_stats(id);
}

void handle_openxr_input(int id, const char*) {
  PsxOpenXrInput in{};
  // The size is filled in before the call, because the record is passed in as well as filled out.
  // Keep this line ahead of the snapshot.
  in.struct_size = sizeof in;
  psx_openxr_input_snapshot(&in);
  // The last member, p1_source, is not part of the snapshot: it asks the controller code whether a
  // source is present for index 0.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"active\":[%u,%u],"
      "\"stick\":[[%.6f,%.6f],[%.6f,%.6f]],\"trigger\":[%.6f,%.6f],\"squeeze\":[%.6f,%.6f],\"trigger_active\":[%u,%u],"
      "\"squeeze_active\":[%u,%u],\"buttons\":[%u,%u],\"buttons_active\":[%u,%u],\"p1_source\":%d}",
      id, ull(in.sequence), in.synthetic, in.focused, in.active[0], in.active[1], double(in.stick[0][0]),
      double(in.stick[0][1]), double(in.stick[1][0]), double(in.stick[1][1]), double(in.trigger[0]),
      double(in.trigger[1]), double(in.squeeze[0]), double(in.squeeze[1]), in.trigger_active[0], in.trigger_active[1],
      in.squeeze_active[0], in.squeeze_active[1], in.buttons[0], in.buttons[1], in.buttons_active[0],
      in.buttons_active[1], mod_controller_source_present(0) ? 1 : 0);
}

void handle_openxr_hands(int id, const char*) {
  PsxOpenXrHands h{};
  h.struct_size = sizeof h;
  // This snapshot can fail, unlike the one in openxr_input, and it is taken before the block is
  // opened, so the error path has nothing to release.
  if (!psx_openxr_hands(&h)) return send_error(id, "hand snapshot unavailable");
  DebugReplyBlock b;
  if (!debug_reply_block_open_or_error(&b, id, kHandsBlock, "alloc failed")) return;
  debug_reply_block_add(&b, 
      "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"origin_valid\":%u,"
      "\"predicted_time\":%llu,\"age_ms\":%u,\"origin_position_m\":[%.9f,%.9f,%.9f],"
      "\"origin_orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f],\"pose\":[",
      id, ull(h.sequence), h.synthetic, h.focused, h.origin_valid, ull(h.predicted_time), h.age_ms,
      h.origin_position[0], h.origin_position[1], h.origin_position[2], h.origin_orientation[0],
      h.origin_orientation[1], h.origin_orientation[2], h.origin_orientation[3]);
  // Builds two arrays of two poses. The first pose of a hand opens its bracket, with a comma
  // before it for the second hand, and the second pose closes it. The result has the form
  // [[a,b],[c,d]], indexed by hand and then by k.
  for (int hand = 0; hand < 2; ++hand)
    for (int k = 0; k < 2; ++k) {
      const PsxOpenXrPose& p = h.pose[hand][k];
      debug_reply_block_add(&b, 
          "%s{\"active\":%u,\"flags\":%u,\"position_m\":[%.9f,%.9f,%.9f],\"orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f]}%s",
          k == 0 ? (hand ? ",[" : "[") : ",", p.active, p.flags, double(p.position[0]), double(p.position[1]),
          double(p.position[2]), double(p.orientation[0]), double(p.orientation[1]), double(p.orientation[2]),
          double(p.orientation[3]), k == 1 ? "]" : "");
    }
  // Closes the outer pose array, which the head left open, and then the reply object.
  debug_reply_block_add(&b, "]}");
  debug_reply_block_send(&b);
}
