// The ring is a fixed array written with no allocation and no formatting;
// text is produced only when a dump is asked for.
#include "core/event_ring.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/cycles.h"
#include "debug/debug_server.h"
#include "core/dispatch.h"
#include "core/generated_code.h"
#include "core/interrupts.h"
#include "dyncode/dyncode_hooks.h"

namespace {

PsxEventRingEntry s_ring[kEventRingCapacity];
u64 s_seq = 0;  // events recorded since start or the last clear

// A dump stops adding entries when less than this is left in the buffer, so
// the closing "]}" always fits after the longest entry.
constexpr int kDumpEntryReserve = 600;
constexpr int kDefaultDumpEntries = 256;
// Room for one formatted entry: with every number at its widest and the longest names, the text
// stays under 250 characters.
constexpr int kEntryTextMax = 512;

// The names become part of the JSON text. A kind missing here is still dumped, but as NONE, so a
// new event kind needs a case of its own.
const char* kind_name(u16 kind) {
  switch (kind) {
    case PSX_EV_IRQ_DELIVER: return "IRQ_DELIVER";
    case PSX_EV_IRQ_GATE: return "IRQ_GATE";
    case PSX_EV_ISTAT_RAISE: return "ISTAT_RAISE";
    case PSX_EV_ISTAT_CHANGE: return "ISTAT_CHANGE";
    case PSX_EV_DMA_KICK: return "DMA_KICK";
    case PSX_EV_DMA_DONE: return "DMA_DONE";
    case PSX_EV_MODE: return "MODE";
    case PSX_EV_DMA_SCHED: return "DMA_SCHED";
    case PSX_EV_ENQ: return "ENQ";
    case PSX_EV_DEQ: return "DEQ";
    default: return "NONE";
  }
}

const char* mode_name(u8 mode) {
  switch (mode) {
    case PSX_EV_MODE_STATIC: return "STATIC";
    case PSX_EV_MODE_NATIVE_OVERLAY: return "NATIVE_OVERLAY";
    case PSX_EV_MODE_INTERP: return "INTERP";
    default: return "UNKNOWN";
  }
}

// Returns the length without the terminator, which the JSON dump adds to its write position. The
// strings are all fixed names, so nothing needs escaping.
int format_entry(char* out, size_t size, const PsxEventRingEntry& e) {
  return std::snprintf(out, size,
                       "{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64
                       ",\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
                       "\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"detail\":%u,"
                       "\"aux\":\"0x%08X\"}",
                       e.seq, e.cycle, kind_name(e.kind), mode_name(e.mode), e.pc, e.func, e.ovl, e.istat, e.imask,
                       static_cast<unsigned>(e.detail), e.aux);
}

}  // namespace

// Every field is assigned, so the reused slot needs no clearing. A field added to the entry must
// be set here too, or it would keep the value of an event 65536 earlier.
void event_ring_record_aux(u16 kind, u8 detail, u32 aux) {
  PsxEventRingEntry& e = s_ring[s_seq % kEventRingCapacity];
  e.seq = s_seq;
  e.cycle = psx_get_cycle_count();
  e.pc = g_debug_last_store_pc;
  e.func = g_debug_current_func_addr;
  e.ovl = overlay_loader_get_inprogress();
  e.istat = i_stat;
  e.imask = i_mask;
  e.aux = aux;
  e.kind = kind;
  // An overlay load in progress takes precedence over an active interpreter.
  e.mode = e.ovl ? PSX_EV_MODE_NATIVE_OVERLAY
                 : (dirty_ram_interp_is_active() ? PSX_EV_MODE_INTERP : PSX_EV_MODE_STATIC);
  e.detail = detail;
  ++s_seq;
}

void event_ring_record(u16 kind, u8 detail) { event_ring_record_aux(kind, detail, 0); }

// Numbering restarts at 0, so sequence numbers taken before a clear cannot be compared with later
// ones.
void event_ring_clear(void) {
  s_seq = 0;
  std::memset(s_ring, 0, sizeof(s_ring));
}

u64 event_ring_seq(void) { return s_seq; }

u32 event_ring_dump_file(const char* path) {
  const u64 count = s_seq < kEventRingCapacity ? s_seq : kEventRingCapacity;
  const bool written = debug_write_file_with(path ? path : "event_ring.json", [count](FILE* f) {
    char line[kEntryTextMax];
    std::fputs("[", f);
    for (u64 i = 0; i < count; ++i) {
      // Starts at the oldest entry held. With s_seq at 65540, count is 65536, so the walk runs
      // from event 4 in slot 4 to event 65539 in slot 3.
      const PsxEventRingEntry& e = s_ring[(s_seq - count + i) % kEventRingCapacity];
      format_entry(line, sizeof line, e);
      if (i) std::fputs(",\n", f);
      std::fputs(line, f);
    }
    return std::fputs("]\n", f) >= 0;
  });
  // An empty ring gives 0 and a file holding an empty array, so failure needs a value no count can
  // reach.
  return written ? static_cast<u32>(count) : 0xFFFFFFFFu;
}

// A result of size or more means the text was cut, as with snprintf: an empty ring needs 23
// characters plus the terminator.
int event_ring_dump_json(char* buffer, int size, int n) {
  if (!buffer || size <= 0) return 0;
  if (n <= 0) n = kDefaultDumpEntries;
  u64 count = static_cast<u64>(n);
  if (count > kEventRingCapacity) count = kEventRingCapacity;
  // Keeps s_seq - count below from wrapping under zero when fewer events exist than were asked
  // for.
  if (count > s_seq) count = s_seq;
  int len = std::snprintf(buffer, static_cast<size_t>(size), "{\"total\":%" PRIu64 ",\"events\":[", s_seq);
  for (u64 i = 0; i < count; ++i) {
    // Entries go out oldest first, so when the buffer runs short it is the newest of the chosen
    // ones that are left out; a smaller n makes room for them.
    if (len < 0 || size - len < kDumpEntryReserve) break;
    const PsxEventRingEntry& e = s_ring[(s_seq - count + i) % kEventRingCapacity];
    if (i) len += std::snprintf(buffer + len, static_cast<size_t>(size - len), ",");
    len += format_entry(buffer + len, static_cast<size_t>(size - len), e);
  }
  // Skipped when even the opening text did not fit, since buffer + len would then point past the
  // end.
  if (len >= 0 && len < size) len += std::snprintf(buffer + len, static_cast<size_t>(size - len), "]}");
  return len;
}
