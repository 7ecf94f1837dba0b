// The GPU inspection debug commands over the real GPU: VRAM written and
// quads drawn through the GP0 port, the reply of each command checked at the
// edges of its arguments, the list bounds kept as valid JSON, and gpu_state
// over a real loopback socket.
#include "core/guest_memory_fixture.h"
#include "debug/debug_command_reply.h"
#include "debug/debug_server.h"
#include "debug/debug_loopback_case.h"
#include "debug/debug_server_internal.h"
#include "debug/frame_recorder.h"
#include "dyncode/fntrace_ring.h"
#include "gpu/gpu_core.h"
#include "gpu/gpu_diagnostics.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_state.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using nlohmann::ordered_json;

using debug_test::keys_of;
using debug_test::run;

// Neighbouring columns differ by 37 and rows by 101, so a shifted read shows up as wrong digits.
// The mask keeps bit 15 clear, and pattern(0, 0) is 1 rather than 0, which tells the first pixel
// apart from the zeros expected outside VRAM.
u16 pattern(int x, int y) { return static_cast<u16>((x * 37 + y * 101 + 1) & 0x7FFF); }

// A CPU-to-VRAM transfer of the pattern through the GP0 port.
void upload_pattern(int x, int y, int w, int h) {
  // The command word must be followed by position, then size, then pixels, with y and h in the
  // upper halves. The GPU takes the words after that as pixel data until the w x h rectangle is
  // full.
  gpu_write_gp0(0xA0000000u);
  gpu_write_gp0(static_cast<u32>(y) << 16 | static_cast<u32>(x));
  gpu_write_gp0(static_cast<u32>(h) << 16 | static_cast<u32>(w));
  std::vector<u16> px;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) px.push_back(pattern(x + c, y + r));
  // Pixels travel two to a word, so an odd count is padded with one zero. A 3 x 1 upload sends 4
  // values in 2 words, and the loop below may then read px[i + 1] without leaving the vector.
  if (px.size() % 2) px.push_back(0);
  for (size_t i = 0; i < px.size(); i += 2) gpu_write_gp0(px[i] | static_cast<u32>(px[i + 1]) << 16);
}

// A Gouraud-shaded quad (GP0 0x38) at (x, y), 4 x 4, colours from k.
void draw_shaded_quad(int k) {
  // Quads sit on an 8-pixel grid, sixteen to a row, so 4 x 4 quads never touch. For k = 31 this
  // gives x = 120, y = 8.
  const int x = (k % 16) * 8, y = (k / 16) * 8;
  // A PlayStation quad lists its corners as top left, top right, bottom left, bottom right, not
  // around the outline.
  const u32 xy[4] = {static_cast<u32>(y) << 16 | x, static_cast<u32>(y) << 16 | (x + 4),
                     static_cast<u32>(y + 4) << 16 | x, static_cast<u32>(y + 4) << 16 | (x + 4)};
  for (int v = 0; v < 4; ++v) {
    // With n = k * 4 + v, the product puts n, 2n and 3n in the three colour bytes as long as they
    // do not carry; n = 3 gives 0x030609. The mask keeps larger values out of the command byte.
    const u32 colour = static_cast<u32>(k * 4 + v) * 0x010203u & 0xFFFFFFu;
    // Only the first colour word carries the command byte. The other three colours share the
    // packet and leave their top byte zero.
    gpu_write_gp0((v == 0 ? 0x38000000u : 0u) | colour);
    gpu_write_gp0(xy[v]);
  }
}

// Each test starts from fresh guest memory, an initialised GPU and a draw area covering all of
// VRAM with no offset, so the vertex coordinates sent are also VRAM coordinates.
struct GpuCommands : ::testing::Test {
  void SetUp() override {
    // A fatal assertion in SetUp makes googletest skip the test body, so no command runs without
    // its reply storage.
    ASSERT_TRUE(debug_reply_create());
    boot_guest_memory();
    gpu_init();
    gpu_write_gp0(0xE3000000u);  // drawing area (0, 0) to (1023, 511)
    gpu_write_gp0(0xE4000000u | (511u << 10) | 1023u);
    gpu_write_gp0(0xE5000000u);  // no draw offset
  }
};

