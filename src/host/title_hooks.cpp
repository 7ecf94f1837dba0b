// This game's direct-track boot and developer racers (see title_hooks.h).
// Guest addresses and values below belong to the game's own code and data;
// offsets are into main RAM (the guest sees 0x80000000 + offset).
#include "host/title_hooks.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "core/code_tracking.h"
#include "core/memory.h"

namespace {

// ---- The boot ------------------------------------------------------------------
constexpr u32 kBootPathOffset = 0x10CFC;
// The whole field is cleared before a path goes in. The longest path in the tables, the two-player
// snow bonus one, has 19 characters, so 13 zero bytes follow it.
constexpr u32 kBootPathBytes = 32;
constexpr u32 kOnePlayerFlagOffset = 0x10208;
constexpr u32 kSkaterOffset = 0x1020A;
constexpr u32 kCourseOffset = 0x1020B;
constexpr u32 kTrackOffset = 0x10216;
constexpr u32 kTrackHighOffset = 0x10217;
constexpr u32 kModeCodeOffset = 0x1095F;

constexpr int kCourses = 4;
constexpr int kTracks = 4;  // three races and the bonus race
constexpr int kSkaters = 16;

// Executable and mode code for (course, players), races 1 to 3.
struct BootTarget {
  // Both arrays are indexed by players - 1, so the player count must already be 1 or 2 here;
  // in_range sees to that.
  const char* path[2];  // one player, two players
  u8 mode[2];
};
// Rows follow the course numbers. Courses 0 and 2 have the same executables and mode codes, so
// only the course byte in the boot record tells them apart.
constexpr BootTarget kRaceBoot[kCourses] = {
    {{"cdrom:\\ROAD.EXE;1", "cdrom:\\ROAD2.EXE;1"}, {1, 4}},
    {{"cdrom:\\NIGHT.EXE;1", "cdrom:\\NIGHT2.EXE;1"}, {3, 6}},
    {{"cdrom:\\ROAD.EXE;1", "cdrom:\\ROAD2.EXE;1"}, {1, 4}},
    {{"cdrom:\\SNOW.EXE;1", "cdrom:\\SNOW2.EXE;1"}, {2, 5}},
};
// The bonus races: courses 0 to 2 share one, Japan has its own.
constexpr BootTarget kBonusBoot = {{"cdrom:\\ROADB.EXE;1", "cdrom:\\ROADB2.EXE;1"}, {8, 9}};
constexpr BootTarget kSnowBonusBoot = {{"cdrom:\\SNOWB.EXE;1", "cdrom:\\SNOWB2.EXE;1"}, {10, 11}};

// One 32-bit store into main RAM. The value is the instruction word as a number; put_word lays out
// its bytes.
struct Word {
  u32 offset;
  u32 value;
};
// The boot code's front-end path made to fall straight through to the race.
constexpr Word kBootPatch[] = {
    {0x11768, 0x00000000},                          // nop
    {0x11A94, 0x03E00008}, {0x11A98, 0x00000000},   // jr ra; nop: the routine returns at once
    {0x11828, 0x28020000},                          // slti v0,zero,0: its result is 0
    {0x1191C, 0x00000000},                          // nop
    {0x11A10, 0x00000000}, {0x11A14, 0x00000000},   // nop; nop
};
struct Range {
  u32 offset;
  u32 length;
};
// These must cover every offset in kBootPatch, now 0x11768 to 0x11A98. A patch word added outside
// them would not be reported to the dirty-RAM tracker.
constexpr Range kBootCodeRanges[] = {{0x11600, 0x600}, {0x11800, 0x400}};

// ---- Developer racers ------------------------------------------------------------
constexpr int kDevRacers = 16;
constexpr int kStockRacers = 10;
// Sixteen pointers of 4 bytes end at 0xB0040, below the records that start at 0xB0100.
constexpr u32 kRacerTableOffset = 0xB0000;  // guest 0x800B0000
// A full guest address, not an offset, because it is stored as a pointer for guest code. With the
// stride below, record 1 is at 0x800B01CC and the sixteenth ends at 0x800B0DC0.
constexpr u32 kRacerMemory = 0x800B0100;
constexpr u32 kRacerStride = 0xCC;
constexpr u32 kStockRacerTableOffset = 0x7D134;

constexpr u32 kOnePlayerProbeOffset = 0x33AFC;
constexpr u32 kOnePlayerProbeStock = 0x2A22000A;  // slti v0,s1,10
// The address halves here repeat kRacerTableOffset and kRacerMemory by hand: 0x800B with 0 gives
// the table, with 0x100 the records, and 0x1AC is 0xAC into the first record. Moving either
// constant means changing these words too. The first entry overwrites the probe word, which marks
// the overlay as patched.
constexpr Word kOnePlayerPatch[] = {
    {0x33AFC, 0x2A220010},  // slti v0,s1,16
    {0x32A1C, 0x28420010},  // slti v0,v0,16
    {0x3301C, 0x28E2000F},  // slti v0,a3,15
    {0x33040, 0x29020010},  // slti v0,t0,16
    {0x330E0, 0x28E20010},  // slti v0,a3,16
    {0x33AA8, 0x3C05800B},  // lui a1,0x800b
    {0x33AAC, 0x24A50000},  // addiu a1,a1,0
    {0x33AB0, 0x3C04800B},  // lui a0,0x800b
    {0x33AB4, 0x24840100},  // addiu a0,a0,0x100
    {0x33AE0, 0x3C01800B},  // lui at,0x800b
    {0x33AE8, 0xA43101AC},  // sh s1,0x1ac(at)
    {0x2F3E4, 0x3C11800B},  // lui s1,0x800b
    {0x2F3E8, 0x26310000},  // addiu s1,s1,0
    {0x33030, 0x3C0C800B},  // lui t4,0x800b
    {0x33034, 0x258C0000},  // addiu t4,t4,0
    {0x330C8, 0x3C03800B},  // lui v1,0x800b
    {0x330CC, 0x24630000},  // addiu v1,v1,0
};
// Spans 0x2F000 to 0x34FFF, which holds all the words above, from 0x2F3E4 to 0x33AFC.
constexpr Range kOnePlayerRange = {0x2F000, 0x6000};

constexpr u32 kTwoPlayerProbeOffset = 0x349D4;
constexpr u32 kTwoPlayerProbeStock = 0x2902000A;  // slti v0,t0,10
constexpr u32 kTwoPlayerPatched = 0x29020010;     // slti v0,t0,16
constexpr Range kTwoPlayerRange = {0x34000, 0x2000};

constexpr auto kWatcherPeriod = std::chrono::microseconds(500);

// ---- State -------------------------------------------------------------------------
std::mutex s_lock;  // guards s_boot's changes and the passes' copies
// Disabled, course 2, track 0, one player, skater 0: the same values in_range falls back to.
DirectTrackBoot s_boot = {0, 2, 0, 1, 0};
DirectBootRequest s_last_request{};
std::atomic<bool> s_boot_message_shown{false};
// Set by the watcher and cleared by the poll. It is a flag and not a count, so several periods
// without a poll still lead to one pass.
std::atomic<bool> s_pass_due{false};
// Both the watcher's loop condition and the claim that lets one caller start the thread and one
// caller join it.
std::atomic<bool> s_watcher_running{false};
std::thread s_watcher;
bool s_dev_racers = false;  // set once before main, read on the guest thread
std::once_flag s_env_once;

// The values every write goes through: out of range becomes course 2,
// track 0, skater 0, one player.
DirectTrackBoot in_range(const DirectTrackBoot& b) {
  DirectTrackBoot r = b;
  // The unsigned cast catches negative values with the same comparison: -1 becomes 4294967295,
  // which is not below 4.
  r.course = static_cast<u32>(b.course) < kCourses ? b.course : 2;
  r.track = static_cast<u32>(b.track) < kTracks ? b.track : 0;
  r.skater = static_cast<u32>(b.skater) < kSkaters ? b.skater : 0;
  r.players = b.players == 1 || b.players == 2 ? b.players : 1;
  return r;
}

// Hands out a copy, so callers can work on guest RAM without holding the mutex.
DirectTrackBoot snapshot() {
  std::lock_guard<std::mutex> hold(s_lock);
  return s_boot;
}

// Stores the low byte first, the guest's byte order, whatever the host's order or alignment:
// 0x03E00008 becomes 08 00 E0 03.
void put_word(u8* ram, u32 offset, u32 value) {
  ram[offset] = static_cast<u8>(value);
  ram[offset + 1] = static_cast<u8>(value >> 8);
  ram[offset + 2] = static_cast<u8>(value >> 16);
  ram[offset + 3] = static_cast<u8>(value >> 24);
}

u32 get_word(const u8* ram, u32 offset) {
  return u32(ram[offset]) | u32(ram[offset + 1]) << 8 | u32(ram[offset + 2]) << 16 | u32(ram[offset + 3]) << 24;
}

// Expects values that went through in_range, since the course indexes the table unchecked. Course
// 3, track 3 with two players leads to SNOWB2.EXE and mode code 11.
const BootTarget& boot_target(const DirectTrackBoot& b) {
  if (b.track == 3) return b.course == 3 ? kSnowBonusBoot : kBonusBoot;
  return kRaceBoot[b.course];
}

void write_boot_record(u8* ram, const DirectTrackBoot& b) {
  ram[kOnePlayerFlagOffset] = b.players == 1 ? 1 : 0;
  ram[kSkaterOffset] = static_cast<u8>(b.skater);
  ram[kCourseOffset] = static_cast<u8>(b.course);
  ram[kTrackOffset] = static_cast<u8>(b.track);
  ram[kTrackHighOffset] = 0;
  ram[kModeCodeOffset] = boot_target(b).mode[b.players - 1];
}

// The boot hook: the executable's path, the record and the boot code patch.
void apply_boot_hook(const DirectTrackBoot& stored) {
  if (!stored.enabled) return;
  const DirectTrackBoot b = in_range(stored);
  u8* ram = memory_get_ram_ptr();
  // Without guest RAM nothing is written; a later watcher pass tries again while the boot stays
  // enabled.
  if (!ram) return;
  const char* path = boot_target(b).path[b.players - 1];
  // Clearing first keeps the tail of a longer earlier path from surviving behind a shorter one,
  // and supplies the terminating zero.
  std::memset(ram + kBootPathOffset, 0, kBootPathBytes);
  std::memcpy(ram + kBootPathOffset, path, std::min<size_t>(std::strlen(path), kBootPathBytes));
  // The hook runs again on every pass, so the exchange limits the message to the first time in the
  // process.
  if (!s_boot_message_shown.exchange(true)) {
    std::printf("[trelvan DirectTrack] Boot bypassed to %s (Course=%d, Track=%d, Players=%d, Skater=%d)\n", path,
                b.course, b.track, b.players, b.skater);
    std::fflush(stdout);
  }
  write_boot_record(ram, b);
  for (const Word& w : kBootPatch) put_word(ram, w.offset, w.value);
  for (const Range& r : kBootCodeRanges) dirty_ram_mark_executable_range(r.offset, r.length);
}

void write_racer_tables(u8* ram) {
  for (int k = 0; k < kDevRacers; ++k) put_word(ram, kRacerTableOffset + 4 * k, kRacerMemory + k * kRacerStride);
  // The stock table's ten entries point at the first ten relocated records, so code reading either
  // table reaches the same memory.
  for (int k = 0; k < kStockRacers; ++k) {
    put_word(ram, kStockRacerTableOffset + 4 * k, kRacerMemory + k * kRacerStride);
  }
}

void patch_race_overlays(u8* ram) {
  write_racer_tables(ram);
  // The probes read their stock words only while an overlay is loaded and not
  // yet patched; a reloaded overlay brings them back, and is patched again.
  if (get_word(ram, kOnePlayerProbeOffset) == kOnePlayerProbeStock) {
    for (const Word& w : kOnePlayerPatch) put_word(ram, w.offset, w.value);
    dirty_ram_mark_executable_range(kOnePlayerRange.offset, kOnePlayerRange.length);
    std::printf("[trelvan QV] Successfully patched race overlay: actor memory relocated to 0x%08X/0x%08X, loop "
                "bounds expanded to %d racers\n",
                0x80000000u + kRacerTableOffset, kRacerMemory, kDevRacers);
    std::fflush(stdout);
  }
  if (get_word(ram, kTwoPlayerProbeOffset) == kTwoPlayerProbeStock) {
    put_word(ram, kTwoPlayerProbeOffset, kTwoPlayerPatched);
    dirty_ram_mark_executable_range(kTwoPlayerRange.offset, kTwoPlayerRange.length);
    std::printf("[trelvan QV] Successfully patched 2P race overlay loop bound at 0x800349D4 to %d racers\n",
                kDevRacers);
    std::fflush(stdout);
  }
}

// One watcher pass, on the guest's thread.
void run_pass() {
  u8* ram = memory_get_ram_ptr();
  if (!ram) return;
  const DirectTrackBoot b = snapshot();
  // While the boot stays enabled, each pass writes everything again, so a guest change to these
  // bytes lasts only until the next pass. The hook limits the values itself; write_boot_record
  // does not, hence in_range here.
  if (b.enabled) {
    apply_boot_hook(b);
    write_boot_record(ram, in_range(b));
  }
  if (s_dev_racers) patch_race_overlays(ram);
}

void watcher_body() {
  while (s_watcher_running.load(std::memory_order_acquire)) {
    s_pass_due.store(true, std::memory_order_release);
    std::this_thread::sleep_for(kWatcherPeriod);
  }
}

void start_watcher() {
  // Only the caller that turns the flag from false to true goes on. Assigning to s_watcher while
  // it still held a joinable thread would end the program.
  if (s_watcher_running.exchange(true)) return;
  try {
    s_watcher = std::thread(watcher_body);
  } catch (...) {
    // Thread creation can throw. Taking the claim back lets a later call try again.
    s_watcher_running.store(false);
    return;
  }
  static std::once_flag s_registered;
  // Registered once even if the watcher is restarted. The handler is registered after s_watcher
  // was constructed, so it runs before its destructor; destroying a joinable std::thread calls
  // std::terminate.
  std::call_once(s_registered, [] { std::atexit(qv_cleanup); });
}

struct TrackName {
  const char* name;
  u8 course, track;
};
// A name without a number means the first race, so "africa" is course 2, track 0 and "africa3" is
// course 2, track 2. The bare digits at the end choose a course, not a track.
constexpr TrackName kTrackNames[] = {
    {"africa", 2, 0}, {"africa1", 2, 0}, {"af", 2, 0}, {"af1", 2, 0},
    {"africa2", 2, 1}, {"af2", 2, 1},
    {"africa3", 2, 2}, {"af3", 2, 2},
    {"afb", 2, 3}, {"af_bonus", 2, 3}, {"africa_bonus", 2, 3},
    {"japan", 3, 0}, {"japan1", 3, 0}, {"jp", 3, 0}, {"jp1", 3, 0}, {"ja", 3, 0}, {"ja1", 3, 0},
    {"japan2", 3, 1}, {"jp2", 3, 1}, {"ja2", 3, 1},
    {"japan3", 3, 2}, {"jp3", 3, 2}, {"ja3", 3, 2},
    {"jpb", 3, 3}, {"jp_bonus", 3, 3}, {"japan_bonus", 3, 3},
    {"vegas", 1, 0}, {"vegas1", 1, 0}, {"lv", 1, 0}, {"lv1", 1, 0},
    {"las_vegas", 1, 0}, {"lasvegas", 1, 0}, {"las_vegas1", 1, 0}, {"lasvegas1", 1, 0},
    {"vegas2", 1, 1}, {"lv2", 1, 1}, {"las_vegas2", 1, 1}, {"lasvegas2", 1, 1},
    {"vegas3", 1, 2}, {"lv3", 1, 2}, {"las_vegas3", 1, 2}, {"lasvegas3", 1, 2},
    {"lvb", 1, 3}, {"lv_bonus", 1, 3}, {"vegas_bonus", 1, 3},
    {"la", 0, 0}, {"la1", 0, 0}, {"los_angeles", 0, 0}, {"losangeles", 0, 0},
    {"los_angeles1", 0, 0}, {"losangeles1", 0, 0},
    {"la2", 0, 1}, {"los_angeles2", 0, 1}, {"losangeles2", 0, 1},
    {"la3", 0, 2}, {"los_angeles3", 0, 2}, {"losangeles3", 0, 2},
    {"lab", 0, 3}, {"la_bonus", 0, 3}, {"los_angeles_bonus", 0, 3},
    {"0", 0, 0}, {"1", 1, 0}, {"2", 2, 0}, {"3", 3, 0},
};

bool same_ignoring_case(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  }
  // True only when both strings ended together: "la" against "la1" compares the terminator with
  // '1' and fails.
  return *a == *b;
}

