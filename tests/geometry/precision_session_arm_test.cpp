// Arming the precision switches at session start: the player's settings, the
// netplay switch, the culling veto, the four environment overrides and a
// mod's request, as one table of the twelve reported words and the switches
// that end up set.
#include <gtest/gtest.h>

#include <array>

#include "geometry/gte_enhancement_hooks.h"
#include "geometry/precision_shadow_hooks.h"
#include "geometry/session_geometry_hooks.h"
#include "gpu/gp0_execute.h"
#include "support/scoped_env.h"

namespace {

using test_support::ScopedEnv;

// Each row sets the environment variables and, if wanted, a mod's request, then arms a session and
// compares the reported words, the decisions and the live switches. The twelve words are the three
// settings, the four variables (-1 when unset), the request's three numbers, netplay and veto. In
// the rows, a variable that is set overrides the setting and the request, netplay drops the
// settings but keeps a request, and a request turns on geometry and texturing together. Culling
// needs geometry on and no veto. Arming consumes the request, so each row starts without one.
struct Row {
  const char* name;
  std::array<s32, 3> settings;  // geometry, texturing, CPU mode
  s32 netplay, veto;
  std::array<const char*, 4> env;  // geometry, texturing, CPU mode, culling (null: unset)
  std::array<int, 3> request;      // wanted, CPU mode, culling (wanted -1: no request made)
  std::array<s32, 12> words;
  std::array<s32, 4> decided;      // geometry, texturing, CPU mode, culling
};

// Null stands for a variable that is not set and reports -1, while an empty string counts as set
// and reports 0.
constexpr const char* U = nullptr;
const Row kRows[] = {
    {"nothing asked", {0, 0, 0}, 0, 0, {U, U, U, U}, {-1, 0, 0},
     {0, 0, 0, -1, -1, -1, -1, 0, 0, 0, 0, 0}, {0, 0, 0, 0}},
    {"the player's switches", {1, 1, 1}, 0, 0, {U, U, U, U}, {-1, 0, 0},
     {1, 1, 1, -1, -1, -1, -1, 0, 0, 0, 0, 0}, {1, 1, 1, 0}},
    {"netplay ignores the player's switches", {1, 1, 1}, 1, 0, {U, U, U, U}, {-1, 0, 0},
     {1, 1, 1, -1, -1, -1, -1, 0, 0, 0, 1, 0}, {0, 0, 0, 0}},
    {"a mod asking for culling: culling follows it", {0, 0, 0}, 0, 0, {U, U, U, U}, {1, 0, 1},
     {0, 0, 0, -1, -1, -1, -1, 1, 0, 1, 0, 0}, {1, 1, 0, 1}},
    {"PSX_PGXP_CULLING 0 with a mod asking for culling: off", {0, 0, 0}, 0, 0, {U, U, U, "0"}, {1, 0, 1},
     {0, 0, 0, -1, -1, -1, 0, 1, 0, 1, 0, 0}, {1, 1, 0, 0}},
    {"the veto keeps culling off", {0, 0, 0}, 0, 1, {U, U, U, "1"}, {1, 1, 1},
     {0, 0, 0, -1, -1, -1, 1, 1, 1, 1, 0, 1}, {1, 1, 1, 0}},
    {"the culling variable alone with geometry on", {1, 0, 0}, 0, 0, {U, U, U, "yes"}, {-1, 0, 0},
     {1, 0, 0, -1, -1, -1, 1, 0, 0, 0, 0, 0}, {1, 0, 0, 1}},
    {"the culling variable alone with geometry off", {0, 0, 0}, 0, 0, {U, U, U, "1"}, {-1, 0, 0},
     {0, 0, 0, -1, -1, -1, 1, 0, 0, 0, 0, 0}, {0, 0, 0, 0}},
    {"geometry variable 0 over a request: no culling either", {1, 0, 0}, 0, 0, {"0", U, U, U}, {1, 0, 1},
     {1, 0, 0, 0, -1, -1, -1, 1, 0, 1, 0, 0}, {0, 1, 0, 0}},
    {"variables yes and 1 switch on", {0, 0, 0}, 0, 0, {"yes", "1", "yes", U}, {-1, 0, 0},
     {0, 0, 0, 1, 1, 1, -1, 0, 0, 0, 0, 0}, {1, 1, 1, 0}},
    {"variables 0 switch the player's switches off", {1, 1, 1}, 0, 0, {"0", "0", "0", "0"}, {-1, 0, 0},
     {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0}},
    {"an empty variable is off", {1, 0, 0}, 0, 0, {"", U, U, U}, {-1, 0, 0},
     {1, 0, 0, 0, -1, -1, -1, 0, 0, 0, 0, 0}, {0, 0, 0, 0}},
    {"a request not wanted carries no flags", {0, 0, 0}, 0, 0, {U, U, U, U}, {0, 1, 1},
     {0, 0, 0, -1, -1, -1, -1, 0, 0, 0, 0, 0}, {0, 0, 0, 0}},
    {"a request in a netplay session", {0, 0, 0}, 1, 0, {U, U, U, U}, {1, 1, 0},
     {0, 0, 0, -1, -1, -1, -1, 1, 1, 0, 1, 0}, {1, 1, 1, 0}},
};

class PgxpSessionArmTest : public ::testing::Test {
 protected:
  // The switches are global and outlive a test. The session reset drops a pending request, and the
  // calls after it put the individual switches back.
  void TearDown() override {
    psx_pgxp_session_reset();
    pgxp_set_culling(0);
    pgxp_set_cpu_mode(0);
    pgxp_set_tolerance(kPgxpDefaultTolerance);
    pgxp_set_position_fallback(1);
    pgxp_set_preserve_projection(0);
    gte_geometry_correction_set(0);
    gpu_texture_correction_set(0);
  }
};

TEST_F(PgxpSessionArmTest, DecisionsAndReportedWords) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    // The four variables must be in place before arming. They are scoped to one pass of the loop,
    // so a row does not inherit the values of the row before it.
    ScopedEnv geometry("PSX_GEOMETRY_CORRECTION", r.env[0]);
    ScopedEnv texturing("PSX_PERSPECTIVE_TEXTURING", r.env[1]);
    ScopedEnv cpu_mode("PSX_PGXP_CPU_MODE", r.env[2]);
    ScopedEnv culling("PSX_PGXP_CULLING", r.env[3]);
    // -1 makes no call. That differs from a wanted of 0, which is a call whose flags must then be
    // reported as 0.
    if (r.request[0] >= 0) pgxp_mod_request(r.request[0], r.request[1], r.request[2]);
    // Fallback 0 and preserve projection 1 are the opposite of what TearDown restores, so the
    // checks below show that arming passes them on.
    PsxPgxpSessionRequest req{r.settings[0], r.settings[1], r.settings[2], 0.25f, 0, 1, r.netplay, r.veto};
    PsxPgxpSessionResult res{};
    psx_pgxp_session_arm(&req, &res);
    // The twelve words are read as one array from the first, so the result's fields must stay s32
    // and in this order.
    const s32* words = &res.setting_geometry;
    for (int i = 0; i < 12; ++i) EXPECT_EQ(words[i], r.words[i]) << "word " << i;
    // The result and the live switches are compared with the same column: a decision must be both
    // reported and carried out.
    EXPECT_EQ(res.geometry_correction, r.decided[0]);
    EXPECT_EQ(res.perspective_texturing, r.decided[1]);
    EXPECT_EQ(res.cpu_mode, r.decided[2]);
    EXPECT_EQ(res.culling, r.decided[3]);
    EXPECT_EQ(gte_geometry_correction_enabled(), r.decided[0]);
    EXPECT_EQ(gpu_texture_correction_enabled(), r.decided[1]);
    EXPECT_EQ(pgxp_cpu_mode(), r.decided[2]);
    EXPECT_EQ(pgxp_culling(), r.decided[3]);
    EXPECT_EQ(pgxp_tolerance(), 0.25f);
    EXPECT_EQ(pgxp_position_fallback(), 0);
    EXPECT_EQ(pgxp_preserve_projection(), 1);
    EXPECT_EQ(pgxp_mod_requested(nullptr, nullptr), 0) << "arming takes the request";
  }
}

TEST_F(PgxpSessionArmTest, ModRequestIsHeldUntilTakenOrTheSessionEnds) {
  pgxp_mod_request(1, 1, 0);
  int cpu = -1, culling = -1;
  // Asking leaves the request in place. Taking it, below, returns the same flags and clears it.
  EXPECT_EQ(pgxp_mod_requested(&cpu, &culling), 1);
  EXPECT_EQ(cpu, 1);
  EXPECT_EQ(culling, 0);
  EXPECT_EQ(pgxp_mod_request_take(&cpu, &culling), 1);
  EXPECT_EQ(pgxp_mod_requested(&cpu, &culling), 0);
  pgxp_mod_request(1, 0, 1);
  // Ending the session drops a request that arming never took. The null outputs below show that
  // the question can be asked without the flags.
  psx_pgxp_session_reset();
  EXPECT_EQ(pgxp_mod_requested(nullptr, nullptr), 0);
  PsxPgxpSessionResult res{};
  psx_pgxp_session_arm(nullptr, &res);  // no settings: all off
  EXPECT_EQ(res.armed, 0);
  // A null result must be accepted as well; the call only has to return.
  psx_pgxp_session_arm(nullptr, nullptr);
}

}  // namespace
