// Runtime UI model: section list, navigation state machine, value changes
// through the host's callbacks, status line and toast; the standard menu.
#include "frontend/runtime_ui.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kDefaultSection = "Settings";

// Returns a borrowed pointer, either the item's own string or the default name; nothing is copied.
const char* section_of(const RiravuRuntimeUiItem& item) {
  return item.section && item.section[0] ? item.section : kDefaultSection;
}

// Copies at most cap - 1 characters and always terminates; null is empty.
void copy_text(char* dst, size_t cap, const char* src) {
  size_t n = 0;
  // With cap 4, "abcdef" is cut to "abc", leaving one byte for the terminator.
  if (src)
    while (n + 1 < cap && src[n]) ++n;
  // Skipped for an empty copy, because src may be null here.
  if (n) std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Tests the copied text, so a null or empty string also gets a lifetime of zero frames.
void set_status_for(RiravuRuntimeUi* ui, const char* text, u32 frames) {
  copy_text(ui->status, sizeof ui->status, text);
  ui->status_frames = ui->status[0] ? frames : 0;
}

// A changed value is written through the host's save before anything is
// said: "Saved" only when the save left the status empty, so a host whose
// file could not be written puts its own words there instead.
void save_then_tell(RiravuRuntimeUi* ui) {
  // Cleared first so that an old message is not mistaken for one the host's save has just written.
  set_status_for(ui, "", 0);
  if (ui->config.save) ui->config.save(ui->config.user_data);
  if (!ui->status[0]) set_status_for(ui, "Saved", kRiravuSavedFrames);
}

void tell_open(RiravuRuntimeUi* ui, int open) {
  if (ui->config.open_changed) ui->config.open_changed(ui->config.user_data, open);
}

// The state is settled before the host is told, so a callback that queries the menu already finds
// it closed. An edit in progress is dropped without being committed, and the selected section is
// kept for the next opening.
void close_menu(RiravuRuntimeUi* ui) {
  ui->editing = 0;
  ui->open = 0;
  ui->in_section = 0;
  tell_open(ui, 0);
}

// Null when the row lies past the section's last item, which the callers have to expect.
const RiravuRuntimeUiItem* current_item(const RiravuRuntimeUi* ui) {
  return riravu_runtime_ui_section_item(ui, ui->section, ui->row);
}

// New value of a toggle, range or choice item; false when nothing changes.
bool next_value(const RiravuRuntimeUiItem& it, int value, int direction, int repeat, int* out) {
  switch (it.kind) {
    case RIRAVU_UI_CHOICE: {
      // Worked out in 64 bits because max minus min can exceed 32. A max below min gives a count
      // under 1 and is refused next.
      const s64 n = it.option_count > 0 ? it.option_count : s64(it.max) - s64(it.min) + 1;
      if (n < 1) return false;
      const s64 step = direction < 0 ? -1 : 1;
      if (it.option_values && it.option_count > 0) {
        // A value missing from the list is treated as the first entry. The index wraps at both
        // ends: with values 0 and 2, stepping right from 2 gives (2 + 1 + 1) % 2 = 0, the first
        // value again.
        s64 index = 0;
        for (s64 i = 0; i < n; ++i)
          if (it.option_values[i] == value) {
            index = i;
            break;
          }
        *out = it.option_values[(n + index + step) % n];
      } else {
        // A value below min would make the plain remainder negative; the
        // result must still land on one of the n choices.
        s64 k = (s64(value) - it.min + n + step) % n;
        // With min 0 and three choices, a value of -4 stepped left gives a remainder of -2, which
        // becomes 1.
        if (k < 0) k += n;
        *out = int(it.min + k);
      }
      return true;
    }
    case RIRAVU_UI_RANGE: {
      // A step of zero or less counts as 1, so the item can still be moved.
      const s64 step = std::max<s64>(it.step, 1);
      // The sum is 64-bit so it cannot overflow before clamping. A volume of 98 with step 5
      // reaches 103 and is held at 100; ranges stop at their ends where choices wrap.
      s64 v = direction < 0 ? s64(value) - step : s64(value) + step;
      v = std::max<s64>(v, it.min);
      v = std::min<s64>(v, it.max);
      *out = int(v);
      return true;
    }
    case RIRAVU_UI_TOGGLE:
      // A held key must not flip the toggle back and forth, so repeats are refused here while
      // ranges and choices accept them.
      if (repeat) return false;
      *out = value == 0 ? 1 : 0;
      return true;
    default:
      return false;
  }
}

}  // namespace

