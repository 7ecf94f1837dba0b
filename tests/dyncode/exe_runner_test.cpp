// Guest programs assembled from tests/dyncode/programs, run end to end
// without a BIOS: TTY text through the BIOS call hook, exit codes,
// interrupts taken through a RAM vector stub, a DMA-built frame compared with
// its reviewed golden picture, and the geometry engine through COP2. Also
// the loader's refusals and the hook's bounds.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/code_tracking.h"
#include "core/cycles.h"
#include "core/io_registers.h"
#include "core/memory.h"
#include "support/exe_runner.h"
#include "support/frame_golden.h"
#include "support/psx_exe_image.h"
#include "support/temp_dir.h"

namespace {

// Loads guest executables into an emulated machine and judges them by what they leave behind: TTY
// text, exit code or a drawn picture. The fixture boots a new runner for each test, then run()
// loads a program by its bare name and executes it. The loader tests instead build images in
// memory, write them to a temporary directory and stop after loading. The hook tests skip programs
// altogether and call the BIOS hook with hand-set registers.
std::string program(const char* name) { return std::string(SKARVEL_EXE_PROGRAM_DIR) + "/" + name + ".exe"; }

class ExeRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override { runner.boot(); }
  // A failed ASSERT here leaves only this helper, not the calling test, so after a refused load
  // the caller's own checks still run, on a machine that executed nothing.
  void run(const char* name) {
    std::string error;
    ASSERT_TRUE(runner.load(program(name), error)) << error;
    runner.run();
  }
  ExeRunner runner;
};

TEST_F(ExeRunnerTest, PrintfPutcharPutsThenExitWithACode) {
  run("hello");
  EXPECT_TRUE(runner.exited());
  EXPECT_EQ(runner.exit_code(), 7u);
  // The text is compared whole, so the padding inside the brackets and the last newline count too.
  EXPECT_EQ(runner.tty(), "d=-42 u=42 x=beef s=word c=Z [    7] [ab  |00AB] 100%\nA\nline\n");
}

TEST_F(ExeRunnerTest, VblankAndRootCounterInterruptsAreAcknowledgedAndCounted) {
  run("irq");
  EXPECT_TRUE(runner.exited());
  EXPECT_EQ(runner.exit_code(), 0u);
  EXPECT_EQ(runner.tty(), "vblank 3 timer 3 mask 0\n");
}

TEST_F(ExeRunnerTest, GeometryEngineThroughCop2) {
  run("gte");
  EXPECT_TRUE(runner.exited());
  // The sign of nclip follows the order of the three points, so 100 and -100 fit one triangle
  // given in both windings.
  EXPECT_EQ(runner.tty(), "rtps sx=210 sy=95 sz=1024\nnclip 100\nnclip -100\nir0 810\n");
}

TEST_F(ExeRunnerTest, OrderingTableClearedByDmaAndDrawnThroughTheLinkedList) {
  // Arming has to come before the run, because the picture is drawn while the program executes.
  frame_golden::arm();
  run("ot_frame");
  frame_golden::disarm();
  EXPECT_TRUE(runner.exited());
  // The same frame as the compiled-shape ordering-table test draws.
  frame_golden::expect_matches("core/data/ordering_table_frame.png");
}

// ---- Loader ---------------------------------------------------------------------
TEST_F(ExeRunnerTest, LoaderPlacesTheImageAndSetsUpRegisters) {
  test_support::TempDir dir("skarvel-exe-load");
  psx_exe_image::Layout layout;
  // The entry lies 0x10 past the load address, so a loader that started at the load address would
  // fail the pc check.
  layout.entry = 0x80010010;
  layout.load = 0x80010000;
  layout.text_size = 0x800;
  layout.bss_start = 0x80010800;
  layout.bss_size = 0x100;
  std::vector<uint8_t> image = psx_exe_image::make(layout);
  // The layout above sets neither gp nor the stack, so these words are patched into the header by
  // offset.
  psx_exe_image::put32(image, 0x14, 0x8001F000);  // gp
  psx_exe_image::put32(image, 0x30, 0x801F0000);  // stack base
  psx_exe_image::put32(image, 0x34, 0x100);       // stack offset
  const std::string path = dir.str("t.exe");
  // The temporary stream is destroyed at the end of this statement, which closes the file before
  // the loader opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  psx_host_write_word(0x80010800, 0xFFFFFFFF);  // BSS is zeroed
  // Bit 22 is BEV, which sends exceptions to the ROM vectors. The load must clear it for handlers
  // in RAM to be reached.
  runner.m.ctx.cop0[PSX_COP0_SR] = 1u << 22;
  std::string error;
  ASSERT_TRUE(runner.load(path, error)) << error;
  EXPECT_EQ(runner.m.ctx.pc, 0x80010010u);
  EXPECT_EQ(runner.m.ctx.r[28], 0x8001F000u);
  // Base plus offset: 0x801F0000 + 0x100, for both sp and fp.
  EXPECT_EQ(runner.m.ctx.r[29], 0x801F0100u);
  EXPECT_EQ(runner.m.ctx.r[30], 0x801F0100u);
  EXPECT_EQ(runner.m.ctx.cop0[PSX_COP0_SR] & (1u << 22), 0u);
  // The text follows a 2048-byte header in the file; the first and last of its 0x800 bytes are
  // checked.
  EXPECT_EQ(psx_guest_read_byte(0x80010000), image[2048]);
  EXPECT_EQ(psx_guest_read_byte(0x800107FF), image[2048 + 0x7FF]);
  EXPECT_EQ(psx_guest_read_word(0x80010800), 0u);
  EXPECT_EQ(dirty_ram_is_dirty(0x80010000), 1);
}

