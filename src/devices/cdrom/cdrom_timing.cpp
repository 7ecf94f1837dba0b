// When the CD-ROM's events happen in guest time: the device timing protocol,
// sector periods with the speed divisor, instant mode and warm routes, the
// command, seek and pause delays, the post-load boost and load detection.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/dma.h"
#include "devices/cdrom.h"
#include "devices/cdrom/cdrom_internal.h"
#include "frontend/frontend_hooks.h"

// Turns the drive's speed settings and the guest's read pattern into cycle counts, and steps the
// drive by them. The period and delay functions choose between the real pace, a divided pace,
// instant mode and a warm route; cdrom_advance then consumes cycles against the resulting
// deadlines, while cdrom_cycles_to_irq predicts the nearest one without changing anything. Both
// must agree on what holds an event back. Setloc targets drive the warm route matcher, delivered
// sectors feed the burst log behind load detection, and both work on g_cd, the state shared with
// the rest of the drive.
constexpr u32 kNoEvent = 0xFFFFFFFFu;
constexpr u32 kCdMaskBit = 1u << 2;
constexpr s32 kCommandDelay = 30000;
constexpr s32 kFarSeekDelay = 1806336;
constexpr s32 kNearSeekDelay = 2048;
constexpr s64 kPauseBase = 1124584;
constexpr s32 kIdleResponseDelay = 5000;
constexpr s32 kInstantRateMax = 4096;
constexpr s32 kWarmRateDefault = 32;

// ---- speed --------------------------------------------------------------------

void cdrom_set_speed(int divisor) { g_cd.speed_divisor = divisor; }
// Only stored here: cdrom_notify_game_started copies it over the divisor in use, so the earlier
// speed holds until then.
void cdrom_set_game_speed(int divisor) { g_cd.game_speed_divisor = divisor; }
void cdrom_notify_game_started(void) { g_cd.speed_divisor = g_cd.game_speed_divisor; }

// Keeps a rate within 1..4096, so the periods that divide by it can never divide by zero.
static s32 clamp_rate(int rate) { return rate < 1 ? 1 : (rate > kInstantRateMax ? kInstantRateMax : rate); }
void cdrom_set_instant_rate(int rate) { g_cd.instant_rate = clamp_rate(rate); }
u32 cdrom_get_instant_rate(void) { return u32(g_cd.instant_rate); }

static s32 instant_period() { return s32(CD_NTSC_FRAME_CYCLES) / clamp_rate(g_cd.instant_rate); }
static s32 at_least_min(s64 v) { return v < CD_MIN_PERIOD ? CD_MIN_PERIOD : s32(v); }

// ---- warm routes ----------------------------------------------------------------

struct WarmRoute {
  s32 arm_lba;
  u32 lbas[CDROM_WARM_ROUTE_ENTRIES_MAX];
  s32 count;  // 1..64
  s32 rate;   // sectors per NTSC frame
};

static WarmRoute s_warm_routes[CDROM_WARM_ROUTES_MAX];
// The matcher is idle, armed (arm_lba seen) or active (following a route). While active, route is
// a valid index and next_entry is the position expected next, equal to the route's count once the
// list is used up.
static struct {
  u32 count;
  s32 enabled;
  s32 configured;
  s32 armed;
  s32 armed_lba;
  s32 active;
  s32 route;  // -1 none
  s32 next_entry;
  s32 last_lba;
  u64 matches, mismatches, sectors;
} s_warm;

// Drops the position in the matching only; the registered routes, the enabled flag and the
// counters survive.
void cd_warm_route_reset_matching() {
  s_warm.armed = 0;
  s_warm.armed_lba = -1;
  s_warm.active = 0;
  s_warm.route = -1;
  s_warm.next_entry = 0;
  s_warm.last_lba = -1;
}

void cd_warm_routes_clear() {
  s_warm = {};
  // Zeroing alone would leave route at 0, a valid index, so the -1 markers have to be put back.
  cd_warm_route_reset_matching();
}

void cdrom_register_warm_route(int arm_lba, const u32* lbas, u32 count, int rate) {
  // A bad or surplus registration is ignored without a report; the count limit also keeps the copy
  // below inside lbas.
  if (arm_lba < 0 || !lbas || count < 1 || count > CDROM_WARM_ROUTE_ENTRIES_MAX) return;
  if (s_warm.count >= CDROM_WARM_ROUTES_MAX) return;
  WarmRoute& r = s_warm_routes[s_warm.count++];
  r.arm_lba = arm_lba;
  std::memcpy(r.lbas, lbas, count * sizeof(u32));
  r.count = s32(count);
  r.rate = clamp_rate(rate);
  s_warm.configured = 1;
  // Registering turns matching back on even after it was disabled, and the reset below drops a
  // match in progress.
  s_warm.enabled = 1;
  cd_warm_route_reset_matching();
}

