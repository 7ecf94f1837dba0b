// Handlers of the frame debug commands: the host frame counter, the frame
// history and its snapshot windows, the read recorder and the fingerprint
// ring. They only look frames up by number; nothing here stops the game.
#include "debug/debug_command_handlers.h"
#include "debug/debug_reply_block.h"
#include "debug/frame_recorder.h"
#include "frontend/frontend_hooks.h"

#include <algorithm>
#include <cstdio>

namespace {

// Most frames one "frame_range" or "frame_timeseries" request may ask for.
constexpr int kFrameRangeMax = 200;
// Holds one full record; the 32 registers take 415 characters of it, 12 for each value plus 31
// commas.
constexpr size_t kGetFrameBlock = 8192;
// Equal to 200 frames at 256 bytes each plus 256 for the header and close. Raising kFrameRangeMax
// means raising this block as well.
constexpr size_t kFrameRangeBlock = 51456;
// Equal to 200 frames at 320 bytes each plus 256, and tied to kFrameRangeMax in the same way.
constexpr size_t kTimeseriesBlock = 64256;
constexpr int kEventDumpDefault = 1500;
constexpr int kEventDumpMax = 4000;
constexpr int kFingerprintDefault = 1024;

using ull = unsigned long long;

// "start" and "end" of a range request; replies the error and returns false
// when they are missing or span too many frames.
bool frame_range_args(int id, const char* line, int* start, int* end) {
  *start = json_get_int(line, "start", -1);
  *end = json_get_int(line, "end", -1);
  // Frame 0 is valid; a missing key and a negative number are treated alike.
  if (*start < 0 || *end < 0) {
    send_error(id, "missing start/end");
    return false;
  }
  // Both ends are included, so a difference of 199 is already 200 frames: 100 to 299 passes, 100
  // to 300 is refused. An end below start passes too and gives an empty list.
  if (static_cast<long long>(*end) - *start >= kFrameRangeMax) {
    send_error(id, "max 200 frames per request");
    return false;
  }
  return true;
}

// A missing key gives def, while 0 or a negative number becomes 1. The result is at least 1, so
// callers can size their blocks with it directly.
int clamp_count(const char* line, const char* key, int def, int hi) {
  return std::clamp(json_get_int(line, key, def), 1, hi);
}

}  // namespace

void handle_frame(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, static_cast<ull>(s_frame_count));
}

// The counter is the number of the next frame, so the history covers oldest up to count - 1. An
// empty history also reports newest 0, and "count" tells it apart from one that holds frame 0.
void handle_history(int id, const char*) {
  const u64 count = frame_history_counter();
  const u64 oldest = count > PSX_FRAME_HISTORY_CAP ? count - PSX_FRAME_HISTORY_CAP : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id,
                        static_cast<ull>(count), static_cast<ull>(oldest), static_cast<ull>(count ? count - 1 : 0));
}

void handle_get_frame(int id, const char* line) {
  const int f = json_get_int(line, "frame", -1);
  if (f < 0) return send_error(id, "missing frame");
  const FrameRecord* r = frame_history_slot(static_cast<u64>(f));
  if (!r) return send_error(id, "frame not in buffer");
  // Confirms that the record found belongs to the frame asked for, and reports a mismatch instead
  // of sending another frame's registers.
  if (r->frame != static_cast<u32>(f)) return send_error(id, "frame record mismatch");
  DebugReplyBlock b;
  if (!debug_reply_block_open_or_error(&b, id, kGetFrameBlock, "alloc failed")) return;
  debug_reply_block_add(
      &b,
      "{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
      "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
      "\"display\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"disabled\":%d},\"pad_buttons\":\"0x%04X\","
      "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
      "\"last_func\":\"%s\",\"gpr\":[",
      id, r->frame, r->verify, r->diff_count, r->sr, r->cause, r->epc, r->i_stat, r->i_mask, r->disp_x, r->disp_y,
      r->disp_w, r->disp_h, r->disp_off, r->pad_buttons, r->sio_stat, r->sio_ctrl, r->dispatch_count,
      static_cast<ull>(r->total_dispatches), r->last_func);
  for (int i = 0; i < 32; ++i) debug_reply_block_add(&b, "%s\"0x%08X\"", i ? "," : "", r->gpr[i]);
  debug_reply_block_add(&b, "]}");
  debug_reply_block_send(&b);
}

