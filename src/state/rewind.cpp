// Rewind: a raw save-state blob and a thumbnail every few presented frames
// into a snapshot ring; a browser strip the player seeks in; loading one
// restores the machine, forgets every newer snapshot and resumes the guest
// through the scheduler. Guest thread only (the host frame, its pause loop
// and the interrupt check all run there).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/env_switch.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "frontend/host_osd.h"
#include "frontend/input/host_keymap.h"
#include "gpu/gpu_core.h"
#include "host/frontend_control.h"
#include "state/boot_state_blob.h"
#include "state/netplay.h"
#include "state/netplay_hooks.h"
#include "state/overlay_raster.h"
#include "state/rewind.h"
#include "state/savestate_hooks.h"
#include "state/savestate_state.h"
#include "state/session_state_hooks.h"
#include "state/snap_ring.h"

namespace {

// Counting frames and acting on them are separate steps. Each counted frame may mark a snapshot as
// due, and the poll, which is given the CPU state, takes it or carries out a load the browser
// asked for. The browser functions change only the selection, the slide and the request, never the
// machine. Ring, picture table and tick table share one capacity, and the tick ties their entries
// together. Configuration must come before the rest, since ready() refuses until the tables exist.
constexpr int kStripW = 640;
constexpr int kStripH = 176;
constexpr int kIconBaseRow = 156;
constexpr u32 kStripBackground = 0xE0101218;
constexpr u32 kTitle = 0xFFFFD24D;
constexpr u32 kCounter = 0xFFE8E8E8;
constexpr u32 kNoSnaps = 0xFF888888;
constexpr u32 kLabels = 0xFFE2E5EB;
constexpr u32 kKeyText = 0xFFAAAAAA;
constexpr u32 kOtherFrame = 0xFF3A3A3A;
constexpr u32 kFirstRepeatMs = 280;
constexpr u32 kRepeatMs = 70;
constexpr float kSlideMs = 180.0f;

// One browser entry: the snapshot's tick and its 128 x 96 picture.
struct ThumbRecord {
  u32 tick;
  u32 pixels[SAVESTATE_THUMB_PIXELS];
};
// 4 bytes of tick plus 128 * 96 * 4 = 49152 bytes of picture, with no padding; the table moves
// copy whole records of this size.
static_assert(sizeof(ThumbRecord) == 49156);

// Kept apart from State because configuring resets State but must keep the player's choices. A
// value of -1 in the configured fields means nothing was set, so the built-in default applies.
struct Settings {
  int configured_depth = -1;
  int configured_interval = -1;
  int settings_enable = -1;
  int decision = -1;  // -1 not yet decided
  u32 depth = 50;
  u32 interval = 15;
  u32 fmv_interval = 4;
  // -1 means no snapshot yet, which makes the next counted frame due whatever the interval.
  s64 last_snapshot_frame = -1;
};

struct State {
  bool active = false;
  bool open = false;
  bool load_requested = false;
  u32 load_tick = 0;
  // Stays set until a snapshot is really stored, so a poll at an unsuitable pc merely delays it.
  bool snapshot_due = false;
  bool image_valid = false;
  u32 bios_word = 0, game_word = 0;
  u32 frame = 0;
  u32 thumb_count = 0;
  u32 selected = 0;
  float slide = 0.0f;
  int slide_dir = 0;
  // 0 means the slide has not been timed yet; the first present tick fills it in.
  u32 slide_start = 0;
  int prev_cancel = 0, prev_accept = 0, prev_right = 0, prev_left = 0;
  int repeat_dir = 0;
  u32 next_repeat = 0;
  RbeSnapRing* ring = nullptr;
  ThumbRecord* thumbs = nullptr;  // oldest first; as many as the ring's depth
  u32* ticks = nullptr;
};

Settings s_set;
State s_rw;
u32 s_panel[kStripW * kStripH];
const OverlayImage kPanel{s_panel, kStripW, kStripH};

// Distances are taken larger minus smaller, so the unsigned subtraction cannot wrap. The tie rule
// relies on candidates in ascending order: 10 lies 2 from both 8 and 12 and gives 8. At least one
// candidate is required.
u32 snap_nearest(u32 v, const u32* candidates, int n) {
  u32 best = candidates[0];
  u32 best_d = v > best ? v - best : best - v;
  for (int i = 1; i < n; ++i) {
    const u32 c = candidates[i];
    const u32 d = v > c ? v - c : c - v;
    if (d < best_d) best = c, best_d = d;  // a tie keeps the smaller one
  }
  return best;
}

long env_long(const char* v) { return std::strtol(v, nullptr, 10); }

// Decides once and caches the answer together with depth and intervals; later calls return at the
// first line, so environment changes after that go unnoticed. PSX_REWIND outranks the player's
// setting, which counts only when the switch is absent.
bool rewind_wanted() {
  if (s_set.decision >= 0) return s_set.decision == 1;
  const char* on = env_switch_value("PSX_REWIND");
  s_set.decision = on ? (on[0] != '0' ? 1 : 0) : (s_set.settings_enable > 0 ? 1 : 0);

  long interval = s_set.configured_interval > 0 ? s_set.configured_interval : 15;
  if (const char* v = env_switch_value("PSX_REWIND_INTERVAL")) {
    interval = env_long(v);
    // 0 and 1 give 1; negative values and those from 60 up give 60. The snapping below then brings
    // 60 down to 15, the largest interval allowed.
    interval = interval <= 1 && interval >= 0 ? 1 : (interval >= 60 || interval < 0) ? 60 : interval;
  }
  s_set.interval = rewind_snap_interval(u32(interval));

  s_set.fmv_interval = 4;
  if (const char* v = env_switch_value("PSX_REWIND_FMV_INTERVAL")) {
    const long f = env_long(v);
    // Limited to 1..16 with a negative value read as the maximum; unlike the normal interval it is
    // not snapped to a list, so 7 stays 7.
    s_set.fmv_interval = f < 0 ? 16 : f < 1 ? 1 : f > 16 ? 16 : u32(f);
  }

  long depth = s_set.configured_depth > 0 ? s_set.configured_depth : 50;
  if (const char* v = env_switch_value("PSX_REWIND_DEPTH")) {
    depth = env_long(v);
    // Negative or large values become 200 and small ones 4, then the nearest allowed depth is
    // taken: 4 ends as 50, 130 as 150.
    depth = depth < 0 || depth >= 200 ? 200 : depth <= 4 ? 4 : depth;
  }
  s_set.depth = rewind_snap_depth(u32(depth));
  return s_set.decision == 1;
}

bool ready() { return rewind_wanted() && s_rw.active && s_rw.ring; }

// The pointers are cleared as well as freed, because ready() and the disc change take a non-null
// ring to mean the tables are usable.
void release_tables() {
  rbe_snap_ring_destroy(s_rw.ring);
  std::free(s_rw.thumbs);
  std::free(s_rw.ticks);
  s_rw.ring = nullptr;
  s_rw.thumbs = nullptr;
  s_rw.ticks = nullptr;
}

void close_browser() {
  s_rw.open = false;
  s_rw.slide_dir = -1;
  s_rw.slide_start = 0;
}

// Works in signed long so that a step of -1 from entry 0 gives -1 and is clamped to 0 instead of
// wrapping. At either end the selection does not change and the drawn image stays valid.
void select_step(int step) {
  if (s_rw.thumb_count == 0) return;
  long s = long(s_rw.selected) + step;
  s = s < 0 ? 0 : s > long(s_rw.thumb_count) - 1 ? long(s_rw.thumb_count) - 1 : s;
  if (u32(s) != s_rw.selected) s_rw.image_valid = false;
  s_rw.selected = u32(s);
}

// The table's capacity is the ring's depth, fixed when both were allocated.
u32 table_capacity() { return rbe_snap_ring_depth(s_rw.ring); }

// Keeps pictures and ticks as parallel arrays, oldest first. A tick already listed has its picture
// replaced in place; a new one is appended and becomes the selection.
void record_thumbnail(u32 tick) {
  ThumbRecord* rec = nullptr;
  for (u32 i = 0; i < s_rw.thumb_count; ++i)
    if (s_rw.ticks[i] == tick) rec = &s_rw.thumbs[i];
  if (!rec) {
    if (s_rw.thumb_count == table_capacity()) {
      // A full table loses its oldest entry: with 50 entries, 49 records move down one place and
      // the new one goes in at index 49. The ranges overlap, hence memmove.
      std::memmove(s_rw.thumbs, s_rw.thumbs + 1, sizeof(ThumbRecord) * (s_rw.thumb_count - 1));
      std::memmove(s_rw.ticks, s_rw.ticks + 1, sizeof(u32) * (s_rw.thumb_count - 1));
      --s_rw.thumb_count;
    }
    rec = &s_rw.thumbs[s_rw.thumb_count];
    s_rw.ticks[s_rw.thumb_count] = tick;
    s_rw.selected = s_rw.thumb_count;
    ++s_rw.thumb_count;
  }
  rec->tick = tick;
  savestate_sample_thumb(rec->pixels, 0u);
}

// Any early return leaves snapshot_due set, so the next poll tries again. The ring must accept the
// blob before the picture is recorded, otherwise the browser would list a tick that has nothing to
// load.
void take_snapshot(CPUState* ctx, u32 hint) {
  const SaveStateResumeCandidates c = savestate_collect_resume(ctx, hint);
  const u32 pc = savestate_choose_resume(c);
  if (pc == 0 || !psx_irq_resume_context_snapshot_safe_at(pc)) return;  // stays due
  // The chosen resume address goes into a copy, so the running guest's own pc is not disturbed.
  CPUState copy = *ctx;
  copy.pc = pc;
  u8* blob = nullptr;
  size_t length = 0;
  if (!boot_state_save_buffer_raw(&copy, s_rw.bios_word, s_rw.game_word, &blob, &length)) return;
  if (!rbe_snap_ring_store(s_rw.ring, s_rw.frame, blob, length)) return;
  record_thumbnail(s_rw.frame);
  s_rw.image_valid = false;
  s_set.last_snapshot_frame = s_rw.frame;
  s_rw.snapshot_due = false;
}

// A load that did not happen says so where "Rewind loaded" would have shown:
// the game goes on from where it was.
// The on-screen font draws ASCII only, and a message keeps 63 bytes.
constexpr const char* kRewindNotLoaded = "Rewind not loaded: the game goes on from here";
// The way back refused too: the machine holds part of each state, and only
// a load of a sound one, or a restart, gives the player a game to trust.
constexpr const char* kRewindNotPutBack = "Rewind failed, the game not put back: load a state or restart";
constexpr int kRewindFailMs = 1800;

// The request is cleared first, so a load that fails is not tried again at each poll. Up to the
// drop of newer snapshots, a failure leaves ring and tables as they were and the browser can still
// offer them.
void load_snapshot(CPUState* ctx) {
  s_rw.load_requested = false;
  s_rw.open = false;
  s_rw.slide_dir = -1;
  if (!ctx) return;
  // Checked before anything is touched, because the restored guest is re-entered through the
  // scheduler at the very end.
  if (!psx_hle_scheduler_enabled()) {
    std::fprintf(stderr, "trelvan: rewind load needs HLE scheduler\n");
    host_osd_push(kRewindNotLoaded, kRewindFailMs);
    return;
  }
  const u32 tick = s_rw.load_tick;
  u64 length = 0;
  // The blob is borrowed from the ring, not freed here, and is read before the ring is changed
  // below.
  const u8* blob = rbe_snap_ring_peek(s_rw.ring, tick, &length);
  if (!blob) {
    host_osd_push(kRewindNotLoaded, kRewindFailMs);
    return;
  }
  // A load refused part-way, or one that restores an unusable pc, would
  // leave the guest in its old code with the snapshot's registers and
  // memory: the machine goes back to what it was before the load began.
  u8* undo = nullptr;
  size_t undo_length = 0;
  if (!boot_state_save_buffer_raw(ctx, s_rw.bios_word, s_rw.game_word, &undo, &undo_length)) {
    host_osd_push(kRewindNotLoaded, kRewindFailMs);
    return;
  }
  // The pc is tested after the load because it is the restored one; a blob that loads but cannot
  // be resumed counts as a failure.
  const bool ok = boot_state_load_buffer(blob, size_t(length), s_rw.bios_word, s_rw.game_word, ctx) == 1 &&
                  savestate_resume_candidate_ok(ctx->pc);
  if (!ok) {
    const bool put_back = boot_state_load_buffer(undo, undo_length, s_rw.bios_word, s_rw.game_word, ctx) == 1;
    std::free(undo);
    if (!put_back) std::fprintf(stderr, "trelvan: rewind load failed and the state before it could not be restored\n");
    host_osd_push(put_back ? kRewindNotLoaded : kRewindNotPutBack, kRewindFailMs);
    return;
  }
  std::free(undo);
  rbe_snap_ring_drop_after(s_rw.ring, tick);
  u32 kept = 0;
  // Compacts both arrays in place, keeping the loaded tick itself. With ticks 10, 25, 40, 55 and a
  // load of 25, two entries remain. kept never exceeds i, so a copied record never overlaps its
  // source.
  for (u32 i = 0; i < s_rw.thumb_count; ++i) {
    if (s_rw.ticks[i] > tick) continue;
    if (kept != i) {
      s_rw.ticks[kept] = s_rw.ticks[i];
      std::memcpy(&s_rw.thumbs[kept], &s_rw.thumbs[i], sizeof(ThumbRecord));
    }
    ++kept;
  }
  s_rw.thumb_count = kept;
  // The selection must stay inside the shortened table: with two entries left, 3 becomes 1, and an
  // empty table gives 0.
  if (s_rw.selected > (kept ? kept - 1 : 0)) s_rw.selected = kept ? kept - 1 : 0;
  s_rw.image_valid = false;
  // The frame count goes back with the machine, so later snapshots get ticks above the kept ones
  // and the next is due one full interval from here.
  s_rw.frame = tick;
  s_set.last_snapshot_frame = tick;
  const u32 pc = ctx->pc;
  psx_cycles_resync_after_restore(ctx);
  interrupts_resync_after_restore();
  cdrom_accelerate_after_savestate();
  psx_frontend_on_savestate_loaded();
  host_osd_push("Rewind loaded", 1200);
  // Comes last: the guest continues from this address, so clocks, interrupts, disc and frontend
  // must already match the restored state.
  psx_scheduler_resume_at(pc);
}

void draw_text(int x, int y, const char* text, u32 colour) { overlay_draw_text(kPanel, x, y, text, colour, 1); }
void draw_psx_button(int x, char kind) {
  overlay_draw_psx_button(kPanel, x, kIconBaseRow, kind, kStripBackground);
}

// The selected card spans x 260 to 380, the middle of the 640 strip. Neighbours are 106 apart;
// those on the right start from 284 because the selected card is 24 wider. That leaves 10 pixels
// on both sides: the left one ends at 250, the right one starts at 390.
void draw_card(u32 i) {
  const bool selected = i == s_rw.selected;
  const int w = selected ? 120 : 96;
  const int h = selected ? 90 : 72;
  const int top = selected ? 20 : 28;
  const long d = long(i) - long(s_rw.selected);
  const long x = d * 106 + (i <= s_rw.selected ? 260 : 284);
  // Skips cards wholly outside the strip. Three places away still shows in part (x = -58 or 602);
  // four places away does not.
  if (x > kStripW - 1 || x + w < 0) return;
  const int frame = selected ? 3 : 1;
  const u32 colour = selected ? kTitle : kOtherFrame;
  // The outlines grow outwards from the picture, so they cover none of it.
  for (int k = 1; k <= frame; ++k)
    overlay_stroke_rect(kPanel, int(x) - k, top - k, w + 2 * k, h + 2 * k, colour);
  const u32* src = s_rw.thumbs[i].pixels;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      const long px = x + c;
      if (px < 0 || px >= kStripW) continue;
      // Nearest-pixel scaling in integers: row 45 of 90 reads source row 48, column 60 of 120
      // reads column 64. Only x needs a bounds check, since the lowest row drawn is 109 of 176.
      s_panel[size_t(top + r) * kStripW + size_t(px)] =
          src[(r * SAVESTATE_THUMB_HEIGHT / h) * SAVESTATE_THUMB_WIDTH + c * SAVESTATE_THUMB_WIDTH / w];
    }
}

