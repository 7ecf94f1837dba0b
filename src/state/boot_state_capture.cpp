// The one-shot capture at game start: a blob of the machine the moment the
// game's own code first runs, for tools that want to start from there.
#include <cstring>

#include "config/atomic_file.h"
#include "state/boot_state_blob.h"

namespace {

char s_capture_path[BOOT_STATE_CAPTURE_PATH_MAX + 1];
bool s_armed = false;
u32 s_bios_word = 0;
u32 s_game_word = 0;

}  // namespace

void boot_state_set_capture(const char* path, u32 bios_word, u32 game_word) {
  s_capture_path[0] = '\0';
  if (path) {
    const size_t n = strnlen(path, BOOT_STATE_CAPTURE_PATH_MAX);
    std::memcpy(s_capture_path, path, n);
    s_capture_path[n] = '\0';
  }
  s_armed = s_capture_path[0] != '\0';
  s_bios_word = bios_word;
  s_game_word = game_word;
}

void boot_state_trigger_capture(const CPUState* ctx) {
  // A start mark without a CPU context has nothing to save; a later mark
  // with one still finds the capture armed.
  if (!s_armed || !ctx) return;
  s_armed = false;
  // A tool's capture at a start mark: the failure goes where the tool reads.
  if (!boot_state_save(ctx, s_bios_word, s_game_word, s_capture_path))
    TrelvanV4::config_say_unwritten(s_capture_path);
  s_capture_path[0] = '\0';
}
