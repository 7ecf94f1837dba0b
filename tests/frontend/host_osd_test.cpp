// On-screen display: glyph pictures, text and volume images, the expiry and
// erase protocol on a settable clock, and drawing on an SDL renderer.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "frontend/host_osd.h"
#include "frontend/osd_font.h"
#include "sdl_test_window.h"

namespace {

using sdl_test::g_now;

class Osd : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 1000;
    psx_sdl_set_tick_source(sdl_test::fake_ticks);
    host_osd_reset();
  }
  void TearDown() override {
    host_osd_reset();
    psx_sdl_set_tick_source(nullptr);
  }
  // The text image shown now, as a string of its width and pixels.
  static std::vector<u32> image(int* w) {
    const u32* px = nullptr;
    int h = 0;
    if (!host_osd_image(&px, w, &h)) return {};
    EXPECT_EQ(h, 24);
    return std::vector<u32>(px, px + *w * h);
  }
};

// Reads glyph row r of character j back from a text image.
u8 glyph_row(const std::vector<u32>& img, int w, int j, int r) {
  u8 bits = 0;
  for (int b = 0; b < 8; ++b) {
    const int x = 4 + 16 * j + 2 * b, y = 4 + 2 * r;
    const u32 block[4] = {img[y * w + x], img[y * w + x + 1], img[(y + 1) * w + x], img[(y + 1) * w + x + 1]};
    for (u32 p : block) EXPECT_TRUE(p == 0xFFFFFFFFu || p == 0xFF202020u) << std::hex << p;
    if (block[0] == 0xFFFFFFFFu) bits |= static_cast<u8>(1u << b);
    EXPECT_TRUE(block[0] == block[1] && block[0] == block[2] && block[0] == block[3]);
  }
  return bits;
}

TEST_F(Osd, GlyphsAreDrawnFromTheFontLeftmostBitFirst) {
  host_osd_push("A~!\xE9?", 1000);
  int w = 0;
  const std::vector<u32> img = image(&w);
  ASSERT_EQ(w, 16 * 5 + 8);
  struct Row {
    int j, r;
    u8 bits;
  };
  // Rows typed from the font table: 'A' 0C1E33333F333300, '~' 6E3B...,
  // '!' 183C3C1818001800.
  const Row rows[] = {{0, 0, 0x0C}, {0, 1, 0x1E}, {0, 4, 0x3F}, {0, 7, 0x00},
                      {1, 0, 0x6E}, {1, 1, 0x3B}, {2, 2, 0x3C}, {2, 6, 0x18}};
  for (const Row& r : rows) EXPECT_EQ(glyph_row(img, w, r.j, r.r), r.bits) << r.j << " " << r.r;
  for (int r = 0; r < 8; ++r) EXPECT_EQ(glyph_row(img, w, 3, r), glyph_row(img, w, 4, r)) << "0xE9 is '?'";
  // The margins stay background: 4 pixels round the text, 8 after the last cell.
  for (int y = 0; y < 24; ++y)
    for (int x : {0, 3, w - 8, w - 1}) EXPECT_EQ(img[y * w + x], 0xFF202020u) << x << "," << y;
}

TEST_F(Osd, ImageWidthFollowsTheTextLength) {
  struct Case {
    size_t chars;
    int width;
  };
  // Stored text keeps 63 characters; rasterizing cuts at 64 (1032 wide).
  const Case pushed[] = {{1, 24}, {16, 264}, {63, 1016}, {64, 1016}, {200, 1016}};
  for (const Case& c : pushed) {
    host_osd_push(std::string(c.chars, 'x').c_str(), 1000);
    int w = 0;
    image(&w);
    EXPECT_EQ(w, c.width) << c.chars;
  }
  const Case direct[] = {{0, 8}, {64, 1032}, {65, 1032}};
  for (const Case& c : direct) {
    rasterize_text(std::string(c.chars, 'y').c_str());
    int w = 0;
    image(&w);  // the message image is still valid, so this is the direct one
    EXPECT_EQ(w, c.width) << c.chars;
  }
  host_osd_push("Fast forward: 4x", 900);
  int w = 0;
  image(&w);
  EXPECT_EQ(w, 264);
}

TEST_F(Osd, VolumeImages) {
  struct Case {
    int level;
    int first_bar_row;  // 236 = no bar
  };
  const Case cases[] = {{0, 236}, {-5, 236}, {1, 234}, {50, 120}, {100, 4}, {150, 4}};
  for (const Case& c : cases) {
    host_osd_show_volume(c.level, 500);
    const u32* px = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(host_osd_volume_image(&px, &w, &h), 1);
    ASSERT_EQ(w, 32);
    ASSERT_EQ(h, 240);
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 32; ++x) {
        const bool frame = y < 4 || y > 235 || x < 4 || x > 27;
        const u32 want = frame ? 0xFFE0E0E0u : (y >= c.first_bar_row ? 0xFFFFFFFFu : 0xFF202020u);
        ASSERT_EQ(px[y * 32 + x], want) << "level " << c.level << " at " << x << "," << y;
      }
    }
  }
}

