// The netplay session glue against this program's inert netplay library: the
// reason and start-failure texts, the start-failure line, the barrier that
// admits at once without SDL, and how the soft exit ends a session.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/crash_reports.h"
#include "core/scheduler.h"
#include "host/session_run.h"
#include "host/startup_settings.h"
#include "state/netplay.h"
#include "state/netplay_glue.h"
#include "state/present_hooks.h"
#include "state/session_state_hooks.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// A row with a text must match it exactly, and a row with nullptr must be refused. The lookup
// takes whole, case-sensitive keys: one missing letter, capitals, an empty key and a null key all
// give nullptr. A key without a text, such as netplay_start_failed, is still a usable reason for
// the soft exit tested below.
TEST(NetplayExitReasonText, EveryKeyAndTheRefusals) {
  struct Row {
    const char* key;
    const char* text;
  };
  const Row rows[] = {
      {"netplay_boot_mismatch",
       "The match ended: the players' consoles started differently (different BIOS image or boot settings)."},
      {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
      {"netplay_load_failed", "The match ended: a player could not load the shared save state."},
      {"netplay_load_stall", "The match ended: loading the shared save state timed out."},
      {"netplay_link_stall", "The match ended: could not connect to the other player in time."},
      {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
      {"netplay_start_failed", nullptr},
      {"sdl_window_close", nullptr},
      {"netplay_barrier_escape", nullptr},
      {"netplay_admit_stal", nullptr},
      {"NETPLAY_LINK_STALL", nullptr},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key ? r.key : "(null)");
    const char* got = netplay_exit_reason_text(r.key);
    if (!r.text) {
      EXPECT_EQ(got, nullptr);
    } else {
      // ASSERT returns from the test body, so one missing text also skips the rows after it.
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, r.text);
    }
  }
}

// Runs the text builder on a buffer filled with '#', so a terminator found within size bytes must
// have been written by the call. If none was, the copy still ends at the string's own terminator.
// A size of 0 cannot pass this check, so that case calls the builder directly.
std::string failure_text(int code, int have_library, const char* bind, const char* peer, int stage, int err,
                         const char* sys, size_t size = 512) {
  std::string buf(size, '#');
  netplay_start_failure_text(code, have_library, bind, peer, stage, err, sys, buf.data(), size);
  EXPECT_NE(std::memchr(buf.data(), '\0', size), nullptr);
  return std::string(buf.c_str());
}

