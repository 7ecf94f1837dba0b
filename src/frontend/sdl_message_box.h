// The one place start-up's player-facing message boxes reach SDL.
#pragma once
#include <cstddef>
#include <string>

enum PsxSdlBoxKind { PSX_SDL_BOX_INFO = 0, PSX_SDL_BOX_WARNING = 1, PSX_SDL_BOX_ERROR = 2 };

// The longest line a message box shows, in characters. SDL's boxes do not
// wrap: a box is as wide as its longest line. Its font averages about 6.9
// pixels a character (a 390-character line measured 2,684 pixels), so 90
// keeps a line near 620 pixels and a box inside a 1024-pixel screen even
// when a line is mostly capitals.
inline constexpr size_t kPsxSdlBoxLineChars = 90;
// What a line may take in the box font, counted generously per character
// (a lowercase letter 7, a capital 13, a CJK character 15): capitals measured
// about 12.3 pixels and CJK 13.3, so a line of either stays near 600 pixels
// and the box with its OK button on a 1024-pixel screen. No character counts
// less than 7, so a line is never longer than kPsxSdlBoxLineChars either.
inline constexpr size_t kPsxSdlBoxCharPixelsMin = 7;
inline constexpr size_t kPsxSdlBoxLinePixels = kPsxSdlBoxLineChars * kPsxSdlBoxCharPixelsMin;

// psx_sdl_message_box's answer when a termination signal ended the box, or
// had come before it would have been shown.
inline constexpr int kPsxSdlBoxEndedByExitRequest = -2;

// A simple modal box without a parent window, its text wrapped by
// psx_sdl_box_fit. Returns 0 when shown, -1 when SDL could not show one (no
// display, for one), kPsxSdlBoxEndedByExitRequest when a termination signal
// ended it: SDL shows the box from a helper process of its own (a fork of
// this program, or zenity) and waits for it, so the helper is ended for the
// wait to end, and no box is left on screen with nothing behind it. SDL's
// box reads no pad: A, B or Start pressed on a game controller while the box
// is open closes it the same way, as its OK (0); the game controller
// subsystem is opened for the box where nothing had opened it yet, and
// closed again after.
int psx_sdl_message_box(int kind, const char* title, const char* text);

// The same watch for another desktop dialog this process shows and waits
// for (zenity's file chooser where no launcher window can open): while one
// lives, A, B or Start pressed on a game controller, or a termination
// signal, ends the dialog's helper started meanwhile, so a player holding
// only a pad is never left in front of it. The game controller subsystem is
// opened for the time where nothing had.
class PsxPadEndsDialog {
 public:
  PsxPadEndsDialog();
  ~PsxPadEndsDialog();
  PsxPadEndsDialog(const PsxPadEndsDialog&) = delete;
  PsxPadEndsDialog& operator=(const PsxPadEndsDialog&) = delete;
  // The dialog returned: the watch ends. True when a termination signal ended it.
  bool finish();
  // True once a pad ended the dialog.
  bool closed_by_pad() const;

 private:
  struct Watch;
  Watch* watch_;
};

// `text` with every line broken at spaces so that none is longer than
// `columns` characters (UTF-8 sequences count as one); a word longer than
// that is cut, never on a character's inner byte. Line breaks already there
// are kept; the spaces a break replaces are dropped. Wrapped text comes back
// unchanged.
std::string psx_sdl_box_wrap(const char* text, size_t columns = kPsxSdlBoxLineChars);
// The number of characters of the longest line of `text`.
size_t psx_sdl_box_longest_line(const char* text);
// `text` wrapped as psx_sdl_box_wrap does, at kPsxSdlBoxLinePixels of the
// box font as counted above instead of at a number of characters, made
// valid UTF-8 first (psx_sdl_box_valid_utf8).
std::string psx_sdl_box_fit(const char* text);
// `text` with every byte that begins no well-formed UTF-8 character (a
// Latin-1 byte of a folder's name, an overlong form, a surrogate) shown as
// U+FFFD, as the launcher's window draws it: the box helpers refuse a text
// that is not UTF-8 whole, and the player would see nothing.
std::string psx_sdl_box_valid_utf8(const char* text);
// The widest line of `text` as psx_sdl_box_fit counts it.
size_t psx_sdl_box_line_pixels(const char* text);
