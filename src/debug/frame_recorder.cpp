// The frame recorder and the frame-fingerprint ring. Outside code calls
// debug_server_record_frame once per guest frame; commands look frames up
// by number after the fact.
#include "debug/frame_recorder.h"

#include "core/bus.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/interrupts.h"
#include "debug/debug_server.h"
#include "debug/debug_server_hooks.h"
#include "debug/debug_server_internal.h"
#include "devices/sio.h"
#include "frontend/frontend_hooks.h"
#include "debug/debug_rings.h"
#include "gpu/gpu_core.h"
#include "gpu/gpu_diagnostics.h"
#include "render_gl/gl_coherence.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Keeps per-frame machine state in fixed rings so that commands can look back at past frames.
// debug_server_record_frame fills a history slot, captures the display, copies the fingerprint
// state and then advances the frame counter, which the history counter follows. History and
// display slots are found by frame number modulo the ring size, so lookups compare the number
// stored in the slot before trusting it. frame_history_alloc must run before anything is recorded,
// while the display ring allocates itself on first use. A separate buffer collects watched RAM
// reads during one chosen frame.
FrameRecord* s_history = nullptr;
u64 s_history_counter = 0;

// An address of 0 means the window is unused, in these settings and in the records copied from
// them.
struct SnapshotWindow {
  u32 address;
  int active;
};
SnapshotWindow s_snapshots[PSX_SNAPSHOT_WINDOWS];

constexpr int kFpWords = PSX_FP_WORDS;
constexpr u64 kFnvBasis = 0x14650fb0739d0383ull;
u64 s_fp_state[kFpWords];
FrameFingerprint s_fp_ring[PSX_FP_RING_CAP];
// The next slot to write; once the ring has filled, it is also the oldest entry.
u32 s_fp_write = 0;
u64 s_fp_total = 0;
u8 s_fp_reset_on_load = 0;

void fingerprint_state_reset() {
  static const u64 kInitial[kFpWords] = {kFnvBasis, kFnvBasis, 0, 0, kFnvBasis, 0, kFnvBasis, 0, 0};
  std::memcpy(s_fp_state, kInitial, sizeof(s_fp_state));
}
// Seeds the fingerprint state during static initialisation, before main runs.
struct FingerprintInit {
  FingerprintInit() { fingerprint_state_reset(); }
} s_fp_init;

RecordedEvent s_rec_buf[PSX_REC_BUF_CAP];
u32 s_rec_count = 0;
u32 s_rec_overflow = 0;

bool frame_in_window(u64 f) {
  // Tests the size first because the subtraction is unsigned and would wrap during the early
  // frames. With a counter of capacity + 10, the window runs from frame 10 to capacity + 9.
  const u64 oldest = s_history_counter > PSX_FRAME_HISTORY_CAP ? s_history_counter - PSX_FRAME_HISTORY_CAP : 0;
  return f >= oldest && f < s_history_counter;
}

// Advances the host frame counter; the history counter follows it.
void frame_advance() {
  ++s_frame_count;
  s_history_counter = s_frame_count;
}

// Display ring: one block for all slots, allocated on the first recorded
// frame that wants it.
constexpr size_t kDispPixels = size_t(PSX_DISPLAY_RING_MAX_W) * PSX_DISPLAY_RING_MAX_H;
constexpr size_t kVramPixels = 1024 * 512;
DisplayRingSlot s_disp_ring[PSX_DISPLAY_RING_SLOTS];
u16* s_disp_block = nullptr;
// Calling frame_display_ring_set_enabled before the first capture replaces the -1, and the
// environment is then never read.
int s_disp_enabled = -1;  // -1 until PSX_DISPLAY_RING is read
int s_disp_frozen = 0;

bool display_ring_on() {
  if (s_disp_enabled < 0) {
    const char* v = std::getenv("PSX_DISPLAY_RING");
    // An unset variable means on; only a value starting with '0' turns the ring off.
    s_disp_enabled = (v && v[0] == '0') ? 0 : 1;
  }
  return s_disp_enabled == 1 && !s_disp_frozen;
}

bool display_ring_alloc() {
  if (s_disp_block) return true;
  // Each slot takes one largest-size display image followed by a full copy of video memory, all in
  // a single block, so slot pointers stay valid once set.
  s_disp_block = static_cast<u16*>(std::calloc(PSX_DISPLAY_RING_SLOTS, (kDispPixels + kVramPixels) * sizeof(u16)));
  if (!s_disp_block) return false;
  for (u32 i = 0; i < PSX_DISPLAY_RING_SLOTS; ++i) {
    s_disp_ring[i].pixels = s_disp_block + i * (kDispPixels + kVramPixels);
    s_disp_ring[i].vram = s_disp_ring[i].pixels + kDispPixels;
  }
  return true;
}

