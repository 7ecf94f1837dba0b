// The GTE command set against values worked out by hand from the console's
// fixed-point rules: each case gives the input registers and every register
// the command changes; all other fields must stay as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "geometry/gte.h"
#include "gte_state_compare.h"

namespace {

using namespace Trelvan::GTE;
using gte_test::expect_state_eq;
using gte_test::set_identity;
using gte_test::xy;

// SF asks for 12 fraction bits to be shifted out of the MAC results. The OP cases below show it:
// 0x800000 without SF becomes 0x800 with it.
constexpr u32 SF = 1u << 19;
// LM raises the lower clamp of IR1 to IR3 from -0x8000 to 0, while the MAC registers keep the
// negative value.
constexpr u32 LM = 1u << 10;
// The three selectors are two-bit fields at bits 17, 15 and 13, and nothing masks them, so an
// argument above 3 would spill into its neighbour. For example mvmva_cmd(1, 1, 1) is 0x12 +
// 0x20000 + 0x8000 + 0x2000 = 0x2A012.
constexpr u32 mvmva_cmd(u32 mx, u32 v, u32 cv) { return 0x12 | (mx << 17) | (v << 15) | (cv << 13); }

// One row of a command test. Since expect runs on a copy of the prepared input, it assigns just
// the registers that change and may still read the old values, as push_rgb does.
struct Case {
  const char* name;
  u32 command;
  std::function<void(GTEState&)> setup;   // inputs on top of the baseline
  std::function<void(GTEState&)> expect;  // what the command changes
};

// Registers no command reads for its result, filled so that stray writes and
// a FLAG that is not cleared show up.
GTEState baseline() {
  GTEState s{};
  // SXYP mirrors SXY2, so the two are set together here and in the expectations below. Distinct
  // words in the FIFO make a wrong shift visible.
  s.SXY0 = 0x11111111, s.SXY1 = 0x22222222, s.SXY2 = s.SXYP = 0x33333333;
  s.SZ0 = 1, s.SZ1 = 2, s.SZ2 = 3, s.SZ3 = 4;
  s.RGB0 = 0xA, s.RGB1 = 0xB, s.RGB2 = 0xC;
  s.RES1 = 0xDEADBEEF;
  s.OTZ = 0x1234;
  // The pair is consistent: 0x00F00000 has eight leading zero bits. No command in this file is
  // expected to touch it.
  s.LZCS = 0x00F00000, s.LZCR = 8;
  // Bits 12 to 31 start set, so each case run through run_cases has to state its FLAG, even when
  // the result is 0.
  s.FLAG = 0xFFFFF000;
  return s;
}

void run_cases(void (*op)(GTEState*, unsigned), const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GTEState in = baseline();
    c.setup(in);
    // The expectation starts from the prepared input and not from the command's output. A register
    // that the command changes without the case naming it therefore differs in the comparison.
    GTEState want = in;
    c.expect(want);
    GTEState got = in;
    op(&got, c.command);
    expect_state_eq(got, want);
  }
}

// MAC and IR are given separately because they part on saturation: MAC keeps the shifted sum, and
// IR holds the same value after its clamp.
void set_mac_ir(GTEState& s, s32 m1, s32 m2, s32 m3, s16 i1, s16 i2, s16 i3) {
  s.MAC1 = m1, s.MAC2 = m2, s.MAC3 = m3;
  s.IR1 = i1, s.IR2 = i2, s.IR3 = i3;
}

// Models one push into the colour FIFO. The moves must run from the oldest entry on, or the new
// colour would overwrite entries before they are shifted. From the baseline the result is RGB0 =
// 0xB, RGB1 = 0xC, RGB2 = rgb.
void push_rgb(GTEState& s, u32 rgb) {
  s.RGB0 = s.RGB1;
  s.RGB1 = s.RGB2;
  s.RGB2 = rgb;
}

TEST(GteDivide, ReciprocalTableMatchesConsole) {
  const u8* t = gte_unr_table();
  const struct { u32 index; u8 value; } rows[] = {
      {0, 0xFF}, {1, 0xFD}, {2, 0xFB}, {9, 0xEE}, {64, 0x99}, {128, 0x54}, {254, 0x00}, {255, 0x00}, {256, 0x00},
  };
  // The rows pin single entries at both ends and in between. The loop after them checks the shape
  // of the whole table, so a swapped pair of unequal neighbours is caught even where no row looks.
  for (const auto& r : rows) EXPECT_EQ(t[r.index], r.value) << "entry " << r.index;
  // Starts at 1 because each entry is compared with the one before it. Equal neighbours must pass,
  // since entries 254 to 256 are all 0.
  for (u32 i = 1; i < GTE_UNR_TABLE_SIZE; ++i) EXPECT_LE(t[i], t[i - 1]) << "entry " << i;
}

