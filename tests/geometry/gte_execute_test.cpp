// gte_execute on the CPU context: canonical write-back, the projection hook,
// the latency charge and the stop on a function code the engine lacks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/cycles.h"
#include "geometry/gte.h"
#include "gte_state_compare.h"

namespace {

using gte_test::xy;

constexpr u32 SF = 1u << 19;

CPUState zero_cpu() {
  CPUState c;
  std::memset(&c, 0, sizeof c);
  return c;
}

// Identity rotation, H = 0x200, screen centre (160, 120), V0 = (100, -50,
// 0x400): projects to (210, 95) with IR0 = 0x810.
CPUState projection_cpu() {
  CPUState c = zero_cpu();
  gte_write_ctrl(&c, GTE_C_RT11RT12, 0x1000);
  gte_write_ctrl(&c, GTE_C_RT22RT23, 0x1000);
  gte_write_ctrl(&c, GTE_C_RT33, 0x1000);
  gte_write_ctrl(&c, GTE_C_H, 0x200);
  gte_write_ctrl(&c, GTE_C_OFX, 160 << 16);
  gte_write_ctrl(&c, GTE_C_OFY, 120 << 16);
  gte_write_ctrl(&c, GTE_C_DQA, 0x100);
  gte_write_ctrl(&c, GTE_C_DQB, 0x10000);
  gte_write_data(&c, GTE_D_VXY0, xy(100, -50));
  gte_write_data(&c, GTE_D_VZ0, 0x400);
  return c;
}

TEST(GteExecute, WritesBackCanonicalWords) {
  CPUState c = projection_cpu();
  c.gte_ctrl[GTE_C_FLAG] = 0xFFFFF000;  // cleared by the command
  gte_execute(&c, SF | GTE_OP_RTPS);
  const struct { u32 reg, want; } data[] = {
      {GTE_D_SXY2, xy(210, 95)}, {GTE_D_SXYP, xy(210, 95)}, {GTE_D_SZ3, 0x400}, {GTE_D_IR0, 0x810},
      {GTE_D_IR1, 100},          {GTE_D_IR2, 0xFFFFFFCE},    {GTE_D_IR3, 0x400}, {GTE_D_MAC0, 0x810000},
      {GTE_D_MAC2, 0xFFFFFFCE},  {GTE_D_IRGB, 0x2000},       {GTE_D_ORGB, 0x2000}, {GTE_D_LZCR, 32},
  };
  for (const auto& d : data) EXPECT_EQ(c.gte_data[d.reg], d.want) << "data " << d.reg;
  EXPECT_EQ(c.gte_ctrl[GTE_C_FLAG], 0u);
  EXPECT_EQ(c.gte_ctrl[GTE_C_RT33], 0x1000u);

  // Words left out of canonical form by an older writer come back canonical.
  CPUState n = zero_cpu();
  n.gte_ctrl[GTE_C_H] = 0x0000FFFF;
  n.gte_data[GTE_D_IR1] = 0x00018000;
  n.gte_data[GTE_D_SXYP] = 0x12345678;
  gte_execute(&n, GTE_OP_NCLIP);
  EXPECT_EQ(n.gte_ctrl[GTE_C_H], 0xFFFFFFFFu);
  EXPECT_EQ(n.gte_data[GTE_D_IR1], 0xFFFF8000u);
  EXPECT_EQ(n.gte_data[GTE_D_SXYP], n.gte_data[GTE_D_SXY2]);
}

// Every command on the CPU context leaves exactly the words that a whole
// unpack, the command on the unpacked state and a canonical write-back leave,
// also from files that break every canonical rule and with every command-word
// option, so a command that moves only part of the file moves enough of it.
TEST(GteExecute, EachCommandMatchesTheWholeUnpackedFile) {
  using namespace Trelvan::GTE;
  const struct {
    u32 code;
    void (*run)(GTEState*, unsigned);
  } rows[] = {
      {GTE_OP_RTPS, gte_rtps},   {GTE_OP_NCLIP, gte_nclip}, {GTE_OP_OP, gte_op},       {GTE_OP_DPCS, gte_dpcs},
      {GTE_OP_INTPL, gte_intpl}, {GTE_OP_MVMVA, gte_mvmva}, {GTE_OP_NCDS, gte_ncds},   {GTE_OP_CDP, gte_cdp},
      {GTE_OP_NCDT, gte_ncdt},   {GTE_OP_NCCS, gte_nccs},   {GTE_OP_CC, gte_cc},       {GTE_OP_NCS, gte_ncs},
      {GTE_OP_NCT, gte_nct},     {GTE_OP_SQR, gte_sqr},     {GTE_OP_DPCL, gte_dpcl},   {GTE_OP_DPCT, gte_dpct},
      {GTE_OP_AVSZ3, gte_avsz3}, {GTE_OP_AVSZ4, gte_avsz4}, {GTE_OP_RTPT, gte_rtpt},   {GTE_OP_GPF, gte_gpf},
      {GTE_OP_GPL, gte_gpl},     {GTE_OP_NCCT, gte_ncct},
  };
  u32 seed = 0x2545F491u;
  auto next = [&seed] {
    seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
    return seed;
  };
  psx_cycles_reset_for_boot();
  for (const auto& r : rows) {
    for (u32 round = 0; round < 64; ++round) {
      // Even rounds: any word; odd rounds: small values, so results land
      // inside the ranges as often as on their edges.
      CPUState c = zero_cpu();
      for (u32 i = 0; i < 32; ++i) {
        c.gte_data[i] = (round & 1) ? next() >> (16 + next() % 16) : next();
        c.gte_ctrl[i] = (round & 1) ? next() >> (16 + next() % 16) : next();
        if ((round & 1) && (next() & 1)) c.gte_data[i] = ~c.gte_data[i];
      }
      // sf, lm and the MVMVA selectors from the random bits.
      const u32 command = r.code | (next() & 0x01F8FC00u);
      GTEState s;
      gte_unpack(&c, &s);
      r.run(&s, command);
      CPUState want = c;
      gte_pack(&want, &s);
      gte_execute(&c, command);
      for (u32 i = 0; i < 32; ++i) {
        ASSERT_EQ(c.gte_data[i], want.gte_data[i]) << "code 0x" << std::hex << r.code << " data " << std::dec << i;
        ASSERT_EQ(c.gte_ctrl[i], want.gte_ctrl[i]) << "code 0x" << std::hex << r.code << " ctrl " << std::dec << i;
      }
    }
  }
}

TEST(GteExecute, ChargesTheCommandLatency) {
  const struct { u32 command, cycles; } rows[] = {
      {GTE_OP_RTPS, 14}, {GTE_OP_NCLIP, 7}, {GTE_OP_MVMVA, 7}, {GTE_OP_NCDT, 43}, {GTE_OP_RTPT, 22}, {GTE_OP_GPL, 4},
  };
  psx_cycles_reset_for_boot();
  CPUState c = zero_cpu();
  for (const auto& r : rows) {
    gte_execute(&c, r.command);
    EXPECT_EQ(c.gte_ready_cycle - psx_get_cycle_count(), r.cycles) << "command " << r.command;
  }
}

int s_hook_calls = 0;
int s_hook_result = 0;
u32 s_hook_command = 0;

int test_projection_hook(CPUState* cpu, u32 command) {
  ++s_hook_calls;
  s_hook_command = command;
  cpu->gte_ctrl[GTE_C_TRX] = 10;  // moves the projected point 5 pixels right
  return s_hook_result;
}

TEST(GteExecute, ProjectionHookMayReplaceTheTransformForOneCommand) {
  g_psx_projection_command = test_projection_hook;
  for (int restore : {1, 0}) {
    SCOPED_TRACE(restore);
    s_hook_calls = 0, s_hook_result = restore;
    CPUState c = projection_cpu();
    gte_execute(&c, SF | GTE_OP_RTPS);
    EXPECT_EQ(s_hook_calls, 1);
    EXPECT_EQ(s_hook_command, SF | GTE_OP_RTPS);
    EXPECT_EQ(c.gte_data[GTE_D_SXY2], xy(215, 95));
    EXPECT_EQ(c.gte_ctrl[GTE_C_TRX], restore ? 0u : 10u);
  }
  s_hook_calls = 0;
  CPUState c = projection_cpu();
  gte_execute(&c, GTE_OP_NCLIP);
  gte_execute(&c, SF | GTE_OP_MVMVA);
  EXPECT_EQ(s_hook_calls, 0);  // only projection commands are offered
  gte_execute(&c, SF | GTE_OP_RTPT);
  EXPECT_EQ(s_hook_calls, 1);
  g_psx_projection_command = nullptr;
}

TEST(GteExecute, ReplaySectionsComputeTheSameRegisters) {
  CPUState a = projection_cpu();
  CPUState b = projection_cpu();
  gte_execute(&a, SF | GTE_OP_RTPT);
  ASSERT_EQ(gte_replay_side_effects_begin(), 1);
  gte_execute(&b, SF | GTE_OP_RTPT);
  gte_replay_side_effects_end();
  EXPECT_EQ(std::memcmp(a.gte_data, b.gte_data, sizeof a.gte_data), 0);
  EXPECT_EQ(std::memcmp(a.gte_ctrl, b.gte_ctrl, sizeof a.gte_ctrl), 0);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(GteExecuteDeathTest, UnknownFunctionCodeStopsThroughTheCrashPath) {
  char dir_template[] = "/tmp/gte_fault_XXXXXX";
  const char* dir = mkdtemp(dir_template);
  ASSERT_NE(dir, nullptr);
  const struct { u32 command; const char* message; } rows[] = {
      {0x00000000, "GTE unknown command 0x00 (word 0x00000000)"},
      {0x00080002, "GTE unknown command 0x02 (word 0x00080002)"},
      {0x0000003C, "GTE unknown command 0x3C (word 0x0000003C)"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.message);
    const std::string crash = std::string(dir) + "/psx_crash.txt";
    std::remove(crash.c_str());
    EXPECT_EXIT(
        {
          if (chdir(dir) != 0) _exit(3);
          CPUState c = zero_cpu();
          gte_execute(&c, r.command);
          _exit(0);
        },
        testing::ExitedWithCode(1), "GTE unknown command");
    EXPECT_EQ(read_file(crash), std::string(r.message) + "\n");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