void display_ring_capture(u64 f, const GpuDisplayInfo& info) {
  if (!display_ring_on() || !display_ring_alloc()) return;
  DisplayRingSlot& slot = s_disp_ring[f % PSX_DISPLAY_RING_SLOTS];
  slot.frame = static_cast<u32>(f);
  // Cleared before the early return, so a frame with the display off cannot present the slot's
  // older pixels under its new number.
  slot.valid = 0;
  if (info.disabled || info.width <= 0 || info.height <= 0) return;
  // Packs x into the low half and y into the high half: x 320, y 240 gives 0x00F00140.
  gpu_timeline_note(GPUTL_DISP_CAPTURE, 0, static_cast<u32>(info.display_x) | static_cast<u32>(info.display_y) << 16);
  const int w = std::min<int>(info.width, PSX_DISPLAY_RING_MAX_W);
  const int h = std::min<int>(info.height, PSX_DISPLAY_RING_MAX_H);
  slot.width = static_cast<u16>(w);
  slot.height = static_cast<u16>(h);
  slot.depth24 = info.depth24 ? 1 : 0;
  const int x = info.display_x, y = info.display_y;
  // A rectangle that crosses the edge of video memory skips the renderer read: x 900 with width
  // 320 ends at 1220, past 1024, and is copied pixel by pixel.
  const bool inside = x >= 0 && y >= 0 && x + w <= 1024 && y + h <= 512;
  if (!inside || !gl_renderer_fbo_peek(x, y, w, h, slot.pixels)) {
    // Rows are packed by the captured width, not the maximum, so readers must step by slot.width.
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c)
        slot.pixels[size_t(r) * w + c] = gpu_vram_peek(static_cast<u32>(x + c), static_cast<u32>(y + r));
  }
  if (!gl_renderer_fbo_peek(0, 0, 1024, 512, slot.vram)) {
    if (const u16* vram = gpu_get_vram()) std::memcpy(slot.vram, vram, kVramPixels * sizeof(u16));
  }
  // Set last, once both images have been handled.
  slot.valid = 1;
}

}  // namespace

const DisplayRingSlot* frame_display_ring_get(u32 frame) {
  if (!s_disp_block) return nullptr;
  const DisplayRingSlot& slot = s_disp_ring[frame % PSX_DISPLAY_RING_SLOTS];
  // The slot may hold a different frame that shares the same remainder, so the number must match
  // too.
  return slot.valid && slot.frame == frame ? &slot : nullptr;
}
bool frame_display_ring_started(void) { return s_disp_block != nullptr; }
u32 frame_display_ring_valid_count(void) {
  u32 n = 0;
  if (s_disp_block)
    for (const DisplayRingSlot& slot : s_disp_ring) n += slot.valid ? 1 : 0;
  return n;
}
// Both outputs are 0 when no slot is valid, which looks the same as frame 0; the valid count tells
// them apart.
void frame_display_ring_span(u32* oldest, u32* newest) {
  u32 lo = 0, hi = 0;
  bool any = false;
  if (s_disp_block)
    for (const DisplayRingSlot& slot : s_disp_ring) {
      if (!slot.valid) continue;
      // The first valid slot seeds both ends, as the initial 0 would otherwise win every minimum.
      lo = any ? std::min(lo, slot.frame) : slot.frame;
      hi = any ? std::max(hi, slot.frame) : slot.frame;
      any = true;
    }
  if (oldest) *oldest = lo;
  if (newest) *newest = hi;
}
void frame_display_ring_set_enabled(int on) { s_disp_enabled = on ? 1 : 0; }
void frame_display_ring_set_frozen(int on) { s_disp_frozen = on != 0; }

bool frame_history_alloc(void) {
  if (!s_history) s_history = static_cast<FrameRecord*>(std::calloc(PSX_FRAME_HISTORY_CAP, sizeof(FrameRecord)));
  // A repeated call keeps the block but empties the window, so lookups fail until the next frame
  // advance copies s_frame_count back.
  s_history_counter = 0;
  return s_history != nullptr;
}
bool frame_history_allocated(void) { return s_history != nullptr; }
u64 frame_history_counter(void) { return s_history_counter; }

// Checks only the window, so the returned slot may still hold an older frame when f was not
// recorded; frame_history_get rules that out.
const FrameRecord* frame_history_slot(u64 f) {
  if (!s_history || !frame_in_window(f)) return nullptr;
  return &s_history[f % PSX_FRAME_HISTORY_CAP];
}

