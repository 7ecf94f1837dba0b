// Handlers of the watch debug commands: the watchpoint table, the write- and
// read-trace range tables, the dumps, statistics and clears of the seven
// trace rings, the capture-freeze frame and the freeze check. The rings hold
// no records yet (nothing feeds them), so every dump answers zero records.
#include "core/bus.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/generated_code.h"
#include "core/interrupts.h"
#include "core/json_escape.h"
#include "core/unknown_dispatch.h"
#include "debug/debug_command_handlers.h"
#include "debug/debug_reply_block.h"
#include "debug/debug_server_internal.h"
#include "debug/trace_tables.h"
#include "devices/sio.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/fntrace_ring.h"
#include "dyncode/interpreter.h"
#include "dyncode/precise_slice_hooks.h"
#include "frontend/frontend_hooks.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

namespace {

// Size of the freeze check's one-line reply.
constexpr size_t kFreezeCheckBytes = 8192;
// Reply of wtrace_ranges: room for every one of the 64 entries.
constexpr size_t kRangeListBytes = 128 + size_t(kWriteTraceRangesMax) * 64;
// Bytes every dump reserves beyond its entries.
constexpr size_t kDumpHeadBytes = 256;

// How a ring's dump command reserves its reply.
struct RingDump {
  // Index into g_debug_trace_rings. Two setups may name the same ring, as the boot dump and the
  // boot summary do.
  DebugTraceRingId ring;
  // Error text ring_ready sends when the ring has no record storage.
  const char* not_initialized;
  int count_default;  // 0: no count argument, the reply takes entry_bytes
  // Upper limit handed to debug_count_arg along with the default.
  int count_max;
  // Multiplied by the count when the dump has one; otherwise it is the whole size of the reply
  // block.
  size_t entry_bytes;
  size_t reply_max;  // 0: no cap
};
constexpr size_t kMib = 1048576;
const RingDump kWriteDump = {DEBUG_RING_WRITE, "trace not initialized", 256, 2048, 512, 0};
const RingDump kBootDump = {DEBUG_RING_BOOT, "boot trace not initialized", 256, 1024, 512, 0};
// With a zero default count this reserves a flat 512 bytes and never reads a count argument.
const RingDump kBootSummary = {DEBUG_RING_BOOT, "boot trace not initialized", 0, 0, 512, 0};
const RingDump kAllDump = {DEBUG_RING_ALL_WRITES, "wtrace_all not initialized", 256, 2048, 200, 0};
const RingDump kTransDump = {DEBUG_RING_TRANSITION, "wtrace_trans not initialized", 256, 2048, 448, 0};
const RingDump kCallFocusDump = {DEBUG_RING_CALL_FOCUS, "call_focus not initialized", 128, 512, 1280, 0};
// The cap matters just at the top of the range: 262144 entries of 512 bytes plus the 256 head
// bytes make 134217984, which is cut to 134217728. The default of 65536 entries asks for 33554688
// and passes unchanged.
const RingDump kMmioDump = {DEBUG_RING_MMIO, "mmio trace not initialized", 65536, 262144, 512, 128 * kMib};
const RingDump kReadDump = {DEBUG_RING_READ, "rtrace not initialized", 65536, 262144, 512, 128 * kMib};

// The id is used as the index without a range check, so it must be one of the ring enumerators.
DebugTraceRing& ring_of(DebugTraceRingId id) { return g_debug_trace_rings[id]; }

// False (with the ring's error sent) when the ring was never allocated.
bool ring_ready(int id, const RingDump& d) {
  // A ring that is allocated but empty passes; the test is on the storage pointer, not on the
  // total.
  if (ring_of(d.ring).records) return true;
  send_error(id, d.not_initialized);
  return false;
}

// Reserves the dump's reply as its count asks and sends the head: fields
// are what follows "ok":true. The filters are accepted and have no effect:
// the ring holds no records to filter.
void ring_dump_reply(int id, const char* line, const RingDump& d, const char* fields) {
  // Starting value for the dumps without a count; the next step replaces it for the others.
  size_t size = d.entry_bytes;
  // The product is computed in size_t, so a large count cannot overflow int. The boot dump at its
  // default gives 256 * 512 + 256 = 131328 bytes.
  if (d.count_default > 0)
    size = size_t(debug_count_arg(line, "count", d.count_default, d.count_max)) * d.entry_bytes + kDumpHeadBytes;
  // Applied after the head bytes are added, so the cap bounds the whole block and not just its
  // entries.
  if (d.reply_max && size > d.reply_max) size = d.reply_max;
  DebugReplyBlock block;
  // Nothing is sent here when the block cannot be opened, as the helper was given the id to answer
  // with. The failed add below is different: it has to free the block and report by itself.
  if (!debug_reply_block_open_or_oom(&block, id, size)) return;
  // The format supplies the comma before fields and the closing brace after it, so fields must be
  // a bare, non-empty member list with no comma at either end.
  if (!debug_reply_block_add(&block, "{\"id\":%d,\"ok\":true,%s}", id, fields)) {
    debug_reply_block_free(&block);
    send_error(id, "oom");
    return;
  }
  // No free follows the send, while the failure path above does free the block. Nothing may touch
  // the block after this call.
  debug_reply_block_send(&block);
}

// The dumps whose head is total, available, the entries and emitted.
void plain_ring_dump(int id, const char* line, const RingDump& d) {
  // Checked before the count is read, so an unallocated ring gives its own error whatever the
  // arguments are.
  if (!ring_ready(id, d)) return;
  char fields[128];
  // A total of 20 digits makes 67 characters, well within the 128. Members added here must keep
  // that margin, because snprintf would cut the text silently and break the JSON.
  std::snprintf(fields, sizeof fields, "\"total\":%llu,\"available\":0,\"entries\":[],\"emitted\":0",
                static_cast<unsigned long long>(ring_of(d.ring).total));
  ring_dump_reply(id, line, d, fields);
}

// The return type matches the %llu of the formats exactly, whatever type u64 is on the platform.
unsigned long long ring_total(DebugTraceRingId id) { return ring_of(id).total; }

// The statistics all ring heads share: total, capacity and the sequence span.
void ring_stats(int id, DebugTraceRingId ring, const char* more) {
  // The text in more lands directly before the closing brace, so it must be empty or begin with a
  // comma. There is no ring_ready test: statistics are answered for an unallocated ring too.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"oldest_seq\":0,\"newest_seq\":0%s}", id,
                        ring_total(ring), ring_of(ring).capacity, more);
}

