// The netplay request and pad sample, and the inert answers of every netplay
// library entry point, checked from the same table the bodies come from.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "devices/sio.h"
#include "state/netplay.h"
#include "state/netplay_hooks.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

// Calls an entry with every argument zero or null.
template <class R, class... A>
R call_zeroed(R (*f)(A...)) {
  // A is deduced from the function pointer, and A{} value-initialises each parameter, so one
  // helper fits every signature in the table without a list of arguments per entry.
  return f(A{}...);
}

// The name is the stringised identifier, used both in failure messages and for the lookup among
// the exported symbols.
struct EntryRow {
  const char* name;
  std::function<void()> check;  // calls the entry once and checks its inert answer
};

// The inert argument is ignored because there is no result to compare; returning from the call is
// the whole check.
#define NETPLAY_CHECK_VOID(name, inert) [] { call_zeroed(&name); }
#define NETPLAY_CHECK_INT(name, inert) [] { EXPECT_EQ(call_zeroed(&name), inert) << #name; }
// The cast gives both sides of the comparison the same unsigned type, as the table may write its
// value as a plain signed literal.
#define NETPLAY_CHECK_U32(name, inert) [] { EXPECT_EQ(call_zeroed(&name), u32(inert)) << #name; }
#define NETPLAY_CHECK_U64(name, inert) [] { EXPECT_EQ(call_zeroed(&name), u64(inert)) << #name; }
#define NETPLAY_CHECK_PTR(name, inert) [] { EXPECT_EQ(call_zeroed(&name), inert) << #name; }
// The null check is an ASSERT, which leaves the lambda, so a null answer fails once and isn't
// compared as text.
#define NETPLAY_CHECK_TEXT(name, inert)  \
  [] {                                   \
    const char* text = call_zeroed(&name); \
    ASSERT_NE(text, nullptr) << #name;   \
    EXPECT_STREQ(text, inert) << #name;  \
  }
// For this kind inert is the record's size in bytes, not a value. The two calls must return the
// same address, and each byte up to that size must be zero.
#define NETPLAY_CHECK_RECORD(name, inert)                                      \
  [] {                                                                         \
    const auto* record = static_cast<const unsigned char*>(call_zeroed(&name)); \
    ASSERT_NE(record, nullptr) << #name;                                       \
    EXPECT_EQ(call_zeroed(&name), record) << #name << " is one static record"; \
    size_t nonzero = 0;                                                        \
    for (size_t i = 0; i < size_t(inert); ++i) nonzero += record[i] != 0;      \
    EXPECT_EQ(nonzero, 0u) << #name;                                           \
  }

// The .def file is included inside the initialiser, and each of its lines expands to one row. The
// kind is pasted onto NETPLAY_CHECK_, so a new kind in the table needs a macro of that name above.
// Both list macros give the same row here.
const std::vector<EntryRow>& entry_rows() {
  static const std::vector<EntryRow> rows = {
#define NETPLAY_ENTRY(kind, name, params, inert) {#name, NETPLAY_CHECK_##kind(name, inert)},
#define NETPLAY_OWN(kind, name, params, inert) {#name, NETPLAY_CHECK_##kind(name, inert)},
#include "state/netplay_entry_points.def"
  };
  return rows;
}

// The netplay glue's other exported entry points (BIOS agreement, Start
// diagnostics) are in the symbol check as well.
const char* const kOtherExports[] = {
    "netplay_bios_settle",          "netplay_bios_token",
    "netplay_bios_format_crc",      "netplay_bios_parse_crc",
    "netplay_bios_describe_crc",    "netplay_bios_describe_refusal",
    "psx_start_bisect_enabled",     "psx_start_bisect_no_gc_update_in_admit",
    "psx_start_bisect_no_tiphold_capture", "psx_start_bisect_no_catchup",
    "psx_start_bisect_no_replay_produce",  "psx_start_bisect_spin_log",
    "psx_start_bisect_log",         "psx_start_consumer_enabled",
    "psx_start_consumer_offline_frame", "psx_start_consumer_note",
};

