// The first-run setup wizard: the toolchain step on a build that compiles
// the game here, then BIOS, media and the generate step. It keeps nothing
// between frames: every choice is read from the model and every change goes
// through a model action, so a job's outcome or a picker's completion shows
// in the next frame without the wizard knowing about it.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "config/config_helpers.h"
#include "host/codegen/toolchain_pack.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_setup_views.h"
#include "launcher/launcher_sidecars.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

const char* const kDiscPatterns[kDiscPatternCount] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
const char* const kDiscPatternDescription = "Disc image (.cue .bin .img .iso .car .chd)";

namespace {

constexpr const char* kWizardTitle = "First-run setup";
constexpr const char* kDash = "\xE2\x80\x94";  // an unknown toolchain version
constexpr float kWizardWidth = 640.0f;
constexpr float kWizardBrowserWidth = 720.0f;
constexpr float kWizardMinWidth = 520.0f;
constexpr float kWizardMaxHeightShare = 0.92f;
constexpr size_t kPickTitleChars = 95;
constexpr size_t kFinishLabelChars = 63;

struct KindNeedles {
  SetupConsoleKind kind;
  const char* needles[3];
};
// Tried in this order; a name holding words of two kinds takes the first.
constexpr KindNeedles kKindNeedles[] = {
    {SETUP_KIND_PLAYSTATION, {"playstation", "psx", "ps1"}},
    {SETUP_KIND_GBA, {"game boy advance", "gba", nullptr}},
    {SETUP_KIND_SNES, {"super nintendo", "snes", nullptr}},
};

const char* const kPsDiscNote =
    "trelvan games require a .cue + .bin dump of the disc, a .chd compressed dump, or an official re-release "
    "image (.car, such as a store re-release of the original). Note the number of tracks required by this "
    "project; multitrack discs are often Redump-formatted dumps. You can make a dump from your original disc "
    "with the redumper tool. You cannot convert a single-track .bin or .iso to multitrack.";

bool not_empty(const char* text) { return text && *text; }
const char* game_title(const LauncherModel* m) { return not_empty(m->title) ? m->title : "this game"; }
const char* media_noun(const LauncherModel* m) { return not_empty(m->media_noun) ? m->media_noun : "ROM"; }
bool has_disc_job(const LauncherModel* m) { return m->generate || m->prepare_disc; }
// The media's identity is still unknown while its size text is "--".
bool media_unidentified(const LauncherModel* m) { return std::strcmp(m->media_size, "--") == 0; }
bool bios_attention(const LauncherModel* m) { return m->bios_rejected || !m->bios_ok; }

bool hovered_when_disabled() { return ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled); }

// A fixed-width button that may be refused; true when pressed.
bool gated_button(const char* label, float width, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::Button(label, ImVec2(width, 0.0f));
  ImGui::EndDisabled();
  return pressed && enabled;
}

enum class RowState { kOk, kNeeded, kOptional, kRefused };

// A status word, then the path or its tail in `width` pixels; `none` stands
// in for an empty path, dimmed when `none_dim`.
void status_row(const LauncherTheme* th, RowState state, const char* path, const char* none, bool none_dim,
                float width) {
  if (state == RowState::kOk)
    panel_text_coloured(th->ok, "OK");
  else if (state == RowState::kNeeded)
    panel_text_coloured(th->warn, "Needed");
  else if (state == RowState::kRefused)
    panel_text_coloured(th->warn, "Refused");
  else
    panel_text_coloured(th->text_dim, "Optional");
  ImGui::SameLine();
  panel_path_coloured(not_empty(path) || !none_dim ? th->text : th->text_dim, not_empty(path) ? path : none, width);
}

struct Gates {
  SetupConsoleKind kind;
  bool confirm_only;
  bool needs_regen;
  bool prepare_available;
  bool generate_shown;
  bool verdicts;
};

// The media is chosen, identified and (where discs are verified) accepted.
bool media_accepted(const LauncherModel* m, const Gates& g) {
  if (!m->media_set || media_unidentified(m)) return false;
  return !g.verdicts || m->disc.verdict == 1 || m->disc.verdict == 2;
}

// ---- Toolchain step --------------------------------------------------------

