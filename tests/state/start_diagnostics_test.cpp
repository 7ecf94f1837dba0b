// Start-button diagnostics. Each switch is read once per process, so every
// case runs in a forked child with its own environment and its standard error
// captured to a file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "state/start_diagnostics.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

// The child clears each of these before it sets its own, so a switch exported in the shell that
// runs the tests cannot reach a case. A switch missing from this list would keep its inherited
// value in the child.
const char* const kSwitchVariables[] = {
    "PSX_START_BISECT",
    "PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT",
    "PSX_START_BISECT_NO_TIPHOLD_CAPTURE",
    "PSX_START_BISECT_NO_CATCHUP",
    "PSX_START_BISECT_NO_REPLAY_PRODUCE",
    "PSX_START_BISECT_SPIN",
    "PSX_START_CONSUMER",
};

// Runs `body` in a child with only `vars` of the switches set; returns what
// the child wrote to standard error.
std::string child_stderr(const std::vector<std::pair<const char*, const char*>>& vars,
                         const std::function<void()>& body) {
  test_support::TempDir dir;
  const std::string path = dir.str("stderr.txt");
  // fork copies whatever stderr still buffers, and the child's own flush would then write that
  // text into its captured file as well.
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The redirect works on descriptor 2 itself, so it catches stdio output and direct writes
    // alike.
    if (fd < 0 || dup2(fd, 2) < 0) _exit(2);
    for (const char* v : kSwitchVariables) unsetenv(v);
    for (const auto& [name, value] : vars) setenv(name, value, 1);
    body();
    std::fflush(stderr);
    // _exit skips the exit handlers and static destructors inherited from the test runner, and it
    // flushes no stdio buffers, hence the explicit flush just before.
    _exit(0);
  }
  // If waitpid fails, status stays -1, whose low seven bits are nonzero. WIFEXITED is then false
  // and the check below fails instead of reading an unset value.
  int status = -1;
  waitpid(pid, &status, 0);
  // A gtest failure recorded in the child would be lost with the child's memory, so bodies report
  // by _exit(3) and it surfaces here. The check is non-fatal because ASSERT macros cannot be used
  // in a function that returns a value.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return test_files::read_text(path);
}

// The escapes are the UTF-8 bytes of an em dash. The last one ends at the space after it; a hex
// digit in that place would be read as part of the escape.
const std::string kBisectBanner =
    "trelvan: start-bisect ON (PSX_START_BISECT=1 \xE2\x80\x94 every SDL/cap/stage/sio Start sample; hold Start 1s "
    "offline + online; compare streams)\n";

TEST(StartDiagnostics, SwitchesAreOnOnlyForExactlyOne) {
  // "11" would pass a comparison of the first character only, and " 1" would pass a numeric parse
  // that skips leading blanks. Both have to count as off.
  const struct {
    const char* value;
    int on;
  } cases[] = {{"1", 1}, {"11", 0}, {"true", 0}, {"", 0}, {" 1", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string err = child_stderr({{"PSX_START_BISECT", c.value}}, [&] {
      // Three queries, one banner: the switch is read once.
      for (int i = 0; i < 3; ++i) {
        if (psx_start_bisect_enabled() != c.on) _exit(3);
      }
    });
    EXPECT_EQ(err, c.on ? kBisectBanner : "");
  }
}

TEST(StartDiagnostics, EachSwitchAnnouncesItselfOnce) {
  const struct {
    const char* variable;
    int (*query)(void);
    // Empty for the switch that turns on without printing a line.
    const char* banner;
  } cases[] = {
      {"PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT", psx_start_bisect_no_gc_update_in_admit,
       "trelvan: start-bisect NO GameControllerUpdate in admit spin\n"},
      {"PSX_START_BISECT_NO_TIPHOLD_CAPTURE", psx_start_bisect_no_tiphold_capture,
       "trelvan: start-bisect NO TipHold capture refresh\n"},
      {"PSX_START_BISECT_NO_CATCHUP", psx_start_bisect_no_catchup, "trelvan: start-bisect NO catch-up budget\n"},
      {"PSX_START_BISECT_NO_REPLAY_PRODUCE", psx_start_bisect_no_replay_produce,
       "trelvan: start-bisect NO Replay tip produce\n"},
      {"PSX_START_BISECT_SPIN", psx_start_bisect_spin_log, ""},
      {"PSX_START_CONSUMER", psx_start_consumer_enabled,
       "trelvan: start-consumer ON (PSX_START_CONSUMER=1 \xE2\x80\x94 per-sim Start bit at SIO apply; hold Start "
       "offline + online; compare game-visible timelines)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    const std::string err = child_stderr({{c.variable, "1"}}, [&] {
      // The second query would expose a repeated banner, and the last one shows that a narrower
      // switch does not turn on PSX_START_BISECT itself.
      if (c.query() != 1 || c.query() != 1 || psx_start_bisect_enabled() != 0) _exit(3);
    });
    EXPECT_EQ(err, c.banner);
    EXPECT_EQ(child_stderr({}, [&] {
                if (c.query() != 0) _exit(3);
              }),
              "");
  }
}