// A frame the history cannot supply gets an entry marked as not available, so a gap does not shift
// or shorten the list.
void handle_frame_range(int id, const char* line) {
  int start, end;
  if (!frame_range_args(id, line, &start, &end)) return;
  DebugReplyBlock b;
  if (!debug_reply_block_open_or_error(&b, id, kFrameRangeBlock, "alloc failed")) return;
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"frames\":[", id);
  // A 64-bit counter: an int would wrap past INT_MAX when end is the largest
  // frame number and the loop would never end.
  for (long long f = start; f <= end; ++f) {
    // The first frame decides the comma, which works because both branches below add an entry.
    const char* sep = f > start ? "," : "";
    if (const FrameRecord* r = frame_history_get(static_cast<u64>(f)))
      debug_reply_block_add(&b, "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}",
                            sep, r->frame, r->verify, r->sr, r->i_stat, r->pad_buttons);
    else
      debug_reply_block_add(&b, "%s{\"frame\":%lld,\"available\":false}", sep, f);
  }
  debug_reply_block_add(&b, "]}");
  debug_reply_block_send(&b);
}

// A compact form of frame_range that also carries i_mask and the dispatch count. A frame that
// cannot be supplied becomes null, so the entry at position i belongs to frame start + i.
void handle_frame_timeseries(int id, const char* line) {
  int start, end;
  if (!frame_range_args(id, line, &start, &end)) return;
  DebugReplyBlock b;
  if (!debug_reply_block_open_or_error(&b, id, kTimeseriesBlock, "alloc failed")) return;
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"ts\":[", id);
  // A 64-bit counter: an int would wrap past INT_MAX when end is the largest
  // frame number and the loop would never end.
  for (long long f = start; f <= end; ++f) {
    const char* sep = f > start ? "," : "";
    if (const FrameRecord* r = frame_history_get(static_cast<u64>(f)))
      debug_reply_block_add(&b,
                            "%s{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\","
                            "\"pad\":\"0x%04X\",\"dc\":%u}",
                            sep, r->frame, r->verify, r->sr, r->i_stat, r->i_mask, r->pad_buttons, r->dispatch_count);
    else
      debug_reply_block_add(&b, "%snull", sep);
  }
  debug_reply_block_add(&b, "]}");
  debug_reply_block_send(&b);
}

void handle_first_failure(int id, const char*) {
  const u64 count = frame_history_counter();
  // Searches oldest first from the earliest frame the history can hold, so the reply names the
  // earliest failure still held, not necessarily the first of the run.
  for (u64 f = count > PSX_FRAME_HISTORY_CAP ? count - PSX_FRAME_HISTORY_CAP : 0; f < count; ++f) {
    const FrameRecord* r = frame_history_get(f);
    // Exactly 0 counts as a failure; a frame with another verify value is passed over.
    if (r && r->verify == 0)
      return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id, r->frame,
                                   r->diff_count);
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

void handle_read_frame_ram(int id, const char* line) {
  const int f = json_get_int(line, "frame", -1);
  if (f < 0) return send_error(id, "missing frame");
  // Tested ahead of the address, so a client learns that no frame can be read at all rather than
  // that this one is missing.
  if (!frame_history_allocated()) return send_error(id, "ring buffer not allocated");
  u32 addr = 0;
  if (!debug_get_hex_arg(line, "addr", &addr)) return send_error(id, "missing addr");
  // The upper bound protects the two stack buffers below, which are sized for PSX_SNAPSHOT_BYTES.
  // A longer request is shortened, and "len" in the reply gives the length used.
  const int len = std::clamp(json_get_int(line, "len", 1), 1, static_cast<int>(PSX_SNAPSHOT_BYTES));
  u8 bytes[PSX_SNAPSHOT_BYTES];
  // A null result means success; otherwise the text returned is the reason and bytes is not used.
  if (const char* err = frame_read_ram(static_cast<u64>(f), addr, len, bytes)) return send_error(id, err);
  char hex[PSX_SNAPSHOT_BYTES * 2 + 1];
  // Size 3 is two digits and a terminator. The next byte's digits overwrite that terminator, so
  // the text grows without gaps.
  for (int i = 0; i < len; ++i) std::snprintf(hex + i * 2, 3, "%02x", bytes[i]);
  hex[len * 2] = '\0';
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}", id, f,
                        addr, len, hex);
}

