/*
 * Keeps evidence of code that a game loads into RAM and runs, by writing RAM bytes and execution
 * bitmaps to JSON before a transfer replaces them. The hook that runs before a transfer snapshots
 * the affected pages, queues the snapshot for a background writer or writes it on the spot, then
 * clears those pages' bits. The hook with the transfer's data keeps one copy per load offset and
 * asks the overlay loader to check its cache. Both write paths meet in write_and_commit_snapshot,
 * which makes a hash-named copy, replaces the store and adds to the history. One mutex guards
 * paths, commits and history, another the writer's queue.
 */
#include "dyncode/overlay_capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "config/atomic_file.h"
#include "core/checksums.h"
#include "core/code_tracking.h"
#include "core/json_escape.h"
#include "core/memory.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/fntrace_ring.h"
#include "dyncode/overlay_autocompile.h"
#include "dyncode/overlay_cache.h"
#include "host/overlay_region_bounds.h"

namespace {

constexpr const char* kDefaultStore = "overlay_captures.json";
constexpr u32 kPage = 4096;
constexpr size_t kBlock = 64 * 1024;
constexpr u32 kWordsPerPage = kPage / 4 / 32;  // exec-pc bitmap words per page
// Longest immutable history folder and store folder the history takes: a
// longer one is refused, since a cut path would name another folder.
constexpr size_t kHistoryImmutableDirMax = 599;
constexpr size_t kHistoryStoreDirMax = 511;

// The bytes of one transfer as delivered, kept by value so that later writes to RAM do not change
// them. on_dma keeps at most one entry for each offset.
struct CapturedLoad {
  u32 offset;
  u32 length;
  std::vector<u8> bytes;
};

// The job owns snap until the writer frees it. retries counts failed write attempts and sets both
// the back-off and the limit after shutdown.
struct PreserveJob {
  OverlaySnapshot* snap;
  u32 retries;
};

}  // namespace

static std::string s_store_path = kDefaultStore;
static int s_enabled = 0;
// Latched by overlay_capture_on_dma and not reset here. Until then overlay_capture_before_dma does
// nothing and a manual write returns 0.
static bool s_game_started = false;
static std::vector<CapturedLoad> s_entries;
// Numbers are handed out from 1 when a capture's data is taken, not when its write ends, so they
// order captures by age whichever thread finishes first.
static std::atomic<u32> s_sequence{0};
// Highest sequence that has become the store. It lets a late write of an older capture leave a
// newer store in place.
static u64 s_last_committed = 0;
// Guards the store path, the history state and the commit step. It is not held together with
// s_preserve_mutex, so the two have no lock order to respect.
static std::mutex s_capture_mutex;
// Set by overlay_capture_write_current alone, to 0 when that write fails. Results of the
// background writer stay in their snapshots.
static u64 s_last_hash = 0;

// Durable history: one addendum line per distinct capture.
static bool s_hist_enabled = false;
static std::string s_hist_game = "UNKNOWN";
static std::string s_hist_immutable_dir;
static std::string s_hist_addendum;
static std::string s_hist_session;
static u32 s_hist_sequence = 0;
static u64 s_hist_last_hash = 0;
static bool s_hist_last_valid = false;

// The preserve writer's thread, queue and their guards are never destroyed:
// a process that ends without the shutdown step (the launcher closed, an
// early refusal) leaves the writer waiting for work: destroying its
// condition variable would block the exit for ever, and destroying its
// thread object would terminate the process.
static std::mutex& s_preserve_mutex = *new std::mutex;
static std::condition_variable& s_preserve_cv = *new std::condition_variable;
static std::deque<PreserveJob>& s_queue = *new std::deque<PreserveJob>;
static bool s_shutdown = false;
static std::thread& s_writer = *new std::thread;
static bool s_writer_running = false;

// One bitmap bit stands for a 4-byte word, so one u32 of bitmap covers 128 bytes. The clamp keeps
// every offset below the returned size inside the word bitmaps.
static u32 ram_size_now() {
  u32 size = g_psx_ram_size;
  return size > PSX_DIRTY_WORD_BITMAP_WORDS * 128 ? PSX_DIRTY_WORD_BITMAP_WORDS * 128 : size;
}

static u32 bitmap_word_count() {
  u32 w = dirty_ram_get_bitmap_word_count();
  return w > PSX_DIRTY_PAGE_BITMAP_WORDS ? PSX_DIRTY_PAGE_BITMAP_WORDS : w;
}

// No range check: the offset must lie inside the bitmap. Offset 0x1084 is RAM word 1057, which is
// bit 1 of bitmap[33].
static bool bit_at(const u32* bitmap, u32 offset) {
  u32 word = offset / 4;
  return (bitmap[word / 32] >> (word % 32)) & 1u;
}

// ---- configuration ----

