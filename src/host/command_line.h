// The program's command line, parsed once by main into one record after the
// netplay request received its defaults and environment overrides, so the
// command line wins over both (and over settings and the launcher).
#pragma once
#include <list>
#include <string>


struct PsxNetplayConfig;

enum HostRendererChoice { HOST_RENDERER_UNSET = -1, HOST_RENDERER_SOFTWARE = 0, HOST_RENDERER_OPENGL = 1,
                          HOST_RENDERER_VULKAN = 2 };

// The session switches the command line sets; start-up merges them into its
// settings (headless and hidden window: g_startup_settings).
struct HostSessionSwitches {
  bool headless;         // no window, no presentation
  bool headless_opengl;  // headless with an OpenGL context
  bool hidden_window;    // a window that is never shown
  bool fast_forward;
};

struct HostCommandLine {
  // Texts point into argv or into the caller's string list; null when not given.
  const char* bios_path = nullptr;
  const char* game_path = nullptr;
  const char* disc_path = nullptr;
  const char* memcard_dir = nullptr;
  const char* window_title = nullptr;
  bool bios_chosen = false;  // by "--bios" or the first positional argument
  int renderer = HOST_RENDERER_UNSET;
  bool launcher = false;     // "--launcher" or "--netplay-query"
  bool verify_menu = false;  // menu self-test
  bool direct_track = false; // "--direct-track" given: fast boot
  HostSessionSwitches switches = {};
  // Why the command line cannot be used (an option without its value); the
  // start stops with it. Empty when it can.
  std::string refusal;
};

// Parses argv[1..argc-1] into `out` and the netplay request fields of `net`
// (null: netplay options are consumed and dropped). Paths that the reader
// joins from several words are kept alive in `texts` (required), which main
// owns for the whole run. Unknown options are ignored; positional arguments
// after the BIOS are reported on standard error and ignored. An option that
// takes a value but is last, or is followed by a word starting with "--",
// acts not and sets `refusal`.
void host_parse_command_line(int argc, char** argv, HostCommandLine* out, PsxNetplayConfig* net,
                             std::list<std::string>* texts);
