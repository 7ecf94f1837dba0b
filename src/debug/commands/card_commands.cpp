// Handlers of the memory-card debug commands: the two card images' paths
// and first bytes, raw image bytes, the card transactions seen on the serial
// port with every byte sent and received, the sector-read and data-write
// summaries, the pad/card hand-off trace, and the retired traces that still
// answer empty. Nothing here writes a card: every command only reads the
// images and the port's rings (the two resets clear diagnostics only).
#include "core/json_escape.h"
#include "debug/debug_command_handlers.h"
#include "debug/debug_reply_block.h"
#include "devices/memcard.h"
#include "devices/sio.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

namespace {

using ull = unsigned long long;

// Sizes the text array in handle_mc_status and bounds its loop. The reply names slot0 and slot1 by
// hand, so a larger value here fills more text but does not add a slot to the reply.
constexpr int kCardSlots = 2;
constexpr size_t kPathTextCap = 1024;  // 1023 characters and the NUL
constexpr size_t kMagicTextCap = 16;
// Room for the fixed JSON around a variable part: handle_mc_status adds it to the path's capacity,
// handle_card_buffer_dump to two hex digits per byte. Longer keys in either reply eat into this
// margin.
constexpr size_t kReplyHeadText = 256;
// A transaction sends about 4.6 KiB of reply lines (two lines per byte of
// up to 256 sent and 256 received); 8192 of them stay well inside the reply
// buffer's 64 MiB, past which lines would be dropped and the JSON left open.
constexpr u32 kTxnWindowMax = 8192;
constexpr size_t kReadSummaryText = 16384;
// The 512 bytes between this limit and the 16384-byte block take the last entry begun and the
// closing "]}". An entry format that grows past that gap needs a lower limit.
constexpr size_t kReadSummaryLimit = 15872;  // no entry starts once the text passes 15871 bytes
constexpr size_t kDataWritesText = 65536;
// Leaves 65536 - 65024 = 512 bytes for the last entry begun and the close, the same margin as the
// read summary.
constexpr size_t kDataWritesLimit = 65024;
constexpr int kTraceCountMax = 65536;

const char* txn_end_reason_name(u8 reason) {
  // Indexed directly by the stored reason code, so the order is part of the contract: 0 is "open",
  // 6 is "abort_other", and 7 or more falls through to "unknown". A new code needs its name added
  // at the matching position.
  static const char* const kNames[] = {"open",         "success",       "abort_reselect", "abort_reset",
                                       "abort_slot",   "abort_bad_cmd", "abort_other"};
  return reason < sizeof kNames / sizeof kNames[0] ? kNames[reason] : "unknown";
}

const char* handoff_kind_name(u8 kind) {
  // Position is the record's kind code. Code 0 and codes past the table both read "?", so the
  // reply does not tell them apart.
  static const char* const kNames[] = {"?", "probe_abort", "b7_set", "b7_clear", "tx", "card_ack"};
  return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

const char* json_bool(bool v) { return v ? "true" : "false"; }

// One list of transaction bytes, a line per byte and per comma.
void send_txn_bytes(const u8* bytes, u32 n) {
  // The comma goes before each byte but the first, so n of 0 sends nothing and the caller's
  // brackets close an empty array.
  for (u32 i = 0; i < n; ++i) {
    if (i > 0) debug_server_send_line(",");
    debug_server_send_fmt("\"0x%02X\"", bytes[i]);
  }
}

// One card transaction as reply lines: its head, the bytes sent, the bytes
// received, the close.
void emit_card_txn_json(const SioTxnRecord& t, bool live) {
  debug_server_send_fmt(
      "{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
      "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
      "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
      t.number, u32(t.port), u32(t.first_cmd), u32(t.sector), u32(t.bytes), u32(t.acked_selects), t.seq_start,
      t.seq_last, t.func_start, t.func_end, txn_end_reason_name(t.end_reason), u32(t.card_state_end),
      json_bool(live));
  // The head reports the full t.bytes, while the arrays hold at most SIO_TXN_BYTES_KEPT, so a long
  // transaction shows a "bytes" value larger than its lists. One n bounds both loops, which keeps
  // tx and rx the same length.
  const u32 n = std::min<u32>(t.bytes, SIO_TXN_BYTES_KEPT);
  send_txn_bytes(t.sent, n);
  debug_server_send_line("],\"rx\":[");
  send_txn_bytes(t.received, n);
  debug_server_send_line("]}");
}

// The two image bytes as text: printable ASCII as itself, anything else "?".
void card_magic(const u8 first_two[2], char out[kMagicTextCap]) {
  // Two characters and the NUL. Bytes 4D 00 become "M?", and send_slot_status prints the same pair
  // as magic_hex "4D00", so the replaced byte can still be read there.
  char raw[3];
  for (int i = 0; i < 2; ++i) raw[i] = first_two[i] >= 32 && first_two[i] <= 126 ? char(first_two[i]) : '?';
  raw[2] = '\0';
  // '"' and '\' are printable too: escaped, so the reply stays JSON.
  json_escape_bounded(out, kMagicTextCap, raw);
}

// Only formats the slot's object into text; handle_mc_status sends it. The buffer must hold a full
// escaped path plus the fixed keys, which is why it is declared as kPathTextCap + kReplyHeadText.
void send_slot_status(int slot, char* text, size_t size) {
  // The path comes back as a pointer carried in a u64 and is turned back into one below. The zero
  // starting values keep the formatted fields defined whatever the call leaves unset.
  u64 path_address = 0;
  u8 first_two[2] = {0, 0};
  int present = 0, dirty = 0;
  memcard_debug_info(u32(slot), &path_address, first_two, &present, &dirty);
  const char* path = reinterpret_cast<const char*>(static_cast<uintptr_t>(path_address));
  char escaped[kPathTextCap];
  // The bound applies to the escaped text, so a path with many quotes or backslashes is cut
  // earlier than a plain one. A null path becomes an empty string.
  json_escape_bounded(escaped, sizeof escaped, path ? path : "");
  char magic[kMagicTextCap];
  card_magic(first_two, magic);
  std::snprintf(text, size,
                "{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%s\",\"magic_hex\":\"%02X%02X\"}",
                json_bool(present != 0), json_bool(dirty != 0), escaped, magic, first_two[0], first_two[1]);
}

}  // namespace

void handle_mc_status(int id, const char*) {
  // Both objects are built before anything is sent, so the reply goes out as one line. The two
  // buffers take 2 * 1280 = 2560 bytes of stack.
  char slots[kCardSlots][kPathTextCap + kReplyHeadText];
  for (int s = 0; s < kCardSlots; ++s) send_slot_status(s, slots[s], sizeof slots[s]);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot0\":%s,\"slot1\":%s}", id, slots[0], slots[1]);
}