// Copies the config but not the item array or its strings, so those must outlive the menu. Returns
// null for an empty item list or a failed allocation.
RiravuRuntimeUi* riravu_runtime_ui_create(const RiravuRuntimeUiConfig* config) {
  if (!config || !config->items || config->item_count == 0) return nullptr;
  RiravuRuntimeUi* ui = static_cast<RiravuRuntimeUi*>(std::calloc(1, sizeof(RiravuRuntimeUi)));
  if (!ui) return nullptr;
  ui->config = *config;
  ui->backdrop_dim = 150.0f / 255.0f;
  ui->panel_opacity = 1.0f;
  // One slot per item is enough even if no two items share a section.
  ui->sections = static_cast<const char**>(std::calloc(size_t(config->item_count), sizeof(const char*)));
  if (!ui->sections) {
    std::free(ui);
    return nullptr;
  }
  // Sections are listed in the order their names first appear. Names are compared by content, so
  // items of one section need not be adjacent.
  for (u64 i = 0; i < config->item_count; ++i) {
    const char* name = section_of(config->items[i]);
    bool seen = false;
    for (u64 s = 0; s < ui->section_count && !seen; ++s) seen = std::strcmp(ui->sections[s], name) == 0;
    if (!seen) ui->sections[ui->section_count++] = name;
  }
  return ui;
}

// A menu destroyed while open still reports its closing, which keeps the host's open and close
// calls paired.
void riravu_runtime_ui_destroy(RiravuRuntimeUi* ui) {
  if (!ui) return;
  if (ui->open) tell_open(ui, 0);
  std::free(ui->sections);
  // These three are set by the standard builder; for a menu made directly from a config they are
  // null and the frees do nothing.
  std::free(ui->owned_items);
  std::free(ui->owned_options);
  std::free(ui->owned_option_values);
  std::free(ui);
}

int riravu_runtime_ui_is_open(const RiravuRuntimeUi* ui) { return ui && ui->open ? 1 : 0; }

// Goes back to the section list even when the menu is already open, but tells the host only on a
// real change from closed to open.
void riravu_runtime_ui_open(RiravuRuntimeUi* ui) {
  if (!ui) return;
  ui->in_section = 0;
  ui->row = 0;
  if (!ui->open) {
    ui->open = 1;
    tell_open(ui, 1);
  }
}

void riravu_runtime_ui_close(RiravuRuntimeUi* ui) {
  if (!ui) return;
  ui->editing = 0;
  if (ui->open) close_menu(ui);
}

// An index out of range leaves the menu as it was.
void riravu_runtime_ui_enter_section(RiravuRuntimeUi* ui, u64 index) {
  if (!ui || index >= ui->section_count) return;
  ui->section = index;
  ui->row = 0;
  ui->in_section = 1;
}

void riravu_runtime_ui_leave_section(RiravuRuntimeUi* ui) {
  if (!ui) return;
  ui->in_section = 0;
  ui->row = 0;
}

u64 riravu_runtime_ui_section_item_count(const RiravuRuntimeUi* ui, u64 section) {
  if (!ui || section >= ui->section_count) return 0;
  u64 n = 0;
  for (u64 i = 0; i < ui->config.item_count; ++i)
    n += std::strcmp(section_of(ui->config.items[i]), ui->sections[section]) == 0;
  return n;
}

