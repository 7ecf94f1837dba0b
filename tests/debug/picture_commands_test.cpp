// The picture debug commands under the software renderer: a known VRAM
// pattern uploaded through the GP0 port, pictures decoded by an outside PNG
// reader and compared pixel by pixel, the display ring's frames and VRAM
// copies, refused paths and a failing PNG encoder leaving files untouched,
// and the texture-pack session's cases.
#include "content/content_hooks.h"
#include "debug/debug_command_reply.h"
#include "debug/debug_server.h"
#include "debug/debug_loopback_case.h"
#include "debug/frame_recorder_fixture.h"
#include "host/present_shot.h"
#include "host/startup_settings.h"
#include "support/run_program.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

using debug_test::keys_of;
using debug_test::run;

// Bit 15 stays clear, so only the fifteen color bits carry data. The value mixes both coordinates,
// so a picture read from a wrong start or with x and y swapped will not match: pattern(1, 0) is 37
// + 0 + 5 = 42, while pattern(0, 1) is 1021 + 5 = 1026.
u16 pattern(u32 x, u32 y) { return static_cast<u16>((x * 37 + y * 1021 + (x ^ y) * 5) & 0x7FFF); }

// The whole VRAM, through a CPU-to-VRAM transfer on the GP0 port.
void upload_vram_pattern() {
  // The transfer takes three words before its data: the command, the destination corner (0, 0),
  // and the size with the height in the upper half and the width in the lower.
  gpu_write_gp0(0xA0000000u);
  gpu_write_gp0(0);
  gpu_write_gp0(512u << 16 | 1024u);
  // Each data word holds two pixels, the left one in the low half, so x steps by 2 and the loop
  // sends 1024 * 512 / 2 = 262144 words. The count must match the size word exactly: with fewer,
  // the GPU would take the commands that follow as pixel data.
  for (u32 y = 0; y < 512; ++y)
    for (u32 x = 0; x < 1024; x += 2) gpu_write_gp0(pattern(x, y) | static_cast<u32>(pattern(x + 1, y)) << 16);
}

// The zero size and empty bytes also stand for a picture that could not be decoded.
struct Picture {
  int width = 0, height = 0;
  std::string rgb;
};

// The picture as an outside reader decodes it (python3-pil), RGB bytes.
Picture decode_png(const std::string& path) {
  // Both scratch files are reused by every call, so the results have to be read back into the
  // Picture before the next decode. The size comes through the program's printed output and the
  // pixels through a file of their own.
  const fs::path out = fs::current_path() / "pil.txt";
  const fs::path raw = fs::current_path() / "pil.rgb";
  Picture p;
  const int rc = test_files::run_program({SKARVEL_PYTHON3, "-c",
                                          "import sys\nfrom PIL import Image\n"
                                          "im=Image.open(sys.argv[1]).convert('RGB')\n"
                                          "open(sys.argv[2],'wb').write(im.tobytes())\n"
                                          "print(im.size[0],im.size[1])",
                                          path, raw.string()},
                                         out);
  // A file that is absent or no valid picture makes the reader exit with an error. The caller then
  // gets a 0 x 0 picture, which fails its comparison instead of stopping the test here.
  if (rc != 0) return p;
  std::sscanf(test_files::read_text(out).c_str(), "%d %d", &p.width, &p.height);
  p.rgb = test_files::read_text(raw);
  return p;
}

// The displayed picture as gpu_display_pixel_rgb gives it, cut to w x h.
std::string display_rgb(const GpuDisplayInfo& info, int w, int h) {
  // Rows run from the top and pixels from the left, three bytes each in the order red, green,
  // blue. That is the layout decode_png returns, so the two strings can be compared directly.
  std::string s;
  for (int line = 0; line < h; ++line)
    for (int x = 0; x < w; ++x) {
      u8 c[3];
      gpu_display_pixel_rgb(&info, x, line, &c[0], &c[1], &c[2]);
      s.append(reinterpret_cast<const char*>(c), 3);
    }
  return s;
}

