// Controller pads answering whole exchanges through the paced serial port.
#include <gtest/gtest.h>

#include "sio_pad_cases.h"

namespace {

TEST(SioPad, ExchangesAnswerAsTheProtocolTableSays) {
  SioHarness h;
  // Runs the same table of cases as the synchronous-mode test, so a reply that differs between the
  // two modes fails in one of them.
  sio_pad_cases::run_all(h);
}

TEST(SioPad, NetplayCanonicalisationDropsTheExchangeAndResetsBothPads) {
  SioHarness h;
  h.reset();
  sio_connect_pad(0);
  // Every value set here differs from the state checked after the reset: analog on, sticks off
  // centre, all sixteen button bits low. Port 1 loses its configuration ability, so both slots
  // have something to restore.
  sio_set_pad_analog(0, 1, 1, 2, 3, 4);
  sio_set_pad_state_slot(0, 0x0000);
  sio_set_pad_config_capable(1, 0);
  // Lock pad 0 analog and map its motors, then leave an exchange running.
  for (const SioExchange& ex :
       {sio_pad_cases::kEnterConfig,
        SioExchange{0, {0x01, 0x44, 0x00, 0x01, 0x03}, {}, {}},
        SioExchange{0, {0x01, 0x4D, 0x00, 0x00, 0x01}, {}, {}},
        SioExchange{0, {0x01, 0x43, 0x00, 0x00, 0x00}, {}, {}},
        SioExchange{0, {0x01, 0x42, 0x00, 0x40, 0xFF}, {}, {}}}) {
    // After entering configuration mode, 0x44 selects analog and locks it, 0x4D maps the two motor
    // bytes, 0x43 with 0x00 leaves the mode, and 0x42 carries 0x40 and 0xFF to the mapped motors.
    // The asserts below prove that the mapping took hold.
    sio_run_exchange(h, ex.port, ex.send);
  }
  u8 small = 0, large = 0;
  sio_get_pad_rumble(0, &small, &large);
  ASSERT_EQ(small, 0x40);
  ASSERT_EQ(large, 0xFF);
  sio_request_pad_type(0, 0);  // stays pending: locked

  const u32 ctrl = SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT | SIO_CTRL_ACK_IRQ_ENABLE;
  // Drops the interrupts of the setup exchanges, so the count of 1 below belongs to the select
  // byte alone.
  h.irqs.clear();
  SioHarness::write(SIO_REG_CTRL, ctrl);
  SioHarness::write(SIO_REG_DATA, 0x01);
  h.run(SIO_BYTE_CYCLES + SIO_ACK_DELAY_CYCLES);
  ASSERT_EQ(h.irqs.size(), 1u);

  sio_netplay_canonicalize_session_pads();
  // The running exchange is gone: the command byte meets an idle pad.
  SioHarness::write(SIO_REG_DATA, 0x42);
  h.run(SIO_BYTE_CYCLES + SIO_ACK_DELAY_CYCLES);
  EXPECT_EQ(SioHarness::read(SIO_REG_DATA), 0xFFu);
  EXPECT_EQ(h.irqs.size(), 1u) << "no acknowledge from an idle pad";
  SioHarness::write(SIO_REG_CTRL, 0);

  for (int slot = 0; slot < 2; ++slot) {
    SCOPED_TRACE(slot);
    // Slot 1 was never connected in this test, so this shows that the reset also plugs both pads
    // in.
    EXPECT_EQ(sio_get_pad_connected(slot), 1);
    EXPECT_EQ(sio_get_pad_analog(slot), 0);
    EXPECT_EQ(sio_get_pad_buttons_slot(slot), 0xFFFFu);
    u8 sticks[4] = {};
    sio_get_pad_sticks(slot, sticks);
    EXPECT_EQ(std::vector<u8>(sticks, sticks + 4), std::vector<u8>(4, 0x80));
    sio_get_pad_rumble(slot, &small, &large);
    EXPECT_EQ(small, 0);
    EXPECT_EQ(large, 0);
    // Digital, no pending request, unmapped motors.
    const std::vector<SioByteResult> r = sio_run_exchange(h, slot, {0x01, 0x42, 0x00, 0x40, 0xFF});
    // The ID comes back with the command byte, hence index 1. The same poll again carries 0x40 and
    // 0xFF; with a surviving motor mapping the rumble checks below would read those values instead
    // of 0.
    EXPECT_EQ(r[1].rx, 0x41);
    sio_get_pad_rumble(slot, &small, &large);
    EXPECT_EQ(small, 0);
    EXPECT_EQ(large, 0);
    // Configuration-capable and unlocked: 0x43 enters configuration mode.
    sio_expect_exchange(h, {slot, {0x01, 0x43, 0x00, 0x01, 0x00}, {0xFF, 0x41, 0x5A, 0xFF, 0xFF}, {1, 1, 1, 1, 0}},
                        "enter configuration");
    sio_expect_exchange(h, {slot, {0x01, 0x42, 0x00}, {0xFF, 0xF3, 0x5A}, {}}, "configuration ID");
  }
}

TEST(SioPad, SettersIgnoreSlotsOutsideTheTwoPorts) {
  SioHarness h;
  h.reset();
  const int bad[] = {-1, 2};
  for (int slot : bad) {
    sio_connect_pad(slot);
    sio_set_pad_connected(slot, 1);
    sio_set_pad_state_slot(slot, 0);
    sio_set_pad_sticks(slot, 0, 0, 0, 0);
    sio_set_pad_analog(slot, 1, 0, 0, 0, 0);
    sio_request_pad_type(slot, 1);
    sio_set_pad_config_capable(slot, 0);
    // The seeds differ from the expected results, so a getter that returned without writing its
    // outputs would fail: 9 must become 0, and 0 must become 0x80.
    u8 small = 9, large = 9, sticks[4] = {};
    sio_get_pad_rumble(slot, &small, &large);
    EXPECT_EQ(small, 0);
    EXPECT_EQ(large, 0);
    sio_get_pad_sticks(slot, sticks);
    EXPECT_EQ(std::vector<u8>(sticks, sticks + 4), std::vector<u8>(4, 0x80));
  }
  EXPECT_EQ(sio_get_pad_buttons_slot(2), 0xFFFFu);
  EXPECT_EQ(sio_get_pad_connected(2), 0);
  EXPECT_EQ(sio_get_pad_analog(2), 0);
  // Both real slots must still hold their reset state; a bad index folded onto slot 0 or 1 would
  // show up here.
  for (int slot = 0; slot < 2; ++slot) {
    EXPECT_EQ(sio_get_pad_connected(slot), 0);
    EXPECT_EQ(sio_get_pad_buttons_slot(slot), 0xFFFFu);
    EXPECT_EQ(sio_get_pad_analog(slot), 0);
  }
  // The setter and getter without a slot argument work on slot 0.
  sio_set_pad_state(0x0F0F);
  EXPECT_EQ(sio_get_pad_buttons(), 0x0F0Fu);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0x0F0Fu);
}

