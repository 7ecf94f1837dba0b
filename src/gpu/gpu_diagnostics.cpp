// GPU diagnostics for the debug server: transfer histories, counters, the
// widescreen census and the shaded-quad capture; peeks; the correction
// switches of mods and the debug server. Nothing here changes what the
// emulated GPU does.
#include "gpu/gpu_diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bus.h"
#include "core/cpu_state.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "debug/debug_server.h"
#include "debug/debug_server_hooks.h"
#include "frontend/frontend_hooks.h"
#include "geometry/precision_shadow_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/ws_tagging_hooks.h"
#include "gpu/gp0_execute.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_state.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "render_gl/gl_backend.h"

namespace {

// Words of a transfer kept with its record.
constexpr u32 kDataWords = 4;

// Records what the GPU is asked to do and hands it to tools on request, and holds a few correction
// switches. Note functions copy values out of g_gpu and the guest registers into static buffers,
// which the getters read by index. Uploads keep the first transfers and then stop, while
// read-backs and the census are rings that overwrite their oldest entry. A start call must come
// before the word calls, since words are added to the record opened last.
struct A0Record {
  u16 x, y, w, h;
  u32 data[kDataWords];
  u32 words;
  u32 function;
  u32 sp, ra, s1, s2, a0, a1;
  u32 frame;
  u32 stack[GPU_A0_STACK_WORDS];
};
static_assert(sizeof(A0Record) == 100);

// One VRAM read-back. The records form a ring, so unlike the upload history this one holds the
// latest transfers.
struct C0Record {
  u16 x, y, w, h;
  u32 function;
  u32 sp, s1;
  u32 data[kDataWords];
  u32 words;
  u32 frame;
};
static_assert(sizeof(C0Record) == 44);

A0Record s_a0[GPU_A0_HISTORY_CAPACITY];
// Stops at the capacity, so it is both the number of valid records and the next free index.
u32 s_a0_count = 0;
// The record receiving stream words, or -1 (the 129th and later transfers).
int s_a0_current = -1;

C0Record s_c0[GPU_C0_HISTORY_CAPACITY];
// Counts every read-back, including overwritten ones; the slot is this total modulo the capacity.
u64 s_c0_total = 0;

// Allocated by the first note taken while the census is on, so it costs no memory until then.
GpuCensusRecord* s_census = nullptr;
u64 s_census_seq = 0;
int s_census_on = 0;

GpuShadedQuad s_quads[GPU_SHADED_QUAD_CAPACITY];
u32 s_quad_count = 0;
int s_quad_armed = 0;

int s_nw_projection_correction = 0;
u32 s_nw_projection_recovered = 0;

constexpr u32 kGp0RingMaxWords = 12;

// Gives 0 while no CPU state is attached, so a transfer can be recorded even then.
u32 reg(int n) { return debug_cpu_ptr ? debug_cpu_ptr->r[n] : 0; }

u32 host_frame() { return static_cast<u32>(s_frame_count); }

// Entry i oldest first: the ring slot when the ring has not wrapped.
bool c0_slot(u32 i, u32* slot) {
  // Once the ring has wrapped, the slot to be overwritten next holds the oldest entry. With a
  // total of capacity + 3, entry 0 is in slot 3 and the newest is in slot 2.
  if (i >= gpu_get_c0_count()) return false;
  *slot = s_c0_total <= GPU_C0_HISTORY_CAPACITY ? i : static_cast<u32>((i + s_c0_total) % GPU_C0_HISTORY_CAPACITY);
  return true;
}

}  // namespace

// ---- transfer histories ------------------------------------------------------

