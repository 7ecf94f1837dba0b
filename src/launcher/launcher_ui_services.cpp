#include "launcher/launcher_ui_services.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <unordered_map>

#include "launcher/emoji/emoji_glyph.h"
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
size_t s_escapes = 0;  // escape entries in the list

void sync_index() {
  if (s_emoji_index.size() == g_emoji_sprites.size()) return;
  s_emoji_index.clear();
  s_escapes = 0;
  for (size_t i = 0; i < g_emoji_sprites.size(); ++i) {
    s_emoji_index.emplace(g_emoji_sprites[i].sequence, i);
    s_escapes += g_emoji_sprites[i].kind == kSpriteEscape;
  }
}

// The entry of a text, caching a new one when there is room: a sprite once
// fonts exist and within the byte budget, an escape whenever (it is needed
// to restore, drawn or not). Null when it is neither cached nor cacheable.
// An entry whose rendering fails is cached too (not valid), so it is not
// rendered again every frame.
const LauncherEmojiSprite* sprite_for(const char* seq, size_t len, u8 kind, bool restorable = false) {
  sync_index();
  std::string key(seq, len);
  const auto hit = s_emoji_index.find(key);
  if (hit != s_emoji_index.end()) return &g_emoji_sprites[hit->second];
  const bool escape = kind == kSpriteEscape;
  const size_t sprites = g_emoji_sprites.size() - s_escapes;
  if (escape ? s_escapes >= kEmojiEscapeCapacity
             : sprites >= kEmojiSpriteCapacity ||
                   (!restorable && (g_emoji_px < 1 || g_emoji_bytes >= kEmojiSpriteBytesMax)))
    return nullptr;
  LauncherEmojiSprite s{};
  s.sequence = key;
  s.code_point = kEmojiSpriteFirstCodePoint + u32(g_emoji_sprites.size());
  s.rect_id = -1;
  s.kind = kind;
  if (g_emoji_px > 0 && g_emoji_bytes < kEmojiSpriteBytesMax && emoji_sprite_render(&s, g_emoji_px)) g_fonts_dirty = 1;
  s_emoji_index.emplace(std::move(key), g_emoji_sprites.size());
  s_escapes += escape;
  g_emoji_sprites.push_back(std::move(s));
  return &g_emoji_sprites.back();
}

// Appends as many of the `n` bytes as fit before the terminator; false when
// not all did.
bool put_some(char* out, size_t size, size_t* at, const char* bytes, size_t n) {
  const size_t room = size - 1 - *at;
  const bool whole = n <= room;
  if (!whole) n = room;
  std::memcpy(out + *at, bytes, n);
  *at += n;
  return whole;
}

