// The Features tab: every listed feature of every installed package in one
// list cut into groups, found by a search over its texts, switched on and off
// by its check box or all at once, and the selected feature's details, files,
// problems and options beside it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_i18n.h"
#include "launcher/launcher_mods_page.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_ui_services.h"

namespace TrelvanV4 {

namespace {

// The list keeps this fixed width; the detail pane beside it takes whatever is left.
constexpr float kFeatureListWidth = 330.0f;
// A row's label is two lines, the name above the package and version, and the height has to hold
// both.
constexpr float kFeatureRowHeight = 44.0f;
constexpr float kSearchWidth = 300.0f;
// The list is sized once per frame for the feature count, at most this many
// up front: the count comes from the host's table.
constexpr int kFeatureReserveMax = 4096;

// These words are translated when shown, but the search compares the untranslated text, so typing
// "exper" finds channel 1 features in any language.
constexpr const char* kExperimentalWord = "EXPERIMENTAL";
constexpr const char* kDeveloperWord = "DEVELOPER";
constexpr const char* kExperimentalNote =
    "Works, but has not been validated on this game. Expect rough edges, and turn it off if something looks wrong.";
constexpr const char* kDeveloperNote =
    "A work-in-progress instrument rather than a player feature. Released builds do not include it -- you are "
    "seeing it because this is a local build.";

// Lowers ASCII letters only; every other byte stays.
void append_lowered(std::string& out, const char* text) {
  // Bytes of a multi-byte UTF-8 character lie outside A to Z and pass through intact, so accented
  // letters match only in the same case. The text is appended, and must not be null.
  for (const char* c = text; *c; ++c) out += (*c >= 'A' && *c <= 'Z') ? char(*c - 'A' + 'a') : *c;
}

// Joins the lowered fields with spaces and looks for the lowered search text as one substring. The
// search is not split into words, so "free cam" needs those characters in a row, though they may
// span two neighbouring fields. No field may be null.
bool haystack_has(const char* search, std::initializer_list<const char*> fields) {
  // No search text means no filter, so everything matches.
  if (!search || !*search) return true;
  std::string hay;
  bool first = true;
  for (const char* f : fields) {
    // The space keeps neighbouring fields from fusing into a false match: "map" and "pack" without
    // it would contain "ppa".
    if (!first) hay += ' ';
    first = false;
    append_lowered(hay, f);
  }
  std::string needle;
  append_lowered(needle, search);
  return hay.find(needle) != std::string::npos;
}

// Returns null for every channel but 1 and 2, so callers either test the channel first or test the
// result.
const char* channel_word(s32 channel) {
  return channel == 1 ? kExperimentalWord : channel == 2 ? kDeveloperWord : nullptr;
}

// The badge and explanation colour of a channel.
ImVec4 channel_colour(const LauncherTheme* th, s32 channel) {
  // Anything but 1 falls to the highlight colour; the callers ask only for channels 1 and 2.
  return mod_col(channel == 1 ? th->warn : th->highlight);
}

// Call this straight after drawing the badge, because the hover test refers to the last item
// drawn. The channel must be 1 or 2, or there is no word to translate.
void channel_tooltip(s32 channel) {
  if (!ImGui::IsItemHovered()) return;
  ImGui::SetTooltip("%s\n%s", launcher_i18n_text(channel_word(channel)),
                    launcher_i18n_text(channel == 1 ? kExperimentalNote : kDeveloperNote));
}

// Drawn before the list is fetched, so a bulk switch or a search edit made here already shows in
// this frame's list.
void draw_toolbar(LauncherModel* m, const LauncherTheme* th) {
  draw_mod_install_button(m);
  ImGui::SameLine();
  if (ImGui::Button(launcher_i18n_text("Enable all"))) set_all_mod_features(m, true);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", launcher_i18n_text("Enable every installed mod feature"));
  ImGui::SameLine();
  if (ImGui::Button(launcher_i18n_text("Disable all"))) set_all_mod_features(m, false);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", launcher_i18n_text("Disable every installed mod feature"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(kSearchWidth);
  // ImGui edits the search buffer in place; build_list and draw_list read it later in the same
  // frame.
  ImGui::InputTextWithHint("##mod_search", launcher_i18n_text("Search features, groups, packages..."), m->mod_search,
                           sizeof m->mod_search);
  // The status comes after the buttons, so the result of a bulk switch is visible in the frame of
  // the click.
  if (m->mod_status[0]) {
    ImGui::PushStyleColor(ImGuiCol_Text, mod_col(th->warn));
    emoji_text_wrapped(m->mod_status);
    ImGui::PopStyleColor();
  }
  ImGui::Spacing();
}

// The listed features that match the search, sorted, with the selection
// repaired; `listed_count` counts the listed ones before the search. The
// items stay where they were fetched; the order is a list of pointers, so a
// sort moves pointers rather than whole records.
std::vector<const ModFeatureListItem*> build_list(LauncherModel* m, std::vector<ModFeatureListItem>& items,
                                                  int* listed_count) {
  const RiravuLauncherCModProvider* p = m->mod_provider;
  std::vector<const ModFeatureListItem*> order;
  items.clear();
  *listed_count = 0;
  const int n = p->feature_count(p->user);
  if (n < 1) {
    // Drops an index left over from a table that had entries.
    m->mod_selected_feature = 0;
    return order;
  }
  // The table may have shrunk since the last frame: selection 7 with 5 features becomes 4. Whether
  // that entry is listed is settled after the loop.
  if (m->mod_selected_feature >= n) m->mod_selected_feature = n - 1;
  // Only a hint with a ceiling; a larger table still loads in full, with the vector growing as
  // needed.
  items.reserve(size_t(std::min(n, kFeatureReserveMax)));
  int first_listed = -1;
  bool found = false;
  for (int j = 0; j < n; ++j) {
    // The provider writes straight into the vector's last slot, which is popped again if the
    // feature is dropped.
    ModFeatureListItem& item = items.emplace_back();
    std::memset(&item, 0, sizeof item);
    // This is the index in the provider's table, not the place in the sorted list. The selection
    // stores the same number, so sorting and searching don't move it.
    item.index = j;
    if (!p->feature_get(p->user, j, &item.feature) || !launcher_mod_feature_listed(p, &item.feature)) {
      items.pop_back();
      continue;
    }
    // Counted before the search test, so draw_list can tell an empty installation from a search
    // without hits.
    ++*listed_count;
    if (first_listed < 0) first_listed = j;
    // Also set before the search test: a selected feature that the search hides stays selected,
    // and its details stay on screen.
    if (j == m->mod_selected_feature) found = true;
    if (!mod_feature_matches(m->mod_search, item.feature)) items.pop_back();
  }
  order.reserve(items.size());
  // Pointers are taken only once the vector has stopped growing, since growth would move the
  // records. They hold until the items are next changed.
  for (const ModFeatureListItem& item : items) order.push_back(&item);
  std::stable_sort(order.begin(), order.end(),
                   [](const ModFeatureListItem* a, const ModFeatureListItem* b) { return mod_feature_less(*a, *b); });
  // Replaces a selection that is not listed with the top of the shown order, or with the first
  // listed feature in table order when the search hides all. If entries 3 and 5 match and 5 sorts
  // first, 5 is chosen.
  if (*listed_count >= 1 && !found) m->mod_selected_feature = order.empty() ? first_listed : order.front()->index;
  return order;
}

void draw_row(LauncherModel* m, const LauncherTheme* th, const ModFeatureListItem& item) {
  const RiravuLauncherCModProvider* p = m->mod_provider;
  const RiravuLauncherCModFeature& f = item.feature;
  // Package id and feature id together form the ImGui scope, so two packages that use the same
  // feature id still get separate check boxes and rows.
  ImGui::PushID(f.package_id);
  ImGui::PushID(f.id);
  bool enabled = f.enabled != 0;
  // The box flips a local copy, not the record. The next frame fetches the state again, so a
  // refused switch falls back to what the provider holds.
  if (ImGui::Checkbox("##enabled", &enabled)) {
    mod_note_outcome(m, p->feature_enable(p->user, f.package_id, f.id, enabled ? 1 : 0) != 0);
  }
  if (ImGui::IsItemHovered()) {
    emoji_tooltip(emoji_format("%s %s", launcher_i18n_text(enabled ? "Disable" : "Enable"), f.name).c_str());
  }
  // The flag decides on the mark and the text decides on the tooltip, so a flagged feature without
  // text still gets its "!".
  if (f.has_diagnostic) {
    ImGui::SameLine();
    ImGui::TextColored(mod_col(th->warn), "!");
    if (f.diagnostic[0] && ImGui::IsItemHovered()) emoji_tooltip(f.diagnostic);
  }
  if (f.channel == 1 || f.channel == 2) {
    ImGui::SameLine();
    ImGui::TextColored(channel_colour(th, f.channel), "%s", f.channel == 1 ? "EXP" : "DEV");
    channel_tooltip(f.channel);
  }
  ImGui::SameLine();
  // Name "Free Cam", package "Tools" and version "1.2" give "Free Cam" over "Tools  1.2". The
  // package id stands in for a missing name, and without a version the two spaces go too.
  const std::string label = emoji_format("%s\n%s%s%s", f.name, f.package_name[0] ? f.package_name : f.package_id,
                                         f.package_version[0] ? "  " : "", f.package_version);
  if (emoji_selectable("##feature", label.c_str(), item.index == m->mod_selected_feature, 0,
                       ImVec2(0, kFeatureRowHeight))) {
    // The detail pane is drawn after the list, so it follows the click in the same frame.
    m->mod_selected_feature = item.index;
  }
  ImGui::PopID();
  ImGui::PopID();
}

// Cuts the list into runs of equal group names. This relies on the order putting the group first;
// otherwise one group would appear under several headers sharing an ID.
void draw_list(LauncherModel* m, const LauncherTheme* th, const std::vector<const ModFeatureListItem*>& items,
               int listed_count) {
  const bool searching = m->mod_search[0] != 0;
  for (size_t run = 0; run < items.size();) {
    const char* group = items[run]->feature.group;
    // For groups A, A, B the first run covers 0 and 1 with end at 2, and the next starts at 2.
    // Starting one past the run's beginning guarantees progress.
    size_t end = run + 1;
    while (end < items.size() && std::strcmp(items[end]->feature.group, group) == 0) ++end;
    // The ID comes from the raw group name rather than the translated label, so a change of
    // language keeps the unnamed group's open state.
    ImGui::PushID(group[0] ? group : "##general");
    // An empty group name sorts before any other, so General comes first.
    const char* label = group[0] ? group : launcher_i18n_text("General");
    bool open;
    if (searching) {
      // A header of its own while searching: forced open without touching
      // the state the player left the normal header in.
      ImGui::SetNextItemOpen(true, ImGuiCond_Always);
      ImGui::TreeNodeEx("##group_searching", ImGuiTreeNodeFlags_CollapsingHeader, "%s",
                        emoji_display_string(label).c_str());
      open = true;
    } else {
      // The collapsing header flag includes no tree push, so neither branch needs a matching
      // TreePop. The default applies only until ImGui has a stored state for the header.
      open = ImGui::TreeNodeEx("##group", ImGuiTreeNodeFlags_CollapsingHeader | ImGuiTreeNodeFlags_DefaultOpen, "%s",
                               emoji_display_string(label).c_str());
    }
    if (open) {
      for (size_t i = run; i < end; ++i) draw_row(m, th, *items[i]);
    }
    ImGui::PopID();
    run = end;
  }
  if (items.empty()) {
    ImGui::TextColored(mod_col(th->text_dim), "%s",
                       launcher_i18n_text(listed_count == 0 ? "No mod features installed." : "No matching features."));
  }
}

// Fetches the record again by index instead of taking it from the list. That way a feature hidden
// by the search can still be shown, and a check box clicked earlier in this frame is already
// reflected.
void draw_detail(LauncherModel* m, const LauncherTheme* th, int listed_count) {
  const RiravuLauncherCModProvider* p = m->mod_provider;
  RiravuLauncherCModFeature f{};
  // The count is tested first, so the provider is not asked for an entry when nothing is listed.
  if (listed_count < 1 || !p->feature_get(p->user, m->mod_selected_feature, &f) ||
      !launcher_mod_feature_listed(p, &f)) {
    ImGui::TextColored(mod_col(th->text_dim), "%s", launcher_i18n_text("Install or select a feature to configure it."));
    return;
  }
  const ImVec4 muted = mod_col(th->text_dim);
  emoji_text_coloured(mod_col(th->highlight), f.name);
  if (f.channel == 1 || f.channel == 2) {
    ImGui::SameLine();
    ImGui::TextColored(channel_colour(th, f.channel), "%s", launcher_i18n_text(channel_word(f.channel)));
  }
  if (f.group[0]) {
    ImGui::SameLine();
    emoji_text_coloured(muted, f.group);
  }
  emoji_text_coloured(muted, emoji_format("%s %s%s%s", launcher_i18n_text("From"),
                                          f.package_name[0] ? f.package_name : f.package_id,
                                          f.package_version[0] ? " " : "", f.package_version)
                                 .c_str());
  if (f.author[0]) draw_linkified_mod_author(f.author, sizeof f.author, f.author_links, f.author_link_count, th);
  if (f.source_url[0]) {
    ImGui::TextColored(muted, "%s", launcher_i18n_text("Source: "));
    // Zero spacing, because the label already ends in a space.
    ImGui::SameLine(0, 0);
    setup_url_link(f.source_name[0] ? f.source_name : launcher_i18n_text("Project page"), f.source_url);
  }
  if (f.channel == 1 || f.channel == 2) {
    // TextWrapped takes no colour of its own, hence the push, which needs its pop on the same
    // path.
    ImGui::PushStyleColor(ImGuiCol_Text, channel_colour(th, f.channel));
    ImGui::TextWrapped("%s", launcher_i18n_text(f.channel == 1 ? kExperimentalNote : kDeveloperNote));
    ImGui::PopStyleColor();
    ImGui::Spacing();
  }
  if (f.description[0]) emoji_text_wrapped(f.description);
  ImGui::Spacing();
  if (f.camera_input) {
    ImGui::Separator();
    ImGui::Spacing();
    ImGui::TextColored(mod_col(th->accent), "%s", launcher_i18n_text("3D camera controls"));
    ImGui::TextWrapped("%s", launcher_i18n_text(f.enabled ? "This mod adds live camera input. Review the current "
                                                            "right-stick and keyboard bindings before playing."
                                                          : "Enable this feature to expose its camera bindings on the "
                                                            "Controller page."));
    // The button is drawn only while the feature is on; until then the text above says to enable
    // it.
    if (f.enabled && ImGui::Button(launcher_i18n_text("Review Camera Bindings"))) launcher_model_open_config(m, 0);
    ImGui::Spacing();
  }
  draw_mod_feature_files(m, th, f);
  draw_mod_feature_diagnostics(p, th, f);
  if (f.option_count > 0) {
    ImGui::Spacing();
    ImGui::Separator();
    char previous[RIRAVU_MOD_GROUP_CAP] = {};
    for (int j = 0; j < f.option_count; ++j) {
      RiravuLauncherCModOption option{};
      // A failed read skips the option before its group is looked at, so it can't leave a heading
      // with nothing under it.
      if (!p->feature_option_get(p->user, f.package_id, f.id, j, &option)) continue;
      // Options keep the provider's order and are not sorted, so a heading is drawn at each change
      // of group: groups A, B, A give three headings.
      if (std::strcmp(option.group, previous) != 0) {
        ImGui::Spacing();
        emoji_text_coloured(mod_col(th->accent), option.group[0] ? option.group : launcher_i18n_text("Configuration"));
        ImGui::Separator();
        // Copied rather than pointed to, because the option record ends with this pass of the
        // loop.
        copy_str(previous, sizeof previous, option.group);
      }
      draw_mod_feature_option(m, f, option);
    }
  }
}

}  // namespace

// The first differing text decides, compared by bytes, so "Zoom" comes before "audio". The ids
// settle features with the same group and name, and two equal records give false, as a sort
// requires.
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b) {
  const RiravuLauncherCModFeature& x = a.feature;
  const RiravuLauncherCModFeature& y = b.feature;
  if (int c = std::strcmp(x.group, y.group)) return c < 0;
  if (int c = std::strcmp(x.name, y.name)) return c < 0;
  if (int c = std::strcmp(x.package_id, y.package_id)) return c < 0;
  return std::strcmp(x.id, y.id) < 0;
}

