// The netplay records as the table fills them: a text filled to the brim is
// cut to its field before any reader sees it, and the gate every netplay
// action passes opens only with the flag and a table.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "launcher/fake_netplay_table.h"
#include "launcher/launcher_netplay.h"

namespace {

using namespace TrelvanV4;

// Takes the field as a pointer to an array member, so the compiler deduces both the record type
// and the field's size N from the declaration. A resized field is therefore tested at its new size
// without an edit here. The record comes by value, so each call seals a copy of its own.
template <typename R, size_t N>
void expect_sealed(R rec, char (R::*field)[N]) {
  // All N bytes become 'x', which leaves the field without a terminator; np_seal has to supply one
  // before strlen may read it.
  std::memset(&(rec.*field), 'x', N);
  np_seal(&rec);
  // N - 1 pins the cut to the last byte: a field of 4 must read "xxx", so a cut one byte earlier
  // fails as well.
  EXPECT_EQ(std::strlen(rec.*field), N - 1);
}

// Nothing lists the fields automatically, so a new text in one of these records needs a line of
// its own here.
TEST(NetplayRecords, EveryTextFilledToTheBrimIsCutToItsField) {
  expect_sealed(LobbyListEntry{}, &LobbyListEntry::id);
  expect_sealed(LobbyListEntry{}, &LobbyListEntry::name);
  expect_sealed(LobbyListEntry{}, &LobbyListEntry::country);
  expect_sealed(NetplayMember{}, &NetplayMember::name);
  expect_sealed(NetplayMember{}, &NetplayMember::account_id);
  expect_sealed(NetplayMember{}, &NetplayMember::country);
  expect_sealed(HostAddress{}, &HostAddress::address);
  expect_sealed(HostAddress{}, &HostAddress::label);
  expect_sealed(LobbyPlanEntry{}, &LobbyPlanEntry::id);
  expect_sealed(LobbyPlanEntry{}, &LobbyPlanEntry::version);
  expect_sealed(LobbyPlanEntry{}, &LobbyPlanEntry::name);
  expect_sealed(LobbyPlanEntry{}, &LobbyPlanEntry::state);
  expect_sealed(LobbyPlanEntry{}, &LobbyPlanEntry::host_note);
  expect_sealed(ChatLine{}, &ChatLine::author);
  expect_sealed(ChatLine{}, &ChatLine::message_id);
  expect_sealed(ChatLine{}, &ChatLine::account_id);
  expect_sealed(ChatLine{}, &ChatLine::text);
  expect_sealed(NetplayOnlinePlayer{}, &NetplayOnlinePlayer::name);
  expect_sealed(NetplayOnlinePlayer{}, &NetplayOnlinePlayer::account_id);
  expect_sealed(NetplayOnlinePlayer{}, &NetplayOnlinePlayer::country);
  expect_sealed(NetplayOnlinePlayer{}, &NetplayOnlinePlayer::lobby_name);
  expect_sealed(NetplayQueue{}, &NetplayQueue::id);
  expect_sealed(NetplayQueue{}, &NetplayQueue::name);
  expect_sealed(NetplayQueue{}, &NetplayQueue::description);
  expect_sealed(NetplayQueue{}, &NetplayQueue::release);
  expect_sealed(NetplayMatchInfo{}, &NetplayMatchInfo::opponent);
  expect_sealed(NetplayMatchInfo{}, &NetplayMatchInfo::handle);
  expect_sealed(NetplayMatchInfo{}, &NetplayMatchInfo::country);
  expect_sealed(NetplayMatchInfo{}, &NetplayMatchInfo::queue);
}

TEST(NetplayRecords, SealingKeepsShorterTextsAndNumbers) {
  // The counterpart to the brim test: sealing must leave a text that already ends inside its
  // field, and the numbers beside it, as they were.
  ChatLine c = launcher_test::np_chat("Ondrel", "hi", 7, 1);
  np_seal(&c);
  EXPECT_STREQ(c.author, "Ondrel");
  EXPECT_STREQ(c.text, "hi");
  EXPECT_EQ(c.serial, 7);
  EXPECT_EQ(c.own, 1);
}

// Walks the combinations in turn: no model, neither table nor flag, table alone, both, flag alone.
// Just one of them yields the table's address.
TEST(NetplayRecords, TheGateNeedsTheFlagAndATable) {
  auto m = std::make_unique<LauncherModel>();
  launcher_test::FakeNetplay fake;
  RiravuLauncherCNetplayCallbacks t = fake.table();
  EXPECT_EQ(np_table(nullptr), nullptr);
  EXPECT_EQ(np_table(m.get()), nullptr);
  m->netplay_callbacks = &t;
  EXPECT_EQ(np_table(m.get()), nullptr);
  m->netplay_available = 1;
  EXPECT_EQ(np_table(m.get()), &t);
  m->netplay_callbacks = nullptr;
  EXPECT_EQ(np_table(m.get()), nullptr);
}

TEST(NetplayRecords, TheScriptedTableFillsEverySlotButTheReservedOnes) {
  launcher_test::FakeNetplay fake;
  RiravuLauncherCNetplayCallbacks t = fake.table();
  void* slots[RIRAVU_NETPLAY_SLOTS];
  // Views the table as a plain array of pointers, which holds as long as the struct is made of
  // pointer-sized slots and has at least RIRAVU_NETPLAY_SLOTS of them.
  std::memcpy(slots, &t, sizeof slots);
  for (int i = 0; i < RIRAVU_NETPLAY_SLOTS; ++i) {
    // Slots 107 to 110 and 116 to 120 must be empty and the others filled; comparing the two
    // conditions catches a mistake in either direction.
    const bool reserved = (i >= 107 && i <= 110) || (i >= 116 && i <= 120);
    EXPECT_EQ(slots[i] == nullptr, reserved) << "slot " << i;
  }
  fake.lobbies.push_back(launcher_test::np_lobby("lan:10.0.0.2:7777", "Room"));
  LobbyListEntry e{};
  EXPECT_EQ(t.lobby_get(t.user, 0, &e), 1);
  EXPECT_STREQ(e.id, "lan:10.0.0.2:7777");
  // One lobby is listed, so index 1 is past the end and answers 0. The refused call is still
  // logged, with its index after the bar.
  EXPECT_EQ(t.lobby_get(t.user, 1, &e), 0);
  EXPECT_EQ(fake.count("lobby_get"), 2);
  EXPECT_EQ(fake.last("lobby_get"), "lobby_get|1");
}

}  // namespace
