// A guest driver's port accesses to the CD-ROM controller, shared by the
// tests' harness, the fuzz targets and the benchmarks (no test framework).
#pragma once
#include <initializer_list>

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

}  // namespace cdrom_driver