// Finds the n-th item of a section, counting from 0, or null past the end. The countdown sits
// after the name test, so it moves only on matching items: for items in sections A, B, A, asking
// for item 1 of A skips the second entry and returns the third.
const RiravuRuntimeUiItem* riravu_runtime_ui_section_item(const RiravuRuntimeUi* ui, u64 section, u64 n) {
  if (!ui || section >= ui->section_count) return nullptr;
  for (u64 i = 0; i < ui->config.item_count; ++i)
    if (std::strcmp(section_of(ui->config.items[i]), ui->sections[section]) == 0 && n-- == 0)
      return &ui->config.items[i];
  return nullptr;
}

// Without a host callback, items count as enabled.
int riravu_runtime_ui_item_enabled(const RiravuRuntimeUi* ui, const RiravuRuntimeUiItem* item) {
  if (!ui->config.is_enabled) return 1;
  return ui->config.is_enabled(ui->config.user_data, item) ? 1 : 0;
}

int riravu_runtime_ui_current_value(const RiravuRuntimeUi* ui, const RiravuRuntimeUiItem* item, int* out) {
  if (!ui->config.get_value || !out) return 0;
  return ui->config.get_value(ui->config.user_data, item, out) ? 1 : 0;
}

// The buffer comes back terminated even if the host filled it to the last byte, and empty if the
// host reported failure.
void riravu_runtime_ui_current_text(const RiravuRuntimeUi* ui, const RiravuRuntimeUiItem* item, char* buffer,
                                    u64 size) {
  if (!ui || !buffer || size == 0) return;
  buffer[0] = '\0';
  if (ui->config.get_text && !ui->config.get_text(ui->config.user_data, item, buffer, size)) buffer[0] = '\0';
  buffer[size - 1] = '\0';
}

// Saves after the host has accepted the text; a refusal returns 0 and leaves the status line
// alone. The editing flag is not changed here.
int riravu_runtime_ui_commit_text(RiravuRuntimeUi* ui, const RiravuRuntimeUiItem* item, const char* text) {
  if (!ui || !ui->config.set_text || !ui->config.set_text(ui->config.user_data, item, text)) return 0;
  save_then_tell(ui);
  return 1;
}

int riravu_runtime_ui_wants_text_input(const RiravuRuntimeUi* ui) { return ui && ui->open && ui->editing ? 1 : 0; }

// Serves both Accept, with activate set, and Left or Right, with it clear. Text and action items
// respond just to a fresh activation, while the other kinds step in the given direction, so Accept
// moves them forward by one.
void riravu_runtime_ui_adjust_current(RiravuRuntimeUi* ui, int direction, int activate, int repeat) {
  const RiravuRuntimeUiItem* item = current_item(ui);
  if (!item || !riravu_runtime_ui_item_enabled(ui, item)) return;
  const RiravuRuntimeUiConfig& c = ui->config;
  if (item->kind == RIRAVU_UI_TEXT) {
    if (activate && !repeat) {
      // Editing starts from the host's present text, held in the menu's own buffer.
      riravu_runtime_ui_current_text(ui, item, ui->edit, sizeof ui->edit);
      ui->editing = 1;
    }
    return;
  }
  if (item->kind == RIRAVU_UI_ACTION) {
    // "Done" is shown when the host's callback reports success; a refusal leaves the status
    // unchanged.
    if (activate && !repeat && c.activate && c.activate(c.user_data, item))
      set_status_for(ui, "Done", kRiravuSavedFrames);
    return;
  }
  if (!c.set_value) return;
  int value = 0, next = 0;
  if (!riravu_runtime_ui_current_value(ui, item, &value)) return;
  // A range already at its limit yields the same value, so holding the key there does not cause
  // repeated saves.
  if (!next_value(*item, value, direction, repeat, &next) || next == value) return;
  if (c.set_value(c.user_data, item, next)) save_then_tell(ui);
}

