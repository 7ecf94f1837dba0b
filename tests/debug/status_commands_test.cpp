// The status debug commands over a real loopback socket: the mods' counters
// with names cleaned for quoting, the resident packs and their event window
// (including a report too big for the first buffers), the netplay session
// without a session, the translation view and the per-game options.
#include "debug/polled_server.h"
#include "frontend/frontend_hooks.h"
#include "mods/mod_resident_packs.h"
#include "mods/mod_services.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using nlohmann::json;
using polled_server::error_of;
using polled_server::request;

// One server serves the whole suite, so counters, resident events and the frame number would carry
// over from one test to the next. They are cleared before and after each test, which is what lets
// the tests expect exact totals.
class StatusCommands : public testing::Test {
 protected:
  static void SetUpTestSuite() { polled_server::start(); }
  static void TearDownTestSuite() { polled_server::stop(); }
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    mod_counters_reset_for_tests();
    TrelvanV4::resident_clear_for_tests();
    s_frame_count = 0;
  }
};

TEST_F(StatusCommands, ModCountersCleanNamesForQuoting) {
  // Counters keep the name's pointer: the long one must outlive the request.
  static const std::string long_name(120, 'n');
  s_frame_count = 9;
  // Quotes, backslashes and control characters are dropped from the name, not escaped: say
  // "hi\there" becomes say hithere. In the next literal \t is a tab, so its name ends up as
  // tabhere.
  psx_mod_counter_add("say \"hi\\there\"", 2);
  psx_mod_counter_add("tab\there", 1);
  psx_mod_counter_add(long_name.c_str(), 5);
  const json j = request(R"({"cmd":"mod_counters","id":3})");
  EXPECT_EQ(j["frame"], 9);
  ASSERT_EQ(j["counters"].size(), 3u);
  EXPECT_EQ(j["counters"][0]["name"], "say hithere");
  EXPECT_EQ(j["counters"][0]["count"], 2);
  // Only the type is checked here, not the frame number.
  EXPECT_TRUE(j["counters"][0]["last_frame"].is_number_unsigned());
  EXPECT_EQ(j["counters"][1]["name"], "tabhere");
  // The 120 characters come back as 94: a longer name is cut, and its count is still reported.
  EXPECT_EQ(j["counters"][2]["name"], std::string(94, 'n'));
  EXPECT_EQ(j["overflow"], 0);

  // The same reset that runs between tests, so the second reply shows that it removes the counters
  // and sets the frame back to 0.
  reset();
  EXPECT_EQ(request(R"({"cmd":"mod_counters","id":4})"),
            json::parse(R"({"id":4,"ok":true,"frame":0,"counters":[],"overflow":0})"));
}

TEST_F(StatusCommands, ResidentStatusWithoutPacks) {
  EXPECT_EQ(request(R"({"cmd":"resident_status","id":2})"), json::parse(R"({"id":2,"ok":true,"packs":[]})"));
}

TEST_F(StatusCommands, ResidentEventsWindowAndCount) {
  // The frames have gaps on purpose, so that a window can start between two events: from 8 on only
  // the one at 12 is left.
  for (u64 frame : {3, 7, 12}) {
    s_frame_count = frame;
    psx_resident_record("read", 1, u32(frame), 2048, 1);
  }
  // A window whose low end is above its high end is no error and simply matches nothing. Negative
  // bounds act as if they were not given, hence all three events for -5..-1. A count that is not
  // positive is refused.
  struct Row {
    const char* line;
    const char* error;
    int entries;  // -1: refused
  } rows[] = {
      {R"({"cmd":"resident_events","id":1,"count":0})", "count must be positive", -1},
      {R"({"cmd":"resident_events","id":1,"count":-1})", "count must be positive", -1},
      {R"({"cmd":"resident_events","id":1})", "", 3},
      {R"({"cmd":"resident_events","id":1,"count":1})", "", 1},
      {R"({"cmd":"resident_events","id":1,"frame_lo":10,"frame_hi":5})", "", 0},
      {R"({"cmd":"resident_events","id":1,"frame_lo":7,"frame_hi":7})", "", 1},
      {R"({"cmd":"resident_events","id":1,"frame_lo":-5,"frame_hi":-1})", "", 3},
      {R"({"cmd":"resident_events","id":1,"frame_lo":8})", "", 1},
  };
  for (const Row& r : rows) {
    const json j = request(r.line);
    EXPECT_EQ(error_of(j), r.error) << r.line;
    // A refusal carries no event list, so only its error text is compared.
    if (r.entries < 0) continue;
    EXPECT_EQ(j["id"], 1) << r.line;
    // The total counts what was recorded, whatever the window or count lets through.
    EXPECT_EQ(j["total"], 3) << r.line;
    EXPECT_EQ(j["capacity"], 8192) << r.line;
    EXPECT_EQ(j["entries"].size(), size_t(r.entries)) << r.line;
  }
  // With a count of 1 the newest event is kept, not the oldest.
  EXPECT_EQ(request(R"({"cmd":"resident_events","id":1,"count":1})")["entries"][0]["frame"], 12);
}

