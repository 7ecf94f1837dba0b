// The setup progress window: shown in place of the wizard while a launcher
// job (toolchain download, disc preparation, generate and rebuild, BIOS
// preparation) runs, and reopened every frame so it cannot be dismissed. The
// status keeps two lines of room whatever it says, so the bar below it never
// jumps as the job's messages change length.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_jobs.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_setup_views.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6";
constexpr size_t kEllipsisBytes = 3;
constexpr float kProgressWidth = 480.0f;
constexpr float kBarHeight = 14.0f;
constexpr float kQuestionWrap = 420.0f;
constexpr const char* kCloseQuestionTitle = "A job is running";

bool continuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// The first `bytes` of the text with "…" after it, in `out`.
size_t with_ellipsis(const char* text, size_t bytes, char* out) {
  std::memcpy(out, text, bytes);
  std::memcpy(out + bytes, kEllipsis, kEllipsisBytes + 1);
  return bytes + kEllipsisBytes;
}

bool warning_status(const char* status) {
  return std::strncmp(status, "WARNING", 7) == 0 || std::strstr(status, "Do not close") ||
         std::strstr(status, "DO NOT");
}

// Asked inside the progress window (a modal opened at the top level would
// close it): the window was closed while the job runs.
void draw_close_question(LauncherModel* m, const LauncherTheme* th, const char* job) {
  if (m->close_confirm && !ImGui::IsPopupOpen(kCloseQuestionTitle)) ImGui::OpenPopup(kCloseQuestionTitle);
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal(kCloseQuestionTitle, nullptr,
                              ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                                  ImGuiWindowFlags_NoSavedSettings))
    return;
  char line[320];
  std::snprintf(line, sizeof line,
                "A job is still running (%s). Quitting now stops it: nothing it has made so far is used, and "
                "the next start offers it again.",
                job);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kQuestionWrap);
  panel_text_wrapped_coloured(th->text, line);
  ImGui::PopTextWrapPos();
  if (ImGui::Button("Stop it and quit")) {
    launcher_model_answer_close(m, 1);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  // B and Escape keep it running: the answer that loses nothing, and the
  // one the question opens on.
  if (ImGui::Button("Keep running") || launcher_dialog_back_pressed()) {
    launcher_model_answer_close(m, 0);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SetItemDefaultFocus();
  ImGui::EndPopup();
}

}  // namespace

size_t setup_status_fit(const char* text, float wrap_width, char* out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  if (size < kSetupStatusShownMax + 1 || !text) return 0;
  const float limit = 2.0f * ImGui::GetTextLineHeight() + 1.0f;
  const auto fits = [&](const char* candidate) {
    return ImGui::CalcTextSize(candidate, nullptr, false, wrap_width).y <= limit;
  };
  const size_t length = std::strlen(text);
  if (length <= kSetupStatusShownMax && fits(text)) {
    std::memcpy(out, text, length + 1);
    return length;
  }
  // Longest prefix that fits with "…" after it, by binary search over byte
  // lengths; a probe inside a character moves back to its first byte, or on
  // to the next character when that would not move the search.
  size_t low = 0;
  size_t high = std::min(length, kSetupStatusShownMax - kEllipsisBytes);
  char candidate[kSetupStatusShownMax + 1];
  while (low < high) {
    size_t probe = (low + high + 1) / 2;
    while (probe > low && continuation(static_cast<unsigned char>(text[probe]))) --probe;
    if (probe == low) {
      probe = (low + high + 1) / 2;
      while (probe <= high && continuation(static_cast<unsigned char>(text[probe]))) ++probe;
      if (probe > high) break;
    }
    with_ellipsis(text, probe, candidate);
    if (fits(candidate))
      low = probe;
    else
      high = probe - 1;
  }
  return with_ellipsis(text, low, out);
}

void draw_setup_progress_modal(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !th) return;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  if (!ImGui::IsPopupOpen(kSetupProgressTitle)) ImGui::OpenPopup(kSetupProgressTitle);
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSizeConstraints(ImVec2(kProgressWidth, 0.0f), ImVec2(kProgressWidth, vp->Size.y));
  if (ImGui::BeginPopupModal(kSetupProgressTitle, nullptr,
                             ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_NoSavedSettings)) {
    const char* title = m->job_title[0]                          ? m->job_title
                        : m->action_title && *m->action_title ? m->action_title
                                                                 : "Setup";
    ImGui::PushStyleColor(ImGuiCol_Text, panel_colour(th->accent));
    ImGui::TextUnformatted(title);
    ImGui::PopStyleColor();
    char line[320];
    std::snprintf(line, sizeof line, "Please wait \xE2\x80\x94 %s is working. Do not close this window.",
                  m->title && *m->title ? m->title : "this game");
    panel_text_wrapped_coloured(th->text_dim, line);

    const char* status = m->job_status[0] ? m->job_status : "Working\xE2\x80\xA6";
    char shown[kSetupStatusShownMax + 1];
    setup_status_fit(status, ImGui::GetContentRegionAvail().x, shown, sizeof shown);
    const float top = ImGui::GetCursorPosY();
    panel_text_wrapped_coloured(warning_status(status) ? th->warn : th->accent, shown);
    ImGui::SetCursorPosY(top + 2.0f * ImGui::GetTextLineHeight() + 1.0f);

    const float fraction = m->job_progress >= 0.0f ? m->job_progress : m->job_spinner;
    ImGui::ProgressBar(fraction, ImVec2(-FLT_MIN, kBarHeight), "");
    if (m->job_error[0]) panel_text_wrapped_coloured(th->warn, m->job_error);
    // The way to stop the job with whatever the player holds: this button
    // (the window opens on it, drawn, so A, Enter and Space reach it), B or
    // Escape ask what closing the window asks.
    if (ImGui::IsWindowAppearing()) GImGui->NavDisableHighlight = false;
    ImGui::Spacing();
    if (ImGui::Button("Stop and quit\xE2\x80\xA6##job_stop") || launcher_dialog_back_pressed())
      launcher_model_request_close(m);
    draw_close_question(m, th, title);
    ImGui::EndPopup();
  }
  if (m->job_busy && !ImGui::IsPopupOpen(kSetupProgressTitle)) ImGui::OpenPopup(kSetupProgressTitle);
}

}  // namespace TrelvanV4