void cdrom_warm_route_set_enabled(int on) {
  s_warm.enabled = on != 0;
  if (!s_warm.enabled) cd_warm_route_reset_matching();
}

bool cd_warm_route_active() { return s_warm.active != 0; }
s32 cd_warm_route_rate() {
  // Without an active route this yields 32 sectors per frame, not the rate of the first route.
  if (s_warm.route < 0 || u32(s_warm.route) >= s_warm.count) return kWarmRateDefault;
  return s_warm_routes[s_warm.route].rate;
}
void cd_warm_route_note_sector() { s_warm.sectors++; }

// Follows the guest's seek targets. With arm_lba 100 and entries 200, 300: target 100 arms, 200
// activates with next_entry 1, 300 moves it to 2, a repeated 300 changes nothing, and 400 resets
// the matcher and counts a mismatch.
void cd_warm_route_on_setloc(s32 target) {
  if (!s_warm.configured || !s_warm.enabled) return;
  // Arm positions are tested first, even during an active route, so one that also stands in a
  // route's list restarts the arming. That is not counted as a mismatch.
  for (u32 i = 0; i < s_warm.count; ++i) {
    if (s_warm_routes[i].arm_lba == target) {
      s_warm.armed = 1;
      s_warm.armed_lba = target;
      s_warm.active = 0;
      s_warm.route = -1;
      s_warm.next_entry = 0;
      s_warm.last_lba = target;
      return;
    }
  }
  if (s_warm.active) {
    const WarmRoute& r = s_warm_routes[s_warm.route];
    if (target == s_warm.last_lba) return;
    // After the last entry next_entry equals count, so the next new target ends the route through
    // the mismatch path below.
    if (s_warm.next_entry < r.count && u32(target) == r.lbas[s_warm.next_entry]) {
      s_warm.last_lba = target;
      s_warm.next_entry++;
      return;
    }
    cd_warm_route_reset_matching();
    s_warm.mismatches++;
    return;
  }
  if (s_warm.armed) {
    // Several routes may share an arm position; the first entry tells them apart, and the earliest
    // registered wins a tie.
    for (u32 i = 0; i < s_warm.count; ++i) {
      if (s_warm_routes[i].arm_lba == s_warm.armed_lba && s32(s_warm_routes[i].lbas[0]) == target) {
        s_warm.armed = 0;
        s_warm.armed_lba = -1;
        s_warm.active = 1;
        s_warm.route = s32(i);
        s_warm.next_entry = 1;
        s_warm.last_lba = target;
        s_warm.matches++;
        return;
      }
    }
    // An armed route gets one chance: the first target other than an arm position must be its
    // first entry.
    s_warm.armed = 0;
    s_warm.armed_lba = -1;
    s_warm.mismatches++;
  }
}

// Writes bare members without enclosing braces. The result is snprintf's, the length of the full
// text, so a value of size or more means the text was cut.
int cdrom_warm_route_stats_json(char* buf, int size) {
  if (!buf || size < 1) return 0;
  // With no active route the first registered one is described, while active_route still reports
  // -1.
  const WarmRoute* r = s_warm.active ? &s_warm_routes[s_warm.route] : (s_warm.count ? &s_warm_routes[0] : nullptr);
  return std::snprintf(
      buf, size_t(size),
      "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%u,\"active_route\":%d,\"arm_lba\":%d,"
      "\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,\"matches\":%llu,\"mismatches\":%llu,\"sectors\":%llu,"
      "\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
      s_warm.configured, s_warm.enabled, s_warm.armed, s_warm.active, s_warm.count, s_warm.active ? s_warm.route : -1,
      r ? r->arm_lba : -1, r ? r->count : 0, s_warm.next_entry, r ? r->rate : 0, (unsigned long long)s_warm.matches,
      (unsigned long long)s_warm.mismatches, (unsigned long long)s_warm.sectors,
      (unsigned long long)g_cd_counters.consumer_waits, (unsigned long long)g_cd_counters.consumer_wait_cycles);
}

// ---- periods and delays ----------------------------------------------------------

static s32 later_base() { return (g_cd.mode & CD_MODE_DOUBLE_SPEED) ? 225792 : 451584; }

