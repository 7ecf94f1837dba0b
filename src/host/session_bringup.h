// Session bring-up: after start-up settled the settings (and the launcher
// ran or was skipped), the chosen disc, mods, BIOS, renderer and devices
// become a machine ready for the guest. Every refusal has told the player why
// before the run ends with status 1.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "devices/disc_path.h"

struct HostCommandLine;
struct PsxNetplayConfig;

namespace TrelvanV4 {

struct GameConfig;

enum SessionPadKind : int32_t { SESSION_PAD_NONE = 0, SESSION_PAD_KEYBOARD = 1, SESSION_PAD_GAMEPAD = 2 };

// Longest device name a pad record keeps (characters).
constexpr size_t kSessionPadNameMax = 39;

struct SessionPadRecord {
  int32_t kind = SESSION_PAD_NONE;
  char name[kSessionPadNameMax + 1] = {};
  int32_t mode = 1;  // 1 analog, 2 digital
  int32_t deadzone = 0;
};

// What the bring-up decided, read by the frontend set-up that follows. The
// netplay-simulation and dual-raster flags live in g_startup_settings (the
// host frame reads them every frame).
struct SessionState {
  bool netplay_requested = false;
  bool force_cpu_present = false;  // the software presenter stands in for a GPU presenter
  bool cpu_present = false;        // a present path for the CPU-authoritative picture is up
  bool gl_active = false;          // contexts the frontend brought up
  bool vk_active = false;
  int32_t renderer = 0;            // after the headless, Vulkan and netplay choices
  int32_t requested_scale = 1;     // what the player asked for
  std::string chosen_disc;         // the disc the player chose
  std::string mount_path;          // what the drive opens
  // The chosen disc's path resolution, made once at the start and handed on
  // to the checks that follow while the drive opens the chosen disc.
  TrelvanV4::DiscPathResolution chosen_resolution;
  std::filesystem::path bios_path;
  SessionPadRecord pads[2];
  bool pgxp_armed = false;
};
extern SessionState g_session;

// What mods chose for this session through the control API while their
// plugins activated (-1: nothing chosen).
struct SessionModChoices {
  int32_t load_multiplier = -1, load_release_frames = -1;
  int32_t disc_divisor = -1, disc_instant_budget = -1;
  int32_t texture_filter = -1;
  uint32_t interpolation_blend = 0;
  std::string bezel_artwork;
};
SessionModChoices session_mod_choices();

// A port's device text: trimmed and lower-cased, "" or "none" is no pad,
// "keyboard" the keyboard, "gamepad", "auto" and "controller" any gamepad,
// anything else a gamepad of that name (cut to kSessionPadNameMax).
SessionPadRecord session_pad_from_device(const std::string& text);

// The renderer's name in messages: "software", "opengl" or "vulkan".
const char* session_renderer_name(int32_t renderer);

// The supersampling a renderer accepts: 1..32 for OpenGL, 1..4 otherwise.
// A larger value is reported as clamped.
int32_t session_clamp_supersampling(int32_t asked, int32_t renderer);

// Runs the bring-up; 0 when the machine is ready, 1 when the run must end
// with status 1. `game` is null without a game configuration.
// Why the start would find no disc that opens among those it looks at (the
// command line's, the remembered one, disc.cfg's): what "Disc Image Not
// Found" would say; "" when one opens. Nothing is said or asked.
std::string session_disc_refusal(const HostCommandLine& cli, const GameConfig* game, const char* argv0);
// Why the BIOS the start would take without asking does not open (the one
// named on the command line or remembered, else the game's bundled image):
// what its notice would say, its title in *title; "" with a null title when
// it opens. None chosen yet is a reason too. Nothing is said, built or asked.
std::string session_bios_refusal(const HostCommandLine& cli, const char* argv0, const char** title);
int session_bring_up(const HostCommandLine& cli, const GameConfig* game, PsxNetplayConfig* net, const char* argv0);

}  // namespace TrelvanV4
