// The Mods page's parts: the Features and Installed packages tabs, the option
// editors they share with the lobby's mod plan dialog, the author line with
// its links, the search and order rules of the lists, and the picker
// completions that install a package or choose a feature's file. Everything
// goes through the host's provider table in the model; nothing here keeps a
// list between frames. Main thread only, inside an ImGui frame.
//
// Files: launcher_mods_page.cpp (the page, install, shared helpers),
// launcher_mod_features.cpp (Features tab, Enable all), launcher_mod_files.cpp
// (a feature's files and their folder opener), launcher_mod_packages.cpp
// (Installed packages tab), launcher_mod_options.cpp (option rows, author line).
#pragma once
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "core/psx_types.h"
#include "launcher/launcher_mod_listing.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

// The edit buffer of one option row: the capacity of an option value.
constexpr size_t kModOptionValueBytes = RIRAVU_MOD_VALUE_CAP;

// One row of the Features list: the provider's index and its record.
struct ModFeatureListItem {
  s32 index;
  RiravuLauncherCModFeature feature;
};

// List order: group, name, package id, feature id, each byte-wise; an empty
// group sorts first.
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b);

// Whether a search text finds the item: empty finds everything; otherwise
// the text, ASCII-lowered, is a substring of the item's fields joined by
// spaces and lowered the same way. Features: name, id, group, author,
// description, package name and id, diagnostic and the channel's word;
// packages: name, id, author, description.
bool mod_feature_matches(const char* search, const RiravuLauncherCModFeature& feature);
bool mod_text_matches(const char* search, const RiravuLauncherCModPackage& package);

// The provider has every slot the Features tab needs (feature_count,
// feature_get, feature_option_get, feature_enable, feature_set_option).
bool mod_provider_has_feature_slots(const RiravuLauncherCModProvider* p);

// Switches every feature that is not concealed on or off; a refused switch
// sets the ones already switched back, newest first, and reports the first
// error.
void set_all_mod_features(LauncherModel* m, bool enable);

void draw_mod_packages(LauncherModel* m, const LauncherTheme* th);
// The question before a package's folder is deleted, in the popup `modal`
// (its title) once opened: centred, its title whole, B and Escape its
// Cancel. True in the frame the player chose Remove (the popup closes).
bool draw_mod_remove_question(const char* modal, const char* name, const char* version);
// "Install <extension>": picks a package archive and installs it (both tabs).
void draw_mod_install_button(LauncherModel* m);
void draw_mod_feature_diagnostics(const RiravuLauncherCModProvider* p, const LauncherTheme* th,
                                  const RiravuLauncherCModFeature& feature);
// The files a feature needs, each with its pick, clear and open buttons.
void draw_mod_feature_files(LauncherModel* m, const LauncherTheme* th, const RiravuLauncherCModFeature& feature);

// "by: " and the author text, each author link's name in it drawn as a link.
// The text is a record's array of `cap` bytes, read up to its NUL or its end.
void draw_linkified_mod_author(const char* text, size_t cap, const RiravuLauncherCModAuthorLink* links, int count,
                               const LauncherTheme* th);

// One option row of a feature; a change goes to feature_set_option at once.
void draw_mod_feature_option(LauncherModel* m, const RiravuLauncherCModFeature& feature,
                             const RiravuLauncherCModOption& option);
// One option row of a package (Installed packages tab without feature
// slots): choices from choice_get, changes through set_option, `disabled`
// not honoured.
void draw_mod_package_option(LauncherModel* m, const RiravuLauncherCModPackage& package,
                             const RiravuLauncherCModOption& option);
// The text and integer editors; `out` holds kModOptionValueBytes and gets
// the committed value when they return true.
bool draw_mod_text_option(const RiravuLauncherCModOption& option, char* out);
bool draw_mod_integer_option(const RiravuLauncherCModOption& option, char* out);

// An integer editor's state between frames, by the ImGui ID of its
// "##integer" widget.
struct ModIntegerEditState {
  s64 value;
  std::string source;  // the option value text `value` was last taken from
};
std::unordered_map<ImGuiID, ModIntegerEditState>& mod_integer_edit_states();

// The integer a value text starts the editor at: base 10, signed 64-bit;
// empty reads 0, anything else that is not exactly a number reads `min`;
// then clamped to [min, max].
s64 mod_integer_parse(const char* text, s64 min, s64 max);
// A committed integer: clamped, then put on the step grid that starts at
// min (a step below 2 is 1).
s64 mod_integer_commit_value(s64 value, s64 min, s64 max, s64 step);

// A resource is a folder when its format is exactly "directory" or "folder".
bool mod_resource_is_folder_format(const char* format);
// `file_patterns` cut at every "," with the empty pieces dropped (no trimming).
std::vector<std::string> mod_file_patterns(const char* list);

// A package install runs on a thread of its own (mod_install_completion
// starts it): while one runs the provider is its alone, so the window draws
// the install's progress (draw_mod_install_progress) instead of anything
// that calls the provider. The poll takes a finished install back on the
// window's thread and says its outcome in mod_status; the wait does so at
// once, for a window closing.
bool launcher_mod_install_running();
void launcher_mod_install_poll(LauncherModel* m);
void launcher_mod_install_wait(LauncherModel* m);
void draw_mod_install_progress();

// The picker completions: install the chosen archive; set the chosen path of
// one resource of one feature. A null path (cancelled) does nothing.
PickCompletion mod_install_completion(LauncherModel* m);
PickCompletion mod_feature_file_completion(LauncherModel* m, const RiravuLauncherCModFeature& feature,
                                           const RiravuLauncherCModResource& resource);
// Opens a resource's folder in the desktop's file manager and writes the
// outcome into mod_status.
void mod_open_resource_folder(LauncherModel* m, const char* label, const char* path);

// ImGui colour of a theme role.
inline ImVec4 mod_col(const ThemeColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

}  // namespace TrelvanV4