// The order of the tests is the precedence: XA, then a warm route, then the divisor, and instant
// mode when the divisor is 0. A later double-speed sector with divisor 4 gives 225792 / 4 = 56448,
// unless the minimum is higher.
s32 cd_sector_period(bool first) {
  const bool ds = (g_cd.mode & CD_MODE_DOUBLE_SPEED) != 0;
  const s32 base = first ? s32(ds ? CD_SECTOR_CYCLES_1X : CD_FIRST_SECTOR_CYCLES_1X) : later_base();
  // XA streams play at the disc's own pace whatever the acceleration.
  if (g_cd.xa_active || (g_cd.mode & (CD_MODE_XA_ADPCM | CD_MODE_XA_FILTER))) return base;
  if (s_warm.active) return at_least_min(s64(CD_NTSC_FRAME_CYCLES) / cd_warm_route_rate());
  if (g_cd.speed_divisor != 0) return at_least_min(base / g_cd.speed_divisor);
  return at_least_min(instant_period());
}

// Divisor 2 turns the 30000 command delay into 15000, subject to the minimum. With divisor 0 the
// base is ignored, so commands, near seeks and far seeks then take the same time.
static s32 divided(s32 base) {
  if (g_cd.speed_divisor != 0) return at_least_min(base / g_cd.speed_divisor);
  return at_least_min(instant_period());
}

s32 cd_command_delay() { return g_cd.xa_active ? kCommandDelay : divided(kCommandDelay); }
s32 cd_seek_delay() { return divided(g_cd.far_seek ? kFarSeekDelay : kNearSeekDelay); }

// The position comes from the read head while reading, else from the last delivered sector if the
// status still shows activity. The speed divisor plays no part here.
s32 cd_pause_delay() {
  s64 lba;
  if (g_cd.reading)
    lba = cd_msf_to_lba(g_cd.read_m, g_cd.read_s, g_cd.read_f);
  else if (g_cd.status & (CD_STAT_READING | CD_STAT_PLAYING))
    lba = g_cd.delivered_lba;
  else
    return kIdleResponseDelay;
  if (lba < 0) lba = 0;
  // Grows with the position: LBA 4500 gives 1124584 + 42596 = 1167180 cycles at double speed and
  // 2334360 at single speed. Multiplying before dividing keeps the fraction for small positions.
  s64 d = kPauseBase + lba * 42596 / 4500;
  if (!(g_cd.mode & CD_MODE_DOUBLE_SPEED)) d *= 2;
  return s32(d);
}

// ---- read bursts ---------------------------------------------------------------

static PsxCdReadBurst s_bursts[CDROM_BURSTS_MAX];
// Counts bursts since the last clear, not those held: the newest sits at (total - 1) modulo the
// array size, and a new one overwrites the oldest once the array is full.
static u32 s_burst_total;

// Host time, used only for the burst log; guest timing must not depend on it.
static u64 monotonic_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return u64(ts.tv_sec) * 1000 + u64(ts.tv_nsec) / 1000000;
}

void cd_burst_note_sector() {
  const u32 frame = u32(s_frame_count);
  const u64 now_ms = monotonic_ms();
  PsxCdReadBurst* b = s_burst_total ? &s_bursts[(s_burst_total - 1) % CDROM_BURSTS_MAX] : nullptr;
  // A gap of up to CD_LOAD_TAIL_FRAMES still belongs to the same burst, so short pauses between
  // reads do not split a load.
  if (!b || frame > b->last_frame + CD_LOAD_TAIL_FRAMES) {
    b = &s_bursts[s_burst_total % CDROM_BURSTS_MAX];
    s_burst_total++;
    *b = PsxCdReadBurst{};
    b->first_frame = frame;
    b->first_ms = now_ms;
  }
  b->last_frame = frame;
  b->last_ms = now_ms;
  b->sectors++;
  // Overwritten per sector, so a burst reports the pace of its last one. A warm route bypasses the
  // divisor, hence the 0 below.
  b->rate = u32(s_warm.active ? cd_warm_route_rate() : g_cd.instant_rate);
  b->speed_divisor = s_warm.active ? 0 : u64(s64(g_cd.speed_divisor));
}

int cdrom_get_bursts(PsxCdReadBurst* out, int max) {
  if (!out || max <= 0) return 0;
  const u32 held = s_burst_total < CDROM_BURSTS_MAX ? s_burst_total : CDROM_BURSTS_MAX;
  const u32 n = u32(max) < held ? u32(max) : held;
  // Newest first: with a total of 5 and max 2, bursts number 4 and 3 are copied, counting from 0.
  for (u32 i = 0; i < n; ++i) out[i] = s_bursts[(s_burst_total - 1 - i) % CDROM_BURSTS_MAX];
  return int(n);
}