TEST(GteDivide, NewtonRaphsonQuotientAndOverflow) {
  // q is H / SZ3 with 16 fraction bits, for example 1000 / 3000 gives 0x5555. From H >= 2 * SZ3
  // on, the result is fixed at 0x1FFFF and the overflow flag is raised. SZ3 = 0 falls under the
  // same rule, even with H = 0.
  const struct { u32 h, sz3, q; bool overflow; } rows[] = {
      {0x100, 0x100, 0x10000, false},   // 1.0
      {0x200, 0x400, 0x8000, false},    // 0.5
      {0x1FF, 0x100, 0x1FF00, false},   // just below the limit
      {1000, 3000, 0x5555, false},
      {0xFFFF, 0xFFFF, 0xFFFF, false},  // the console's divide lands one short of 1.0 here
      {0x7FFF, 0x4001, 0x1FFF4, false},
      {0, 5, 0, false},
      {0x200, 0x100, 0x1FFFF, true},    // H == 2*SZ3
      {0, 0, 0x1FFFF, true},
      {1, 0, 0x1FFFF, true},
  };
  for (const auto& r : rows) {
    // A fresh flag word per row keeps the overflow bit of one row from leaking into the check of
    // the next.
    u32 flag = 0;
    EXPECT_EQ(gte_divide(r.h, r.sz3, &flag), r.q) << "H " << r.h << " SZ3 " << r.sz3;
    EXPECT_EQ(flag, r.overflow ? GTE_FLAG_DIV_OVERFLOW : 0u) << "H " << r.h << " SZ3 " << r.sz3;
  }
}

// Shared projection set-up: identity rotation, a screen centre of (160, 120).
void projection_setup(GTEState& s) {
  set_identity(s.RT);
  // Against the depth 0x400 used by several cases this gives q = 0x8000, a scale of one half, so
  // screen offsets can be checked in the head.
  s.H = 0x200;
  // The screen offsets carry 16 fraction bits, the same scale as IR * q, so they can be added to
  // that product before the shift by 16.
  s.OFX = 160 << 16, s.OFY = 120 << 16;
  s.DQA = 0x100, s.DQB = 0x10000;
}

