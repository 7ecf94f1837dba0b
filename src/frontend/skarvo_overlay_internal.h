// The pause menu's pieces that need no window: its settings files, the
// opening keys and pad buttons, the key and pad mapping inside the menu, the
// accept shortcut and the test script. Frontend-internal.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "frontend/runtime_ui.h"

union SDL_Event;

constexpr int kSkarvoPromptKeyboard = 0, kSkarvoPromptGamepad = 1, kSkarvoPromptPlayStation = 2;
constexpr int kSkarvoVolumeDefault = 100;
constexpr int kSkarvoSharpnessDefault = 4;
// The sharpness choices the menu offers, 1..4.
inline constexpr const char* kSkarvoSharpnessOptions[] = {"Original", "2x", "3x", "4x"};
constexpr int kSkarvoSharpnessChoices = int(sizeof kSkarvoSharpnessOptions / sizeof kSkarvoSharpnessOptions[0]);
// Menu inputs beyond the model's: close the menu at once; nothing.
constexpr int kSkarvoInputClose = 100, kSkarvoInputNone = -1;

// The volume a preferences file's text sets: the last line beginning
// "volume=" (an optional sign and leading digits, 0 without any), clamped
// into 0..100; `fallback` when there is none.
int skarvo_prefs_parse_volume(const std::string& text, int fallback);
// Largest preferences file read; the file is one short line.
constexpr uint64_t kSkarvoPrefsFileMax = 64 * 1024;
// The file's volume; 100 when it is missing or unreadable, not a regular
// file (a FIFO is never opened in a way that waits) or above the size cap.
int skarvo_prefs_read_volume(const std::string& path);
// "volume=N\n" through a temporary name in the same folder.
[[nodiscard]] bool skarvo_prefs_write_volume(const std::string& path, int volume);
// Keeps `volume` (0..100) in the file at `path` when it is not what the
// file keeps already; "" when kept, else the file and the system's reason.
std::string skarvo_prefs_keep_volume(const std::string& path, int volume);

struct SkarvoPictureSettings {
  int sharpness;  // 1 and up: a launcher's height may ask more than the menu's four
  int smoothing;  // 0 nearest, 1 bilinear
};
// The sharpness and smoothing settings.toml holds (smoothing off when
// missing). Without supersampling or internal_resolution in the file the
// sharpness is `in_force` (the renderer's scale), what is drawn.
SkarvoPictureSettings skarvo_settings_read(const std::string& path, int in_force = kSkarvoSharpnessDefault);
// The Sharpness row's text for a scale: "Original", "2x" .. "4x" as the
// menu offers them, and "Nx" for a scale in force beyond them (a launcher's
// 4K draws at 9x).
std::string skarvo_sharpness_label(int scale);
// Rewrites settings.toml from what it holds now with the overlay keys;
// a file that no longer parses is first kept as "settings.toml.bad".
// `sharpness` is the one the player chose, below 1 when none was: the file's
// internal resolution then stays as it is, and so does a height the launcher
// chose that this sharpness shows.
// `fullscreen` is the window's mode (0 windowed, 1 desktop, 2 exclusive), so
// an exclusive start stays exclusive; anything else saves 0.
// `tell` is given what the player must hear before the file is written whole
// (where their own file was kept: TrelvanV4::save_user_settings).
[[nodiscard]] bool skarvo_settings_save(const std::string& path, int sharpness, int smoothing, int fullscreen,
                                        const std::function<void(const std::string&)>& tell = {});
// The same for the window's mode alone, as the fullscreen key changes it;
// a file already holding it is not written. A file that no longer parses is
// set aside first; `set_aside` (may be null) then gets the name it went to.
[[nodiscard]] bool skarvo_settings_save_fullscreen(const std::string& path, int fullscreen,
                                                   std::string* set_aside = nullptr,
                                                   const std::function<void(const std::string&)>& tell = {});

// The Volume row's save, once its file has ended: "Saved", or "Not saved"
// with why; true when the row's status changed.
bool skarvo_overlay_menu_kept(RiravuRuntimeUi* ui);

// What the event filter does with an event while the menu is closed.
struct SkarvoFilterResult {
  bool keep;          // false: the game never sees it
  bool request_open;  // open the menu at the next present
  int prompt_style;
};
SkarvoFilterResult skarvo_filter_event(const SDL_Event& event);

// Model input (or kSkarvoInputClose / kSkarvoInputNone) for a key press with
// its modifiers, and for a gamepad button.
int skarvo_key_input(int keycode, int scancode, unsigned modifiers);
int skarvo_pad_input(int button);
// Prompt style for the controller that sent an event.
int skarvo_pad_prompt_style(int instance_id);

// Presses made before the menu was asked for (Escape, the guide button):
// a press still queued from before then does nothing in the menu, and a key
// held since then (the opening Escape too) does not repeat into it; released
// and pressed again it acts. Presses after the request act, even those
// queued before the menu opened at the next present.
struct SkarvoOpenGuard {
  uint32_t requested_ms = 0;  // SDL's event clock
  std::vector<int> pressed;   // scancodes whose press the menu took; their repeats act
};
// True when the event is such a press (ignore it); notes the keys pressed
// and released in the menu.
bool skarvo_open_guard_blocks(SkarvoOpenGuard* guard, const SDL_Event& event);

// Accept on the section list acts at once on a section that holds a single
// action ("skarvo.resume" closes, "skarvo.quit" sets *quit and closes); a
// repeat does nothing there. Everything else goes to the model.
void skarvo_menu_input(RiravuRuntimeUi* ui, int input, int repeat, int* quit);

// The n-th comma-separated word of a test script; false past the end.
bool skarvo_script_step(const char* script, size_t n, std::string* word);
// The line written after a step.
std::string skarvo_script_step_line(const std::string& step, const RiravuRuntimeUi* ui);
// A model with the menu's six items and the overlay's callbacks (values and
// files of the overlay itself).
RiravuRuntimeUi* skarvo_overlay_create_model();
// The overlay's own model (null before the first present).
const RiravuRuntimeUi* skarvo_overlay_model();
// Called after each frame of the open menu is laid out, on the menu's thread
// with its ImGui context current (ImGui::GetDrawData() is the frame); an
// empty function stops it.
void skarvo_overlay_watch_frames(std::function<void()> watch);
// The still's texture name and the pixel size it was last allocated with.
unsigned skarvo_overlay_still_texture(int* width, int* height);
// The prompt style the menu draws now.
int skarvo_overlay_prompt_style();
// Takes a pending open request (1) without opening anything.
int skarvo_overlay_take_open_request();

// Longest wait the test opener takes: a day, well inside the 32-bit
// millisecond tick count.
constexpr double kSkarvoTestSecondsMax = 86400.0;
// Seconds of SKARVELX_TEST_OPEN_AFTER_S; 0 for text that is no number,
// at most kSkarvoTestSecondsMax (infinity included).
double skarvo_parse_seconds(const char* text);
