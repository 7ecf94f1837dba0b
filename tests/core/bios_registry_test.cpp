// The BIOS backend registry: registration rules, capacity, lookups and
// activation.
#include <gtest/gtest.h>
#include <string>
#include "core/bios_backend.h"
#include "core/cpu_state.h"
#include "core/dispatch.h"
#include "support/test_backend.h"

namespace {

int s_runs = 0;
void count_run(CPUState* ctx) {
  ++s_runs;
  ctx->pc = 0;
}

// Runs first in its process: nothing is active yet.
TEST(BiosRegistryTest, DispatchBeforeActivationRunsNothing) {
  // With a backend active, the dispatches below could run its code, so the test stops here if that
  // precondition fails.
  ASSERT_EQ(psx_bios_active, nullptr);
  CPUState ctx{};
  ctx.pc = 0x1234;
  EXPECT_EQ(psx_dispatch(&ctx, 0xBFC00000), 0u);
  EXPECT_EQ(psx_dispatch_call(&ctx, 0xBFC00000, 0x80010000), 0u);
  EXPECT_EQ(ctx.pc, 0x1234u);
  EXPECT_EQ(s_runs, 0);
}

// The two backends differ in kind by the second argument of create: psx_bios_bundled must return
// the one made with 1, although the other was registered first.
TEST(BiosRegistryTest, LookupsByNameAndKind) {
  TestBackend& retail = TestBackend::create("RETAIL-A", 0);
  retail.build();
  TestBackend& bundled = TestBackend::create("BUNDLED-B", 1);
  bundled.build();
  ASSERT_EQ(psx_bios_register(retail.backend()), 1);
  ASSERT_EQ(psx_bios_register(bundled.backend()), 1);
  EXPECT_EQ(psx_bios_find("RETAIL-A"), retail.backend());
  EXPECT_EQ(psx_bios_find("retail-a"), nullptr) << "names compare byte for byte";
  EXPECT_EQ(psx_bios_find(nullptr), nullptr);
  EXPECT_EQ(psx_bios_bundled(), bundled.backend());
  EXPECT_EQ(psx_bios_has_selectable(), 1);
}

TEST(BiosRegistryTest, RegistrationRulesAndCapacity) {
  EXPECT_EQ(psx_bios_register(nullptr), 0);
  // A backend whose image pointer is null is refused just like a null backend.
  PsxBiosBackend no_image{};
  EXPECT_EQ(psx_bios_register(&no_image), 0);

  TestBackend& first = TestBackend::create("FIRST");
  first.build();
  EXPECT_EQ(psx_bios_register(first.backend()), 1);
  // Registering the same backend again reports success but must not use another slot, so the count
  // is taken between the two calls.
  const u32 count = psx_bios_registry_seeded_count();
  EXPECT_EQ(psx_bios_register(first.backend()), 1) << "already registered";
  EXPECT_EQ(psx_bios_registry_seeded_count(), count);

  // Runs until the registry is full instead of a fixed number of times, because backends from
  // earlier tests in the same process still hold slots. The fillers share one name, so a repeated
  // name is no ground for refusal.
  while (psx_bios_registry_seeded_count() < PSX_BIOS_REGISTRY_CAPACITY) {
    TestBackend& b = TestBackend::create("FILLER");
    b.build();
    ASSERT_EQ(psx_bios_register(b.backend()), 1);
  }
  TestBackend& ninth = TestBackend::create("NINTH");
  ninth.build();
  EXPECT_EQ(psx_bios_register(ninth.backend()), 0);
  EXPECT_EQ(psx_bios_registry_seeded_count(), PSX_BIOS_REGISTRY_CAPACITY);
}

// Checks both what activation points at and what it copies: psx_bios_active is the backend itself,
// while psx_bios_image and the two counts are globals that must now show its values. The CRC is
// set before build and activate so that it is in place when the image is copied.
TEST(BiosRegistryTest, ActivationCopiesTheImageAndTables) {
  TestBackend& b = TestBackend::create("ACTIVE");
  b.entry(0x1FC00000, count_run).kernel_body(0x548, 0x540, 0x560).patch_range(0x27B4, 0x27E4);
  b.image.rom_crc32 = 0xCAFEF00D;
  b.build();
  EXPECT_EQ(psx_bios_activate(nullptr), 0);
  ASSERT_EQ(b.activate(), 1);
  EXPECT_EQ(psx_bios_active, b.backend());
  EXPECT_EQ(psx_bios_image.rom_crc32, 0xCAFEF00Du);
  EXPECT_EQ(std::string(psx_bios_image.name), "ACTIVE");
  EXPECT_EQ(psx_bios_kernel_body_count, 1u);
  EXPECT_EQ(psx_bios_kernel_bodies[0].entry, 0x548u);
  EXPECT_EQ(psx_bios_kernel_patch_range_count, 1u);
  EXPECT_EQ(g_psx_bios_hle_hook, nullptr) << "BIOS HLE is off until start-up configures it";
}

}  // namespace