void redraw() {
  overlay_fill_rect(kPanel, 0, 0, kStripW, kStripH, kStripBackground);
  draw_text(12, 8, "REWIND", kTitle);
  char text[96];
  if (s_rw.thumb_count) {
    std::snprintf(text, sizeof text, "%d / %u   F%u", int(s_rw.selected) + 1, s_rw.thumb_count,
                  s_rw.ticks[s_rw.selected]);
    draw_text(120, 8, text, kCounter);
  } else {
    draw_text(120, 8, "NO SNAPSHOTS YET", kNoSnaps);
  }
  draw_psx_button(12, kOverlayButtonDpad);
  draw_text(36, 159, "SEEK", kLabels);
  draw_psx_button(116, kOverlayButtonCross);
  draw_text(140, 159, "LOAD", kLabels);
  draw_psx_button(216, kOverlayButtonCircle);
  draw_text(240, 159, "CLOSE", kLabels);
  char key[64];
  host_keymap_label(kKeyRewind, key, sizeof key);
  std::snprintf(text, sizeof text, "%s MENU", key[0] ? key : "F8");
  draw_text(512, 159, text, kKeyText);
  for (u32 i = 0; i < s_rw.thumb_count; ++i) draw_card(i);
  s_rw.image_valid = true;
}

}  // namespace