// The statistics of a ring that has a range table: its count follows.
void ring_stats_with_ranges(int id, DebugTraceRingId ring, int ranges) {
  // Three ranges give ,"ranges":3 as the tail. The string is a named local, so its c_str stays
  // valid through the call below.
  const std::string more = ",\"ranges\":" + std::to_string(ranges);
  ring_stats(id, ring, more.c_str());
}

// Unlike the dumps, a clear does not ask whether the ring was allocated, and it answers ok either
// way. Range tables are separate state and keep their entries.
void ring_clear(int id, DebugTraceRingId ring) {
  debug_trace_ring_clear(&ring_of(ring));
  send_ok(id);
}

// The environment's refusal of PSX_WTRACE_BOOT_RANGES as JSON text.
std::string env_error_json() {
  // The callers put the result between quotes, so a quote or backslash in the message must be
  // escaped or it would end the JSON string early. The quotes themselves are not added here.
  std::string text;
  json_escape_append(text, g_debug_switches.env_error);
  return text;
}

// Appends "lo"-"hi" to a range table: a full table is refused first, then a
// missing end; lo < hi is not required.
void range_table_arm(int id, const char* line, PsxTraceRange* ranges, int* count, int capacity, const char* full) {
  // Testing this first guarantees a free slot for the append below, whose result is used as an
  // index without another check.
  if (*count >= capacity) {
    send_error(id, full);
    return;
  }
  u32 lo = 0, hi = 0;
  // A false return ends the command without a reply from here; reporting the missing end is left
  // to the helper, which has the id.
  if (!debug_get_lo_hi_args(id, line, &lo, &hi)) return;
  // The append also raises the count through the pointer. The reply then reads the ends back from
  // the table, so the client sees what was stored, which need not be the text it sent.
  const int slot = debug_range_table_append(ranges, count, capacity, lo, hi);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                        ranges[slot].lo, ranges[slot].hi);
}

}  // namespace

