// The rest of a game session after the bring-up: the frontend (headless, a
// hidden OpenGL validation window, or the game window with audio, input and
// a presenter), the netplay start, the one CPU context of the run, the
// services bound to it, the guest itself, and the session's end.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/cpu_state.h"

struct HostCommandLine;
struct PsxNetplayConfig;

namespace TrelvanV4 {

struct GameConfig;

// Runs the frontend set-up, enters the guest and ends the session; returns
// the process exit status.
int session_run(const HostCommandLine& cli, const GameConfig* game, PsxNetplayConfig* net, const char* argv0);

// Lobby mode: the launcher handed over a netplay session whose hand-off was
// not active; only then does a return-to-lobby request keep the lobby.
// The host's keyboard hotkeys from config.ini beside the executable, else in
// the working folder, else the defaults.
void session_load_hotkeys(const char* argv0);
void session_set_lobby_mode(bool on);
bool session_lobby_mode();

// The render scale that matches a display of `display_height` pixels with
// `reference_lines` native lines (240 when below 1): 1 up to the reference,
// else the quotient rounded up, within 1..32.
int32_t session_match_display_scale(int32_t display_height, int32_t reference_lines);

// The SDL presenter's staging scale: 1 when the CPU picture is presented,
// else the render scale capped at 4.
int32_t session_staging_scale(int32_t render_scale, bool cpu_present);

// Bezel artwork: the file is read whole only up to this size, and decoded
// only up to this many pixels a side (beyond any window it could frame).
constexpr uint64_t kBezelMaxFileBytes = 64ull << 20;
constexpr int kBezelMaxSide = 8192;

// The bezel artwork at `path` decoded to w x h RGBA bytes; false with the
// reason for the player in `why` (a path that is no regular file, a file or
// picture over the limits above, or no image stbi can decode).
bool session_decode_bezel(const std::string& path, std::vector<uint8_t>* rgba, int* w, int* h, std::string* why);

// The exit trace: the final registers, the newest function-entry records
// (at most 128, oldest first) and 40 stack words from (sp & ~3) - 0x40 read
// through the context's read callback.
std::string session_exit_trace_text(const CPUState& cpu);

// The two ends of a session. The ordinary end writes the exit trace into the
// working folder, stops the runtime and releases the frontend; the lobby
// road releases the game session but keeps the lobby connection.
void session_teardown_keep_lobby();
void session_release_frontend();

}  // namespace TrelvanV4