u32 rewind_snap_depth(u32 depth) {
  static const u32 kDepths[] = {50, 100, 150, 200};
  return snap_nearest(depth, kDepths, 4);
}

u32 rewind_snap_interval(u32 frames) {
  static const u32 kIntervals[] = {1, 4, 8, 12, 15};
  return snap_nearest(frames, kIntervals, 5);
}

u32 rewind_effective_depth(void) { return s_set.depth; }
u32 rewind_effective_interval(void) { return s_set.interval; }
u32 rewind_fmv_interval(void) { return s_set.fmv_interval; }
u32 rewind_snapshot_count(void) { return s_rw.thumb_count; }
u32 rewind_selected_tick(void) { return s_rw.thumb_count ? s_rw.ticks[s_rw.selected] : 0; }
u32 rewind_selection(void) { return s_rw.selected; }
const RbeSnapRing* rewind_ring(void) { return s_rw.ring; }

// The tables are released before State is overwritten, which would otherwise lose the only
// pointers to them.
void rewind_reset_for_tests(void) {
  release_tables();
  s_set = Settings{};
  s_rw = State{};
}

// The value is read as unsigned, so -1 is huge and becomes 200, while 0 becomes 50. Before the
// decision it is merely stored for rewind_wanted() to pick up.
void psx_rewind_set_depth(int depth) {
  s_set.configured_depth = int(rewind_snap_depth(u32(depth)));
  // The tables keep the size they were allocated with: a new depth applies
  // at the next configuration.
  if (s_set.decision >= 0) s_set.depth = u32(s_set.configured_depth);
}

