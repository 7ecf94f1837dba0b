/*
 * Each folder macro becomes one function-local static string, so returned references outlive the
 * call.
 */
#include "support/test_paths.h"

namespace test_paths {

const std::string& source_dir() {
  static const std::string dir = SKARVEL_TEST_SOURCE_DIR;
  return dir;
}

const std::string& binary_dir() {
  static const std::string dir = SKARVEL_TEST_BINARY_DIR;
  return dir;
}

}  // namespace test_paths
