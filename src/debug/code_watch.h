// Three instruments that watch guest code by address: the cycle watch (when
// an address is reached, or how long the guest takes from one address to
// another, in guest CPU cycles), the dirty break (the first dispatch into an
// address range, with the caller's registers) and the PC probe (a table of
// up to 16 guest PCs with per-PC statistics). Start arms the cycle watch and
// the probe from the environment (debug_switches.cpp); the commands live in
// debug/commands/probe_commands.cpp. Everything runs on the emulation thread.
#pragma once
#include "core/psx_types.h"

#include <cstddef>

struct CPUState;

// ---- Cycle watch -----------------------------------------------------------------
inline constexpr u32 kCycWatchHitsMax = 1024;
inline constexpr u32 kCycWatchDefaultLimit = 16;
struct DebugCycHit {
  u32 index;
  u32 pc;      // physical
  u64 cycles;  // absolute count (single mode) or anchor-to-end (window mode)
};
static_assert(sizeof(DebugCycHit) == 16);
static_assert(offsetof(DebugCycHit, cycles) == 8);
struct DebugCycWatch {
  int enabled;
  u32 anchor, end;            // as given
  u32 anchor_phys, end_phys;  // physical; end_phys 0 is single mode
  u8 in_window;
  u64 window_start;
  u32 limit;  // 1..1024
  u32 hits;
  u32 last_phys;  // the dispatch seen last, so a second report of it is ignored
  u64 last_cycle;
  DebugCycHit ring[kCycWatchHitsMax];
};
extern DebugCycWatch g_debug_cyc_watch;
// A hit limit clamped to 1..1024.
u32 debug_cyc_watch_clamp_limit(long n);
// Resets the watch (no hits, not in the window, last dispatch all ones, ring
// zeroed) and arms it on anchor (and end: window mode when its physical form
// is not 0) with the given limit (clamped).
void debug_cyc_watch_arm(u32 anchor, u32 end, u32 limit);
// Disarms, drops the hits and the physical anchor and end; the given anchor
// and end, the limit and the last dispatch stay.
void debug_cyc_watch_clear(void);

// ---- Dirty break ---------------------------------------------------------------------
struct DebugDirtyBreak {
  int armed;
  u32 lo, hi;  // full addresses: [lo, hi)
  u64 hits;
  u32 target, ra, a0, a1, a2, a3, sp, frame;  // the last hit
};
extern DebugDirtyBreak g_debug_dirty_break;

// The dispatch hook for outside code: feeds the cycle watch with target, then
// fires the dirty break when target lies in its range (ctx may be null: the
// registers then read 0). 1 when the break fired on this call. Nothing is
// paused; the caller decides what a hit means.
PSX_EXPORT int debug_server_dirty_break_maybe_pause(u32 target, CPUState* ctx);

// ---- PC probe --------------------------------------------------------------------------
inline constexpr int kPcProbeSlots = 16;
inline constexpr u32 kPcProbeDefaultSamples = 32;
inline constexpr size_t kPcProbeListMax = 511;  // characters of a PC list read
struct DebugPcProbeSlot {
  u32 pc;  // physical
  u64 count;
  u32 last_t0, last_fp, last_v0, last_mode, last_depth, last_ot_base, last_ot_index, last_frame;
  u32 t0_zero, t0_nonzero;
};
struct DebugPcProbe {
  int armed;
  int n_pcs;
  u32 sample_max;
  DebugPcProbeSlot slots[kPcProbeSlots];
};
extern DebugPcProbe g_debug_pc_probe;
// Not armed, no PCs, every slot zeroed; the sample limit stays.
void pc_probe_clear(void);
// Adds a physical PC unless held already; dropped once 16 are held.
void pc_probe_add(u32 pc);
// Adds the PCs of a list split at ",", blanks, tabs and newlines (first 511
// characters; each strtoul base 0, taken physical; 0 skipped).
void pc_probe_parse_list(const char* text);
// The intro presets: each adds its PCs (none arms the probe).
void pc_probe_arm_kx_intro_defaults(void);
void pc_probe_arm_kx_intro_ot_defaults(void);
void pc_probe_arm_kx_intro_wood_defaults(void);
void pc_probe_arm_kx_intro_depth_defaults(void);
void pc_probe_arm_kx_intro_wood_dl_defaults(void);
// Preset by number: 0 none, 2..5 those presets, any other the default one.
void pc_probe_add_preset(int preset);