void handle_card_buffer_dump(int id, const char* line) {
  const int slot = json_get_int(line, "slot", 0);
  const int offset = json_get_int(line, "offset", 0);
  const int len = json_get_int(line, "len", 256);
  if (slot != 0 && slot != 1) {
    send_error(id, "bad slot");
    return;
  }
  // The sign is tested first so that the cast to u32 keeps the value. An offset equal to the image
  // size passes here, but leaves a size of 0 for the read below.
  if (offset < 0 || u32(offset) > MEMCARD_IMAGE_BYTES) {
    send_error(id, "bad offset");
    return;
  }
  if (len <= 0) {
    send_error(id, "bad len");
    return;
  }
  // Cuts the request at the image's end: with offset 16 bytes before the end and len 256, size is
  // 16. The subtraction cannot wrap because offset was checked against the image size, and len is
  // known to be positive.
  const u32 size = std::min(std::min(u32(len), MEMCARD_IMAGE_BYTES), MEMCARD_IMAGE_BYTES - u32(offset));
  // The extra byte keeps the array length above zero when offset sits exactly at the image's end.
  std::unique_ptr<u8[]> bytes(new (std::nothrow) u8[size_t(size) + 1]);
  if (!bytes) {
    send_error(id, "alloc failed");
    return;
  }
  // The read may return fewer bytes than asked, so n, not size, sets the reply's "len", the
  // block's size and the hex loop.
  const u32 n = memcard_debug_read_buffer(u32(slot), u32(offset), size, bytes.get());
  if (n == 0) {
    send_error(id, "slot empty or read failed");
    return;
  }
  DebugReplyBlock block;
  // Two digits per byte plus the head: 256 bytes ask for 768. The helper is given the id and the
  // error text, so on failure the handler just returns.
  if (!debug_reply_block_open_or_error(&block, id, size_t(n) * 2 + kReplyHeadText, "alloc failed")) return;
  debug_reply_block_add(&block, "{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%d,\"len\":%u,\"hex\":\"", id, slot,
                        offset, n);
  for (u32 i = 0; i < n; ++i) debug_reply_block_add_hex_byte(&block, bytes[i]);
  debug_reply_block_add(&block, "\"}");
  debug_reply_block_send(&block);
}

