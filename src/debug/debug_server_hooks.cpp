// Debug-server hooks the core calls. The ring feeders live in debug_rings.cpp;
// the trace and log hooks here have empty bodies.
#include "debug/debug_server_hooks.h"

#include "core/generated_code.h"
#include "debug/debug_rings.h"
#include "dyncode/dyncode_hooks.h"
#include "frontend/frontend_hooks.h"

void debug_server_wait_if_paused(void) {}
void debug_server_trace_mmio_read(u32, u32, int) {}
void debug_server_trace_mmio_write(u32, u32, int) {}
void debug_server_log_sio_write(u32, u32, int) {}
void debug_server_log_restore_event(int, u32, int) {}
void debug_server_log_thread_event(int, CPUState*, u32, u32, u32) {}
void debug_server_trace_dispatch(u32) {}
void debug_server_log_probe(u32, u32, u32) {}
s32 g_ram_read_watch_active = 0;

int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;



namespace {
// Ring of unknown dispatches; the crash report shows its newest records.
constexpr u32 kUnknownDispatchRingSize = 65536;
PsxUnknownDispatchRecord s_unknown_ring[kUnknownDispatchRingSize];
u64 s_unknown_seq = 0;
// Distinct physical addresses (address 0 marks an empty slot).
struct UnknownTallySlot {
  u32 phys;
  u64 count;
};
UnknownTallySlot s_unknown_tally[PSX_UNKNOWN_TALLY_CAP];
int s_unknown_unique = 0;

void unknown_tally_add(u32 physical) {
  // Address 0 marks an empty slot, so it is never tallied (it would claim a
  // slot that still reads as empty and count as new on every record).
  if (physical == 0) return;
  // Tally by physical address with linear probing; a full table drops the
  // tally of a new address but never its ring record.
  for (u32 i = 0; i < PSX_UNKNOWN_TALLY_CAP; ++i) {
    UnknownTallySlot& slot = s_unknown_tally[((physical >> 2) + i) % PSX_UNKNOWN_TALLY_CAP];
    if (slot.phys == physical) {
      ++slot.count;
      return;
    }
    if (slot.phys == 0) {
      slot.phys = physical;
      slot.count = 1;
      ++s_unknown_unique;
      return;
    }
  }
}
}  // namespace

void psx_unknown_dispatch_record(u32 address, u32 physical, u32 ra, u32 a0, u32 a1) {
  PsxUnknownDispatchRecord& r = s_unknown_ring[s_unknown_seq % kUnknownDispatchRingSize];
  r.seq = s_unknown_seq;
  r.addr = address;
  r.phys = physical;
  r.ra = ra;
  r.a0 = a0;
  r.a1 = a1;
  r.frame = static_cast<u32>(s_frame_count);
  r.reserved = 0;
  ++s_unknown_seq;
  unknown_tally_add(physical);
}
int crash_trace_unknown_unique(void) { return s_unknown_unique; }
u64 crash_trace_unknown_tally_count(u32 physical) {
  if (physical == 0) return 0;
  for (u32 i = 0; i < PSX_UNKNOWN_TALLY_CAP; ++i) {
    const UnknownTallySlot& slot = s_unknown_tally[((physical >> 2) + i) % PSX_UNKNOWN_TALLY_CAP];
    if (slot.phys == physical) return slot.count;
    if (slot.phys == 0) return 0;
  }
  return 0;
}
int crash_trace_unknown_tally_slot(u32 slot, u32* physical, u64* count) {
  if (slot >= PSX_UNKNOWN_TALLY_CAP || s_unknown_tally[slot].phys == 0) return 0;
  if (physical) *physical = s_unknown_tally[slot].phys;
  if (count) *count = s_unknown_tally[slot].count;
  return 1;
}
void crash_trace_unknown_tally_rebuild(void) {
  for (UnknownTallySlot& slot : s_unknown_tally) slot = {};
  s_unknown_unique = 0;
  const u64 n = s_unknown_seq < kUnknownDispatchRingSize ? s_unknown_seq : kUnknownDispatchRingSize;
  for (u64 seq = s_unknown_seq - n; seq < s_unknown_seq; ++seq) unknown_tally_add(s_unknown_ring[seq % kUnknownDispatchRingSize].phys);
}
u64 crash_trace_unknown_seq_get(void) { return s_unknown_seq; }
PsxUnknownDispatchRecord crash_trace_unknown_get(u64 seq) { return s_unknown_ring[seq % kUnknownDispatchRingSize]; }
u64 crash_trace_dispatch_seq_get(void) { return 0; }
u32 crash_trace_dispatch_ring_get(u32) { return 0; }
// No call-entry profiler exists; the report still gets an empty profile of
// the usual shape (cur_frame -1: no frame sampled).
int ce_profile_json(char* buffer, int size) {
  return std::snprintf(buffer, buffer && size > 0 ? static_cast<size_t>(size) : 0,
                       "{\"cur_frame\":%u,\"cur_entries\":%u,\"cur_max_kb\":%u,\"trip\":{\"frame\":%u,\"kb\":%u,"
                       "\"base\":\"0x%llX\",\"dealloc\":\"0x%llX\",\"sp\":\"0x%llX\"},\"frames\":[]}",
                       0xFFFFFFFFu, 0u, 0u, 0u, 0u, 0ull, 0ull, 0ull);
}

namespace {
// The sections whose rings are not kept still write an empty array so the
// freeze dump keeps its shape; a null file (no dump open) writes nothing.
void freeze_dump_empty_section(FILE* f) {
  if (f) std::fputs("[]", f);
}
}  // namespace

// The interpreter keeps only its newest dirty block; it is written when it is
// still the newest entry logged.
void debug_server_freeze_dump_dirty_block_json(FILE* f, u32 cap) {
  if (!f) return;
  std::fputs("[", f);
  const u64 total = g_dirty_ram_block_log_seq;
  const PsxDirtyBlockLogRecord& r = g_dirty_ram_block_log;
  if (cap >= 1 && total != 0 && r.seq == total - 1) {
    std::fprintf(f,
                 "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                 "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"sp\":\"0x%08X\","
                 "\"frame\":%u}",
                 static_cast<unsigned long long>(r.seq), r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.sp, r.frame);
  }
  std::fputs("]", f);
}
void debug_server_freeze_dump_wtrace_all_json(FILE* f, u32) { freeze_dump_empty_section(f); }
void debug_server_freeze_dump_wtrace_json(FILE* f, u32) { freeze_dump_empty_section(f); }
void debug_server_freeze_dump_sio_pc_json(FILE* f, u32) { freeze_dump_empty_section(f); }
void debug_server_freeze_dump_thread_trace_json(FILE* f, u32) { freeze_dump_empty_section(f); }
void debug_server_freeze_dump_restore_trace_json(FILE* f, u32) { freeze_dump_empty_section(f); }
void debug_server_freeze_dump_fn_entry_json(FILE* f, u32) { freeze_dump_empty_section(f); }

// Hooks kept for outside code: the call-entry hook records the entry the
// phase sampler tallies; the others return at once.
void debug_server_log_call_entry_fn(u32 entry) { g_psx_last_fn_entry = entry; }
void debug_server_log_call_entry_cpu(void) {}
void debug_server_cyc_observe(void) {}
void debug_server_trace_write_check(void) {}
void debug_server_check_watchpoints(void) {}