// Appends a sprite's character whole; false (nothing written) when it does
// not fit.
bool put_sprite(char* out, size_t size, size_t* at, u32 code_point) {
  if (size - 1 - *at < kEmojiSpriteUtf8Bytes) return false;
  char utf8[5];
  std::memcpy(out + *at, ImTextCharToUtf8(utf8, code_point), kEmojiSpriteUtf8Bytes);
  *at += kEmojiSpriteUtf8Bytes;
  return true;
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The display form of `n` bytes holding no emoji sequence, character by
// character; false once the output is full (`*whole` says whether what was
// given so far restores whole). `restorable`: a character above U+FFFF
// goes through the table whether or not it can be drawn (drawn then as the
// font's fallback, as ImGui would draw it), so a text field keeps it.
bool display_plain(const char* text, size_t n, char* out, size_t size, size_t* at, bool* whole,
                   bool restorable) {
  size_t pos = 0;
  while (pos < n) {
    u32 cp = 0;
    const size_t count = emoji_utf8_decode(reinterpret_cast<const u8*>(text + pos), n - pos, &cp);
    if (count == 0) break;
    const char* bytes = text + pos;
    pos += count;
    const bool stray = cp == 0xFFFD && count == 1;
    const bool escape = stray || emoji_sprite_range(cp);
    if (!escape && !(count == 4 && cp > 0xFFFF)) {
      if (!put_some(out, size, at, bytes, count)) return *whole = false;
      continue;
    }
    const LauncherEmojiSprite* s = sprite_for(bytes, count, escape ? kSpriteEscape : kSpriteGlyph, restorable);
    if (escape && !s) {
      // No room left to escape it: shown as U+FFFD, and said not to restore.
      *whole = false;
      if (!put_some(out, size, at, kReplacement, sizeof kReplacement - 1)) return false;
      continue;
    }
    if (escape || (restorable && s)) {
      if (!put_sprite(out, size, at, s->code_point)) return *whole = false;
      continue;
    }
    if (s && s->valid) {
      if (!put_sprite(out, size, at, s->code_point)) return *whole = false;
      continue;
    }
    // Past U+FFFF as text: ImGui draws it, and would edit it, as U+FFFD.
    if (restorable) *whole = false;
    if (!put_some(out, size, at, bytes, count)) return *whole = false;
  }
  return true;
}

// emoji_display's work; `restorable` as for display_plain, and an emoji
// sequence without its picture goes through it character by character.
bool display_form(const char* text, char* out, size_t size, bool restorable) {
  if (!out || size == 0) return false;
  out[0] = '\0';
  if (!text) return true;
  // Its characters below U+10000 the fonts lack (Cyrillic, CJK, ...) are
  // asked of a system font, as the paths on show are.
  launcher_ui_note_glyphs(text);
  const size_t len = std::strlen(text);
  const size_t last = size - 1;  // bytes the output holds before its NUL
  size_t at = 0, pos = 0, start = 0, seq_len = 0;
  bool whole = true;
  while (pos < len && at < last) {
    const bool found = riravu_emoji_scan(text, len, pos, &start, &seq_len) != 0;
    if (!found) start = len, seq_len = 0;
    if (!display_plain(text + pos, start - pos, out, size, &at, &whole, restorable)) break;
    pos = start + seq_len;
    if (!found) break;
    const LauncherEmojiSprite* s = g_emoji_px > 0 ? sprite_for(text + start, seq_len, kSpriteEmoji) : nullptr;
    if (!s || !s->valid) {
      if (restorable ? !display_plain(text + start, seq_len, out, size, &at, &whole, true)
                     : !put_some(out, size, &at, text + start, seq_len)) {
        whole = false;
        break;
      }
      continue;
    }
    // Half a sprite character would be a broken character: end here.
    if (!put_sprite(out, size, &at, s->code_point)) {
      whole = false;
      break;
    }
  }
  out[at] = '\0';
  return whole && pos >= len;
}

}  // namespace

bool emoji_sprite_render(LauncherEmojiSprite* s, int px) {
  EmojiImage img{};
  bool drawn = false;
  if (s->kind == kSpriteEmoji) {
    drawn = riravu_emoji_render(s->sequence.data(), s->sequence.size(), px, &img) != 0;
  } else {
    // A stray byte is drawn as U+FFFD, the mark ImGui gives it.
    u32 cp = 0;
    emoji_utf8_decode(reinterpret_cast<const u8*>(s->sequence.data()), s->sequence.size(), &cp);
    drawn = emoji_glyph_render(cp, px, &img);
  }
  if (!drawn) return false;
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
  s_escapes = 0;
  g_emoji_bytes = 0;
}

const LauncherEmojiSprite* emoji_sprite_by_code_point(u32 code_point) {
  if (code_point < kEmojiSpriteFirstCodePoint) return nullptr;
  const size_t i = code_point - kEmojiSpriteFirstCodePoint;
  return i < g_emoji_sprites.size() ? &g_emoji_sprites[i] : nullptr;
}

bool emoji_display(const char* text, char* out, size_t size) { return display_form(text, out, size, false); }

