// Pad configuration: input.ini files as small fixtures (SDL2 initialised under
// the dummy video driver so SDL's own controller names resolve), the default
// text written for a missing file, and the two player slots opening real SDL
// virtual game controllers and presenting themselves to the serial port.
#include "frontend/input/pad_config.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "devices/sio.h"
#include "frontend/host_events.h"
#include "frontend/input/controller_sources.h"
#include "frontend/input/keybinds.h"
#include "frontend/input/pad_sampler.h"
#include "host/controller_policy.h"
#include "host/startup_settings.h"
#include "support/bounded_child.h"
#include "support/not_a_file.h"
#include "support/temp_dir.h"
#include "support/virtual_controller.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using Sources = std::vector<PsxButtonSource>;
constexpr u32 kBtn = kPadSourceButton, kPos = kPadSourceAxisPositive, kNeg = kPadSourceAxisNegative;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string show(const Sources& s) {
  std::string t;
  for (const PsxButtonSource& x : s) t += "{" + std::to_string(x.kind) + "," + std::to_string(x.index) + "}";
  return t;
}

const Sources& sources_of(const PsxPadMap& map, const char* control) {
  for (const PsxButtonMap& c : map)
    if (std::strcmp(c.name, control) == 0) return c.sources;
  ADD_FAILURE() << "no control " << control;
  static const Sources none;
  return none;
}

class PadConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    g_pad_deadzone = 3277;
  }
  void TearDown() override { SDL_Quit(); }
  // Loads `text` as the folder's input.ini; keybinds.ini lands beside it.
  void load(const std::string& text) {
    std::ofstream(dir_.str("input.ini"), std::ios::binary) << text;
    load_quietly();
  }
  void load_quietly() {
    testing::internal::CaptureStdout();
    load_input_config(argv0().c_str());
    testing::internal::GetCapturedStdout();
  }
  std::string argv0() const { return dir_.str("skarvel"); }
  test_support::TempDir dir_{"skarvel-padcfg"};
};

// The 24 controls of the default map: name, pad bit and the d-pad bit a
// left-stick direction mirrors, in the map's order.
TEST(PadDefaultMap, TwentyFourControlsInOrder) {
  struct Row {
    const char* name;
    u16 mask, mirrors;
  };
  const Row rows[kPadControls] = {
      {"up", 0x0010, 0},      {"down", 0x0040, 0},     {"left", 0x0080, 0},        {"right", 0x0020, 0},
      {"cross", 0x4000, 0},   {"circle", 0x2000, 0},   {"square", 0x8000, 0},      {"triangle", 0x1000, 0},
      {"l1", 0x0400, 0},      {"r1", 0x0800, 0},       {"l2", 0x0100, 0},          {"r2", 0x0200, 0},
      {"l3", 0x0002, 0},      {"r3", 0x0004, 0},       {"start", 0x0008, 0},       {"select", 0x0001, 0},
      {"ls_up", 0, 0x0010},   {"ls_down", 0, 0x0040},  {"ls_left", 0, 0x0080},     {"ls_right", 0, 0x0020},
      {"rs_up", 0, 0},        {"rs_down", 0, 0},       {"rs_left", 0, 0},          {"rs_right", 0, 0},
  };
  ASSERT_EQ(g_default_pad_map.size(), size_t(kPadControls));
  for (u32 i = 0; i < kPadControls; ++i) {
    const PsxButtonMap& c = g_default_pad_map[i];
    EXPECT_STREQ(c.name, rows[i].name) << i;
    EXPECT_EQ(c.mask, rows[i].mask) << rows[i].name;
    EXPECT_EQ(c.digital_alias, rows[i].mirrors) << rows[i].name;
  }
}

TEST_F(PadConfig, SourceListsAsATable) {
  struct Row {
    const char* text;
    Sources want;
  } rows[] = {
      {"a, rightshoulder", {{kBtn, 0}, {kBtn, 10}}},
      {"A , RB,l1", {{kBtn, 0}, {kBtn, 10}, {kBtn, 9}}},
      {"a,a", {{kBtn, 0}, {kBtn, 0}}},  // duplicates kept
      {"none", {}},
      {"disabled", {}},
      {"", {}},
      {" , ,", {}},
      {"a,,b", {{kBtn, 0}, {kBtn, 1}}},
      {"a+", {{kBtn, 0}}},  // buttons ignore the sign
      {"x-", {{kBtn, 2}}},
      {"view, select, back", {{kBtn, 4}, {kBtn, 4}, {kBtn, 4}}},
      {"guide,menu,start,leftstick,rightstick", {{kBtn, 5}, {kBtn, 6}, {kBtn, 6}, {kBtn, 7}, {kBtn, 8}}},
      {"dpadup,dpdown,dpadleft,dpright", {{kBtn, 11}, {kBtn, 12}, {kBtn, 13}, {kBtn, 14}}},
      {"lefttrigger", {{kPos, 4}}},
      {"lefttrigger+", {{kPos, 4}}},
      {"lefttrigger-", {{kNeg, 4}}},
      {"rt, r2-, lt", {{kPos, 5}, {kNeg, 5}, {kPos, 4}}},
      {"leftx", {}},  // a stick axis needs a direction
      {"leftx-", {{kNeg, 0}}},
      {"lefty+, rightx-, righty-", {{kPos, 1}, {kNeg, 2}, {kNeg, 3}}},
      {"lsup, lsdown-, lsleft+, lsright", {{kNeg, 1}, {kPos, 1}, {kNeg, 0}, {kPos, 0}}},  // fixed directions
      {"rsup,rsdown,rsleft,rsright", {{kNeg, 3}, {kPos, 3}, {kNeg, 2}, {kPos, 2}}},
      {"misc1, paddle1, touchpad", {{kBtn, 15}, {kBtn, 16}, {kBtn, 20}}},  // SDL's own names
      {"+rightx", {{kPos, 2}}},  // SDL's axis name with a leading sign
      {"a-+", {}},               // the sign follows a sign: kept, unknown
      {"+", {}},
      {"-", {}},
      {"foo, b", {{kBtn, 1}}},
  };
  for (const Row& r : rows) EXPECT_EQ(show(parse_source_list(r.text)), show(r.want)) << "'" << r.text << "'";
}

