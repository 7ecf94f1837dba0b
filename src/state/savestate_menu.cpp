// The save-state menu picture: three of the twelve slots with thumbnails and
// dates, and the pad and keyboard hints, drawn in software into a 640 x 480
// ARGB image that the presenters lay over the game. Opening, closing and the
// selection belong to the host frame; this only draws. Guest thread only.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "frontend/input/host_keymap.h"
#include "state/netplay_hooks.h"
#include "state/overlay_raster.h"
#include "state/savestate_hooks.h"
#include "state/savestate_slots.h"
#include "state/savestate_writer.h"

namespace {

constexpr int kPanelWidth = 640;
constexpr int kPanelHeight = 480;
constexpr int kSlotCount = 12;
constexpr int kThumbW = SAVESTATE_THUMB_WIDTH;
constexpr int kThumbH = SAVESTATE_THUMB_HEIGHT;
constexpr int kBoxW = 136;
constexpr int kBoxH = 102;
constexpr int kIconBaseRow = 426;

constexpr u32 kBackground = 0xFF0F1118;
constexpr u32 kBand = 0xFF171B25;
constexpr u32 kTitle = 0xFFFFD24D;  // also the selected outline, label and "SELECT"
constexpr u32 kKeyText = 0xFFB8BDC8;
constexpr u32 kRangeText = 0xFF7F8796;
constexpr u32 kCardSelected = 0xFF2B2830;
constexpr u32 kCardOther = 0xFF191D27;
constexpr u32 kCardOutline = 0xFF303746;
constexpr u32 kLabelText = 0xFFE2E5EB;
constexpr u32 kEmptyBoxFill = 0xFF242A35;
constexpr u32 kEmptyBoxOutline = 0xFF3A4352;
constexpr u32 kEmptyBoxText = 0xFF707887;
constexpr u32 kDateSelected = 0xFFFFFFFF;
constexpr u32 kDateOther = 0xFFB2B8C2;

int s_open = 0;
int s_selected = 0;
bool s_valid = false;
bool s_thumb_ok[kSlotCount];
// The slots' dates and pictures as last read from the medium. While a save
// waits for the medium they are not read again (the emulation thread would
// wait with it): the menu shows what it last read, and reads once it answers.
char s_dates[kSlotCount][64];
bool s_listed = false;
bool s_listing_stale = false;
// The first slot's file when the listing was read: another game, BIOS or
// disc names other files, whose listing is not the one kept.
char s_listed_for[SAVESTATE_PATH_MAX + 64];
u32 s_panel[kPanelWidth * kPanelHeight];
u32 s_thumbs[kSlotCount][kThumbW * kThumbH];

const OverlayImage kPanel{s_panel, kPanelWidth, kPanelHeight};

void draw_text(int x, int y, const char* text, u32 colour, int scale) {
  overlay_draw_text(kPanel, x, y, text, colour, scale);
}
void stroke_rect(int x, int y, int w, int h, u32 colour) { overlay_stroke_rect(kPanel, x, y, w, h, colour); }
void draw_psx_button(int x, char kind) { overlay_draw_psx_button(kPanel, x, kIconBaseRow, kind, kBand); }

void draw_thumb(int slot, int x, int y) {
  for (int r = 0; r < kBoxH; ++r) {
    const u32* src = s_thumbs[slot] + size_t(r * kThumbH / kBoxH) * kThumbW;
    for (int c = 0; c < kBoxW; ++c) s_panel[size_t(y + r) * kPanelWidth + size_t(x + c)] = src[c * kThumbW / kBoxW] | 0xFF000000u;
  }
}

void draw_card(int i, int slot) {
  const int y0 = 58 + 114 * i;
  const bool selected = slot == s_selected;
  overlay_fill_rect(kPanel, 28, y0, 584, 108, selected ? kCardSelected : kCardOther);
  stroke_rect(28, y0, 584, 108, selected ? kTitle : kCardOutline);
  char text[32];
  std::snprintf(text, sizeof text, "SLOT %02d", slot + 1);
  draw_text(46, y0 + 18, text, selected ? kTitle : kLabelText, 1);
  if (s_thumb_ok[slot]) {
    draw_thumb(slot, 146, y0 + 3);
  } else {
    overlay_fill_rect(kPanel, 146, y0 + 3, kBoxW, kBoxH, kEmptyBoxFill);
    stroke_rect(146, y0 + 3, kBoxW, kBoxH, kEmptyBoxOutline);
    draw_text(197, y0 + 46, "NEW", kEmptyBoxText, 1);
  }
  draw_text(306, y0 + 42, s_listed ? s_dates[slot] : "WAITING FOR THE MEDIUM", selected ? kDateSelected : kDateOther,
            1);
  if (selected) draw_text(524, y0 + 82, "SELECT", kTitle, 1);
}

void read_slot_date(int slot, char* date, size_t capacity) {
  s64 mtime = 0;
  std::snprintf(date, capacity, "NEW SLOT");
  if (savestate_slot_mtime(slot, &mtime)) {
    const std::time_t t = static_cast<std::time_t>(mtime);
    std::tm local{};
    if (!localtime_r(&t, &local) || !std::strftime(date, capacity, "%Y-%m-%d %H:%M", &local)) date[0] = 0;
  }
}

void read_listing() {
  char slots[sizeof s_listed_for] = "";
  savestate_slot_path(0, slots, sizeof slots);
  s_listing_stale = savestate_writer_busy();
  if (s_listing_stale) {
    if (std::strcmp(slots, s_listed_for) != 0) {
      s_listed = false;
      for (bool& ok : s_thumb_ok) ok = false;
    }
    return;
  }
  for (int s = 0; s < kSlotCount; ++s) {
    s_thumb_ok[s] = savestate_read_thumb(s, s_thumbs[s], kThumbW, kThumbH) == 1;
    read_slot_date(s, s_dates[s], sizeof s_dates[s]);
  }
  std::memcpy(s_listed_for, slots, sizeof slots);
  s_listed = true;
}

void redraw() {
  overlay_fill_rect(kPanel, 0, 0, kPanelWidth, kPanelHeight, kBackground);
  overlay_fill_rect(kPanel, 0, 0, kPanelWidth, 46, kBand);
  draw_text(24, 14, "SAVE STATES", kTitle, 2);

  // The key that closes the menu as it opened it; none is named when the
  // player unbound it.
  char key[64];
  host_keymap_label(kKeySaveStateMenu, key, sizeof key);
  char text[96];
  std::snprintf(text, sizeof text, "%s MENU", key);
  if (key[0]) draw_text(432, 18, text, kKeyText, 1);

  read_listing();

  const int first = s_selected < 1 ? 1 : s_selected > kSlotCount - 2 ? kSlotCount - 2 : s_selected;
  std::snprintf(text, sizeof text, "%02d-%02d / %02d", first, first + 2, kSlotCount);
  draw_text(24, 42, text, kRangeText, 1);
  for (int i = 0; i < 3; ++i) draw_card(i, first - 1 + i);

  overlay_fill_rect(kPanel, 0, 410, kPanelWidth, kPanelHeight - 410, kBand);
  static const struct {
    int x;
    char kind;
    const char* label;
  } kHints[] = {{32, kOverlayButtonDpad, "SLOT"},
                {132, kOverlayButtonCross, "LOAD"},
                {230, kOverlayButtonSquare, "SAVE"},
                {328, kOverlayButtonCircle, "BACK"}};
  for (const auto& h : kHints) {
    draw_psx_button(h.x, h.kind);
    draw_text(h.x + 24, 428, h.label, kLabelText, 1);
  }
  // The keyboard's own keys; the keys the player bound to the pad's buttons
  // act as the buttons above (S is the default keyboard's Circle).
  draw_text(32, 454, "KEYS: ARROWS SLOT  ENTER LOAD  SHIFT+ENTER SAVE  ESC BACK", kKeyText, 1);
  s_valid = true;
}

}  // namespace

void psx_savestate_menu_set_state(int open, int slot) {
  const int o = open ? 1 : 0;
  const int s = slot < 0 ? 0 : slot > kSlotCount - 1 ? kSlotCount - 1 : slot;
  if (o != s_open || s != s_selected) s_valid = false;
  s_open = o;
  s_selected = s;
}

void psx_savestate_menu_note_slots_changed(void) { s_valid = false; }

int psx_savestate_menu_needs_present(void) { return s_open; }

int psx_savestate_menu_overlay_image(const u32** pixels, int* width, int* height) {
  if (!s_open) return overlay_hand_out(nullptr, pixels, width, height);
  if (!s_valid || (s_listing_stale && !savestate_writer_busy())) redraw();
  return overlay_hand_out(&kPanel, pixels, width, height);
}
