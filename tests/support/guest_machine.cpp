#include "support/guest_machine.h"
#include <cstdio>
#include <cstring>
#include "core/bus.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"

void GuestMachine::reset_context(u32 sr) {
  std::memset(&ctx, 0, sizeof ctx);
  ctx.pending_load_reg = PSX_LOAD_REG_NONE;
  ctx.read_word = psx_read_word;
  ctx.write_word = psx_write_word;
  ctx.read_half = psx_read_half;
  ctx.write_half = psx_write_half;
  ctx.read_byte = psx_read_byte;
  ctx.write_byte = psx_write_byte;
  ctx.cop0[PSX_COP0_SR] = sr;
  memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
  psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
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
  g_psx_dispatch_depth = 0;
  g_psx_call_bail = 0;
}