TEST_F(StatusCommands, ResidentEventsGrowPastTheFirstBuffers) {
  // A full ring is several hundred KiB of text: the 64 and 256 KiB buffers
  // are too small, the reply still comes whole.
  for (int i = 0; i < 8192; ++i) {
    // 8192 events fill the ring exactly, and the long name and the largest 32-bit values make each
    // entry wide. Above 256 * 1024 / 8192 = 32 characters an entry, the text no longer fits into
    // the second buffer.
    s_frame_count = u64(i);
    psx_resident_record("read_with_a_longer_name", i, 0xFFFFFFFFu, 0xFFFFFFFFu, 1);
  }
  const json j = request(R"({"cmd":"resident_events","id":5,"count":8192})");
  EXPECT_EQ(j["entries"].size(), 8192u);
  // The newest event is the last in the list, so a reply cut at its end would show here.
  EXPECT_EQ(j["entries"][8191]["frame"], 8191);
  // Without a count the listing stops at 4096, half of the ring.
  EXPECT_EQ(request(R"({"cmd":"resident_events","id":5})")["entries"].size(), 4096u);
}

TEST_F(StatusCommands, NetplayWithoutSession) {
  const json j = request(R"({"cmd":"netplay_status","id":7})");
  EXPECT_EQ(j["id"], 7);
  EXPECT_EQ(j["active"], 0);
  EXPECT_EQ(j["architecture"], "off");
  EXPECT_EQ(j["stall"], "off");
  // The comparison is with the number 0: a JSON false would not be equal to it, so flags such as
  // host and rollback have to be sent as numbers.
  for (const char* key : {"host", "rollback", "max_players", "players", "tick", "resolved_through", "remote_lead",
                          "desync", "desync_tick", "local_hash", "remote_hash"})
    EXPECT_EQ(j[key], 0) << key;
}

TEST_F(StatusCommands, XlateDefaultsToStats) {
  const json stats = request(R"({"cmd":"xlate","id":8})");
  ASSERT_TRUE(stats["xlate"].is_object());
  EXPECT_TRUE(stats["xlate"].contains("table_entries"));
  EXPECT_TRUE(stats["xlate"].contains("lang"));
  // The full objects are compared, so a request without "sub" must give the same statistics as one
  // that names them, and asking must not change any of them.
  EXPECT_EQ(request(R"({"cmd":"xlate","id":8,"sub":"stats"})")["xlate"], stats["xlate"]);
  EXPECT_TRUE(request(R"({"cmd":"xlate","id":8,"sub":"glyph"})")["xlate"].is_array());
}

// Only the shape of the report is fixed, an object with a count and a list of fields; the values
// are left open.
TEST_F(StatusCommands, GameOptionsReport) {
  const json j = request(R"({"cmd":"game_options","id":9})");
  ASSERT_TRUE(j["go"].is_object());
  EXPECT_TRUE(j["go"].contains("count"));
  EXPECT_TRUE(j["go"]["fields"].is_array());
}

}  // namespace