// Keeps the store path only whole: a cut path would name another file.
static bool store_path_accept(const std::string& path) {
  if (path.size() >= OVERLAY_CAPTURE_PATH_MAX) {
    std::fprintf(stderr, "trelvan: overlay capture path is too long (%zu bytes)\n", path.size());
    return false;
  }
  std::lock_guard<std::mutex> lock(s_capture_mutex);
  s_store_path = path;
  return true;
}

int overlay_capture_set_path(const char* path) {
  if (path == nullptr || path[0] == '\0') path = kDefaultStore;
  if (!store_path_accept(path)) return 0;
  // The result is ignored because the path is already accepted, and overlay_capture_before_dma
  // tries to start the writer again when it needs it.
  preserve_writer_start();
  return 1;
}

int overlay_capture_set_out_dir(const char* dir) {
  if (!store_path_accept(std::string(dir != nullptr ? dir : ".") + "/" + kDefaultStore)) return 0;
  std::lock_guard<std::mutex> lock(s_preserve_mutex);
  return s_writer_running ? 1 : 0;
}

int overlay_capture_init(const char* dir) { return overlay_capture_set_out_dir(dir); }

void overlay_capture_set_enabled(int on) { s_enabled = on != 0 ? 1 : 0; }

// Calling this again restarts the sequence and forgets the last hash, so the next capture is
// recorded even if it equals the previous one.
void overlay_capture_configure_history(int enable, const char* immutable_dir, const char* game) {
  std::lock_guard<std::mutex> lock(s_capture_mutex);
  s_hist_immutable_dir.clear();
  s_hist_enabled = enable != 0;
  s_hist_sequence = 0;
  s_hist_last_valid = false;
  s_hist_last_hash = 0;
  std::string name;
  // The name goes unescaped into file names and JSON text, so anything but letters, digits and '-'
  // becomes '_', and it stops at 63 characters. "Game: 1" becomes "Game__1".
  for (const char* c = game; c != nullptr && *c != '\0' && name.size() < 63; ++c) {
    bool keep = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-';
    name += keep ? *c : '_';
  }
  s_hist_game = name.empty() ? "UNKNOWN" : name;
  if (immutable_dir != nullptr && immutable_dir[0] != '\0') {
    const size_t n = std::strlen(immutable_dir);
    if (n <= kHistoryImmutableDirMax) {
      s_hist_immutable_dir = immutable_dir;
    } else {
      // History stays on in this case: with no immutable folder, history_record puts the whole
      // capture inside its addendum line.
      std::fprintf(stderr, "trelvan: overlay capture history folder is too long (%zu bytes); no immutable copies\n", n);
    }
  }
  // A store with no slash puts the addendum in the current folder. For a store such as "/a.json"
  // the folder part is empty, and the joined path still correctly names the root folder.
  size_t slash = s_store_path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : s_store_path.substr(0, slash);
  if (dir.size() <= kHistoryStoreDirMax) {
    s_hist_addendum = dir + "/overlay_captures.addendum.jsonl";
  } else {
    std::fprintf(stderr, "trelvan: overlay capture store folder is too long (%zu bytes); no capture history\n",
                 dir.size());
    s_hist_enabled = false;
    s_hist_addendum.clear();
  }
  // UTC start time plus process id tells the immutable files and addendum lines of different runs
  // apart, since the sequence starts again at 1 in each.
  char stamp[32];
  time_t now = time(nullptr);
  struct tm tmv;
  gmtime_r(&now, &tmv);
  strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tmv);
  char session[64];
  std::snprintf(session, sizeof session, "%s-p%d", stamp, static_cast<int>(getpid()));
  s_hist_session = session;
  if (s_hist_enabled)
    std::printf("trelvan: durable overlay capture history enabled (%s%s%s)\n", s_hist_addendum.c_str(),
                s_hist_immutable_dir.empty() ? "" : "; immutable dir=", s_hist_immutable_dir.c_str());
}

u32 overlay_capture_game_started(void) { return s_game_started ? 1u : 0u; }

u64 overlay_capture_last_hash(void) { return s_last_hash; }

// ---- pages and snapshots ----

void capture_executed_pages(u32 first, u32 end, bool widen, const u32* exec_pc, u32 ram_size,
                            u32* pages, u32 word_count) {
  std::memset(pages, 0, word_count * sizeof(u32));
  u32 end2 = end < ram_size ? end : ram_size;
  // Also covers an empty range. Without it, end2 of 0 would make (end2 - 1) wrap to a huge page
  // number.
  if (first >= end2) return;
  u32 last_page = (end2 - 1) / kPage;
  u32 first_page = first / kPage;
  // Widening only offers the neighbours as candidates; they still need exec bits of their own. The
  // range 0x10000 to 0x11000 is page 16, so pages 15 to 17 are tested. The two conditions stop the
  // widening at either end of RAM.
  if (widen) {
    if (first >= kPage) --first_page;
    if (last_page + 1 < ram_size / kPage) ++last_page;
  }
  for (u32 p = first_page; p <= last_page && p < word_count * 32; ++p) {
    // A page has 1024 words, thus 32 bitmap words, and one set bit among them is enough to select
    // the page.
    const u32* w = exec_pc + p * kWordsPerPage;
    for (u32 i = 0; i < kWordsPerPage; ++i) {
      if (w[i] != 0) {
        pages[p / 32] |= 1u << (p % 32);
        break;
      }
    }
  }
}