// ---- Watchpoints -------------------------------------------------------------------

void handle_watch(int id, const char* line) {
  u32 addr = 0;
  if (!debug_get_hex_arg(line, "addr", &addr)) {
    send_error(id, "missing addr");
    return;
  }
  // Takes the lowest inactive slot. Addresses already watched are not looked for, so watching one
  // twice uses two slots and needs two unwatch commands.
  for (int slot = 0; slot < kDebugWatchSlots; ++slot) {
    DebugWatchpoint& w = g_debug_watchpoints[slot];
    if (w.active) continue;
    w.addr = addr;
    // The current byte becomes the slot's starting value, and active is set last, once address and
    // value are both in place.
    w.value = u8(psx_read_byte(addr));
    w.active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
    return;
  }
  // The 8 is fixed text and must be changed together with kDebugWatchSlots.
  send_error(id, "all watchpoint slots full (max 8)");
}

void handle_unwatch(int id, const char* line) {
  u32 addr = 0;
  if (!debug_get_hex_arg(line, "addr", &addr)) {
    send_error(id, "missing addr");
    return;
  }
  for (DebugWatchpoint& w : g_debug_watchpoints) {
    // Both tests are needed: unwatching clears active but leaves the address in the slot, so the
    // address alone would also match a slot already released. The search stops at the first match.
    if (w.active && w.addr == addr) {
      w.active = 0;
      send_ok(id);
      return;
    }
  }
  send_error(id, "watchpoint not found");
}

// ---- Range tables -----------------------------------------------------------------------

void handle_wtrace_add(int id, const char* line) {
  DebugWriteTraceTable& t = g_debug_wtrace_ranges;
  range_table_arm(id, line, t.ranges, &t.count, kWriteTraceRangesMax, "write-trace range table full (max 64)");
}

void handle_wtrace_del(int id, const char* line) {
  DebugWriteTraceTable& t = g_debug_wtrace_ranges;
  // A missing slot reads as -1 and so gets the same "invalid slot" error as a number out of range.
  const int slot = json_get_int(line, "slot", -1);
  if (slot < 0 || slot >= t.count) {
    send_error(id, "invalid slot");
    return;
  }
  // Closes the gap so that the live entries stay at 0 to count - 1 in order. Deleting slot 1 of 4
  // moves slots 2 and 3 to 1 and 2, so slot numbers a client noted earlier shift down. For the
  // last slot nothing is copied.
  std::copy(t.ranges + slot + 1, t.ranges + t.count, t.ranges + slot);
  --t.count;
  send_ok(id);
}

void handle_wtrace_disarm_all(int id, const char*) {
  // The count alone decides which entries are live, so the old ranges need not be wiped.
  g_debug_wtrace_ranges.count = 0;
  send_ok(id);
}

void handle_wtrace_range(int id, const char* line) {
  u32 lo = 0, hi = 0;
  // The arguments are read before the table is touched; a command with an end missing leaves the
  // armed ranges as they were.
  if (!debug_get_lo_hi_args(id, line, &lo, &hi)) return;
  DebugWriteTraceTable& t = g_debug_wtrace_ranges;
  // Emptying the table first makes this a replacement of every range, and makes the append land in
  // slot 0.
  t.count = 0;
  debug_range_table_append(t.ranges, &t.count, kWriteTraceRangesMax, lo, hi);
  // An empty range (both ends the same physical word) leaves the table empty.
  if (t.ranges[0].lo == t.ranges[0].hi) t.count = 0;
  // Slot 0 is still readable when the count went back to 0 just above, so an empty range is echoed
  // as it was stored.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, t.ranges[0].lo,
                        t.ranges[0].hi);
}

