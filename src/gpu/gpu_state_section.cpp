// GPU state section, render-pass checkpoint store, state hash and the
// co-simulation register dump. One field list (visit_registers) drives the
// writer, the reader and the dump, so their orders cannot drift apart.
#include "gpu/gpu_state_section.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/checksums.h"
#include "core/interrupts.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/ws_tagging_hooks.h"
#include "gpu/gpu_core.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_state.h"
#include "gpu/gr_backend.h"

namespace {

// Calls the visitor for every register in section order. Each call names the
// field, its storage and its width in bits as the GPU produces it (0: any
// value of the storage type). The dump skips the 24-bit presentation fields.
template <class V>
void visit_registers(GpuState& s, V& v) {
  v.field("texpage_x", s.texpage_x, 4);
  v.field("texpage_y", s.texpage_y, 1);
  v.field("semi_transparency", s.semi_transparency, 2);
  v.field("texpage_colors", s.texpage_colors, 2);
  v.field("dither_enabled", s.dither_enabled, 1);
  v.field("draw_to_display", s.draw_to_display, 1);
  v.field("texture_disable", s.texture_disable, 1);
  v.field("texture_window_value", s.texture_window_value, 20);
  v.field("set_mask_bit", s.set_mask_bit, 1);
  v.field("check_mask_bit", s.check_mask_bit, 1);
  v.field("interlace_field", s.interlace_field, 1);
  v.field("reverse_flag", s.reverse_flag, 1);
  v.field("draw_area_left", s.draw_area_left, 10);
  v.field("draw_area_top", s.draw_area_top, 10);
  v.field("draw_area_right", s.draw_area_right, 10);
  v.field("draw_area_bottom", s.draw_area_bottom, 10);
  v.field("draw_offset_x", s.draw_offset_x, 11);
  v.field("draw_offset_y", s.draw_offset_y, 11);
  v.field("hres1", s.hres1, 2);
  v.field("hres2", s.hres2, 1);
  v.field("vres", s.vres, 1);
  v.field("video_mode", s.video_mode, 1);
  v.field("display_depth", s.display_depth, 1);
  v.field("vertical_interlace", s.vertical_interlace, 1);
  v.field("display_disabled", s.display_disabled, 1);
  v.field("irq1_flag", s.irq1_flag, 1);
  v.field("dma_direction", s.dma_direction, 2);
  v.field("lcf", s.lcf, 1);
  v.field("display_area_x", s.display_area_x, 10);
  v.field("display_area_y", s.display_area_y, 9);
  v.field("h_display_x1", s.h_display_x1, 12);
  v.field("h_display_x2", s.h_display_x2, 12);
  v.field("v_display_y1", s.v_display_y1, 10);
  v.field("v_display_y2", s.v_display_y2, 10);
  v.field("gpuread_latch", s.gpuread_latch, 0);
  v.field("gp0_state", s.gp0_state, 0);
  v.cmd_buf(s.gp0_cmd_buf);
  v.field("gp0_words_collected", s.gp0_words_collected, 0);
  v.field("gp0_words_needed", s.gp0_words_needed, 0);
  v.field("gp0_next_source_addr", s.gp0_next_source_addr, 0);
  v.field("gp0_cmd_source_addr", s.gp0_cmd_source_addr, 0);
  v.field("polyline_color", s.polyline_color, 0);
  // A vertex (11 bits signed) plus the draw offset (11 bits signed).
  v.field("polyline_prev_x", s.polyline_prev_x, 12);
  v.field("polyline_prev_y", s.polyline_prev_y, 12);
  v.field("polyline_prev_c", s.polyline_prev_c, 0);
  v.field("polyline_semi_trans", s.polyline_semi_trans, 1);
  v.field("polyline_has_prev", s.polyline_has_prev, 0);
  v.field("vram_write_x", s.vram_write_x, 0);
  v.field("vram_write_y", s.vram_write_y, 0);
  v.field("vram_write_w", s.vram_write_w, 0);
  v.field("vram_write_h", s.vram_write_h, 0);
  v.field("vram_write_col", s.vram_write_col, 0);
  v.field("vram_write_row", s.vram_write_row, 0);
  v.field("vram_write_remaining", s.vram_write_remaining, 0);
  v.field("vram_read_active", s.vram_read_active, 1);
  v.field("vram_read_x", s.vram_read_x, 0);
  v.field("vram_read_y", s.vram_read_y, 0);
  v.field("vram_read_w", s.vram_read_w, 0);
  v.field("vram_read_h", s.vram_read_h, 0);
  v.field("vram_read_col", s.vram_read_col, 0);
  v.field("vram_read_row", s.vram_read_row, 0);
  v.presentation(s.depth24_upload_edge);
  v.presentation(s.depth24_present_hold);
  v.presentation(s.last_v_range_lines);
}

struct Emitter {
  PstCursor* c;
  int ok = 1;
  void field(const char*, u32& v, int) { ok = ok && pst_w_u32(c, v); }
  void field(const char*, s32& v, int) { ok = ok && pst_w_i32(c, v); }
  void field(const char*, u16& v, int) { ok = ok && pst_w_u16(c, v); }
  void cmd_buf(u32 (&b)[kGp0CmdBufWords]) {
    for (u32& w : b) field(nullptr, w, 0);
  }
  void presentation(s32& v) { field(nullptr, v, 0); }
};

struct Parser {
  PstCursor* c;
  int ok = 1;
  bool take(void* dst, unsigned width) {
    if (!ok || !c->cur || !c->end || c->end - c->cur < static_cast<long>(width)) {
      ok = 0;
      return false;
    }
    u32 v = 0;
    for (unsigned i = 0; i < width; ++i) v |= static_cast<u32>(c->cur[i]) << (8 * i);
    c->cur += width;
    c->size += width;
    if (width == 2) {
      const u16 h = static_cast<u16>(v);
      std::memcpy(dst, &h, 2);
    } else {
      std::memcpy(dst, &v, 4);
    }
    return true;
  }
  void field(const char*, u32& v, int) { take(&v, 4); }
  void field(const char*, s32& v, int) { take(&v, 4); }
  void field(const char*, u16& v, int) { take(&v, 2); }
  void cmd_buf(u32 (&b)[kGp0CmdBufWords]) {
    for (u32& w : b) take(&w, 4);
  }
  void presentation(s32& v) { take(&v, 4); }
};

// Every register within the width the GPU gives it.
struct WidthCheck {
  bool ok = true;
  void field(const char*, u32& v, int bits) {
    if (bits && v >> bits) ok = false;
  }
  void field(const char*, s32& v, int bits) {
    if (bits && (v < -(1 << (bits - 1)) || v >= (1 << (bits - 1)))) ok = false;
  }
  void field(const char*, u16&, int) {}
  void cmd_buf(u32 (&)[kGp0CmdBufWords]) {}
  void presentation(s32&) {}
};

bool transfer_rect_ok(u32 x, u32 y, u32 w, u32 h, u32 col, u32 row) {
  return x < static_cast<u32>(kVramWidth) && y < static_cast<u32>(kVramHeight) && w >= 1 &&
         w <= static_cast<u32>(kVramWidth) && h >= 1 && h <= static_cast<u32>(kVramHeight) && col < w && row < h;
}

// A value the GPU cannot produce would let later words write past the packet
// buffer or the upload staging array.
bool registers_valid(GpuState& s) {
  WidthCheck widths;
  visit_registers(s, widths);
  if (!widths.ok) return false;
  if (s.gp0_state > GP0_POLYLINE_SHADED) return false;
  if (s.gp0_words_needed > static_cast<u32>(kGp0CmdBufWords) || s.gp0_words_collected > s.gp0_words_needed)
    return false;
  // A packet being gathered holds its command word and still misses a word
  // (the last one runs it), and its command is one the idle path gathers: a
  // polyline, a single-word or an unknown command there would run where the
  // GPU never sends it, and some of those halt.
  if (s.gp0_state == GP0_GATHER &&
      (s.gp0_words_collected < 1 || s.gp0_words_collected >= s.gp0_words_needed ||
       gp0_command_word_count(static_cast<u8>(s.gp0_cmd_buf[0] >> 24)) < 2))
    return false;
  if (s.gp0_state == GP0_CPU_TO_VRAM &&
      !transfer_rect_ok(s.vram_write_x, s.vram_write_y, s.vram_write_w, s.vram_write_h, s.vram_write_col,
                        s.vram_write_row))
    return false;
  if (s.vram_read_active &&
      !transfer_rect_ok(s.vram_read_x, s.vram_read_y, s.vram_read_w, s.vram_read_h, s.vram_read_col,
                        s.vram_read_row))
    return false;
  return true;
}

// Parses a whole section into *out; false for a short or invalid section.
bool parse_section(const u8* buffer, u32 length, GpuState* out) {
  if (!buffer || length != gpu_snapshot_bytes()) return false;
  GpuState tmp = g_gpu;
  PstCursor c{const_cast<u8*>(buffer), const_cast<u8*>(buffer) + length, 0};
  Parser p{&c};
  visit_registers(tmp, p);
  if (!p.ok || !registers_valid(tmp)) return false;
  *out = tmp;
  return true;
}

struct Checkpoint {
  u8 section[GPU_CHECKPOINT_CAPACITY];
  u32 size;  // 0: none held
  u32 gpustat_polls;
  s32 doff_min, doff_max, doff_cnt;
  GpuSplitFrameState split;
};
Checkpoint s_checkpoint;

}  // namespace