TEST(GteCommands, Rtps) {
  run_cases(gte_rtps, {
      {"centred point at half distance", SF | 0x01,
       [](GTEState& s) { projection_setup(s); s.V0[0] = 100, s.V0[1] = -50, s.V0[2] = 0x400; },
       [](GTEState& s) {
         // The identity matrix and zero translation pass the vertex through unchanged, so MAC, IR
         // and the vertex agree.
         set_mac_ir(s, 100, -50, 0x400, 100, -50, 0x400);
         // One push moves the baseline depths 1, 2, 3, 4 down by one place, and the new depth
         // enters at SZ3.
         s.SZ0 = 2, s.SZ1 = 3, s.SZ2 = 4, s.SZ3 = 0x400;
         // X is 100 * 0.5 + 160 = 210 and Y is -50 * 0.5 + 120 = 95.
         s.SXY0 = 0x22222222, s.SXY1 = 0x33333333, s.SXY2 = s.SXYP = xy(210, 95);
         // MAC0 is 0x100 * 0x8000 + 0x10000 = 0x810000, and IR0 is that value shifted right by 12.
         s.MAC0 = 0x810000, s.IR0 = 0x810;  // DQA * 0.5 + DQB
         s.FLAG = 0;
       }},
      {"lm clamps a negative IR1 and the projection uses the clamped value", SF | LM | 0x01,
       [](GTEState& s) { projection_setup(s); s.V0[0] = -100, s.V0[1] = 50, s.V0[2] = 0x400; },
       [](GTEState& s) {
         set_mac_ir(s, -100, 50, 0x400, 0, 50, 0x400);
         s.SZ0 = 2, s.SZ1 = 3, s.SZ2 = 4, s.SZ3 = 0x400;
         // X stays at the screen centre because IR1 is 0 after the clamp. With the unclamped -100
         // it would be 110. Y is 50 * 0.5 + 120 = 145.
         s.SXY0 = 0x22222222, s.SXY1 = 0x33333333, s.SXY2 = s.SXYP = xy(160, 145);
         s.MAC0 = 0x810000, s.IR0 = 0x810;
         s.FLAG = GTE_FLAG_ERROR | GTE_FLAG_IR1_SAT;
       }},
      {"sf=0: IR3 clamps but its flag follows the depth, which fits", 0x01,
       [](GTEState& s) { projection_setup(s); s.OFX = s.OFY = 0, s.DQA = 0, s.DQB = 0; s.V0[2] = 0x7000; },
       [](GTEState& s) {
         // Without SF, MAC3 is 0x7000 << 12 and IR3 clamps to 0x7FFF. The IR3 flag is judged on
         // the sum shifted by 12 regardless of SF, and 0x7000 fits, so FLAG stays 0.
         set_mac_ir(s, 0, 0, 0x7000000, 0, 0, 0x7FFF);
         s.SZ0 = 2, s.SZ1 = 3, s.SZ2 = 4, s.SZ3 = 0x7000;
         s.SXY0 = 0x22222222, s.SXY1 = 0x33333333, s.SXY2 = s.SXYP = 0;
         s.MAC0 = 0, s.IR0 = 0;
         s.FLAG = 0;
       }},
      {"sf=0: depth below int16 flags IR3, SZ3 clamps to 0, divide overflows", 0x01,
       [](GTEState& s) { projection_setup(s); s.OFX = s.OFY = 0, s.DQA = 0, s.DQB = 0; s.TR[2] = -0x2000, s.V0[2] = -0x7000; },
       [](GTEState& s) {
         // The depth is -0x2000 - 0x7000 = -0x9000. That is below -0x8000, so here the shifted
         // value does raise the IR3 flag, unlike in the case before.
         set_mac_ir(s, 0, 0, -0x9000000, 0, 0, -0x8000);
         s.SZ0 = 2, s.SZ1 = 3, s.SZ2 = 4, s.SZ3 = 0;
         // The divide overflows to its limit, but IR1, IR2 and the offsets are 0, so the screen
         // position is still 0.
         s.SXY0 = 0x22222222, s.SXY1 = 0x33333333, s.SXY2 = s.SXYP = 0;
         s.MAC0 = 0, s.IR0 = 0;
         s.FLAG = GTE_FLAG_ERROR | GTE_FLAG_IR3_SAT | GTE_FLAG_SZ_OTZ_SAT | GTE_FLAG_DIV_OVERFLOW;
       }},
      {"lm with a small negative depth clamps IR3 without its flag", SF | LM | 0x01,
       [](GTEState& s) { projection_setup(s); s.OFX = s.OFY = 0, s.DQA = 0, s.DQB = 0; s.TR[2] = -5; },
       [](GTEState& s) {
         // A depth of -5 lies within the signed 16-bit range, so IR3 raises no flag although LM
         // turns it into 0. SZ3 cannot be negative and reports its own clamp, and the zero depth
         // then makes the divide overflow.
         set_mac_ir(s, 0, 0, -5, 0, 0, 0);
         s.SZ0 = 2, s.SZ1 = 3, s.SZ2 = 4, s.SZ3 = 0;
         s.SXY0 = 0x22222222, s.SXY1 = 0x33333333, s.SXY2 = s.SXYP = 0;
         s.MAC0 = 0, s.IR0 = 0;
         s.FLAG = GTE_FLAG_ERROR | GTE_FLAG_SZ_OTZ_SAT | GTE_FLAG_DIV_OVERFLOW;
       }},
      {"screen sums beyond 32 bits, both coordinates clamped, IR0 from the whole depth-cue sum", SF | 0x01,
       [](GTEState& s) {
         projection_setup(s);
         s.H = 0xFFFF;
         // SZ3 = 0x10 against H = 0xFFFF forces q to 0x1FFFF. The X and Y inputs are the two ends
         // of the 16-bit range, which pushes one sum up and the other down.
         s.V0[0] = 0x7FFF, s.V0[1] = -0x8000, s.V0[2] = 0x10;
         // X sums to 0xFFFD8001 + 0x7FFFFFFF, above the signed 32-bit range, and Y to -0xFFFF8000
         // - 0x80000000, below it. This is how one command raises both MAC0 flags.
         s.OFX = 0x7FFFFFFF, s.OFY = INT32_MIN;
         s.DQA = 0x4000, s.DQB = 0x5000;  // 0x4000 * 0x1FFFF + 0x5000 = 0x80001000
       },
       [](GTEState& s) {
         set_mac_ir(s, 0x7FFF, -0x8000, 0x10, 0x7FFF, -0x8000, 0x10);
         s.SZ0 = 2, s.SZ1 = 3, s.SZ2 = 4, s.SZ3 = 0x10;
         s.SXY0 = 0x22222222, s.SXY1 = 0x33333333, s.SXY2 = s.SXYP = xy(0x3FF, -0x400);
         s.MAC0 = static_cast<s32>(0x80001000u);
         s.IR0 = 0x1000;  // 0x80001000 >> 12 is above 0x1000 (MAC0 itself reads negative)
         s.FLAG = GTE_FLAG_ERROR | GTE_FLAG_DIV_OVERFLOW | GTE_FLAG_MAC0_POS | GTE_FLAG_MAC0_NEG |
                  GTE_FLAG_SX2_SAT | GTE_FLAG_SY2_SAT | GTE_FLAG_IR0_SAT;
       }},
      {"44-bit overflow of a row is flagged and wrapped before the next stage", SF | 0x01,
       [](GTEState& s) {
         projection_setup(s);
         s.H = 0x100, s.OFX = s.OFY = 0, s.DQA = 0, s.DQB = 0;
         // The row adds 0x7FFF * 0x7FFF to a translation that already sits at the top of the
         // 44-bit range. After the wrap, the arithmetic shift rounds down, so -0x7FFC0010FFF
         // becomes -0x7FFC0011.
         s.TR[0] = 0x7FFFFFFF, s.RT[0][0] = 0x7FFF, s.V0[0] = 0x7FFF;
         // A depth equal to H makes q exactly 1.0, so no divide flag mixes with the overflow under
         // test. X is then the clamped IR1, -0x8000, which the screen clamp limits to -0x400.
         s.TR[2] = 0x100, s.V0[2] = 0;
       },
       [](GTEState& s) {
         // 0x7FFFFFFF000 + 0x3FFF0001 wraps to -0x7FFC0010FFF.
         set_mac_ir(s, -0x7FFC0011, 0, 0x100, -0x8000, 0, 0x100);
         s.SZ0 = 2, s.SZ1 = 3, s.SZ2 = 4, s.SZ3 = 0x100;
         s.SXY0 = 0x22222222, s.SXY1 = 0x33333333, s.SXY2 = s.SXYP = xy(-0x400, 0);
         s.MAC0 = 0, s.IR0 = 0;
         s.FLAG = GTE_FLAG_ERROR | GTE_FLAG_MAC1_POS | GTE_FLAG_IR1_SAT | GTE_FLAG_SX2_SAT;
       }},
  });
}

