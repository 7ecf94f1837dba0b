// Sector streaming: the 8-slot sector ring behind the data port and DMA
// channel 3, reading one sector at the read position, the XA decision with
// its filter, end of file, delivery and the deferred data-ready interrupt.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dma.h"
#include "core/event_ring.h"
#include "core/interrupts.h"
#include "devices/cdrom.h"
#include "devices/cdrom/cdrom_internal.h"
#include "devices/spu.h"
#include "frontend/frontend_hooks.h"

// Sectors read from the disc are filled into a ring, while the data port and DMA consume one slot
// that is selected separately from the newest. cd_start_read empties the ring and sets the first
// deadline; cd_sector_due then reads a sector and either announces it at once or, while an
// interrupt flag is still set, leaves it to cd_deliver_deferred_ready. Audio sectors may go to the
// XA decoder instead of the ring. Both paths share the read position and mode in g_cd.
static CdSlot s_sector_ring[CD_RING_SLOTS];
static u32 s_ring_write;  // slot filled last
static u32 s_ring_read;   // slot the data port and DMA read

// The last sector read, for diagnostics.
static u8 s_last_sector[CD_SLOT_BYTES];
static s32 s_last_sector_len;
static u32 s_last_sector_frame;

void cd_ring_reset() {
  // Setting size and position to 0 is enough to empty a slot; its old bytes stay but cannot be
  // reached.
  for (CdSlot& s : s_sector_ring) s.size = s.pos = 0;
  s_ring_write = s_ring_read = 0;
  std::memset(s_last_sector, 0, sizeof s_last_sector);
  s_last_sector_len = 0;
  s_last_sector_frame = 0;
}

const CdSlot& cd_current_slot() { return s_sector_ring[s_ring_read]; }
const u8* cd_last_sector_bytes() { return s_last_sector; }
u32 cd_last_sector_frame() { return s_last_sector_frame; }

// The given slot becomes slot 0 and is both newest and current, while the others are empty. The
// caller must have checked its size and position.
void cd_ring_restore(const CdSlot& current, const u8* last_sector, s32 last_len, u32 last_frame) {
  for (CdSlot& s : s_sector_ring) s.size = s.pos = 0;
  s_sector_ring[0] = current;
  s_ring_write = s_ring_read = 0;
  std::memcpy(s_last_sector, last_sector, sizeof s_last_sector);
  s_last_sector_len = last_len;
  s_last_sector_frame = last_frame;
}

u32 cd_newest_slot() { return s_ring_write; }
// The mask wraps any number into the ring and relies on the slot count being a power of two: with
// 8 slots, 9 selects slot 1.
void cd_make_slot_current(u32 slot) { s_ring_read = slot & (CD_RING_SLOTS - 1); }
void cd_make_newest_current() { s_ring_read = s_ring_write; }

void cd_ring_slot_info(s32* size, s32* pos, u32* unread) {
  const CdSlot& s = s_sector_ring[s_ring_read];
  *size = s.size;
  *pos = s.pos;
  *unread = s.pos < s.size ? 1 : 0;
}

static bool current_has(s32 bytes) {
  const CdSlot& s = s_sector_ring[s_ring_read];
  return s.size - s.pos >= bytes;
}

static void note_underrun() {
  const CdSlot& s = s_sector_ring[s_ring_read];
  // An empty slot counts as an underrun only if a different slot has been filled since; reading
  // with nothing newer waiting does not count.
  if (s.pos >= s.size && s_ring_read != s_ring_write) g_cd_counters.underruns++;
}

int cd_data_fifo_has_data() { return current_has(1) ? 1 : 0; }

u8 cd_data_fifo_read() {
  CdSlot& s = s_sector_ring[s_ring_read];
  // Without the request bit, or past the end of the sector, the port gives 0 and the position
  // stays.
  if (!(g_cd.request & 0x80) || s.pos >= s.size) {
    note_underrun();
    return 0;
  }
  return s.data[s.pos++];
}

