// The application menu as data: titles and key equivalents, the developer
// menu only for SKARVELX_DEVELOPER exactly "1", the actions of Settings… and
// the course items, and an honest failed check where no native menu exists.
#include <gtest/gtest.h>

#include <cstring>

#include "frontend/app_menu.h"
#include "frontend/skarvo_overlay_internal.h"
#include "host/session_hooks.h"
#include "host/title_hooks.h"

namespace {

TEST(AppMenu, DeveloperMenuOnlyForExactlyOne) {
  struct Row {
    const char* value;
    int menus;
  };
  for (const Row& r : {Row{nullptr, 2}, Row{"", 2}, Row{"0", 2}, Row{"11", 2}, Row{"1 ", 2}, Row{"1", 3}}) {
    PsxAppMenuBar bar;
    psx_app_menu_build(&bar, r.value);
    EXPECT_EQ(bar.menu_count, r.menus) << (r.value ? r.value : "unset");
  }
  PsxAppMenuBar bar;
  psx_app_menu_build(&bar, "1");
  EXPECT_STREQ(bar.menus[0].title, "Skarvel");
  EXPECT_STREQ(bar.menus[1].title, "Window");
  const PsxAppMenu& dev = bar.menus[2];
  EXPECT_STREQ(dev.title, "Developer");
  ASSERT_EQ(dev.item_count, 4);
  const char* titles[] = {"Boot Straight to Los Angeles", "Boot Straight to Las Vegas", "Boot Straight to Africa",
                          "Boot Straight to Japan"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(dev.items[i].title, titles[i]);
    EXPECT_EQ(dev.items[i].tag, i);
  }
  // Settings… is Command-comma; Full Screen is Control-Command-F.
  const PsxAppMenuItem& settings = bar.menus[0].items[2];
  EXPECT_STREQ(settings.title, "Settings\u2026");
  EXPECT_STREQ(settings.key, ",");
  EXPECT_EQ(settings.modifiers, kPsxMenuCommand);
  EXPECT_EQ(bar.menus[1].items[1].modifiers, kPsxMenuCommand | kPsxMenuControl);
  EXPECT_STREQ(bar.menus[0].items[8].title, "Quit Skarvel");
}

TEST(AppMenu, ActionsAndVerification) {
  PsxAppMenuBar bar;
  psx_app_menu_build(&bar, "1");
  skarvo_overlay_take_open_request();
  psx_app_menu_perform(&bar.menus[0].items[2]);
  EXPECT_EQ(skarvo_overlay_take_open_request(), 1);
  EXPECT_EQ(skarvo_overlay_take_open_request(), 0);
  for (int tag = 0; tag < 4; ++tag) {
    const u32 before = psx_direct_boot_last_request().count;
    psx_app_menu_perform(&bar.menus[2].items[tag]);
    const DirectBootRequest r = psx_direct_boot_last_request();
    EXPECT_EQ(r.count, before + 1);
    EXPECT_EQ(r.course, u32(tag));
    EXPECT_EQ(r.track, 0u);
    EXPECT_EQ(r.skater, 0u);
  }
  // A tag outside the table does nothing.
  PsxAppMenuItem stray = bar.menus[2].items[0];
  const u32 before = psx_direct_boot_last_request().count;
  for (const int tag : {4, -1}) {
    stray.tag = tag;
    psx_app_menu_perform(&stray);
  }
  EXPECT_EQ(psx_direct_boot_last_request().count, before);
  // No native menu on this platform: installing changes nothing, the check fails.
  EXPECT_EQ(psx_macos_menu_verify_instantiation(), 0);
  psx_macos_menu_install();
  psx_macos_menu_sync_state();
#if !defined(__APPLE__)
  EXPECT_EQ(psx_macos_menu_verify_instantiation(), 0);
#endif
}

}  // namespace
