// Handlers of the CD-ROM and disc debug commands: the drive's registers and
// read state, the last sector, its sector, command and register-event rings,
// sector timing, read bursts and the instant rate, the CD-ROM DMA log, the
// multi-disc roster and the lid, warm routes, fast loading and the loading
// detector. The ring listings format into one heap block sized from the
// clamped count and stop at an entry boundary, so a cut list still closes;
// the line replies put the head, each element and the close on lines of
// their own.
#include "core/dma.h"
#include "core/json_escape.h"
#include "debug/debug_command_handlers.h"
#include "debug/debug_reply_block.h"
#include "devices/cdrom.h"
#include "dyncode/dyncode_hooks.h"
#include "frontend/host_frame.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

using ull = unsigned long long;

constexpr int kSectorDumpDefault = 128;
constexpr int kSectorDumpMax = 2340;
// Room for the keys and numbers around the hex text, which is sized separately at two digits per
// byte.
constexpr size_t kSectorDumpTextExtra = 512;
constexpr int kSectorHistoryDefault = 64;
// Allowance for one entry, used twice: to size the block from the count, and as the margin the
// loop keeps free before it starts another entry. Both uses must cover the longest entry, hex
// sample included.
constexpr size_t kSectorHistoryEntryBytes = 760;
constexpr int kCommandHistoryDefault = 128;
// The same double role for the command history, where an entry carries up to 16 parameter and 16
// response bytes at 7 characters each with the comma.
constexpr size_t kCommandHistoryEntryBytes = 800;
constexpr size_t kParamsReserve = 96;    // parameter bytes stop this close to the block's end
constexpr size_t kResponseReserve = 16;  // response bytes stop this close
constexpr int kTraceDefault = 256;
constexpr size_t kTraceEntryBytes = 640;
// Together with kListHeadBytes this leaves 384 + 256 = 640 bytes past the trace's budget, which is
// exactly one kTraceEntryBytes.
constexpr size_t kTraceTailBytes = 384;
constexpr size_t kListHeadBytes = 256;
constexpr int kTimingTailDefault = 1024;
constexpr size_t kTimingStatsBytes = 2048;
constexpr int kBurstsDefault = 32;
constexpr size_t kWarmStatsBytes = 512;
constexpr int kReadLogTailDefault = 256;
constexpr int kReadLogMaxEntriesDefault = 65536;
constexpr int kLoadTransitionsDefault = 128;
constexpr size_t kDiscSelectBytes = 32768;
// The path loop compares against this less kListHeadBytes: 32704 - 256 = 32448. That keeps 32768 -
// 32448 = 320 bytes of the block for the closing fields after the paths.
constexpr size_t kDiscSelectTailLimit = 32704;
constexpr size_t kDiscPathMax = 2047;  // escaped characters of one roster path
constexpr int kInstantRateMax = 4096;

// The register-event trace's kind letters as words.
const char* trace_kind_name(u8 letter) {
  // Letter case carries meaning: 'D' is "dma" but 'd' is "cdda_sector", and 'S' is "sector" where
  // 's' is "sector_skip". Folding the case would merge different events.
  switch (letter) {
    case 'A': return "xa_audio";
    case 'C': return "cmd";
    case 'D': return "dma";
    case 'F': return "fire_irq";
    case 'I': return "set_irq";
    case 'N': return "init";
    case 'O': return "overwrite";
    case 'P': return "int1_lost";
    case 'R': return "read";
    case 'S': return "sector";
    case 'W': return "write";
    case 'X': return "xa_unsupported";
    case 'a': return "xa_skip";
    case 'd': return "cdda_sector";
    case 'f': return "irq_masked";
    case 's': return "sector_skip";
    default: return "unknown";
  }
}

// "[", count bytes as x2 strings, "]"; bytes stop once the text reaches limit.
void append_byte_array(DebugReplyBlock* b, const u8* bytes, u32 count, size_t limit) {
  // The limit stops only the elements. Both brackets are added regardless, so a cut or empty list
  // still has the shape of an array, provided the caller's limit leaves room for the close.
  debug_reply_block_add(b, "[");
  for (u32 k = 0; k < count && b->used < limit; ++k) debug_reply_block_add(b, "%s\"0x%02X\"", k ? "," : "", bytes[k]);
  debug_reply_block_add(b, "]");
}

