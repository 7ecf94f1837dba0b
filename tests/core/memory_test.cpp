// Guest memory: initialisation from a BIOS file and its fatal refusals, the
// RAM size switch, side-effect-free peeks and host stores.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/bus.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "guest_memory_fixture.h"
#include "support/scratch_dir.h"

namespace {

// Exercises the process-wide guest memory: each test brings it to a known state, changes or peeks
// at it, and checks what the next initialisation or access makes of it. Most tests begin with the
// fixture's boot, while those about file size or RAM size call memory_init themselves, since file
// and size request are both taken up there. State outlives a test, so the ones that leave
// something unusual behind undo it at their end. Files written here hold i * 7 + 3 at byte i, cut
// to eight bits, so a loaded byte tells its file offset.
std::string write_file_of_size(const char* name, size_t size) {
  std::string path = scratch_dir::file(name);
  std::vector<u8> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<u8>(i * 7 + 3);
  FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

TEST(MemoryInit, LoadsTheBiosAndComputesItsChecksum) {
  boot_guest_memory();
  u32 expected = 0;
  // The checksum is the sum of the ROM's 32-bit words, wrapping modulo 2^32 because the total is a
  // u32.
  for (u32 off = 0; off < PSX_BIOS_ROM_SIZE; off += 4) expected += rom_pattern(off);
  EXPECT_EQ(memory_get_bios_checksum(), expected);
  EXPECT_EQ(psx_read_word(0xBFC00010), rom_pattern(0x10));
  EXPECT_EQ(memory_get_ram_bytes(), 0x200000u);
  EXPECT_EQ(psx_ram_8mb_active(), 0);
}

TEST(MemoryInit, ZeroesRamAndScratchpadButKeepsCacheControl) {
  boot_guest_memory();
  memory_get_ram_ptr()[0x1234] = 0x55;
  memory_get_ram_ptr()[0x7FFFFF] = 0x66;  // beyond the active size, still cleared
  memory_get_scratchpad_ptr()[0x10] = 0x77;
  psx_write_word(0xFFFE0130, 0x1E988);
  boot_guest_memory();
  EXPECT_EQ(memory_get_ram_ptr()[0x1234], 0);
  EXPECT_EQ(memory_get_ram_ptr()[0x7FFFFF], 0);
  EXPECT_EQ(memory_get_scratchpad_ptr()[0x10], 0);
  EXPECT_EQ(psx_read_word(0xFFFE0130), 0x1E988u);
  // This register survives a boot, so the value is put back by hand or later tests would inherit
  // it.
  psx_write_word(0xFFFE0130, 0);
}

TEST(MemoryInit, ResetsTheMemoryControlAndInterruptRegisters) {
  const struct {
    const char* name;
    u32 address;
  } regs[] = {
      {"expansion 1 base", 0x1F801000}, {"expansion 2 base", 0x1F801004}, {"expansion 1 delay", 0x1F801008},
      {"BIOS delay", 0x1F801010},       {"COM delay", 0x1F801020},        {"RAM size", 0x1F801060},
      {"I_MASK", 0x1F801074},
  };
  boot_guest_memory();
  for (const auto& r : regs) psx_write_word(r.address, 0x00000FFF);
  // I_STAT is set by raising an interrupt, not by a store, so it stays out of the table.
  psx_irq_raise(PSX_IRQ_CDROM, 0);
  // Proves the interrupt is pending first; otherwise the zero after the second boot would show
  // nothing.
  ASSERT_NE(psx_read_word(0x1F801070), 0u);
  boot_guest_memory();
  for (const auto& r : regs) EXPECT_EQ(psx_read_word(r.address), 0u) << r.name;
  EXPECT_EQ(psx_read_word(0x1F801070), 0u) << "I_STAT";
}

TEST(MemoryInit, LongerFileContributesItsFirst512KiB) {
  std::string path = write_file_of_size("bios_600000.bin", 600000);
  // The size request is read during memory_init, so it has to be dropped before the call.
  psx_ram_reset_size_request();
  memory_init(path.c_str());
  // Byte 0 is 3 only if loading starts at the file's beginning; the last 512 KiB would start at
  // offset 75712, whose byte is 67.
  EXPECT_EQ(memory_get_bios_ptr()[0], 3);
  EXPECT_EQ(memory_get_bios_ptr()[PSX_BIOS_ROM_SIZE - 1], static_cast<u8>((PSX_BIOS_ROM_SIZE - 1) * 7 + 3));
  // Puts the fixture's BIOS back in place of the oversized file's bytes.
  boot_guest_memory();
}

TEST(MemoryInitDeathTest, MissingFileEndsTheProcess) {
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run; the
  // pattern is matched against the child's stderr.
  EXPECT_EXIT(memory_init("/nonexistent/dir/bios.bin"), testing::ExitedWithCode(1),
              "^FATAL: cannot open BIOS file: /nonexistent/dir/bios.bin\n$");
}

TEST(MemoryInitDeathTest, ShortFileEndsTheProcess) {
  std::string path = write_file_of_size("bios_short.bin", 1000);
  EXPECT_EXIT(memory_init(path.c_str()), testing::ExitedWithCode(1),
              "^FATAL: BIOS file " + path + " is 1000 bytes \\(expected 524288\\)\n$");
}

TEST(MemoryInitDeathTest, FileOneByteShortEndsTheProcess) {
  std::string path = write_file_of_size("bios_one_short.bin", PSX_BIOS_ROM_SIZE - 1);
  EXPECT_EXIT(memory_init(path.c_str()), testing::ExitedWithCode(1), "is 524287 bytes \\(expected 524288\\)");
}

TEST(RamSize, RequestTakesEffectAtTheNextInitialisation) {
  boot_guest_memory();
  EXPECT_EQ(psx_mod_set_main_ram_8mb(1), 1);
  EXPECT_EQ(memory_get_ram_bytes(), 0x200000u);  // not before memory_init
  memory_init(synthetic_bios_path().c_str());
  EXPECT_EQ(memory_get_ram_bytes(), 0x800000u);
  EXPECT_EQ(g_psx_ram_mask, 0x7FFFFFu);
  EXPECT_EQ(psx_ram_8mb_active(), 1);
  // Withdrawing the request also needs an initialisation to show, and leaves 2 MiB for the tests
  // that follow.
  psx_ram_reset_size_request();
  memory_init(synthetic_bios_path().c_str());
  EXPECT_EQ(memory_get_ram_bytes(), 0x200000u);
  EXPECT_EQ(g_psx_ram_mask, 0x1FFFFFu);
  EXPECT_EQ(g_psx_ram, memory_get_ram_ptr());
}

// One address with the answer expected from each peek; value is ignored in rows where both refuse.
struct PeekCase {
  u32 address;
  int ok;      // psx_peek_word
  int ram_ok;  // psx_peek_ram_word: main RAM only
  u32 value;   // expected word when ok
};

// Both peeks in one table: the RAM-only one agrees with the general one on
// RAM and refuses everything else, leaving the caller's word alone.
TEST(PeekWord, ReadsOnlyRamScratchpadAndRom) {
  boot_guest_memory();
  u8* ram = memory_get_ram_ptr();
  u8* sp = memory_get_scratchpad_ptr();
  const u32 w0 = 0x11223344, wend = 0x55667788, wsp = 0x99AABBCC;
  std::memcpy(ram + 0, &w0, 4);
  std::memcpy(ram + 0x1FFFFC, &wend, 4);
  std::memcpy(sp + 0x3FC, &wsp, 4);
  // With 2 MiB active, RAM addresses are masked by 0x1FFFFF: 0x80200000 gives offset 0, and
  // 0x807FFFFC gives 0x1FFFFC, where wend lies.
  const PeekCase cases[] = {
      {0x1F8003FC, 1, 0, wsp},                   // last scratchpad word
      {0x9F8003FC, 1, 0, wsp},                   // through KSEG0
      {0x1F801070, 0, 0, 0},                     // I/O is never touched
      {0xBF801800, 0, 0, 0},                     // CD-ROM registers, KSEG1
      {0x80200000, 1, 1, w0},                    // mirror of offset 0 with 2 MiB
      {0x00200000, 1, 1, w0},                    // masked as well
      {0x801FFFFC, 1, 1, wend},                  // last active word
      {0xA01FFFFC, 1, 1, wend},                  // through KSEG1
      {0x807FFFFC, 1, 1, wend},                  // last word of the RAM window
      {0xBFC00100, 1, 0, rom_pattern(0x100)},    // ROM
      {0xBFC7FFFC, 1, 0, rom_pattern(0x7FFFC)},  // last ROM word
      {0x1F000000, 0, 0, 0},                     // mod arena: refused
      {0x00800000, 0, 0, 0},                     // GPU-DMA arena, first past the window: refused
      {0xC0000000, 0, 0, 0},                     // KSEG2
      {0x80000002, 0, 0, 0},                     // misaligned
  };
  for (const PeekCase& c : cases) {
    // The marker shows whether a refused peek wrote to the caller's word.
    u32 v = 0xDEADBEEF, vr = 0xDEADBEEF;
    EXPECT_EQ(psx_peek_word(c.address, &v), c.ok) << std::hex << c.address;
    EXPECT_EQ(psx_peek_ram_word(c.address, &vr), c.ram_ok) << std::hex << c.address;
    EXPECT_EQ(v, c.ok ? c.value : 0xDEADBEEFu) << std::hex << c.address;
    EXPECT_EQ(vr, c.ram_ok ? c.value : 0xDEADBEEFu) << std::hex << c.address;
    EXPECT_EQ(psx_peek_ram_word_or_zero(c.address), c.ram_ok ? c.value : 0u) << std::hex << c.address;
  }
  // A null result pointer is accepted, which turns the peek into a plain test of whether the
  // address can be read.
  EXPECT_EQ(psx_peek_word(0x80000000, nullptr), 1);
  EXPECT_EQ(psx_peek_ram_word(0x80000000, nullptr), 1);
}

TEST(HostWrites, ReachRamThroughCacheIsolation) {
  boot_guest_memory();
  u32 sr = 0x10000;  // IsC
  memory_set_sr_ptr(&sr);
  EXPECT_EQ(memory_get_sr(), 0x10000u);
  psx_write_word(0x80000100, 0xAAAA5555);
  // The isolated guest store never reached RAM, so the word is still the zero left by the boot.
  EXPECT_EQ(psx_read_word(0x80000100), 0u);
  psx_host_write_word(0x80000100, 0x12345678);
  psx_host_write_half(0x80000104, 0xBEEF);
  psx_host_write_byte(0x80000106, 0x42);
  // The nesting count must be back at zero once the host stores return.
  EXPECT_EQ(g_host_store_depth, 0);
  // Detached before the reads, so they run without isolation, and before sr, a local, goes out of
  // scope.
  memory_set_sr_ptr(nullptr);
  EXPECT_EQ(memory_get_sr(), 0u);
  EXPECT_EQ(psx_guest_read_word(0x80000100), 0x12345678u);
  EXPECT_EQ(psx_guest_read_half(0x80000104), 0xBEEFu);
  EXPECT_EQ(psx_guest_read_byte(0x80000106), 0x42u);
}

TEST(BootScratch, ClearsTheFirstSixteenBytesOnly) {
  boot_guest_memory();
  // Fills twice the cleared length, so the upper sixteen bytes reveal a clear that runs too far.
  std::memset(memory_get_ram_ptr(), 0xAB, 32);
  memory_clear_low_boot_scratch();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(memory_get_ram_ptr()[i], 0) << i;
  for (int i = 16; i < 32; ++i) EXPECT_EQ(memory_get_ram_ptr()[i], 0xAB) << i;
}

}  // namespace
