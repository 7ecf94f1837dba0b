// Handlers of the GPU inspection commands: display and drawing registers,
// raw VRAM pixels, the GP0 counters and capture rings, the transfer
// histories, the shaded-quad capture, the kernel-bless counters and the
// dispatch tail. Lists are written into a buffer of a fixed size and stop
// once the text reaches the command's bound, so the closing brackets always
// fit and a cut list is still valid JSON.
#include "debug/debug_command_handlers.h"
#include "debug/debug_reply_block.h"
#include "debug/frame_recorder.h"
#include "core/code_tracking.h"
#include "dyncode/fntrace_ring.h"
#include "geometry/widescreen_hooks.h"
#include "gpu/gpu_core.h"
#include "gpu/gpu_diagnostics.h"

#include <algorithm>
#include <cstdio>

namespace {

using ull = unsigned long long;

// gpu_state: room for every field at its widest (about 3 KiB).
constexpr size_t kStateBlock = 8192;
// vram_peek: the largest side of the peeked rectangle.
constexpr int kPeekSideMax = 128;
// disp_ring: bytes a record may take, and the room kept for head and close.
constexpr size_t kDispEntryBytes = 130;
constexpr size_t kDispHeadBytes = 256;
// Must stay below kDispHeadBytes: with no records the limit is 256 - 200 = 56, and a larger value
// here would make that unsigned subtraction wrap.
constexpr size_t kDispCloseBytes = 200;
// gp1_dump: records of the GP1 trace ring, bytes per record, block ceiling.
constexpr size_t kGp1RingRecords = 524288;
constexpr size_t kGp1EntryBytes = 512;
// This is 128 MiB. At 512 bytes a record the ceiling takes hold from a count of 262144.
constexpr size_t kGp1BlockMax = size_t(128) << 20;
// gpu_frame_dump: bytes per packet and the head kept.
constexpr size_t kFrameDumpPacketBytes = 400;
constexpr size_t kFrameDumpHeadBytes = 256;
// a0_history and c0_history: one 64 KiB block each, and the bound below which
// the next element is written.
constexpr size_t kHistoryBlock = 65536;
// Leaves 500 bytes of the block for an entry begun just under the bound, with its stack words, and
// for the closing "]}". Adding fields to an entry or raising GPU_A0_STACK_WORDS eats into that.
constexpr size_t kA0Limit = 65036;
// Leaves 300 bytes. The widest c0 entry takes under 200, so one begun just under the bound still
// fits together with the closing "]}".
constexpr size_t kC0Limit = 65236;
// get_quads and gpu_opcodes.
constexpr size_t kQuadsBlock = 8192;
// Leaves 256 bytes; a quad with eight 11-character coordinates takes 154.
constexpr size_t kQuadsLimit = 7936;
// 256 members of up to 18 characters would need 4608 bytes, more than this block, hence the check
// in the loop of handle_gpu_opcodes.
constexpr size_t kOpcodesBlock = 4096;
// The room an opcode member may take ("0xFF":4294967295, and the comma) plus
// the closing "}}".
constexpr size_t kOpcodeMemberBytes = 20;

}  // namespace