void psx_rewind_set_interval(int interval) {
  s_set.configured_interval = int(rewind_snap_interval(u32(interval)));
  // Takes effect at the next counted frame, since the interval is read afresh there.
  if (s_set.decision >= 0) s_set.interval = u32(s_set.configured_interval);
}

// Once decided, the setting can change the answer only if PSX_REWIND is absent. Turning it on this
// way allocates nothing: ready() stays false until rewind is configured.
void psx_rewind_set_enabled(int on) {
  s_set.settings_enable = on ? 1 : 0;
  if (s_set.decision >= 0 && !env_switch_value("PSX_REWIND")) s_set.decision = s_set.settings_enable;
}

void psx_rewind_configure(u32 bios_word, u32 game_word) {
  if (!rewind_wanted()) return;
  release_tables();
  s_rw = State{};
  s_rw.bios_word = bios_word;
  s_rw.game_word = game_word;
  s_rw.ring = rbe_snap_ring_create(s_set.depth);
  // Both tables are sized from the depth the ring reports, not the one asked for, because
  // table_capacity() reads the same number.
  const u32 n = rbe_snap_ring_depth(s_rw.ring);
  s_rw.thumbs = n ? static_cast<ThumbRecord*>(std::calloc(n, sizeof(ThumbRecord))) : nullptr;
  s_rw.ticks = n ? static_cast<u32*>(std::calloc(n, sizeof(u32))) : nullptr;
  if (!s_rw.ring || !s_rw.thumbs || !s_rw.ticks) {
    release_tables();
    std::fprintf(stderr, "trelvan: rewind alloc failed — disabled\n");
    // Records the failure as a decision, so later calls stop at rewind_wanted() instead of working
    // with missing tables.
    s_set.decision = 0;
    return;
  }
  s_rw.active = true;
  s_set.last_snapshot_frame = -1;
  // The time span assumes 60 frames a second: 50 snapshots 15 frames apart give 12.5 s.
  std::fprintf(stderr, "trelvan: rewind on (interval=%u fmv=%u depth=%u ~%.1fs) — F8 / View / L3\n", s_set.interval,
               s_set.fmv_interval, s_set.depth, double(s_set.depth) * double(s_set.interval) / 60.0);
}

