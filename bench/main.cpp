// Entry point of every benchmark program: it runs inside a private temporary
// working folder that is removed when it finishes.
#include <benchmark/benchmark.h>

#include "support/scratch_dir.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  scratch_dir::enter(false);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  scratch_dir::leave();
  return 0;
}
