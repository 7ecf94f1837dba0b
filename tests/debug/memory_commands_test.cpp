// The register, memory and geometry debug commands: argument forms and their
// edges through the dispatch, the rings and shadows of the precision
// geometry, the NCLIP statistics' reset after the reply, and the memory
// commands over a real loopback socket on a booted machine.
#include "core/bus.h"
#include "core/code_tracking.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "debug/debug_command_reply.h"
#include "debug/debug_server.h"
#include "debug/debug_loopback_case.h"
#include "debug/debug_server_internal.h"
#include "debug/session_debug_hooks.h"
#include "geometry/gte_enhancement_hooks.h"
#include "geometry/precision_shadow_hooks.h"
#include "gpu/gp0_execute.h"
#include "support/guest_machine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using nlohmann::ordered_json;

using debug_test::run;

// The machine is booted afresh for each test. It is a member, so it is still alive when TearDown
// takes the server's pointer away, and a test may hand out m.ctx without clearing it itself.
struct MemoryCommands : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(debug_reply_create());
    m.boot();
    debug_server_set_cpu(nullptr);
  }
  void TearDown() override { debug_server_set_cpu(nullptr); }
  GuestMachine m;
};

// First in the file: nothing here has armed PGXP yet, so its store ring does
// not exist.
TEST_F(MemoryCommands, StoreRingBeforePgxpWasArmed) {
  // Starts at 1 so that a zero afterwards shows that the call filled it in. When another test ran
  // earlier and armed the engine, the ring exists and the case is skipped.
  u32 capacity = 1;
  if (pgxp_store_ring(nullptr, &capacity) != 0 || capacity != 0) GTEST_SKIP() << "PGXP was armed in this process";
  const auto r = run(R"({"cmd":"pgxp_store_ring","id":4})");
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], "pgxp store ring not allocated (engine never armed)");
}

