// A fake scheduler for the CD-ROM controller: steps cdrom_cycles_to_irq and
// cdrom_advance as the machine's device scheduler does, records every raise
// of the CD-ROM interrupt with its cycle, and plays a guest driver's port
// accesses.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "core/cycles.h"
#include "core/interrupts.h"
#include "devices/cdrom.h"
#include "devices/cdrom/cd_bcd.h"
#include "devices/cdrom_driver.h"

namespace cdrom_harness {

using cdrom_driver::ack;
using cdrom_driver::command;
using cdrom_driver::kPort;

inline std::vector<u64>& raises() {
  static std::vector<u64> r;
  return r;
}

inline u64 now() { return psx_cycle_count; }

// One scheduler step towards end: to the next event, at most max_step.
inline void step_towards(u64 end, u32 max_step) {
  const u32 e = cdrom_cycles_to_irq(0xFFFFFFFFu);
  const u64 span = end - psx_cycle_count;
  u32 m = span < e ? u32(span) : e;
  if (m > max_step) m = max_step;
  if (m == 0) m = 1;
  psx_cycle_count += m;
  cdrom_advance(m);
  if (i_stat & 4) {
    raises().push_back(psx_cycle_count);
    i_stat &= ~4u;
  }
}

// Brings the controller to target, one event at a time.
inline void run_to(u64 target) {
  while (psx_cycle_count < target) step_towards(target, 0xFFFFFFFFu);
}

inline void run_for(u64 n) { run_to(psx_cycle_count + n); }

// Runs until the next raise (at most limit cycles); its cycle, or 0.
inline u64 run_to_raise(u64 limit = 200000000) {
  const size_t before = raises().size();
  const u64 end = psx_cycle_count + limit;
  // 16384: the machine scheduler's look-ahead.
  while (raises().size() == before && psx_cycle_count < end) step_towards(end, 16384);
  return raises().size() > before ? raises().back() : 0;
}

inline void reset(const char* path) {
  psx_cycle_count = 1000;
  i_stat = 0;
  raises().clear();
  cdrom_init(path);
  cdrom_set_speed(1);
}

inline void set_index(u8 i) { cdrom_write(kPort, i); }
inline u8 read_port(u8 port) { return u8(cdrom_read(kPort + port)); }

inline u8 flags() {
  set_index(1);
  return read_port(3) & 7;
}

inline std::vector<u8> response() {
  std::vector<u8> out;
  while (read_port(0) & 0x20) out.push_back(read_port(1));
  return out;
}

inline void request(u8 v) {
  set_index(0);
  cdrom_write(kPort + 3, v);
}


inline void setloc(u32 lba) {
  u8 msf[3];
  cd_sectors_to_bcd_msf(lba + 150, msf);
  command(0x02, {msf[0], msf[1], msf[2]});
}

// Issues a command and takes its first response: the bytes and the INT.
struct Reply {
  std::vector<u8> bytes;
  u8 irq = 0;
  u64 raised_at = 0;
};

inline Reply take() {
  Reply r;
  r.raised_at = run_to_raise();
  r.irq = flags();
  r.bytes = response();
  ack();
  return r;
}

// Setmode, Setloc and ReadN, each response taken.
inline void start_reading(u8 mode, u32 lba) {
  command(0x0E, {mode});
  take();
  setloc(lba);
  take();
  command(0x06);
  take();
}

inline PsxCdromDebugSnapshot snapshot() {
  PsxCdromDebugSnapshot s;
  cdrom_debug_snapshot(&s);
  return s;
}

}  // namespace cdrom_harness
