// Frame blend and flash guard: the averaging rule, blending and holding, the
// flash guard's limiting, hold and sampling, and refusal of bad arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "frontend/picture_filters.h"

namespace {

u32 lane(u32 v, int i) { return (v >> (8 * i)) & 0xFF; }

TEST(AveragingRule, EveryBytePairInEveryLane) {
  int failures = 0;
  for (int l = 0; l < 4; ++l) {
    for (u32 x = 0; x < 256; ++x) {
      for (u32 y = 0; y < 256; ++y) {
        // The other lanes carry unrelated bytes so a carry across lanes shows.
        u32 a = 0, b = 0;
        for (int k = 0; k < 4; ++k) {
          a |= (k == l ? x : (x * 7 + 13 * k) & 0xFF) << (8 * k);
          b |= (k == l ? y : (y * 11 + 5 * k + 255) & 0xFF) << (8 * k);
        }
        const u32 got = frame_blend_average(a, b);
        for (int k = 0; k < 4; ++k) {
          if (lane(got, k) != (lane(a, k) + lane(b, k)) / 2 && failures++ < 10)
            ADD_FAILURE() << std::hex << a << " " << b << " lane " << k << " got " << got;
        }
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

// A picture in a caller buffer with padding after every row.
struct Picture {
  s32 w, h;
  u64 stride;
  std::vector<u8> bytes;
  Picture(s32 w_, s32 h_, u64 pad_bytes = 0, u32 fill = 0)
      : w(w_), h(h_), stride(static_cast<u64>(w_) * 4 + pad_bytes), bytes(stride * h_ + 4, 0xEE) {
    for (s32 y = 0; y < h; ++y)
      for (s32 x = 0; x < w; ++x) set(x, y, fill);
  }
  u32* px() { return reinterpret_cast<u32*>(bytes.data()); }
  u32 at(s32 x, s32 y) const {
    u32 v;
    std::memcpy(&v, bytes.data() + y * stride + x * 4, 4);
    return v;
  }
  void set(s32 x, s32 y, u32 v) { std::memcpy(bytes.data() + y * stride + x * 4, &v, 4); }
  void fill(u32 v) {
    for (s32 y = 0; y < h; ++y)
      for (s32 x = 0; x < w; ++x) set(x, y, v);
  }
};

struct BlendDeleter {
  void operator()(RiravuFrameBlend* s) const { riravu_frame_blend_destroy(s); }
};
struct GuardDeleter {
  void operator()(RiravuFlashGuard* s) const { riravu_flash_guard_destroy(s); }
};

TEST(FrameBlend, FirstPictureUnchangedSecondAveragedPaddingUntouched) {
  std::unique_ptr<RiravuFrameBlend, BlendDeleter> s(riravu_frame_blend_create());
  Picture a(3, 2, 12, 0xFF204060u), b(3, 2, 12, 0x01A0C0E1u);
  a.set(2, 1, 0x80808080u);
  const std::vector<u8> a_before = a.bytes;
  EXPECT_EQ(riravu_frame_blend_apply(s.get(), a.px(), a.w, a.h, a.stride), 0);
  EXPECT_EQ(a.bytes, a_before);
  EXPECT_EQ(riravu_frame_blend_apply(s.get(), b.px(), b.w, b.h, b.stride), 1);
  EXPECT_EQ(b.at(0, 0), frame_blend_average(0xFF204060u, 0x01A0C0E1u));
  EXPECT_EQ(b.at(2, 1), frame_blend_average(0x80808080u, 0x01A0C0E1u));
  for (s32 y = 0; y < b.h; ++y)
    for (u64 i = b.w * 4; i < b.stride; ++i) EXPECT_EQ(b.bytes[y * b.stride + i], 0xEE) << y << " " << i;
  // The unblended input is what the next picture meets.
  Picture c(3, 2, 12, 0x01A0C0E1u);
  EXPECT_EQ(riravu_frame_blend_apply(s.get(), c.px(), c.w, c.h, c.stride), 1);
  EXPECT_EQ(c.at(2, 1), 0x01A0C0E1u);
}

TEST(FrameBlend, SizeChangeAndResetStartOver) {
  std::unique_ptr<RiravuFrameBlend, BlendDeleter> s(riravu_frame_blend_create());
  Picture a(4, 4, 0, 0xFFFFFFFFu), b(4, 3, 0, 0), c(4, 3, 0, 0xFFFFFFFFu);
  EXPECT_EQ(riravu_frame_blend_apply(s.get(), a.px(), a.w, a.h, a.stride), 0);
  EXPECT_EQ(riravu_frame_blend_apply(s.get(), b.px(), b.w, b.h, b.stride), 0);
  EXPECT_EQ(b.at(1, 1), 0u);
  EXPECT_EQ(riravu_frame_blend_apply(s.get(), c.px(), c.w, c.h, c.stride), 1);
  EXPECT_EQ(c.at(3, 2), 0x7F7F7F7Fu);
  riravu_frame_blend_reset(s.get());
  Picture d(4, 3, 0, 0x10u);
  EXPECT_EQ(riravu_frame_blend_apply(s.get(), d.px(), d.w, d.h, d.stride), 0);
  EXPECT_EQ(d.at(0, 0), 0x10u);
}

TEST(FrameBlend, HoldingBlendsWithoutReplacing) {
  std::unique_ptr<RiravuFrameBlend, BlendDeleter> s(riravu_frame_blend_create());
  Picture p(2, 2, 4, 0x40404040u);
  const std::vector<u8> before = p.bytes;
  EXPECT_EQ(riravu_frame_blend_apply_holding(s.get(), p.px(), p.w, p.h, p.stride), 0);
  EXPECT_EQ(p.bytes, before);
  Picture stored(2, 2, 4, 0x00000000u);
  riravu_frame_blend_apply(s.get(), stored.px(), stored.w, stored.h, stored.stride);
  for (int i = 0; i < 2; ++i) {  // twice: the stored picture stays the same
    Picture q(2, 2, 4, 0x40404040u);
    EXPECT_EQ(riravu_frame_blend_apply_holding(s.get(), q.px(), q.w, q.h, q.stride), 1);
    EXPECT_EQ(q.at(1, 1), 0x20202020u);
  }
  Picture other(2, 3, 4, 0x40404040u);
  const std::vector<u8> other_before = other.bytes;
  EXPECT_EQ(riravu_frame_blend_apply_holding(s.get(), other.px(), other.w, other.h, other.stride), 0);
  EXPECT_EQ(other.bytes, other_before);
}

// Shows one picture of uniform grey level v (alpha 0xFF) and returns the
// result and the grey level shown at the first pixel.
struct Shown {
  int limited;
  int level;
};
Shown show(RiravuFlashGuard* g, u8 v, s32 w = 8, s32 h = 4) {
  Picture p(w, h, 0, 0xFF000000u | v * 0x010101u);
  const int r = riravu_flash_guard_apply(g, p.px(), p.w, p.h, p.stride);
  return {r, static_cast<int>(p.at(0, 0) & 0xFF)};
}

TEST(FlashGuard, PictureSequences) {
  struct Step {
    u8 in;
    int limited;
    int shown;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    u64 flashes;
    u32 active;
  };
  const Case cases[] = {
      // alpha 12 x 256 / 255 = 12 shows 11; difference 244 again alpha 12 shows
      // 22; a lone cut is softened twice, then let through.
      {"black to white", {{0, 0, 0}, {255, 1, 11}, {255, 1, 22}, {255, 0, 255}, {255, 0, 255}}, 0, 0},
      // Arithmetic shifts round a darkening step down: 255 - 12, then 243 - 12.
      {"white to black", {{255, 0, 255}, {0, 1, 243}, {0, 1, 231}, {0, 0, 0}}, 0, 0},
      // A change of exactly the limit is large enough to reverse direction
      // (and so to arm the hold) but small enough to be shown.
      {"steps of the limit", {{100, 0, 100}, {112, 0, 112}, {100, 0, 100}, {88, 0, 88}}, 1, 1},
      {"steps below the limit", {{100, 0, 100}, {111, 0, 111}, {100, 0, 100}, {89, 0, 89}}, 0, 0},
      // The second reversal (third picture) is a flash; from then on every
      // white present is limited, while black ones are within the limit of
      // the softened white and pass.
      {"alternating",
       {{0, 0, 0}, {255, 1, 11}, {0, 0, 0}, {255, 1, 11}, {0, 0, 0}, {255, 1, 11}, {255, 1, 22},
        {255, 1, 33}, {0, 1, 21}},
       1,
       1},
  };
  for (const Case& c : cases) {
    std::unique_ptr<RiravuFlashGuard, GuardDeleter> g(riravu_flash_guard_create());
    ASSERT_EQ(riravu_flash_guard_get_limit(g.get()), 12);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Shown r = show(g.get(), c.steps[i].in);
      EXPECT_EQ(r.limited, c.steps[i].limited) << c.name << " picture " << i;
      EXPECT_EQ(r.level, c.steps[i].shown) << c.name << " picture " << i;
    }
    RiravuFlashGuardStats st;
    riravu_flash_guard_get_stats(g.get(), &st);
    EXPECT_EQ(st.frames, c.steps.size()) << c.name;
    EXPECT_EQ(st.flashes, c.flashes) << c.name;
    EXPECT_EQ(st.active, c.active) << c.name;
  }
}

TEST(FlashGuard, HoldLastsFortyFourPresentsFromTheDetection) {
  // With limit 1 a limited white stays black (alpha 1 moves nothing), so the
  // count of limited presents after the last reversal is the hold itself.
  std::unique_ptr<RiravuFlashGuard, GuardDeleter> g(riravu_flash_guard_create());
  riravu_flash_guard_set_limit(g.get(), 1);
  show(g.get(), 0);
  show(g.get(), 255);
  show(g.get(), 0);  // flash detected here
  int limited_run = 0;
  RiravuFlashGuardStats st;
  for (;;) {
    const Shown r = show(g.get(), 255);  // the first is another reversal: the hold restarts
    if (!r.limited) {
      EXPECT_EQ(r.level, 255);
      break;
    }
    EXPECT_EQ(r.level, 0);
    riravu_flash_guard_get_stats(g.get(), &st);
    EXPECT_EQ(st.active, 1u) << limited_run;
    ASSERT_LT(++limited_run, 100);
  }
  EXPECT_EQ(limited_run, 44);
  riravu_flash_guard_get_stats(g.get(), &st);
  EXPECT_EQ(st.active, 0u);
  EXPECT_EQ(st.flashes, 1u);
  EXPECT_EQ(st.max_delta, 255u);
  EXPECT_EQ(st.limited, 45u);  // one before the flash, 44 during the hold
}

TEST(FlashGuard, SamplesEvenRowsAndEveryFourthPixel) {
  struct Case {
    const char* name;
    s32 w, h;
    s32 col_mod, col_rem;  // pixels (x % col_mod == col_rem) of the chosen rows turn white
    s32 row_mod, row_rem;
    int limited;
  };
  const Case cases[] = {
      {"odd rows only", 8, 6, 1, 0, 2, 1, 0},
      {"columns off the sampling grid", 8, 6, 4, 1, 1, 0, 0},
      {"last sampled column of width 5", 5, 2, 5, 4, 1, 0, 1},
      {"even rows", 8, 6, 1, 0, 2, 0, 1},
  };
  for (const Case& c : cases) {
    std::unique_ptr<RiravuFlashGuard, GuardDeleter> g(riravu_flash_guard_create());
    Picture black(c.w, c.h, 0, 0xFF000000u);
    riravu_flash_guard_apply(g.get(), black.px(), black.w, black.h, black.stride);
    Picture p(c.w, c.h, 0, 0xFF000000u);
    for (s32 y = 0; y < c.h; ++y)
      for (s32 x = 0; x < c.w; ++x)
        if (y % c.row_mod == c.row_rem && x % c.col_mod == c.col_rem) p.set(x, y, 0xFFFFFFFFu);
    const std::vector<u8> before = p.bytes;
    EXPECT_EQ(riravu_flash_guard_apply(g.get(), p.px(), p.w, p.h, p.stride), c.limited) << c.name;
    if (!c.limited) {
      EXPECT_EQ(p.bytes, before) << c.name;
    }
  }
}

TEST(FlashGuard, LimitIsClampedAndZeroDisables) {
  std::unique_ptr<RiravuFlashGuard, GuardDeleter> g(riravu_flash_guard_create());
  const std::pair<int, int> rows[] = {{300, 255}, {256, 255}, {255, 255}, {1, 1}, {0, 0}, {-5, 0}};
  for (auto [in, stored] : rows) {
    riravu_flash_guard_set_limit(g.get(), in);
    EXPECT_EQ(riravu_flash_guard_get_limit(g.get()), stored) << in;
  }
  EXPECT_EQ(riravu_flash_guard_get_limit(nullptr), 0);
  show(g.get(), 0);
  Picture white(8, 4, 0, 0xFFFFFFFFu);
  const std::vector<u8> before = white.bytes;
  EXPECT_EQ(riravu_flash_guard_apply(g.get(), white.px(), white.w, white.h, white.stride), 0);
  EXPECT_EQ(white.bytes, before);
  RiravuFlashGuardStats st;
  riravu_flash_guard_get_stats(g.get(), &st);
  EXPECT_EQ(st.frames, 0u);  // a disabled guard does not even count pictures
}

TEST(FlashGuard, ResetForgetsHeldPictureButKeepsStatistics) {
  std::unique_ptr<RiravuFlashGuard, GuardDeleter> g(riravu_flash_guard_create());
  show(g.get(), 0);
  EXPECT_EQ(show(g.get(), 255).limited, 1);
  riravu_flash_guard_reset(g.get());
  EXPECT_EQ(show(g.get(), 0).limited, 0);  // held again, not compared with white
  RiravuFlashGuardStats st;
  riravu_flash_guard_get_stats(g.get(), &st);
  EXPECT_EQ(st.frames, 3u);
  EXPECT_EQ(st.limited, 1u);
  // A size change starts over the same way.
  EXPECT_EQ(show(g.get(), 255, 4, 4).limited, 0);
  st.frames = 99;
  riravu_flash_guard_get_stats(nullptr, &st);
  EXPECT_EQ(st.frames, 0u);
  riravu_flash_guard_get_stats(g.get(), nullptr);
}

TEST(PictureFilters, BadArgumentsAreRefusedAndTouchNothing) {
  struct Case {
    const char* name;
    bool null_state, null_pixels;
    s32 w, h;
    s64 stride_delta;  // added to w x 4
    int expect;        // result of a second blend (the first stores)
  };
  const Case cases[] = {
      {"null state", true, false, 2, 2, 0, 0},
      {"null pixels", false, true, 2, 2, 0, 0},
      {"width 0", false, false, 0, 2, 4, 0},
      {"width -1", false, false, -1, 2, 8, 0},
      {"height 0", false, false, 2, 0, 0, 0},
      {"height -3", false, false, 2, -3, 0, 0},
      {"stride one short", false, false, 2, 2, -1, 0},
      {"stride exactly width x 4", false, false, 2, 2, 0, 1},
      {"stride odd", false, false, 2, 2, 3, 1},
      {"one pixel", false, false, 1, 1, 0, 1},
  };
  for (const Case& c : cases) {
    std::vector<u8> buf(64, 0x5A);
    const std::vector<u8> before = buf;
    const u64 stride = static_cast<u64>(static_cast<s64>(c.w) * 4 + c.stride_delta);
    u32* px = c.null_pixels ? nullptr : reinterpret_cast<u32*>(buf.data());
    std::unique_ptr<RiravuFrameBlend, BlendDeleter> b(c.null_state ? nullptr : riravu_frame_blend_create());
    std::unique_ptr<RiravuFlashGuard, GuardDeleter> g(c.null_state ? nullptr : riravu_flash_guard_create());
    EXPECT_EQ(riravu_frame_blend_apply(b.get(), px, c.w, c.h, stride), 0) << c.name;
    EXPECT_EQ(riravu_frame_blend_apply(b.get(), px, c.w, c.h, stride), c.expect) << c.name;
    EXPECT_EQ(riravu_frame_blend_apply_holding(b.get(), px, c.w, c.h, stride), c.expect) << c.name;
    EXPECT_EQ(riravu_flash_guard_apply(g.get(), px, c.w, c.h, stride), 0) << c.name;
    RiravuFlashGuardStats st;
    riravu_flash_guard_get_stats(g.get(), &st);
    EXPECT_EQ(st.frames, c.expect ? 1u : 0u) << c.name;
    EXPECT_EQ(buf, before) << c.name;  // equal pictures blend to themselves
  }
  // Null states are harmless everywhere.
  riravu_frame_blend_reset(nullptr);
  riravu_frame_blend_destroy(nullptr);
  riravu_flash_guard_reset(nullptr);
  riravu_flash_guard_set_limit(nullptr, 3);
  riravu_flash_guard_destroy(nullptr);
}

}  // namespace
