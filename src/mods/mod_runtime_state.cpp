/*
 * Holds the storage behind the runtime's hook tables, their published counts and the separate
 * flags, and puts a resolved plan into force. Installing a plan drops the hooks and appended disc
 * content of the previous one, then files its disc writes and overlays under sector numbers, so
 * the rows for a sector can be found without walking the whole plan. Reset runs the same install
 * with an empty plan before clearing the remaining state.
 */
#include "mods/mod_runtime_state.h"

#include <utility>

u32 g_psx_mod_function_entry_hooks = 0;
u32 g_psx_mod_guest_functions = 0;
u32 g_psx_mod_instruction_hooks = 0;

namespace TrelvanV4 {

// Built on the first call, so code running during static initialisation also gets a constructed
// table.
std::vector<ActiveFunctionEntryHook>& mod_function_entry_table() {
  static std::vector<ActiveFunctionEntryHook> table;
  return table;
}
std::vector<ActiveFunctionEntryHook>& mod_guest_function_table() {
  static std::vector<ActiveFunctionEntryHook> table;
  return table;
}
std::vector<ActiveInstructionHook>& mod_instruction_table() {
  static std::vector<ActiveInstructionHook> table;
  return table;
}

void clear_function_entry_hooks() {
  // Counts first: a caller testing a count never reaches an emptied table.
  g_psx_mod_function_entry_hooks = 0;
  g_psx_mod_guest_functions = 0;
  g_psx_mod_instruction_hooks = 0;
  mod_function_entry_table().clear();
  mod_guest_function_table().clear();
  mod_instruction_table().clear();
}

bool& mod_runtime_content_negotiation_flag() {
  static bool on = false;
  return on;
}
std::string& mod_runtime_session_plan_fp_text() {
  static std::string fp;
  return fp;
}
std::optional<ModPackageManager>& mod_runtime_saved_manager() {
  static std::optional<ModPackageManager> saved;
  return saved;
}
uint32_t& mod_runtime_hook_nesting() {
  static uint32_t depth = 0;
  return depth;
}
uint64_t& mod_runtime_vblank_frames() {
  static uint64_t frames = 0;
  return frames;
}

ModPluginContextScope::ModPluginContextScope(const ModResolution::Plugin* plugin, CPUState* cpu) {
  RuntimeMods& mods = mod_runtime_state();
  // Each scope keeps the outer values in itself, so nested callbacks unwind innermost first.
  saved_plugin_ = mods.current_plugin;
  saved_cpu_ = mods.current_cpu;
  saved_finished_ = mods.callback_finished;
  mods.current_plugin = plugin;
  mods.current_cpu = cpu;
  mods.callback_finished = false;
}

ModPluginContextScope::~ModPluginContextScope() {
  RuntimeMods& mods = mod_runtime_state();
  mods.current_plugin = saved_plugin_;
  mods.current_cpu = saved_cpu_;
  mods.callback_finished = saved_finished_;
}

namespace {

// Both ends are inclusive. The 64-bit counter lets the loop end even when last is 0xFFFFFFFF.
void index_sectors(std::map<uint32_t, std::vector<size_t>>& index, uint64_t first, uint64_t last, size_t row) {
  for (uint64_t sector = first; sector <= last; ++sector) index[static_cast<uint32_t>(sector)].push_back(row);
}

}  // namespace

void mod_runtime_install_plan(RuntimeMods& mods, ModResolution plan) {
  // Hook rows and extents hold pointers to plan plugins and resource bytes, so they go before the
  // old plan is overwritten.
  clear_function_entry_hooks();
  mods.extents.clear();
  mods.audio_tracks.clear();
  mods.extent_base_lba = 0;
  mods.committed = std::move(plan);
  mods.raw_write_index.clear();
  mods.user_write_index.clear();
  mods.raw_overlay_index.clear();
  mods.user_overlay_index.clear();
  const auto& writes = mods.committed.writes;
  for (size_t i = 0; i < writes.size(); ++i) {
    // A write is filed under the sector holding its first byte: raw address 4704 gives 4704 / 2352
    // = 2. Other targets enter neither index.
    if (writes[i].target == MOD_PATCH_DISC_RAW)
      mods.raw_write_index[static_cast<uint32_t>(writes[i].address / 2352)].push_back(i);
    else if (writes[i].target == MOD_PATCH_DISC_USER)
      mods.user_write_index[static_cast<uint32_t>(writes[i].address / 2048)].push_back(i);
  }
  const auto& overlays = mods.committed.overlays;
  for (size_t i = 0; i < overlays.size(); ++i) {
    const auto& o = overlays[i];
    // Empty data must be skipped, since the last-byte sum below subtracts 1 from its size.
    if (o.data.empty() || o.target == MOD_PATCH_MAIN_EXE) continue;
    const uint64_t size = o.target == MOD_PATCH_DISC_RAW ? 2352 : 2048;
    auto& index = o.target == MOD_PATCH_DISC_RAW ? mods.raw_overlay_index : mods.user_overlay_index;
    // A user overlay of 100 bytes at 2000 ends at byte 2099, so it is listed under sectors 0 and
    // 1.
    index_sectors(index, o.address / size, (o.address + o.data.size() - 1) / size, i);
  }
}

void mod_runtime_reset(RuntimeMods& mods) {
  mod_runtime_saved_manager().reset();
  mod_runtime_session_plan_fp_text().clear();
  mods.manager.set_root({});
  mod_runtime_install_plan(mods, ModResolution{});
  mods.resolved = ModResolution{};
  mods.game_id.clear();
  mods.error.clear();
  mods.exe_sha256.clear();
  mods.disc_sha256.clear();
  mods.disc_path.clear();
  mods.effective_disc_path.clear();
  mods.entry_pc = 0;
  mods.initialized = false;
  mods.main_writes_applied = false;
  mods.disc_patches_enabled = false;
  mods.disc_plan_rejected = false;
  // Comes last because the watch depends on the initialized and main_writes_applied values cleared
  // above.
  mod_runtime_entry_watch_sync(mods);
}

const std::string& mod_runtime_fingerprint() { return mod_runtime_state().committed.fingerprint; }

}  // namespace TrelvanV4
