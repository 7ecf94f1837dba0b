// Entry point of every test program: the tests run inside a private
// temporary working folder that is removed when they finish.
#include <gtest/gtest.h>

#include <cstring>

#include "support/scratch_dir.h"

int main(int argc, char** argv) {
  bool death_test_child = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0) death_test_child = true;
  }
  testing::InitGoogleTest(&argc, argv);
  scratch_dir::enter(death_test_child);
  const int rc = RUN_ALL_TESTS();
  scratch_dir::leave();
  return rc;
}
