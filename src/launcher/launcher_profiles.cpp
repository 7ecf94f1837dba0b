// The console profiles of the launcher library. Only psx runs in this
// program; the others belong to the console-generic launcher and are kept so
// a host naming another console gets that console's layout.
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_sidecars.h"

namespace TrelvanV4 {

// The bound fixes the length: more names than kLauncherNamedViews would not compile, and fewer
// would leave null pointers at the end.
const char* const kViewNames[kLauncherNamedViews] = {"Dashboard", "Settings", "Controller", "Netplay",
                                                     "Mods",      "Assist Tools", "Credits", "Lobby"};

// Each number equals the entry's position, 0 for Up to 23 for R-Stick Right. Keep both in step
// when entries are added or moved.
const LauncherPadButton kPsxPadButtons[kPsxPadButtonCount] = {
    {"Up", 0},           {"Down", 1},           {"Left", 2},          {"Right", 3},         {"Triangle", 4},
    {"Circle", 5},       {"Cross", 6},          {"Square", 7},        {"L1", 8},            {"L2", 9},
    {"R1", 10},          {"R2", 11},            {"L3", 12},           {"R3", 13},           {"Start", 14},
    {"Select", 15},      {"L-Stick Up", 16},    {"L-Stick Down", 17}, {"L-Stick Left", 18}, {"L-Stick Right", 19},
    {"R-Stick Up", 20},  {"R-Stick Down", 21},  {"R-Stick Left", 22}, {"R-Stick Right", 23},
};

namespace {

// Hotkeys a psx player sees: Fullscreen, Fast-forward, Volume up and down,
// the FPS readout, Rewind, the save-states menu and the fast-forward toggle.
// Each bit is the hotkey's index in the launcher's list of eighteen.
enum : s32 {
  HK_FULLSCREEN = 1 << 0,
  HK_FAST_FORWARD = 1 << 4,
  HK_VOLUME_UP = 1 << 7,
  HK_VOLUME_DOWN = 1 << 8,
  HK_FPS = 1 << 9,
  HK_REWIND = 1 << 14,
  HK_SAVE_STATES = 1 << 15,
  HK_FAST_FORWARD_TOGGLE = 1 << 17,
};

// The psx profile takes its panel counts from these arrays, so adding or removing an entry needs
// no other edit here.
const char* const kPsxDashboard[] = {"game", "controller", "save"};
const char* const kPsxSettings[] = {"video", "audio", "input", "system", "hotkeys"};
const char* const kPsxController[] = {"controller_config"};
const char* const kPsxPatterns[] = {"*.cue", "*.bin", "*.car", "*.chd"};

// Shared by the SNES, DS, smsgg and vb profiles, so an edit here changes the buttons of all four.
const LauncherPadButton kSnesButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3},  {"A", 4},       {"B", 5},
                                          {"X", 6},  {"Y", 7},    {"L", 8},    {"R", 9},      {"Start", 10}, {"Select", 11}};
const LauncherPadButton kN64Buttons[] = {{"Up", 0},       {"Down", 1},     {"Left", 2},     {"Right", 3},
                                         {"A", 4},        {"B", 5},        {"Z", 6},        {"L", 7},
                                         {"R", 8},        {"Start", 9},    {"C-Up", 10},    {"C-Down", 11},
                                         {"C-Left", 12},  {"C-Right", 13}, {"Stick Up", 14}, {"Stick Down", 15},
                                         {"Stick Left", 16}, {"Stick Right", 17}};
const LauncherPadButton kGenesisButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3},  {"A", 4},     {"B", 5},
                                             {"C", 6},  {"X", 7},    {"Y", 8},    {"Z", 9},      {"Start", 10}, {"Mode", 11}};
const LauncherPadButton kGbaButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},
                                         {"B", 5},  {"L", 6},    {"R", 7},    {"Start", 8}, {"Select", 9}};
