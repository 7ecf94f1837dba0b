// The emulation-thread side of the debug server: argument readers, the name
// rule, the reply buffer and the command table.
#include "debug/debug_server.h"
#include "debug/debug_reply_block.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <set>
#include <string>

namespace {

// Drives the command side of the debug server inside the test process: request lines go straight
// to the argument readers, or through dispatch() and a small command table to handlers whose reply
// is then parsed or compared as text. Handlers answer through the send functions, and
// debug_dispatch_line hands back what they sent with its length. The recording handler leaves its
// request line and id in the two variables here, so a test that looks at them has to reset them
// before each dispatch.
std::string g_ran;
int g_ran_id = -1;
// A test takes a non-empty g_ran as proof of a run, so this handler tells nothing about an empty
// request line.
void handle_record(int id, const char* line) {
  g_ran = line;
  g_ran_id = id;
  send_ok(id);
}

// Copies the reply into a string of its own. The length check also catches a zero byte inside the
// reply, where strlen would stop short of n. The table must end in a null entry.
std::string dispatch(const std::string& line, const DebugCommand* table) {
  size_t n = 0;
  const char* text = debug_dispatch_line(line.c_str(), table, &n);
  EXPECT_EQ(std::strlen(text), n);
  return std::string(text, n);
}

TEST(DebugDispatch, StringArguments) {
  struct Row {
    const char* line;
    unsigned size;
    const char* want;  // null: key absent
  };
  // A bare whole number is rewritten in hexadecimal (4096 gives 0x1000), while quoted text is
  // passed on as it stands. Escapes are not decoded: a quote after a backslash still ends the
  // value and the backslash is kept. With size 4, 65535 becomes 655, which is 0x28F, and that is
  // cut again to 0x2.
  const Row rows[] = {
      {R"({"cmd":"x","addr":4096})", 64, "0x1000"},
      {R"({"cmd":"x","addr":"4096"})", 64, "4096"},
      {R"({"cmd":"x","addr":"a b"})", 64, "a b"},
      {R"({"cmd":"x","addr":a b})", 64, "a"},
      {R"({"cmd":"x","addr":-12})", 64, "-12"},
      {R"({"cmd":"x","addr":1.5})", 64, "1.5"},
      {R"({"cmd":"x","addr":12]})", 64, "12]"},
      {R"({"cmd":"x","addr":"a\"b"})", 64, "a\\"},
      {R"({"cmd":"x","addr":"abcdef"})", 4, "abc"},
      {R"({"cmd":"x","addr":65535})", 4, "0x2"},  // cut to 655 first, then rewritten and cut
      {R"({"cmd":"x","addr"  : :"v"})", 64, "v"},
      {R"({"cmd":"x","addr":"unterminated)", 64, "unterminated"},
      {R"({"cmd":"x","addr":})", 64, ""},
      {R"({"cmd":"x"})", 64, nullptr},
      {R"({"cmd":"x","address":1})", 64, nullptr},
  };
  for (const Row& r : rows) {
    // Filled beforehand, so that an absent key can be shown to leave the buffer alone as well as
    // return null.
    char out[64] = "untouched";
    // The row's size is passed instead of sizeof out to imitate smaller buffers; it must not
    // exceed the 64 bytes of out.
    const char* got = json_get_str(r.line, "addr", out, r.size);
    if (!r.want) {
      EXPECT_EQ(got, nullptr) << r.line;
      EXPECT_STREQ(out, "untouched");
    } else {
      ASSERT_EQ(got, out) << r.line;
      EXPECT_STREQ(out, r.want) << r.line;
    }
  }
}

// These calls run outside a command, where unreadable text such as x yields the default. The
// default 77 equals no number in the rows, so a fallback cannot pass for a value read.
TEST(DebugDispatch, IntegerArguments) {
  struct Row {
    const char* line;
    int want;
  };
  const Row rows[] = {
      {R"({"id":12})", 12},      {R"({"id":"12"})", 12},   {R"({"id":"0x10"})", 16}, {R"({"id":010})", 8},
      {R"({"id":-3})", -3},      {R"({"id":"x"})", 77},    {R"({"cmd":"a"})", 77},    {R"({"id": : 9})", 9},
      {R"({"id":	9})", 77},  // a tab is not skipped
  };
  for (const Row& r : rows) EXPECT_EQ(json_get_int(r.line, "id", 77), r.want) << r.line;
}

