// VR pose maths: OpenXR poses into the guest's fixed-point render pose and
// into relative transforms, checked on the defining cases, at the edges of
// every accepted range and against a numpy evaluation of random poses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "render_gl/vr_pose.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

// Quaternions are stored x, y, z, w, so the identity has its 1 last.
const double kId[4] = {0, 0, 0, 1};
const double kZero[3] = {0, 0, 0};
const double kQuarterPi = 0.78539816339744830962;

struct ViewArgs {
  double qr[4] = {0, 0, 0, 1};
  double pr[3] = {0, 0, 0};
  double qe[4] = {0, 0, 0, 1};
  double pe[3] = {0, 0, 0};
  // Angles in radians, in the order left, right, up, down; left and down are negative, so this
  // default is symmetric about the view axis.
  double fov[4] = {-kQuarterPi, kQuarterPi, kQuarterPi, -kQuarterPi};
  int w = 512, h = 256;
  double scale = 1000;
  // The reference pose goes first and the eye second. vr_pose_to_transform is called the other way
  // round further down, so keep the two orders apart.
  int call(PSXRenderPose* out) const { return vr_pose_to_view(qr, pr, qe, pe, fov, w, h, out, scale); }
};

TEST(VrPose, DefiningCases) {
  struct Case {
    const char* what;
    double pe[3];
    // Expected translation in guest units at the default scale of 1000: 0.032 m gives 32. The
    // halves are exact in binary: -0.0625 gives -62.5 and so -63, while 0.1875 gives 187.5,
    // flipped in y to -187.5 and so -188.
    s32 t[3];
  } cases[] = {
      {"eye 0.032 m right", {0.032, 0, 0}, {32, 0, 0}},
      {"eye 1 m up: y flips", {0, 1, 0}, {0, -1000, 0}},
      {"eye 1 m forward (-z)", {0, 0, -1}, {0, 0, 1000}},
      {"halves round away from zero", {-0.0625, 0.1875, 0}, {-63, -188, 0}},
  };
  for (const Case& c : cases) {
    ViewArgs a;
    std::memcpy(a.pe, c.pe, sizeof(a.pe));
    PSXRenderPose p{};
    ASSERT_EQ(a.call(&p), 1) << c.what;
    // The pose starts zeroed, so the size must have been filled in by the call.
    EXPECT_EQ(p.struct_size, 76u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(p.translation[i], c.t[i]) << c.what << " component " << i;
      // Rotation entries are fixed point with 4096 as 1.0.
      for (int j = 0; j < 3; ++j) EXPECT_EQ(p.rotation[i][j], i == j ? 4096 : 0) << c.what;
    }
    EXPECT_EQ(p.projection_mode, 1u);
    EXPECT_EQ(p.reference_h, 0u);
    // 16.16 fixed point: 512 / (tan 45 + tan 45) = 256, and 256 * 65536 = 16777216.
    EXPECT_EQ(p.viewport_w, 16777216);  // fx 256.0 for 512 pixels over +-45 degrees
    EXPECT_EQ(p.viewport_h, 8388608);   // fy 128.0 for 256 pixels
    EXPECT_EQ(p.offset_x, 0);
    EXPECT_EQ(p.offset_y, 0);
  }
  // A quarter turn of the eye about the vertical axis (yaw left in OpenXR):
  // its x axis maps to the guest's z axis.
  ViewArgs a;
  // A quaternion holds the half angle: for 90 degrees about y, both y and w are sin 45 = cos 45 =
  // sqrt(0.5).
  a.qe[1] = std::sqrt(0.5);
  a.qe[3] = std::sqrt(0.5);
  PSXRenderPose p{};
  ASSERT_EQ(a.call(&p), 1);
  // Columns are the eye's axes in the guest frame: column 0 is (0, 0, 4096), the guest's +z. A
  // transposed result would swap the signs of the two off-diagonal entries and fail.
  const s32 expect[3][3] = {{0, 0, -4096}, {0, 4096, 0}, {4096, 0, 0}};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_EQ(p.rotation[i][j], expect[i][j]) << i << "," << j;
  }
}

