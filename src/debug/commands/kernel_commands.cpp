// Handlers of the guest kernel and BIOS debug commands: the guest threads'
// context saves and restores, the guest TTY, the loaded BIOS image and the
// BIOS call ring. The trace commands of this family have no ring behind them
// and answer with empty results.
#include "core/bios_backend.h"
#include "core/bios_hle.h"
#include "core/io_registers.h"
#include "core/json_escape.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "debug/debug_command_handlers.h"
#include "debug/debug_reply_block.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using ull = unsigned long long;

constexpr int kThreadCtxDefault = 64;
// Upper bound for one entry's text: with 10-digit seq and frame and the longer "restore" it comes
// to 170 characters, so count times 240 plus the head always holds the list. A longer format
// string needs this raised.
constexpr size_t kThreadCtxBytes = 240;
// Room for the text around a list. The trace commands below also use it as the size of their local
// text buffer.
constexpr size_t kListHead = 256;
constexpr int kTtyDefault = 4096;
constexpr u32 kTtyMax = 65536;
constexpr size_t kTtyHead = 160;
constexpr size_t kBiosInfoBlock = 1024;
// hle_dump's listing: one 8 MiB block, entries stop once this much is used.
constexpr size_t kHleListBlock = 8u << 20;
// 512 bytes short of the 8388608-byte block. The check runs before an entry is added, and an entry
// takes at most 312 characters, so the last one and the closing "truncated" member still fit.
constexpr size_t kHleListStop = 8388096;
// Reservations of the trace commands that have no ring.
constexpr size_t kRestoreWindowBlock = 4u << 20;
constexpr int kSregDefault = 256;
constexpr int kSregMax = 4096;
constexpr size_t kSregEntryBytes = 1024;
// Reported by sreg_trace_stats as the capacity; no storage is sized by it.
constexpr u32 kSregCapacity = 262144;

// Opens a block of size bytes and sends it at once holding one reply text,
// so the commands that reserve room first still fail with "oom".
void send_reserved(int id, size_t size, const char* text) {
  DebugReplyBlock b;
  if (!debug_reply_block_open_or_oom(&b, id, size)) return;
  // Passed through "%s" so that a percent sign in the text is not read as a format.
  debug_reply_block_add(&b, "%s", text);
  debug_reply_block_send(&b);
}

}  // namespace

void handle_thread_ctx_ring(int id, const char* line) {
  // Read once, so the header's total, the clamping and the loop bounds all agree even if the
  // counter is read by name in several places.
  const u64 total = g_thread_ctx_ring_seq;
  const int asked = json_get_int(line, "count", kThreadCtxDefault);
  u64 n = asked < 0 ? 0 : static_cast<u64>(asked);
  if (n > PSX_SCHED_RING_SIZE) n = PSX_SCHED_RING_SIZE;
  // Clamped to the ring size and then to what was ever recorded, which keeps total - n from going
  // below zero. A negative count becomes 0 and gives an empty list.
  if (n > total) n = total;
  const u64 available = total < PSX_SCHED_RING_SIZE ? total : PSX_SCHED_RING_SIZE;
  DebugReplyBlock b;
  if (!debug_reply_block_open_or_oom(&b, id, size_t(n) * kThreadCtxBytes + kListHead)) return;
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                        static_cast<ull>(total), static_cast<ull>(available));
  // Oldest first. With total 1000 and n 64 it lists sequences 936 to 999, each found at its
  // sequence modulo the ring size.
  for (u64 seq = total - n; seq < total; ++seq) {
    const PsxThreadCtxRecord& r = g_thread_ctx_ring[seq % PSX_SCHED_RING_SIZE];
    debug_reply_block_add(&b,
                          "%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\","
                          "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
                          seq == total - n ? "" : ",", r.seq, r.frame, r.kind == 0 ? "save" : "restore", r.tcb,
                          r.resume_pc, r.r29, r.r31, r.sr, r.epc);
  }
  debug_reply_block_add(&b, "]}");
  debug_reply_block_send(&b);
  debug_server_send_line("");
}

