// GPU diagnostics: the two transfer histories at their capacities, the
// census CSV read back by python's csv module, the shaded-quad capture,
// counters, peeks, the inert GP0 ring and the correction switches.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "frontend/frontend_hooks.h"
#include "gpu/gpu_core.h"
#include "gpu/gp0_execute.h"
#include "gpu/gpu_diagnostics.h"
#include "gpu/gr_backend.h"

// Drives the GPU core through its GP0 word port and then reads its diagnostic getters, comparing
// them with values worked out from the words sent. The fixture resets the GPU before each test,
// but the histories, counters and census outlive that reset, so tests either fill them in one go
// or compare against a reading taken first. Transfers and primitives are sent whole, so no packet
// is left half gathered for the next step. The census file is checked by a child Python process,
// whose exit status carries the verdict back.
extern char** environ;

namespace {

void send(std::initializer_list<u32> words) {
  for (u32 w : words) gpu_write_gp0(w);
}

class GpuDiagnostics : public ::testing::Test {
 protected:
  void SetUp() override {
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_init();
    // Opens the drawing area to the whole of VRAM, (0, 0) to (1023, 511), and zeroes the offset,
    // so that clipping cannot hide a primitive and vertices keep the coordinates sent.
    send({0xE3000000u, 0xE407FFFFu, 0xE5000000u});
  }
};

// Histories live for the process, so one test walks each to its capacity.
TEST_F(GpuDiagnostics, CpuToVramHistoryKeepsTheFirst128) {
  // A 2 x 1 rectangle is two 16-bit pixels, so the single data word completes each transfer. The
  // 129th, i = 128, finds the history full and must be dropped rather than overwrite an entry.
  for (u32 i = 0; i < 129; ++i) send({0xA0000000u, (i << 16) | i, 0x00010002u, 0xBEEF0000u | i});
  ASSERT_EQ(gpu_get_a0_count(), 128u);
  u16 x, y, w, h;
  u32 d0, d1, words;
  ASSERT_EQ(gpu_get_a0_history(127, &x, &y, &w, &h, &d0, &d1, &words), 1);
  EXPECT_EQ(x, 127);
  EXPECT_EQ(y, 127);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(d0, 0xBEEF007Fu);
  // Only one data word was sent, so the second recorded word stays zero.
  EXPECT_EQ(d1, 0u);
  EXPECT_EQ(words, 1u);
  EXPECT_EQ(gpu_get_a0_history(128, &x, &y, &w, &h, &d0, &d1, &words), 0);
  u32 fn, sp, ra, s1, stack[GPU_A0_STACK_WORDS], s2, a0, a1, frame;
  EXPECT_EQ(gpu_get_a0_extra(0, &fn, &sp, &ra, &s1, stack), 1);
  EXPECT_EQ(sp, 0u);  // no CPU context registered with the debug server
  EXPECT_EQ(gpu_get_a0_src(0, &s2, &a0, &a1, &frame), 1);
  EXPECT_EQ(gpu_get_a0_src(128, &s2, &a0, &a1, &frame), 0);
}

TEST_F(GpuDiagnostics, VramToCpuHistoryKeepsTheLast256) {
  // 300 transfers into 256 entries push out the oldest 44, so entry 0 is i = 44 with frame 1000 +
  // 44 = 1044, and entry 255 is i = 299.
  for (u32 i = 0; i < 300; ++i) {
    s_frame_count = 1000 + i;
    send({0xC0000000u, i, 0x00010002u});
    // One read drains the 2 x 1 rectangle, ending the transfer before the next command arrives.
    gpu_read_gpuread();
  }
  EXPECT_EQ(gpu_get_c0_total(), 300u);
  ASSERT_EQ(gpu_get_c0_count(), 256u);
  u16 x, y, w, h;
  u32 fn, sp, s1, d0, d1, words;
  ASSERT_EQ(gpu_get_c0_history(0, &x, &y, &w, &h, &fn, &sp, &s1, &d0, &d1, &words), 1);
  EXPECT_EQ(x, 44) << "entry 0 is the 45th transfer";
  EXPECT_EQ(words, 1u);
  EXPECT_EQ(gpu_get_c0_frame(0), 1044u);
  ASSERT_EQ(gpu_get_c0_history(255, &x, &y, &w, &h, &fn, &sp, &s1, &d0, &d1, &words), 1);
  EXPECT_EQ(x, 299);
  EXPECT_EQ(gpu_get_c0_history(256, &x, &y, &w, &h, &fn, &sp, &s1, &d0, &d1, &words), 0);
  EXPECT_EQ(gpu_get_c0_frame(256), 0u);
}

int run_python(const std::string& code, const std::string& arg) {
  // After -c and the code, Python sees the argument as sys.argv[1]. The list must end in a null
  // pointer for posix_spawn.
  const char* argv[] = {SKARVEL_PYTHON3, "-c", code.c_str(), arg.c_str(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, SKARVEL_PYTHON3, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A failed assert in the script gives a non-zero exit status. A child ended by a signal has no
  // exit status and is reported as -1, like a failed spawn.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(GpuDiagnostics, CensusDumpReadsBackAsCsv) {
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
  // not a string literal.
  char dir_template[] = "/tmp/skarvel_census_XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const std::string path = dir + "/census.csv";
  EXPECT_EQ(gpu_ws_census_dump(0, 100, path.c_str()), 0) << "never collected";
  gpu_ws_census_set(1);
  // Four frames of two primitives make 8 records. The dump range includes both ends, so frames 11
  // to 12 give 4 rows.
  for (u32 f = 10; f < 14; ++f) {
    s_frame_count = f;
    send({0x20000010u, 0x0005FFF6u, 0x00050014u, 0x000F0000u});  // flat triangle x -10..20
    // A rectangle has one vertex, so xmin and xmax are both 3 even though it is 2 pixels wide.
    send({0x60000020u, 0x00070003u, 0x00020002u});                 // rectangle at (3, 7)
  }
  gpu_ws_census_set(0);
  // Sent with collection off: the sequence number must stay at 8.
  send({0x60000020u, 0x00070003u, 0x00020002u});
  EXPECT_EQ(gpu_ws_census_seq(), 8u);
  ASSERT_EQ(gpu_ws_census_dump(11, 12, path.c_str()), 4);
  std::ifstream f(path);
  std::string header;
  std::getline(f, header);
  EXPECT_EQ(header, "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged");
  const std::string check =
      "import csv, sys\n"
      "rows = list(csv.DictReader(open(sys.argv[1])))\n"
      "assert [r['frame'] for r in rows] == ['11', '11', '12', '12'], rows\n"
      "assert rows[0]['opcode'] == '0x20' and rows[1]['opcode'] == '0x60', rows\n"
      "assert (rows[0]['x'], rows[0]['y'], rows[0]['xmin'], rows[0]['xmax']) == ('-10', '5', '-10', '20'), rows\n"
      "assert (rows[1]['x'], rows[1]['y'], rows[1]['xmin'], rows[1]['xmax']) == ('3', '7', '3', '3'), rows\n"
      "assert all(r['tagged'] == '0' and r['base_x'] == '0' for r in rows)\n";
  EXPECT_EQ(run_python(check, path), 0);
  // A file that cannot be opened gives -1, distinct from the 0 returned when there are no rows.
  EXPECT_EQ(gpu_ws_census_dump(0, 100, (dir + "/missing/x.csv").c_str()), -1);
  std::filesystem::remove_all(dir);
}

TEST_F(GpuDiagnostics, ShadedQuadCaptureAndCounters) {
  // Baselines are taken because the words sent by SetUp have already been counted.
  const u32 quads_before = gpu_get_opcode_count(0x38);
  const u64 words_before = gpu_get_gp0_count();
  u64 nop0, fill0, draw0, env0, copy0;
  gpu_get_gp0_stats(&nop0, &fill0, &draw0, &env0, &copy0);
  send({0xE5000000u | (4u << 11) | 2u});  // offset (2, 4)
  gpu_arm_shaded_quad_capture();
  const std::initializer_list<u32> quad = {0x38000011u, 0x00000000u, 0x00000022u, 0x00000010u,
                                           0x00000033u, 0x00100000u, 0x00000044u, 0x00100010u};
  send(quad);
  send(quad);
  const GpuShadedQuad* q = nullptr;
  ASSERT_EQ(gpu_get_shaded_quad_capture(&q), 2u);
  // Captured vertices include the drawing offset: 16 + 2 = 18 and 16 + 4 = 20. The first colour is
  // 0x11, without the 0x38 opcode byte that shares its word.
  EXPECT_EQ(q[0].x[1], 18);
  EXPECT_EQ(q[0].y[2], 20);
  EXPECT_EQ(q[0].colour[0], 0x11u);
  EXPECT_EQ(q[0].colour[3], 0x44u);
  // Capture stops after two quads, but the counters below still include this third one.
  send(quad);  // disarmed
  EXPECT_EQ(gpu_get_shaded_quad_capture(&q), 2u);

  EXPECT_EQ(gpu_get_opcode_count(0x38), quads_before + 3);
  // One offset word plus three quads of 8 words: parameters count as well as commands.
  EXPECT_EQ(gpu_get_gp0_count(), words_before + 1 + 3 * 8);
  u64 nop, fill, draw, env, copy;
  gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
  EXPECT_EQ(draw, draw0 + 3);
  EXPECT_EQ(env, env0 + 1);
}

TEST_F(GpuDiagnostics, PeeksRingAndSwitches) {
  // The fill's x of 3 is rounded down to a multiple of 16. Its 24-bit green 0x00FF00 becomes 31 <<
  // 5 = 0x03E0 in 15-bit colour.
  send({0x0200FF00u, 0x00050003u, 0x00010010u});  // fill (0, 5) 16 x 1
  EXPECT_EQ(gpu_vram_peek(3, 5), 0x03E0);
  EXPECT_EQ(gpu_vram_peek(1023, 511), 0);
  // Wrapping x to 0 would land on a filled pixel, so a zero here shows that the coordinate is
  // refused.
  EXPECT_EQ(gpu_vram_peek(1024, 5), 0);
  EXPECT_EQ(gpu_vram_peek(3, 512), 0);
  // The bottom edge is 128 + 40 = 168, since 0x20000 is 128 << 10. The y offset 0x7FE is 11-bit
  // two's complement for -2.
  send({0xE3000401u, 0xE4020000u | (40u << 10) | 30u, 0xE5000000u | (0x7FEu << 11) | 5u});
  GpuDrawArea a;
  gpu_get_draw_area(&a);
  EXPECT_EQ(a.draw_area_left, 1);
  EXPECT_EQ(a.draw_area_top, 1);
  EXPECT_EQ(a.draw_area_right, 30);
  EXPECT_EQ(a.draw_area_bottom, 40 + 0x80);
  EXPECT_EQ(a.draw_offset_x, 5);
  EXPECT_EQ(a.draw_offset_y, -2);

  gpu_gp0_ring_set_frozen(1);
  EXPECT_EQ(gpu_gp0_ring_total(), 0u);
  EXPECT_EQ(gpu_gp0_ring_capacity(), 0u);
  EXPECT_EQ(gpu_gp0_ring_dump_frame(0, "/nonexistent"), 0);
  // Non-zero starting values show that the call really writes both results.
  u32 first = 9, last = 9;
  gpu_gp0_ring_frame_span(&first, &last);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(last, 0u);
  gpu_gp0_ring_frame_span(nullptr, nullptr);
  EXPECT_EQ(gpu_gp0_ring_max_words(), 12u);

  u32 recovered = 7;
  psx_mod_set_native_wide_projection_correction(1);
  EXPECT_EQ(gpu_ws_native_wide_projection_correction(&recovered), 1);
  EXPECT_EQ(recovered, 0u);
  psx_mod_set_native_wide_projection_correction(0);
  // The output pointer is optional.
  EXPECT_EQ(gpu_ws_native_wide_projection_correction(nullptr), 0);
  psx_mod_set_native_wide_near_clip(1);
  EXPECT_EQ(psx_mod_texture_banks_supported(), 0) << "software backend";
  gpu_texture_correction_set(1);
  EXPECT_EQ(gpu_texture_correction_enabled(), 1);
  gpu_texture_correction_set(0);
  EXPECT_EQ(gpu_texture_correction_hits(), 0u);
}

}  // namespace
