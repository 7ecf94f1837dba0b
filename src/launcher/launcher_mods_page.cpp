// The Mods page: packages that could not be loaded, the switch between the
// Features and Installed packages tabs, and the install button both tabs
// share. Every change goes to the provider at once and is committed at Play.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "launcher/launcher_i18n.h"
#include "launcher/launcher_mods_page.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_ui_state.h"

namespace TrelvanV4 {

namespace {

constexpr const char* kDefaultExtension = ".tarrow";
constexpr const char* kDefaultFilterDescription = "Trelvan mod package (.tarrow)";

const char* text_or(const char* text, const char* fallback) { return text && *text ? text : fallback; }

constexpr const char* kRemoveFailedModal = "Remove unreadable mod package?";

// Asks before the folder of a package that could not be loaded is deleted.
void draw_remove_failed(LauncherModel* m, const RiravuLauncherCModDiagnostic& d) {
  const RiravuLauncherCModProvider* p = m->mod_provider;
  if (!d.other_package[0] || !p->remove) return;
  if (ImGui::SmallButton(launcher_i18n_text("Remove"))) ImGui::OpenPopup(kRemoveFailedModal);
  if (draw_mod_remove_question(kRemoveFailedModal, d.other_package, d.other_feature))
    mod_note_outcome(m, p->remove(p->user, d.other_package, d.other_feature) != 0);
}

// The packages the provider could not load, in a header open by default.
void draw_load_failures(LauncherModel* m, const LauncherTheme* th) {
  const RiravuLauncherCModProvider* p = m->mod_provider;
  if (!p->load_failure_count || !p->load_failure_get) return;
  const int n = p->load_failure_count(p->user);
  if (n < 1) return;
  char title[128];
  std::snprintf(title, sizeof title,
                launcher_i18n_text(n == 1 ? "%d mod package could not be loaded" : "%d mod packages could not be loaded"),
                n);
  // The ID stays put while the count changes, so the header keeps its state.
  if (ImGui::TreeNodeEx("##mod_load_failures", ImGuiTreeNodeFlags_CollapsingHeader | ImGuiTreeNodeFlags_DefaultOpen,
                        "%s", title)) {
    ImGui::PushStyleColor(ImGuiCol_Text, mod_col(th->text_dim));
    ImGui::TextWrapped("%s", launcher_i18n_text(
                                 "These are not installed. Fix the manifest and restart, or run: tarrow validate <path>"));
    ImGui::PopStyleColor();
    for (int i = 0; i < n; ++i) {
      RiravuLauncherCModDiagnostic d{};
      if (!p->load_failure_get(p->user, i, &d)) continue;
      ImGui::PushID(i);
      // A long reason wraps, and its Remove stands under it, inside the window.
      ImGui::PushStyleColor(ImGuiCol_Text, mod_col(th->warn));
      emoji_text_wrapped(d.message);
      ImGui::PopStyleColor();
      draw_remove_failed(m, d);
      if (d.resource[0]) emoji_text_wrapped(d.resource);
      ImGui::PopID();
    }
    ImGui::Spacing();
  }
  ImGui::Separator();
  ImGui::Spacing();
}

}  // namespace

bool draw_mod_remove_question(const char* modal, const char* name, const char* version) {
  constexpr float kButtonWidth = 110.0f;
  // Centred every frame: its wrapped question has no width to wrap at on the
  // first frame, whose measure would leave it clamped to the window's top.
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // Fitting its content alone, the box would cut a title longer than its
  // buttons.
  const ImGuiStyle& style = ImGui::GetStyle();
  const float title_w = ImGui::CalcTextSize(modal, nullptr, true).x + style.FramePadding.x * 2.0f;
  ImGui::SetNextWindowSizeConstraints(ImVec2(title_w, 0.0f), ImVec2(FLT_MAX, FLT_MAX));
  if (!ImGui::BeginPopupModal(modal, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return false;
  // What stands where a package's folder belongs names no version.
  if (version && version[0])
    emoji_text_wrapped(emoji_format(launcher_i18n_text("Remove %s %s from this installation?"), name, version).c_str());
  else
    emoji_text_wrapped(emoji_format(launcher_i18n_text("Remove %s from this installation?"), name).c_str());
  if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(kButtonWidth, 0)) || launcher_dialog_back_pressed())
    ImGui::CloseCurrentPopup();
  ImGui::SameLine();
  const bool remove = ImGui::Button(launcher_i18n_text("Remove"), ImVec2(kButtonWidth, 0));
  if (remove) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  return remove;
}

bool mod_provider_has_feature_slots(const RiravuLauncherCModProvider* p) {
  return p && p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable &&
         p->feature_set_option;
}

namespace {

// The package install running on a thread of its own, so the window keeps
// drawing through a large archive. The provider is the install's alone
// meanwhile: nothing of the window calls it (the pages give way to the
// install's progress) until the install is taken back on the window's thread.
struct ModInstall {
  std::thread thread;
  std::atomic<bool> finished{false};
  int ok = 0;
  const RiravuLauncherCModProvider* provider = nullptr;
  std::string name;       // the archive's file name
  unsigned long long bytes = 0;
  u64 started_ms = 0;
  // Whether the provider tells its progress, and its install serial before
  // this install started.
  bool told = false;
  u64 serial_before = 0;
};
std::unique_ptr<ModInstall> s_install;

void take_install_outcome(LauncherModel* m) {
  const std::unique_ptr<ModInstall> done = std::move(s_install);
  done->thread.join();  // finished, or a closing window waits for it
  if (done->ok)
    copy_str(m->mod_status, sizeof m->mod_status,
             launcher_i18n_text("Package installed. Changes apply when you press PLAY."));
  else
    mod_note_error(m);
}

float mod_install_fraction(const ModInstall& job) {
  RiravuLauncherCModInstallProgress now{};
  if (!job.told || !riravu_mod_install_progress(job.provider, &now)) return -1.0f;
  // Counts of an install before this one, or of this one before it knows
  // its size, tell nothing yet.
  if (now.serial == job.serial_before || now.total == 0) return -1.0f;
  return float(double(std::min(now.done, now.total)) / double(now.total));
}

}  // namespace

bool launcher_mod_install_running() { return s_install != nullptr; }

void launcher_mod_install_poll(LauncherModel* m) {
  if (s_install && s_install->finished.load() && m) take_install_outcome(m);
}

void launcher_mod_install_wait(LauncherModel* m) {
  if (!s_install) return;
  if (m) {
    take_install_outcome(m);
    return;
  }
  s_install->thread.join();
  s_install.reset();
}

void draw_mod_install_progress() {
  if (!s_install) return;
  const ModInstall& job = *s_install;
  const double seconds = double(SDL_GetTicks64() - job.started_ms) / 1000.0;
  emoji_text_wrapped(emoji_format(launcher_i18n_text("Installing %s (%.1f MiB)..."), job.name.c_str(),
                                  double(job.bytes) / (1024.0 * 1024.0))
                         .c_str());
  char overlay[48];
  const float fraction = mod_install_fraction(job);
  if (fraction >= 0.0f) {
    // How far it has got, with the time it has taken.
    std::snprintf(overlay, sizeof overlay, "%d%%  %.0f s", int(std::floor(fraction * 100.0f)), std::floor(seconds));
    ImGui::ProgressBar(fraction, ImVec2(-FLT_MIN, 0.0f), overlay);
    return;
  }
  // A provider that tells no progress (or has not yet): the bar runs while
  // it works, with the time it has taken.
  const float phase = float(std::fmod(seconds, 2.0) / 2.0);
  std::snprintf(overlay, sizeof overlay, "%.0f s", std::floor(seconds));
  ImGui::ProgressBar(phase, ImVec2(-FLT_MIN, 0.0f), overlay);
}

PickCompletion mod_install_completion(LauncherModel* m) {
  return [m](const char* path) {
    if (!path) return;
    const RiravuLauncherCModProvider* p = m->mod_provider;
    if (!p || !p->install || s_install) {
      mod_note_error(m);
      return;
    }
    auto job = std::make_unique<ModInstall>();
    job->provider = p;
    RiravuLauncherCModInstallProgress before{};
    job->told = riravu_mod_install_progress(p, &before) != 0;
    job->serial_before = before.serial;
    std::error_code ec;
    job->name = std::filesystem::path(path).filename().string();
    const auto size = std::filesystem::file_size(path, ec);
    job->bytes = ec ? 0 : size;
    job->started_ms = SDL_GetTicks64();
    m->mod_status[0] = '\0';
    ModInstall* raw = job.get();
    job->thread = std::thread([raw, p, archive = std::string(path)] {
      raw->ok = p->install(p->user, archive.c_str());
      raw->finished.store(true);
    });
    s_install = std::move(job);
  };
}

void draw_mod_install_button(LauncherModel* m) {
  if (s_install) return;
  const RiravuLauncherCModProvider* p = m->mod_provider;
  const char* extension = text_or(p->package_extension, kDefaultExtension);
  char label[96];
  std::snprintf(label, sizeof label, "%s %s", launcher_i18n_text("Install"), extension);
  if (!ImGui::Button(label)) return;
  char pattern[64];
  std::snprintf(pattern, sizeof pattern, "*%s", extension);
  std::vector<std::string> patterns{pattern};
  ui_pick_file(m, launcher_i18n_text("Install Mod Package"), std::move(patterns),
               text_or(p->package_filter_description, kDefaultFilterDescription), mod_install_completion(m));
}

void draw_mods_page(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !th || !m->mod_provider) return;
  launcher_mod_install_poll(m);
  if (s_install) {
    draw_mod_install_progress();
    return;
  }
  const RiravuLauncherCModProvider* p = m->mod_provider;
  draw_load_failures(m, th);
  if (mod_provider_has_feature_slots(p)) {
    if (ImGui::RadioButton(launcher_i18n_text("Features"), m->mod_tab == 0)) m->mod_tab = 0;
    ImGui::SameLine();
    if (ImGui::RadioButton(launcher_i18n_text("Installed packages"), m->mod_tab == 1)) m->mod_tab = 1;
    ImGui::Spacing();
  } else {
    m->mod_tab = 1;
  }
  if (m->mod_tab == 0) {
    draw_mod_features(m, th);
  } else {
    draw_mod_packages(m, th);
  }
}

}  // namespace TrelvanV4
