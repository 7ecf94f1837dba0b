// GPU core, port side: VRAM, the GP0 packet state machine (gathering, pixel
// streams, polylines), GP1 display control, GPUSTAT and GPUREAD, and reset.
// Display timing, read-out and the vertical blank are in gpu_display.cpp;
// executing a complete GP0 packet is gp0_execute.cpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "content/content_hooks.h"
#include "core/event_ring.h"
#include "core/fatal_halt.h"
#include "core/interrupts.h"
#include "debug/debug_server_hooks.h"
#include "dyncode/dyncode_hooks.h"
#include "geometry/ws_tagging_hooks.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_state.h"
#include "gpu/gr_backend.h"
#include "gpu/gr_wide_book.h"
#include "gpu/vram_dirty.h"

// Turns the words written to the GP0 and GP1 ports into register state, pixels and renderer calls,
// and builds the GPUSTAT and GPUREAD answers from that state. gpu_write_gp0 routes each word by
// g_gpu.gp0_state: an idle word runs at once, opens a packet that is gathered to full length
// before gp0_execute_command, or starts a polyline drawn segment by segment. Streamed pixels land
// in vram first and reach the renderer as one rectangle at the commit. GP1 words act immediately,
// even in the middle of a GP0 packet, and can abandon it. All of this shares g_gpu, so a reset
// must bring its fields back together.
alignas(64) u16 vram[kVramPixels];
GpuState g_gpu;

u64 g_gp0_word_count = 0;
u32 g_gp0_opcode_count[256];
u64 g_gp0_class_count[GPU_CLASS_COUNT];
u64 g_pollhack_vblank_count = 0;

// Filled by display_start_note, oldest first, so the entry to give up when the list is full is
// always index 0.
int g_display_start_x[kDisplayStartSlots];
int g_display_start_count = 0;