// Returns 1 when the menu has consumed the input. While open it consumes releases and unknown
// inputs too, so they do not reach the game; while closed it takes nothing but a fresh press of
// the menu key.
int riravu_runtime_ui_handle_input(RiravuRuntimeUi* ui, int input, int pressed, int repeat) {
  if (!ui) return 0;
  if (!ui->open) {
    if (input != RIRAVU_UI_INPUT_MENU || !pressed || repeat) return 0;
    ui->row = 0;
    ui->open = 1;
    ui->in_section = 0;
    tell_open(ui, 1);
    return 1;
  }
  if (!pressed) return 1;
  switch (input) {
    case RIRAVU_UI_INPUT_MENU:
      if (!repeat) close_menu(ui);
      break;
    case RIRAVU_UI_INPUT_BACK:
      // One press goes up one level, and ignoring repeats keeps a held key from leaving the
      // section and then closing the menu as well.
      if (repeat) break;
      if (ui->in_section) riravu_runtime_ui_leave_section(ui);
      else close_menu(ui);
      break;
    case RIRAVU_UI_INPUT_UP:
    case RIRAVU_UI_INPUT_DOWN: {
      const bool up = input == RIRAVU_UI_INPUT_UP;
      if (ui->in_section) {
        const u64 n = riravu_runtime_ui_section_item_count(ui, ui->section);
        // Rows wrap: with three items, up from row 0 gives 2 and down from row 2 gives 0. A row
        // beyond the count is brought back into range the same way.
        if (n == 0 || ui->section >= ui->section_count) ui->row = 0;
        else ui->row = up ? (ui->row == 0 || ui->row >= n ? n - 1 : ui->row - 1) : (ui->row + 1 >= n ? 0 : ui->row + 1);
      } else {
        // At least 1, because creation refuses an empty item list; n - 1 therefore cannot wrap
        // below zero.
        const u64 n = ui->section_count;
        ui->section = up ? (ui->section == 0 || ui->section >= n ? n - 1 : ui->section - 1)
                         : (ui->section + 1 >= n ? 0 : ui->section + 1);
      }
      break;
    }
    case RIRAVU_UI_INPUT_ACCEPT:
      if (ui->in_section) riravu_runtime_ui_adjust_current(ui, 1, 1, repeat);
      else if (!repeat && ui->section < ui->section_count) riravu_runtime_ui_enter_section(ui, ui->section);
      break;
    case RIRAVU_UI_INPUT_LEFT:
    case RIRAVU_UI_INPUT_RIGHT:
      // Ignored in the section list, where there is no value to change.
      if (ui->in_section) riravu_runtime_ui_adjust_current(ui, input == RIRAVU_UI_INPUT_LEFT ? -1 : 1, 0, repeat);
      break;
    default:
      break;
  }
  return 1;
}

void riravu_runtime_ui_set_backdrop(RiravuRuntimeUi* ui, float dim, float opacity) {
  if (!ui) return;
  // NaN compares false everywhere; it becomes 0 rather than passing through.
  ui->backdrop_dim = dim > 0.0f ? std::min(dim, 1.0f) : 0.0f;
  // Same rule as for the dim value: 1.5 becomes 1, while negatives and NaN become 0.
  ui->panel_opacity = opacity > 0.0f ? std::min(opacity, 1.0f) : 0.0f;
}

// A null or empty text clears the line.
void riravu_runtime_ui_set_status(RiravuRuntimeUi* ui, const char* text) {
  if (ui) set_status_for(ui, text, kRiravuStatusFrames);
}

// Unlike the status, a toast is given no frame count here; it counts as visible until both texts
// are set empty.
void riravu_runtime_ui_set_toast(RiravuRuntimeUi* ui, const char* title, const char* body) {
  if (!ui) return;
  copy_text(ui->toast_title, sizeof ui->toast_title, title);
  copy_text(ui->toast_body, sizeof ui->toast_body, body);
}

int riravu_runtime_ui_toast_visible(const RiravuRuntimeUi* ui) {
  return ui && (ui->toast_title[0] || ui->toast_body[0]) ? 1 : 0;
}