// Lower-case hex digits of the bytes while at least 3 bytes of the block remain.
void append_hex(DebugReplyBlock* b, const u8* bytes, u32 count) {
  // The 3 bytes are two digits and the terminating NUL. Checking before each byte means the text
  // never ends on half a byte.
  for (u32 k = 0; k < count && b->size - b->used >= 3; ++k) debug_reply_block_add(b, "%02x", bytes[k]);
}

// One element of a line reply: its own line, a leading comma after the first.
void send_element_line(bool first, const char* text) {
  debug_server_send_fmt("%s%s", first ? "" : ",", text);
}

// Closes both the array and the object that a line reply's head left open.
void send_line_close() { debug_server_send_line("]}\n"); }

}  // namespace

void handle_cdrom_state(int id, const char*) {
  PsxCdromDebugSnapshot s;
  cdrom_debug_snapshot(&s);
  // Several keys differ from the fields behind them: "seq" is the trace count, "sector_available"
  // is slot_has_unread, "int1_pended" is deferred_data_ready, and the two read_hold values come
  // from the zero2 pair. The arguments are matched to the format by position alone, so a key and
  // its argument must be added or moved together.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%d,\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
      "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param_count\":%d,\"response_read\":%d,"
      "\"response_count\":%d,\"sector_available\":%d,\"sector_read_pos\":%d,\"sector_size\":%d,\"reading\":%d,"
      "\"read_msf\":[%d,%d,%d],\"read_cmd\":\"0x%02X\",\"read_delay\":%d,\"read_hold_cycles\":%llu,"
      "\"read_hold_events\":%llu,\"int1_pended\":%llu,\"int1_lost\":%llu,\"int1_pending_now\":%u,"
      "\"accel_consumer_waits\":%llu,\"accel_consumer_wait_cycles\":%llu,\"ring_starved\":%llu,"
      "\"ring_dropped\":%llu,\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,\"seek_msf\":[%u,%u,%u],"
      "\"pending\":{\"cmd\":\"0x%02X\",\"active\":%d,\"delay\":%d,\"phase\":%d},\"last_sector\":{\"lba\":%d,"
      "\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},\"i_stat\":\"0x%08X\"}",
      id, ull(s.trace_count), int(s.disc_present), s.index, s.status, s.request, s.irq_enable, s.irq_flags, s.mode,
      int(s.param_count), int(s.response_pos), int(s.response_len), int(s.slot_has_unread), int(s.slot_read_pos),
      s.slot_size, int(s.reading), int(s.read_minute), int(s.read_second), int(s.read_frame), s.read_command,
      int(s.sector_countdown), ull(s.zero2[0]), ull(s.zero2[1]), ull(s.deferred_data_ready), ull(s.lost_data_ready),
      s.data_ready_waiting, ull(s.stalls), ull(s.stall_cycles), ull(s.data_underruns), ull(s.ring_overruns),
      s.filter_file, s.filter_channel, s.mute, s.setloc_minute, s.setloc_second, s.setloc_frame, s.command,
      int(s.second_response_pending), int(s.cycles_to_second_response), int(s.second_pending_marker),
      s.delivered_lba, int(s.last_delivered_len), s.last_delivery_frame, s.mode_at_last_sector, s.raw_read, s.istat);
}

