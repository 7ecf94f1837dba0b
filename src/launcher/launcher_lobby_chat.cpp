// The chat panel of the netplay views and the pieces that show people in
// them: the player menu on a name, the country flag, and the emoji text
// forms (the display form draws each emoji sequence as one sprite
// character; the sequence form is what leaves the launcher).
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstring>

#include "launcher/emoji/emoji_flags.h"
#include "launcher/emoji/emoji_render.h"
#include "launcher/launcher_frame.h"
#include "launcher/launcher_moderation.h"
#include "launcher/launcher_netplay.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_ui_services.h"

namespace TrelvanV4 {

namespace {

// Conversion buffers of the chat log's lines and names.
constexpr size_t kChatTextDisplayBytes = 640;
constexpr size_t kChatAuthorDisplayBytes = 128;
constexpr size_t kMenuNameDisplayBytes = 96;
constexpr size_t kFlagDisplayBytes = 32;
// The sequence form's buffer, and the input callback's display buffer.
constexpr size_t kEmojiRestoreBytes = 1024;
constexpr size_t kChatInputBytes = 256;

constexpr const char* kPlayerMenuId = "##player_menu";

void text_in(const ThemeColor& c, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, frame_colour(c));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

void tooltip_on_last(const char* text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// Blanks at the ends of a chat line; only the space character counts.
bool is_blank(char c) { return c == ' '; }

// Sends the input line: leading blanks skipped, trailing blanks removed from
// the input itself, the rest in sequence form. Sent: the input empties;
// refused: the caller's refusal text goes to the lobby status and the input
// stays.
void send_input(LauncherModel* m, const ChatPanelIo* io, const char* refusal, char* input) {
  const char* text = input;
  while (is_blank(*text)) ++text;
  if (!*text) return;
  size_t end = std::strlen(input);
  while (end > 0 && is_blank(input[end - 1])) --end;
  input[end] = '\0';
  char restored[kEmojiRestoreBytes];
  emoji_restore(text, restored);
  if (io->send && io->send(io->user, restored) == 0) {
    input[0] = '\0';
    return;
  }
  if (m) copy_str(m->lobby_status, sizeof m->lobby_status, refusal ? refusal : "");
}

// The chat log's `n` lines; the serial of the last line fetched.
s32 draw_chat_lines(LauncherModel* m, const LauncherTheme* th, const ChatPanelIo* io, int n, s32 last_seen) {
  s32 last = last_seen;
  for (int i = 0; i < n; ++i) {
    ChatLine line;
    std::memset(&line, 0, sizeof line);
    if (!io->get || !io->get(io->user, i, &line)) continue;
    np_seal(&line);
    last = line.serial;
    char shown[kChatTextDisplayBytes];
    if (line.system) {
      emoji_display(line.text, shown, sizeof shown);
      text_in(th->text_dim, shown);
      continue;
    }
    if (!line.own && riravu_moderation_is_ignored(line.account_id)) continue;
    // Each line is its own ID scope, so each name's menu is its own popup.
    ImGui::PushID(i);
    char author[kChatAuthorDisplayBytes];
    emoji_display(line.author[0] ? line.author : "?", author, sizeof author);
    text_in(line.own ? th->ok : th->accent, author);
    if (!line.own) np_player_menu(m, th, line.account_id, line.author, line.message_id);
    ImGui::SameLine(0.0f, 6.0f);
    emoji_display(line.text, shown, sizeof shown);
    ImGui::TextUnformatted(shown);
    ImGui::PopID();
  }
  return last;
}

// The sequence form of `text` in `out` (kEmojiRestoreBytes): true when all
// of it fitted, false when the copy stopped before a character.
bool restore_into(const char* text, char* out) { return emoji_restore_into(text, out, kEmojiRestoreBytes); }

// Converts the first `n` bytes of `text` through the sequence form and back
// into the display form; false when the sequence form did not fit whole.
bool redisplay(const char* text, size_t n, char* out /* kEmojiRestoreBytes */) {
  char part[kEmojiRestoreBytes];
  if (n >= sizeof part) n = sizeof part - 1;
  std::memcpy(part, text, n);
  part[n] = '\0';
  char restored[kEmojiRestoreBytes];
  const bool whole = restore_into(part, restored);
  emoji_display(restored, out, kEmojiRestoreBytes);
  return whole;
}

}  // namespace

void draw_chat_panel(LauncherModel* m, const LauncherTheme* th, const ChatPanelIo* io, const char* id,
                     const char* title, const char* empty_text, const char* hint, const char* refusal,
                     char* input, u8* refocus, s32* last_serial) {
  if (!th || !io || !input || !refocus || !last_serial) return;
  ImGui::PushID(id ? id : "chat");
  text_in(th->highlight, title ? title : "");
  ImGui::Spacing();

  float log_h = ImGui::GetContentRegionAvail().y - (ImGui::GetFrameHeight() + 10.0f);
  if (log_h < 80.0f) log_h = 80.0f;
  ImGui::BeginChild("##chat_log", ImVec2(0.0f, log_h), true);
  ImGui::PushTextWrapPos(0.0f);
  const int n = io->count ? io->count(io->user) : 0;
  if (n <= 0) {
    text_in(th->text_dim, empty_text ? empty_text : "");
    *last_serial = 0;
  } else {
    const s32 last = draw_chat_lines(m, th, io, n, *last_serial);
    if (last != *last_serial) {
      ImGui::SetScrollHereY(1.0f);
      *last_serial = last;
    }
  }
  ImGui::PopTextWrapPos();
  ImGui::EndChild();

  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 80.0f);
  if (*refocus) {
    ImGui::SetKeyboardFocusHere();
    *refocus = 0;
  }
  const bool entered = ImGui::InputTextWithHint(
      "##chat_edit", hint ? hint : "", input, kChatInputBytes,
      ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit, emoji_input_callback);
  if (entered) *refocus = 1;
  ImGui::SameLine(0.0f, 8.0f);
  const bool clicked = ImGui::Button("Send", ImVec2(72.0f, 0.0f));
  if (entered || clicked) send_input(m, io, refusal, input);
  ImGui::PopID();
}

void np_player_menu(LauncherModel* m, const LauncherTheme* th, const char* account_id, const char* name,
                    const char* message_id) {
  if (!m || !th || m->lobby_kind != kLobbyKindOnline) return;
  if (!ImGui::BeginPopupContextItem(kPlayerMenuId, ImGuiPopupFlags_MouseButtonRight)) return;
  const char* label = name && *name ? name : "Player";
  char shown[kMenuNameDisplayBytes];
  emoji_display(label, shown, sizeof shown);
  text_in(th->text_dim, shown);
  ImGui::Separator();
  if (account_id && *account_id) {
    const int level = riravu_moderation_level(account_id);
    const bool blocked = level == RIRAVU_MODERATION_BLOCKED;
    if (ImGui::MenuItem("Ignore Player", nullptr, level != 0, !blocked))
      riravu_moderation_set(account_id, name, level == 0 ? RIRAVU_MODERATION_IGNORED : 0);
    tooltip_on_last(blocked ? "Already blocked, which includes this"
                            : "Hide their chat. They can still be in your lobby.");
    if (ImGui::MenuItem("Block Player", nullptr, blocked))
      riravu_moderation_set(account_id, name, blocked ? 0 : RIRAVU_MODERATION_BLOCKED);
    tooltip_on_last("Hide their chat, hide them from the lists, and ask the matchmaker not to pair you.");
    const RiravuLauncherCNetplayCallbacks* cb = np_table(m);
    if (message_id && *message_id && cb && cb->report_message) {
      ImGui::Separator();
      if (ImGui::MenuItem("Report Message...")) {
        copy_str(m->report_message_id, sizeof m->report_message_id, message_id);
        copy_str(m->report_name, sizeof m->report_name, label);
        m->report_reason = 0;
        m->report_note[0] = '\0';
        m->report_dialog_open = 1;
      }
      tooltip_on_last(
          "Send this line to the server's moderation queue. The server records what IT relayed, not text from "
          "here.");
    }
    ImGui::Separator();
    if (ImGui::MenuItem("Moderation list...")) m->moderation_window_open = 1;
  } else {
    text_in(th->text_dim, "Signed-out players cannot be ignored:");
    text_in(th->text_dim, "there is no account to remember.");
  }
  ImGui::EndPopup();
}

void np_draw_country_flag(const LauncherTheme* th, const char* code) {
  if (!th || !code || !code[0] || !code[1]) return;
  char a = code[0], b = code[1];
  if (a >= 'a' && a <= 'z') a = char(a - 'a' + 'A');
  if (b >= 'a' && b <= 'z') b = char(b - 'a' + 'A');
  if (a < 'A' || a > 'Z' || b < 'A' || b > 'Z') return;
  const bool drawable = riravu_emoji_flags_has(a, b) ||
                        (riravu_emoji_backend_available() &&
                         std::strcmp(riravu_emoji_backend_name(), "directwrite") != 0);
  if (drawable) {
    // The two regional indicators U+1F1E6 + letter, four UTF-8 bytes each.
    char pair[9], one[5];
    std::memcpy(pair, ImTextCharToUtf8(one, 0x1F1E6u + unsigned(a - 'A')), 4);
    std::memcpy(pair + 4, ImTextCharToUtf8(one, 0x1F1E6u + unsigned(b - 'A')), 4);
    pair[8] = '\0';
    char shown[kFlagDisplayBytes];
    emoji_display(pair, shown, sizeof shown);
    ImGui::TextUnformatted(shown);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%c%c", a, b);
  } else {
    char bracketed[8];
    std::snprintf(bracketed, sizeof bracketed, "[%c%c]", a, b);
    text_in(th->text_dim, bracketed);
  }
  ImGui::SameLine(0.0f, 6.0f);
}

void emoji_restore(const char* text, char* out) { restore_into(text, out); }

int emoji_input_callback(ImGuiInputTextCallbackData* data) {
  if (!data || data->EventFlag != ImGuiInputTextFlags_CallbackEdit || !data->Buf) return 0;
  // A text whose sequence form outgrows the conversion buffer is left as
  // typed: replacing it would cut off its end.
  char display[kEmojiRestoreBytes];
  if (data->BufTextLen >= int(kEmojiRestoreBytes) || !redisplay(data->Buf, size_t(data->BufTextLen), display))
    return 0;
  const size_t len = std::strlen(display);
  if (std::strcmp(display, data->Buf) == 0 || len >= size_t(data->BufSize)) return 0;
  int cursor = data->CursorPos;
  if (cursor < 0) cursor = 0;
  if (cursor > data->BufTextLen) cursor = data->BufTextLen;
  char head[kEmojiRestoreBytes];
  redisplay(data->Buf, size_t(cursor), head);
  const int new_cursor = int(std::strlen(head));
  data->DeleteChars(0, data->BufTextLen);
  data->InsertChars(0, display);
  data->CursorPos = data->SelectionStart = data->SelectionEnd = new_cursor;
  return 0;
}

}  // namespace TrelvanV4
