// The launcher's INI files: the input's first byte picks the file, the rest
// is its text, read through the reader the launcher uses for it: config.ini
// (a host's settings, the hotkey labels and single keys), launcher-window.ini, moderation.ini,
// and the binding files of each console (keyboard tables and pad profiles).
// Whatever the text, every value taken stays inside its range and its buffer,
// and the lists read answer within their capacity.
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_support.h"
#include "launcher/launcher_binds_front.h"
#include "launcher/launcher_gb_binds.h"
#include "launcher/launcher_generic_binds.h"
#include "launcher/launcher_genesis_binds.h"
#include "launcher/launcher_hotkeys.h"
#include "launcher/launcher_ini.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_moderation.h"
#include "launcher/launcher_n64_binds.h"
#include "launcher/launcher_nes_binds.h"
#include "launcher/launcher_pad_binds.h"
#include "launcher/launcher_psx_binds.h"
#include "launcher/launcher_settings_file.h"
#include "launcher/launcher_window_file.h"

namespace {

using namespace TrelvanV4;

// The settings are reached through the rows of kSettings, which give byte offsets into the two C
// structs, so a row added to that table is checked here without further code. Offers and starting
// values must be in place before the load, since the range check afterwards covers every numeric
// row, including those the file never mentions.
void config_ini(const std::string& path) {
  RiravuLauncherCConfig config{};
  config.system_name = "SUPER NINTENDO";
  config.config_path = path.c_str();
  RiravuLauncherCSettings settings{};
  // Offsets count bytes, hence the unsigned char pointers; values go in and out through memcpy,
  // which needs neither alignment nor a matching type at that address.
  auto* c = reinterpret_cast<unsigned char*>(&config);
  auto* s = reinterpret_cast<unsigned char*>(&settings);
  const s32 offered = 1;
  for (const LauncherSettingRow& row : kSettings) {
    // Each setting that depends on an offer is switched on, so the load treats it as one the host
    // has.
    if (row.offer != kNoOffer) std::memcpy(c + row.offer, &offered, sizeof offered);
    // Numeric fields start at their minimum, not zero: a row whose minimum is 1 would otherwise
    // fail the check below whenever the file lacks its key.
    if (row.kind != SETTING_TEXT) std::memcpy(s + row.field, &row.min, sizeof(s32));
  }
  launcher_settings_load(&settings, &config);
  for (const LauncherSettingRow& row : kSettings) {
    if (row.kind == SETTING_TEXT) {
      // The search stops at field_len, so a text that fills its field without a terminator is
      // reported instead of being read past.
      if (!std::memchr(s + row.field, 0, row.field_len)) fuzz_fail("a text setting without its end");
      continue;
    }
    s32 value;
    std::memcpy(&value, s + row.field, sizeof value);
    if (value < row.min || value > row.max) fuzz_fail("a setting outside its range");
  }
  // The hotkey labels of its [KeyMap] section, each kept within its label.
  static LauncherModel* model = new LauncherModel();
  // The hotkey loader gets its file through this global, which only borrows the string's buffer.
  // It is cleared right after the load so that it does not point at freed memory once the path is
  // gone.
  g_launcher_config_path = path.c_str();
  launcher_hotkeys_load(model);
  g_launcher_config_path = nullptr;
  for (const auto& label : model->hotkey_label) {
    if (!std::memchr(label, 0, sizeof label)) fuzz_fail("a hotkey label without its end");
  }
  std::string value;
  for (const char* key : {"Controls", "WindowScale", "Shader"}) {
    // The value is looked at only when the read succeeds; after a failed one the string may still
    // hold the previous key's text.
    if (launcher_ini_kv_read(path.c_str(), "KeyMap", key, &value) &&
        value.find_first_of("\r\n") != std::string::npos) {
      fuzz_fail("a key's value spans lines");
    }
  }
}

// Both sizes start at -1 so that the two outcomes can be told apart: an accepted file must bring
// each into the range, and a refused one must leave both at -1, even if it held one good number.
void window_ini(const std::string& path) {
  int width = -1, height = -1;
  if (launcher_window_file_read(path, &width, &height)) {
    if (width < kLauncherWindowSizeMin || width > kLauncherWindowSizeMax || height < kLauncherWindowSizeMin ||
        height > kLauncherWindowSizeMax) {
      fuzz_fail("a window size outside its range");
    }
  } else if (width != -1 || height != -1) {
    fuzz_fail("a refused file changed the size");
  }
}

void moderation_ini(const std::string& path) {
  // The loader takes the folder, not the file, so the name written there has to be exactly
  // moderation.ini.
  riravu_moderation_load(std::filesystem::path(path).parent_path().c_str());
  const int count = riravu_moderation_count();
  if (count < 0 || count > RIRAVU_MODERATION_CAPACITY) fuzz_fail("more entries than the list holds");
  for (int i = 0; i < count; ++i) {
    char id[RIRAVU_MODERATION_ID_BYTES], name[RIRAVU_MODERATION_NAME_BYTES];
    int level = 0;
    // Every index below the count must yield an entry; a failure here means the count and the list
    // disagree.
    if (!riravu_moderation_get(i, id, sizeof id, name, sizeof name, &level)) fuzz_fail("a counted entry missing");
    if (level != RIRAVU_MODERATION_IGNORED && level != RIRAVU_MODERATION_BLOCKED) fuzz_fail("an unknown level");
    // Zero stands for an id that is not listed. Looking up the id just copied out also shows that
    // it came through its buffer whole enough to be found again.
    if (riravu_moderation_level(id) == 0) fuzz_fail("an entry read is not found by its id");
  }
  // The text is not compared with anything; the call is made so that joining the blocked entries
  // runs against a buffer of fixed size.
  char blocked[4096];
  riravu_moderation_blocked_list(blocked, sizeof blocked);
}

// One body serves three consoles, with the spec telling them apart. Init goes first, and the later
// calls name the same spec and path, so they ask about the file just set up.
void pad_profiles(const RuiPadBindSpec& spec, const std::string& path) {
  rui_pad_binds_init(&spec, path.c_str());
  const int known = rui_pad_binds_known_count(&spec, path.c_str());
  if (known < 0 || known > RUI_PAD_MAX_DEVICES) fuzz_fail("more pads than the store holds");
  for (int i = 0; i < known; ++i) {
    char guid[RUI_PAD_GUID_BYTES] = {}, name[RUI_PAD_NAME_BYTES] = {};
    // An entry that cannot be fetched is passed over, unlike in moderation_ini, where it counts as
    // a failure.
    if (!rui_pad_binds_known_at(&spec, path.c_str(), i, guid, sizeof guid, name, sizeof name)) continue;
    if (!rui_pad_binds_guid_ok(guid)) fuzz_fail("a pad kept under a GUID it could not write back");
    const int deadzone = rui_pad_binds_deadzone(&spec, path.c_str(), guid);
    if (deadzone < 0 || deadzone > 100) fuzz_fail("a deadzone outside 0..100");
    // The bound is the shared maximum rather than a count taken from the spec, so labels are asked
    // for across the whole index range.
    for (int b = 0; b < RUI_PAD_MAX_BUTTONS; ++b) {
      char label[RUI_PAD_TOKEN_BYTES];
      rui_pad_binds_label(&spec, path.c_str(), guid, b, label, sizeof label);
    }
  }
}

// Each case sets up one console's table from the file and then reads a binding or two back. The
// results are dropped: what is exercised is the parsing and the lookup. The pick is the constant
// given in kReaders, and anything above 4 lands in the default case.
void keyboard_tables(const std::string& path, int pick) {
  const char* p = path.c_str();
  switch (pick) {
    case 0:
      rui_psx_binds_init(p);
      for (int player = 0; player < 2; ++player) rui_psx_binds_get_slot(p, player, 0, 1);
      break;
    case 1:
      rui_gb_binds_init(p);
      rui_gb_binds_get_slot(p, 0, 1);
      break;
    case 2:
      rui_nes_binds_init(p);
      rui_nes_binds_get(p, 0, 0);
      break;
    case 3: {
      rui_genesis_binds_init(p);
      int type = 0, index = 0, direction = 0;
      rui_genesis_binds_get_pad(p, 0, 0, &type, &index, &direction);
      break;
    }
    case 4: {
      rui_n64_binds_init(p);
      s32 type = 0, value = 0;
      rui_n64_binds_get(p, 0, 0, 1, &type, &value);
      break;
    }
    default:
      zevidivo_keybinds_init(p);
      zevidivo_keybinds_get_button(0, 0);
      break;
  }
}

// The reader is a plain function pointer, so a lambda in the table cannot capture anything; its
// pick or pad spec is written into its body.
struct Reader {
  const char* file;
  void (*read)(const std::string& path);
};

// The position in this table is part of the input format: the first byte of every seed and saved
// input selects a row by index. A row put in the middle would make existing inputs run against
// another reader, so new ones belong at the end, although a changed count also shifts bytes that
// wrap.
const Reader kReaders[] = {
    {"config.ini", config_ini},
    {"launcher-window.ini", window_ini},
    {"moderation.ini", moderation_ini},
    {"psx_keys.ini", [](const std::string& p) { keyboard_tables(p, 0); }},
    {"gb_keys.ini", [](const std::string& p) { keyboard_tables(p, 1); }},
    {"nes_keys.ini", [](const std::string& p) { keyboard_tables(p, 2); }},
    {"genesis_keys.ini", [](const std::string& p) { keyboard_tables(p, 3); }},
    {"n64_keys.ini", [](const std::string& p) { keyboard_tables(p, 4); }},
    {"keybinds.ini", [](const std::string& p) { keyboard_tables(p, 5); }},
    {"psx_pads.ini", [](const std::string& p) { pad_profiles(kPsxPadSpec, p); }},
    {"snes_pads.ini", [](const std::string& p) { pad_profiles(kSnesPadSpec, p); }},
    {"n64_pads.ini", [](const std::string& p) { pad_profiles(kN64PadSpec, p); }},
};
constexpr size_t kReaderCount = sizeof kReaders / sizeof kReaders[0];

// The index must fit the one byte it is stored in. With a value below the table's length the
// modulo in the target leaves it as it is, so seed(2, ...) reaches moderation.ini.
std::vector<uint8_t> seed(size_t reader, const std::string& text) {
  std::vector<uint8_t> v{uint8_t(reader)};
  v.insert(v.end(), text.begin(), text.end());
  return v;
}

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
  // Shared by the three pad readers, rows 9 to 11. It describes the pad abc in two ways, through
  // prefixed keys such as abc.up under [mapping] and through a section of its own.
  const std::string pads = "[gamepads]\nabc = Pad One\ndef = First\n\n[mapping]\nabc.up = b11\nabc.cross = a0-\n"
                           "[abc]\nname = Pad One\ncustom = 1\ndeadzone = 15\nup = b11\n";
  return {
      {"config", seed(0, "; notes\n[Graphics]\nWindowScale = 8\nFullscreen=2\nShader = crt\nVSync = 3\n"
                         "OutputMethod = 9\n[Sound]\nMsu1Enabled = true\nMsu1Dir = /music\n[Rewind]\nDepth = 601\n"
                         "[KeyMap]\nControls = A\nFullscreen = Alt+Return # full\nPause = none\nReset =\n")},
      {"window", seed(1, "# Launcher dimensions in logical UI units.\nlogical_width=1100\nlogical_height=16384 \n")},
      {"moderation", seed(2, "; comment\noutside = skipped\n[ignored]\nacc-1001 = Quiet One\n\tboth = First   \r\n"
                             "noname\n = empty id\n[blocked]\nacc-2002 = Loud  Name\n[other]\nhidden = x\n")},
      {"psx_keys", seed(3, "cross = Q\n[player1]\nup = W\ncross = Left Shift\n[player2]\nl1 = None\n[player6]\nx=Q\n")},
      {"gb_keys", seed(4, "# prefs\r\nvolume=7\r\n  keyboard.up.0 \t= key:9\r\nkeyboard.down.1=key:82\n"
                          "keyboard.a.0=none\n")},
      // Every camera key present: a file without them gains them, one rewrite each.
      {"nes_keys", seed(5, "[player1]\na = Q\n[zappers]\nmouse = false\n[player2]\nturbo = Q\nb Q\n[camera]\n"
                           "look_up = Q\nlook_down = None\nlook_left = A\nlook_right = D\nroll_left = Z\n"
                           "roll_right = X\nzoom_in = Keypad +\nzoom_out = Keypad -\nsprite_smaller = 1\n"
                           "sprite_larger = 3\nreset = 5\ntoggle = 0\n")},
      {"genesis_keys", seed(6, "[input.p1]\nkey.a = 5\nkey.Mode=6\n#key.Up = 7\n[Input.p2]\nkey.Up = 9\npad.B = b3\n")},
      {"n64_keys", seed(7, "kb.Z.0=key:44\nkb.Z.1=key:4\npad.A.0=joyaxis-:7\npad.B.0=button:255\nkb.A.0=key:511\r\n")},
      {"keybinds",
       seed(8, "[player1]\n  A = lshift  \nx=\ny = enter\nturbo = Q\nl\n; r = Q\n[player2]\nl3 = Mouse1\n")},
      {"psx_pads", seed(9, pads)},
      {"snes_pads", seed(10, pads)},
      {"n64_pads", seed(11, pads)},
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without a first byte no reader can be picked. A single byte is enough, and gives that reader
  // an empty file.
  if (size == 0) return 0;
  // The modulo makes every byte usable: with 12 rows, 14 picks row 2, the same as the byte 2.
  const Reader& reader = kReaders[data[0] % kReaderCount];
  // Each file in a folder of its own: moderation.ini is found by its folder.
  static const bool made = [] {
    std::error_code ec;
    for (const Reader& r : kReaders) std::filesystem::create_directories(fuzz_scratch_dir() + "/" + r.file + ".d", ec);
    return !ec;
  }();
  if (!made) fuzz_fail("no folders for the files");
  // For row 0 this is config.ini.d/config.ini. The folder has to exist already, because
  // fuzz_write_file opens the file without creating any.
  const std::string name = std::string(reader.file) + ".d/" + reader.file;
  // The old file is removed before the new one is written, so anything a reader wrote into it
  // during an earlier run does not reach this one.
  reader.read(fuzz_write_file(name, data + 1, size - 1));
  return 0;
}
