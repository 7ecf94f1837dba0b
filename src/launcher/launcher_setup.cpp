#include "launcher/launcher_setup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "launcher/launcher_jobs.h"
#include "launcher/launcher_sidecars.h"

namespace TrelvanV4 {

namespace {

constexpr const char* kVerifyFailed = "BIOS verification failed.";

bool verdict_accepted(const LauncherModel* m) { return m->disc.verdict == 1 || m->disc.verdict == 2; }
constexpr const char* kDiscNotVerified = "Disc not verified: select a verified disc image";
bool media_known(const LauncherModel* m) {
  return m->media_set && m->media_size[0] && std::strcmp(m->media_size, "--") != 0;
}
bool has_disc_job(const LauncherModel* m) { return m->generate || m->prepare_disc; }
// The refusal of a disc that did not pass its check, with the check's
// reason where it gave one (the serial it boots, its own words).
const char* disc_not_verified(const LauncherModel* m) {
  if (m->disc.serial_check != 2 && !m->disc.message[0]) return kDiscNotVerified;
  static char text[sizeof m->disc.message + 128];
  char reason[sizeof m->disc.message + 48];
  lm_disc_refusal_reason(m->disc, reason, sizeof reason);
  std::snprintf(text, sizeof text, "Disc not verified (%s): select a verified disc image", reason);
  return text;
}
const char* or_default(const char* text, const char* fallback) { return text && *text ? text : fallback; }

// The path with symbolic links resolved, as given when that fails.
std::string canonical_or_given(const char* path) {
  std::error_code ec;
  const std::filesystem::path c = std::filesystem::canonical(path, ec);
  return ec ? std::string(path) : c.string();
}

// The candidate's check, as the host answers it; without a host check a
// named file is taken as it is.
void verify_candidate(LauncherModel* m, const char* candidate, RiravuLauncherCBiosVerify* rec) {
  std::memset(rec, 0, sizeof *rec);
  int result;
  if (m->bios_status)
    result = m->bios_status(m->bios_status_user, candidate, m->media_set ? m->media_path : "", rec);
  else if (m->bios_verify)
    result = m->bios_verify(candidate, rec);
  else {
    rec->usable = candidate[0] ? 1 : 0;
    return;
  }
  rec->message[sizeof rec->message - 1] = '\0';
  if (!result) {
    std::memset(rec, 0, sizeof *rec);
    copy_str(rec->message, sizeof rec->message, kVerifyFailed);
    rec->needs_build = candidate[0] ? 1 : 0;
  }
}

void forget_switch(LauncherModel* m) {
  m->bios_previous_saved = 0;
  m->bios_previous_path[0] = '\0';
  m->bios_pending_path[0] = '\0';
}

using SaveFailures = std::vector<std::pair<std::string, int>>;

// The three files in one folder; each one that could not be written goes
// into `failed` (path and reason) for the player. False when any was not. A
// spare copy (null `failed`) is tried without a word: the choice is kept
// where start-up looks first.
bool write_all(SaveFailures* failed, const char* folder, const char* media, const std::vector<std::string>& discs,
               const char* bios) {
  bool all = true;
  const char* const names[] = {kRomSidecarName, kDiscSidecarName, kBiosSidecarName};
  const char* const values[] = {media, nullptr, bios};
  for (int i = 0; i < 3; ++i) {
    const int written = values[i] ? lm_write_sidecar_in_dir(folder, names[i], values[i])
                                  : lm_write_sidecar_lines_in_dir(folder, names[i], discs);
    if (written || !failed) continue;
    const int err = errno;
    std::error_code ec;
    const std::string path = folder && *folder ? std::string(folder) + "/" + names[i]
                                               : std::filesystem::absolute(names[i], ec).string();
    failed->emplace_back(path, err);
    all = false;
  }
  return all;
}

}  // namespace

int launcher_model_can_launch(const LauncherModel* m) {
  if (!m || !media_known(m) || m->job_busy) return 0;
  if (m->offer_rom_patch && m->settings.rom_patch_enabled && !m->settings.rom_patch_path[0]) return 0;
  if (lm_verify_required(m) ? !verdict_accepted(m) : !lm_rom_checks_match(m)) return 0;
  if (m->uses_bios && !m->bios_ok) return 0;
  return 1;
}

int launcher_model_can_finish_setup(const LauncherModel* m) {
  if (!m || m->job_busy || !m->media_path[0]) return 0;
  if (m->uses_bios && !m->bios_ok) return 0;
  if (m->disc_slots > 1 && launcher_model_discs_ready_count(m) < m->disc_slots) return 0;
  if (m->generate_required && !m->build_done) return 0;
  if (lm_verify_required(m) && (!verdict_accepted(m) || (m->netplay_available && !m->disc.tracks_ok))) return 0;
  return 1;
}

int launcher_model_finish_setup(LauncherModel* m) {
  if (!launcher_model_can_finish_setup(m)) return 0;
  if (launcher_model_save_failure_showing(m)) m->file_notice[0] = '\0';  // an earlier failure is retried now
  if (!lm_persist_setup_sidecars(m)) return 0;
  m->setup_wizard_open = 0;
  m->job_status[0] = m->job_error[0] = '\0';
  // What the start posted (the disc or BIOS that did not open) was read in
  // the wizard, and the choice it asked for is made: it is not said again.
  if (m->file_notice[0] && m->file_notice_kind == LAUNCHER_NOTICE_POSTED && m->file_notice_shown)
    launcher_model_dismiss_file_notice(m);
  return 1;
}

int launcher_model_media_identified(const LauncherModel* m) { return m && media_known(m) ? 1 : 0; }

int launcher_model_has_build_job(const LauncherModel* m) { return m && (m->generate || m->rebuild) ? 1 : 0; }

int launcher_model_setup_media_confirm_only(const LauncherModel* m) {
  return m && m->codegen_host && !m->generate_required && !m->setup_required && has_disc_job(m) ? 1 : 0;
}

int launcher_model_setup_needs_bios_regen(const LauncherModel* m) {
  return m && m->codegen_host && m->uses_bios && m->settings.bios_path[0] && m->bios_needs_build ? 1 : 0;
}

const char* launcher_model_bios_choice_blocker(const LauncherModel* m) {
  // A BIOS the player chose that cannot be read now (moved, unreadable) is
  // never swapped for another without a word: the build waits for the
  // player to choose again. One that only needs building is what a build is for.
  if (!m || !m->uses_bios || !m->settings.bios_path[0] || m->bios_ok || m->bios_needs_build) return nullptr;
  static char text[kLauncherPathMax + 384];
  std::snprintf(text, sizeof text, "The chosen BIOS cannot be used: %s%s%s Choose it again, or choose OpenBIOS.",
                m->settings.bios_path, m->bios_status_text[0] ? " \xE2\x80\x94 " : ".",
                m->bios_status_text);
  return text;
}

int launcher_model_setup_offers_last_build(const LauncherModel* m) {
  return m && m->codegen_host && m->setup_required && !m->generate_required && has_disc_job(m) ? 1 : 0;
}

const char* launcher_model_generate_blocker(const LauncherModel* m) {
  if (!m) return "No launcher";
  if (m->job_busy) return "Wait for the current job to finish";
  if (const char* bios = launcher_model_bios_choice_blocker(m)) return bios;
  if (!media_known(m)) return "Select a disc image first";
  if (m->disc_slots > 1 && launcher_model_discs_ready_count(m) < m->disc_slots)
    return "Locate every disc of the set first";
  // The generator reads the disc as it is: one that failed its check (or
  // was not recognised) would be turned into some other game's code. It
  // reads every disc of a set, so each one must pass; the text names the
  // first that does not.
  if (const char* problem = launcher_model_disc_set_problem(m)) return problem;
  if (lm_verify_required(m) && !verdict_accepted(m)) return disc_not_verified(m);
  return nullptr;
}

const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* m) {
  if (!launcher_model_setup_needs_bios_regen(m)) return nullptr;
  if (m->job_busy) return "Wait for the current job to finish";
  if (m->bios_prepare) return nullptr;  // preparing a BIOS needs no disc
  if (!has_disc_job(m)) return "Generate is unavailable (project/SDK not found)";
  return launcher_model_generate_blocker(m);
}

