// The ring, profiling and capture debug commands: the edge cases of each
// command through the dispatch, the byte limits of the large lists over a
// real loopback socket, the thumbnail PNG checked by outside decoders, and
// the capture mark freezing the picture rings.
#include "core/cycles.h"
#include "debug/debug_command_reply.h"
#include "debug/capture_mark.h"
#include "debug/debug_rings.h"
#include "debug/debug_server.h"
#include "debug/debug_server_hooks.h"
#include "debug/debug_server_internal.h"
#include "debug/frame_recorder.h"
#include "debug/session_debug_hooks.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/interpreter.h"
#include "core/generated_code.h"
#include "frontend/frontend_hooks.h"
#include "gpu/gpu_core.h"
#include "debug/debug_loopback_case.h"
#include "support/run_program.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

using debug_test::keys_of;
using debug_test::run;

// Callback for parity_trace_record that answers 0 for every address. It never touches the CPU
// pointer, which lets the tests pass nullptr for it.
u32 zero_word(CPUState*, u32) { return 0; }

// The sampler, the traces and the capture mark are process-wide, so each test starts from and
// leaves behind an empty, unmarked state.
struct RingCommandsFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(debug_reply_create());
    // The sample counts below are exact, so samples left by an earlier test would break them.
    g_phase_sampler = PhaseSampler{};
    parity_trace_config(0, 0, 136, 0, nullptr, 0);
    parity_trace_reset();
    device_trace_reset();
    // A mark still held would keep the picture rings frozen, and new entries would not be taken.
    debug_capture_release();
  }
  void TearDown() override {
    parity_trace_arm(0);
    parity_trace_reset();
    device_trace_arm(0);
    device_trace_reset();
    debug_capture_release();
    g_phase_sampler = PhaseSampler{};
  }
};

TEST_F(RingCommandsFixture, CommandCases) {
  // Samples of the second before the current one.
  const u64 now = debug_monotonic_ms();
  // Seven samples at one address, the phase 4 one flagged as an exception. With the three below
  // that makes ten, five of them in phase 3, which the replies call static: 3/5 and 2/5 give the
  // shares 0.6 and 0.4.
  for (int phase : {1, 1, 1, 3, 3, 4, 0}) phase_sample(now - 1000, phase, 0, 0x80020000, phase == 4);
  for (int i = 0; i < 3; ++i) phase_sample(now - 1000, 3, 0, 0x80030000, false);

  // An empty expect asks only that the key is present. Otherwise the dumped text must match
  // exactly, so strings carry their quotes and object members their order. The window rows show
  // both ends of the clamp: 100 becomes 62 and 0 becomes 1.
  struct Row {
    const char* line;
    const char* key;
    const char* expect;  // the key's value as JSON text
  } rows[] = {
      {R"({"cmd":"phase_profile","id":1,"window":100})", "window_s", "62"},
      {R"({"cmd":"phase_profile","id":1,"window":0})", "window_s", "1"},
      {R"({"cmd":"phase_profile","id":1})", "samples", "10"},
      {R"({"cmd":"phase_profile","id":1})", "static_samples", "5"},
      {R"({"cmd":"phase_profile","id":1})", "other_samples", "1"},
      {R"({"cmd":"phase_profile","id":1})", "exc_samples", "1"},
      {R"({"cmd":"phase_hot","id":1,"set":"s"})", "set", "\"static\""},
      {R"({"cmd":"phase_hot","id":1,"set":"s"})", "top",
       R"([{"addr":"0x80030000","samples":3,"share":0.6},{"addr":"0x80020000","samples":2,"share":0.4}])"},
      {R"({"cmd":"phase_hot","id":1,"set":"s","top":1})", "top", R"([{"addr":"0x80030000","samples":3,"share":0.6}])"},
      {R"({"cmd":"phase_hot","id":1})", "set", "\"native\""},
      {R"({"cmd":"starv_ring","id":1,"count":5000})", "entries", "[]"},
      {R"({"cmd":"ce_profile","id":1})", "ce", ""},
      {R"({"cmd":"stack_profile","id":1})", "sp", ""},
      {R"({"cmd":"latency","id":1,"window":0})", "summary", ""},
      {R"({"cmd":"latency","id":1,"raw":1,"count":-3})", "frames", ""},
      {R"({"cmd":"gpu_timeline","id":1,"from":10,"to":5})", "error", "\"to < from\""},
      {R"({"cmd":"capture_mark","id":1,"op":"hold"})", "error", "\"op must be status|mark|release\""},
      {R"({"cmd":"present_image_ring_get","id":1,"frame":5})", "error", "\"need frame or sequence and path\""},
      {R"({"cmd":"present_image_ring_get","id":1,"path":"x.png"})", "error", "\"need frame or sequence and path\""},
      {R"({"cmd":"present_image_ring_get","id":1,"frame":123456789,"path":"x.png"})", "error",
       "\"image not in presented-image ring\""},
      {R"({"cmd":"present_image_ring_stats","id":1})", "capacity", "600"},
  };
  // All rows read the same ten samples, so a query must not use them up.
  for (const Row& row : rows) {
    ordered_json j = run(row.line);
    ASSERT_TRUE(j.is_object()) << row.line;
    ASSERT_TRUE(j.contains(row.key)) << row.line << " " << j.dump();
    if (row.expect[0]) {
      EXPECT_EQ(j[row.key].dump(), row.expect) << row.line;
    }
  }
  // The joined names pin the members and their order, since ordered_json keeps the order of the
  // reply.
  EXPECT_EQ(keys_of(run(R"({"cmd":"phase_profile","id":1})")),
            "id,ok,window_s,samples,interp_samples,interp_share,native_samples,native_share,static_samples,"
            "static_share,gpu_samples,gpu_share,other_samples,other_share,exc_samples,exc_share,samples_total,"
            "interp_total,");
  // The same largest 32-bit value that the empty call-entry profile carries.
  EXPECT_EQ(run(R"({"cmd":"ce_profile","id":1})")["ce"]["cur_frame"], 4294967295u);
}