// Shared by the NES, GBC and GB profiles.
const LauncherPadButton kEightButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3},
                                           {"A", 4},  {"B", 5},    {"Start", 6}, {"Select", 7}};

// Holds button numbers from kSnesButtons rather than names: A, B, X, Y, then L, R, Start, Select,
// then the four directions. Its 12 entries match the 3 rows by 4 columns set in the profile.
const s32 kSnesBindOrder[] = {4, 5, 6, 7, 8, 9, 10, 11, 0, 1, 2, 3};
// Numbers from kN64Buttons: 4 to 13 are the face, shoulder, Start and C buttons, then come the
// directions 0 to 3 and the stick 14 to 17. The 18 entries match 3 rows by 6 columns.
const s32 kN64BindOrder[] = {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0, 1, 2, 3, 14, 15, 16, 17};
const LauncherPadMode kGenesisPadModes[] = {{1, 8, "3 buttons", nullptr}, {2, 12, "6 buttons", nullptr}};
const char* const kGbaScreens[] = {"Raw", "LCD", "Backlit", "Color-corrected", "Retro"};
// Used by both the GBC and the GB profile.
const char* const kGbScreens[] = {"Raw", "DMG", "Pocket", "Light", "LCD", "Backlit", "Retro"};
const char* const kNesRenderers[] = {"Software", "OpenGL"};
const char* const kNdsRenderers[] = {"Software", "OpenGL"};
const char* const kSnesPatterns[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};
const char* const kN64Patterns[] = {"*.z64", "*.n64", "*.v64"};
const char* const kGenesisPatterns[] = {"*.md", "*.gen", "*.bin"};
const char* const kGbaPatterns[] = {"*.gba"};
const char* const kNesPatterns[] = {"*.nes"};
const char* const kGbcPatterns[] = {"*.gbc"};
const char* const kGbPatterns[] = {"*.gb"};
const char* const kNdsPatterns[] = {"*.nds"};

// Takes the array by reference, so the count follows the table and passing a plain pointer fails
// to compile.
template <size_t N, typename T>
constexpr s32 count_of(const T (&)[N]) {
  return s32(N);
}

// A cartridge profile: a ROM, no host verification, the default panels.
constexpr LauncherSystemProfile cartridge(const char* id, const char* name, const LauncherPadButton* buttons,
                                          s32 button_count, s32 max_players) {
  // Value-initialised, so the fields not assigned below hold defined values instead of leftovers,
  // and callers need to set only what differs.
  LauncherSystemProfile p{};
  p.id = id;
  p.system_name = name;
  p.theme_id = id;
  p.media_noun = "ROM";
  p.pad_buttons = buttons;
  p.pad_button_count = button_count;
  p.max_players = max_players;
  p.capture_kind = 1;
  p.save_kind = 1;
  p.save_slots = 1;
  return p;
}

// Stores the address of the patterns, not a copy, so the array must live as long as the profile.
// The tables above have static storage and meet this. The count comes from the array's type.
template <size_t N>
void media(LauncherSystemProfile& p, const char* const (&patterns)[N], const char* desc) {
  p.media_patterns = patterns;
  p.media_pattern_count = s32(N);
  p.media_pattern_desc = desc;
}

// A profile given screen kinds here replaces the built-in Raw, CRT, Composite and Trinitron list
// when the settings screen cycles or names them.
template <size_t N>
void screens(LauncherSystemProfile& p, const char* const (&kinds)[N]) {
  p.screen_kinds = kinds;
  p.screen_kind_count = s32(N);
}

// These labels are a fallback: the settings code uses them only when the host gives neither
// renderer ids nor renderer labels, and only when there are at least two.
template <size_t N>
void renderers(LauncherSystemProfile& p, const char* const (&labels)[N]) {
  p.renderer_labels = labels;
  p.renderer_label_count = s32(N);
}

