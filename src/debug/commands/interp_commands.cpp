// Handlers of the interpreter debug commands: its counters and per-entry
// statistics with the code-written and text-image page bitmaps, the last
// unsupported instruction, the last-record logs and their dump files, the
// lockstep checks and the probe of crossings between native overlay code and
// the dispatcher. The watch settings are interp_watch_commands.cpp.
#include "core/code_tracking.h"
#include "core/json_escape.h"
#include "debug/client_path.h"
#include "debug/debug_command_handlers.h"
#include "debug/debug_reply_block.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/fntrace_ring.h"
#include "dyncode/interpreter.h"
#include "dyncode/lockstep.h"
#include "dyncode/xprobe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using ull = unsigned long long;

// Clears the top three address bits, so the same location seen through different segments compares
// equal: 0x80010000 and 0xA0010000 both become 0x00010000.
constexpr u32 kPhysMask = 0x1FFFFFFFu;

// dirty_ram_stats: the per-entry list stops past kStatsPerPcLimit, the bitmap
// words at kStatsWordsLimit. The block has room beyond 64 KiB for the two
// text bitmaps and the closing text, so a full per-entry list never leaves
// the reply unclosed.
constexpr size_t kStatsBlock = 65536 + 4096;
// The limit is tested before an entry is added, so the last entry may start at byte 63487. That
// still leaves 6145 of the block's 69632 bytes for that entry, the counts and the bitmaps.
constexpr size_t kStatsPerPcLimit = 63487;
constexpr size_t kStatsWordsLimit = 65472;

// Sizes in bytes of the reply blocks: 4 MiB, 2 MiB and 16 MiB. Each of these replies carries at
// most one record plus its header.
constexpr size_t kBlockLogBlock = 4194304;
constexpr size_t kFlowLogBlock = 2097152;
constexpr size_t kInsnLogBlock = 16777216;
// The instruction record is the longest and stays below 600 characters even with every number at
// its widest. Check this size again when members are added.
constexpr size_t kRecordText = 1024;  // one formatted log record

// Buffers for the divergence text. A text that does not fit is replaced by null, so these sizes
// also limit what a client can be shown.
constexpr int kLockstepJsonBytes = 4096;
constexpr int kLockstepFuncJsonBytes = 8192;
constexpr int kXprobeJsonBytes = 56000;

// The longest targets list accepted. The handler's buffer is two bytes larger, so a 512-character
// list can still be told from one that just fits.
constexpr size_t kTargetsMax = 511;
// Tested before an address is appended. The first address takes 12 characters and later ones 13,
// so 57 of them make 740 and one more is still added: the list ends at 58 addresses and 753
// characters.
constexpr size_t kWatchingLimit = 744;

// The window is half open: lo is inside, hi is not. With lo equal to or above hi nothing matches,
// and the default hi of 0xFFFFFFFF leaves out just that one value.
bool in_window(u32 value, u32 lo, u32 hi) { return value >= lo && value < hi; }

// The block log's record: the reply prints sp after a3, the dump file after t2.
enum class BlockSpPlace { AfterA3, AfterT2 };
// Both branches print the same twelve members and differ in the place of sp alone. A member added
// to one branch has to be added to the other, in the format and in the argument list at the same
// position.
void format_block_record(char* out, size_t size, const PsxDirtyBlockLogRecord& r, BlockSpPlace place) {
  if (place == BlockSpPlace::AfterA3) {
    // The cast to ull makes the argument match %llu exactly, since u64 may be a different 64-bit
    // type on some platforms.
    std::snprintf(out, size,
                  "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                  "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\","
                  "\"t2\":\"0x%08X\",\"frame\":%u}",
                  ull(r.seq), r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp, r.t0, r.t1, r.t2, r.frame);
  } else {
    std::snprintf(out, size,
                  "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                  "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\","
                  "\"sp\":\"0x%08X\",\"frame\":%u}",
                  ull(r.seq), r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.t2, r.sp, r.frame);
  }
}

