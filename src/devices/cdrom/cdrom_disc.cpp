// The drive's lid and the multi-disc roster: a disc swap or forced reinsert
// opens the lid for two seconds with its INT5 notice, then closes it with the
// new disc (or none) and a shell-open status reported once.
#include <cstdio>
#include <cstring>

#include "devices/cdrom.h"
#include "devices/cdrom/cdrom_internal.h"
#include "devices/spu.h"
#include "frontend/host_osd.h"
#include "state/netplay_hooks.h"
#include "state/rewind.h"
#include "state/savestate_slots.h"

constexpr u32 kRosterPathBytes = 1024;  // a path of at most 1023 characters
constexpr int kDiscNoticeMs = 6000;     // read over the game's own screens

static char s_disc_roster[CDROM_ROSTER_MAX][kRosterPathBytes];
static u32 s_roster_count;
static u32 s_selected;

void cd_lid_reset() {
  g_cd.lid_open = 0;
  g_cd.shell_latch = 0;
  g_cd.lid_irq_pending = 0;
  g_cd.lid_close_deadline = 0;
}

void cd_lid_deliver_pending() {
  if (!g_cd.lid_irq_pending || g_cd.irq_flags != 0) return;
  g_cd.lid_irq_pending = 0;
  cd_response_clear();
  cd_response_push(0x11);
  cd_response_push(0x08);
  cd_set_irq(CD_INT5);
  cd_try_present();
}

void cd_lid_step() {
  if (!g_cd.lid_open || g_cd.lid_irq_pending || cd_now() < g_cd.lid_close_deadline) return;
  g_cd.lid_open = 0;
  g_cd.status = u8((g_cd.status & 0x1E) | (g_cd.disc ? CD_STAT_MOTOR : 0) | CD_STAT_SHELL_OPEN);
  cd_trace('w', g_cd.disc ? 1 : 0);
}

static void open_lid() {
  cd_stop_reading();
  cd_cdda_stop();
  cd_xa_reset_stream();
  spu_cd_audio_reset();
  g_cd.data_ready_pending = 0;
  g_cd.deferred_deadline = 0;
  g_cd.status = 0x11;
  g_cd.lid_open = 1;
  g_cd.shell_latch = 1;
  g_cd.lid_close_deadline = cd_now() + CD_LID_OPEN_CYCLES;
  g_cd.lid_irq_pending = 1;
  cd_trace('O', u32(CD_LID_OPEN_CYCLES));
  cd_lid_deliver_pending();
}

void debug_force_cd_reinsert(void) { open_lid(); }

void cdrom_disc_roster_set(const char* const* paths, int count, int selected) {
  std::memset(s_disc_roster, 0, sizeof s_disc_roster);
  s_roster_count = 0;
  s_selected = 0;
  if (!paths || count < 1) return;
  const int n = count < int(CDROM_ROSTER_MAX) ? count : int(CDROM_ROSTER_MAX);
  for (int i = 0; i < n; ++i) {
    if (!paths[i]) continue;
    const size_t len = std::strlen(paths[i]);
    // A path too long to keep is refused, but its place stays (an empty
    // entry that cannot be selected): the discs after it keep their numbers,
    // so the selected number and a later swap still name the disc meant.
    if (len >= kRosterPathBytes) {
      std::fprintf(stderr, "cdrom: disc %u of the roster refused: its path has %zu characters (at most %u)\n",
                   s_roster_count + 1, len, kRosterPathBytes - 1);
      ++s_roster_count;
      continue;
    }
    std::memcpy(s_disc_roster[s_roster_count++], paths[i], len + 1);
  }
  if (selected > 0 && u32(selected) <= s_roster_count && s_disc_roster[selected - 1][0]) s_selected = u32(selected);
}

u32 cdrom_disc_roster_count(void) { return s_roster_count; }

const char* cdrom_disc_roster_path(int n) {
  if (n < 1 || u32(n) > s_roster_count) return nullptr;
  return s_disc_roster[n - 1];
}

u32 cdrom_disc_selected(void) { return s_selected; }

int cdrom_disc_select(int n) {
  const char* path = cdrom_disc_roster_path(n);
  if (!path || !path[0]) return 0;
  open_lid();
  cd_mount(path);
  rewind_disc_changed();
  if (!g_cd.disc) {
    // The lid closes on an empty drive: the player hears it, and the slots
    // offered are the empty drive's, not the old disc's.
    s_selected = 0;
    savestate_set_disc_scope(s_roster_count >= 2 ? SAVESTATE_DISC_EMPTY_DRIVE : 0);
    char text[kOsdTextMax + 1];
    std::snprintf(text, sizeof text, "Disc %d could not be opened: the drive is empty", n);
    host_osd_push_notice(text, kDiscNoticeMs);
    std::fprintf(stderr, "cdrom: disc %d (%s) could not be opened; the drive is empty\n", n, path);
    return 0;
  }
  cd_ring_reset();
  g_cd.request &= 0x7F;
  g_cd.delivered_lba = -1;
  g_cd.setloc_lba = -1;
  g_cd.last_delivered_len = 0;
  cd_warm_route_reset_matching();
  s_selected = u32(n);
  cd_trace('M', 1, u32(n));
  savestate_set_disc_scope(s_roster_count >= 2 ? n : 0);
  return 1;
}

u32 cdrom_mounted_sector_count(void) { return g_cd.disc ? iso_sector_count(g_cd.disc) : 0; }
u32 cdrom_mounted_track_count(void) { return g_cd.disc ? iso_track_count(g_cd.disc) : 0; }
