// Runs PS-X EXE programs without a BIOS: an empty-table backend, a loader
// that places the image in RAM as code loaded at run time, and a BIOS call
// hook that serves the TTY calls (putchar, puts, printf) and exit. The guest
// code runs through the interpreter under the guest scheduler; exit leaves
// the scheduler from any depth. Any other BIOS call fails loudly.
#pragma once
#include <string>

#include "core/cpu_state.h"
#include "core/psx_types.h"
#include "support/guest_machine.h"

// Stack pointer a program starts with when its header names no stack.
constexpr u32 kExeRunnerDefaultStack = 0x801FFFF0;
// Longest guest text the TTY calls read (format strings, puts).
constexpr u32 kExeRunnerMaxText = 4096;

class ExeRunner {
 public:
  // Boots the machine: RAM, GPU (software renderer), DMA, root counters,
  // the backend and the BIOS call hook.
  void boot();
  // Loads an image: false with a reason when it is refused.
  bool load(const std::string& path, std::string& error);
  // Runs from the loaded entry until the program exits (or its chain ends).
  void run();
  bool exited() const { return exited_; }
  u32 exit_code() const { return exit_code_; }
  // Everything the program wrote to the TTY.
  std::string tty() const;

  GuestMachine m;

 private:
  bool exited_ = false;
  u32 exit_code_ = 0;
};

// The hook itself (installed by boot); exposed for the hook's own tests.
u32 exe_runner_bios_call(CPUState* ctx, u32 physical);