// Accepts a partly built snapshot, since the array pointers start as null. Only for snapshots from
// capture_snapshot_create: the one in overlay_capture_write_current borrows live memory and must
// not come here.
void capture_snapshot_free(OverlaySnapshot* snap) {
  if (snap == nullptr) return;
  delete[] snap->ram;
  delete[] snap->dispatch_pc;
  delete[] snap->dispatch_seg;
  delete[] snap->exec_pc;
  delete[] snap->pages;
  delete snap;
}

// Copies all of RAM and the bitmaps, so the writer thread can work while the game goes on changing
// them. Returns null when any allocation fails. The caller owns the result until preserve_enqueue
// accepts it.
OverlaySnapshot* capture_snapshot_create(u32 first, u32 end) {
  OverlaySnapshot* snap = new (std::nothrow) OverlaySnapshot();
  if (snap == nullptr) return nullptr;
  snap->ram_size = ram_size_now();
  snap->word_count = bitmap_word_count();
  snap->ram = new (std::nothrow) u8[snap->ram_size];
  snap->dispatch_pc = new (std::nothrow) u32[PSX_DIRTY_WORD_BITMAP_WORDS];
  snap->dispatch_seg = new (std::nothrow) u32[PSX_DIRTY_SEG_PLANES * PSX_DIRTY_WORD_BITMAP_WORDS];
  snap->exec_pc = new (std::nothrow) u32[PSX_DIRTY_WORD_BITMAP_WORDS];
  // At least one element, so that a word count of 0 is not confused with an allocation failure by
  // the check below.
  snap->pages = new (std::nothrow) u32[snap->word_count > 0 ? snap->word_count : 1];
  if (!snap->ram || !snap->dispatch_pc || !snap->dispatch_seg || !snap->exec_pc || !snap->pages) {
    capture_snapshot_free(snap);
    return nullptr;
  }
  std::memcpy(snap->ram, memory_get_ram_ptr(), snap->ram_size);
  std::memcpy(snap->dispatch_pc, g_dirty_ram_dispatch_pc_bitmap, sizeof(g_dirty_ram_dispatch_pc_bitmap));
  std::memcpy(snap->dispatch_seg, g_dirty_ram_dispatch_seg_bitmap, sizeof(g_dirty_ram_dispatch_seg_bitmap));
  std::memcpy(snap->exec_pc, g_dirty_ram_exec_pc_bitmap, sizeof(g_dirty_ram_exec_pc_bitmap));
  // Works on the copied exec bitmap, so the page list agrees with the bits that are written out
  // later.
  capture_executed_pages(first, end, true, snap->exec_pc, snap->ram_size, snap->pages, snap->word_count);
  snap->sequence = s_sequence.fetch_add(1) + 1;
  return snap;
}

// ---- JSON writing ----

// One address list: the words of [o, o + size) whose bit is set in a (and in
// b when given), as "0x%08X" strings of base OR offset. Hand-formatted: a
// fully executed 8 MiB capture lists millions of addresses.
static void write_addr_list(FILE* f, u32 o, u32 size, const u32* a, const u32* b, u32 base) {
  static const char kHex[] = "0123456789ABCDEF";
  // The fixed layout is separator at 0 and 1, quote at 2, "0x" at 3 and 4, eight digits from 5,
  // closing quote at 13. The first item is written from index 2 and so has no separator; later
  // ones use all 14 bytes.
  char item[16] = {',', ' ', '"', '0', 'x'};
  bool first = true;
  for (u32 off = o; off < o + size; off += 4) {
    if (!bit_at(a, off) || (b != nullptr && !bit_at(b, off))) continue;
    u32 v = base | off;
    // Takes the highest four bits first: for v = 0x80010004 the shifts 28, 24 and on down to 0
    // give 8, 0, 0, 1, 0, 0, 0, 4.
    for (int i = 0; i < 8; ++i) item[5 + i] = kHex[(v >> (28 - 4 * i)) & 15];
    item[13] = '"';
    if (first) std::fwrite(item + 2, 1, 12, f);
    else std::fwrite(item, 1, 14, f);
    first = false;
  }
}

