// The panel registry: its twelve entries in order, lookup by exact id, and
// each availability test over the host's offers and the console profile.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher/launcher_panels.h"
#include "model_options_fixture.h"

namespace {

using namespace TrelvanV4;

// These tests tie the registry table to the functions that read it. launcher_panel_find turns an
// id into a pointer to the table's own entry, and launcher_panel_available runs that entry's test
// on a model, where an entry without a test applies to any model. The tests read a model that
// init() builds from config_ and settings_, so each host has to be described there first. A new or
// moved panel needs its row changed here as well.
class PanelRegistry : public launcher_test::ModelOptionsTest {};

TEST_F(PanelRegistry, TwelveEntriesInOrder) {
  struct Row {
    const char* id;
    // The order is the table's own and is not sorted by column: "save" in column 2 stands before
    // "tpak" in column 1.
    s32 page, column;
    LauncherPanelAvailableFn available;
    LauncherPanelDrawFn draw;
  } rows[] = {
      {"game", 0, 0, nullptr, panel_game_draw},
      {"controller", 0, 1, nullptr, panel_controller_draw},
      {"identity", 0, 1, avail_identity, panel_identity_draw},
      {"save", 0, 2, avail_save, panel_save_draw},
      {"tpak", 0, 1, avail_tpak, panel_tpak_draw},
      {"video", 1, 0, nullptr, panel_video_draw},
      {"audio", 1, 1, nullptr, panel_audio_draw},
      {"input", 1, 1, avail_input, panel_input_draw},
      {"system", 1, 1, avail_system, panel_system_draw},
      {"solar", 1, 1, avail_solar, panel_solar_draw},
      {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
      {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
  };
  // The loop below indexes rows by the registry's count, so a panel added to one list alone stops
  // the build instead of reading past the end.
  static_assert(sizeof rows / sizeof rows[0] == kPanelRegistryCount);
  const LauncherPanel* all = launcher_panels_all();
  // The same array has to come back, not a copy, because entries are compared by address below.
  ASSERT_EQ(all, kPanelRegistry);
  for (int i = 0; i < kPanelRegistryCount; ++i) {
    SCOPED_TRACE(rows[i].id);
    EXPECT_STREQ(all[i].id, rows[i].id);
    EXPECT_EQ(all[i].page, rows[i].page);
    EXPECT_EQ(all[i].column, rows[i].column);
    EXPECT_EQ(all[i].available, rows[i].available);
    EXPECT_EQ(all[i].draw, rows[i].draw);
    EXPECT_EQ(launcher_panel_find(rows[i].id), &all[i]);
  }
}

TEST_F(PanelRegistry, FindsOnlyTheExactId) {
  // "controller" stands earlier in the table and is the start of this id, so a lookup that matched
  // by prefix would return the wrong entry.
  EXPECT_EQ(launcher_panel_find("controller_config"), &kPanelRegistry[kPanelRegistryCount - 1]);
  // These vary the case, add a space at either end, and shorten or lengthen a real id by a little.
  // "disp" and the empty text belong to no entry.
  for (const char* id : {"Game", "controller ", " controller", "controller_", "GAME", "", "disp", "controller_configx"})
    EXPECT_EQ(launcher_panel_find(id), nullptr) << "'" << id << "'";
  EXPECT_EQ(launcher_panel_find(nullptr), nullptr);
}

TEST_F(PanelRegistry, AvailabilityOfEntries) {
  LauncherModel& m = init();
  // A null entry counts as unavailable, so the result of a failed lookup can be passed straight
  // on.
  EXPECT_EQ(launcher_panel_available(nullptr, &m), 0);
  EXPECT_EQ(launcher_panel_available(launcher_panel_find("video"), &m), 1);
  EXPECT_EQ(launcher_panel_available(launcher_panel_find("video"), nullptr), 1) << "no test: any model";
  // A test answering any non-zero value counts as 1.
  const LauncherPanel odd{"odd", 0, 0, [](const LauncherModel*) { return 7; }, panel_video_draw};
  // The counterpart with a test that answers 0, showing that a test's refusal is respected and not
  // just its presence.
  const LauncherPanel never{"never", 0, 0, [](const LauncherModel*) { return 0; }, panel_video_draw};
  EXPECT_EQ(launcher_panel_available(&odd, &m), 1);
  EXPECT_EQ(launcher_panel_available(&never, &m), 0);
}

// One host per row: what it offers and which panels then apply.
struct HostRow {
  const char* name;
  const char* system;
  int players;
  // Null and "" both mean that there is no battery save; the rows cover each.
  const char* sram;
  int identity, solar, stylus, uses_bios, pak_ports;
  // Turns on the pak in the last port, so a row that sets it needs pak_ports of at least 1.
  bool tpak_on;
  int want_identity, want_save, want_tpak, want_input, want_system, want_solar;
};

TEST_F(PanelRegistry, AvailabilityTestsOverHostsAndProfiles) {
  // The PlayStation rows have a save panel without any save path, while the SNES needs a path that
  // is not empty. The input panel appears either for eight players or for the stylus.
  const HostRow rows[] = {
      {"psx, two players, BIOS", "PLAYSTATION", 2, nullptr, 0, 0, 0, 1, 0, false, 0, 1, 0, 0, 1, 0},
      {"psx, eight players: multitap", "PLAYSTATION", 8, nullptr, 0, 0, 0, 1, 0, false, 0, 1, 0, 1, 1, 0},
      {"psx without BIOS use", "PLAYSTATION", 2, nullptr, 0, 0, 0, 0, 0, false, 0, 1, 0, 0, 0, 0},
      {"psx with identity", "PLAYSTATION", 2, nullptr, 1, 0, 0, 1, 0, false, 1, 1, 0, 0, 1, 0},
      {"snes with a battery save", "SUPER NINTENDO", 2, "/x/game.srm", 0, 0, 0, 0, 0, false, 0, 1, 0, 0, 0, 0},
      {"snes without one", "SUPER NINTENDO", 2, nullptr, 0, 0, 0, 0, 0, false, 0, 0, 0, 0, 0, 0},
      {"snes with an empty save path", "SUPER NINTENDO", 2, "", 0, 0, 0, 0, 0, false, 0, 0, 0, 0, 0, 0},
      {"gba with solar", "GAME BOY ADVANCE", 1, nullptr, 0, 1, 0, 1, 0, false, 0, 0, 0, 0, 1, 1},
      {"nds stylus", "NINTENDO DS", 1, nullptr, 0, 0, 1, 0, 0, false, 0, 0, 0, 1, 0, 0},
      {"n64, paks off", "NINTENDO 64", 4, nullptr, 0, 0, 0, 0, 4, false, 0, 0, 0, 0, 0, 0},
      {"n64, a transfer pak on", "NINTENDO 64", 4, nullptr, 0, 0, 0, 0, 4, true, 0, 0, 1, 0, 0, 0},
  };
  for (const HostRow& r : rows) {
    SCOPED_TRACE(r.name);
    // Both structures are cleared for each row; otherwise an offer or an enabled pak would carry
    // over into the next host.
    std::memset(&config_, 0, sizeof config_);
    std::memset(settings_.get(), 0, sizeof *settings_);
    config_.system_name = r.system;
    config_.players = r.players;
    config_.sram_path = r.sram;
    config_.offer_identity = r.identity;
    config_.offer_solar = r.solar;
    config_.offer_virtual_stylus = r.stylus;
    config_.uses_bios = r.uses_bios;
    config_.pak_ports = r.pak_ports;
    // With four ports this is index 3, so a test that looked only at the first port would miss it.
    if (r.tpak_on) settings_->tpak_state[r.pak_ports - 1] = 1;
    const LauncherModel& m = init();
    EXPECT_EQ(avail_identity(&m), r.want_identity);
    EXPECT_EQ(avail_save(&m), r.want_save);
    EXPECT_EQ(avail_tpak(&m), r.want_tpak);
    EXPECT_EQ(avail_input(&m), r.want_input);
    EXPECT_EQ(avail_system(&m), r.want_system);
    EXPECT_EQ(avail_solar(&m), r.want_solar);
  }
  // Every one of these tests has to accept a null model and answer 0, unlike an entry without a
  // test, which is available even then.
  for (auto test : {avail_identity, avail_save, avail_tpak, avail_input, avail_system, avail_solar})
    EXPECT_EQ(test(nullptr), 0);
}

}  // namespace