// Ids, the diagnostic text and the channel word are searched along with the visible texts. The
// word is left out when it is null, since haystack_has reads every field it is given.
bool mod_feature_matches(const char* search, const RiravuLauncherCModFeature& f) {
  const char* word = channel_word(f.channel);
  if (word) {
    return haystack_has(search, {f.name, f.id, f.group, f.author, f.description, f.package_name, f.package_id,
                                 f.diagnostic, word});
  }
  return haystack_has(search,
                      {f.name, f.id, f.group, f.author, f.description, f.package_name, f.package_id, f.diagnostic});
}

bool mod_text_matches(const char* search, const RiravuLauncherCModPackage& package) {
  return haystack_has(search, {package.name, package.id, package.author, package.description});
}

// Works as all or nothing: it reads every record, then switches one by one, and at the first
// refusal puts back those already switched.
void set_all_mod_features(LauncherModel* m, bool enable) {
  if (!m || !m->mod_provider) return;
  const RiravuLauncherCModProvider* p = m->mod_provider;
  if (!p->feature_count || !p->feature_get || !p->feature_enable) return;
  const char* done = enable ? "All mod features enabled. Changes apply on PLAY."
                            : "All mod features disabled. Changes apply on PLAY.";
  const int n = p->feature_count(p->user);
  // With no features there is nothing to switch, which counts as success.
  if (n < 1) {
    copy_str(m->mod_status, sizeof m->mod_status, launcher_i18n_text(done));
    return;
  }
  // Every record is read before the first switch. A failed read can then return with nothing
  // changed, and the old states are at hand for a rollback.
  std::vector<RiravuLauncherCModFeature> features;
  features.reserve(size_t(std::min(n, kFeatureReserveMax)));
  for (int j = 0; j < n; ++j) {
    RiravuLauncherCModFeature f{};
    if (!p->feature_get(p->user, j, &f)) {
      mod_note_error(m);
      return;
    }
    features.push_back(f);
  }
  std::vector<size_t> changed;
  for (size_t i = 0; i < features.size(); ++i) {
    const RiravuLauncherCModFeature& f = features[i];
    // Concealed features and those already in the wanted state are passed over, so a rollback
    // never touches them. Enabling on, off, off records only entries 1 and 2.
    if (launcher_mod_feature_concealed(p, &f) || (f.enabled != 0) == enable) continue;
    if (p->feature_enable(p->user, f.package_id, f.id, enable ? 1 : 0)) {
      changed.push_back(i);
      continue;
    }
    // The refusal's own text, before the rollback's calls replace it.
    char first_error[256] = {};
    const char* why = p->error ? p->error(p->user) : nullptr;
    copy_str(first_error, sizeof first_error, why);
    // Undone in reverse, newest first: if 1 and 2 were switched and 4 is refused, 2 goes back
    // before 1. The snapshot still holds the state from before the switch.
    for (auto k = changed.rbegin(); k != changed.rend(); ++k) {
      const RiravuLauncherCModFeature& back = features[*k];
      p->feature_enable(p->user, back.package_id, back.id, back.enabled);
    }
    // The saved text is preferred; mod_note_error is used only when the provider gave none.
    if (first_error[0]) {
      copy_str(m->mod_status, sizeof m->mod_status, first_error);
    } else {
      mod_note_error(m);
    }
    return;
  }
  copy_str(m->mod_status, sizeof m->mod_status, launcher_i18n_text(done));
}