// True when a job started.
bool draw_toolchain_step(LauncherModel* m, const LauncherTheme* th) {
  const bool update = m->toolchain_ready && m->toolchain_update_available && !m->toolchain_keep;
  const char* game = game_title(m);
  const ToolchainPages& pages = toolchain_pages();
  char line[512];

  panel_text_coloured(th->accent, update ? "Toolchain update" : "Build tools");
  std::snprintf(line, sizeof line,
                update ? "%s found a newer portable cmake/clang pack. Update now (recommended), keep your current "
                         "install for this session, or install from an offline zip."
                       : "%s builds game sources on your machine. Install the portable cmake/clang pack "
                         "(cmake-clang-v1), or provide a matching zip for offline setup.",
                game);
  panel_text_wrapped_coloured(th->text_dim, line);
  ImGui::Spacing();
  panel_text_coloured(th->accent, "1. Portable toolchain");
  panel_text_wrapped_coloured(th->text_dim,
             "Automatic download pulls the latest cmake-clang-v1 release and caches it for reuse across titles (no "
             "per-game version pin). Uncheck to browse a local zip instead (for offline machines, grab a release "
             "asset from the repo below).");
  const bool known = m->toolchain_version[0] || m->toolchain_notes[0];
  if (update || known) {
    std::snprintf(line, sizeof line, "Installed: %s   Latest: %s", m->toolchain_version[0] ? m->toolchain_version : kDash,
                  m->toolchain_notes[0] ? m->toolchain_notes : kDash);
    panel_text_coloured(update ? th->warn : th->ok, line);
  }
  // The checks answer on their own time; the page does not wait for them.
  if (m->toolchain_probing)
    panel_text_coloured(th->text_dim, "Checking\xE2\x80\xA6");
  else if (m->toolchain_checking)
    panel_text_coloured(th->text_dim, "Checking for a newer toolchain\xE2\x80\xA6");
  panel_text_coloured(th->text_dim, "Source / manual download:");
  ImGui::SameLine();
  setup_url_link(pages.repository_name, pages.repository_url);

  bool automatic = m->toolchain_auto_download != 0;
  if (ImGui::Checkbox(update ? "Download toolchain update##tc" : "Download latest portable toolchain##tc",
                      &automatic)) {
    m->toolchain_auto_download = automatic ? 1 : 0;
    if (automatic) m->job_error[0] = '\0';
  }
  ImGui::SetItemDefaultFocus();
  if (!m->toolchain_auto_download) {
    ImGui::Spacing();
    panel_text_coloured(th->accent, "Toolchain zip");
    panel_text_wrapped_coloured(th->text_dim,
               "Select a cmake-clang-v1-*.zip release asset downloaded from the toolchain's releases page:");
    std::snprintf(line, sizeof line, "%s releases", pages.repository_name);
    setup_url_link(line, pages.releases_url);
    // The zip is needed only where Next waits for it: not while the
    // installed toolchain is checked, nor once it is found usable.
    const RowState zip = m->toolchain_zip_path[0] ? (m->toolchain_zip_refused ? RowState::kRefused : RowState::kOk)
                         : m->toolchain_probing || launcher_model_can_advance_toolchain(m) ? RowState::kOptional
                                                                                           : RowState::kNeeded;
    status_row(th, zip, m->toolchain_zip_path, "(none selected)", true, 320.0f);
    if (ImGui::Button("Browse zip\xE2\x80\xA6##tc")) {
      PickRequest req;
      req.mode = kPickOpenFile;
      req.title = "Select cmake-clang-v1 toolchain zip";
      req.patterns = {"*.zip"};
      req.description = "Toolchain zip archives";
      req.initial_path = m->toolchain_zip_path;
      req.in_setup = true;
      req.completion = [m](const char* path) { setup_toolchain_zip_picked(m, path); };
      ui_pick(m, std::move(req));
    }
  }

  ImGui::Spacing();
  if (m->job_status[0]) panel_text_wrapped_coloured(th->ok, m->job_status);
  if (m->job_error[0]) panel_text_wrapped_coloured(th->warn, m->job_error);

  bool started = false;
  const bool can_advance = launcher_model_can_advance_toolchain(m) != 0;
  if (gated_button(update ? "Update##tc_next" : "Next##tc_next", 140.0f, can_advance)) {
    launcher_model_start_ensure_toolchain(m);
    started = m->job_busy != 0;
  }
  if (!can_advance && hovered_when_disabled())
    ImGui::SetTooltip("%s", m->toolchain_probing ? "Checking the installed toolchain\xE2\x80\xA6"
                                                 : "Enable automatic download or select a toolchain zip");
  if (update) {
    ImGui::SameLine();
    if (ImGui::Button("Skip for now##tc_skip", ImVec2(140.0f, 0.0f))) launcher_model_skip_toolchain_update(m);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", "Keep the installed toolchain for this session.");
  }
  ImGui::SameLine();
  if (ImGui::Button("Quit", ImVec2(100.0f, 0.0f))) m->exit_action = LAUNCHER_EXIT_QUIT;
  return started;
}