TEST(VrPose, EdgesOfEveryRange) {
  struct Case {
    const char* what;
    // Changes an otherwise valid set of arguments, so the outcome depends on the edit alone.
    // Lambdas here must not capture, or they would not convert to this pointer type.
    void (*edit)(ViewArgs&);
    int result;
  } cases[] = {
      {"squared norm 0.4", [](ViewArgs& a) { a.qe[3] = std::sqrt(0.4); }, 0},
      {"squared norm 1.6", [](ViewArgs& a) { a.qr[3] = std::sqrt(1.6); }, 0},
      {"squared norm 0.5", [](ViewArgs& a) { a.qe[3] = std::sqrt(0.5); }, 1},
      {"squared norm 1.5", [](ViewArgs& a) { a.qe[3] = std::sqrt(1.5); }, 1},
      {"norm 0.9 normalised", [](ViewArgs& a) { a.qe[3] = 0.9; }, 1},
      {"width 1024", [](ViewArgs& a) { a.w = 1024; }, 1},
      {"width 1025", [](ViewArgs& a) { a.w = 1025; }, 0},
      {"width 0", [](ViewArgs& a) { a.w = 0; }, 0},
      {"height 512", [](ViewArgs& a) { a.h = 512; }, 1},
      {"height 513", [](ViewArgs& a) { a.h = 513; }, 0},
      {"scale 1", [](ViewArgs& a) { a.scale = 1; }, 1},
      {"scale 0.999", [](ViewArgs& a) { a.scale = 0.999; }, 0},
      {"scale 65536", [](ViewArgs& a) { a.scale = 65536; a.pe[0] = 0.5; }, 1},
      {"scale 65537", [](ViewArgs& a) { a.scale = 65537; }, 0},
      {"angle 1.559", [](ViewArgs& a) { a.fov[1] = 1.559; }, 1},
      {"angle 1.56", [](ViewArgs& a) { a.fov[1] = 1.56; }, 0},
      {"angle -1.56", [](ViewArgs& a) { a.fov[3] = -1.56; }, 0},
      {"horizontal tangents 0.05 apart", [](ViewArgs& a) { a.fov[0] = 0; a.fov[1] = std::atan(0.05); }, 0},
      {"horizontal tangents 0.051 apart", [](ViewArgs& a) { a.fov[0] = 0; a.fov[1] = std::atan(0.051); }, 1},
      {"vertical tangents reversed", [](ViewArgs& a) { a.fov[2] = -0.5; a.fov[3] = 0.5; }, 0},
      {"centre offset beyond 32767", [](ViewArgs& a) {
         // Both angles are under the angle limit and their tangents, about 48.08 and 48.31, are
         // more than 0.05 apart, so those checks pass. The narrow, far off-axis view is what
         // pushes the centre out of range.
         a.w = 1024;
         a.fov[0] = 1.55;
         a.fov[1] = 1.5501;
       }, 0},
      {"translation 65536", [](ViewArgs& a) { a.pe[0] = 65.536; }, 1},
      {"translation beyond 65536", [](ViewArgs& a) { a.pe[0] = 65.537; }, 0},
      {"NaN position", [](ViewArgs& a) { a.pr[1] = std::numeric_limits<double>::quiet_NaN(); }, 0},
      {"infinite orientation", [](ViewArgs& a) { a.qr[0] = std::numeric_limits<double>::infinity(); }, 0},
      {"NaN angle", [](ViewArgs& a) { a.fov[2] = std::numeric_limits<double>::quiet_NaN(); }, 0},
      {"infinite scale", [](ViewArgs& a) { a.scale = std::numeric_limits<double>::infinity(); }, 0},
  };
  for (const Case& c : cases) {
    ViewArgs a;
    c.edit(a);
    PSXRenderPose p;
    // A recognisable fill shows any byte written by a refused call, which a zeroed pose could
    // hide.
    std::memset(&p, 0xAB, sizeof(p));
    PSXRenderPose untouched;
    std::memset(&untouched, 0xAB, sizeof(untouched));
    EXPECT_EQ(a.call(&p), c.result) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(std::memcmp(&p, &untouched, sizeof(p)), 0) << c.what;
    }
  }
  ViewArgs a;
  EXPECT_EQ(vr_pose_to_view(a.qr, a.pr, a.qe, a.pe, a.fov, a.w, a.h, nullptr, a.scale), 0);
  EXPECT_EQ(vr_pose_to_view(nullptr, a.pr, a.qe, a.pe, a.fov, a.w, a.h, nullptr, a.scale), 0);

  double m[9], t[3];
  std::memset(m, 0, sizeof(m));
  // At scale 1000 this is 65537 units, just over the limit; at scale 1 it is only 65.537 and is
  // accepted below.
  const double far_pos[3] = {65.537, 0, 0};
  const double tiny_q[4] = {0, 0, 0, std::sqrt(0.4)};
  EXPECT_EQ(vr_pose_to_transform(kId, far_pos, kId, kZero, m, t, 1000), 0);
  EXPECT_EQ(vr_pose_to_transform(tiny_q, kZero, kId, kZero, m, t, 1000), 0);
  EXPECT_EQ(vr_pose_to_transform(kId, kZero, kId, kZero, m, t, 0.5), 0);
  EXPECT_EQ(vr_pose_to_transform(kId, kZero, kId, kZero, nullptr, t, 1), 0);
  for (double v : m) EXPECT_EQ(v, 0.0);  // refusals wrote nothing
  EXPECT_EQ(vr_pose_to_transform(kId, far_pos, kId, kZero, m, t, 1), 1);
  // The transform's translation stays a double and is not rounded to whole units as the view's is.
  EXPECT_DOUBLE_EQ(t[0], 65.537);
}