void handle_card_trace_dump(int id, const char* line) {
  // Only the upper end is clamped, and the number is merely echoed in the reply, since no entries
  // are produced from it.
  const int count = std::min(json_get_int(line, "count", 200), kTraceCountMax);
  char unused[32];
  // Only the presence of either key matters. The text read into the scratch buffer is dropped, and
  // "filtered" becomes 1 if one of them is found.
  const bool filtered = json_get_str(line, "addr_lo", unused, sizeof unused) ||
                        json_get_str(line, "addr_hi", unused, sizeof unused);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":%d,\"filtered\":%d,\"entries\":[]}\n", id, count,
                        filtered ? 1 : 0);
}

void handle_card_txn_dump(int id, const char* line) {
  const int count = json_get_int(line, "count", 16);
  const int slot = json_get_int(line, "slot", -1);
  SioTxnRecord* ring = nullptr;
  int index = 0, open = 0;
  const u32 closed = sio_get_card_txns(&ring, &index, &open);
  // A count of 0 becomes 1, and a negative one turns into a huge unsigned value, so it asks for as
  // much as the other limits permit. With count 16 and 5 closed transactions, the window is 5;
  // with none closed it is 0.
  const u32 window = std::min({std::max<u32>(u32(count), 1u), closed, SIO_TXN_CAP, kTxnWindowMax});
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%u,"
                        "\"entries\":[",
                        id, closed, json_bool(open != 0), slot, window);
  int emitted = 0;
  // Shared by the ring loop and the live transaction, so one counter drives both the commas and
  // the final "emitted". The slot filter acts after the window is chosen, so "emitted" can be
  // lower than "count"; a negative slot lets both ports through.
  const auto emit = [&](const SioTxnRecord& t, bool live) {
    if (slot >= 0 && t.port != slot) return;
    if (emitted > 0) debug_server_send_line(",");
    emit_card_txn_json(t, live);
    ++emitted;
  };
  // Walks oldest to newest, the newest closed record sitting just before index. Adding the
  // capacity before subtracting keeps the unsigned sum from wrapping: index 2 and window 5 start
  // at SIO_TXN_CAP - 3 and end at 1.
  for (u32 k = 0; k < window; ++k) emit(ring[(u32(index) + SIO_TXN_CAP - window + k) % SIO_TXN_CAP], false);
  // The transaction still in progress goes last. It is outside total_closed and the window, so
  // "emitted" can reach count + 1.
  if (const SioTxnRecord* live = sio_get_card_txn_live()) emit(*live, true);
  debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

void handle_card_read_summary(int id, const char*) {
  CardReadSummaryRecord* records = nullptr;
  const u32 count = std::min(card_read_summary_get(&records), CARD_READ_SUMMARY_CAP);
  DebugReplyBlock block;
  if (!debug_reply_block_open_or_error(&block, id, kReadSummaryText, "alloc failed")) return;
  debug_reply_block_add(&block, "{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":%u,\"entries\":[", id, count,
                        CARD_READ_SUMMARY_CAP);
  // Records are read from the array's start, without ring arithmetic. "count" is already in the
  // head, so when the size limit ends the loop the list holds fewer entries than it states.
  for (u32 i = 0; i < count && block.used < kReadSummaryLimit; ++i) {
    const CardReadSummaryRecord& r = records[i];
    // Two hex digits per byte plus the NUL, derived from the field so that it follows a change of
    // its size.
    char peek[sizeof r.first16 * 2 + 1];
    debug_hex_upper(peek, r.first16, sizeof r.first16);
    debug_reply_block_add(&block,
                          "%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,"
                          "\"checksum\":\"0x%02X\",\"data_idx\":%u,\"current_func\":\"0x%08X\","
                          "\"last_store_pc\":\"0x%08X\",\"dest_ram\":\"0x%08X\",\"data_peek\":\"%s\"}",
                          i ? "," : "", ull(r.seq), ull(r.cycle), u32(r.slot), u32(r.cmd), u32(r.sector), u32(r.chk),
                          u32(r.bytes_sent), r.func, r.last_store, r.dest, peek);
  }
  debug_reply_block_add(&block, "]}");
  debug_reply_block_send(&block);
}