bool emoji_restore_into(const char* text, char* out, size_t size) {
  if (!out || size == 0) return false;
  const size_t last = size - 1;
  size_t at = 0;
  const size_t len = text ? std::strlen(text) : 0;
  size_t pos = 0;
  while (pos < len) {
    u32 cp = 0;
    const size_t n = emoji_utf8_decode(reinterpret_cast<const u8*>(text + pos), len - pos, &cp);
    if (n == 0) break;
    const char* bytes = text + pos;
    size_t count = n;
    // Only the well-formed three-byte form names an entry.
    const LauncherEmojiSprite* s = n == kEmojiSpriteUtf8Bytes ? emoji_sprite_by_code_point(cp) : nullptr;
    if (s) bytes = s->sequence.data(), count = s->sequence.size();
    if (count > last - at) break;
    std::memcpy(out + at, bytes, count);
    at += count;
    pos += n;
  }
  out[at] = '\0';
  return pos >= len;
}

namespace {

// A copy's restored text stops growing here (a text field holds far less).
constexpr size_t kClipboardRestoreMax = size_t(1) << 24;
// Typed or pasted text waiting for its field; a paste past this is left out.
constexpr size_t kEmojiPendingMax = size_t(1) << 16;

// The restorable display form of outside text, in a buffer of its own.
std::string input_form(const char* text) {
  std::vector<char> shown((text ? std::strlen(text) : 0) * 3 + 1);
  display_form(text, shown.data(), shown.size(), true);
  return shown.data();
}

// The path field that was active at its last drawing, and what was typed
// or pasted into it since, in display form. ImGui 1.86 drops characters of
// the private-use range from its own input queue, where the entries live,
// and turns those above U+FFFF into U+FFFD: the field's callback inserts
// this text at the cursor instead, in the order it came.
ImGuiID s_emoji_field = 0;
std::string s_emoji_pending;

bool emoji_field_active() {
  return ImGui::GetCurrentContext() && s_emoji_field != 0 && GImGui->ActiveId == s_emoji_field;
}

int emoji_field_callback(ImGuiInputTextCallbackData* data) {
  if (!data) return 0;
  // Characters of the table's range reaching ImGui's own queue came from
  // no conversion: they would stand for another text.
  if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter) return emoji_sprite_range(data->EventChar) ? 1 : 0;
  if (data->EventFlag == ImGuiInputTextFlags_CallbackAlways && !s_emoji_pending.empty()) {
    if (data->HasSelection()) {
      const int from = std::min(data->SelectionStart, data->SelectionEnd);
      data->DeleteChars(from, std::abs(data->SelectionEnd - data->SelectionStart));
      data->CursorPos = from;
    }
    // Text that does not fit the field is not taken (ImGui leaves it out).
    data->InsertChars(data->CursorPos, s_emoji_pending.data(), s_emoji_pending.data() + s_emoji_pending.size());
    data->SelectionStart = data->SelectionEnd = data->CursorPos;
    s_emoji_pending.clear();
  }
  return 0;
}

void (*s_backend_set_clipboard)(void*, const char*) = nullptr;

// A copy out of a path field leaves in the field's own bytes.
void set_clipboard_restored(void* user, const char* text) {
  if (!s_backend_set_clipboard) return;
  if (!emoji_field_active()) return s_backend_set_clipboard(user, text);
  // An entry stands for a sequence of any length: the room grows until the
  // whole text fits.
  std::vector<char> restored((text ? std::strlen(text) : 0) * 4 + 1);
  while (!emoji_restore_into(text, restored.data(), restored.size()) && restored.size() < kClipboardRestoreMax)
    restored.resize(restored.size() * 2);
  s_backend_set_clipboard(user, restored.data());
}

}  // namespace

std::string emoji_display_string(const char* text) {
  // Escapes of stray bytes grow three times; sprites only shrink.
  std::string shown((text ? std::strlen(text) : 0) * 3 + 1, '\0');
  emoji_display(text, shown.data(), shown.size());
  shown.resize(std::strlen(shown.c_str()));
  return shown;
}

