// The guest kernel and BIOS debug commands: the context ring after the
// thread program's switches, the guest TTY printed through a BIOS call, the
// BIOS image identity checked against outside tools, the BIOS call ring's
// listing windows, and the trace commands without a ring.
#include "core/bios_backend.h"
#include "core/bios_hle.h"
#include "core/checksums.h"
#include "core/dispatch.h"
#include "core/io_registers.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "debug/debug_command_reply.h"
#include "debug/debug_server.h"
#include "debug/debug_loopback_case.h"
#include "debug/debug_server_internal.h"
#include "support/guest_machine.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"
#include "support/thread_program.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using nlohmann::ordered_json;

// The return address of the calls made by gate_call. It goes both into r31 and to the dispatcher,
// and the two have to agree for the call to end.
constexpr u32 kRet = 0x80010000;
constexpr u32 kEventReturn = 0xBFC02000;
// The number of putchar in the BIOS's A0 table, passed in r9.
constexpr u32 kPutchar = 0x3C;

using debug_test::run;

// Adds the newline that ends a request and parses without exceptions, so a broken reply comes back
// as a discarded value. Callers find that out with is_object before they look at members.
ordered_json request(int port, const std::string& line) {
  return ordered_json::parse(test_support::debug_request_polled(port, line + "\n", 60000), nullptr, false);
}

// The BIOS's A0 table: putchar prints to the guest TTY, the rest return.
void a0_bios(CPUState* ctx) {
  // By the BIOS calling convention the function number is in r9 and the first argument in r4. Only
  // the low byte is a character.
  if (ctx->r[9] == kPutchar) psx_guest_tty_putchar(static_cast<int>(ctx->r[4] & 0xFF));
  // Jumping to r31 is the whole return sequence; a function other than putchar does nothing but
  // this.
  ctx->pc = ctx->r[31];
}

// A gate call as the game makes it.
void gate_call(CPUState* ctx, u32 gate, u32 fn, u32 a0) {
  // Sets each register the call depends on, as nothing guarantees that they survive the call
  // before. The stack pointer is not touched and comes from BiosMachine.
  ctx->r[9] = fn;
  ctx->r[4] = a0;
  ctx->r[31] = kRet;
  psx_dispatch_call(ctx, gate, kRet);
}

// A machine with a BIOS whose A0 calls are left to it while event calls run
// on the host.
struct BiosMachine {
  // The order matters: the machine is booted first because the backend takes its identity from
  // m.rom, and the entry and the event return address are filled in before build, which precedes
  // activate. A constructor cannot return a failure, so the result is left in activated, and the
  // user has to check it for 1.
  BiosMachine() {
    m.boot();
    TestBackend& b = TestBackend::create("TTY");
    b.rom_identity(m.rom).entry(0xA0, a0_bios);
    b.image.event_return = kEventReturn;
    b.build();
    activated = b.activate();
    psx_bios_hle_configure(1, 0);
    // The guest stack starts 0x100 bytes below 0x80200000, the end of the first 2 MiB of RAM.
    m.ctx.r[29] = 0x801FFF00;
  }
  GuestMachine m;
  int activated = 0;
};

// Two lower-case digits for each byte, the form of the reply's hex member. Going through unsigned
// char matters: a negative char would be widened to an int and print as ffffff.. instead of its
// own two digits.
std::string hex_of(const std::string& text) {
  std::string out;
  char b[3];
  for (unsigned char c : text) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// The TTY ring belongs to the process, so it is emptied before each test for exact totals and
// afterwards to leave nothing behind.
struct KernelCommands : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(debug_reply_create());
    psx_guest_tty_reset();
  }
  void TearDown() override { psx_guest_tty_reset(); }
};

