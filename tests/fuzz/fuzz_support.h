// What every fuzz target shares. A target is one file, tests/fuzz/<name>_fuzz.cpp,
// defining LLVMFuzzerTestOneInput and fuzz_seeds(); the build globs them.
// Running a target with SKARVEL_FUZZ_SEEDS=<folder> writes its seeds there
// and exits, so the runner starts every target from inputs made the way the
// tests make theirs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FuzzSeed {
  std::string name;
  std::vector<uint8_t> bytes;
};

// Defined by each target.
std::vector<FuzzSeed> fuzz_seeds();

// A private folder of this process for inputs that are opened by path.
const std::string& fuzz_scratch_dir();
// Writes bytes to a file in that folder and returns its path.
std::string fuzz_write_file(const std::string& name, const uint8_t* data, size_t size);

// Ends the process with a crash the fuzzer reports, for properties the code
// under test must keep (a state it saved must restore).
[[noreturn]] void fuzz_fail(const char* what);