// The rows pin the order of the decisions: a build without the library outranks every code, then
// the code counts, and only code -3 looks at the stage and the system error.
TEST(NetplayStartFailureText, EveryRow) {
  const std::string port_held =
      "Netplay could not open UDP port 7777 on 10.0.0.2 (system error %d). Another program or the operating system "
      "holds that port. Choose another port and start again.";
  // Takes the template by value, so port_held can be filled in again for each error: 48 gives
  // "(system error 48)". The template must contain %d, because replace throws when find returns
  // npos.
  auto with = [](std::string t, int e) {
    const size_t at = t.find("%d");
    return t.replace(at, 2, std::to_string(e));
  };
  struct Row {
    int code, have_library, stage, err;
    const char* bind;
    const char* peer;
    const char* sys;
    std::string text;
  };
  // Both addresses use the same port but different hosts, so a text built from the peer instead of
  // the bind address fails the comparison.
  const char* b = "10.0.0.2:7777";
  const char* p = "10.0.0.9:7777";
  // At stage 1 only an error without its own sentence shows the system text: 5 prints
  // "Input/output error", while 98 drops "Address already in use". Stage 9 falls back to naming
  // the whole bind address, and a null one prints as nothing. Codes -4 and -7 ignore the stage and
  // the error 98 beside them.
  const Row rows[] = {
      {-3, 1, 1, 13, b, p, "Permission denied",
       "Netplay could not open UDP port 7777 on 10.0.0.2 (system error 13). The operating system does not allow "
       "this port. Choose another port and start again."},
      {-3, 1, 1, 10013, b, p, "",
       "Netplay could not open UDP port 7777 on 10.0.0.2 (system error 10013). The operating system does not allow "
       "this port. Choose another port and start again."},
      {-3, 1, 1, 48, b, p, "", with(port_held, 48)},
      {-3, 1, 1, 98, b, p, "Address already in use", with(port_held, 98)},
      {-3, 1, 1, 10048, b, p, "", with(port_held, 10048)},
      {-3, 1, 1, 99, b, p, "",
       "Netplay could not listen on 10.0.0.2 (system error 99). That address is not one of this computer's "
       "addresses. Check the listen address and start again."},
      {-3, 1, 1, 5, b, p, "Input/output error",
       "Netplay could not open UDP port 7777 on 10.0.0.2 (system error 5: Input/output error)."},
      {-3, 1, 1, 5, b, p, "", "Netplay could not open UDP port 7777 on 10.0.0.2 (system error 5)."},
      {-3, 1, 3, 24, b, p, "Too many open files",
       "Netplay could not open a network socket (system error 24: Too many open files)."},
      {-3, 1, 3, 24, b, p, nullptr, "Netplay could not open a network socket (system error 24)."},
      {-3, 1, 2, 0, "nonsense", p, "", "Netplay could not start: \"nonsense\" is not an address and a port to listen on."},
      {-3, 1, 4, 0, b, "peer.invalid", "",
       "Netplay could not start: the other player's address \"peer.invalid\" could not be used."},
      {-3, 1, 9, 13, b, p, "", "Netplay could not start its connection on 10.0.0.2:7777."},
      {-3, 1, 9, 13, nullptr, nullptr, "", "Netplay could not start its connection on ."},
      {-4, 1, 1, 98, b, p, "", "Netplay could not start the online connection."},
      {-7, 1, 1, 98, b, p, "", "Netplay could not start (code -7)."},
      {-3, 0, 1, 98, b, p, "", "This build has no netplay: it was built without the netplay library."},
      {-1, 0, -1, 0, b, p, "", "This build has no netplay: it was built without the netplay library."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "code " << r.code << " stage " << r.stage << " error " << r.err);
    EXPECT_EQ(failure_text(r.code, r.have_library, r.bind, r.peer, r.stage, r.err, r.sys), r.text);
  }
}

TEST(NetplayStartFailureText, BindSplitSystemTextAndBuffers) {
  // A bare port listens on every address; no colon, or a host part past 63
  // characters, names neither part.
  EXPECT_EQ(failure_text(-3, 1, ":7777", "", 1, 48, ""),
            "Netplay could not open UDP port 7777 on 0.0.0.0 (system error 48). Another program or the operating "
            "system holds that port. Choose another port and start again.");
  // Without a colon both the port and the host stay empty, which leaves the doubled spaces in the
  // expected text.
  EXPECT_EQ(failure_text(-3, 1, "7777", "", 1, 5, ""), "Netplay could not open UDP port  on  (system error 5).");
  // Both sides of the length limit: a host of 63 characters still splits, though the text shows
  // only its beginning, while 64 characters leave the host and the port empty.
  const std::string host63(63, 'h'), host64(64, 'h');
  EXPECT_EQ(failure_text(-3, 1, (host63 + ":1").c_str(), "", 1, 5, ""),
            "Netplay could not open UDP port 1 on hhhhhhhhhhhhhhh (system error 5).");
  EXPECT_EQ(failure_text(-3, 1, (host64 + ":1").c_str(), "", 1, 5, ""),
            "Netplay could not open UDP port  on  (system error 5).");
  // The last colon splits: an IPv6-looking host keeps its own colons.
  EXPECT_EQ(failure_text(-3, 1, "::1:9000", "", 1, 5, ""), "Netplay could not open UDP port 9000 on ::1 (system error 5).");

  // System texts: 80 printable characters are shown, 81 or a tab are not.
  const std::string sys80(80, 's'), sys81(81, 's');
  EXPECT_EQ(failure_text(-3, 1, "", "", 3, 7, sys80.c_str()),
            "Netplay could not open a network socket (system error 7: " + sys80 + ").");
  EXPECT_EQ(failure_text(-3, 1, "", "", 3, 7, sys81.c_str()), "Netplay could not open a network socket (system error 7).");
  EXPECT_EQ(failure_text(-3, 1, "", "", 3, 7, "bad\tthing"), "Netplay could not open a network socket (system error 7).");
  // The accented letter is two bytes outside ASCII. One such byte drops the whole system text, and
  // the error number remains.
  EXPECT_EQ(failure_text(-3, 1, "", "", 3, 7, "caf\xc3\xa9"), "Netplay could not open a network socket (system error 7).");

  // Cut to the buffer and terminated; nothing written without one.
  EXPECT_EQ(failure_text(-4, 1, "", "", 0, 0, "", 1), "");
  // 16 bytes hold 15 characters and the terminator, so the sentence stops after "Netplay could n".
  EXPECT_EQ(failure_text(-4, 1, "", "", 0, 0, "", 16), "Netplay could n");
  EXPECT_EQ(failure_text(-4, 1, "", "", 0, 0, "", 512), "Netplay could not start the online connection.");
  // With size 0 even the terminator must not be written, so the array keeps its contents. The null
  // buffer below claims 16 bytes and passes if the call simply returns.
  char untouched[4] = "abc";
  netplay_start_failure_text(-4, 1, "", "", 0, 0, "", untouched, 0);
  EXPECT_STREQ(untouched, "abc");
  netplay_start_failure_text(-4, 1, "", "", 0, 0, "", nullptr, 16);
}