TEST_F(MemoryCommands, StoreAndMissRings) {
  // The switch is shared by the process, so its old value is kept and restored at the end.
  const int was = pgxp_enabled();
  pgxp_set_enabled(1);
  u32 pc = 0;
  int frame = 0;
  // The engine is given the addresses of two locals and tags each store with what they hold at
  // that moment. They have to be detached before the test returns, or the engine would be left
  // with pointers into a dead stack frame.
  pgxp_set_trace_sources(&pc, &frame);
  const u64 base = pgxp_store_ring(nullptr, nullptr);
  const u32 sw_t0 = 0x2Bu << 26 | 8u << 16;  // sw t0, 0(zero)
  // Each row is address, pc and frame. The third store shares its pc with the first but lies in
  // another frame and region, so each of the filters below selects a different set.
  const u32 stores[4][3] = {{0x80001000, 0x80020000, 5}, {0x80001004, 0x80020004, 5},
                            {0x80002000, 0x80020000, 6}, {0x80001008, 0x80020008, 5}};
  for (const auto& st : stores) {
    pc = st[1];
    frame = static_cast<int>(st[2]);
    psx_pgxp_store(&m.ctx, sw_t0, st[0], 0x1234);
  }
  // The count applies to the records that pass the filter, not to the newest part of the ring:
  // frame 5 with a count of 3 reaches past the frame 6 store to the very first one. The upper
  // address is excluded, so the range 80001004 to 80001008 lists a single store.
  struct Row {
    const char* line;
    std::vector<const char*> addrs;  // oldest first
  } rows[] = {
      {R"({"cmd":"pgxp_store_ring","id":1,"count":4})", {"0x80001000", "0x80001004", "0x80002000", "0x80001008"}},
      {R"({"cmd":"pgxp_store_ring","id":1,"count":2})", {"0x80002000", "0x80001008"}},
      {R"({"cmd":"pgxp_store_ring","id":1,"frame":5,"count":3})", {"0x80001000", "0x80001004", "0x80001008"}},
      {R"({"cmd":"pgxp_store_ring","id":1,"pc":"80020000","count":4})", {"0x80001000", "0x80002000"}},
      {R"({"cmd":"pgxp_store_ring","id":1,"addr_lo":"80001004","addr_hi":"80001008","count":4})", {"0x80001004"}},
  };
  for (const Row& row : rows) {
    const auto r = run(row.line);
    ASSERT_TRUE(r.is_object()) << row.line;
    // The total counts the stores recorded and does not shrink with the filter.
    EXPECT_EQ(r["total"], base + 4) << row.line;
    ASSERT_EQ(r["stores"].size(), row.addrs.size()) << row.line;
    for (size_t i = 0; i < row.addrs.size(); ++i) EXPECT_EQ(r["stores"][i]["a"], row.addrs[i]) << row.line;
  }
  const auto last = run(R"({"cmd":"pgxp_store_ring","id":1,"count":1})")["stores"][0];
  EXPECT_EQ(last["seq"], base + 3);
  EXPECT_EQ(last["f"], 5);
  EXPECT_EQ(last["pc"], "0x80020008");
  // Both come from the instruction word: the top six bits are 0x2B and the register field at bit
  // 16 is 8.
  EXPECT_EQ(last["op"], "0x2B");
  EXPECT_EQ(last["reg"], 8);
  // Precise-word misses: untracked, then a differing and a partial shadow.
  const u64 misses = pgxp_word_miss_ring(nullptr, nullptr);
  pgxp_load_precise_word(0x80400000, 1, nullptr, nullptr, nullptr);
  // The stored word was 0x1234, so asking with 0x9999 is a mismatch, reported with the asked and
  // the kept value. The next load asks with the right word, so it cannot mismatch, and its miss is
  // put down to a partial shadow instead.
  pgxp_load_precise_word(0x80001000, 0x9999, nullptr, nullptr, nullptr);
  pgxp_load_precise_word(0x80001000, 0x1234, nullptr, nullptr, nullptr);
  // A negative count lists nothing.
  EXPECT_EQ(run(R"({"cmd":"pgxp_miss_ring","id":1,"count":-1})")["entries"].size(), 0u);
  const auto miss = run(R"({"cmd":"pgxp_miss_ring","id":1,"count":3})");
  EXPECT_EQ(miss["total"], misses + 3);
  ASSERT_EQ(miss["entries"].size(), 3u);
  EXPECT_EQ(miss["entries"][1]["reason"], "mismatch");
  EXPECT_EQ(miss["entries"][1]["packet"], "0x00009999");
  EXPECT_EQ(miss["entries"][1]["shadow"], "0x00001234");
  EXPECT_EQ(miss["entries"][2]["reason"], "partial");
  EXPECT_EQ(miss["entries"][2]["seq"], misses + 2);
  // Detaches pc and frame before they go out of scope.
  pgxp_set_trace_sources(nullptr, nullptr);
  pgxp_set_enabled(was);
}