void handle_set_snapshot(int id, const char* line) {
  const int slot = json_get_int(line, "slot", -1);
  // A missing slot reads as -1 and gets this same error, before the address is looked at.
  if (slot < 0 || slot >= PSX_SNAPSHOT_WINDOWS) return send_error(id, "invalid slot (0-3)");
  u32 addr = 0;
  if (!debug_get_hex_arg(line, "addr", &addr)) return send_error(id, "missing addr");
  frame_snapshot_set(slot, addr);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
}

void handle_get_snapshots(int id, const char*) {
  // The reply goes out in pieces: this opening, one call for each window and the close. They form
  // valid JSON only together, so no other output may come between them.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshots\":[", id);
  for (int k = 0; k < PSX_SNAPSHOT_WINDOWS; ++k) {
    u32 addr;
    int active;
    // Both locals start without a value, so this call must fill them for inactive windows as well.
    frame_snapshot_get(k, &addr, &active);
    debug_server_send_fmt("%s{\"slot\":%d,\"addr\":\"0x%08X\",\"active\":%d}", k ? "," : "", k, addr, active);
  }
  debug_server_send_line("]}");
}

// A request without "frame" passes -1 on to the recorder. The reply reads the armed frame back
// instead of echoing the request, and adds the current frame so a client can see how far ahead it
// lies.
void handle_record_frame(int id, const char* line) {
  frame_read_recorder_arm(json_get_int(line, "frame", -1));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id,
                        static_cast<long long>(frame_read_recorder_frame()), static_cast<ull>(s_frame_count));
}

// Pages through the recorded events, optionally of one kind. Here offset is a raw event index,
// unlike in record_reads_dump, where it counts matching events.
void handle_record_frame_dump(int id, const char* line) {
  const int offset = std::max(0, json_get_int(line, "offset", 0));
  const int count = clamp_count(line, "count", kEventDumpDefault, kEventDumpMax);
  const int kind = json_get_int(line, "kind", -1);
  DebugReplyBlock b;
  // The default of 1500 events asks for 1500 * 160 + 512 = 240512 bytes.
  if (!debug_reply_block_open_or_oom(&b, id, static_cast<size_t>(count) * 160 + 512)) return;
  const u32 total = frame_read_recorder_count();
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[",
                        id, static_cast<long long>(frame_read_recorder_frame()), total, frame_read_recorder_overflow(),
                        offset);
  int listed = 0;
  for (u32 i = static_cast<u32>(offset); i < total && listed < count; ++i) {
    const RecordedEvent* e = frame_read_recorder_event(i);
    // An event of another kind does not use up the count. As "i" is the raw index, the next page
    // starts at the last "i" plus 1, with or without a kind filter.
    if (kind >= 0 && e->kind != kind) continue;
    if (!debug_reply_block_add(&b,
                               "%s{\"i\":%u,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\","
                               "\"ra\":\"0x%08X\",\"cyc\":%llu}",
                               listed ? "," : "", i, frame_event_kind_str(e->kind), e->address, e->value, e->pc, e->ra,
                               static_cast<ull>(e->cycle)))
      break;
    ++listed;
  }
  debug_reply_block_add(&b, "]}\n");
  debug_reply_block_send(&b);
}