// An existing file is cut to nothing first. Binary mode keeps the bytes exactly as given, and the
// temporary stream closes the file before the function returns.
void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Turns 15-bit pixels into RGB bytes: red is in the low five bits, green in the next five, blue
// above them, and bit 15 is ignored. Each channel is multiplied by 8, so 0x7C1F gives (248, 0,
// 248) and the low three bits of each byte are zero.
std::string rgb15(const u16* px, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += static_cast<char>((px[i] & 31) * 8);
    s += static_cast<char>(((px[i] >> 5) & 31) * 8);
    s += static_cast<char>(((px[i] >> 10) & 31) * 8);
  }
  return s;
}

// Names in the working folder (a temporary left behind would show here).
std::set<std::string> folder_names() {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(fs::current_path())) names.insert(e.path().filename().string());
  return names;
}

// Gives each test the same VRAM pattern and a 640-wide 15-bit display on top of the recorder
// fixture. The base SetUp has to run first, because the upload and the display commands write to
// the GPU's ports.
struct PictureCommands : FrameRecorderFixture {
  void SetUp() override {
    FrameRecorderFixture::SetUp();
    upload_vram_pattern();
    gpu_write_gp1(0x03000000u);  // display on
    gpu_write_gp1(0x08000003u);  // 640 wide, 15-bit
    // The display start holds x in the low ten bits and y from bit 10 up, here (4, 8). Because it
    // is not (0, 0), a command that ignored the start would return different pixels.
    gpu_write_gp1(0x05000000u | (8u << 10) | 4u);
  }
  void TearDown() override {
    // The encoder switch, the headless setting, the texture pack and the display ring are all
    // global to the program. They are put back here so that a test that ended early does not
    // change the next one.
    debug_png_set_encode_failure(0);
    g_startup_settings.headless = 0;
    gpu_hd_textures_shutdown();
    frame_display_ring_set_enabled(0);
    FrameRecorderFixture::TearDown();
  }
};