int launcher_model_can_start_bios_regen(const LauncherModel* m) {
  return launcher_model_setup_needs_bios_regen(m) && !launcher_model_setup_bios_regen_blocker(m) ? 1 : 0;
}

void launcher_model_setup_start_bios_regen(LauncherModel* m) {
  if (!launcher_model_can_start_bios_regen(m)) return;
  if (m->setup_wizard_open) m->return_to_wizard = 1;
  lm_bios_kick_generate(m);
}

int launcher_model_netplay_disc_ok(const LauncherModel* m) {
  if (!m || !m->netplay_available) return 0;
  if (!lm_verify_required(m)) return 1;
  return m->media_set && m->disc.verdict == 1 && m->disc.tracks_ok && m->disc.netplay_tag[0] ? 1 : 0;
}

int launcher_model_bios_blocks_play(const LauncherModel* m) {
  if (!m || !m->uses_bios || m->job_busy || !media_known(m)) return 0;
  if (lm_verify_required(m) && !verdict_accepted(m)) return 0;
  if (!m->settings.bios_path[0]) return 0;
  if (m->bios_noun) return m->bios_needs_build;
  return m->bios_needs_build || !m->bios_ok ? 1 : 0;
}

int launcher_model_bios_prepare_available(const LauncherModel* m) {
  return m && m->codegen_host && m->bios_prepare ? 1 : 0;
}

