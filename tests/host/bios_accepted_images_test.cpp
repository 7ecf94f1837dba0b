// The accepted-images text, in a program of its own: it lists the whole
// process-wide backend registry, so other tests' backends stay out of it.
#include <gtest/gtest.h>

#include <string>

#include "core/bios_backend.h"
#include "host/bios_resolution.h"
#include "support/bios_fixtures.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"

namespace {

TEST(BiosAcceptedImages, BuiltInOnlyThenToolchainThenSelectable) {
  test_support::TempDir root;
  // Nothing selectable and no toolchain: the build's own BIOS only.
  bios_set_toolchain_root("");
  EXPECT_EQ(bios_accepted_images(), "(this build ships its own BIOS)");
  TestBackend& builtin = TestBackend::create("OPENBIOS", 1);
  builtin.image.rom_size = 0x80000;
  builtin.build();
  ASSERT_EQ(psx_bios_register(builtin.backend()), 1);
  EXPECT_EQ(bios_accepted_images(), "(this build ships its own BIOS)");
  // A toolchain root without a usable toolchain offers nothing either.
  bios_set_toolchain_root(root.str());
  EXPECT_EQ(bios_accepted_images(), "(this build ships its own BIOS)");

  test_support::lay_out_fake_bios_toolchain(root.str());
  EXPECT_EQ(bios_accepted_images(),
            "SCPH-1001 (512 KB, built on first use), SCPH-5500 (512 KB, built on first use), SCPH-5501 (512 KB, "
            "built on first use), SCPH-5552 (512 KB, built on first use)");

  // A selectable backend compiled in is listed first and not repeated.
  TestBackend& retail = TestBackend::create("SCPH-5500");
  retail.image.rom_size = 0x80000;
  retail.image.rom_crc32 = 0xFF3EEB8Cu;
  retail.build();
  ASSERT_EQ(psx_bios_register(retail.backend()), 1);
  EXPECT_EQ(bios_accepted_images(),
            "SCPH-5500 (512 KB), SCPH-1001 (512 KB, built on first use), SCPH-5501 (512 KB, built on first use), "
            "SCPH-5552 (512 KB, built on first use)");
  bios_set_toolchain_root("");
  EXPECT_EQ(bios_accepted_images(), "SCPH-5500 (512 KB)");
}

}  // namespace
