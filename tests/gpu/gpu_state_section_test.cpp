// GPU state section: exact round trips, refusal of other lengths and of every
// value the GPU cannot produce (each register at the edge of its width), the
// state hash against an independent FNV-1a, the checkpoint store and the
// co-simulation dump line.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gpu/gpu_core.h"
#include "gpu/gpu_state_section.h"
#include "gpu/gr_backend.h"

// Puts the GPU into a known, busy state, serialises it, and checks that reading the bytes back
// either reproduces the state or refuses them without touching it. Registers are compared through
// the text dump, pixels through VRAM and the whole through the state hash. Tests patch copies of a
// good section at fixed byte offsets and load the good one again before the next case, because an
// accepted patch changes the live GPU. The status poll count lies outside the section but inside
// the hash, so it has to be rebuilt by polling or brought back by a checkpoint.
extern char** environ;

namespace {

void send(std::initializer_list<u32> words) {
  for (u32 w : words) gpu_write_gp0(w);
}

std::string dump() {
  // Large enough for the full line; the returned string ends at the terminator, not at the
  // buffer's size.
  std::vector<char> b(8192);
  gpu_cosim_dump(b.data(), b.size());
  return b.data();
}

std::vector<u8> section() {
  std::vector<u8> b(gpu_snapshot_bytes());
  EXPECT_EQ(gpu_snapshot_write(b.data()), 1);
  return b;
}

// Stores the low width bytes of v, least significant first, as the section lays out its fields:
// 1023 with width 2 becomes FF 03.
void put(std::vector<u8>& b, u32 off, u32 v, int width) {
  for (int i = 0; i < width; ++i) b[off + i] = static_cast<u8>(v >> (8 * i));
}

// Registers away from their reset values, a packet half gathered and a
// VRAM-to-CPU read under way.
void varied_state() {
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gpu_init();
  // The offset word 0x47FF holds x = 0x7FF, which is -1 in 11 bits, and y = 8. The drawing area
  // runs from (10, 19) to (319, 479), so the quad begun below lands inside it once finished.
  send({0xE100062Fu, 0xE20ABCDEu, 0xE3004C0Au, 0xE4077D3Fu, 0xE50047FFu, 0xE6000003u});
  gpu_write_gp1(0x08000057u);  // display mode
  gpu_write_gp1(0x05040123u);  // display start
  gpu_write_gp1(0x06C30260u);  // horizontal range
  gpu_write_gp1(0x07045820u);  // vertical range
  gpu_write_gp1(0x03000000u);  // display on
  // A 4 x 4 read is 16 pixels or 8 words. Taking just one leaves the read active, with its
  // position inside the rectangle.
  send({0xC0000000u, 0x00100020u, 0x00040004u});
  gpu_read_gpuread();
  send({0x28FF00FFu, 0x00100010u});  // a flat quad, 2 of 5 words
  // Seven polls give the count that the hash test passes to Python.
  for (int i = 0; i < 7; ++i) gpu_read_gpustat();
}

class GpuStateSection : public ::testing::Test {
 protected:
  void SetUp() override { varied_state(); }
};

TEST_F(GpuStateSection, RoundTripRestoresEveryRegister) {
  ASSERT_EQ(gpu_snapshot_bytes(), GPU_SNAPSHOT_BYTES);
  const std::string before = dump();
  const std::vector<u8> saved = section();
  // The offset of -1 is printed sign-extended to 64 bits, so losing the sign in a round trip would
  // show up in the dump comparison.
  EXPECT_NE(before.find(" draw_offset_x ffffffffffffffff"), std::string::npos) << before;
  const std::vector<u16> vram_before(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
  // The half-gathered packet finishes the same way with and without a trip
  // through the section.
  const std::initializer_list<u32> rest = {0x00200010u, 0x00100020u, 0x00200020u};
  // These three vertices bring the packet to its 5 words and draw the quad.
  send(rest);
  const std::vector<u16> drawn(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
  // Without changed pixels the comparison at the end would prove nothing.
  ASSERT_NE(drawn, vram_before);
  gpu_init();
  EXPECT_NE(dump(), before);
  // The section holds registers, not pixels, so VRAM is put back by hand. The mask check is on in
  // this state, so pixels left from the first drawing with bit 15 set would block the second.
  std::copy(vram_before.begin(), vram_before.end(), gpu_get_vram());
  ASSERT_EQ(gpu_snapshot_read(saved.data(), static_cast<u32>(saved.size())), 1);
  EXPECT_EQ(dump(), before);
  EXPECT_EQ(section(), saved);
  // The restore hands the renderer the section's drawing rules again (E6
  // sets the mask bit here), so the pixels match whole, bit 15 included.
  send(rest);
  for (int i = 0; i < 1024 * 512; ++i) ASSERT_EQ(gpu_get_vram()[i], drawn[i]) << i;
}

TEST_F(GpuStateSection, RefusesOtherLengthsAndImpossibleValues) {
  const std::vector<u8> good = section();
  const std::string before = dump();
  for (u32 len : {0u, 287u, 289u}) {
    std::vector<u8> b = good;
    // The extra byte keeps the pointer non-null for length 0, so the refusal comes from the length
    // alone. The null pointer has its own check below.
    b.resize(len + 1);
    EXPECT_EQ(gpu_snapshot_read(b.data(), len), 0) << len;
  }
  EXPECT_EQ(gpu_snapshot_read(nullptr, 288), 0);

  struct Row {
    const char* name;
    u32 offset, value;
    int width;
    bool accepted;
  };
  // Most limits come in pairs on either side of the edge, such as 1023 and 1024. Each row alters
  // one field of the good section, so limits that depend on another field follow from
  // varied_state: the read is 4 x 4, so column 3 passes and 4 fails, and the packet needs 5 words,
  // so 6 collected is refused.
  const Row rows[] = {
      {"texpage_x 15", 0, 15, 4, true},           {"texpage_x 16", 0, 16, 4, false},
      {"semi_transparency 4", 8, 4, 4, false},      {"dither 2", 16, 2, 4, false},
      {"texture window 20 bits", 28, 0xFFFFF, 4, true}, {"texture window 21 bits", 28, 0x100000, 4, false},
      {"draw_area_left 1023", 48, 1023, 4, true},  {"draw_area_left 1024", 48, 1024, 4, false},
      {"draw_offset_x 1023", 64, 1023, 4, true},   {"draw_offset_x 1024", 64, 1024, 4, false},
      {"draw_offset_y -1024", 68, 0xFFFFFC00u, 4, true}, {"draw_offset_y -1025", 68, 0xFFFFFBFFu, 4, false},
      {"hres1 4", 72, 4, 4, false},                {"dma_direction 3", 104, 3, 4, true},
      {"dma_direction 4", 104, 4, 4, false},       {"display_area_y 511", 116, 511, 4, true},
      {"display_area_y 512", 116, 512, 4, false},  {"h_display_x2 4095", 124, 4095, 4, true},
      {"h_display_x2 4096", 124, 4096, 4, false},  {"v_display_y2 1024", 132, 1024, 4, false},
      {"gp0_state 4", 140, 4, 4, true},            {"gp0_state 5", 140, 5, 4, false},
      {"words_needed 16", 212, 16, 4, true},       {"words_needed 17", 212, 17, 4, false},
      {"collected above needed", 208, 6, 4, false}, {"polyline_semi_trans 2", 236, 2, 4, false},
      {"vram_read_active 2", 260, 2, 4, false},    {"read x 1023", 264, 1023, 2, true},
      {"read x 1024", 264, 1024, 2, false},        {"read y 512", 266, 512, 2, false},
      {"read w 1024", 268, 1024, 2, true},         {"read w 1025", 268, 1025, 2, false},
      {"read w 0", 268, 0, 2, false},              {"read h 513", 270, 513, 2, false},
      {"read col 3", 272, 3, 2, true},             {"read col 4 = w", 272, 4, 2, false},
      {"read row 4 = h", 274, 4, 2, false},
      // The half-gathered packet: its command word must be one that gathers.
      {"collected 1", 208, 1, 4, true},            {"collected 0", 208, 0, 4, false},
      {"collected 4 of 5", 208, 4, 4, true},       {"collected 5 of 5", 208, 5, 4, false},
      {"packet 0x02 fill", 144, 0x02000000u, 4, true}, {"packet 0x1F single word", 144, 0x1F000000u, 4, false},
      {"packet 0x47 line", 144, 0x47FF00FFu, 4, true}, {"packet 0x48 polyline", 144, 0x48FF00FFu, 4, false},
      {"packet 0x57 shaded line", 144, 0x57FF00FFu, 4, true},
      {"packet 0x5D shaded polyline", 144, 0x5DFF00FFu, 4, false},
      {"packet 0xDF VRAM read", 144, 0xDF000000u, 4, true}, {"packet 0xE1 single word", 144, 0xE1000000u, 4, false},
      {"packet 0xF0 unknown", 144, 0xF0000000u, 4, false},
      // The previous polyline vertex, offset applied: 12 bits signed.
      {"polyline x 2047", 226, 2047, 4, true},     {"polyline x 2048", 226, 2048, 4, false},
      {"polyline y -2048", 230, 0xFFFFF800u, 4, true}, {"polyline y -2049", 230, 0xFFFFF7FFu, 4, false},
      {"polyline x -2^31", 226, 0x80000000u, 4, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<u8> b = good;
    put(b, r.offset, r.value, r.width);
    EXPECT_EQ(gpu_snapshot_read(b.data(), static_cast<u32>(b.size())), r.accepted ? 1 : 0);
    if (!r.accepted) {
      // A refusal must leave the live state as it was, so no field may be applied before the whole
      // section has passed.
      EXPECT_EQ(dump(), before);
    }
    // An accepted row has changed the GPU; without this the next refused row would differ from the
    // saved dump.
    ASSERT_EQ(gpu_snapshot_read(good.data(), static_cast<u32>(good.size())), 1);
  }

  // A CPU-to-VRAM stream in progress: its rectangle must fit VRAM and the
  // staging array.
  std::vector<u8> streaming = good;
  // Switches gp0_state to the stream and clears the collected and needed counts, since no packet
  // is being gathered in that state.
  put(streaming, 140, 2, 4);
  put(streaming, 208, 0, 4);
  put(streaming, 212, 0, 4);
  // Origin and size are limited separately, so the first row passes although 1023 + 1024 runs past
  // the right edge. The column and row must stay below the width and height: 8 of 8 is refused.
  const struct { u32 x, y, w, h, col, row; bool accepted; } rects[] = {
      {1023, 511, 1024, 512, 1023, 511, true}, {1024, 0, 1, 1, 0, 0, false}, {0, 512, 1, 1, 0, 0, false},
      {0, 0, 1025, 1, 0, 0, false},            {0, 0, 1, 513, 0, 0, false}, {0, 0, 0, 1, 0, 0, false},
      {0, 0, 8, 8, 8, 0, false},               {0, 0, 8, 8, 0, 8, false},
  };
  for (const auto& r : rects) {
    SCOPED_TRACE(testing::Message() << r.x << "," << r.y << " " << r.w << "x" << r.h << " @" << r.col << "," << r.row);
    std::vector<u8> b = streaming;
    const u32 v[6] = {r.x, r.y, r.w, r.h, r.col, r.row};
    // The six values are consecutive 16-bit fields, from x at 244 to the row at 254.
    for (int i = 0; i < 6; ++i) put(b, 244 + 2 * i, v[i], 2);
    EXPECT_EQ(gpu_snapshot_read(b.data(), static_cast<u32>(b.size())), r.accepted ? 1 : 0);
    ASSERT_EQ(gpu_snapshot_read(good.data(), static_cast<u32>(good.size())), 1);
  }
}

// FNV-1a 64 with this program's basis, then the poll count, in python.
u64 python_hash(const std::vector<u8>& bytes, u32 polls) {
  char dir_template[] = "/tmp/skarvel_gpu_hash_XXXXXX";
  const char* dir = mkdtemp(dir_template);
  EXPECT_NE(dir, nullptr);
  const std::string in = std::string(dir) + "/section.bin", out = std::string(dir) + "/hash.txt";
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before Python opens it.
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Python integers do not overflow, so the mask reproduces 64-bit wrapping. The poll count goes
  // in as one value in a single final step, not byte by byte.
  const std::string code =
      "import sys\n"
      "h = 0x14650fb0739d0383\n"
      "for b in open(sys.argv[1], 'rb').read():\n"
      "    h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF\n"
      "h = ((h ^ int(sys.argv[2])) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF\n"
      "open(sys.argv[3], 'w').write('%x' % h)\n";
  const std::string polls_text = std::to_string(polls);
  const char* argv[] = {SKARVEL_PYTHON3, "-c", code.c_str(), in.c_str(), polls_text.c_str(), out.c_str(), nullptr};
  pid_t pid;
  int status = 0;
  EXPECT_EQ(posix_spawn(&pid, SKARVEL_PYTHON3, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  // The result file may be read only after the child has finished.
  waitpid(pid, &status, 0);
  std::ifstream f(out);
  std::string text;
  f >> text;
  std::filesystem::remove_all(dir);
  // Zero stands for a script that produced no output.
  return text.empty() ? 0 : std::stoull(text, nullptr, 16);
}

TEST_F(GpuStateSection, HashFollowsEveryRegisterAndMatchesFnv) {
  const u64 h = gpu_pass_state_hash();
  const std::vector<u8> good = section();
  EXPECT_EQ(h, python_hash(good, 7));
  gpu_init();
  ASSERT_EQ(gpu_snapshot_read(good.data(), static_cast<u32>(good.size())), 1);
  // The section does not carry the count, so the same seven polls are needed to reach the same
  // hash.
  for (int i = 0; i < 7; ++i) gpu_read_gpustat();  // gpu_init cleared the poll count
  EXPECT_EQ(gpu_pass_state_hash(), h);

  // Bit 0 of every field except vram_read_active (whose rectangle would then
  // be checked) is a value the GPU can hold in this state.
  int changed = 0;
  for (u32 off = 0; off < GPU_SNAPSHOT_BYTES; ++off) {
    if (off == 260) continue;
    std::vector<u8> b = good;
    b[off] ^= 1;
    // Some flips leave the valid range and are skipped. With texpage_x at 15, flipping its first
    // byte gives 14, which is accepted, while flipping its second gives 271, which is refused.
    if (gpu_snapshot_read(b.data(), static_cast<u32>(b.size())) != 1) continue;
    EXPECT_NE(gpu_pass_state_hash(), h) << off;
    ++changed;
  }
  // Guards against the loop passing merely because most flips were refused.
  EXPECT_GE(changed, 75);  // every field start takes a flipped low bit
  ASSERT_EQ(gpu_snapshot_read(good.data(), static_cast<u32>(good.size())), 1);
  gpu_read_gpustat();
  EXPECT_NE(gpu_pass_state_hash(), h) << "the poll count is part of the hash";
}

TEST_F(GpuStateSection, CheckpointRestoresRegistersAndFrameValues) {
  const std::string before = dump();
  const u64 h = gpu_pass_state_hash();
  ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
  // The packet from varied_state still lacks three words, so the first three are taken as its
  // vertices whatever their top bytes. The last two are commands of their own.
  send({0xE5000000u, 0xE1000000u, 0x01000000u, 0x01000000u, 0x01000000u});
  // Raises the poll count to 8. The hash matches again after the restore only if the checkpoint
  // brings back the count as well as the registers.
  gpu_read_gpustat();
  ASSERT_NE(dump(), before);
  gpu_pass_checkpoint_restore();
  EXPECT_EQ(dump(), before);
  EXPECT_EQ(gpu_pass_state_hash(), h);
  // Released: a second restore changes nothing.
  send({0xE5000000u});
  const std::string after = dump();
  gpu_pass_checkpoint_restore();
  EXPECT_EQ(dump(), after);
}

TEST_F(GpuStateSection, DumpIsCutButTerminated) {
  const std::string full = dump();
  ASSERT_EQ(full.back(), '\n');
  // Searching backwards from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(full.rfind(" texpage_x ", 0), 0u);
  EXPECT_NE(full.find(" gp0_cmd_buf0 28ff00ff gp0_cmd_buf1 00100010"), std::string::npos);
  EXPECT_EQ(full.find("depth24"), std::string::npos);
  char one[4] = {'x', 'y', 'z', 0};
  // A size of 1 writes nothing, not even a terminator, so the old text survives.
  gpu_cosim_dump(one, 1);
  EXPECT_STREQ(one, "xyz");
  for (size_t size : {2u, 20u, 300u}) {
    // The 8 extra bytes are a guard area: the text and its terminator must fit within size,
    // leaving the # at b[size] intact.
    std::vector<char> b(size + 8, '#');
    gpu_cosim_dump(b.data(), size);
    const size_t len = std::strlen(b.data());
    EXPECT_LT(len, size);
    EXPECT_EQ(std::string(b.data(), len), full.substr(0, len)) << size;
    EXPECT_EQ(b[size], '#') << "nothing past the given size";
  }
  // A null buffer is accepted, and the call simply has to return.
  gpu_cosim_dump(nullptr, 100);
}

}  // namespace
