// The CD-ROM controller's ports, FIFOs, interrupt flags with their
// acknowledge rules, and the command set with first and second responses.
#include <cstdio>
#include <cstring>

#include "core/event_ring.h"
#include "core/interrupts.h"
#include "devices/cdrom.h"
#include "devices/cdrom/cdrom_internal.h"
#include "devices/cdrom/disc_identity.h"
#include "devices/spu.h"

// Port reads and writes at four addresses, some further selected by a two-bit index, drive one
// global controller record. A command byte runs at once when no interrupt flag is set, otherwise
// it is queued; running it fills the response FIFO and sets a flag. Putting that flag on the
// interrupt line is a separate step that waits for a deadline and the enable mask. Commands that
// take time also leave a deadline for a second response. Acknowledging clears flags and then gives
// the second response, the queued command and the presentation their chance, in that order.
static CdromState make_initial_state() {
  CdromState s{};
  const u8 unity[4] = {0x80, 0x00, 0x00, 0x80};
  std::memcpy(s.vol_pending, unity, 4);
  std::memcpy(s.vol_applied, unity, 4);
  s.speed_divisor = 1;
  s.game_speed_divisor = 1;
  s.instant_rate = 32;
  // A negative position means none is known yet; cmd_setloc and cmd_getlocp then fall back from
  // the delivered sector to the Setloc target.
  s.setloc_lba = -1;
  s.delivered_lba = -1;
  s.xa_file = s.xa_channel = s.xa_coding = 0xFF;
  s.irq_enable = 0x1F;
  s.status = CD_STAT_SHELL_OPEN;
  return s;
}

CdromState g_cd = make_initial_state();

// The fourth byte of GetID's licence text, learned once per mount.
static char s_region_letter = 'A';

// Interrupt line of the CD-ROM in I_STAT.
constexpr u32 kCdIrqLine = 2;
constexpr u64 kInitDelay = 131072;
constexpr u64 kGetIdDelay = 33868;
constexpr u64 kReadTocDelay = 30000000;

void cd_lba_to_bcd_msf(s32 lba, u8 out[3]) {
  // LBA 0 lies 150 sectors, two seconds, into the disc, so it becomes 00:02:00 and -149 becomes
  // 00:00:01. Anything lower is reported as zero, which keeps a negative sum from wrapping in the
  // unsigned cast.
  if (lba < -149) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  cd_sectors_to_bcd_msf(u32(lba + 150), out);
}

bool cd_disc_ready() { return g_cd.disc != nullptr && !g_cd.lid_open; }

int cdrom_has_disc(void) { return cd_disc_ready() ? 1 : 0; }

// The old bytes stay in the array, but with position equal to length they can no longer be read.
void cd_response_clear() {
  g_cd.response_pos = 0;
  g_cd.response_len = 0;
}

// Bytes beyond the FIFO size are dropped, so the length never indexes past the array.
void cd_response_push(u8 byte) {
  if (g_cd.response_len < s32(CD_FIFO_BYTES)) g_cd.response[g_cd.response_len++] = byte;
}

// The new code replaces the old flags instead of being added to them. Clearing raised lets
// cd_try_present signal this response even if the one before it was already signalled.
void cd_set_irq(u8 irq) {
  g_cd.irq_flags = irq;
  g_cd.raised = 0;
  // Only compared for equality; a save state may carry any value, so it wraps.
  g_cd.response_seq = s32(u32(g_cd.response_seq) + 1u);
  g_cd.present_deadline = cd_now() + CD_RESPONSE_DELAY;
  event_ring_record_aux(PSX_EV_DEQ, PSX_EV_SRC_CD_IRQ, irq);
  cd_trace('I', irq);
}