int gpu_snap_emit(PstCursor* c) {
  Emitter e{c};
  visit_registers(g_gpu, e);
  return e.ok;
}

int gpu_snap_parse(PstCursor* c) {
  Parser p{c};
  visit_registers(g_gpu, p);
  return p.ok;
}

namespace {
int emit_fn(PstCursor* c, void*) { return gpu_snap_emit(c); }
}  // namespace

u32 gpu_snapshot_bytes(void) { return pst_section_size(emit_fn, nullptr); }
u32 gpu_cosim_snapshot_bytes(void) { return gpu_snapshot_bytes(); }
int gpu_snapshot_write(u8* buffer) { return pst_section_write(emit_fn, nullptr, buffer); }
int gpu_cosim_snapshot_write(u8* buffer) { return gpu_snapshot_write(buffer); }

namespace {

// The renderer keeps its own copy of the drawing rules (E2 texture window,
// E3/E4 area, E5 offset, E6 mask bits); after registers are restored it gets
// them again, so what it draws next follows the restored state.
void resend_drawing_rules() {
  gr_set_texture_window(g_gpu.texture_window_value);
  gr_set_draw_area(static_cast<int>(g_gpu.draw_area_left), static_cast<int>(g_gpu.draw_area_top),
                   static_cast<int>(g_gpu.draw_area_right), static_cast<int>(g_gpu.draw_area_bottom));
  gr_set_draw_offset(g_gpu.draw_offset_x, g_gpu.draw_offset_y);
  gr_set_mask_bits(static_cast<int>(g_gpu.set_mask_bit), static_cast<int>(g_gpu.check_mask_bit));
  ws_nw_sync_target();
}

}  // namespace