TEST_F(MemoryCommands, ReadAndWriteArgumentForms) {
  for (u32 i = 0; i < 0x40; ++i) psx_host_write_byte(0x1000 + i, i + 1);
  // Address 0x4096 gets its own pattern, because a JSON number is taken as decimal and a string as
  // hexadecimal. The number 4096 reads 0x1000 and finds 01; the string "4096" reads 0x4096 and
  // finds a0.
  for (u32 i = 0; i < 0x40; ++i) psx_host_write_byte(0x4096 + i, 0xA0 + i);
  // One byte is read when no length is given, and lengths of zero and -3 are raised to one. A
  // write checks for the address before the value, and each missing member is named in the error.
  struct Row {
    const char* line;
    const char* addr;  // expected "addr", or the error text when hex is null
    int len;
    const char* hex;
  } rows[] = {
      {R"({"cmd":"read_ram","id":1,"addr":4096})", "0x00001000", 1, "01"},
      {R"({"cmd":"read_ram","id":1,"addr":"4096"})", "0x00004096", 1, "a0"},
      {R"({"cmd":"dump_ram","id":1,"addr":"0x1000","len":3})", "0x00001000", 3, "010203"},
      {R"({"cmd":"read_ram","id":1,"addr":"1000","len":0})", "0x00001000", 1, "01"},
      {R"({"cmd":"read_ram","id":1,"addr":"1000","len":-3})", "0x00001000", 1, "01"},
      {R"({"cmd":"read_ram","id":1,"len":4})", "missing addr", 0, nullptr},
      {R"({"cmd":"write_ram","id":1,"val":"12"})", "missing addr", 0, nullptr},
      {R"({"cmd":"write_ram","id":1,"addr":"2000"})", "missing val", 0, nullptr},
      {R"({"cmd":"mem_words","id":1})", "missing addr", 0, nullptr},
  };
  for (const Row& row : rows) {
    const auto r = run(row.line);
    ASSERT_TRUE(r.is_object()) << row.line;
    if (!row.hex) {
      EXPECT_EQ(r["ok"], false) << row.line;
      EXPECT_EQ(r["error"], row.addr) << row.line;
      continue;
    }
    EXPECT_EQ(r["addr"], row.addr) << row.line;
    EXPECT_EQ(r["len"], row.len) << row.line;
    EXPECT_EQ(r["hex"], row.hex) << row.line;
  }
  // The byte is written; the read gives it back.
  EXPECT_EQ(run(R"({"cmd":"write_ram","id":2,"addr":"2000","val":"FF"})")["ok"], true);
  EXPECT_EQ(psx_read_byte(0x2000), 0xFFu);
  // An address or value that is not hexadecimal digits alone, or a value
  // past a byte, is refused with its key and guest memory stays as it was.
  psx_host_write_byte(0, 0x11);
  psx_host_write_byte(1, 0x22);
  // The three bytes guard the places that a lenient parser would write to: 0 for text without
  // digits, 1 for "1.5" and 0x10000 for "80010000zz", which is the same RAM seen through the
  // 0x80000000 segment.
  psx_host_write_byte(0x10000, 0x33);
  // The error repeats the text and states the range, which is that of a byte for val and 32 bits
  // for addr. So 1FF is refused, not cut down to FF.
  const struct Refused {
    const char* line;
    const char* error;
  } refused[] = {
      {R"({"cmd":"write_ram","id":3,"addr":"zz","val":"5"})", "addr: zz is no hexadecimal number from 0 to FFFFFFFF"},
      {R"({"cmd":"write_ram","id":3,"addr":"","val":"5"})", "addr:  is no hexadecimal number from 0 to FFFFFFFF"},
      {R"({"cmd":"write_ram","id":3,"addr":"1.5","val":"5"})", "addr: 1.5 is no hexadecimal number from 0 to FFFFFFFF"},
      {R"({"cmd":"write_ram","id":3,"addr":"80010000zz","val":"5"})",
       "addr: 80010000zz is no hexadecimal number from 0 to FFFFFFFF"},
      {R"({"cmd":"write_ram","id":3,"addr":"0x","val":"5"})", "addr: 0x is no hexadecimal number from 0 to FFFFFFFF"},
      {R"({"cmd":"write_ram","id":3,"addr":" 1","val":"5"})", "addr:  is no hexadecimal number from 0 to FFFFFFFF"},
      {R"({"cmd":"write_ram","id":3,"addr":true,"val":"5"})", "addr: true is no hexadecimal number from 0 to FFFFFFFF"},
      {R"({"cmd":"write_ram","id":3,"addr":"0","val":"1FF"})", "val: 1FF is no hexadecimal number from 0 to FF"},
      {R"({"cmd":"write_ram","id":3,"addr":"0","val":"-1"})", "val: -1 is no hexadecimal number from 0 to FF"},
      {R"({"cmd":"write_ram","id":3,"addr":"0","val":"5x"})", "val: 5x is no hexadecimal number from 0 to FF"},
  };
  for (const Refused& row : refused) {
    SCOPED_TRACE(row.line);
    const auto r = run(row.line);
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["error"], row.error);
  }
  // An error reply alone would not show that nothing was written, so the guard bytes are read
  // back.
  EXPECT_EQ(psx_read_byte(0), 0x11u);
  EXPECT_EQ(psx_read_byte(1), 0x22u);
  EXPECT_EQ(psx_read_byte(0x10000), 0x33u);
  // Reads the FF written at 0x2000 through its address in the 0x80000000 segment.
  EXPECT_EQ(run(R"({"cmd":"read_ram","id":1,"addr":"0x80002000"})")["hex"], "ff");
  // A length above the RAM size reads exactly the RAM size.
  const auto all = run(R"({"cmd":"read_ram","id":1,"addr":"0","len":99999999})");
  // The length is cut to the RAM size, and each byte read takes two digits.
  EXPECT_EQ(all["len"], static_cast<int>(g_psx_ram_size));
  EXPECT_EQ(all["hex"].get<std::string>().size(), size_t{g_psx_ram_size} * 2);
  // Exactly 2 MiB is within the limit and is not cut.
  const auto last = run(R"({"cmd":"read_ram","id":1,"addr":"0","len":2097152})");
  EXPECT_EQ(last["len"], 2097152);
  // The address wraps at 32 bits: the last byte of the space, then RAM 0.
  psx_host_write_byte(0, 0x5C);
  // The first two digits belong to address FFFFFFFF and are skipped, as its contents are not what
  // is checked. The second byte has to come from address 0.
  EXPECT_EQ(run(R"({"cmd":"read_ram","id":1,"addr":"FFFFFFFF","len":2})")["hex"].get<std::string>().substr(2), "5c");
}

