// Services answering from the committed plan: option values, the current
// plugin's resources, and the HD texture session a plugin's folder resource
// configures. Outside a plugin callback there is no current plugin, so the
// current-plugin services find nothing.
#include <cstdio>
#include <cstring>
#include <string>

#include "content/content_hooks.h"
#include "dyncode/dyncode_hooks.h"
#include "mods/mod_runtime_state.h"
#include "mods/mod_services.h"

namespace {
using TrelvanV4::mod_runtime_state;
using TrelvanV4::ModResolution;

constexpr u32 kPackPathBytes = 4096;
constexpr u32 kSessionErrorBytes = 512;

// Both conditions are needed: a plan that failed consolidation has ok false and its lists emptied,
// so the runtime can be initialized and still have nothing to answer from.
bool mods_active() {
  const TrelvanV4::RuntimeMods& mods = mod_runtime_state();
  return mods.initialized && mods.committed.ok;
}

// Run before the argument checks, so a caller that ignores a 0 return still reads an empty string.
// A null buffer or a zero size is left alone.
void empty_buffer(char* out, u32 size) {
  if (out && size > 0) out[0] = '\0';
}

// The whole text and its NUL, or nothing.
int copy_whole(const std::string& text, char* out, u32 size) {
  // The NUL counts: seven characters need a size of 8, and a size of 7 copies nothing rather than
  // a cut-off text. Empty text also returns 0, so callers cannot tell an empty value from a
  // missing one.
  if (text.empty() || text.size() + 1 > size) return 0;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 1;
}

const ModResolution::Plugin* current_plugin() { return mod_runtime_state().current_plugin; }

const char* on_off(int flag) { return flag ? "on" : "off"; }
}  // namespace

int psx_mod_option_value(const char* package_id, const char* feature_id, const char* option_id, char* out,
                         u32 size) {
  empty_buffer(out, size);
  if (!package_id || !feature_id || !option_id || !out || size == 0 || !mods_active()) return 0;
  const TrelvanV4::RuntimeMods& mods = mod_runtime_state();
  return copy_whole(mods.manager.feature_option_value(mods.committed, package_id, feature_id, option_id), out, size);
}

int psx_mod_current_option_value(const char* option_id, char* out, u32 size) {
  const ModResolution::Plugin* plugin = current_plugin();
  if (!plugin) {
    // The delegated call empties the buffer itself, so this early return has to do it here.
    empty_buffer(out, size);
    return 0;
  }
  return psx_mod_option_value(plugin->package_id.c_str(), plugin->feature_id.c_str(), option_id, out, size);
}

int psx_mod_current_resource_path(const char* resource_id, char* out, u32 size) {
  empty_buffer(out, size);
  if (!resource_id || resource_id[0] == '\0' || !out || size == 0 || !mods_active()) return 0;
  const ModResolution::Plugin* plugin = current_plugin();
  if (!plugin) return 0;
  for (const ModResolution::Resource& r : mod_runtime_state().committed.resources) {
    // All three ids must match, so a plugin reaches only the resources of its own package and
    // feature. The first match decides: an empty or overlong path there returns 0 without looking
    // further.
    if (r.package_id == plugin->package_id && r.feature_id == plugin->feature_id && r.resource_id == resource_id) {
      return copy_whole(r.path, out, size);
    }
  }
  return 0;
}

int psx_mod_set_hd_texture_pack(const char* resource_id, int replacements, int dump) {
  char folder[kPackPathBytes];
  // The lookup needs a current plugin, so a call outside a plugin callback ends here and the
  // texture session is not configured.
  if (!psx_mod_current_resource_path(resource_id, folder, sizeof folder)) {
    gpu_hd_textures_say_failure("HD textures", "no pack folder is selected");
    return 0;
  }
  // Starts as an empty string so that the failure report has terminated text even if nothing is
  // written to it.
  char error[kSessionErrorBytes] = "";
  if (!gpu_hd_textures_configure(folder, replacements, dump, error, sizeof error)) {
    gpu_hd_textures_say_failure("HD textures", error);
    return 0;
  }
  std::printf("trelvan: HD textures: %s (replacements %s, dumping %s)\n", folder, on_off(replacements), on_off(dump));
  return 1;
}

int psx_mod_set_hd_texture_dump(int on) {
  // Zeroed first, so the pack root is null unless the call fills it in. Without a pack root the
  // switch is refused and dumping is not touched.
  GpuHdTexturesDiag diag{};
  gpu_hd_textures_get_diag(&diag);
  if (!diag.pack_root || diag.pack_root[0] == '\0') return 0;
  gpu_hd_textures_set_dump_enabled(on);
  return 1;
}

int psx_mod_reload_hd_texture_pack(void) {
  char error[kSessionErrorBytes] = "";
  const int ok = gpu_hd_textures_reload(error, sizeof error);
  if (!ok) gpu_hd_textures_say_failure("HD textures", error);
  return ok;
}

int psx_mod_game_started(void) { return static_cast<int>(fntrace_is_game_started()); }