// May be called at any time and as often as needed: raised ensures that one response triggers the
// line once. A call before the deadline does nothing, so a later call has to follow.
void cd_try_present() {
  if (g_cd.raised || !(g_cd.irq_flags & 7)) return;
  if (cd_now() < g_cd.present_deadline) return;
  // A masked flag stays set and not raised, so it can still be presented after the guest enables
  // it. Flags of 3 with an enable mask of 0x18 give 0 here and wait.
  if (!(g_cd.irq_enable & g_cd.irq_flags & 7)) {
    cd_trace('f', g_cd.irq_flags);
    return;
  }
  psx_irq_raise(kCdIrqLine, g_cd.irq_flags);
  g_cd.raised = 1;
  g_cd.raised_seq = g_cd.response_seq;
  event_ring_record(PSX_EV_ISTAT_RAISE, 2);
  cd_trace('F', g_cd.irq_flags);
  cd_timing_raised(g_cd.irq_flags);
}

// The status byte is copied at this moment; status changes made after the call do not show in this
// response.
static void respond_status(u8 irq) {
  cd_response_push(g_cd.status);
  cd_set_irq(irq);
}

// There is room for one second response, counted from now; cd_deliver_second_response picks its
// content from g_cd.command.
static void schedule_second(u64 delay) {
  g_cd.second_pending = 1;
  g_cd.second_marker = 1;
  g_cd.second_deadline = cd_now() + delay;
}

// Ends reading, CD-DA and XA playback and empties the SPU's CD input.
static void stop_all_playback() {
  cd_stop_reading();
  cd_cdda_stop();
  g_cd.xa_active = 0;
  spu_cd_audio_reset();
}

void cd_deliver_second_response() {
  // The first response must be acknowledged before the second may replace it, even when the
  // deadline has long passed.
  if (!g_cd.second_pending || cd_now() < g_cd.second_deadline || g_cd.irq_flags != 0) return;
  g_cd.second_pending = 0;
  cd_response_clear();
  switch (g_cd.command) {
    case 0x07:  // MotorOn
      g_cd.status |= CD_STAT_MOTOR;
      respond_status(CD_INT2);
      break;
    case 0x08:  // Stop
      // Bit 1 and the top three bits go. The first response kept bit 1, so a status of 0x82 reads
      // 0x02 there and 0x00 here.
      g_cd.status &= 0x1D;
      respond_status(CD_INT2);
      break;
    case 0x09:  // Pause
      g_cd.status &= 0xDF;
      respond_status(CD_INT2);
      break;
    case 0x0A:  // Init
    case 0x1E:  // ReadTOC
      respond_status(CD_INT2);
      break;
    case 0x15:  // SeekL
    case 0x16:  // SeekP
      g_cd.status = u8((g_cd.status & 0x9F) | CD_STAT_READING);
      g_cd.far_seek = 0;
      // cmd_seek has already copied the target into the read position, so the Setloc is used up.
      g_cd.setloc_pending = 0;
      respond_status(CD_INT2);
      break;
    case 0x1A:  // GetID
      if (!cd_disc_ready()) {
        cd_response_push(g_cd.status | CD_STAT_ID_ERROR);
        cd_response_push(0x80);
        cd_set_irq(CD_INT5);
      } else {
        const u8 id[8] = {g_cd.status, 0x00, 0x20, 0x00, 'S', 'C', 'E', u8(s_region_letter)};
        for (u8 b : id) cd_response_push(b);
        cd_set_irq(CD_INT2);
      }
      break;
    case 0x06:  // ReadN
    case 0x1B:  // ReadS
      if (g_cd.reading && cd_read_next_sector()) {
        cd_response_push(g_cd.status);
        cd_make_newest_current();
        cd_set_irq(CD_INT1);
      }
      break;
    default:
      break;
  }
  cd_command_log("DONE", g_cd.command, nullptr, 0);
  cd_try_present();
}

// ---- commands ------------------------------------------------------------------

static void cmd_getstat() {
  g_cd.status |= cd_disc_ready() ? CD_STAT_MOTOR : CD_STAT_SHELL_OPEN;
  respond_status(CD_INT3);
  // The latch is dropped after the response was built, so the first Getstat after the lid closes
  // still reports an open shell and the next one does not.
  if (!g_cd.lid_open && g_cd.shell_latch) {
    g_cd.shell_latch = 0;
    g_cd.status &= u8(~CD_STAT_SHELL_OPEN);
  }
}

