// The application menu's data and actions; the native layer exists on macOS
// only, so elsewhere install does nothing and verification fails honestly.
#include "frontend/app_menu.h"

#include <cstdio>
#include <cstring>

#include "frontend/skarvo_overlay.h"
#include "host/session_hooks.h"
#include "host/title_hooks.h"

namespace {

// Fills a caller-owned menu bar with plain records and later acts on the record that was picked.
// Each build starts from an empty bar, so repeated builds do not pile up. A course entry carries
// its position in the table below as its tag, and performing it uses that tag to look up the
// course number to boot.
struct Course {
  const char* name;
  u32 number;
};
// The game's race courses in course-number order.
constexpr Course s_courses[kPsxDeveloperCourses] = {
    {"Los Angeles", 0}, {"Las Vegas", 1}, {"Africa", 2}, {"Japan", 3}};

// A full menu silently drops further items. The application menu is the longest, with 9 of its 10
// slots used.
void add(PsxAppMenu& menu, const char* title, const char* key, u32 modifiers, s32 action, s32 tag = 0) {
  if (menu.item_count < kPsxAppMenuItemsMax) menu.items[menu.item_count++] = {title, key, modifiers, action, tag};
}

}  // namespace

void psx_app_menu_build(PsxAppMenuBar* bar, const char* developer) {
  if (!bar) return;
  *bar = PsxAppMenuBar{};
  // The bar has three slots and the developer menu takes the last one, so a fourth menu needs a
  // larger kPsxAppMenusMax.
  PsxAppMenu& app = bar->menus[bar->menu_count++];
  app.title = "Skarvel";
  add(app, "About Skarvel", "", 0, PSX_MENU_ABOUT);
  add(app, nullptr, "", 0, PSX_MENU_SEPARATOR);
  add(app, "Settings\u2026", ",", kPsxMenuCommand, PSX_MENU_OPEN_SETTINGS);
  add(app, nullptr, "", 0, PSX_MENU_SEPARATOR);
  add(app, "Hide Skarvel", "h", kPsxMenuCommand, PSX_MENU_HIDE);
  add(app, "Hide Others", "h", kPsxMenuCommand | kPsxMenuOption, PSX_MENU_HIDE_OTHERS);
  add(app, "Show All", "", 0, PSX_MENU_SHOW_ALL);
  add(app, nullptr, "", 0, PSX_MENU_SEPARATOR);
  add(app, "Quit Skarvel", "q", kPsxMenuCommand, PSX_MENU_QUIT);
  PsxAppMenu& window = bar->menus[bar->menu_count++];
  window.title = "Window";
  add(window, "Minimize", "m", kPsxMenuCommand, PSX_MENU_MINIMIZE);
  add(window, "Full Screen", "f", kPsxMenuCommand | kPsxMenuControl, PSX_MENU_FULL_SCREEN);
  if (!developer || std::strcmp(developer, "1") != 0) return;
  PsxAppMenu& dev = bar->menus[bar->menu_count++];
  dev.title = "Developer";
  for (int i = 0; i < kPsxDeveloperCourses; ++i) {
    std::snprintf(bar->course_titles[i], sizeof bar->course_titles[i], "Boot Straight to %s", s_courses[i].name);
    // The item points at text inside the bar itself, so the items of a copied bar would still
    // refer to the original's buffer.
    add(dev, bar->course_titles[i], "", 0, PSX_MENU_DIRECT_TRACK, i);
  }
}

void psx_app_menu_perform(const PsxAppMenuItem* item) {
  if (!item) return;
  if (item->action == PSX_MENU_OPEN_SETTINGS) {
    skarvo_overlay_request_open();
  } else if (item->action == PSX_MENU_DIRECT_TRACK && item->tag >= 0 && item->tag < kPsxDeveloperCourses) {
    // The range check above must come first, because the tag indexes the table directly.
    psx_direct_boot_race_track(s_courses[item->tag].number, 0, 0);
  }
}

void psx_macos_menu_install(void) {}

void psx_macos_menu_sync_state(void) {}

int psx_macos_menu_verify_instantiation(void) { return 0; }