void handle_cdrom_sector_dump(int id, const char* line) {
  int offset = json_get_int(line, "offset", 0);
  if (offset < 0) offset = 0;
  int len = json_get_int(line, "len", kSectorDumpDefault);
  // Zero and negative lengths become 1, so the array below has at least one element. With the cap
  // on the next line, a len of -5 reads 1 byte and 5000 reads 2340.
  if (len < 2) len = 1;
  if (len > kSectorDumpMax) len = kSectorDumpMax;
  std::unique_ptr<u8[]> bytes(new (std::nothrow) u8[size_t(len)]);
  if (!bytes) return send_error(id, "oom");
  PsxCdLastSectorInfo info{};
  // n is the number of bytes copied and may be less than len. It sizes the block and is what the
  // reply reports. The record starts zeroed, so its fields are defined whatever the call fills in.
  const u32 n = cdrom_debug_copy_last_sector(u32(offset), u32(len), bytes.get(), &info);
  DebugReplyBlock b;
  // The default 128 bytes give 128 * 2 + 512 = 768. The helper gets the id for its own error
  // reply, so a failure needs only a return.
  if (!debug_reply_block_open_or_oom(&b, id, size_t(n) * 2 + kSectorDumpTextExtra)) return;
  debug_reply_block_add(&b,
                        "{\"id\":%d,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%d,\"size\":%d},"
                        "\"last\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
                        "\"offset\":%d,\"len\":%u,\"hex\":\"",
                        id, int(info.slot_has_unread), int(info.slot_read_pos), info.slot_size, info.delivered_lba,
                        info.last_delivered_len, info.last_delivery_frame, info.mode_at_last_sector, info.raw_read,
                        offset, n);
  append_hex(&b, bytes.get(), n);
  debug_reply_block_add(&b, "\"}");
  debug_reply_block_send(&b);
}

void handle_cdrom_sector_history(int id, const char* line) {
  const int count = debug_count_arg(line, "count", kSectorHistoryDefault, int(CDROM_SECTOR_RECORDS));
  u32 want = 0;
  // The filter is active only when an lba was given, so lba 0 can be asked for. The argument is
  // read as hex, while the reply prints lba in decimal.
  const bool filter = debug_get_hex_arg(line, "lba", &want);
  PsxCdSectorRecord* ring = nullptr;
  const u64 total = cdrom_debug_get_sector_history(&ring);
  const u64 oldest = debug_ring_oldest(total, CDROM_SECTOR_RECORDS);
  const size_t size = size_t(count) * kSectorHistoryEntryBytes + kListHeadBytes;
  DebugReplyBlock b;
  if (!debug_list_open(&b, id, size, total, &oldest)) return;
  // Keeps one full entry free past the point where a new one may start. With count 1 the block is
  // 760 + 256 = 1016 bytes and the budget 256, so a head that grew to 256 bytes would leave the
  // list empty.
  const size_t budget = size - kSectorHistoryEntryBytes;
  int emitted = 0;
  // Walks newest to oldest. s is one more than the sequence being read, so the unsigned counter
  // stops at oldest, even at 0, without wrapping.
  for (u64 s = total; s > oldest && emitted < count && b.used < budget; --s) {
    const PsxCdSectorRecord& r = ring[(s - 1) % CDROM_SECTOR_RECORDS];
    // A slot whose sequence is not the one expected holds some other record and is skipped.
    // Skipped and filtered records do not use up count, so a search for one lba can go through the
    // whole ring. The cast lets FFFFFFFF match an lba of -1.
    if (r.sequence != s - 1 || (filter && r.lba != s32(want))) continue;
    // Limits the recorded count to the sample array's size, so that append_hex cannot read past
    // it. "size" still gives the sector's own length.
    const u32 bytes_len = r.sample_bytes < CDROM_SECTOR_SAMPLE_BYTES ? r.sample_bytes : CDROM_SECTOR_SAMPLE_BYTES;
    debug_reply_block_add(&b,
                          "%s{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
                          "\"raw_mode\":\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\","
                          "\"xa_coding\":\"0x%02X\",\"data_delivered\":%u,\"xa_audio_delivered\":%u,"
                          "\"skip_reason\":%u,\"bytes_len\":%u,\"hex\":\"",
                          emitted ? "," : "", ull(r.sequence), r.lba, int(r.length), u32(r.frame), r.mode, r.raw_read,
                          r.header_mode, r.file, r.channel, r.submode, r.coding, r.delivered, r.xa_decoded, r.withheld,
                          bytes_len);
    append_hex(&b, r.sample, bytes_len);
    debug_reply_block_add(&b, "\"}");
    ++emitted;
  }
  debug_list_close(&b, emitted);
}

void handle_cdrom_sector_history_clear(int id, const char*) {
  cdrom_debug_clear_sector_history();
  send_ok(id);
}