static void cmd_setloc(const u8* p, s32 n) {
  // With fewer than three parameters the old target stays, yet the command is still acknowledged
  // as usual.
  if (n >= 3) {
    g_cd.setloc_m = u8(cd_from_bcd(p[0]));
    g_cd.setloc_s = u8(cd_from_bcd(p[1]));
    g_cd.setloc_f = u8(cd_from_bcd(p[2]));
    const s32 target = cd_msf_to_lba(g_cd.setloc_m, g_cd.setloc_s, g_cd.setloc_f);
    // The distance is measured from the last sector read, or from the previous target when no
    // sector has been read.
    const s32 reference = g_cd.delivered_lba >= 0 ? g_cd.delivered_lba : g_cd.setloc_lba;
    const s32 distance = reference - target;
    // Up to 16 sectors either way count as near: from 1000, a target of 1016 is near and 1017 is
    // far.
    g_cd.far_seek = (distance < -16 || distance > 16) ? 1 : 0;
    g_cd.setloc_lba = target;
    g_cd.setloc_pending = 1;
    cd_warm_route_on_setloc(target);
  }
  respond_status(CD_INT3);
}

static void cmd_read() {
  if (!cd_disc_ready()) {
    // The error bit goes into the response byte only; g_cd.status keeps its value.
    cd_response_push(g_cd.status | CD_STAT_ERROR);
    cd_set_irq(CD_INT5);
    return;
  }
  // The read position names the next sector, not the last one. After 00:02:00 has been read, a
  // Setloc to 00:02:01 matches it and the running stream goes on without a restart.
  const bool moved = g_cd.setloc_pending && (g_cd.read_m != g_cd.setloc_m || g_cd.read_s != g_cd.setloc_s ||
                                             g_cd.read_f != g_cd.setloc_f);
  if (!g_cd.reading || moved)
    cd_start_read();
  else
    g_cd.setloc_pending = 0;
  // Comes after cd_start_read, which sets the reading bit, so the first response already shows it.
  respond_status(CD_INT3);
}

static void cmd_play(const u8* p, s32 n) {
  if (!cd_disc_ready()) {
    cd_response_push(g_cd.status | CD_STAT_ERROR);
    cd_set_irq(CD_INT5);
    return;
  }
  IsoDisc* disc = g_cd.disc;
  const s32 given = n >= 1 ? s32(cd_from_bcd(p[0])) : 0;
  const s32 count = s32(iso_cdda_track_count(disc));
  s32 track = given;
  // Track 0 or no parameter means the track is looked up from the Setloc position. On a disc
  // without listed tracks it stays 0 and nothing is started.
  if (track == 0 && count >= 1) {
    s32 pos = g_cd.setloc_lba;
    if (pos < 0) pos = cd_msf_to_lba(g_cd.setloc_m, g_cd.setloc_s, g_cd.setloc_f);
    if (pos < 0) pos = 0;
    if (u32(pos) >= iso_cdda_track_pregap_lba(disc, 1)) {
      track = count;
      // A pregap belongs to the track it precedes. With pregaps at 0, 1000 and 2000, position 1500
      // fails the test for t = 1, passes it for t = 2 and gives track 2; 2500 passes none and
      // keeps the last track.
      for (s32 t = 1; t < count; ++t) {
        if (u32(pos) < iso_cdda_track_pregap_lba(disc, t + 1)) {
          track = t;
          break;
        }
      }
    }
  }
  bool plays = false;
  if (track != 0) {
    if (track >= 1 && track <= count && iso_cdda_track_is_audio(disc, track)) {
      plays = true;
    } else if (given != 0) {
      // Only a track named by the guest is refused; a looked-up track without audio falls through.
      // Returning here leaves a running read untouched.
      cd_response_push(g_cd.status | CD_STAT_ERROR);
      cd_response_push(0x10);
      cd_set_irq(CD_INT5);
      return;
    }
  }
  cd_stop_reading();
  if (plays) {
    spu_cd_audio_reset();
    cd_cdda_start(track, iso_cdda_track_start_lba(disc, track));
  }
  // Bits 5 and 6 are cleared and bits 7 and 1 set, so 0x22 becomes 0x82.
  g_cd.status = u8((g_cd.status & 0x1F) | 0x82);
  respond_status(CD_INT3);
}