namespace {

// One row of the standard menu. The bit is the item's position in the config's flags and also
// identifies the rows that the builder adjusts.
struct StandardItem {
  int bit;
  const char* key;
  const char* section;
  const char* label;
  s32 kind, min, max, step;
  const char* const* options;  // null for non-choices and the view mode
  s32 option_count;
  const char* help;
};

constexpr const char* s_fullscreen_options[] = {"Windowed", "Borderless", "Exclusive"};
constexpr const char* s_texture_options[] = {"Nearest", "Linear"};
constexpr const char* s_fmv_options[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};
constexpr const char* s_view_defaults[] = {"Native", "16:9 fixed", "Adaptive"};
constexpr int kViewModeBit = 2, kWindowScaleBit = 1, kResolutionScaleBit = 7;
constexpr int kDefaultLargestScale = 8;

// In menu order (bit 16 follows bit 6). Scales' maxima are filled in at build.
const StandardItem s_standard_items[] = {
    {0, "display.fullscreen", "Display", "Fullscreen", RIRAVU_UI_CHOICE, 0, 2, 1, s_fullscreen_options, 3,
     "Choose windowed or fullscreen output."},
    {1, "display.window_scale", "Display", "Window scale", RIRAVU_UI_RANGE, 1, 0, 1, nullptr, 0,
     "Resize the window in native-size steps."},
    {2, "display.view_mode", "Display", "View mode", RIRAVU_UI_CHOICE, 0, 2, 1, nullptr, 0,
     "Native, fixed widescreen, or live window aspect."},
    {3, "display.widescreen_hud", "Display", "Edge HUD", RIRAVU_UI_TOGGLE, 0, 1, 1, nullptr, 0,
     "Anchor status groups to widescreen edges."},
    {4, "graphics.integer_scale", "Graphics", "Integer scaling", RIRAVU_UI_TOGGLE, 0, 1, 1, nullptr, 0,
     "Snap output to whole native-pixel multiples."},
    {5, "graphics.linear_filter", "Graphics", "Linear filter", RIRAVU_UI_TOGGLE, 0, 1, 1, nullptr, 0,
     "Smooth the final game image."},
    {6, "graphics.texture_filter", "Graphics", "Texture filtering", RIRAVU_UI_CHOICE, 0, 1, 1, s_texture_options, 2,
     "Choose nearest or linear sampling."},
    {16, "graphics.fmv_filter", "Graphics", "FMV filtering", RIRAVU_UI_CHOICE, 0, 3, 1, s_fmv_options, 4,
     "Choose how full-motion video is scaled up."},
    {7, "graphics.resolution_scale", "Graphics", "Resolution scale", RIRAVU_UI_RANGE, 1, 0, 1, nullptr, 0,
     "Set the internal rendering resolution."},
    {8, "graphics.color_correction", "Graphics", "Color correction", RIRAVU_UI_TOGGLE, 0, 1, 1, nullptr, 0,
     "Use display-aware handheld color correction."},
    {9, "graphics.lcd_ghosting", "Graphics", "LCD ghosting", RIRAVU_UI_TOGGLE, 0, 1, 1, nullptr, 0,
     "Simulate the original LCD response."},
    {10, "audio.enabled", "Audio", "Audio", RIRAVU_UI_TOGGLE, 0, 1, 1, nullptr, 0, "Enable or mute game audio output."},
    {11, "audio.volume", "Audio", "Volume", RIRAVU_UI_RANGE, 0, 100, 5, nullptr, 0, "Set the in-game mixer volume."},
    {12, "system.resume", "System", "Resume game", RIRAVU_UI_ACTION, 0, 0, 1, nullptr, 0,
     "Close settings and return to the game."},
    {13, "system.save_state", "System", "Save state", RIRAVU_UI_ACTION, 0, 0, 1, nullptr, 0, "Save the current state."},
    {14, "system.load_state", "System", "Load state", RIRAVU_UI_ACTION, 0, 0, 1, nullptr, 0,
     "Load the current state slot."},
    {15, "system.reset", "System", "Reset game", RIRAVU_UI_ACTION, 0, 0, 1, nullptr, 0, "Reset the emulated machine."},
};
constexpr int kStandardItemCount = 17;
// Ties the stated count to the table, so adding a row without updating it stops the build.
static_assert(sizeof(s_standard_items) / sizeof(s_standard_items[0]) == kStandardItemCount);

}  // namespace