// The sector itself is kept, so it can be read again from the start.
void cd_data_fifo_rewind() { s_sector_ring[s_ring_read].pos = 0; }

int cdrom_dma_ready(void) {
  // DMA moves whole words, so one to three leftover bytes do not count as ready.
  if ((g_cd.request & 0x80) && current_has(4)) return 1;
  note_underrun();
  return 0;
}

static bool dma_trace_on() {
  // The environment is looked up on the first call and the answer kept, so later changes have no
  // effect.
  static const int on = [] {
    const char* e = std::getenv("PSX_CD_DMA_TRACE");
    return e && e[0] != '0' ? 1 : 0;
  }();
  return on != 0;
}

u32 cdrom_dma_read(void) {
  if (!(g_cd.request & 0x80) || !current_has(4)) return 0;
  CdSlot& s = s_sector_ring[s_ring_read];
  const u8* p = s.data + s.pos;
  // Little-endian, lowest address first: bytes 01 02 03 04 give 0x04030201.
  const u32 word = u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
  s.pos += 4;
  if (dma_trace_on()) cd_trace('D', word, 0, 4);
  return word;
}

u32 cdrom_dma_sector_word_count(void) {
  const s32 size = s_sector_ring[s_ring_read].size;
  // With no sector in the slot, the size is taken from what the current mode would deliver.
  const u32 bytes = size > 0 ? u32(size) : ((g_cd.mode & CD_MODE_WHOLE_SECTOR) ? CD_SLOT_BYTES : CD_USER_BYTES);
  // Rounds up to whole words: 2048 bytes give 512, 2049 would give 513.
  return (bytes + 3) / 4;
}

int cdrom_xa_stream_active(void) { return g_cd.xa_active; }
int cdrom_fmv_stream_pending(void) {
  return g_cd.xa_active || (g_cd.reading && (g_cd.mode & (CD_MODE_XA_FILTER | CD_MODE_WHOLE_SECTOR | CD_MODE_XA_ADPCM)));
}
int cdrom_data_read_active(void) { return g_cd.reading && !g_cd.xa_active; }
s32 cdrom_get_delivered_lba(void) { return g_cd.delivered_lba; }
s32 cdrom_get_setloc_lba(void) { return g_cd.setloc_lba; }

// Stops further sectors and drops a deferred interrupt, but leaves the ring alone, so a sector
// already delivered can still be read. The status bits are left to the caller.
void cd_stop_reading() {
  g_cd.reading = 0;
  g_cd.sector_countdown = 0;
  g_cd.next_sector_deadline = 0;
  g_cd.data_ready_pending = 0;
  g_cd.deferred_deadline = 0;
}

static bool bisect_log_on() {
  static const int on = [] {
    const char* e = std::getenv("PSX_RB_CD_BISECT");
    return e && e[0] != '0' ? 1 : 0;
  }();
  return on != 0;
}

void cd_start_read() {
  cd_cdda_stop();
  for (CdSlot& s : s_sector_ring) s.size = s.pos = 0;
  s_ring_write = s_ring_read = 0;
  // The guest has to set the request bit again before the data port gives anything from the new
  // read.
  g_cd.request &= 0x7F;
  g_cd.data_ready_pending = 0;
  g_cd.data_ready_status = 0;
  g_cd.deferred_deadline = 0;
  if (g_cd.mode & CD_MODE_XA_ADPCM) {
    cd_xa_reset_stream();
    spu_cd_audio_reset();
  }
  g_cd.setloc_pending = 0;
  // The read position is kept apart from the Setloc target because it moves on with each sector,
  // while the target stays for cmd_read to compare.
  g_cd.read_m = g_cd.setloc_m;
  g_cd.read_s = g_cd.setloc_s;
  g_cd.read_f = g_cd.setloc_f;
  g_cd.read_command = g_cd.command;
  g_cd.sector_countdown = cd_sector_period(true);
  g_cd.next_sector_deadline = cd_now() + u64(g_cd.sector_countdown);
  g_cd.stall_acc = 0;
  g_cd.reading = 1;
  g_cd.status |= CD_STAT_READING;
  cd_count_delay(CD_DELAY_READ_START, g_cd.sector_countdown);
  event_ring_record_aux(PSX_EV_ENQ, PSX_EV_SRC_CD_READ, u32(g_cd.sector_countdown));
  if (bisect_log_on()) {
    const s64 present = g_cd.present_deadline > cd_now() ? s64(g_cd.present_deadline - cd_now()) : 0;
    std::fprintf(stderr,
                 "trelvan: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
                 "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
                 (unsigned long long)cd_now(), interrupts_get_cycles_since_vblank(), g_cd.sector_countdown, g_cd.mode,
                 g_cd.speed_divisor, g_cd.read_command, g_cd.setloc_lba, g_cd.setloc_m, g_cd.setloc_s, g_cd.setloc_f,
                 g_cd.irq_flags, int(present));
  }
}