// The figures are gathered first and the block is opened afterwards, so even when the allocation
// fails the GPUSTAT read has taken place. The reply is then joined from pieces that each end in a
// comma, except the last; a new piece has to keep to that.
void handle_gpu_state(int id, const char*) {
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  // The guest's own read: it counts for the GPU's poll workaround.
  const u32 gpustat = gpu_read_gpustat();
  int hx1 = 0, hx2 = 0, vy1 = 0, vy2 = 0, hres1 = 0, hres2 = 0;
  gpu_get_crtc_debug(&hx1, &hx2, &vy1, &vy2, &hres1, &hres2);
  GpuDrawArea area{};
  gpu_get_draw_area(&area);
  u64 nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
  gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
  const u64 writes = gpu_get_gp0_count();
  int split = 0, age_left = 0, age_right = 0;
  gpu_vertical_split_debug(&split, &age_left, &age_right);
  GpuWsDebugInfo ws{};
  gpu_ws_get_debug(&ws, 0);

  DebugReplyBlock b;
  if (!debug_reply_block_open_or_error(&b, id, kStateBlock, "alloc failed")) return;
  // "depth" is worked out from the depth24 flag, 24 when set and 15 otherwise; the flag follows as
  // a member of its own.
  debug_reply_block_add(&b,
                        "{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,"
                        "\"screen_offset_y\":%d,\"depth\":%d,\"depth24\":%d,\"disabled\":%d,",
                        id, d.display_x, d.display_y, d.width, d.height, d.screen_offset_y, d.depth24 ? 24 : 15,
                        d.depth24, d.disabled);
  debug_reply_block_add(&b, "\"h_display\":[%d,%d],\"v_display\":[%d,%d],\"hres1\":%d,\"hres2\":%d,", hx1, hx2, vy1,
                        vy2, hres1, hres2);
  debug_reply_block_add(&b,
                        "\"gpustat\":\"0x%08X\",\"gp0_writes\":%llu,\"gp0_nop\":%llu,\"gp0_fill\":%llu,"
                        "\"gp0_draw\":%llu,\"gp0_env\":%llu,\"gp0_copy\":%llu,",
                        gpustat, ull(writes), ull(nop), ull(fill), ull(draw), ull(env), ull(copy));
  debug_reply_block_add(&b, "\"draw_area\":[%u,%u,%u,%u],\"draw_offset\":[%d,%d],",
                        static_cast<u32>(area.draw_area_left), static_cast<u32>(area.draw_area_top),
                        static_cast<u32>(area.draw_area_right), static_cast<u32>(area.draw_area_bottom),
                        area.draw_offset_x, area.draw_offset_y);
  debug_reply_block_add(&b, "\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},", split, age_left,
                        age_right);
  // Opens the "ws" object, which stays open through the next four pieces. Several keys differ from
  // the fields behind them: "configured" is projection_active, "active" is widening_now, and
  // "squash" lists den before num.
  debug_reply_block_add(&b,
                        "\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,"
                        "\"x_margin\":%d,\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,"
                        "\"view_anchor\":%d,\"view_left\":%d,\"view_right\":%d,\"view_shift\":%d,"
                        "\"view_padding\":[%d,%d],",
                        ws.projection_active, ws.widening_now, ws.game_mode, ws.native_43, ws.margin,
                        ws.activation_margin, ws.den, ws.num, ws.mode, ws.nw_extra, ws.view_anchored, ws.view_left,
                        ws.view_right, ws.view_shift, ws.view_pad_left, ws.view_pad_right);
  // cur_frame is sent with 64 bits and the other frame numbers with 32, so a comparison between
  // them has to use its low 32 bits. Keys and fields differ here too: last_3d_frame comes from
  // bg_phase_frame and gte_verts from prev_projection_count.
  debug_reply_block_add(&b,
                        "\"bg2d_generations\":%u,\"cur_frame\":%llu,\"last_tag_frame\":%u,\"last_3d_frame\":%u,"
                        "\"gte_verts\":%u,\"last_world3d_frame\":%u,\"ovh_prims\":%u,\"last_ovh_frame\":%u,",
                        static_cast<u32>(ws.bg_layer_begins), ull(ws.frame_count),
                        static_cast<u32>(ws.sprite_tag_frame), static_cast<u32>(ws.bg_phase_frame),
                        static_cast<u32>(ws.prev_projection_count), static_cast<u32>(ws.dense_consecutive_frame),
                        static_cast<u32>(ws.wide_geometry_prev_polygons), static_cast<u32>(ws.wide_geometry_frame));
  debug_reply_block_add(&b,
                        "\"auto_ui\":{\"configured\":%d,\"in_place\":%d,\"dense\":%d,\"ot_rank\":%u,"
                        "\"candidates\":%llu,\"transforms\":%llu},",
                        ws.auto_ui_squash, ws.auto_ui_in_place, ws.dense, static_cast<u32>(ws.selected_rank),
                        ull(ws.auto_ui_candidates), ull(ws.auto_ui_transforms));
  // The reply names these counters by position, so the indices 0 to 7 must keep the order in which
  // the GPU side counts them.
  const u64* c = ws.cone_counters;
  debug_reply_block_add(&b,
                        "\"aspect_cone\":{\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,"
                        "\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,"
                        "\"outside_reject\":%llu,\"queue_reject\":%llu,\"queue_highwater\":[%u,%u,%u]},",
                        ull(c[0]), ull(c[1]), ull(c[2]), ull(c[3]), ull(c[4]), ull(c[5]), ull(c[6]), ull(c[7]),
                        ws.cone_queue_max[0], ws.cone_queue_max[1], ws.cone_queue_max[2]);
  // The three closing braces end terrain_angle, "ws" and the reply itself, in that order.
  debug_reply_block_add(&b,
                        "\"terrain_angle\":{\"calls\":%llu,\"identity_43\":%llu,\"max_vanilla\":%u,"
                        "\"max_widened\":%u}}}",
                        ull(ws.angle_sites_seen), ull(ws.angle_sites_vanilla), ws.angle_imm_max,
                        ws.angle_widened_max);
  debug_reply_block_send(&b);
}

