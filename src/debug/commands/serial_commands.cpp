// Handlers of the serial-port debug commands: the port's registers and
// counters, the byte trace and interrupt ring around a sequence number, the
// guest kernel's event table, and the retired traces that still answer
// empty. The listings are sent line by line (one reply line per entry and
// per separating comma), the breaks falling between JSON tokens.
#include "core/bus.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "debug/debug_command_handlers.h"
#include "debug/debug_reply_block.h"
#include "debug/debug_server_hooks.h"
#include "devices/sio.h"
#include "frontend/frontend_hooks.h"

#include <algorithm>

namespace {

using ull = unsigned long long;

// Entries one listing may send: the reply buffer stops at 64 MiB and drops a
// line that does not fit, which would leave the JSON unclosed. An entry line
// with its comma line stays below 300 bytes.
constexpr u32 kListEntriesMax = 131072;

// The guest kernel's event table: its pointer and size words, the block
// size and the most blocks listed.
constexpr u32 kEvcbTablePtr = 0x120;
constexpr u32 kEvcbTableSize = 0x124;
constexpr u32 kEvcbBlockBytes = 28;
constexpr u32 kEvcbBlocksMax = 32;
// Five words, 20 of the 28 bytes in a block, are read and listed; the remaining 8 bytes do not
// appear in the reply.
constexpr u32 kEvcbFieldsShown = 5;
constexpr u32 kGuestCounter = 0x7514;
constexpr u32 kGuestFlag755A = 0x755A;
constexpr u32 kGuestFlag75C0 = 0x75C0;
// Keeps the low 23 bits of a guest address, an offset within 8 MiB, so the segment bits of a
// pointer fall away: 0x8000E028 becomes 0x00E028.
constexpr u32 kRamOffsetMask = 0x7FFFFF;
// Walk ring the event-block commands describe (never written here).
constexpr u32 kEvcbWalkCap = 4096;

// Builds a little-endian word from four single-byte reads, so the address needs no alignment.
// Bytes 78 56 34 12 in rising order give 0x12345678.
u32 guest_word(u32 address) {
  u32 v = 0;
  for (u32 k = 0; k < 4; ++k) v |= psx_read_byte(address + k) << (8 * k);
  return v;
}

// Count argument of a newest-first window: at least 1, at most what is held
// and what one reply can carry.
u32 window_count(int requested, u32 held) {
  // The cast comes before the clamp, so a negative count turns into a huge unsigned number and
  // ends up as everything held, while 0 is raised to 1. When nothing is held the result is still
  // 0, and callers then send an empty list.
  const u32 n = std::max<u32>(u32(requested), 1u);
  return std::min({n, held, kListEntriesMax});
}

void send_comma() { debug_server_send_line(","); }

// Sends one bare JSON object without comma or newline; the calling loop places the separators, so
// the same function serves the plain listing and the window.
void send_trace_entry(const SioTraceRecord& r) {
  debug_server_send_fmt(
      "{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%d,\"mc_post\":%d,\"dev_pre\":%d,\"dev_post\":%d,"
      "\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%d,\"irq_cd\":%d,\"in_exc\":%d,\"ctr\":%d,\"sr\":\"0x%08X\","
      "\"slot0\":%d,\"slot1\":%d}",
      r.seq, r.tx, r.rx, r.card_before, r.card_after, r.device_before, r.device_after, r.ctrl, r.func, r.card_abort,
      r.legacy_countdown, r.in_exception, r.guest_byte_7514, r.cop0_sr, r.saved_card_state[0], r.saved_card_state[1]);
}

const char* irq_source_name(u8 kind) { return kind == 1 ? "card" : kind == 2 ? "pad" : "unknown"; }

// The key names differ from the field names here: "seq" carries the record's own count, while
// r.seq goes out as "byte_seq". That second number is the one handle_sio_irq_window filters on.
void send_irq_entry(const SioIrqRecord& r) {
  debug_server_send_fmt(
      "{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,\"active_device\":%u,"
      "\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,\"i_stat_before\":\"0x%08X\","
      "\"i_stat_after\":\"0x%08X\"}",
      r.count, irq_source_name(r.kind), r.port, r.marker, r.seq, r.card_state, r.port_device, r.ctrl & 0xFFFFu, r.func,
      r.guest_byte_7514, r.istat_before, r.istat_after);
}

// Sends one entry of a filtered list, with the comma line before all but the
// first; false once the list is full.
template <typename Send>
bool emit_entry(int* emitted, Send send) {
  // The limit is tested before the comma goes out, so a full list ends on a complete entry and
  // send_list_end can still close the array cleanly.
  if (u32(*emitted) >= kListEntriesMax) return false;
  // A filter may reject every record that follows, so the comma is sent ahead of an entry once a
  // further one is certain, not after the previous one.
  if (*emitted > 0) send_comma();
  send();
  ++*emitted;
  return true;
}

// The number of entries is known only after filtering, which is why it follows the array instead
// of standing in the head of the reply. The newline ends the reply.
void send_list_end(int emitted) { debug_server_send_fmt("],\"emitted\":%d}\n", emitted); }

// The required sequence argument of the window commands; false (with the
// refusal sent) when absent or negative.
bool sequence_arg(int id, const char* line, const char* key, const char* refusal, int* out) {
  *out = json_get_int(line, key, -1);
  // The default of -1 makes an absent argument fail the same test as a negative one; 0 is a valid
  // sequence number. On false the caller must return at once, because the error reply has already
  // gone out.
  if (*out >= 0) return true;
  send_error(id, refusal);
  return false;
}

// The argument is still checked and echoed, so a request without byte_seq gets an error, and one
// with it gets a well-formed empty window.
void send_retired_window(int id, const char* line) {
  int byte_seq = 0;
  if (!sequence_arg(id, line, "byte_seq", "missing byte_seq", &byte_seq)) return;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":%d,\"entries\":[", id,
                        byte_seq);
  send_list_end(0);
}