// Builds the item list from the flag bits, adds the host's extra items and hands the result to
// riravu_runtime_ui_create. The arrays allocated here pass to the menu on success and are freed
// here on failure.
RiravuRuntimeUi* riravu_runtime_ui_create_standard(const RiravuRuntimeUiStandardConfig* config) {
  if (!config) return nullptr;
  const RiravuRuntimeUiStandardConfig& sc = *config;
  u64 count = 0;
  // Uses the same bit test as the filling loop below; the two must agree or the array would be
  // overrun.
  for (const StandardItem& s : s_standard_items) count += (sc.flags >> s.bit) & 1;
  const u64 extra = sc.extra_items ? sc.extra_item_count : 0;
  if (count + extra == 0 || extra > (u64(1) << 32)) return nullptr;
  RiravuRuntimeUiItem* items = static_cast<RiravuRuntimeUiItem*>(std::calloc(size_t(count + extra), sizeof *items));
  // Three slots, one per view mode, in both the label and the value array.
  const char** labels = static_cast<const char**>(std::calloc(3, sizeof(const char*)));
  s32* values = static_cast<s32*>(std::calloc(3, sizeof(s32)));
  if (!items || !labels || !values) {
    // Freeing null does nothing, so one cleanup covers whichever allocation failed.
    std::free(items);
    std::free(labels);
    std::free(values);
    return nullptr;
  }
  s32 view_count = 0;
  for (int v = 0; v < 3; ++v) {
    // Mode 0 is offered whatever the flags say. Flags of 4 keep modes 0 and 2, giving values 0 and
    // 2 with a count of 2.
    if (v > 0 && !((sc.view_mode_flags >> v) & 1)) continue;
    labels[view_count] = sc.view_mode_labels[v] ? sc.view_mode_labels[v] : s_view_defaults[v];
    values[view_count++] = v;
  }
  u64 n = 0;
  for (const StandardItem& s : s_standard_items) {
    if (!((sc.flags >> s.bit) & 1)) continue;
    RiravuRuntimeUiItem& it = items[n++];
    it.key = s.key;
    it.section = s.section;
    it.label = s.label;
    it.help = s.help;
    it.kind = s.kind;
    it.min = s.min;
    it.max = s.max;
    it.step = s.step;
    it.options = s.options;
    it.option_count = s.option_count;
    // The table holds 0 as this maximum, so the host's limit or the default of 8 is filled in.
    if (s.bit == kWindowScaleBit) it.max = sc.max_window_scale > 0 ? sc.max_window_scale : kDefaultLargestScale;
    if (s.bit == kResolutionScaleBit)
      it.max = sc.max_resolution_scale > 0 ? sc.max_resolution_scale : kDefaultLargestScale;
    // The value list is needed because a left-out mode makes positions and mode numbers differ:
    // the second label may stand for mode 2.
    if (s.bit == kViewModeBit) {
      it.options = labels;
      it.option_values = values;
      it.option_count = view_count;
    }
  }
  // Extra items follow the standard ones but join an existing section if the name matches. Their
  // strings are still the host's and must outlive the menu.
  for (u64 i = 0; i < extra; ++i) items[n++] = sc.extra_items[i];
  RiravuRuntimeUiConfig base = sc.base;
  base.items = items;
  base.item_count = n;
  RiravuRuntimeUi* ui = riravu_runtime_ui_create(&base);
  // A failed creation takes no ownership, so the arrays are released here.
  if (!ui) {
    std::free(items);
    std::free(labels);
    std::free(values);
    return nullptr;
  }
  // From here riravu_runtime_ui_destroy frees the arrays.
  ui->owned_items = items;
  ui->owned_options = labels;
  ui->owned_option_values = values;
  return ui;
}