static void cmd_seek() {
  if (!cd_disc_ready()) {
    cd_response_push(g_cd.status | CD_STAT_ERROR | CD_STAT_SEEK_ERROR);
    cd_set_irq(CD_INT5);
    return;
  }
  stop_all_playback();
  // The read position moves at once, while the second response reports the arrival after the seek
  // delay. A read issued in between cancels that response.
  g_cd.read_m = g_cd.setloc_m;
  g_cd.read_s = g_cd.setloc_s;
  g_cd.read_f = g_cd.setloc_f;
  g_cd.status = u8((g_cd.status & 0x3F) | CD_STAT_SEEKING);
  respond_status(CD_INT3);
  const s32 delay = cd_seek_delay();
  cd_count_delay(CD_DELAY_SEEK, delay);
  schedule_second(u64(delay));
}

static void cmd_getlocl() {
  // Before the first sector has arrived, the position about to be read stands in for it.
  const s32 lba = g_cd.delivered_lba >= 0 ? g_cd.delivered_lba : cd_msf_to_lba(g_cd.read_m, g_cd.read_s, g_cd.read_f);
  u8 msf[3];
  cd_lba_to_bcd_msf(lba, msf);
  // These eight bytes carry no status in front. A header mode of 0, which cd_read_next_sector
  // leaves when no raw sector could be read, is reported as 2.
  const u8 r[8] = {msf[0], msf[1], msf[2], u8(g_cd.last_hdr_mode ? g_cd.last_hdr_mode : 2),
                   g_cd.last_file, g_cd.last_channel, g_cd.last_submode, g_cd.last_coding};
  for (u8 b : r) cd_response_push(b);
  cd_set_irq(CD_INT3);
}

static void cmd_getlocp() {
  s32 pos, base = 0, track = 1;
  if (g_cd.cdda_playing) {
    pos = g_cd.cdda_lba;
    track = g_cd.cdda_track;
    base = s32(iso_cdda_track_start_lba(g_cd.disc, track));
  } else if (g_cd.reading) {
    // While reading this is the next sector to be read, whereas cmd_getlocl reports the last one.
    pos = cd_msf_to_lba(g_cd.read_m, g_cd.read_s, g_cd.read_f);
  } else {
    pos = g_cd.delivered_lba >= 0 ? g_cd.delivered_lba : g_cd.setloc_lba;
  }
  s32 rel = pos - base;
  // A position ahead of the track start would turn into a huge unsigned count, so it is held at 0.
  if (rel < 0) rel = 0;
  u8 rel_msf[3], abs_msf[3];
  // The relative time has no 150-sector offset, the absolute one does. Position 4500 in a track
  // starting at 4425 gives 00:01:00 relative and 01:02:00 absolute.
  cd_sectors_to_bcd_msf(u32(rel), rel_msf);
  cd_lba_to_bcd_msf(pos, abs_msf);
  const u8 r[8] = {cd_bcd(u32(track)), 0x01, rel_msf[0], rel_msf[1], rel_msf[2], abs_msf[0], abs_msf[1], abs_msf[2]};
  for (u8 b : r) cd_response_push(b);
  cd_set_irq(CD_INT3);
}

// The caller must make sure that a disc is mounted; cmd_gettd does so before calling.
u32 cd_gettd_lba(const u8* p, s32 n) {
  // The count is tested first because the parameter buffer may still hold bytes of an earlier
  // command. Both 0 and 0xAA ask for the end of the disc.
  if (n < 1 || p[0] == 0 || p[0] == 0xAA) return iso_cdda_sector_count(g_cd.disc);
  return iso_cdda_track_start_lba(g_cd.disc, s32(cd_from_bcd(p[0])));
}

static void cmd_gettd(const u8* p, s32 n) {
  if (!cd_disc_ready()) {
    cd_response_push(g_cd.status | CD_STAT_ERROR);
    cd_response_push(0x80);
    cd_set_irq(CD_INT5);
    return;
  }
  u8 msf[3];
  // The frame part is computed but not sent: LBA 0 answers with minute 00 and second 02.
  cd_sectors_to_bcd_msf(cd_gettd_lba(p, n) + 150, msf);
  cd_response_push(g_cd.status);
  cd_response_push(msf[0]);
  cd_response_push(msf[1]);
  cd_set_irq(CD_INT3);
}