void send_retired_trace(int id) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[", id);
  debug_server_send_line("]}\n");
}

// Takes one device's run of seven words: four counters, then three register values cut to 16 bits
// to fit their four hex digits. The caller passes last for the final device so that no comma
// trails it.
void send_arm_audit_device(const char* name, const u32* a, bool last) {
  debug_server_send_fmt(
      "\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":\"0x%04X\","
      "\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
      name, a[0], a[1], a[2], a[3], a[4] & 0xFFFFu, a[5] & 0xFFFFu, a[6] & 0xFFFFu);
  if (!last) send_comma();
}

// Uses the same codes as irq_source_name for card and pad, but here 0 has a meaning of its own,
// "none".
const char* bus_owner_name(u64 owner) {
  switch (owner) {
    case 0: return "none";
    case 1: return "card";
    case 2: return "pad";
    default: return "unknown";
  }
}

}  // namespace

void handle_sio_state(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\","
      "\"pad_buttons\":\"0x%04X\",\"mc_probes\":%d,\"mc_acks\":%d,\"mc_cmds\":%d,\"mc_reads\":%d,\"mc_read_done\":%d,"
      "\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%d,\"mc_abort_state\":%d,\"mc_abort_ctrl\":\"0x%04X\","
      "\"mc_max_state\":%d,\"tx_writes\":%d,\"tx_gated\":%d,\"last_ctrl_on_tx\":\"0x%04X\"}",
      id, sio_peek_stat() & 0xFFFFu, sio_peek_ctrl() & 0xFFFFu, sio_peek_rx_data() & 0xFFu,
      sio_get_pad_buttons() & 0xFFFFu, int(sio_get_mc_probe_count()), int(sio_get_mc_ack_count()),
      int(sio_get_mc_cmd_count()), int(sio_get_mc_read_count()), int(sio_get_mc_read_done()),
      sio_get_mc_last_caller(), int(sio_get_mc_abort_count()), int(sio_get_mc_abort_state()),
      sio_get_mc_abort_ctrl() & 0xFFFFu, sio_get_mc_max_state(), sio_get_tx_writes(), int(sio_get_tx_gated()),
      sio_get_last_ctrl_on_tx() & 0xFFFFu);
}

void handle_sio_arm_audit(int id, const char*) {
  // Three runs of seven words, one per device: card at 0, pad at 7 and none at 14. The array size
  // and the offsets below must change together.
  u32 audit[21];
  sio_get_card_arm_audit(audit);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{", id,
                        int(sio_get_card_arm_countdown_after()));
  send_arm_audit_device("card", audit, false);
  send_arm_audit_device("pad", audit + 7, false);
  send_arm_audit_device("none", audit + 14, true);
  debug_server_send_line("}}\n");
}

