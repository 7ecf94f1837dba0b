// Folders the tests read their data from, as this build was configured.
// Only test_paths.cpp is compiled with them: a folder written into every
// test's object would make a checkout in another folder compile the whole
// suite again instead of reusing the compiler cache.
#pragma once
#include <string>

namespace test_paths {

// The tests/ folder of the source tree.
const std::string& source_dir();
// The folder the test programs are built into.
const std::string& binary_dir();

}  // namespace test_paths