// Before the ring is first used (this is the program's first test), and
// its refusals once frames are held.
TEST_F(PictureCommands, DisplayRingCases) {
  // These two replies exist only until the ring is first used in this process. When another test
  // has run before, the block is skipped and the rest of the test still holds.
  if (!frame_display_ring_started()) {
    EXPECT_EQ(run(R"({"cmd":"display_ring_stats","id":1})").dump(),
              R"({"id":1,"ok":true,"capacity":64,"valid":0,"oldest_frame":0,"newest_frame":0})");
    EXPECT_EQ(run(R"({"cmd":"display_ring_get","id":1,"frame":0,"path":"a.png"})")["error"],
              "display ring not started");
  }
  frame_display_ring_set_enabled(1);
  // Two more frames than the 64 the ring holds, so the first two are pushed out. The held span is
  // then 64 frames long, which makes newest - oldest 63.
  for (int i = 0; i < 66; ++i) debug_server_record_frame();
  u32 oldest = 0, newest = 0;
  frame_display_ring_span(&oldest, &newest);
  EXPECT_EQ(run(R"({"cmd":"display_ring_stats","id":1})").dump(),
            R"({"id":1,"ok":true,"capacity":64,"valid":64,"oldest_frame":)" + std::to_string(oldest) +
                R"(,"newest_frame":)" + std::to_string(newest) + "}");
  ASSERT_EQ(newest - oldest, 63u);
  // A 24-bit frame is held but not converted.
  gpu_write_gp1(0x08000013u);
  // This frame gets the number newest + 1 and pushes out the one numbered oldest. That is why the
  // rows below expect oldest to be gone, while deep + 1 has not been recorded yet.
  debug_server_record_frame();
  const u32 deep = newest + 1;
  gpu_write_gp1(0x08000003u);
  // The args are spliced in after the command and id, and the error is the full text of the
  // refusal. A negative frame number is answered like an absent one.
  struct Row {
    std::string args;
    const char* error;
  } rows[] = {
      {R"("frame":-1,"path":"r.png")", "missing frame"},
      {R"("path":"r.png")", "missing frame"},
      {R"("frame":"x","path":"r.png")", "frame: x is no whole number from -2147483648 to 2147483647"},
      {R"("frame":)" + std::to_string(newest), "missing path"},
      {R"("frame":)" + std::to_string(oldest) + R"(,"path":"r.png")", "frame not in display ring"},
      {R"("frame":)" + std::to_string(deep + 1) + R"(,"path":"r.png")", "frame not in display ring"},
      {R"("frame":)" + std::to_string(newest) + R"(,"path":"/tmp/r.png")", "cannot open file"},
      {R"("frame":)" + std::to_string(newest) + R"(,"path":"../r.png")", "cannot open file"},
  };
  // Both commands must refuse in the same words, so each row runs once for the converted picture
  // and once for the VRAM copy. The whole reply is compared, so an extra member would fail too.
  for (const char* cmd : {"display_ring_get", "display_ring_aux"})
    for (const Row& r : rows) {
      const ordered_json j = run(std::string("{\"cmd\":\"") + cmd + "\",\"id\":2," + r.args + "}");
      EXPECT_EQ(j.dump(), std::string(R"({"id":2,"ok":false,"error":")") + r.error + "\"}") << cmd << r.args;
    }
  // The frame is in the ring, so the refusal comes from its color depth. The VRAM copy of the same
  // frame succeeds on the next line because it needs no conversion to pixels.
  EXPECT_EQ(run(R"({"cmd":"display_ring_get","id":3,"frame":)" + std::to_string(deep) + R"(,"path":"d.png"})")["error"],
            "frame is 24bpp scanout (unsupported)");
  EXPECT_TRUE(run(R"({"cmd":"display_ring_aux","id":3,"frame":)" + std::to_string(deep) + R"(,"path":"d.bin"})")["ok"]);
  EXPECT_FALSE(fs::exists("r.png"));
  // The /tmp folder is shared with other programs, so a file of that name is not a failure in
  // itself. Only an empty one is, as a refused command that had already opened its output would
  // leave.
  EXPECT_FALSE(fs::exists("/tmp/r.png") && fs::file_size("/tmp/r.png") == 0);
  EXPECT_FALSE(fs::exists("d.png"));
}