// Reading an interrupt register through the debug command has to give what the guest would see and
// must not change it; otherwise the later guest reads would differ.
TEST_F(MemoryCommands, IStatIsReadAsTheGuestReadsIt) {
  psx_irq_raise(0, 0);
  psx_irq_raise(2, 0);
  const u32 stat = i_stat;
  // Without a raised bit both sides would be zeros and the comparison would prove little.
  ASSERT_NE(stat, 0u);
  char expect[9];
  // The dump lists bytes by rising address, so the lowest byte comes first: with only bits 0 and 2
  // raised, the text is 05000000.
  std::snprintf(expect, sizeof expect, "%02x%02x%02x%02x", stat & 0xFF, (stat >> 8) & 0xFF, (stat >> 16) & 0xFF,
                stat >> 24);
  const auto r = run(R"({"cmd":"read_ram","id":3,"addr":"1F801070","len":4})");
  EXPECT_EQ(r["hex"], expect);
  std::string guest;
  // Reads the register again byte by byte on the guest's path, after the debug read, as a second
  // source for the same text.
  for (u32 i = 0; i < 4; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", psx_read_byte(0x1F801070 + i));
    guest += b;
  }
  EXPECT_EQ(r["hex"], guest);
}

TEST_F(MemoryCommands, MemWordsCountEdges) {
  // Writes 300 words, more than the limit of 256, so a listing that went past the limit would find
  // distinct values there and the last word would show it.
  for (u32 i = 0; i < 300; ++i) psx_host_write_word(0x3000 + 4 * i, 0xC0DE0000 + i);
  // The default is 16 words, zero is raised to one, and anything above 256 is cut to 256.
  struct Row {
    const char* line;
    size_t words;
  } rows[] = {
      {R"({"cmd":"mem_words","id":1,"addr":"3000"})", 16},
      {R"({"cmd":"mem_words","id":1,"addr":"3000","count":0})", 1},
      {R"({"cmd":"mem_words","id":1,"addr":"3000","count":256})", 256},
      {R"({"cmd":"mem_words","id":1,"addr":"3000","count":257})", 256},
      {R"({"cmd":"mem_words","id":1,"addr":"3000","count":1000})", 256},
  };
  for (const Row& row : rows) {
    const auto r = run(row.line);
    ASSERT_EQ(r["words"].size(), row.words) << row.line;
    EXPECT_EQ(r["addr"], "0x00003000");
    // Word n holds 0xC0DE0000 + n, so a listing of 256 words has to end in 0xC0DE00FF. This
    // catches a list of the right size that starts at the wrong place.
    EXPECT_EQ(r["words"].back(), [&] {
      char t[16];
      std::snprintf(t, sizeof t, "0x%08X", 0xC0DE0000u + static_cast<u32>(row.words) - 1);
      return std::string(t);
    }()) << row.line;
  }
}