void handle_cdrom_command_history(int id, const char* line) {
  const int count = debug_count_arg(line, "count", kCommandHistoryDefault, int(CDROM_COMMAND_RECORDS));
  // The default -1 is what debug_in_bounds receives for a bound the request leaves out.
  const int lo = json_get_int(line, "frame_lo", -1);
  const int hi = json_get_int(line, "frame_hi", -1);
  PsxCdCommandRecord* ring = nullptr;
  const u64 total = cdrom_debug_get_command_history(&ring);
  const u64 oldest = debug_ring_oldest(total, CDROM_COMMAND_RECORDS);
  const size_t size = size_t(count) * kCommandHistoryEntryBytes + kListHeadBytes;
  DebugReplyBlock b;
  if (!debug_list_open(&b, id, size, total, &oldest)) return;
  // The default 128 entries give a block of 128 * 800 + 256 = 102656 bytes and a budget of 101856,
  // so an entry begins only while more than 800 bytes remain.
  const size_t budget = size - kCommandHistoryEntryBytes;
  int emitted = 0;
  // Newest first, as in the sector history: count limits the entries that pass the frame filter,
  // not the records looked at.
  for (u64 s = total; s > oldest && emitted < count && b.used < budget; --s) {
    const PsxCdCommandRecord& r = ring[(s - 1) % CDROM_COMMAND_RECORDS];
    if (r.sequence != s - 1 || !debug_in_bounds(r.frame, lo, hi)) continue;
    const char* kind = r.kind == 'C' ? "exec" : r.kind == 'Q' ? "queued" : "unknown";
    debug_reply_block_add(&b, "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\","
                              "\"param_count\":%u,\"params\":",
                          emitted ? "," : "", ull(r.sequence), ull(r.cycle), u32(r.frame), kind, r.command,
                          r.param_count);
    // "param_count" prints the recorded number, while the array stops at 16 entries, the most that
    // is read from the record. The limit leaves 96 bytes at the block's end.
    append_byte_array(&b, r.params, r.param_count < 16 ? r.param_count : 16, size - kParamsReserve);
    debug_reply_block_add(
        &b,
        ",\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
        "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\",\"reading\":%u,"
        "\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,\"func\":\"0x%08X\","
        "\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"response\":",
        r.status, r.request, r.irq_enable, r.irq_flags, r.mode, r.setloc_minute, r.setloc_second, r.setloc_frame,
        r.read_minute, r.read_second, r.read_frame, r.read_command, r.reading, r.current_command, r.second_pending,
        r.queued_command, r.command_queued, r.func, r.store_pc, r.istat);
    // Bounded at 16 like the parameters. The smaller reserve is enough here because only the
    // array's and the entry's closing brackets follow before the list's close.
    append_byte_array(&b, r.response, r.response_len < 16 ? r.response_len : 16, size - kResponseReserve);
    debug_reply_block_add(&b, "}");
    ++emitted;
  }
  debug_list_close(&b, emitted);
}

void handle_cdrom_command_history_clear(int id, const char*) {
  cdrom_debug_clear_command_history();
  send_ok(id);
}

