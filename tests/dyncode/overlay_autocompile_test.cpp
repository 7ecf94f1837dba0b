// The code provider record and the autocapture step in their least forms:
// one "gcc" record whose operations all exist and report no command, no run
// and nothing busy, and an autocapture step held by its "disabled" gate.
#include <gtest/gtest.h>

#include "dyncode/overlay_autocompile.h"

namespace {

TEST(OverlayAutocompile, TheActiveProviderIsTheUnconfiguredGccRecord) {
  const CodeProvider* p = code_provider_active();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(code_provider_active(), p) << "one record";
  EXPECT_STREQ(p->name, "gcc");
  ASSERT_NE(p->configured, nullptr);
  ASSERT_NE(p->request, nullptr);
  ASSERT_NE(p->busy, nullptr);
  ASSERT_NE(p->poll, nullptr);
  EXPECT_EQ(p->configured(), 0);
  EXPECT_EQ(p->request(), 0) << "no command: no run starts";
  p->poll();
  EXPECT_EQ(p->busy(), 0);
}

TEST(OverlayAutocompile, AutocaptureStaysDisabledWithoutACompileCommand) {
  for (int i = 0; i < 3; ++i) {
    overlay_autocapture_tick();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "disabled");
  }
}

}  // namespace