TEST_F(PadConfig, MissingFileIsWrittenAsTheGoldenTextAndReadsBack) {
  load_quietly();
  EXPECT_EQ(slurp(dir_.str("input.ini")), slurp(test_paths::source_dir() + "/frontend/input/input_default.ini"));
  EXPECT_TRUE(fs::exists(dir_.str("keybinds.ini")));  // keyboard bindings beside it
  for (const fs::directory_entry& e : fs::directory_iterator(dir_.path()))
    EXPECT_TRUE(e.path().filename() == "input.ini" || e.path().filename() == "keybinds.ini") << e.path();
  const PsxPadMap written = g_default_pad_map;
  apply_sources_to_map("cross", "y");
  load_quietly();  // the written file gives the same map
  for (u32 i = 0; i < kPadControls; ++i)
    EXPECT_EQ(show(g_default_pad_map[i].sources), show(written[i].sources)) << g_default_pad_map[i].name;
  EXPECT_EQ(show(sources_of(written, "cross")), show({{kBtn, 0}}));
  EXPECT_EQ(show(sources_of(written, "ls_left")), show({{kNeg, 0}}));
  EXPECT_EQ(show(sources_of(written, "l2")), show({{kPos, 4}}));
  EXPECT_TRUE(g_device_pad_maps.empty());
  EXPECT_EQ(g_pad_deadzone, 3277);
}

TEST_F(PadConfig, MappingFilesAsATable) {
  struct Row {
    const char* text;
    const char* device;  // null: the default map
    const char* control;
    Sources want;
  } rows[] = {
      {"[mapping]\ncross = a, rightshoulder\n", nullptr, "cross", {{kBtn, 0}, {kBtn, 10}}},
      {"[mapping]\ncross = none\n", nullptr, "cross", {}},
      {"[mapping]\ncross =\n", nullptr, "cross", {}},
      {"[mapping]\ncross = b\n", nullptr, "circle", {{kBtn, 1}}},  // others keep their defaults
      {"[mapping]\nl2 = lefttrigger-\n", nullptr, "l2", {{kNeg, 4}}},
      {"[mapping]\nls_left = leftx\n", nullptr, "ls_left", {}},
      {"[mapping]\nls_right = leftx-\n", nullptr, "ls_right", {{kNeg, 0}}},
      {"[ MAPPING ]\n  CROSS = B  \n", nullptr, "cross", {{kBtn, 1}}},
      {"\xEF\xBB\xBF[mapping]\r\ncross = b\r\n", nullptr, "cross", {{kBtn, 1}}},  // an editor's mark, CRLF
      {"[mapping]\ncross = a # b\n", nullptr, "cross", {{kBtn, 0}}},
      {"[mapping]\ncross = a ; b\n", nullptr, "cross", {{kBtn, 0}}},
      {"[mapping] ; defaults\ncross = y\n", nullptr, "cross", {{kBtn, 3}}},
      {"[mapping]\ncross b\n", nullptr, "cross", {{kBtn, 0}}},  // no '='
      {"[mapping]\ncross = b = c\n", nullptr, "cross", {}},      // value "b = c"
      {"[mapping]\nbogus = b\n", nullptr, "cross", {{kBtn, 0}}},
      {"cross = b\n", nullptr, "cross", {{kBtn, 0}}},  // before any section
      {"[gamepads]\ncross = b\n", nullptr, "cross", {{kBtn, 0}}},
      {"[controller]\ncross = b\n", nullptr, "cross", {{kBtn, 0}}},
      {"[mapping.mapping.x]\ncross = b\n", nullptr, "cross", {{kBtn, 0}}},
      {"[mapping.]\ncross = b\n", nullptr, "cross", {{kBtn, 0}}},
      {"[Mapping.ABC]\ncross = b\n", "abc", "cross", {{kBtn, 1}}},
      {"[mapping.abc]\ncross = b\n", "abc", "circle", {{kBtn, 1}}},  // copied from the default map
      {"[mapping]\ncircle = y\n[mapping.abc]\n", "abc", "circle", {{kBtn, 3}}},
      {"[mapping.abc]\n[mapping]\ncircle = y\n", "abc", "circle", {{kBtn, 1}}},  // later lines miss it
      {"[mapping.abc]\n[mapping]\ncircle = y\n", nullptr, "circle", {{kBtn, 3}}},
      {"[mapping.abc]\ncross = b\n[mapping.abc]\ncircle = a\n", "abc", "cross", {{kBtn, 1}}},  // one map
      {"[mapping.abc]\ncross = b\n", nullptr, "cross", {{kBtn, 0}}},
  };
  for (const Row& r : rows) {
    load(r.text);
    const PsxPadMap* map = &g_default_pad_map;
    if (r.device) {
      const auto it = g_device_pad_maps.find(r.device);
      ASSERT_NE(it, g_device_pad_maps.end()) << r.text;
      map = &it->second;
    }
    EXPECT_EQ(show(sources_of(*map, r.control)), show(r.want)) << r.text;
  }
  load("[mapping.]\n[mapping.mapping.x]\n[Mapping.ABC]\n[mapping.Def]\n");
  EXPECT_EQ(g_device_pad_maps.size(), 2u);
  EXPECT_EQ(g_device_pad_maps.count("def"), 1u);
  load("[mapping]\n");  // every load starts over
  EXPECT_TRUE(g_device_pad_maps.empty());
}