// Within a command every numeric reader refuses a number beyond its range,
// or one that is no whole number, as the command's answer: never wrapped,
// never cut, and the command does not run on it.
void handle_int_arg(int id, const char* line) {
  // The reader runs as an argument, before the send, so a refusal comes first and this line must
  // then stay out of the reply.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"v\":%d}", id, json_get_int(line, "v", 77));
}
void handle_hex_arg(int id, const char* line) {
  // The result goes through the pointer; a 77 in the reply would mean the reader stored nothing.
  u32 v = 77;
  debug_get_hex_arg(line, "v", &v);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"v\":%u}", id, v);
}
void handle_u64_arg(int id, const char* line) {
  // The cast makes the argument match %llu whatever type u64 stands for.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"v\":%llu}", id,
                        static_cast<unsigned long long>(debug_get_u64_arg(line, "v", 77)));
}
void handle_u32_arg(int id, const char* line) {
  u32 v = 77;
  debug_get_u32_arg(line, "v", &v);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"v\":%u}", id, v);
}

TEST(DebugDispatch, NumbersBeyondTheirReaderAreRefused) {
  const DebugCommand table[] = {{"int", handle_int_arg},
                                {"hex", handle_hex_arg},
                                {"u64", handle_u64_arg},
                                {"u32", handle_u32_arg},
                                {nullptr, nullptr}};
  struct Row {
    const char* line;
    const char* value;   // the value read, as the reply gives it; null: refused
    const char* reason = "";  // the start of the refusal
  };
  // The hex and u32 refusals quote a bare 4294967296 as 0x100000000, the rewritten form. For hex
  // and u64, -1 is accepted as all bits set, but -2 is refused. The long run of zeros ending in 1
  // is refused and quoted without that last digit, so a cut text is not read as 0; the shorter one
  // with 0x gives 1.
  const Row rows[] = {
      {R"({"cmd":"int","id":1,"v":2147483647})", "2147483647"},
      {R"({"cmd":"int","id":1,"v":2147483648})", nullptr, "v: 2147483648 is no whole number from -2147483648"},
      {R"({"cmd":"int","id":1,"v":-2147483648})", "-2147483648"},
      {R"({"cmd":"int","id":1,"v":-2147483649})", nullptr, "v: -2147483649 is no whole number"},
      {R"({"cmd":"int","id":1,"v":4294967296})", nullptr, "v: 4294967296 is no whole number"},
      {R"({"cmd":"int","id":1,"v":"0x7FFFFFFF"})", "2147483647"},
      {R"({"cmd":"int","id":1,"v":"0x80000000"})", nullptr, "v: 0x80000000 is no whole number"},
      {R"({"cmd":"int","id":1,"v":1e10})", nullptr, "v: 1e10 is no whole number"},
      {R"({"cmd":"int","id":1,"v":1.5})", nullptr, "v: 1.5 is no whole number"},
      {R"({"cmd":"int","id":1,"v":99999999999999999999999})", nullptr, "v: 99999999999999999999999 is no"},
      {R"({"cmd":"int","id":1,"v":"x"})", nullptr, "v: x is no whole number"},
      {R"({"cmd":"int","id":1,"v":"abc"})", nullptr, "v: abc is no whole number"},
      {R"({"cmd":"int","id":1,"v":+5})", nullptr, "v: +5 is no whole number"},
      {R"({"cmd":"int","id":1,"v":true})", nullptr, "v: true is no whole number"},
      {R"({"cmd":"int","id":1,"v":null})", nullptr, "v: null is no whole number"},
      {R"({"cmd":"int","id":1,"v":""})", nullptr, "v:  is no whole number"},
      {R"({"cmd":"int","id":4294967296,"v":1})", nullptr, "id: 4294967296 is no whole number"},
      {R"({"cmd":"hex","id":1,"v":"FFFFFFFF"})", "4294967295"},
      {R"({"cmd":"hex","id":1,"v":"0x100000000"})", nullptr, "v: 0x100000000 is no hexadecimal number"},
      {R"({"cmd":"hex","id":1,"v":4294967295})", "4294967295"},
      {R"({"cmd":"hex","id":1,"v":4294967296})", nullptr, "v: 0x100000000 is no hexadecimal number"},
      {R"({"cmd":"hex","id":1,"v":"zz"})", nullptr, "v: zz is no hexadecimal number"},
      {R"({"cmd":"hex","id":1,"v":""})", nullptr, "v:  is no hexadecimal number"},
      {R"({"cmd":"hex","id":1,"v":"1.5"})", nullptr, "v: 1.5 is no hexadecimal number"},
      {R"({"cmd":"hex","id":1,"v":"80010000zz"})", nullptr, "v: 80010000zz is no hexadecimal number"},
      {R"({"cmd":"hex","id":1,"v":"+5"})", nullptr, "v: +5 is no hexadecimal number"},
      {R"({"cmd":"hex","id":1,"v":"0000000000000000000000000000000001"})", nullptr, "v: 0000000000000000000000000000000 is no"},
      {R"({"cmd":"hex","id":1,"v":"0x0000000000000000000000000001"})", "1"},
      {R"({"cmd":"hex","id":1,"v":-1})", "4294967295"},
      {R"({"cmd":"hex","id":1,"v":-2})", nullptr, "v: -2 is no hexadecimal number"},
      {R"({"cmd":"hex","id":1,"v":99999999999999999999})", nullptr, "v: 99999999999999999999 is no number below 2^64"},
      {R"({"cmd":"u64","id":1,"v":18446744073709551615})", "18446744073709551615"},
      {R"({"cmd":"u64","id":1,"v":18446744073709551616})", nullptr, "v: 18446744073709551616 is no number below"},
      {R"({"cmd":"u64","id":1,"v":-1})", "18446744073709551615"},
      {R"({"cmd":"u64","id":1,"v":-2})", nullptr, "v: -2 is no whole number from 0"},
      {R"({"cmd":"u64","id":1,"v":"1e10"})", nullptr, "v: 1e10 is no whole number from 0"},
      {R"({"cmd":"u64","id":1,"v":"5 zz"})", nullptr, "v: 5 is no whole number from 0"},
      {R"({"cmd":"u64","id":1,"v":"+5"})", nullptr, "v: +5 is no whole number from 0"},
      {R"({"cmd":"u64","id":1,"v":"0x10"})", "16"},
      {R"({"cmd":"u32","id":1,"v":4294967295})", "4294967295"},
      {R"({"cmd":"u32","id":1,"v":4294967296})", nullptr, "v: 0x100000000 is no whole number from 0 to 0xFFFFFFFF"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    // parse throws on anything after the first value except white space, so a refusal followed by
    // the handler's own line would fail here too.
    const auto j = nlohmann::json::parse(dispatch(r.line, table));
    if (r.value) {
      EXPECT_EQ(j["ok"], true);
      // Compared as text, which keeps all digits of 18446744073709551615 and tells a number from a
      // quoted string.
      EXPECT_EQ(j["v"].dump(), r.value);
    } else {
      EXPECT_EQ(j["ok"], false);
      EXPECT_FALSE(j.contains("v")) << "nothing of the command is sent";
      // rfind with position 0 can only match at the start, which makes this a prefix test.
      EXPECT_EQ(j["error"].get<std::string>().rfind(r.reason, 0), 0u) << j["error"];
    }
  }
}

TEST(DebugDispatch, NameRuleAndUnknownCommand) {
  const std::string n63(63, 'c');
  const std::string n64(64, 'd');
  // The table borrows the characters of n63 and n64, so both strings must outlive it. The
  // 64-character name is listed, yet its request must be answered as unknown: 63 is the longest
  // name that matches.
  const DebugCommand table[] = {
      {"frame", handle_record}, {n63.c_str(), handle_record}, {n64.c_str(), handle_record}, {nullptr, nullptr}};
  struct Row {
    std::string line;
    bool runs;
    int id;
  };
  // A line that is not JSON is itself the name, with id 0. Trailing blanks and a carriage return
  // are dropped, a leading blank is not.
  const Row rows[] = {
      {"frame", true, 0},
      {"frame  \r ", true, 0},
      {" frame", false, 0},
      {R"({"cmd":"frame","id":"0x10"})", true, 16},
      {R"({"cmd":"frame","id":010})", true, 8},
      {R"({"cmd":"nothing","id":5})", false, 5},
      {R"({"cmd":")" + n63 + R"(","id":1})", true, 1},
      {R"({"cmd":")" + n64 + R"(","id":2})", false, 2},
  };
  for (const Row& r : rows) {
    g_ran.clear();
    // Reset to -1 because 0 is a genuine id, the one used when the request gives none.
    g_ran_id = -1;
    const std::string reply = dispatch(r.line, table);
    EXPECT_EQ(!g_ran.empty(), r.runs) << r.line;
    const auto j = nlohmann::json::parse(reply);
    EXPECT_EQ(j["id"], r.id) << r.line;
    if (r.runs) {
      EXPECT_EQ(g_ran, r.line);
      EXPECT_EQ(g_ran_id, r.id);
      EXPECT_EQ(j["ok"], true);
    } else {
      EXPECT_EQ(reply, "{\"id\":" + std::to_string(r.id) + ",\"ok\":false,\"error\":\"unknown command\"}\n");
    }
  }
  // An empty line gets no reply at all, not even an error.
  EXPECT_EQ(dispatch("", table), "");
}

// The temporary string lives until the call has returned, so its pointer stays valid while the
// line is formatted.
void handle_long_line(int, const char*) { debug_server_send_fmt("%s", std::string(70000, 'L').c_str()); }
void handle_80_mib(int, const char*) {
  const std::string mib(1048576, 'M');
  for (int i = 0; i < 80; ++i) debug_server_send_line(mib.c_str());
  debug_server_send_line("end");
}
void handle_error_text(int id, const char*) { send_error(id, "bad \"path\"\n"); }

TEST(DebugDispatch, ReplyBuffer) {
  const DebugCommand table[] = {
      {"long", handle_long_line}, {"mib80", handle_80_mib}, {"err", handle_error_text}, {nullptr, nullptr}};
  EXPECT_EQ(dispatch("long", table), std::string(70000, 'L') + "\n");
  // With its newline each line takes 1048577 bytes. 64 of them make 67108928, which is 64 bytes
  // more than 64 MiB, so the 64th is the first to be dropped.
  const std::string big = dispatch("mib80", table);
  // 63 lines of 1 MiB and a newline fit under 64 MiB; the rest are dropped
  // whole and the short line after them still fits.
  EXPECT_EQ(big.size(), 63u * 1048577u + 4u);
  // The tail shows that the last kept line is complete and that the short one starts right after
  // its newline.
  EXPECT_EQ(big.substr(big.size() - 6), "M\nend\n");
  EXPECT_EQ(dispatch(R"({"cmd":"err","id":4})", table), "{\"id\":4,\"ok\":false,\"error\":\"bad \\\"path\\\"\\n\"}\n");
  // Outside a command nothing is appended.
  debug_server_send_line("stray");
  // If the stray line had been kept, it would turn up in this otherwise empty reply.
  EXPECT_EQ(dispatch("", table), "");
}

TEST(DebugDispatch, CommandTable) {
  std::set<std::string> names;
  for (int i = 0; i < kDebugCommandCount; ++i) {
    // Asserted, not merely expected, because building a std::string from a null name below would
    // be undefined.
    ASSERT_NE(s_commands[i].name, nullptr) << i;
    ASSERT_NE(s_commands[i].handler, nullptr) << i;
    names.insert(s_commands[i].name);
  }
  // A name listed twice would enter the set once and make it smaller than the table.
  EXPECT_EQ(names.size(), size_t(kDebugCommandCount));
  EXPECT_EQ(s_commands[kDebugCommandCount].name, nullptr);
  // Positions count from 1, so ping at 10 is s_commands[9]. Inserting or removing an entry shifts
  // the ones behind it and fails here.
  const std::pair<int, const char*> order[] = {{1, "phase_profile"},  {10, "ping"},       {29, "get_registers"},
                                               {31, "dump_ram"},       {176, "wtrace_disarm_all"},
                                               {239, "pause"},         {280, "quit"},     {336, "overlay_rescan"}};
  for (auto [n, name] : order) EXPECT_STREQ(s_commands[n - 1].name, name) << n;
  // A name outside the table answers as an unknown command. ("quit" is in
  // the table and ends the process, so it is not dispatched here.)
  EXPECT_EQ(dispatch(R"({"cmd":"quit_now","id":3})", s_commands),
            "{\"id\":3,\"ok\":false,\"error\":\"unknown command\"}\n");
}

}  // namespace
