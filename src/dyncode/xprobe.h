// The cross-boundary probe: counts guest calls that native overlay code makes
// through the runtime dispatcher to watched targets, per host frame, keeps
// summary and detail rings and can stop the machine when a frame crosses too
// often. The JSON writer is dirty_ram_xprobe_json (dyncode_hooks.h).
#pragma once
#include <cstddef>
#include "core/psx_types.h"

struct CPUState;

constexpr u32 PSX_XPROBE_WATCH_CAPACITY = 32;
constexpr u32 PSX_XPROBE_SUMMARY_CAPACITY = 512;
constexpr u32 PSX_XPROBE_DETAIL_CAPACITY = 16384;
constexpr u32 PSX_XPROBE_NO_FRAME = 0xFFFFFFFFu;
// The title's main-loop entry, counted apart.
constexpr u32 PSX_XPROBE_HOT_TARGET = 0x8001A954u;
// Detail records shown before the current frame's first one.
constexpr u32 PSX_XPROBE_DETAIL_LEAD = 24;

struct XprobeSummary {
  u32 frame;
  u32 crossings;
  u32 crossings_hot;  // to PSX_XPROBE_HOT_TARGET
  s32 max_depth;
  u32 stack_kb;  // always 0
  u32 pad;
  u64 cycles;  // spent in the frame
};
static_assert(sizeof(XprobeSummary) == 32);
static_assert(offsetof(XprobeSummary, cycles) == 24);

struct XprobeDetail {
  u32 frame;
  u32 pad;
  u64 cycle;
  u32 source;  // the call's return address
  u32 target;
  u32 ds;  // a0 before the call, v0 after it
  u32 sp;
  u32 ra;
  u32 stack_kb;  // always 0
  u32 istat;
  u32 imask;
  u16 depth;  // capped at 0xFFFF
  u8 op;      // always 6
  u8 site;    // 20 before the call, 21 after it
  u32 pad2;
};
static_assert(sizeof(XprobeDetail) == 56);
static_assert(offsetof(XprobeDetail, cycle) == 8 && offsetof(XprobeDetail, imask) == 44 &&
              offsetof(XprobeDetail, depth) == 48 && offsetof(XprobeDetail, site) == 51);

extern "C" {
extern __attribute__((visibility("default"))) s32 g_xprobe_frame_trip;
extern __attribute__((visibility("default"))) s32 g_xprobe_stk_kb;
extern __attribute__((visibility("default"))) s32 g_xprobe_warmup;
extern __attribute__((visibility("default"))) XprobeSummary g_xsum[PSX_XPROBE_SUMMARY_CAPACITY];
extern __attribute__((visibility("default"))) u64 g_xsum_count;
extern __attribute__((visibility("default"))) XprobeDetail g_xdet[PSX_XPROBE_DETAIL_CAPACITY];
extern __attribute__((visibility("default"))) u64 g_xdet_count;
}

// phase: 0 before the call, 1 after it.
PSX_EXPORT void dirty_ram_xprobe_call_note(CPUState* ctx, u32 target, u32 ret, u32 phase);
PSX_EXPORT void dirty_ram_xprobe_arm(s32 frame_trip, s32 stk_kb, s32 warmup);
PSX_EXPORT void dirty_ram_xprobe_watch_set(const char* text);
PSX_EXPORT int dirty_ram_xprobe_watch_get(u32 index, u32* address);
PSX_EXPORT u32 dirty_ram_xprobe_watch_count(void);