// Works on the caller's copy of the parameters. Each case pushes its response bytes before setting
// the flag, and schedules a second response only after the first.
static void run_command(u8 cmd, const u8* p, s32 n) {
  switch (cmd) {
    case 0x01:
      return cmd_getstat();
    case 0x02:
      return cmd_setloc(p, n);
    case 0x03:
      return cmd_play(p, n);
    case 0x06:
    case 0x1B:
      return cmd_read();
    case 0x07:  // MotorOn
      if (g_cd.status & CD_STAT_MOTOR) {
        cd_response_push(g_cd.status | CD_STAT_ERROR);
        cd_response_push(0x20);
        cd_set_irq(CD_INT5);
        return;
      }
      respond_status(CD_INT3);
      {
        const s32 delay = cd_command_delay();
        cd_count_delay(CD_DELAY_MOTOR, delay);
        schedule_second(u64(delay));
      }
      return;
    case 0x08: {  // Stop
      stop_all_playback();
      g_cd.status &= 0x1F;
      respond_status(CD_INT3);
      const s32 delay = cd_command_delay();
      cd_count_delay(CD_DELAY_STOP, delay);
      schedule_second(u64(delay));
      return;
    }
    case 0x09: {  // Pause: the delay depends on where the head was
      const s32 delay = cd_pause_delay();
      // The delay has to be taken first, since this call zeroes the reading flag and the sector
      // countdown.
      stop_all_playback();
      g_cd.status &= 0x5F;
      respond_status(CD_INT3);
      cd_count_delay(CD_DELAY_PAUSE, delay);
      schedule_second(u64(delay));
      return;
    }
    case 0x0A:  // Init
      stop_all_playback();
      cd_xa_reset_stream();
      // The drive comes back reading whole sectors at single speed, whatever
      // Setmode chose before.
      g_cd.mode = CD_MODE_WHOLE_SECTOR;
      g_cd.status = cd_disc_ready() ? CD_STAT_MOTOR : CD_STAT_SHELL_OPEN;
      respond_status(CD_INT3);
      schedule_second(kInitDelay);
      return;
    case 0x0B:
      g_cd.mute = 1;
      return respond_status(CD_INT3);
    case 0x0C:
      g_cd.mute = 0;
      return respond_status(CD_INT3);
    case 0x0D:  // Setfilter
      if (n >= 2) {
        g_cd.filter_file = p[0];
        g_cd.filter_channel = p[1];
        cd_xa_reset_stream();
      }
      return respond_status(CD_INT3);
    case 0x0E:  // Setmode
      if (n >= 1) {
        g_cd.mode = p[0];
        // Switching XA decoding off also discards audio already under way; a mode that keeps the
        // bit leaves the stream running.
        if (!(g_cd.mode & CD_MODE_XA_ADPCM)) {
          cd_xa_reset_stream();
          spu_cd_audio_reset();
        }
      }
      return respond_status(CD_INT3);
    case 0x0F: {  // Getparam
      const u8 r[5] = {g_cd.status, g_cd.mode, 0x00, g_cd.filter_file, g_cd.filter_channel};
      for (u8 b : r) cd_response_push(b);
      return cd_set_irq(CD_INT3);
    }
    case 0x10:
      return cmd_getlocl();
    case 0x11:
      return cmd_getlocp();
    case 0x13: {  // GetTN
      // Without a disc, or with an empty track list, one track is reported. The number goes out as
      // BCD, so 12 tracks read as 0x12.
      u32 last = g_cd.disc ? iso_cdda_track_count(g_cd.disc) : 1;
      if (last < 1) last = 1;
      cd_response_push(g_cd.status);
      cd_response_push(0x01);
      cd_response_push(cd_bcd(last));
      return cd_set_irq(CD_INT3);
    }
    case 0x14:
      return cmd_gettd(p, n);
    case 0x15:
    case 0x16:
      return cmd_seek();
    case 0x19:  // Test
      // Subcommand 0x20 returns four fixed bytes; other subcommands answer with the status alone.
      if (n >= 1 && p[0] == 0x20) {
        const u8 r[4] = {0x94, 0x09, 0x19, 0xC0};
        for (u8 b : r) cd_response_push(b);
        return cd_set_irq(CD_INT3);
      }
      return respond_status(CD_INT3);
    case 0x1A:  // GetID
      respond_status(CD_INT3);
      return schedule_second(kGetIdDelay);
    case 0x1E:  // ReadTOC
      respond_status(CD_INT3);
      return schedule_second(kReadTocDelay);
    default:
      cd_response_push(g_cd.status | CD_STAT_ERROR);
      return cd_set_irq(CD_INT5);
  }
}