TEST_F(MemoryCommands, WriteIntoRegisteredCodeIsSeenByCodeTracking) {
  // Static, so that the image stays in place for as long as it is registered.
  static u8 text[0x2000];
  for (u32 i = 0; i < sizeof text; ++i) text[i] = static_cast<u8>(i);
  // RAM gets the same bytes before the image is registered, so the two agree at the start and the
  // page counts as unmodified.
  for (u32 i = 0; i < sizeof text; ++i) psx_host_write_byte(0x20000 + i, text[i]);
  dirty_ram_register_text_image(0x20000, text, sizeof text);
  // Page 0x21 is the second of the two 4 KiB pages covered. In the bitmap it is word 0x21 >> 5 =
  // 1, bit 0x21 & 31 = 1; the shifts bind tighter than the final & 1.
  const u32 page = 0x21000 >> 12;
  EXPECT_EQ(dirty_ram_text_modified_bitmap_word(page >> 5) >> (page & 31) & 1, 0u);
  // The image has 0x04 at this place, so EE is a real change. The address is given in the
  // 0x80000000 segment, and the bit checked belongs to the physical page.
  EXPECT_EQ(run(R"({"cmd":"write_ram","id":1,"addr":"80021004","val":"EE"})")["ok"], true);
  EXPECT_EQ(dirty_ram_text_modified_bitmap_word(page >> 5) >> (page & 31) & 1, 1u);
  EXPECT_EQ(psx_read_byte(0x21004), 0xEEu);
  // Takes the registration back, so later tests run without a text image.
  dirty_ram_register_text_image(0, nullptr, 0);
}

TEST_F(MemoryCommands, RegistersNeedTheCpu) {
  EXPECT_EQ(run(R"({"cmd":"get_registers","id":5})")["error"], "no cpu");
  EXPECT_EQ(run(R"({"cmd":"gte_state","id":5})")["error"], "no cpu");
  // Each register holds a value that gives away its index: register 31 reads 0x11F.
  for (u32 i = 0; i < 32; ++i) m.ctx.r[i] = 0x100 + i;
  m.ctx.pc = 0x80012345;
  m.ctx.cop0[PSX_COP0_EPC] = 0x80054321;
  // The last control register and the first data register get different values, so mixing up the
  // two files or shifting one by an entry would be noticed.
  m.ctx.gte_ctrl[31] = 0xF00D;
  m.ctx.gte_data[0] = 0xBEEF;
  debug_server_set_cpu(&m.ctx);
  const auto r = run(R"({"cmd":"get_registers","id":5})");
  ASSERT_EQ(r["gpr"].size(), 32u);
  EXPECT_EQ(r["gpr"][31], "0x0000011F");
  EXPECT_EQ(r["pc"], "0x80012345");
  EXPECT_EQ(r["cop0_epc"], "0x80054321");
  const auto g = run(R"({"cmd":"gte_state","id":6})");
  EXPECT_EQ(g["gte_exec"], 0);
  EXPECT_EQ(g["gte_ctrl"][31], "0x0000F00D");
  EXPECT_EQ(g["gte_data"][0], "0x0000BEEF");
}

