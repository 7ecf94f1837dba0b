// Handlers of the native overlay, autocompile and execution-shortcut debug
// commands: the overlay loader's status, dumps and switches, the capture
// store and the compile step, data shards, the VSync-query host run and the
// idle-loop skip. The machinery belongs to the dynamic-code area and the
// core; these handlers call its switches and getters and format the replies,
// except overlay_dump, which writes code-written RAM to files itself. Every
// file written for a client stays inside the working directory.
#include "core/checksums.h"
#include "core/code_tracking.h"
#include "core/cycles.h"
#include "core/interrupts.h"
#include "core/json_escape.h"
#include "core/memory.h"
#include "core/vsync_query_hle.h"
#include "debug/debug_command_handlers.h"
#include "debug/debug_reply_block.h"
#include "dyncode/data_shards.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/fntrace_ring.h"
#include "dyncode/json_out.h"
#include "dyncode/overlay_autocompile.h"
#include "dyncode/overlay_cache.h"
#include "dyncode/overlay_capture.h"

#include <cstdio>
#include <cstring>

namespace {

using ull = unsigned long long;

// Argument texts: hex and number arguments, words, and paths.
constexpr unsigned kWordArgSize = 32;
constexpr unsigned kPathArgSize = 512;

// overlay_dump: the default start (page 0x98), the reply's budget, the bound
// of one file's path, and the room kept for the closing "]}".
constexpr u32 kDumpDefaultLo = 0x98000;
// Pages are 4096 bytes: page number = address >> 12, so the default start 0x98000 is page 0x98.
constexpr u32 kPageShift = 12;
constexpr size_t kDumpReplySize = 65536;
// The longest folder text is 511 characters; with the slash, the 12-character file name and the
// final zero a path needs at most 525 bytes.
constexpr size_t kDumpPathSize = 600;
// Two characters for "]}" and one byte for the terminating zero.
constexpr size_t kDumpCloseBytes = 3;

// overlay_loader_status: the reply, the escaped texts' budgets, the game id's
// characters, the checked regions listed.
constexpr size_t kStatusReplySize = 4096;
constexpr int kCacheDirChars = 512;
// Smaller than the worst case for 512 characters: a folder with many characters to escape is shown
// cut short. The game id's budget below covers its worst case.
constexpr size_t kCacheDirEscaped = 768;
constexpr int kGameIdChars = 64;
constexpr size_t kGameIdEscaped = kGameIdChars * kJsonEscapeMaxBytes;
constexpr size_t kLastMsgEscaped = 512;
constexpr int kCheckedListed = 8;

// The dumps' fixed buffers.
constexpr size_t kCandidatesBuffer = 65536;
constexpr size_t kNativeRingBuffer = 2097152;
constexpr size_t kShadowBuffer = 262144;
constexpr size_t kShadowDetailBuffer = 8192;
// Room for the wrapper around the ring text: id, the fixed keys, the braces and the terminating
// zero, which together stay under 40 bytes.
constexpr size_t kNativeRingReplyExtra = 128;
// These four are static because of their size, and each is refilled by the next run of its
// command. A pointer into one is good until then, so a handler sends or copies the text before it
// returns.
char s_candidates_buf[kCandidatesBuffer];
char s_native_ring_buf[kNativeRingBuffer];
char s_shadow_buf[kShadowBuffer];
char s_shadow_detail_buf[kShadowDetailBuffer];

// A listed address takes up to 13 characters with its quotes and comma, so a larger
// OVERLAY_NATIVE_BLOCK_CAP means checking this size again.
constexpr size_t kNativeBlockReply = 1200;
constexpr size_t kAutocompileStatusBuffer = 6144;
constexpr u64 kAutocaptureWedgedMs = 30000;
constexpr size_t kDataShardsBuffer = 1024;
constexpr size_t kVsyncQueryBuffer = 512;

// A dump written by its owner into a fixed buffer, as the text it wrote:
// ended at the returned length, at 0 for a negative one.
const char* dump_text(char* buffer, size_t size, int length) {
  // The two clamps keep the terminator inside the buffer whatever the owner returned: for a size
  // of 8192, a length of 9000 becomes 8191 and -1 becomes 0. Unlike send_members, an overlong text
  // is kept in its cut form.
  if (length < 0) length = 0;
  if (size_t(length) >= size) length = int(size - 1);
  buffer[length] = '\0';
  return buffer;
}

// Replies {"id","ok":true,<members>} with the members an owner wrote, or
// without them when they did not fit its buffer (a cut text would not parse).
void send_members(int id, const char* members, int length, size_t size) {
  // The comparison is strict because a length equal to the size leaves no byte for the terminator:
  // with a 1024-byte buffer 1023 is accepted and 1024 is not. The comma is sent together with the
  // members, so the reply stays valid JSON either way.
  const bool whole = length > 0 && size_t(length) < size;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, whole ? "," : "", whole ? members : "");
}

