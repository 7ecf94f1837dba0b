// The plugin registry and the named registries of media preparers and
// built-in resolvers. Each map is a function-local static so that the built-in
// plugins' static constructors, which run in no fixed order across units, and
// outside code loaded before the program's own constructors find it ready.
#include "mods/mod_plugin_registry.h"

#include <utility>

namespace TrelvanV4 {

namespace {

// Clears the top three address bits and the two byte-offset bits, so mirrors of one word compare
// equal: 0x80012344 and 0xA0012344 both become 0x00012344.
constexpr uint32_t kPhysicalWordMask = 0x1FFFFFFC;

// Byte order of ids: std::string compares through char_traits<char>, which
// orders as unsigned bytes.
std::map<std::string, RegisteredPlugin>& plugins() {
  static std::map<std::string, RegisteredPlugin> s_plugins;
  return s_plugins;
}

std::map<std::string, ModMediaPreparer>& media_preparers() {
  static std::map<std::string, ModMediaPreparer> s_preparers;
  return s_preparers;
}

std::map<std::string, ModBuiltinResolver>& builtin_resolvers() {
  static std::map<std::string, ModBuiltinResolver> s_resolvers;
  return s_resolvers;
}

// Uses find, not operator[], so asking about an unknown id leaves no empty record behind. Map
// nodes do not move, so the pointer survives later registrations but not a clear of the registry.
const RegisteredPlugin* find_plugin(const std::string& id) {
  const auto it = plugins().find(id);
  return it == plugins().end() ? nullptr : &it->second;
}

// Narrower than being registered: savestate callbacks and instruction hooks are left out here, and
// mod_plugin_registered adds them itself.
bool has_callback_or_function_hook(const RegisteredPlugin& p) {
  return p.activation || p.vblank || !p.function_entry_hooks.empty() || !p.guest_functions.empty();
}

// One callback slot of an id: the record is made before the duplicate test,
// as for every kind of registration that passed its argument checks.
bool register_callback(const std::string& id, ModPluginCallback cb, ModPluginCallback RegisteredPlugin::*slot) {
  // Checked before operator[] below, which would otherwise create a record for an invalid id or a
  // null callback.
  if (!valid_mod_id(id) || !cb) return false;
  ModPluginCallback& held = plugins()[id].*slot;
  // The first callback stays; a second one for the same slot is refused, even if it is the same
  // function. The other slots of the id are unaffected.
  if (held) return false;
  held = cb;
  return true;
}

bool register_entry_or_filter(const std::string& id, uint32_t address, const ModFunctionEntryHook& hook) {
  if (!valid_mod_id(id) || (!hook.entry && !hook.filter) || address == 0) return false;
  // Entry hooks and filters share this list, so one id can have either at an address but not both.
  // Only this id's list is searched, so different plugins may hook the same function.
  std::vector<ModFunctionEntryHook>& hooks = plugins()[id].function_entry_hooks;
  for (const ModFunctionEntryHook& h : hooks)
    if ((h.address & kModPhysicalAddressMask) == (address & kModPhysicalAddressMask)) return false;
  // The address is kept as the caller gave it; the mask is applied only for the comparison above.
  // Hooks stay in registration order.
  hooks.push_back(hook);
  return true;
}

template <typename Fn>
bool register_named(std::map<std::string, Fn>& registry, const std::string& name, Fn fn) {
  if (!valid_mod_id(name) || !fn) return false;
  // emplace leaves an existing entry untouched and reports false, so the first holder of a name
  // keeps it.
  return registry.emplace(name, std::move(fn)).second;
}

// An unknown id or an empty slot is silently skipped, so callers need not check first which
// callbacks a plugin has.
void invoke(const std::string& id, ModPluginCallback RegisteredPlugin::*slot) {
  const RegisteredPlugin* p = find_plugin(id);
  if (p && p->*slot) (p->*slot)();
}

}  // namespace

bool mod_register_activation_plugin(const std::string& id, ModPluginCallback cb) {
  return register_callback(id, cb, &RegisteredPlugin::activation);
}

bool mod_register_vblank_plugin(const std::string& id, ModPluginCallback cb) {
  return register_callback(id, cb, &RegisteredPlugin::vblank);
}

bool mod_register_savestate_plugin(const std::string& id, ModPluginCallback cb) {
  return register_callback(id, cb, &RegisteredPlugin::savestate);
}

bool mod_register_function_entry_plugin(const std::string& id, uint32_t address, ModFunctionEntryCallback cb) {
  // One of the two callback slots is always null, which tells the kinds apart in the shared list.
  // A null cb leaves both empty and is refused.
  return register_entry_or_filter(id, address, ModFunctionEntryHook{address, cb, nullptr});
}

bool mod_register_function_filter_plugin(const std::string& id, uint32_t address, ModFunctionFilterCallback cb) {
  return register_entry_or_filter(id, address, ModFunctionEntryHook{address, nullptr, cb});
}

bool mod_register_guest_function_plugin(const std::string& id, uint32_t address, ModFunctionEntryCallback cb) {
  if (!valid_mod_id(id) || !cb) return false;
  // The limit and word alignment are tested on the address as given, the allowed range, both ends
  // included, on its physical form.
  const uint32_t physical = address & kModPhysicalAddressMask;
  if (address >= kModHookAddressLimit || (address & 3) != 0 || physical < kModGuestFunctionFirst ||
      physical > kModGuestFunctionLast)
    return false;
  // Dispatch finds one body per address, so no second plugin may claim it.
  for (const auto& [other, p] : plugins())
    for (const ModFunctionEntryHook& g : p.guest_functions)
      if (g.address == physical) return false;
  // Stored in physical form, which is what lets the scan above compare addresses directly. The
  // record is made only after that scan, so a refused claim leaves nothing behind. The scan also
  // covers this id's own bodies.
  plugins()[id].guest_functions.push_back(ModFunctionEntryHook{physical, cb, nullptr});
  return true;
}

bool mod_register_instruction_plugin(const std::string& id, uint32_t address, uint32_t expected,
                                     ModFunctionEntryCallback cb) {
  if (!valid_mod_id(id) || !cb) return false;
  // Tested before masking, because the mask would hide a misaligned address: 0x80012346 would
  // silently become the word at 0x00012344.
  if (address >= kModHookAddressLimit || (address & 3) != 0 || (address & kModInstructionHookWindowMask) != 0)
    return false;
  const uint32_t physical = address & kPhysicalWordMask;
  // Uniqueness holds within one id only, so two plugins may hook the same instruction. A repeat at
  // the same address is refused even when its expected word differs.
  std::vector<ModInstructionHook>& hooks = plugins()[id].instruction_hooks;
  for (const ModInstructionHook& h : hooks)
    if (h.address == physical) return false;
  // The expected word is only stored here for whoever installs the hook; nothing is compared with
  // guest memory at registration.
  hooks.push_back(ModInstructionHook{physical, expected, cb});
  return true;
}

bool mod_plugin_registered(const std::string& id) {
  const RegisteredPlugin* p = find_plugin(id);
  return p && (has_callback_or_function_hook(*p) || p->savestate || !p->instruction_hooks.empty());
}

std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string& id) {
  // The result is a copy, so a caller can walk it while further hooks are registered. An unknown
  // id gives an empty list, the same as a plugin without such hooks.
  const RegisteredPlugin* p = find_plugin(id);
  return p ? p->function_entry_hooks : std::vector<ModFunctionEntryHook>{};
}

