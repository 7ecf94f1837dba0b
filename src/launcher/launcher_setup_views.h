// The first-run setup wizard's parts beyond its entry in launcher_views.h:
// the console kind its texts follow, the multi-disc slot list, the progress
// window that replaces it while a launcher job runs, the two-line status fit
// of that window, the reason its finish button is refused, and the
// completions of its own file requests. Main thread, inside an ImGui frame.
#pragma once
#include <cstddef>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

namespace TrelvanV4 {

// Console kinds the wizard words its texts for, chosen from the host's
// console name.
enum SetupConsoleKind : int {
  SETUP_KIND_GENERIC = 0,
  SETUP_KIND_PLAYSTATION = 1,
  SETUP_KIND_GBA = 2,
  SETUP_KIND_SNES = 3,
};
// The first kind whose word the name contains, ASCII case ignored
// ("PLAYSTATION", "PSX", "PS1"; "GAME BOY ADVANCE", "GBA"; "SUPER NINTENDO",
// "SNES"); generic for any other name or none.
SetupConsoleKind setup_console_kind(const char* system_name);

// The disc files a slot of a multi-disc set accepts, in the order shown.
constexpr int kDiscPatternCount = 6;
extern const char* const kDiscPatterns[kDiscPatternCount];
extern const char* const kDiscPatternDescription;

// The slot list of a multi-disc set: located count, one row per slot with its
// own file request, and the search for the set's other discs.
// `first_focus`: the step is the wizard's first, so its first slot's Browse
// is the control the wizard opens on.
void draw_setup_disc_frame(LauncherModel* m, const LauncherTheme* th, bool first_focus);
constexpr const char* kSetupProgressTitle = "Setup progress";
// "Setup progress": the window no key or click closes while a job runs.
void draw_setup_progress_modal(LauncherModel* m, const LauncherTheme* th);

// Longest bytes the progress window shows of a status, "…" included.
constexpr size_t kSetupStatusShownMax = 259;
// The status as the progress window shows it: whole when it wraps into two
// lines of the current font at `wrap_width`, else its longest prefix that
// does with "…" after it, cut only between UTF-8 characters. Returns the
// bytes written (at most kSetupStatusShownMax; `out` needs one more).
size_t setup_status_fit(const char* text, float wrap_width, char* out, size_t size);

// Why the finish button is refused, first cause first, or null when none
// applies; texts that name the media are formatted into `buf`.
const char* setup_finish_hint(const LauncherModel* m, char* buf, size_t size);

// Completions of the wizard's own file requests; a cancelled pick (null)
// changes nothing. The toolchain archive goes into the model (cut to its
// buffer) and clears the error line; the disc goes to the preparation job.
void setup_toolchain_zip_picked(LauncherModel* m, const char* path);
void setup_generate_picked(LauncherModel* m, const char* path);

}  // namespace TrelvanV4
