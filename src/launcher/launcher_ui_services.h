// Services the launcher's UI loop shares with its views: the colour-emoji
// sprite cache that texts fill and the loop attaches to the font, the text
// routine that fills it, the gamepad button names the captures and labels
// use, the mod commit with its message after a failed provider call, and the
// controller view's guided-mapping step. Main thread only.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "core/psx_types.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

namespace TrelvanV4 {

// One emoji sequence drawn as a coloured glyph of the UI font. A sequence
// that could not be rendered stays cached (not valid) so it is tried once.
struct LauncherEmojiSprite {
  std::string sequence;   // the UTF-8 sequence it stands for
  u32 code_point;         // the private-use code point that draws it
  s32 width, height;      // pixels
  std::vector<u8> rgba;   // width x height x 4 bytes while valid
  u8 valid;
  int rect_id;            // the font atlas's custom rectangle, -1 none
};

// Sprites a run caches at most, and the pixel bytes the cache renders at
// most: emoji come from mod names and chat lines, which anyone can write.
// A sprite is added only while the bytes held are below the cap, so the
// last one added may pass it.
constexpr size_t kEmojiSpriteCapacity = 1024;
constexpr s64 kEmojiSpriteBytesMax = s64(8) << 20;
// The first sprite's code point; ImGui's 16-bit characters reach only the
// Basic Multilingual Plane, whose private-use area starts here. Sprite n is
// this + n (three bytes of UTF-8), the font rebuild reserves exactly these
// glyphs, and the capacity keeps them inside the private-use area.
constexpr u32 kEmojiSpriteFirstCodePoint = 0xE000;
static_assert(kEmojiSpriteFirstCodePoint + kEmojiSpriteCapacity <= 0xF900, "sprites stay private-use");
// Bytes of a sprite's code point in UTF-8.
constexpr size_t kEmojiSpriteUtf8Bytes = 3;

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

// Copies `text` into `out` (at most size - 1 bytes, always terminated) with
// every emoji sequence that has a valid sprite replaced by its code point.
// A sequence not yet cached is rendered and cached once fonts exist
// (g_emoji_px above 0) and the cache has room; a rendered sprite asks for a
// font rebuild (g_fonts_dirty). Plain bytes are copied as far as they fit
// (a cut may fall inside a character); a sprite character that does not fit
// whole ends the output.
void emoji_display(const char* text, char* out, size_t size);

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