static void issue_command(u8 cmd) {
  cd_trace('C', cmd);
  event_ring_record_aux(PSX_EV_ENQ, PSX_EV_SRC_CD_COMMAND, cmd);
  if (g_cd.second_pending) {
    // The new command wins over a pending second response.
    cd_trace('X', g_cd.command);
    // The second response is chosen by g_cd.command, so it must be dropped before that field
    // changes below.
    g_cd.second_pending = 0;
  }
  u8 params[CD_FIFO_BYTES];
  const s32 n = g_cd.param_count;
  std::memcpy(params, g_cd.params, CD_FIFO_BYTES);
  cd_response_clear();
  // Set before the command runs, because cd_start_read copies it into read_command.
  g_cd.command = cmd;
  run_command(cmd, params, n);
  cd_command_record('C', cmd, params, n);
  cd_command_log("ISSUE", cmd, params, n);
  // The parameters are used up whatever the outcome, so the next command starts with an empty
  // FIFO.
  g_cd.param_count = 0;
  cd_try_present();
}

void cd_release_queued_command() {
  if (!g_cd.command_queued || g_cd.irq_flags != 0) return;
  // Cleared before issuing, so the queued command is run once.
  g_cd.command_queued = 0;
  std::memcpy(g_cd.params, g_cd.queued_params, CD_FIFO_BYTES);
  g_cd.param_count = g_cd.queued_count;
  issue_command(g_cd.queued_command);
}

static void write_command(u8 cmd) {
  if (g_cd.irq_flags == 0) return issue_command(cmd);
  // One command waits while an interrupt is unacknowledged; a later one replaces it.
  cd_trace('Q', cmd);
  g_cd.queued_command = cmd;
  std::memcpy(g_cd.queued_params, g_cd.params, CD_FIFO_BYTES);
  g_cd.queued_count = g_cd.param_count;
  // The queue owns its own copy now, and the guest can fill the FIFO afresh for a further command.
  g_cd.param_count = 0;
  g_cd.command_queued = 1;
  cd_command_record('Q', cmd, g_cd.queued_params, g_cd.queued_count);
  cd_command_log("QUEUE", cmd, g_cd.queued_params, g_cd.queued_count);
}

static void acknowledge(u8 v) {
  const u8 old = g_cd.irq_flags;
  const u8 acked = v & 0x1F;
  // Writing a 1 clears that flag: with flags at 3, a write of 1 leaves 2 and a write of 7 leaves
  // 0.
  g_cd.irq_flags = u8(old & ~acked);
  // Holds only when this write cleared the last flag, not when there was nothing to clear or a
  // flag remains.
  if ((old & 0x1F) && !((old & 0x1F) & ~acked)) {
    g_cd.raised = 0;
    cd_lid_deliver_pending();
  }
  if (v & 0x40) g_cd.param_count = 0;
  // The wait for a deferred sector starts once the flags are clear; a deadline already running is
  // not pushed back.
  if (g_cd.data_ready_pending && !g_cd.deferred_deadline && g_cd.irq_flags == 0)
    g_cd.deferred_deadline = cd_now() + CD_DEFERRED_READY_DELAY;
  // The order decides who wins. A second response that is due sets a flag and keeps the queued
  // command waiting; one that is not yet due is cancelled when the queued command is issued.
  cd_deliver_second_response();
  cd_release_queued_command();
  cd_try_present();
}

