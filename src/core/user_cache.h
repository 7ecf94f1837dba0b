// The folders this account keeps its caches and its data in, found one way
// for every reader: the mods' imports and the resident packs (caches), the
// toolchain installs (data).
#pragma once

#include <string>

namespace TrelvanV4 {

// How a caller reads a variable (a host's own view of its environment);
// null reads the process environment. False when the variable is not set.
using UserEnvRead = bool (*)(const char* name, std::string* value);

// The variable's value when it names an absolute folder, else "": an empty
// or relative value is no folder (it would land wherever the program
// happens to run).
std::string user_env_folder(const char* name, UserEnvRead read = nullptr);

// XDG_CACHE_HOME when it names an absolute folder, else HOME's ".cache" when
// HOME is absolute. "" when neither names one: the caller then has no cache,
// never a temporary folder other accounts share and could fill in its place.
std::string user_cache_folder();

// The same rule for data: XDG_DATA_HOME, else HOME's ".local/share"; "" when
// neither names an absolute folder.
std::string user_data_folder(UserEnvRead read = nullptr);

}  // namespace TrelvanV4