void handle_cdrom_trace_dump(int id, const char* line) {
  const int count = debug_count_arg(line, "count", kTraceDefault, int(CDROM_TRACE_RECORDS));
  const int lo = json_get_int(line, "frame_lo", -1);
  const int hi = json_get_int(line, "frame_hi", -1);
  PsxCdTraceRecord* ring = nullptr;
  const u64 total = cdrom_debug_get_trace(&ring);
  const u64 oldest = debug_ring_oldest(total, CDROM_TRACE_RECORDS);
  DebugReplyBlock b;
  if (!debug_list_open(&b, id, size_t(count) * kTraceEntryBytes + kListHeadBytes, total, &oldest)) return;
  // For the default 256 entries the block is 164096 bytes and the budget 163456, a difference of
  // 640. An entry that starts just under the budget still has its full allowance.
  const size_t budget = size_t(count) * kTraceEntryBytes - kTraceTailBytes;
  // The starting point is fixed from count before the frame bounds are applied. The bounds
  // therefore narrow the last count events and do not reach further back, unlike the sector and
  // command histories.
  const u64 first = debug_ring_first(total, oldest, u64(count));
  int emitted = 0;
  // Oldest first, so a reply cut by the budget lacks the newest events of the range.
  for (u64 s = first; s < total && b.used < budget; ++s) {
    const PsxCdTraceRecord& r = ring[s % CDROM_TRACE_RECORDS];
    if (r.sequence != s || !debug_in_bounds(r.frame, lo, hi)) continue;
    // A failed add ends the list before emitted goes up, so the closing count does not include
    // that entry.
    if (!debug_reply_block_add(
            &b,
            "%s{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,\"func\":\"0x%08X\","
            "\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":%u,\"stat\":\"0x%02X\",\"request\":"
            "\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param\":%u,"
            "\"resp_read\":%u,\"resp_count\":%u,\"sector_avail\":%u,\"sector_pos\":%d,\"sector_size\":%d,"
            "\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"pending_delay\":%d,\"reading\":%u,\"read_cmd\":\"0x%02X\","
            "\"read_delay\":%d}",
            emitted ? "," : "", ull(r.sequence), trace_kind_name(r.kind), r.arg, r.value, r.width, r.func, r.store_pc,
            u32(r.frame), r.istat, r.index, r.status, r.request, r.irq_enable, r.irq_flags, r.mode, r.param_count,
            r.response_pos, r.response_len, r.slot_has_unread, s32(r.slot_read_pos), r.slot_size, r.command,
            r.second_pending, s32(r.cycles_to_second_response), r.reading, r.read_command, s32(r.sector_countdown)))
      break;
    ++emitted;
  }
  debug_list_close(&b, emitted);
}

void handle_cdrom_trace_clear(int id, const char*) {
  cdrom_debug_clear_trace();
  send_ok(id);
}

void handle_cdrom_timing_dump(int id, const char* line) {
  const int tail = debug_count_arg(line, "tail", kTimingTailDefault, int(CDROM_TIMING_RECORDS));
  const int lo = json_get_int(line, "lba_lo", -1);
  const int hi = json_get_int(line, "lba_hi", -1);
  const u64 total = cdrom_timing_total();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
  bool first = true;
  // The comparison guards the unsigned subtraction: a total of 100 with tail 1024 starts at 0, and
  // a total of 5000 starts at 3976. The tail is taken before the lba bounds, so they can only
  // shorten the list.
  for (u64 s = total > u64(tail) ? total - u64(tail) : 0; s < total; ++s) {
    PsxCdTimingRecord r;
    // Records are fetched as copies by sequence. One that can't be fetched is skipped, so the
    // listed seq values may have gaps, while "total" counts them regardless.
    if (!cdrom_timing_record(s, &r) || !debug_in_bounds(r.lba, lo, hi)) continue;
    char text[512];
    // The six flags are bits 0 to 5 of one field, in the order they are printed. A value of 0x13
    // has bits 0, 1 and 4 set, giving data, dma and irq_armed as 1 and the rest as 0.
    std::snprintf(text, sizeof text,
                  "{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,\"intc\":%llu,"
                  "\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,\"irq_armed\":%u,\"intc_seen\":%u}",
                  ull(r.sequence), r.lba, r.frame, ull(r.scheduled), ull(r.delivered), ull(r.armed), ull(r.raised),
                  r.flags & 1u, (r.flags >> 1) & 1u, (r.flags >> 2) & 1u, (r.flags >> 3) & 1u, (r.flags >> 4) & 1u,
                  (r.flags >> 5) & 1u);
    send_element_line(first, text);
    // Cleared only once an element has gone out, so records skipped at the start do not cause a
    // leading comma.
    first = false;
  }
  send_line_close();
}

void handle_cdrom_timing(int id, const char* line) {
  // The reset comes before the statistics are read, so a request with reset 1 is answered with the
  // state after it. Other values leave the counters alone.
  if (json_get_int(line, "reset", 0) == 1) cdrom_timing_reset();
  char stats[kTimingStatsBytes];
  // An empty string here means no statistics: the reply then also drops the comma that would join
  // them. The text is spliced into the reply's object, so it must be bare members without braces
  // of its own.
  stats[0] = '\0';
  cdrom_timing_stats_json(stats, int(sizeof stats));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}\n", id, stats[0] ? "," : "", stats);
}