TEST_F(PadConfig, DeadzoneAndEnabledValues) {
  struct Dz {
    const char* value;
    s32 want;
  } dz[] = {{"99999", 32767}, {"32767", 32767}, {"32768", 32767}, {"0", 0},   {"-1", 0},
            {"-5", 0},        {"x", 0},         {"", 0},         {"1200abc", 1200},
            {"99999999999999999999", 32767},  // far beyond int: clamped, not wrapped
            {"-99999999999999999999", 0}};
  for (const Dz& r : dz) {
    g_pad_deadzone = 1234;
    load(std::string("[controller]\ndeadzone = ") + r.value + "\n");
    EXPECT_EQ(g_pad_deadzone, r.want) << "'" << r.value << "'";
  }
  g_pad_deadzone = 1234;
  load("[mapping]\ndeadzone = 5\n");
  EXPECT_EQ(g_pad_deadzone, 1234);

  struct En {
    const char* lines;
    bool enabled;
  } en[] = {{"enabled = true", true},           {"enabled = OFF", false},
            {"enabled = no", false},            {"enabled = 0", false},
            {"enabled = maybe", true},          {"enabled = off\nenabled = maybe", false},
            {"enabled = off\nenabled = Yes", true}, {"enabled = 2", true}};
  for (const En& r : en) {
    load(std::string("[controller]\n") + r.lines + "\n[mapping.abc]\ncross = b\n");
    const Sources cross = r.enabled ? Sources{{kBtn, 0}} : Sources{};
    EXPECT_EQ(show(sources_of(g_default_pad_map, "cross")), show(cross)) << r.lines;
    EXPECT_EQ(show(sources_of(g_device_pad_maps.at("abc"), "cross")),
              show(r.enabled ? Sources{{kBtn, 1}} : Sources{}))
        << r.lines;
    if (!r.enabled) {
      for (const PsxButtonMap& c : g_default_pad_map) EXPECT_TRUE(c.sources.empty()) << c.name;
    }
  }
}

TEST_F(PadConfig, UnreadableOrUncreatableFileLeavesTheDefaults) {
  apply_sources_to_map("cross", "y");
  fs::create_directory(dir_.str("input.ini"));  // exists, cannot be read as a file
  load_quietly();
  EXPECT_EQ(show(sources_of(g_default_pad_map, "cross")), show({{kBtn, 0}}));
  EXPECT_TRUE(fs::is_directory(dir_.str("input.ini")));

  apply_sources_to_map("cross", "y");
  testing::internal::CaptureStdout();
  load_input_config((dir_.str() + "/no-such-folder/skarvel").c_str());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(show(sources_of(g_default_pad_map, "cross")), show({{kBtn, 0}}));
  EXPECT_FALSE(fs::exists(dir_.str("no-such-folder")));
}

// An input.ini that is a FIFO or a folder keeps the defaults, says why, and
// is left as it was; a FIFO never holds the open (a child with a bound).
TEST_F(PadConfig, InputFileThatIsNoFileIsRefusedWithoutWaiting) {
  const std::string path = dir_.str("input.ini");
  for (const test_support::NotAFile& c : test_support::not_a_file_cases()) {
    SCOPED_TRACE(c.kind);
    ASSERT_TRUE(c.make(path));
    const test_support::BoundedRun r = test_support::run_bounded([&](int out) {
      apply_sources_to_map("cross", "y");
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      load_input_config(argv0().c_str());
      testing::internal::GetCapturedStdout();
      test_support::child_say(out, testing::internal::GetCapturedStderr() + "|" +
                                       show(sources_of(g_default_pad_map, "cross")));
      return 0;
    });
    ASSERT_TRUE(r.ended) << "the open waited";
    EXPECT_EQ(r.output, "input.ini ignored: \"" + path + "\" is " + c.kind + ", not a file\n|" +
                            show({{kBtn, 0}}));
    EXPECT_TRUE(c.unchanged(path));
    fs::remove_all(path);
  }
}

// input.ini is read whole up to its cap: a file of exactly the cap is used,
// one byte more is refused like an unreadable file (the defaults stay).
TEST_F(PadConfig, InputFileSizeCap) {
  const std::string head = "[mapping]\ncross = b\n";
  struct Row {
    u64 size;
    bool used;
  } rows[] = {{head.size(), true}, {kInputIniMaxBytes, true}, {kInputIniMaxBytes + 1, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.size);
    std::string text = head;
    if (r.size > head.size()) text += ";" + std::string(r.size - head.size() - 2, 'x') + "\n";
    ASSERT_EQ(text.size(), r.size);
    apply_sources_to_map("cross", "y");
    testing::internal::CaptureStderr();
    load(text);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(show(sources_of(g_default_pad_map, "cross")), show({{kBtn, r.used ? 1u : 0u}}));
    EXPECT_EQ(err, r.used ? std::string()
                          : "input.ini ignored: \"" + dir_.str("input.ini") + "\" is larger than " +
                                std::to_string(kInputIniMaxBytes) + " bytes\n");
    EXPECT_EQ(fs::file_size(dir_.str("input.ini")), r.size);  // left as it was
  }
}

