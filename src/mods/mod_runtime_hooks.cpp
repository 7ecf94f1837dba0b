// Plugin activation at session start and the guest machine's calls into
// plugin code. Activation copies the committed plugins' hooks into three
// contiguous tables sorted by physical address; every run-time entry point is
// one binary search over its table, and the callers skip even that while the
// table's published count is 0. Each callback runs under its plugin's context
// (ModPluginContextScope), so the services a plugin calls know who is calling.
#include "mods/mod_runtime_hooks.h"

#include <algorithm>
#include <cstdlib>

#include "content/content_hooks.h"
#include "core/bus.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "geometry/projection_capture.h"
#include "geometry/session_geometry_hooks.h"
#include "mods/mod_runtime_state.h"
#include "mods/mod_session.h"

namespace TrelvanV4 {

namespace {

constexpr uint32_t kReturnAddressRegister = 31;

bool plan_in_force(const RuntimeMods& mods) { return mods.initialized && mods.committed.ok; }

// Index of the first row whose address is not below `physical`.
template <class Row>
size_t first_row_at(const std::vector<Row>& table, uint32_t physical) {
  const auto it = std::lower_bound(table.begin(), table.end(), physical,
                                   [](const Row& row, uint32_t address) { return row.address < address; });
  return static_cast<size_t>(it - table.begin());
}

template <class Row>
void sort_by_address(std::vector<Row>& table) {
  std::stable_sort(table.begin(), table.end(), [](const Row& a, const Row& b) { return a.address < b.address; });
}

// One function-entry hook level: counted in hook_nesting while its callbacks
// run, however they leave.
class HookLevel {
 public:
  HookLevel() { ++mod_runtime_hook_nesting(); }
  ~HookLevel() { leave(); }
  HookLevel(const HookLevel&) = delete;
  HookLevel& operator=(const HookLevel&) = delete;
  void leave() {
    if (counted_) --mod_runtime_hook_nesting();
    counted_ = false;
  }

 private:
  bool counted_ = true;
};

// Extents may be appended only while the activation callbacks run, also when
// one of them throws.
class AppendingWindow {
 public:
  explicit AppendingWindow(RuntimeMods& mods) : mods_(mods) { mods_.appending_open = true; }
  ~AppendingWindow() { mods_.appending_open = false; }
  AppendingWindow(const AppendingWindow&) = delete;
  AppendingWindow& operator=(const AppendingWindow&) = delete;

 private:
  RuntimeMods& mods_;
};

// The rows point into `committed`; a commit clears the tables before it
// replaces the plan. Counts are published after their table is complete.
void build_function_entry_hooks(const RuntimeMods& mods) {
  auto& entries = mod_function_entry_table();
  auto& guests = mod_guest_function_table();
  auto& instructions = mod_instruction_table();
  for (const ModResolution::Plugin& plugin : mods.committed.plugins) {
    for (const ModFunctionEntryHook& h : mod_function_entry_hooks(plugin.id))
      entries.push_back({h.address & kModPhysicalAddressMask, h.entry, h.filter, &plugin});
    for (const ModFunctionEntryHook& g : mod_guest_functions(plugin.id))
      guests.push_back({g.address, g.entry, nullptr, &plugin});
    for (const ModInstructionHook& i : mod_instruction_hooks(plugin.id))
      instructions.push_back({i.address, i.expected, i.callback, &plugin});
  }
  sort_by_address(entries);
  sort_by_address(guests);
  sort_by_address(instructions);
  g_psx_mod_function_entry_hooks = static_cast<u32>(entries.size());
  g_psx_mod_guest_functions = static_cast<u32>(guests.size());
  g_psx_mod_instruction_hooks = static_cast<u32>(instructions.size());
}

void end_function(CPUState* cpu) { cpu->pc = cpu->r[kReturnAddressRegister]; }

}  // namespace

void mod_runtime_activate_plugins(void) {
  // A new session starts clean of what the last one's plugins set up, with or
  // without mods.
  psx_projection_reset_session();
  gpu_ws_set_native_scene_predicate(nullptr);
  psx_ram_reset_size_request();
  gpu_hd_textures_shutdown();

  RuntimeMods& mods = mod_runtime_state();
  if (!plan_in_force(mods)) return;
  mods.extents.clear();
  mods.audio_tracks.clear();
  mods.extent_base_lba = 0;
  {
    AppendingWindow appending(mods);
    for (const ModResolution::Plugin& plugin : mods.committed.plugins) {
      ModPluginContextScope context(&plugin, nullptr);
      mod_invoke_activation_plugin(plugin.id);
    }
  }
  // Built after the callbacks, so hooks they registered are live this session.
  clear_function_entry_hooks();
  if (!plan_in_force(mods)) return;
  build_function_entry_hooks(mods);
}

}  // namespace TrelvanV4

