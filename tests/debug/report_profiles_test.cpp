// The crash report embeds the call-entry profile as a JSON member; with no
// profiler it must still be the empty profile of the usual shape.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "debug/debug_server_hooks.h"

namespace {

const char kEmptyProfile[] =
    "{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,\"kb\":0,"
    "\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}";

TEST(CallEntryProfile, WritesTheEmptyProfileAndItsLength) {
  char buf[512];
  EXPECT_EQ(ce_profile_json(buf, sizeof buf), static_cast<int>(std::strlen(kEmptyProfile)));
  EXPECT_STREQ(buf, kEmptyProfile);
}

TEST(CallEntryProfile, ShortBufferIsCutButTheFullLengthIsReported) {
  char buf[8];
  EXPECT_EQ(ce_profile_json(buf, sizeof buf), static_cast<int>(std::strlen(kEmptyProfile)));
  EXPECT_EQ(std::string(buf), std::string(kEmptyProfile, 7));
  EXPECT_EQ(ce_profile_json(nullptr, 64), static_cast<int>(std::strlen(kEmptyProfile)));
}

}  // namespace