// Refused paths answer "cannot open file" and write nothing; with the PNG
// encoder failing, an existing file keeps its bytes and no temporary stays.
TEST_F(PictureCommands, RefusedPathsAndFailingEncoder) {
  frame_display_ring_set_enabled(1);
  debug_server_record_frame();
  // Recording moves the counter on, so the frame just recorded is the counter minus one.
  const u32 frame = static_cast<u32>(s_frame_count - 1);
  const std::string f = std::to_string(frame);
  ASSERT_EQ(mkdir("outside", 0755), 0);
  // One link points to a folder and the other to a file that does not exist yet. Writing through
  // either would create outside/t.png, which the emptiness check after the loop would find.
  ASSERT_EQ(symlink((fs::current_path() / "outside").c_str(), "link"), 0);
  ASSERT_EQ(symlink((fs::current_path() / "outside" / "t.png").c_str(), "file_link"), 0);
  const std::string absolute = (fs::current_path() / "outside" / "t.png").string();
  const std::string commands[] = {
      R"("cmd":"screenshot")",         R"("cmd":"screenshot_file")",
      R"("cmd":"screenshot_hires")",   R"("cmd":"dump_buffer","y":3)",
      R"("cmd":"display_ring_get","frame":)" + f, R"("cmd":"display_ring_aux","frame":)" + f,
  };
  // Six commands times five paths, each of which must be refused. The last path would end up
  // inside the working folder, yet its parent step is enough for a refusal.
  for (const std::string& cmd : commands)
    for (const std::string& path : {absolute, std::string("../t.png"), std::string("link/t.png"),
                                    std::string("file_link"), std::string("outside/../t.png")}) {
      const ordered_json j = run("{" + cmd + ",\"id\":4,\"path\":\"" + path + "\"}");
      EXPECT_EQ(j["error"], "cannot open file") << cmd << " " << path;
    }
  EXPECT_TRUE(fs::is_empty("outside"));
  EXPECT_FALSE(fs::exists("t.png"));
  // 511 characters is the longest path; one more is refused, never shortened.
  const std::string folders = std::string(200, 'd') + "/" + std::string(200, 'e') + "/";
  // The two folders take 402 characters with their slashes, which leaves 105 or 106 letters before
  // ".png" for the lengths 511 and 512. The folders keep each name below the usual limit of 255
  // characters, so only the length of the whole path decides.
  fs::create_directories(folders);
  for (const std::string& cmd : commands)
    for (size_t len : {511u, 512u}) {
      const std::string path = folders + std::string(len - 4 - folders.size(), 'p') + ".png";
      const ordered_json j = run("{" + cmd + ",\"id\":4,\"path\":\"" + path + "\"}");
      EXPECT_EQ(j.contains("error"), len == 512) << cmd << " " << j.dump().substr(0, 80);
      // For the 512-character path this looks for the name cut to 511 characters, ending in ".pn".
      // Finding it would mean the path had been shortened instead of refused.
      EXPECT_EQ(fs::exists(path.substr(0, 511)), len == 511) << cmd;
      fs::remove(path.substr(0, 511));
    }

  const std::string old_bytes = "previous picture";
  for (const std::string& cmd : commands) {
    write_bytes("keep.png", old_bytes);
    // Taken after keep.png is written, so the listing includes it and any further name left by the
    // command shows as a difference.
    const auto before = folder_names();
    // The failure is switched on for this one command only. The switch is global, so leaving it on
    // would break each later picture.
    debug_png_set_encode_failure(1);
    const ordered_json j = run("{" + cmd + ",\"id\":5,\"path\":\"keep.png\"}");
    debug_png_set_encode_failure(0);
    // Raw VRAM has no encoder on the way, and the file there is not one the
    // debug writes made: it is refused and kept.
    EXPECT_EQ(j["error"], cmd.find("display_ring_aux") != std::string::npos ? "cannot open file" : "png encode failed")
        << cmd;
    EXPECT_EQ(test_files::read_text("keep.png"), old_bytes) << cmd;
    EXPECT_EQ(folder_names(), before) << cmd;
  }
}