static void write_base64(FILE* f, const u8* p, u32 n) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  char out[4];
  u32 i = 0;
  for (; i + 3 <= n; i += 3) {
    u32 v = (u32(p[i]) << 16) | (u32(p[i + 1]) << 8) | p[i + 2];
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = kAlphabet[v & 63];
    std::fwrite(out, 1, 4, f);
  }
  // One or two bytes are left over and are padded with '='. A single byte 0x4D gives v = 0x4D0000,
  // indexes 19 and 16, and so "TQ==".
  if (i < n) {
    u32 v = u32(p[i]) << 16;
    if (i + 1 < n) v |= u32(p[i + 1]) << 8;
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    out[3] = '=';
    std::fwrite(out, 1, 4, f);
  }
}

// Writes the windows of the page group [g0, g1); *first tracks the separator.
static void write_json_window(FILE* f, const OverlaySnapshot& s, u32 g0, u32 g1, bool* first) {
  u32 p = g0;
  while (p < g1) {
    if (!((s.pages[p / 32] >> (p % 32)) & 1u)) {
      ++p;
      continue;
    }
    // Takes the longest run of selected pages as one window, so code that crosses a page border
    // stays in one piece. A run does not cross g1, so a group border splits it.
    u32 a = p;
    while (p < g1 && ((s.pages[p / 32] >> (p % 32)) & 1u)) ++p;
    u32 o = a * kPage;
    u32 n = (p - a) * kPage;
    // One extra word after the run goes along if it still lies in RAM. The sum is 64-bit so that
    // it cannot wrap, and the test also keeps the bitmap reads below in range. Pages 16 and 17
    // give n = 8192 and size = 8196.
    u32 guard = (u64(o) + n + 4 <= s.ram_size) ? 4 : 0;
    u32 size = n + guard;
    u32 exec = 0, disp = 0;
    for (u32 off = o; off < o + size; off += 4) {
      exec += bit_at(s.exec_pc, off);
      disp += bit_at(s.dispatch_pc, off);
    }
    // Such a window leaves no trace in the file, so *first must stay untouched until after this
    // test, or the array could begin with a comma.
    if (exec == 0 && disp == 0) continue;
    if (!*first) std::fputs(",\n", f);
    *first = false;
    std::fputs("  {\n", f);
    std::fputs("    \"schema\": \"trelvan overlay capture v3\",\n", f);
    std::fprintf(f, "    \"load_addr\": \"0x%08X\",\n", 0x80000000u | (o & g_psx_ram_mask & 0x7FF000u));
    std::fprintf(f, "    \"size\": %u,\n", size);
    std::fprintf(f, "    \"guard_bytes\": %u,\n", guard);
    std::fputs("    \"bytes_b64\": \"", f);
    write_base64(f, s.ram + o, size);
    std::fputs("\",\n    \"executed_pcs\": [", f);
    write_addr_list(f, o, size, s.exec_pc, nullptr, 0x80000000u);
    std::fputs("],\n    \"dispatch_entry_pcs\": [", f);
    write_addr_list(f, o, size, s.dispatch_pc, nullptr, 0x80000000u);
    std::fputs("],\n    \"dispatch_entry_segments\": {\"kuseg\": [", f);
    // A plane's bit counts only where the general dispatch bit is set too. The three planes lie
    // one after another, and the base gives each address the top bits of its segment: 0,
    // 0x80000000 or 0xA0000000.
    write_addr_list(f, o, size, s.dispatch_pc, s.dispatch_seg, 0);
    std::fputs("], \"kseg0\": [", f);
    write_addr_list(f, o, size, s.dispatch_pc, s.dispatch_seg + PSX_DIRTY_WORD_BITMAP_WORDS, 0x80000000u);
    std::fputs("], \"kseg1\": [", f);
    write_addr_list(f, o, size, s.dispatch_pc, s.dispatch_seg + 2 * PSX_DIRTY_WORD_BITMAP_WORDS,
                    0xA0000000u);
    std::fputs("]},\n    \"function_entry_pcs\": [],\n    \"seeds\": [", f);
    write_addr_list(f, o, size, s.dispatch_pc, nullptr, 0x80000000u);
    std::fputs("]\n  }", f);
  }
}

// ---- files ----

static bool sync_close(FILE* f) {
  bool ok = std::ferror(f) == 0 && std::fflush(f) == 0 && fsync(fileno(f)) == 0;
  // fclose stands first so that the file is closed even when ok is already false.
  return std::fclose(f) == 0 && ok;
}

// FNV-1a 64 of a file read in blocks; 0 when it cannot be read.
static u64 hash_file(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  std::vector<u8> buf(kBlock);
  u64 h = PSX_FNV_BASIS;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) h = psx_fnv1a64_update(h, buf.data(), n);
  bool bad = std::ferror(f) != 0;
  std::fclose(f);
  return bad ? 0 : h;
}

