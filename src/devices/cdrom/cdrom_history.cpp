// The CD-ROM's diagnostic rings: the register/event trace, the command and
// sector histories, and the sector timing records with their statistics
// window. The rings are static and only written when something happens, so
// an unused ring never becomes resident memory.
#include <cstdio>
#include <cstring>

#include "core/dispatch.h"
#include "core/generated_code.h"
#include "core/interrupts.h"
#include "devices/cdrom.h"
#include "devices/cdrom/cdrom_internal.h"
#include "frontend/frontend_hooks.h"
#include "state/netplay.h"

// Keeps what the drive did in fixed rings and turns the sector timings into statistics. A writer
// takes the slot at its count modulo the capacity, clears it, stamps it with the count as its
// sequence and then raises the count, so the oldest record is overwritten first. Trace, command
// and sector records are finished in one call. A timing record is opened when a sector comes due
// and amended later as its data-ready is deferred, armed and raised, being found again by
// sequence. The statistics cover the timing records opened since the last window reset.
static PsxCdTraceRecord s_trace[CDROM_TRACE_RECORDS];
static u64 s_trace_count;
static PsxCdCommandRecord s_commands[CDROM_COMMAND_RECORDS];
static u64 s_command_count;
static PsxCdSectorRecord s_sectors[CDROM_SECTOR_RECORDS];
static u64 s_sector_count;
static PsxCdTimingRecord s_timing[CDROM_TIMING_RECORDS];
static u64 s_timing_count;

// The statistics window and the delays counted in it.
static u64 s_window_records;
static u64 s_window_cycle;
// Both arrays are indexed by CdDelayKind and are totals, not rings, so their figures stay complete
// even when timing records have been overwritten.
static u64 s_delay_count[CD_DELAY_KINDS];
static u64 s_delay_cycles[CD_DELAY_KINDS];

// Sequences of the record whose data-ready waits deferred and of the one
// armed last (whose interrupt the next INT1 raise carries); none: ~0.
constexpr u64 kNone = ~0ull;
static u64 s_deferred = kNone;
static u64 s_armed = kNone;

// Stores the event together with the registers, FIFO positions and guest code addresses as they
// stand at the call. A caller that changes state must therefore choose whether to trace before or
// after the change.
void cd_trace(char kind, u32 value, u32 arg, u8 width) {
  const CdromState& c = g_cd;
  PsxCdTraceRecord& r = s_trace[s_trace_count % CDROM_TRACE_RECORDS];
  r = PsxCdTraceRecord{};
  r.sequence = s_trace_count++;
  r.arg = arg;
  r.value = value;
  r.func = g_debug_current_func_addr;
  r.store_pc = g_debug_last_store_pc;
  r.frame = s32(s_frame_count);
  r.istat = i_stat;
  r.kind = u8(kind);
  r.width = width;
  r.index = c.index;
  r.status = c.status;
  r.irq_enable = c.irq_enable;
  r.irq_flags = c.irq_flags;
  r.param_count = u8(c.param_count);
  r.response_pos = u8(c.response_pos);
  r.response_len = u8(c.response_len);
  u32 unread = 0;
  // The helper writes signed positions and a 32-bit flag, so the position goes through a cast and
  // the flag through a local that is narrowed afterwards.
  cd_ring_slot_info(&r.slot_size, reinterpret_cast<s32*>(&r.slot_read_pos), &unread);
  r.slot_has_unread = u8(unread);
  r.request = c.request;
  r.mode = c.mode;
  r.command = c.command;
  r.second_pending = u8(c.second_pending);
  r.reading = u8(c.reading);
  r.read_command = c.read_command;
  r.cycles_to_second_response = c.second_pending ? cd_cycles_until(c.second_deadline) : 0;
  r.sector_countdown = u32(c.sector_countdown);
}

