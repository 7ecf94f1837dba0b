// The folder this account keeps its caches in, found one way for every
// reader: the mods' imports and the resident packs.
#pragma once

#include <string>

namespace TrelvanV4 {

// XDG_CACHE_HOME when it names an absolute folder, else HOME's ".cache" when
// HOME is absolute; an empty or relative value is no folder (it would land
// wherever the program happens to run). "" when neither names one: the
// caller then has no cache, never a temporary folder other accounts share
// and could fill in its place.
std::string user_cache_folder();

}  // namespace TrelvanV4