const char* launcher_model_bios_prepare_title(const LauncherModel* m) {
  return m ? or_default(m->bios_prepare_title, "Prepare this BIOS") : nullptr;
}

const char* launcher_model_bios_prepare_note(const LauncherModel* m) {
  return m ? or_default(m->bios_prepare_note,
                        "This BIOS is not part of the build yet. Preparing it compiles a backend from your own "
                        "image on this machine, once; no disc or rebuild is needed. Or switch back to OpenBIOS "
                        "to play now.")
           : nullptr;
}

const char* launcher_model_bios_prepare_button(const LauncherModel* m) {
  return m ? or_default(m->bios_prepare_button, "Prepare BIOS") : nullptr;
}

void launcher_model_request_bios_path(LauncherModel* m, const char* path) {
  if (!m) return;
  char* current = m->settings.bios_path;
  char candidate[kLauncherPathMax] = "";
  if (path && *path) copy_str(candidate, sizeof candidate, canonical_or_given(path).c_str());
  if (std::strcmp(candidate, current) == 0) {
    // The same file chosen again is looked at again: one put back since it
    // went missing is usable now, and its row and Generate say so.
    launcher_model_refresh_bios_status(m);
    return;
  }

  RiravuLauncherCBiosVerify rec;
  verify_candidate(m, candidate, &rec);
  if (!candidate[0]) {
    current[0] = '\0';
    forget_switch(m);
    launcher_model_refresh_bios_status(m);
    lm_remember_setup_sidecars(m);
    return;
  }
  if (!rec.usable && !rec.needs_build) {
    // Said of the refused file, with what stays chosen: the row above still
    // shows the BIOS in use.
    char text[sizeof m->bios_status_text];
    std::snprintf(text, sizeof text, "Not used: %s \xE2\x80\x94 %s Still using %s.", lm_path_file_name(candidate),
                  or_default(rec.message, "That file is not a usable BIOS."),
                  current[0] ? lm_path_file_name(current) : "OpenBIOS");
    copy_str(m->bios_status_text, sizeof m->bios_status_text, text);
    m->bios_rejected = 1;
    return;
  }
  if (!rec.usable || rec.needs_build) {
    copy_str(m->bios_pending_path, sizeof m->bios_pending_path, candidate);
    char text[sizeof m->bios_status_text];
    copy_str(text, sizeof text,
             or_default(rec.message,
                        "This retail BIOS is not compiled into the current build. Generate & rebuild to add it "
                        "(or Use OpenBIOS)."));
    copy_str(m->bios_status_text, sizeof m->bios_status_text, text);
    if (!m->setup_wizard_open) {
      m->bios_switch_confirm = 1;
      return;
    }
    if (!m->bios_previous_saved) copy_str(m->bios_previous_path, sizeof m->bios_previous_path, current);
    copy_str(current, kLauncherPathMax, candidate);
    m->bios_previous_saved = 1;
    launcher_model_refresh_bios_status(m);
    if (!m->bios_status_text[0]) copy_str(m->bios_status_text, sizeof m->bios_status_text, text);
    return;
  }
  copy_str(current, kLauncherPathMax, canonical_or_given(candidate).c_str());
  forget_switch(m);
  launcher_model_refresh_bios_status(m);
  lm_remember_setup_sidecars(m);
}

