// The setup flow: whether Play may start and the setup wizard may finish,
// the choice and switch of the BIOS with its undo, the hand-off from a BIOS
// choice to the build jobs, and the remembered setup in rom.cfg, disc.cfg
// and bios.cfg. Main thread only.
#pragma once

#include "launcher/launcher_model.h"

namespace TrelvanV4 {

// Holds a disc set's joined slot paths with their terminator.
constexpr int kLauncherDiscListMax = 4160;

// Gates: 0 or 1 (0 for a null model).
int launcher_model_can_launch(const LauncherModel* m);
int launcher_model_can_finish_setup(const LauncherModel* m);
// Writes the setup files, closes the wizard and clears the job texts when
// allowed and written; 0 (the wizard stays open, the model's file_notice
// says why) when not allowed or a file could not be written.
[[nodiscard]] int launcher_model_finish_setup(LauncherModel* m);
int launcher_model_setup_media_confirm_only(const LauncherModel* m);
// 1 when media is chosen and was identified (its size could be read).
int launcher_model_media_identified(const LauncherModel* m);
// 1 when the host can generate or rebuild the game for a BIOS or a disc.
int launcher_model_has_build_job(const LauncherModel* m);
int launcher_model_setup_needs_bios_regen(const LauncherModel* m);
// Why the chosen BIOS cannot be built now, or null.
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* m);
// Why a build may not use the chosen BIOS: it names the file and why it
// cannot be read now (moved, unreadable); null when it can, for OpenBIOS or
// for one that only needs building. As of the last status refresh.
const char* launcher_model_bios_choice_blocker(const LauncherModel* m);
// 1 when setup opened because the last Generate & rebuild did not finish
// while the game built before it is still there: the wizard offers it.
int launcher_model_setup_offers_last_build(const LauncherModel* m);
// Why generating from the wizard's disc is refused now (a job runs, the
// chosen BIOS cannot be read, no disc identified, a disc of the set missing,
// the disc not verified), or null.
const char* launcher_model_generate_blocker(const LauncherModel* m);
int launcher_model_can_start_bios_regen(const LauncherModel* m);
void launcher_model_setup_start_bios_regen(LauncherModel* m);
int launcher_model_netplay_disc_ok(const LauncherModel* m);
int launcher_model_bios_blocks_play(const LauncherModel* m);
int launcher_model_bios_prepare_available(const LauncherModel* m);
const char* launcher_model_bios_prepare_title(const LauncherModel* m);
const char* launcher_model_bios_prepare_note(const LauncherModel* m);
const char* launcher_model_bios_prepare_button(const LauncherModel* m);

// BIOS choice: null or empty means the built-in OpenBIOS.
void launcher_model_request_bios_path(LauncherModel* m, const char* path);
// Sets the BIOS at once, without the switch confirmation: the path is stored
// canonical (null or empty: the built-in OpenBIOS), any pending switch is
// forgotten, the status refreshed and the setup files rewritten.
SKARVEL_TEST_SEAM void launcher_model_set_bios_path(LauncherModel* m, const char* path);
void launcher_model_bios_confirm_accept(LauncherModel* m);
void launcher_model_bios_confirm_cancel(LauncherModel* m);
void launcher_model_bios_play_prompt(LauncherModel* m);
void launcher_model_bios_play_use_openbios(LauncherModel* m);
void launcher_model_bios_play_generate(LauncherModel* m);
void launcher_model_bios_play_cancel(LauncherModel* m);
// Starts whatever builds the chosen BIOS into the game, or undoes the switch
// when nothing can.
void lm_bios_kick_generate(LauncherModel* m);
// Restores the BIOS from before an uncommitted switch.
void lm_bios_revert_uncommitted(LauncherModel* m);
// Forgets the BIOS from before an uncommitted switch: the switch stays.
void lm_bios_commit_uncommitted(LauncherModel* m);

// Remembers media, disc set and BIOS in the working folder, the executable's
// folder and a rebuilt executable's folder (unless the host keeps them
// itself), then tells the host's persist callback. 1 when every file was
// written; 0 for a null model or a file that could not be written, which is
// told to the player here (the model's file_notice), so a caller that only
// remembers along the way need not say it again.
[[nodiscard]] int lm_persist_setup_sidecars(LauncherModel* m);
// The same for an action that remembers the setup along the way and goes on
// whether or not it was written (a BIOS chosen, a build done, a job started):
// the failure is already said in the notice.
inline void lm_remember_setup_sidecars(LauncherModel* m) { (void)lm_persist_setup_sidecars(m); }
// At Play on a code generator host that keeps no record of its own: the disc
// played (and the BIOS) into the working folder's rom.cfg, disc.cfg and
// bios.cfg, and the disc into rom.cfg beside the program, where the host
// itself remembers disc.cfg and bios.cfg. The program's folder, reached as
// the working folder, is written once as the named folder it is. 1 when
// every file holds the choice; a failure is told in the model's file_notice.
int lm_remember_played_media(LauncherModel* m);

}  // namespace TrelvanV4
