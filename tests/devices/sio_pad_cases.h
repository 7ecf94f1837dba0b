// Whole pad exchanges as a guest pad driver runs them, shared by the paced
// and the synchronous pad-mode test programs, which must give the same
// replies. The byte sequences follow the public pad protocol.
#pragma once
#include "sio_harness.h"

namespace sio_pad_cases {

// Replies carry the low byte first, so this value shows up in the tables below as 0x34, 0x12.
constexpr u16 kButtons = 0x1234;  // active low: an arbitrary mix of pressed buttons

inline void connect_digital_pad0() {
  sio_connect_pad(0);
  sio_set_pad_state(kButtons);
}

// Setup is called without a null check, so a case that needs none passes an empty lambda; check
// may be null. The exchanges run in order on one port without a reset between them, so each starts
// in the mode the one before it left. Check runs last and may drive further exchanges itself.
struct PadCase {
  const char* name;
  void (*setup)();
  std::vector<SioExchange> exchanges;
  void (*check)(SioHarness& h);
};

// Configuration mode on and off (pad slot 0 on port 1, digital).
inline const SioExchange kEnterConfig = {0, {0x01, 0x43, 0x00, 0x01, 0x00}, {0xFF, 0x41, 0x5A, 0x34, 0x12},
                                         {1, 1, 1, 1, 0}};
// The pad is still in configuration mode when this exchange starts, so it answers with ID 0xF3
// rather than 0x41. The fifth byte is acknowledged, unlike in kEnterConfig, because a
// configuration reply runs to nine bytes and a digital one to five.
inline const SioExchange kExitConfig = {0, {0x01, 0x43, 0x00, 0x00, 0x00}, {0xFF, 0xF3, 0x5A, 0x00, 0x00},
                                        {1, 1, 1, 1, 1}};

// The ID is the second reply byte: 0x41 digital, 0x73 analog, 0xF3 in configuration mode. This is
// a real exchange with side effects: starting it lets a waiting pad type request take effect, and
// it sends zeros where a read carries its motor bytes.
inline u8 read_id(SioHarness& h, int port) {
  return sio_run_exchange(h, port, {0x01, 0x42, 0x00, 0x00, 0x00})[1].rx;
}

// Each exchange lists port, bytes sent, replies and acknowledges. An empty acknowledge list turns
// that comparison off, since sio_expect_exchange compares only the indexes a list holds; the
// replies are still compared.
inline std::vector<PadCase> cases() {
  return {
      {"digital read", connect_digital_pad0,
       {{0, {0x01, 0x42, 0x00, 0x00, 0x00}, {0xFF, 0x41, 0x5A, 0x34, 0x12}, {1, 1, 1, 1, 0}}},
       nullptr},
      {"digital read on port 2",
       [] {
         // Slots count from 0, so slot 1 is the exchange with port 1, which sets the port bit in
         // CTRL. 0xBEEF comes back as 0xEF, 0xBE.
         sio_connect_pad(1);
         sio_set_pad_state_slot(1, 0xBEEF);
       },
       {{1, {0x01, 0x42, 0x00, 0x00, 0x00}, {0xFF, 0x41, 0x5A, 0xEF, 0xBE}, {1, 1, 1, 1, 0}},
        // Slot 0 on port 1 is not connected.
        {0, {0x01, 0x42}, {0xFF, 0xFF}, {0, 0}}},
       nullptr},
      {"analog read carries right X, right Y, left X, left Y",
       [] {
         connect_digital_pad0();
         sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
         // Four different values make a swapped axis visible. The reply sends the last two
         // arguments first: 0x30, 0x40, then 0x10, 0x20.
         sio_set_pad_sticks(0, 0x10, 0x20, 0x30, 0x40);
       },
       {{0,
         {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         {0xFF, 0x73, 0x5A, 0x34, 0x12, 0x30, 0x40, 0x10, 0x20},
         {1, 1, 1, 1, 1, 1, 1, 1, 0}}},
       nullptr},
      {"unconnected slot answers 0xFF without acknowledge", [] {},
       {{0, {0x01, 0x42, 0x00}, {0xFF, 0xFF, 0xFF}, {0, 0, 0}}}, nullptr},
      {"bytes past the reply end are not answered", connect_digital_pad0,
       {{0, {0x01, 0x42, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0x41, 0x5A, 0x34, 0x12, 0xFF}, {1, 1, 1, 1, 0, 0}}},
       nullptr},
      {"0x43, 0x44 lock, 0x43 leave the pad analog, locked, out of configuration mode", connect_digital_pad0,
       {kEnterConfig,
        {0, {0x01, 0x44, 0x00, 0x01, 0x03}, {0xFF, 0xF3, 0x5A, 0x00, 0x00}, {1, 1, 1, 1, 1}},
        kExitConfig,
        {0, {0x01, 0x42, 0x00, 0x00, 0x00}, {0xFF, 0x73, 0x5A, 0x34, 0x12}, {1, 1, 1, 1, 1}}},
       [](SioHarness& h) {
         EXPECT_EQ(sio_get_pad_analog(0), 1);
         // Locked: a digital request waits.
         sio_request_pad_type(0, 0);
         // A request is applied when an exchange starts, so two reads in a row show that the lock
         // keeps it waiting across more than one start.
         EXPECT_EQ(read_id(h, 0), 0x73);
         EXPECT_EQ(read_id(h, 0), 0x73);
         EXPECT_EQ(sio_get_pad_analog(0), 1);
       }},
      {"0x44 unlock lets a pending request through at the next exchange", connect_digital_pad0,
       {kEnterConfig,
        {0, {0x01, 0x44, 0x00, 0x01, 0x02}, {0xFF, 0xF3, 0x5A, 0x00, 0x00}, {1, 1, 1, 1, 1}},
        kExitConfig},
       [](SioHarness& h) {
         // The 0x44 exchange left the pad analog but unlocked, so this request for digital has
         // only to wait for the read below.
         sio_request_pad_type(0, 0);
         EXPECT_EQ(sio_get_pad_analog(0), 1);  // applied only when the next exchange starts
         EXPECT_EQ(read_id(h, 0), 0x41);
       }},
      {"0x4D maps the read parameters to the motors", connect_digital_pad0,
       {kEnterConfig,
        {0,
         {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF},
         {0xFF, 0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {1, 1, 1, 1, 1, 1, 1, 1, 0}},
        kExitConfig,
        {0, {0x01, 0x42, 0x00, 0x40, 0xFF}, {0xFF, 0x41, 0x5A, 0x34, 0x12}, {1, 1, 1, 1, 0}}},
       [](SioHarness&) {
         // The 0x4D exchange put 0x00 and 0x01 in its fourth and fifth bytes, tying the small
         // motor to the first read parameter and the large one to the second. The read then sent
         // 0x40 and 0xFF in those places, which are the levels expected here.
         u8 small = 0, large = 0;
         sio_get_pad_rumble(0, &small, &large);
         EXPECT_EQ(small, 0x40);
         EXPECT_EQ(large, 0xFF);
         sio_get_pad_rumble(0, nullptr, nullptr);  // null outputs are skipped
         sio_set_pad_connected(0, 0);
         sio_get_pad_rumble(0, &small, &large);
         EXPECT_EQ(small, 0);
         EXPECT_EQ(large, 0);
         // Reconnecting without another read tells a cleared level from one merely hidden while
         // the pad is away: a kept 0x40 would come back here.
         sio_set_pad_connected(0, 1);
         sio_get_pad_rumble(0, &small, &large);
         EXPECT_EQ(small, 0) << "disconnecting stops the motors";
       }},
      {"a mapped read in configuration mode reports the new mapping", connect_digital_pad0,
       {kEnterConfig,
        {0, {0x01, 0x4D, 0x00, 0x01, 0x00}, {0xFF, 0xF3, 0x5A, 0xFF, 0xFF}, {1, 1, 1, 1, 1}},
        {0,
         {0x01, 0x4D, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {0xFF, 0xF3, 0x5A, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},
         {1, 1, 1, 1, 1, 1, 1, 1, 0}}},
       nullptr},
      {"configuration replies: 0x45 status, 0x46, 0x47, 0x4C templates", connect_digital_pad0,
       {kEnterConfig,
        {0,
         {0x01, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         {0xFF, 0xF3, 0x5A, 0x03, 0x00, 0x01, 0x02, 0x01, 0x00},
         {1, 1, 1, 1, 1, 1, 1, 1, 0}},
        {0, {0x01, 0x46, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}, {}},
        {0, {0x01, 0x47, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}, {}},
        {0, {0x01, 0x4C, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}, {}},
        {0, {0x01, 0x4F, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {}},
        // An unknown command ends the exchange even in configuration mode.
        {0, {0x01, 0x40, 0x00}, {0xFF, 0xFF, 0xFF}, {1, 0, 0}}},
       nullptr},
      {"configuration commands outside configuration mode are not answered", connect_digital_pad0,
       {{0, {0x01, 0x45, 0x00}, {0xFF, 0xFF, 0xFF}, {1, 0, 0}},
        {0, {0x01, 0x44, 0x00}, {0xFF, 0xFF, 0xFF}, {1, 0, 0}},
        {0, {0x01, 0x4D, 0x00}, {0xFF, 0xFF, 0xFF}, {1, 0, 0}}},
       nullptr},
      {"a pad that is not configuration-capable answers only reads",
       [] {
         connect_digital_pad0();
         // With the capability off, 0x43 gets no answer after the address byte is acknowledged,
         // and the plain read that follows must still work.
         sio_set_pad_config_capable(0, 0);
       },
       {{0, {0x01, 0x43, 0x00}, {0xFF, 0xFF, 0xFF}, {1, 0, 0}},
        {0, {0x01, 0x42, 0x00, 0x00, 0x00}, {0xFF, 0x41, 0x5A, 0x34, 0x12}, {1, 1, 1, 1, 0}}},
       nullptr},
      {"legacy model: 0x43 never enters configuration mode, 0x45 answers in any mode",
       [] {
         connect_digital_pad0();
         // The flag has to be set in setup, because the harness reset before each case puts it
         // back to 0; that also keeps it from leaking into later cases.
         sio_set_legacy_cfg(1);
       },
       {{0, {0x01, 0x43, 0x00, 0x01, 0x00}, {0xFF, 0xF3, 0x5A, 0x00, 0x00}, {1, 1, 1, 1, 1}},
        {0, {0x01, 0x42, 0x00, 0x00, 0x00}, {0xFF, 0x41, 0x5A, 0x34, 0x12}, {1, 1, 1, 1, 0}},
        {0,
         {0x01, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         {0xFF, 0xF3, 0x5A, 0x03, 0x00, 0x01, 0x02, 0x01, 0x00},
         {1, 1, 1, 1, 1, 1, 1, 1, 0}},
        {0, {0x01, 0x4D, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1, 0}},
        {0, {0x01, 0x46, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}, {}},
        // 0x44 has no reply in the legacy model.
        {0, {0x01, 0x44, 0x00}, {0xFF, 0xFF, 0xFF}, {1, 0, 0}}},
       [](SioHarness& h) {
         EXPECT_EQ(sio_get_legacy_cfg(), 1);
         // Still 0x41 after the 0x43, 0x4D and 0x44 exchanges: none of them left the pad analog or
         // in configuration mode.
         EXPECT_EQ(read_id(h, 0), 0x41);
       }},
  };
}

// Runs every case from a fresh port and compares every byte.
inline void run_all(SioHarness& h) {
  for (const PadCase& c : cases()) {
    SCOPED_TRACE(c.name);
    // Reset comes before setup because it would undo what setup did. The unconnected-slot case
    // relies on it too: its setup is empty, so the pad connected by the case before must be gone.
    h.reset();
    c.setup();
    for (size_t i = 0; i < c.exchanges.size(); ++i) {
      // A failed size assertion returns only from this helper, so the remaining exchanges and the
      // check still run, and later failures may just follow from the first.
      sio_expect_exchange(h, c.exchanges[i], std::string(c.name) + ", exchange " + std::to_string(i));
    }
    if (c.check) c.check(h);
  }
}

}  // namespace sio_pad_cases