// Lists I/O reads alone. "total" still counts events of all kinds, so it is not the number of
// entries a client can page through.
void handle_record_reads_dump(int id, const char* line) {
  const int offset = std::max(0, json_get_int(line, "offset", 0));
  const int count = clamp_count(line, "count", kEventDumpDefault, kEventDumpMax);
  DebugReplyBlock b;
  if (!debug_reply_block_open_or_oom(&b, id, static_cast<size_t>(count) * 112 + 512)) return;
  const u32 total = frame_read_recorder_count();
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[", id,
                        static_cast<long long>(frame_read_recorder_frame()), total, offset);
  int skipped = 0, listed = 0;
  // Starts at 0 whatever the offset, because the position of the nth I/O read is not known in
  // advance.
  for (u32 i = 0; i < total && listed < count; ++i) {
    const RecordedEvent* e = frame_read_recorder_event(i);
    if (e->kind != 3) continue;  // I/O reads
    // With kinds 3, 1, 3, 3, offset 1 and count 1, event 0 is skipped, event 1 is ignored and
    // event 2 is listed with "i" 2.
    if (skipped < offset) {
      ++skipped;
      continue;
    }
    if (!debug_reply_block_add(&b, "%s{\"i\":%u,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                               listed ? "," : "", i, e->address, e->value, e->pc))
      break;
    ++listed;
  }
  debug_reply_block_add(&b, "]}\n");
  debug_reply_block_send(&b);
}

void handle_frame_fingerprint(int id, const char* line) {
  // A separate request under the same command: it asks for the reset and replies at once, without
  // listing fingerprints.
  if (json_get_int(line, "reset_on_load", 0) != 0) {
    frame_fingerprint_request_reset_on_load();
    return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1}", id);
  }
  const int count = clamp_count(line, "count", kFingerprintDefault, static_cast<int>(PSX_FP_RING_CAP));
  // Held in 64 bits so that comparing with an unsigned 32-bit frame number is done by value,
  // including for -1.
  const long long lo = json_get_int(line, "frame_lo", -1);
  const long long hi = json_get_int(line, "frame_hi", -1);
  DebugReplyBlock b;
  if (!debug_reply_block_open_or_oom(&b, id, static_cast<size_t>(count) * 320 + 512)) return;
  const u64 total = frame_fingerprint_total();
  const u32 available = static_cast<u32>(std::min<u64>(total, PSX_FP_RING_CAP));
  // Slot of the oldest entry. Until the ring fills that is slot 0; afterwards it is the slot due
  // to be overwritten next. In a ring of 4 with 6 entries written, the write index is 2 and the
  // order is 2, 3, 0, 1.
  const u32 first = total < PSX_FP_RING_CAP ? 0 : frame_fingerprint_write_index();
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
                        static_cast<ull>(total), available);
  int listed = 0;
  for (u32 k = 0; k < available && listed < count; ++k) {
    const FrameFingerprint* e = frame_fingerprint_slot((first + k) % PSX_FP_RING_CAP);
    // Both bounds are inclusive, and a negative or missing one leaves that side open. Entries are
    // taken oldest first until count is reached, so to get recent ones from a full ring a client
    // sets frame_lo.
    if ((lo >= 0 && e->frame < lo) || (hi >= 0 && e->frame > hi)) continue;
    const u64* w = e->words;
    if (!debug_reply_block_add(&b,
                               "%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"ws\":\"0x%016llx\","
                               "\"mmio\":\"0x%016llx\",\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,\"qc\":%llu,\"cyc\":%llu}",
                               listed ? "," : "", e->frame, static_cast<ull>(w[0]), static_cast<ull>(w[1]),
                               static_cast<ull>(w[2]), static_cast<ull>(w[3]), static_cast<ull>(w[4]),
                               static_cast<ull>(w[5]), static_cast<ull>(w[6]), static_cast<ull>(w[7]),
                               static_cast<ull>(w[8]), static_cast<ull>(e->cycle)))
      break;
    ++listed;
  }
  debug_reply_block_add(&b, "]}\n");
  debug_reply_block_send(&b);
}