void psx_rewind_shutdown(void) {
  release_tables();
  s_rw.active = false;
  s_rw.open = false;
  s_rw.load_requested = false;
  s_rw.snapshot_due = false;
  s_rw.thumb_count = 0;
  s_rw.slide = 0.0f;
  s_rw.slide_dir = 0;
}

void rewind_disc_changed(void) {
  if (!s_rw.ring) return;
  // A snapshot holds no disc of its own: loaded after a swap it would put the
  // game back at the old disc's time with the new disc read in its place.
  // Every snapshot taken before the swap goes; the next frame takes one on
  // the disc now in the drive.
  rbe_snap_ring_clear(s_rw.ring);
  s_rw.thumb_count = 0;
  s_rw.selected = 0;
  s_rw.image_valid = false;
  // A load already asked for names a tick that has just been dropped.
  s_rw.load_requested = false;
  s_set.last_snapshot_frame = -1;
}

int psx_rewind_enabled(void) { return ready() ? 1 : 0; }
int psx_rewind_is_open(void) { return s_rw.open ? 1 : 0; }
// Stays 1 after closing until the slide has run out, since the animation advances only through
// present ticks.
int psx_rewind_needs_present(void) { return s_rw.open || s_rw.slide_dir != 0 || s_rw.slide > 0.01f ? 1 : 0; }

