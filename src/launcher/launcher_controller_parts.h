// The pieces the Controller view is drawn from, shared by its files: the
// bordered sections, the theme colours as ImGui wants them, the saved-profile
// note, the connected pad of a player, and one drawing function per section.
// Main thread, inside an ImGui frame.
#pragma once
#include <imgui.h>

#include "launcher/launcher_gamepads.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_theme.h"

namespace TrelvanV4 {

// How long "Input Profile Saved!" stays after a save, in ImGui seconds.
constexpr double kControllerSavedSeconds = 2.5;
// The rename fields hold a pad name of at most 63 characters.
constexpr int kControllerRenameBytes = 64;

// The status line of a capture that has no words of its own.
constexpr const char* kCtlListening = "Listening... (Esc cancels, Backspace unbinds)";
// A pad capture's ways out, for a player at the keyboard and one with only
// the pad (Back or Start held, see kPadCaptureHoldMs).
constexpr const char* kCtlPadCaptureWays = "Esc / hold Back cancels, Backspace / hold Start unbinds";
constexpr const char* kCtlPadListening = "Listening... (Esc / hold Back cancels, Backspace / hold Start unbinds)";

// A bordered section as wide as the space left and as tall as what it holds.
struct CtlSection {
  ImVec2 top_left;
  float right;  // the content's right edge, inside the border
};
CtlSection ctl_section_begin(const LauncherTheme* th);
void ctl_section_end(const LauncherTheme* th, const CtlSection& s);
// Puts the next item on the current line, `width` pixels before the
// section's right edge (after the previous item when that is further right).
void ctl_same_line_right(const CtlSection& s, float width);
// A button's width that shows `label` whole: `least` (the usual width) or
// more when the font's text needs it.
float ctl_button_width(const char* label, float least);

// The saved notes, one per save action; they live in the view's ImGui
// window, so every ImGui context starts without one.
enum CtlSavedNote { kCtlSavedPsxPad, kCtlSavedPsxKeys, kCtlSavedN64Pad };
void ctl_note_saved(CtlSavedNote which);
// "Input Profile Saved!" in highlight while the note is younger than 2.5 s.
void ctl_draw_saved(const LauncherTheme* th, CtlSavedNote which);
// Done once per frame by the view, in its own window, before the sections.
void ctl_bind_saved_notes();

// The connected pad of player p (by instance id or GUID), or null.
const LauncherGamepadInfo* ctl_player_pad(const LauncherModel* m, int p);
// 1 when player p's pad has no button held and its sticks are centred; an
// unconnected pad counts as at rest.
int ctl_player_pad_at_rest(const LauncherModel* m, int p);
// A capture of any kind is waiting for input.
bool ctl_any_capture(const LauncherModel* m);

// Sections; p is the 0-based selected player.
void ctl_draw_accessory(LauncherModel* m, const LauncherTheme* th, int p);
void ctl_draw_mouse(LauncherModel* m, const LauncherTheme* th, int p);
void ctl_draw_motion(LauncherModel* m, const LauncherTheme* th, int p);
void ctl_draw_camera(LauncherModel* m, const LauncherTheme* th, int p);
void ctl_draw_bindings(LauncherModel* m, const LauncherTheme* th, int p);
void ctl_draw_light_gun(LauncherModel* m, const LauncherTheme* th);
void ctl_draw_shortcuts(LauncherModel* m, const LauncherTheme* th);

}  // namespace TrelvanV4
