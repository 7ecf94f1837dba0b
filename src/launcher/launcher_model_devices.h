// The controller and memory-card options of the launcher: the two memory
// cards, the multitap and the player columns it shows, each player's input
// source, pad mode and deadzone, mouse and gyro input, the virtual stylus and
// the audio output device. Every action changes the model's working settings
// only; an option the host or the profile does not offer does nothing, and
// player indexes and values are clamped into range. Main thread only.
#pragma once

#include <string>

#include "launcher/launcher_model.h"

namespace TrelvanV4 {

// Placeholder pictures of a card nothing could inspect: blocks 0, 2 and 5 on
// the first card, 0 and 3 on the second.
constexpr u16 kMemcardPlaceholderMask[2] = {37, 9};

// ---- Memory cards (slot 0 or 1; other slots are ignored) ----
// The file a slot's chosen card path names in the session the launcher
// starts (a relative path from the program's folder; an empty one, the
// slot's card in the card folder). The host sets it; unset, paths are
// compared as given and an empty one names no file.
using LauncherCardFileFn = std::string (*)(int slot, const char* chosen);
void launcher_model_set_card_file_fn(LauncherCardFileFn fn);
// That file, through the host's function (as given without one).
std::string launcher_model_card_file(int slot, const char* chosen);
// Stores the path (null: none), forgets a fresh format and inspects the card.
// A path that is the other slot's card's file (the same path, a link to it,
// a hard link) is refused, said under the card, and the slot stays as it was.
void launcher_model_set_memcard_path(LauncherModel* m, int slot, const char* path);
void launcher_model_toggle_memcard(LauncherModel* m, int slot);
// Writes a blank card to a non-empty path and makes it the slot's card;
// a card that could not be written, or a path that is the other slot's
// card's file (never formatted over), leaves the slot as it was. A file that
// exists is never formatted here: a memory card waits in memcard_replace for
// the player to confirm it by name, anything else (the disc, a .cue, a card
// of another size) is refused and said under the card.
void launcher_model_new_memcard(LauncherModel* m, int slot, const char* path);
// Formats the card New chose and the player confirmed by name; the cancel
// leaves it and the slot as they were.
void launcher_model_confirm_new_memcard(LauncherModel* m, int slot);
void launcher_model_cancel_new_memcard(LauncherModel* m, int slot);
// Where New offers to make the slot's card: a name no file has yet
// ("card1.mcd", "card1-2.mcd", ...) in the card folder (else the folder of
// the slot's card); the folder alone ending in "/" when every name is taken;
// "" when neither folder exists.
std::string launcher_model_new_card_path(const LauncherModel* m, int slot);
// Reads a card again when its file changed since it was inspected (deleted,
// replaced, written by another program, made read-only), looking at most
// once a second (now_ms: any steady clock in milliseconds), and at once when
// the window gets the focus back. The frame loop calls it every frame.
void launcher_model_recheck_memcards(LauncherModel* m, u64 now_ms);
// How the slot's card file looks now.
LauncherCardLook launcher_model_card_look(const LauncherModel* m, int slot);
// Used directory blocks as a 15-bit mask (bit i = block i).
int launcher_model_memcard_blocks_used(const LauncherModel* m, int slot);

// ---- Multitap, players, stylus ----
int launcher_model_multitap_available(const LauncherModel* m);
int launcher_model_multitap_enabled(const LauncherModel* m);
// Flips the multitap; a selected player beyond the new player columns moves
// to the last one shown.
void launcher_model_toggle_multitap(LauncherModel* m);
// Player columns shown, 1..8: two on the PlayStation while the multitap is off.
int launcher_model_visible_player_count(const LauncherModel* m);
int launcher_model_multitap_analog_available(const LauncherModel* m);
int launcher_model_multitap_analog_enabled(const LauncherModel* m);
void launcher_model_toggle_multitap_analog(LauncherModel* m);
int launcher_model_virtual_stylus_available(const LauncherModel* m);
int launcher_model_virtual_stylus_enabled(const LauncherModel* m);
void launcher_model_toggle_virtual_stylus(LauncherModel* m);

// ---- Input sources and pads ----
// Source 0 none, 1 keyboard, 2 gamepad (clamped). Only an exact 2 binds the
// pad (instance id, name or "Gamepad", GUID text); anything else clears it.
void launcher_model_set_source(LauncherModel* m, int player, int source, int pad_instance_id, const char* name,
                               const char* guid);
// None -> Keyboard -> Gamepad -> None.
void launcher_model_cycle_player_src(LauncherModel* m, int player);
// Players 1 and 2 only (player <= 0 is player 1, anything else player 2).
void launcher_model_set_pad_mode(LauncherModel* m, int player, int mode);
// Bindable buttons of the player's pad, 0..24.
int launcher_model_active_button_count(const LauncherModel* m, int player);
void launcher_model_set_deadzone(LauncherModel* m, int player, int value);
void launcher_model_deadzone_delta(LauncherModel* m, int player, int delta);
// Player 1 becomes a keyboard player; the mouse drives it when on is non-zero.
void launcher_model_set_mouse_source(LauncherModel* m, int on);
void launcher_model_set_mouse_sensitivity(LauncherModel* m, float value);
void launcher_model_toggle_mouse_invert_x(LauncherModel* m);
void launcher_model_toggle_mouse_invert_y(LauncherModel* m);
// Mouse button 0..2 to a binding; a negative value unbinds it.
void launcher_model_set_mouse_bind(LauncherModel* m, int button, int value);
void launcher_model_set_gyro_sensitivity(LauncherModel* m, float value);

// ---- Audio output ----
// Null or empty: the system default.
void launcher_model_set_audio_device(LauncherModel* m, const char* name);
const char* launcher_model_audio_device_label(const LauncherModel* m);

}  // namespace TrelvanV4