void gpu_history_a0_start(void) {
  // Cleared before the capacity test; otherwise the words of a transfer that gets no record would
  // be added to the last one that did.
  s_a0_current = -1;
  if (s_a0_count >= GPU_A0_HISTORY_CAPACITY) return;
  A0Record& r = s_a0[s_a0_count];
  r = A0Record{};
  r.x = g_gpu.vram_write_x;
  r.y = g_gpu.vram_write_y;
  r.w = g_gpu.vram_write_w;
  r.h = g_gpu.vram_write_h;
  r.function = g_debug_current_func_addr;
  // Register numbers follow the MIPS convention: 29 is sp, 31 ra, 17 and 18 s1 and s2, 4 and 5 the
  // first two arguments.
  r.sp = reg(29), r.ra = reg(31), r.s1 = reg(17), r.s2 = reg(18), r.a0 = reg(4), r.a1 = reg(5);
  r.frame = host_frame();
  for (int i = 0; i < GPU_A0_STACK_WORDS; ++i) r.stack[i] = psx_peek_ram_word_or_zero(r.sp + 4u * static_cast<u32>(i));
  s_a0_current = static_cast<int>(s_a0_count++);
}

void gpu_history_a0_word(u32 word) {
  if (s_a0_current < 0) return;
  A0Record& r = s_a0[s_a0_current];
  // Only the first four words are stored, but all are counted, so words can be larger than the
  // data kept.
  if (r.words < kDataWords) r.data[r.words] = word;
  ++r.words;
}

void gpu_history_c0_start(void) {
  C0Record& r = s_c0[s_c0_total % GPU_C0_HISTORY_CAPACITY];
  r = C0Record{};
  r.x = g_gpu.vram_read_x;
  r.y = g_gpu.vram_read_y;
  r.w = g_gpu.vram_read_w;
  r.h = g_gpu.vram_read_h;
  r.function = g_debug_current_func_addr;
  r.sp = reg(29), r.s1 = reg(17);
  r.frame = host_frame();
  // Raised only after the record is filled; gpu_history_c0_word then finds the open record at
  // total - 1.
  ++s_c0_total;
}

void gpu_history_c0_word(u32 word) {
  if (s_c0_total == 0) return;
  C0Record& r = s_c0[(s_c0_total - 1) % GPU_C0_HISTORY_CAPACITY];
  if (r.words < kDataWords) r.data[r.words] = word;
  ++r.words;
}

u32 gpu_get_a0_count(void) { return s_a0_count; }

// An index out of range returns 0 and leaves the outputs untouched. The output pointers are
// written without a null test.
int gpu_get_a0_history(u32 i, u16* x, u16* y, u16* w, u16* h, u32* data0, u32* data1, u32* words) {
  if (i >= s_a0_count) return 0;
  const A0Record& r = s_a0[i];
  *x = r.x, *y = r.y, *w = r.w, *h = r.h;
  *data0 = r.data[0], *data1 = r.data[1], *words = r.words;
  return 1;
}

int gpu_get_a0_extra(u32 i, u32* function, u32* sp, u32* ra, u32* s1, u32* stack_words) {
  if (i >= s_a0_count) return 0;
  const A0Record& r = s_a0[i];
  *function = r.function, *sp = r.sp, *ra = r.ra, *s1 = r.s1;
  // The caller's buffer must have room for GPU_A0_STACK_WORDS words.
  std::memcpy(stack_words, r.stack, sizeof r.stack);
  return 1;
}

int gpu_get_a0_src(u32 i, u32* s2, u32* a0, u32* a1, u32* frame) {
  if (i >= s_a0_count) return 0;
  const A0Record& r = s_a0[i];
  *s2 = r.s2, *a0 = r.a0, *a1 = r.a1, *frame = r.frame;
  return 1;
}

u64 gpu_get_c0_total(void) { return s_c0_total; }

u32 gpu_get_c0_count(void) {
  return s_c0_total < GPU_C0_HISTORY_CAPACITY ? static_cast<u32>(s_c0_total) : GPU_C0_HISTORY_CAPACITY;
}

int gpu_get_c0_history(u32 i, u16* x, u16* y, u16* w, u16* h, u32* function, u32* sp, u32* s1, u32* data0,
                       u32* data1, u32* words) {
  u32 slot;
  if (!c0_slot(i, &slot)) return 0;
  const C0Record& r = s_c0[slot];
  *x = r.x, *y = r.y, *w = r.w, *h = r.h;
  *function = r.function, *sp = r.sp, *s1 = r.s1;
  *data0 = r.data[0], *data1 = r.data[1], *words = r.words;
  return 1;
}

