// Building the one CPU context and wiring it to the bus and the interrupt
// controller, which read SR and Cause through the pointers it hands them.
#include "core/cpu_state.h"

#include <cstring>

#include "core/bus.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "geometry/gte.h"

void psx_cpu_state_init(CPUState* ctx, u32 sr) {
  std::memset(ctx, 0, sizeof *ctx);
  ctx->pending_load_reg = PSX_LOAD_REG_NONE;
  ctx->read_word = psx_read_word;
  ctx->write_word = psx_write_word;
  ctx->read_half = psx_read_half;
  ctx->write_half = psx_write_half;
  ctx->read_byte = psx_read_byte;
  ctx->write_byte = psx_write_byte;
  ctx->cop0[PSX_COP0_SR] = sr;
  // The COP2 words in the form a save-state load gives them (the
  // leading-count result of a zero LZCS is 32), so a power-on context and
  // one restored from its own snapshot are the same.
  gte_canonicalize_words(ctx);
  memory_set_sr_ptr(&ctx->cop0[PSX_COP0_SR]);
  psx_irq_set_cause_ptr(&ctx->cop0[PSX_COP0_CAUSE]);
}