namespace {

// A finished CPU-to-VRAM rectangle, packed row after row, for the renderer:
// one hand-over per rectangle instead of one call per pixel.
u16 s_vram_write_pixels[kVramPixels];

// Kept outside g_gpu because gpu_reset_state sets video_mode to 0; gpu_init puts this value back
// afterwards.
int s_power_on_pal = 0;
u32 s_gpustat_polls = 0;
int s_pollhack = -1;  // PSX_POLLHACK_VBLANK not read yet

constexpr u32 kPollHackReads = 1000;

// A polyline segment is drawn only when |dx| <= 1023 and |dy| <= 511.
bool segment_in_range(s32 px, s32 py, s32 x, s32 y) {
  // One unsigned comparison checks both ends of each range. A dx of -1023 becomes 0 and 1023
  // becomes 2046, both accepted; -1024 becomes -1, which as unsigned is huge and fails.
  return static_cast<u32>(px - x + 1023) <= 2046u && static_cast<u32>(py - y + 511) <= 1022u;
}

// The draw offset is added as the word arrives, so the stored previous vertex already includes it
// and must not be offset again when the segment is drawn.
void polyline_vertex(u32 word, s32* x, s32* y) {
  parse_vertex(word, x, y);
  *x += g_gpu.draw_offset_x;
  *y += g_gpu.draw_offset_y;
}

void polyline_store(s32 x, s32 y) {
  g_gpu.polyline_prev_x = x;
  g_gpu.polyline_prev_y = y;
}

// Here polyline_has_prev counts the vertices received and stops at 2. The terminator test ignores
// the low 12 bits of each half, so 0x55555555 ends the line just as 0x50005000 does.
void gp0_polyline_flat(u32 word) {
  // The terminator only counts once a segment's two ends exist.
  if (g_gpu.polyline_has_prev > 1 && (word & 0xF000F000u) == 0x50005000u) {
    g_gpu.gp0_state = GP0_IDLE;
    return;
  }
  s32 x, y;
  polyline_vertex(word, &x, &y);
  if (g_gpu.polyline_has_prev == 0) {
    polyline_store(x, y);
    g_gpu.polyline_has_prev = 1;
    return;
  }
  if (segment_in_range(g_gpu.polyline_prev_x, g_gpu.polyline_prev_y, x, y))
    gr_draw_line(g_gpu.polyline_prev_x, g_gpu.polyline_prev_y, x, y, g_gpu.polyline_color);
  // The new vertex is kept even when the segment was too long to draw, so the next segment starts
  // from it and not from the last drawn point.
  polyline_store(x, y);
  if (g_gpu.polyline_has_prev < 2) g_gpu.polyline_has_prev++;
}

// Shaded polylines alternate colour and vertex words; the phase says which
// comes next (0 first vertex, 1 colour, 2 vertex, 3 colour or terminator).
void gp0_polyline_shaded(u32 word) {
  switch (g_gpu.polyline_has_prev) {
    case 0: {
      s32 x, y;
      polyline_vertex(word, &x, &y);
      polyline_store(x, y);
      // The first vertex has no colour word of its own; it uses the one gp0_idle_word took from
      // the command word.
      g_gpu.polyline_prev_c = g_gpu.polyline_color;
      g_gpu.polyline_has_prev = 1;
      break;
    }
    case 1:
      g_gpu.polyline_color = rgb15(word);
      g_gpu.polyline_has_prev = 2;
      break;
    case 2: {
      s32 x, y;
      polyline_vertex(word, &x, &y);
      if (segment_in_range(g_gpu.polyline_prev_x, g_gpu.polyline_prev_y, x, y))
        gr_draw_shaded_line(g_gpu.polyline_prev_x, g_gpu.polyline_prev_y, g_gpu.polyline_prev_c,
                            x, y, g_gpu.polyline_color);
      polyline_store(x, y);
      // The end colour becomes the start colour of the next segment. This must follow the draw,
      // which still needs the old start colour.
      g_gpu.polyline_prev_c = g_gpu.polyline_color;
      g_gpu.polyline_has_prev = 3;
      break;
    }
    default:
      // The terminator is looked for only where a colour word is due, so a vertex word with the
      // same bit pattern cannot end the line. Any other word is the next colour, which leads
      // straight back to phase 2.
      if ((word & 0xF000F000u) == 0x50005000u) {
        g_gpu.gp0_state = GP0_IDLE;
      } else {
        g_gpu.polyline_color = rgb15(word);
        g_gpu.polyline_has_prev = 2;
      }
      break;
  }
}

// Stores one streamed pixel and advances; true when the rectangle is complete.
bool stream_pixel(u16 pixel) {
  // Coordinates wrap at the VRAM edges: with vram_write_x 1020, column 6 lands on x = 2.
  const u32 x = (g_gpu.vram_write_x + g_gpu.vram_write_col) & 0x3FFu;
  const u32 y = (g_gpu.vram_write_y + g_gpu.vram_write_row) & 0x1FFu;
  // With mask checking on, a pixel whose bit 15 is already set keeps its old value. The position
  // below still advances, otherwise the rest of the rectangle would shift.
  if (!(g_gpu.check_mask_bit && (gr_vram_read(static_cast<int>(x), static_cast<int>(y)) & 0x8000u))) {
    vram[y * kVramWidth + x] = g_gpu.set_mask_bit ? static_cast<u16>(pixel | 0x8000u) : pixel;
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(static_cast<int>(y));
  }
  if (++g_gpu.vram_write_col >= g_gpu.vram_write_w) {
    g_gpu.vram_write_col = 0;
    if (++g_gpu.vram_write_row >= g_gpu.vram_write_h) return true;
  }
  return false;
}

// The low half of the word is the left pixel and is stored first. When it completes the rectangle,
// the short-circuit keeps the high half from being stored at all.
void gp0_stream_word(u32 word) {
  gpu_history_a0_word(word);
  // A pixel that completes the rectangle commits it; a second pixel in the
  // same word is dropped.
  if (stream_pixel(static_cast<u16>(word)) || stream_pixel(static_cast<u16>(word >> 16))) {
    gp0_commit_cpu_to_vram();
    return;
  }
  // The word count is a second way to end the stream: reaching zero commits even if the row and
  // column counters have not closed the rectangle. The first test keeps a count of zero from
  // wrapping round.
  if (g_gpu.vram_write_remaining > 0 && --g_gpu.vram_write_remaining == 0) gp0_commit_cpu_to_vram();
}

void gp0_idle_word(u32 word) {
  const u8 cmd = static_cast<u8>(word >> 24);
  const int n = gp0_command_word_count(cmd);
  if (n == 0) gpu_halt("GPU GP0 unknown command 0x%02X (word 0x%08X)", cmd, word);
  if (n < 0) {
    // Polylines have no fixed length and bypass gp0_execute_command, so their colour, blending and
    // statistics are all set up here from the command word.
    g_gpu.polyline_semi_trans = (word >> 25) & 1u;
    g_gpu.polyline_color = g_gpu.polyline_prev_c = rgb15(word);
    g_gpu.polyline_has_prev = 0;
    gr_set_semi_transparency(static_cast<int>(g_gpu.polyline_semi_trans),
                             static_cast<int>(g_gpu.semi_transparency));
    // Bit 28 of the word is bit 4 of the command byte: 0x48 starts a flat polyline, 0x58 a shaded
    // one.
    g_gpu.gp0_state = (word & (1u << 28)) ? GP0_POLYLINE_SHADED : GP0_POLYLINE_FLAT;
    g_gp0_class_count[GPU_CLASS_DRAW]++;
    g_gp0_opcode_count[cmd]++;
    return;
  }
  g_gpu.gp0_cmd_buf[0] = word;
  // Taken at the first word, because gpu_set_gp0_source may move the next address on while the
  // rest of the packet is gathered.
  g_gpu.gp0_cmd_source_addr = g_gpu.gp0_next_source_addr;
  if (n == 1) {
    g_gpu.gp0_words_collected = g_gpu.gp0_words_needed = 1;
    gp0_execute_command();
    return;
  }
  g_gpu.gp0_state = GP0_GATHER;
  g_gpu.gp0_words_collected = 1;
  g_gpu.gp0_words_needed = static_cast<u32>(n);
}

void gp0_gather_word(u32 word) {
  // A count outside the buffer can only come from a damaged restored state;
  // drop the packet rather than write past the buffer.
  if (g_gpu.gp0_words_collected >= kGp0CmdBufWords || g_gpu.gp0_words_needed > kGp0CmdBufWords) {
    g_gpu.gp0_state = GP0_IDLE;
    g_gpu.gp0_words_collected = g_gpu.gp0_words_needed = 0;
    return;
  }
  g_gpu.gp0_cmd_buf[g_gpu.gp0_words_collected++] = word;
  if (g_gpu.gp0_words_collected >= g_gpu.gp0_words_needed) {
    // The state returns to idle before the command runs, so a state that the command selects for
    // the words after it is not overwritten.
    g_gpu.gp0_state = GP0_IDLE;
    gp0_execute_command();
  }
}

// Reads one pixel with the same wrapping as stream_pixel and steps the read position. The last
// pixel clears vram_read_active, so a caller must not ask for another once done is true.
u32 gpuread_next_pixel(bool* done) {
  const u32 x = (g_gpu.vram_read_x + g_gpu.vram_read_col) & 0x3FFu;
  const u32 y = (g_gpu.vram_read_y + g_gpu.vram_read_row) & 0x1FFu;
  const u32 p = gr_vram_read(static_cast<int>(x), static_cast<int>(y));
  *done = false;
  if (++g_gpu.vram_read_col >= g_gpu.vram_read_w) {
    g_gpu.vram_read_col = 0;
    if (++g_gpu.vram_read_row >= g_gpu.vram_read_h) {
      g_gpu.vram_read_active = 0;
      *done = true;
    }
  }
  return p;
}

// Starts pushed out of the display-start list, newest last: a buffer that
// comes back is noted at its own first start again, not at wherever a shake
// has moved it by then.
int s_dropped_start_x[kDisplayStartSlots];
int s_dropped_count = 0;

// The index of the start among n whose buffer x falls in (within the shake
// span of it); -1 none.
int start_of_buffer(const int* starts, int n, int x) {
  for (int i = 0; i < n; i++)
    if (std::abs(gr_wide_start_offset(x, starts[i])) <= kGrWideShakeSpan) return i;
  return -1;
}

// Removes entry i of a list of n, keeping the order of the others.
void remove_start(int* starts, int* n, int i) {
  // Needs i within 0 to *n - 1. For the last entry the byte count is 0 and only the counter
  // changes.
  std::memmove(starts + i, starts + i + 1, sizeof(int) * static_cast<size_t>(*n - i - 1));
  --*n;
}

// A start within the shake span of a noted one is that buffer shaken (an
// impact jitters GP1(05) by a few pixels): the buffer keeps its first start,
// and a shake cannot push the buffers' own starts out of the list.
void display_start_note(int x) {
  if (start_of_buffer(g_display_start_x, g_display_start_count, x) >= 0) return;
  const int back = start_of_buffer(s_dropped_start_x, s_dropped_count, x);
  if (back >= 0) {
    // The start first noted for this buffer replaces the shaken x. Removing it from the dropped
    // list keeps a buffer in one list at a time and leaves room there for the entry pushed out
    // below.
    x = s_dropped_start_x[back];
    remove_start(s_dropped_start_x, &s_dropped_count, back);
  }
  // A full list hands its oldest start to the dropped list, and only when that is full too is a
  // start forgotten for good.
  if (g_display_start_count == kDisplayStartSlots) {
    if (s_dropped_count == kDisplayStartSlots) remove_start(s_dropped_start_x, &s_dropped_count, 0);
    s_dropped_start_x[s_dropped_count++] = g_display_start_x[0];
    remove_start(g_display_start_x, &g_display_start_count, 0);
  }
  g_display_start_x[g_display_start_count++] = x;
}

}  // namespace