u32 gpu_get_c0_frame(u32 i) {
  u32 slot;
  // A result of 0 means either no such entry or frame 0; compare i with gpu_get_c0_count to tell
  // them apart.
  return c0_slot(i, &slot) ? s_c0[slot].frame : 0;
}

// ---- counters --------------------------------------------------------------

u32 gpu_get_opcode_count(u32 command_byte) { return g_gp0_opcode_count[command_byte & 0xFFu]; }
u64 gpu_get_gp0_count(void) { return g_gp0_word_count; }

void gpu_get_gp0_stats(u64* nop, u64* fill, u64* draw, u64* env, u64* copy) {
  *nop = g_gp0_class_count[GPU_CLASS_NOP];
  *fill = g_gp0_class_count[GPU_CLASS_FILL];
  *draw = g_gp0_class_count[GPU_CLASS_DRAW];
  *env = g_gp0_class_count[GPU_CLASS_ENV];
  *copy = g_gp0_class_count[GPU_CLASS_COPY];
}

// ---- census ----------------------------------------------------------------

void gpu_ws_census_set(int on) { s_census_on = on != 0; }
u64 gpu_ws_census_seq(void) { return s_census_seq; }
int gpu_census_enabled(void) { return s_census_on; }

// Adds one primitive to the census ring. Coordinates are cut to 16 bits to keep the record small,
// and the source address is that of the packet's first word.
void gpu_census_note(u8 cmd, s32 x0, s32 y0, s32 min_x, s32 max_x) {
  if (!s_census_on) return;
  if (!s_census) {
    s_census = static_cast<GpuCensusRecord*>(std::calloc(GPU_CENSUS_CAPACITY, sizeof(GpuCensusRecord)));
    if (!s_census) {
      // When the allocation fails the census switches itself off, so it is not tried again for
      // every primitive.
      s_census_on = 0;
      return;
    }
  }
  GpuCensusRecord& r = s_census[s_census_seq % GPU_CENSUS_CAPACITY];
  r.frame = host_frame();
  r.src_addr = g_gpu.gp0_cmd_source_addr;
  // Camera position as this game keeps it in the scratchpad.
  r.cam_x = static_cast<s16>(psx_read_half(0x1F800176u));
  r.cam_y = static_cast<s16>(psx_read_half(0x1F800186u));
  r.x = static_cast<s16>(x0);
  r.y = static_cast<s16>(y0);
  r.min_x = static_cast<s16>(min_x);
  r.max_x = static_cast<s16>(max_x);
  r.base_x = static_cast<s16>(g_gpu.draw_area_left);
  r.opcode = cmd;
  r.tagged = psx_ws_prim_is_tagged() ? 1 : 0;
  ++s_census_seq;
}

// Writes the kept records of the given frames, both ends included, as CSV, oldest first. Returns
// the number of rows, 0 when nothing was ever recorded, and -1 for a null path or a failed write.
int gpu_ws_census_dump(u32 first_frame, u32 last_frame, const char* path) {
  if (!s_census || s_census_seq == 0) return 0;
  if (!path) return -1;
  int rows = 0;
  const bool written = debug_write_file_with(path, [&](FILE* f) {
    std::fputs("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", f);
    const u64 kept = s_census_seq < GPU_CENSUS_CAPACITY ? s_census_seq : GPU_CENSUS_CAPACITY;
    // The sequence number never wraps back to 0, so the start is the total less what the ring
    // still holds, and the modulo finds each slot.
    for (u64 i = s_census_seq - kept; i < s_census_seq; ++i) {
      const GpuCensusRecord& r = s_census[i % GPU_CENSUS_CAPACITY];
      if (r.frame < first_frame || r.frame > last_frame) continue;
      std::fprintf(f, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", r.frame, r.src_addr, r.cam_x, r.cam_y, r.x,
                   r.y, r.min_x, r.max_x, r.base_x, r.opcode, r.tagged);
      ++rows;
    }
    return true;
  });
  return written ? rows : -1;
}

