// The modal pass's confirmation dialogs for actions whose effect is large or
// slow: a retail BIOS the build does not contain yet (on switching and on
// Play), the two rebuild-based FMV optimisations, booting past the launcher,
// and restoring the default settings. A model flag opens each; the dialogs
// only offer the buttons and call the model's accept and cancel actions.
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "launcher/launcher_jobs.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

namespace {

constexpr float kButtonHeight = 32.0f;
constexpr float kBiosWrap = 420.0f;
constexpr float kBiosPlayWrap = 440.0f;
constexpr float kFmvWrap = 460.0f;

constexpr const char* kSwitchBiosTitle = "Switch BIOS?";
constexpr const char* kBiosPlayTitle = "BIOS not ready to Play";
constexpr const char* kFmvOptimizeTitle = "Optimize FMV Playback?";
constexpr const char* kFmvTimingTitle = "Apply FMV Timing Opt?";
constexpr const char* kSkipTitle = "Skip the launcher on boot?";
constexpr const char* kRestoreTitle = "Restore default settings?";
constexpr const char* kDiscSetTitle = "Generate with these discs?";
constexpr float kDiscSetWrap = 460.0f;
// One popup for the file notice whatever its kind: a notice that changes
// kind while shown keeps its dialog, only the title follows.
constexpr const char* kFileNoticeId = "###file_notice";
constexpr float kFileNoticeWrap = 460.0f;

constexpr ImGuiWindowFlags kModalFlags = ImGuiWindowFlags_AlwaysAutoResize;

void space(float h) { ImGui::Dummy(ImVec2(0.0f, h)); }

// Opens the popup while its flag asks for it, centred on the main viewport
// every frame, and begins it; true while it is open. Centred only as it
// appeared, a question wrapped at the window's width would keep the place
// its first, unwrapped measure gave it: clamped to the window's top.
bool begin_dialog(const char* title, bool wanted) {
  if (wanted && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  return ImGui::BeginPopupModal(title, nullptr, kModalFlags);
}

// The build dialogs follow their flag: an accept, a cancel or a finished job
// elsewhere clears it, and the dialog goes the next frame it sees that.
bool begin_build_dialog(const char* title, u8 flag) {
  if (!begin_dialog(title, flag != 0)) return false;
  if (flag) return true;
  ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  return false;
}

void wrapped(const char* text, float wrap) {
  ImGui::PushTextWrapPos(wrap);
  emoji_text_unformatted(text);
  ImGui::PopTextWrapPos();
}

void wrapped_coloured(const ThemeColor& c, const char* text, float wrap) {
  ImGui::PushStyleColor(ImGuiCol_Text, panel_colour(c));
  wrapped(text, wrap);
  ImGui::PopStyleColor();
}

// "Selected:" (or "Current selection:") in the dim colour, then the choice
// wrapped; the built-in BIOS when there is none.
void bios_choice_line(const LauncherTheme* th, const char* caption, const char* path, float wrap) {
  if (path && path[0]) {
    panel_text_coloured(th->text_dim, panel_text(caption));
    ImGui::SameLine();
    wrapped(path, wrap);
  } else {
    ImGui::PushStyleColor(ImGuiCol_Text, panel_colour(th->text_dim));
    ImGui::Text("%s %s", panel_text(caption), panel_text("OpenBIOS"));
    ImGui::PopStyleColor();
  }
}

void bios_error_line(LauncherModel* m, const LauncherTheme* th, float wrap) {
  if (!m->bios_status_text[0]) return;
  space(6.0f);
  wrapped_coloured(th->warn, m->bios_status_text, wrap);
}

// The row both BIOS dialogs end with. A host with a BIOS-prepare step names
// its own button and can always run it; otherwise generating needs a known
// disc and a host that can generate or rebuild.
void bios_buttons(LauncherModel* m, void (*accept)(LauncherModel*), void (*use_openbios)(LauncherModel*),
                  void (*cancel)(LauncherModel*)) {
  const bool prepare = launcher_model_bios_prepare_available(m) != 0;
  const bool can_build = launcher_model_has_build_job(m) != 0;
  const bool enabled = prepare || (launcher_model_media_identified(m) && can_build);
  const char* label = prepare ? launcher_model_bios_prepare_button(m) : panel_text("Generate & rebuild\xE2\x80\xA6");
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::Button(label, ImVec2(200.0f, kButtonHeight));
  ImGui::EndDisabled();
  if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip("%s", can_build ? panel_text("Select a disc image first")
                                      : panel_text("Generate is unavailable (project/SDK not found).\n"
                                                   "Launch from Ostrel Launcher, or run the game from its source "
                                                   "tree (src/current)."));
  }
  if (pressed) accept(m);
  ImGui::SameLine();
  if (ImGui::Button(panel_text("Use OpenBIOS"), ImVec2(130.0f, kButtonHeight))) use_openbios(m);
  ImGui::SameLine();
  if (ImGui::Button(panel_text("Cancel"), ImVec2(100.0f, kButtonHeight)) || launcher_dialog_back_pressed()) cancel(m);
}

void switch_to_openbios(LauncherModel* m) {
  launcher_model_bios_confirm_cancel(m);
  // The empty path is the built-in OpenBIOS.
  launcher_model_request_bios_path(m, "");
}

// The two FMV rebuild dialogs share their form: body, warning, note, then
// the accept and cancel buttons.
struct FmvDialog {
  const char* title;
  const char* body;
  const char* warning;
  const char* note;
  const char* accept_label;
  float accept_width;
  void (*accept)(LauncherModel*);
  void (*cancel)(LauncherModel*);
};

void draw_fmv_dialog(LauncherModel* m, const LauncherTheme* th, u8 flag, const FmvDialog& d) {
  if (!begin_build_dialog(d.title, flag)) return;
  wrapped(panel_text(d.body), kFmvWrap);
  space(8.0f);
  wrapped_coloured(th->warn, panel_text(d.warning), kFmvWrap);
  space(6.0f);
  wrapped_coloured(th->text_dim, panel_text(d.note), kFmvWrap);
  space(12.0f);
  if (ImGui::Button(panel_text(d.accept_label), ImVec2(d.accept_width, kButtonHeight))) d.accept(m);
  ImGui::SameLine();
  if (ImGui::Button(panel_text("Cancel"), ImVec2(100.0f, kButtonHeight)) || launcher_dialog_back_pressed()) d.cancel(m);
  ImGui::EndPopup();
}

// The skip and restore dialogs: a question, then Cancel and the action, each
// of which closes the dialog itself.
void draw_closing_dialog(LauncherModel* m, const char* title, u8 flag, const char* text,
                         void (*cancel)(LauncherModel*), const char* accept_label, float accept_width,
                         void (*accept)(LauncherModel*)) {
  if (!begin_dialog(title, flag != 0)) return;
  ImGui::TextWrapped("%s", panel_text(text));
  ImGui::Spacing();
  if (ImGui::Button(panel_text("Cancel"), ImVec2(120.0f, 0.0f)) || launcher_dialog_back_pressed()) {
    cancel(m);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button(panel_text(accept_label), ImVec2(accept_width, 0.0f))) {
    accept(m);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace

void draw_switch_bios_dialog(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !th || !begin_build_dialog(kSwitchBiosTitle, m->bios_switch_confirm)) return;
  wrapped(launcher_model_bios_prepare_available(m)
              ? launcher_model_bios_prepare_note(m)
              : panel_text("This retail BIOS is not compiled into the current build yet. Generate & rebuild will "
                           "emit its BIOS C and rebuild the game binary with your current disc and toolchain. "
                           "OpenBIOS switches never need this \xE2\x80\x94 use Use OpenBIOS instead."),
          kBiosWrap);
  space(8.0f);
  bios_choice_line(th, "Selected:", m->bios_pending_path, kBiosWrap);
  bios_error_line(m, th, kBiosWrap);
  space(12.0f);
  bios_buttons(m, launcher_model_bios_confirm_accept, switch_to_openbios, launcher_model_bios_confirm_cancel);
  ImGui::EndPopup();
}

void draw_bios_play_dialog(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !th || !begin_build_dialog(kBiosPlayTitle, m->bios_play_prompt)) return;
  wrapped(launcher_model_bios_prepare_available(m)
              ? launcher_model_bios_prepare_note(m)
              : panel_text("The selected retail BIOS is not compiled into this build. Generate & rebuild with it "
                           "(same disc and toolchain), switch to OpenBIOS to Play without rebuilding, or cancel "
                           "and keep the current selection."),
          kBiosPlayWrap);
  space(8.0f);
  bios_choice_line(th, "Current selection:", m->settings.bios_path, kBiosPlayWrap);
  bios_error_line(m, th, kBiosPlayWrap);
  space(12.0f);
  bios_buttons(m, launcher_model_bios_play_generate, launcher_model_bios_play_use_openbios,
               launcher_model_bios_play_cancel);
  ImGui::EndPopup();
}

void draw_fmv_optimize_dialog(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !th) return;
  static const FmvDialog d = {
      kFmvOptimizeTitle,
      "This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video window open "
      "\xE2\x80\x94 do not close or interact with it), then rebuild the game with those profiles. Existing "
      "generated C is reused; the setup wizard is not run.",
      "Expect several minutes. Keep this launcher open until training finishes, then the optimized binary "
      "relaunches.",
      "Each peer may run this independently for rollback netplay. Digests must still match.",
      "Start training",
      160.0f,
      launcher_model_pgo_confirm_accept,
      launcher_model_pgo_confirm_cancel,
  };
  draw_fmv_dialog(m, th, m->pgo_confirm, d);
}

