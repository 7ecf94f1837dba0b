#include "launcher/launcher_ui_services.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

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

// Sequence bytes to index in g_emoji_sprites. Derived from the list: when
// the list was emptied or changed behind its back it is built anew.
std::unordered_map<std::string, size_t> s_emoji_index;

void sync_index() {
  if (s_emoji_index.size() == g_emoji_sprites.size()) return;
  s_emoji_index.clear();
  for (size_t i = 0; i < g_emoji_sprites.size(); ++i) s_emoji_index.emplace(g_emoji_sprites[i].sequence, i);
}

// The sprite of a sequence, caching a new one when fonts exist and there is
// room; null when it is neither cached nor cacheable. A sequence whose
// rendering fails is cached too (not valid), so it is not rendered again
// every frame.
const LauncherEmojiSprite* sprite_for(const char* seq, size_t len) {
  sync_index();
  std::string key(seq, len);
  const auto hit = s_emoji_index.find(key);
  if (hit != s_emoji_index.end()) return &g_emoji_sprites[hit->second];
  if (g_emoji_px < 1 || g_emoji_sprites.size() >= kEmojiSpriteCapacity || g_emoji_bytes >= kEmojiSpriteBytesMax)
    return nullptr;
  LauncherEmojiSprite s{};
  s.sequence = key;
  s.code_point = kEmojiSpriteFirstCodePoint + u32(g_emoji_sprites.size());
  s.rect_id = -1;
  if (emoji_sprite_render(&s, g_emoji_px)) g_fonts_dirty = 1;
  s_emoji_index.emplace(std::move(key), g_emoji_sprites.size());
  g_emoji_sprites.push_back(std::move(s));
  return &g_emoji_sprites.back();
}

// Appends as many of the `n` bytes as fit before the terminator.
void put_some(char* out, size_t size, size_t* at, const char* bytes, size_t n) {
  const size_t room = size - 1 - *at;
  if (n > room) n = room;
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

void emoji_sprites_reset() {
  g_emoji_sprites.clear();
  s_emoji_index.clear();
  g_emoji_bytes = 0;
}

const LauncherEmojiSprite* emoji_sprite_by_code_point(u32 code_point) {
  if (code_point < kEmojiSpriteFirstCodePoint) return nullptr;
  const size_t i = code_point - kEmojiSpriteFirstCodePoint;
  return i < g_emoji_sprites.size() ? &g_emoji_sprites[i] : nullptr;
}

void emoji_display(const char* text, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  if (!text) return;
  const size_t len = std::strlen(text);
  const size_t last = size - 1;  // bytes the output holds before its NUL
  size_t at = 0, pos = 0, start = 0, seq_len = 0;
  while (pos < len && at < last && riravu_emoji_scan(text, len, pos, &start, &seq_len)) {
    put_some(out, size, &at, text + pos, start - pos);
    pos = start + seq_len;
    const LauncherEmojiSprite* s = g_emoji_px > 0 ? sprite_for(text + start, seq_len) : nullptr;
    if (!s || !s->valid) {
      put_some(out, size, &at, text + start, seq_len);
      continue;
    }
    // Half a sprite character would be a broken character: end here.
    if (last - at < kEmojiSpriteUtf8Bytes) {
      pos = len;
      break;
    }
    char utf8[5];
    std::memcpy(out + at, ImTextCharToUtf8(utf8, s->code_point), kEmojiSpriteUtf8Bytes);
    at += kEmojiSpriteUtf8Bytes;
  }
  if (pos < len) put_some(out, size, &at, text + pos, len - pos);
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

void mod_note_outcome(LauncherModel* m, bool ok) {
  if (!m) return;
  if (ok) {
    m->mod_status[0] = '\0';
  } else {
    mod_note_error(m);
  }
}

LauncherModCommit launcher_commit_mods(LauncherModel* m) {
  if (!m) return LAUNCHER_MODS_COMMITTED;
  const RiravuLauncherCModProvider* p = m->mod_provider;
  if (!p || !p->commit) return LAUNCHER_MODS_COMMITTED;
  if (p->commit(p->user, launcher_model_effective_rom_path(m)) == 0) {
    mod_note_error(m);
    return LAUNCHER_MODS_REFUSED;
  }
  // A commit that succeeded with an error text kept the choice in force
  // without writing it.
  const char* unsaved = p->error ? p->error(p->user) : nullptr;
  if (!unsaved || !*unsaved) return LAUNCHER_MODS_COMMITTED;
  copy_str(m->mod_status, sizeof m->mod_status, unsaved);
  return LAUNCHER_MODS_UNSAVED;
}

const char* launcher_keep_mods(LauncherModel* m) {
  const RiravuLauncherCModProvider* p = m ? m->mod_provider : nullptr;
  if (!p || !p->keep || p->keep(p->user) != 0) return nullptr;
  const char* why = p->error ? p->error(p->user) : nullptr;
  return why && *why ? why : kModFailed;
}

}  // namespace TrelvanV4