TEST_F(KernelCommands, TtyTailEdges) {
  const std::string text = "HELLO\nguest";
  for (char c : text) psx_guest_tty_putchar(c);
  // The text has 6 + 5 = 11 bytes, and a request without a tail gets them all. Zero and negative
  // tails give an empty dump, yet the total still says 11. A tail that is not a number is refused,
  // not replaced by the default.
  struct Row {
    const char* line;
    int tail;         // -1: refused
    std::string hex;  // the error when refused
  } rows[] = {
      {R"({"cmd":"guest_tty_dump","id":1})", 11, hex_of(text)},
      {R"({"cmd":"guest_tty_dump","id":1,"tail":3})", 3, hex_of("est")},
      {R"({"cmd":"guest_tty_dump","id":1,"tail":0})", 0, ""},
      {R"({"cmd":"guest_tty_dump","id":1,"tail":-1})", 0, ""},
      {R"({"cmd":"guest_tty_dump","id":1,"tail":"x"})", -1, "tail: x is no whole number from -2147483648 to 2147483647"},
  };
  for (const Row& row : rows) {
    const auto r = run(row.line);
    ASSERT_TRUE(r.is_object()) << row.line;
    if (row.tail < 0) {  // refused with its key
      EXPECT_EQ(r["ok"], false) << row.line;
      EXPECT_EQ(r["error"], row.hex) << row.line;
      continue;
    }
    EXPECT_EQ(r["total"], text.size()) << row.line;
    EXPECT_EQ(r["tail"], row.tail) << row.line;
    EXPECT_EQ(r["hex"], row.hex) << row.line;
  }
  // More than the ring holds: the newest 65536 bytes.
  // (the TTY's own line echo goes to standard error, kept quiet meanwhile)
  std::fflush(stderr);
  // Redirects the descriptor and not the stream, keeping a copy to restore. The flush on each side
  // of the swap keeps buffered text on its own side: without the second one, leftover echo would
  // come out on the real standard error.
  const int err = dup(2);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 2);
  for (int i = 0; i < 70000; ++i) psx_guest_tty_putchar('a' + i % 26);
  std::fflush(stderr);
  dup2(err, 2);
  close(null);
  close(err);
  const auto big = run(R"({"cmd":"guest_tty_dump","id":1,"tail":100000})");
  // The total counts each byte since the reset, 11 + 70000, although only 65536 are still held.
  // Two digits for each of those make 131072 characters.
  EXPECT_EQ(big["total"], 70011);
  EXPECT_EQ(big["tail"], 65536);
  EXPECT_EQ(big["hex"].get<std::string>().size(), 131072u);
}

TEST_F(KernelCommands, ContextRingCounts) {
  // The test writes the ring's counter directly, so it keeps the old value and puts it back at the
  // end.
  const u64 saved = g_thread_ctx_ring_seq;
  g_thread_ctx_ring_seq = 0;
  // The low bit of the index becomes the operation, 0 for save and 1 for restore, so records 0 and
  // 2 are saves and record 1 is a restore.
  for (u32 i = 0; i < 3; ++i) g_thread_ctx_ring[i] = PsxThreadCtxRecord{i, 9, static_cast<u8>(i & 1), 0x1000, 0x80010000, 0x801FF000, 0x80020000, 0x401, 0x80030000};
  g_thread_ctx_ring_seq = 3;
  // A count of zero or below lists nothing here, unlike the interrupt and DMA rings, where it is
  // raised to one. The total and the available number do not depend on it.
  struct Row {
    const char* line;
    std::vector<u32> seqs;
  } rows[] = {
      {R"({"cmd":"thread_ctx_ring","id":1})", {0, 1, 2}},
      {R"({"cmd":"thread_ctx_ring","id":1,"count":0})", {}},
      {R"({"cmd":"thread_ctx_ring","id":1,"count":-5})", {}},
      {R"({"cmd":"thread_ctx_ring","id":1,"count":2})", {1, 2}},
  };
  for (const Row& row : rows) {
    const auto r = run(row.line);
    ASSERT_TRUE(r.is_object()) << row.line;
    EXPECT_EQ(r["total"], 3) << row.line;
    EXPECT_EQ(r["available"], 3) << row.line;
    ASSERT_EQ(r["entries"].size(), row.seqs.size()) << row.line;
    for (size_t i = 0; i < row.seqs.size(); ++i) EXPECT_EQ(r["entries"][i]["seq"], row.seqs[i]) << row.line;
  }
  // A count of one gives record 2, a save. With a count of two the first entry is record 1, which
  // is why the operation below is restore.
  const auto e = run(R"({"cmd":"thread_ctx_ring","id":1,"count":1})")["entries"][0];
  EXPECT_EQ(e["op"], "save");
  EXPECT_EQ(e["tcb"], "0x00001000");
  EXPECT_EQ(e["sp"], "0x801FF000");
  EXPECT_EQ(e["epc"], "0x80030000");
  EXPECT_EQ(run(R"({"cmd":"thread_ctx_ring","id":1,"count":2})")["entries"][0]["op"], "restore");
  g_thread_ctx_ring_seq = saved;
}