std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string& id) {
  const RegisteredPlugin* p = find_plugin(id);
  return p ? p->guest_functions : std::vector<ModFunctionEntryHook>{};
}

std::vector<ModInstructionHook> mod_instruction_hooks(const std::string& id) {
  const RegisteredPlugin* p = find_plugin(id);
  return p ? p->instruction_hooks : std::vector<ModInstructionHook>{};
}

// Ids come out in map order, so the result does not depend on registration order. A plugin with
// only a savestate callback or instruction hooks is not listed, and the plugin audit therefore
// never reports it as undeclared.
std::vector<std::string> mod_registered_plugin_ids() {
  std::vector<std::string> ids;
  for (const auto& [id, p] : plugins())
    if (has_callback_or_function_hook(p)) ids.push_back(id);
  return ids;
}

void mod_invoke_activation_plugin(const std::string& id) { invoke(id, &RegisteredPlugin::activation); }
void mod_invoke_vblank_plugin(const std::string& id) { invoke(id, &RegisteredPlugin::vblank); }
void mod_invoke_savestate_plugin(const std::string& id) { invoke(id, &RegisteredPlugin::savestate); }

// Preparers and resolvers live in separate maps, so the same name may be used once in each.
bool mod_register_media_preparer(const std::string& name, ModMediaPreparer preparer) {
  return register_named(media_preparers(), name, std::move(preparer));
}

bool mod_register_builtin_resolver(const std::string& name, ModBuiltinResolver resolver) {
  return register_named(builtin_resolvers(), name, std::move(resolver));
}

// A live view rather than a copy: names registered later show up through a reference already held.
const std::map<std::string, ModMediaPreparer>& mod_media_preparers() { return media_preparers(); }
const std::map<std::string, ModBuiltinResolver>& mod_builtin_resolvers() { return builtin_resolvers(); }

// Drops the records with all their hooks and callbacks, but leaves media preparers and built-in
// resolvers in place.
void mod_clear_plugins_for_tests() { plugins().clear(); }
void mod_clear_builtin_resolvers_for_tests() { builtin_resolvers().clear(); }

}  // namespace TrelvanV4

using namespace TrelvanV4;

// The null test must come first: the C++ call builds a std::string from id, which is undefined for
// a null pointer. A null cb is refused further in, and both refusals return 0.
int psx_mod_register_activation_plugin(const char* id, void (*cb)(void)) {
  return id && mod_register_activation_plugin(id, cb) ? 1 : 0;
}

int psx_mod_register_vblank_plugin(const char* id, void (*cb)(void)) {
  return id && mod_register_vblank_plugin(id, cb) ? 1 : 0;
}

int psx_mod_register_savestate_plugin(const char* id, void (*cb)(void)) {
  return id && mod_register_savestate_plugin(id, cb) ? 1 : 0;
}

int psx_mod_register_function_entry_plugin(const char* id, u32 address, void (*cb)(CPUState*, u32)) {
  return id && address && cb && mod_register_function_entry_plugin(id, address, cb) ? 1 : 0;
}

int psx_mod_register_function_filter_plugin(const char* id, u32 address, int (*cb)(CPUState*, u32)) {
  return id && address && cb && mod_register_function_filter_plugin(id, address, cb) ? 1 : 0;
}

int psx_mod_register_guest_function_plugin(const char* id, u32 address, void (*cb)(CPUState*, u32)) {
  return id && mod_register_guest_function_plugin(id, address, cb) ? 1 : 0;
}

int psx_mod_register_instruction_plugin(const char* id, u32 address, u32 expected, void (*cb)(CPUState*, u32)) {
  return id && mod_register_instruction_plugin(id, address, expected, cb) ? 1 : 0;
}