TEST(NetplayEntryPoints, EveryEntryGivesItsInertAnswerWithNullArguments) {
  // The default lobby URL depends on this variable, so a value from the caller's environment would
  // change an inert answer.
  unsetenv("PSX_NET_LOBBY_URL");
  // The fixed count notices rows that vanish from the table; it has to be changed whenever an
  // entry is added or removed.
  EXPECT_EQ(entry_rows().size(), 242u);
  std::set<std::string> names;
  for (const EntryRow& row : entry_rows()) {
    // insert reports false in second for a name already present, which exposes a duplicate row.
    EXPECT_TRUE(names.insert(row.name).second) << "listed twice: " << row.name;
    row.check();
  }
}

TEST(NetplayEntryPoints, EveryEntryIsAnUnmangledDynamicSymbolOfTheProduct) {
  test_support::TempDir dir;
  // Names are compared as plain text, so an entry that lost its C linkage would appear under a
  // mangled name and fail the lookup.
  const std::set<std::string> defined =
      test_files::exported_functions(SKARVEL_NM, SKARVEL_EXECUTABLE, dir.str("symbols.txt"));
  // Stops here when no symbols were read, instead of failing once for each entry.
  ASSERT_FALSE(defined.empty());
  for (const EntryRow& row : entry_rows()) EXPECT_TRUE(defined.count(row.name)) << row.name;
  for (const char* name : kOtherExports) EXPECT_TRUE(defined.count(name)) << name;
}

TEST(NetplayConfig, DefaultsMatchTheLibraryLayoutByteForByte) {
  // The image starts as zeros, so the bytes not set below are expected to be zero as well. Offsets
  // are written as numbers to catch a field that moves, which a comparison by field name would
  // not.
  unsigned char expected[308] = {};
  auto put32 = [&](size_t at, u32 v) { std::memcpy(expected + at, &v, 4); };
  put32(60, 2);            // slots
  put32(72, 0xFFFFFFFFu);  // input_player -1
  put32(76, 2);            // delay
  put32(80, 4);            // prediction
  put32(176, 1);           // session_id
  // Copies the 12 characters without a terminator; the zeroed array already supplies it.
  std::memcpy(expected + 180, "0.0.0.0:7777", 12);

  PsxNetplayConfig cfg;
  // The 0xAB fill makes the comparison fail for any of the 308 bytes that the defaults call leaves
  // unwritten.
  std::memset(&cfg, 0xAB, sizeof cfg);
  EXPECT_EQ(psx_netplay_config_defaults(&cfg), &cfg);
  EXPECT_EQ(std::memcmp(&cfg, expected, sizeof expected), 0);
  EXPECT_EQ(psx_netplay_config_defaults(nullptr), nullptr);
  psx_netplay_apply_env(nullptr);  // accepted, does nothing
}

// Cleared before each case, so a setting in the caller's environment can't leak in. A variable
// used in a new case belongs in this list too.
const char* const kNetplayVariables[] = {
    "PSX_NETPLAY",        "PSX_NET_SLOT",       "PSX_NET_SLOTS",          "PSX_NET_INPUT_PLAYER",
    "PSX_NET_DELAY",      "PSX_NET_PREDICTION", "PSX_NET_SESSION_ID",     "PSX_NET_BIND",
    "PSX_NET_PEER",       "PSX_NET_TRANSPORT",  "PSX_NET_FORCE_TURN",     "PSX_NET_MODE",
    "PSX_NET_GUEST_MEMCARD", "PSX_NET_HOST_SPECTATES",
};

// One case runs before on the defaults, then checks that the environment changes exactly what
// expect changes on a copy of that start. Using nothing as expect therefore means the earlier
// values must survive.
struct EnvCase {
  const char* label;
  std::vector<std::pair<const char*, std::string>> vars;
  std::function<void(PsxNetplayConfig&)> before;  // an earlier source's values
  std::function<void(PsxNetplayConfig&)> expect;  // applied to the same start
};

void nothing(PsxNetplayConfig&) {}

