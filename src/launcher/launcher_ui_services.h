// Services the launcher's UI loop shares with its views: the colour-emoji
// sprite cache that texts fill and the loop attaches to the font, the text
// routine that fills it, the gamepad button names the captures and labels
// use, the mod commit with its message after a failed provider call, and the
// controller view's guided-mapping step. Main thread only.
#pragma once
#include <imgui.h>

#include <cstddef>
#include <string>
#include <vector>

#include "core/psx_types.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

namespace TrelvanV4 {

// What a sprite stands for. Outside texts reach ImGui's 16-bit characters
// in a display form: an emoji sequence becomes one sprite character drawn in
// colour, a character above U+FFFF one drawn from a system font that has it,
// and a character of the sprites' own code points (a real private-use
// character of a file name) or a byte that is no UTF-8 one always goes
// through the table too, so every display character names one text and the
// display form restores to the bytes it came from.
enum LauncherSpriteKind : u8 {
  kSpriteEmoji = 0,   // an emoji sequence, in colour
  kSpriteGlyph = 1,   // one character above U+FFFF, from a system font
  kSpriteEscape = 2,  // a real character (or stray byte) of the sprites' range
};

// One table entry drawn as a glyph of the UI font. An entry that could not
// be rendered stays cached (not valid) so it is tried once.
struct LauncherEmojiSprite {
  std::string sequence;   // the UTF-8 text (or stray byte) it stands for
  u32 code_point;         // the private-use code point that draws it
  s32 width, height;      // pixels
  std::vector<u8> rgba;   // width x height x 4 bytes while valid
  u8 valid;
  int rect_id;            // the font atlas's custom rectangle, -1 none
  u8 kind;                // LauncherSpriteKind
};

// Emoji and glyph sprites a run caches at most, and the pixel bytes the
// cache renders at most: emoji come from mod names and chat lines, which
// anyone can write. A sprite is added only while the bytes held are below
// the cap, so the last one added may pass it.
constexpr size_t kEmojiSpriteCapacity = 1024;
constexpr s64 kEmojiSpriteBytesMax = s64(8) << 20;
// Escapes a run keeps at most beside them: the 128 stray bytes and as many
// distinct private-use characters of the range. A text holding more is
// shown with U+FFFD for them and said not to restore whole.
constexpr size_t kEmojiEscapeCapacity = 256;
// The first sprite's code point; ImGui's 16-bit characters reach only the
// Basic Multilingual Plane, whose private-use area starts here. Entry n is
// this + n (three bytes of UTF-8), the font rebuild reserves exactly these
// glyphs, and the capacities keep them inside the private-use area.
constexpr u32 kEmojiSpriteFirstCodePoint = 0xE000;
constexpr u32 kEmojiSpriteEndCodePoint = kEmojiSpriteFirstCodePoint + u32(kEmojiSpriteCapacity + kEmojiEscapeCapacity);
static_assert(kEmojiSpriteEndCodePoint <= 0xF900, "sprites stay private-use");
// Bytes of a sprite's code point in UTF-8.
constexpr size_t kEmojiSpriteUtf8Bytes = 3;

// True for the code points the table hands out: a real one in a text is
// escaped, and a font merge leaves them to the sprites.
inline bool emoji_sprite_range(u32 code_point) {
  return code_point >= kEmojiSpriteFirstCodePoint && code_point < kEmojiSpriteEndCodePoint;
}

extern std::vector<LauncherEmojiSprite> g_emoji_sprites;
extern int g_emoji_px;      // size the sprites were rendered at; 0 before the first font build
extern s64 g_emoji_bytes;   // pixel bytes of the valid sprites
extern u8 g_emoji_logged;   // the backend line was printed
// The controller view's guided-mapping step, -1 while none runs.
extern s32 g_controller_map_step;

// Renders the sprite's sequence at `px` pixels into it (valid, pixels and
// size) and adds its bytes to g_emoji_bytes; false, untouched, on failure.
bool emoji_sprite_render(LauncherEmojiSprite* s, int px);

// Empties the sprite cache and its byte count (the rendered size stays).
SKARVEL_TEST_SEAM void emoji_sprites_reset();

// The cached sprite whose code point `code_point` is, or null.
const LauncherEmojiSprite* emoji_sprite_by_code_point(u32 code_point);

// Copies `text` into `out` (at most size - 1 bytes, always terminated) in
// display form: every emoji sequence that has a valid sprite and every
// character above U+FFFF that has one replaced by its code point, and every
// character of the sprites' range and stray byte by its escape. A sprite not
// yet cached is rendered and cached once fonts exist (g_emoji_px above 0)
// and the cache has room; a rendered sprite asks for a font rebuild
// (g_fonts_dirty). Plain bytes are copied as far as they fit (a cut may fall
// inside a character); a sprite character that does not fit whole ends the
// output. True when the output restores to the whole text (nothing cut, no
// escape missing).
bool emoji_display(const char* text, char* out, size_t size);
// The display form's text again (`size` bytes of out, always terminated):
// every character of the table's range that names an entry becomes the text
// it stands for. True when all of it fitted; false when the copy stopped
// before a character.
bool emoji_restore_into(const char* text, char* out, size_t size);
// The text's display form whole, for a widget that draws it itself (a
// combo's preview, a header's label).
std::string emoji_display_string(const char* text);
// ImGui::TextUnformatted of the text's display form: the drawing of
// outside texts that name paths (notices, reasons, file names).
void emoji_text_unformatted(const char* text);
// The same in a tooltip (a path shown whole on hover).
void emoji_tooltip(const char* text);
// The same in a colour (ImGui::TextColored's place), and wrapped at the
// window's edge unless a wrap is set (ImGui::TextWrapped's place).
void emoji_text_coloured(const ImVec4& colour, const char* text);
void emoji_text_wrapped(const char* text);
// printf into a text for the routines here: a line that holds an outside
// text (a name, a path, a reason) is formatted first and drawn through them
// as one text, never through ImGui's own formatted calls.
std::string emoji_format(const char* fmt, ...) IM_FMTARGS(1);
// A selectable row whose label is an outside text: `id` ("##...") is its
// identity whatever the text draws as, so converting it never changes the
// row's focus from frame to frame; the text is drawn over it in display
// form and whole (a "##" in a name is shown, not taken as an identity).
// Its height is the text's (lines and all) unless `size` gives one.
bool emoji_selectable(const char* id, const char* text, bool selected, int flags = 0,
                      const ImVec2& size = ImVec2(0.0f, 0.0f));
// A text field over `text` (`size` bytes), a path or name kept in its own
// bytes: the field edits its display form, and an edit is written back
// restored, so characters ImGui cannot hold are kept as they are around what
// the player types. What the keyboard and a paste bring comes through
// emoji_typed_text and emoji_paste_into_field; a character of the table's
// range reaching ImGui's own queue is refused. ImGui's return value.
bool emoji_input_text(const char* id, char* text, size_t size, int flags = 0);
// Typed text (SDL's text input): into an active path field in its
// restorable display form, so an emoji or any character above U+FFFF typed
// there is kept as itself rather than turned into U+FFFD; to ImGui as it
// is for any other field.
void emoji_typed_text(const char* utf8);
// The paste shortcut while a path field is active: the clipboard's text
// goes in as typed text does. False (nothing done) when no path field is
// active, and ImGui's own paste should run.
bool emoji_paste_into_field();
// Wraps ImGui's clipboard setter (set by the platform back end) so a copy
// out of a path field leaves in the field's own bytes.
void emoji_clipboard_install();

// SDL's name for a gamepad button with the launcher's words for the PS1
// pad ("select", "l3", "r3", "l1", "r1"); "button" when SDL has none.
const char* settings_pad_button_label(int button);

// The provider's error text, or "The mod operation failed." when there is
// none, into the model's mod message.
void mod_note_error(LauncherModel* m);
// One page action's outcome: a failure noted as above, a success clearing the
// message, so no earlier text stays beside what the page shows now.
void mod_note_outcome(LauncherModel* m, bool ok);

// What committing the mod selection came to.
enum LauncherModCommit {
  LAUNCHER_MODS_COMMITTED = 0,  // in force and on file (or no provider, no commit)
  LAUNCHER_MODS_UNSAVED = 1,    // in force for this run, not on file: the provider's error says why
  LAUNCHER_MODS_REFUSED = 2,    // the game cannot start with them: the reason is in the mod message
};

// Commits the mod selection for the media the game will start from.
LauncherModCommit launcher_commit_mods(LauncherModel* m);
// The Mods page's choices stored for the next start when the launcher closes
// without Play; null when kept (or nothing keeps them), else why not.
const char* launcher_keep_mods(LauncherModel* m);

}  // namespace TrelvanV4
