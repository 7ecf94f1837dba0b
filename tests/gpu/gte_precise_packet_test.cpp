// From the GTE to the renderer: an interpreted program projects a triangle
// with RTPT, stores SXY0..2 with SWC2 into a GP0 packet and sends the packet
// by DMA, so the GPU knows each word's address. The recording backend shows
// which precise vertices the GPU found.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/interpreter.h"
#include "geometry/gte.h"
#include "geometry/gte_enhancement_hooks.h"
#include "geometry/pgxp_test_support.h"
#include "geometry/precision_shadow_hooks.h"
#include "gpu/gpu_core.h"
#include "gpu/recording_backend.h"
#include "support/guest_machine.h"
#include "support/mips_assembler.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

constexpr u32 kPc = 0x80100100;
constexpr u32 kPacket = 0x80030000;      // flat triangle: command word, three vertices
constexpr u32 kPacketPhys = 0x00030000;  // as the DMA walk names it
constexpr u32 kH = 0x100;
constexpr s32 kOfx = (160 << 16) + 0x5A3C;  // fractional screen offsets
constexpr s32 kOfy = (120 << 16) + 0x1234;
constexpr int kVertices[3][3] = {{-37, 21, 0x1F3}, {55, -14, 0x2A7}, {13, 48, 0x311}};

struct Sums {
  s32 x[3], y[3];
};

class GtePrecisePacket : public pgxp_test::PgxpFixture {
 protected:
  void SetUp() override {
    m.boot();
    dirty_ram_ld_delay_discard(&m.ctx);
    dirty_ram_unsupported_clear();
    PgxpFixture::SetUp();
    // Every fraction of a pixel is accepted (the default half pixel would
    // refuse some of these vertices).
    pgxp_set_tolerance(1.0f);
    gte_test_reset_enhancements();
    g_offer_recording_table = true;
    g_rec_wide_slots = true;
    gr_set_backend(GR_BACKEND_OPENGL);
    gpu_init();
    gpu_write_gp1(0x03000000);
    gpu_write_gp1(0x08000001);
    gpu_write_gp1(0x06000000 | 0x260 | 0xC60 << 12);
    gpu_write_gp0(0xE3000000);
    gpu_write_gp0(0xE4000000 | 1023 | 511 << 10);
    g_calls.clear();

    CPUState& c = m.ctx;
    gte_write_ctrl(&c, GTE_C_RT11RT12, 0x1000);
    gte_write_ctrl(&c, GTE_C_RT22RT23, 0x1000);
    gte_write_ctrl(&c, GTE_C_RT33, 0x1000);
    gte_write_ctrl(&c, GTE_C_H, kH);
    gte_write_ctrl(&c, GTE_C_OFX, kOfx);
    gte_write_ctrl(&c, GTE_C_OFY, kOfy);
    for (u32 i = 0; i < 3; ++i) {
      gte_write_data(&c, GTE_D_VXY0 + 2 * i,
                     (static_cast<u32>(kVertices[i][0]) & 0xFFFF) | static_cast<u32>(kVertices[i][1]) << 16);
      gte_write_data(&c, GTE_D_VZ0 + 2 * i, static_cast<u32>(kVertices[i][2]));
    }
    c.r[4] = kPacket;
    psx_host_write_word(kPacket, 0x20FFFFFF);
  }
  void TearDown() override {
    gte_test_reset_enhancements();
    PgxpFixture::TearDown();
  }

  // RTPT, SWC2 of SXY0..2 into the packet's vertex words, then the packet
  // to GP0 by a DMA block copy on channel 2 (enabled in DPCR first).
  void run_program() {
    std::string error;
    const std::vector<std::string> lines = {
        "cop2 0x0280030",     "swc2 $12, 4($4)",      "swc2 $13, 8($4)",     "swc2 $14, 12($4)",
        "lui $8, 0x1F80",     "lw $10, 0x10F0($8)",   "nop",                 "ori $10, $10, 0x800",
        "sw $10, 0x10F0($8)", "lui $9, 0x0003",       "sw $9, 0x10A0($8)",   "lui $9, 0x0001",
        "ori $9, $9, 4",      "sw $9, 0x10A4($8)",    "lui $9, 0x0100",      "ori $9, $9, 0x0201",
        "sw $9, 0x10A8($8)",
    };
    const std::vector<uint32_t> words = mips_as::assemble(lines, error);
    // The assembler may add hazard nops of its own.
    ASSERT_GE(words.size(), lines.size()) << error;
    g_calls.clear();
    u32 pc = kPc;
    for (u32 w : words) {
      psx_host_write_word(pc, w);
      u32 next = 0;
      ASSERT_EQ(exec_one_fetched(&m.ctx, pc, w, &next), 0u);
      pc = next;
    }
  }
  // The packet again, as the DMA walk sends it (word by word with its address).
  void send_packet() {
    g_calls.clear();
    for (u32 i = 0; i < 4; ++i) {
      gpu_set_gp0_source(kPacketPhys + 4 * i);
      gpu_write_gp0(psx_guest_read_word(kPacket + 4 * i));
    }
  }
  std::vector<long long> precise() {
    const std::vector<RecordedCall> p = calls_named("precise");
    return p.empty() ? std::vector<long long>{} : p.back().args;
  }
  // The GTE's own 16.16 screen sums: IR * q + OF.
  static Sums gte_sums() {
    Sums s;
    for (int i = 0; i < 3; ++i) {
      u32 flag = 0;
      const s64 q = gte_divide(kH, static_cast<u32>(kVertices[i][2]), &flag);
      s.x[i] = static_cast<s32>(kVertices[i][0] * q + kOfx);
      s.y[i] = static_cast<s32>(kVertices[i][1] * q + kOfy);
    }
    return s;
  }
  // The double-precision formula evaluated by python3.
  static Sums python_sums() {
    test_support::TempDir dir("skarvel-gte-packet");
    const std::string out = dir.str("sums.txt");
    std::ostringstream script;
    script << "import math\n";
    for (const auto& v : kVertices) {
      const s64 mac1 = s64{v[0]} << 12, mac2 = s64{v[1]} << 12, mac3 = s64{v[2]} << 12;
      script << "print(math.floor(" << kH << " * 65536.0 / " << mac3 << " * " << mac1 << " * 1 / 1 + " << kOfx
             << "), math.floor(" << mac2 << " * " << kH << " * 65536.0 / " << mac3 << " + " << kOfy << "))\n";
    }
    Sums s{};
    if (test_files::run_program({SKARVEL_PYTHON3, "-c", script.str()}, out) != 0) {
      ADD_FAILURE() << "python3 failed";
      return s;
    }
    std::istringstream in(test_files::read_text(out));
    for (int i = 0; i < 3; ++i) in >> s.x[i] >> s.y[i];
    return s;
  }
  static std::vector<long long> expected(const Sums& s) {
    return {1, s.x[0], s.y[0], s.x[1], s.y[1], s.x[2], s.y[2]};
  }
  GuestMachine m;
};