void handle_kernel_bless(int id, const char*) {
  PsxKernelBlessStats s{};
  psx_kernel_bless_stats(&s);
  // Several keys are not the field names: bodies_diverged is sent as "mismatch",
  // blessed_dispatches as "native_hits" and checks as "verifies".
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":%llu,"
      "\"verifies\":%llu,\"invalidations\":%llu,\"patch_ranges\":%llu,\"patch_skips\":%llu}",
      id, ull(s.body_count), ull(s.bodies_blessed), ull(s.bodies_diverged), ull(s.blessed_dispatches),
      ull(s.checks), ull(s.verdict_resets), ull(s.patch_range_count), ull(s.patch_ranges_skipped));
}

void handle_vram_peek(int id, const char* line) {
  const int x = json_get_int(line, "x", 0);
  const int y = json_get_int(line, "y", 0);
  const int w = std::clamp(json_get_int(line, "w", 8), 1, kPeekSideMax);
  const int h = std::clamp(json_get_int(line, "h", 1), 1, kPeekSideMax);
  DebugReplyBlock b;
  // Four digits per pixel and 128 bytes for the rest, whose widest form needs 86 with the NUL. The
  // largest request, 128 by 128, takes 65664 bytes.
  if (!debug_reply_block_open_or_error(&b, id, size_t(w) * h * 4 + 128, "alloc failed")) return;
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"", id, x, y, w, h);
  for (int r = 0; r < h; ++r)
    for (int col = 0; col < w; ++col) {
      // Unsigned sums: a negative coordinate becomes a huge one, outside
      // VRAM, so it reads 0.
      const u32 px = static_cast<u32>(x) + static_cast<u32>(col), py = static_cast<u32>(y) + static_cast<u32>(r);
      // Zero padding gives each pixel four digits, so the pixel at column col of row r starts at
      // digit 4 * (r * w + col): with w = 8, column 3 of row 1 starts at 44.
      debug_reply_block_add(&b, "%04x", gpu_vram_peek(px, py));
    }
  debug_reply_block_add(&b, "\"}");
  debug_reply_block_send(&b);
}

void handle_disp_ring(int id, const char* line) {
  // The counter is also the sequence number of the next record, so the newest one held is total -
  // 1.
  const u64 total = g_disp_tail_seq;
  const u64 held = std::min<u64>(total, PSX_DISP_TAIL_CAPACITY);
  // The count is raised to at least 1 before the cast, as a negative one would become a huge u64;
  // held then lowers it, down to 0 while the ring is empty.
  const u64 n = std::min<u64>(static_cast<u64>(std::max(json_get_int(line, "count", 64), 1)), held);
  DebugReplyBlock b;
  if (!debug_reply_block_open_or_oom(&b, id, n * kDispEntryBytes + kDispHeadBytes)) return;
  // For 64 records the block has 8576 bytes and the limit is 8376. An entry needs at most 116
  // bytes, so the 200 held back cover the last one and the closing "]}".
  const size_t limit = n * kDispEntryBytes + kDispHeadBytes - kDispCloseBytes;
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
  bool first = true;
  for (u64 s = total - n; s < total && b.used < limit; ++s) {
    // A record's slot is its sequence number modulo the capacity. Starting at total - n, with n at
    // most held, keeps the walk off slots that were overwritten or not yet filled.
    const PsxDispTailRecord& r = g_disp_tail[s % PSX_DISP_TAIL_CAPACITY];
    debug_reply_block_add(&b, "%s{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}",
                          first ? "" : ",", ull(s), ull(r.cycle), r.pc, r.ra, r.sp);
    first = false;
  }
  debug_reply_block_add(&b, "]}");
  debug_reply_block_send(&b);
}

