// The save-state menu picture: state and caching, the exact layout of texts,
// cards, icons and thumbnails, dates as coreutils prints them, clipping, and
// one fixed menu against a reviewed golden PNG.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/input/host_keymap.h"
#include "state/netplay_hooks.h"
#include "state/overlay_raster.h"
#include "state/savestate_hooks.h"
#include "state/savestate_slots.h"
#include "support/golden_png.h"
#include "support/overlay_text.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using test_support::ScopedEnv;

namespace {
// Makes redraws countable: a cached picture looks the same as one drawn again, but only drawing
// reads thumbnails.
int s_thumb_reads = 0;
}  // namespace

// Counts the menu's thumbnail reads: one redraw reads all twelve.
extern "C" int __real_savestate_read_thumb(int slot, u32* pixels, int width, int height);
extern "C" int __wrap_savestate_read_thumb(int slot, u32* pixels, int width, int height) {
  // Counts and then forwards, so the pictures still come from the files the tests write.
  ++s_thumb_reads;
  return __real_savestate_read_thumb(slot, pixels, width, height);
}

namespace {

constexpr int kW = 640;
constexpr int kH = 480;
// Colours are alpha, red, green and blue from the top byte down, all opaque here.
constexpr u32 kTitle = 0xFFFFD24D;
constexpr u32 kCardOutline = 0xFF303746;
constexpr u32 kLabel = 0xFFE2E5EB;
constexpr u32 kKeyText = 0xFFB8BDC8;
constexpr u32 kRange = 0xFF7F8796;
// The plain background of the header and footer; finding it at a point shows that nothing was
// drawn there.
constexpr u32 kBand = 0xFF171B25;
// The inside of a card's thumbnail box when there is no picture to show.
constexpr u32 kEmptyFill = 0xFF242A35;
constexpr u32 kEmptyText = 0xFF707887;
constexpr u32 kDateSelected = 0xFFFFFFFF;
constexpr u32 kDateOther = 0xFFB2B8C2;

// Takes the place on screen, 0 to 2, not the slot number. Cards start at rows 58, 172 and 286;
// each is 108 rows high, which leaves a gap of 6.
int card_top(int i) { return 58 + 114 * i; }

class SaveStateMenu : public testing::Test {
 protected:
  // Slots live in the fixture's own temporary directory, so each test starts with all of them
  // empty. The session is reset before it is configured, and the menu starts closed on the first
  // slot.
  void SetUp() override {
    savestate_reset_for_session();
    host_keymap_load(nullptr);
    savestate_configure(dir_.str().c_str(), 1, 0x1234, "openbios", 1);
    psx_savestate_menu_set_state(0, 0);
    tzset();
  }
  void TearDown() override {
    psx_savestate_menu_set_state(0, 0);
    savestate_reset_for_session();
    host_keymap_load(nullptr);
    // A test's own TZ override ends with its body, before this runs, so reading the zone again
    // here stops it from carrying over into the next test.
    tzset();
  }
  std::string slot_path(int slot) {
    char buf[600];
    EXPECT_EQ(savestate_slot_path(slot, buf, sizeof buf), 1);
    return buf;
  }
  std::string thumb_path(int slot) {
    std::string p = slot_path(slot);
    // The picture lies beside the slot file under the same stem: the three letters of the
    // extension are replaced and the dot is kept.
    return p.substr(0, p.size() - 3) + "thumb";
  }
  void write_slot(int slot, time_t mtime) {
    // The content is not a real state; these tests need only a file with a known time. The stream
    // is a temporary and is closed at the end of its statement, so no later write can move the
    // time set below.
    const std::string p = slot_path(slot);
    std::ofstream(p, std::ios::binary) << "state";
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }
  // A thumbnail whose every column and row has its own colour, alpha 0.
  void write_thumb(int slot, u32 salt = 0) {
    // Builds the file byte by byte, low byte first, so it is the same on every host: magic, width
    // and height as a 12-byte header, then the pixels row by row. Its time is the moment of
    // writing, which is later than the fixed times given to the slots, so the picture counts as up
    // to date.
    std::vector<u8> bytes;
    auto le = [&](u32 v) {
      for (int i = 0; i < 4; ++i) bytes.push_back(u8(v >> (8 * i)));
    };
    le(SAVESTATE_THUMB_MAGIC);
    le(SAVESTATE_THUMB_WIDTH);
    le(SAVESTATE_THUMB_HEIGHT);
    for (int r = 0; r < SAVESTATE_THUMB_HEIGHT; ++r)
      for (int c = 0; c < SAVESTATE_THUMB_WIDTH; ++c) le(source_pixel(c, r, salt));
    std::ofstream(thumb_path(slot), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // Column in red, row in green and salt in blue, so a wrong pixel tells where it was taken from:
  // column 5, row 2, salt 0x5A gives 0x0005025A. The top byte is 0, so opaque pixels in the menu
  // must have had their alpha set there.
  static u32 source_pixel(int c, int r, u32 salt) { return (u32(c) << 16) | (u32(r) << 8) | (salt & 0xFF); }

  // Fetches the picture, drawing it if it is out of date, and returns a copy. The menu must be
  // open, since a closed one has no image and fails the first check.
  std::vector<u32> image() {
    const u32* px = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, kH);
    return px ? std::vector<u32>(px, px + size_t(kW) * kH) : std::vector<u32>();
  }
  static u32 at(const std::vector<u32>& img, int x, int y) { return img[size_t(y) * kW + size_t(x)]; }

  static ::testing::AssertionResult has_text(const std::vector<u32>& img, int x, int y, const char* text, u32 colour,
                                             int scale = 1) {
    return overlay_text::has_text(img, kW, kH, x, y, text, colour, scale);
  }

  test_support::TempDir dir_{"savestate-menu"};
};

TEST_F(SaveStateMenu, StateIsClampedAndTheImageShowsOnlyWhileOpen) {
  psx_savestate_menu_set_state(0, 40);
  // Deliberately wrong starting values, to show that a closed menu clears all three outputs and
  // does not just return 0.
  const u32* px = reinterpret_cast<const u32*>(1);
  int w = -1, h = -1;
  EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 0);
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(psx_savestate_menu_needs_present(), 0);
  EXPECT_EQ(psx_savestate_menu_overlay_image(nullptr, nullptr, nullptr), 0);