TEST(GteCommands, Rtpt) {
  run_cases(gte_rtpt, {
      {"three vertices fill both FIFOs; flags accumulate; depth cue from the last", SF | 0x30,
       [](GTEState& s) {
         projection_setup(s);
         s.OFX = s.OFY = 0, s.DQB = 0;
         // At half scale 0x800 becomes 0x400, one more than the largest screen coordinate 0x3FF.
         s.V0[0] = 0x800, s.V0[1] = 0, s.V0[2] = 0x400;   // x lands beyond the screen
         s.V1[0] = 10, s.V1[1] = 20, s.V1[2] = 0x400;
         s.V2[0] = -20, s.V2[1] = 40, s.V2[2] = 0x200;
       },
       [](GTEState& s) {
         set_mac_ir(s, -20, 40, 0x200, -20, 40, 0x200);
         // Three pushes into the four depth entries leave one old value: the baseline's SZ3 of 4
         // ends up in SZ0.
         s.SZ0 = 4, s.SZ1 = 0x400, s.SZ2 = 0x400, s.SZ3 = 0x200;
         // The screen FIFO has three entries, so nothing of the old content survives. The entries
         // hold V0, V1 and V2 in that order.
         s.SXY0 = xy(0x3FF, 0), s.SXY1 = xy(5, 10), s.SXY2 = s.SXYP = xy(-20, 40);
         // The last vertex has SZ3 = H, so q is 0x10000 and MAC0 = 0x100 * 0x10000. IR0 lands
         // exactly on its upper limit 0x1000, which raises no flag.
         s.MAC0 = 0x1000000, s.IR0 = 0x1000;
         // The clamp happened on V0, and the flag has to survive the two vertices after it.
         s.FLAG = GTE_FLAG_ERROR | GTE_FLAG_SX2_SAT;
       }},
  });
}

TEST(GteCommands, Nclip) {
  auto tri = [](int x0, int y0, int x1, int y1, int x2, int y2) {
    // Captures by value because the returned setup runs after tri has returned and its parameters
    // are gone.
    return [=](GTEState& s) { s.SXY0 = xy(x0, y0), s.SXY1 = xy(x1, y1), s.SXY2 = s.SXYP = xy(x2, y2); };
  };
  // MAC0 is the cross product of two triangle edges, so swapping two vertices flips its sign. In
  // the large triangles both edges are 0xFFFF long: the product 0xFFFE0001 does not fit a signed
  // word, and the low word of its negative is 0x1FFFF.
  run_cases(gte_nclip, {
      {"counter-clockwise", 0x06, tri(0, 0, 10, 0, 0, 10), [](GTEState& s) { s.MAC0 = 100, s.FLAG = 0; }},
      {"clockwise", 0x06, tri(0, 0, 0, 10, 10, 0), [](GTEState& s) { s.MAC0 = -100, s.FLAG = 0; }},
      {"above 32 bits keeps the low word", 0x06, tri(-0x8000, -0x8000, 0x7FFF, -0x8000, -0x8000, 0x7FFF),
       [](GTEState& s) { s.MAC0 = static_cast<s32>(0xFFFE0001u), s.FLAG = GTE_FLAG_ERROR | GTE_FLAG_MAC0_POS; }},
      {"below 32 bits keeps the low word", 0x06, tri(-0x8000, -0x8000, -0x8000, 0x7FFF, 0x7FFF, -0x8000),
       [](GTEState& s) { s.MAC0 = 0x1FFFF, s.FLAG = GTE_FLAG_ERROR | GTE_FLAG_MAC0_NEG; }},
  });
}

TEST(GteCommands, OuterProduct) {
  auto setup = [](GTEState& s) {
    // Row 1 is IR3 * RT22 - IR2 * RT33 = 0x600000 + 0x200000 = 0x800000. Row 2 is IR1 * RT33 - IR3
    // * RT11 = -0x400000. In row 3 both products are 0x200000 and cancel.
    s.RT[0][0] = 0x1000, s.RT[1][1] = 0x2000, s.RT[2][2] = -0x1000;
    s.RT[0][1] = 0x7777;  // off-diagonal elements take no part
    s.IR1 = 0x100, s.IR2 = 0x200, s.IR3 = 0x300;
  };
  run_cases(gte_op, {
      {"sf=1", SF | 0x0C, setup, [](GTEState& s) { set_mac_ir(s, 0x800, -0x400, 0, 0x800, -0x400, 0), s.FLAG = 0; }},
      {"sf=1 lm", SF | LM | 0x0C, setup,
       [](GTEState& s) { set_mac_ir(s, 0x800, -0x400, 0, 0x800, 0, 0), s.FLAG = GTE_FLAG_ERROR | GTE_FLAG_IR2_SAT; }},
      {"sf=0", 0x0C, setup,
       [](GTEState& s) {
         // The unshifted rows are far outside 16 bits, so IR1 and IR2 go to opposite limits while
         // MAC holds the full values.
         set_mac_ir(s, 0x800000, -0x400000, 0, 0x7FFF, -0x8000, 0);
         s.FLAG = GTE_FLAG_ERROR | GTE_FLAG_IR1_SAT | GTE_FLAG_IR2_SAT;
       }},
  });
}

// Lighting set-up shared by the normal-colour commands: identity light and
// colour matrices, background (0x10, 0x20, 0x30), far colour (0x100, 0x200,
// 0x300), IR0 = 0.25, colour (0x80, 0x40, 0x20) with code 0x30.
void lighting_setup(GTEState& s) {
  // With identity matrices the light stage returns the normal and the colour stage adds the
  // background, so V0 gives (0x810, 0x420, -0x1D0) before any colour is applied.
  set_identity(s.LL);
  set_identity(s.LR);
  s.BK[0] = 0x10, s.BK[1] = 0x20, s.BK[2] = 0x30;
  s.FC[0] = 0x100, s.FC[1] = 0x200, s.FC[2] = 0x300;
  s.IR0 = 0x400;
  // Red is the lowest byte and the code the highest. The code byte is expected unchanged in each
  // pushed colour.
  s.RGBC = 0x30204080;
  s.V0[0] = 0x800, s.V0[1] = 0x400, s.V0[2] = -0x200;
  s.V1[0] = -0x100, s.V1[1] = 0x7FFF, s.V1[2] = 0x100;
  s.V2[0] = 0x1000, s.V2[1] = 0x1000, s.V2[2] = 0x1000;
}