// The format must consume two unsigned values, the command and then the word; text beyond 95
// characters is cut off.
[[noreturn]] void gpu_halt(const char* fmt, u32 cmd, u32 word) {
  char msg[96];
  std::snprintf(msg, sizeof msg, fmt, cmd, word);
  psx_fatal_halt(msg);
}

int gpu_display_start_known(int x) {
  return start_of_buffer(g_display_start_x, g_display_start_count, x) >= 0 ? 1 : 0;
}

// The range tests run upwards and each relies on the ones before it, so 0x02 has to be picked out
// before the one-word answer for everything below 0x20.
int gp0_command_word_count(u8 cmd) {
  if (cmd == 0x02) return 3;
  if (cmd < 0x20) return 1;
  if (cmd < 0x40) {
    // Polygons: by textured (bit 2 of the byte), four vertices (bit 3) and
    // shaded (bit 4).
    static constexpr int kPoly[8] = {4, 7, 5, 9, 6, 9, 8, 12};
    // The three bits form the index. For 0x2C, (0x2C >> 2) & 7 is 3, giving 9 words: the command
    // with its colour, then a vertex and a texture word for each of four corners.
    return kPoly[(cmd >> 2) & 7];
  }
  if (cmd < 0x60) {
    if (cmd & 0x08) return -1;
    // A shaded line carries a second colour word, hence 4 words instead of 3.
    return (cmd & 0x10) ? 4 : 3;
  }
  if (cmd < 0x80) {
    // Size 0 means the packet carries its own size word. So 0x64 (size 0, textured) takes 3 + 1 =
    // 4 words, and 0x74 (size 2, textured) takes 2 + 1 = 3.
    const int size = (cmd >> 3) & 3;
    const bool textured = (cmd & 0x04) != 0;
    return (size == 0 ? 3 : 2) + (textured ? 1 : 0);
  }
  if (cmd < 0xA0) return 4;
  // Only the header of a VRAM transfer is counted; the pixels of an upload arrive afterwards
  // through the streaming state.
  if (cmd < 0xE0) return 3;
  if (cmd < 0xF0 || cmd == 0xFF) return 1;
  return 0;
}