u32 cdrom_get_burst_total(void) { return s_burst_total; }

void cd_timing_clear() {
  std::memset(s_bursts, 0, sizeof s_bursts);
  s_burst_total = 0;
  cd_delay_counts_clear();
  g_cd.stall_acc = 0;
  g_cd.boost_vblanks = 0;
}

// XA streaming never counts as loading. Otherwise the tail after the last sector bridges the gaps
// between reads, and the 64-bit sum cannot wrap.
int cdrom_load_in_progress(void) {
  if (g_cd.xa_active) return 0;
  if (g_cd.reading) return 1;
  if (!s_burst_total) return 0;
  const PsxCdReadBurst& b = s_bursts[(s_burst_total - 1) % CDROM_BURSTS_MAX];
  return u64(s_frame_count) <= u64(b.last_frame) + CD_LOAD_TAIL_FRAMES ? 1 : 0;
}

// ---- device timing protocol -------------------------------------------------------

static bool consumer_waiting() {
  // An unacknowledged interrupt does not count as waiting while the DMA is already moving the
  // sector.
  return g_cd.data_ready_pending || (g_cd.irq_flags != 0 && !dma_cdrom_transfer_active());
}

// A passed deadline gives 0, and a very distant one stops at kNoEvent - 1 so it is not mistaken
// for no event.
static u32 until(u64 deadline) { return deadline > cd_now() ? u32(deadline - cd_now() > kNoEvent - 1 ? kNoEvent - 1 : deadline - cd_now()) : 0; }

u32 cdrom_cycles_to_irq(u32 mask) {
  if (!(mask & kCdMaskBit)) return kNoEvent;
  u32 best = kNoEvent;
  auto take = [&](u32 v) {
    if (v < best) best = v;
  };
  // An interrupt already raised is not pending any more.
  if ((g_cd.irq_flags & g_cd.irq_enable & 7) && !g_cd.raised) take(until(g_cd.present_deadline));
  // Once its time has passed, a second response is held only by unacknowledged flags. It is then
  // left out, because no number of cycles would release it.
  if (g_cd.second_pending) {
    if (cd_now() < g_cd.second_deadline)
      take(until(g_cd.second_deadline));
    else if (g_cd.irq_flags == 0)
      take(0);
  }
  // Once passed, a deferred data-ready waits for the acknowledge, not for time.
  if (g_cd.deferred_deadline && (cd_now() < g_cd.deferred_deadline || g_cd.irq_flags == 0))
    take(until(g_cd.deferred_deadline));
  // Mirrors the freeze in reading_step: a warm route's countdown stands still while the consumer
  // waits, so it predicts nothing.
  if (g_cd.reading && g_cd.sector_countdown > 0 && !(s_warm.active && consumer_waiting()))
    take(u32(g_cd.sector_countdown));
  return best;
}

static void reading_step(u32 cycles) {
  const bool waiting = consumer_waiting();
  // Unlike the stall below, this wait has no time limit.
  if (s_warm.active && waiting) {
    g_cd_counters.consumer_waits++;
    g_cd_counters.consumer_wait_cycles += cycles;
    return;
  }
  // Accelerated plain data reads hold still while the guest has not taken the
  // last sector, for at most one sector period, so a fast drive does not
  // overrun a slow consumer.
  if (!g_cd.xa_active && !(g_cd.mode & (CD_MODE_XA_FILTER | CD_MODE_WHOLE_SECTOR | CD_MODE_XA_ADPCM)) &&
      g_cd.speed_divisor != 1 && waiting && g_cd.stall_acc < later_base()) {
    g_cd.stall_acc += cycles;
    g_cd_counters.stalls++;
    g_cd_counters.stall_cycles += cycles;
    return;
  }
  // The clamp keeps a huge step from turning negative as s32, which would lengthen the countdown.
  g_cd.sector_countdown -= s32(cycles > 0x7FFFFFFF ? 0x7FFFFFFF : cycles);
  if (g_cd.sector_countdown > 0) return;
  // Zero or negative: the overshoot is taken off the next period so the average rate holds. A
  // countdown of 100 advanced by 150 leaves -50, and a period of 225792 becomes 225742.
  const s32 remaining = g_cd.sector_countdown;
  cd_sector_due(g_cd.irq_flags == 0);
  // Delivering the sector can end the read, and then no new deadline may be set.
  if (!g_cd.reading) return;
  s32 next = cd_sector_period(false) + remaining;
  // A step longer than a whole period delivers one sector and drops the remaining lag instead of
  // catching up.
  if (next < 1) next = cd_sector_period(false);
  g_cd.sector_countdown = next;
  g_cd.next_sector_deadline = cd_now() + u64(next);
}

