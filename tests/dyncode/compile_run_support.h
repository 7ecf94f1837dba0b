// Finishing a compile run the way host frames do: the provider's poll, again
// and again, until the run is no longer busy.
#pragma once
#include <chrono>
#include <thread>

#include "dyncode/overlay_autocompile.h"

namespace compile_run {

// True once the run is finished (at most 20 s).
inline bool finish() {
  for (int i = 0; i < 2000; ++i) {
    autocompile_poll_main();
    if (!autocompile_busy()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace compile_run