void handle_wtrace_ranges(int id, const char*) {
  const DebugWriteTraceTable& t = g_debug_wtrace_ranges;
  DebugReplyBlock block;
  // The block is 128 + 64 * 64 = 4224 bytes. An entry takes at most 48 characters with its comma
  // and two-digit slot, so a full table fits.
  if (!debug_reply_block_open_or_oom(&block, id, kRangeListBytes)) return;
  // The first add that fails clears fits, which stops the loop and skips the closing add, leaving
  // one error exit for the whole list.
  bool fits = debug_reply_block_add(&block, "{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, t.count);
  for (int i = 0; fits && i < t.count; ++i)
    fits = debug_reply_block_add(&block, "%s{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i,
                                 t.ranges[i].lo, t.ranges[i].hi);
  if (!fits || !debug_reply_block_add(&block, "]}")) {
    debug_reply_block_free(&block);
    send_error(id, "oom");
    return;
  }
  debug_reply_block_send(&block);
}

void handle_rtrace_arm(int id, const char* line) {
  // The read-trace table has its own entries and capacity; arming here leaves the write-trace
  // ranges alone.
  DebugReadTraceTable& t = g_debug_rtrace_ranges;
  range_table_arm(id, line, t.ranges, &t.count, kReadTraceRangesMax, "max ranges reached");
}

void handle_rtrace_ranges(int id, const char*) {
  const DebugReadTraceTable& t = g_debug_rtrace_ranges;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, t.count);
  for (int i = 0; i < t.count; ++i) {
    if (i) debug_server_send_line(",");
    debug_server_send_fmt("{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, t.ranges[i].lo, t.ranges[i].hi);
  }
  debug_server_send_line("]}");
}

// ---- Ring dumps, statistics and clears ------------------------------------------------------

void handle_wtrace_dump(int id, const char* line) {
  if (!ring_ready(id, kWriteDump)) return;
  // The defaults span the full 32-bit range, and the results of the two reads are ignored: an
  // absent bound relies on the helper leaving its output untouched. The bounds are just echoed in
  // the reply.
  u32 pc_lo = 0, pc_hi = 0xFFFFFFFFu;
  debug_get_hex_arg(line, "pc_lo", &pc_lo);
  debug_get_hex_arg(line, "pc_hi", &pc_hi);
  char fields[192];
  std::snprintf(fields, sizeof fields,
                "\"total\":%llu,\"available\":0,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\",\"entries\":[],\"emitted\":0",
                ring_total(DEBUG_RING_WRITE), pc_lo, pc_hi);
  ring_dump_reply(id, line, kWriteDump, fields);
}

void handle_wtrace_stats(int id, const char*) {
  ring_stats_with_ranges(id, DEBUG_RING_WRITE, g_debug_wtrace_ranges.count);
}

// Drops the ring's state but leaves the ranges armed; wtrace_disarm_all is the command that
// empties the table.
void handle_wtrace_clear(int id, const char*) { ring_clear(id, DEBUG_RING_WRITE); }

void handle_wtrace_boot_dump(int id, const char* line) {
  if (!ring_ready(id, kBootDump)) return;
  char fields[128];
  std::snprintf(fields, sizeof fields, "\"total\":%llu,\"stored\":0,\"entries\":[],\"emitted\":0",
                ring_total(DEBUG_RING_BOOT));
  ring_dump_reply(id, line, kBootDump, fields);
}

void handle_wtrace_boot_summary(int id, const char* line) {
  // Looks at the same ring as the boot dump, but with the setup that ignores count.
  if (!ring_ready(id, kBootSummary)) return;
  char fields[128];
  std::snprintf(fields, sizeof fields, "\"total\":%llu,\"stored\":0,\"distinct\":0,\"overflow\":false,\"entries\":[]",
                ring_total(DEBUG_RING_BOOT));
  ring_dump_reply(id, line, kBootSummary, fields);
}

void handle_wtrace_boot_stats(int id, const char*) {
  const DebugSwitches& s = g_debug_switches;
  // The escaped error text is a temporary that lives until the end of this full statement, which
  // is what keeps its c_str valid during the call.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":0,\"capacity\":%u,\"newest_seq\":0,\"ranges\":%d,"
      "\"full\":false,\"env_ranges\":%d,\"env_error\":\"%s\"}",
      id, ring_total(DEBUG_RING_BOOT), ring_of(DEBUG_RING_BOOT).capacity, s.boot_range_count, s.extra_boot_ranges,
      env_error_json().c_str());
}

// The range counts kept in g_debug_switches are not touched.
void handle_wtrace_boot_reset(int id, const char*) { ring_clear(id, DEBUG_RING_BOOT); }