void handle_cdrom_bursts(int id, const char* line) {
  const int count = debug_count_arg(line, "count", kBurstsDefault, int(CDROM_BURSTS_MAX));
  PsxCdReadBurst bursts[CDROM_BURSTS_MAX];
  int n = cdrom_get_bursts(bursts, count);
  // The returned number is forced into 0..count, which keeps the loop inside the array even if the
  // call reports an error or more bursts than were asked for.
  if (n < 0) n = 0;
  if (n > count) n = count;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", id,
                        cdrom_get_burst_total(), int(cdrom_get_instant_rate()));
  for (int k = 0; k < n; ++k) {
    const PsxCdReadBurst& r = bursts[k];
    char text[320];
    // Both end frames count: a burst from frame 100 to 104 has 104 - 100 + 1 = 5 frames. "ms" is
    // the plain difference, so a burst within one millisecond shows 0.
    std::snprintf(text, sizeof text,
                  "{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,\"rate\":%u,"
                  "\"divisor\":%u}",
                  r.first_frame, r.last_frame, r.last_frame - r.first_frame + 1, ull(r.last_ms - r.first_ms),
                  u32(r.sectors), r.rate, u32(r.speed_divisor));
    send_element_line(k == 0, text);
  }
  send_line_close();
}

void handle_cdrom_instant_rate(int id, const char* line) {
  const int n = json_get_int(line, "n", 0);
  // A missing, zero or negative n changes nothing and makes the command a query. Larger values are
  // capped at 4096, and the reply reads the rate back from the drive instead of echoing the
  // request.
  if (n > 0) cdrom_set_instant_rate(n > kInstantRateMax ? kInstantRateMax : n);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}\n", id, int(cdrom_get_instant_rate()));
}

void handle_cd_overwrite(int id, const char*) {
  // Nothing in the drive counts interrupt overwrites; the reply keeps its shape.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"overwrites\":0,\"first\":{\"prev_int\":0,\"new_int\":0,\"frame\":0},"
                        "\"last\":{\"prev_int\":0,\"new_int\":0,\"frame\":0}}\n",
                        id);
}

void handle_cd_read_log(int id, const char* line) {
  // A negative tail becomes a huge unsigned number, which the two clamps below reduce to the
  // number of entries that can be read.
  const u32 tail = u32(json_get_int(line, "tail", kReadLogTailDefault));
  const int lba_lo = json_get_int(line, "lba_lo", -1);
  // The default -1 becomes 0xFFFFFFFF, so without the argument no lba lies above the bound.
  const u32 lba_hi = u32(json_get_int(line, "lba_hi", -1));
  const int max_entries = json_get_int(line, "max_entries", kReadLogMaxEntriesDefault);
  const u32 total = cd_dma_log_get_total();
  u32 count = total < tail ? total : tail;
  // count is now at most total, so total - count cannot wrap: total 10 and tail 256 start at 0.
  // The head prints this count before filtering, so fewer entries may follow.
  if (count > CD_DMA_LOG_CAPACITY) count = CD_DMA_LOG_CAPACITY;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total, int(count));
  int listed = 0;
  // max_entries counts the entries listed, not those examined, and the walk is oldest first, so a
  // small value keeps the oldest matches. Zero or less gives an empty list.
  for (u32 idx = total - count; idx < total && listed < max_entries; ++idx) {
    // -1 is preset as the mark of an entry that was not filled in, and the test below drops it. It
    // also passes over other negative lbas, since lba_lo is -1 by default.
    s32 lba = -1;
    u32 address = 0, length = 0;
    cd_dma_log_get_entry(idx, &lba, &address, &length);
    if (lba == -1 || lba < lba_lo || lba_hi < u32(lba)) continue;
    char text[96];
    std::snprintf(text, sizeof text, "{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", lba, address, length);
    send_element_line(listed == 0, text);
    ++listed;
  }
  send_line_close();
}