// One switch reply: {"id","ok":true,"<name>":value}.
void send_switch(int id, const char* name, int value) {
  // The name goes into the reply unescaped, so callers pass literals.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%d}", id, name, value);
}

// Each bitmap word covers 32 pages, lowest bit first: page 0x98 (152) is bit 24 of word 4. The
// index is not checked here; the caller keeps page below 32 times the word count.
bool page_code_written(u32 page) { return (dirty_ram_get_bitmap_word(page >> 5) >> (page & 31)) & 1u; }

// Appends the loader's status head: the flags, the escaped texts and the
// recently checked regions.
void status_head(DebugReplyBlock* out, int id) {
  // Everything is preset to zero or an empty text, so a value the getter leaves alone still prints
  // as something defined.
  int active = 0, registered = 0, checked = 0, file_found = 0, copied = 0;
  char cache_dir[kCacheDirChars] = "", game_id[kGameIdChars] = "";
  u32 regions[kCheckedListed] = {};
  u32 last_crc = 0;
  overlay_loader_get_status(&active, &registered, &checked, cache_dir, int(sizeof cache_dir), game_id,
                            int(sizeof game_id), regions, kCheckedListed, &copied, &last_crc, &file_found);
  // The three texts are outside input (configuration, cache names, log
  // text): each goes through the one escape, cut at an escape boundary.
  char dir_esc[kCacheDirEscaped], id_esc[kGameIdEscaped], msg_esc[kLastMsgEscaped];
  json_escape_bounded(dir_esc, sizeof dir_esc, cache_dir);
  json_escape_bounded(id_esc, sizeof id_esc, game_id);
  const char* msg = overlay_loader_last_msg();
  json_escape_bounded(msg_esc, sizeof msg_esc, msg ? msg : "");
  // Opens the reply object and leaves it open: status_counters and handle_overlay_loader_status
  // append members that begin with a comma, and the latter adds the closing brace.
  debug_reply_block_add(out,
                        "{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%d,"
                        "\"last_crc\":\"0x%08X\",\"file_found\":%d,\"cache_dir\":\"%s\",\"game_id\":\"%s\","
                        "\"last_msg\":\"%s\"",
                        id, active, registered, checked, last_crc, file_found, dir_esc, id_esc, msg_esc);
  // The array is left out when nothing was checked. Its length is copied, the number of entries
  // placed in regions, and not the regions_checked total, since regions has room for eight.
  if (checked > 0) {
    debug_reply_block_add(out, ",\"checked\":[");
    for (int i = 0; i < copied; ++i) debug_reply_block_add(out, "%s\"0x%08X\"", i ? "," : "", regions[i]);
    debug_reply_block_add(out, "]");
  }
}