void handle_gp1_dump(int id, const char* line) {
  // Nothing writes GP1 records, so the dump is always empty; the ring counts
  // as allocated once the server's start made its diagnostic rings.
  if (!frame_history_allocated()) {
    send_error(id, "gp1 trace not initialized");
    return;
  }
  const size_t count = std::min<size_t>(static_cast<size_t>(std::max(json_get_int(line, "count", 4096), 1)),
                                        kGp1RingRecords);
  DebugReplyBlock b;
  if (!debug_reply_block_open_or_oom(&b, id, std::min(count * kGp1EntryBytes + 256, kGp1BlockMax))) return;
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}", id);
  debug_reply_block_send(&b);
}

void handle_gpu_opcodes(int id, const char*) {
  DebugReplyBlock b;
  if (!debug_reply_block_open_or_error(&b, id, kOpcodesBlock, "alloc failed")) return;
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
  bool first = true;
  for (u32 op = 0; op < 256; ++op) {
    const u32 n = gpu_get_opcode_count(op);
    if (!n) continue;
    // Members stop where one more might not leave room to close the object.
    if (b.used + kOpcodeMemberBytes + 3 > kOpcodesBlock) break;
    // The comma depends on first and not on op, because the lowest opcodes may have been skipped
    // for a zero count.
    debug_reply_block_add(&b, "%s\"0x%02X\":%u", first ? "" : ",", op, n);
    first = false;
  }
  debug_reply_block_add(&b, "}}");
  debug_reply_block_send(&b);
}

void handle_gpu_ring_stats(int id, const char*) {
  u32 oldest = 0, newest = 0;
  // Both ends start at 0, which is what the reply shows if this call leaves them alone.
  gpu_gp0_ring_frame_span(&oldest, &newest);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"max_words\":%u,\"oldest_frame\":%u,"
      "\"newest_frame\":%u}",
      id, ull(gpu_gp0_ring_total()), gpu_gp0_ring_capacity(), gpu_gp0_ring_max_words(), oldest, newest);
}

void handle_gpu_frame_dump(int id, const char* line) {
  // The default -1 makes a missing "frame" and a negative one the same error; frame 0 is accepted.
  const int frame = json_get_int(line, "frame", -1);
  if (frame < 0) {
    send_error(id, "missing frame");
    return;
  }
  // "count" (default 8192, at most 65536) bounds the packets asked for; the
  // GP0 capture ring keeps none, so every frame dumps as an empty list.
  const size_t returned = 0;
  DebugReplyBlock b;
  const size_t size = returned * kFrameDumpPacketBytes + kFrameDumpHeadBytes;
  if (!debug_reply_block_open_or_error(&b, id, size, "alloc failed")) return;
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"frame\":%d,\"count\":%zu,\"max_words\":%u,\"entries\":[]}", id,
                        frame, returned, gpu_gp0_ring_max_words());
  debug_reply_block_send(&b);
}