void launcher_model_set_bios_path(LauncherModel* m, const char* path) {
  if (!m) return;
  char* current = m->settings.bios_path;
  if (path && *path)
    copy_str(current, kLauncherPathMax, canonical_or_given(path).c_str());
  else
    current[0] = '\0';
  m->bios_switch_confirm = 0;
  forget_switch(m);
  launcher_model_refresh_bios_status(m);
  lm_remember_setup_sidecars(m);
}

void launcher_model_bios_confirm_accept(LauncherModel* m) {
  if (!m || m->job_busy) return;
  m->bios_switch_confirm = 0;
  copy_str(m->bios_previous_path, sizeof m->bios_previous_path, m->settings.bios_path);
  copy_str(m->settings.bios_path, sizeof m->settings.bios_path, m->bios_pending_path);
  m->bios_previous_saved = 1;
  launcher_model_refresh_bios_status(m);
  lm_bios_kick_generate(m);
}

void launcher_model_bios_confirm_cancel(LauncherModel* m) {
  if (!m) return;
  m->bios_switch_confirm = 0;
  m->bios_pending_path[0] = '\0';
  if (m->return_to_wizard) {
    m->return_to_wizard = 0;
    m->setup_wizard_open = 1;
  }
  launcher_model_refresh_bios_status(m);
}

void launcher_model_bios_play_prompt(LauncherModel* m) {
  if (m) m->bios_play_prompt = 1;
}

void launcher_model_bios_play_use_openbios(LauncherModel* m) {
  if (!m) return;
  m->bios_play_prompt = 0;
  launcher_model_request_bios_path(m, nullptr);
}

void launcher_model_bios_play_generate(LauncherModel* m) {
  if (!m || m->job_busy) return;
  m->bios_play_prompt = 0;
  lm_bios_kick_generate(m);
}

void launcher_model_bios_play_cancel(LauncherModel* m) {
  if (m) m->bios_play_prompt = 0;
}

void lm_bios_kick_generate(LauncherModel* m) {
  if (!m || m->job_busy) return;
  if (!m->codegen_host) {
    lm_bios_revert_uncommitted(m);
    m->return_to_wizard = 0;
    return;
  }
  m->setup_wizard_open = 0;
  m->bios_switch_confirm = 0;
  m->bios_play_prompt = 0;
  if (m->bios_prepare && m->settings.bios_path[0]) {
    launcher_model_begin_bios_prepare(m);
    return;
  }
  if (m->offer_toolchain) {
    if (launcher_model_toolchain_ready_now(m)) m->toolchain_ready = 1;
    if (!m->toolchain_ready) {
      if (m->return_to_wizard || m->generate_required) {
        m->setup_wizard_open = 1;
        m->toolchain_step_done = 0;
      } else {
        lm_bios_revert_uncommitted(m);
      }
      m->return_to_wizard = 0;
      return;
    }
  }
  if (m->media_set && has_disc_job(m)) {
    lm_remember_setup_sidecars(m);
    launcher_model_start_prepare_disc(m, m->media_path);
    // Refused (a disc that no longer passes its check, the reason in the
    // job's error) or waiting on the player's word about a set's disc: both
    // are said in the wizard, which comes back for it.
    if (!m->job_busy) {
      m->setup_wizard_open = 1;
      m->toolchain_step_done = 1;
    }
    return;
  }
  lm_bios_revert_uncommitted(m);
  m->setup_wizard_open = 1;
  m->toolchain_step_done = 1;
  m->return_to_wizard = 0;
}

void lm_bios_revert_uncommitted(LauncherModel* m) {
  if (!m || !m->bios_previous_saved) return;
  copy_str(m->settings.bios_path, sizeof m->settings.bios_path, m->bios_previous_path);
  forget_switch(m);
  launcher_model_refresh_bios_status(m);
  lm_remember_setup_sidecars(m);
}

void lm_bios_commit_uncommitted(LauncherModel* m) {
  if (!m || !m->bios_previous_saved) return;
  forget_switch(m);
}