// input.ini of UTF-8 text with UTF-16 text or another marked file joined to
// it is no text the reader takes: the defaults stay, the reason is said and
// the file is left as it was.
TEST_F(PadConfig, InputFileOfTwoTextsJoinedIsRefused) {
  const std::string head = "[mapping]\ncross = b\n";
  struct Row {
    std::string text;
    const char* reason;
  } rows[] = {{head + std::string("\xFF\xFE[\0m\0]\0\n\0", 10), "text with a NUL byte past its start"},
              {head + "\xEF\xBB\xBF[mapping]\n", "text with a byte-order mark past its start"},
              {"\xEF\xBB\xBF" + head, nullptr}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.reason ? r.reason : "a leading mark");
    apply_sources_to_map("cross", "y");
    testing::internal::CaptureStderr();
    load(r.text);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(show(sources_of(g_default_pad_map, "cross")), show({{kBtn, r.reason ? 0u : 1u}}));
    EXPECT_EQ(err.rfind(r.reason ? "input.ini ignored: \"" + dir_.str("input.ini") + "\" is " + r.reason : "", 0), 0u)
        << err;
    if (!r.reason) EXPECT_EQ(err, "");
    EXPECT_EQ(slurp(dir_.str("input.ini")), r.text);
  }
}

// A value keeps at most kPadMaxSourcesPerControl sources; later ones are
// ignored, and tokens that name none do not use up the room.
TEST_F(PadConfig, SourcesPerControlCapacity) {
  auto list = [](u32 n, const char* token) {
    std::string t;
    for (u32 i = 0; i < n; ++i) t += std::string(i ? "," : "") + token;
    return t;
  };
  struct Row {
    std::string value;
    u32 kept;
    u32 last_index;  // button of the last source kept
  } rows[] = {
      {list(kPadMaxSourcesPerControl, "a"), kPadMaxSourcesPerControl, 0},
      {list(kPadMaxSourcesPerControl, "a") + ",b", kPadMaxSourcesPerControl, 0},
      {list(kPadMaxSourcesPerControl - 1, "a") + ",b", kPadMaxSourcesPerControl, 1},
      {"none,foo," + list(kPadMaxSourcesPerControl - 1, "a") + ",b", kPadMaxSourcesPerControl, 1},
      {list(kPadMaxSourcesPerControl * 100, "x"), kPadMaxSourcesPerControl, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value.substr(0, 40));
    load("[mapping]\ncross = " + r.value + "\n[mapping.abc]\ncircle = " + r.value + "\n");
    for (const Sources* got : {&sources_of(g_default_pad_map, "cross"),
                               &sources_of(g_device_pad_maps.at("abc"), "circle")}) {
      ASSERT_EQ(got->size(), size_t(r.kept));
      EXPECT_EQ(got->back().index, r.last_index);
    }
    EXPECT_EQ(parse_source_list(r.value).size(), size_t(r.kept));
  }
}

// At most kPadMaxDeviceMaps device maps: the section of one device more is
// ignored with its lines, while devices already kept still take their lines.
TEST_F(PadConfig, DeviceMapCapacity) {
  auto devices = [](u32 n) {
    std::string t;
    for (u32 i = 0; i < n; ++i) t += "[mapping.dev" + std::to_string(i) + "]\ncross = b\n";
    return t;
  };
  const std::string last = "dev" + std::to_string(kPadMaxDeviceMaps - 1);
  const std::string over = "dev" + std::to_string(kPadMaxDeviceMaps);
  struct Row {
    u32 sections;
    size_t maps;
  } rows[] = {{kPadMaxDeviceMaps, kPadMaxDeviceMaps}, {kPadMaxDeviceMaps + 1, kPadMaxDeviceMaps}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.sections);
    load(devices(r.sections) + "square = b\n[mapping.dev0]\ncircle = y\n");
    EXPECT_EQ(g_device_pad_maps.size(), r.maps);
    EXPECT_EQ(show(sources_of(g_device_pad_maps.at(last), "cross")), show({{kBtn, 1}}));
    EXPECT_EQ(g_device_pad_maps.count(over), 0u);
    // The trailing square line lands in the last kept map, or nowhere.
    EXPECT_EQ(show(sources_of(g_device_pad_maps.at(last), "square")),
              show({{kBtn, r.sections == kPadMaxDeviceMaps ? 1u : 2u}}));
    EXPECT_EQ(show(sources_of(g_default_pad_map, "square")), show({{kBtn, 2}}));
    EXPECT_EQ(show(sources_of(g_default_pad_map, "cross")), show({{kBtn, 0}}));
    EXPECT_EQ(show(sources_of(g_device_pad_maps.at("dev0"), "circle")), show({{kBtn, 3}}));
  }
}

TEST_F(PadConfig, MapForASlotFollowsItsGuid) {
  load("[mapping.0300abcd]\ncross = b\n");
  PlayerInput slot{};
  EXPECT_EQ(&controller_map_for(slot), &g_default_pad_map);  // empty GUID
  std::strcpy(slot.guid, "0300abcd");
  EXPECT_EQ(&controller_map_for(slot), &g_device_pad_maps.at("0300abcd"));
  std::strcpy(slot.guid, "0300ABCD");  // exact comparison
  EXPECT_EQ(&controller_map_for(slot), &g_default_pad_map);
  std::strcpy(slot.guid, "0300abce");
  EXPECT_EQ(&controller_map_for(slot), &g_default_pad_map);
  apply_sources_to_map("nothing", "b");  // unknown control: no change
  apply_sources_to_map(nullptr, "b");
  EXPECT_EQ(show(sources_of(g_default_pad_map, "cross")), show({{kBtn, 0}}));
}