// Nothing outstanding: no interrupt flag, lid change, second response, queued
// command, held data-ready, read, CD-DA play or pending end. Every step of the
// advance below would then return at its first test, so the idle drive skips them.
static bool drive_idle() {
  // Any new kind of outstanding work has to be added to this test, or cdrom_advance would skip it
  // on an otherwise idle drive.
  return (g_cd.irq_flags | g_cd.lid_open | g_cd.lid_irq_pending | g_cd.data_ready_pending) == 0 &&
         (g_cd.second_pending | g_cd.command_queued | g_cd.reading | g_cd.cdda_playing | g_cd.cdda_end_pending |
          g_cd.data_end_pending) == 0;
}

// The lid and present steps run again at the end, so what the read, CD-DA or pending ends raised
// in this call need not wait for the next one.
void cdrom_advance(u32 cycles) {
  if (drive_idle()) return;
  cd_lid_deliver_pending();
  cd_lid_step();
  cd_try_present();
  cd_deliver_second_response();
  cd_release_queued_command();
  cd_deliver_deferred_ready();
  if (g_cd.reading) reading_step(cycles);
  if (g_cd.cdda_playing) cd_cdda_advance(cycles);
  cd_deliver_pending_ends();
  cd_lid_deliver_pending();
  cd_lid_step();
  cd_try_present();
}

void cdrom_tick(void) { cdrom_advance(33868); }

// ---- post-load boost ------------------------------------------------------------

static bool probe_logging() {
  const char* e = std::getenv("PSX_POST_LOAD_PROBE");
  return e && e[0] == '1';
}

// Only shortens: deadlines already nearer than the cap stay as they are. XA reads are left out to
// keep their own pace.
static void apply_delay_caps(bool log) {
  const u64 cap = cd_now() + u64(CD_BOOST_CAP);
  if (g_cd.second_pending && g_cd.second_deadline > cap) {
    if (log)
      std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", g_cd.command,
                   int(g_cd.second_deadline - cd_now()), CD_BOOST_CAP);
    g_cd.second_deadline = cap;
  }
  if (g_cd.reading && !g_cd.xa_active && g_cd.sector_countdown > CD_BOOST_CAP) {
    if (log)
      std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", g_cd.sector_countdown, CD_BOOST_CAP);
    g_cd.sector_countdown = CD_BOOST_CAP;
    // The countdown and the absolute deadline describe the same moment and have to move together.
    g_cd.next_sector_deadline = cap;
  }
  if (g_cd.present_deadline > cap) g_cd.present_deadline = cap;
}

// Caps what is pending at once; cdrom_savestate_boost_vblank repeats it on the following vblanks,
// since new commands and sectors set fresh delays.
void cdrom_accelerate_after_savestate(void) {
  g_cd.boost_vblanks = CD_BOOST_VBLANKS;
  const bool log = probe_logging();
  apply_delay_caps(log);
  if (log)
    std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", CD_BOOST_VBLANKS,
                 CD_BOOST_CAP);
}

void cdrom_savestate_boost_vblank(void) {
  if (g_cd.boost_vblanks <= 0) return;
  apply_delay_caps(probe_logging());
  g_cd.boost_vblanks--;
}

// True during the boost while a second response is not yet due or a non-XA read is running.
int cdrom_savestate_cd_wait_active(void) {
  if (g_cd.boost_vblanks <= 0) return 0;
  if (g_cd.second_pending && cd_now() < g_cd.second_deadline) return 1;
  return (g_cd.reading && !g_cd.xa_active) ? 1 : 0;
}

u32 cdrom_savestate_boost_vblanks_remaining(void) { return u32(g_cd.boost_vblanks > 0 ? g_cd.boost_vblanks : 0); }

// The countdown is relative and stays valid in a restored state, so the absolute deadline is
// rebuilt from it and the current time.
void cdrom_resync_deadlines_after_restore(void) {
  if (g_cd.reading && g_cd.sector_countdown > 0)
    g_cd.next_sector_deadline = cd_now() + u64(g_cd.sector_countdown);
  else if (!g_cd.reading)
    g_cd.next_sector_deadline = 0;
  cd_lid_reset();
}