// A whole decimal number within [lo, hi].
bool decimal_in(const char* text, int lo, int hi, int* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  // Trailing characters are refused, so "2x" fails. A number too large for long comes back from
  // strtol as its limit and fails the range test. On failure *out keeps its value.
  if (*end != '\0' || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

// Must stay below the state it uses: objects in one source file are constructed in order of
// declaration, and this constructor may lock the mutex and start the thread.
struct EnvReader {
  EnvReader() { qv_init_runtime_hook(nullptr); }
} s_qv_constructor;

}  // namespace

int psx_direct_boot_race_track(u32 course, u32 track, u32 skater) {
  DirectTrackBoot b;
  {
    std::lock_guard<std::mutex> hold(s_lock);
    s_boot.enabled = 1;
    s_boot.course = course < kCourses ? static_cast<s32>(course) : 2;
    s_boot.track = track < kTracks ? static_cast<s32>(track) : 0;
    s_boot.skater = skater < kSkaters ? static_cast<s32>(skater) : 0;
    // The player count is not a parameter; the stored one is kept unless it is neither 1 nor 2.
    if (s_boot.players != 1 && s_boot.players != 2) s_boot.players = 1;
    ++s_last_request.count;
    // Records the corrected values, not the arguments: a request for (9, 1, 20) is kept as course
    // 2, track 1, skater 0.
    s_last_request.course = static_cast<u32>(s_boot.course);
    s_last_request.track = static_cast<u32>(s_boot.track);
    s_last_request.skater = static_cast<u32>(s_boot.skater);
    b = s_boot;
  }
  if (u8* ram = memory_get_ram_ptr()) {
    write_boot_record(ram, in_range(b));
    apply_boot_hook(b);
  }
  // The passes repeat the write, which also covers a request made before guest RAM exists.
  start_watcher();
  return 1;
}

DirectBootRequest psx_direct_boot_last_request(void) {
  std::lock_guard<std::mutex> hold(s_lock);
  return s_last_request;
}

int psx_skarvel_parse_direct_track_arg(const char* name) {
  if (!name || !*name) return 0;
  for (const TrackName& t : kTrackNames) {
    if (same_ignoring_case(name, t.name)) {
      // snapshot releases the mutex before the call begins. That matters because the callee locks
      // it again and std::mutex is not recursive.
      psx_direct_boot_race_track(t.course, t.track, static_cast<u32>(snapshot().skater));
      return 1;
    }
  }
  std::fprintf(stderr,
               "[trelvan DirectTrack] Unknown track name '%s'. Supported: africa, japan, vegas, la (or with "
               "1..3)\n",
               name);
  return 0;
}

DirectTrackBoot* psx_skarvel_get_direct_track(void) { return &s_boot; }

void psx_skarvel_set_direct_track(const DirectTrackBoot* boot) {
  if (!boot) return;
  DirectTrackBoot b;
  {
    std::lock_guard<std::mutex> hold(s_lock);
    s_boot = *boot;
    b = s_boot;
  }
  // A disabled record is stored, but what an earlier boot wrote into guest RAM is not undone.
  if (!b.enabled) return;
  if (u8* ram = memory_get_ram_ptr()) {
    write_boot_record(ram, in_range(b));
    apply_boot_hook(b);
  }
}

void psx_skarvel_direct_track_apply_sync(void) { apply_boot_hook(snapshot()); }

void qv_init_runtime_hook(void*) {
  std::call_once(s_env_once, [] {
    const char* racers = std::getenv("SKARVEL_DEV_RACERS");
    s_dev_racers = racers && std::strcmp(racers, "1") == 0;
    const char* track = std::getenv("SKARVEL_DIRECT_TRACK");
    // This may already write the boot with the default player and skater. The two variables read
    // below change the record afterwards, and the next pass carries them into guest RAM.
    if (track && *track) psx_skarvel_parse_direct_track_arg(track);
    int value = 0;
    if (decimal_in(std::getenv("SKARVEL_DIRECT_PLAYERS"), 1, 2, &value)) {
      std::lock_guard<std::mutex> hold(s_lock);
      s_boot.players = value;
    }
    if (decimal_in(std::getenv("SKARVEL_DIRECT_SKATER"), 0, kSkaters - 1, &value)) {
      std::lock_guard<std::mutex> hold(s_lock);
      s_boot.skater = value;
    }
    // A track name has already started the watcher, and then this call returns at once. A player
    // count or skater alone does not enable the boot.
    if (s_dev_racers || snapshot().enabled) start_watcher();
  });
}

void qv_cleanup(void) {
  // The exchange both tells the loop to stop and lets just one caller join. The join can wait for
  // the sleep in progress to finish.
  if (!s_watcher_running.exchange(false)) return;
  if (s_watcher.joinable()) s_watcher.join();
}

void psx_title_hooks_poll(CPUState*, u32) {
  if (!s_pass_due.load(std::memory_order_relaxed)) return;
  // The flag is cleared before the pass runs, so a mark made during the pass brings another one.
  // The acquire pairs with the watcher's release store.
  if (!s_pass_due.exchange(false, std::memory_order_acquire)) return;
  run_pass();
}

int psx_title_hooks_watcher_running(void) { return s_watcher_running.load() ? 1 : 0; }