void handle_disc_select(int id, const char* line) {
  const int n = json_get_int(line, "n", 0);
  const u32 count = cdrom_disc_roster_count();
  if (count == 0) return send_error(id, "no multi-disc roster registered");
  // Discs are numbered from 1, and n of 0 only lists them without calling the selection. A refused
  // selection still gets the full reply, with "ok" false and "selected" showing the disc in
  // effect.
  const bool ok = n == 0 || cdrom_disc_select(n) == 1;
  DebugReplyBlock b;
  // The selection has already happened, so running out of memory here loses the reply but does not
  // undo a disc change.
  if (!debug_reply_block_open_or_oom(&b, id, kDiscSelectBytes)) return;
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":%s,\"count\":%d,\"selected\":%d,\"discs\":[", id,
                        ok ? "true" : "false", int(count), int(cdrom_disc_selected()));
  char escaped[kDiscPathMax + 1];
  // The first path that does not fit ends the list, so the entries stay in roster order from disc
  // 1. "count" still gives the whole roster, which shows that the list was cut.
  for (u32 i = 1; i <= count; ++i) {
    const char* path = cdrom_disc_roster_path(int(i));
    json_escape_bounded(escaped, sizeof escaped, path ? path : "");
    // A path that would push the tail past its limit is left out.
    if (b.used + std::strlen(escaped) + 3 > kDiscSelectTailLimit - kListHeadBytes) break;
    debug_reply_block_add(&b, "%s\"%s\"", i > 1 ? "," : "", escaped);
  }
  // Read after the selection, so these fields describe the disc mounted as a result of this
  // command.
  debug_reply_block_add(&b, "],\"has_disc\":%s,\"sectors\":%u,\"tracks\":%d}", cdrom_has_disc() ? "true" : "false",
                        cdrom_mounted_sector_count(), int(cdrom_mounted_track_count()));
  debug_reply_block_send(&b);
}

void handle_cd_reinsert(int id, const char*) {
  // Runs before the reply is formatted, so has_disc shows the drive's state after the reinsertion
  // was requested.
  debug_force_cd_reinsert();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"has_disc\":%s}", id, cdrom_has_disc() ? "true" : "false");
}

void handle_warm_cd_route(int id, const char* line) {
  const int enable = json_get_int(line, "enable", -1);
  // Only 0 and 1 change the setting. The default -1 and other values make the command a plain
  // query.
  if (enable == 0 || enable == 1) cdrom_warm_route_set_enabled(enable);
  char stats[kWarmStatsBytes];
  // The test below takes 511 as the longest complete text, because the last of the 512 bytes is
  // the NUL. Zero or a negative result also leaves the statistics and their comma out.
  const int n = cdrom_warm_route_stats_json(stats, int(sizeof stats));
  // A cut text would break the reply's JSON: it is left out whole.
  const bool whole = n > 0 && size_t(n) < sizeof stats;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}\n", id, whole ? "," : "", whole ? stats : "");
}

void handle_turbo_loads(int id, const char* line) {
  const int n = json_get_int(line, "n", -1);
  // Writes the shared flag directly, and only for 0 or 1, so a request without n reports the
  // current state and leaves it as it is.
  if (n == 0 || n == 1) g_turbo_loads_enabled = n;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,"
                        "\"turbo_frames\":%llu}\n",
                        id, g_turbo_loads_enabled, cdrom_load_in_progress(), int(fntrace_is_game_started()),
                        ull(g_turbo_loads_frames));
}

void handle_load_transitions(int id, const char* line) {
  const int count = debug_count_arg(line, "count", kLoadTransitionsDefault, int(kLoadTransitionCapacity));
  const u64 total = load_transition_total();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id, ull(total));
  bool first = true;
  // Starts count edges before the end, or at 0 when fewer exist: a total of 500 with the default
  // 128 starts at 372.
  for (u64 s = total > u64(count) ? total - u64(count) : 0; s < total; ++s) {
    LoadTransitionRecord r;
    // An edge that can't be fetched is skipped without clearing first, so the commas stay right.
    if (!load_transition_get(s, &r)) continue;
    char text[192];
    // "seq" is the loop's own counter, the number used to fetch the record. "read", "load" and
    // "turbo" come from data_read_active, loading and accelerated, and "load_run" from
    // loading_frames.
    std::snprintf(text, sizeof text,
                  "{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,\"load_run\":%u}",
                  ull(s), r.frame, r.ms, r.data_read_active, r.loading, r.accelerated, r.loading_frames);
    send_element_line(first, text);
    first = false;
  }
  send_line_close();
}
