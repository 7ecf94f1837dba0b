// The texture-pack session's configuration as mods and start-up set it. The
// folder must exist when the session starts, so a reload of a pack whose
// folder was removed fails the way a first configuration would.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "content/content_hooks.h"

namespace {
struct Session {
  bool active = false;
  std::string root;
  int replacements = 0;
  int dump = 0;
};
Session s_session;

int fail(char* error, u32 size, const std::string& text) {
  if (error && size > 0) std::snprintf(error, size, "%s", text.c_str());
  return 0;
}
}  // namespace

int gpu_hd_textures_configure(const char* folder, int replacements, int dump, char* error, u32 error_size) {
  if (error && error_size > 0) error[0] = '\0';
  if (!folder || folder[0] == '\0') return fail(error, error_size, "No texture-pack folder was given.");
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    return fail(error, error_size, std::string("Texture-pack folder not found: ") + folder);
  }
  s_session = Session{true, folder, replacements != 0, dump != 0};
  return 1;
}

int gpu_hd_textures_reload(char* error, u32 error_size) {
  if (!s_session.active) {
    if (error && error_size > 0) error[0] = '\0';
    return fail(error, error_size, "No texture-pack session is active.");
  }
  const Session current = s_session;
  return gpu_hd_textures_configure(current.root.c_str(), current.replacements, current.dump, error, error_size);
}

void gpu_hd_textures_set_dump_enabled(int on) {
  if (s_session.active) s_session.dump = on != 0;
}

void gpu_hd_textures_get_diag(GpuHdTexturesDiag* out) {
  if (!out) return;
  *out = GpuHdTexturesDiag{s_session.active ? s_session.root.c_str() : nullptr, s_session.replacements,
                           s_session.dump};
}

void gpu_hd_textures_shutdown(void) { s_session = Session{}; }