// Takes the profile by value, lets edit change that copy and returns it, so a const profile can be
// a base plus its differences in one expression.
template <typename F>
LauncherSystemProfile with(LauncherSystemProfile p, F edit) {
  edit(p);
  return p;
}

}  // namespace

// Built by a lambda called on the spot, which allows loops and helper calls while the result stays
// const. The helpers are not constexpr, so static initialisers in other source files must not rely
// on this object being filled already.
const LauncherSystemProfile kSystemProfilePsx = [] {
  LauncherSystemProfile p{};
  p.id = "psx";
  p.system_name = "PLAYSTATION";
  p.theme_id = "psx";
  p.media_noun = "Disc";
  p.pad_buttons = kPsxPadButtons;
  p.pad_button_count = kPsxPadButtonCount;
  p.pad_image = "pad.tga";
  p.pad_image_analog = "pad_analog.tga";
  p.pad_image_digital = "pad_digital.tga";
  p.max_players = 8;
  p.flag_a = 1;
  p.capture_kind = 2;
  p.save_kind = 2;
  p.save_slots = 2;
  // Entries 0, 1, 3 and 4 are off and the other thirteen are on. The bound is
  // kProfileCapabilityFlags: a smaller value would not compile, and a larger one would leave the
  // added flags at 0.
  const s32 caps[kProfileCapabilityFlags] = {0, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  for (int i = 0; i < kProfileCapabilityFlags; ++i) p.capabilities[i] = caps[i];
  p.flag_c = 1;
  p.verify_required = 1;
  // Sets bits 0, 4, 7, 8, 9, 14, 15 and 17, which makes 181137. A hotkey whose bit is missing here
  // is not among those a psx player sees.
  p.hotkey_mask = HK_FULLSCREEN | HK_FAST_FORWARD | HK_VOLUME_UP | HK_VOLUME_DOWN | HK_FPS | HK_REWIND |
                  HK_SAVE_STATES | HK_FAST_FORWARD_TOGGLE;
  p.dashboard_panels = kPsxDashboard;
  p.dashboard_panel_count = count_of(kPsxDashboard);
  p.settings_panels = kPsxSettings;
  p.settings_panel_count = count_of(kPsxSettings);
  p.controller_panels = kPsxController;
  p.controller_panel_count = count_of(kPsxController);
  media(p, kPsxPatterns, "PlayStation disc images (*.cue, *.bin, *.car, *.chd)");
  p.brand_image = "brand_psx.tga";
  return p;
}();

const LauncherSystemProfile kSystemProfileSnes =
    with(cartridge("snes", "SUPER NINTENDO", kSnesButtons, count_of(kSnesButtons), 2), [](auto& p) {
      // No length is stored beside the order, so rows times columns has to agree with the table: 3
      // * 4 = 12 entries.
      p.bind_order = kSnesBindOrder;
      p.bind_rows = 3;
      p.bind_cols = 4;
      media(p, kSnesPatterns, "SNES ROMs (*.sfc, *.smc, *.fig, *.swc)");
    });
const LauncherSystemProfile kSystemProfileN64 =
    with(cartridge("n64", "NINTENDO 64", kN64Buttons, count_of(kN64Buttons), 4), [](auto& p) {
      p.paks_follow_players = 1;
      // As for the SNES, order, rows and columns change together: 3 * 6 = 18 entries.
      p.bind_order = kN64BindOrder;
      p.bind_rows = 3;
      p.bind_cols = 6;
      p.wordmark_image = "wordmark_n64.tga";
      media(p, kN64Patterns, "N64 ROMs (*.z64, *.n64, *.v64)");
    });
const LauncherSystemProfile kSystemProfileGenesis =
    with(cartridge("genesis", "SEGA GENESIS", kGenesisButtons, count_of(kGenesisButtons), 4), [](auto& p) {
      p.pad_modes = kGenesisPadModes;
      p.pad_mode_count = count_of(kGenesisPadModes);
      // The only profile here that sets this flag; without it launcher_model_ws_cells_delta leaves
      // the cell count alone.
      p.ws_cells_offered = 1;
      media(p, kGenesisPatterns, "Genesis ROMs (*.md, *.gen, *.bin)");
    });
const LauncherSystemProfile kSystemProfileGba =
    with(cartridge("gba", "GAME BOY ADVANCE", kGbaButtons, count_of(kGbaButtons), 1), [](auto& p) {
      // Gives this console five screen kinds, so cycling wraps after the fifth, "Retro".
      screens(p, kGbaScreens);
      media(p, kGbaPatterns, "GBA ROMs (*.gba)");
    });
const LauncherSystemProfile kSystemProfileNes =
    with(cartridge("nes", "NINTENDO ENTERTAINMENT SYSTEM", kEightButtons, count_of(kEightButtons), 4), [](auto& p) {
      renderers(p, kNesRenderers);
      media(p, kNesPatterns, "NES ROMs (*.nes)");
    });
const LauncherSystemProfile kSystemProfileGbc =
    with(cartridge("gbc", "GAME BOY COLOR", kEightButtons, count_of(kEightButtons), 1), [](auto& p) {
      screens(p, kGbScreens);
      media(p, kGbcPatterns, "GBC ROMs (*.gbc)");
    });
const LauncherSystemProfile kSystemProfileGb =
    with(cartridge("gb", "GAME BOY", kEightButtons, count_of(kEightButtons), 1), [](auto& p) {
      screens(p, kGbScreens);
      media(p, kGbPatterns, "GB ROMs (*.gb)");
    });
const LauncherSystemProfile kSystemProfileNds =
    with(cartridge("nds", "NINTENDO DS", kSnesButtons, count_of(kSnesButtons), 1), [](auto& p) {
      renderers(p, kNdsRenderers);
      media(p, kNdsPatterns, "DS ROMs (*.nds)");
    });
const LauncherSystemProfile kSystemProfile_smsgg =
    cartridge("smsgg", "MASTER SYSTEM", kSnesButtons, count_of(kSnesButtons), 2);
const LauncherSystemProfile kSystemProfile_vb =
    cartridge("vb", "VIRTUAL BOY", kSnesButtons, count_of(kSnesButtons), 2);

// Finds a profile by going through a table of display names in order and returning the first
// match. The table holds names such as "SUPER NINTENDO", not ids such as "snes". A null or
// unlisted name gives null, which the caller has to handle.
const LauncherSystemProfile* launcher_profile_for_name(const char* name) {
  if (!name) return nullptr;
  struct Alias {
    const char* name;
    const LauncherSystemProfile* profile;
  };
  // Several names may lead to one profile: two reach Genesis and four reach NES. Each profile's
  // own system_name is listed, so a new profile needs an entry here to be found.
  static const Alias kAliases[] = {
      {"PLAYSTATION", &kSystemProfilePsx},
      {"SUPER NINTENDO", &kSystemProfileSnes},
      {"GENESIS", &kSystemProfileGenesis},
      {"SEGA GENESIS", &kSystemProfileGenesis},
      {"GAME BOY ADVANCE", &kSystemProfileGba},
      {"NINTENDO 64", &kSystemProfileN64},
      {"NINTENDO ENTERTAINMENT SYSTEM", &kSystemProfileNes},
      {"NINTENDO", &kSystemProfileNes},
      {"FAMICOM", &kSystemProfileNes},
      {"FAMICOM DISK SYSTEM", &kSystemProfileNes},
      {"GAME BOY COLOR", &kSystemProfileGbc},
      {"GAME BOY", &kSystemProfileGb},
      {"NINTENDO DS", &kSystemProfileNds},
      {"MASTER SYSTEM", &kSystemProfile_smsgg},
      {"VIRTUAL BOY", &kSystemProfile_vb},
  };
  for (const Alias& a : kAliases)
    if (lps_streq_ci(name, a.name)) return a.profile;
  return nullptr;
}

}  // namespace TrelvanV4