TEST_F(GtePrecisePacket, GeometryCorrectionHandsTheGteSumsToTheRenderer) {
  gte_geometry_correction_set(1);
  const u64 drawn = pgxp_tri_ring_total();
  run_program();
  const Sums want = gte_sums();
  EXPECT_EQ(precise(), expected(want));
  // The sums are fractional, so the integer words alone could not give them.
  EXPECT_NE(want.x[0] & 0xFFFF, 0);
  // The triangle's record in the precision debug ring: each vertex from its
  // shadow, with the packet's address and the vertex words' places in it.
  PGXPTriangleRecord* ring = nullptr;
  u32 capacity = 0;
  pgxp_tri_ring(&ring, &capacity);
  auto newest = [&]() -> const PGXPTriangleRecord& { return ring[(pgxp_tri_ring_total() - 1) % capacity]; };
  ASSERT_EQ(pgxp_tri_ring_total(), drawn + 1);
  EXPECT_EQ(newest().sequence, drawn);
  EXPECT_EQ(newest().address, kPacketPhys);
  EXPECT_EQ(newest().command, 0x20);
  for (int i = 0; i < 3; ++i) {
    const u32 word = psx_guest_read_word(kPacket + 4 + 4 * i);
    EXPECT_EQ(newest().source[i], 2) << i;
    EXPECT_EQ(newest().word_index[i], i + 1) << i;
    EXPECT_EQ(newest().word[i], word) << i;
    EXPECT_EQ(newest().x[i], static_cast<s16>(word)) << i;
    EXPECT_EQ(newest().precise_x[i], want.x[i]) << i;
    EXPECT_EQ(newest().precise_y[i], want.y[i]) << i;
  }

  // With tracking off the same words come from the geometry-correction table.
  pgxp_set_enabled(0);
  for (u32 i = 0; i < 3; ++i) {
    int x = 0, y = 0;
    u16 z = 0;
    const u32 word = psx_guest_read_word(kPacket + 4 + 4 * i);
    EXPECT_EQ(pgxp_get_precise_vertex(kPacketPhys + 4 + 4 * i, word, static_cast<s16>(word),
                                      static_cast<s16>(word >> 16), &x, &y, &z),
              1);
    EXPECT_EQ(x, want.x[i]);
    EXPECT_EQ(y, want.y[i]);
  }
  send_packet();
  EXPECT_EQ(precise(), expected(want));
  ASSERT_EQ(pgxp_tri_ring_total(), drawn + 2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(newest().source[i], 1) << "from the correction table, vertex " << i;
  EXPECT_EQ(newest().pass, 0);
  // Drawn while a precision checkpoint is open, the record says so.
  pgxp_checkpoint_begin();
  send_packet();
  EXPECT_EQ(newest().sequence, drawn + 2);
  EXPECT_EQ(newest().pass, 1);
  EXPECT_EQ(newest().address, kPacketPhys);
  pgxp_checkpoint_rollback();
}

TEST_F(GtePrecisePacket, PreservedProjectionHandsTheDoubleFormula) {
  gte_geometry_correction_set(1);
  pgxp_set_preserve_projection(1);
  run_program();
  const Sums want = python_sums();
  EXPECT_EQ(precise(), expected(want));
  const Sums integer = gte_sums();
  EXPECT_NE(std::memcmp(&want, &integer, sizeof want), 0) << "the two forms should differ somewhere";
}

TEST_F(GtePrecisePacket, WithoutGeometryCorrectionNothingPreciseIsDrawn) {
  run_program();
  const std::vector<long long> p = precise();
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p[0], 0);
}

}  // namespace