void handle_a0_history(int id, const char*) {
  DebugReplyBlock b;
  if (!debug_reply_block_open_or_error(&b, id, kHistoryBlock, "OOM")) return;
  const u32 n = gpu_get_a0_count();
  // "count" is what the GPU reports, not the number of uploads listed; a list cut at the bound is
  // shorter than it.
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"count\":%u,\"uploads\":[", id, n);
  for (u32 i = 0; i < n && b.used < kA0Limit; ++i) {
    // Declared inside the loop so that each entry starts from zeros and a value a getter leaves
    // unset cannot carry over from the entry before.
    u16 x = 0, y = 0, w = 0, h = 0;
    u32 fw0 = 0, fw1 = 0, words = 0, func = 0, sp = 0, ra = 0, s1 = 0, s2 = 0, a0 = 0, a1 = 0, frame = 0;
    u32 stk[GPU_A0_STACK_WORDS] = {};
    // Three getters each supply part of one upload, so they must be given the same index.
    gpu_get_a0_history(i, &x, &y, &w, &h, &fw0, &fw1, &words);
    gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stk);
    gpu_get_a0_src(i, &s2, &a0, &a1, &frame);
    debug_reply_block_add(&b,
                          "%s{\"i\":%u,\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\","
                          "\"words\":%u,\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\","
                          "\"s2\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":[",
                          i ? "," : "", i, x, y, w, h, fw0, fw1, words, func, sp, ra, s1, s2, a0, a1, frame);
    // The entry's format left "stk" open; the "]}" after this loop closes it and then the entry.
    for (int k = 0; k < GPU_A0_STACK_WORDS; ++k) debug_reply_block_add(&b, "%s\"0x%08X\"", k ? "," : "", stk[k]);
    debug_reply_block_add(&b, "]}");
  }
  debug_reply_block_add(&b, "]}");
  debug_reply_block_send(&b);
}

void handle_c0_history(int id, const char*) {
  DebugReplyBlock b;
  if (!debug_reply_block_open_or_error(&b, id, kHistoryBlock, "OOM")) return;
  const u32 n = gpu_get_c0_count();
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"count\":%u,\"total\":%llu,\"reads\":[", id, n,
                        ull(gpu_get_c0_total()));
  for (u32 i = 0; i < n && b.used < kC0Limit; ++i) {
    u16 x = 0, y = 0, w = 0, h = 0;
    u32 func = 0, sp = 0, s1 = 0, fw0 = 0, fw1 = 0, words = 0;
    gpu_get_c0_history(i, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &words);
    // The key "reads" occurs twice: the outer one is the list, the inner one the words value of a
    // single entry. The comma can depend on i, as the loop skips no entry.
    debug_reply_block_add(&b,
                          "%s{\"i\":%u,\"frame\":%u,\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"func\":\"0x%08X\","
                          "\"sp\":\"0x%08X\",\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%u}",
                          i ? "," : "", i, gpu_get_c0_frame(i), x, y, w, h, func, sp, s1, fw0, fw1, words);
  }
  debug_reply_block_add(&b, "]}");
  debug_reply_block_send(&b);
}

void handle_capture_quads(int id, const char*) {
  // This arms the capture and answers at once, so "ok" does not mean that quads are there yet;
  // get_quads fetches them later.
  gpu_arm_shaded_quad_capture();
  send_ok(id);
}

void handle_get_quads(int id, const char*) {
  DebugReplyBlock b;
  if (!debug_reply_block_open_or_error(&b, id, kQuadsBlock, "alloc failed")) return;
  // Starts null and is tested in the loop, so a call that hands back no array gives an empty list
  // even if n is not 0.
  const GpuShadedQuad* quads = nullptr;
  const u32 n = gpu_get_shaded_quad_capture(&quads);
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"count\":%u,\"quads\":[", id, n);
  for (u32 i = 0; i < n && quads && b.used < kQuadsLimit; ++i) {
    const GpuShadedQuad& q = quads[i];
    // The vertices go out as x,y pairs in one flat array. Masking keeps the low 24 bits, so a
    // colour word 0x38FF8040 is sent as 0xFF8040 and stays within the six digits that the room
    // left by kQuadsLimit counts on.
    debug_reply_block_add(&b,
                          "%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}",
                          i ? "," : "", q.x[0], q.y[0], q.x[1], q.y[1], q.x[2], q.y[2], q.x[3], q.y[3],
                          q.colour[0] & 0xFFFFFFu, q.colour[1] & 0xFFFFFFu, q.colour[2] & 0xFFFFFFu,
                          q.colour[3] & 0xFFFFFFu);
  }
  debug_reply_block_add(&b, "]}");
  debug_reply_block_send(&b);
}
