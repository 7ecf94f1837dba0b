// Widescreen helpers beside the primitive transforms: the thirds anchor, UI
// grouping, and the widened view angle and cone checked against an
// independent python3 evaluation of the same formulas.
#include "gpu/gpu_widescreen.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

// Declared by hand because standard headers need not declare it; run_python passes it on so the
// python3 child inherits this process's environment.
extern char** environ;

namespace {

TEST(WsUiAnchor, ThirdsOfTheScreen) {
  struct Row { int x, w, W, want; };
  // The sum 6x + 3w is six times the item's centre, so it is compared with 2W and 4W without
  // dividing. For {150, 20, 320} it is 900 + 60 = 960, between 640 and 1280, which gives the
  // centre anchor W/2 = 160.
  const Row rows[] = {
      {0, 20, 320, 0},    {150, 20, 320, 160}, {300, 20, 320, 320},
      // 6x + 3w = 2W exactly is the centre third; one below is the left.
      {100, 0, 300, 150}, {99, 1, 300, 0},
      // 6x + 3w = 4W exactly is still the centre; one above is the right.
      {200, 0, 300, 150}, {199, 3, 300, 300},
  };
  for (const Row& r : rows) EXPECT_EQ(ws_ui_anchor_for_bounds(r.x, r.w, r.W), r.want) << r.x << "," << r.w;
}

// The trailing -7 and 99 are starting values for anchor and group that no expected result equals,
// so a call that writes nothing can be told from one that assigns.
WsUiGroupItem item(u32 key, s32 x, s32 w, s32 y, s32 h) { return WsUiGroupItem{key, x, w, y, h, -7, 99}; }

// Groups of a first and third item with an unrelated item between them, so
// list-neighbour joining cannot link them.
struct GroupRow { const char* what; WsUiGroupItem a, b; bool joined; };

TEST(WsUiGroup, JoinRulesAtTheirEdges) {
  // Its key is unique and it lies hundreds of units from both other items, so it must stay alone
  // in group 1 and cannot act as a bridge between them.
  const WsUiGroupItem far = item(77, 1000, 4, 1000, 4);
  // Gaps run from the end of one item to the start of the next: y 14 - (0 + 10) = 4 joins and 15 -
  // 10 = 5 does not. The shared-key rows sit at y 200, which shows that this rule ignores vertical
  // distance.
  const GroupRow rows[] = {
      {"x overlap, vertical gap 4", item(1, 0, 10, 0, 10), item(2, 5, 10, 14, 10), true},
      {"x overlap, vertical gap 5", item(1, 0, 10, 0, 10), item(2, 5, 10, 15, 10), false},
      {"x touching only", item(1, 0, 10, 0, 10), item(2, 10, 10, 12, 10), false},
      {"same key 24 apart", item(5, 0, 10, 0, 10), item(5, 34, 10, 200, 10), true},
      {"same key 25 apart", item(5, 0, 10, 0, 10), item(5, 35, 10, 200, 10), false},
      {"other key 24 apart", item(5, 0, 10, 0, 10), item(6, 34, 10, 200, 10), false},
  };
  for (const GroupRow& r : rows) {
    WsUiGroupItem items[3] = {r.a, far, r.b};
    ws_ui_group_assign(items, 3, 320, 0, 0);
    EXPECT_EQ(items[0].group, 0u) << r.what;
    EXPECT_EQ(items[1].group, 1u) << r.what;
    // A group is named by its lowest item index, so the third item reports 0 when joined and its
    // own index 2 otherwise.
    EXPECT_EQ(items[2].group, r.joined ? 0u : 2u) << r.what;
  }
}

TEST(WsUiGroup, ListNeighboursJoinWithinBothGaps) {
  struct Row { WsUiGroupItem b; bool joined; };
  // The keys differ and the x ranges do not overlap, so being next to each other in the list is
  // the only rule left that can join these pairs.
  const Row rows[] = {
      {item(2, 34, 10, 14, 10), true},   // gaps 24 and 4
      {item(2, 35, 10, 14, 10), false},  // horizontal gap 25
      {item(2, 34, 10, 15, 10), false},  // vertical gap 5
  };
  for (const Row& r : rows) {
    WsUiGroupItem items[2] = {item(1, 0, 10, 0, 10), r.b};
    ws_ui_group_assign(items, 2, 320, 0, 0);
    EXPECT_EQ(items[1].group, r.joined ? 0u : 1u) << r.b.x << "," << r.b.y;
  }
}

TEST(WsUiGroup, RootIsSmallestIndexAndAnchorUsesGroupRange) {
  // Item 2 joins 0 through a shared key, item 3 joins 2 as its neighbour:
  // all share root 0 and the range [0, 320) whose centre is 160.
  WsUiGroupItem items[4] = {item(9, 0, 10, 0, 10), item(1, 150, 10, 100, 10), item(9, 30, 10, 200, 10),
                            item(3, 60, 260, 205, 5)};
  ws_ui_group_assign(items, 4, 320, 0, 0);
  for (int i : {0, 2, 3}) {
    EXPECT_EQ(items[i].group, 0u) << i;
    EXPECT_EQ(items[i].anchor, 160) << i;  // 3 x 320 + 0 = 960 <= 4W: centre
  }
  // Item 1 lies between the linked items in the list but is 140 from item 0 and 110 from item 2
  // horizontally. It overlaps item 3 in x, yet the vertical gap is 205 - 110 = 95, so it stays
  // alone.
  EXPECT_EQ(items[1].group, 1u);
  EXPECT_EQ(items[1].anchor, 160);

  // The gap of 270 keeps these apart, so each is anchored by its own range: 30 is below 640 for
  // the left, and 1680 + 90 = 1770 is above 1280 for the right.
  WsUiGroupItem left[2] = {item(1, 0, 10, 0, 10), item(2, 280, 30, 0, 10)};
  ws_ui_group_assign(left, 2, 320, 0, 0);
  EXPECT_EQ(left[0].anchor, 0);
  EXPECT_EQ(left[1].anchor, 320);

  // The copies carry the groups and anchors of the first call, which this call must overwrite.
  // With the last argument set, the anchor is the middle of the group's range instead of a screen
  // third, as in (150 + 160) / 2 = 155.
  WsUiGroupItem in_place[4] = {items[0], items[1], items[2], items[3]};
  ws_ui_group_assign(in_place, 4, 320, 0, 1);
  EXPECT_EQ(in_place[0].anchor, 160);  // group [0, 320)
  EXPECT_EQ(in_place[1].anchor, 155);  // own [150, 160)
}

TEST(WsUiGroup, DenseAndRefusals) {
  WsUiGroupItem items[3] = {item(1, 0, 10, 0, 10), item(1, 5, 10, 5, 10), item(1, 300, 10, 0, 10)};
  // With the fourth argument set, even items 0 and 1, which overlap and share a key, stay
  // separate. Each gets 321 / 2 = 160 rounded down, including the item at x 300 that the thirds
  // rule would send right.
  ws_ui_group_assign(items, 3, 321, 1, 0);
  for (u32 i = 0; i < 3; i++) {
    EXPECT_EQ(items[i].group, i);
    EXPECT_EQ(items[i].anchor, 160);
  }
  WsUiGroupItem untouched = item(1, 0, 10, 0, 10);
  // A zero width, a zero or negative count and a null array must each return without touching the
  // item, so the starting values survive all four calls.
  ws_ui_group_assign(&untouched, 1, 0, 0, 0);
  ws_ui_group_assign(&untouched, 0, 320, 0, 0);
  ws_ui_group_assign(&untouched, -1, 320, 0, 0);
  ws_ui_group_assign(nullptr, 1, 320, 0, 0);
  EXPECT_EQ(untouched.anchor, -7);
  EXPECT_EQ(untouched.group, 99u);
}

// Angles count 4096 to the turn, so 1024 is a quarter turn, where the tangent has no finite value;
// results are held at 1023. A margin of zero or less returns the angle as given, even outside that
// range.
TEST(WsWidenAngle, FixedCases) {
  EXPECT_EQ(psx_ws_widen_angle_q12(0, 50), 0);
  EXPECT_EQ(psx_ws_widen_angle_q12(1024, 50), 1023);
  EXPECT_EQ(psx_ws_widen_angle_q12(5000, 50), 1023);
  EXPECT_EQ(psx_ws_widen_angle_q12(1023, 50), 1023);
  for (int a : {-5, 1, 300, 1023, 4000}) {
    EXPECT_EQ(psx_ws_widen_angle_q12(a, 0), a);
    EXPECT_EQ(psx_ws_widen_angle_q12(a, -3), a);
  }
  // The tangent is scaled by (53 + 160) / 160, which takes 300 to about 380.
  EXPECT_GT(psx_ws_widen_angle_q12(300, 53), 300);
}

TEST(WsAspectCone, Refusals) {
  // A point straight ahead along +x is inside; every refusal gives 0.
  EXPECT_EQ(psx_ws_aspect_cone_contains(100, 0, 0, 4096, 0, 0, 512, 0), 1);
  EXPECT_EQ(psx_ws_aspect_cone_contains(100, 0, 0, 4096, 0, 0, 0, 0), 0);
  // The seventh argument is the cosine of the half angle times 1024, accepted from 1 to 1023. At
  // 1023 the cone is narrow, about 4.4 units wide each side at distance 100, but a point on its
  // axis is still inside.
  EXPECT_EQ(psx_ws_aspect_cone_contains(100, 0, 0, 4096, 0, 0, 1024, 0), 0);
  EXPECT_EQ(psx_ws_aspect_cone_contains(100, 0, 0, 4096, 0, 0, 1023, 0), 1);
  EXPECT_EQ(psx_ws_aspect_cone_contains(100, 0, 0, 4096, 0, 0, 512, -1), 0);
  EXPECT_EQ(psx_ws_aspect_cone_contains(100, 0, 0, 0, 0, 4096, 512, 0), 0);   // m < 1
  EXPECT_EQ(psx_ws_aspect_cone_contains(-100, 0, 0, 4096, 0, 0, 512, 0), 0);  // behind
}

// The python side evaluates the formulas as written and marks inputs whose
// result sits on a rounding tie or a comparison edge, which it skips.
const char kPython[] = R"PY(
import math, sys
out = open(sys.argv[2], 'w')
for line in open(sys.argv[1]):
    v = [int(t) for t in line.split()]
    if v[0] == 0:
        a, m = v[1], v[2]
        if m <= 0 or a == 0: r = a
        elif a >= 1024: r = 1023
        else:
            x = math.atan(math.tan(a * 2 * math.pi / 4096) * (m + 160) / 160) * 4096 / (2 * math.pi)
            if abs(x - math.floor(x) - 0.5) < 1e-9: out.write('skip\n'); continue
            r = min(1023, max(1, int(math.floor(x + 0.5))))
        out.write('%d\n' % r)
    else:
        px, py, pz, dx, dy, dz, f, g = v[1:]
        m = math.hypot(dx, dy)
        if f < 1 or f > 1023 or g < 0 or m < 1: out.write('0\n'); continue
        u = (px * dx + py * dy + pz * dz) / 4096
        if u <= 0: out.write('0\n'); continue
        w = f / 1024
        t = u * math.sqrt(1 - w * w) / w
        a = abs((dz * (dx * px + dy * py) - pz * m * m) / (4096 * m))
        b = abs((dy * px - py * dx) / m)
        tb = t * (g + 160) / 160
        if abs(a - t) < 1e-6 * (1 + t) or abs(b - tb) < 1e-6 * (1 + tb): out.write('skip\n'); continue
        out.write('%d\n' % (1 if a <= t and b <= tb else 0))
)PY";

