// The inert OpenXR layer and the inert Vulkan presenter: what they answer in
// a build without either runtime, and the record layouts mods rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "render_gl/openxr_layer.h"
#include "gpu/gr_backend.h"
#include "render_gl/vk_presenter.h"

namespace {

// Calls the OpenXR and Vulkan entry points directly and checks the fixed answers they give when
// nothing can run. Records are filled with a junk byte first, so a field that a call leaves
// unwritten shows up. Hands and input records are accepted by their struct_size, and the input
// sequence grows on an accepted call but stays put on a rejected one.
TEST(OpenXrLayer, EnableAnswersHonestlyAndResets) {
  EXPECT_EQ(psx_openxr_enable(1), 0);  // no runtime: never on
  PsxOpenXrStats st;
  std::memset(&st, 0xEE, sizeof(st));
  psx_openxr_stats(&st);
  ASSERT_NE(st.stage, nullptr);
  EXPECT_STREQ(st.stage, "not_compiled");
  EXPECT_EQ(st.runtime, nullptr);
  EXPECT_EQ(st.compiled | st.enabled | st.initialized | st.running | st.frame_open, 0u);
  EXPECT_EQ(psx_openxr_enable(0), 1);
  EXPECT_EQ(psx_openxr_session_active(), 0);
  psx_openxr_stats(nullptr);

  PsxOpenXrHands hands;
  std::memset(&hands, 0x55, sizeof(hands));
  hands.struct_size = 240;
  ASSERT_EQ(psx_openxr_hands(&hands), 1);
  EXPECT_EQ(hands.age_ms, 0xFFFFFFFFu);
  EXPECT_EQ(hands.struct_size, 240u);
  for (const auto& hand : hands.pose) {
    for (const PsxOpenXrPose& p : hand) {
      EXPECT_EQ(p.active, 0u);
      EXPECT_EQ(p.position[0], 0.0f);
      EXPECT_EQ(p.orientation[3], 0.0f);
    }
  }
  // Growth is checked rather than a step of one, because both the recenter and another read come
  // between the two values.
  const u64 hands_seq = hands.sequence;
  psx_openxr_recenter();
  ASSERT_EQ(psx_openxr_hands(&hands), 1);
  EXPECT_GT(hands.sequence, hands_seq);
  hands.struct_size = 239;
  EXPECT_EQ(psx_openxr_hands(&hands), 0);
  EXPECT_EQ(psx_openxr_hands(nullptr), 0);
}

TEST(OpenXrLayer, InputRecordSizeIsChecked) {
  psx_openxr_enable(0);
  PsxOpenXrInput snap{};
  psx_openxr_input_snapshot(&snap);
  const u64 seq = snap.sequence;
  struct Case {
    u32 size;
    int result;
  } cases[] = {{95, 0}, {97, 0}, {0, 0}, {96, 1}};
  // Holds the last sequence seen. The three rejected sizes must leave it at seq; 96 comes last and
  // must raise it.
  u64 expected_seq = seq;
  for (const Case& c : cases) {
    PsxOpenXrInput in;
    std::memset(&in, 0x77, sizeof(in));
    in.struct_size = c.size;
    EXPECT_EQ(psx_openxr_input(&in), c.result) << c.size;
    psx_openxr_input_snapshot(&snap);
    if (c.result) {
      EXPECT_GT(snap.sequence, expected_seq);
      EXPECT_EQ(in.sequence, snap.sequence);
      EXPECT_EQ(in.stick[1][1], 0.0f);
      EXPECT_EQ(in.buttons_active[1], 0u);
    } else {
      EXPECT_EQ(snap.sequence, expected_seq) << c.size;  // left alone
      EXPECT_EQ(in.sequence, 0x7777777777777777ull) << c.size;
    }
    expected_seq = snap.sequence;
  }
  EXPECT_EQ(psx_openxr_input(nullptr), 0);
  psx_openxr_input_snapshot(nullptr);
}

TEST(OpenXrLayer, FramesNeverStartAndTheGateNeedsAllFour) {
  EXPECT_EQ(psx_openxr_begin(640, 480, 1), 0);
  EXPECT_EQ(psx_openxr_view(), 0);
  EXPECT_EQ(psx_openxr_quad(2.0, 1.0), 0);
  static int s_called = 0;
  EXPECT_EQ(psx_openxr_end(1, [](int, unsigned int, int, int) { return ++s_called; }), 0);
  EXPECT_EQ(s_called, 0);  // the copy callback is never called
  psx_openxr_pair_metadata(1, 2);
  psx_openxr_native_metadata(1, 2);
  // Each mask bit switches on one argument, with 7, -1 and 8 used besides 1 so that nonzero values
  // of either sign must count. Mask 15 passes (1, 7, -1, 8) and expects 1; mask 7 passes (1, 7,
  // -1, 0) and expects 0.
  for (int mask = 0; mask < 16; ++mask) {
    EXPECT_EQ(psx_openxr_interp_gate(mask & 1, (mask & 2) ? 7 : 0, (mask & 4) ? -1 : 0, mask & 8), mask == 15)
        << mask;
  }
  psx_openxr_shutdown();
  EXPECT_EQ(psx_openxr_session_active(), 0);
}

TEST(VulkanPresenter, IsAbsentEverywhere) {
  EXPECT_EQ(vk_renderer_init_context(nullptr), 0);
  EXPECT_EQ(vk_renderer_present_vram(), 0);
  EXPECT_EQ(vk_renderer_present_wide(), 0);
  vk_renderer_present_cpu(nullptr, 0, 0);
  vk_renderer_present_blank();
  vk_renderer_sync_cpu();
  vk_renderer_restage_vram_after_savestate();
  vk_renderer_set_present_mode(1);
  vk_renderer_set_display_aspect(16, 9);
  vk_renderer_shutdown();
  EXPECT_EQ(vk_backend_get(), nullptr);
  // With no Vulkan backend to return, the request must end on the software one.
  gr_set_backend(GR_BACKEND_VULKAN);
  EXPECT_EQ(gr_backend(), GR_BACKEND_SOFTWARE);
  // The text "[]" needs three bytes with its terminator: size 2 leaves the buffer untouched and
  // returns 0, size 3 returns the length 2.
  char buf[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(vk_perf_json(buf, 2), 0);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(vk_perf_json(buf, 3), 2);
  EXPECT_EQ(std::string(buf), "[]");
  EXPECT_EQ(vk_perf_json(nullptr, 3), 0);
}

}  // namespace