// A file that cannot be opened or fully read counts as different. The caller then tries another
// name and leaves that file as it is.
static bool files_equal(const std::string& a, const std::string& b) {
  FILE* fa = std::fopen(a.c_str(), "rb");
  if (fa == nullptr) return false;
  FILE* fb = std::fopen(b.c_str(), "rb");
  if (fb == nullptr) {
    std::fclose(fa);
    return false;
  }
  std::vector<u8> ba(kBlock), bb(kBlock);
  bool same = true;
  for (;;) {
    size_t na = std::fread(ba.data(), 1, kBlock, fa);
    size_t nb = std::fread(bb.data(), 1, kBlock, fb);
    // Both reads ask for the same block size, so unequal counts mean unequal lengths or a read
    // error.
    if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) { same = false; break; }
    if (na == 0) break;
  }
  if (std::ferror(fa) || std::ferror(fb)) same = false;
  std::fclose(fa);
  std::fclose(fb);
  return same;
}

// The process id and sequence keep concurrent writers apart, and the name stays in the store's
// folder so that the later rename does not cross file systems. The longest accepted store path
// plus the suffix fits in the buffer.
static std::string fmt_tmp(const std::string& base, u64 q) {
  char buf[900];
  std::snprintf(buf, sizeof(buf), "%s.%lu.%llu.tmp", base.c_str(), static_cast<unsigned long>(getpid()),
                static_cast<unsigned long long>(q));
  return buf;
}

// The file with white space outside string literals dropped; false when it
// cannot be read or leaves a literal open.
static bool compact_json(const std::string& path, std::string* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  bool in_str = false, escaped = false;
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    if (in_str) {
      out->push_back(static_cast<char>(c));
      // A backslash protects exactly one following character, so in "a\" b" the inner quote does
      // not end the string and the space after it is kept.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_str = false;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') continue;
    if (c == '"') in_str = true;
    out->push_back(static_cast<char>(c));
  }
  bool ok = std::ferror(f) == 0 && !in_str;
  std::fclose(f);
  return ok;
}

// Appends one line to the addendum, starting a new line first when the file
// does not end in one. The caller holds the capture mutex.
[[nodiscard]] static bool history_append(const std::string& line) {
  struct stat st;
  bool need_nl = false;
  if (stat(s_hist_addendum.c_str(), &st) == 0 && st.st_size > 0) {
    FILE* r = std::fopen(s_hist_addendum.c_str(), "rb");
    if (r != nullptr) {
      if (std::fseek(r, -1, SEEK_END) == 0) need_nl = std::fgetc(r) != '\n';
      std::fclose(r);
    }
  }
  FILE* f = std::fopen(s_hist_addendum.c_str(), "ab");
  if (f == nullptr) return false;
  if (need_nl) std::fputc('\n', f);
  std::fwrite(line.data(), 1, line.size(), f);
  // Errors of the fputc and fwrite above show up here, so true means the line was written and
  // synced.
  return sync_close(f);
}

// Records a committed capture in the history; the caller holds the capture mutex.
static void history_record(u64 h, const std::string& copy, const char* reason) {
  // Only a repeat of the last recorded capture is skipped. The hashes A, A, B, A give three lines:
  // A, B, A.
  if (s_hist_last_valid && s_hist_last_hash == h) return;
  ++s_hist_sequence;
  char prefix[512];
  bool remember = true;
  std::string line;
  std::string immutable;
  if (!s_hist_immutable_dir.empty()) {
    char name[1024];
    std::snprintf(name, sizeof name, "%s/%s_%s_%04u_%016llX.json", s_hist_immutable_dir.c_str(), s_hist_game.c_str(),
                  s_hist_session.c_str(), s_hist_sequence, static_cast<unsigned long long>(h));
    if (TrelvanV4::config_copy_file_replacing(copy, name)) {
      immutable = name;
    } else {
      std::fprintf(stderr, "trelvan: failed to persist overlay capture snapshot %s\n", name);
      // The addendum line is still written, with the capture inside it, but the hash is not
      // remembered. The next identical capture then tries the immutable copy again.
      remember = false;
    }
  }
  bool ok;
  // With an immutable file the line only names it; without one the line must carry the capture
  // itself. The schema value tells readers which form they have.
  if (!immutable.empty()) {
    std::snprintf(prefix, sizeof prefix,
                  "{\"schema\":\"trelvan overlay capture addendum v2\",\"game\":\"%s\",\"session\":\"%s\",\"sequence\":%u,"
                  "\"reason\":\"%s\",\"fnv64\":\"%016llX\",\"snapshot\":",
                  s_hist_game.c_str(), s_hist_session.c_str(), s_hist_sequence, reason,
                  static_cast<unsigned long long>(h));
    line = std::string(prefix) + "\"";
    // A folder name may contain quotes or backslashes, which would break the line if added raw.
    json_escape_append(line, immutable);
    line += "\"}\n";
    ok = history_append(line);
  } else {
    std::snprintf(prefix, sizeof prefix,
                  "{\"schema\":\"trelvan overlay capture addendum v1\",\"game\":\"%s\",\"session\":\"%s\",\"sequence\":%u,"
                  "\"reason\":\"%s\",\"fnv64\":\"%016llX\",\"captures\":",
                  s_hist_game.c_str(), s_hist_session.c_str(), s_hist_sequence, reason,
                  static_cast<unsigned long long>(h));
    std::string body;
    // An addendum record must be one line, so the line breaks of the capture file have to go
    // before it is embedded.
    ok = compact_json(copy, &body);
    if (ok) ok = history_append(std::string(prefix) + body + "}\n");
  }
  if (!ok) {
    std::fprintf(stderr, "trelvan: failed to append overlay capture history %s\n", s_hist_addendum.c_str());
    return;
  }
  if (remember) {
    s_hist_last_hash = h;
    s_hist_last_valid = true;
  }
}