TEST(NetplayConfig, EnvironmentOverridesFollowEachVariablesRule) {
  const std::string long_bind(100, 'b');
  const std::vector<EnvCase> cases = {
      {"enable", {{"PSX_NETPLAY", "1"}}, nothing, [](PsxNetplayConfig& c) { c.enabled = 1; }},
      {"enable by any text", {{"PSX_NETPLAY", "yes"}}, nothing, [](PsxNetplayConfig& c) { c.enabled = 1; }},
      {"0 never clears", {{"PSX_NETPLAY", "0"}}, [](PsxNetplayConfig& c) { c.enabled = 1; }, nothing},
      {"empty changes nothing", {{"PSX_NETPLAY", ""}, {"PSX_NET_SLOTS", ""}}, nothing, nothing},
      {"signed numbers",
       {{"PSX_NET_SLOT", "-3"}, {"PSX_NET_SLOTS", "8"}, {"PSX_NET_INPUT_PLAYER", "1"}, {"PSX_NET_DELAY", "5"},
        {"PSX_NET_PREDICTION", "7"}},
       nothing,
       [](PsxNetplayConfig& c) {
         // Numbers are stored as given: slot -3 is neither clamped nor refused at this stage.
         c.local_slot = -3;
         c.slots = 8;
         c.input_player = 1;
         c.delay = 5;
         c.prediction = 7;
       }},
      {"session id unsigned", {{"PSX_NET_SESSION_ID", "4294967295"}}, nothing,
       [](PsxNetplayConfig& c) { c.session_id = 0xFFFFFFFFu; }},
      {"bind keeps 63", {{"PSX_NET_BIND", long_bind}}, nothing,
       [](PsxNetplayConfig& c) {
         // Of the 100 characters 63 are kept, and the last byte of the field is the terminator.
         std::memset(c.bind, 'b', 63);
         c.bind[63] = '\0';
       }},
      {"short peer clears the old tail",
       {{"PSX_NET_PEER", "10.0.0.2:7777"}},
       [](PsxNetplayConfig& c) {
         std::memset(c.peer, 'x', 63);
         c.peer[63] = '\0';
       },
       [](PsxNetplayConfig& c) {
         // The whole field is zeroed first because the later comparison covers all its bytes, so x
         // characters left behind the new terminator would count as a difference.
         std::memset(c.peer, 0, sizeof c.peer);
         std::strcpy(c.peer, "10.0.0.2:7777");
       }},
      {"transport ice", {{"PSX_NET_TRANSPORT", "ice"}}, nothing, [](PsxNetplayConfig& c) { c.transport = 1; }},
      {"transport ICE", {{"PSX_NET_TRANSPORT", "ICE"}}, nothing, [](PsxNetplayConfig& c) { c.transport = 1; }},
      {"transport LAN", {{"PSX_NET_TRANSPORT", "LAN"}}, nothing, [](PsxNetplayConfig& c) { c.transport = 2; }},
      {"transport Ice unknown", {{"PSX_NET_TRANSPORT", "Ice"}}, [](PsxNetplayConfig& c) { c.transport = 2; },
       nothing},
      {"force turn", {{"PSX_NET_FORCE_TURN", "on"}}, nothing, [](PsxNetplayConfig& c) { c.force_turn = 1; }},
      {"force turn 0 never clears", {{"PSX_NET_FORCE_TURN", "0"}}, [](PsxNetplayConfig& c) { c.force_turn = 1; },
       nothing},
      {"mode rb", {{"PSX_NET_MODE", "rb"}}, nothing, [](PsxNetplayConfig& c) { c.mode = 1; }},
      {"mode rollback", {{"PSX_NET_MODE", "rollback"}}, nothing, [](PsxNetplayConfig& c) { c.mode = 1; }},
      {"mode delay-sync", {{"PSX_NET_MODE", "delay-sync"}}, [](PsxNetplayConfig& c) { c.mode = 1; },
       [](PsxNetplayConfig& c) { c.mode = 0; }},
      {"mode RB unknown", {{"PSX_NET_MODE", "RB"}}, nothing, nothing},
      {"memcard 0", {{"PSX_NET_GUEST_MEMCARD", "0"}}, [](PsxNetplayConfig& c) { c.guest_memcard = 1; },
       [](PsxNetplayConfig& c) { c.guest_memcard = 0; }},
      {"memcard other", {{"PSX_NET_GUEST_MEMCARD", "2"}}, nothing,
       [](PsxNetplayConfig& c) { c.guest_memcard = 1; }},
      {"spectate 00", {{"PSX_NET_HOST_SPECTATES", "00"}}, [](PsxNetplayConfig& c) { c.host_spectates = 1; },
       [](PsxNetplayConfig& c) { c.host_spectates = 0; }},
      {"spectate true", {{"PSX_NET_HOST_SPECTATES", "true"}}, nothing,
       [](PsxNetplayConfig& c) { c.host_spectates = 1; }},
  };
  for (const EnvCase& tc : cases) {
    SCOPED_TRACE(tc.label);
    for (const char* v : kNetplayVariables) unsetenv(v);
    for (const auto& [name, value] : tc.vars) setenv(name, value.c_str(), 1);
    PsxNetplayConfig got;
    PsxNetplayConfig want;
    psx_netplay_config_defaults(&got);
    tc.before(got);
    // The copy has to be taken after before and ahead of the environment call, so that both sides
    // start from the same values.
    want = got;
    tc.expect(want);
    psx_netplay_apply_env(&got);
    for (const auto& [name, value] : tc.vars) unsetenv(name);
    // Comparing the raw bytes of the struct also catches an override that touches a field its
    // variable doesn't own.
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
    u32 reserved = 0;
    std::memcpy(&reserved, reinterpret_cast<const unsigned char*>(&got) + PSX_NETPLAY_CONFIG_RESERVED_OFFSET, 4);
    // A peer of up to 59 characters has its terminator at index 59 or earlier, leaving the last
    // four bytes of the 64 free of text. The reserved word is required to be zero only then.
    if (std::strlen(got.peer) <= 59) { EXPECT_EQ(reserved, 0u); }
  }
}

