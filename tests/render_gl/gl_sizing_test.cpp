// Surface sizing as pure computations: GPU maximum, memory budget, the
// full-surface scale and the high-resolution window choice.
#include "render_gl/gl_sizing.h"

#include <gtest/gtest.h>

namespace {

constexpr u64 kMiB = 1ull << 20;

// Zero limits count as not measured and are skipped: 8192, 0, 4096, 16384 gives 4096. The switch
// can only lower a measured result, and a zero or negative switch is ignored.
TEST(GlSizing, MaxDimIsSmallestPositiveLimitLoweredBySwitch) {
  struct Row {
    int t, r, v0, v1;
    const char* env;
    int expect;
  };
  const Row rows[] = {
      {16384, 8192, 16384, 16384, nullptr, 8192},
      {16384, 16384, 16384, 16384, "4096", 4096},
      {16384, 16384, 16384, 16384, "32768", 16384},  // never raised
      {16384, 16384, 16384, 16384, "16383", 16383},
      {16384, 16384, 16384, 16384, "16384", 16384},
      {16384, 16384, 16384, 16384, "0", 16384},
      {16384, 16384, 16384, 16384, "-5", 16384},
      {0, 0, 0, 0, nullptr, 0},
      {0, 0, 0, 0, "2048", 2048},  // any positive value when nothing was measured
      {0, 4096, 0, 0, nullptr, 4096},
      {8192, 0, 4096, 16384, nullptr, 4096},
      {8192, 16384, 16384, 2048, nullptr, 2048},
  };
  for (const Row& r : rows) {
    // The fallback text matters because streaming a null char pointer is undefined behaviour.
    EXPECT_EQ(gl_sizing_max_dim(r.t, r.r, r.v0, r.v1, r.env), r.expect)
        << r.t << " " << r.r << " " << r.v0 << " " << r.v1 << " " << (r.env ? r.env : "-");
  }
}

TEST(GlSizing, BudgetTakesDigitsOnly) {
  struct Row {
    const char* env;
    u64 expect;
  };
  // The default whenever the text is missing, empty or holds anything but digits, be it a sign, a
  // space or a unit. Zero is a valid value and does not fall back to it.
  const u64 def = 2048 * kMiB;
  // The large values pin down when the limit is checked: one digit may carry the number past
  // 16777216, but a further digit after that gives the default. Counting digits would not do, as
  // the row with leading zeros shows.
  const Row rows[] = {
      {nullptr, def},         {"", def},
      {"64", 64 * kMiB},      {"0", 0},
      {"512MB", def},         {"+64", def},
      {"64 ", def},           {" 64", def},
      {"-1", def},            {"16777216", 16777216ull * kMiB},
      {"16777217", 16777217ull * kMiB},  // exceeds the limit at its last digit: taken
      {"167772170", def},     // goes on after exceeding it
      {"00000000000000000064", 64 * kMiB},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(gl_sizing_budget_bytes(r.env), r.expect) << (r.env ? r.env : "null");
  }
}

TEST(GlSizing, ScalesWindowAndMessages) {
  const u64 def = 2048 * kMiB;
  struct Row {
    const char* what;
    int request, max_dim;
    u64 budget;
    const char* hires;
    // With the window on, full_scale is 1 and scale applies to the displayed area; with it off,
    // the two are equal. In the clamped rows without a window, the bits match the words of the
    // message: 1 texture limit, 2 memory budget, 4 ceiling, so 7 names all three.
    int s, f, window, clamp;
    const char* message;  // exact text, "" for none
  };
  // The texture limit allows max_dim / 1024 as full scale: 8192 gives 8, 4096 gives 4, 4095 only
  // 3, and 1000 would give 0 but is held at 1. A null hires takes the window only where it beats
  // the full surface, "0" forbids it, and "1" takes it even at an equal scale, though not for
  // request 1. A limit or budget of 0 means unlimited.
  const Row rows[] = {
      {"window beats the texture limit", 16, 8192, def, nullptr, 16, 1, 1, 0,
       "trelvan: GL internal scale 16x: the full-VRAM surface stops at 8x here (GPU max texture "
       "8192, budget 2048 MiB); keeping VRAM at 1x and the displayed area at 16x (high-resolution "
       "window)\n"},
      {"window forbidden", 16, 8192, def, "0", 8, 8, 0, 1,
       "trelvan: GL internal scale 16x clamped to 8x (texture limit ; GPU max texture 8192, "
       "budget 2048 MiB)\n"},
      {"budget limits the full surface", 8, 8192, 64 * kMiB, nullptr, 7, 1, 1, 1,
       "trelvan: GL internal scale 8x: the full-VRAM surface stops at 4x here (GPU max texture "
       "8192, budget 64 MiB); keeping VRAM at 1x and the displayed area at 7x (high-resolution "
       "window)\n"},
      {"budget limits, window off", 8, 8192, 64 * kMiB, "0", 4, 4, 0, 2,
       "trelvan: GL internal scale 8x clamped to 4x (memory budget ; GPU max texture 8192, "
       "budget 64 MiB)\n"},
      {"all three reasons", 40, 16384, def, "0", 16, 16, 0, 7,
       "trelvan: GL internal scale 40x clamped to 16x (texture limit memory budget ceiling ; GPU "
       "max texture 16384, budget 2048 MiB)\n"},
      {"request 1", 1, 16384, def, nullptr, 1, 1, 0, 0, ""},
      {"request 2 fits", 2, 16384, def, nullptr, 2, 2, 0, 0, ""},
      {"window forced at an equal scale", 2, 16384, def, "1", 2, 1, 1, 0,
       "trelvan: GL internal scale 2x: the full-VRAM surface stops at 2x here (GPU max texture "
       "16384, budget 2048 MiB); keeping VRAM at 1x and the displayed area at 2x (high-resolution "
       "window)\n"},
      {"forced window impossible at request 1", 1, 16384, def, "1", 1, 1, 0, 0, ""},
      {"no limits at all", 32, 0, 0, nullptr, 32, 32, 0, 0, ""},
      {"last full scale accepted by the limit", 4, 4096, def, nullptr, 4, 4, 0, 0, ""},
      {"first refused by the limit", 4, 4095, def, nullptr, 4, 1, 1, 0,
       "trelvan: GL internal scale 4x: the full-VRAM surface stops at 3x here (GPU max texture "
       "4095, budget 2048 MiB); keeping VRAM at 1x and the displayed area at 4x (high-resolution "
       "window)\n"},
      {"nothing fits", 4, 1000, def, nullptr, 1, 1, 0, 1,
       "trelvan: GL internal scale 4x clamped to 1x (texture limit ; GPU max texture 1000, budget "
       "2048 MiB)\n"},
  };
  for (const Row& r : rows) {
    // A new string for each row, so a message left by an earlier row cannot hide in one that
    // expects none.
    std::string msg;
    const GlSizing got = gl_sizing_decide(r.request, r.max_dim, r.budget, r.hires, &msg);
    EXPECT_EQ(got.scale, r.s) << r.what;
    EXPECT_EQ(got.full_scale, r.f) << r.what;
    EXPECT_EQ(got.window_on, r.window) << r.what;
    EXPECT_EQ(got.clamp_reasons, r.clamp) << r.what;
    EXPECT_EQ(msg, r.message) << r.what;
  }
}

}  // namespace