// Appends the loader's counters, its reload state and the single getters.
void status_counters(DebugReplyBlock* out) {
  // The getter fills these by position and all are of one type, so the compiler would not notice
  // two swapped arguments.
  u64 loads = 0, invalidations = 0, unregistered = 0, native = 0, fallbacks = 0, stale = 0, smc_pc = 0,
      smc_addr = 0, smc_size = 0, regions = 0, revalidations = 0;
  overlay_loader_get_counters(&loads, &invalidations, &unregistered, &native, &fallbacks, &stale, &smc_pc, &smc_addr,
                              &smc_size, &regions, &revalidations);
  // The casts must match the format letter by letter, and the print order differs from the
  // getter's: revalidations comes before unregistered. Counters printed with %u keep their low 32
  // bits, so 4294967301 loads would show as 5.
  debug_reply_block_add(out,
                        ",\"regions\":%d,\"loads\":%u,\"invalidations\":%u,\"revalidations\":%u,"
                        "\"unregistered_funcs\":%u,\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,"
                        "\"stale_blocked\":%llu,\"last_write_pc\":\"0x%08X\",\"last_write_addr\":\"0x%08X\","
                        "\"last_write_size\":%u",
                        int(regions), u32(loads), u32(invalidations), u32(revalidations), u32(unregistered),
                        ull(native), ull(fallbacks), ull(stale), u32(smc_pc), u32(smc_addr), u32(smc_size));
  // The range bounds arrive as signed ints and are cast to u32 for printing, so a bound with its
  // top bit set, held as -2147418112, shows as 0x80010000.
  int r0_valid = 0, r0_writes = 0, r0_lo = 0, r0_hi = 0, reval_attempts = 0, reval_miss = 0;
  u32 r0_crc = 0, last_reval_crc = 0;
  overlay_loader_get_reload_debug(&r0_valid, &r0_writes, &r0_lo, &r0_hi, &r0_crc, &reval_attempts, &reval_miss,
                                  &last_reval_crc);
  debug_reply_block_add(
      out,
      ",\"r0_valid\":%d,\"r0_writes_since_invalid\":%u,\"r0_fn_lo\":\"0x%08X\",\"r0_fn_hi\":\"0x%08X\","
      "\"r0_crc_live\":\"0x%08X\",\"reval_attempts\":%u,\"reval_crc_miss\":%u,\"last_reval_crc\":\"0x%08X\","
      "\"gen_fastpath\":%llu,\"range_links\":%d,\"range_index_overflow\":%d,\"lazy_manifests\":%d,"
      "\"lazy_manifest_overflow\":%d,\"candidate_overflow\":%llu,\"pair_aliases\":%llu,\"segment_alias_interp\":%llu,"
      "\"segment_native\":%llu",
      r0_valid, u32(r0_writes), u32(r0_lo), u32(r0_hi), r0_crc, u32(reval_attempts), u32(reval_miss), last_reval_crc,
      ull(overlay_loader_gen_fastpath()), overlay_loader_range_link_count(), overlay_loader_range_index_overflow(),
      overlay_loader_lazy_manifest_count(), overlay_loader_lazy_manifest_overflow(),
      ull(overlay_loader_candidate_overflow()), ull(overlay_loader_pair_aliases()),
      ull(overlay_loader_segment_alias_interp()), ull(overlay_loader_segment_native()));
}

}  // namespace

// ---- Execution shortcuts -----------------------------------------------------------

void handle_data_shards(int id, const char* line) {
  // The default of -1 stands for a missing argument. Values other than 0 and 1 change nothing, so
  // the command without "enable" is a plain query.
  const int enable = json_get_int(line, "enable", -1);
  if (enable == 0 || enable == 1) ds_set_enabled(u32(enable));
  char members[kDataShardsBuffer];
  // The stats call in the argument list fills members before send_members starts to read it; just
  // the pointer and the length are passed on.
  send_members(id, members, ds_stats_json(members, int(sizeof members)), sizeof members);
}

void handle_vsync_query_hle(int id, const char* line) {
  // Setters and keys are paired by index, and the loop below runs to a literal 3: a new switch
  // needs an entry in both arrays and a higher bound.
  void (*const setters[])(u32) = {psx_vsync_query_hle_set_enabled, psx_vsync_query_hle_set_horizon_enabled,
                                  psx_vsync_query_hle_set_extra_horizon_enabled};
  const char* const keys[] = {"enable", "horizon", "extra"};
  for (int i = 0; i < 3; ++i) {
    const int v = json_get_int(line, keys[i], -1);
    // Each switch is handled on its own, so a request can change one and leave the other two as
    // they are. The stats are taken after the loop and so follow the new settings.
    if (v == 0 || v == 1) setters[i](u32(v));
  }
  char members[kVsyncQueryBuffer];
  send_members(id, members, psx_vsync_query_hle_stats_json(members, sizeof members), sizeof members);
}