// Clamping, number spellings and reads past the VRAM border are checked against two uploads:
// columns 0 to 31 of rows 0 to 2, and the last eight columns of row 0.
TEST_F(GpuCommands, VramPeekEdges) {
  upload_pattern(0, 0, 32, 3);
  upload_pattern(1016, 0, 8, 1);
  // Builds the expected digits, four lowercase ones per pixel, with zero for columns from 1024 on.
  // It knows nothing of what was uploaded, so callers must stay inside the two patches or beyond
  // the right border.
  auto hex_of = [](int x, int y, int n) {
    std::string s;
    char b[8];
    for (int i = 0; i < n; ++i) {
      std::snprintf(b, sizeof b, "%04x", x + i < 1024 ? pattern(x + i, y) : 0);
      s += b;
    }
    return s;
  };
  // args is the JSON text placed after the id; w and h are the sizes after clamping to 1 to 128.
  // An empty hex marks a row that reaches beyond the uploaded pixels, where only the length is
  // checked. The string "0x10" reads as 16 and "010" as octal 8. The last row starts at the
  // largest int, where adding a column or row would overflow.
  struct Row {
    const char* args;
    int w, h;
    std::string hex;
  } rows[] = {
      {R"("w":0)", 1, 1, hex_of(0, 0, 1)},
      {R"("w":1)", 1, 1, hex_of(0, 0, 1)},
      {R"("w":-5)", 1, 1, hex_of(0, 0, 1)},
      {R"("w":2)", 2, 1, hex_of(0, 0, 2)},
      {R"("w":128)", 128, 1, ""},
      {R"("w":500)", 128, 1, ""},
      {R"("h":0,"w":3)", 3, 1, hex_of(0, 0, 3)},
      {R"("h":129)", 8, 128, ""},
      {R"("x":1020,"w":8)", 8, 1, hex_of(1020, 0, 8)},
      {R"("x":"0x10","w":2)", 2, 1, hex_of(16, 0, 2)},
      {R"("x":"010","w":2)", 2, 1, hex_of(8, 0, 2)},
      {R"("x":4,"y":1,"w":3,"h":2)", 3, 2, hex_of(4, 1, 3) + hex_of(4, 2, 3)},
      {R"("x":-1,"w":2)", 2, 1, "0000" + hex_of(0, 0, 1)},
      {R"("y":512,"w":1)", 1, 1, "0000"},
      {R"("x":2147483647,"y":2147483647,"w":2,"h":2)", 2, 2, "0000000000000000"},
  };
  for (const Row& r : rows) {
    const ordered_json j = run(std::string(R"({"cmd":"vram_peek","id":3,)") + r.args + "}");
    ASSERT_TRUE(j.is_object()) << r.args;
    EXPECT_EQ(keys_of(j), "id,ok,x,y,w,h,hex,") << r.args;
    EXPECT_EQ(j["w"], r.w) << r.args;
    EXPECT_EQ(j["h"], r.h) << r.args;
    // Four digits per pixel hold for clamped sizes too: the row with h 129 answers 8 x 128 pixels,
    // which is 4096 digits.
    EXPECT_EQ(j["hex"].get<std::string>().size(), size_t(r.w) * r.h * 4) << r.args;
    if (!r.hex.empty()) {
      EXPECT_EQ(j["hex"], r.hex) << r.args;
    }
  }
  // Checks the helper itself: columns 1020 to 1023 fill the first 16 digits and the other four
  // pixels are zeros. The matching row above therefore proves that a read does not wrap round to
  // column 0, whose value is 1.
  EXPECT_EQ(hex_of(1020, 0, 8).substr(16), "0000000000000000");
}