TEST(SioPad, RequestingTheCurrentModeCancelsAPendingRequest) {
  SioHarness h;
  h.reset();
  sio_connect_pad(0);
  sio_request_pad_type(0, 1);
  sio_request_pad_type(0, 0);  // already digital: cancels the analog request
  EXPECT_EQ(sio_pad_cases::read_id(h, 0), 0x41);
  // A request alone does not change the mode: the getter still says digital here, and the exchange
  // inside read_id is what brings the switch to 0x73 about.
  sio_request_pad_type(0, 1);
  EXPECT_EQ(sio_get_pad_analog(0), 0);
  EXPECT_EQ(sio_pad_cases::read_id(h, 0), 0x73);
  // Setting the mode directly needs no pending request, and the next ID is already digital.
  sio_set_pad_analog(0, 0, 0x80, 0x80, 0x80, 0x80);
  EXPECT_EQ(sio_pad_cases::read_id(h, 0), 0x41);
}

TEST(SioPad, MultitapIsAbsentAndItsAnalogSwitchIsStored) {
  sio_set_multitap(1);
  sio_set_multitap_port(1);
  // The two setters above are accepted but have no effect on what the getters report.
  EXPECT_EQ(sio_get_multitap(), 0);
  EXPECT_EQ(sio_get_multitap_port(), 0);
  EXPECT_EQ(sio_pad_on_multitap(0), 0);
  sio_set_multitap_analog(1);
  EXPECT_EQ(sio_get_multitap_analog(), 1);
  EXPECT_EQ(sio_multitap_analog_hack, 1);
  sio_init();
  EXPECT_EQ(sio_get_multitap_analog(), 1) << "the switch survives a port reset";
  // Since sio_init keeps the switch, it has to be put back by hand or it would carry over into
  // later tests in the same process.
  sio_set_multitap_analog(0);
}

}  // namespace