void gpu_write_gp0(u32 word) {
  // The phase is saved and put back rather than cleared, so a caller that is already in a phase of
  // its own finds it unchanged.
  const s32 saved_phase = g_exec_phase;
  g_exec_phase = 4;
  g_gp0_word_count++;
  switch (g_gpu.gp0_state) {
    case GP0_IDLE:
      gp0_idle_word(word);
      break;
    case GP0_GATHER:
      gp0_gather_word(word);
      break;
    case GP0_CPU_TO_VRAM:
      gp0_stream_word(word);
      break;
    case GP0_POLYLINE_FLAT:
      gp0_polyline_flat(word);
      break;
    case GP0_POLYLINE_SHADED:
      gp0_polyline_shaded(word);
      break;
    default:
      // Only a damaged restored state gets here.
      g_gpu.gp0_state = GP0_IDLE;
      break;
  }
  g_exec_phase = saved_phase;
}

// The rectangle is read back from vram instead of being collected from the stream, so pixels kept
// by the mask check and mask bits set on the way are handed over as they really are.
void gp0_commit_cpu_to_vram(void) {
  const int x = g_gpu.vram_write_x, y = g_gpu.vram_write_y;
  const int w = g_gpu.vram_write_w, h = g_gpu.vram_write_h;
  u16* out = s_vram_write_pixels;
  for (int r = 0; r < h; r++) {
    const u16* row = vram + ((y + r) & 0x1FF) * kVramWidth;
    const int first = x & 0x3FF;
    // A row that crosses the right edge is copied in two parts. With x = 1000 and w = 50, run is
    // 24 and the other 26 pixels come from column 0 of the same line.
    const int run = w < kVramWidth - first ? w : kVramWidth - first;
    std::memcpy(out, row + first, sizeof(u16) * run);
    if (run < w) std::memcpy(out + run, row, sizeof(u16) * (w - run));
    out += w;
  }
  gr_vram_transfer_in(x, y, w, h, s_vram_write_pixels);
  // Tracks how far right wide 24-bit uploads have reached. The edge only grows here, stops at
  // 1024, and ignores uploads while a present hold is still counting.
  if ((g_gpu.display_depth & 1) && w >= 256 && g_gpu.depth24_present_hold <= 0) {
    const s32 edge = x + w < kVramWidth ? x + w : kVramWidth;
    if (edge > g_gpu.depth24_upload_edge) g_gpu.depth24_upload_edge = edge;
  }
  g_gpu.gp0_state = GP0_IDLE;
  g_gpu.vram_write_remaining = 0;
  text_xlate_vram_upload(x, y, w, h);
}