// Counts 75 frames to a second and 60 seconds to a minute, so 00:59:74 is followed by 01:00:00.
// The minute stops at its maximum, which keeps the sector arithmetic in range.
static void advance_read_position() {
  if (++g_cd.read_f < 75) return;
  g_cd.read_f = 0;
  if (++g_cd.read_s < 60) return;
  g_cd.read_s = 0;
  if (g_cd.read_m < CD_READ_MINUTE_MAX) ++g_cd.read_m;
}

static bool filter_matches(u8 file, u8 channel) {
  return file == g_cd.filter_file && channel == g_cd.filter_channel;
}

// Returns 1 if the sector went into the ring and 0 if it was decoded or filtered out. The read
// position advances in either case.
int cd_read_next_sector() {
  const s32 lba = cd_msf_to_lba(g_cd.read_m, g_cd.read_s, g_cd.read_f);
  u8 raw[CD_RAW_BYTES];
  u8 user[CD_USER_BYTES];
  const u8* data = user;
  bool raw_ok = false;
  u8 hdr_mode = 0, file = 0, channel = 0, submode = 0, coding = 0;
  // The raw form is tried first because only it carries the mode and the subheader that the XA
  // decision needs. User data starts at byte 24, behind 12 sync, 4 header and 8 subheader bytes.
  if (g_cd.disc && lba >= 0 && iso_read_raw_sector(g_cd.disc, u32(lba), raw, sizeof raw)) {
    raw_ok = true;
    data = raw + 24;
    hdr_mode = raw[15];
    file = raw[16];
    channel = raw[17];
    submode = raw[18];
    coding = raw[19];
  } else if (!(g_cd.disc && lba >= 0 && iso_read_sector(g_cd.disc, u32(lba), user, sizeof user))) {
    // A sector that cannot be read, including one at a negative LBA, becomes zeros and still goes
    // through delivery, so the stream does not stall.
    std::memset(user, 0, sizeof user);
  }
  // Saved before the position advances, since the substitute header further down needs this
  // sector's own time.
  const u8 msf[3] = {u8(g_cd.read_m), u8(g_cd.read_s), u8(g_cd.read_f)};
  advance_read_position();
  cd_trace('S', u32(lba));
  cd_timing_sector_due(lba);

  // XA decision: real-time audio sectors go to the decoder, not the ring.
  bool deliver = true;
  bool xa_decoded = false;
  // Both the real-time and the audio bit must be set: 0x64 passes, 0x48 lacks the audio bit and
  // does not.
  const bool av = (submode & 0x44) == 0x44;
  if (raw_ok && hdr_mode == 2 && (g_cd.mode & CD_MODE_XA_ADPCM) && !g_cd.mute && av) {
    const u32 ident = u32(file) << 16 | u32(channel) << 8 | coding;
    if ((g_cd.mode & CD_MODE_XA_FILTER) && !filter_matches(file, channel)) {
      cd_trace('a', ident);
      deliver = false;
    } else if ((coding & 0x30) != 0 || ((coding >> 2) & 3) > 1) {
      cd_trace('X', ident);
      // Reached for a coding with bit 4 or 5 set, or with bits 2 and 3 above 1, which is not sent
      // to the decoder. Such a sector is passed on as data unless the filter is on.
      deliver = !(g_cd.mode & CD_MODE_XA_FILTER);
    } else {
      cd_xa_play_sector(raw, lba);
      deliver = false;
      xa_decoded = true;
    }
  } else if (hdr_mode == 2 && (g_cd.mode & CD_MODE_XA_FILTER) && av) {
    // Reached when decoding is off or muted. With the filter on, audio sectors still stay out of
    // the ring; without it they are delivered like data.
    deliver = false;
  }
  if (!deliver) cd_trace('s', u32(file) << 24 | u32(channel) << 16 | u32(submode) << 8 | coding);

  // Needs the end-of-file bit together with the audio bit: 0xE4 ends the stream, 0x89 does not.
  // With the filter on, the end of another channel is ignored.
  if ((submode & 0x84) == 0x84 && (!(g_cd.mode & CD_MODE_XA_FILTER) || filter_matches(file, channel))) {
    g_cd.data_end_pending = 1;
    if (g_cd.mode & CD_MODE_AUTOPAUSE) {
      // The status keeps its reading bit, as the drive still reports it.
      cd_stop_reading();
    }
  }

  if (deliver) {
    // Filling goes to the slot after the newest, wrapping from the last to the first, and does not
    // change which slot the guest reads.
    const u32 slot = (s_ring_write + 1) & (CD_RING_SLOTS - 1);
    CdSlot& s = s_sector_ring[slot];
    if (s.pos < s.size) g_cd_counters.overruns++;
    if (!(g_cd.mode & CD_MODE_WHOLE_SECTOR)) {
      std::memcpy(s.data, data, CD_USER_BYTES);
      s.size = s32(CD_USER_BYTES);
    } else if (raw_ok) {
      // A whole sector starts behind the 12 sync bytes, so its first four bytes are the header.
      std::memcpy(s.data, raw + 12, CD_SLOT_BYTES);
      s.size = s32(CD_SLOT_BYTES);
    } else {
      // Only user data could be read: a pressed header stands in for it.
      const u8 prefix[12] = {cd_bcd(msf[0]), cd_bcd(msf[1]), cd_bcd(msf[2]), 0x02, 0, 0, 0, 0, 0, 0, 0, 0};
      std::memcpy(s.data, prefix, sizeof prefix);
      std::memcpy(s.data + 12, data, CD_USER_BYTES);
      s.size = s32(CD_PREFIXED_BYTES);
    }
    s.pos = 0;
    s_ring_write = slot;
    std::memcpy(s_last_sector, s.data, u32(s.size));
    // The rest is zeroed so that a short sector does not leave the tail of a longer one behind.
    std::memset(s_last_sector + s.size, 0, CD_SLOT_BYTES - u32(s.size));
    s_last_sector_len = s.size;
    g_cd.last_delivered_len = s.size;
    cd_burst_note_sector();
    if (cd_warm_route_active()) cd_warm_route_note_sector();
    g_cd.stall_acc = 0;
    cd_timing_flag(CDROM_TIMING_DELIVERED);
  } else {
    std::memcpy(s_last_sector, data, CD_USER_BYTES);
    std::memset(s_last_sector + CD_USER_BYTES, 0, CD_SLOT_BYTES - CD_USER_BYTES);
    s_last_sector_len = s32(CD_USER_BYTES);
    g_cd.last_delivered_len = s32(CD_USER_BYTES);
  }
  s_last_sector_frame = u32(s_frame_count);
  // Updated for decoded and filtered sectors too, so the position queries follow the head and not
  // just the data.
  g_cd.delivered_lba = lba;
  g_cd.last_mode_at = g_cd.mode;
  g_cd.last_raw_flag = raw_ok ? 1 : 0;
  g_cd.last_hdr_mode = hdr_mode;
  g_cd.last_file = file;
  g_cd.last_channel = channel;
  g_cd.last_submode = submode;
  g_cd.last_coding = coding;
  cd_sector_record(lba, u32(s_last_sector_len), s_last_sector, deliver ? 1 : 0, xa_decoded ? 1 : 0);
  return deliver ? 1 : 0;
}