// The sampler's own reading of the live state: native overlay samples tally
// the function in progress, compiled ones the last function entered.
TEST_F(RingCommandsFixture, LiveSamplesFillBothHotSets) {
  // The sampler reads these globals, so they are saved here and put back before any command is
  // run.
  const s32 saved_phase = g_exec_phase;
  const u32 saved_entry = g_psx_last_fn_entry;
  int saved_depth = 0;
  u32 saved_inprogress = 0;
  overlay_loader_native_nesting(&saved_depth, &saved_inprogress);
  const u64 then = debug_monotonic_ms() - 1000;
  g_exec_phase = PSX_EXEC_PHASE_NATIVE_OVERLAY;
  g_psx_last_fn_entry = 0x80020000;  // stale: not tallied while native code runs
  // Three samples in this function and one in the next give the shares 0.75 and 0.25.
  overlay_loader_set_native_nesting(1, 0x80123400);
  for (int i = 0; i < 3; ++i) phase_sample_live(then);
  overlay_loader_set_native_nesting(1, 0x80124000);
  phase_sample_live(then);
  // The native nesting is deliberately still set here: in the compiled phase the samples must
  // follow the last function entered and not the native one in progress.
  g_exec_phase = PSX_EXEC_PHASE_COMPILED;
  g_psx_last_fn_entry = 0x80030000;
  for (int i = 0; i < 2; ++i) phase_sample_live(then);
  g_exec_phase = saved_phase;
  g_psx_last_fn_entry = saved_entry;
  overlay_loader_set_native_nesting(saved_depth, saved_inprogress);

  ordered_json native = run(R"({"cmd":"phase_hot","id":1})");
  EXPECT_EQ(native["set"], "native");
  // The total belongs to the chosen set: four here and two for the compiled one, not six for both.
  EXPECT_EQ(native["phase_samples_total"], 4);
  EXPECT_EQ(native["top"].dump(),
            R"([{"addr":"0x80123400","samples":3,"share":0.75},{"addr":"0x80124000","samples":1,"share":0.25}])");
  ordered_json compiled = run(R"({"cmd":"phase_hot","id":1,"set":"s"})");
  EXPECT_EQ(compiled["phase_samples_total"], 2);
  EXPECT_EQ(compiled["top"].dump(), R"([{"addr":"0x80030000","samples":2,"share":1.0}])");
  EXPECT_EQ(run(R"({"cmd":"phase_profile","id":1})")["native_samples"], 4);
}