void gpu_write_gp1(u32 word) {
  // The top two bits of the command byte are ignored, so 0x45 acts as 0x05.
  const u32 cmd = (word >> 24) & 0x3F;
  switch (cmd) {
    case 0x00:
      gpu_reset_state(0);
      break;
    case 0x01:
      // Abandons whatever GP0 was doing: a partly gathered packet is dropped, and an upload ends
      // without a commit, its pixels so far staying in vram.
      g_gpu.gp0_state = GP0_IDLE;
      g_gpu.gp0_words_collected = g_gpu.gp0_words_needed = 0;
      g_gpu.vram_write_remaining = 0;
      break;
    case 0x02:
      g_gpu.irq1_flag = 0;
      break;
    case 0x03:
      g_gpu.display_disabled = word & 1;
      break;
    case 0x04:
      g_gpu.dma_direction = word & 3;
      break;
    case 0x05:
      g_gpu.display_area_x = word & 0x3FF;
      g_gpu.display_area_y = (word >> 10) & 0x1FF;
      display_start_note(static_cast<int>(g_gpu.display_area_x));
      gpu_timeline_note(2, g_gpu.display_area_x, g_gpu.display_area_y);
      break;
    case 0x06:
      g_gpu.h_display_x1 = word & 0xFFF;
      g_gpu.h_display_x2 = (word >> 12) & 0xFFF;
      break;
    case 0x07: {
      const u32 y1 = word & 0x3FF, y2 = (word >> 10) & 0x3FF;
      // An empty or reversed range counts as 0 lines, which avoids an unsigned wrap in the
      // subtraction.
      const s32 size = y2 > y1 ? static_cast<s32>(y2 - y1) : 0;
      // A movie changing its height starts a new picture: hold the present
      // until the new frames have been uploaded.
      if ((g_gpu.display_depth & 1) && g_gpu.last_v_range_lines != 0 &&
          g_gpu.last_v_range_lines != size) {
        g_gpu.depth24_upload_edge = 0;
        g_gpu.depth24_present_hold = 3;
      }
      g_gpu.v_display_y1 = y1;
      g_gpu.v_display_y2 = y2;
      // An empty range is not remembered, so the next real height is compared with the last real
      // one. The store has to come after the comparison above.
      if (y2 > y1) g_gpu.last_v_range_lines = size;
      break;
    }
    case 0x08: {
      g_gpu.hres1 = word & 3;
      g_gpu.vres = (word >> 2) & 1;
      g_gpu.video_mode = (word >> 3) & 1;
      psx_video_timing_set_pal(static_cast<int>(g_gpu.video_mode));
      const u32 depth = (word >> 4) & 1;
      // The edge was measured for uploads in the old depth and means nothing in the new one;
      // writing the same depth again keeps it.
      if (depth != g_gpu.display_depth) g_gpu.depth24_upload_edge = 0;
      g_gpu.display_depth = depth;
      g_gpu.vertical_interlace = (word >> 5) & 1;
      // Without interlace there is no second field, so GPUSTAT bit 13 stays at 0 until interlace
      // returns.
      if (!g_gpu.vertical_interlace) g_gpu.interlace_field = 0;
      g_gpu.hres2 = (word >> 6) & 1;
      g_gpu.reverse_flag = (word >> 7) & 1;
      break;
    }
    case 0x10: case 0x11: case 0x12: case 0x13: case 0x14: case 0x15: case 0x16: case 0x17:
    case 0x18: case 0x19: case 0x1A: case 0x1B: case 0x1C: case 0x1D: case 0x1E: case 0x1F:
      switch (word & 0xF) {
        case 2:
          g_gpu.gpuread_latch = g_gpu.texture_window_value;
          break;
        case 3:
          g_gpu.gpuread_latch = g_gpu.draw_area_left | (g_gpu.draw_area_top << 10);
          break;
        case 4:
          g_gpu.gpuread_latch = g_gpu.draw_area_right | (g_gpu.draw_area_bottom << 10);
          break;
        case 5:
          // Both offsets are signed and packed as 11 bits each: an x of -1 becomes 0x7FF, and y
          // fills bits 11 to 21.
          g_gpu.gpuread_latch = (static_cast<u32>(g_gpu.draw_offset_x) & 0x7FF) |
                                ((static_cast<u32>(g_gpu.draw_offset_y) << 11) & 0x3FFFFF);
          break;
        case 7:
          g_gpu.gpuread_latch = 2;
          break;
        case 8:
          g_gpu.gpuread_latch = 0;
          break;
        default:
          // Other indices leave the latch alone, so GPUREAD goes on returning its previous value.
          break;
      }
      break;
    default:  // 09h-0Fh, 20h-3Fh
      gpu_halt("GPU GP1 unknown command 0x%02X (word 0x%08X)", cmd, word);
  }
}