TEST(NetplayPad, NormalisationSnapsTheDeadZoneAndCentresDigitalSamples) {
  struct Case {
    u8 analog;
    u8 in[4];
    u8 out[4];
  };
  // The dead zone reaches 23 steps either side of 0x80: 105 and 151 snap to the centre, while 104
  // and 152, 24 steps away, stay as they are. A digital sample has all four sticks centred
  // whatever they held.
  const Case cases[] = {
      {1, {104, 105, 151, 152}, {104, 0x80, 0x80, 152}},
      {0, {104, 105, 151, 152}, {0x80, 0x80, 0x80, 0x80}},
      {1, {0, 255, 0x80, 128}, {0, 255, 0x80, 0x80}},
  };
  for (const Case& c : cases) {
    // valid starts at 0, so the later check for 1 shows that normalising sets it.
    PsxNetPad pad = {0x1234, {c.in[0], c.in[1], c.in[2], c.in[3]}, c.analog, 0};
    psx_netplay_normalize_pad(&pad);
    EXPECT_EQ(pad.buttons, 0x1234);
    EXPECT_EQ(pad.valid, 1);
    EXPECT_EQ(pad.analog, c.analog);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pad.sticks[i], c.out[i]) << "analog " << int(c.analog) << " stick " << i;
  }
  psx_netplay_normalize_pad(nullptr);
}

TEST(NetplayPad, ReleasingPadsLeavesBothPortsConnectedAndReleased) {
  // Pad bits are active low, so 0x0000 is a pad with every button held. Both ports start with
  // buttons down, and release has to bring them to 0xFFFF.
  sio_set_pad_state_slot(0, 0x0000);
  sio_set_pad_state_slot(1, 0x1234);
  psx_netplay_release_pads();
  for (u32 port = 0; port < 2; ++port) {
    EXPECT_EQ(sio_get_pad_connected(port), 1) << port;
    EXPECT_EQ(sio_get_pad_buttons_slot(port), 0xFFFFu) << port;
    EXPECT_EQ(sio_get_pad_analog(port), 0) << port;
  }
}