// A walk that reaches the end of its space gives a shorter list, not an error and not keys from
// elsewhere. The gpr space ends at key 33 and the gte space at 31, so a start at gpr index 34
// lists nothing. A count of zero is raised to one.
TEST_F(MemoryCommands, ShadowWalkStopsAtTheLastKey) {
  struct Row {
    const char* line;
    std::vector<const char*> keys;
  } rows[] = {
      {R"({"cmd":"pgxp_shadow","id":1,"space":"gpr","index":30,"count":10})",
       {"0x0000001E", "0x0000001F", "0x00000020", "0x00000021"}},
      {R"({"cmd":"pgxp_shadow","id":1,"space":"gte","index":31,"count":5})", {"0x0000001F"}},
      {R"({"cmd":"pgxp_shadow","id":1,"space":"gpr","index":34})", {}},
      {R"({"cmd":"pgxp_shadow","id":1,"space":"gpr","index":0,"count":0})", {"0x00000000"}},
      {R"({"cmd":"pgxp_shadow","id":1,"addr":"1F8003F8","count":4})", {"0x1F8003F8", "0x1F8003FC"}},
  };
  // The last row walks the 1 KiB scratchpad, which ends at 0x1F8003FF, so of the four words asked
  // for only 3F8 and 3FC are left.
  for (const Row& row : rows) {
    const auto r = run(row.line);
    ASSERT_TRUE(r.is_object()) << row.line;
    ASSERT_EQ(r["slots"].size(), row.keys.size()) << row.line;
    for (size_t i = 0; i < row.keys.size(); ++i) EXPECT_EQ(r["slots"][i]["key"], row.keys[i]) << row.line;
  }
}

TEST_F(MemoryCommands, SwitchesApplyInOrderAndMinusOneOnlyReports) {
  // The switches outlive the test, so the values they had are kept to be put back at its end.
  const int geometry = gte_geometry_correction_enabled(), texture = gpu_texture_correction_enabled();
  const float tolerance = pgxp_tolerance();
  const int culling = pgxp_culling();
  const auto before = run(R"({"cmd":"pgxp","id":1,"geometry":-1})");
  EXPECT_EQ(gte_geometry_correction_enabled(), geometry);
  EXPECT_EQ(before["culling"], culling);
  const auto r = run(R"({"cmd":"pgxp","id":2,"geometry":1,"culling":1,"tolerance": "-2.5"})");
  EXPECT_EQ(gte_geometry_correction_enabled(), 1);
  EXPECT_EQ(gpu_texture_correction_enabled(), texture) << "re-applied with its own value";
  EXPECT_EQ(r["culling"], 1);
  // -2.5 has an exact binary form, so it can be compared for equality after its way through text
  // and float.
  EXPECT_EQ(r["tolerance"], -2.5);
  EXPECT_EQ(r["enabled"], pgxp_enabled());
  const auto g = run(R"({"cmd":"geom_correction","id":3})");
  EXPECT_EQ(g["geometry_correction"], 1);
  EXPECT_EQ(g["pgxp"]["culling"], 1);
  EXPECT_TRUE(g["pgxp"]["word"].contains("no_z"));
  // A tolerance that is no number, or has anything after it, is refused
  // and no switch changes.
  for (const char* line : {R"({"cmd":"pgxp","id":5,"culling":0,"tolerance":"1.5zz"})",
                           R"({"cmd":"pgxp","id":5,"culling":0,"tolerance":"abc"})",
                           R"({"cmd":"pgxp","id":5,"culling":0,"tolerance":true})"}) {
    SCOPED_TRACE(line);
    const auto refused = run(line);
    EXPECT_EQ(refused["ok"], false);
    // Looks for the prefix at position 0 only, so the error has to begin with the name of the
    // refused member.
    EXPECT_EQ(refused["error"].get<std::string>().rfind("tolerance: ", 0), 0u) << refused["error"];
    // Culling comes before the tolerance in the request and asks for 0. That it is still 1 shows
    // that the request is checked as a whole before a switch is touched.
    EXPECT_EQ(pgxp_culling(), 1);
    EXPECT_EQ(pgxp_tolerance(), -2.5f);
  }
  run(R"({"cmd":"pgxp","id":4,"geometry":0,"culling":0})");
  gte_geometry_correction_set(geometry);
  pgxp_set_culling(culling);
  pgxp_set_tolerance(tolerance);
}