u32 cdrom_read(u32 address) {
  u8 v = 0;
  switch (address & 3) {
    case 0:
      v = g_cd.index;
      // Bits 3 and 4 mean parameter FIFO empty and not full. With index 1, no parameters and
      // nothing to read, the port gives 0x19.
      if (g_cd.param_count == 0) v |= 0x08;
      if (g_cd.param_count < s32(CD_FIFO_BYTES)) v |= 0x10;
      if (g_cd.response_pos < g_cd.response_len) v |= 0x20;
      if ((g_cd.request & 0x80) && cd_data_fifo_has_data()) v |= 0x40;
      if (g_cd.command_queued) v |= 0x80;
      break;
    case 1:
      // Each read consumes a byte; an empty FIFO reads as 0.
      if (g_cd.response_pos < g_cd.response_len) v = g_cd.response[g_cd.response_pos++];
      break;
    case 2:
      v = cd_data_fifo_read();
      break;
    case 3:
      // An odd index shows the flags with the top three bits set, so flag 3 reads as 0xE3; an even
      // one shows the enable mask.
      v = (g_cd.index & 1) ? u8(g_cd.irq_flags | 0xE0) : g_cd.irq_enable;
      break;
  }
  cd_trace('R', v, address, 1);
  return v;
}

void cdrom_write(u32 address, u32 value) {
  const u8 v = u8(value);
  cd_trace('W', v, address, 1);
  const u8 i = g_cd.index;
  switch (address & 3) {
    case 0:
      g_cd.index = v & 3;
      break;
    case 1:
      if (i == 0) write_command(v);
      else if (i == 3) g_cd.vol_pending[3] = v;
      break;
    case 2:
      if (i == 0) {
        // Parameters beyond the FIFO size are dropped.
        if (g_cd.param_count < s32(CD_FIFO_BYTES)) g_cd.params[g_cd.param_count++] = v;
      } else if (i == 1) {
        g_cd.irq_enable = v & 0x1F;
      } else if (i == 2) {
        g_cd.vol_pending[0] = v;
      } else {
        g_cd.vol_pending[2] = v;
      }
      break;
    case 3:
      if (i == 0) {
        g_cd.request = v;
        // Taking the request bit away rewinds the sector, so the next request reads it from its
        // first byte.
        if (!(v & 0x80)) cd_data_fifo_rewind();
      } else if (i == 1) {
        acknowledge(v);
      } else if (i == 2) {
        g_cd.vol_pending[1] = v;
      } else if (v & 0x20) {
        // The four volumes are collected one by one and take effect together, when bit 5 is
        // written.
        std::memcpy(g_cd.vol_applied, g_cd.vol_pending, 4);
      }
      break;
  }
}

// Mounting (also used by the disc roster).
void cd_mount(const char* path) {
  // The old disc is closed before the new one is opened, so a path that cannot be opened leaves no
  // disc mounted.
  if (g_cd.disc) iso_close(g_cd.disc);
  g_cd.disc = iso_open(path);
  s_region_letter = g_cd.disc ? TrelvanV4::disc_region_letter(g_cd.disc) : 'A';
}

// Resets the controller but carries the mounted disc and the volumes over; a null path keeps that
// disc. The disc pointer is restored before cd_mount so that the old disc gets closed, and the
// status is set after it because it depends on the result.
void cdrom_init(const char* path) {
  IsoDisc* disc = g_cd.disc;
  u8 pending[4], applied[4];
  std::memcpy(pending, g_cd.vol_pending, 4);
  std::memcpy(applied, g_cd.vol_applied, 4);
  g_cd = make_initial_state();
  std::memcpy(g_cd.vol_pending, pending, 4);
  std::memcpy(g_cd.vol_applied, applied, 4);
  g_cd.disc = disc;
  if (path) cd_mount(path);
  g_cd.status = cd_disc_ready() ? CD_STAT_MOTOR : CD_STAT_SHELL_OPEN;
  cd_ring_reset();
  cd_warm_routes_clear();
  cd_timing_clear();
  cd_counters_clear();
  cd_diagnostic_rings_clear();
  cd_lid_reset();
  spu_cd_audio_reset();
  cd_trace('N', cd_disc_ready() ? 1 : 0);
}
