// Handlers of the interpreter's watch commands: the instruction gate, the
// instruction-log freeze and its snapshot, the s3 smear window, the
// call/return watch and the watched ra value. Each stores a setting the
// interpreter keeps (dyncode/interp_watch.h, g_callret_*) and reports it.
#include "core/gpr_names.h"
#include "debug/debug_command_handlers.h"
#include "debug/debug_reply_block.h"
#include "dyncode/fntrace_ring.h"
#include "dyncode/interp_watch.h"
#include "dyncode/interpreter.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using ull = unsigned long long;

// Only the freeze address is masked with this here. The gate, the freeze target, the s3 window,
// the call/return window and the ra value are stored as the client gave them.
constexpr u32 kPhysMask = 0x1FFFFFFFu;
// Room planned for one record. With every number at its widest a record stays below 500
// characters; check this again when a member is added.
constexpr size_t kCallRetRecordBytes = 512;
constexpr size_t kCallRetExtraBytes = 512;
constexpr size_t kCallRetClose = 88;  // records stop this far before the block's end

const char* bool_text(bool value) { return value ? "true" : "false"; }

// The 32 registers as JSON members named in register order.
std::string regs_json(const u32 (&gpr)[kPsxGprCount]) {
  // Returns the members without braces, so the caller has to put them inside an object.
  std::string out;
  // Comma, quotes, colon and value take 16 characters, which leaves 15 for a register name.
  char item[32];
  for (int i = 0; i < kPsxGprCount; ++i) {
    std::snprintf(item, sizeof item, "%s\"%s\":\"0x%08X\"", i ? "," : "", kPsxGprNames[i], gpr[i]);
    out += item;
  }
  return out;
}

// Equal bounds make an empty window, and a sequence of 0 makes the listing empty. The ring's
// records are not erased; they are merely no longer counted.
void callret_disarm() {
  g_callret_lo = 0;
  g_callret_hi = 0;
  g_callret_seq = 0;
}

// disarm=true, or any non-zero number; false or 0 lists the ring, and
// anything else is refused with the key.
bool disarm_asked(const char* line) {
  // The member is read as text first, so that the words true and false can be told from a number.
  // A missing member means no disarm.
  char text[32];
  if (!json_get_str(line, "disarm", text, sizeof text)) return false;
  if (std::strcmp(text, "true") == 0) return true;
  if (std::strcmp(text, "false") == 0) return false;
  // Text that is neither word is read again as a number: 1 disarms and 0 goes on to the listing.
  return json_get_int(line, "disarm", 0) != 0;
}

// Lists the newest records, oldest first. With 5 records it prints sequences 0 to 4; once more
// were logged than the ring holds, it starts at total minus the ring length.
void reply_callret_list(int id) {
  const u64 total = g_callret_seq;
  const u64 n = std::min<u64>(total, PSX_CALLRET_RING_LEN);
  // Sized from the number of records to list. With none the block is 512 bytes, for the header and
  // the closing brackets.
  const size_t size = size_t(n) * kCallRetRecordBytes + kCallRetExtraBytes;
  DebugReplyBlock block;
  if (!debug_reply_block_open_or_oom(&block, id, size)) return;
  debug_reply_block_add(&block,
                        "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"total\":%llu,"
                        "\"entries\":[",
                        id, bool_text(callret_armed() != 0), g_callret_lo, g_callret_hi, ull(total));
  // The loop stops at a record boundary, so the closing brackets still go after a complete record.
  for (u64 seq = total - n; seq < total && block.used < size - kCallRetClose; ++seq) {
    // A record's slot is its sequence number modulo the ring length, so the loop can walk sequence
    // numbers straight across the point where the ring wraps.
    const CallRetRecord& r = g_callret_ring[seq % PSX_CALLRET_RING_LEN];
    if (!debug_reply_block_add(
            &block,
            "%s{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,\"sp_b\":\"0x%08X\","
            "\"ra_b\":\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\","
            "\"sp_a\":\"0x%08X\",\"s0_a\":\"0x%08X\",\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,\"rfe\":%u,"
            "\"esc\":%u,\"in_exc\":%u,\"dstatic\":%u,\"dblocks\":%u,\"dexc\":%u,\"last_func\":\"0x%08X\"}",
            seq > total - n ? "," : "", ull(r.cycle), r.frame, r.call_pc, r.target, r.outcome, r.sp_in, r.ra_in,
            r.s0_in, r.s3_in, r.pc_out, r.ra_out, r.sp_out, r.s0_out, r.s3_out, r.v0_out, r.bail, r.rfe_pending,
            r.escape_reason, r.in_exception, r.static_hits, r.blocks, r.deliveries, r.func))
      break;
  }
  debug_reply_block_add(&block, "]}");
  debug_reply_block_send(&block);
}

}  // namespace

// A bound missing from the request keeps its value, so a call without arguments just reads the
// gate.
void handle_dirty_insn_gate(int id, const char* line) {
  debug_get_hex_arg(line, "lo", &g_insn_gate_lo);
  debug_get_hex_arg(line, "hi", &g_insn_gate_hi);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}", id, g_insn_gate_lo,
                        g_insn_gate_hi);
}