u32 gpu_read_gpustat(void) {
  // The count restarts at each 1000th read whether or not the forced blank is enabled. The
  // environment variable is looked up once, the first time that limit is reached.
  if (++s_gpustat_polls >= kPollHackReads) {
    s_gpustat_polls = 0;
    if (s_pollhack < 0) {
      const char* v = std::getenv("PSX_POLLHACK_VBLANK");
      s_pollhack = (v != nullptr && v[0] == '1') ? 1 : 0;
    }
    // A guest spinning on GPUSTAT without a vertical blank gets one.
    if (s_pollhack) {
      g_gpu.lcf ^= 1;
      psx_irq_raise(0, 0);
      g_pollhack_vblank_count++;
      event_ring_record_aux(PSX_EV_DEQ, PSX_EV_SRC_VBLANK, 0xFFFFFFFFu);
    }
  }
  const GpuState& s = g_gpu;
  // Each field is masked to its width so that it cannot spill into its neighbours. Bits 26 and 28
  // are constant and bit 25 is set for any nonzero DMA direction. Straight after a reset, with lcf
  // and interlace_field 0, the result is 0x14800000: those two bits plus display disabled.
  return (s.texpage_x & 0xF) | ((s.texpage_y & 1) << 4) | ((s.semi_transparency & 3) << 5) |
         ((s.texpage_colors & 3) << 7) | ((s.dither_enabled & 1) << 9) |
         ((s.draw_to_display & 1) << 10) | ((s.set_mask_bit & 1) << 11) |
         ((s.check_mask_bit & 1) << 12) | ((s.interlace_field & 1) << 13) |
         ((s.reverse_flag & 1) << 14) | ((s.texture_disable & 1) << 15) | ((s.hres2 & 1) << 16) |
         ((s.hres1 & 3) << 17) | ((s.vres & 1) << 19) | ((s.video_mode & 1) << 20) |
         ((s.display_depth & 1) << 21) | ((s.vertical_interlace & 1) << 22) |
         ((s.display_disabled & 1) << 23) | ((s.irq1_flag & 1) << 24) |
         ((s.dma_direction != 0 ? 1u : 0u) << 25) | (1u << 26) | ((s.vram_read_active & 1) << 27) |
         (1u << 28) | ((s.dma_direction & 3) << 29) | ((s.lcf & 1) << 31);
}