// ---- BIOS and media step ---------------------------------------------------

void draw_intro(LauncherModel* m, const LauncherTheme* th, const Gates& g) {
  const char* game = game_title(m);
  const char* noun = media_noun(m);
  char headline[160];
  char note[640];
  const char* head = headline;
  const char* body = note;
  if (launcher_model_setup_offers_last_build(m)) {
    head = "The last Generate & rebuild did not finish";
    std::snprintf(note, sizeof note,
                  "%s as built before it is unchanged. Continue with the last good build to play it, or run "
                  "Generate & rebuild again below.",
                  game);
  } else if (g.needs_regen && g.prepare_available) {
    head = launcher_model_bios_prepare_title(m);
    body = launcher_model_bios_prepare_note(m);
  } else if (g.needs_regen) {
    head = "Rebuild required for this BIOS";
    std::snprintf(note, sizeof note,
                  "%s was built against a different BIOS. Keep your selection below and choose Generate & rebuild "
                  "to compile this one in (you need a disc image for that), or switch back to OpenBIOS to play now.",
                  game);
  } else if (g.confirm_only && m->uses_bios) {
    std::snprintf(headline, sizeof headline, "Confirm BIOS and %s", noun);
    if (g.kind == SETUP_KIND_PLAYSTATION)
      std::snprintf(note, sizeof note,
                    "This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and a "
                    "Redump-style .cue with sibling .bin tracks so %s can launch. Earlier picks stay "
                    "selected until you change them.",
                    game);
    else
      std::snprintf(note, sizeof note,
                    "This build is already ready. Confirm a BIOS image and a playable %s below \xE2\x80\x94 earlier "
                    "picks stay selected until you change them.",
                    noun);
  } else if (g.confirm_only) {
    std::snprintf(headline, sizeof headline, "Confirm %s", noun);
    std::snprintf(note, sizeof note,
                  "This build is already ready. Confirm a playable %s below \xE2\x80\x94 an earlier pick stays "
                  "selected until you change it.",
                  noun);
  } else {
    head = "Setup required";
    const char* format = "%s needs a playable %s before you can launch. Pick your file below (you must legally "
                         "own this dump).";
    if (g.kind == SETUP_KIND_SNES)
      format = "%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you must "
               "legally own this dump).";
    else if (m->uses_bios && g.kind == SETUP_KIND_PLAYSTATION)
      format = "%s needs a %s to launch. You must legally own the dumps.";
    else if (m->uses_bios && g.kind == SETUP_KIND_GBA)
      format = "%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick both below "
               "(you must legally own these dumps).";
    else if (m->uses_bios)
      format = "%s needs a BIOS image and a playable %s before you can launch. Pick both below (you must legally "
               "own these dumps).";
    // A verified disc already chosen needs no asking for: what is left is
    // the build.
    if (media_accepted(m, g) && has_disc_job(m))
      format = "%s is built from the %s chosen below. Check the BIOS and the %s, then choose Generate & rebuild.";
    std::snprintf(note, sizeof note, format, game, noun, noun);
  }
  panel_text_coloured(th->accent, head ? head : "");
  panel_text_wrapped_coloured(th->text_dim, body ? body : "");
}