void emoji_text_unformatted(const char* text) {
  const std::string shown = emoji_display_string(text);
  ImGui::TextUnformatted(shown.c_str(), shown.c_str() + shown.size());
}

void emoji_tooltip(const char* text) { ImGui::SetTooltip("%s", emoji_display_string(text).c_str()); }

void emoji_text_coloured(const ImVec4& colour, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  emoji_text_unformatted(text);
  ImGui::PopStyleColor();
}

void emoji_text_wrapped(const char* text) {
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  const bool wrap_set = window->DC.TextWrapPos >= 0.0f;
  if (!wrap_set) ImGui::PushTextWrapPos(0.0f);
  emoji_text_unformatted(text);
  if (!wrap_set) ImGui::PopTextWrapPos();
}

std::string emoji_format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string out;
  if (n > 0) {
    out.resize(size_t(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, again);
    out.resize(size_t(n));
  }
  va_end(again);
  return out;
}

bool emoji_selectable(const char* id, const char* text, bool selected, int flags, const ImVec2& size) {
  const std::string shown = emoji_display_string(text);
  // Where ImGui::Selectable draws its own label: the line's text offset in.
  ImVec2 at = ImGui::GetCursorScreenPos();
  at.y += ImGui::GetCurrentWindow()->DC.CurrLineTextBaseOffset;
  const ImVec2 text_size = ImGui::CalcTextSize(shown.c_str(), nullptr, false);
  const bool clicked = ImGui::Selectable(id, selected, flags, ImVec2(size.x, size.y > 0.0f ? size.y : text_size.y));
  const bool disabled = (flags & ImGuiSelectableFlags_Disabled) != 0;
  if (disabled) ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::RenderText(at, shown.c_str(), nullptr, false);
  if (disabled) ImGui::PopStyleColor();
  return clicked;
}

bool emoji_input_text(const char* id, char* text, size_t size, int flags) {
  if (!text || size == 0) return false;
  // Escapes of stray bytes grow three times; sprites only shrink.
  std::vector<char> shown(size * 3 + 1);
  const bool whole = display_form(text, shown.data(), shown.size(), true);
  const std::string before = shown.data();
  // A text that would not come back whole is shown, never written over.
  if (!whole) flags |= ImGuiInputTextFlags_ReadOnly;
  const size_t room = std::max(size, before.size() + 1);
  const bool result =
      ImGui::InputText(id, shown.data(), room,
                       flags | ImGuiInputTextFlags_CallbackCharFilter | ImGuiInputTextFlags_CallbackAlways,
                       emoji_field_callback);
  if (ImGui::IsItemActive())
    s_emoji_field = ImGui::GetItemID();
  else if (s_emoji_field == ImGui::GetItemID())
    s_emoji_field = 0, s_emoji_pending.clear();
  if (before != shown.data()) {
    std::vector<char> restored(size);
    if (emoji_restore_into(shown.data(), restored.data(), restored.size())) copy_str(text, size, restored.data());
  }
  return result;
}

void emoji_typed_text(const char* utf8) {
  if (!utf8 || !*utf8 || !ImGui::GetCurrentContext()) return;
  if (!emoji_field_active())
    ImGui::GetIO().AddInputCharactersUTF8(utf8);
  else if (s_emoji_pending.size() < kEmojiPendingMax)
    s_emoji_pending += input_form(utf8);
}

bool emoji_paste_into_field() {
  if (!emoji_field_active()) return false;
  ImGuiIO& io = ImGui::GetIO();
  const char* text = io.GetClipboardTextFn ? io.GetClipboardTextFn(io.ClipboardUserData) : nullptr;
  if (text && std::strlen(text) < kEmojiPendingMax) s_emoji_pending += input_form(text);
  return true;
}

void emoji_clipboard_install() {
  ImGuiIO& io = ImGui::GetIO();
  if (io.SetClipboardTextFn == set_clipboard_restored) return;
  s_backend_set_clipboard = io.SetClipboardTextFn;
  io.SetClipboardTextFn = set_clipboard_restored;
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