using namespace TrelvanV4;

void mod_runtime_on_vblank(void) {
  ++mod_runtime_vblank_frames();
  RuntimeMods& mods = mod_runtime_state();
  if (!plan_in_force(mods)) return;
  for (const ModResolution::Plugin& plugin : mods.committed.plugins) {
    ModPluginContextScope context(&plugin, nullptr);
    mod_invoke_vblank_plugin(plugin.id);
  }
}

int psx_mod_dispatch_guest_function(CPUState* cpu, u32 address) {
  if (address >= kModHookAddressLimit || cpu == nullptr || g_psx_mod_guest_functions == 0) return 0;
  const auto& table = mod_guest_function_table();
  const size_t i = first_row_at(table, address & kModPhysicalAddressMask);
  if (i == table.size() || table[i].address != (address & kModPhysicalAddressMask)) return 0;
  const ActiveFunctionEntryHook row = table[i];
  {
    ModPluginContextScope context(row.plugin, cpu);
    row.entry(cpu, address);
  }
  end_function(cpu);
  return 1;
}

int psx_mod_function_entry(CPUState* cpu, u32 address) {
  if (cpu == nullptr || g_psx_mod_function_entry_hooks == 0) return 0;
  const auto& table = mod_function_entry_table();
  const uint32_t physical = address & kModPhysicalAddressMask;
  // By index over a copied row: a callback may reach guest code and other
  // hooks, and nothing it does may leave this loop on a stale row.
  for (size_t i = first_row_at(table, physical); i < table.size() && table[i].address == physical; ++i) {
    const ActiveFunctionEntryHook row = table[i];
    ModPluginContextScope context(row.plugin, cpu);
    HookLevel level;
    if (row.entry) {
      row.entry(cpu, address);
      if (mod_runtime_state().callback_finished) {
        level.leave();
        end_function(cpu);
        return 1;
      }
    }
    const int filtered = row.filter ? row.filter(cpu, address) : 0;
    level.leave();
    if (filtered != 0) {
      end_function(cpu);
      return 1;
    }
  }
  return 0;
}

void psx_mod_instruction(CPUState* cpu, u32 address, u32 word) {
  if (address >= kModHookAddressLimit || cpu == nullptr || g_psx_mod_instruction_hooks == 0) return;
  const auto& table = mod_instruction_table();
  const uint32_t physical = address & kModPhysicalAddressMask;
  for (size_t i = first_row_at(table, physical); i < table.size() && table[i].address == physical; ++i) {
    const ActiveInstructionHook row = table[i];
    // The word the interpreter fetched and the word in memory must both still
    // be the one the hook was written against: an overlay may have replaced it.
    if (row.expected != word || psx_read_word(address) != word) continue;
    ModPluginContextScope context(row.plugin, nullptr);
    const u32 pc_before = cpu->pc;
    row.callback(cpu, address);
    // The interpreter goes on with the word it fetched at this pc; a hook that
    // moved pc would leave the guest in a state no caller can resume.
    if (cpu->pc != pc_before) std::abort();
    cpu->r[0] = 0;
  }
}

int psx_mod_finish_function(CPUState* cpu) {
  RuntimeMods& mods = mod_runtime_state();
  if (cpu == nullptr || cpu != mods.current_cpu || mods.current_plugin == nullptr) return 0;
  mods.callback_finished = true;
  return 1;
}

int psx_mod_function_entry_active(void) { return mod_runtime_hook_nesting() != 0 ? 1 : 0; }

void mod_runtime_function_entry_context_save(ModFunctionEntryContext* record) {
  if (record == nullptr) return;
  record->hook_nesting = mod_runtime_hook_nesting();
  record->current_plugin = mod_runtime_state().current_plugin;
}

void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext* record) {
  if (record == nullptr) return;
  mod_runtime_hook_nesting() = record->hook_nesting;
  mod_runtime_state().current_plugin = static_cast<const ModResolution::Plugin*>(record->current_plugin);
}