// Returns the child's exit status, or -1 if it could not be started, waited for, or ended by a
// signal. No shell is involved, so the script arrives unaltered as one argument, and the two paths
// become sys.argv[1] and sys.argv[2].
int run_python(const std::string& script, const std::string& in, const std::string& out) {
  const char* argv[] = {"python3", "-c", script.c_str(), in.c_str(), out.c_str(), nullptr};
  pid_t pid = 0;
  // The cast only satisfies the C signature; the strings are not modified.
  if (posix_spawnp(&pid, "python3", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WsWidescreenMath, MatchesPythonOnSeededInputs) {
  char dir_template[] = "/tmp/ws_math_XXXXXX";
  // mkdtemp replaces the X characters in place, so the template must be a writable array that
  // outlives dir.
  const char* dir = mkdtemp(dir_template);
  ASSERT_NE(dir, nullptr);
  const std::string in = std::string(dir) + "/in.txt", out = std::string(dir) + "/out.txt";
  // The fixed seed makes a failing input index reproducible from run to run.
  std::mt19937 rng(1234);
  std::vector<int> got;
  {
    // The inner scope closes and flushes the stream before python3 opens the file.
    std::ofstream f(in);
    for (int i = 0; i < 10000; i++) {
      if (i % 2 == 0) {
        // Both ranges run past their limits, so negative angles, angles of 1024 and more, and
        // margins of zero or less are compared too.
        const int a = std::uniform_int_distribution<int>(-50, 1100)(rng);
        const int m = std::uniform_int_distribution<int>(-10, 200)(rng);
        f << "0 " << a << " " << m << "\n";
        got.push_back(psx_ws_widen_angle_q12(a, m));
      } else {
        // The cosine and margin ranges also cross their refusal limits, so some rows must give 0
        // on both sides.
        std::uniform_int_distribution<int> pos(-4000, 4000), dir16(-4096, 4096), cos(-5, 1030), mg(-3, 120);
        int v[8];
        for (int k = 0; k < 6; k++) v[k] = k < 3 ? pos(rng) : dir16(rng);
        v[6] = cos(rng);
        v[7] = mg(rng);
        f << "1";
        for (int k : v) f << " " << k;
        f << "\n";
        got.push_back(psx_ws_aspect_cone_contains(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]));
      }
    }
  }
  ASSERT_EQ(run_python(kPython, in, out), 0);
  std::ifstream r(out);
  std::string line;
  size_t i = 0, compared = 0, inside = 0;
  // The script writes one line for each input, skipped ones included, so the line number i stays
  // matched to got[i].
  while (std::getline(r, line)) {
    ASSERT_LT(i, got.size());
    if (line != "skip") {
      EXPECT_EQ(got[i], std::stoi(line)) << "input " << i;
      compared++;
      // Odd indices are the cone rows.
      if (i % 2 == 1 && got[i] == 1) inside++;
    }
    i++;
  }
  // Catches output that stops early, which the loop alone would accept.
  EXPECT_EQ(i, got.size());
  // Of 10000 inputs fewer than 100 may be skipped, so the skip rule cannot hide a broad mismatch.
  EXPECT_GT(compared, 9900u);
  EXPECT_GT(inside, 100u);  // the cone inputs reach both answers
  // rmdir removes only an empty directory, so both files go first.
  std::remove(in.c_str());
  std::remove(out.c_str());
  rmdir(dir);
}

}  // namespace
