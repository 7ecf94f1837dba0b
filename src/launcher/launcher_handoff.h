// The launch-record hand-off: a match negotiated outside the launcher (the
// record file RIRAVU_NETPLAY_LAUNCH names) is checked and settled through the
// host's netplay table and handed to start-up without opening a window. The
// outcome is reported on standard error and in a one-line JSON status file
// beside the record, which the program that wrote the record waits for.
#pragma once
#include <cstddef>

#include "launcher/launcher_host_records.h"

namespace TrelvanV4 {

constexpr const char* kNetplayLaunchVariable = "RIRAVU_NETPLAY_LAUNCH";
// Longest record path taken; a longer one is refused, never cut.
constexpr size_t kHandoffRecordPathMax = 1023;
// Largest record read.
constexpr long kHandoffRecordBytesMax = 4194304;

// Writes "<record_path>.status": {"ok":true} when ok, else
// {"ok":false,"why":"<reason>"}, and a newline. Inside the reason a backslash
// or double quote gets a backslash before it and every byte below 0x21
// becomes a blank. Nothing for a null or empty path or one too long.
void handoff_status(const char* record_path, int ok, const char* reason);

// Runs the hand-off for the record the variable names (its value, taken
// before the variable is removed from the environment). 0 when the match was
// taken: `settings->netplay_launch` holds the session request and `out`
// (out_size bytes) the initial media path. 1 otherwise, with the request
// cleared.
int launcher_netplay_handoff(const char* record_path, RiravuLauncherCSettings* settings,
                             const RiravuLauncherCConfig* config, const char* initial_media, char* out,
                             int out_size);

}  // namespace TrelvanV4