// Unlike the block record, this one carries the pc the flow left from as well as its target, and
// it has no t registers.
void format_flow_record(char* out, size_t size, const PsxDirtyFlowLogRecord& r) {
  std::snprintf(out, size,
                "{\"seq\":%llu,\"pc\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                ull(r.seq), r.pc, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp, r.frame);
}

// The s0 value before and after the instruction is what the changed_only filter of the log command
// compares. The argument order has to follow the format string, as the compiler may not catch two
// swapped hex values.
void format_insn_record(char* out, size_t size, const PsxDirtyInsnLogRecord& r) {
  std::snprintf(out, size,
                "{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
                "\"s0_before\":\"0x%08X\",\"s0_after\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\","
                "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                "\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"at\":\"0x%08X\","
                "\"k0\":\"0x%08X\",\"k1\":\"0x%08X\",\"tcb\":\"0x%08X\",\"task\":\"0x%08X\",\"task_mode\":%u,"
                "\"task_submode\":%u,\"frame\":%u,\"transferred\":%u}",
                ull(r.seq), r.pc, r.insn, r.next_pc, r.target, r.s0_before, r.s0_after, r.sp, r.ra, r.v0, r.v1, r.a0,
                r.a1, r.a2, r.a3, r.t0, r.t1, r.t2, r.at, r.k0, r.k1, r.tcb, r.task, r.task_mode, r.task_submode,
                r.frame, unsigned(r.transferred));
}

// The reply of a last-record log: header, the record when it is shown
// (record null otherwise) and the emitted count, in a block of block_size
// bytes. The header text ends with the window's members.
void reply_last_record_log(int id, size_t block_size, u64 total, const char* window, const char* record) {
  // total and available describe the log, emitted describes this reply. With 500 records logged
  // and the last one outside the window, the reply says total 500, available 1, emitted 0 and an
  // empty entries list, so a client can tell a filtered record from an empty log.
  DebugReplyBlock block;
  if (!debug_reply_block_open_or_oom(&block, id, block_size)) return;
  debug_reply_block_add(&block, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,%s,\"entries\":[%s],"
                                "\"emitted\":%d}",
                        id, ull(total), total ? 1ull : 0ull, window, record ? record : "", record ? 1 : 0);
  debug_reply_block_send(&block);
}

// The block and flow logs: the record is shown when its target lies in
// [target_lo, target_hi).
template <typename Format>
void reply_target_log(int id, const char* line, size_t block_size, u64 total, u32 target, Format format) {
  // Without arguments the window runs from 0 to 0xFFFFFFFF. Neither the bounds nor the target are
  // masked here, unlike in dirty_ram_stats, so 0x00010000 does not match a target logged as
  // 0x80010000.
  const u32 lo = debug_get_hex_arg_or(line, "target_lo", 0);
  const u32 hi = debug_get_hex_arg_or(line, "target_hi", 0xFFFFFFFFu);
  char window[96], record[kRecordText];
  std::snprintf(window, sizeof window, "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\"", lo, hi);
  // A total of 0 means that nothing was logged yet. Without that test the default window would let
  // the unwritten record through.
  const bool shown = total != 0 && in_window(target, lo, hi);
  if (shown) format(record, sizeof record);
  // record holds no text unless it was formatted, so null is passed instead of the buffer when
  // nothing is shown.
  reply_last_record_log(id, block_size, total, window, shown ? record : nullptr);
}

// Writes "[" + the record (when there is one) + "]" to the client's path.
void reply_record_dump_file(int id, const char* line, const char* fallback, const char* record) {
  // The file is a JSON array even when the log is empty, in which case it holds just the brackets
  // and a newline.
  char path[kDebugClientPathBuffer];
  std::string text = "[";
  if (record) text += record;
  text += "]\n";
  // The || runs the write only after the path was accepted. A refused path and a failed write give
  // the client the same error, and no success line follows either of them.
  if (!debug_get_path_arg(line, "path", fallback, path, sizeof path) ||
      !debug_write_file(path, text.data(), text.size()))
    return send_error(id, "open failed");
  // The path is escaped for the reply because a backslash or a quote in it would break the JSON
  // string. The file itself was written under the unescaped path.
  std::string name;
  json_escape_append(name, path);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, name.c_str(), record ? 1 : 0);
}