const FrameRecord* frame_history_get(u64 f) {
  const FrameRecord* r = frame_history_slot(f);
  return r && r->frame == static_cast<u32>(f) ? r : nullptr;
}

bool frame_snapshot_set(int slot, u32 address) {
  if (slot < 0 || slot >= PSX_SNAPSHOT_WINDOWS) return false;
  s_snapshots[slot] = {address, address != 0};
  return true;
}

void frame_snapshot_get(int slot, u32* address, int* active) {
  const bool ok = slot >= 0 && slot < PSX_SNAPSHOT_WINDOWS;
  if (address) *address = ok ? s_snapshots[slot].address : 0;
  if (active) *active = ok ? s_snapshots[slot].active : 0;
}

const char* frame_read_ram(u64 f, u32 addr, int len, u8* out) {
  if (!s_history) return "ring buffer not allocated";
  // A length of 0 or less reads one byte, and out must have room for the clamped length.
  len = std::clamp(len, 1, static_cast<int>(PSX_SNAPSHOT_BYTES));
  // A frame inside the window whose slot holds another frame (an unrecorded
  // quiet frame) has no memory of its own: never answer an older frame's.
  const FrameRecord* r = frame_history_get(f);
  if (!r) return "frame not in buffer";
  // Computed in 64 bits so a range near the top of the address space does not wrap: 0xFFFFFFFF
  // plus 4 stays 0x100000003.
  const u64 end = static_cast<u64>(addr) + static_cast<u64>(len);
  for (int k = 0; k < PSX_SNAPSHOT_WINDOWS; ++k) {
    const u32 a = r->snap_addr[k];
    // One window must hold the whole range; a read that spans two adjoining windows is refused.
    if (a == 0 || a > addr || end > static_cast<u64>(a) + PSX_SNAPSHOT_BYTES) continue;
    std::memcpy(out, r->snap[k] + (addr - a), static_cast<size_t>(len));
    return nullptr;
  }
  return "address not in any snapshot region for this frame";
}

void debug_server_record_frame(void) {
  // Quiet frames still advance the counters but write no record, which leaves gaps in the history.
  if (debug_server_fmv_quiet() == 1) {
    frame_advance();
    return;
  }
  // Returning here leaves the frame counter as it is.
  if (!s_history || !debug_cpu_ptr) return;
  // Taken before the advance, so the history record and the display slot share this number.
  const u64 f = s_frame_count;
  const CPUState& cpu = *debug_cpu_ptr;
  FrameRecord& r = s_history[f % PSX_FRAME_HISTORY_CAP];
  r.frame = static_cast<u32>(f);
  r.verify = -1;
  r.diff_count = 0;
  std::memcpy(r.gpr, cpu.r, sizeof(r.gpr));
  r.hi = cpu.hi;
  r.lo = cpu.lo;
  r.sr = cpu.cop0[12];
  r.cause = cpu.cop0[13];
  r.epc = cpu.cop0[14];
  r.i_stat = i_stat;
  r.i_mask = i_mask;
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  r.disp_x = static_cast<u16>(info.display_x);
  r.disp_y = static_cast<u16>(info.display_y);
  r.disp_w = static_cast<u16>(info.width);
  r.disp_h = static_cast<u16>(info.height);
  r.disp_off = info.disabled ? 1 : 0;
  r.pad_buttons = static_cast<u16>(sio_get_pad_buttons());
  r.sio_stat = static_cast<u16>(sio_peek_stat());
  r.sio_ctrl = static_cast<u16>(sio_peek_ctrl());
  r.dispatch_count = 0;
  r.total_dispatches = f;
  for (int k = 0; k < PSX_SNAPSHOT_WINDOWS; ++k) {
    // Stored with the record so that later lookups use the windows as they were in this frame,
    // even after a window has moved.
    r.snap_addr[k] = s_snapshots[k].address;
    if (s_snapshots[k].active && s_snapshots[k].address != 0) {
      for (u32 i = 0; i < PSX_SNAPSHOT_BYTES; ++i) r.snap[k][i] = static_cast<u8>(psx_read_byte(s_snapshots[k].address + i));
    } else {
      // The slot is reused, so bytes from an older frame have to be cleared.
      std::memset(r.snap[k], 0, PSX_SNAPSHOT_BYTES);
    }
  }
  std::snprintf(r.last_func, sizeof(r.last_func), "%s", "(no tracking)");
  display_ring_capture(f, info);

  FrameFingerprint& e = s_fp_ring[s_fp_write];
  std::memcpy(e.words, s_fp_state, sizeof(e.words));
  frame_advance();
  // Stamped after the advance: the pass that writes history frame 100 writes fingerprint frame
  // 101.
  e.frame = static_cast<u32>(s_frame_count);
  e.cycle = psx_get_cycle_count();
  s_fp_write = (s_fp_write + 1) % PSX_FP_RING_CAP;
  ++s_fp_total;
}

