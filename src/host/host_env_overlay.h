// Variables the host sets for its own later reads and for its children,
// kept apart from the process environment: setenv from the setup job's
// thread would race getenv on the main thread, and on Linux a toolchain's
// LD_LIBRARY_PATH would reach SDL, the GL driver and the relaunched game.
// Reads look at the overlay first, then at the process environment; children
// get the process environment with the overlay applied.
#pragma once
#include <string>
#include <vector>

// Sets (or replaces) one variable of the overlay.
void host_env_set(const char* name, const char* value);
// The value in force for the host; false when neither the overlay nor the
// process environment has the variable.
bool host_env_get(const char* name, std::string* value);
// The environment for a child: "NAME=value" entries.
std::vector<std::string> host_env_child_environment();
// Empties the overlay (a new setup wiring, and tests).
void host_env_clear();