// The command passed in is the one the event is about; the controller's own command is stored
// apart as current_command, since the two can differ, for instance when a command is being queued.
void cd_command_record(char kind, u8 command, const u8* params, s32 count) {
  const CdromState& c = g_cd;
  PsxCdCommandRecord& r = s_commands[s_command_count % CDROM_COMMAND_RECORDS];
  r = PsxCdCommandRecord{};
  r.sequence = s_command_count++;
  r.cycle = cd_now();
  r.frame = s32(s_frame_count);
  r.func = g_debug_current_func_addr;
  r.store_pc = g_debug_last_store_pc;
  r.istat = i_stat;
  r.kind = u8(kind);
  r.command = command;
  // The clamp keeps the copy inside a FIFO's worth of bytes: a count of -1 stores none and 20
  // stores 16. The caller must still supply that many readable bytes.
  const s32 n = count < 0 ? 0 : (count > s32(CD_FIFO_BYTES) ? s32(CD_FIFO_BYTES) : count);
  r.param_count = u8(n);
  std::memcpy(r.params, params, size_t(n));
  r.status = c.status;
  r.request = c.request;
  r.irq_enable = c.irq_enable;
  r.irq_flags = c.irq_flags;
  r.mode = c.mode;
  r.setloc_minute = c.setloc_m;
  r.setloc_second = c.setloc_s;
  r.setloc_frame = c.setloc_f;
  r.read_minute = u8(c.read_m);
  r.read_second = u8(c.read_s);
  r.read_frame = u8(c.read_f);
  r.read_command = c.read_command;
  r.reading = u8(c.reading);
  r.current_command = c.command;
  r.second_pending = u8(c.second_pending);
  r.queued_command = c.queued_command;
  r.command_queued = u8(c.command_queued);
  // The response is copied from its first byte, not from the read position, so bytes the guest has
  // already taken are recorded too.
  const s32 len = c.response_len < 0 ? 0 : (c.response_len > s32(CD_FIFO_BYTES) ? s32(CD_FIFO_BYTES) : c.response_len);
  r.response_len = u8(len);
  std::memcpy(r.response, c.response, size_t(len));
}

// The mode, header and subheader fields come from the drive's last-sector state, so that state
// must already describe this sector when the call is made. The sample must hold at least
// CDROM_SECTOR_SAMPLE_BYTES, as the copy has a fixed length.
void cd_sector_record(s32 lba, u32 length, const u8* sample, u8 delivered, u8 xa_decoded) {
  const CdromState& c = g_cd;
  PsxCdSectorRecord& r = s_sectors[s_sector_count % CDROM_SECTOR_RECORDS];
  r = PsxCdSectorRecord{};
  r.sequence = s_sector_count++;
  r.lba = lba;
  r.length = length;
  r.frame = s32(s_frame_count);
  r.mode = c.last_mode_at;
  r.raw_read = c.last_raw_flag;
  r.header_mode = c.last_hdr_mode;
  r.file = c.last_file;
  r.channel = c.last_channel;
  r.submode = c.last_submode;
  r.coding = c.last_coding;
  r.delivered = delivered;
  r.xa_decoded = xa_decoded;
  r.withheld = delivered ? 0 : 1;
  r.sample_bytes = CDROM_SECTOR_SAMPLE_BYTES;
  std::memcpy(r.sample, sample, CDROM_SECTOR_SAMPLE_BYTES);
}

// Bytes as two-digit hex joined by commas, "-" when there are none.
static void hex_bytes(char* out, size_t size, const u8* bytes, s32 count) {
  if (count <= 0) {
    std::snprintf(out, size, "-");
    return;
  }
  size_t at = 0;
  out[0] = 0;
  // snprintf returns the length it wanted, so after a cut the offset can pass the buffer's end;
  // testing it against size stops the loop before size - at could wrap. Sixteen bytes need 47
  // characters and the terminator, which fits the 64-byte buffers used below.
  for (s32 i = 0; i < count && i < s32(CD_FIFO_BYTES) && at < size; ++i)
    at += size_t(std::snprintf(out + at, size - at, i ? ",%02x" : "%02x", bytes[i]));
}

// Returns snprintf's result: the full length of the line, which is larger than what was stored if
// the buffer was too small. The parameter count is printed as given, although at most 16 bytes are
// shown.
int cd_command_log_line(char* buf, size_t size, const char* event, u8 command, const u8* params, s32 count) {
  const CdromState& c = g_cd;
  char p[64], r[64];
  hex_bytes(p, sizeof p, params, count);
  hex_bytes(r, sizeof r, c.response, c.response_len);
  // The disc is consulted only for the two commands whose answers depend on its tracks, and only
  // when one is mounted. Other lines show 0 tracks and a td_lba of -1.
  const int tracks = command == 0x13 && c.disc ? int(iso_cdda_track_count(c.disc)) : 0;
  const int td_lba = command == 0x14 && c.disc ? int(cd_gettd_lba(params, count)) : -1;
  return std::snprintf(buf, size,
                       "trelvan: rb cd-cmd %s sim=%u cyc=%llu csv=%u cmd=%02x n=%d params=%s stat=%02x rn=%d resp=%s "
                       "irq_f=%02x mode=%02x reading=%d pend=%d/%d pend_cmd=%02x seek=%02d:%02d:%02d lba=%d "
                       "rMSF=%02d:%02d:%02d tracks=%d td_lba=%d resim=%d\n",
                       event, psx_netplay_sim_tick(), (unsigned long long)cd_now(), interrupts_get_cycles_since_vblank(),
                       command, count, p, c.status, c.response_len, r, c.irq_flags, c.mode, c.reading,
                       c.second_pending, int(c.second_pending ? cd_cycles_until(c.second_deadline) : 0), c.command,
                       c.setloc_m, c.setloc_s, c.setloc_f, c.setloc_lba, c.read_m, c.read_s, c.read_f, tracks, td_lba,
                       psx_netplay_is_resimulating());
}