// Every call arms the freeze again, even one without addr: the address stays, but nth falls back
// to 1 unless it is given.
void handle_insn_freeze(int id, const char* line) {
  u32 addr = 0;
  if (debug_get_hex_arg(line, "addr", &addr)) g_insn_freeze_addr = addr & kPhysMask;
  // An nth below 1 is outside the accepted range and ignored (the default 1).
  const int nth = json_get_int(line, "nth", 1);
  g_insn_freeze_nth = nth >= 1 ? u32(nth) : 1;
  // The hit count and the frozen flag are cleared together. Otherwise hits counted for an earlier
  // address would add to the new count, and a log that is already frozen would stay so.
  g_insn_freeze_count = 0;
  g_insn_log_frozen = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}", id, g_insn_freeze_addr,
                        g_insn_freeze_nth);
}

// Changes nothing, so it can be polled while waiting for the freeze. Sending the freeze command
// again instead would reset the count.
void handle_insn_freeze_status(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,\"insn_log_seq\":%llu}",
      id, g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, g_insn_log_frozen ? 1 : 0,
      ull(g_dirty_ram_insn_log_seq));
}

// Clears the same frozen flag as the address freeze, so setting a target also releases a log that
// was frozen by address. The snapshot is marked invalid so that an old one is not taken for the
// new target's.
void handle_insn_freeze_target(int id, const char* line) {
  debug_get_hex_arg(line, "target", &g_insn_freeze_on_target);
  g_insn_log_frozen = 0;
  g_freeze_snap_valid = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}", id, g_insn_freeze_on_target);
}

// The target shown is the current setting, not a value saved with the snapshot. The registers are
// sent even when valid is 0, so a client has to look at valid first.
void handle_insn_freeze_snapshot(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\","
      "\"target\":\"0x%08X\",\"regs\":{%s}}",
      id, g_freeze_snap_valid ? 1 : 0, g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb,
      g_insn_freeze_on_target, regs_json(g_freeze_snap_gpr).c_str());
}

void handle_s3_smear_watch(int id, const char* line) {
  u32 lo = 0, hi = 0, excl = 0;
  // All three are read before the watch changes: one refused leaves it as it was.
  const bool arm = debug_get_hex_arg(line, "lo", &lo);
  debug_get_hex_arg(line, "hi", &hi);
  debug_get_hex_arg(line, "excl", &excl);
  // lo decides whether anything changes. A missing hi or excl is stored as 0, and since the watch
  // counts as armed only while lo is below hi, lo alone leaves it unarmed.
  if (arm) {
    g_s3_smear_lo = lo;
    g_s3_smear_hi = hi;
    g_s3_smear_excl = excl;
    // An earlier capture belongs to the old window, so it is marked invalid. Its values stay in
    // place and are still printed.
    g_s3_smear_valid = 0;
  }
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\",\"valid\":%d,"
      "\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\",\"s3_new\":\"0x%08X\",\"call_target\":\"0x%08X\","
      "\"frame\":%u}",
      id, bool_text(g_s3_smear_lo < g_s3_smear_hi), g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl,
      g_s3_smear_valid ? 1 : 0, g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old, g_s3_smear_new, g_s3_smear_tgt,
      g_s3_smear_frame);
}

// Checked in order: disarm; lo with hi arms (or stores an empty window);
// lo alone is refused unless it is 0, the older spelling of disarm; without
// lo the ring is listed.
void handle_callret_watch(int id, const char* line) {
  // Tested first, so disarm wins even when the same request also gives lo and hi.
  if (disarm_asked(line)) {
    callret_disarm();
    return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}",
                                 id);
  }
  u32 lo = 0, hi = 0;
  const bool has_lo = debug_get_hex_arg(line, "lo", &lo);
  const bool has_hi = debug_get_hex_arg(line, "hi", &hi);
  if (has_lo && has_hi) {
    // Storing a window restarts the sequence at 0, which drops the earlier records from later
    // listings.
    g_callret_lo = lo;
    g_callret_hi = hi;
    g_callret_seq = 0;
    // The state is asked of the interpreter after the change. With lo and hi both 0x80010000 the
    // window is stored but empty, and the reply says that nothing is recorded.
    const bool armed = callret_armed() != 0;
    return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":%s%s}", id, lo,
                                 hi, bool_text(armed),
                                 armed ? "" : ",\"note\":\"empty window (hi <= lo) - NOT recording\"");
  }
  // Sends the window that is in force instead of the refused lo, so the client sees what is still
  // being watched.
  if (has_lo && lo != 0) {
    return debug_server_send_fmt(
        "{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\","
        "\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged\"}",
        id, bool_text(callret_armed() != 0), g_callret_lo, g_callret_hi);
  }
  // Only lo=0 without hi can get this far, as the other cases with lo have returned.
  if (has_lo) {
    callret_disarm();
    return debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\","
        "\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"}",
        id);
  }
  // A request with hi alone also ends here: hi is ignored and the ring is listed.
  reply_callret_list(id);
}

void handle_ra_load_watch(int id, const char* line) {
  // The capture is dropped only when a value is given, so a call without one can poll for the
  // result without losing it.
  if (debug_get_hex_arg(line, "value", &g_ra_load_watch)) g_ra_load_snap_valid = 0;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%d,\"load_pc\":\"0x%08X\",\"insn\":\"0x%08X\","
      "\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\",\"regs\":{%s}}",
      id, g_ra_load_watch, g_ra_load_snap_valid ? 1 : 0, g_ra_load_snap_pc, g_ra_load_snap_insn,
      g_ra_load_snap_before_ra, g_ra_load_snap_srcaddr, regs_json(g_ra_load_snap_gpr).c_str());
}