TEST(GteCommands, NormalColour) {
  // Red traced through: light 0x810 times colour 0x800 (0x80 << 4) is 0x408. A quarter of the way
  // to the far colour 0x100 is 0x408 - 0xC2 = 0x346, and the FIFO gets 0x346 >> 4 = 0x34.
  run_cases(gte_ncds, {
      {"NCDS", SF | 0x13, lighting_setup,
       [](GTEState& s) { set_mac_ir(s, 0x346, 0x146, 0x94, 0x346, 0x146, 0x94), push_rgb(s, 0x30091434), s.FLAG = 0; }},
  });
  run_cases(gte_nccs, {
      {"NCCS with lm (the light transform clamps IR3 to 0)", SF | LM | 0x1B, lighting_setup,
       [](GTEState& s) {
         set_mac_ir(s, 0x408, 0x108, 0x6, 0x408, 0x108, 0x6), push_rgb(s, 0x30001040);
         // IR3 saturation stands without GTE_FLAG_ERROR, as do the colour clamps below. The IR1
         // and IR2 clamps in this file do set that summary bit.
         s.FLAG = GTE_FLAG_IR3_SAT;
       }},
  });
  run_cases(gte_ncs, {
      {"NCS", SF | 0x1E, lighting_setup,
       [](GTEState& s) {
         // NCS skips the multiplication by RGBC, so the light itself becomes the colour: 0x810 >>
         // 4 = 0x81. Blue is negative and clamps to 0 with its flag.
         set_mac_ir(s, 0x810, 0x420, -0x1D0, 0x810, 0x420, -0x1D0), push_rgb(s, 0x30004281);
         s.FLAG = GTE_FLAG_B_SAT;
       }},
  });
  run_cases(gte_ncdt, {
      {"NCDT", SF | 0x16, lighting_setup,
       [](GTEState& s) {
         // MAC and IR describe the last vertex, while the colour FIFO keeps one result for each of
         // the three.
         set_mac_ir(s, 0x646, 0x386, 0x244, 0x646, 0x386, 0x244);
         s.RGB0 = 0x30091434, s.RGB1 = 0x300DFF00, s.RGB2 = 0x30243864;
         // V1's green light is 0x7FFF + 0x20, which passes the IR2 limit. Its red ends below 0 and
         // its green above 0xFF, hence the two colour flags.
         s.FLAG = 0x80B00000;  // IR2 from V1, red and green colour clamps
       }},
  });
  run_cases(gte_nct, {
      {"NCT", SF | 0x20, lighting_setup,
       [](GTEState& s) {
         set_mac_ir(s, 0x1010, 0x1020, 0x1030, 0x1010, 0x1020, 0x1030);
         s.RGB0 = 0x30004281, s.RGB1 = 0x3013FF00, s.RGB2 = 0x30FFFFFF;
         // Compared with NCDT the blue clamp joins in: V0's blue is negative, and V2's 0x1030 >> 4
         // = 0x103 is above 0xFF.
         s.FLAG = 0x80B80000;
       }},
  });
  run_cases(gte_ncct, {
      {"NCCT", SF | 0x3F, lighting_setup,
       [](GTEState& s) {
         set_mac_ir(s, 0x808, 0x408, 0x206, 0x808, 0x408, 0x206);
         // V2's light is just above 1.0 in each channel, so the last entry repeats the input
         // colour 0x30204080.
         s.RGB0 = 0x30001040, s.RGB1 = 0x3002FF00, s.RGB2 = 0x30204080;
         s.FLAG = 0x80B80000;
       }},
  });
}

TEST(GteCommands, ColourFromIr) {
  auto setup = [](GTEState& s) {
    lighting_setup(s);
    // IR3 sits at its maximum, so adding the background 0x30 clamps it in CDP and CC. DPCL adds no
    // background and therefore expects no flag from the same input.
    s.IR1 = 0x800, s.IR2 = -0x100, s.IR3 = 0x7FFF;
  };
  run_cases(gte_cdp, {
      {"CDP", SF | 0x14, setup,
       [](GTEState& s) {
         set_mac_ir(s, 0x346, 0x56, 0xCBF, 0x346, 0x56, 0xCBF), push_rgb(s, 0x30CB0534);
         s.FLAG = GTE_FLAG_IR3_SAT;  // blue's light colour clamps on the way
       }},
  });
  run_cases(gte_cc, {
      {"CC", SF | 0x1C, setup,
       [](GTEState& s) {
         // Without the far colour, blue stays at 0xFFF, and 0xFFF >> 4 = 0xFF just fits. Green is
         // -0x38, so the FIFO gets 0 and the green flag is raised.
         set_mac_ir(s, 0x408, -0x38, 0xFFF, 0x408, -0x38, 0xFFF), push_rgb(s, 0x30FF0040);
         s.FLAG = GTE_FLAG_IR3_SAT | GTE_FLAG_G_SAT;
       }},
  });
  run_cases(gte_dpcl, {
      {"DPCL", SF | 0x29, setup,
       [](GTEState& s) { set_mac_ir(s, 0x340, 0x50, 0xCBF, 0x340, 0x50, 0xCBF), push_rgb(s, 0x30CB0534), s.FLAG = 0; }},
  });
}

