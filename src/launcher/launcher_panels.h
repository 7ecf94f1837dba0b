// The launcher's pages are built from panels: self-contained blocks that
// each draw one concern of the model (the game and its disc, the players'
// controllers, saves, video, audio, input extras, BIOS, hotkeys ...). A
// fixed registry names every panel, its page and column, whether it applies
// to the running host and what draws it; the views look panels up by id.
// Also the blocks the panels share: the disc verdict, the drawn check mark,
// the checklist row and the card grid. Main thread, inside an ImGui frame.
//
// Files: launcher_panels.cpp (registry, availability, shared layout),
// launcher_verdict_block.cpp (verdict, state mark, checklist row),
// launcher_panel_game.cpp, launcher_panel_controller.cpp (controller and
// transfer-pak cards), launcher_panel_save.cpp (memory cards),
// launcher_panel_settings.cpp (video, audio, input, identity, hotkeys,
// controller page), launcher_panel_system.cpp, launcher_panel_solar.cpp.
#pragma once
#include <imgui.h>

#include "core/psx_types.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

struct ImGuiWindow;

namespace TrelvanV4 {

// Pages and columns of a panel.
constexpr s32 kPanelPageDashboard = 0;
constexpr s32 kPanelPageSettings = 1;
constexpr s32 kPanelPageController = 2;
constexpr s32 kPanelColumnLeft = 0;
constexpr s32 kPanelColumnRight = 1;
constexpr s32 kPanelColumnFull = 2;

using LauncherPanelAvailableFn = int (*)(const LauncherModel* m);
using LauncherPanelDrawFn = void (*)(LauncherModel* m, const LauncherTheme* th);

struct LauncherPanel {
  const char* id;                  // the panel's name in the profile lists
  s32 page;                        // kPanelPage*
  s32 column;                      // kPanelColumn*
  LauncherPanelAvailableFn available;  // null: always
  LauncherPanelDrawFn draw;
};

constexpr int kPanelRegistryCount = 12;
extern const LauncherPanel kPanelRegistry[kPanelRegistryCount];

// The registry's exported C face.
// The first of the twelve entries.
PSX_EXPORT const LauncherPanel* launcher_panels_all(void);
// The entry whose id equals `id` exactly, or null (also for a null id).
PSX_EXPORT const LauncherPanel* launcher_panel_find(const char* id);
// 0 for a null entry; 1 without a test; else whether the test holds.
PSX_EXPORT int launcher_panel_available(const LauncherPanel* panel, const LauncherModel* m);

int avail_identity(const LauncherModel* m);
int avail_save(const LauncherModel* m);
int avail_tpak(const LauncherModel* m);
int avail_input(const LauncherModel* m);
int avail_system(const LauncherModel* m);
int avail_solar(const LauncherModel* m);

void panel_game_draw(LauncherModel* m, const LauncherTheme* th);
void panel_controller_draw(LauncherModel* m, const LauncherTheme* th);
void panel_identity_draw(LauncherModel* m, const LauncherTheme* th);
void panel_save_draw(LauncherModel* m, const LauncherTheme* th);
void panel_tpak_draw(LauncherModel* m, const LauncherTheme* th);
void panel_video_draw(LauncherModel* m, const LauncherTheme* th);
void panel_audio_draw(LauncherModel* m, const LauncherTheme* th);
void panel_input_draw(LauncherModel* m, const LauncherTheme* th);
void panel_system_draw(LauncherModel* m, const LauncherTheme* th);
void panel_solar_draw(LauncherModel* m, const LauncherTheme* th);
void panel_hotkeys_draw(LauncherModel* m, const LauncherTheme* th);
void panel_controller_config_draw(LauncherModel* m, const LauncherTheme* th);

// Set by the views before they draw the game or save panel: 1 makes that
// panel's card fill the remaining height instead of growing with its
// content. The save panel ignores its hint with 180 or fewer units left
// and clears it after every draw.
extern u8 g_game_panel_fill;
extern u8 g_save_panel_fill;
// The settings view's two-column decision of its last frame (false before
// the first); the video and audio cards keep the layout's height with it.
extern bool g_settings_two_col;

// The hotkeys the hotkeys panel shows (bit i = hotkey i) and its columns
// for a width: one per 280 units, or per `row_width` when a row (name and
// button) needs more, 1..3.
u32 launcher_panel_hotkey_mask(const LauncherModel* m);
int launcher_panel_hotkey_columns(float width, float row_width = 0.0f);
// Whether the audio card grows with its rows instead of keeping the
// settings layout's height (the host offers MSU-1, devices or languages).
bool audio_card_grows(const LauncherModel* m);

// The game panel's body, and its box-art height for `available` units of
// height: what the rows under the art need is reserved, the rest clamped to
// 248..368.
void draw_game_panel(LauncherModel* m, const LauncherTheme* th);
float game_panel_art_height(const LauncherModel* m, float available);
// One memory card of the save panel; `height` is the card's in fill mode,
// 0 otherwise.
void draw_memcard_slot(LauncherModel* m, const LauncherTheme* th, int slot, float width, float height);

// The disc check's answer for the chosen disc across `width`: badge,
// sentence (a warning's reasons under it), disc chooser and checklist.
void draw_verdict_block(LauncherModel* m, const LauncherTheme* th, float width);
// A drawn check (ok) or cross in a square one text line high at the cursor.
void state_mark(bool ok, const LauncherTheme* th);
// A drawn warning (a triangle holding "!") in the same square.
void warning_mark(const LauncherTheme* th);
// One row of a three-column checklist: label, value, and a mark when asked
// (the warning mark when `warning`, else a check when `ok` or a cross).
void kv_row(const char* label, const char* value, const LauncherTheme* th, bool show_mark, bool ok,
            bool warning = false);
// The fixed red of a failed disc check.
constexpr ThemeColor kVerdictFailedRed = {0.945f, 0.322f, 0.322f, 1.0f};

// ---- Shared layout ----------------------------------------------------------

inline ImVec4 panel_colour(const ThemeColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }
inline const char* panel_text(const char* text) { return launcher_i18n_text(text); }
// An outside text (a path, a notice, a reason) in colour, in display form
// (emoji_display): characters above U+FFFF come from their sprites.
void panel_text_coloured(const ThemeColor& c, const char* text);
void panel_text_wrapped_coloured(const ThemeColor& c, const char* text);
// A path in colour, its tail behind "…" where it is wider than `width`
// (elide_left, which gives the display form).
void panel_path_coloured(const ThemeColor& c, const char* path, float width);
// The width of a button showing `label` (its "##" part hidden) whole: at
// least `least`, wider when the label needs it, so no key name is cut.
float panel_button_width(const char* label, float least);
// The label a button `width` wide shows whole: the label when it fits, else
// its key-name words shortened ("KP Enter"), else cut with "..", in `out`.
const char* panel_fit_label(const char* label, float width, char* out, size_t size);
// Whether `label`, a bound input ("" and "(unbound)" are not), is among the
// `count` labels at least twice: the binding lists mark such an input in
// warn, as two actions on one input fire together.
bool panel_bound_twice(const char* const* labels, int count, const char* label);
// A binding's button: while its capture listens the capture is told where
// it is (a mouse button binds only over it); an input bound twice is in warn
// with a tooltip saying so.
bool panel_binding_button(const LauncherModel* m, const LauncherTheme* th, const char* label, ImVec2 size,
                          bool capturing, bool twice);
// The same for host shortcut `row` among the first `count`: its key, or
// with `pad` its controller input, as the shortcut tables show them.
bool panel_shortcut_bound_twice(const LauncherModel* m, int count, int row, bool pad);
// Moves gamepad and keyboard focus onto the item `id` of `window` (the last
// item drawn when `id` is 0), its ring shown or hidden as it was: where the
// control that held the focus is gone, the focus stays in sight for a pad
// without showing a ring to a mouse.
void panel_focus_item(ImGuiID id = 0, ImGuiWindow* window = nullptr);
// Whether the player steers with a pad right now: one was used this run and
// the last navigation came from it. A box that would put the cursor in a
// text field starts on a control the pad can act on instead.
bool panel_pad_in_use();
// Under a field a pad cannot fill, once a pad has been used this run: a
// line "With a pad: <how>" saying how to finish or leave without typing.
void panel_pad_hint(const char* how);
// One entry of a combo's list; the current choice takes the focus as the
// list opens, so a pad starts on it. True when clicked.
bool panel_choice(const char* label, bool selected, ImGuiSelectableFlags flags = 0);
// The same for a choice named by an outside text (a pad's name): `id` is
// its identity, the text drawn in display form (emoji_selectable).
bool panel_text_choice(const char* id, const char* text, bool selected, ImGuiSelectableFlags flags = 0);
// A tooltip for the last item, wrapped at 320 units, once it has been
// hovered for the normal delay (0.4 s: ImGui 1.86 has no delay flag).
void panel_delayed_tooltip(const char* text, ImGuiHoveredFlags flags = 0);

// A child window whose height follows its content (ImGui 1.86 children
// cannot size themselves: the height measured at the end of the last frame
// is used, filling the remaining space on the first). `height` above 0
// fixes it; below 0 fills the rest of the parent.
void panel_child_begin(const char* id, float width, float height, bool border, ImGuiWindowFlags flags = 0);
void panel_child_end();

// The grid the controller, memory-card and transfer-pak cards share.
struct PanelCardGrid {
  int columns;
  float card_width;
  float gap;
};
PanelCardGrid panel_card_grid(int items, float gap);
// Before item k: a new row after a gap when k is a multiple of the column
// count, else the same line after the gap.
void panel_card_grid_place(const PanelCardGrid& grid, int k);

}  // namespace TrelvanV4