// Returns the file's hash once the hash-named copy exists, else 0. The result speaks for that
// copy, not for the store: a failed or skipped store replacement still returns the hash. The file
// is written and hashed before the lock is taken, so a slow disk does not hold up other users of
// the mutex for that part.
u64 write_and_commit_snapshot(const OverlaySnapshot& s, const char* reason, u64 q) {
  if (reason == nullptr) reason = "snapshot";
  std::string store;
  {
    std::lock_guard<std::mutex> lock(s_capture_mutex);
    // Works on its own copy of the path, so a path change during the write cannot split one
    // capture between two stores.
    store = s_store_path;
  }
  std::string tmp = fmt_tmp(store, q);
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fputs("[\n", f);
  u32 pages_total = s.word_count * 32;
  // Splits the pages into three groups. With 512 pages and a floor of 0x98000 they are [0, 16),
  // [16, 152) and [152, 512). A floor of page 16 or lower leaves the middle group empty, and the
  // clamps keep the borders in order when there are fewer than 16 pages.
  u32 floor = g_overlay_region_floor / kPage;
  if (floor < 16) floor = 16;
  if (floor > pages_total) floor = pages_total;
  u32 low = pages_total < 16 ? pages_total : 16;
  bool first = true;
  write_json_window(f, s, 0, low, &first);
  write_json_window(f, s, low, floor, &first);
  write_json_window(f, s, floor, pages_total, &first);
  std::fputs("\n]\n", f);
  if (!sync_close(f)) {
    std::remove(tmp.c_str());
    return 0;
  }
  u64 h = hash_file(tmp);
  if (h == 0) {
    std::remove(tmp.c_str());
    return 0;
  }
  bool copy_ok = true;
  std::string copy_name;
  // The history step below runs under the same lock, so two writers never
  // interleave their history sequence or addendum lines.
  std::lock_guard<std::mutex> lock(s_capture_mutex);
  {
    std::string dir = store + ".d";
    // The result is ignored since the folder usually exists already; a real failure shows up when
    // the copy is made.
    mkdir(dir.c_str(), 0755);
    char name[1024];
    for (u32 k = 0;; ++k) {
      if (k == 0)
        std::snprintf(name, sizeof(name), "%s/%016llX.json", dir.c_str(), static_cast<unsigned long long>(h));
      else
        std::snprintf(name, sizeof(name), "%s/%016llX-%u.json", dir.c_str(), static_cast<unsigned long long>(h), k);
      struct stat st;
      // lstat also finds a symbolic link whose target is gone, so such a name counts as taken and
      // is not replaced.
      if (lstat(name, &st) != 0) {
        if (!TrelvanV4::config_copy_file_replacing(tmp, name)) {
          std::fprintf(stderr, "trelvan: ERROR: additive capture history write failed: %s\n", name);
          copy_ok = false;
        }
        copy_name = name;
        break;
      }
      // Same name and same content means the capture is already kept. If the content differs, the
      // loop goes on to "-1", "-2" and so on, so no existing copy is overwritten.
      if (files_equal(tmp, name)) {
        copy_name = name;
        break;
      }
    }
    // If capture 8 is committed before a retried capture 7, then 7 keeps its hash-named copy but
    // leaves the store alone. An equal number may pass, so a retry can commit again.
    if (q < s_last_committed) {
      std::remove(tmp.c_str());
    } else if (std::rename(tmp.c_str(), store.c_str()) != 0) {
      std::remove(tmp.c_str());
      std::fprintf(stderr, "trelvan: ERROR: latest capture write failed: %s\n", store.c_str());
    } else {
      s_last_committed = q;
    }
  }
  if (!copy_ok) return 0;
  if (s_hist_enabled) history_record(h, copy_name, reason);
  return h;
}

