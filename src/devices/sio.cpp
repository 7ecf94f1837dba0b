// Inert serial port: nothing is connected, so registers read 0 and writes
// start no exchange.
#include "devices/sio.h"

u32 sio_read(u32) { return 0; }
void sio_write(u32, u32) {}
u32 sio_cycles_to_irq(u32) { return 0xFFFFFFFFu; }
void sio_advance(u32) {}
void card_data_writes_check(u32, u32, u32) {}
void sio_tick(u32) {}
u32 sio_get_seq(void) { return 0; }
int sio_card_protocol_active(void) { return 0; }
void sio_card_handoff_on_imask(u32, u32) {}

// No card transaction ever runs, so no present is held.
int sio_hold_present_for_card(void) { return 0; }
void sio_get_freeze_diag(u32* a, u32* b, u16* stat, u16* ctrl, u32* card_active) {
  if (a) *a = 0;
  if (b) *b = 0;
  if (stat) *stat = 0;
  if (ctrl) *ctrl = 0;
  if (card_active) *card_active = 0;
}
int sio_get_mc_max_state(void) { return 0; }
int sio_get_tx_writes(void) { return 0; }
