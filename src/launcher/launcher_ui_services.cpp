#include "launcher/launcher_ui_services.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "launcher/emoji/emoji_render.h"
#include "launcher/emoji/emoji_scan.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

std::vector<LauncherEmojiSprite> g_emoji_sprites;
int g_emoji_px = 0;
s64 g_emoji_bytes = 0;
u8 g_emoji_logged = 0;
s32 g_controller_map_step = -1;

namespace {

constexpr const char* kModFailed = "The mod operation failed.";

// The sprite of a sequence, caching a new one when there is room; null
// when it is neither cached nor cacheable.
LauncherEmojiSprite* sprite_for(const char* seq, size_t len) {
  for (LauncherEmojiSprite& s : g_emoji_sprites)
    if (s.sequence.size() == len && std::memcmp(s.sequence.data(), seq, len) == 0) return &s;
  if (g_emoji_px < 1 || g_emoji_sprites.size() >= kEmojiSpriteCapacity || g_emoji_bytes >= kEmojiSpriteBytesMax)
    return nullptr;
  LauncherEmojiSprite s{};
  s.sequence.assign(seq, len);
  s.code_point = kEmojiSpriteFirstCodePoint + u32(g_emoji_sprites.size());
  s.rect_id = -1;
  if (!emoji_sprite_render(&s, g_emoji_px)) return nullptr;
  g_emoji_sprites.push_back(std::move(s));
  g_fonts_dirty = 1;
  return &g_emoji_sprites.back();
}

// Appends `n` bytes when they fit with the terminator.
void put(char* out, size_t size, size_t* at, const char* bytes, size_t n) {
  if (*at + n >= size) return;
  std::memcpy(out + *at, bytes, n);
  *at += n;
}

}  // namespace

bool emoji_sprite_render(LauncherEmojiSprite* s, int px) {
  EmojiImage img{};
  if (!riravu_emoji_render(s->sequence.data(), s->sequence.size(), px, &img)) return false;
  s->width = img.width;
  s->height = img.height;
  s->rgba.assign(img.pixels, img.pixels + size_t(img.width) * size_t(img.height) * 4);
  s->valid = 1;
  riravu_emoji_free(&img);
  g_emoji_bytes += s64(s->rgba.size());
  return true;
}

void emoji_display(const char* text, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  if (!text) return;
  const size_t len = std::strlen(text);
  size_t at = 0, pos = 0, start = 0, seq_len = 0;
  while (pos < len && riravu_emoji_scan(text, len, pos, &start, &seq_len)) {
    put(out, size, &at, text + pos, start - pos);
    const LauncherEmojiSprite* s = sprite_for(text + start, seq_len);
    if (s && s->valid) {
      // The code point lies in the private-use area: three UTF-8 bytes.
      const char u[3] = {char(0xE0 | (s->code_point >> 12)), char(0x80 | ((s->code_point >> 6) & 0x3F)),
                         char(0x80 | (s->code_point & 0x3F))};
      put(out, size, &at, u, sizeof u);
    } else {
      put(out, size, &at, text + start, seq_len);
    }
    pos = start + seq_len;
  }
  put(out, size, &at, text + pos, len - pos);
  out[at] = '\0';
}

const char* settings_pad_button_label(int button) {
  const char* name = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(button));
  if (!name || !*name) return "button";
  static const struct {
    const char* sdl;
    const char* ours;
  } kRenames[] = {{"back", "select"}, {"leftstick", "l3"}, {"rightstick", "r3"}, {"leftshoulder", "l1"},
                  {"rightshoulder", "r1"}};
  for (const auto& r : kRenames)
    if (std::strcmp(name, r.sdl) == 0) return r.ours;
  return name;
}

void settings_pad_label(int code, char* out, size_t size) {
  if (!out || !size) return;
  out[0] = 0;
  if (code >= 1 && code <= 99) {
    copy_str(out, size, settings_pad_button_label(code - 1));
  } else if (code >= 100 && code <= 999) {
    const char* axis = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>((code - 100) / 2));
    std::snprintf(out, size, "%s%s", axis && *axis ? axis : "axis", (code & 1) ? "+" : "-");
  } else if (code > 1000) {
    // A chord: the set bits of code - 1000 are the buttons held together.
    u32 bits = u32(code - 1000);
    size_t at = 0;
    for (int b = 0; b < 32 && at + 1 < size; ++b) {
      if (!(bits & (1u << b))) continue;
      int n = std::snprintf(out + at, size - at, "%s%s", at ? " + " : "", settings_pad_button_label(b));
      if (n < 0) break;
      at += size_t(n) < size - at ? size_t(n) : size - at - 1;
    }
  }
  if (!out[0]) copy_str(out, size, "(unbound)");
}

void mod_note_error(LauncherModel* m) {
  if (!m) return;
  const RiravuLauncherCModProvider* p = m->mod_provider;
  const char* why = p && p->error ? p->error(p->user) : nullptr;
  copy_str(m->mod_status, sizeof m->mod_status, why && *why ? why : kModFailed);
}

bool launcher_commit_mods(LauncherModel* m) {
  if (!m) return true;
  const RiravuLauncherCModProvider* p = m->mod_provider;
  if (!p || !p->commit || p->commit(p->user, launcher_model_effective_rom_path(m)) != 0) return true;
  mod_note_error(m);
  return false;
}

}  // namespace TrelvanV4
