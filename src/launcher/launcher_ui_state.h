// What one launcher run keeps while its frames run: the theme, the artwork
// textures, the connected pads, the fonts, and the loop's parts that checks
// drive on their own (the asset resolver, event routing, the font rebuild).
// One run at a time, main thread only; each run overwrites it.
#pragma once
#include <string>

#include "core/psx_types.h"
#include "launcher/launcher_gamepads.h"
#include "launcher/launcher_images.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"

union SDL_Event;
struct ImFont;
struct ImGuiIO;

namespace TrelvanV4 {

// The running launcher's theme; views and panels read their colours here.
extern const LauncherTheme* g_th;

extern LauncherTexture g_tex_boxart, g_tex_pad, g_tex_pad_analog, g_tex_pad_digital, g_tex_brand, g_tex_wordmark,
    g_tex_cart_empty, g_tex_cart_red, g_tex_cart_blue, g_tex_cart_yellow, g_tex_cart_green, g_tex_tpak_empty,
    g_tex_verdict_ok, g_tex_verdict_warn, g_tex_verdict_bad, g_tex_verdict_none, g_tex_memcard;

extern LauncherGamepadInfo g_pads[kLauncherOpenPads];
extern int g_pad_count;
extern u8 g_gamepad_seen;  // a pad button went down outside a capture this run
// A controller's Start button went down among this frame's events handed to
// ImGui: ImGui 1.86 names no gamepad keys, and the footer moves focus to its
// buttons on it.
extern u8 g_pad_footer_press;
// A controller's east (B) button, or Escape, went down the same way with the
// focus on the top level of the page or of the dialog on top (see
// launcher_nav_at_top_level): the header's Back takes it, so B then A never
// starts the game from a page being left, and a dialog's way out may.
extern u8 g_pad_back_press;
// Set while a capture or the guided mapping listens, and kept until every
// pad is back at rest: the press that ended a pad capture, and any pad press
// made while it is held, neither moves the focus nor presses anything.
extern u8 g_pad_spent;
// The mouse buttons (bit b: SDL's button b) whose press a capture took:
// ImGui does not see them down until they are released.
extern u8 g_mouse_spent;
// The last press routed came from the mouse (or a touch), not from a key or
// a pad: a pick it starts may open the desktop's dialog, which only the
// mouse can work.
extern u8 g_press_by_pointer;
extern u8 g_fonts_dirty;   // rebuild the font atlas at the next frame
extern ImFont* g_ui_font;
// Font atlas builds since the program started (each apply_scale is one).
extern u32 g_font_builds;

// A gamepad axis binds only when pushed this far from centre.
constexpr int kCaptureAxisThreshold = 20000;

// Resolves a launcher asset name: backslashes become '/', an absolute name
// ('/' or '\' first, or a drive letter, ':' and a separator) stands, any
// other is joined to the executable's folder with one '/' (the folder
// lm_set_exe_dir_override stands in, so checks keep artwork in a temporary
// folder).
std::string asset(const char* name);

// Routes one event as the frame loop does: to a running capture, else to
// ImGui (which must exist then).
void launcher_ui_route_event(LauncherPlatform* p, LauncherModel* m, SDL_Event* e);
// Whether B or Escape now means "back" rather than a step out: no item is
// held, no combo or menu is open, and the focus lies on the top level of the
// page (in the launcher's window or a layout child flattened into it) or of
// the dialog open on top. Within a card, a list or a held item ImGui's
// cancel steps out of it instead. False without an ImGui context.
bool launcher_nav_at_top_level();
// Moves the focus for a Tab or Shift+Tab the routing took (to the next or
// previous control, in reading order); once per frame, after ImGui's new
// frame and before anything is drawn (draw_ui does).
void launcher_ui_take_tab_move();
// The frame a card or list is entered (A or Enter on it), the control it puts
// the focus back on is scrolled into sight when the list was scrolled away
// from it; once per frame, after everything was drawn (draw_ui does).
void launcher_ui_entered_focus_in_sight();
// A focused control that went away leaves the focus on the control that
// took its place, else the one before it, else on the card or list that
// held it. Begin once per frame after ImGui's new
// frame and before anything is drawn; end after everything was drawn, with
// `hold` while a capture listens (draw_ui does both).
void launcher_ui_steer_focus_begin();
void launcher_ui_steer_focus_end(bool hold);
// True in a frame where the move being scored is that search for a lost
// control's neighbour, not a press: a move that finds nothing is not taken
// on to Play or out of a card then.
bool launcher_ui_focus_search_running();
// Takes this frame's back press for the dialog being drawn, when that is the
// dialog on top: its way out (Cancel, Back) answers B and Escape. True once.
bool launcher_dialog_back_pressed();
// What the frame loop adds to ImGui's navigation inputs before each frame,
// after the back end's own: Enter and keypad Enter press the focused
// control, and a B that went back is no cancel while it stays down.
void launcher_ui_nav_inputs(ImGuiIO& io);
// Binds a held d-pad button while a PSX pad capture of indexes 0..3 waits,
// as the frame loop does after its pad poll.
void launcher_ui_poll_dpad_capture(LauncherModel* m);
// A pad capture's Back and Start bind on a tap like any button; held this
// long they cancel the capture (Back) or unbind the control (Start), so a
// player with only a pad can do what Escape and Backspace do.
constexpr u32 kPadCaptureHoldMs = 1000;
// Notes the characters of `text` (a path on show) that the fonts as built
// lack, from U+2E80 (CJK) to U+FFFF: the next frame's font build merges the
// shipped Japanese face and a system font that has them. A character once
// noted asks for no second build; at most 2048 are kept. Needs the fonts
// built once (g_ui_font). The frame loop notes the model's paths each frame.
void launcher_ui_note_glyphs(const char* text);
size_t launcher_ui_noted_glyph_count();
// Empties the noted characters (tests).
void launcher_ui_forget_noted_glyphs();
// The status line of a hotkey or 3D-camera capture, which binds keys only:
// once a pad was seen this run it names the pad's ways out too (B cancels,
// Start held unbinds; see launcher_ui_route_event).
const char* launcher_key_capture_prompt();
// Ends a pad capture whose Back or Start has been held kPadCaptureHoldMs by
// `now_ms` (SDL ticks), as the frame loop does each frame.
void launcher_ui_poll_pad_capture_hold(LauncherModel* m, u32 now_ms);
// Whether the frame about to start lets ImGui navigate with a pad: one was
// seen this run, no capture or guided mapping listens, and every pad has
// been at rest since the last one ended (g_pad_spent). The frame loop asks
// before the SDL back end's new frame.
bool launcher_ui_pad_nav_on(const LauncherModel* m);
// Called right after drawing the control the running capture fills: a
// mouse button pressed over it (as the last frame drew it) goes to the
// capture, one pressed anywhere else only ends the capture, as Escape does.
void launcher_ui_note_capture_item(const LauncherModel* m);
// Why the running pad capture did not take the last press ("Up takes the
// d-pad's up only"); "" when it took every press or another capture runs.
const char* launcher_ui_capture_refusal(const LauncherModel* m);
// Keeps the mouse buttons of g_mouse_spent up in ImGui's input while SDL
// still has them down; after the SDL back end's new frame.
void launcher_ui_hide_spent_mouse();

// The frame loop draws at the display's pace only while the window changes:
// for a short while after each event (hover delays and layouts that settle
// over a few frames) and while something moves on its own; otherwise it
// sleeps until an event comes, drawing a frame now and then so that clocks
// shown (a note that expires, a folder listing) still advance.
constexpr int kLauncherFrameWaitMs = 16;
constexpr int kLauncherIdleWaitMs = 500;
constexpr int kLauncherSettleMs = 500;
// How long the loop may wait for an event before it draws the next frame:
// `moving` says something moves on its own, `quiet_ms` is the time since
// the last event or movement, `caret_ms` (below 0: none) when a focused
// text field's caret next turns on or off.
int launcher_frame_wait_ms(bool moving, u64 quiet_ms, int caret_ms = -1);
// ImGui's caret blink (io.ConfigInputTextCursorBlink): on for the first
// 0.8 s of every 1.2 s, counted from 0.3 s after the last keystroke.
constexpr float kCaretBlinkPeriodS = 1.2f;
constexpr float kCaretBlinkOnS = 0.8f;
// Milliseconds until the caret next turns on or off, from the field's blink
// timer (below 0 just after typing), plus one so the change has happened.
int launcher_caret_wait_ms(float blink_timer);
// The same for the text field being edited; -1 without one (or without an
// ImGui context, or with the blink switched off).
int launcher_text_caret_wait_ms();
// Whether the launcher's window moves on its own: a job runs, a capture or
// guided mapping listens, the test script steps, the fonts wait for a
// rebuild, a netplay or lobby view follows its peers, or (with an ImGui
// context) a mouse button is held. A focused text field does not: its
// caret only needs a frame at each blink.
bool launcher_ui_moving(const LauncherModel* m);

// Rebuilds the UI font (primary, then the Japanese and symbol fonts merged),
// the emoji sprites' glyphs, the font texture and the style for content
// scale `scale` (not positive: 1). Needs the run's ImGui context and GL.
void apply_scale(const LauncherTheme* theme, float scale, const char* primary, const char* japanese,
                 const char* symbols, const char* emoji);

}  // namespace TrelvanV4
