// A plugin built the way a player's native plugin would be: it sees only the
// program's exported C entry points. Unlike the constructor-registering
// plugin beside it, it registers when the test asks, so each test case sets
// up the hooks it needs.
#include "mods/hook_plugin/hook_plugin.h"

#include <stdexcept>
#include <string>

#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime_hooks.h"

namespace {

// The actions a slot's callbacks take, indexed by kind. Zero is HOOK_DO_NOTHING, so a fresh slot
// only records its calls. The late pair is read by on_activation alone.
struct Slot {
  int action[HOOK_KIND_COUNT] = {};
  std::string late_id;
  u32 late_address = 0;
};

// The registered callbacks receive no user pointer, so their state lives in these globals and each
// callback knows its slot from its template argument.
Slot s_slots[HOOK_PLUGIN_SLOTS];
HookPluginEvent s_events[HOOK_PLUGIN_EVENT_CAPACITY];
int s_event_count = 0;
void (*s_observer)(int, int) = nullptr;
CPUState s_other_cpu{};

bool valid_slot(int slot) { return slot >= 0 && slot < HOOK_PLUGIN_SLOTS; }

// Declared ahead because on_activation names on_entry<S> before its definition.
template <int S>
void on_entry(CPUState* cpu, u32 address);

// Records the call, does the slot's action, lets the observer look. The
// filter's answer comes back.
int run(int kind, int slot, CPUState* cpu, u32 address) {
  // Filled before the action runs, so pc is the incoming value: with HOOK_DO_MOVE_PC and pc
  // 0x1000, the event keeps 0x1000 while the CPU moves on to 0x1004.
  HookPluginEvent e{kind, slot, address, cpu, cpu ? cpu->pc : 0u, -1, psx_mod_function_entry_active()};
  const int action = s_slots[slot].action[kind];
  int answer = 0;
  switch (action) {
    case HOOK_DO_FINISH:
      e.finish = psx_mod_finish_function(cpu ? cpu : &s_other_cpu);
      break;
    case HOOK_DO_FINISH_OTHER:
      e.finish = psx_mod_finish_function(&s_other_cpu);
      break;
    // Writes through cpu, so this action and HOOK_DO_MOVE_PC belong to the kinds that are given a
    // CPU, not activation or vblank.
    case HOOK_DO_WRITE_R0:
      cpu->r[0] = 0xDEADBEEFu;
      cpu->r[2] = 0x1234u;
      break;
    case HOOK_DO_MOVE_PC:
      cpu->pc += 4;
      break;
    case HOOK_DO_RETURN_ONE:
      answer = 1;
      break;
    // HOOK_DO_THROW and HOOK_DO_REGISTER_LATE land here too; the first acts at the end of run, the
    // second in on_activation.
    default:
      break;
  }
  // Once the array is full further events are dropped, but actions and the observer still run.
  if (s_event_count < HOOK_PLUGIN_EVENT_CAPACITY) s_events[s_event_count++] = e;
  if (s_observer) s_observer(kind, slot);
  // Thrown last, so the event is stored and the observer called before the exception leaves.
  if (action == HOOK_DO_THROW) throw std::runtime_error("hook plugin callback failed");
  return answer;
}

template <int S>
void on_activation(void) {
  run(HOOK_KIND_ACTIVATION, S, nullptr, 0);
  const Slot& slot = s_slots[S];
  // Read after run, so an action the observer has just changed counts here. The late hook reports
  // as HOOK_KIND_ENTRY of the same slot.
  if (slot.action[HOOK_KIND_ACTIVATION] == HOOK_DO_REGISTER_LATE)
    psx_mod_register_function_entry_plugin(slot.late_id.c_str(), slot.late_address, on_entry<S>);
}
template <int S>
void on_vblank(void) {
  run(HOOK_KIND_VBLANK, S, nullptr, 0);
}
template <int S>
void on_entry(CPUState* cpu, u32 address) {
  run(HOOK_KIND_ENTRY, S, cpu, address);
}
template <int S>
int on_filter(CPUState* cpu, u32 address) {
  return run(HOOK_KIND_FILTER, S, cpu, address);
}
template <int S>
void on_guest(CPUState* cpu, u32 address) {
  run(HOOK_KIND_GUEST, S, cpu, address);
}
template <int S>
void on_instruction(CPUState* cpu, u32 address) {
  run(HOOK_KIND_INSTRUCTION, S, cpu, address);
}

template <int S>
int register_slot(const char* id, int kind, u32 address, u32 expected) {
  switch (kind) {
    case HOOK_KIND_ACTIVATION:
      return psx_mod_register_activation_plugin(id, on_activation<S>);
    case HOOK_KIND_VBLANK:
      return psx_mod_register_vblank_plugin(id, on_vblank<S>);
    case HOOK_KIND_ENTRY:
      return psx_mod_register_function_entry_plugin(id, address, on_entry<S>);
    case HOOK_KIND_FILTER:
      return psx_mod_register_function_filter_plugin(id, address, on_filter<S>);
    case HOOK_KIND_GUEST:
      return psx_mod_register_guest_function_plugin(id, address, on_guest<S>);
    case HOOK_KIND_INSTRUCTION:
      return psx_mod_register_instruction_plugin(id, address, expected, on_instruction<S>);
    default:
      return 0;
  }
}

}  // namespace

// Old records stay in s_events; the zero count is what marks them as gone.
void hook_plugin_reset(void) {
  for (Slot& s : s_slots) s = Slot{};
  s_event_count = 0;
  s_observer = nullptr;
  s_other_cpu = CPUState{};
}

int hook_plugin_register(int slot, const char* id, int kind, u32 address, u32 expected) {
  if (!valid_slot(slot)) return 0;
  // A template argument must be a constant, so this table turns the runtime slot into an
  // instantiation. Raising HOOK_PLUGIN_SLOTS needs another entry here, or the new slot calls a
  // null pointer.
  static int (*const by_slot[HOOK_PLUGIN_SLOTS])(const char*, int, u32, u32) = {register_slot<0>, register_slot<1>,
                                                                                 register_slot<2>};
  return by_slot[slot](id, kind, address, expected);
}

void hook_plugin_set_action(int slot, int kind, int action) {
  if (valid_slot(slot) && kind >= 0 && kind < HOOK_KIND_COUNT) s_slots[slot].action[kind] = action;
}

void hook_plugin_set_late_entry(int slot, const char* id, u32 address) {
  if (!valid_slot(slot)) return;
  // A std::string cannot be assigned from a null pointer.
  s_slots[slot].late_id = id ? id : "";
  s_slots[slot].late_address = address;
}

void hook_plugin_set_observer(void (*observer)(int kind, int slot)) { s_observer = observer; }
int hook_plugin_event_count(void) { return s_event_count; }
// Only the first hook_plugin_event_count() entries belong to the current run.
const HookPluginEvent* hook_plugin_events(void) { return s_events; }