TEST_F(Osd, MessageHidesStatusUntilItExpiresAcrossTheClockWrap) {
  g_now = 0xFFFFFF00u;  // the message expires after the 32-bit wrap
  EXPECT_EQ(host_osd_set_status("FPS 60"), 6);
  int w = 0;
  image(&w);
  EXPECT_EQ(w, 104);
  host_osd_push("Saved", 1000);
  image(&w);
  EXPECT_EQ(w, 88);
  g_now += 999;
  image(&w);
  EXPECT_EQ(w, 88);
  EXPECT_EQ(host_osd_needs_present(), 1);
  g_now += 1;
  const std::vector<u32> status = image(&w);
  EXPECT_EQ(w, 104);  // the status line is rasterized again
  EXPECT_EQ(glyph_row(status, w, 0, 0), osd_font_glyph('F')[0]);
  EXPECT_EQ(host_osd_needs_present(), 1);  // the status line stays
  EXPECT_EQ(host_osd_set_status(nullptr), 0);
  EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 0);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(host_osd_needs_present(), 1) << "erase pending";
  host_osd_present_done();
  EXPECT_EQ(host_osd_needs_present(), 0);
}

TEST_F(Osd, EveryExpiryAsksForOneErasingPresent) {
  struct Case {
    const char* name;
    void (*show)();
  };
  const Case cases[] = {
      {"message", [] { host_osd_push("hello", 300); }},
      {"default duration", [] { host_osd_push("hello", 0); }},
      {"volume", [] { host_osd_show_volume(40, 300); }},
      {"volume default duration", [] { host_osd_show_volume(40, -1); }},
  };
  for (const Case& c : cases) {
    g_now = 0x7FFFFF00u;
    EXPECT_EQ(host_osd_needs_present(), 0) << c.name;
    c.show();
    const u32 duration = std::string(c.name).find("default") != std::string::npos ? 2000 : 300;
    g_now += duration - 1;
    EXPECT_EQ(host_osd_needs_present(), 1) << c.name;
    host_osd_present_done();  // something still shows: nothing to erase yet
    EXPECT_EQ(host_osd_needs_present(), 1) << c.name;
    g_now += 1;
    EXPECT_EQ(host_osd_needs_present(), 1) << c.name << ": the call that expires it";
    EXPECT_EQ(host_osd_needs_present(), 1) << c.name << ": erase pending";
    host_osd_present_done();
    EXPECT_EQ(host_osd_needs_present(), 0) << c.name;
  }
  host_osd_push(nullptr, 100);
  host_osd_push("", 100);
  EXPECT_EQ(host_osd_needs_present(), 0);
  EXPECT_EQ(host_osd_set_status(""), 0);
  EXPECT_EQ(host_osd_needs_present(), 0);  // removing no status line erases nothing
  EXPECT_EQ(host_osd_set_status(std::string(80, 's').c_str()), 63);
}

// Notices (a save that failed) are never lost to the next message: they wait
// their turn behind what shows, come back with the time they had left after a
// message pushed over them, show once however often they repeat, and the line
// drops the one waiting longest when it is full. Plain messages still replace
// each other at once.
TEST_F(Osd, NoticesWaitTheirTurnAndComeBackAfterAMessagePushedOverThem) {
  enum Act { kNotice, kMessage, kWait };
  struct Step {
    Act act;
    const char* text;  // pushed; for kWait unused
    int ms;            // the push's duration, or the time that passes
    const char* shown;
    std::vector<std::string> waiting;
  };
  const Step steps[] = {
      {kNotice, "card 1", 3000, "card 1", {}},
      {kNotice, "card 2", 3000, "card 1", {"card 2"}},
      {kWait, "", 1000, "card 1", {"card 2"}},
      {kMessage, "Saved slot 1", 500, "Saved slot 1", {"card 1", "card 2"}},
      {kMessage, "Loaded slot 1", 500, "Loaded slot 1", {"card 1", "card 2"}},
      {kNotice, "card 2", 4000, "Loaded slot 1", {"card 1", "card 2"}},  // renewed, not twice
      {kWait, "", 499, "Loaded slot 1", {"card 1", "card 2"}},
      {kWait, "", 1, "card 1", {"card 2"}},
      {kWait, "", 1999, "card 1", {"card 2"}},  // the 2000 ms it had left
      {kNotice, "card 1", 3000, "card 1", {"card 2"}},  // the same again: its time renewed
      {kWait, "", 2999, "card 1", {"card 2"}},
      {kWait, "", 1, "card 2", {}},
      {kWait, "", 4000, "", {}},
      {kMessage, "Fast forward: 4x", 900, "Fast forward: 4x", {}},
      {kNotice, "n1", 0, "Fast forward: 4x", {"n1"}},
      {kMessage, "Fast forward: off", 900, "Fast forward: off", {"n1"}},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& st = steps[i];
    SCOPED_TRACE(i);
    if (st.act == kNotice) host_osd_push_notice(st.text, st.ms);
    if (st.act == kMessage) host_osd_push(st.text, st.ms);
    if (st.act == kWait) g_now += u32(st.ms);
    host_osd_needs_present();  // what a presenter calls each frame
    EXPECT_STREQ(host_osd_message_text(nullptr), st.shown);
    std::vector<std::string> waiting;
    for (int w = 0; host_osd_waiting_text(w)[0]; ++w) waiting.push_back(host_osd_waiting_text(w));
    EXPECT_EQ(waiting, st.waiting);
  }
  // A full line gives up the notice waiting longest; empty text is ignored.
  for (int n = 2; n <= kOsdNoticesWaiting + 1; ++n) host_osd_push_notice(("n" + std::to_string(n)).c_str(), 0);
  host_osd_push_notice("", 0);
  host_osd_push_notice(nullptr, 0);
  EXPECT_STREQ(host_osd_waiting_text(0), "n2");
  EXPECT_STREQ(host_osd_waiting_text(kOsdNoticesWaiting - 1), ("n" + std::to_string(kOsdNoticesWaiting + 1)).c_str());
  EXPECT_STREQ(host_osd_waiting_text(kOsdNoticesWaiting), "");
  EXPECT_STREQ(host_osd_waiting_text(-1), "");
  host_osd_reset();
  EXPECT_STREQ(host_osd_waiting_text(0), "");
}