void cd_command_log(const char* event, u8 command, const u8* params, s32 count) {
  // Leaves before any formatting, so an ordinary run pays only for this test.
  if (!psx_netplay_cd_bisect_active()) return;
  char line[512];
  cd_command_log_line(line, sizeof line, event, command, params, count);
  std::fputs(line, stderr);
}

// Hands out the live ring, not a copy, and the number of records written since the last clear,
// which can exceed the capacity. The newest record is at (count - 1) modulo CDROM_TRACE_RECORDS.
// The two history getters below work the same way.
u64 cdrom_debug_get_trace(PsxCdTraceRecord** out) {
  if (out) *out = s_trace;
  return s_trace_count;
}

u64 cdrom_debug_get_command_history(PsxCdCommandRecord** out) {
  if (out) *out = s_commands;
  return s_command_count;
}

u64 cdrom_debug_get_sector_history(PsxCdSectorRecord** out) {
  if (out) *out = s_sectors;
  return s_sector_count;
}

// Zeroes the records a ring has written (slot = sequence mod capacity, so
// they are its first min(count, capacity) slots) and its count: a ring never
// written stays untouched and so never becomes resident memory.
template <typename Record, size_t N>
static void clear_ring(Record (&ring)[N], u64* count) {
  // Must be worked out before the count is zeroed. With a capacity of 8, a count of 3 clears 3
  // slots and a count of 20 clears all 8.
  const u64 written = *count < N ? *count : N;
  std::memset(ring, 0, size_t(written) * sizeof(Record));
  *count = 0;
}

void cdrom_debug_clear_trace(void) { clear_ring(s_trace, &s_trace_count); }
void cdrom_debug_clear_command_history(void) { clear_ring(s_commands, &s_command_count); }
void cdrom_debug_clear_sector_history(void) { clear_ring(s_sectors, &s_sector_count); }

void cd_diagnostic_rings_clear() {
  cdrom_debug_clear_trace();
  cdrom_debug_clear_command_history();
  cdrom_debug_clear_sector_history();
  clear_ring(s_timing, &s_timing_count);
  s_window_records = 0;
  s_window_cycle = cd_now();
  // Sequences start again from 0 after the clear, so a remembered one could otherwise match a new,
  // unrelated record.
  s_deferred = kNone;
  s_armed = kNone;
}

// Returns the bytes copied. The details in out are filled whatever that number is, so a caller can
// ask for them alone with a max of 0.
u32 cdrom_debug_copy_last_sector(u32 offset, u32 max, u8* dst, PsxCdLastSectorInfo* out) {
  u32 frame = 0;
  const u32 n = cd_last_sector_copy(offset, max, dst, &frame);
  if (out) {
    *out = PsxCdLastSectorInfo{};
    cd_ring_slot_info(&out->slot_size, reinterpret_cast<s32*>(&out->slot_read_pos), &out->slot_has_unread);
    out->delivered_lba = g_cd.delivered_lba;
    out->last_delivered_len = g_cd.last_delivered_len;
    out->last_delivery_frame = frame;
    out->mode_at_last_sector = g_cd.last_mode_at;
    out->raw_read = g_cd.last_raw_flag;
  }
  return n;
}

u64 cdrom_get_dataready_fires(void) { return g_cd_counters.data_ready_fires; }

// ---- sector timing ----------------------------------------------------------------

void cd_count_delay(CdDelayKind kind, s64 cycles) {
  // A delay of zero or less still counts as an event but adds no cycles, which keeps a negative
  // value from becoming a huge unsigned one.
  s_delay_count[kind]++;
  s_delay_cycles[kind] += u64(cycles > 0 ? cycles : 0);
}

void cd_delay_counts_clear() {
  std::memset(s_delay_count, 0, sizeof s_delay_count);
  std::memset(s_delay_cycles, 0, sizeof s_delay_cycles);
}