// The kinds group the errors as the sentences above do: 1 for a held port, 2 for a port that is
// not allowed, 3 for an address that is not this computer's. Everything else is 0, including the
// neighbours 47 and 100 and a negated 98.
TEST(NetplayBindErrorKind, EveryNumber) {
  const int rows[][2] = {{48, 1}, {98, 1}, {10048, 1}, {13, 2}, {10013, 2}, {49, 3}, {99, 3},
                         {10049, 3}, {0, 0}, {47, 0}, {100, 0}, {-98, 0}};
  for (const auto& r : rows) EXPECT_EQ(bind_error_kind(r[0]), r[1]) << r[0];
}

// The mismatch becomes final once the time since it began reaches the hold, with equality
// counting: 1000 to 3999 is 2999 ms and not final, 1000 to 4000 is.
TEST(NetplayBootMismatchFinal, HoldAndWrap) {
  struct Row {
    u32 since, now, hold;
    int final_;
  };
  // The time must survive the wrap of the 32-bit clock: from 0xFFFFFFFF to 2999 is 3000 ms, which
  // is final. The row from 0 to 0xFFFFFFFF must stay 0, although a plain unsigned difference would
  // be far past the hold.
  const Row rows[] = {
      {0, 0, 3000, 0},           {0, 0xFFFFFFFF, 3000, 0},     {1000, 3999, 3000, 0},
      {1000, 4000, 3000, 1},     {0xFFFFF000, 0xBB8, 3000, 1}, {0xFFFFF000, 0xFFFFFBB7, 3000, 0},
      {0xFFFFFFFF, 2998, 3000, 0}, {0xFFFFFFFF, 2999, 3000, 1},
      {5, 5, 0, 1},
  };
  for (const Row& r : rows) EXPECT_EQ(netplay_boot_mismatch_final(r.since, r.now, r.hold), r.final_) << r.since << " " << r.now;
}

TEST(NetplayStartFailure, InertLibraryLine) {
  PsxNetplayConfig request;
  psx_netplay_config_defaults(&request);
  CaptureStderr();
  // One call has two results: the line on stderr, with slot and addresses from the request, and
  // the stored sentence that netplay_start_failure_last_text returns.
  netplay_start_failure(-1, &request);
  EXPECT_EQ(GetCapturedStderr(),
            "trelvan: netplay start failed (-1) — This build has no netplay: it was built without the netplay "
            "library. (slot=0 bind=0.0.0.0:7777 peer=)\n");
  ASSERT_NE(netplay_start_failure_last_text(), nullptr);
  EXPECT_STREQ(netplay_start_failure_last_text(),
               "This build has no netplay: it was built without the netplay library.");
  // An address filling its whole field is printed only up to the field's end.
  std::memset(request.peer, 'p', sizeof request.peer);
  CaptureStderr();
  netplay_start_failure(-4, &request);
  const std::string line = GetCapturedStderr();
  // The prefix and the closing parenthesis fix the length on both sides, so a run longer or
  // shorter than 63 letters is not found.
  EXPECT_NE(line.find("peer=" + std::string(63, 'p') + ")\n"), std::string::npos) << line;
}