void handle_idle_skip(int id, const char* line) {
  const int enable = json_get_int(line, "enable", -1);
  // The global is written directly, without a setter. The skip counters are not reset here, so
  // they run on across switching off and on.
  if (enable == 0 || enable == 1) g_idle_skip_enabled = enable;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,\"last_pc\":\"0x%08X\","
      "\"last_quantum\":%u}",
      id, int(g_idle_skip_enabled), ull(g_idle_skip_count), ull(g_idle_skip_cycles), g_idle_skip_last_pc,
      g_idle_skip_last_quantum);
}

// ---- Overlay loader ----------------------------------------------------------------

void handle_overlay_dump(int id, const char* line) {
  u32 lo = kDumpDefaultLo;
  // The address is an offset into RAM and is rounded down to its page: 0x98123 starts at page
  // 0x98. A start beyond the last page gives an empty region list.
  debug_get_u32_arg(line, "lo", &lo);
  char dir[kPathArgSize] = "overlays";
  json_get_str(line, "dir", dir, sizeof dir);
  // A refused folder is not made; its files are then refused too, and the
  // regions are still listed, as files that could not be opened are.
  debug_make_dir(dir);

  DebugReplyBlock reply;
  if (!debug_reply_block_open_or_oom(&reply, id, kDumpReplySize)) return;
  debug_reply_block_add(&reply, "{\"id\":%d,\"ok\":true,\"regions\":[", id);
  const u8* ram = memory_get_ram_ptr();
  // The bitmap may describe more pages than RAM holds, since it grows in whole words of 32. The
  // clamp on the next line keeps every ram + address read below inside PSX_RAM_CAPACITY.
  u32 pages = 32 * dirty_ram_get_bitmap_word_count();
  if (pages > PSX_RAM_CAPACITY >> kPageShift) pages = PSX_RAM_CAPACITY >> kPageShift;
  // Once an entry does not fit, listing stays false for the rest of the loop. The reply therefore
  // holds the first regions in address order, without gaps from a later, shorter entry slipping
  // in.
  bool listing = true;
  int listed = 0;
  for (u32 page = lo >> kPageShift; page < pages;) {
    if (!page_code_written(page)) {
      ++page;
      continue;
    }
    // Neighbouring written pages are joined into one region: pages 0x98 to 0x9A give end 0x9B,
    // address 0x98000 and size 0x3000. The bound is tested before the bitmap so that no page past
    // the limit is looked up.
    u32 end = page + 1;
    while (end < pages && page_code_written(end)) ++end;
    const u32 address = page << kPageShift;
    const u32 size = (end - page) << kPageShift;
    // The checksum covers the whole run and also names the file. Two regions with equal bytes
    // share one file, and a run that gains a page gets a new name even if its earlier bytes did
    // not change.
    const u32 crc = crc32_compute(ram + address, size);
    char name[16];
    std::snprintf(name, sizeof name, "%08X.bin", crc);
    char path[kDumpPathSize];
    // A path that would be cut is not written at all, as a shortened name would point to a
    // different file.
    if (std::snprintf(path, sizeof path, "%s/%s", dir, name) < int(sizeof path)) debug_write_file(path, ram + address, size);
    // Entries are listed while they fit with room for the close; the files
    // of those left out are still written.
    char entry[128];
    const int n = std::snprintf(entry, sizeof entry, "%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"}",
                                listed ? "," : "", address, size, crc, name);
    // An entry is at most 83 characters, so n is its full length and the 128-byte buffer does not
    // cut it. The test keeps kDumpCloseBytes free, which lets the final "]}" still fit.
    listing = listing && reply.used + size_t(n) + kDumpCloseBytes < reply.size;
    // The count rises after a successful append and decides the comma, so the first entry that
    // really went in has none before it.
    if (listing && debug_reply_block_add(&reply, "%s", entry)) ++listed;
    // The page at end is either unwritten or the limit, so the scan resumes there without visiting
    // a page twice.
    page = end;
  }
  debug_reply_block_add(&reply, "]}");
  debug_reply_block_send(&reply);
}