TEST_F(Osd, DrawsAtTheMarginScaledToTheOutput) {
  struct Case {
    const char* name;
    int logical_w, logical_h;  // 0: none
  };
  // Both draw the same output pixels: scale 2 on the output, or scale 1 on a
  // logical 640 x 480 letterboxed onto it.
  const Case cases[] = {{"output 1280 x 960", 0, 0}, {"logical 640 x 480", 640, 480}};
  for (const Case& c : cases) {
    sdl_test::Window win(1280, 960);
    ASSERT_NE(win.renderer, nullptr) << SDL_GetError();
    psx_sdl_set_logical_size(win.renderer, c.logical_w, c.logical_h);
    win.clear(0, 0, 0);
    host_osd_push("Fast forward: 4x", 900);
    host_osd_show_volume(100, 2000);
    host_osd_draw_sdl(win.renderer);
    int w = 0, h = 0;
    const std::vector<u8> px = win.read(&w, &h);
    ASSERT_EQ(w, 1280);
    ASSERT_EQ(h, 960);
    auto at = [&](int x, int y) {
      const u8* p = &px[(static_cast<size_t>(y) * w + x) * 3];
      return (u32(p[0]) << 16) | (u32(p[1]) << 8) | p[2];
    };
    // Text: 528 x 48 at (16, 16); its corners are background.
    for (auto [x, y] : {std::pair{16, 16}, {543, 16}, {16, 63}, {543, 63}})
      EXPECT_EQ(at(x, y), 0x202020u) << c.name << " text " << x << "," << y;
    for (auto [x, y] : {std::pair{15, 16}, {544, 16}, {16, 15}, {16, 64}})
      EXPECT_EQ(at(x, y), 0u) << c.name << " outside text " << x << "," << y;
    // Volume bar: 64 x 480 at (1200, 240), a right margin of 16.
    for (auto [x, y] : {std::pair{1200, 240}, {1263, 240}, {1200, 719}, {1263, 719}})
      EXPECT_EQ(at(x, y), 0xE0E0E0u) << c.name << " bar " << x << "," << y;
    EXPECT_EQ(at(1231, 480), 0xFFFFFFu) << c.name;
    for (auto [x, y] : {std::pair{1199, 240}, {1264, 240}, {1200, 239}, {1200, 720}})
      EXPECT_EQ(at(x, y), 0u) << c.name << " outside bar " << x << "," << y;
    host_osd_reset();  // drops the textures before this renderer goes
  }
}

TEST_F(Osd, TexturesAreRemadeOnANewRenderer) {
  for (int round = 0; round < 2; ++round) {  // a new renderer at the same address must not reuse a texture
    sdl_test::Window win(640, 480);
    ASSERT_NE(win.renderer, nullptr);
    win.clear(0, 0, 0);
    host_osd_push(round ? "second" : "first!", 5000);  // same size: only the renderer differs
    host_osd_draw_sdl(win.renderer);
    int w = 0, h = 0;
    const std::vector<u8> px = win.read(&w, &h);
    const int text_w = 16 * 6 + 8;
    EXPECT_EQ(px[(8 * w + 8 + text_w - 1) * 3], 0x20) << round;
    EXPECT_EQ(px[(8 * w + 8 + text_w) * 3], 0x00) << round;
  }
}

}  // namespace