// These commands have no ring to read from, yet must answer with their full set of members so that
// a client needs no special case. The replies are compared as exact text, which fixes member order
// and line ending as well.
TEST_F(KernelCommands, TraceCommandsWithoutARing) {
  // Three kinds of row: a text to follow the ok member, an empty text for replies of id and ok
  // alone, and null for the refusal. A byte_seq of zero is accepted, while -1 is refused with the
  // same error as a missing one.
  struct Row {
    const char* line;
    const char* reply;  // what follows "ok":true, or the whole error reply
  } rows[] = {
      {R"({"cmd":"chain_trace","id":7,"count":5})", R"("total":0,"available":0,"entries":[])"},
      {R"({"cmd":"restore_trace","id":7})", R"("total":0,"available":0,"entries":[])"},
      {R"({"cmd":"restore_trace_window","id":7,"byte_seq":12})",
       R"("total":0,"available":0,"byte_seq":12,"entries":[],"emitted":0)"},
      {R"({"cmd":"restore_trace_window","id":7,"byte_seq":0})",
       R"("total":0,"available":0,"byte_seq":0,"entries":[],"emitted":0)"},
      {R"({"cmd":"restore_trace_window","id":7})", nullptr},
      {R"({"cmd":"restore_trace_window","id":7,"byte_seq":-1})", nullptr},
      {R"({"cmd":"thread_trace","id":7,"tcb":4})", R"("total":0,"available":0,"entries":[],"emitted":0,"oldest_seq":0)"},
      {R"({"cmd":"sreg_trace_dump","id":7,"count":99999,"func_lo":"8001"})",
       R"("total":0,"available":0,"oldest_seq":0,"entries":[],"emitted":0)"},
      {R"({"cmd":"sreg_trace_find","id":7})", R"("found":false,"total":0,"entries":[])"},
      {R"({"cmd":"sreg_trace_stats","id":7})", R"("total":0,"available":0,"capacity":262144)"},
      {R"({"cmd":"restore_trace_clear","id":7})", ""},
      {R"({"cmd":"thread_trace_clear","id":7})", ""},
      {R"({"cmd":"sreg_trace_clear","id":7})", ""},
      {R"({"cmd":"probe_clear","id":7})", ""},
  };
  for (const Row& row : rows) {
    size_t len = 0;
    const std::string text = debug_dispatch_line(row.line, s_commands, &len);
    // The comma is added only before a text that is not empty, so the clear commands come out as
    // {"id":7,"ok":true}.
    const std::string want = row.reply ? std::string("{\"id\":7,\"ok\":true") + (*row.reply ? "," : "") + row.reply + "}\n"
                                       : "{\"id\":7,\"ok\":false,\"error\":\"missing byte_seq\"}\n";
    EXPECT_EQ(text, want) << row.line;
  }
  // Two lines that together are one object, then an empty line.
  size_t len = 0;
  const std::string probe = debug_dispatch_line(R"({"cmd":"probe_trace","id":7})", s_commands, &len);
  EXPECT_EQ(probe, "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}\n\n");
  // The line break falls between the brackets of the list, where JSON allows white space, so a
  // client that reads both lines can parse them together.
  EXPECT_TRUE(ordered_json::parse(probe, nullptr, false).is_object());
}

