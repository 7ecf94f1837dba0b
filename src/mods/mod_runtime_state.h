// The mod runtime's one state record and the separate statics beside it. The
// record is built on first use by whichever runtime operation runs first
// (thread-safe one-time construction) and lives until process exit; every
// operation reaches it through mod_runtime_state() and nothing keeps a copy.
// Everything here belongs to the main (emulation) thread.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/psx_types.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_resolution.h"
#include "mods/mod_runtime_hooks.h"

struct CPUState;

namespace TrelvanV4 {

// Sectors of an appended data extent are stored without sync and header: the
// 8-byte Mode 2 subheader (with its copy) and 2328 bytes.
inline constexpr uint32_t kModExtentSectorBytes = 2336;
inline constexpr uint32_t kModAudioSectorBytes = 2352;
inline constexpr size_t kModAudioTrackCapacity = 98;

struct RuntimeMods {
  struct DiscExtent {
    uint32_t start_lba = 0;
    uint32_t sector_count = 0;
    const uint8_t* data = nullptr;  // sector_count * 2336 bytes in a committed resource
  };
  struct AudioTrack {
    uint32_t start_lba = 0;     // in the audio view
    uint32_t sector_count = 0;  // 2352-byte sectors
    uint32_t stock_lba = 0;     // stock track reused while data is null
    const uint8_t* data = nullptr;
  };

  std::vector<DiscExtent> extents;
  std::vector<AudioTrack> audio_tracks;
  uint32_t extent_base_lba = 0;  // stock sector count when the first extent was appended
  bool appending_open = false;   // only while activation callbacks run
  ModPackageManager manager;
  ModResolution committed;  // the plan in force; default: no mods
  ModResolution resolved;   // the last resolve's plan, also of a failed commit
  // Sector number -> indices into committed.writes / committed.overlays, in plan order.
  std::map<uint32_t, std::vector<size_t>> raw_write_index;
  std::map<uint32_t, std::vector<size_t>> user_write_index;
  std::map<uint32_t, std::vector<size_t>> raw_overlay_index;
  std::map<uint32_t, std::vector<size_t>> user_overlay_index;
  std::string game_id;
  std::string error;
  // Why the last persisting commit's choice is not in state.toml ("" when it is).
  std::string state_unsaved;
  std::string exe_sha256;
  std::string disc_sha256;
  std::string disc_path;
  std::string effective_disc_path;
  uint32_t entry_pc = 0;  // physical
  // After changing either of these two, mod_runtime_entry_watch_sync.
  bool initialized = false;
  bool main_writes_applied = false;
  bool disc_patches_enabled = false;
  bool disc_plan_rejected = false;
  const ModResolution::Plugin* current_plugin = nullptr;
  CPUState* current_cpu = nullptr;
  bool callback_finished = false;
};

// Raises the per-dispatch hook's mod-entry bit while the plan's main-executable
// writes wait for the entry (initialised, not yet applied), lowers it after.
void mod_runtime_entry_watch_sync(const RuntimeMods& mods);

// Rows of the function-entry and guest-function tables, sorted by physical address.
struct ActiveFunctionEntryHook {
  uint32_t address = 0;
  ModFunctionEntryCallback entry = nullptr;
  ModFunctionFilterCallback filter = nullptr;  // always null in the guest-function table
  const ModResolution::Plugin* plugin = nullptr;
};

struct ActiveInstructionHook {
  uint32_t address = 0;  // physical, word-aligned, below 0x00800000
  uint32_t expected = 0;
  ModFunctionEntryCallback callback = nullptr;
  const ModResolution::Plugin* plugin = nullptr;
};

// Inline so the per-dispatch hook pays one guard test rather than a call.
inline RuntimeMods& mod_runtime_state() {
  static RuntimeMods mods;
  return mods;
}

// The three run-time hook tables.
std::vector<ActiveFunctionEntryHook>& mod_function_entry_table();
std::vector<ActiveFunctionEntryHook>& mod_guest_function_table();
std::vector<ActiveInstructionHook>& mod_instruction_table();
// Empties the three tables and zeroes their published counts.
void clear_function_entry_hooks();

// Separate statics of the runtime.
bool& mod_runtime_content_negotiation_flag();
std::string& mod_runtime_session_plan_fp_text();
std::optional<ModPackageManager>& mod_runtime_saved_manager();
uint32_t& mod_runtime_hook_nesting();
uint64_t& mod_runtime_vblank_frames();

// The current plugin context around one plugin callback: saves
// current_plugin, current_cpu and callback_finished, sets them to the
// callback's plugin and CPU (null for activation, vblank and instruction
// callbacks) with finished cleared, and puts the saved values back however the
// callback leaves, an exception included.
class ModPluginContextScope {
 public:
  ModPluginContextScope(const ModResolution::Plugin* plugin, CPUState* cpu);
  ~ModPluginContextScope();
  ModPluginContextScope(const ModPluginContextScope&) = delete;
  ModPluginContextScope& operator=(const ModPluginContextScope&) = delete;

 private:
  const ModResolution::Plugin* saved_plugin_;
  CPUState* saved_cpu_;
  bool saved_finished_;
};

// Installs `plan` as the committed plan: hook tables cleared, appended extents
// and tracks dropped, the four sector indexes rebuilt. The caller owns the
// rest of its commit (effective disc, main-write state, error).
void mod_runtime_install_plan(RuntimeMods& mods, ModResolution plan);

// Puts the runtime back as first constructed: the catalogue on an empty root,
// no plan, no hooks, extents or tracks, every text empty and every flag
// clear; the parked catalogue and the session fingerprint dropped too.
void mod_runtime_reset(RuntimeMods& mods);

// The committed plan's fingerprint text; empty without a plan.
const std::string& mod_runtime_fingerprint();

}  // namespace TrelvanV4