// Random unit-ish quaternion (squared norm 0.6..1.4) and position.
void random_pose(std::mt19937_64& rng, double q[4], double p[3]) {
  // The squared norms stay inside the accepted 0.5 to 1.5, so no pose is refused for its
  // quaternion.
  std::uniform_real_distribution<double> u(-1, 1), n2(0.6, 1.4), pos(-2, 2);
  double len = 0;
  // Redraws a quaternion too close to zero, since its squared length is the divisor in the scaling
  // below.
  do {
    len = 0;
    for (int i = 0; i < 4; ++i) {
      q[i] = u(rng);
      len += q[i] * q[i];
    }
  } while (len < 1e-3);
  // Multiplying by k turns the squared length len into the drawn value, because k * k * len equals
  // it.
  const double k = std::sqrt(n2(rng) / len);
  for (int i = 0; i < 4; ++i) q[i] *= k;
  for (int i = 0; i < 3; ++i) p[i] = pos(rng);
}

TEST(VrPose, MatchesNumpyOnRandomPoses) {
  test_support::TempDir dir("vr-pose");
  ASSERT_FALSE(dir.path().empty());
  std::mt19937_64 rng(20261214);
  std::uniform_real_distribution<double> sc(1, 20000);
  constexpr int kPoses = 300;
  std::vector<std::vector<double>> inputs;
  std::ofstream in(dir.str("poses.txt"));
  // Seventeen significant digits bring a double back exactly, so the script works on the same
  // inputs as the code under test.
  in.precision(17);
  for (int i = 0; i < kPoses; ++i) {
    // Layout: 0-3 and 4-6 are pose A's quaternion and position, 7-10 and 11-13 pose B's, 14 the
    // scale.
    std::vector<double> v(15);
    random_pose(rng, &v[0], &v[4]);
    random_pose(rng, &v[7], &v[11]);
    v[14] = sc(rng);
    for (double x : v) in << x << ' ';
    in << '\n';
    inputs.push_back(v);
  }
  // Flushes the file before the script reads it.
  in.close();
  ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, test_paths::source_dir() + "/render_gl/vr_pose_reference.py",
                                     dir.str("poses.txt")},
                                    dir.path() / "expected.txt"),
            0);
  std::istringstream expected(test_files::read_text(dir.path() / "expected.txt"));
  const double fov[4] = {-0.9, 0.8, 0.7, -0.75};
  int compared = 0, views = 0;
  for (const std::vector<double>& v : inputs) {
    // Nine matrix entries row by row, then three translation components.
    double e[12];
    for (double& x : e) ASSERT_TRUE(expected >> x);
    double m[9], t[3];
    // Positions can differ by up to 4 m per axis, so at scales near 20000 some translations pass
    // 65536 and must be refused.
    const bool in_range = std::fabs(e[9]) <= 65536 && std::fabs(e[10]) <= 65536 && std::fabs(e[11]) <= 65536;
    ASSERT_EQ(vr_pose_to_transform(&v[0], &v[4], &v[7], &v[11], m, t, v[14]), in_range ? 1 : 0);
    // Skipping is possible only after all twelve expected values are read, or later poses would be
    // compared with the wrong results.
    if (!in_range) continue;
    ++compared;
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(m[k], e[k], 1e-9) << "pose " << compared;
    // The tolerance grows with the value: 1e-9 up to 1, but 5e-5 at 50000.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(t[k], e[9 + k], 1e-9 * std::max(1.0, std::fabs(e[9 + k])));
    // The view is the same transform of the eye (A) in the reference (B) frame, rounded.
    PSXRenderPose p{};
    ASSERT_EQ(vr_pose_to_view(&v[7], &v[11], &v[0], &v[4], fov, 640, 480, &p, v[14]), 1);
    ++views;
    // Rounds the magnitude and then restores the sign, so -62.5 becomes -63.
    auto away = [](double x) { return static_cast<s32>(std::copysign(std::floor(std::fabs(x) + 0.5), x)); };
    for (int k = 0; k < 9; ++k) EXPECT_EQ(p.rotation[k / 3][k % 3], away(e[k] * 4096)) << "pose " << compared;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(p.translation[k], away(e[9 + k])) << "pose " << compared;
  }
  // Keeps the test from passing with most poses skipped: over 150 of the 300 must be compared.
  EXPECT_GT(compared, kPoses / 2);
  EXPECT_EQ(views, compared);
}

}  // namespace