TEST_F(PadConfig, PlayerDeviceSettings) {
  const PlayerInput saved = g_players[1];
  const std::string long_guid(60, 'f');
  struct Row {
    const char* device;
    s32 kind;
    std::string guid;
  } rows[] = {{"none", 0, ""},
              {"keyboard", 1, ""},
              {"auto", 2, ""},
              {"0300abcd", 2, "0300abcd"},
              {long_guid.c_str(), 2, std::string(39, 'f')},
              {"", 2, ""},
              {nullptr, 2, ""}};
  for (const Row& r : rows) {
    std::strcpy(g_players[1].guid, "stale");
    pad_config_set_player_device(1, r.device);
    EXPECT_EQ(g_players[1].kind, r.kind) << (r.device ? r.device : "(null)");
    EXPECT_EQ(std::string(g_players[1].guid), r.guid);
  }
  const PlayerInput before = g_players[0];
  pad_config_set_player_device(2, "none");
  pad_config_set_player_device(-1, "none");
  EXPECT_EQ(std::memcmp(&before, &g_players[0], sizeof before), 0);
  g_players[1] = saved;
}

std::vector<std::pair<int, int>> g_rumble;  // motor values the virtual pads received
int record_rumble(void*, Uint16 low, Uint16 high) {
  g_rumble.emplace_back(low, high);
  return 0;
}

// Two virtual controllers with distinct vendor and product ids, hence
// distinct GUIDs, opened through the player slots.
class PadDevices : public PadConfig {
 protected:
  void SetUp() override {
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    PadConfig::SetUp();
    sio_init();
    host_controller_choices_reset();
    saved_[0] = g_players[0];
    saved_[1] = g_players[1];
    for (int i = 0; i < 2; ++i) {
      SDL_VirtualJoystickDesc d = test_support::virtual_controller_desc();
      d.vendor_id = 0x1234;
      d.product_id = static_cast<Uint16>(0x0101 + i);
      d.name = i == 0 ? "Pad A" : "Pad B";
      d.Rumble = record_rumble;
      ASSERT_GE(SDL_JoystickAttachVirtualEx(&d), 0) << SDL_GetError();
    }
    ASSERT_EQ(SDL_NumJoysticks(), 2);
    for (int i = 0; i < 2; ++i) {
      SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), guid_[i], sizeof guid_[i]);
      id_[i] = SDL_JoystickGetDeviceInstanceID(i);
    }
    ASSERT_STRNE(guid_[0], guid_[1]);
    // No pad named by an earlier test's setting.
    for (int slot = 0; slot < 2; ++slot) pad_config_set_player_device(slot, "auto");
    for (PlayerInput& p : g_players) p = {2, "", 1, 0, nullptr, -1, 0, 0, 0, 0};
  }
  void TearDown() override {
    for (PlayerInput& p : g_players) p.kind = 0;
    refresh_player_devices_netplay(true);
    g_players[0] = saved_[0];
    g_players[1] = saved_[1];
    host_controller_choices_reset();
    PadConfig::TearDown();
  }
  std::string refresh(bool netplay = false) {
    testing::internal::CaptureStdout();
    refresh_player_devices_netplay(netplay);
    return testing::internal::GetCapturedStdout();
  }
  PlayerInput saved_[2];
  char guid_[2][40];
  SDL_JoystickID id_[2];
};

TEST_F(PadDevices, SlotsTakeFreeOrWantedGamepads) {
  struct Row {
    const char* want0;
    const char* want1;
    int got0, got1;  // joystick index each slot ends with
  } rows[] = {
      {"", "", 0, 1},              // two "auto" slots
      {guid_[1], "", 1, 0},        // a wanted pad first, the free one after
      {"", guid_[0], 1, 0},        // a wanted pad goes to the slot that wants it
      {guid_[0], guid_[0], 0, 1},
      {"ffffffffffffffffffffffffffffffff", "", 0, 1},  // not connected: first free
  };
  for (const Row& r : rows) {
    for (PlayerInput& p : g_players) p.kind = 0;
    refresh();
    g_players[0].kind = g_players[1].kind = 2;
    std::snprintf(g_players[0].guid, 40, "%s", r.want0);
    std::snprintf(g_players[1].guid, 40, "%s", r.want1);
    const std::string out = refresh();
    EXPECT_EQ(g_players[0].joystick_id, id_[r.got0]) << r.want0 << " / " << r.want1;
    EXPECT_EQ(g_players[1].joystick_id, id_[r.got1]) << r.want0 << " / " << r.want1;
    EXPECT_STREQ(g_players[0].guid, guid_[r.got0]);
    EXPECT_STREQ(g_players[1].guid, guid_[r.got1]);
    // A slot taking a pad it wants opens it before a slot taking a free one.
    const int first = r.want1[0] && !r.want0[0] ? 1 : 0;
    const int got[2] = {r.got0, r.got1};
    EXPECT_EQ(out, std::string("trelvan runtime: opened controller for slot: Pad ") + "AB"[got[first]] +
                       "\ntrelvan runtime: opened controller for slot: Pad " + "AB"[got[first ^ 1]] + "\n");
  }
}