TEST_F(RingCommandsFixture, ParityControlAndTransitions) {
  // One record is put in first, so that the total of 0 in the reply proves the reset and not just
  // an empty ring. Reset and arm work in a single request.
  parity_trace_arm(1);
  parity_trace_record(PARITY_DISPATCH, 0x80010000, 0, 0, 0x80010000, zero_word, nullptr);
  EXPECT_EQ(run(R"({"cmd":"parity_ctl","id":1,"reset":1,"arm":1})").dump(),
            R"({"id":1,"ok":true,"armed":1,"frozen":0,"total":0})");
  // Any nonzero arm value is answered as 1.
  EXPECT_EQ(run(R"({"cmd":"parity_ctl","id":1,"arm":7})")["armed"], 1);
  for (u32 pc : {0x80010000u, 0x80010100u, 0x80010200u})
    parity_trace_record(PARITY_DISPATCH, pc, 0, 0, pc, zero_word, nullptr);
  // Another kind ends the run of dispatches, giving the transitions view a second entry.
  parity_trace_record(PARITY_YIELD, 0x80010300, 0, 0, 1, zero_word, nullptr);
  // Neighbouring records of one kind fold into one entry even though their addresses differ. The
  // entry shows the last record of the run, so three dispatches become reps 3 at 0x80010200. count
  // still tells the four records held.
  ordered_json t = run(R"({"cmd":"parity_dump","id":2,"transitions":1})");
  EXPECT_EQ(t["count"], 4);
  EXPECT_EQ(t["emitted"], 2);
  ASSERT_EQ(t["entries"].size(), 2u);
  EXPECT_EQ(t["entries"][0]["reps"], 3);
  EXPECT_EQ(t["entries"][0]["pc"], "0x80010200");
  EXPECT_EQ(t["entries"][1]["reps"], 1);
  EXPECT_EQ(t["entries"][1]["kind"], "yield");
  EXPECT_EQ(keys_of(t["entries"][0]), "seq,frame,cycle,reps,kind,cur_tcb,pc,ra,sp,epc,state,target,w,wwpc,wwcy,wwf,wwt,");
  EXPECT_EQ(keys_of(t), "id,ok,total,armed,frozen,count,entries,emitted,");
  EXPECT_EQ(run(R"({"cmd":"parity_dump","id":3,"count":2})")["entries"].size(), 2u);
  // Without transitions nothing is folded, and all four records are listed.
  EXPECT_EQ(run(R"({"cmd":"parity_dump","id":3})")["emitted"], 4);
  EXPECT_EQ(run(R"({"cmd":"parity_ctl","id":1,"arm":0})")["armed"], 0);
}

