// Start-up's per-disc maps (see startup_disc_maps.h).
#include "host/startup_disc_maps.h"

#include "config/config_helpers.h"

namespace TrelvanV4 {

StartupDiscMaps g_startup_disc_maps;

std::string disc_stem_key(const std::filesystem::path& path) {
  return ascii_upper(path.stem().string());
}

}  // namespace TrelvanV4