void handle_sio_burst_stats(int id, const char*) {
  // Ten values are fetched and the first eight are sent; the break reason in the reply is a fixed
  // text, not taken from this array.
  u64 b[10];
  sio_get_burst_stats(b);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"calls\":%llu,\"iters_total\":%llu,\"iter_max\":%llu,\"break_idle\":%llu,"
      "\"break_mode_clear\":%llu,\"break_capped\":%llu,\"fires_in_burst\":%llu,\"last_iters\":%llu,"
      "\"last_break_reason\":\"n/a\"}\n",
      id, ull(b[0]), ull(b[1]), ull(b[2]), ull(b[3]), ull(b[4]), ull(b[5]), ull(b[6]), ull(b[7]));
}

void handle_pace_state(int id, const char*) {
  // The reply depends on the position of each value in this array: slot 0 selects the model name,
  // slot 7 goes through bus_owner_name, and the others are printed as numbers. The timing_active
  // member comes from a global instead.
  u64 p[16];
  sio_get_pace_state(p);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%llu,\"timing_active\":%d,"
      "\"shift_active\":%llu,\"shift_remaining\":%llu,\"tx_buffered\":%llu,\"ack_active\":%llu,"
      "\"ack_remaining\":%llu,\"bus_owner\":\"%s\",\"bus_byte_index\":%llu,\"tx_writes_buffered\":%llu,"
      "\"tx_writes_dropped_busy\":%llu,\"tx_writes_dropped_cross_device\":%llu,\"tx_buffer_promoted\":%llu,"
      "\"tx_buffer_promoted_during_card\":%llu,\"pad_byte_processed_in_card_data\":%llu,"
      "\"cross_device_pad_during_card\":%llu}\n",
      id, p[0] ? "cycle_paced" : "access_legacy", ull(p[1]), g_sio_timing_active, ull(p[2]), ull(p[3]), ull(p[4]),
      ull(p[5]), ull(p[6]), bus_owner_name(p[7]), ull(p[8]), ull(p[9]), ull(p[10]), ull(p[11]), ull(p[12]),
      ull(p[13]), ull(p[14]), ull(p[15]));
}

void handle_sio_trace(int id, const char* line) {
  SioTraceRecord* ring = nullptr;
  int index = 0;
  const u32 total = sio_get_trace(&ring, &index);
  // The total counts records beyond what the ring can still hold, so the window is limited by the
  // held count as well. The reply reports both the running total and the number listed.
  const u32 count = window_count(json_get_int(line, "count", 64), std::min(total, sio_trace_held()));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%u,\"entries\":[", id, total, count);
  for (u32 k = 0; k < count; ++k) {
    if (k > 0) send_comma();
    // The index is the slot after the newest record, so this walks from oldest to newest. Adding
    // the capacity first keeps the unsigned subtraction from wrapping: with a capacity of 8, index
    // 2 and count 4, the slots are 6, 7, 0, 1.
    send_trace_entry(ring[(u32(index) + SIO_TRACE_CAP - count + k) % SIO_TRACE_CAP]);
  }
  debug_server_send_line("]}\n");
}

