// What the hook test plugin shows of itself to the test that loads it. The
// library offers a few plugin slots, each with callbacks of its own; a test
// registers a slot under an id through the program's exported entry points,
// says what each callback does, and reads back what the callbacks saw.
#pragma once
#include "core/cpu_state.h"
#include "core/psx_types.h"

#define HOOK_PLUGIN_SLOTS 3

enum HookPluginKind : int {
  HOOK_KIND_ACTIVATION = 0,
  HOOK_KIND_VBLANK = 1,
  HOOK_KIND_ENTRY = 2,
  HOOK_KIND_FILTER = 3,
  HOOK_KIND_GUEST = 4,
  HOOK_KIND_INSTRUCTION = 5,
  HOOK_KIND_COUNT
};

// What a callback does besides recording its call.
enum HookPluginAction : int {
  HOOK_DO_NOTHING = 0,
  HOOK_DO_FINISH = 1,         // psx_mod_finish_function with the CPU it was given (or a machine of its own)
  HOOK_DO_FINISH_OTHER = 2,   // psx_mod_finish_function with a CPUState that is not the running one
  HOOK_DO_WRITE_R0 = 3,       // r0 = 0xDEADBEEF, v0 = 0x1234
  HOOK_DO_MOVE_PC = 4,        // pc += 4
  HOOK_DO_THROW = 5,          // leaves by a C++ exception (std::runtime_error)
  HOOK_DO_RETURN_ONE = 6,     // a filter returns 1 (otherwise 0)
  HOOK_DO_REGISTER_LATE = 7,  // activation registers an entry hook at the slot's late address
};

struct HookPluginEvent {
  int kind;
  int slot;
  u32 address;     // as the callback received it (0 for activation and vblank)
  CPUState* cpu;   // as received (null for activation and vblank)
  u32 pc;          // cpu->pc on the way in
  int finish;      // psx_mod_finish_function's answer, -1 when not asked
  int entry_active;  // psx_mod_function_entry_active() inside the callback
};

#define HOOK_PLUGIN_EVENT_CAPACITY 64

// Forgets every event, action and id; the registry keeps what it was given.
PSX_EXPORT void hook_plugin_reset(void);
// Registers the slot's callback of `kind` under id; the registration's answer.
// address and expected are used by the kinds that take them.
PSX_EXPORT int hook_plugin_register(int slot, const char* id, int kind, u32 address, u32 expected);
PSX_EXPORT void hook_plugin_set_action(int slot, int kind, int action);
// The address HOOK_DO_REGISTER_LATE hooks.
PSX_EXPORT void hook_plugin_set_late_entry(int slot, const char* id, u32 address);
// Called inside every callback after its action, so a test can look at the
// program's side of the call.
PSX_EXPORT void hook_plugin_set_observer(void (*observer)(int kind, int slot));
PSX_EXPORT int hook_plugin_event_count(void);
PSX_EXPORT const HookPluginEvent* hook_plugin_events(void);