TEST_F(GpuCommands, ListsAndCaptures) {
  // gpu_opcodes: nothing counted answers an empty object; every byte counted
  // to the largest value still closes inside its buffer.
  u32 saved[256];
  // The counters are process-wide, so they are copied here and put back once the opcode checks are
  // done.
  std::memcpy(saved, g_gp0_opcode_count, sizeof saved);
  std::memset(g_gp0_opcode_count, 0, sizeof g_gp0_opcode_count);
  EXPECT_EQ(run(R"({"cmd":"gpu_opcodes","id":1})").dump(), R"({"id":1,"ok":true,"opcodes":{}})");
  g_gp0_opcode_count[0x02] = 3;
  g_gp0_opcode_count[0xE3] = 1;
  EXPECT_EQ(run(R"({"cmd":"gpu_opcodes","id":1})")["opcodes"].dump(), R"({"0x02":3,"0xE3":1})");
  // The largest u32 prints as ten digits, so an entry such as "0xFF":4294967295 with its comma
  // takes 18 bytes. All 256 would need 4608, more than the 4096 allowed below, so the reply has to
  // leave entries out and still parse.
  for (u32& c : g_gp0_opcode_count) c = 0xFFFFFFFFu;
  const ordered_json full = run(R"({"cmd":"gpu_opcodes","id":1})");
  ASSERT_TRUE(full.is_object());
  EXPECT_GT(full["opcodes"].size(), 100u);
  EXPECT_LT(full.dump().size(), 4096u);
  std::memcpy(g_gp0_opcode_count, saved, sizeof saved);

  // disp_ring: empty, then 200 records of which the newest 128 are held.
  const u64 saved_seq = g_disp_tail_seq;
  g_disp_tail_seq = 0;
  EXPECT_EQ(run(R"({"cmd":"disp_ring","id":2})").dump(), R"({"id":2,"ok":true,"total":0,"entries":[]})");
  // Record s goes to slot s modulo the capacity. With 128 slots, records 128 to 199 overwrite 0 to
  // 71, which leaves 72 as the oldest. The cycle and target derive from s, so a misplaced record
  // is noticed.
  for (u64 s = 0; s < 200; ++s)
    g_disp_tail[s % PSX_DISP_TAIL_CAPACITY] = PsxDispTailRecord{s * 10, 0x80010000u + u32(s), 0x80020000u, 0x801FFF00u};
  g_disp_tail_seq = 200;
  // Entries run from old to new and end at 199, so first is 200 - n. A count of 1000 is cut to 128
  // and starts at 72, 0 is raised to 1, and no count means 64, starting at 136.
  struct Row {
    const char* args;
    u64 first, n;
  } rows[] = {{R"("count":1000)", 72, 128}, {R"("count":0)", 199, 1},   {"", 136, 64},
              {R"("count":3)", 197, 3},     {R"("count":128)", 72, 128}, {R"("count":127)", 73, 127}};
  for (const Row& r : rows) {
    const ordered_json j = run(std::string(R"({"cmd":"disp_ring","id":2)") + (r.args[0] ? "," : "") + r.args + "}");
    ASSERT_TRUE(j.is_object()) << r.args;
    EXPECT_EQ(j["total"], 200);
    ASSERT_EQ(j["entries"].size(), r.n) << r.args;
    EXPECT_EQ(j["entries"][0]["seq"], r.first) << r.args;
    EXPECT_EQ(j["entries"].back()["seq"], 199) << r.args;
  }
  // Record 199 was written with cycle 199 * 10 and target 0x80010000 + 0xC7.
  EXPECT_EQ(run(R"({"cmd":"disp_ring","id":2,"count":1})")["entries"][0].dump(),
            R"({"seq":199,"cycle":1990,"target":"0x800100C7","ra":"0x80020000","sp":"0x801FFF00"})");
  g_disp_tail_seq = saved_seq;

  // The GP0 and GP1 capture rings keep nothing.
  EXPECT_EQ(run(R"({"cmd":"gpu_frame_dump","id":4,"frame":0})").dump(),
            R"({"id":4,"ok":true,"frame":0,"count":0,"max_words":12,"entries":[]})");
  // A negative frame gets the same answer as no frame at all.
  for (const char* bad : {R"("frame":-1)", R"("count":5)"})
    EXPECT_EQ(run(std::string(R"({"cmd":"gpu_frame_dump","id":4,)") + bad + "}")["error"], "missing frame") << bad;
  EXPECT_EQ(run(R"({"cmd":"gpu_frame_dump","id":4,"frame":"abc"})")["error"],
            "frame: abc is no whole number from -2147483648 to 2147483647");
  EXPECT_EQ(run(R"({"cmd":"gpu_ring_stats","id":5})").dump(),
            R"({"id":5,"ok":true,"total":0,"capacity":0,"max_words":12,"oldest_frame":0,"newest_frame":0})");
  ASSERT_TRUE(frame_history_alloc());
  for (const char* count : {"0", "1", "524288", "524289", "-7"})
    EXPECT_EQ(run(std::string(R"({"cmd":"gp1_dump","id":6,"count":)") + count + "}").dump(),
              R"({"id":6,"ok":true,"total":0,"available":0,"entries":[],"emitted":0})")
        << count;

  // Shaded quads: a disarmed capture takes nothing; an armed one the first 32.
  run(R"({"cmd":"capture_quads","id":7})");
  EXPECT_EQ(run(R"({"cmd":"get_quads","id":8})").dump(), R"({"id":8,"ok":true,"count":0,"quads":[]})");
  draw_shaded_quad(0);
  // This quad stays out although capture_quads was sent earlier, because get_quads has been called
  // since. A new capture_quads is needed before quads are taken again.
  EXPECT_EQ(run(R"({"cmd":"get_quads","id":8})")["count"], 0);
  EXPECT_EQ(run(R"({"cmd":"capture_quads","id":7})").dump(), R"({"id":7,"ok":true})");
  for (int k = 0; k < 40; ++k) draw_shaded_quad(k);
  const ordered_json q1 = run(R"({"cmd":"get_quads","id":8})");
  ASSERT_EQ(q1["count"], 32);
  ASSERT_EQ(q1["quads"].size(), 32u);
  EXPECT_EQ(q1["quads"][0].dump(), R"({"v":[0,0,4,0,0,4,4,4],"c":["0x000000","0x010203","0x020406","0x030609"]})");
  // Entry 31 is the quad drawn with k = 31, at (120, 8). The eight quads after it neither replaced
  // nor shifted anything.
  EXPECT_EQ(q1["quads"][31]["v"][0], (31 % 16) * 8);
  EXPECT_EQ(q1["quads"][31]["v"][1], 8);
  draw_shaded_quad(39);
  EXPECT_EQ(run(R"({"cmd":"get_quads","id":8})").dump(), q1.dump());
}

