// Keyboard bindings: the input is a keybinds.ini followed (after a NUL byte)
// by rebinds of four bytes each (player, control, key low and high byte).
// Whatever the file held, the table after the rebinds is saved, and reading
// the saved file back gives the same table (a player left with no key at all
// gets the default keys, as the reader gives them).
#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "core/player_file.h"
#include "frontend/input/keybinds.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr int kPlayers = int(kKeybindPlayers);
constexpr int kControls = int(kKeybindControls);

struct Table {
  u32 primary[kPlayers][kControls];
  u32 second[kPlayers][kControls];
  bool operator==(const Table& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};

Table table() {
  Table t{};
  for (int p = 0; p < kPlayers; ++p)
    for (int c = 0; c < kControls; ++c) {
      t.primary[p][c] = psx_keybinds_get_button(p + 1, c);
      t.second[p][c] = psx_keybinds_get_button_alt(p + 1, c);
    }
  return t;
}

// A key the file can name: nothing, a mouse button, or any key SDL names.
// (A key SDL has no name for is written as "None" and cannot come back.)
u32 nameable_key(u32 raw) {
  const u32 code = raw % kKeybindCodes;
  if (code == 0 || code >= kKeybindMouseFirst) return code;
  const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
  return name && *name ? code : 0;
}

std::vector<uint8_t> text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
  std::vector<uint8_t> rebinds = text("[player1]\ncross = X, Mouse1\n");
  rebinds.push_back(0);
  for (const uint8_t b : {1, 4, 54, 0, 0x81, 5, 133, 0, 2, 14, 158, 0, 2, 15, 40, 0, 5, 23, 0x02, 2, 3, 0, 0, 0})
    rebinds.push_back(b);
  return {{"aliases", text("[player1]\ncross = X, Mouse1\ncircle = left shift , esc\nl1 = RMB, mouse x2\n"
                           "[player2]\nstart = Return\n[player6]\ncross = F3\n")},
          {"old_commas", text("[player1]\ncross = ,, X\ncircle = Keypad ,\nsquare = X, ,\n")},
          {"rebinds", rebinds}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static u32 defaults[kControls];
  static const std::string folder = [] {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    SDL_Init(SDL_INIT_VIDEO);
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    psx_keybinds_reset_player(1);
    for (int c = 0; c < kControls; ++c) defaults[c] = psx_keybinds_get_button(1, c);
    return fuzz_scratch_dir() + "/";
  }();
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t file_bytes = nul ? size_t(nul - data) : size;
  fuzz_write_file("keybinds.ini", data, file_bytes);
  for (int p = 1; p <= kPlayers; ++p) psx_keybinds_reset_player(p);
  psx_keybinds_init(folder.c_str());
  for (size_t at = file_bytes + 1; at + 4 <= size; at += 4) {
    const int player = (data[at] & 0x7F) % (kPlayers + 1);
    const int control = data[at + 1] % (kControls + 1);
    const u32 key = nameable_key(u32(data[at + 2]) | u32(data[at + 3]) << 8);
    if (data[at] & 0x80)
      psx_keybinds_set_button_alt(player, control, key);
    else
      psx_keybinds_set_button(player, control, key);
  }
  Table want = table();
  for (auto& row : want.primary) {
    bool any = false;
    for (u32 code : row) any = any || code != 0;
    if (!any) std::memcpy(row, defaults, sizeof row);
  }
  if (TrelvanV4::text_encoding_refusal(data, file_bytes)) {
    // A file that is not plain text (a NUL or a second byte-order mark, two
    // files joined) is never written over: the player's bytes stay.
    if (psx_keybinds_save() == 1) fuzz_fail("a file refused as text was written over");
    return 0;
  }
  if (psx_keybinds_save() != 1) fuzz_fail("the bindings could not be saved");
  for (int p = 1; p <= kPlayers; ++p) psx_keybinds_reset_player(p);
  psx_keybinds_init(folder.c_str());
  if (!(table() == want)) fuzz_fail("saved bindings read back differently");
  return 0;
}
