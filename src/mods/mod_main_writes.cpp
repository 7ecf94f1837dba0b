// The committed plan's writes into the main executable: applied all or none
// when the game's entry point is first dispatched, and checked and applied
// again after a save state or rewind snapshot is loaded.
#include <cstdio>
#include <map>

#include "core/bus.h"
#include "core/code_tracking.h"
#include "core/dispatch_observers.h"
#include "core/memory.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/mod_runtime_state.h"

namespace TrelvanV4 {

namespace {

constexpr u32 kPhysicalMask = 0x1FFFFFFF;

bool main_exe(const ModResolution::Write& w) { return w.target == MOD_PATCH_MAIN_EXE; }

void apply_main_write(const ModResolution::Write& w) {
  const u32 address = static_cast<u32>(w.address);
  if (w.fields.empty()) {
    for (size_t i = 0; i < w.replacement.size(); ++i) psx_host_write_byte(address + static_cast<u32>(i), w.replacement[i]);
    dirty_ram_mark_executable_range(address & kPhysicalMask, static_cast<u32>(w.replacement.size()));
    return;
  }
  for (const ModResolution::Write::Field& f : w.fields) {
    const u32 start = address + static_cast<u32>(f.offset);
    for (size_t i = 0; i < f.bytes.size(); ++i) psx_host_write_byte(start + static_cast<u32>(i), f.bytes[i]);
    dirty_ram_mark_executable_range(start & kPhysicalMask, static_cast<u32>(f.bytes.size()));
  }
}

// Applies every main_exe write in plan order; the number applied.
size_t apply_main_writes(const ModResolution& plan) {
  size_t applied = 0;
  for (const ModResolution::Write& w : plan.writes) {
    if (!main_exe(w)) continue;
    apply_main_write(w);
    ++applied;
  }
  return applied;
}

// The first guarded address whose byte is neither the expected byte nor, when
// `planned` is given, the byte the plan writes there; true when none.
bool guard_holds(const ModResolution& plan, const std::map<u32, u8>* planned, u32& failed_at) {
  for (const ModResolution::Write& w : plan.writes) {
    if (!main_exe(w)) continue;
    for (size_t i = 0; i < w.expected.size(); ++i) {
      const u32 address = static_cast<u32>(w.address) + static_cast<u32>(i);
      const u8 value = static_cast<u8>(psx_read_byte(address));
      if (value == w.expected[i]) continue;
      if (planned) {
        const auto it = planned->find(address);
        if (it != planned->end() && it->second == value) continue;
      }
      failed_at = address;
      return false;
    }
  }
  return true;
}

// Address -> byte after every main_exe write (later writes win).
std::map<u32, u8> planned_bytes(const ModResolution& plan) {
  std::map<u32, u8> image;
  for (const ModResolution::Write& w : plan.writes) {
    if (!main_exe(w)) continue;
    const u32 address = static_cast<u32>(w.address);
    if (w.fields.empty()) {
      for (size_t i = 0; i < w.replacement.size(); ++i) image[address + static_cast<u32>(i)] = w.replacement[i];
      continue;
    }
    for (const ModResolution::Write::Field& f : w.fields)
      for (size_t i = 0; i < f.bytes.size(); ++i)
        image[address + static_cast<u32>(f.offset) + static_cast<u32>(i)] = f.bytes[i];
  }
  return image;
}

[[gnu::noinline, gnu::cold]] void apply_at_entry() {
  RuntimeMods& mods = mod_runtime_state();
  const ModResolution& plan = mods.committed;
  mods.main_writes_applied = true;
  mod_runtime_entry_watch_sync(mods);
  u32 failed_at = 0;
  if (!guard_holds(plan, nullptr, failed_at)) {
    std::fprintf(stderr, "trelvan: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n",
                 plan.fingerprint.c_str(), failed_at);
    return;
  }
  apply_main_writes(plan);
  if (!plan.writes.empty()) std::printf("trelvan: applied mod plan %s\n", plan.fingerprint.c_str());
}

}  // namespace

void mod_runtime_entry_watch_sync(const RuntimeMods& mods) {
  psx_dispatch_observer_set(PSX_DISPATCH_OBSERVER_MOD_ENTRY, mods.initialized && !mods.main_writes_applied);
}

}  // namespace TrelvanV4

void mod_runtime_on_dispatch(u32 pc) {
  // Every dispatched PC comes through here: one masked compare, and the rest
  // only at the entry.
  const TrelvanV4::RuntimeMods& mods = TrelvanV4::mod_runtime_state();
  if ((pc & TrelvanV4::kPhysicalMask) == mods.entry_pc && !mods.main_writes_applied && mods.initialized)
    TrelvanV4::apply_at_entry();
}

void mod_runtime_on_savestate_loaded(void) {
  using namespace TrelvanV4;
  RuntimeMods& mods = mod_runtime_state();
  if (!mods.initialized || !mods.committed.ok) return;
  const ModResolution& plan = mods.committed;
  // The loaded memory may come from before the executable was loaded, from
  // after the writes, or from a session whose guard refused the plan: the
  // guard runs whatever this session did at the entry, and a state that
  // fails it gets nothing written and leaves the decision to the entry.
  const std::map<u32, u8> planned = planned_bytes(plan);
  u32 failed_at = 0;
  if (!guard_holds(plan, &planned, failed_at)) {
    std::fprintf(stderr, "trelvan: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard failed)\n",
                 plan.fingerprint.c_str(), failed_at);
    mods.main_writes_applied = false;
    mod_runtime_entry_watch_sync(mods);
    return;
  }
  const size_t applied = apply_main_writes(plan);
  mods.main_writes_applied = true;
  mod_runtime_entry_watch_sync(mods);
  for (const ModResolution::Plugin& plugin : plan.plugins) {
    ModPluginContextScope scope(&plugin, nullptr);
    mod_invoke_savestate_plugin(plugin.id);
  }
  if (applied > 0) std::printf("trelvan: reapplied mod plan %s after savestate restore\n", plan.fingerprint.c_str());
}