// A lockstep window and record-only switch from the request (frames below 0
// mean not given), then the divergence object.
template <typename SetRecordOnly, typename SetWindow, typename Json>
void reply_lockstep(int id, const char* line, const char* member, int json_bytes, SetRecordOnly set_record_only,
                    SetWindow set_window, Json json) {
  // -1 stands for a missing member, so 0 can still be passed on to switch record-only off.
  const int record_only = json_get_int(line, "record_only", -1);
  if (record_only >= 0) set_record_only(record_only);
  const int lo = json_get_int(line, "lo", -1);
  const int hi = json_get_int(line, "hi", -1);
  // The window changes only when both bounds are given. A request with lo alone leaves it as it
  // was and still gets the divergence object.
  if (lo >= 0 && hi >= 0) set_window(u32(lo), u32(hi));
  // The string is used as a fixed buffer of json_bytes characters, all zero at first, which the
  // callback fills through data().
  std::string text(size_t(json_bytes), '\0');
  const int n = json(text.data(), json_bytes);
  // A length equal to the buffer size already means a cut text, since the terminator needs a byte:
  // with 4096 bytes, 4095 fits and 4096 does not. Cut JSON would break the whole reply, so null
  // takes its place.
  if (n <= 0 || n >= json_bytes) std::snprintf(text.data(), text.size(), "null");
  // c_str() is printed up to the first zero byte, so the unused rest of the buffer does not reach
  // the client.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, member, text.c_str());
}

}  // namespace

// Builds one reply from three parts: the counters, a list of entries that can be paged with skip,
// and three bitmaps. The list is held to its own limit so that the bitmaps and the closing text
// still find room after it.
void handle_dirty_ram_stats(int id, const char* line) {
  u32 lo = 0, hi = 0xFFFFFFFFu;
  // A given bound is masked like the pc it is compared with, so lo=0x80010000 also finds an entry
  // at 0x00010000. A missing hi keeps 0xFFFFFFFF, which lies above every masked pc.
  if (debug_get_hex_arg(line, "lo", &lo)) lo &= kPhysMask;
  if (debug_get_hex_arg(line, "hi", &hi)) hi &= kPhysMask;
  const int skip = std::max(json_get_int(line, "skip", 0), 0);

  DebugReplyBlock block;
  if (!debug_reply_block_open_or_oom(&block, id, kStatsBlock)) return;
  debug_reply_block_add(&block,
                        "{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,"
                        "\"guard_yields\":%llu,\"native_handoffs\":%llu,\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
                        id, ull(g_dirty_ram_blocks_run), ull(g_dirty_ram_insns_run), ull(g_dirty_ram_aborts),
                        ull(g_dirty_ram_guard_yields), ull(g_dirty_ram_native_handoffs), dirty_ram_get_bitmap());
  int matching = 0, emitted = 0;
  bool listing = true;
  for (const DirtyPcEntry& e : g_dirty_ram_pc_table) {
    // A slot with pc 0 or no dispatches is treated as unused and is not counted as matching.
    if (e.pc == 0 || e.dispatches == 0 || !in_window(e.pc & kPhysMask, lo, hi)) continue;
    // matching is raised before either test, so it goes on counting after the list has stopped and
    // ends as the full number of matches. With skip=2 the third match is the first one listed.
    if (++matching <= skip || !listing) continue;
    // Once false, listing stays false: a later, shorter entry is not squeezed in, because a gap
    // would spoil the paging by skip.
    listing = block.used <= kStatsPerPcLimit &&
              debug_reply_block_add(&block,
                                    "%s{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu,"
                                    "\"occ_crc\":\"0x%08X\",\"occ_ok\":%u,\"ext_ra\":\"0x%08X\"}",
                                    emitted ? "," : "", e.pc, ull(e.dispatches), ull(e.insns), ull(e.block_entries),
                                    e.resident_crc, unsigned(e.resident_flag), e.last_ra);
    if (listing) ++emitted;
  }
  // A client goes on with skip set to the skipped plus the emitted count while that sum is below
  // matching. With 900 matching, 0 skipped and 400 emitted, the next request uses skip=400.
  debug_reply_block_add(&block,
                        "],\"per_pc_matching\":%d,\"per_pc_skipped\":%d,\"per_pc_emitted\":%d,"
                        "\"dirty_bitmap_words\":[",
                        matching, std::min(matching, skip), emitted);
  // The same word count serves all three bitmaps, so word i covers the same pages in each of them.
  const u32 words = std::min(dirty_ram_get_bitmap_word_count(), PSX_CODE_BITMAP_WORDS);
  for (u32 i = 0; i < words && block.used < kStatsWordsLimit; ++i) {
    debug_reply_block_add(&block, "%s\"0x%08X\"", i ? "," : "", dirty_ram_get_bitmap_word(i));
  }
  u64 mismatches = 0;
  // Filled in a fixed order that the reply below relies on: range, length, mismatch address, live
  // value, reference value.
  u32 last[5] = {};
  dirty_ram_text_exact_mismatch_stats(&mismatches, last);
  debug_reply_block_add(&block,
                        "],\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,\"text_exact_mismatches\":%llu,"
                        "\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,"
                        "\"text_exact_last_mismatch\":\"0x%08X\",\"text_exact_last_live\":%u,"
                        "\"text_exact_last_ref\":%u,\"text_modified_bitmap_words\":[",
                        ull(dirty_ram_text_native_blocked()), dirty_ram_text_diverged_pages(), ull(mismatches),
                        last[0], last[1], last[2], last[3], last[4]);
  // This loop and the next have no size test of their own and rely on the room kept beyond 64 KiB.
  // A word takes up to 13 characters in each list, so a larger bitmap needs a larger kStatsBlock.
  for (u32 i = 0; i < words; ++i) {
    debug_reply_block_add(&block, "%s\"0x%08X\"", i ? "," : "", dirty_ram_text_modified_bitmap_word(i));
  }
  debug_reply_block_add(&block, "],\"text_diverged_bitmap_words\":[");
  for (u32 i = 0; i < words; ++i) {
    debug_reply_block_add(&block, "%s\"0x%08X\"", i ? "," : "", dirty_ram_text_diverged_bitmap_word(i));
  }
  debug_reply_block_add(&block, "]}");
  debug_reply_block_send(&block);
}