TEST_F(PadDevices, UpperCaseGuidNeverMatchesAndOpenPadsStay) {
  g_players[1].kind = 0;
  std::string upper = guid_[1];
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(upper, guid_[1]);
  std::snprintf(g_players[0].guid, 40, "%s", upper.c_str());
  refresh();
  EXPECT_EQ(g_players[0].joystick_id, id_[0]);

  std::snprintf(g_players[0].guid, 40, "%s", guid_[1]);  // a new wish with a pad open
  EXPECT_EQ(refresh(), "");
  EXPECT_EQ(g_players[0].joystick_id, id_[0]);
  EXPECT_STREQ(g_players[0].guid, guid_[1]);  // kept as set until the pad is reopened
}

TEST_F(PadDevices, OtherKindsCloseTheirGamepad) {
  refresh();
  ASSERT_NE(g_players[0].gamepad, nullptr);
  for (PlayerInput& p : g_players) SDL_GameControllerRumble(p.gamepad, 100, 200, 0);
  g_rumble.clear();
  g_players[0].rumble_small = 10;
  g_players[0].rumble_known = g_players[0].rumble_refused = 1;
  g_players[0].kind = 1;
  g_players[1].rumble_large = 5;  // an open pad of a gamepad slot keeps its bytes
  refresh();
  EXPECT_EQ(g_players[0].gamepad, nullptr);
  EXPECT_EQ(g_players[0].joystick_id, -1);
  EXPECT_EQ(g_rumble, (std::vector<std::pair<int, int>>{{0, 0}}));  // the motors it drove are stopped
  EXPECT_EQ(g_players[0].rumble_small + g_players[0].rumble_known + g_players[0].rumble_refused, 0);
  EXPECT_EQ(g_players[1].rumble_large, 5);
  EXPECT_NE(g_players[1].gamepad, nullptr);
  g_players[1].kind = 0;
  g_players[1].rumble_large = 0;
  g_players[1].rumble_known = 1;
  g_players[0].rumble_large = 7;  // no pad open: the bytes are cleared all the same
  g_rumble.clear();
  refresh();
  EXPECT_TRUE(g_rumble.empty()) << "the slot's bytes record no motor";
  EXPECT_EQ(g_players[0].rumble_large, 0);
  EXPECT_EQ(g_players[1].gamepad, nullptr);
  EXPECT_EQ(g_players[1].rumble_known, 0);
}

// A virtual pad of a test's own model (the name is part of SDL's GUID of
// a virtual pad); its instance id.
SDL_JoystickID attach_pad(const char* name, Uint16 product) {
  SDL_VirtualJoystickDesc d = test_support::virtual_controller_desc();
  d.vendor_id = 0x1234;
  d.product_id = product;
  d.name = name;
  const int index = SDL_JoystickAttachVirtualEx(&d);
  EXPECT_GE(index, 0) << SDL_GetError();
  return SDL_JoystickGetDeviceInstanceID(index);
}

void detach_pad(SDL_JoystickID id) {
  for (int i = 0; i < SDL_NumJoysticks(); ++i)
    if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
}

// The host's event drain, as a frame runs it; what it printed.
std::string drain_events() {
  testing::internal::CaptureStdout();
  SDL_PumpEvents();
  drain_host_events();
  return testing::internal::GetCapturedStdout();
}