void cd_deliver_data_ready(u8 status_byte) {
  // Bytes of the previous response that were not read yet are discarded.
  cd_response_clear();
  cd_response_push(status_byte);
  cd_set_irq(CD_INT1);
  g_cd_counters.data_ready_fires++;
}

void cd_sector_due(bool flags_clear) {
  if (flags_clear) {
    if (current_has(1)) cd_trace('O', u32(s_sector_ring[s_ring_read].pos));
    const int delivered = cd_read_next_sector();
    // An end of file takes the place of the data-ready interrupt: this sector brings INT4, and its
    // slot is not made current here.
    if (g_cd.data_end_pending) {
      g_cd.data_end_pending = 0;
      cd_response_clear();
      cd_response_push(g_cd.status);
      cd_set_irq(CD_INT4);
    } else if (delivered) {
      cd_make_newest_current();
      cd_deliver_data_ready(g_cd.status);
      cd_timing_arm(false);
    }
    cd_try_present();
    return;
  }
  const int delivered = cd_read_next_sector();
  if (!delivered) return;
  cd_make_newest_current();
  if (dma_cdrom_transfer_active()) {
    cd_timing_flag(CDROM_TIMING_UNDER_DMA);
    return;
  }
  // One deferred interrupt can wait at a time. A further sector takes it over and the earlier
  // announcement is counted as lost.
  if (g_cd.data_ready_pending) {
    g_cd_counters.lost++;
    cd_trace('P', u32(g_cd.delivered_lba));
  }
  g_cd.data_ready_pending = 1;
  g_cd.data_ready_status = g_cd.status;
  // The slot and the status are noted now, because more sectors may arrive before the interrupt
  // can be given.
  g_cd.deferred_slot = s_ring_write;
  g_cd_counters.deferred++;
  cd_timing_defer();
}

