// Uploads on the real devices: guest RAM into SPU RAM through the SPU's DMA
// port (read back, wrapping at 512 KiB, SPUCNT's transfer mode put back),
// and a CPU-to-VRAM image load through the GPU's ports into the software
// renderer's VRAM. The GPU port writes and SPU register writes are wrapped
// at link time so the traffic itself is recorded too.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "devices/spu.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"
#include "mods/mod_services.h"
#include "support/guest_machine.h"

namespace {
// One recorded register write. The defaulted comparison lets whole write lists be compared, so
// order and count matter as well as values.
struct PortWrite {
  std::string port;
  u32 value;
  bool operator==(const PortWrite&) const = default;
};
// GPU and SPU writes share this one list, which keeps their order across ports.
std::vector<PortWrite> s_writes;
}  // namespace

extern "C" void __real_gpu_write_gp0(u32 word);
extern "C" void __real_gpu_write_gp1(u32 word);
extern "C" void __real_spu_write(u32 address, u16 value);
// The link-time wrapping matches functions by symbol name, so the wrappers and the __real_
// declarations need C linkage. Each wrapper records first and then forwards, so the device still
// acts on the write.
extern "C" void __wrap_gpu_write_gp0(u32 word) {
  s_writes.push_back({"gp0", word});
  __real_gpu_write_gp0(word);
}
extern "C" void __wrap_gpu_write_gp1(u32 word) {
  s_writes.push_back({"gp1", word});
  __real_gpu_write_gp1(word);
}
extern "C" void __wrap_spu_write(u32 address, u16 value) {
  // Registers other than SPUCNT and the transfer address are logged as "spu", so an unexpected one
  // still breaks an exact comparison.
  s_writes.push_back({address == 0x1F801DAA ? "spucnt" : address == 0x1F801DA6 ? "transfer" : "spu", value});
  __real_spu_write(address, value);
}

namespace {

class DeviceUploadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m.boot();
    spu_init();
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_init();
    // Cleared last, so that port writes made while the devices start are not counted as a test's
    // traffic.
    s_writes.clear();
  }
  void TearDown() override { s_writes.clear(); }
  GuestMachine m;
};

TEST_F(DeviceUploadsTest, SpuUploadWrapsInSpuRamAndPutsTheModeBack) {
  const u32 guest = 0x80020000;
  for (u32 i = 0; i < 16; ++i) psx_mod_write_byte(guest + i, 0xC0 + i);
  const u16 control = 0xC000 | 0x10;  // SPU on, unmuted, manual write mode
  spu_write(0x1F801DAA, control);
  s_writes.clear();
  // 0x7FFF8 + 16 is 0x80008, eight bytes beyond the 512 KiB end: bytes 0xC0 to 0xC7 fill the tail
  // and 0xC8 to 0xCF land at address 0.
  ASSERT_EQ(psx_mod_spu_upload(0x7FFF8, guest, 16, 1), 1);
  u8 tail[8], head[8];
  ASSERT_EQ(spu_ram_peek(0x7FFF8, tail, 8), 8u);
  ASSERT_EQ(spu_ram_peek(0, head, 8), 8u);
  for (u32 i = 0; i < 8; ++i) {
    EXPECT_EQ(tail[i], 0xC0 + i) << i;
    EXPECT_EQ(head[i], 0xC8 + i) << "wrapped to the start, byte " << i;
  }
  // The transfer register counts in units of 8 bytes, so 0x7FFF8 becomes 0xFFFF, the largest value
  // its 16 bits hold. SPUCNT then gets DMA write mode (0x20), and last 0xC000: the mode bits end
  // at 0, not at the 0x10 set above.
  const std::vector<PortWrite> expected = {
      {"transfer", 0x7FFF8 / 8}, {"spucnt", 0xC000 | 0x20}, {"spucnt", 0xC000}};
  EXPECT_EQ(s_writes, expected);
  EXPECT_EQ(spu_ctrl_read() & 0x30, 0) << "transfer mode cleared";

  // Without restore the DMA mode stays.
  s_writes.clear();
  ASSERT_EQ(psx_mod_spu_upload(0x100, guest, 4, 0), 1);
  // Just the transfer address and the DMA mode; the third write is the restore.
  EXPECT_EQ(s_writes.size(), 2u);
  EXPECT_EQ(spu_ctrl_read() & 0x30, 0x20);
}

TEST_F(DeviceUploadsTest, SpuUploadRefusals) {
  const u32 ram_end = 0x80000000 + PSX_RAM_SIZE_2MB;
  // Most rows pair a limit with the first value beyond it. A length of 0x80000 fills SPU RAM
  // exactly, and ram_end - 8 plus 8 bytes stops right at the end of guest RAM. A length of 0
  // succeeds.
  struct Case {
    const char* name;
    u32 spu, guest, length;
    int result;
  } cases[] = {
      {"last SPU block", 0x7FFF8, 0x80020000, 8, 1},
      {"SPU address 0x80000", 0x80000, 0x80020000, 8, 0},
      {"SPU address not a multiple of 8", 0x104, 0x80020000, 8, 0},
      {"length 0x80000", 0, 0x80000000, 0x80000, 1},
      {"length 0x80004", 0, 0x80000000, 0x80004, 0},
      {"length not a multiple of 4", 0, 0x80020000, 6, 0},
      {"guest address not a multiple of 4", 0, 0x80020002, 8, 0},
      {"guest range ends at RAM end", 0, ram_end - 8, 8, 1},
      {"guest range one word past RAM", 0, ram_end - 4, 8, 0},
      {"guest address at the unmapped segment", 0, 0xC0000000, 4, 0},
      {"length 0", 0, 0x80020000, 0, 1},
  };
  for (const Case& c : cases) {
    s_writes.clear();
    EXPECT_EQ(psx_mod_spu_upload(c.spu, c.guest, c.length, 1), c.result) << c.name;
    if (c.result == 0) {
      // The arguments must all be checked before the first register write, or a refused upload
      // would leave the SPU half set up.
      EXPECT_TRUE(s_writes.empty()) << c.name << ": a refusal touches no register";
    }
  }
}