// A pad unplugged through SDL's own events (the host's event drain, which the
// pause loops share): only its slot empties and waits; the other slot keeps
// its pad; a pad that was already there is not taken; the same pad plugged
// back returns to its slot; on "auto" a pad plugged after the loss is taken,
// a slot naming its pad ignores it. Both pads out and back in the other
// order, or player 1's named pad waking after player 2's: each pad goes back
// to the slot that remembers it, and drives that player's port.
TEST_F(PadDevices, UnpluggedPadKeepsItsPlayer) {
  struct Row {
    bool named;    // each slot names its pad instead of "auto"
    int unplug;    // slot whose pad goes away
    bool new_pad;  // a pad of another kind plugged after the loss
    bool both;     // then the other slot's pad goes too and comes back first
    bool asleep;   // player 1's pad is off at start and wakes later
    bool dropped = false;  // the removal event never reaches the host (a loop dropped it)
  } rows[] = {
      {false, 0, false, false, false},
      {false, 0, false, false, false, true},
      {true, 1, false, false, false, true},
      {false, 1, false, false, false},
      {true, 0, true, false, false},
      {true, 1, false, false, false},
      {false, 0, true, false, false},
      {false, 0, false, true, false},  // A out, B out, B back, A back
      {false, 1, false, true, false},  // B out, A out, A back, B back
      {true, 0, false, true, false},
      {true, 0, false, false, true},
  };
  const auto attach = attach_pad;
  auto attach_slot_pad = [&](int slot) {
    return attach(slot == 0 ? "Pad A" : "Pad B", static_cast<Uint16>(0x0101 + slot));
  };
  const auto detach = detach_pad;
  const auto drain = drain_events;
  // Cross held on one pad alone, sampled as a frame does: the ports' words.
  auto press = [](SDL_JoystickID id) {
    SDL_Joystick* joy = SDL_JoystickFromInstanceID(id);
    EXPECT_NE(joy, nullptr);
    if (!joy) return std::pair<u16, u16>{0, 0};
    SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_GameControllerUpdate();
    mod_controller_source_begin_frame();
    sample_pad_into_sio(0);
    const std::pair<u16, u16> words{sio_get_pad_buttons_slot(0), sio_get_pad_buttons_slot(1)};
    SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_A, 0);
    SDL_GameControllerUpdate();
    return words;
  };
  const std::pair<u16, u16> port1_cross{0xBFFF, 0xFFFF}, port2_cross{0xFFFF, 0xBFFF};
  load_quietly();  // the default map: A is Cross
  host_startup_settings_reset();
  ASSERT_EQ(g_startup_settings.player_count, 2);
  std::vector<SDL_Joystick*> none;
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "named " << r.named << " unplug " << r.unplug << " new " << r.new_pad
                                    << " both " << r.both << " asleep " << r.asleep << " dropped " << r.dropped);
    for (PlayerInput& p : g_players) p.kind = 0;
    refresh();
    test_support::release_virtual_pads(none);
    drain();
    SDL_JoystickID a = r.asleep ? -1 : attach_slot_pad(0);
    const SDL_JoystickID b = attach_slot_pad(1);
    const SDL_JoystickID idle = r.asleep ? -1 : attach("Pad C", 0x0103);  // present before the loss
    drain();
    pad_config_set_player_device(0, r.named ? guid_[0] : "auto");
    pad_config_set_player_device(1, r.named ? guid_[1] : "auto");
    refresh();
    if (r.asleep) {
      EXPECT_EQ(g_players[0].gamepad, nullptr) << "player 2's named pad is not player 1's";
      EXPECT_EQ(g_players[1].joystick_id, b);
      a = attach_slot_pad(0);
      drain();
      EXPECT_EQ(g_players[0].joystick_id, a);
      EXPECT_EQ(g_players[1].joystick_id, b);
      EXPECT_EQ(press(a), port1_cross);
      EXPECT_EQ(press(b), port2_cross);
      continue;
    }
    ASSERT_EQ(g_players[0].joystick_id, a);
    ASSERT_EQ(g_players[1].joystick_id, b);
    const int lost = r.unplug, kept = r.unplug ^ 1;
    SDL_JoystickID kept_id = g_players[kept].joystick_id;

    detach(g_players[lost].joystick_id);
    if (r.dropped) {
      SDL_PumpEvents();
      SDL_FlushEvent(SDL_CONTROLLERDEVICEREMOVED);
    } else {
      EXPECT_NE(drain().find("controller of player " + std::to_string(lost + 1) + " went away"),
                std::string::npos);
      EXPECT_EQ(g_players[lost].gamepad, nullptr);
    }
    EXPECT_EQ(g_players[kept].joystick_id, kept_id);
    EXPECT_NE(g_players[kept].gamepad, nullptr);
    // A pad gone unannounced is found gone at the next refresh.
    const bool found_gone =
        refresh().find("controller of player " + std::to_string(lost + 1) + " went away") != std::string::npos;
    EXPECT_EQ(found_gone, r.dropped);
    EXPECT_EQ(g_players[lost].gamepad, nullptr) << "the idle pad was there before the loss";

    if (r.new_pad) {
      const SDL_JoystickID late = attach("Pad D", 0x0104);
      drain();
      EXPECT_EQ(g_players[lost].joystick_id, r.named ? -1 : late);
      EXPECT_EQ(g_players[kept].joystick_id, kept_id);
      if (!r.named) continue;
    }
    if (r.both) {
      detach(kept_id);
      EXPECT_NE(drain().find("controller of player " + std::to_string(kept + 1) + " went away"), std::string::npos);
      kept_id = attach_slot_pad(kept);
      drain();
      EXPECT_EQ(g_players[kept].joystick_id, kept_id) << "the first pad back goes to its own player";
      EXPECT_EQ(g_players[lost].gamepad, nullptr);
    }
    const SDL_JoystickID back = attach_slot_pad(lost);
    drain();
    EXPECT_EQ(g_players[lost].joystick_id, back);
    EXPECT_STREQ(g_players[lost].guid, guid_[lost]);
    EXPECT_EQ(g_players[kept].joystick_id, kept_id);
    EXPECT_STREQ(g_players[kept].guid, guid_[kept]);
    EXPECT_NE(g_players[0].joystick_id, idle);
    EXPECT_NE(g_players[1].joystick_id, idle);
    EXPECT_EQ(press(lost == 0 ? back : kept_id), port1_cross);
    EXPECT_EQ(press(lost == 1 ? back : kept_id), port2_cross);
  }
  pad_config_set_player_device(0, "none");
  pad_config_set_player_device(1, "none");
}

// The serial each attached virtual pad stands for, by instance id: SDL
// gives a real pad's, a virtual pad has neither serial nor path.
std::map<SDL_JoystickID, std::string> g_serials;
const char* serial_of_pad(int device_index) {
  const auto it = g_serials.find(SDL_JoystickGetDeviceInstanceID(device_index));
  return it == g_serials.end() ? nullptr : it->second.c_str();
}