// Transfers sent through GP0 must turn up in the histories with the geometry and first data word
// that the port saw.
TEST_F(GpuCommands, TransferHistories) {
  upload_pattern(64, 64, 4, 2);
  const u32 a0 = gpu_get_a0_count();
  const ordered_json up = run(R"({"cmd":"a0_history","id":1})");
  ASSERT_TRUE(up.is_object());
  EXPECT_EQ(up["count"], a0);
  ASSERT_EQ(up["uploads"].size(), a0);
  ASSERT_GT(a0, 0u);
  const ordered_json& first = up["uploads"][0];
  EXPECT_EQ(keys_of(first), "i,x,y,w,h,fw0,fw1,words,func,sp,ra,s1,s2,a0,a1,frame,stk,");
  EXPECT_EQ(first["stk"].size(), size_t(GPU_A0_STACK_WORDS));
  // The last entry is known to be the upload above only while the history still has room. Its 4 x
  // 2 pixels make 4 words.
  if (a0 < GPU_A0_HISTORY_CAPACITY) {
    const ordered_json& last = up["uploads"].back();
    EXPECT_EQ(last["x"], 64);
    EXPECT_EQ(last["w"], 4);
    EXPECT_EQ(last["words"], 4);
    char fw0[16];
    // The first data word holds the first pixel in its low half: pattern(64, 64) is 0x2281 and its
    // right neighbour 0x22A6, giving 0x22A62281.
    std::snprintf(fw0, sizeof fw0, "0x%08X", pattern(64, 64) | u32(pattern(65, 64)) << 16);
    EXPECT_EQ(last["fw0"], fw0);
  }

  // A VRAM-to-CPU read of two pixels.
  gpu_write_gp0(0xC0000000u);
  gpu_write_gp0(64u << 16 | 64u);
  gpu_write_gp0(1u << 16 | 2u);
  // Two pixels fit one word, so a single read finishes the transfer. It must come before the
  // request, since the reply is compared with the word it returned.
  const u32 word = gpu_read_gpuread();
  const ordered_json rd = run(R"({"cmd":"c0_history","id":2})");
  ASSERT_TRUE(rd.is_object());
  EXPECT_EQ(rd["count"], gpu_get_c0_count());
  EXPECT_EQ(rd["total"], gpu_get_c0_total());
  ASSERT_FALSE(rd["reads"].empty());
  EXPECT_EQ(keys_of(rd["reads"][0]), "i,frame,x,y,w,h,func,sp,s1,fw0,fw1,reads,");
  char fw[16];
  std::snprintf(fw, sizeof fw, "0x%08X", word);
  EXPECT_EQ(rd["reads"].back()["fw0"], fw);

  const ordered_json kb = run(R"({"cmd":"kernel_bless","id":3})");
  EXPECT_EQ(keys_of(kb), "id,ok,entries,clean,mismatch,native_hits,verifies,invalidations,patch_ranges,patch_skips,");
}

