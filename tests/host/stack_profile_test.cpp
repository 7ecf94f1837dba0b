// The reports embed the host stack profile; with no sampler running it holds
// the header only: the current frame, the stride and no samples.
#include <gtest/gtest.h>

#include <string>

#include "frontend/frontend_hooks.h"
#include "host/host_diagnostics.h"

namespace {

TEST(StackProfile, NoSamplesGivesTheHeaderWithTheCurrentFrame) {
  const u64 saved = s_frame_count;
  s_frame_count = 0x100000007ull;  // the frame is reported in 32 bits
  char buf[256];
  const std::string want = "{\"now\":{\"f\":7,\"kb\":0},\"max_kb\":0,\"stride\":128,\"count\":0,\"samples\":[]}";
  EXPECT_EQ(stack_profile_json(buf, sizeof buf), static_cast<int>(want.size()));
  EXPECT_EQ(std::string(buf), want);
  EXPECT_EQ(stack_profile_json(buf, 4), static_cast<int>(want.size()));
  EXPECT_EQ(std::string(buf), want.substr(0, 3));
  s_frame_count = saved;
}

}  // namespace