void draw_bios_step(LauncherModel* m, const LauncherTheme* th, const Gates& g) {
  const bool ps = g.kind == SETUP_KIND_PLAYSTATION;
  const bool gba = g.kind == SETUP_KIND_GBA;
  const char* bios = m->settings.bios_path;
  ImGui::Spacing();
  panel_text_coloured(th->accent, ps ? "1. PlayStation BIOS (optional)" : gba ? "1. GBA BIOS (required)" : "1. BIOS");
  if (ps)
    panel_text_wrapped_coloured(th->text_dim,
               "Optional \xE2\x80\x94 OpenBIOS is used unless you browse for a retail dump (exactly 512 KB).");
  else if (gba)
    panel_text_wrapped_coloured(th->text_dim,
               "Select your own gba_bios.bin dump (16 KB, SHA-1 beginning 300c20df). Setup packages ship no "
               "redistributable GBA BIOS.");
  else
    panel_text_wrapped_coloured(th->text_dim, "Browse for a BIOS image required by this console.");
  status_row(th, m->bios_ok ? RowState::kOk : RowState::kNeeded, bios, ps ? "OpenBIOS" : "(none selected)", true,
             300.0f);
  if (ImGui::Button("Browse BIOS##setup", ImVec2(120.0f, 0.0f)))
    request_bios_picker(m, ps ? "Select PlayStation BIOS (SCPH1001.BIN)" : gba ? "Select GBA BIOS (gba_bios.bin)"
                                                                               : "Select BIOS file",
                        true);
  // The step's first control the wizard opens on (the links above it only
  // lead away).
  ImGui::SetItemDefaultFocus();
  if (ps) {
    ImGui::SameLine();
    if (gated_button("Use OpenBIOS##setup", 128.0f, bios[0] != '\0')) launcher_model_request_bios_path(m, "");
    if (hovered_when_disabled())
      ImGui::SetTooltip("%s", bios[0] ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.");
  }
  if (m->bios_status_text[0])
    panel_text_wrapped_coloured(bios_attention(m) || m->bios_needs_build ? th->warn : th->text_dim, m->bios_status_text);
}

void request_media(LauncherModel* m, const Gates& g) {
  char title[kPickTitleChars + 1];
  std::snprintf(title, sizeof title, g.kind == SETUP_KIND_PLAYSTATION ? "Select %s (.cue/.bin/.car/.chd)" : "Select %s",
                media_noun(m));
  const LauncherSystemProfile* p = m->profile;
  if (m->media_patterns && m->media_pattern_count > 0)
    request_rom_picker(m, title, m->media_patterns, m->media_pattern_count, m->media_pattern_desc, true);
  else if (p && p->media_patterns && p->media_pattern_count > 0)
    request_rom_picker(m, title, p->media_patterns, p->media_pattern_count, p->media_pattern_desc, true);
  else
    request_rom_picker(m, title, nullptr, 0, nullptr, true);
}

void draw_media_step(LauncherModel* m, const LauncherTheme* th, const Gates& g) {
  const char* step = m->uses_bios ? "2" : "1";
  const char* noun = media_noun(m);
  const bool ps = g.kind == SETUP_KIND_PLAYSTATION;
  char line[kLauncherMediaPathMax + 160];
  ImGui::Spacing();
  const int slots = launcher_model_disc_count(m);
  if (slots >= 2) {
    std::snprintf(line, sizeof line, "%s. Disc images (%d)", step, slots);
    panel_text_coloured(th->accent, line);
    draw_setup_disc_frame(m, th, !m->uses_bios);
    return;
  }
  std::snprintf(line, sizeof line, "%s. %s image", step, noun);
  panel_text_coloured(th->accent, line);
  if (ps) {
    panel_text_wrapped_coloured(th->text_dim, kPsDiscNote);
    setup_url_link("Open redumper", toolchain_pages().redumper_url);
  } else {
    panel_text_wrapped_coloured(th->text_dim, g.kind == SETUP_KIND_GBA    ? "Select your verified Game Boy Advance ROM (.gba)."
                             : g.kind == SETUP_KIND_SNES ? "Select your Super Nintendo ROM (.sfc / .smc)."
                                                         : "Select your game ROM file.");
  }
  bool ok = m->media_set && !media_unidentified(m);
  if (ok && g.verdicts) ok = m->disc.verdict != 0 && m->disc.verdict != 3;
  status_row(th, ok ? RowState::kOk : RowState::kNeeded, m->media_set ? m->media_path : "", "(none selected)", false,
             360.0f);
  std::snprintf(line, sizeof line, "Browse %s##setup", noun);
  if (ImGui::Button(line, ImVec2(128.0f, 0.0f))) request_media(m, g);
  if (!m->uses_bios) ImGui::SetItemDefaultFocus();
  if (g.verdicts) draw_verdict_block(m, th, ImGui::GetContentRegionAvail().x);
  if (ps && m->media_path[0]) {
    const char* ext = std::strrchr(m->media_path, '.');
    if (ext && (lps_streq_ci(ext, ".bin") || lps_streq_ci(ext, ".img"))) {
      std::snprintf(line, sizeof line,
                    "You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack discs "
                    "are handled correctly.",
                    ext);
      panel_text_wrapped_coloured(th->warn, line);
    }
  }
}

// True when a job started.
bool draw_generate_step(LauncherModel* m, const LauncherTheme* th, const Gates& g) {
  const bool ps = g.kind == SETUP_KIND_PLAYSTATION;
  const char* step = m->uses_bios ? "3" : "2";
  char line[320];
  ImGui::Spacing();
  std::snprintf(line, sizeof line, "%s. %s", step,
                not_empty(m->generate_title) ? m->generate_title
                : ps                         ? "Generate from disc"
                                             : "Convert raw dump (optional)");
  panel_text_coloured(th->accent, line);
  panel_text_wrapped_coloured(th->text_dim, not_empty(m->action_note) ? m->action_note
                           : ps ? "Uses the selected disc image (.cue + track .bin files, or a single-file .bin/.car) "
                                  "with the local SDK, then verifies digests against the game identity. Always point "
                                  "Generate at the .cue when one exists."
                                : "If your disc image is a raw dump that this game cannot boot directly, convert it "
                                  "here. Output is written next to the game.");
  const char* label = not_empty(m->action_title)      ? m->action_title
                      : m->offer_rebuild && m->rebuild ? "Generate & rebuild\xE2\x80\xA6"
                      : ps                             ? "Prepare disc\xE2\x80\xA6"
                                                       : "Convert raw dump\xE2\x80\xA6";
  std::snprintf(line, sizeof line, "%s##setup_generate", label);
  if (m->generate_uses_media) {
    const char* blocker = launcher_model_generate_blocker(m);
    if (gated_button(line, 240.0f, blocker == nullptr)) launcher_model_start_prepare_disc(m, m->media_path);
    if (blocker && hovered_when_disabled()) emoji_tooltip(blocker);
    // Why it is refused stays in sight, not only on hover.
    if (blocker && !m->job_busy) panel_text_wrapped_coloured(th->warn, blocker);
  } else if (ImGui::Button(line, ImVec2(240.0f, 0.0f))) {
    PickRequest req;
    req.mode = kPickOpenFile;
    if (ps) {
      req.title = "Select disc (.cue/.bin/.car)";
      req.patterns = {"*.cue", "*.bin", "*.car"};
      req.description = "PlayStation disc (.cue/.bin/.car)";
    } else {
      req.title = "Select raw disc dump to convert";
      req.patterns = {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"};
      req.description = "Disc dump";
    }
    req.in_setup = false;
    req.completion = [m](const char* path) { setup_generate_picked(m, path); };
    ui_pick(m, std::move(req));
  }
  return m->job_busy != 0;
}

// The button row; true when setup finished.
bool draw_setup_buttons(LauncherModel* m, const Gates& g) {
  bool finished = false;
  if (m->offer_toolchain) {
    if (ImGui::Button("Back", ImVec2(100.0f, 0.0f)) || launcher_dialog_back_pressed()) {
      m->toolchain_step_done = 0;
      m->toolchain_keep = 0;
      m->job_error[0] = m->job_status[0] = '\0';
    }
    ImGui::SameLine();
  }
  if (g.needs_regen && !g.generate_shown) {
    const char* blocker = launcher_model_setup_bios_regen_blocker(m);
    const char* label = g.prepare_available ? launcher_model_bios_prepare_button(m) : "Generate & rebuild";
    char id[128];
    std::snprintf(id, sizeof id, "%s##setup_regen", label ? label : "");
    if (gated_button(id, 220.0f, blocker == nullptr)) launcher_model_setup_start_bios_regen(m);
    if (blocker && hovered_when_disabled()) emoji_tooltip(blocker);
    ImGui::SameLine();
    if (ImGui::Button("Use OpenBIOS", ImVec2(130.0f, 0.0f))) launcher_model_request_bios_path(m, "");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", "Play now with the bundled OpenBIOS (no rebuild).");
    ImGui::SameLine();
  } else if (m->setup_auto_finish) {
    // A choice that could not be written keeps the wizard open with the
    // reason; finishing is not tried again every frame.
    if (launcher_model_can_finish_setup(m) && m->exit_action != LAUNCHER_EXIT_RELAUNCH &&
        !launcher_model_save_failure_showing(m))
      finished = launcher_model_finish_setup(m) != 0;
  } else {
    char label[kFinishLabelChars + 1];
    if (g.confirm_only)
      std::snprintf(label, sizeof label, m->uses_bios ? "Confirm BIOS and %s" : "Confirm %s", media_noun(m));
    else if (launcher_model_setup_offers_last_build(m))
      std::snprintf(label, sizeof label, "%s", "Continue with the last good build");
    else
      std::snprintf(label, sizeof label, "%s", "Continue to launcher");
    const bool can_finish = launcher_model_can_finish_setup(m) != 0;
    const float width = launcher_model_setup_offers_last_build(m) ? 280.0f : 220.0f;
    if (gated_button(label, width, can_finish)) finished = launcher_model_finish_setup(m) != 0;
    char hint[160];
    const char* why = can_finish ? nullptr : setup_finish_hint(m, hint, sizeof hint);
    if (why && hovered_when_disabled()) emoji_tooltip(why);
    ImGui::SameLine();
  }
  if (ImGui::Button("Quit", ImVec2(100.0f, 0.0f))) m->exit_action = LAUNCHER_EXIT_QUIT;
  return finished;
}

// True when a job started.
bool draw_bios_and_media(LauncherModel* m, const LauncherTheme* th) {
  Gates g;
  g.kind = setup_console_kind(m->system_name);
  g.confirm_only = launcher_model_setup_media_confirm_only(m) != 0;
  g.needs_regen = launcher_model_setup_needs_bios_regen(m) != 0;
  g.prepare_available = launcher_model_bios_prepare_available(m) != 0;
  g.generate_shown = !g.confirm_only && has_disc_job(m);
  g.verdicts = lm_verify_required(m) != 0;

  // A failed job's reason leads: the wizard reopens at its top, and below
  // the steps it would be out of sight in a short window.
  if (m->job_error[0]) {
    panel_text_wrapped_coloured(th->warn, m->job_error);
    ImGui::Separator();
  }
  draw_intro(m, th, g);
  if (m->uses_bios) draw_bios_step(m, th, g);
  draw_media_step(m, th, g);
  bool started = false;
  if (g.generate_shown) started = draw_generate_step(m, th, g);
  if (started) return true;
  ImGui::Spacing();
  if (m->job_status[0]) panel_text_wrapped_coloured(th->ok, m->job_status);
  // An update the check found after this step opened is offered, not forced.
  if (m->offer_toolchain && m->toolchain_update_available && !m->toolchain_keep)
    panel_text_wrapped_coloured(th->text_dim, "A newer portable toolchain is available: Back to update it (optional).");
  // The window's own dialog waits while the wizard is open: the reason a
  // choice was not kept (Continue or Try again retries) or a file was not
  // read shows here.
  if (m->file_notice[0]) {
    panel_text_wrapped_coloured(th->warn, m->file_notice);
    launcher_model_file_notice_drawn(m);
    if (m->setup_auto_finish && launcher_model_save_failure_showing(m) &&
        ImGui::Button("Try again", ImVec2(100.0f, 0.0f)))
      m->file_notice[0] = '\0';
  }
  draw_setup_buttons(m, g);
  return m->job_busy != 0;
}

// The current window's first control (or the one marked as its default)
// takes the focus, with its ring drawn.
void focus_first_control() {
  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (g.NavWindow != window) ImGui::FocusWindow(window);
  ImGui::NavInitWindow(window, true);
  g.NavDisableHighlight = false;
}

// Closes the named popup of this level when it is the one open there: a modal
// left in ImGui's popup stack without being drawn would still take every
// click from the launcher.
void close_stale_popup(const char* name) {
  ImGuiContext& g = *GImGui;
  const int level = g.BeginPopupStack.Size;
  if (g.OpenPopupStack.Size > level && g.OpenPopupStack[level].PopupId == ImGui::GetID(name))
    ImGui::ClosePopupToLevel(level, true);
}

}  // namespace

SetupConsoleKind setup_console_kind(const char* system_name) {
  if (!not_empty(system_name)) return SETUP_KIND_GENERIC;
  const std::string name = ascii_lower(system_name);
  for (const KindNeedles& k : kKindNeedles)
    for (const char* needle : k.needles)
      if (needle && name.find(needle) != std::string::npos) return k.kind;
  return SETUP_KIND_GENERIC;
}

const char* setup_finish_hint(const LauncherModel* m, char* buf, size_t size) {
  if (!m) return nullptr;
  if (!m->media_set || !m->media_path[0]) {
    if (!buf || !size) return nullptr;
    std::snprintf(buf, size, "Select a %s first", media_noun(m));
    return buf;
  }
  if (m->job_busy) return "Wait for the current job to finish";
  if (m->uses_bios && m->bios_needs_build)
    return launcher_model_bios_prepare_available(m) ? "Prepare this BIOS first, or switch to OpenBIOS"
                                                    : "Generate & rebuild with this BIOS first, or switch to OpenBIOS";
  if (m->uses_bios && !m->bios_ok) return "BIOS check required";
  if (m->disc_verify && lm_verify_required(m) && !m->disc.tracks_ok) return "Disc mount / track layout not accepted";
  return nullptr;
}

void setup_toolchain_zip_picked(LauncherModel* m, const char* path) {
  if (!m || !path) return;
  copy_str(m->toolchain_zip_path, sizeof m->toolchain_zip_path, path);
  m->toolchain_zip_refused = 0;
  m->job_error[0] = '\0';
}

void setup_generate_picked(LauncherModel* m, const char* path) {
  if (!m || !path) return;
  // The disc chosen again is looked at again there: it may have been
  // replaced or put back since it was last read.
  launcher_model_start_prepare_disc(m, path);
}

void request_bios_picker(LauncherModel* m, const char* title, bool in_setup) {
  if (!m) return;
  PickRequest req;
  req.mode = kPickOpenFile;
  req.title = not_empty(title) ? title : "Select BIOS file";
  if (m->bios_patterns && m->bios_pattern_count > 0) {
    for (int i = 0; i < m->bios_pattern_count; ++i)
      if (m->bios_patterns[i]) req.patterns.emplace_back(m->bios_patterns[i]);
    req.description = not_empty(m->bios_pattern_desc) ? m->bios_pattern_desc : "BIOS image";
  } else {
    req.patterns = {"*.bin", "*.rom"};
    req.description = "BIOS image (.bin .rom)";
  }
  req.initial_path = m->settings.bios_path;
  req.in_setup = in_setup;
  req.completion = [m](const char* path) {
    if (path) launcher_model_request_bios_path(m, path);
  };
  ui_pick(m, std::move(req));
}

void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme* th) {
  if (!m) return;
  const LauncherTheme* t = th ? th : g_th;
  if (!m->codegen_host || !t) return;
  if (!m->setup_wizard_open && !m->job_busy) {
    close_stale_popup(kWizardTitle);
    close_stale_popup(kSetupProgressTitle);
    return;
  }
  launcher_model_poll_prepare_disc(m);
  if (m->job_busy) {
    draw_setup_progress_modal(m, t);
    return;
  }
  close_stale_popup(kSetupProgressTitle);
  // A browser of a request made outside this window (the generate step's)
  // shows in a modal of its own; the wizard gives way until it ends.
  if (!m->setup_wizard_open || (g_picker.open && !g_picker.in_setup)) {
    close_stale_popup(kWizardTitle);
    return;
  }

  const bool browser_inside = g_picker.open && g_picker.in_setup;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const float width = std::max(kWizardMinWidth, std::min(browser_inside ? kWizardBrowserWidth : kWizardWidth,
                                                         vp->Size.x));
  if (!ImGui::IsPopupOpen(kWizardTitle)) ImGui::OpenPopup(kWizardTitle);
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, vp->Size.y * kWizardMaxHeightShare));
  bool started = false;
  if (ImGui::BeginPopupModal(kWizardTitle, nullptr,
                             ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings)) {
    // It opens on its first control (ImGui's own choice for a window that
    // appears), drawn, so that A or Enter acts at once.
    const bool appearing = ImGui::IsWindowAppearing();
    if (appearing) GImGui->NavDisableHighlight = false;
    // The browser drawn in here takes the place of the control that opened
    // it; once it ends, the focus goes back to that control.
    ImGuiStorage* st = ImGui::GetStateStorage();
    const ImGuiID inside_key = ImGui::GetID("##browser_inside"), from_key = ImGui::GetID("##browser_from"),
                  from_window_key = ImGui::GetID("##browser_from_window");
    const bool was_inside = st->GetBool(inside_key);
    if (browser_inside && !was_inside) {
      st->SetInt(from_key, int(GImGui->NavId));
      st->SetVoidPtr(from_window_key, GImGui->NavWindow);
    }
    st->SetBool(inside_key, browser_inside);
    // A page that takes the place of another (the toolchain probe answered,
    // Next, Back) opens as the window does: at its top, on its first
    // control, drawn, so that A, Enter and Space act at once.
    const int page = browser_inside ? 0 : m->offer_toolchain && !m->toolchain_step_done ? 1 : 2;
    const ImGuiID page_key = ImGui::GetID("##page");
    bool afresh = appearing;
    if (page != 0) {
      const int shown = st->GetInt(page_key);
      st->SetInt(page_key, page);
      if (shown != 0 && shown != page && !appearing) {
        focus_first_control();
        afresh = true;
      }
    }
    // A refusal said while the page stays (Generate refused where it was
    // pressed, at the foot of a window too short for it all) leads the page
    // too: its top comes into view.
    const ImGuiID error_key = ImGui::GetID("##job_error");
    const int error_hash = m->job_error[0] ? int(ImHashStr(m->job_error)) : 0;
    if (page == 2 && error_hash != 0 && error_hash != st->GetInt(error_key)) afresh = true;
    st->SetInt(error_key, error_hash);
    if (browser_inside) {
      // Not as a modal of its own: finishing must leave this window open.
      draw_builtin_rom_picker_contents(t, false);
    } else if (m->offer_toolchain && !m->toolchain_step_done) {
      started = draw_toolchain_step(m, t);
    } else {
      started = draw_bios_and_media(m, t);
      draw_disc_set_confirm_dialog(m, t);
    }
    auto* from_window = static_cast<ImGuiWindow*>(st->GetVoidPtr(from_window_key));
    if (was_inside && !browser_inside && st->GetInt(from_key) && from_window &&
        from_window->RootWindow == ImGui::GetCurrentWindow())
      panel_focus_item(ImGuiID(st->GetInt(from_key)), from_window);
    // Its top in view when it comes back after a job (where a failed job's
    // reason leads) or shows another page, not the scroll where Generate or
    // Next was pressed. Set last: a default control found out of sight in
    // the window's hidden first frame asks for a scroll to it.
    if (afresh) ImGui::SetScrollY(0.0f);
    if (started || !m->setup_wizard_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  if (started) {
    draw_setup_progress_modal(m, t);
    return;
  }
  // No key or click outside may close the wizard.
  if (m->setup_wizard_open && !ImGui::IsPopupOpen(kWizardTitle)) ImGui::OpenPopup(kWizardTitle);
}

}  // namespace TrelvanV4