TEST_F(ExeRunnerTest, LoaderRefusals) {
  test_support::TempDir dir("skarvel-exe-refuse");
  // RAM ends at 0x80200000. Text at 0x801FF800 with 0x800 bytes ends right there and loads, while
  // 0x1000 bytes would reach 0x80200800. BSS at 0x801FFF00 likewise fits with 0x100 bytes but not
  // with 0x200.
  struct Case {
    const char* name;
    psx_exe_image::Layout layout;
    bool loads;
  } cases[] = {
      {"ends exactly at the end of 2 MiB RAM", {0x801FF800, 0x801FF800, 0x800, 0, 0, "PS-X EXE"}, true},
      {"one block past the end of 2 MiB RAM", {0x801FF800, 0x801FF800, 0x1000, 0, 0, "PS-X EXE"}, false},
      {"BSS past the end of RAM", {0x80010000, 0x80010000, 0x800, 0x801FFF00, 0x200, "PS-X EXE"}, false},
      {"BSS ending exactly at the end of RAM", {0x80010000, 0x80010000, 0x800, 0x801FFF00, 0x100, "PS-X EXE"}, true},
      {"wrong magic", {0x80010000, 0x80010000, 0x800, 0, 0, "PS-X EXF"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> image = psx_exe_image::make(c.layout);
    const std::string path = dir.str("t.exe");
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(image.data()), image.size());
    std::string error;
    EXPECT_EQ(runner.load(path, error), c.loads) << error;
    if (!c.loads) {
      EXPECT_FALSE(error.empty());
    }
  }
  std::string error;
  EXPECT_FALSE(runner.load(dir.str("missing.exe"), error));
}

// ---- BIOS call hook ---------------------------------------------------------------
TEST_F(ExeRunnerTest, HookServesOnlyTheGatesAndBoundsGuestText) {
  // A result of 0 means the hook did not serve the address. 0xA4 shows that the gate address must
  // match exactly.
  EXPECT_EQ(exe_runner_bios_call(&runner.m.ctx, 0x80), 0u) << "not a gate";
  EXPECT_EQ(exe_runner_bios_call(&runner.m.ctx, 0xA4), 0u);
  // puts of a string with no terminator stops at the text limit.
  for (u32 i = 0; i < kExeRunnerMaxText + 16; ++i) psx_host_write_byte(0x80100000 + i, 'x');
  psx_guest_tty_reset();
  // r4 carries the first argument and r9 the function number; A(3Eh) is puts.
  runner.m.ctx.r[4] = 0x80100000;
  runner.m.ctx.r[9] = 0x3E;
  EXPECT_EQ(exe_runner_bios_call(&runner.m.ctx, 0xA0), 1u);
  EXPECT_EQ(runner.tty().size(), kExeRunnerMaxText);
}

// EXPECT_DEATH runs the call in a child process, so this machine survives the first abort and can
// be used for the second gate.
TEST_F(ExeRunnerTest, UnservedBiosCallFailsLoudly) {
  runner.m.ctx.r[9] = 0x99;
  EXPECT_DEATH(exe_runner_bios_call(&runner.m.ctx, 0xA0), "BIOS call A\\(99h\\) is not served");
  runner.m.ctx.r[9] = 0x12;
  EXPECT_DEATH(exe_runner_bios_call(&runner.m.ctx, 0xC0), "BIOS call C\\(12h\\) is not served");
}

}  // namespace