namespace {

// The disc set as disc.cfg remembers it: every slot, one a line, when any of
// them opens and the list fits; else the media alone.
std::vector<std::string> remembered_discs(const LauncherModel* m, const char* media) {
  const int slots = launcher_model_disc_count(m);
  if (slots < 2) return {media};
  std::vector<std::string> set;
  size_t bytes = 0;
  bool any_opens = false;
  for (int i = 0; i < slots; ++i) {
    const char* p = launcher_model_disc_path(m, i);
    set.emplace_back(p);
    bytes += set.back().size() + 1;
    any_opens = any_opens || lm_file_opens(p);
  }
  if (any_opens && bytes <= size_t(kLauncherDiscListMax)) return set;
  return {media};
}

}  // namespace

int lm_persist_setup_sidecars(LauncherModel* m) {
  if (!m) return 0;
  const char* media = m->media_set ? m->media_path : "";
  const char* bios = m->uses_bios ? m->settings.bios_path : "";
  const int slots = launcher_model_disc_count(m);
  const std::vector<std::string> discs = remembered_discs(m, media);

  bool written = true;
  SaveFailures failed;
  if (!m->host_persists_setup) {
    // A host that records the setup itself knows the game's folder; the
    // working folder may be any other. Started in the program's own folder,
    // the working folder is that named folder and is written once, as such.
    char dir[kLauncherSidecarLineMax];
    const bool have_dir = lm_running_exe_dir(dir) != 0;
    if (!m->persist_setup && !m->persist_discs && !(have_dir && lm_working_folder_is(dir)))
      written = write_all(&failed, nullptr, media, discs, bios) && written;
    if (have_dir) written = write_all(&failed, dir, media, discs, bios) && written;
    // A rebuilt executable starts from its own folder.
    const char* exe = m->rebuilt_exe_path;
    const char* name = lm_path_file_name(exe);
    const size_t len = name > exe ? size_t(name - exe) - 1 : 0;
    if (len >= 1 && len < size_t(kLauncherSidecarLineMax))
      write_all(nullptr, std::string(exe, len).c_str(), media, discs, bios);
  }

  // The host's record lives in the game's folder, which only the host knows:
  // its failure names the files and the reason the host's write left.
  int host_written = 1;
  if (slots >= 2 && m->persist_discs) {
    const char* paths[kLauncherDiscSlots];
    for (int i = 0; i < kLauncherDiscSlots; ++i) paths[i] = i < slots ? launcher_model_disc_path(m, i) : "";
    host_written = m->persist_discs(m->persist_user, paths, slots, bios);
  } else if (m->persist_setup) {
    host_written = m->persist_setup(m->persist_user, media, bios);
  }
  if (!host_written) {
    // bios.cfg is named only where a BIOS was chosen: without one, none there
    // needs no write.
    const int err = errno;
    const std::string what =
        std::string("the game folder's ") + kDiscSidecarName + (bios[0] ? std::string(" / ") + kBiosSidecarName : "");
    failed.emplace_back(what, err);
    written = false;
  }
  launcher_model_saves_failed(m, failed);
  return written ? 1 : 0;
}

int lm_remember_played_media(LauncherModel* m) {
  // A host with its own record keeps the setup in the game's folder, never
  // in a working folder; the program's folder is the host's to write at Play.
  if (!m || !m->codegen_host || m->host_persists_setup || m->persist_setup || m->persist_discs || !m->media_set)
    return 1;
  const char* media = m->media_path;
  const char* bios = m->uses_bios ? m->settings.bios_path : "";
  SaveFailures failed;
  bool written = true;
  char dir[kLauncherSidecarLineMax];
  const bool have_dir = lm_running_exe_dir(dir) != 0;
  if (!(have_dir && lm_working_folder_is(dir)))
    written = write_all(&failed, nullptr, media, remembered_discs(m, media), bios);
  if (have_dir && !lm_write_sidecar_in_dir(dir, kRomSidecarName, media)) {
    const int err = errno;
    failed.emplace_back(std::string(dir) + "/" + kRomSidecarName, err);
    written = false;
  }
  launcher_model_saves_failed(m, failed);
  return written ? 1 : 0;
}

}  // namespace TrelvanV4
