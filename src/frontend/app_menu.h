// The application's main menu as plain data: the "Skarvel" and "Window" menus
// with their titles and key equivalents, and the developer menu that boots
// straight into a race when SKARVELX_DEVELOPER is exactly "1". A platform
// layer turns it into native menus; on platforms without one nothing is
// installed and the check of the installed menu reports failure.
#pragma once
#include "core/psx_types.h"

enum PsxAppMenuAction {
  PSX_MENU_SEPARATOR = 0,
  PSX_MENU_ABOUT,
  PSX_MENU_OPEN_SETTINGS,
  PSX_MENU_HIDE,
  PSX_MENU_HIDE_OTHERS,
  PSX_MENU_SHOW_ALL,
  PSX_MENU_QUIT,
  PSX_MENU_MINIMIZE,
  PSX_MENU_FULL_SCREEN,
  PSX_MENU_DIRECT_TRACK,
};

// Key-equivalent modifiers.
constexpr u32 kPsxMenuCommand = 1u, kPsxMenuOption = 2u, kPsxMenuControl = 4u;

struct PsxAppMenuItem {
  const char* title;  // null for a separator
  const char* key;    // key equivalent, "" for none
  u32 modifiers;
  s32 action;  // PsxAppMenuAction
  s32 tag;     // the developer course's table index
};

constexpr int kPsxAppMenuItemsMax = 10;
constexpr int kPsxAppMenusMax = 3;
constexpr int kPsxDeveloperCourses = 4;

struct PsxAppMenu {
  const char* title;
  PsxAppMenuItem items[kPsxAppMenuItemsMax];
  int item_count;
};

struct PsxAppMenuBar {
  PsxAppMenu menus[kPsxAppMenusMax];
  int menu_count;
  char course_titles[kPsxDeveloperCourses][48];  // "Boot Straight to %s"
};

// Builds the menu bar; `developer` is SKARVELX_DEVELOPER's value (null when
// unset): only exactly "1" adds the developer menu.
PSX_EXPORT void psx_app_menu_build(PsxAppMenuBar* bar, const char* developer);
// Runs an item's own action: Settings… opens the pause menu; a developer
// course (tag 0 to 3) requests that race with track 0 and skater 0; other
// tags and the standard window and application actions do nothing here.
PSX_EXPORT void psx_app_menu_perform(const PsxAppMenuItem* item);

// Installs the menu as the application's main menu (nothing where no native
// menu exists).
PSX_EXPORT void psx_macos_menu_install(void);
PSX_EXPORT void psx_macos_menu_sync_state(void);
// 1 when the installed main menu has "Skarvel" with "Settings…" and "Window";
// 0 otherwise, and always 0 where no native menu exists.
PSX_EXPORT int psx_macos_menu_verify_instantiation(void);
