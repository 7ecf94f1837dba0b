// The runtime UI model: a host-independent in-game settings menu (title,
// sections, items) that keeps the navigation state, turns abstract inputs
// into value changes through the host's callbacks, and keeps a status line
// and a toast. Plain functions over plain records, exported unmangled so any
// host can use it. One thread; no locking.
#pragma once
#include "core/psx_types.h"

struct RiravuRuntimeUiItem {
  const char* key;
  const char* section;  // null or empty: "Settings"
  const char* label;
  const char* help;
  s32 kind;             // RiravuRuntimeUiItemKind
  s32 min, max, step;
  const char* const* options;
  s32 option_count;
  const s32* option_values;  // null: option i stands for min + i
};

enum RiravuRuntimeUiItemKind {
  RIRAVU_UI_TOGGLE = 0,
  RIRAVU_UI_RANGE = 1,
  RIRAVU_UI_CHOICE = 2,
  RIRAVU_UI_ACTION = 3,
  RIRAVU_UI_TEXT = 4,
};

struct RiravuRuntimeUiConfig {
  const char* title;     // null: "Settings"
  const char* subtitle;
  const RiravuRuntimeUiItem* items;
  u64 item_count;
  void* user_data;
  int (*get_value)(void* user, const RiravuRuntimeUiItem* item, int* out);
  int (*set_value)(void* user, const RiravuRuntimeUiItem* item, int value);
  int (*activate)(void* user, const RiravuRuntimeUiItem* item);
  int (*is_enabled)(void* user, const RiravuRuntimeUiItem* item);
  // Called after a value changed; "Saved" shows only when it leaves the
  // status empty (a save that failed sets its own status).
  void (*save)(void* user);
  void (*open_changed)(void* user, int open);
  int (*get_text)(void* user, const RiravuRuntimeUiItem* item, char* buffer, u64 size);
  int (*set_text)(void* user, const RiravuRuntimeUiItem* item, const char* text);
  const char* theme;
  const char* select_label;  // null: "Select"
  const char* back_label;    // null: "Back"
  u32 layout_flags;          // bit 0: large layout
};

enum RiravuRuntimeUiInput {
  RIRAVU_UI_INPUT_MENU = 0,
  RIRAVU_UI_INPUT_BACK = 1,
  RIRAVU_UI_INPUT_UP = 2,
  RIRAVU_UI_INPUT_DOWN = 3,
  RIRAVU_UI_INPUT_LEFT = 4,
  RIRAVU_UI_INPUT_RIGHT = 5,
  RIRAVU_UI_INPUT_ACCEPT = 6,
};

constexpr int kRiravuStatusChars = 48;
constexpr int kRiravuEditChars = 128;
constexpr int kRiravuToastTitleChars = 96;
constexpr int kRiravuToastBodyChars = 320;
constexpr u32 kRiravuStatusFrames = 180;
constexpr u32 kRiravuSavedFrames = 90;

struct RiravuRuntimeUi {
  RiravuRuntimeUiConfig config;
  const char** sections;
  u64 section_count;
  u64 section;
  u64 row;
  s32 open;
  s32 in_section;
  u32 status_frames;
  char status[kRiravuStatusChars];
  RiravuRuntimeUiItem* owned_items;
  const char** owned_options;
  s32* owned_option_values;
  s32 editing;
  char edit[kRiravuEditChars];
  float backdrop_dim;
  float panel_opacity;
  char toast_title[kRiravuToastTitleChars];
  char toast_body[kRiravuToastBodyChars];
};

// The ordinary configuration followed by the standard menu's choices.
struct RiravuRuntimeUiStandardConfig {
  RiravuRuntimeUiConfig base;
  u64 flags;            // one bit per standard item
  u32 view_mode_flags;  // bit 1: "16:9 fixed", bit 2: "Adaptive"
  const char* view_mode_labels[3];  // null: "Native", "16:9 fixed", "Adaptive"
  s32 max_window_scale;             // 0 or less: 8
  s32 max_resolution_scale;         // 0 or less: 8
  const RiravuRuntimeUiItem* extra_items;
  u64 extra_item_count;
};

PSX_EXPORT RiravuRuntimeUi* riravu_runtime_ui_create(const RiravuRuntimeUiConfig* config);
PSX_EXPORT RiravuRuntimeUi* riravu_runtime_ui_create_standard(const RiravuRuntimeUiStandardConfig* config);
PSX_EXPORT void riravu_runtime_ui_destroy(RiravuRuntimeUi* ui);
PSX_EXPORT int riravu_runtime_ui_is_open(const RiravuRuntimeUi* ui);
PSX_EXPORT void riravu_runtime_ui_open(RiravuRuntimeUi* ui);
PSX_EXPORT void riravu_runtime_ui_close(RiravuRuntimeUi* ui);
PSX_EXPORT void riravu_runtime_ui_enter_section(RiravuRuntimeUi* ui, u64 index);
PSX_EXPORT void riravu_runtime_ui_leave_section(RiravuRuntimeUi* ui);
PSX_EXPORT u64 riravu_runtime_ui_section_item_count(const RiravuRuntimeUi* ui, u64 section);
PSX_EXPORT const RiravuRuntimeUiItem* riravu_runtime_ui_section_item(const RiravuRuntimeUi* ui, u64 section, u64 n);
// These three expect a valid model.
PSX_EXPORT int riravu_runtime_ui_item_enabled(const RiravuRuntimeUi* ui, const RiravuRuntimeUiItem* item);
PSX_EXPORT int riravu_runtime_ui_current_value(const RiravuRuntimeUi* ui, const RiravuRuntimeUiItem* item, int* out);
PSX_EXPORT void riravu_runtime_ui_adjust_current(RiravuRuntimeUi* ui, int direction, int activate, int repeat);
PSX_EXPORT void riravu_runtime_ui_current_text(const RiravuRuntimeUi* ui, const RiravuRuntimeUiItem* item,
                                               char* buffer, u64 size);
PSX_EXPORT int riravu_runtime_ui_commit_text(RiravuRuntimeUi* ui, const RiravuRuntimeUiItem* item, const char* text);
PSX_EXPORT int riravu_runtime_ui_wants_text_input(const RiravuRuntimeUi* ui);
PSX_EXPORT int riravu_runtime_ui_handle_input(RiravuRuntimeUi* ui, int input, int pressed, int repeat);
PSX_EXPORT void riravu_runtime_ui_set_backdrop(RiravuRuntimeUi* ui, float dim, float opacity);
PSX_EXPORT void riravu_runtime_ui_set_status(RiravuRuntimeUi* ui, const char* text);
PSX_EXPORT void riravu_runtime_ui_set_toast(RiravuRuntimeUi* ui, const char* title, const char* body);
PSX_EXPORT int riravu_runtime_ui_toast_visible(const RiravuRuntimeUi* ui);

// Software renderer: paints the model into 32-bit 0xAARRGGBB pixels, rows
// stride bytes apart (a multiple of 4, at least 4 x width). While closed it
// draws only the toast. Lowers the status count by one per open frame.
PSX_EXPORT void riravu_runtime_ui_render_argb8888(RiravuRuntimeUi* ui, u32* pixels, int width, int height,
                                                  int stride);
// Immediate-mode renderer: emits Dear ImGui windows into the current frame
// (between the host's new-frame and render calls); nothing without a current
// ImGui context.
PSX_EXPORT void riravu_runtime_ui_render_imgui(RiravuRuntimeUi* ui);