void handle_card_read_summary_reset(int id, const char*) {
  card_read_summary_reset();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void handle_card_data_writes(int id, const char* line) {
  const int requested = json_get_int(line, "count", 256);
  CardDataWriteRecord* ring = nullptr;
  u64 total = 0;
  int index = 0;
  // The clamp is done in 64 bits and narrowed afterwards, so a large value cannot lose its high
  // bits before it is compared.
  const u32 avail = u32(std::min<u64>(card_data_writes_get(&ring, &total, &index), CARD_DATA_WRITES_CAP));
  // Same rule as the transaction window: 0 becomes 1 and a negative request takes whatever is
  // available.
  const u32 count = std::min({std::max<u32>(u32(requested), 1u), avail, CARD_DATA_WRITES_CAP});
  DebugReplyBlock block;
  if (!debug_reply_block_open_or_error(&block, id, kDataWritesText, "alloc failed")) return;
  debug_reply_block_add(&block, "{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%u,\"entries\":[",
                        id, ull(total), avail, count);
  // Entries run oldest first, so if the size limit stops the loop, the newest of the window are
  // the ones left out. A smaller count starts closer to the newest.
  for (u32 k = 0; k < count && block.used < kDataWritesLimit; ++k) {
    const CardDataWriteRecord& r = ring[(u32(index) + CARD_DATA_WRITES_CAP - count + k) % CARD_DATA_WRITES_CAP];
    debug_reply_block_add(&block,
                          "%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,"
                          "\"mc_state\":%u,\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
                          k ? "," : "", ull(r.seq), ull(r.cycle), r.address, r.value, u32(r.width), u32(r.card_state),
                          u32(r.index), u32(r.slot), r.last_store, r.func);
  }
  debug_reply_block_add(&block, "]}");
  debug_reply_block_send(&block);
}

void handle_card_data_writes_reset(int id, const char*) {
  card_data_writes_reset();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void handle_card_handoff(int id, const char* line) {
  const int requested = json_get_int(line, "count", 64);
  int index = 0, recorded = 0;
  const SioHandoffRecord* ring = sio_get_card_handoff(&index, &recorded);
  const int cap = int(std::min(sio_card_handoff_cap(), SIO_CARD_HANDOFF_CAP));
  // The outer max turns a negative request into 0. If cap is 0, n is 0 too, so the loop's modulo
  // is not reached with a zero divisor.
  const int n = std::max(std::min({requested, recorded, cap}), 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%d,\"count\":%d,\"entries\":[", id,
                        sio_card_handoff_armed(), recorded, n);
  for (int k = 0; k < n; ++k) {
    // These are signed ints, and index - n can be negative; adding cap first keeps the subscript
    // in range. With index 3 and n 10 the first entry is at cap - 7, the last at 2.
    const SioHandoffRecord& r = ring[(cap + index - n + k) % cap];
    if (k > 0) debug_server_send_line(",");
    // The masks match the printed widths: imask keeps its low 11 bits in three digits, ctrl and
    // stat their low 16 bits in four.
    debug_server_send_fmt(
        "{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
        "\"ctrl\":\"0x%04X\",\"stat\":\"0x%04X\",\"card_state\":%u,\"cyc\":%llu}",
        handoff_kind_name(r.kind), u32(r.byte), u32(r.imask) & 0x7FFu, r.last_store, r.func, r.ctrl & 0xFFFFu,
        r.stat & 0xFFFFu, r.card_state, ull(r.cycle));
  }
  debug_server_send_line("]}\n");
}

// The card manager trace is retired: nothing is recorded.
void handle_card_mgr_trace(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[]}", id);
}

// With nothing recorded there is nothing to clear, so the command only acknowledges.
void handle_card_mgr_clear(int id, const char*) { send_ok(id); }
