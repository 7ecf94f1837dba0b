// The CD-ROM controller's save-state section: 4935 bytes, little-endian and
// packed. One field list drives the writer and the reader, so the two cannot
// drift apart. Deadlines travel as remaining cycles and are rebuilt from the
// restoring machine's clock; only the slot the guest reads travels.
// Restores parse into a temporary, check every count and position taken from
// the section, then commit; a refused section changes nothing.
#include <cstring>
#include <initializer_list>

#include "devices/cdrom.h"
#include "devices/cdrom/cdrom_internal.h"
#include "gpu/pst_cursor.h"

namespace {

constexpr u32 kSectionBytes = 4935;
constexpr s32 kInstantRateMax = 4096;

// What the section holds beyond the controller record: distances instead of
// deadlines, the slot the guest reads and the last-sector copy.
struct Extras {
  s32 present_in, second_in;
  CdSlot slot;
  s32 slot_unread;
  u8 last_sector[CD_SLOT_BYTES];
  u8 reserved[12];
  s32 reserved_word, last_frame;
};

// Visits every field in section order: f(u8&), f(s32&), f(u64&) and
// f(u8* bytes, count).
template <class F>
void fields(CdromState& c, Extras& x, F& f) {
  for (u8* b : {&c.index, &c.status, &c.request, &c.irq_enable, &c.irq_flags}) f(*b);
  for (s32* v : {&c.raised, &c.response_seq, &c.raised_seq, &x.present_in}) f(*v);
  f(c.params, CD_FIFO_BYTES);
  f(c.param_count);
  f(c.response, CD_FIFO_BYTES);
  f(c.response_pos);
  f(c.response_len);
  f(x.slot.data, CD_SLOT_BYTES);
  for (s32* v : {&x.slot.pos, &x.slot_unread, &x.slot.size}) f(*v);
  f(x.last_sector, CD_SLOT_BYTES);
  f(c.delivered_lba);
  f(c.last_delivered_len);
  f(x.reserved, sizeof x.reserved);
  f(x.reserved_word);
  f(x.last_frame);
  for (u8* b : {&c.last_mode_at, &c.last_raw_flag, &c.last_hdr_mode, &c.last_file, &c.last_channel, &c.last_submode,
                &c.last_coding, &c.setloc_m, &c.setloc_s, &c.setloc_f})
    f(*b);
  for (s32* v : {&c.setloc_lba, &c.far_seek, &c.reading, &c.read_m, &c.read_s, &c.read_f}) f(*v);
  f(c.mode);
  f(c.read_command);
  f(c.sector_countdown);
  for (u8* b : {&c.filter_file, &c.filter_channel, &c.mute}) f(*b);
  for (s32* v : {&c.cdda_playing, &c.cdda_track, &c.cdda_lba, &c.cdda_countdown, &c.cdda_end_pending,
                 &c.data_end_pending})
    f(*v);
  f(c.cdda_sectors);
  for (s32& v : c.xa_hist) f(v);
  for (u8* b : {&c.xa_file, &c.xa_channel, &c.xa_coding}) f(*b);
  for (s32* v : {&c.xa_active, &c.speed_divisor, &c.game_speed_divisor, &c.instant_rate}) f(*v);
  f(c.command);
  for (s32* v : {&c.second_pending, &x.second_in, &c.second_marker}) f(*v);
  f(c.queued_command);
  f(c.queued_params, CD_FIFO_BYTES);
  f(c.queued_count);
  f(c.command_queued);
  f(c.data_ready_pending);
  f(c.data_ready_status);
}

struct Writer {
  PstCursor* c;
  int ok = 1;
  void operator()(u8& v) { ok = ok && pst_w_u8(c, v); }
  void operator()(s32& v) { ok = ok && pst_w_i32(c, v); }
  void operator()(u64& v) { ok = ok && pst_w_u64(c, v); }
  void operator()(u8* p, u32 n) { ok = ok && pst_w_bytes(c, p, n); }
};

struct Reader {
  PstReader r;
  void operator()(u8& v) { v = r.r8(); }
  void operator()(s32& v) { v = r.rs32(); }
  void operator()(u64& v) { v = r.r64(); }
  void operator()(u8* p, u32 n) { r.bytes(p, n); }
};

int emit(PstCursor* c, void*) {
  Extras x{};
  x.present_in = s32(cd_cycles_until(g_cd.present_deadline));
  x.second_in = g_cd.second_pending ? s32(cd_cycles_until(g_cd.second_deadline)) : 0;
  x.slot = cd_current_slot();
  x.slot_unread = x.slot.pos < x.slot.size ? 1 : 0;
  std::memcpy(x.last_sector, cd_last_sector_bytes(), CD_SLOT_BYTES);
  Writer w{c};
  fields(g_cd, x, w);
  return w.ok;
}

bool fifo_count_ok(s32 n) { return n >= 0 && n <= s32(CD_FIFO_BYTES); }
bool in_range(s32 v, s32 lo, s32 hi) { return v >= lo && v <= hi; }

// A countdown is stepped down by up to 2^31 - 1 cycles at a time: only the
// drive's own periods (0 when stopped) keep that inside 32 bits.
bool countdown_ok(s32 v, u64 longest_period) { return in_range(v, 0, s32(longest_period)); }

// Values this controller can hold. The index register has two bits; counts
// and positions index the 16-byte FIFOs and the last-sector copy; the
// instant rate divides the frame period; the XA history feeds the decoder's
// products as 16-bit samples; positions and tracks stay where a disc's
// sector arithmetic cannot overflow; the sector and audio countdowns stay
// within the longest period the drive waits for each.
bool plausible(const CdromState& s) {
  if (s.index > 3) return false;
  if (!fifo_count_ok(s.param_count) || !fifo_count_ok(s.queued_count) || !fifo_count_ok(s.response_len) ||
      !fifo_count_ok(s.response_pos) || s.response_pos > s.response_len)
    return false;
  if (s.instant_rate < 1 || s.instant_rate > kInstantRateMax) return false;
  if (s.last_delivered_len < 0 || s.last_delivered_len > s32(CD_SLOT_BYTES)) return false;
  for (s32 h : s.xa_hist)
    if (!in_range(h, -32768, 32767)) return false;
  // The read position and the LBAs feed sector arithmetic.
  if (!in_range(s.read_m, 0, CD_READ_MINUTE_MAX) || !in_range(s.read_s, 0, CD_READ_PART_MAX) ||
      !in_range(s.read_f, 0, CD_READ_PART_MAX))
    return false;
  for (s32 lba : {s.setloc_lba, s.delivered_lba, s.cdda_lba})
    if (!in_range(lba, CD_LBA_MIN, CD_LBA_MAX)) return false;
  if (!countdown_ok(s.sector_countdown, CD_FIRST_SECTOR_CYCLES_1X)) return false;
  // Audio plays at the disc's own pace: one single-speed sector at most.
  if (!countdown_ok(s.cdda_countdown, CD_SECTOR_CYCLES_1X)) return false;
  return in_range(s.cdda_track, 0, CD_TRACK_MAX);
}

}  // namespace