TEST_F(RingCommandsFixture, DeviceTraceFilters) {
  EXPECT_EQ(run(R"({"cmd":"devtrace_ctl","id":1,"arm":1})").dump(), R"({"id":1,"ok":true,"armed":1,"total":0})");
  // Notes are stamped from this global cycle counter, so the test sets it by hand and restores it
  // afterwards.
  const u64 saved = psx_cycle_count;
  // 999 and 1000 sit on either side of the limit used by the cycle filters below.
  struct Note {
    u64 cycle;
    u32 source;
  } notes[] = {{500, DEVSRC_VBLANK}, {800, DEVSRC_CDROM}, {999, DEVSRC_VBLANK}, {1000, DEVSRC_VBLANK}, {5000, DEVSRC_DMA}};
  for (const Note& n : notes) {
    psx_cycle_count = n.cycle;
    device_trace_note(n.source, 7);
  }
  psx_cycle_count = saved;
  // Source 0 matches the notes at 500, 999 and 1000. count stays at the five notes held, and only
  // emitted follows the filter.
  ordered_json v = run(R"({"cmd":"devtrace_dump","id":2,"src":0})");
  EXPECT_EQ(v["count"], 5);
  ASSERT_EQ(v["emitted"], 3);
  for (auto& e : v["events"]) EXPECT_EQ(e["src"], "vblank");
  EXPECT_EQ(keys_of(v["events"][0]), "seq,cycle,frame,srcn,src,detail,");
  // The upper limit is exclusive: 500, 800 and 999 pass and 1000 does not.
  ordered_json early = run(R"({"cmd":"devtrace_dump","id":3,"cyc_hi":1000})");
  ASSERT_EQ(early["emitted"], 3);
  for (auto& e : early["events"]) EXPECT_LT(e["cycle"].get<u64>(), 1000u);
  // The lower limit is inclusive and may be a hex string. 0x3E8 is 1000, so of the vblank notes
  // only the one at 1000 is left; the one at 5000 has another source.
  EXPECT_EQ(run(R"({"cmd":"devtrace_dump","id":4,"cyc_lo":"0x3E8","src":0})")["emitted"], 1);
  EXPECT_EQ(run(R"({"cmd":"devtrace_ctl","id":5,"reset":1,"arm":0})").dump(), R"({"id":5,"ok":true,"armed":0,"total":0})");
}

TEST_F(RingCommandsFixture, DispatchAndBiosLogs) {
  // The sequence counter is not reset by the fixture, so the expected numbers are counted from its
  // value here.
  const u64 before = crash_trace_unknown_seq_get();
  // 70000 records overflow a ring of 65536, so the oldest 4464 are gone and the first one held is
  // before + 4464.
  for (u32 i = 0; i < 70000; ++i) psx_unknown_dispatch_record(0x80100000 + (i % 3) * 4, 0x100000 + (i % 3) * 4, 0, 0, 0);
  ordered_json tail = run(R"({"cmd":"unknown_dispatch_log","id":1,"tail":100000})");
  // At most the ring's 65536, oldest first, cut at the 2 MiB block.
  ASSERT_TRUE(tail.is_object());
  EXPECT_LE(tail["entries"].size(), 65536u);
  // How many entries fit depends on their printed length, so only a range is checked. The list
  // starts at the oldest record, which means that the cut falls on the newest ones.
  EXPECT_GT(tail["entries"].size(), 10000u);
  EXPECT_EQ(tail["entries"][0]["seq"], before + 70000 - 65536);
  EXPECT_LT(tail.dump().size(), 2097152u);
  EXPECT_EQ(run(R"({"cmd":"unknown_dispatch_log","id":1,"tail":2})")["entries"][0]["seq"], before + 69998);
  // The summary lists by count, then rebuilds the tally from the ring alone.
  psx_unknown_dispatch_record(0x80100004, 0x100004, 0, 0, 0);
  // The loop gives the three addresses 23334, 23333 and 23333 records. These two extra ones raise
  // the middle address to 23335, so it must lead the summary.
  psx_unknown_dispatch_record(0x80100004, 0x100004, 0, 0, 0);
  ordered_json sum = run(R"({"cmd":"unknown_dispatch_log","id":2})");
  ASSERT_GE(sum["summary"].size(), 3u);
  EXPECT_EQ(sum["summary"][0]["phys"], "0x00100004");
  EXPECT_GE(sum["summary"][0]["count"].get<u64>(), sum["summary"][1]["count"].get<u64>());
  // After the rebuild the counts add up to what the ring holds, not to the 70002 records made.
  u64 held = 0;
  const ordered_json again = run(R"({"cmd":"unknown_dispatch_log","id":3})");
  for (auto& e : again["summary"]) held += e["count"].get<u64>();
  EXPECT_EQ(held, 65536u);

  // The table alternates between 0xA0 and 0xB0 while the index runs through 4 to 7. Index 5
  // therefore occurs at i = 1, 5 and 9.
  for (u32 i = 0; i < 12; ++i) psx_bioscall_record(0xA0 + (i % 2) * 0x10, i % 4 + 4, 0x1000 + i, 1, 2, 3, 4, 5);
  ordered_json counts = run(R"({"cmd":"bioscall_dump","id":4,"index":5})");
  ASSERT_FALSE(counts["counts"].empty());
  for (auto& c : counts["counts"]) EXPECT_EQ(c["index"], 5);
  // The tail covers exactly the twelve calls above, of which the six with odd i went to table
  // 0xB0. The table filter accepts a hex string.
  ordered_json entries = run(R"({"cmd":"bioscall_dump","id":5,"tail":12,"table":"0xB0"})");
  ASSERT_EQ(entries["entries"].size(), 6u);
  for (auto& e : entries["entries"]) EXPECT_EQ(e["table"], "0x000000B0");
  EXPECT_EQ(keys_of(entries["entries"][0]), "seq,table,index,func,a0,a1,a2,a3,ra,current_func,in_exc,frame,");
}