// Shows two sources: the feature record's own text, then the provider's list of findings under a
// heading.
void draw_mod_feature_diagnostics(const RiravuLauncherCModProvider* p, const LauncherTheme* th,
                                  const RiravuLauncherCModFeature& f) {
  if (!p || !th) return;
  const ImVec4 muted = mod_col(th->text_dim);
  if (f.diagnostic[0]) {
    ImGui::Spacing();
    emoji_text_coloured(f.has_diagnostic ? mod_col(th->warn) : muted, f.diagnostic);
  }
  // These slots are optional. The test comes after the record's own text, so that text shows even
  // without them.
  if (!p->diagnostic_count || !p->diagnostic_get) return;
  const int n = p->diagnostic_count(p->user, f.package_id, f.id);
  if (n < 1) return;
  ImGui::Spacing();
  ImGui::TextColored(mod_col(th->accent), "%s", launcher_i18n_text("Validation"));
  ImGui::Separator();
  for (int i = 0; i < n; ++i) {
    RiravuLauncherCModDiagnostic d{};
    if (!p->diagnostic_get(p->user, f.package_id, f.id, i, &d)) continue;
    ImGui::PushID(i);
    emoji_text_coloured(d.severity == RIRAVU_MOD_SEVERITY_ERROR ? mod_col(th->warn) : muted, d.message);
    if (d.resource[0]) emoji_text_coloured(muted, emoji_format(launcher_i18n_text("Resource: %s"), d.resource).c_str());
    // Package "pk" and feature "hud" read "pk / hud"; without a package the separator goes too and
    // only "hud" remains.
    if (d.other_feature[0]) {
      emoji_text_coloured(muted, emoji_format(launcher_i18n_text("Also involved: %s%s%s"), d.other_package,
                                              d.other_package[0] ? " / " : "", d.other_feature)
                                     .c_str());
    }
    ImGui::PopID();
  }
}

void draw_mod_features(LauncherModel* m, const LauncherTheme* th) {
  // The helpers call the provider's feature slots without testing them, so this check has to come
  // before them.
  if (!m || !th || !mod_provider_has_feature_slots(m->mod_provider)) return;
  draw_toolbar(m, th);
  int listed_count = 0;
  // Kept between frames only for its storage: every frame refills it.
  static std::vector<ModFeatureListItem> s_items;
  // The pointers lead into s_items, which must stay unchanged until both panes are drawn.
  const std::vector<const ModFeatureListItem*> items = build_list(m, s_items, &listed_count);
  ImGui::BeginChild("##mod_feature_list", ImVec2(kFeatureListWidth, 0), true);
  draw_list(m, th, items, listed_count);
  // ImGui requires EndChild whatever BeginChild returned, so the result is not tested.
  ImGui::EndChild();
  ImGui::SameLine();
  ImGui::BeginChild("##mod_feature_detail", ImVec2(0, 0), true);
  draw_detail(m, th, listed_count);
  ImGui::EndChild();
}

}  // namespace TrelvanV4