TEST_F(MemoryCommands, TriangleRingFilters) {
  // The ring cannot be emptied from here, so totals and sequences are taken relative to this
  // number, and the frame filter of 77 picks out the three records.
  const u64 base = pgxp_tri_ring_total();
  const s16 xs[3] = {-100, 10, 2000};
  for (int i = 0; i < 3; ++i) {
    PGXPTriangleRecord rec{};
    rec.frame = 77;
    rec.address = 0x80100000 + 16 * i;
    rec.command = 0x20;
    for (int v = 0; v < 3; ++v) {
      // The three corners share one point, so whether a record falls inside a box depends on a
      // single x and y.
      rec.x[v] = xs[i];
      rec.y[v] = -5;
      rec.word_index[v] = static_cast<u8>(1 + v);
    }
    pgxp_note_triangle_detail(&rec);
  }
  // The box works only once x0 is given: y0 alone lists the three records although their y of -5
  // is below 0, while x0 and y0 together list none. An edge that is left out is open, and x1 is
  // included, so 10 passes a box that ends at 10. The count keeps the newest matches.
  struct Row {
    const char* line;
    std::vector<int> listed;  // the x of each listed record, oldest first
  } rows[] = {
      {R"({"cmd":"pgxp_tri_ring","id":1,"frame":77,"count":3})", {-100, 10, 2000}},
      {R"({"cmd":"pgxp_tri_ring","id":1,"frame":77,"y0":0})", {-100, 10, 2000}},
      {R"({"cmd":"pgxp_tri_ring","id":1,"frame":77,"x0":0})", {10, 2000}},
      {R"({"cmd":"pgxp_tri_ring","id":1,"frame":77,"x0":0,"x1":10})", {10}},
      {R"({"cmd":"pgxp_tri_ring","id":1,"frame":77,"x0":0,"y0":0})", {}},
      {R"({"cmd":"pgxp_tri_ring","id":1,"frame":77,"count":1})", {2000}},
      {R"({"cmd":"pgxp_tri_ring","id":1,"frame":78})", {}},
      {R"({"cmd":"pgxp_tri_ring","id":1,"frame":77,"pass":1})", {}},
  };
  for (const Row& row : rows) {
    const auto r = run(row.line);
    ASSERT_TRUE(r.is_object()) << row.line;
    EXPECT_EQ(r["total"], base + 3) << row.line;
    ASSERT_EQ(r["count"], row.listed.size()) << row.line;
    // Within a corner, index 0 is the word index and index 2 the x.
    for (size_t i = 0; i < row.listed.size(); ++i) EXPECT_EQ(r["tris"][i]["v"][0][2], row.listed[i]) << row.line;
  }
  const auto one = run(R"({"cmd":"pgxp_tri_ring","id":1,"frame":77,"count":1})")["tris"][0];
  EXPECT_EQ(one["seq"], base + 2);
  // The third record's address is 0x80100000 + 16 * 2.
  EXPECT_EQ(one["a"], "0x80100020");
  EXPECT_EQ(one["op"], "0x20");
  EXPECT_EQ(one["v"][2][0], 3);
}

TEST_F(MemoryCommands, NclipStatsShowTheCountsBeforeTheReset) {
  // Empties the table first, so the single site expected below is the one made here.
  gte_nclip_stats_reset();
  const int exact = gte_nclip_exact_enabled();
  // Three calls from one address share one site with a count of 3, not three entries.
  for (int i = 0; i < 3; ++i) gte_nclip_exact_sign(5, 0x80012340);
  const auto r = run(R"({"cmd":"nclip_stats","id":1,"reset":1,"exact":1})");
  ASSERT_EQ(r["sites"].size(), 1u);
  EXPECT_EQ(r["sites"][0][0], "0x80012340");
  EXPECT_EQ(r["sites"][0][1], 3);
  // The reply shows the state before the request took effect: the old switch and the old counts.
  // Only the second request sees the emptied table and the new switch value.
  EXPECT_EQ(r["exact"], exact);
  const auto after = run(R"({"cmd":"nclip_stats","id":2})");
  EXPECT_EQ(after["sites"].size(), 0u);
  EXPECT_EQ(after["exact"], 1);
  gte_nclip_exact_set_enabled(exact);
}