void handle_dirty_ram_unsupported(int id, const char*) {
  std::string reason;
  // The reason pointer may be null, and null must not reach the escaping or %s. The reply then
  // carries an empty reason string.
  if (g_dirty_ram_last_unsupported_reason) json_escape_append(reason, g_dirty_ram_last_unsupported_reason);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\",\"entry_ra\":\"0x%08X\","
      "\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,\"last_pc\":\"0x%08X\",\"last_insn\":\"0x%08X\",\"reason\":\"%s\"}",
      id, ull(g_dirty_ram_aborts), ull(g_dirty_ram_unsupported_midblock), g_dirty_ram_last_unsupported_entry,
      g_dirty_ram_last_unsupported_entry_ra, g_dirty_ram_last_unsupported_entry_sp,
      g_dirty_ram_last_unsupported_insns, g_dirty_ram_last_unsupported_pc, g_dirty_ram_last_unsupported_insn,
      reason.c_str());
}

// The formatter is passed as a lambda, so the record is turned into text only after the window
// test has accepted its target.
void handle_dirty_block_log(int id, const char* line) {
  reply_target_log(id, line, kBlockLogBlock, g_dirty_ram_block_log_seq, g_dirty_ram_block_log.target,
                   [](char* out, size_t size) {
                     format_block_record(out, size, g_dirty_ram_block_log, BlockSpPlace::AfterA3);
                   });
}

// The window applies to the target of the flow record; its pc is printed but not filtered.
void handle_dirty_flow_log(int id, const char* line) {
  reply_target_log(id, line, kFlowLogBlock, g_dirty_ram_flow_log_seq, g_dirty_ram_flow_log.target,
                   [](char* out, size_t size) { format_flow_record(out, size, g_dirty_ram_flow_log); });
}

// Unlike the block and flow logs, this one is filtered by pc and can also be narrowed to
// instructions that changed s0, so it does its own test and shares only the reply step.
void handle_dirty_insn_log(int id, const char* line) {
  const u32 lo = debug_get_hex_arg_or(line, "pc_lo", 0), hi = debug_get_hex_arg_or(line, "pc_hi", 0xFFFFFFFFu);
  const int changed_only = json_get_int(line, "changed_only", 0);
  const u64 total = g_dirty_ram_insn_log_seq;
  const PsxDirtyInsnLogRecord& r = g_dirty_ram_insn_log;
  char window[128], record[kRecordText];
  std::snprintf(window, sizeof window, "\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\",\"changed_only\":%d", lo, hi,
                changed_only);
  // changed_only looks at s0 alone: an instruction that changed some other register is still held
  // back when the switch is on.
  const bool shown =
      total != 0 && in_window(r.pc, lo, hi) && (changed_only == 0 || r.s0_before != r.s0_after);
  if (shown) format_insn_record(record, sizeof record, r);
  reply_last_record_log(id, kInsnLogBlock, total, window, shown ? record : nullptr);
}

