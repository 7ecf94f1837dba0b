/*
 * Puts the runtime's global state at boot around one CPUState, and clears the SR and Cause
 * pointers when the machine goes away.
 */
#include "support/guest_machine.h"
#include <cstdio>
#include <cstring>
#include "core/bus.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"

void GuestMachine::reset_context(u32 sr) { psx_cpu_state_init(&ctx, sr); }

GuestMachine::~GuestMachine() {
  memory_set_sr_ptr(nullptr);
  psx_irq_set_cause_ptr(nullptr);
}

void GuestMachine::boot(const std::string& rom_file, u32 sr) {
  const std::string path = rom.write_file(rom_file);
  psx_ram_reset_size_request();
  memory_init(path.c_str());
  std::remove(path.c_str());  // memory_init has read it
  psx_cycles_reset_for_boot();
  psx_icache_reset();
  reset_context(sr);
  interrupts_init();
  // These two are globals, so values from an earlier run would otherwise carry over.
  g_psx_dispatch_depth = 0;
  g_psx_call_bail = 0;
}
