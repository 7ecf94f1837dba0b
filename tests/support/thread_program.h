// A guest program in the generated-code shape that boots from the reset
// vector, installs a vertical-blank handler, lays out two thread control
// blocks in RAM and switches between them with ChangeThread, then quits. The
// same program runs under the HLE scheduler and in fiber mode.
#pragma once
#include "core/cpu_state.h"
#include "core/psx_types.h"

class GuestMachine;

namespace thread_program {

// Guest RAM the program lays out and the tests read back.
constexpr u32 kTcbPtrVar = 0x00000120;     // kernel variable: current TCB
constexpr u32 kTcbArray = 0x00001000;
constexpr u32 kTcbA = 0x00001000;
constexpr u32 kTcbB = 0x000010C0;
constexpr u32 kVblankCount = 0x00000200;   // bumped by the interrupt handler
constexpr u32 kThreadBRuns = 0x00000204;   // bumped by thread B
constexpr u32 kASavedS0 = 0x00000208;      // thread A's s0 when it finished
constexpr u32 kASwitchedAt = 0x0000020C;   // vblank count when A switched to B
constexpr u32 kVblanksToRun = 3;
constexpr u32 kS0Marker = 0x5A5A1234;

// Registers the program's functions in a test backend and activates it.
void install(GuestMachine& m);
// The reset vector, where the scheduler starts the guest.
constexpr u32 kResetVector = 0xBFC00000;

}  // namespace thread_program