void handle_guest_tty_dump(int id, const char* line) {
  const int asked = json_get_int(line, "tail", kTtyDefault);
  // The sign is tested before the cast, since a negative int would turn into a huge unsigned
  // length. So -5 gives 0, and 100000 gives 65536.
  const u32 tail = asked <= 0 ? 0u : (static_cast<u32>(asked) > kTtyMax ? kTtyMax : static_cast<u32>(asked));
  char* bytes = nullptr;
  // A tail of 0 allocates nothing: the snapshot gets a null buffer of length 0, the reply still
  // carries the total, and the later free of null does nothing.
  if (tail > 0) {
    bytes = static_cast<char*>(std::malloc(tail));
    if (!bytes) return send_error(id, "oom");
  }
  u64 total = 0;
  const u32 copied = psx_guest_tty_snapshot(bytes, tail, &total);
  DebugReplyBlock b;
  // Sized from the bytes really copied, two hex digits each, not from the tail asked for. The raw
  // buffer is this function's own, so it must be freed on this early return too.
  if (!debug_reply_block_open_or_oom(&b, id, size_t{copied} * 2 + kTtyHead)) {
    std::free(bytes);
    return;
  }
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%llu,\"hex\":\"", id,
                        static_cast<ull>(total), static_cast<ull>(copied));
  // Hex keeps control characters and quotes of the guest's output from breaking the JSON string.
  for (u32 i = 0; i < copied; ++i) debug_reply_block_add_hex_byte(&b, static_cast<u8>(bytes[i]));
  std::free(bytes);
  debug_reply_block_add(&b, "\"}");
  debug_reply_block_send(&b);
  debug_server_send_line("");
}

void handle_bios_info(int id, const char*) {
  const PsxBiosImage& img = psx_bios_image;
  const u32 loaded = memory_get_bios_checksum();
  DebugReplyBlock b;
  if (!debug_reply_block_open_or_oom(&b, id, kBiosInfoBlock)) return;
  std::string name, sha;
  // A null name or hash is replaced by an empty string, because building on a null char pointer
  // would be undefined.
  json_escape_append(name, img.name ? img.name : "");
  json_escape_append(sha, img.sha256 ? img.sha256 : "");
  // Leaves the sha256 string open: the next call starts with its closing quote, so nothing may be
  // added between the two.
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s", id, name.c_str(),
                        sha.c_str());
  // "match" is 1 when the word sum stored with the image description equals the checksum taken at
  // the start of this request. The reply's key names differ from the field names, so the argument
  // order is what ties them together.
  debug_reply_block_add(&b,
                        "\",\"crc32\":\"%08X\",\"size\":%u,\"bundled\":%d,\"kbless_ram_lo\":\"0x%X\","
                        "\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\",\"shell_entry_phys\":\"0x%X\","
                        "\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":\"%08X\",\"loaded_wordsum\":\"%08X\","
                        "\"match\":%d}",
                        img.rom_crc32, img.rom_size, static_cast<int>(img.builtin), img.kernel_ram_start,
                        img.kernel_ram_end, img.kernel_rom_offset, img.shell_entry, img.event_return, img.id_word,
                        loaded, img.id_word == loaded ? 1 : 0);
  debug_reply_block_send(&b);
  debug_server_send_line("");
}

void handle_hle_dump(int id, const char* line) {
  const int tail = json_get_int(line, "tail", 0);
  const u64 total = psx_hle_ring_seq();
  // Without a positive tail the command answers with the backend's state and the record total
  // only; the filters and "since" are not looked at.
  if (tail <= 0) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,"
                          "\"total\":%llu}",
                          id, psx_bios_hle_backend_name(), static_cast<int>(psx_bios_hle_boot_skip_enabled()),
                          static_cast<int>(psx_bios_hle_boot_turbo_active()), static_cast<ull>(total));
    debug_server_send_line("");
    return;
  }
  const int fn = json_get_int(line, "fn", -1);
  const int route = json_get_int(line, "route", -1);
  u64 want = static_cast<u64>(tail);
  if (want > PSX_HLE_RING_CAPACITY) want = PSX_HLE_RING_CAPACITY;
  // The tail counts records before filtering. With total 1000 and tail 100 the walk starts at 900,
  // and a "fn" or "route" filter can then list fewer than 100.
  if (want > total) want = total;
  u64 start = total - want;
  // "since" (kept to 31 bits) lists from that sequence, or from the oldest
  // record still held when it has been overwritten.
  const int since = json_get_int(line, "since", -1);
  // A given "since" replaces the start worked out from tail, so the tail then serves only to
  // select the listing form. A value at or past total gives an empty list.
  if (since >= 0) {
    const u64 v = static_cast<u64>(since) & 0x7FFFFFFFu;
    start = std::max(v, debug_ring_oldest(total, PSX_HLE_RING_CAPACITY));
  }
  DebugReplyBlock b;
  if (!debug_reply_block_open_or_oom(&b, id, kHleListBlock)) return;
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id,
                        static_cast<ull>(total), static_cast<ull>(start));
  int truncated = 0;
  bool first = true;
  for (u64 seq = start; seq < total; ++seq) {
    // A sequence for which the ring returns no record is skipped like one that fails a filter.
    // Filters left at -1 let everything through.
    const PsxHleRecord* r = psx_hle_ring_entry(seq);
    if (!r || (fn >= 0 && r->fn != static_cast<u32>(fn)) || (route >= 0 && r->mode != static_cast<u32>(route)))
      continue;
    // Reached only for a record that passed the filters, so "truncated" is set only when a
    // matching record was left out.
    if (b.used > kHleListStop) {
      truncated = 1;
      break;
    }
    debug_reply_block_add(&b,
                          "%s{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\","
                          "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\","
                          "\"v0\":\"0x%08X\",\"repeat\":%u,\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
                          first ? "" : ",", static_cast<ull>(r->seq), static_cast<ull>(r->first_cycle),
                          static_cast<ull>(r->last_cycle), r->gate, r->fn, r->a0, r->a1, r->a2, r->a3, r->ra,
                          r->result, r->count, r->tcb, static_cast<u32>(r->in_exception), static_cast<u32>(r->mode));
    first = false;
  }
  debug_reply_block_add(&b, "],\"truncated\":%d}", truncated);
  debug_reply_block_send(&b);
  debug_server_send_line("");
}

