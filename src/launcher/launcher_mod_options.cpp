// The option rows of features and packages (check box, choice list, number
// and text editors) and the author line with its links. A row sends its new
// value to the provider the moment an edit ends; the number and text editors
// keep what is being typed between frames so a half-typed value is never
// sent.
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <imgui_internal.h>

#include "launcher/launcher_i18n.h"
#include "launcher/launcher_mods_page.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_ui_services.h"

namespace TrelvanV4 {

namespace {

// Where an option row's control starts, and its width.
constexpr float kOptionControlX = 260.0f;
constexpr float kOptionControlWidth = 230.0f;
constexpr float kOptionTooltipWrap = 420.0f;

// The text option being typed in (0: none) and what is typed; one at a time.
ImGuiID s_text_edit_id = 0;
char s_text_edit_buffer[kModOptionValueBytes] = {};

// What an option row is attached to: a feature's option (feature_id set) or
// a package's.
struct OptionOwner {
  const RiravuLauncherCModProvider* p;
  const char* package_id;
  const char* feature_id;  // null: a package option
  bool honour_disabled;

  int choice(const char* option_id, int i, RiravuLauncherCModChoice* out) const {
    if (feature_id) {
      return p->feature_choice_get ? p->feature_choice_get(p->user, package_id, feature_id, option_id, i, out) : 0;
    }
    return p->choice_get ? p->choice_get(p->user, package_id, option_id, i, out) : 0;
  }
  int send(const char* option_id, const char* value) const {
    if (feature_id) {
      return p->feature_set_option ? p->feature_set_option(p->user, package_id, feature_id, option_id, value) : 0;
    }
    return p->set_option ? p->set_option(p->user, package_id, option_id, value) : 0;
  }
};

// The choice list: its preview is the label of the current choice (its value
// when the label is empty), or the raw value when no choice matches.
bool draw_choice(const OptionOwner& owner, const RiravuLauncherCModOption& option, char* out) {
  emoji_text_unformatted(option.label);
  ImGui::SameLine(kOptionControlX);
  ImGui::SetNextItemWidth(kOptionControlWidth);
  const int count = option.choice_count;
  char preview[RIRAVU_MOD_LABEL_CAP];
  copy_str(preview, sizeof preview, option.value);
  for (int i = 0; i < count; ++i) {
    RiravuLauncherCModChoice c{};
    if (!owner.choice(option.id, i, &c) || std::strcmp(c.value, option.value) != 0) continue;
    copy_str(preview, sizeof preview, c.label[0] ? c.label : c.value);
    break;
  }
  bool changed = false;
  if (ImGui::BeginCombo("##choice", emoji_display_string(preview).c_str())) {
    for (int i = 0; i < count; ++i) {
      RiravuLauncherCModChoice c{};
      if (!owner.choice(option.id, i, &c)) continue;
      const bool current = std::strcmp(c.value, option.value) == 0;
      ImGui::PushID(i);
      if (emoji_selectable("##choice_item", c.label, current)) {
        copy_str(out, kModOptionValueBytes, c.value);
        changed = true;
      }
      if (current) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  return changed;
}

void draw_option_row(LauncherModel* m, const OptionOwner& owner, const RiravuLauncherCModOption& option) {
  ImGui::PushID(option.id);
  char out[kModOptionValueBytes];
  copy_str(out, sizeof out, option.value);
  const bool disabled = owner.honour_disabled && option.disabled;
  ImGui::BeginDisabled(disabled);
  ImGui::BeginGroup();
  bool changed = false;
  switch (option.type) {
    case RIRAVU_MOD_OPTION_TEXT: changed = draw_mod_text_option(option, out); break;
    case RIRAVU_MOD_OPTION_CHOICE: changed = draw_choice(owner, option, out); break;
    case RIRAVU_MOD_OPTION_BOOLEAN: {
      // Only the exact text "true" is on; the provider writes no other.
      bool on = std::strcmp(option.value, "true") == 0;
      // Its identity is the option's (pushed), whatever the label draws as.
      if (ImGui::Checkbox((emoji_display_string(option.label) + "###on").c_str(), &on)) {
        copy_str(out, sizeof out, on ? "true" : "false");
        changed = true;
      }
      break;
    }
    default: changed = draw_mod_integer_option(option, out); break;
  }
  ImGui::EndGroup();
  ImGui::EndDisabled();
  if (option.description[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(kOptionTooltipWrap);
    emoji_text_unformatted(option.description);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  if (changed && !disabled) mod_note_outcome(m, owner.send(option.id, out) != 0);
  ImGui::PopID();
}

}  // namespace

std::unordered_map<ImGuiID, ModIntegerEditState>& mod_integer_edit_states() {
  static std::unordered_map<ImGuiID, ModIntegerEditState> states;
  return states;
}

s64 mod_integer_parse(const char* text, s64 min, s64 max) {
  s64 v = 0;
  const std::string_view s = text ? text : "";
  if (!s.empty()) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (ec != std::errc() || end != s.data() + s.size()) v = min;
  }
  // Not std::clamp: a manifest may give min above max.
  return v < min ? min : v > max ? max : v;
}

s64 mod_integer_commit_value(s64 value, s64 min, s64 max, s64 step) {
  const s64 v = value < min ? min : value > max ? max : value;
  const u64 s = step < 2 ? 1 : u64(step);
  // The distance from min in unsigned arithmetic: it spans the whole range
  // without overflow.
  const u64 offset = (u64(v) - u64(min)) / s * s;
  return s64(u64(min) + offset);
}

bool draw_mod_integer_option(const RiravuLauncherCModOption& option, char* out) {
  emoji_text_unformatted(option.label);
  ImGui::SameLine(kOptionControlX);
  ImGui::SetNextItemWidth(kOptionControlWidth);
  // Not ImGui::GetID: that marks the ID alive this frame, and the input's
  // group then no longer sees its own field become active or edited.
  const ImGuiID id = ImGui::GetCurrentWindow()->GetIDNoKeepAlive("##integer");
  auto& states = mod_integer_edit_states();
  auto it = states.find(id);
  if (it == states.end()) {
    it = states.emplace(id, ModIntegerEditState{mod_integer_parse(option.value, option.min, option.max), option.value})
             .first;
  }
  ModIntegerEditState& state = it->second;
  if (state.source != option.value) {
    state.value = mod_integer_parse(option.value, option.min, option.max);
    state.source = option.value;
  }
  const s64 step = option.step < 2 ? 1 : option.step;
  const bool changed = ImGui::InputScalar("##integer", ImGuiDataType_S64, &state.value, &step, nullptr, nullptr);
  // Typing commits when the field is left (Enter, a click elsewhere); a step
  // button changes the value without the field being active and commits now.
  const bool commit = ImGui::IsItemDeactivatedAfterEdit() || (changed && !ImGui::IsItemActive());
  if (!commit) return false;
  state.value = mod_integer_commit_value(state.value, option.min, option.max, option.step);
  std::snprintf(out, kModOptionValueBytes, "%" PRId64, int64_t(state.value));
  state.source = out;
  return true;
}

bool draw_mod_text_option(const RiravuLauncherCModOption& option, char* out) {
  emoji_text_unformatted(option.label);
  ImGui::SameLine(kOptionControlX);
  ImGui::SetNextItemWidth(kOptionControlWidth);
  const ImGuiID id = ImGui::GetCurrentWindow()->GetIDNoKeepAlive("##text");
  if (id != s_text_edit_id) copy_str(s_text_edit_buffer, sizeof s_text_edit_buffer, option.value);
  ImGui::InputText("##text", s_text_edit_buffer, sizeof s_text_edit_buffer);
  if (ImGui::IsItemActivated()) s_text_edit_id = id;
  bool committed = false;
  if (ImGui::IsItemDeactivatedAfterEdit()) {
    copy_str(out, kModOptionValueBytes, s_text_edit_buffer);
    committed = true;
  }
  if (ImGui::IsItemDeactivated() && s_text_edit_id == id) s_text_edit_id = 0;
  return committed;
}

void draw_mod_feature_option(LauncherModel* m, const RiravuLauncherCModFeature& feature,
                             const RiravuLauncherCModOption& option) {
  if (!m || !m->mod_provider) return;
  draw_option_row(m, OptionOwner{m->mod_provider, feature.package_id, feature.id, true}, option);
}

void draw_mod_package_option(LauncherModel* m, const RiravuLauncherCModPackage& package,
                             const RiravuLauncherCModOption& option) {
  if (!m || !m->mod_provider) return;
  draw_option_row(m, OptionOwner{m->mod_provider, package.id, nullptr, false}, option);
}

void draw_linkified_mod_author(const char* text, size_t cap, const RiravuLauncherCModAuthorLink* links, int count,
                               const LauncherTheme* th) {
  if (!text || cap == 0 || !*text || !th) return;
  const ImVec4 muted = mod_col(th->text_dim);
  ImGui::TextColored(muted, "%s", launcher_i18n_text("by: "));
  // A provider's count is bounded by the record's link array.
  const int n = links ? (count < 0 ? 0 : count > RIRAVU_MOD_AUTHOR_LINKS_MAX ? RIRAVU_MOD_AUTHOR_LINKS_MAX : count) : 0;
  const std::string_view all(text, strnlen(text, cap));
  size_t pos = 0;
  auto muted_run = [&](size_t from, size_t to) {
    ImGui::SameLine(0, 0);
    ImGui::PushStyleColor(ImGuiCol_Text, muted);
    emoji_text_unformatted(std::string(text + from, text + to).c_str());
    ImGui::PopStyleColor();
  };
  while (pos < all.size()) {
    int best = -1;
    size_t best_at = std::string_view::npos;
    for (int i = 0; i < n; ++i) {
      const RiravuLauncherCModAuthorLink& link = links[i];
      // The record's texts are bounded by their arrays even without a NUL.
      const std::string_view name(link.name, strnlen(link.name, sizeof link.name));
      if (name.empty() || !link.url[0]) continue;
      const size_t at = all.find(name, pos);
      if (at < best_at) best_at = at, best = i;
    }
    if (best < 0) {
      muted_run(pos, all.size());
      break;
    }
    if (best_at > pos) muted_run(pos, best_at);
    const RiravuLauncherCModAuthorLink& link = links[best];
    char name[RIRAVU_MOD_LINK_NAME_CAP];
    char url[RIRAVU_MOD_URL_CAP];
    copy_str(name, sizeof name, link.name);
    copy_str(url, sizeof url, link.url);
    ImGui::SameLine(0, 0);
    setup_url_link(name, url);
    pos = best_at + std::strlen(name);
  }
}

}  // namespace TrelvanV4