// Writes on the calling thread straight from live RAM and bitmaps, without the cost of a RAM copy.
// They must not change until it returns, which is why the DMA hook calls it before the transfer.
u64 overlay_capture_write_current(u32 first, u32 end, bool widen, const char* reason) {
  OverlaySnapshot s;
  s.ram = memory_get_ram_ptr();
  s.ram_size = ram_size_now();
  s.word_count = bitmap_word_count();
  s.dispatch_pc = g_dirty_ram_dispatch_pc_bitmap;
  s.dispatch_seg = &g_dirty_ram_dispatch_seg_bitmap[0][0];
  s.exec_pc = g_dirty_ram_exec_pc_bitmap;
  std::vector<u32> pages(s.word_count > 0 ? s.word_count : 1);
  s.pages = pages.data();
  capture_executed_pages(first, end, widen, s.exec_pc, s.ram_size, s.pages, s.word_count);
  u64 h = write_and_commit_snapshot(s, reason, s_sequence.fetch_add(1) + 1);
  s_last_hash = h;
  return h;
}

// ---- preserve writer ----

static void preserve_write_thread_main() {
  for (;;) {
    PreserveJob job;
    {
      std::unique_lock<std::mutex> lock(s_preserve_mutex);
      s_preserve_cv.wait(lock, [] { return !s_queue.empty() || s_shutdown; });
      // Woken with nothing queued means shutdown. Jobs still waiting are worked off first, since
      // the queue is tested before the thread ends.
      if (s_queue.empty()) return;
      job = s_queue.front();
      s_queue.pop_front();
    }
    // The write runs without the queue lock, so the emulation thread can go on queueing. It uses
    // the snapshot's own sequence, which stays the same over retries.
    job.snap->result_hash = write_and_commit_snapshot(*job.snap, "preserve-outgoing", job.snap->sequence);
    if (job.snap->result_hash != 0) {
      capture_snapshot_free(job.snap);
      continue;
    }
    ++job.retries;
    bool requeued = false;
    {
      std::lock_guard<std::mutex> lock(s_preserve_mutex);
      // Before shutdown a failed job is retried without limit. After it, the first four failures
      // are queued again and the fifth gives up, so the exit cannot hang on a broken disk. The job
      // goes to the back, so one failing write does not block the rest.
      if (!s_shutdown || job.retries <= 4) {
        s_queue.push_back(job);
        requeued = true;
      }
    }
    if (!requeued) {
      std::fputs("trelvan: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n", stderr);
      capture_snapshot_free(job.snap);
      continue;
    }
    // Waits 100, 200 and 300 ms after the first three failures, then 1000 ms each time.
    std::this_thread::sleep_for(std::chrono::milliseconds(job.retries < 4 ? 100 * job.retries : 1000));
  }
}

// May be called at any time: a running writer is left alone, and after
// overlay_capture_wait_pending a new one starts. False means no thread could be created, and
// callers then write synchronously or report the loss.
bool preserve_writer_start() {
  std::lock_guard<std::mutex> lock(s_preserve_mutex);
  if (s_writer_running) return true;
  // Must be cleared before the thread starts, or a restarted writer would see the old shutdown
  // flag and leave at once.
  s_shutdown = false;
  try {
    s_writer = std::thread(preserve_write_thread_main);
  } catch (...) {
    return false;
  }
  s_writer_running = true;
  return true;
}

// Queues a snapshot unless the queue is at its capacity; false = not queued.
static bool preserve_enqueue(OverlaySnapshot* snap) {
  std::lock_guard<std::mutex> lock(s_preserve_mutex);
  if (!s_writer_running || s_queue.size() >= OVERLAY_PRESERVE_QUEUE_CAPACITY) return false;
  s_queue.push_back(PreserveJob{snap, 0});
  s_preserve_cv.notify_one();
  return true;
}

// ---- DMA hooks ----