// Builds one JSON object in several appends: status_head opens it, status_counters and the
// interrupt figures extend it, and the image_warm members close it. New members belong before that
// last append.
void handle_overlay_loader_status(int id, const char*) {
  DebugReplyBlock reply;
  if (!debug_reply_block_open_or_oom(&reply, id, kStatusReplySize)) return;
  status_head(&reply, id);
  status_counters(&reply);
  u64 need_defer = 0, need_delivery = 0, skip_none = 0, skip_sr = 0, skip_cooldown = 0, skip_nested = 0;
  psx_interrupt_delivery_diag(&need_defer, &need_delivery, &skip_none, &skip_sr, &skip_cooldown, &skip_nested);
  debug_reply_block_add(&reply,
                        ",\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,"
                        "\"irq_skip_sr\":%llu,\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu",
                        ull(need_defer), ull(need_delivery), ull(skip_none), ull(skip_sr), ull(skip_cooldown),
                        ull(skip_nested));
  debug_reply_block_add(&reply, ",\"image_warm_loaded\":%lld,\"image_warm_pending\":%lld}",
                        (long long)g_overlay_image_warm_loaded, (long long)g_overlay_image_warm_pending);
  debug_reply_block_send(&reply);
}

// Three dumps share one buffer: without "pc" the general one, with "pc" the one for that address,
// and with "pc" and a nonzero "lazy" the lazy one. "lazy" without "pc" has no effect.
void handle_overlay_candidates(int id, const char* line) {
  u32 pc = 0;
  int length;
  if (!debug_get_hex_arg(line, "pc", &pc))
    length = overlay_loader_dump_candidates(s_candidates_buf, int(kCandidatesBuffer));
  else if (json_get_int(line, "lazy", 0) == 0)
    length = overlay_loader_dump_candidates_at(pc, s_candidates_buf, int(kCandidatesBuffer));
  else
    length = overlay_loader_dump_lazy_at(pc, s_candidates_buf, int(kCandidatesBuffer));
  // The dump goes in unquoted and unescaped, so the loader has to write a JSON value of its own.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"candidates\":%s}", id,
                        dump_text(s_candidates_buf, kCandidatesBuffer, length));
}

void handle_overlay_static_entries(int id, const char*) {
  send_error(id, "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
}

void handle_overlay_native_ring(int id, const char*) {
  // The text is first written to the fixed buffer and then copied into a reply block sized from
  // its actual length, so a short ring does not need a reply of the full 2 MiB.
  const int length = overlay_loader_dump_native_ring(s_native_ring_buf, int(kNativeRingBuffer));
  const char* ring = dump_text(s_native_ring_buf, kNativeRingBuffer, length);
  DebugReplyBlock reply;
  if (!debug_reply_block_open_or_oom(&reply, id, std::strlen(ring) + kNativeRingReplyExtra)) return;
  debug_reply_block_add(&reply, "{\"id\":%d,\"ok\":true,\"ring\":%s}", id, ring);
  debug_reply_block_send(&reply);
}

// The second argument is the rate that handle_overlay_irq_ratelimit sets; plain on and off both
// pass 0.
void handle_overlay_irq_suppress_on(int id, const char*) {
  overlay_loader_set_irq_suppress(1, 0);
  send_switch(id, "irq_suppress", 1);
}

void handle_overlay_irq_suppress_off(int id, const char*) {
  u64 suppressed = 0;
  // The count is read before suppression is switched off, so the reply shows the figure as it
  // stood while the old setting was in force. The two values not needed are passed as null.
  overlay_loader_get_irq_suppress(nullptr, nullptr, &suppressed);
  overlay_loader_set_irq_suppress(0, 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}", id, ull(suppressed));
}

void handle_overlay_irq_ratelimit(int id, const char* line) {
  int n = json_get_int(line, "n", 1);
  // Values below 2 all become 1: -5, 0 and a missing "n" are treated alike, while 4 stays 4. This
  // also makes the cast to u32 safe from negative numbers. The reply shows the value in effect,
  // not the one asked for.
  if (n < 2) n = 1;
  overlay_loader_set_irq_suppress(1, u32(n));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}", id, n);
}