// Frames with the browser open or during netplay are not counted, so ticks measure played frames
// rather than time.
void psx_rewind_note_frame(void) {
  if (!rewind_wanted() || !s_rw.active || s_rw.open || psx_netplay_active()) return;
  ++s_rw.frame;
  u32 interval = s_set.interval;
  if (gpu_display_is_depth24() || mdec_recently_active(8) || cdrom_xa_stream_active())
    interval = s_set.fmv_interval < interval ? s_set.fmv_interval : interval;
  // With the last snapshot at frame 30 and an interval of 15, frame 45 is the first one due.
  if (s_set.last_snapshot_frame < 0 || s64(s_rw.frame) - s_set.last_snapshot_frame >= s64(interval))
    s_rw.snapshot_due = true;
}

void psx_rewind_poll(CPUState* ctx, u32 hint) {
  if (!ready()) return;
  // A load goes before a due snapshot, which would be newer than the loaded tick and dropped
  // straight away.
  if (s_rw.load_requested) {
    load_snapshot(ctx);
    return;
  }
  if (s_rw.snapshot_due && !s_rw.open && !psx_netplay_active() && ctx) take_snapshot(ctx, hint);
}

int psx_rewind_toggle(void) {
  if (!ready()) {
    host_osd_push("Rewind is off: enable it in Settings", 1800);
    return 0;
  }
  if (psx_netplay_active()) {
    host_osd_push("Rewind off during netplay", 1500);
    return 0;
  }
  if (s_rw.open) {
    close_browser();
    return 1;
  }
  s_rw.open = true;
  s_rw.slide_dir = 1;
  s_rw.slide_start = 0;
  // Buttons count as already held on opening, so the press that opened the browser cannot also act
  // in it; each must be released first.
  s_rw.prev_cancel = s_rw.prev_accept = s_rw.prev_right = s_rw.prev_left = 1;
  s_rw.repeat_dir = 0;
  if (s_rw.thumb_count) {
    s_rw.selected = s_rw.thumb_count - 1;
    host_osd_push("Rewind", 1200);
  } else {
    host_osd_push("Rewind (no snaps yet)", 1200);
  }
  s_rw.image_valid = false;
  return 1;
}