// Two pads of one model (one GUID) out and back in the other order: where
// SDL tells them apart each goes back to its own player; where it cannot,
// their order decides (the first back is player 1's).
TEST_F(PadDevices, PadsOfOneModelBackInTheOtherOrderKeepTheirPlayers) {
  struct Row {
    const char* name;
    PadIdentitySource identity;  // null: SDL's own
    bool named;                  // both slots name the model's GUID
    bool kept;                   // each player has its own pad again
  } rows[] = {
      {"serials, auto", serial_of_pad, false, true},
      {"serials, both slots naming the model", serial_of_pad, true, true},
      {"nothing beyond the model: order", nullptr, false, false},
  };
  std::vector<SDL_Joystick*> none;
  // Both pads carry one name: SDL's GUID of a virtual pad includes it.
  auto attach = [](const char* serial) {
    const SDL_JoystickID id = attach_pad("Twin Pad", 0x0201);
    g_serials[id] = std::string("serial:") + serial;
    return id;
  };
  const auto detach = detach_pad;
  const auto drain = drain_events;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    pad_config_set_identity_source(r.identity);
    for (PlayerInput& p : g_players) p.kind = 0;
    refresh();
    test_support::release_virtual_pads(none);
    drain();
    const SDL_JoystickID a = attach("Pad A"), b = attach("Pad B");
    drain();
    char model[40];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(0), model, sizeof model);
    for (int slot = 0; slot < 2; ++slot) pad_config_set_player_device(slot, r.named ? model : "auto");
    refresh();
    ASSERT_STREQ(g_players[0].guid, g_players[1].guid) << "one model";
    ASSERT_EQ(g_players[0].joystick_id, a);
    ASSERT_EQ(g_players[1].joystick_id, b);
    detach(a);
    detach(b);
    drain();
    const SDL_JoystickID b_back = attach("Pad B");
    drain();
    const SDL_JoystickID a_back = attach("Pad A");
    drain();
    EXPECT_EQ(g_players[0].joystick_id, r.kept ? a_back : b_back);
    EXPECT_EQ(g_players[1].joystick_id, r.kept ? b_back : a_back);
  }
  pad_config_set_identity_source(nullptr);
  g_serials.clear();
  pad_config_set_player_device(0, "none");
  pad_config_set_player_device(1, "none");
}

// Player 1 names pad A, which sleeps at start: beside a player 2 on a
// gamepad it waits for A (B and a third pad are not its to take) and takes A
// when it wakes; alone it plays with the pad there is.
TEST_F(PadDevices, ANamedSlotWaitsForItsPadBesideAnotherPlayer) {
  struct Row {
    const char* player2;
    bool third_pad;
    bool waits;
  } rows[] = {
      {"auto", false, true},
      {"auto", true, true},
      {"none", false, false},
      {"keyboard", true, false},
  };
  std::vector<SDL_Joystick*> none;
  const auto attach = attach_pad;
  const auto drain = drain_events;
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "player 2 " << r.player2 << ", third pad " << r.third_pad);
    for (PlayerInput& p : g_players) p.kind = 0;
    refresh();
    test_support::release_virtual_pads(none);
    drain();
    const SDL_JoystickID b = attach("Pad B", 0x0102);
    if (r.third_pad) attach("Pad C", 0x0103);
    drain();
    pad_config_set_player_device(0, guid_[0]);
    pad_config_set_player_device(1, r.player2);
    refresh();
    if (r.waits) {
      EXPECT_EQ(g_players[0].gamepad, nullptr);
      EXPECT_EQ(g_players[1].joystick_id, b);
    } else {
      EXPECT_EQ(g_players[0].joystick_id, b) << "alone, the named slot takes the pad there is";
    }
    const SDL_JoystickID a = attach("Pad A", 0x0101);
    drain();
    if (r.waits) {
      EXPECT_EQ(g_players[0].joystick_id, a);
      EXPECT_EQ(g_players[1].joystick_id, b);
    } else {
      EXPECT_EQ(g_players[0].joystick_id, b);
    }
  }
  pad_config_set_player_device(0, "none");
  pad_config_set_player_device(1, "none");
}

u32 answer_digital(const DURAroControllerPolicyQuery*) { return 2; }

TEST_F(PadDevices, SlotsArePresentedToTheSerialPort) {
  struct Row {
    s32 kind0, mode0, kind1, mode1;
    bool policy1;  // slot 1: initial mode 1, not config-capable
    int connected0, analog0, connected1, analog1;
  } rows[] = {
      {2, 1, 2, 2, false, 1, 1, 1, 0},
      {1, 2, 0, 1, false, 1, 0, 0, 1},
      {0, 3, 2, 2, true, 0, 0, 1, 1},  // the policy's initial mode wins over the slot's
  };
  for (const Row& r : rows) {
    host_controller_choices_reset();
    if (r.policy1) {
      ASSERT_EQ(psx_mod_set_controller_presentation_policy(1, answer_digital, 1, 0), 1);
    }
    g_players[0].kind = r.kind0;
    g_players[0].mode = r.mode0;
    g_players[1].kind = r.kind1;
    g_players[1].mode = r.mode1;
    refresh();
    EXPECT_EQ(sio_get_pad_connected(0), r.connected0);
    EXPECT_EQ(sio_get_pad_analog(0), r.analog0);
    EXPECT_EQ(sio_get_pad_connected(1), r.connected1);
    EXPECT_EQ(sio_get_pad_analog(1), r.analog1);
  }
}

TEST_F(PadDevices, NetplayLeavesTheSerialPortAlone) {
  sio_set_pad_connected(0, 0);
  sio_set_pad_connected(1, 0);
  sio_set_pad_analog(1, 0, 128, 128, 128, 128);
  g_players[1].mode = 1;
  const std::string out = refresh(true);
  EXPECT_NE(g_players[0].gamepad, nullptr);  // devices still open
  EXPECT_NE(g_players[1].gamepad, nullptr);
  EXPECT_FALSE(out.empty());
  EXPECT_EQ(sio_get_pad_connected(0), 0);
  EXPECT_EQ(sio_get_pad_connected(1), 0);
  EXPECT_EQ(sio_get_pad_analog(1), 0);
  refresh_player_devices();  // this build's netplay layer never runs a session
  EXPECT_EQ(sio_get_pad_connected(0), 1);
  EXPECT_EQ(sio_get_pad_analog(1), 1);
}

}  // namespace