void handle_overlay_native_event_granularity(int id, const char* line) {
  char mode[kWordArgSize];
  if (!json_get_str(line, "mode", mode, sizeof mode)) {
    send_error(id, "missing mode (conservative|normal)");
    return;
  }
  // Any word other than the exact "conservative" selects normal, a misspelt one included; the mode
  // in the reply is taken from the flag and tells which was chosen.
  g_event_step_conservative = std::strcmp(mode, "conservative") == 0 ? 1 : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}", id,
                        g_event_step_conservative ? "conservative" : "normal");
}

void handle_overlay_diff_on(int id, const char*) {
  overlay_loader_set_diff_mode(1);
  send_switch(id, "diff_mode", 1);
}

void handle_overlay_diff_off(int id, const char*) {
  overlay_loader_set_diff_mode(0);
  send_switch(id, "diff_mode", 0);
}

// As with the candidates, the text is placed in the reply as a raw JSON value, cut at the buffer's
// end if it is longer.
void handle_overlay_shadow_dump(int id, const char*) {
  const int length = overlay_loader_dump_shadow(s_shadow_buf, int(kShadowBuffer));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"shadow\":%s}", id, dump_text(s_shadow_buf, kShadowBuffer, length));
}

void handle_overlay_shadow_detail(int id, const char*) {
  const int length = overlay_loader_dump_shadow_detail(s_shadow_detail_buf, int(kShadowDetailBuffer));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"detail\":%s}", id,
                        dump_text(s_shadow_detail_buf, kShadowDetailBuffer, length));
}

void handle_overlay_fp_dump(int id, const char* line) {
  char path[kPathArgSize] = "overlay_fp.json";
  json_get_str(line, "path", path, sizeof path);
  // The writer opens the path itself: it is handed over only once it names a
  // file inside the working directory.
  const u32 written = debug_path_allowed(path) ? overlay_loader_write_fp_file(path) : 0xFFFFFFFFu;
  // 0xFFFFFFFF marks failure, both for a path that was refused and for a writer that returned it,
  // so the client gets the same error for either. Every other value is the entry count, and 0 is a
  // success.
  if (written == 0xFFFFFFFFu) return send_error(id, "overlay_fp file open failed");
  const int entries = int(written);
  // Sized for every character needing the longest escape, so the file name in the reply is not
  // cut.
  char escaped[kPathArgSize * kJsonEscapeMaxBytes];
  json_escape_bounded(escaped, sizeof escaped, path);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, escaped, entries);
}

void handle_overlay_native_on(int id, const char*) {
  overlay_loader_set_native_exec(1);
  send_switch(id, "native_exec", 1);
}

void handle_overlay_native_off(int id, const char*) {
  overlay_loader_set_native_exec(0);
  send_switch(id, "native_exec", 0);
}

void handle_overlay_native_block(int id, const char* line) {
  // Clearing comes before adding, so one request with both "clear" and "addr" replaces the whole
  // list by that single address. With neither argument the command just reports the list.
  if (json_get_int(line, "clear", 0) != 0) overlay_loader_native_block_clear();
  u32 address = 0;
  // A full list refuses the address; the count in the reply shows it.
  if (debug_get_hex_arg(line, "addr", &address)) overlay_loader_native_block_add(address);
  u32 blocked[OVERLAY_NATIVE_BLOCK_CAP];
  const int count = overlay_loader_native_block_list(blocked, OVERLAY_NATIVE_BLOCK_CAP);
  // The reply prints the count as returned, but the loop must not read past the array, hence the
  // smaller of the two.
  const int shown = count < OVERLAY_NATIVE_BLOCK_CAP ? count : OVERLAY_NATIVE_BLOCK_CAP;
  char reply[kNativeBlockReply];
  DyncodeJsonOut o{reply, int(sizeof reply), 0};
  o.put("{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", id, count,
        ull(overlay_loader_native_block_hits()));
  for (int i = 0; i < shown; ++i) o.put("%s\"0x%08X\"", i ? "," : "", blocked[i]);
  o.put("]}");
  debug_server_send_line(reply);
}