TEST_F(PictureCommands, VideoInfoAndPresentShot) {
  const ordered_json v = run(R"({"cmd":"video_info","id":6})");
  // The keys are compared in order, joined with a comma after each one, so adding, dropping or
  // moving a member of the reply changes this string.
  EXPECT_EQ(keys_of(v),
            "id,ok,backend,preset,reference_lines,requested_scale,effective_scale,texture_filter,internal_lines,gl,"
            "gl_max_dim,gl_max_scale,gl_swap_interval,gl_clamp_reason,gl_alloc_retries,gl_budget_mib,fbo_w,fbo_h,"
            "hidpi_window,window_w,window_h,drawable_w,drawable_h,display_x,display_y,display_w,display_h,hr_scale,"
            "windowed,hires_window_x,hires_window_w,hires_fbo_w,hires_fbo_h,hires_window_grows,hires_window_tiles,"
            "hires_window_mib,");
  EXPECT_EQ(v["backend"], "software");
  EXPECT_EQ(v["display_x"], 4);
  EXPECT_EQ(v["display_w"], 640);
  EXPECT_EQ(v["internal_lines"], v["display_h"]);

  const char* refusal = "present_shot unavailable (headless, or the Vulkan backend which has no present readback)";
  g_startup_settings.headless = 1;
  EXPECT_EQ(run(R"({"cmd":"present_shot","id":7})")["error"], refusal);
  g_startup_settings.headless = 0;
  char taken[kPresentShotPathMax + 1];
  // These paths get the same refusal text as a headless run, although headless is off here. An
  // empty path is refused too and does not fall back to the default name. Taking a shot afterwards
  // returns 0, which proves that nothing was staged.
  for (const char* path : {"../p.png", "/tmp/p.png", ""}) {
    EXPECT_EQ(run(std::string(R"({"cmd":"present_shot","id":7,"path":")") + path + "\"}")["error"], refusal) << path;
    EXPECT_EQ(present_shot_take(taken, sizeof taken), 0) << path;
  }
  // Read before staging, because staging itself leaves the number alone: the reply must show this
  // value, and only the finished shot raises it by one.
  const u32 seq = present_shot_seq();
  EXPECT_EQ(run(R"({"cmd":"present_shot","id":8})").dump(),
            R"({"id":8,"ok":true,"path":"psx_present_shot.png","staged":true,"seq":)" + std::to_string(seq) + "}");
  // The test plays the presenter's part: it takes the staged path, then reports a successful
  // write, which the next command shows as "wrote":1.
  ASSERT_EQ(present_shot_take(taken, sizeof taken), 1);
  EXPECT_STREQ(taken, "psx_present_shot.png");
  present_shot_done(1);
  EXPECT_EQ(run(R"({"cmd":"present_shot_seq","id":9})").dump(),
            R"({"id":9,"ok":true,"seq":)" + std::to_string(seq + 1) + R"(,"wrote":1})");
  EXPECT_EQ(run(R"({"cmd":"wide_full","id":10})")["error"], "no wide surface (SW backend? native-wide engaged?)");
  EXPECT_EQ(run(R"({"cmd":"wide_shot","id":10})")["error"], "native-wide not engaged (extra=0; need a wide game frame)");
  // Switches the display off, after which these commands have no picture to give. It comes last,
  // and SetUp switches the display on again for the next test.
  gpu_write_gp1(0x03000001u);
  for (const char* cmd : {"screenshot_file", "screenshot_hires", "screenshot_wide_hires"})
    EXPECT_EQ(run(std::string(R"({"cmd":")") + cmd + R"(","id":11})")["error"], "display disabled") << cmd;
}

TEST_F(PictureCommands, HdTextureSession) {
  const char* no_pack = "no texture pack is configured; enable the mod and click Play";
  const char* bad_value = "replacements and dump must be 0 or 1";
  // The comma goes in only when there are arguments, so hd("") sends a plain status query that is
  // still valid JSON.
  auto hd = [](const std::string& args) {
    return run(R"({"cmd":"hd_textures","id":12)" + (args.empty() ? "" : "," + args) + "}");
  };
  const ordered_json none = hd("");
  EXPECT_EQ(none.dump(),
            R"({"id":12,"ok":true,"root":"","active":false,"replacements":false,"dump":false,"format":0,)"
            R"("backend":"software","replacement_backend_supported":false,"replacement_count":0,"draw_queries":0,)"
            R"("matched_draws":0,"ready_draws":0,"applied_draws":0,"dumped_textures":0})");
  // A bad value is reported before the absent pack, so "dump":2 gets bad_value while "dump":0 gets
  // no_pack. Switching something off needs a pack as well.
  struct Row {
    const char* args;
    const char* error;
  } refusals[] = {{R"("replacements":2)", bad_value}, {R"("dump":-2)", bad_value}, {R"("dump":2)", bad_value},
                  {R"("replacements":-2,"dump":0)", bad_value}, {R"("dump":1)", no_pack},
                  {R"("dump":0)", no_pack}, {R"("replacements":1)", no_pack}, {R"("reload":1)", no_pack},
                  {R"("replacements":0)", no_pack}};
  for (const Row& r : refusals) EXPECT_EQ(hd(r.args)["error"], r.error) << r.args;
  // A switch of -1 means not given and a reload of 0 asks for nothing, so this is only a query and
  // succeeds without a pack.
  EXPECT_EQ(hd(R"("reload":0,"dump":-1,"replacements":-1)")["ok"], true);

  // A pack of the XXH3-keyed format, empty at first.
  char error[512] = {};
  ASSERT_EQ(mkdir("pack", 0755), 0);
  ASSERT_EQ(mkdir("pack/replacements", 0755), 0);
  // Replacements on and dumping off, as the status below shows. The pack's folders have to exist
  // by now, and the scan made here finds no file in them.
  ASSERT_EQ(gpu_hd_textures_configure("pack", 1, 0, error, sizeof error), 1) << error;
  const ordered_json on = hd("");
  EXPECT_EQ(on["root"], "pack");
  EXPECT_EQ(on["active"], true);
  EXPECT_EQ(on["replacements"], true);
  EXPECT_EQ(on["dump"], false);
  EXPECT_EQ(on["format"], 2);
  EXPECT_EQ(on["replacement_count"], 0);
  EXPECT_EQ(hd(R"("replacements":2)")["error"], bad_value);
  // A replacement added to the pack is seen by a re-scan only: the dump
  // switch alone does not re-scan, a reload does and keeps the switches.
  write_bytes("pack/replacements/texupload-C16-0000000000000001-1x1-0-0-1x1.png", "");
  const ordered_json dumping = hd(R"("dump":1)");
  EXPECT_EQ(dumping["dump"], true);
  EXPECT_EQ(dumping["replacement_count"], 0);
  const ordered_json reloaded = hd(R"("reload":1)");
  EXPECT_EQ(reloaded["replacement_count"], 1);
  EXPECT_EQ(reloaded["dump"], true);
  EXPECT_EQ(reloaded["replacements"], true);
  const ordered_json off = hd(R"("replacements":0)");
  EXPECT_EQ(off["replacements"], false);
  EXPECT_EQ(off["dump"], true);  // kept when not given
  EXPECT_EQ(hd(R"("replacements":1,"dump":0)")["dump"], false);

  // A root holding a quote and a tab stays one valid JSON value.
  const std::string odd = "q\"\tx";
  // Unescaped, either character would end or spoil the string in the reply, and the result would
  // no longer parse as an object.
  ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
  ASSERT_EQ(gpu_hd_textures_configure(odd.c_str(), 0, 0, error, sizeof error), 1) << error;
  const ordered_json q = hd("");
  ASSERT_TRUE(q.is_object());
  EXPECT_EQ(q["root"], odd);
  gpu_hd_textures_shutdown();
}

// Over a real loopback socket: the screenshots, a display-ring frame and
// its VRAM copy, and the VRAM dump, decoded and compared pixel by pixel.
TEST(PictureCommandsLoopback, PicturesMatchVram) {
  // Static, because a lambda without captures can name it only then, and because the debug server
  // keeps using it after the first callback has returned.
  static CPUState cpu{};
  debug_loopback_case(
      [] {
        boot_guest_memory();
        gpu_init();
        debug_server_set_cpu(&cpu);
      },
      [](int port) {
    // Mismatches are gathered as text and the checks go on, so one run lists every difference. The
    // text is handed back to the caller at the end.
    std::string failure;
    upload_vram_pattern();
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x08000003u);                     // 640 wide
    gpu_write_gp1(0x05000000u | (8u << 10) | 4u);   // display start (4, 8)
    frame_display_ring_set_enabled(1);
    debug_server_record_frame();
    const u32 frame = static_cast<u32>(s_frame_count - 1);
    auto request = [&](const std::string& line) {
      return ordered_json::parse(test_support::debug_request_polled(port, line + "\n", 60000), nullptr, false);
    };
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int w = std::min(info.width, 640), h = std::min(info.height, 512);

    const ordered_json shot = request(R"({"cmd":"screenshot","id":1})");
    if (shot.dump() != R"({"id":1,"ok":true,"path":"psx_screenshot.png","width":)" + std::to_string(w) +
                           R"(,"height":)" + std::to_string(h) + "}")
      failure += " screenshot " + shot.dump();
    const Picture native = decode_png("psx_screenshot.png");
    if (native.width != w || native.height != h || native.rgb != display_rgb(info, w, h))
      failure += " screenshot pixels";
    const ordered_json hires = request(R"({"cmd":"screenshot_hires","id":2,"path":"hires.png"})");
    if (hires["scale"] != 1 || hires["width"] != w || hires["height"] != h) failure += " hires " + hires.dump();
    // Same picture: the backend's read-out widens each channel by bit
    // replication where the display read shifts, so the top five bits agree.
    std::string hires_top = decode_png("hires.png").rgb;
    // A channel of 17 is 17 * 8 = 136 in the display read and 136 + 4 = 140 after bit replication.
    // Masking with 0xF8 turns 140 back into 136.
    for (char& c : hires_top) c = static_cast<char>(c & 0xF8);
    if (hires_top != native.rgb) failure += " hires pixels";

    const std::string f = std::to_string(frame);
    const DisplayRingSlot* slot = frame_display_ring_get(frame);
    // The checks below read the slot's size, pixels and VRAM, so there is nothing left to compare
    // without it.
    if (!slot) return std::string("no ring slot");
    const ordered_json got = request(R"({"cmd":"display_ring_get","id":3,"frame":)" + f + R"(,"path":"ring.png"})");
    if (got.dump() != R"({"id":3,"ok":true,"frame":)" + f + R"(,"path":"ring.png","width":)" +
                          std::to_string(slot->width) + R"(,"height":)" + std::to_string(slot->height) + "}")
      failure += " ring get " + got.dump();
    const Picture ring = decode_png("ring.png");
    if (ring.rgb != rgb15(slot->pixels, size_t(slot->width) * slot->height)) failure += " ring pixels";
    const ordered_json aux = request(R"({"cmd":"display_ring_aux","id":4,"frame":)" + f + R"(,"path":"vram.bin"})");
    // The count is in 16-bit words: 1024 * 512 = 524288, which makes a file of 1048576 bytes.
    if (aux["vram_words"] != 524288) failure += " aux " + aux.dump();
    write_bytes("expected.bin",
                           std::string(reinterpret_cast<const char*>(slot->vram), 1024 * 512 * sizeof(u16)));
    const fs::path cmp_out = fs::current_path() / "cmp.txt";
    // The tool exits with 0 only for identical files. Otherwise its output says where they first
    // differ, which goes into the failure text.
    if (test_files::run_program({"/usr/bin/cmp", "vram.bin", "expected.bin"}, cmp_out) != 0)
      failure += " aux bytes " + test_files::read_text(cmp_out);

    // The dump from line 400 wraps: its row 112 is VRAM line 0.
    // y = -112 names the same line 400.
    const ordered_json dump = request(R"({"cmd":"dump_buffer","id":5,"y":400,"path":"buf.png"})");
    request(R"({"cmd":"dump_buffer","id":6,"y":-112,"path":"buf2.png"})");
    if (dump.dump() != R"({"id":5,"ok":true,"path":"buf.png","y":400})") failure += " dump " + dump.dump();
    const Picture buf = decode_png("buf.png");
    if (buf.width != 512 || buf.height != 240) failure += " dump size";
    std::vector<u16> expect;
    for (u32 r = 0; r < 240; ++r)
      for (u32 x = 0; x < 512; ++x) expect.push_back(pattern(x, (400 + r) & 511));
    if (buf.rgb != rgb15(expect.data(), expect.size())) failure += " dump pixels";
    if (decode_png("buf2.png").rgb != buf.rgb) failure += " dump from -112";
    frame_display_ring_set_enabled(0);
    debug_server_set_cpu(nullptr);
    return failure;
  });
}

}  // namespace
