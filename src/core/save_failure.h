// The words a player reads when a choice could not be written to its file:
// one form for the launcher's window, the in-game menu and standard error,
// so every place names the file and the system's reason the same way.
#pragma once
#include <string>

namespace TrelvanV4 {

// "could not be saved: <path>: <reason>", the reason being strerror(err), or
// "the write failed" when the writer left no error number (err 0).
std::string save_failure_text(const std::string& path, int err);

}  // namespace TrelvanV4