void handle_wtrace_all_dump(int id, const char* line) { plain_ring_dump(id, line, kAllDump); }
void handle_wtrace_all_stats(int id, const char*) { ring_stats(id, DEBUG_RING_ALL_WRITES, ""); }
void handle_wtrace_all_reset(int id, const char*) { ring_clear(id, DEBUG_RING_ALL_WRITES); }

void handle_wtrace_trans_dump(int id, const char* line) { plain_ring_dump(id, line, kTransDump); }

void handle_wtrace_trans_stats(int id, const char*) {
  const DebugSwitches& s = g_debug_switches;
  // Starts with a comma because ring_stats appends it to its last member. The env_ranges figure is
  // the same switch the boot statistics report; the ranges figure is this ring's own.
  const std::string more = ",\"ranges\":" + std::to_string(s.trans_range_count) +
                           ",\"env_ranges\":" + std::to_string(s.extra_boot_ranges) + ",\"env_error\":\"" +
                           env_error_json() + "\"";
  ring_stats(id, DEBUG_RING_TRANSITION, more.c_str());
}

void handle_wtrace_trans_reset(int id, const char*) { ring_clear(id, DEBUG_RING_TRANSITION); }

void handle_call_focus_dump(int id, const char* line) {
  if (!ring_ready(id, kCallFocusDump)) return;
  char fields[160];
  // The sequence members are constant zeros that keep the reply's shape. With a 20-digit total the
  // text is 100 characters of the 160.
  std::snprintf(fields, sizeof fields,
                "\"total\":%llu,\"available\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],\"emitted\":0",
                ring_total(DEBUG_RING_CALL_FOCUS));
  ring_dump_reply(id, line, kCallFocusDump, fields);
}

void handle_call_focus_stats(int id, const char*) { ring_stats(id, DEBUG_RING_CALL_FOCUS, ""); }
void handle_call_focus_reset(int id, const char*) { ring_clear(id, DEBUG_RING_CALL_FOCUS); }

void handle_mmio_dump(int id, const char* line) { plain_ring_dump(id, line, kMmioDump); }
void handle_mmio_clear(int id, const char*) { ring_clear(id, DEBUG_RING_MMIO); }

void handle_rtrace_dump(int id, const char* line) { plain_ring_dump(id, line, kReadDump); }

void handle_rtrace_stats(int id, const char*) {
  // The count comes from the read-trace table, not the write-trace one.
  ring_stats_with_ranges(id, DEBUG_RING_READ, g_debug_rtrace_ranges.count);
}

void handle_rtrace_clear(int id, const char*) { ring_clear(id, DEBUG_RING_READ); }

// ---- Freeze helpers ---------------------------------------------------------------------------

void handle_capture_freeze(int id, const char* line) {
  // Without a frame, or with a negative one, the command is a pure query. A frame of 0 is stored
  // and lifts the freeze.
  const int frame = json_get_int(line, "frame", -1);
  if (frame >= 0) g_debug_capture_freeze_frame = u32(frame);
  // The unsigned subtraction below covers both conditions in one comparison. A freeze frame of 0
  // wraps to 0xFFFFFFFF, which is below no current frame, so the answer is 0. With 100 it is 99,
  // which is below the current frame from frame 100 on.
  const u32 freeze = g_debug_capture_freeze_frame;
  // Cut to 32 bits to match the width of the stored freeze frame.
  const u32 current = u32(s_frame_count);
  // Frozen once the frame is set (not 0) and reached.
  const int frozen = freeze - 1u < current ? 1 : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id, freeze,
                        current, frozen);
}