TEST_F(DeviceUploadsTest, ImageLoadTrafficAndVramReadBack) {
  const u32 guest = 0x80030000;
  // Eighteen halfwords, 0x1000 to 0x1011, cover the 3x3 image whole and the start of the larger
  // ones.
  for (u32 i = 0; i < 18; ++i) psx_mod_write_half(guest + 2 * i, 0x1000 + i);
  // Two 16-bit pixels travel in each word, rounded up: 3x3 is 9 pixels in 5 words, 31x1 is 31
  // pixels in 16. The rows with 16 and 18 words expect a closing GP1 write; those with 5 and 15 do
  // not.
  struct Case {
    u32 x, y, w, h;
    u32 words;
    bool closing;
  } cases[] = {{10, 20, 3, 3, 5, false}, {100, 200, 6, 6, 18, true}, {1, 2, 5, 6, 15, false}, {1, 2, 31, 1, 16, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    s_writes.clear();
    ASSERT_EQ(psx_mod_psyq_load_image(c.x, c.y, c.w, c.h, guest), 1);
    // DMA direction off, texture cache cleared, then the CPU-to-VRAM copy command with its
    // position and its size, each with the vertical part in the upper half.
    std::vector<PortWrite> expected = {{"gp1", 0x04000000},
                                       {"gp0", 0x01000000},
                                       {"gp0", 0xA0000000},
                                       {"gp0", c.x | c.y << 16},
                                       {"gp0", c.w + (c.h << 16)}};
    // Whole words are read back from guest RAM, so an odd pixel count also sends the halfword that
    // follows the image.
    for (u32 i = 0; i < c.words; ++i) expected.push_back({"gp0", psx_mod_read_word(guest + 4 * i)});
    if (c.closing) expected.push_back({"gp1", 0x04000002});
    EXPECT_EQ(s_writes, expected);
    const u16* vram = gpu_get_vram();
    for (u32 row = 0; row < c.h; ++row) {
      for (u32 col = 0; col < c.w; ++col) {
        // Image rows follow each other without padding in guest RAM, while a VRAM row is 1024
        // pixels long.
        const u32 i = row * c.w + col;
        if (i >= 18) continue;  // past the pattern: whatever guest RAM held
        EXPECT_EQ(vram[(c.y + row) * 1024 + c.x + col], 0x1000 + i) << col << "," << row;
      }
    }
  }
}

TEST_F(DeviceUploadsTest, ImageLoadRefusals) {
  const u32 ram_end = 0x80000000 + PSX_RAM_SIZE_2MB;
  // A 4x1 image takes 8 bytes, so it fits at ram_end - 8 and not at ram_end - 4. Width may reach
  // 1024 and height 512, but neither may be 0.
  struct Case {
    const char* name;
    u32 x, y, w, h, guest;
    int result;
  } cases[] = {
      {"x 1023", 1023, 0, 1, 1, 0x80030000, 1},     {"x 1024", 1024, 0, 1, 1, 0x80030000, 0},
      {"y 511", 0, 511, 1, 1, 0x80030000, 1},       {"y 512", 0, 512, 1, 1, 0x80030000, 0},
      {"width 0", 0, 0, 0, 1, 0x80030000, 0},       {"width 1024", 0, 0, 1024, 1, 0x80030000, 1},
      {"width 1025", 0, 0, 1025, 1, 0x80030000, 0}, {"height 0", 0, 0, 1, 0, 0x80030000, 0},
      {"height 512", 0, 0, 1, 512, 0x80030000, 1},  {"height 513", 0, 0, 1, 513, 0x80030000, 0},
      {"unaligned guest", 0, 0, 1, 1, 0x80030002, 0}, {"unmapped segment", 0, 0, 1, 1, 0xC0000000, 0},
      {"ends at RAM end", 0, 0, 4, 1, ram_end - 8, 1}, {"a word past RAM end", 0, 0, 4, 1, ram_end - 4, 0},
  };
  for (const Case& c : cases) {
    s_writes.clear();
    EXPECT_EQ(psx_mod_psyq_load_image(c.x, c.y, c.w, c.h, c.guest), c.result) << c.name;
    if (c.result == 0) {
      EXPECT_TRUE(s_writes.empty()) << c.name << ": a refusal sends nothing";
    }
  }
}

TEST_F(DeviceUploadsTest, DisplayAreaFromTheGpuRegisters) {
  gpu_write_gp1(0x08000001);               // 320 wide, NTSC, 240 lines
  // The horizontal range runs from 608 to 3168, which is 2560 video clocks; at 8 clocks per pixel
  // that is 320 pixels.
  gpu_write_gp1(0x06000000 | 0x260 | (0xC60 << 12));
  gpu_write_gp1(0x07000000 | 0x10 | (0x100 << 10));
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  EXPECT_EQ(psx_mod_display_width(), static_cast<u32>(info.width));
  EXPECT_EQ(psx_mod_display_height(), static_cast<u32>(info.height));
  EXPECT_EQ(psx_mod_display_width(), 320u);
  EXPECT_EQ(psx_mod_display_height(), 240u);
}

}  // namespace
