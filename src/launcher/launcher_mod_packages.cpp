// The Installed packages tab: the packages found by the search on the left;
// on the right the selected one's details, its installed versions to roll
// back to, its removal, and, for a provider without features, its switch and
// options.
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_i18n.h"
#include "launcher/launcher_mods_page.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_ui_services.h"

namespace TrelvanV4 {

namespace {

constexpr float kPackageListWidth = 300.0f;
constexpr float kPackageRowHeight = 52.0f;
// Tall enough for a row label of two lines: the name, then the version.
constexpr float kSearchWidth = 300.0f;
constexpr float kVersionComboWidth = 170.0f;
// OpenPopup and draw_mod_remove_question must be given this same text, since ImGui finds a popup
// by the ID made from it.
constexpr const char* kRemoveModal = "Remove mod package?";

// Each call walks the features again for one package id, which suits the single package in the
// details; draw_list builds a LauncherModPackageListing instead.
bool package_listed(const RiravuLauncherCModProvider* p, const RiravuLauncherCModPackage& package) {
  return launcher_mod_package_listed(p, package.id);
}

// A package option is found when the package, with the option's label as its
// name and the option's description and group as its description, is.
bool option_matches(const char* search, const RiravuLauncherCModPackage& package,
                    const RiravuLauncherCModOption& option) {
  if (!search || !*search) return true;
  RiravuLauncherCModPackage probe = package;
  copy_str(probe.name, sizeof probe.name, option.label);
  // Joined in a std::string because both texts at full length make 511 + 1 + 95 = 607 characters,
  // more than either field holds. The space keeps the last word of the one and the first of the
  // other apart.
  const std::string description = std::string(option.description) + " " + option.group;
  copy_str(probe.description, sizeof probe.description, description.c_str());
  return mod_text_matches(search, probe);
}

void draw_list(LauncherModel* m, const LauncherTheme* th, bool feature_slots) {
  const RiravuLauncherCModProvider* p = m->mod_provider;
  const int n = p->package_count(p->user);
  int first_listed = -1;
  bool found = false;
  bool drawn = false;
  // Built once per draw, before the loop, so the features are walked once however many packages
  // are asked about below.
  const LauncherModPackageListing listing(p);
  RiravuLauncherCModPackage package;
  for (int j = 0; j < n; ++j) {
    std::memset(&package, 0, sizeof package);
    if (!p->package_get(p->user, j, &package) || !listing.listed(package.id)) continue;
    if (first_listed < 0) first_listed = j;
    if (j == m->mod_selected_package) found = true;
    if (!mod_text_matches(m->mod_search, package)) continue;
    // Without feature slots the package itself is switched on and off, so its state joins the
    // version on the second line.
    const std::string label =
        feature_slots ? emoji_format("%s\n%s", package.name, package.version)
                      : emoji_format("%s\n%s  %s", package.name, package.version,
                                     launcher_i18n_text(package.has_enabled_feature ? "[enabled]" : "[disabled]"));
    // Every row uses the ID "##package", so the index is what tells the rows apart.
    ImGui::PushID(j);
    if (emoji_selectable("##package", label.c_str(), j == m->mod_selected_package, 0, ImVec2(0, kPackageRowHeight))) {
      m->mod_selected_package = j;
    }
    if (package.has_notice) emoji_text_coloured(mod_col(th->warn), package.notice);
    ImGui::PopID();
    drawn = true;
  }
  // Also shown when the provider has no packages at all, not just when the search finds none.
  if (!drawn) ImGui::TextColored(mod_col(th->text_dim), "%s", launcher_i18n_text("No matching packages."));
  if (!found && first_listed >= 0) m->mod_selected_package = first_listed;
}

void draw_versions(LauncherModel* m, const RiravuLauncherCModPackage& package) {
  const RiravuLauncherCModProvider* p = m->mod_provider;
  // The three slots are needed together: a list without select could be opened but would do
  // nothing.
  if (!p->version_count || !p->version_get || !p->select) return;
  const int n = p->version_count(p->user, package.id);
  // A package whose notice asks for a version to be picked offers the pick
  // even when one version is left to pick.
  if (n < (package.has_notice ? 1 : 2)) return;
  ImGui::SameLine();
  ImGui::SetNextItemWidth(kVersionComboWidth);
  const bool open = ImGui::BeginCombo("##mod_version", emoji_display_string(package.version).c_str());
  // Asked before the early return, so the tooltip also appears over a closed combo; IsItemHovered
  // speaks of the last item, so no other item may be drawn in between.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", launcher_i18n_text("Select an installed version (rollback)"));
  if (!open) return;
  for (int i = 0; i < n; ++i) {
    RiravuLauncherCModVersion v{};
    if (!p->version_get(p->user, package.id, i, &v)) continue;
    ImGui::PushID(i);
    // A click on the version already selected is sent as well, so a package with a single version
    // can still have it picked.
    if (emoji_selectable("##version", v.version, v.selected != 0)) mod_note_outcome(m, p->select(p->user, package.id, v.version) != 0);
    if (v.selected) ImGui::SetItemDefaultFocus();
    ImGui::PopID();
  }
  ImGui::EndCombo();
}

void draw_remove(LauncherModel* m, const RiravuLauncherCModPackage& package) {
  const RiravuLauncherCModProvider* p = m->mod_provider;
  if (package.removable) {
    ImGui::SameLine();
    if (ImGui::Button(launcher_i18n_text("Remove"))) ImGui::OpenPopup(kRemoveModal);
  }
  // Stands outside the removable test because ImGui keeps a popup open only while it is drawn
  // every frame, and the button is pressed in just one of them.
  if (draw_mod_remove_question(kRemoveModal, package.name, package.version)) {
    // A null remove slot counts as a failed removal. The package record is draw_detail's own copy,
    // so its texts stay readable after the provider has dropped the package.
    const bool removed = p->remove && p->remove(p->user, package.id, package.version);
    // Keeps the index in range when the last package goes: with four packages and index 3, three
    // are left and 2 is the last. Index 0 stays 0.
    if (removed && m->mod_selected_package >= 1) --m->mod_selected_package;
    mod_note_outcome(m, removed);
  }
}

void draw_options(LauncherModel* m, const LauncherTheme* th, const RiravuLauncherCModPackage& package) {
  const RiravuLauncherCModProvider* p = m->mod_provider;
  if (!p->option_get) return;
  char previous[RIRAVU_MOD_GROUP_CAP] = {};
  for (int j = 0; j < package.option_count; ++j) {
    RiravuLauncherCModOption option{};
    if (!p->option_get(p->user, package.id, j, &option) || !option_matches(m->mod_search, package, option)) continue;
    // Compared with the last option drawn, not the last one fetched, so a group whose options the
    // search leaves out gets no heading. Options are not sorted here: groups in the order A, B, A
    // give three headings.
    if (std::strcmp(option.group, previous) != 0) {
      ImGui::Spacing();
      emoji_text_coloured(mod_col(th->accent), option.group[0] ? option.group : launcher_i18n_text("General"));
      ImGui::Separator();
      copy_str(previous, sizeof previous, option.group);
    }
    draw_mod_package_option(m, package, option);
  }
}

void draw_detail(LauncherModel* m, const LauncherTheme* th, bool feature_slots) {
  const RiravuLauncherCModProvider* p = m->mod_provider;
  RiravuLauncherCModPackage package{};
  // The selected index may point at nothing, as with an empty catalogue, or at a package that is
  // not listed; both end in the hint.
  if (!p->package_get(p->user, m->mod_selected_package, &package) || !package_listed(p, package)) {
    ImGui::TextColored(mod_col(th->text_dim), "%s", launcher_i18n_text("Install or select a package to configure it."));
    return;
  }
  const ImVec4 muted = mod_col(th->text_dim);
  emoji_text_coloured(mod_col(th->highlight), package.name);
  ImGui::SameLine();
  emoji_text_coloured(muted, package.version);
  if (package.author[0])
    draw_linkified_mod_author(package.author, sizeof package.author, package.author_links, package.author_link_count,
                              th);
  if (package.description[0]) emoji_text_wrapped(package.description);
  if (package.source_url[0]) {
    ImGui::TextColored(muted, "%s", launcher_i18n_text("Source: "));
    ImGui::SameLine(0, 0);
    setup_url_link(package.source_name[0] ? package.source_name : launcher_i18n_text("Project page"),
                   package.source_url);
  }
  // The translated text is itself the format string, so a translation must keep exactly one %s.
  if (package.license[0]) emoji_text_coloured(muted, emoji_format(launcher_i18n_text("License: %s"), package.license).c_str());
  ImGui::Spacing();
  if (!feature_slots) {
    // A copy for the check box to edit. It is read afresh from the provider's record on each draw,
    // so after a refused change the box shows what the provider reports.
    bool enabled = package.has_enabled_feature != 0;
    if (ImGui::Checkbox(launcher_i18n_text("Enabled"), &enabled)) {
      mod_note_outcome(m, p->enable && p->enable(p->user, package.id, enabled ? 1 : 0));
    }
  }
  draw_versions(m, package);
  draw_remove(m, package);
  ImGui::Separator();
  if (!feature_slots && package.option_count >= 1) draw_options(m, th, package);
}

}  // namespace

void draw_mod_packages(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !th || !m->mod_provider) return;
  const RiravuLauncherCModProvider* p = m->mod_provider;
  // Only these two slots are needed for the tab as a whole; the functions above test the others
  // where they use them.
  if (!p->package_count || !p->package_get) return;
  const bool feature_slots = mod_provider_has_feature_slots(p);
  draw_mod_install_button(m);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(kSearchWidth);
  // Edits the model's buffer in place and comes before both panes, so a typed letter filters the
  // packages and options in the same frame.
  ImGui::InputTextWithHint("##mod_search", launcher_i18n_text("Search mods and options..."), m->mod_search,
                           sizeof m->mod_search);
  if (m->mod_status[0]) {
    ImGui::SameLine();
    emoji_text_coloured(mod_col(th->warn), m->mod_status);
  }
  ImGui::Spacing();
  ImGui::BeginChild("##mod_list", ImVec2(kPackageListWidth, 0), true);
  // Drawn before the details, which read the selected index this call leaves behind.
  draw_list(m, th, feature_slots);
  ImGui::EndChild();
  ImGui::SameLine();
  // Zero width and height take whatever room the list leaves. ImGui wants EndChild after every
  // BeginChild, whatever it returned.
  ImGui::BeginChild("##mod_detail", ImVec2(0, 0), true);
  draw_detail(m, th, feature_slots);
  ImGui::EndChild();
}

}  // namespace TrelvanV4