TEST(GteCommands, DepthCue) {
  run_cases(gte_dpcs, {
      {"DPCS halfway to the far colour", SF | 0x10,
       [](GTEState& s) { s.RGBC = 0x2CFF8010, s.FC[0] = 0x1000, s.FC[1] = 0, s.FC[2] = 0x800, s.IR0 = 0x800; },
       [](GTEState& s) { set_mac_ir(s, 0x880, 0x400, 0xBF8, 0x880, 0x400, 0xBF8), push_rgb(s, 0x2CBF4088), s.FLAG = 0; }},
      // With sf=0 the difference (FC << 12) - M = 0x100001000 passes through
      // the 32-bit MAC register: 0x1000 remains and fits without a clamp.
      {"DPCS sf=0: the difference is cut to 32 bits before it saturates", 0x10,
       [](GTEState& s) { s.RGBC = 0x5A000000, s.FC[0] = 0x100001, s.FC[1] = 0x100000, s.FC[2] = 0, s.IR0 = 1; },
       [](GTEState& s) {
         // MAC1 is 0x1000 * IR0 (1) = 0x1000. For the FIFO it is shifted by 4 to 0x100, one above
         // the largest colour byte, so red alone is flagged.
         set_mac_ir(s, 0x1000, 0, 0, 0x1000, 0, 0), push_rgb(s, 0x5A0000FF);
         s.FLAG = GTE_FLAG_R_SAT;
       }},
  });
  run_cases(gte_intpl, {
      {"INTPL with a 44-bit overflow in the difference", SF | 0x11,
       [](GTEState& s) {
         // The first difference is (0x7FFFFFFF + 0x8000) << 12, too large for 44 bits. It wraps to
         // a negative value, which IR1 limits to -0x8000.
         s.IR1 = -0x8000, s.IR2 = 0x100, s.IR3 = 0;
         s.FC[0] = 0x7FFFFFFF, s.FC[1] = 0x10, s.FC[2] = 0;
         s.IR0 = 0x1000, s.RGBC = 0x11000000;
       },
       [](GTEState& s) {
         // With IR0 at 1.0, MAC1 is the limited difference -0x8000 plus the start value -0x8000.
         // In the second channel the same formula arrives exactly at the far colour 0x10.
         set_mac_ir(s, -0x10000, 0x10, 0, -0x8000, 0x10, 0), push_rgb(s, 0x11000100);
         s.FLAG = GTE_FLAG_ERROR | GTE_FLAG_MAC1_POS | GTE_FLAG_IR1_SAT | GTE_FLAG_R_SAT;
       }},
  });
  run_cases(gte_dpct, {
      {"DPCT walks the three FIFO entries", SF | 0x2A,
       [](GTEState& s) {
         s.RGB0 = 0x00102030, s.RGB1 = 0x00FF00FF, s.RGB2 = 0x00000080;
         s.FC[0] = 0xFF0, s.FC[1] = 0, s.FC[2] = 0x800, s.IR0 = 0x800, s.RGBC = 0x77000000;
       },
       [](GTEState& s) {
         set_mac_ir(s, 0xBF8, 0, 0x400, 0xBF8, 0, 0x400);
         // The code 0x77 comes from RGBC and not from the entries, and the entries keep their
         // order. Red of the first: 0x300 halfway to 0xFF0 is 0x978, stored as 0x97.
         s.RGB0 = 0x77481097, s.RGB1 = 0x77BF00FF, s.RGB2 = 0x774000BF;
         s.FLAG = 0;
       }},
  });
}