void cd_deliver_deferred_ready() {
  if (!g_cd.data_ready_pending || !g_cd.deferred_deadline || cd_now() < g_cd.deferred_deadline) return;
  if (g_cd.irq_flags != 0) return;
  g_cd.data_ready_pending = 0;
  g_cd.deferred_deadline = 0;
  // The slot is selected before the flag is set, so the guest's handler finds the sector that the
  // interrupt announces.
  cd_make_slot_current(g_cd.deferred_slot);
  cd_deliver_data_ready(g_cd.data_ready_status);
  cd_timing_arm(true);
  cd_try_present();
}

void cd_deliver_pending_ends() {
  if (g_cd.irq_flags != 0) return;
  // One end is reported per call, audio first; if both are pending, the other waits until this
  // INT4 has been acknowledged.
  if (g_cd.cdda_end_pending) {
    g_cd.cdda_end_pending = 0;
  } else if (g_cd.data_end_pending) {
    g_cd.data_end_pending = 0;
  } else {
    return;
  }
  cd_response_clear();
  cd_response_push(g_cd.status);
  cd_set_irq(CD_INT4);
  cd_try_present();
}

u32 cd_last_sector_copy(u32 offset, u32 max, u8* dst, u32* frame) {
  if (frame) *frame = s_last_sector_frame;
  // The frame is handed out even when nothing is copied. The offset test also keeps the
  // subtraction below from wrapping.
  if (!dst || s_last_sector_len <= 0 || offset >= u32(s_last_sector_len)) return 0;
  u32 n = u32(s_last_sector_len) - offset;
  // With 2048 bytes stored, offset 2040 and a maximum of 16, 8 bytes are copied and 8 is returned.
  if (n > max) n = max;
  std::memcpy(dst, s_last_sector + offset, n);
  return n;
}