void draw_fmv_timing_dialog(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !th) return;
  static const FmvDialog d = {
      kFmvTimingTitle,
      "This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then rebuilds. It "
      "does not disable load-delay and does not run PGO training.",
      "Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary when done.",
      "Both peers need the same load_charge_batch setting for matching rollback digests.",
      "Generate & rebuild",
      180.0f,
      launcher_model_fmv_timing_confirm_accept,
      launcher_model_fmv_timing_confirm_cancel,
  };
  draw_fmv_dialog(m, th, m->fmv_timing_confirm, d);
}

void draw_skip_launcher_dialog(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !th) return;
  const char* text = m->skip_launcher_note && m->skip_launcher_note[0]
                         ? m->skip_launcher_note
                         : "The launcher will no longer appear - the game boots straight in. Run with \"--launcher\" "
                           "or set \"SkipLauncher = 0\" in config.ini to bring it back.";
  draw_closing_dialog(m, kSkipTitle, m->skip_confirm, text, launcher_model_skip_cancel, "Skip on Boot", 140.0f, launcher_model_skip_confirm);
}

void draw_disc_set_confirm_dialog(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !th || !begin_build_dialog(kDiscSetTitle, m->disc_set_confirm)) return;
  // The slots may have changed under the question: nothing left to confirm.
  const char* question = launcher_model_disc_set_question(m);
  if (!question) {
    launcher_model_disc_set_confirm_answer(m, 0);
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  wrapped(question, kDiscSetWrap);
  space(12.0f);
  if (ImGui::Button(panel_text("Cancel"), ImVec2(120.0f, kButtonHeight)) || launcher_dialog_back_pressed()) {
    launcher_model_disc_set_confirm_answer(m, 0);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button(panel_text("They are this game's discs"), ImVec2(220.0f, kButtonHeight))) {
    launcher_model_disc_set_confirm_answer(m, 1);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void draw_restore_defaults_dialog(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !th) return;
  draw_closing_dialog(m, kRestoreTitle, m->restore_defaults_confirm,
                      "This resets display, audio, controller, and launcher choices. Your selected ROM, SRAM, and "
                      "save states are not changed.",
                      launcher_model_cancel_restore_defaults, "Restore Defaults", 150.0f,
                      launcher_model_restore_defaults);
}

void draw_file_notice_dialog(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !th) return;
  launcher_model_collect_file_notes(m);
  // Another dialog (the setup wizard) keeps the keys: this one waits for it
  // to close, and the wizard shows the words in its own window meanwhile.
  const bool mine = ImGui::IsPopupOpen(kFileNoticeId);
  if (!mine && (!m->file_notice[0] || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId))) return;
  const std::string title = std::string(launcher_file_notice_title(m)) + kFileNoticeId;
  if (!begin_dialog(title.c_str(), m->file_notice[0] != 0)) return;
  const bool appearing = ImGui::IsWindowAppearing();
  wrapped_coloured(th->warn, m->file_notice, kFileNoticeWrap);
  launcher_model_file_notice_drawn(m);
  space(12.0f);
  const bool ok = ImGui::Button("OK", ImVec2(100.0f, kButtonHeight));
  // It opens on its one button, the focus shown: Enter, Space or A close it
  // at once, as B and Escape do.
  if (appearing) {
    panel_focus_item(0, nullptr);
    GImGui->NavDisableHighlight = false;
  }
  if (ok || launcher_dialog_back_pressed() || !m->file_notice[0]) {
    launcher_model_dismiss_file_notice(m);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace TrelvanV4