int gpu_snapshot_read(const u8* buffer, u32 length) {
  GpuState parsed;
  if (!parse_section(buffer, length, &parsed)) return 0;
  g_gpu = parsed;
  psx_video_timing_set_pal(static_cast<int>(g_gpu.video_mode));
  gp0_wide_geometry_reset();
  ws_tagging_state_restored();
  resend_drawing_rules();
  return 1;
}

int gpu_pass_checkpoint_save(void) {
  const u32 size = gpu_snapshot_bytes();
  if (size > GPU_CHECKPOINT_CAPACITY || !gpu_snapshot_write(s_checkpoint.section)) return 0;
  s_checkpoint.size = size;
  s_checkpoint.gpustat_polls = gpu_gpustat_polls();
  s_checkpoint.doff_min = g_doff_min_cur;
  s_checkpoint.doff_max = g_doff_max_cur;
  s_checkpoint.doff_cnt = g_doff_cnt_cur;
  s_checkpoint.split = gpu_split_frame_state();
  return 1;
}

void gpu_pass_checkpoint_restore(void) {
  if (s_checkpoint.size == 0) return;
  GpuState parsed;
  if (parse_section(s_checkpoint.section, s_checkpoint.size, &parsed)) g_gpu = parsed;
  gpu_set_gpustat_polls(s_checkpoint.gpustat_polls);
  g_doff_min_cur = s_checkpoint.doff_min;
  g_doff_max_cur = s_checkpoint.doff_max;
  g_doff_cnt_cur = s_checkpoint.doff_cnt;
  gpu_set_split_frame_state(s_checkpoint.split);
  resend_drawing_rules();
  s_checkpoint.size = 0;
}

u64 gpu_pass_state_hash(void) {
  u8 section[GPU_CHECKPOINT_CAPACITY];
  const u32 size = gpu_snapshot_bytes();
  if (size > GPU_CHECKPOINT_CAPACITY || !gpu_snapshot_write(section)) return 0;
  const u64 h = psx_fnv1a64_update(PSX_FNV_BASIS, section, size);
  return (h ^ gpu_gpustat_polls()) * PSX_FNV_PRIME;
}

// ---- co-simulation dump ------------------------------------------------------

namespace {

struct Dumper {
  char* buf;
  size_t size;
  size_t len = 0;
  bool done = false;  // a piece was cut: the line ends there
  bool failed = false;

  void append(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (done || failed) return;
    if (size - len < 2) {
      done = true;
      return;
    }
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + len, size - len, fmt, ap);
    va_end(ap);
    if (n < 0) {
      failed = true;
      return;
    }
    if (static_cast<size_t>(n) >= size - len) {
      len = size - 1;  // cut, still terminated
      done = true;
      return;
    }
    len += static_cast<size_t>(n);
  }
  void field(const char* name, u32& v, int) { append(" %s %llx", name, static_cast<unsigned long long>(v)); }
  void field(const char* name, u16& v, int) { append(" %s %llx", name, static_cast<unsigned long long>(v)); }
  // Signed registers widen with their sign: -1 prints as ffffffffffffffff.
  void field(const char* name, s32& v, int) {
    append(" %s %llx", name, static_cast<unsigned long long>(static_cast<long long>(v)));
  }
  void cmd_buf(u32 (&b)[kGp0CmdBufWords]) {
    for (int i = 0; i < kGp0CmdBufWords; ++i) append(" gp0_cmd_buf%d %08x", i, b[i]);
  }
  void presentation(s32&) {}
};

}  // namespace

int gpu_cosim_dump(char* buffer, size_t size) {
  if (!buffer || size < 2) return 0;
  buffer[0] = '\0';
  Dumper d{buffer, size};
  visit_registers(g_gpu, d);
  d.append("\n");
  if (d.failed) {
    buffer[0] = '\0';
    return 0;
  }
  return static_cast<int>(d.len);
}