void overlay_capture_before_dma(u32 offset, u32 length) {
  if (length == 0 || s_enabled == 0 || !s_game_started) return;
  u32 ram = ram_size_now();
  u32 start = offset & g_psx_ram_mask & 0x7FFFFFu;
  if (start >= ram) return;
  u64 e = u64(start) + length;
  u32 end = e > ram ? ram : static_cast<u32>(e);
  u32 last = end - 1;
  // Rounds out to whole pages. Offset 0x12345 with length 0x1000 ends at 0x13345, so pfirst is
  // 0x12000 and pend 0x14000, which are bitmap words 576 up to 640.
  u32 pfirst = start & 0x7FF000u;
  u32 pend = (last & ~0xFFFu) + kPage;
  bool any = false;
  for (u32 w = pfirst / 128; w < pend / 128 && !any; ++w) any = g_dirty_ram_exec_pc_bitmap[w] != 0;
  // Nothing ran in these pages, so the RAM copy and the clearing are both skipped. This keeps
  // transfers into plain data cheap.
  if (!any) return;
  bool queued = false;
  if (preserve_writer_start()) {
    OverlaySnapshot* snap = capture_snapshot_create(pfirst, pend);
    if (snap != nullptr) {
      queued = preserve_enqueue(snap);
      if (!queued) capture_snapshot_free(snap);
    }
  }
  // Reached when the writer cannot start, memory is short or the queue is full. The transfer then
  // waits for the disk.
  if (!queued && overlay_capture_write_current(pfirst, pend, true, "preserve-sync-fallback") == 0)
    std::fputs("trelvan: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n", stderr);
  u32 w0 = pfirst / 128;
  u32 w1 = pend / 128;
  if (w1 > PSX_DIRTY_WORD_BITMAP_WORDS) w1 = PSX_DIRTY_WORD_BITMAP_WORDS;
  // Cleared even if preserving failed: old bits would otherwise credit the new bytes with code
  // that ran before them. This must follow the snapshot, which copies the same bitmaps. Neighbour
  // pages that only the widening took in keep their bits.
  for (u32 w = w0; w < w1; ++w) {
    g_dirty_ram_exec_pc_bitmap[w] = 0;
    g_dirty_ram_dispatch_pc_bitmap[w] = 0;
    for (u32 p = 0; p < PSX_DIRTY_SEG_PLANES; ++p) g_dirty_ram_dispatch_seg_bitmap[p][w] = 0;
  }
  for (u32 p = start / kPage; p <= last / kPage && p / 32 < PSX_DIRTY_PAGE_BITMAP_WORDS; ++p)
    g_dirty_ram_exec_page_bitmap[p / 32] &= ~(1u << (p % 32));
}

void overlay_capture_on_dma(u32 offset, u32 length, const u8* data) {
  if (length == 0 || s_enabled == 0 || data == nullptr) return;
  if (!s_game_started) {
    if (fntrace_is_game_started() == 0) return;
    s_game_started = true;
  }
  for (CapturedLoad& e : s_entries) {
    if (e.offset != offset) continue;
    // A reload of identical bytes needs no new cache check, because nothing has changed since the
    // last one.
    if (e.length == length && std::memcmp(e.bytes.data(), data, length) == 0) return;
    try {
      e.bytes.assign(data, data + length);
    } catch (...) {
      return;
    }
    e.length = length;
    overlay_loader_check_cache(offset, length);
    return;
  }
  // At the limit new offsets are ignored, while offsets already known are still updated above.
  if (s_entries.size() >= OVERLAY_CAPTURE_MAX_ENTRIES) return;
  try {
    s_entries.push_back(CapturedLoad{offset, length, std::vector<u8>(data, data + length)});
  } catch (...) {
    return;
  }
  overlay_loader_check_cache(offset, length);
}

// ---- queries and shutdown ----

int overlay_capture_count(void) { return static_cast<int>(s_entries.size()); }

// Rebuilds the region from the kept loads, not from live RAM. Bytes that no load covers count as
// zero, and where loads overlap, the one whose offset was seen later wins. Returns 0 if the buffer
// cannot be allocated.
u32 overlay_capture_get_region_crc(u32 start, u32 size) {
  std::vector<u8> buf;
  try {
    buf.assign(size, 0);
  } catch (...) {
    return 0;
  }
  for (const CapturedLoad& e : s_entries) {
    if (e.offset < start || u64(e.offset) >= u64(start) + size) continue;
    u32 rel = e.offset - start;
    // Cuts a load at the region's end. For start 0x10000 and size 0x1000, a load of 0x1000 bytes
    // at 0x10800 has rel = 0x800 and gives only its first 0x800 bytes.
    u32 n = e.length < size - rel ? e.length : size - rel;
    std::memcpy(buf.data() + rel, e.bytes.data(), n);
  }
  return crc32_compute(buf.data(), buf.size());
}

void overlay_capture_wait_pending(void) {
  // A periodic capture whose write failed gets the preserve writer's
  // retries before the process ends.
  if (OverlaySnapshot* snap = overlay_autocapture_take_pending()) {
    if (snap->result_hash != 0) {
      capture_snapshot_free(snap);
    } else if (!preserve_writer_start() || !preserve_enqueue(snap)) {
      std::fputs("trelvan: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n", stderr);
      capture_snapshot_free(snap);
    }
  }
  {
    std::lock_guard<std::mutex> lock(s_preserve_mutex);
    if (!s_writer_running) return;
    s_shutdown = true;
    s_preserve_cv.notify_all();
  }
  // The lock is released before the join, because the writer needs it to take its remaining jobs
  // and to see the flag.
  s_writer.join();
  std::lock_guard<std::mutex> lock(s_preserve_mutex);
  s_writer_running = false;
}

// Covers all of RAM, so there are no neighbour pages to widen to. It does not look at s_enabled,
// so a manual write also works while the DMA hooks are switched off, provided the game has been
// seen to start.
u64 overlay_capture_write_json(void) {
  if (!s_game_started) return 0;
  return overlay_capture_write_current(0, ram_size_now(), false, "shutdown-or-manual");
}