// ---- peeks and capture -------------------------------------------------------

void gpu_get_draw_area(GpuDrawArea* out) {
  *out = GpuDrawArea{static_cast<s32>(g_gpu.draw_area_left),  static_cast<s32>(g_gpu.draw_area_top),
                     static_cast<s32>(g_gpu.draw_area_right), static_cast<s32>(g_gpu.draw_area_bottom),
                     g_gpu.draw_offset_x,                     g_gpu.draw_offset_y};
}

u16 gpu_vram_peek(u32 x, u32 y) {
  // Coordinates outside VRAM read as 0 here; they do not wrap as they do in GP0 transfers.
  if (x >= static_cast<u32>(kVramWidth) || y >= static_cast<u32>(kVramHeight)) return 0;
  return gr_vram_read(static_cast<int>(x), static_cast<int>(y));
}

void gpu_arm_shaded_quad_capture(void) {
  // Arming discards the previous capture and starts again at the first slot.
  s_quad_armed = 1;
  s_quad_count = 0;
}

void gpu_shaded_quad_note(const int* x, const int* y, const u32* packet) {
  // Notes are ignored unless armed, and once the buffer is full, so the first quads after arming
  // are the ones kept.
  if (!s_quad_armed || s_quad_count >= GPU_SHADED_QUAD_CAPACITY) return;
  GpuShadedQuad& q = s_quads[s_quad_count++];
  for (int i = 0; i < 4; ++i) {
    q.x[i] = x[i];
    q.y[i] = y[i];
    // The packet alternates colour and vertex words, so corner i has its colour in word 2 * i. The
    // mask removes the command byte that shares word 0 with the first colour.
    q.colour[i] = packet[2 * i] & 0xFFFFFFu;
  }
}

// Reading ends the capture, so the list cannot change under the caller. The pointer is to static
// storage, which the next armed capture overwrites.
u32 gpu_get_shaded_quad_capture(const GpuShadedQuad** out) {
  s_quad_armed = 0;
  *out = s_quads;
  return s_quad_count;
}

// ---- the GP0 capture ring is not kept ---------------------------------------

void gpu_gp0_ring_set_frozen(int) {}
// The ring functions report an empty ring of no capacity, so a tool that asks for its contents
// simply finds nothing.
u64 gpu_gp0_ring_total(void) { return 0; }
u32 gpu_gp0_ring_capacity(void) { return 0; }
int gpu_gp0_ring_dump_frame(u32, const char*) { return 0; }
void gpu_gp0_ring_frame_span(u32* first, u32* last) {
  if (first) *first = 0;
  if (last) *last = 0;
}
u32 gpu_gp0_ring_max_words(void) { return kGp0RingMaxWords; }

// ---- correction switches -----------------------------------------------------

u32 gpu_texture_correction_hits(void) { return sw_perspective_triangle_count(); }

void psx_mod_set_native_wide_projection_correction(int on) {
  s_nw_projection_correction = on != 0;
  // The count restarts with each call, whether it switches the correction on or off, so it covers
  // only the time since the last change.
  s_nw_projection_recovered = 0;
  gpu_pgxp_rederive_enable();
}

int gpu_ws_native_wide_projection_correction(u32* recovered) {
  // A null pointer is accepted by callers that want only the switch.
  if (recovered) *recovered = s_nw_projection_recovered;
  return s_nw_projection_correction;
}

void gpu_ws_note_projection_recovered(void) { ++s_nw_projection_recovered; }

void psx_mod_set_native_wide_near_clip(int on) { pgxp_set_projection_tracking(on); }

int psx_mod_texture_banks_supported(void) {
  // The OpenGL renderer is asked only when it is the active backend; any other backend answers 0.
  return gr_backend() == GR_BACKEND_OPENGL && gl_renderer_texture_banks_supported() ? 1 : 0;
}
