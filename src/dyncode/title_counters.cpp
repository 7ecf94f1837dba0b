// Entries per host frame of fixed guest addresses of the title's main loop,
// with a short history, for the crash report.
#include <cinttypes>

#include "core/cycles.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/fntrace_ring.h"
#include "dyncode/json_out.h"
#include "frontend/frontend_hooks.h"

namespace {

constexpr u32 kNoFrame = 0xFFFFFFFF;
// A history record is appended only while more than this much room is left.
constexpr int kHistoryReserve = 96;

struct HistoryRecord {
  u32 frame;
  u32 entries;
  u64 cycle;  // guest cycle at the frame change
};

struct TitleCounter {
  const char* name;
  HistoryRecord history[PSX_TITLE_HISTORY_CAPACITY];
  u64 history_count;
  u32 entries;
  u32 frame;
  u32 max_per_frame;
};

TitleCounter s_counters[PSX_TITLE_COUNTERS] = {
    {"reentry_interp_8001A954", {}, 0, 0, kNoFrame, 0},
    {"dispatch_8001A954", {}, 0, 0, kNoFrame, 0},
    {"dispatch_80046264", {}, 0, 0, kNoFrame, 0},
};

}  // namespace

void dirty_ram_title_entry(PsxTitleCounter which) {
  if (which >= PSX_TITLE_COUNTERS) return;
  TitleCounter& c = s_counters[which];
  const u32 frame = static_cast<u32>(s_frame_count);
  if (frame == c.frame) {
    ++c.entries;
    return;
  }
  if (c.frame != kNoFrame) {
    c.history[c.history_count % PSX_TITLE_HISTORY_CAPACITY] = HistoryRecord{c.frame, c.entries, psx_cyc_now()};
    ++c.history_count;
    if (c.entries > c.max_per_frame) c.max_per_frame = c.entries;
  }
  c.frame = frame;
  c.entries = 1;
}

int dirty_ram_re954_json(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  // Once a piece does not fit the text is cut and the length stays at the
  // buffer's size, so a caller sees the cut.
  DyncodeJsonOut out{buffer, size, 0};
  buffer[0] = '\0';
  for (const TitleCounter& c : s_counters) {
    out.put("  \"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[", c.name, c.max_per_frame,
            c.frame, c.entries);
    const u64 first = c.history_count > PSX_TITLE_HISTORY_CAPACITY ? c.history_count - PSX_TITLE_HISTORY_CAPACITY : 0;
    for (u64 i = first; i < c.history_count && out.remaining() > kHistoryReserve; ++i) {
      const HistoryRecord& h = c.history[i % PSX_TITLE_HISTORY_CAPACITY];
      out.put("%s{\"f\":%u,\"n\":%u,\"cyc\":%" PRIu64 "}", i == first ? "" : ",", h.frame, h.entries, h.cycle);
    }
    out.put("]},\n");
  }
  return out.length;
}