TEST(GteCommands, Mvmva) {
  run_cases(gte_mvmva, {
      {"RT x V0 + TR", SF | mvmva_cmd(0, 0, 0),
       [](GTEState& s) {
         const s16 m[3][3] = {{0x1000, 0x800, 0}, {0, 0x1000, -0x1000}, {0x200, 0, 0x1000}};
         // Copies nine elements in one run, which relies on both matrices being stored row by row
         // without gaps.
         std::copy(&m[0][0], &m[0][0] + 9, &s.RT[0][0]);
         s.V0[0] = 0x100, s.V0[1] = 0x200, s.V0[2] = 0x300;
         s.TR[0] = 1, s.TR[1] = -2, s.TR[2] = 3;
       },
       [](GTEState& s) { set_mac_ir(s, 0x201, -0x102, 0x323, 0x201, -0x102, 0x323), s.FLAG = 0; }},
      {"LL x V1 + BK, sf=0, lm, 44-bit overflow of row 3", LM | mvmva_cmd(1, 1, 1),
       [](GTEState& s) {
         const s16 m[3][3] = {{1, 2, 3}, {-1, -2, -3}, {0x7FFF, 0, 0}};
         std::copy(&m[0][0], &m[0][0] + 9, &s.LL[0][0]);
         s.V1[0] = 10, s.V1[1] = 20, s.V1[2] = 30;
         // Row 3 is 0x7FFFFFFF000 + 0x7FFF * 10, just past the positive 44-bit limit. MAC3 then
         // receives the low 32 bits, 0x4EFF6.
         s.BK[2] = 0x7FFFFFFF;
       },
       [](GTEState& s) {
         set_mac_ir(s, 0x8C, -0x8C, 0x4EFF6, 0x8C, 0, 0x7FFF);
         s.FLAG = GTE_FLAG_ERROR | GTE_FLAG_MAC3_POS | GTE_FLAG_IR2_SAT | GTE_FLAG_IR3_SAT;
       }},
      {"LR x V2 with the far colour: FC and column 1 only raise flags", SF | mvmva_cmd(2, 2, 2),
       [](GTEState& s) {
         // The result comes from columns 2 and 3 alone: row 1 is 0x100 + 0x200 = 0x300. The first
         // column exists to raise flags, as row 2 does with 0x10 + 0x3FFF0, which is beyond the
         // IR2 limit.
         const s16 m[3][3] = {{0x1000, 0x1000, 0x1000}, {0x7FFF, 0x10, 0}, {0, 0, 0x1000}};
         std::copy(&m[0][0], &m[0][0] + 9, &s.LR[0][0]);
         s.V2[0] = 0x7FFF, s.V2[1] = 0x100, s.V2[2] = 0x200;
         s.FC[0] = 0x7FFFFFFF, s.FC[1] = 0x10, s.FC[2] = 0;
       },
       [](GTEState& s) {
         set_mac_ir(s, 0x300, 1, 0x200, 0x300, 1, 0x200);
         s.FLAG = GTE_FLAG_ERROR | GTE_FLAG_MAC1_POS | GTE_FLAG_IR1_SAT | GTE_FLAG_IR2_SAT;
       }},
      // The dropped first stage is judged as the MAC register would hold it:
      // 0x100000 << 12 is 0 in 32 bits, so no IR1 flag.
      {"far colour, sf=0: the dropped stage is cut to 32 bits", mvmva_cmd(0, 0, 2),
       [](GTEState& s) { s.RT[0][1] = 1, s.V0[1] = 5, s.FC[0] = 0x100000; },
       [](GTEState& s) { set_mac_ir(s, 5, 0, 0, 5, 0, 0), s.FLAG = 0; }},
      {"the fixed matrix x IR without translation", SF | mvmva_cmd(3, 3, 3),
       [](GTEState& s) {
         s.RGBC = 0x00000010, s.IR0 = 0x800;
         // Selector 3 builds its rows from other registers: (-R << 4, R << 4, IR0), RT13 three
         // times and RT22 three times. Row 2 is therefore 0x300 * (0x1000 + 0x2000 + 0x400), which
         // gives 0x9C0 after the shift.
         s.RT[0][2] = 0x300, s.RT[1][1] = -0x200;
         s.IR1 = 0x1000, s.IR2 = 0x2000, s.IR3 = 0x400;
         s.TR[0] = s.TR[1] = s.TR[2] = 0x5555;  // ignored
       },
       [](GTEState& s) { set_mac_ir(s, 0x300, 0x9C0, -0x680, 0x300, 0x9C0, -0x680), s.FLAG = 0; }},
  });
}

TEST(GteCommands, Square) {
  auto setup = [](GTEState& s) { s.IR1 = 0x100, s.IR2 = -0x200, s.IR3 = 0x7FFF; };
  run_cases(gte_sqr, {
      {"sf=1", SF | 0x28, setup,
       [](GTEState& s) { set_mac_ir(s, 0x10, 0x40, 0x3FFF0, 0x10, 0x40, 0x7FFF), s.FLAG = GTE_FLAG_IR3_SAT; }},
      {"sf=0", 0x28, setup,
       [](GTEState& s) {
         set_mac_ir(s, 0x10000, 0x40000, 0x3FFF0001, 0x7FFF, 0x7FFF, 0x7FFF);
         s.FLAG = GTE_FLAG_ERROR | GTE_FLAG_IR1_SAT | GTE_FLAG_IR2_SAT | GTE_FLAG_IR3_SAT;
       }},
  });
}

TEST(GteCommands, AverageZ) {
  run_cases(gte_avsz3, {
      {"AVSZ3 ignores SZ0", 0x2D,
       [](GTEState& s) { s.ZSF3 = 0x155, s.SZ0 = 0xFFFF, s.SZ1 = 100, s.SZ2 = 200, s.SZ3 = 300; },
       [](GTEState& s) { s.MAC0 = 204600, s.OTZ = 49, s.FLAG = 0; }},
      {"AVSZ3 with a negative factor gives OTZ 0", 0x2D,
       [](GTEState& s) { s.ZSF3 = -0x155, s.SZ1 = 100, s.SZ2 = 200, s.SZ3 = 300; },
       [](GTEState& s) { s.MAC0 = -204600, s.OTZ = 0, s.FLAG = GTE_FLAG_ERROR | GTE_FLAG_SZ_OTZ_SAT; }},
      {"AVSZ3 below 32 bits", 0x2D,
       [](GTEState& s) { s.ZSF3 = -0x8000, s.SZ1 = s.SZ2 = s.SZ3 = 0xFFFF; },
       [](GTEState& s) {
         // The product is -0x8000 * 196605 = -0x17FFE8000, and MAC0 keeps its low word.
         s.MAC0 = static_cast<s32>(0x80018000u), s.OTZ = 0;
         s.FLAG = GTE_FLAG_ERROR | GTE_FLAG_MAC0_NEG | GTE_FLAG_SZ_OTZ_SAT;
       }},
  });
  run_cases(gte_avsz4, {
      {"AVSZ4", 0x2E,
       [](GTEState& s) { s.ZSF4 = 0x100, s.SZ0 = 1000, s.SZ1 = 2000, s.SZ2 = 3000, s.SZ3 = 4000; },
       [](GTEState& s) { s.MAC0 = 0x271000, s.OTZ = 0x271, s.FLAG = 0; }},
      // 0x7FFF * 131077 = 0x100007FFB: MAC0 keeps 0x7FFB, OTZ comes from
      // the whole product and clamps.
      {"AVSZ4 OTZ from the product beyond 32 bits", 0x2E,
       [](GTEState& s) { s.ZSF4 = 0x7FFF, s.SZ0 = 0xFFFF, s.SZ1 = 0xFFFF, s.SZ2 = 7, s.SZ3 = 0; },
       [](GTEState& s) {
         s.MAC0 = 0x7FFB, s.OTZ = 0xFFFF;
         s.FLAG = GTE_FLAG_ERROR | GTE_FLAG_MAC0_POS | GTE_FLAG_SZ_OTZ_SAT;
       }},
  });
}