u64 frame_fingerprint_total(void) { return s_fp_total; }
u32 frame_fingerprint_write_index(void) { return s_fp_write; }
const FrameFingerprint* frame_fingerprint_slot(u32 slot) { return slot < PSX_FP_RING_CAP ? &s_fp_ring[slot] : nullptr; }
void frame_fingerprint_request_reset_on_load(void) { s_fp_reset_on_load = 1; }
void debug_server_note_savestate_loaded(void) {
  // A requested reset works once, on the next load; other loads leave the ring alone.
  if (!s_fp_reset_on_load) return;
  s_fp_reset_on_load = 0;
  fingerprint_state_reset();
  s_fp_write = 0;
  // The entries themselves are not erased, so the total is what tells readers how many slots are
  // current.
  s_fp_total = 0;
}

void frame_read_recorder_arm(s64 frame) {
  // Any negative frame becomes -1, which turns the recorder off.
  g_debug_switches.record_frame = frame < 0 ? -1 : frame;
  s_rec_count = 0;
}
s64 frame_read_recorder_frame(void) { return g_debug_switches.record_frame; }
u32 frame_read_recorder_count(void) { return s_rec_count; }
u32 frame_read_recorder_overflow(void) { return s_rec_overflow; }
const RecordedEvent* frame_read_recorder_event(u32 index) { return index < s_rec_count ? &s_rec_buf[index] : nullptr; }
const char* frame_event_kind_str(u8 kind) {
  // Indexed by event kind, so the order must match the numbers stored in the events; watched RAM
  // reads use kind 4, "ramr".
  static const char* const kNames[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
  return kind < 5 ? kNames[kind] : "?";
}

void debug_server_trace_ram_read_watch(u32 offset, u32 value) {
  const DebugSwitches& s = g_debug_switches;
  if (offset < s.read_watch_lo || offset >= s.read_watch_hi || s.record_frame < 0 ||
      static_cast<u64>(s.record_frame) != s_frame_count)
    return;
  // A full buffer keeps its earliest events and only counts the later ones.
  if (s_rec_count >= PSX_REC_BUF_CAP) {
    ++s_rec_overflow;
    return;
  }
  s_rec_buf[s_rec_count++] = {4, offset, value, 0, 0, psx_cyc_now()};
}

void debug_server_freeze_dump_frame_history_json(FILE* f, u32 n) {
  if (!f) return;
  if (!s_history || n == 0 || s_history_counter == 0) {
    std::fputs("[]", f);
    return;
  }
  u64 first = s_history_counter > PSX_FRAME_HISTORY_CAP ? s_history_counter - PSX_FRAME_HISTORY_CAP : 0;
  // Narrows the range to the last n frames: with a counter of 1000 and n of 64 it starts at 936,
  // unless the ring's oldest frame is later. The test keeps the subtraction from wrapping.
  if (s_history_counter > n) first = std::max<u64>(first, s_history_counter - n);
  std::fputs("[", f);
  bool any = false;
  for (u64 i = first; i < s_history_counter; ++i) {
    const FrameRecord* r = frame_history_get(i);
    // Unrecorded frames are skipped, so fewer than n records may be written.
    if (!r) continue;
    std::fprintf(f,
                 "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"cause\":\"0x%08X\",\"epc\":\"0x%08X\",\"i_stat\":\"0x%08X\","
                 "\"i_mask\":\"0x%08X\",\"pad\":\"0x%04X\",\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\","
                 "\"dispatch_count\":%u,\"total_dispatches\":%llu,\"disp\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"off\":%u},"
                 "\"last_func\":\"%s\"}",
                 any ? "," : "", r->frame, r->verify, r->sr, r->cause, r->epc, r->i_stat, r->i_mask, r->pad_buttons,
                 r->sio_stat, r->sio_ctrl, r->dispatch_count, static_cast<unsigned long long>(r->total_dispatches),
                 r->disp_x, r->disp_y, r->disp_w, r->disp_h, r->disp_off, r->last_func);
    // The comma depends on a record having been written, not on the index, because the first
    // frames of the range may be skipped.
    any = true;
  }
  std::fputs("]", f);
}