// ---- Trace commands without a ring -----------------------------------------------

void handle_chain_trace(int id, const char* line) {
  (void)json_get_int(line, "count", 0);
  // Sent directly, without a reserved block, so this command has no allocation that could fail.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", id);
}

void handle_restore_trace(int id, const char* line) {
  (void)json_get_int(line, "count", 0);
  char text[kListHead];
  std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", id);
  send_reserved(id, kListHead, text);
}

void handle_restore_trace_window(int id, const char* line) {
  const int byte_seq = json_get_int(line, "byte_seq", -1);
  (void)json_get_int(line, "before", 0);
  (void)json_get_int(line, "after", 0);
  // The default of -1 makes a missing key and a negative one the same error, while 0 is accepted.
  // The value is only echoed in the reply.
  if (byte_seq < 0) return send_error(id, "missing byte_seq");
  char text[kListHead];
  std::snprintf(text, sizeof text,
                "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":%d,\"entries\":[],\"emitted\":0}", id,
                byte_seq);
  send_reserved(id, kRestoreWindowBlock, text);
}

void handle_thread_trace(int id, const char* line) {
  // The values are dropped, but each key still goes through the parser, so an argument it refuses
  // is refused here as well.
  for (const char* key : {"count", "newest", "seq_lo", "frame_lo", "frame_hi", "kind", "current_tcb", "target_tcb", "tcb"})
    (void)json_get_int(line, key, 0);
  char text[kListHead];
  std::snprintf(text, sizeof text,
                "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0,\"oldest_seq\":0}", id);
  send_reserved(id, kListHead, text);
}

void handle_sreg_trace_dump(int id, const char* line) {
  int count = json_get_int(line, "count", kSregDefault);
  // The count affects only the reservation: 0 is raised to 1, the default 256 reserves 262400
  // bytes, and the maximum of 4096 reserves 4194560.
  count = count < 1 ? 1 : (count > kSregMax ? kSregMax : count);
  for (const char* key : {"newest", "seq_lo", "tcb", "frame_lo", "frame_hi"}) (void)json_get_int(line, key, 0);
  u32 func = 0;
  // Both bounds land in one variable because neither influences the reply.
  debug_get_hex_arg(line, "func_lo", &func);
  debug_get_hex_arg(line, "func_hi", &func);
  char text[kListHead];
  std::snprintf(text, sizeof text,
                "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"oldest_seq\":0,\"entries\":[],\"emitted\":0}", id);
  send_reserved(id, size_t(count) * kSregEntryBytes + kListHead, text);
}

void handle_sreg_trace_find(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
}

void handle_sreg_trace_stats(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"capacity\":%u}", id, kSregCapacity);
}

// Sent as two lines that together make one object.
void handle_probe_trace(int id, const char* line) {
  (void)json_get_int(line, "count", 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[", id);
  debug_server_send_line("]}");
  debug_server_send_line("");
}

// With no ring behind these commands there is nothing to empty, so the clears only acknowledge.
void handle_restore_trace_clear(int id, const char*) { send_ok(id); }
void handle_thread_trace_clear(int id, const char*) { send_ok(id); }
void handle_sreg_trace_clear(int id, const char*) { send_ok(id); }
void handle_probe_clear(int id, const char*) { send_ok(id); }