// Finds a record by sequence, or null if it was not yet written or has been overwritten. Callers
// pass s_timing_count - 1 for the newest; with no records that wraps to ~0, which equals kNone and
// gives null, so they need no test for an empty ring.
static PsxCdTimingRecord* timing_at(u64 sequence) {
  if (sequence == kNone || sequence >= s_timing_count || s_timing_count - sequence > CDROM_TIMING_RECORDS)
    return nullptr;
  PsxCdTimingRecord& r = s_timing[sequence % CDROM_TIMING_RECORDS];
  return r.sequence == sequence ? &r : nullptr;
}

// Opens the record that the flag, defer and arm calls then amend as the newest, so it must come
// before them for each sector.
void cd_timing_sector_due(s32 lba) {
  PsxCdTimingRecord& r = s_timing[s_timing_count % CDROM_TIMING_RECORDS];
  r = PsxCdTimingRecord{};
  r.sequence = s_timing_count++;
  r.delivered = cd_now();
  // Without a scheduled deadline the current cycle stands in for it, so the sector counts as
  // exactly on time rather than as hugely late.
  r.scheduled = g_cd.next_sector_deadline ? g_cd.next_sector_deadline : r.delivered;
  r.frame = u32(s_frame_count);
  r.lba = lba;
}

void cd_timing_flag(u8 flag) {
  if (PsxCdTimingRecord* r = timing_at(s_timing_count - 1)) r->flags |= flag;
}

void cd_timing_defer() {
  PsxCdTimingRecord* r = timing_at(s_timing_count - 1);
  if (!r) return;
  r->flags |= CDROM_TIMING_DEFERRED;
  PsxCdTimingRecord* old = timing_at(s_deferred);
  // A record still waiting loses its place to the new one and is marked replaced, which the
  // statistics count as lost. One already armed is left alone, and so is the same record deferred
  // twice.
  if (old && old != r && !(old->flags & CDROM_TIMING_ARMED)) old->flags |= CDROM_TIMING_REPLACED;
  s_deferred = r->sequence;
}

void cd_timing_arm(bool deferred) {
  PsxCdTimingRecord* r = timing_at(deferred ? s_deferred : s_timing_count - 1);
  // Cleared even when the record has been overwritten, so a later deferral does not look back at a
  // wait that is over.
  if (deferred) s_deferred = kNone;
  if (!r) return;
  r->flags |= CDROM_TIMING_ARMED;
  r->armed = cd_now();
  s_armed = r->sequence;
}

// Completes the record armed last. Other interrupts leave it waiting; the first INT1 consumes it,
// so a second one cannot overwrite the raise time.
void cd_timing_raised(u8 irq) {
  if (irq != CD_INT1) return;
  PsxCdTimingRecord* r = timing_at(s_armed);
  s_armed = kNone;
  if (!r) return;
  r->flags |= CDROM_TIMING_RAISED;
  r->raised = cd_now();
}

void cdrom_timing_reset(void) {
  // Moves the window's start to the next sequence instead of erasing records: older ones stay
  // readable by sequence but drop out of the statistics.
  s_window_records = s_timing_count;
  s_window_cycle = cd_now();
  cd_delay_counts_clear();
}

u64 cdrom_timing_total(void) { return s_timing_count; }

int cdrom_timing_record(u64 sequence, PsxCdTimingRecord* out) {
  const PsxCdTimingRecord* r = timing_at(sequence);
  if (!r || !out) return 0;
  *out = *r;
  return 1;
}

namespace {

struct Tally {
  u64 count = 0, total = 0, max = 0;
  void add(u64 v) {
    count++;
    total += v;
    if (v > max) max = v;
  }
  // Integer division rounds down, and an empty tally gives 0 instead of dividing by zero.
  u64 avg() const { return count ? total / count : 0; }
};

}  // namespace

