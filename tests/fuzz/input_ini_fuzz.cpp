// The controller files: the input is read as input.ini (the pad maps beside
// the executable) and as the hotkey map's config.ini. Whatever they hold, the
// maps and hotkeys answer within their tables.
#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "frontend/input/host_keymap.h"
#include "frontend/input/pad_config.h"
#include "fuzz/fuzz_support.h"

namespace {

std::vector<uint8_t> text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

// The first seed has a section for one GUID beside the shared [mapping], giving the per-device
// loop a map to walk. The third mixes sections of both files, because the target feeds the same
// bytes to both readers.
std::vector<FuzzSeed> fuzz_seeds() {
  return {{"pad_maps", text("[controller]\nenabled = true\ndeadzone = 0.25\n[mapping]\ncross = a, b\n"
                            "circle = leftx+, none\n[mapping.030000005e0400008e02000014010000]\nsquare = x\n")},
          {"hotkeys", text("[KeyMap]\nfullscreen = Alt+Return, F11\nsave_state = Shift+F1\n"
                           "load_state = Ctrl+Alt+Shift+F2, None\nscreenshot = (unbound)\n")},
          {"both", text("; comment\n[mapping]\nstart = start\n[KeyMap]\npause = P,Escape,F12,Pause\n")}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Set up once, before the first load. The path only has to lie in the scratch folder, where
  // input.ini is written; no executable is needed there. APPIMAGE is cleared so that a value from
  // the caller's environment plays no part.
  static const std::string argv0 = [] {
    unsetenv("APPIMAGE");
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return fuzz_scratch_dir() + "/skarvel";
  }();
  fuzz_write_file("input.ini", data, size);
  load_input_config(argv0.c_str());
  PlayerInput slot{};
  // The map's keys come from the input, so a name may be longer than slot.guid; snprintf cuts it
  // to fit and still ends it.
  for (const auto& [guid, map] : g_device_pad_maps) {
    std::snprintf(slot.guid, sizeof slot.guid, "%s", guid.c_str());
    for (const PsxButtonMap& control : controller_map_for(slot)) {
      // Naming a source takes at least one byte, so a file of n bytes cannot name more than n; the
      // check allows one above that.
      if (control.sources.size() > size + 1) fuzz_fail("a control holds more sources than the file could name");
    }
  }
  const std::string hotkeys = fuzz_write_file("config.ini", data, size);
  host_keymap_load(hotkeys.c_str());
  char label[64];
  u8 keyboard[SDL_NUM_SCANCODES] = {};
  // F1 and Return are held down, the same two keys the match calls below ask about.
  keyboard[SDL_SCANCODE_F1] = keyboard[SDL_SCANCODE_RETURN] = 1;
  // The bound is inclusive: kHostKeyActionCount itself is passed too, and every call in the loop
  // has to cope with it.
  for (u32 action = 0; action <= kHostKeyActionCount; ++action) {
    host_keymap_label(action, label, sizeof label);
    if (std::strlen(label) >= sizeof label) fuzz_fail("a hotkey label ran past its buffer");
    host_keymap_match(action, SDLK_F1, 0);
    host_keymap_match_event(action, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_ALT);
    host_keymap_down(action, keyboard, 0);
  }
  return 0;
}