TEST(NetplayTexts, BoundedTextOutputs) {
  // A one-byte buffer has room for the terminator alone, so "off" is cut to an empty string.
  char one[1] = {'x'};
  char buf[64];
  // The nonzero starting values show that the call writes both outputs itself.
  u32 tick = 7;
  s32 lead = 7;
  psx_netplay_admit_wait_info(one, sizeof one, &tick, &lead);
  EXPECT_EQ(one[0], '\0');
  EXPECT_EQ(tick, 0u);
  EXPECT_EQ(lead, 0);
  std::memset(buf, 'x', sizeof buf);
  // The number outputs are optional: null for both must not stop the text from being written.
  psx_netplay_admit_wait_info(buf, sizeof buf, nullptr, nullptr);
  EXPECT_STREQ(buf, "off");

  u32 max_players = 9, players = 9;
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(psx_netplay_diag_snapshot(buf, sizeof buf, &max_players, &players), 0);
  EXPECT_STREQ(buf, "off");
  EXPECT_EQ(max_players, 0u);
  EXPECT_EQ(players, 0u);

  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(psx_lobby_replay_room(nullptr, buf, sizeof buf), -1);
  EXPECT_STREQ(buf, "this build has no lobby client");
  std::memset(buf, 'x', sizeof buf);
  // Size 5 leaves four characters and the terminator of the same message, which gives "this".
  EXPECT_EQ(psx_lobby_ingest_record(nullptr, buf, 5), -1);
  EXPECT_STREQ(buf, "this");
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(psx_lobby_json_str(nullptr, nullptr, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(psx_lobby_mod_xfer_failed(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");

  // The return value 0 reports no live pad, yet the output is still written as 0xFFFF, all buttons
  // released, so a caller that ignores the result sees no presses.
  u16 buttons = 0;
  EXPECT_EQ(psx_netplay_live_pad_buttons(&buttons), 0);
  EXPECT_EQ(buttons, 0xFFFF);
  const char* tag = nullptr;
  EXPECT_EQ(np_sched_on_remote_miss(nullptr, nullptr, nullptr, nullptr, nullptr, &tag), 1);
  EXPECT_STREQ(tag, "stub");
}

TEST(NetplayLobby, SeatsAndSessionBios) {
  // Seats 0 to 7 are valid; the cases sit on both sides of each limit.
  const struct {
    int seat;
    int valid;
  } seats[] = {{-1, 0}, {0, 1}, {7, 1}, {8, 0}};
  for (const auto& s : seats) EXPECT_EQ(psx_lobby_seat_valid(s.seat), s.valid) << s.seat;

  char token[16];
  char detail[16];
  u32 outcome = 5;
  std::memset(token, 'x', sizeof token);
  // "openbios" needs nine bytes with its terminator. At size 8 the call returns -1 and must leave
  // token and outcome as they were, not store a shortened token.
  EXPECT_EQ(psx_lobby_settle_session_bios(token, 8, &outcome, detail, sizeof detail), -1);
  EXPECT_EQ(token[0], 'x');
  EXPECT_EQ(outcome, 5u);
  std::memset(detail, 'x', sizeof detail);
  EXPECT_EQ(psx_lobby_settle_session_bios(token, 9, &outcome, detail, sizeof detail), 0);
  EXPECT_STREQ(token, "openbios");
  EXPECT_EQ(outcome, 0u);
  EXPECT_STREQ(detail, "");
  // The outcome and detail outputs may be left out; only the token buffer is supplied here.
  EXPECT_EQ(psx_lobby_settle_session_bios(token, 9, nullptr, nullptr, 0), 0);
}

TEST(NetplayLobby, DefaultUrlFollowsTheEnvironment) {
  unsetenv("PSX_NET_LOBBY_URL");
  EXPECT_STREQ(psx_lobby_default_url(), "ws://lobby.invalid:8765");
  // A variable that is set but empty counts as unset, so the built-in URL is still expected.
  setenv("PSX_NET_LOBBY_URL", "", 1);
  EXPECT_STREQ(psx_lobby_default_url(), "ws://lobby.invalid:8765");
  setenv("PSX_NET_LOBBY_URL", "ws://example.test:9000", 1);
  EXPECT_STREQ(psx_lobby_default_url(), "ws://example.test:9000");
  // The environment is shared by the whole process, so the override is removed before other tests
  // run.
  unsetenv("PSX_NET_LOBBY_URL");
}

TEST(NetplayRollback, PresentDigestCopyClearsThePc) {
  CPUState src;
  // The nonzero fill in the source differs from the zeroed destination, so a field the copy skips
  // shows up in the comparison.
  std::memset(&src, 0x5A, sizeof src);
  src.pc = 0x80010000u;
  CPUState dst;
  std::memset(&dst, 0, sizeof dst);
  EXPECT_EQ(psx_netplay_rb_cpu_for_present_digest(&dst, &src), &dst);
  EXPECT_EQ(dst.pc, 0u);
  // Clearing the source's pc after the call removes the one intended difference; the remaining
  // bytes must then match exactly.
  src.pc = 0;
  EXPECT_EQ(std::memcmp(&dst, &src, sizeof dst), 0);
  // A null source is accepted, and the destination pointer is still returned.
  EXPECT_EQ(psx_netplay_rb_cpu_for_present_digest(&dst, nullptr), &dst);
}

}  // namespace