TEST_F(RingCommandsFixture, ThumbnailPngAndCaptureMark) {
  // The pushed picture can only be found again if the ring is taking pictures at this point.
  ASSERT_EQ(present_image_ring_accepting(), 1);
  const u32 w = 7;
  std::vector<u8> rgba(w * 4 * PSX_PRESENT_THUMB_ROWS);
  // The factor 37 is odd, so 256 neighbouring bytes all differ, and swapped channels or shifted
  // rows would show in the comparison.
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<u8>(i * 37 + 11);
  // The picture already has the thumbnail's height, and its rows are w * 4 = 28 bytes apart with
  // no padding.
  present_image_ring_push(424242, rgba.data(), w, static_cast<int>(w * 4), 0);
  u32 seq = 0, newest_seq = 0;
  present_image_ring_sequence_span(&seq, &newest_seq);

  ordered_json got = run(R"({"cmd":"present_image_ring_get","id":1,"frame":424242,"path":"thumb.png"})");
  // A lookup by frame answers -1 as the sequence.
  EXPECT_EQ(got.dump(), R"({"id":1,"ok":true,"frame":424242,"sequence":-1,"width":7,"height":120})");
  const fs::path out = fs::current_path() / "pngcheck.txt";
  EXPECT_EQ(test_files::run_program({"/usr/bin/pngcheck", "thumb.png"}, out), 0) << test_files::read_text(out);
  // Each stored RGB565 pixel expands as R = (v >> 8) & 0xF8, G = (v >> 3) & 0xFC, B = (v << 3) & 0xFF.
  std::string expected;
  // The first pixel is 11, 48, 85. It packs to 0x098A and expands to "8,48,80;", the low bits
  // being lost to the 5, 6 and 5 bit channels.
  for (u32 i = 0; i < w * PSX_PRESENT_THUMB_ROWS; ++i) {
    const u8 r = rgba[i * 4], g = rgba[i * 4 + 1], b = rgba[i * 4 + 2];
    const u16 v = static_cast<u16>(((r & 0xF8) << 8) | ((g >> 2) << 5) | (b >> 3));
    expected += std::to_string((v >> 8) & 0xF8) + "," + std::to_string((v >> 3) & 0xFC) + "," +
                std::to_string((v << 3) & 0xFF) + ";";
  }
  // pngcheck judges the file's structure, while Pillow gives the size and the pixels themselves.
  // The empty end in the last print keeps a newline from spoiling the exact comparison.
  EXPECT_EQ(test_files::run_program({SKARVEL_PYTHON3, "-c",
                                     "from PIL import Image\n"
                                     "im=Image.open('thumb.png').convert('RGB')\n"
                                     "print(im.size[0],im.size[1])\n"
                                     "print(''.join('%d,%d,%d;'%p for p in im.getdata()),end='')"},
                                    out),
            0);
  EXPECT_EQ(test_files::read_text(out), "7 120\n" + expected);
  // The newest sequence is the picture pushed above, so asking for it must lead to the same frame.
  const std::string by_seq = "{\"cmd\":\"present_image_ring_get\",\"id\":2,\"sequence\":" + std::to_string(newest_seq) +
                             ",\"path\":\"seq.png\"}";
  EXPECT_EQ(run(by_seq)["frame"], 424242);
  EXPECT_TRUE(fs::exists("seq.png"));
  // Paths leaving the working directory are refused and nothing is written.
  const fs::path outside = fs::current_path().parent_path() / ("ring_cmd_" + std::to_string(getpid()) + ".png");
  for (const std::string& p : {outside.string(), std::string("../ring_cmd_") + std::to_string(getpid()) + ".png"}) {
    const std::string line = "{\"cmd\":\"present_image_ring_get\",\"id\":3,\"frame\":424242,\"path\":\"" + p + "\"}";
    EXPECT_EQ(run(line)["error"], "png write failed") << p;
  }
  EXPECT_FALSE(fs::exists(outside));
  // 511 characters is the longest path; one more is refused, never shortened.
  const std::string folders = std::string(200, 'd') + "/" + std::string(200, 'e') + "/";
  fs::create_directories(folders);
  // The folders take 402 characters and ".png" takes 4, so 105 or 106 letters make up the rest.
  // Each component stays below the usual limit of 255 bytes.
  for (size_t len : {511u, 512u}) {
    const std::string name = folders + std::string(len - 4 - folders.size(), 'p');
    const std::string line = "{\"cmd\":\"present_image_ring_get\",\"id\":3,\"frame\":424242,\"path\":\"" + name + ".png\"}";
    const ordered_json j = run(line);
    EXPECT_EQ(j.contains("error"), len == 512) << j.dump().substr(0, 80);
  }

  // Capture mark under the software renderer: no wide picture, rings frozen.
  const u64 saved_frame = s_frame_count;
  // A fixed frame number makes the mark's frame and the picture's name predictable.
  s_frame_count = 500;
  ordered_json m1 = run(R"({"cmd":"capture_mark","id":4,"op":"mark"})");
  EXPECT_EQ(keys_of(m1), "id,ok,frozen,mark_frame,count,wide_path,wide_ok,display_ring,gp0_ring,frame,");
  EXPECT_EQ(m1["frozen"], 1);
  EXPECT_EQ(m1["mark_frame"], 500);
  EXPECT_EQ(m1["wide_ok"], 0);
  // The path is reported although no wide picture was written; wide_ok is what tells a client
  // whether the file is there.
  EXPECT_EQ(m1["wide_path"], "capture_mark_500_wide.png");
  EXPECT_FALSE(fs::exists("capture_mark_500_wide.png"));
  // Marks are counted for the whole process, so later checks compare with this value and not with
  // 1.
  const u64 count = m1["count"].get<u64>();
  EXPECT_EQ(present_image_ring_frozen(), 1);
  // While the mark holds, a new timeline event must be dropped and leave the total as it was.
  const u64 tl = gpu_timeline_total();
  gpu_timeline_note(GPUTL_VBLANK, 0, 0);
  EXPECT_EQ(gpu_timeline_total(), tl);
  // A second mark before a release changes nothing: it keeps frame 500 and the count, and only
  // frame follows the current 501.
  s_frame_count = 501;
  ordered_json m2 = run(R"({"cmd":"capture_mark","id":5,"op":"mark"})");
  EXPECT_EQ(m2["mark_frame"], 500);
  EXPECT_EQ(m2["count"], count);
  EXPECT_EQ(m2["frame"], 501);
  EXPECT_EQ(run(R"({"cmd":"capture_mark","id":6,"op":"release"})")["frozen"], 0);
  EXPECT_EQ(present_image_ring_frozen(), 0);
  // After the release a mark is taken afresh, with the current frame and a count one higher.
  ordered_json m3 = run(R"({"cmd":"capture_mark","id":7,"op":"mark"})");
  EXPECT_EQ(m3["mark_frame"], 501);
  EXPECT_EQ(m3["count"], count + 1);
  // Without an op the command only reports, so the mark is still held.
  EXPECT_EQ(run(R"({"cmd":"capture_mark","id":8})")["frozen"], 1);
  debug_capture_release();
  s_frame_count = saved_frame;
}