TEST_F(MemoryCommands, GteRingsAnswerEmpty) {
  const char* lines[] = {R"({"cmd":"gte_ring_dump","id":1,"count":99999})", R"({"cmd":"gte_intpl_dump","id":1,"offset":-4})",
                         R"({"cmd":"gte_frame_stats","id":1})", R"({"cmd":"gte_latch_dump","id":1})"};
  // The name of the list in the reply to the line with the same index.
  const char* lists[] = {"entries", "entries", "frames", "entries"};
  for (int i = 0; i < 4; ++i) {
    const auto r = run(lines[i]);
    ASSERT_TRUE(r.is_object()) << lines[i];
    EXPECT_EQ(r["emitted"], 0) << lines[i];
    EXPECT_EQ(r[lists[i]].size(), 0u) << lines[i];
  }
  EXPECT_EQ(run(lines[0])["total"], 0);
  // The offset of -4 is raised to zero, and the reply gives the value used, not the one asked for.
  EXPECT_EQ(run(lines[1])["offset"], 0);
  EXPECT_EQ(run(lines[3])["latch_total"], 0);
}

// The checks that need the socket: a booted machine, requests served by the
// debug poll as the emulation thread does.
TEST(MemoryCommandsLoopback, RoundTripOnTheRunningCore) {
  debug_loopback_case([] {}, [](int port) {
    GuestMachine m;
    m.boot();
    std::string failure;
    // Sends the line through the socket and parses without exceptions. Unlike run, this includes
    // the framing by newline and the polling on the server's side.
    auto request = [&](const std::string& line) {
      return ordered_json::parse(test_support::debug_request_polled(port, line + "\n"), nullptr, false);
    };
    if (request(R"({"cmd":"get_registers","id":1})")["error"] != "no cpu") failure += " registers before cpu";
    if (request(R"({"cmd":"gte_state","id":1})")["error"] != "no cpu") failure += " gte before cpu";
    // Writes through the 0x80000000 segment and reads back at the bare physical address, so the
    // two have to reach the same byte.
    if (request(R"({"cmd":"write_ram","id":2,"addr":"80005000","val":"A5"})")["ok"] != true) failure += " write";
    if (request(R"({"cmd":"read_ram","id":3,"addr":"5000"})")["hex"] != "a5") failure += " read back";
    if (request(R"({"cmd":"mem_words","id":4,"addr":"5000","count":1000})")["words"].size() != 256) failure += " words";
    psx_irq_raise(0, 0);
    char expect[9];
    std::snprintf(expect, sizeof expect, "%02x%02x%02x%02x", i_stat & 0xFF, (i_stat >> 8) & 0xFF, (i_stat >> 16) & 0xFF,
                  i_stat >> 24);
    if (request(R"({"cmd":"read_ram","id":5,"addr":"1F801070","len":4})")["hex"] != expect) failure += " i_stat";
    // A reply of this size, two digits for each byte of RAM, also shows that a long line comes
    // through the socket whole.
    if (request(R"({"cmd":"read_ram","id":6,"addr":"0","len":100000000})")["len"] != static_cast<int>(g_psx_ram_size))
      failure += " ram size";
    debug_server_set_cpu(&m.ctx);
    if (request(R"({"cmd":"get_registers","id":7})")["gpr"].size() != 32) failure += " registers";
    // The machine is a local of this body, so its context is withdrawn before it is destroyed.
    debug_server_set_cpu(nullptr);
    return failure;
  });
}

}  // namespace