TEST(GteCommands, GeneralPurposeInterpolation) {
  run_cases(gte_gpf, {
      {"GPF", SF | 0x3D,
       [](GTEState& s) { s.RGBC = 0x3A000000, s.IR0 = 0x800, s.IR1 = 0x1000, s.IR2 = -0x1000, s.IR3 = 0x7FFF; },
       [](GTEState& s) {
         // IR0 is 0.5, so the values are halved and the odd 0x7FFF is rounded down to 0x3FFF. As
         // colours -0x800 becomes 0 and 0x3FF becomes 0xFF, which sets the two flags.
         set_mac_ir(s, 0x800, -0x800, 0x3FFF, 0x800, -0x800, 0x3FFF), push_rgb(s, 0x3AFF0080);
         s.FLAG = GTE_FLAG_G_SAT | GTE_FLAG_B_SAT;
       }},
  });
  run_cases(gte_gpl, {
      {"GPL raises no accumulator flags even past 44 bits", SF | 0x3E,
       [](GTEState& s) {
         s.RGBC = 0x3A000000, s.IR0 = 0x1000, s.IR1 = 0x1000, s.IR2 = 0x7FFF, s.IR3 = 0;
         // MAC is an input here, the accumulator that the products are added to. MAC2 + 0x7FFF
         // runs past 32 bits and is expected to wrap to a negative value without a MAC2 flag, so
         // IR2 clamps at the lower limit.
         s.MAC1 = 0x100, s.MAC2 = 0x7FFFFFFF, s.MAC3 = -5;
       },
       [](GTEState& s) {
         set_mac_ir(s, 0x1100, -0x7FFF8002, -5, 0x1100, -0x8000, -5), push_rgb(s, 0x3A0000FF);
         s.FLAG = GTE_FLAG_ERROR | GTE_FLAG_IR2_SAT | GTE_FLAG_R_SAT | GTE_FLAG_G_SAT | GTE_FLAG_B_SAT;
       }},
      {"GPL sf=0 lm", LM | 0x3E,
       [](GTEState& s) {
         s.RGBC = 0x3A000000, s.IR0 = 2, s.IR1 = 3, s.IR2 = -4, s.IR3 = 0x100;
         s.MAC1 = 0x10, s.MAC2 = 0x20, s.MAC3 = 0x7FFFFFF0;
       },
       [](GTEState& s) {
         // MAC3 is 0x7FFFFFF0 + 2 * 0x100, which wraps to a negative word. LM turns that into 0 in
         // IR3, so the wrap shows in the IR3 and blue clamps.
         set_mac_ir(s, 0x16, 0x18, -0x7FFFFE10, 0x16, 0x18, 0), push_rgb(s, 0x3A000101);
         s.FLAG = GTE_FLAG_IR3_SAT | GTE_FLAG_B_SAT;
       }},
  });
}

TEST(GteCommands, SingleVertexStepsKeepFlagAndDepthCue) {
  GTEState s = baseline();
  projection_setup(s);
  s.V0[0] = 100, s.V0[1] = -50, s.V0[2] = 0x400;
  s.IR0 = 0x123, s.MAC0 = 0x5A5A5A5A;
  s.FLAG = GTE_FLAG_DIV_OVERFLOW;
  // The third argument says whether this is the last vertex. RTPT depends on this contract: the
  // step must leave FLAG bits from earlier vertices in place and the depth cue untouched until the
  // end.
  gte_rtps_internal(&s, s.V0, false, SF | 0x01);
  EXPECT_EQ(s.SXY2, xy(210, 95));
  EXPECT_EQ(s.IR0, 0x123);  // only the last vertex computes the depth cue
  EXPECT_EQ(s.MAC0, 0x5A5A5A5A);  // nor MAC0
  EXPECT_EQ(s.FLAG, GTE_FLAG_DIV_OVERFLOW);  // not cleared, no summary bit added

  GTEState n = baseline();
  lighting_setup(n);
  n.FLAG = GTE_FLAG_MAC1_POS;
  // The step adds its blue clamp to the bit already in FLAG. The summary bit is absent although
  // MAC1_POS is set, so the step itself does not add it.
  gte_ncs_internal(&n, n.V0, SF | 0x1E);
  EXPECT_EQ(n.RGB2, 0x30004281u);
  EXPECT_EQ(n.FLAG, GTE_FLAG_MAC1_POS | GTE_FLAG_B_SAT);
}

}  // namespace
