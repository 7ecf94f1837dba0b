// The CD-ROM's diagnostic counters and its debug record.
#include <cstring>

#include "core/interrupts.h"
#include "devices/cdrom.h"
#include "devices/cdrom/cdrom_internal.h"

// Copies the drive's state, the interrupt status and the running counters into one flat record
// taken at a single moment. Deadlines are kept as absolute guest cycles, so they are turned into
// cycles left before they go in. The counters are one shared global and are zeroed as a whole.
CdromCounters g_cd_counters;

void cd_counters_clear() { g_cd_counters = CdromCounters{}; }

// The first test rules out a passed deadline, so the unsigned subtraction below cannot wrap. At
// cycle 400 a deadline of 1000 gives 600, and one of 400 gives 0.
u32 cd_cycles_until(u64 deadline) {
  if (!deadline || deadline <= cd_now()) return 0;
  const u64 d = deadline - cd_now();
  return d > 0x7FFFFFFF ? 0x7FFFFFFFu : u32(d);
}

PsxCdromDebugSnapshot* cdrom_debug_snapshot(PsxCdromDebugSnapshot* out) {
  if (!out) return nullptr;
  *out = PsxCdromDebugSnapshot{};
  const CdromState& c = g_cd;
  // A null argument asks for the count alone, without the ring's address.
  out->trace_count = cdrom_debug_get_trace(nullptr);
  out->index = c.index;
  out->status = c.status;
  out->request = c.request;
  out->irq_enable = c.irq_enable;
  out->irq_flags = c.irq_flags;
  out->mode = c.mode;
  out->setloc_minute = c.setloc_m;
  out->setloc_second = c.setloc_s;
  out->setloc_frame = c.setloc_f;
  out->command = c.command;
  out->queued_command = c.queued_command;
  out->command_queued = u8(c.command_queued);
  out->queued_param_count = u8(c.queued_count);
  out->disc_present = cd_disc_ready() ? 1 : 0;  // mounted and the lid closed
  out->param_count = u32(c.param_count);
  out->response_pos = u32(c.response_pos);
  out->response_len = u32(c.response_len);
  cd_ring_slot_info(&out->slot_size, &out->slot_read_pos, &out->slot_has_unread);
  out->reading = u32(c.reading);
  out->read_minute = u32(c.read_m);
  out->read_second = u32(c.read_s);
  out->read_frame = u32(c.read_f);
  out->read_command = c.read_command;
  out->filter_file = c.filter_file;
  out->filter_channel = c.filter_channel;
  out->mute = c.mute;
  out->sector_countdown = u32(c.sector_countdown);
  out->cycles_to_presentation = cd_cycles_until(c.present_deadline);
  out->second_response_pending = u32(c.second_pending);
  // The deadline counts only while a second response is pending; otherwise the field reads 0
  // whatever the deadline holds.
  out->cycles_to_second_response = c.second_pending ? cd_cycles_until(c.second_deadline) : 0;
  out->second_pending_marker = u32(c.second_marker);
  out->speed_divisor = u32(c.speed_divisor);
  out->istat = i_stat;
  out->delivered_lba = c.delivered_lba;
  out->last_delivered_len = u32(c.last_delivered_len);
  u32 frame = 0;
  // Zero bytes and no destination: the call is made only for the frame number of the last sector.
  cd_last_sector_copy(0, 0, nullptr, &frame);
  out->last_delivery_frame = frame;
  out->mode_at_last_sector = c.last_mode_at;
  out->raw_read = c.last_raw_flag;
  out->deferred_data_ready = g_cd_counters.deferred;
  out->lost_data_ready = g_cd_counters.lost;
  out->data_underruns = g_cd_counters.underruns;
  out->ring_overruns = g_cd_counters.overruns;
  out->stalls = g_cd_counters.stalls;
  out->stall_cycles = g_cd_counters.stall_cycles;
  out->data_ready_waiting = c.data_ready_pending;
  return out;
}