// Writes a list of JSON members without the enclosing braces, which the caller has to add. Output
// that does not fit is cut at size, still with its terminator.
void cdrom_timing_stats_json(char* buf, int size) {
  if (!buf || size <= 0) return;
  const u64 total = s_timing_count;
  const u64 held_from = total > CDROM_TIMING_RECORDS ? total - CDROM_TIMING_RECORDS : 0;
  // Starts at the window's first record or at the oldest one still held, whichever is later. With
  // a capacity of 100, a total of 110 and a window from 4, the ring holds 10 to 109: the scan
  // starts at 10, records is 106 and dropped is 6.
  const u64 first = s_window_records > held_from ? s_window_records : held_from;
  const u64 records = total - s_window_records;
  const u64 dropped = records > CDROM_TIMING_RECORDS ? records - CDROM_TIMING_RECORDS : 0;
  u64 data = 0, exact = 0, early = 0, pended = 0, lost = 0, refills = 0, over = 0;
  u64 bins[5] = {};
  Tally late, arm, exposure;
  u64 earliest = kNone, latest = 0;
  for (u64 seq = first; seq < total; ++seq) {
    const PsxCdTimingRecord* r = timing_at(seq);
    // Sectors never flagged as delivered are left out of every figure below, though they still
    // count in records and dropped.
    if (!r || !(r->flags & CDROM_TIMING_DELIVERED)) continue;
    data++;
    if (r->delivered < r->scheduled) {
      early++;
    } else if (r->delivered == r->scheduled) {
      exact++;
      bins[0]++;
    } else {
      const u64 l = r->delivered - r->scheduled;
      late.add(l);
      // Bin 0 holds exact deliveries and the rest hold late ones by cycles: 64 goes to bin 1, 65
      // to bin 2, 5000 to bin 3 and 5001 to bin 4. Early deliveries have their own count and no
      // bin.
      bins[l <= 64 ? 1 : l <= 1024 ? 2 : l <= 5000 ? 3 : 4]++;
    }
    if (r->flags & CDROM_TIMING_ARMED) arm.add(r->armed - r->delivered);
    if (r->flags & CDROM_TIMING_RAISED) {
      exposure.add(r->raised - r->delivered);
      // Counts raises that came more than one single-speed sector period after delivery, whatever
      // speed the drive was running at.
      if (r->raised - r->delivered > CD_SECTOR_CYCLES_1X) over++;
    }
    if (r->flags & CDROM_TIMING_UNDER_DMA) refills++;
    if (r->flags & CDROM_TIMING_DEFERRED) pended++;
    if (r->flags & CDROM_TIMING_REPLACED) lost++;
    if (r->scheduled < earliest) earliest = r->scheduled;
    if (r->delivered > latest) latest = r->delivered;
  }
  // Runs from the earliest schedule to the latest delivery. Without data, earliest is still ~0, so
  // the subtraction must be skipped.
  const u64 span = data ? latest - earliest : 0;
  u64 latency = 0;
  // Sums the cycles of every delay kind, which is printed last as latency_upper_cycles.
  for (u64 c : s_delay_cycles) latency += c;
  using ull = unsigned long long;
  std::snprintf(
      buf, size_t(size),
      "\"stream_starts\":%llu,\"records\":%llu,\"dropped\":%llu,\"data_sectors\":%llu,\"schedule_exact\":%llu,"
      "\"schedule_early\":%llu,\"schedule_late\":%llu,\"late_cycles_avg\":%llu,\"late_cycles_max\":%llu,"
      "\"late_bins\":[%llu,%llu,%llu,%llu,%llu],\"irq_armed\":%llu,\"arm_delay_avg\":%llu,\"arm_delay_max\":%llu,"
      "\"intc_exposed\":%llu,\"exposure_delay_avg\":%llu,\"exposure_delay_max\":%llu,"
      "\"exposure_over_1x_sector\":%llu,\"pended\":%llu,\"lost\":%llu,\"dma_refills\":%llu,"
      "\"data_span_cycles\":%llu,\"window_cycles\":%llu,\"read_start_count\":%llu,\"read_start_cycles\":%llu,"
      "\"pause_count\":%llu,\"pause_cycles\":%llu,\"seek_count\":%llu,\"seek_cycles\":%llu,\"motor_count\":%llu,"
      "\"motor_cycles\":%llu,\"stop_count\":%llu,\"stop_cycles\":%llu,\"latency_upper_cycles\":%llu",
      ull(s_delay_count[CD_DELAY_READ_START]), ull(records), ull(dropped), ull(data), ull(exact), ull(early),
      ull(late.count), ull(late.avg()), ull(late.max), ull(bins[0]), ull(bins[1]), ull(bins[2]), ull(bins[3]),
      ull(bins[4]), ull(arm.count), ull(arm.avg()), ull(arm.max), ull(exposure.count), ull(exposure.avg()),
      ull(exposure.max), ull(over), ull(pended), ull(lost), ull(refills), ull(span), ull(cd_now() - s_window_cycle),
      ull(s_delay_count[CD_DELAY_READ_START]), ull(s_delay_cycles[CD_DELAY_READ_START]),
      ull(s_delay_count[CD_DELAY_PAUSE]), ull(s_delay_cycles[CD_DELAY_PAUSE]), ull(s_delay_count[CD_DELAY_SEEK]),
      ull(s_delay_cycles[CD_DELAY_SEEK]), ull(s_delay_count[CD_DELAY_MOTOR]), ull(s_delay_cycles[CD_DELAY_MOTOR]),
      ull(s_delay_count[CD_DELAY_STOP]), ull(s_delay_cycles[CD_DELAY_STOP]), ull(latency));
}