TEST(NetplayBarrier, InertLibraryAdmitsWithoutSdl) {
  ASSERT_EQ(psx_netplay_active(), 0);
  // The totals are compared before and after, so whatever they held at the start does not matter.
  u64 before[3], after[3];
  netplay_timing_barrier_totals(&before[0], &before[1], &before[2]);
  netplay_barrier_admit(-1);
  netplay_barrier_admit(0x1234);
  // SDL_WasInit(0) returns the mask of all initialised subsystems, so 0 means the barrier started
  // none. This also needs every earlier test in the process to have shut SDL down.
  EXPECT_EQ(SDL_WasInit(0), 0u);
  netplay_timing_barrier_totals(&after[0], &after[1], &after[2]);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(after[i], before[i]);
  netplay_timing_barrier_totals(nullptr, nullptr, nullptr);
}

// Lobby mode, the return request and the uncapped flag outlive a test. Each is put back here,
// because lobby mode left on would make the soft exit return where the first test expects the
// process to end.
class NetplaySoftExit : public ::testing::Test {
 protected:
  void TearDown() override {
    TrelvanV4::session_set_lobby_mode(false);
    psx_clear_return_to_lobby();
    g_startup_settings.netplay_host_uncapped = 0;
  }
};

TEST_F(NetplaySoftExit, OutsideLobbyModeEndsTheProcessWithItsText) {
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program. The
  // text is a regular expression matched against the child's stderr, hence the escaped full stop.
  EXPECT_EXIT(netplay_soft_exit("netplay_link_stall"), testing::ExitedWithCode(0),
              "trelvan: The match ended: could not connect to the other player in time\\.");
}

TEST_F(NetplaySoftExit, InLobbyModeReturnsWithTheLobbyRequested) {
  TrelvanV4::session_set_lobby_mode(true);
  // Raised by hand so that the soft exit can be seen to clear it.
  g_startup_settings.netplay_host_uncapped = 1;
  CaptureStdout();
  CaptureStderr();
  netplay_soft_exit("netplay_admit_stall");
  // In lobby mode the notice goes to stdout with the raw key, and stderr stays empty. The readable
  // sentence is kept for netplay_exit_text instead.
  EXPECT_EQ(GetCapturedStdout(), "trelvan: netplay ended (netplay_admit_stall) — returning to lobby\n");
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_NE(psx_return_to_lobby_requested(), 0u);
  EXPECT_EQ(g_startup_settings.netplay_host_uncapped, 0);
  EXPECT_STREQ(psx_crash_trace_exit_origin(), "netplay_admit_stall");
  EXPECT_STREQ(netplay_exit_text(), "The match ended: the players' games stopped running in step.");

  // A failed start leaves the start-failure text as the exit text.
  psx_clear_return_to_lobby();
  PsxNetplayConfig request;
  psx_netplay_config_defaults(&request);
  CaptureStderr();
  // Must come before the soft exit: netplay_start_failed has no text of its own in the reason
  // table, so the exit text comes from the sentence stored here.
  netplay_start_failure(-1, &request);
  GetCapturedStderr();
  CaptureStdout();
  netplay_soft_exit("netplay_start_failed");
  EXPECT_EQ(GetCapturedStdout(), "trelvan: netplay ended (netplay_start_failed) — returning to lobby\n");
  EXPECT_STREQ(netplay_exit_text(), "This build has no netplay: it was built without the netplay library.");

  psx_clear_return_to_lobby();
  CaptureStdout();
  // A null reason prints as "?" and leaves no exit text, so the sentence from the exit before does
  // not linger.
  netplay_soft_exit(nullptr);
  EXPECT_EQ(GetCapturedStdout(), "trelvan: netplay ended (?) — returning to lobby\n");
  EXPECT_EQ(netplay_exit_text(), nullptr);
}

TEST_F(NetplaySoftExit, UncapTurnsTheSwapIntervalOffUntilTheExit) {
  // Lobby mode is needed for the soft exit to return, so the flag can be checked afterwards. The
  // reason used has no text, which shows that the flag is cleared without one.
  TrelvanV4::session_set_lobby_mode(true);
  netplay_host_present_uncap();
  EXPECT_EQ(g_startup_settings.netplay_host_uncapped, 1);
  CaptureStdout();
  netplay_soft_exit("sdl_window_close");
  GetCapturedStdout();
  EXPECT_EQ(g_startup_settings.netplay_host_uncapped, 0);
}

}  // namespace