// The BIOS image record against the file loaded, checked with outside tools.
TEST(KernelCommandsLoopback, BiosIdentityMatchesTheLoadedFile) {
  // The body gathers the name of each check that fails and returns the text; an empty string means
  // that none did. Later checks still run after a failure, so one run shows them together.
  debug_loopback_case([] {}, [](int port) {
    test_support::TempDir dir;
    const std::string path = dir.str("bios.bin");
    std::vector<u8> rom(0x80000);
    // The product alone repeats after 256 bytes. Adding the number of the 2 KiB block gives the
    // 256 blocks different contents, so data read from the wrong block would change the checksums.
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<u8>(i * 13 + (i >> 11));
    // Captures the image by reference, so the second call writes the changed bytes. The stream is
    // a temporary and closes within the statement, so the file is complete before memory_init
    // opens it.
    auto write = [&] {
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(rom.data()), std::streamsize(rom.size()));
    };
    write();
    memory_init(path.c_str());
    u32 sum = 0;
    // The sum of the image's little-endian words, wrapping at 32 bits. The top byte is made
    // unsigned before the shift, as an int could not hold it at bit 31.
    for (size_t i = 0; i < rom.size(); i += 4) sum += rom[i] | rom[i + 1] << 8 | rom[i + 2] << 16 | u32(rom[i + 3]) << 24;
    u8 digest[32];
    psx_sha256_compute(rom.data(), rom.size(), digest);
    // Static, so that the characters whose address goes into the backend's image stay valid after
    // this body returns.
    static std::string sha;
    char h[3];
    for (u8 d : digest) std::snprintf(h, sizeof h, "%02x", d), sha += h;
    TestBackend& b = TestBackend::create("IDENT");
    b.image.rom_size = static_cast<u32>(rom.size());
    b.image.rom_crc32 = crc32_compute(rom.data(), rom.size());
    b.image.id_word = sum;
    b.image.sha256 = sha.c_str();
    b.shell_entry(0x30000);
    b.build();
    if (b.activate() != 1) return std::string("backend not activated");

    std::string failure;
    const auto info = request(port, R"({"cmd":"bios_info","id":1})");
    const std::string out = dir.str("tool.txt");
    // An outside checksum of the same file, so an error in crc32_compute cannot agree with itself.
    // It prints eight upper-case digits, the form of the reply, and a newline that is cut off
    // below.
    test_files::run_program({SKARVEL_PYTHON3, "-c", "import sys,zlib;print('%08X' % zlib.crc32(open(sys.argv[1],'rb').read()))",
                             path},
                            out);
    std::string crc = test_files::read_text(out);
    crc = crc.substr(0, crc.find('\n'));
    test_files::run_program({"/usr/bin/sha256sum", path}, out);
    // The tool prints 64 digits followed by the file name, and only the digits are kept.
    const std::string tool_sha = test_files::read_text(out).substr(0, 64);
    // The length check catches a tool that printed nothing.
    if (!info.is_object() || info["crc32"] != crc || crc.size() != 8) failure += " crc32 " + info.dump() + " vs " + crc;
    if (info["sha256"] != tool_sha) failure += " sha256 vs " + tool_sha;
    if (info["match"] != 1) failure += " match";
    if (info["size"] != 0x80000 || info["shell_entry_phys"] != "0x30000") failure += " record";
    // One flipped bit is enough to change the sums. The file is written and loaded again, while
    // the backend keeps its record of the old image, so match has to turn to 0.
    rom[0x1234] ^= 0x40;
    write();
    memory_init(path.c_str());
    if (request(port, R"({"cmd":"bios_info","id":2})")["match"] != 0) failure += " match after a changed byte";
    return failure;
  });
}

// The thread program's switches, then more context operations up to 300.
TEST(KernelCommandsLoopback, ContextRingAfterThreeHundredSwitches) {
  debug_loopback_case([] {}, [](int port) {
    GuestMachine m;
    m.boot();
    thread_program::install(m);
    m.ctx.pc = thread_program::kResetVector;
    // Starting from zero makes the totals and sequences below exact.
    g_thread_ctx_ring_seq = 0;
    psx_scheduler_run(&m.ctx);
    if (g_thread_ctx_ring_seq == 0) return std::string("the thread program switched no context");
    // Goes on with alternating saves and restores after the program's own switches. The check
    // before the restore stops at exactly 300 when the save was the last one needed; otherwise an
    // odd start would end at 301.
    while (g_thread_ctx_ring_seq < 300) {
      psx_save_context_to_tcb(&m.ctx, thread_program::kTcbA, 0xBFC01000);
      if (g_thread_ctx_ring_seq < 300) psx_restore_context_from_tcb(&m.ctx, thread_program::kTcbA);
    }
    std::string failure;
    const auto r = request(port, R"({"cmd":"thread_ctx_ring","id":1,"count":256})");
    if (!r.is_object() || r["total"] != 300 || r["available"] != 256 || r["entries"].size() != 256)
      return " ring: " + r.dump().substr(0, 200);
    // Of 300 records the ring holds 256, so the oldest is 300 - 256 = 44 and the newest 299.
    if (r["entries"].front()["seq"] != 44 || r["entries"].back()["seq"] != 299) failure += " sequences";
    const auto none = request(port, R"({"cmd":"thread_ctx_ring","id":1,"count":0})");
    if (none["total"] != 300 || none["entries"].size() != 0) failure += " count 0";
    if (request(port, R"({"cmd":"thread_ctx_ring","id":1,"count":1000})")["entries"].size() != 256) failure += " 1000";
    return failure;
  });
}