void handle_sio_trace_window(int id, const char* line) {
  int seq = 0;
  if (!sequence_arg(id, line, "seq", "missing seq", &seq)) return;
  const int before = json_get_int(line, "before", 8);
  const int after = json_get_int(line, "after", 16);
  SioTraceRecord* ring = nullptr;
  int index = 0;
  const u32 total = sio_get_trace(&ring, &index);
  const u32 oldest = u32(debug_ring_oldest(total, SIO_TRACE_CAP));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%u,\"seq\":%d,\"entries\":[", id, total,
                        oldest, seq);
  int emitted = 0;
  const u32 held = sio_trace_held();
  // An empty ring has no newest record to measure from, so the search is skipped and the reply
  // closes with an empty list.
  if (total > 0 && held > 0) {
    // Records are found from the newest one back: a save state may have
    // moved the sequence number, so a record's slot is its distance from the
    // newest record, and only a record holding the asked number is listed.
    const u32 newest_slot = (u32(index) + SIO_TRACE_CAP - 1) % SIO_TRACE_CAP;
    const s64 newest_seq = ring[newest_slot].seq;
    // The bounds are worked out in 64 bits, so a sequence number near the int limit plus a large
    // "after" cannot overflow. A negative "before" counts as 0.
    const s64 back = std::max(before, 0);
    // A negative "after" ends the window at the asked number itself.
    s64 hi = after < 0 ? s64(seq) : s64(seq) + after;
    s64 lo = back > seq ? 0 : s64(seq) - back;
    hi = std::min(hi, newest_seq);
    // The highest of three floors wins: the request, the oldest number by total, and the oldest by
    // what is held. With newest 1000, 100 held and an oldest of 900 or less, a request starting at
    // 897 is raised to 901.
    lo = std::max({lo, s64(oldest), newest_seq - s64(held) + 1});
    // Both ends are inclusive. A number far past the newest record leaves lo above hi, so the loop
    // does not run and the list is empty.
    for (s64 s = lo; s <= hi; ++s) {
      // Steps back from the newest slot by the distance in sequence numbers. With a capacity of 8,
      // newest slot 1 and newest number 50, number 47 gives (1 + 8 - 3) % 8 = 6.
      const u32 slot = u32((s64(newest_slot) + SIO_TRACE_CAP - (newest_seq - s)) % SIO_TRACE_CAP);
      const SioTraceRecord& r = ring[slot];
      if (s64(r.seq) != s) continue;
      if (!emit_entry(&emitted, [&] { send_trace_entry(r); })) break;
    }
  }
  send_list_end(emitted);
}

void handle_sio_pc_trace(int id, const char* line) {
  json_get_int(line, "count", 0);
  send_retired_trace(id);
}

void handle_sio_pc_window(int id, const char* line) { send_retired_window(id, line); }
void handle_sio_ctrl_reg_trace(int id, const char*) { send_retired_trace(id); }
void handle_sio_ctrl_reg_window(int id, const char* line) { send_retired_window(id, line); }
// Acknowledges without changing any state, since the trace it names lists no entries.
void handle_sio_ctrl_reg_clear(int id, const char*) { send_ok(id); }

void handle_sio_irq_dump(int id, const char* line) {
  // The default of -1, like any negative value, turns the source filter off; 1 selects card
  // records and 2 pad records, as named by irq_source_name.
  const int src = json_get_int(line, "src", -1);
  SioIrqRecord* ring = nullptr;
  int index = 0;
  const u32 total = sio_get_irq_ring(&ring, &index);
  // The window is taken before the filter, so "shown" is the number of records examined and
  // "emitted" the number that matched. With count 64 and src 1, a stretch holding ten card records
  // gives shown 64 and emitted 10.
  const u32 shown = window_count(json_get_int(line, "count", 64), std::min(total, SIO_IRQ_RING_CAP));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%u,\"src_filter\":%d,\"entries\":[", id,
                        total, shown, src);
  int emitted = 0;
  for (u32 k = 0; k < shown; ++k) {
    const SioIrqRecord& r = ring[(u32(index) + SIO_IRQ_RING_CAP - shown + k) % SIO_IRQ_RING_CAP];
    if (src >= 0 && r.kind != src) continue;
    if (!emit_entry(&emitted, [&] { send_irq_entry(r); })) break;
  }
  send_list_end(emitted);
}

void handle_sio_irq_window(int id, const char* line) {
  int byte_seq = 0;
  if (!sequence_arg(id, line, "byte_seq", "missing byte_seq", &byte_seq)) return;
  const s64 back = std::max(json_get_int(line, "before", 8), 0);
  const int after = json_get_int(line, "after", 16);
  const int src = json_get_int(line, "src", -1);
  SioIrqRecord* ring = nullptr;
  // The write index is not requested; the slots below are derived from the total instead, which
  // relies on record n lying in slot n modulo the capacity.
  const u32 total = sio_get_irq_ring(&ring, nullptr);
  const u32 available = std::min(total, SIO_IRQ_RING_CAP);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,\"entries\":[", id,
      total, available, byte_seq, src);
  // When "before" reaches back to zero or past it, the lower test is dropped: byte_seq 5 with
  // before 8 would put lo at -3, and records from the start are accepted.
  const bool bounded_below = back < byte_seq;
  const s64 lo = s64(byte_seq) - back;
  const s64 hi = after < 0 ? s64(byte_seq) : s64(byte_seq) + after;
  int emitted = 0;
  // Every held record is tested, because the window is over byte numbers and not over the records'
  // own count, so no slot can be computed from it. Several records with the same byte number are
  // all listed.
  for (u32 j = 0; j < available; ++j) {
    // Runs from the oldest held record to the newest: with a capacity of 8 and a total of 10, the
    // slots are 2 to 7, then 0 and 1.
    const SioIrqRecord& r = ring[(total - available + j) % SIO_IRQ_RING_CAP];
    if ((bounded_below && s64(r.seq) < lo) || s64(r.seq) > hi) continue;
    if (src >= 0 && r.kind != src) continue;
    if (!emit_entry(&emitted, [&] { send_irq_entry(r); })) break;
  }
  send_list_end(emitted);
}

