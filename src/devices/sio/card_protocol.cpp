// Memory-card side of the serial port. Until the card images land no card is
// inserted: a card select is answered 0xFF without acknowledge, so the guest
// sees empty slots.
#include "devices/sio.h"
#include "devices/sio/sio_internal.h"

static constexpr SioCardTxn txn_at_reset() {
  SioCardTxn t{};
  t.flag = SIO_CARD_FLAG_FRESH;
  return t;
}

SioCardProtocol g_sio_card = {txn_at_reset(), 0};
SioCardTxn g_sio_card_saved[2] = {txn_at_reset(), txn_at_reset()};

int mc_process_byte(int) {
  g_sio_card.t.state = 0;
  g_sio.rx_data = 0xFF;
  g_sio.stat |= SIO_STAT_TX_READY | SIO_STAT_RX_READY | SIO_STAT_TX_DONE;
  return 0;
}

void sio_card_protocol_clear(void) {
  const u8 flag = g_sio_card.t.flag;
  g_sio_card.t = SioCardTxn{};
  g_sio_card.t.flag = flag;
}

void sio_card_protocol_reset(void) {
  g_sio_card = SioCardProtocol{txn_at_reset(), 0};
  for (SioCardTxn& s : g_sio_card_saved) s = txn_at_reset();
}

void card_data_writes_check(u32, u32, u32) {}