int psx_rewind_cancel(void) {
  if (!s_rw.open) return 0;
  close_browser();
  return 1;
}

// Only notes what to load, as no CPU state is at hand here; the next poll does the work. The tick
// is kept rather than the index, because indexes shift when the table does.
int psx_rewind_accept(void) {
  if (!s_rw.open || s_rw.thumb_count == 0) return 0;
  s_rw.load_requested = true;
  s_rw.load_tick = s_rw.ticks[s_rw.selected];
  close_browser();
  return 1;
}

void psx_rewind_move(int step) {
  if (step != 0 && s_rw.open) select_step(step);
}

// Acts on presses, comparing with the previous call, and handles one action per call: cancel
// before accept before movement. The previous values are updated before any action.
void psx_rewind_nav_held(int left, int right, int accept, int cancel, u32 now_ms) {
  if (!s_rw.open) return;
  const bool cancel_edge = cancel && !s_rw.prev_cancel;
  const bool accept_edge = accept && !s_rw.prev_accept;
  const bool left_edge = left && !s_rw.prev_left;
  const bool right_edge = right && !s_rw.prev_right;
  s_rw.prev_cancel = cancel, s_rw.prev_accept = accept, s_rw.prev_left = left, s_rw.prev_right = right;
  if (cancel_edge) {
    close_browser();
  } else if (accept_edge) {
    psx_rewind_accept();
  } else if (left_edge || right_edge) {
    const int dir = left_edge ? -1 : 1;
    select_step(dir);
    s_rw.repeat_dir = dir;
    // Held from 1000 ms, a direction steps at 1000, then at 1280, then every 70 ms at the soonest.
    s_rw.next_repeat = now_ms + kFirstRepeatMs;
  } else if (!left && !right) {
    s_rw.repeat_dir = 0;
  } else {
    const int held = left ? -1 : 1;
    // Repeats only the direction that last stepped on a press. The signed difference keeps the
    // comparison right when the 32-bit millisecond clock wraps.
    if (held == s_rw.repeat_dir && s32(now_ms - s_rw.next_repeat) >= 0) {
      select_step(held);
      s_rw.next_repeat = now_ms + kRepeatMs;
    }
  }
}

void psx_rewind_present_tick(u32 now_ms) {
  if (s_rw.slide_dir == 0) return;
  // Timing starts at the first present after opening or closing, not at the key press, so a late
  // present does not cut the slide short.
  if (s_rw.slide_start == 0) s_rw.slide_start = now_ms ? now_ms : 1;
  float t = float(now_ms - s_rw.slide_start) / kSlideMs;
  if (t > 1.0f) t = 1.0f;
  // Fast at first, then slowing: halfway, at 90 ms, eased is 0.75, so an opening strip is at 0.75
  // and a closing one at 0.25.
  const float eased = 1.0f - (1.0f - t) * (1.0f - t);
  if (s_rw.slide_dir > 0) {
    s_rw.slide = eased;
    if (s_rw.slide >= 0.999f) s_rw.slide = 1.0f, s_rw.slide_dir = 0, s_rw.slide_start = 0;
  } else {
    s_rw.slide = 1.0f - eased;
    if (s_rw.slide <= 0.001f) s_rw.slide = 0.0f, s_rw.slide_dir = 0, s_rw.slide_start = 0;
  }
}

float psx_rewind_slide(void) { return s_rw.slide; }

// Redraws only when something marked the image invalid; while the strip merely slides, the same
// pixels are handed out again.
int psx_rewind_overlay_image(const u32** pixels, int* width, int* height) {
  if (!(s_rw.slide > 0.01f)) return overlay_hand_out(nullptr, pixels, width, height);
  if (!s_rw.image_valid) redraw();
  return overlay_hand_out(&kPanel, pixels, width, height);
}
