// A small program that serves the debug port the way a game does, for the
// quit test: crash and exit handlers installed, an at-exit marker, and this
// thread polling for requests as the emulation thread. It ends only through
// a client's quit (status 0) or, when none comes, after a minute (status 3).
#include "core/crash_reports.h"
#include "debug/debug_server.h"
#include "debug/debug_server_hooks.h"
#include "debug/session_debug_hooks.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {
void write_marker() {
  if (FILE* f = std::fopen("atexit_marker", "w")) {
    std::fputs("exited\n", f);
    std::fclose(f);
  }
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  psx_crash_trace_install_handlers();
  std::atexit(write_marker);
  debug_server_init(std::atoi(argv[1]));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < give_up) {
    debug_server_poll(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::_Exit(3);
}