u32 gpu_read_gpuread(void) {
  if (!g_gpu.vram_read_active) return g_gpu.gpuread_latch;
  bool done = false;
  u32 value = gpuread_next_pixel(&done);
  // With an odd number of pixels the last word has only its low half filled: a 3-pixel read
  // returns two pixels, then one with zeros above it.
  if (!done) value |= gpuread_next_pixel(&done) << 16;
  // Keeping the word in the latch means that reads after the end of a transfer repeat the last
  // one.
  g_gpu.gpuread_latch = value;
  gpu_history_c0_word(value);
  return value;
}

void gpu_set_gp0_source(u32 addr) { g_gpu.gp0_next_source_addr = addr; }

void gpu_reset_gpustat_polls(void) { s_gpustat_polls = 0; }
u32 gpu_gpustat_polls(void) { return s_gpustat_polls; }
void gpu_set_gpustat_polls(u32 polls) { s_gpustat_polls = polls; }

// The optional clear comes before gr_init so that the renderer starts from the cleared pixels.
// With clear_vram 0, as GP1(00h) uses it, the picture survives. The word counters and the list of
// display starts are not touched in either case.
void gpu_reset_state(int clear_vram) {
  gp0_wide_geometry_reset();
  ws_tagging_gpu_reset();
  if (clear_vram) {
    std::memset(vram, 0, sizeof vram);
    gpu_vram_dirty_mark_all();
  }
  gr_init(vram);

  GpuState& s = g_gpu;
  s.gp0_state = GP0_IDLE;
  s.gp0_words_collected = s.gp0_words_needed = 0;
  std::memset(s.gp0_cmd_buf, 0, sizeof s.gp0_cmd_buf);
  s.gp0_next_source_addr = s.gp0_cmd_source_addr = 0xFFFFFFFFu;

  s.vram_write_x = s.vram_write_y = s.vram_write_w = s.vram_write_h = 0;
  s.vram_write_col = s.vram_write_row = 0;
  s.vram_write_remaining = 0;
  s.vram_read_active = 0;
  s.vram_read_x = s.vram_read_y = s.vram_read_w = s.vram_read_h = 0;
  s.vram_read_col = s.vram_read_row = 0;
  s.polyline_color = s.polyline_prev_c = 0;
  s.polyline_prev_x = s.polyline_prev_y = 0;
  s.polyline_semi_trans = 0;
  s.polyline_has_prev = 0;

  s.texpage_x = s.texpage_y = s.semi_transparency = s.texpage_colors = 0;
  s.dither_enabled = s.draw_to_display = s.texture_disable = 0;
  s.texture_window_value = 0;
  s.set_mask_bit = s.check_mask_bit = 0;
  s.draw_area_left = s.draw_area_top = s.draw_area_right = s.draw_area_bottom = 0;
  s.draw_offset_x = s.draw_offset_y = 0;
  s.hres1 = s.hres2 = s.vres = 0;
  s.video_mode = 0;
  psx_video_timing_set_pal(0);
  s.display_depth = s.vertical_interlace = s.irq1_flag = s.dma_direction = 0;
  s.display_area_x = s.display_area_y = 0;
  s.gpuread_latch = 0;
  s.display_disabled = 1;
  s.h_display_x1 = 0x200;
  s.h_display_x2 = 0xC00;
  // The default range is 0x100 - 0x10 = 240 lines.
  s.v_display_y1 = 0x10;
  s.v_display_y2 = 0x100;

  gpu_split_reset();
  s_gpustat_polls = 0;
  s.depth24_upload_edge = 0;
  s.depth24_present_hold = 0;
  // Zero means no height seen yet, which keeps the first GP1(07h) after a reset from starting a
  // present hold.
  s.last_v_range_lines = 0;
}

void gpu_init(void) {
  // The reset has to come first, because it switches the video mode and timing to 0.
  gpu_reset_state(1);
  g_gpu.video_mode = static_cast<u32>(s_power_on_pal);
  psx_video_timing_set_pal(s_power_on_pal);
}

void gpu_set_power_on_video_mode(int pal) {
  s_power_on_pal = pal != 0 ? 1 : 0;
  g_gpu.video_mode = static_cast<u32>(s_power_on_pal);
  psx_video_timing_set_pal(s_power_on_pal);
}

// Both getters return the live array, not a copy, so writes through the pointer change VRAM
// without marking any row dirty.
u16* gpu_get_vram(void) { return vram; }
u16* gpu_get_vram_ptr(void) { return vram; }
u32 gpu_get_vram_bytes(void) { return kVramBytes; }