void handle_overlay_cps_probe(int id, const char* line) {
  u32 address = 0;
  // The probe is set before it is read back, so the reply already names the new address. Without
  // "addr" the current probe is left in place and its results are reported.
  if (debug_get_hex_arg(line, "addr", &address)) overlay_loader_cps_probe_set(address);
  u32 probe = 0, chosen = 0;
  u64 hits = 0;
  s32 index = 0, nranges = 0, crc_match = 0, outcome = 0, in_range = 0;
  // The out arguments are filled by position, and the reply prints them in another order: in_range
  // comes last here but is printed before crc_match.
  overlay_loader_cps_probe_get(&probe, &hits, &chosen, &index, &nranges, &crc_match, &outcome, &in_range);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\",\"ci\":%d,"
      "\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}",
      id, probe, ull(hits), chosen, index, nranges, in_range, crc_match, outcome);
}

// The store is written out before the reply goes, and the entry count is read after the write.
void handle_overlay_capture_dump(int id, const char*) {
  overlay_capture_write_json();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capture_entries\":%d}", id, overlay_capture_count());
}

void handle_overlay_rescan(int id, const char*) {
  overlay_loader_rescan();
  send_ok(id);
}

// ---- Autocompile -------------------------------------------------------------------

void handle_autocompile_status(int id, const char*) {
  // Gathers the capture side from three getters and nests the compile step's own JSON object as
  // the last member. The calls are separate, so the figures are not one common snapshot.
  int enabled = 0, triggers = 0, backoff = 0, futile = 0;
  u64 pressure = 0;
  overlay_autocapture_get_status(&enabled, &triggers, &pressure);
  overlay_autocapture_get_futility(&backoff, &futile);
  int active = 0, write_state = 0, write_pending = 0, write_attempts = 0, provider_pending = 0, provider_attempts = 0;
  overlay_autocapture_get_gates(&active, &write_state, &write_pending, &write_attempts, &provider_pending,
                                &provider_attempts);
  const u64 since = overlay_autocapture_ms_since_sample();
  // Wedged needs capture to be enabled, as a long silence means nothing when it is off. The limit
  // itself does not count: 30000 ms gives 0 and 30001 ms gives 1.
  const int wedged = enabled && since > kAutocaptureWedgedMs;
  char compile[kAutocompileStatusBuffer];
  const int n = autocompile_status_json(compile, sizeof compile);
  // A cut object would not parse: it is then left out as null.
  const char* compile_json = n > 0 && size_t(n) < sizeof compile ? compile : "null";
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%u,\"futile_skips\":%u,\"backoff_mult\":%u,"
      "\"last_pressure\":%llu,\"last_insns_pressure\":%llu,\"autocapture\":{\"wedged\":%d,\"gate\":\"%s\","
      "\"ms_since_sample\":%llu,\"capture_active\":%d,\"write_state\":%d,\"write_job_pending\":%d,"
      "\"write_job_attempts\":%u,\"provider_pending\":%d,\"provider_attempts\":%u},\"compile\":%s}",
      id, enabled, u32(triggers), u32(futile), u32(backoff), ull(pressure), ull(overlay_autocapture_last_insns_delta()),
      wedged, overlay_autocapture_gate_name(), ull(since), active, write_state, write_pending, u32(write_attempts),
      provider_pending, u32(provider_attempts), compile_json);
}

void handle_autocompile_run(int id, const char*) {
  // Only the compile command the game configuration set is started; nothing
  // of the request reaches it.
  const CodeProvider* provider = code_provider_active();
  // Without an active provider, or with one that has no request function, nothing is started and
  // the reply says 0. Otherwise "started" is whatever request() returned, so a refusal by the
  // provider is still answered with "ok":true.
  const int started = provider && provider->request ? provider->request() : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}", id, started,
                        provider && provider->name ? provider->name : "");
}