// The dump takes no window: the last record is written whenever one was logged, even if the log
// command would have filtered it out.
void handle_dirty_insn_dump_file(int id, const char* line) {
  char record[kRecordText];
  const bool any = g_dirty_ram_insn_log_seq != 0;
  if (any) format_insn_record(record, sizeof record, g_dirty_ram_insn_log);
  reply_record_dump_file(id, line, "dirty_insn_log.json", any ? record : nullptr);
}

void handle_dirty_block_dump_file(int id, const char* line) {
  char record[kRecordText];
  const bool any = g_dirty_ram_block_log_seq != 0;
  // The file puts sp after t2 while the reply puts it after a3, so a reader that goes by position
  // has to treat them differently.
  if (any) format_block_record(record, sizeof record, g_dirty_ram_block_log, BlockSpPlace::AfterT2);
  reply_record_dump_file(id, line, "dirty_block_log.json", any ? record : nullptr);
}

void handle_xprobe(int id, const char*) {
  // Static because of its size, which keeps 56000 bytes off the stack. Each call overwrites it, so
  // two calls must not run at the same time.
  static char buffer[kXprobeJsonBytes];
  const int n = dirty_ram_xprobe_json(buffer, kXprobeJsonBytes);
  if (n <= 0 || n >= kXprobeJsonBytes) std::snprintf(buffer, sizeof buffer, "null");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xprobe\":%s}", id, buffer);
}

// Missing members count as 0 and are passed on as 0. The reply repeats the request's numbers, not
// values read back from the probe.
void handle_xprobe_arm(int id, const char* line) {
  const int frame_trip = json_get_int(line, "frame_trip", 0);
  const int stk_kb = json_get_int(line, "stk_kb", 0);
  const int warmup = json_get_int(line, "warmup", 0);
  dirty_ram_xprobe_arm(frame_trip, stk_kb, warmup);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, frame_trip,
                        stk_kb, warmup);
}

void handle_xprobe_watch(int id, const char* line) {
  char targets[kTargetsMax + 2];
  // Without targets the watch list is left alone and the command simply reports it.
  if (json_get_str(line, "targets", targets, sizeof targets)) {
    // A cut list could end inside an address and watch the wrong one.
    if (std::strlen(targets) > kTargetsMax) return send_error(id, "targets longer than 511 characters");
    dirty_ram_xprobe_watch_set(targets);
  }
  // Read back after the change, so the reply shows the list the probe holds rather than the text
  // the client sent.
  const u32 count = dirty_ram_xprobe_watch_count();
  std::string watching;
  // count is reported in full even when the list stops earlier, so a count above the number of
  // listed addresses means that the list was cut.
  for (u32 i = 0; i < count && watching.size() < kWatchingLimit; ++i) {
    u32 address = 0;
    dirty_ram_xprobe_watch_get(i, &address);
    char item[16];
    std::snprintf(item, sizeof item, "%s\"0x%08X\"", i ? "," : "", address);
    watching += item;
  }
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":[%s]%s}", id, int(count), watching.c_str(),
      count == 0 ? ",\"note\":\"no targets watched - the xprobe watched dump will be empty regardless of what the "
                   "game calls; pass targets=0x... to watch\""
                 : "");
}

void handle_lockstep(int id, const char* line) {
  reply_lockstep(id, line, "lockstep", kLockstepJsonBytes, ls_set_record_only, ls_set_window, ls_get_diverge_json);
}

// Takes the same members as the lockstep command but goes through the separate ls_func_ setters,
// and its text may be twice as long.
void handle_lockstep_func(int id, const char* line) {
  reply_lockstep(id, line, "lockstep_func", kLockstepFuncJsonBytes, ls_func_set_record_only, ls_func_set_window,
                 ls_get_func_json);
}