void handle_freeze_check(int id, const char* line) {
  // Read with a default of 256 and a limit of 65536, then just echoed as "window"; no figure in
  // the reply is computed from it.
  const int window = debug_count_arg(line, "window", 256, 65536);
  u64 checks = 0, cooldown = 0, entries = 0, reentry_blocks = 0;
  u32 dispatches = 0, in_exception = 0;
  // Results come back through pointers of mixed widths, 64-bit for the counts and 32-bit for
  // dispatches and the exception flag, so the order here must follow the declaration.
  psx_get_freeze_diag(&checks, &dispatches, &in_exception, &cooldown, &entries, &reentry_blocks);
  u32 sio_pending = 0, sio_countdown = 0, sio_card = 0;
  u16 sio_stat = 0, sio_ctrl = 0;
  sio_get_freeze_diag(&sio_pending, &sio_countdown, &sio_stat, &sio_ctrl, &sio_card);
  using ull = unsigned long long;
  char text[kFreezeCheckBytes];
  // Formats and arguments pair up by position alone, so a member added to the text needs its value
  // at the same place in the list. The casts make widths match: ull for %llu, int for %d. The
  // cooldown is limited to INT_MAX first, since 3000000000 would otherwise not fit the int.
  // Members such as "paused", "fn_entry_total" and "hist" are constants in the text and take no
  // argument.
  std::snprintf(
      text, sizeof text,
      "{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\","
      "\"total_checks\":%llu,\"dispatch_count\":%u,\"in_exception\":%d,\"post_exception_cooldown\":%d,"
      "\"exception_entries\":%llu,\"exception_reentry_blocks\":%llu,"
      "\"sio_irq_pending\":%d,\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\","
      "\"sio_card_active\":%d,"
      "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\","
      "\"async_rfe_set\":%llu,\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,"
      "\"reach_async\":\"0x%08X\","
      "\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,\"dirty_ram_guard_yields\":%llu,"
      "\"slice_fired\":%llu,\"slice_irq_taken\":%llu,"
      "\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\",\"slice_first_insn\":\"0x%08X\","
      "\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\",\"slice_imask\":\"0x%08X\",\"slice_sr\":\"0x%08X\","
      "\"slice_entry_deliverable\":%u,"
      "\"fn_entry_total\":0,"
      "\"sio_irq_total\":%u,\"sio_byte_seq\":%u,\"mc_max_state\":%d,\"mc_aborts\":%d,\"mc_read_done\":%d,"
      "\"tx_writes\":%d,"
      "\"psx_cycle_count\":%llu,\"frame_count\":%llu,"
      "\"paused\":0,\"step_count\":0,\"run_to\":0,\"client_connected\":0,"
      "\"window\":%d,\"recent_func_min\":\"0x%08X\",\"recent_func_max\":\"0x%08X\",\"recent_total\":0,"
      "\"pczero_count\":%llu,\"pczero_addr\":\"0x%08X\",\"pczero_ra\":\"0x%08X\",\"pczero_in_exc\":%u,"
      "\"pczero_async_rfe\":\"0x%08X\",\"pczero_dirty_safe\":\"0x%08X\","
      "\"nestgate_depth\":%llu,\"nestgate_rfepend\":%llu,\"nestgate_escreason\":%llu,\"nestgate_iec\":%llu,"
      "\"hist\":[]}",
      id, g_debug_current_func_addr, g_debug_last_store_pc, ull(checks), dispatches, int(in_exception),
      int(std::min<u64>(cooldown, INT_MAX)), ull(entries), ull(reentry_blocks), int(sio_pending), int(sio_countdown),
      unsigned(sio_stat), unsigned(sio_ctrl), int(sio_card), i_stat, i_mask, g_async_rfe_resume_pc,
      g_dirty_safe_resume_pc, ull(g_async_rfe_set_count), ull(g_async_rfe_fire_count), ull(g_sentinel_reach_dirty),
      ull(g_sentinel_reach_traps), g_sentinel_reach_async, ull(g_dirty_ram_blocks_run), ull(g_dirty_ram_insns_run),
      ull(g_dirty_ram_aborts), ull(g_dirty_ram_guard_yields), ull(g_slice_fired), ull(g_slice_irq_taken),
      g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn, g_slice_last_committed, g_slice_last_istat,
      g_slice_last_imask, g_slice_last_sr, g_slice_entry_deliverable, sio_get_irq_ring(nullptr, nullptr),
      sio_get_seq(), sio_get_mc_max_state(), int(sio_get_mc_abort_count()), int(sio_get_mc_read_done()),
      sio_get_tx_writes(), ull(psx_get_cycle_count()), ull(s_frame_count), window, 0u, 0u, ull(g_pczero_count),
      g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_async_rfe, g_pczero_dirty_safe, ull(g_nestgate_depth),
      ull(g_nestgate_rfepend), ull(g_nestgate_escreason), ull(g_nestgate_iec));
  // The reply is sent from the stack buffer in one piece; a text longer than the buffer would be
  // cut, so added members count against kFreezeCheckBytes.
  debug_server_send_line(text);
}
