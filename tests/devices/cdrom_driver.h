// A guest driver's port accesses to the CD-ROM controller, shared by the
// tests' harness, the fuzz targets and the benchmarks (no test framework).
#pragma once
#include <initializer_list>

#include "core/cycles.h"
#include "core/interrupts.h"
#include "devices/cdrom.h"

namespace cdrom_driver {

constexpr u32 kPort = 0x1F801800;

// Parameters into the FIFO, then the command.
inline void command(u8 cmd, std::initializer_list<u8> params = {}) {
  cdrom_write(kPort, 0);
  for (u8 p : params) cdrom_write(kPort + 2, p);
  cdrom_write(kPort + 1, cmd);
}

// Acknowledges the flags in v (all of them by default).
inline void ack(u8 v = 0x1F) {
  cdrom_write(kPort, 1);
  cdrom_write(kPort + 3, v);
}

// Guest time moves on n cycles for the controller.
inline void step(u32 n) {
  psx_cycle_count += n;
  cdrom_advance(n);
}

// Runs the controller until the sector after `before` is delivered,
// acknowledging as a driver would.
inline void until_delivered(s32 before) {
  while (cdrom_get_delivered_lba() == before) {
    const u32 e = cdrom_cycles_to_irq(0xFFFFFFFFu);
    step(e && e != 0xFFFFFFFFu ? e : 1);
    cdrom_write(kPort, 1);
    if (cdrom_read(kPort + 3) & 7) ack();
  }
  i_stat = 0;
}

// Setloc 00:02:00, then ReadN.
inline void start_stream() {
  command(0x02, {0x00, 0x02, 0x00});
  step(5000);
  ack();
  command(0x06, {});
  step(5000);
  ack();
}

// Opens the image with the drive at the instant rate 4096, data sectors
// delivered (mode 0x80), and starts the stream.
inline void open_instant_stream(const char* image) {
  psx_cycle_count = 0;
  cdrom_init(image);
  cdrom_set_speed(0);
  cdrom_set_instant_rate(4096);
  command(0x0E, {0x80});
  step(5000);
  ack();
  start_stream();
}

}  // namespace cdrom_driver