u32 cdrom_snapshot_bytes(void) { return kSectionBytes; }

void cdrom_snapshot_write(void* buffer) { pst_section_write(emit, nullptr, static_cast<u8*>(buffer)); }

int cdrom_snapshot_read(const void* buffer, u32 length) {
  if (!buffer || length != kSectionBytes) return 0;
  CdromState s = g_cd;  // what the section does not hold stays
  Extras x{};
  Reader r{PstReader{static_cast<const u8*>(buffer)}};
  fields(s, x, r);
  if (!plausible(s)) return 0;
  g_cd = s;
  CdromState& c = g_cd;

  // The slot the guest was reading becomes the whole ring.
  CdSlot slot = x.slot;
  if (slot.size < 0 || slot.size > s32(CD_SLOT_BYTES)) slot.size = slot.pos = 0;
  if (slot.pos < 0 || slot.pos > slot.size) slot.pos = 0;
  cd_ring_restore(slot, x.last_sector, c.last_delivered_len, u32(x.last_frame));
  c.deferred_slot = 0;
  c.deferred_deadline = 0;
  c.setloc_pending = 0;

  // Deadlines from the restoring machine's clock.
  const u64 now = cd_now();
  c.present_deadline = x.present_in > 0 ? now + u64(x.present_in) : 0;
  c.second_deadline = c.second_pending ? now + u64(x.second_in > 0 ? x.second_in : 0) : 0;
  c.next_sector_deadline = c.reading && c.sector_countdown > 0 ? now + u64(c.sector_countdown) : 0;

  // The lid: closed, unless the saved status says it was open.
  cd_lid_reset();
  if (c.disc && (c.status & CD_STAT_SHELL_OPEN)) {
    c.shell_latch = 1;
    if (c.status & CD_STAT_ERROR) {
      c.lid_open = 1;
      c.lid_close_deadline = now + CD_LID_OPEN_CYCLES;
    }
  }
  return 1;
}