// gpu_state over the socket: every section in its order, the display as set
// through GP1, and one GPUSTAT read counted for the poll workaround.
TEST(GpuCommandsLoopback, GpuStateCountsOneStatusRead) {
  debug_loopback_case(
      [] {
        boot_guest_memory();
        gpu_init();
      },
      [](int port) {
        // Mismatches are collected in one string, so a single run reports them all; an empty
        // string means that none was found. Only a reply that does not parse returns at once, as
        // the lookups below need an object.
        std::string failure;
        gpu_write_gp1(0x03000000u);                     // display on
        gpu_write_gp1(0x08000001u);                     // 320 wide, 15-bit
        gpu_write_gp1(0x05000000u | (16u << 10) | 8u);  // display start (8, 16)
        // Each offset is an 11-bit signed field, so 0x7FF is -1. A reply without sign extension
        // would show 2047.
        gpu_write_gp0(0xE5000000u | (5u << 11) | 0x7FFu);  // draw offset (-1, 5)
        // Taken right before the request, so that the difference checked afterwards covers the
        // command alone.
        const u32 polls = gpu_gpustat_polls();
        const std::string text =
            test_support::debug_request_polled(port, "{\"cmd\":\"gpu_state\",\"id\":9}\n", 60000);
        const auto j = ordered_json::parse(text, nullptr, false);
        if (!j.is_object()) return "reply does not parse: " + text;
        if (gpu_gpustat_polls() != polls + 1) failure += " polls " + std::to_string(gpu_gpustat_polls() - polls);
        const std::string expect_keys =
            "id,ok,display_x,display_y,width,height,screen_offset_y,depth,depth24,disabled,h_display,v_display,"
            "hres1,hres2,gpustat,gp0_writes,gp0_nop,gp0_fill,gp0_draw,gp0_env,gp0_copy,draw_area,draw_offset,"
            "vertical_split,ws,";
        if (keys_of(j) != expect_keys) failure += " keys " + keys_of(j);
        if (keys_of(j["ws"]) !=
            "configured,active,game_mode,present_native_43,x_margin,activation_margin,squash,mode,nw_extra,"
            "view_anchor,view_left,view_right,view_shift,view_padding,bg2d_generations,cur_frame,last_tag_frame,"
            "last_3d_frame,gte_verts,last_world3d_frame,ovh_prims,last_ovh_frame,auto_ui,aspect_cone,"
            "terrain_angle,")
          failure += " ws keys " + keys_of(j["ws"]);
        if (j["display_x"] != 8 || j["display_y"] != 16 || j["width"] != 320 || j["depth"] != 15 ||
            j["disabled"] != 0)
          failure += " display " + j.dump().substr(0, 200);
        if (j["draw_offset"].dump() != "[-1,5]") failure += " offset " + j["draw_offset"].dump();
        char stat[16];
        // This direct status read comes after the poll count was compared, so it cannot disturb
        // that check.
        std::snprintf(stat, sizeof stat, "0x%08X", gpu_read_gpustat());
        if (j["gpustat"] != stat) failure += " gpustat";
        if (j["ws"]["aspect_cone"]["queue_highwater"].size() != 3) failure += " cone";
        return failure;
      });
}

}  // namespace
