// The process-wide store of native mod plugins: per plugin id its three plain
// callbacks and its guest-code hooks, filled by the built-in plugins' static
// constructors and by outside native code through the exported C entry
// points. Beside it, the name-keyed registries of media preparers and
// built-in resolvers. The store only keeps what it is given: the resolver,
// activation and the save-state loader read it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/psx_types.h"
#include "mods/mod_package.h"
#include "mods/mod_resolution.h"

struct CPUState;

// C entry points for native code loaded into the process (dlopen): 1 when the
// item was stored, 0 when it was refused. They keep default visibility and stay
// in the product's link even though nothing inside the program calls them.
PSX_EXPORT int psx_mod_register_activation_plugin(const char* id, void (*cb)(void));
PSX_EXPORT int psx_mod_register_vblank_plugin(const char* id, void (*cb)(void));
PSX_EXPORT int psx_mod_register_savestate_plugin(const char* id, void (*cb)(void));
PSX_EXPORT int psx_mod_register_function_entry_plugin(const char* id, u32 address, void (*cb)(CPUState*, u32));
PSX_EXPORT int psx_mod_register_function_filter_plugin(const char* id, u32 address, int (*cb)(CPUState*, u32));
PSX_EXPORT int psx_mod_register_guest_function_plugin(const char* id, u32 address, void (*cb)(CPUState*, u32));
PSX_EXPORT int psx_mod_register_instruction_plugin(const char* id, u32 address, u32 expected,
                                                   void (*cb)(CPUState*, u32));

namespace TrelvanV4 {

using ModPluginCallback = void (*)();
using ModFunctionEntryCallback = void (*)(CPUState* cpu, uint32_t address);
using ModFunctionFilterCallback = int (*)(CPUState* cpu, uint32_t address);

// The three segment aliases KUSEG, KSEG0 and KSEG1 of one physical address
// agree in these bits; hooks are matched on them.
inline constexpr uint32_t kModPhysicalAddressMask = 0x1FFFFFFF;
// The guest window of host-implemented guest functions: physical addresses
// that hold no guest memory, so patched game code can only reach them through
// dispatch.
inline constexpr uint32_t kModGuestFunctionFirst = 0x0F000000;
inline constexpr uint32_t kModGuestFunctionLast = 0x0FFFFFFF;
// Instruction hooks sit in main RAM's 8 MiB window only.
inline constexpr uint32_t kModInstructionHookWindowMask = 0x1F800000;
// Hooked addresses must lie in KUSEG, KSEG0 or KSEG1.
inline constexpr uint32_t kModHookAddressLimit = 0xC0000000;

// An entry hook ({address, entry, null}), a filter ({address, null, filter}) or
// a guest function ({physical address, entry, null}).
struct ModFunctionEntryHook {
  uint32_t address = 0;  // hooks and filters: as registered; guest functions: physical
  ModFunctionEntryCallback entry = nullptr;
  ModFunctionFilterCallback filter = nullptr;
};

struct ModInstructionHook {
  uint32_t address = 0;   // physical, word-aligned
  uint32_t expected = 0;  // the hook runs only while this word stands at the address
  ModFunctionEntryCallback callback = nullptr;
};

// One plugin id's record. A record with nothing in it counts as unregistered.
struct RegisteredPlugin {
  ModPluginCallback savestate = nullptr;   // after a save state is loaded
  ModPluginCallback activation = nullptr;  // once, when the committed plan is activated
  ModPluginCallback vblank = nullptr;      // at every guest vertical blank while the plan holds
  std::vector<ModFunctionEntryHook> function_entry_hooks;  // hooks and filters, in registration order
  std::vector<ModFunctionEntryHook> guest_functions;
  std::vector<ModInstructionHook> instruction_hooks;
};

// Registrations: true when stored; false (nothing stored) for an id outside the
// id rule, a null callback, an address outside the kind's range or a duplicate.
bool mod_register_activation_plugin(const std::string& id, ModPluginCallback cb);
bool mod_register_vblank_plugin(const std::string& id, ModPluginCallback cb);
bool mod_register_savestate_plugin(const std::string& id, ModPluginCallback cb);
// One entry hook or filter per id and physical address (the two kinds share it).
bool mod_register_function_entry_plugin(const std::string& id, uint32_t address, ModFunctionEntryCallback cb);
bool mod_register_function_filter_plugin(const std::string& id, uint32_t address, ModFunctionFilterCallback cb);
// Word-aligned, in the guest-function window; unique across every plugin.
bool mod_register_guest_function_plugin(const std::string& id, uint32_t address, ModFunctionEntryCallback cb);
// Word-aligned, in main RAM; one per id and physical address.
bool mod_register_instruction_plugin(const std::string& id, uint32_t address, uint32_t expected,
                                     ModFunctionEntryCallback cb);

// Queries; none of them creates a record.
bool mod_plugin_registered(const std::string& id);
std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string& id);
std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string& id);
std::vector<ModInstructionHook> mod_instruction_hooks(const std::string& id);
// Ids in byte order with an activation or vblank callback, an entry hook or
// filter, or a guest function: those a plan can name to any effect at run time.
std::vector<std::string> mod_registered_plugin_ids();

// Call the id's callback when the id and the callback exist; the caller sets
// the current plugin context.
void mod_invoke_activation_plugin(const std::string& id);
void mod_invoke_vblank_plugin(const std::string& id);
void mod_invoke_savestate_plugin(const std::string& id);

// What a media preparer is given for one enabled feature of a package.
struct ModPrepareContext {
  const ModPackage* package = nullptr;  // the version in force; not owned
  std::string feature_id;
  std::filesystem::path disc_path;
  std::filesystem::path import_dir;  // the import cache folder
  std::filesystem::path base_dir;    // the folder holding the mods root
  std::map<std::string, std::filesystem::path> inputs;  // input resource id -> chosen path (may be empty)
};

// What a built-in resolver sees of the plan being built.
struct ModBuiltinResolverContext {
  const std::map<std::string, const ModPackage*>& packages;  // package id -> version in force
  const std::map<std::string, ModSelection>& selections;     // the effective selections
};

// Fills `outputs` (resource id -> produced file) and returns true, or returns
// false with `error` set.
using ModMediaPreparer = std::function<bool(const ModPrepareContext& context,
                                            std::map<std::string, std::filesystem::path>& outputs,
                                            std::string& error)>;
// Appends its writes (and any error lines) to the plan's own lists.
using ModBuiltinResolver =
    std::function<bool(const ModPackage& package, const ModSelection& selection,
                       const ModBuiltinResolverContext& context, std::vector<ModResolution::Write>& writes,
                       std::vector<std::string>& errors)>;

// Insert if absent: false for a name outside the id rule, an empty function or
// a name already present (the first registration stays).
bool mod_register_media_preparer(const std::string& name, ModMediaPreparer preparer);
bool mod_register_builtin_resolver(const std::string& name, ModBuiltinResolver resolver);
// The registries by name, for lookup by resource preparation and the resolver.
const std::map<std::string, ModMediaPreparer>& mod_media_preparers();
const std::map<std::string, ModBuiltinResolver>& mod_builtin_resolvers();

// Test support: empty the plugin registry / the built-in resolvers.
SKARVEL_TEST_SEAM void mod_clear_plugins_for_tests();
SKARVEL_TEST_SEAM void mod_clear_builtin_resolvers_for_tests();

}  // namespace TrelvanV4