  psx_savestate_menu_set_state(7, 40);  // any non-zero opens; 40 is the last slot
  EXPECT_EQ(psx_savestate_menu_needs_present(), 1);
  std::vector<u32> img = image();
  EXPECT_TRUE(has_text(img, 24, 42, "10-12 / 12", kRange));
  // A negative slot is raised to the first one, so card 0 carries the selection outline.
  psx_savestate_menu_set_state(1, -3);
  img = image();
  EXPECT_TRUE(has_text(img, 24, 42, "01-03 / 12", kRange));
  EXPECT_EQ(at(img, 28, card_top(0)), kTitle);
}

TEST_F(SaveStateMenu, RedrawsOnlyAfterAChange) {
  s_thumb_reads = 0;
  // Asking for the picture of a closed menu draws nothing, so no thumbnail is read.
  psx_savestate_menu_overlay_image(nullptr, nullptr, nullptr);
  EXPECT_EQ(s_thumb_reads, 0);
  psx_savestate_menu_set_state(1, 2);
  // Setting the state reads nothing by itself. The first of these two calls draws and the second
  // is answered from the cache, so the total is 12 and not 24.
  image();
  image();
  EXPECT_EQ(s_thumb_reads, 12);
  psx_savestate_menu_set_state(1, 2);  // same state: still cached
  image();
  EXPECT_EQ(s_thumb_reads, 12);
  psx_savestate_menu_set_state(1, 3);
  image();
  EXPECT_EQ(s_thumb_reads, 24);
  psx_savestate_menu_note_slots_changed();
  image();
  EXPECT_EQ(s_thumb_reads, 36);
  // Neither call draws. Together they cost one redraw at the next image, although the slot is the
  // same as before.
  psx_savestate_menu_set_state(0, 3);
  psx_savestate_menu_set_state(1, 3);  // closing and opening again redraws
  image();
  EXPECT_EQ(s_thumb_reads, 48);
}

TEST_F(SaveStateMenu, WindowCardsAndSelection) {
  // The window of three keeps the selected slot in the middle and stops at both ends: index 5
  // shows 05-07 with card 1 selected, index 0 stays on card 0, and index 11 shows 10-12 with card
  // 2.
  const struct {
    int selected;
    const char* range;
    int card;  // which card is the selected one
  } rows[] = {{0, "01-03 / 12", 0}, {1, "01-03 / 12", 1}, {5, "05-07 / 12", 1}, {10, "10-12 / 12", 1},
              {11, "10-12 / 12", 2}};
  for (const auto& r : rows) {
    psx_savestate_menu_set_state(1, r.selected);
    const std::vector<u32> img = image();
    EXPECT_TRUE(has_text(img, 24, 42, r.range, kRange)) << r.selected;
    for (int i = 0; i < 3; ++i) {
      const int y0 = card_top(i);
      const bool sel = i == r.card;
      EXPECT_EQ(at(img, 28, y0), sel ? kTitle : kCardOutline) << r.selected << " card " << i;
      // The far corner of the outline: cards are 584 pixels wide and 108 high.
      EXPECT_EQ(at(img, 28 + 583, y0 + 107), sel ? kTitle : kCardOutline) << r.selected << " card " << i;
      char label[32];
      // The window's first slot is the selected one less its card, and labels count from 1: with 5
      // selected on card 1, card 0 reads 5 - 1 + 0 + 1, so SLOT 05.
      std::snprintf(label, sizeof label, "SLOT %02d", r.selected - r.card + i + 1);
      EXPECT_TRUE(has_text(img, 46, y0 + 18, label, sel ? kTitle : kLabel)) << r.selected << " card " << i;
      // Compared with sel in both directions: the word must be on the selected card and absent
      // from the other two.
      EXPECT_EQ(has_text(img, 524, y0 + 82, "SELECT", kTitle), sel) << r.selected << " card " << i;
      // No slot file has been written in this test, so every card offers a new slot in place of a
      // date.
      EXPECT_TRUE(has_text(img, 306, y0 + 42, "NEW SLOT", sel ? kDateSelected : kDateOther));
    }
  }
}

TEST_F(SaveStateMenu, HeaderFooterAndIcons) {
  psx_savestate_menu_set_state(1, 0);
  std::vector<u32> img = image();
  EXPECT_TRUE(has_text(img, 24, 14, "SAVE STATES", kTitle, 2));
  // 'S' row 0 is 0x1E: columns 1..4 are ink, each a 2 x 2 block.
  EXPECT_EQ(at(img, 24 + 2, 14), kTitle);
  EXPECT_EQ(at(img, 24 + 3, 15), kTitle);
  EXPECT_NE(at(img, 24 + 1, 14), kTitle);
  // The default binding of the menu's action.
  EXPECT_TRUE(has_text(img, 432, 18, "F7 MENU", kKeyText));
  EXPECT_TRUE(has_text(img, 32, 454, "KEYS: ARROWS SLOT  ENTER LOAD  SHIFT+ENTER SAVE  ESC BACK", kKeyText));
  const struct {
    int x;
    const char* label;
  } hints[] = {{32, "SLOT"}, {132, "LOAD"}, {230, "SAVE"}, {328, "BACK"}};
  for (const auto& h : hints) EXPECT_TRUE(has_text(img, h.x + 24, 428, h.label, kLabel)) << h.label;
  EXPECT_EQ(at(img, 0, 45), kBand);
  EXPECT_EQ(at(img, 0, 410), kBand);
  EXPECT_EQ(at(img, 639, 479), kBand);

  // The icons' base row. Each is tested at the corners of its shape and just outside them, so a
  // shift of one pixel fails.
  const int b = 426;
  // D-pad: vertical arm x+7..x+11 over b..b+14, horizontal arm b+5..b+9 over x+2..x+16.
  EXPECT_EQ(at(img, 32 + 7, b), 0xFFD7DCE6u);
  EXPECT_EQ(at(img, 32 + 11, b + 14), 0xFFD7DCE6u);
  EXPECT_EQ(at(img, 32 + 2, b + 5), 0xFFD7DCE6u);
  EXPECT_EQ(at(img, 32 + 16, b + 9), 0xFFD7DCE6u);
  EXPECT_EQ(at(img, 32 + 6, b), kBand);
  EXPECT_EQ(at(img, 32 + 2, b + 4), kBand);
  // Cross: the two diagonals' 2 x 2 blocks from (x+3, b+1) and (x+13, b+1) to row b+12.
  for (int k : {0, 10}) {
    EXPECT_EQ(at(img, 132 + 3 + k, b + 1 + k), 0xFF5FA8FFu) << k;
    EXPECT_EQ(at(img, 132 + 14 - k, b + 2 + k), 0xFF5FA8FFu) << k;
  }
  EXPECT_EQ(at(img, 132 + 3, b), kBand);
  // Square: 13 x 13, two pixels thick, from (x+3, b+1).
  EXPECT_EQ(at(img, 230 + 3, b + 1), 0xFFFF7EB6u);
  EXPECT_EQ(at(img, 230 + 15, b + 13), 0xFFFF7EB6u);
  EXPECT_EQ(at(img, 230 + 4, b + 2), 0xFFFF7EB6u);
  EXPECT_EQ(at(img, 230 + 5, b + 3), kBand);
  EXPECT_EQ(at(img, 230 + 16, b + 1), kBand);
  // Circle: rows b-1..b+15 and columns x+1..x+16 bound the ring, its centre cleared.
  const int x = 328;
  bool top = false, bottom = false, left = false, right = false;
  // The ring's outline is checked by its bounds: ink must touch each of the four limits and must
  // not appear one pixel beyond them. The scan starts a little outside to catch an overshoot.
  for (int c = x - 2; c <= x + 19; ++c) {
    top |= at(img, c, b - 1) == 0xFFFF6B6B;
    bottom |= at(img, c, b + 15) == 0xFFFF6B6B;
    EXPECT_NE(at(img, c, b - 2), 0xFFFF6B6Bu) << c;
    EXPECT_NE(at(img, c, b + 16), 0xFFFF6B6Bu) << c;
  }
  for (int r = b - 2; r <= b + 16; ++r) {
    left |= at(img, x + 1, r) == 0xFFFF6B6B;
    right |= at(img, x + 16, r) == 0xFFFF6B6B;
    EXPECT_NE(at(img, x, r), 0xFFFF6B6Bu) << r;
    EXPECT_NE(at(img, x + 17, r), 0xFFFF6B6Bu) << r;
  }
  EXPECT_TRUE(top && bottom && left && right);
  EXPECT_EQ(at(img, x + 8, b + 7), kBand);
  EXPECT_EQ(at(img, x + 9, b + 7), kBand);
  EXPECT_EQ(at(img, x + 2, b + 7), 0xFFFF6B6Bu);  // on the ring

  // A bound key names itself; with no key bound the menu names none.
  const std::string ini = dir_.str("config.ini");
  std::ofstream(ini) << "[KeyMap]\nSaveStateMenu = F9\n";
  // The key's name is drawn into the cached picture, and neither the open state nor the slot has
  // changed, so the menu is told to redraw after the new bindings are loaded.
  host_keymap_load(ini.c_str());
  psx_savestate_menu_note_slots_changed();
  img = image();
  EXPECT_TRUE(has_text(img, 432, 18, "F9 MENU", kKeyText));
  std::ofstream(ini) << "[KeyMap]\nSaveStateMenu = None\n";
  host_keymap_load(ini.c_str());
  char label[16] = "x";
  EXPECT_STREQ(host_keymap_label(kKeySaveStateMenu, label, sizeof label), "");
  psx_savestate_menu_note_slots_changed();
  img = image();
  EXPECT_FALSE(has_text(img, 432, 18, "F7 MENU", kKeyText));
  // A missing "F7 MENU" would also be true of some other text, so the background itself is checked
  // where the label would start.
  EXPECT_EQ(at(img, 432 + 2, 18 + 2), kBand) << "nothing drawn where the key was named";
}

TEST_F(SaveStateMenu, ThumbnailsAreScaledNearestWithOpaqueAlpha) {
  write_slot(0, 1700000000);
  // The salt puts a third known value into every pixel, so all three colour channels are checked.
  write_thumb(0, 0x5A);
  psx_savestate_menu_set_state(1, 0);
  const std::vector<u32> img = image();
  const int y0 = card_top(0) + 3;
  // The 128 x 96 picture is stretched to 136 x 102, taking the source pixel by rounding down:
  // column 17 reads 16, and the last column, 135, reads 127, so the source is never overrun.
  for (int r = 0; r < 102; ++r)
    for (int c = 0; c < 136; ++c)
      ASSERT_EQ(at(img, 146 + c, y0 + r), 0xFF000000u | source_pixel(c * 128 / 136, r * 96 / 102, 0x5A))
          << c << "," << r;
  EXPECT_FALSE(has_text(img, 197, card_top(0) + 46, "NEW", kEmptyText));
}

TEST_F(SaveStateMenu, MissingOrCorruptThumbnailsShowTheEmptyBoxWithTheDate) {
  ScopedEnv tz("TZ", "UTC");
  // The C library keeps the zone it has read, so the change of TZ needs a tzset before the menu
  // formats a date. The date command is run with -u to match.
  tzset();
  const time_t when = 1700000000;  // a fixed minute, printed by coreutils below
  test_support::TempDir out_dir("savestate-menu-date");
  const std::string out = out_dir.str("date.txt");
  ASSERT_EQ(test_files::run_program({"/usr/bin/date", "-u", "-d", "@" + std::to_string(when), "+%Y-%m-%d %H:%M"}, out), 0);
  std::string want = test_files::read_text(out);
  while (!want.empty() && want.back() == '\n') want.pop_back();

  write_slot(0, when);  // no thumbnail
  write_slot(1, when);
  std::ofstream(thumb_path(1), std::ios::binary) << "PSTH truncated";
  write_slot(2, when);
  write_thumb(2);
  // Opening for both reading and writing keeps the rest of the file; with output alone it would be
  // emptied. The size and pixels therefore stay valid, and just the first four bytes are wrong.
  std::ofstream(thumb_path(2), std::ios::binary | std::ios::in | std::ios::out).write("XXXX", 4);  // bad magic
  psx_savestate_menu_set_state(1, 1);
  const std::vector<u32> img = image();
  for (int i = 0; i < 3; ++i) {
    const int y0 = card_top(i);
    // The box starts at (146, y0 + 3) with a border one pixel wide, so the fill begins one pixel
    // further in.
    EXPECT_EQ(at(img, 147, y0 + 4), kEmptyFill) << i;
    EXPECT_EQ(at(img, 146, y0 + 3), 0xFF3A4352u) << i;
    EXPECT_TRUE(has_text(img, 197, y0 + 46, "NEW", kEmptyText)) << i;
    EXPECT_TRUE(has_text(img, 306, y0 + 42, want.c_str(), i == 1 ? kDateSelected : kDateOther)) << want;
  }
}

// A picture older than its slot's save is an earlier save's (its own could
// not be written nor the old one removed): the card shows the empty box
// beside the save's date. Edge rows: older by just under a second is still
// shown, by a whole second it is not.
TEST_F(SaveStateMenu, APictureOlderThanItsSaveIsNotShown) {
  const time_t when = 1700000000;
  struct Row {
    // How far the picture lies behind the save in nanoseconds; a negative value makes it newer.
    long long older_ns;
    bool shown;
  };
  const Row rows[] = {{-3600000000000LL, true}, {0, true}, {999999999, true}, {1000000000, false},
                      {3600000000000LL, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.older_ns);
    write_slot(0, when);
    write_thumb(0, 0x5A);
    // Widened before multiplying: the product is about 1.7e18, which fits in 64 bits but not in
    // 32.
    const long long at_ns = (long long)when * 1000000000LL - row.older_ns;
    // Split back into seconds and nanoseconds: 999999999 older than 1700000000 gives 1699999999 s
    // and 1 ns, and one more gives 1699999999 s exactly.
    const timespec t = {time_t(at_ns / 1000000000LL), long(at_ns % 1000000000LL)};
    const timespec times[2] = {t, t};
    ASSERT_EQ(utimensat(AT_FDCWD, thumb_path(0).c_str(), times, 0), 0);
    psx_savestate_menu_set_state(1, 0);
    // From the second row on the state is already open on slot 0, so without this the cached
    // picture of the row before would be tested.
    psx_savestate_menu_note_slots_changed();
    const std::vector<u32> img = image();
    const int y0 = card_top(0);
    EXPECT_EQ(at(img, 147, y0 + 4) == kEmptyFill, !row.shown);
    EXPECT_EQ(bool(has_text(img, 197, y0 + 46, "NEW", kEmptyText)), !row.shown);
    EXPECT_FALSE(has_text(img, 306, y0 + 42, "NEW SLOT", kDateSelected)) << "the save's date is shown";
  }
}

TEST_F(SaveStateMenu, TextIsClippedToTheImage) {
  // Guard words on both sides of a one-row-of-glyphs image catch any write
  // outside it; AddressSanitizer runs catch the rest.
  constexpr int w = 64, h = 8, guard = 64;
  std::vector<u32> buf(size_t(w) * h + 2 * guard, 0xDEADBEEF);
  // The image starts behind the leading guard words, so a write left of or above it lands in them
  // and not outside the buffer.
  const OverlayImage img{buf.data() + guard, w, h};
  // At 8 pixels a glyph from column 40, three letters fit and the rest lie beyond the right edge.
  // The next two texts are cut at the left and at the bottom.
  overlay_draw_text(img, 40, 0, "WWWWWWWWWWWWWWWWWW", 0xFFFFFFFF, 1);
  overlay_draw_text(img, -20, 4, "MMMM", 0xFFFFFFFF, 2);
  overlay_draw_text(img, 0, 6, "HHHH", 0xFFFFFFFF, 2);
  for (int i = 0; i < guard; ++i) {
    ASSERT_EQ(buf[size_t(i)], 0xDEADBEEFu) << i;
    ASSERT_EQ(buf[buf.size() - 1 - size_t(i)], 0xDEADBEEFu) << i;
  }
  // The last whole 'W' reaches column 62; nothing wrapped to the next row.
  bool ink62 = false;
  // Rows from 4 down are left out because the double-sized text drawn there could supply the ink
  // instead.
  for (int y = 0; y < 4; ++y) ink62 |= img.pixels[size_t(y) * w + 62] == 0xFFFFFFFF;
  EXPECT_TRUE(ink62);
  // Lower case draws as upper case; anything else outside ' '..'Z' as '?'.
  EXPECT_EQ(overlay_glyph('q'), overlay_glyph('Q'));
  EXPECT_EQ(overlay_glyph('~'), overlay_glyph('?'));
  EXPECT_EQ(overlay_glyph('['), overlay_glyph('?'));
  // The font table starts at the space, so a character's index is its code less 0x20: 'Z' is entry
  // 58.
  EXPECT_EQ(overlay_glyph('Z'), FONT8[0x5A - 0x20]);
  EXPECT_EQ(overlay_glyph(char(0x1F)), overlay_glyph('?'));

}

TEST_F(SaveStateMenu, FixedMenuMatchesTheGoldenPicture) {
  // The dates are part of the picture, so the zone is fixed to make it the same on every host.
  ScopedEnv tz("TZ", "UTC");
  tzset();
  // These three slots fill the window around the selected index 4. Times an hour apart and a
  // different salt for each make the cards distinct, so two swapped cards would not match.
  for (int s : {3, 4, 5}) {
    write_slot(s, 1700000000 + 3600 * s);
    write_thumb(s, u32(s * 40));
  }
  psx_savestate_menu_set_state(1, 4);
  const std::vector<u32> img = image();
  golden_png::expect_matches(img, kW, kH, "state/golden/savestate_menu.png");

  // The written picture passes Debian's PNG checker.
  test_support::TempDir out("savestate-menu-png");
  const std::vector<u8> rgb = golden_png::rgb_of(img);
  const std::string png = out.str("menu.png");
  // Alpha is dropped before writing, so each pixel takes three bytes and a row kW * 3.
  ASSERT_NE(stbi_write_png(png.c_str(), kW, kH, 3, rgb.data(), kW * 3), 0);
  EXPECT_EQ(test_files::run_program({"/usr/bin/pngcheck", "-q", png}, out.str("pngcheck.txt")), 0)
      << test_files::read_text(out.str("pngcheck.txt"));
}

}  // namespace