TEST(StartDiagnostics, BisectLines) {
  const std::string err = child_stderr({{"PSX_START_BISECT", "1"}}, [] {
    // After the path and tick come sdl, cap, deb, sio, latch, tip_hold and resim. A sample of -1
    // or -5 prints as "na" and other nonzero values print as 1, so 5 gives cap=1 and the 2 and 3
    // below give tip_hold=1 and resim=1. A null path prints as "?".
    psx_start_bisect_log("offline", 7, -1, 5, 0, 1, 1, 0, 0);
    psx_start_bisect_log(nullptr, 4294967295u, 0, -5, 1, 0, 0, 2, 3);
  });
  // Only wall_ms varies between runs, so only it is matched loosely. regex_match has to consume
  // the whole text, so an extra line fails too.
  const std::regex want(
      "trelvan: start-bisect ON [^\n]*\n"
      "trelvan: start-bisect n=1 mode=offline path=offline wall_ms=[0-9]+ sim=7 sdl=na cap=1 deb=0 sio=1 latch=1 "
      "tip_hold=0 resim=0\n"
      "trelvan: start-bisect n=2 mode=offline path=\\? wall_ms=[0-9]+ sim=4294967295 sdl=0 cap=na deb=1 sio=0 "
      "latch=0 tip_hold=1 resim=1\n");
  EXPECT_TRUE(std::regex_match(err, want)) << err;
  EXPECT_EQ(child_stderr({}, [] { psx_start_bisect_log("cap", 1, 1, 1, 1, 1, 1, 1, 1); }), "");
}

TEST(StartDiagnostics, ConsumerLinesFollowStartEdgesPerPort) {
  const u16 held = 0xFFF7;      // Start (bit 3) held, active low
  const u16 released = 0xFFFF;
  const std::string err = child_stderr({{"PSX_START_CONSUMER", "1"}}, [&] {
    // The frame counter starts at 1 and stands at 2 before the first note, yet that note prints
    // sim=1: the tick comes from the argument, not from this counter.
    if (psx_start_consumer_offline_frame() != 1 || psx_start_consumer_offline_frame() != 2) _exit(3);
    psx_start_consumer_note(0, 1, released);  // first line of the port
    psx_start_consumer_note(0, 1, released);  // same tick and state: nothing
    psx_start_consumer_note(0, 2, released);  // next tick: edge "-"
    psx_start_consumer_note(0, 2, held);      // pressed
    psx_start_consumer_note(0, 3, released);  // released
    psx_start_consumer_note(2, 3, held);      // last port: its first line
    psx_start_consumer_note(3, 3, held);      // no such port
    psx_start_consumer_note(-1, 3, held);
  });
  // Eight notes give five lines. The repeated note and the two for ports out of range print
  // nothing, and the repeat does not use up a number, since n runs on from 1 to 2. Port 2 is
  // already held on its first line but shows "-", having no earlier state to compare with. The
  // escapes are a down arrow for a press and an up arrow for a release.
  const std::regex want(
      "trelvan: start-consumer ON [^\n]*\n"
      "trelvan: start-consumer n=1 mode=offline sim=1 slot=0 start=0 edge=- buttons=ffff wall_ms=[0-9]+ resim=0\n"
      "trelvan: start-consumer n=2 mode=offline sim=2 slot=0 start=0 edge=- buttons=ffff wall_ms=[0-9]+ resim=0\n"
      "trelvan: start-consumer n=3 mode=offline sim=2 slot=0 start=1 edge=\xE2\x86\x93 buttons=fff7 wall_ms=[0-9]+ "
      "resim=0\n"
      "trelvan: start-consumer n=4 mode=offline sim=3 slot=0 start=0 edge=\xE2\x86\x91 buttons=ffff wall_ms=[0-9]+ "
      "resim=0\n"
      "trelvan: start-consumer n=5 mode=offline sim=3 slot=2 start=1 edge=- buttons=fff7 wall_ms=[0-9]+ resim=0\n");
  EXPECT_TRUE(std::regex_match(err, want)) << err;
  // With the switch off the frame call returns 0 instead of counting, and a held button leaves no
  // line.
  EXPECT_EQ(child_stderr({}, [&] {
              if (psx_start_consumer_offline_frame() != 0) _exit(3);
              psx_start_consumer_note(0, 1, held);
            }),
            "");
}

}  // namespace