// Over a real loopback socket: the plain ping reaches the emulation thread's
// handler, and rings filled past each reply's byte limit give lists cut at
// an entry boundary that still parse.
TEST(RingCommandsLoopback, PingAndCutLists) {
  // The case returns its failures as text, empty when everything holds. Each check appends to it
  // instead of returning, so one failure does not hide the next.
  debug_loopback_case([] {}, [](int port) {
    std::string failure;
    // A reply that does not parse becomes a discarded value, which is why the checks ask
    // is_object() before they look up a member.
    auto request = [&](const std::string& line) {
      return nlohmann::ordered_json::parse(test_support::debug_request_polled(port, line + "\n", 60000), nullptr, false);
    };
    auto plain = request("ping");
    if (!plain.is_object() || !plain.contains("dispatch_miss_total")) failure += " plain ping: " + plain.dump();
    // The quoted form is answered by the I/O thread without a poll.
    auto quoted = nlohmann::json::parse(test_support::debug_request(port, "{\"cmd\":\"ping\",\"id\":1}\n"), nullptr, false);
    // dispatch_miss_total tells the two answers apart: only the emulation thread's ping carries
    // it.
    if (!quoted.is_object() || quoted.contains("dispatch_miss_total")) failure += " quoted ping: " + quoted.dump();

    // This test has no fixture, so it sets up and arms the traces itself.
    parity_trace_config(0, 0, 136, 0, nullptr, 0);
    parity_trace_arm(1);
    for (u32 i = 0; i < PSX_PARITY_RING_CAP; ++i) parity_trace_record(PARITY_DISPATCH, i, 0, 0, i, zero_word, nullptr);
    auto parity = request(R"({"cmd":"parity_dump","id":2})");
    // count tells what the ring holds, while emitted must equal the length of the list, which has
    // to be shorter. A pc in the last entry shows that the cut did not fall inside an entry.
    if (!parity.is_object() || parity["count"] != PSX_PARITY_RING_CAP || parity["emitted"] != parity["entries"].size() ||
        parity["entries"].size() >= PSX_PARITY_RING_CAP || parity["entries"].back()["pc"].is_null())
      failure += " parity cut";
    device_trace_arm(1);
    for (u32 i = 0; i < PSX_DEVICE_RING_CAP; ++i) device_trace_note(i % 11, i);
    // The request asks for a large count, yet the reply's count is the ring's capacity and the
    // list is still cut short.
    auto dev = request(R"({"cmd":"devtrace_dump","id":3,"count":1048576})");
    if (!dev.is_object() || dev["count"] != PSX_DEVICE_RING_CAP || dev["emitted"] != dev["events"].size() ||
        dev["events"].size() >= PSX_DEVICE_RING_CAP)
      failure += " devtrace cut";
    for (u32 i = 0; i < PSX_GPU_TIMELINE_CAP; ++i) gpu_timeline_note(GPUTL_FILL, i, i);
    auto tl = request(R"({"cmd":"gpu_timeline","id":4})");
    // Here the limit is a number of events, 4096, and the reply says so with truncated.
    if (!tl.is_object() || tl["events"].size() != 4096 || tl["truncated"] != true) failure += " timeline: " + tl.dump().substr(0, 200);
    return failure;
  });
}

}  // namespace