void handle_evcb_snapshot(int id, const char*) {
  // The a0, a1 and v0 members are read from the live CPU state, so without it the command refuses
  // before any part of the reply is sent.
  if (!debug_cpu_ptr) {
    send_error(id, "no cpu ptr");
    return;
  }
  const CPUState& cpu = *debug_cpu_ptr;
  const u32 base = guest_word(kEvcbTablePtr);
  const u32 total = guest_word(kEvcbTableSize);
  // Division drops an incomplete trailing block, and the cap bounds the loop even when the guest's
  // size word holds garbage: 448 bytes give 16 blocks, and 0xFFFFFFFF gives 32.
  const u32 count = std::min(total / kEvcbBlockBytes, kEvcbBlocksMax);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshot\":", id);
  // This is a live reading, so both sequence members are sent as all ones instead of a recorded
  // number. Registers 4, 5 and 2 are a0, a1 and v0 in the MIPS convention.
  debug_server_send_fmt(
      "{\"seq\":%llu,\"fn_entry_seq\":%llu,\"tag\":\"entry\",\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,"
      "\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"v0\":\"0x%08X\",\"counter_7514\":%u,"
      "\"flag_755A\":\"0x%08X\",\"flag_75C0\":\"0x%08X\",\"frame\":%u,\"entries\":[",
      ~0ull, ~0ull, base, total, count, cpu.r[4], cpu.r[5], cpu.r[2], guest_word(kGuestCounter),
      psx_read_byte(kGuestFlag755A), guest_word(kGuestFlag75C0), u32(s_frame_count));
  // A table that reaches past the end of RAM shows its outer blocks as zeros
  // rather than reading mirrored or unmapped memory.
  const u32 start = base & g_psx_ram_mask & kRamOffsetMask;
  for (u32 i = 0; i < count; ++i) {
    u32 f[kEvcbFieldsShown] = {};
    // The exclusive end is computed in 64 bits, and the whole 28-byte block must fit although
    // fewer bytes are read. With 0x200000 bytes of RAM and start 0x1FFFE0, block 0 ends at
    // 0x1FFFFC and is read; block 1 would end at 0x200018 and stays zero.
    const u64 end = u64(start) + u64(i + 1) * kEvcbBlockBytes;
    if (end <= g_psx_ram_size) {
      for (u32 k = 0; k < kEvcbFieldsShown; ++k) f[k] = guest_word(start + i * kEvcbBlockBytes + 4 * k);
    }
    if (i > 0) send_comma();
    debug_server_send_fmt(
        "{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\",\"mode\":\"0x%08X\","
        "\"fhandler\":\"0x%08X\"}",
        i, f[0], f[1], f[2], f[3], f[4]);
  }
  // Closes the entries array and the snapshot object; the line after it closes the reply itself.
  debug_server_send_line("]}");
  debug_server_send_line("}\n");
}

// Nothing records event-block walks, so no walk ring is kept: the listing
// is always the empty one.
void handle_evcb_walk_dump(int id, const char* line) {
  json_get_int(line, "count", 0);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"shown\":0,\"snapshots\":[", id);
  debug_server_send_line("]}\n");
}

void handle_evcb_walk_stats(int id, const char*) {
  // The counters are constant zeros, while the ring capacity and block limit are still reported
  // from their constants, so the block limit stays in step with the snapshot command.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"unwound_count\":0,"
      "\"pending_active\":0,\"ring_cap\":%u,\"max_entries\":%u}\n",
      id, kEvcbWalkCap, kEvcbBlocksMax);
}