// A guest printing through the BIOS, and the call ring's listing windows.
TEST(KernelCommandsLoopback, TtyAndCallRing) {
  debug_loopback_case([] {}, [](int port) {
    BiosMachine bm;
    if (bm.activated != 1) return std::string("backend not activated");
    // Forgets what was printed before, so the total can be compared with the length of the text.
    psx_guest_tty_reset();
    std::string failure;
    const std::string text = "Skarvel says hi\n";
    for (char c : text) gate_call(&bm.m.ctx, 0xA0, kPutchar, static_cast<u8>(c));
    const auto tty = request(port, R"({"cmd":"guest_tty_dump","id":1})");
    if (tty["hex"] != hex_of(text) || tty["total"] != text.size()) failure += " tty: " + tty.dump();
    const auto none = request(port, R"({"cmd":"guest_tty_dump","id":1,"tail":0})");
    if (none["hex"] != "" || none["total"] != text.size() || none["tail"] != 0) failure += " tail 0";

    // Without a tail or a since the command reports its status alone and has no entries member.
    const auto status = request(port, R"({"cmd":"hle_dump","id":2})");
    if (!status.is_object() || !status.contains("backend") || status.contains("entries")) failure += " status";
    // Distinct calls up to 20000 records, every 7th of function 5.
    for (u32 i = 0; psx_hle_ring_seq() < 20000; ++i) gate_call(&bm.m.ctx, 0xA0, i % 7 == 0 ? 5 : 0x40, 0x1000 + i);
    // The since takes precedence over the tail of 1. Record 0 is long overwritten, so the start
    // moves up to the oldest one held, 20000 - 16384 = 3616.
    const auto since = request(port, R"({"cmd":"hle_dump","id":3,"since":0,"tail":1})");
    if (since["total"] != 20000 || since["start"] != 3616 || since["entries"].size() != 16384 ||
        since["entries"][0]["seq"] != 3616)
      failure += " since";
    // The window of ten is fixed first and the function filter works inside it, so the reply
    // starts at 19990 and may list fewer than ten entries.
    const auto fn5 = request(port, R"({"cmd":"hle_dump","id":4,"tail":10,"fn":5})");
    if (fn5["start"] != 19990) failure += " fn start";
    for (const auto& e : fn5["entries"])
      if (e["fn"] != "0x05" || e["seq"] < 19990) failure += " fn filter";
    size_t fives = 0;
    // Counts the wanted records straight from the ring. As function 5 comes with each seventh
    // call, ten in a row should hold one or two; a count of zero would make the comparison empty
    // and is treated as a failure.
    for (u64 s = 19990; s < 20000; ++s) fives += psx_hle_ring_entry(s)->fn == 5;
    if (fn5["entries"].size() != fives || fives == 0) failure += " fn count";
    const auto full = request(port, R"({"cmd":"hle_dump","id":5,"tail":16384})");
    if (!full.is_object() || full["truncated"] != 0 || full["entries"].size() != 16384) failure += " full";
    if (full["entries"].back()["vec"] != "0xA0" || full["entries"].back()["route"] != 0) failure += " record";
    // Sequence 20000 is the next one to be given out, so nothing lies at or after it. The answer
    // is an empty list, and the tail does not bring back older records.
    const auto beyond = request(port, R"({"cmd":"hle_dump","id":6,"tail":5,"since":20000})");
    if (beyond["entries"].size() != 0 || beyond["truncated"] != 0) failure += " beyond";
    return failure;
  });
}

}  // namespace
