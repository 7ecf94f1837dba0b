// On-screen display state, expiry, text and volume images, SDL drawing.
#include "frontend/host_osd.h"

#include <cmath>
#include <cstring>

#include "frontend/osd_font.h"
#include "frontend/sdl_video.h"
#include "state/netplay_hooks.h"

namespace {

constexpr u32 kOsdBackground = 0xFF202020u;
constexpr u32 kOsdInk = 0xFFFFFFFFu;
constexpr u32 kOsdFrame = 0xFFE0E0E0u;
// Rows of the volume image inside the frame.
constexpr int kVolumeBarRows = kOsdVolumeHeight - 8;

// The single message slot. The message now showing lives here alone; notices that have yet to show
// wait in s_waiting.
struct TimedText {
  char text[kOsdTextMax + 1];
  bool active;
  u32 expires;  // SDL milliseconds
  bool notice;  // pushed as a notice: comes back after a message shown over it
};
// A notice waiting for its turn, with the time it still has to show.
struct WaitingNotice {
  char text[kOsdTextMax + 1];
  u32 duration_ms;
};
struct StatusLine {
  char text[kOsdTextMax + 1];
  bool active;
  // Whether the shared text image was drawn from this text. select_text also asks for s_img_valid,
  // because a message shown meanwhile has overwritten that image.
  bool rasterized;
};
struct VolumeBar {
  int level;
  bool active;
  u32 expires;
  bool rasterized;
};

// One cached texture per overlay, so overlays drawn in the same frame do not replace each other's
// texture.
enum OsdTextureSlot { kSlotText, kSlotVolume, kSlotRewind, kSlotMenu, kSlotCount };

TimedText s_message;
WaitingNotice s_waiting[kOsdNoticesWaiting];
int s_waiting_count = 0;
StatusLine s_status;
VolumeBar s_volume;
// An item has gone but its pixels may still be on the screen. It keeps host_osd_needs_present at 1
// until a present finds nothing active.
bool s_erase_pending = false;
// Sized for the widest text, but rows are packed at the current s_img_w, so a row starts at y *
// s_img_w and not at a fixed stride.
u32 s_img[kOsdImageMaxWidth * kOsdImageHeight];
int s_img_w = 0;
int s_img_h = 0;
bool s_img_valid = false;
u32 s_vol_img[kOsdVolumeWidth * kOsdVolumeHeight];
SdlTextureSlot s_textures[kSlotCount];

// Signed 32-bit difference, so the 49-day wrap of the tick count is harmless.
bool time_reached(u32 now, u32 when) { return static_cast<s32>(now - when) >= 0; }

void store_text(char* dst, const char* src) {
  // The cut is by bytes: at most 63 are kept plus the terminator, so dst needs kOsdTextMax + 1
  // bytes. src must not be null.
  const size_t n = std::strlen(src);
  const size_t keep = n > static_cast<size_t>(kOsdTextMax) ? kOsdTextMax : n;
  std::memcpy(dst, src, keep);
  dst[keep] = '\0';
}

u32 duration_or_default(int duration_ms) {
  return static_cast<u32>(duration_ms > 0 ? duration_ms : kOsdDefaultDurationMs);
}

void show_message(const char* text, u32 now, u32 duration_ms, bool notice) {
  // Overwrites whatever message is showing, so a caller that wants a notice back must queue it
  // first. The sum now + duration_ms may wrap, which time_reached allows for.
  store_text(s_message.text, text);
  s_message.active = true;
  s_message.expires = now + duration_ms;
  s_message.notice = notice;
  s_img_valid = false;
}

// Puts a notice in the waiting line: at its front (a notice interrupted by a
// message keeps its place) or at its back. When the line is full the one
// waiting longest gives way: the newest says the card's state now.
void wait_notice(const char* text, u32 duration_ms, bool front) {
  // With eight waiting, a notice put at the front also costs entry 0: the other seven move down,
  // then up again to 1..7, and the new one takes index 0. text must not point into s_waiting, as
  // the entries move before it is copied.
  if (s_waiting_count == kOsdNoticesWaiting) {
    std::memmove(&s_waiting[0], &s_waiting[1], sizeof s_waiting[0] * (kOsdNoticesWaiting - 1));
    --s_waiting_count;
  }
  WaitingNotice* at = &s_waiting[s_waiting_count];
  if (front) {
    std::memmove(&s_waiting[1], &s_waiting[0], sizeof s_waiting[0] * size_t(s_waiting_count));
    at = &s_waiting[0];
  }
  store_text(at->text, text);
  at->duration_ms = duration_ms;
  ++s_waiting_count;
}

// No timer runs: items end only when an entry point calls this. A promoted notice gets its full
// duration from now, however late the call comes, so its time on screen is not eaten by a gap
// between calls.
void expire(u32 now) {
  if (s_message.active && time_reached(now, s_message.expires)) {
    s_message = TimedText{};
    s_img_valid = false;
    s_erase_pending = true;
    if (s_waiting_count > 0) {
      // The text has to be copied out of entry 0 before the memmove below overwrites that entry.
      show_message(s_waiting[0].text, now, s_waiting[0].duration_ms, true);
      --s_waiting_count;
      std::memmove(&s_waiting[0], &s_waiting[1], sizeof s_waiting[0] * size_t(s_waiting_count));
    }
  }
  if (s_volume.active && time_reached(now, s_volume.expires)) {
    s_volume = VolumeBar{};
    s_erase_pending = true;
  }
}

bool nothing_active() { return !s_message.active && !s_status.active && !s_volume.active; }

// The text image to show now, rasterized when stale: the message wins over
// the status line.
bool select_text() {
  if (s_message.active) {
    if (!s_img_valid) rasterize_text(s_message.text);
    return true;
  }
  if (s_status.active) {
    // Both flags count: the first catches a new status text, the second an image that a message
    // has used since.
    if (!s_status.rasterized || !s_img_valid) {
      rasterize_text(s_status.text);
      s_status.rasterized = true;
    }
    return true;
  }
  return false;
}

void rasterize_volume(int level) {
  for (int y = 0; y < kOsdVolumeHeight; ++y) {
    for (int x = 0; x < kOsdVolumeWidth; ++x) {
      const bool frame = y < 4 || y >= kOsdVolumeHeight - 4 || x < 4 || x >= kOsdVolumeWidth - 4;
      s_vol_img[y * kOsdVolumeWidth + x] = frame ? kOsdFrame : kOsdBackground;
    }
  }
  const int v = level > 100 ? 100 : level;
  if (v <= 0) return;
  // Adding 50 rounds to the nearest row. Level 50 gives (50 * 232 + 50) / 100 = 116 rows, filled
  // from y = 120 down to 235, so the bar grows upwards from the bottom frame.
  const int rows = (v * kVolumeBarRows + 50) / 100;
  for (int y = 4 + kVolumeBarRows - rows; y < 4 + kVolumeBarRows; ++y)
    for (int x = 4; x < kOsdVolumeWidth - 4; ++x) s_vol_img[y * kOsdVolumeWidth + x] = kOsdInk;
}

bool select_volume() {
  if (!s_volume.active) return false;
  if (!s_volume.rasterized) {
    rasterize_volume(s_volume.level);
    s_volume.rasterized = true;
  }
  return true;
}

// Fills the optional outputs with an image, or null / 0 / 0 when none shows.
int hand_out(bool shown, const u32* img, int w, int h, const u32** pixels, int* width, int* height) {
  if (pixels) *pixels = shown ? img : nullptr;
  if (width) *width = shown ? w : 0;
  if (height) *height = shown ? h : 0;
  return shown ? 1 : 0;
}

}  // namespace

void rasterize_text(const char* text) {
  if (!text) text = "";
  size_t n = std::strlen(text);
  if (n > static_cast<size_t>(kOsdRasterChars)) n = kOsdRasterChars;
  // Each 8 x 8 glyph is doubled to 16 x 16 with a 4 pixel margin around the line: two characters
  // give a width of 40. Capping n at 64 keeps the image within kOsdImageMaxWidth. Empty or null
  // text leaves an 8 pixel wide background.
  const int w = 16 * static_cast<int>(n) + 8;
  for (int i = 0; i < w * kOsdImageHeight; ++i) s_img[i] = kOsdBackground;
  for (size_t j = 0; j < n; ++j) {
    const u8* glyph = osd_font_glyph(static_cast<u8>(text[j]));
    for (int r = 0; r < 8; ++r) {
      for (int b = 0; b < 8; ++b) {
        // Bit 0 is the leftmost column. For the second character, row 2, bit 3 lands at x = 4 + 16
        // + 6 = 26, y = 8, and covers a 2 x 2 block.
        if (!((glyph[r] >> b) & 1)) continue;
        const int x = 4 + 16 * static_cast<int>(j) + 2 * b, y = 4 + 2 * r;
        s_img[y * w + x] = s_img[y * w + x + 1] = kOsdInk;
        s_img[(y + 1) * w + x] = s_img[(y + 1) * w + x + 1] = kOsdInk;
      }
    }
  }
  s_img_w = w;
  s_img_h = kOsdImageHeight;
  s_img_valid = true;
}

void host_osd_push(const char* text, int duration_ms) {
  if (!text || !text[0]) return;
  const u32 now = psx_sdl_ticks_ms();
  // Must come before the subtraction below: a message still active afterwards has time left, so
  // expires - now cannot go below zero and wrap to a huge duration.
  expire(now);
  // A notice shown now is not lost under the new message: it shows again,
  // for the time it had left, once the message is gone.
  if (s_message.active && s_message.notice) wait_notice(s_message.text, s_message.expires - now, true);
  show_message(text, now, duration_or_default(duration_ms), false);
}

void host_osd_push_notice(const char* text, int duration_ms) {
  if (!text || !text[0]) return;
  const u32 now = psx_sdl_ticks_ms();
  expire(now);
  const u32 duration = duration_or_default(duration_ms);
  // Comparisons use the text as stored, after the cut, so an overlong notice still matches its own
  // earlier copy.
  char stored[kOsdTextMax + 1];
  store_text(stored, text);
  // The same notice again (a failure that repeats) shows once, for longer.
  if (s_message.active && s_message.notice && std::strcmp(s_message.text, stored) == 0) {
    // Counted from now and not added to the time left, so a shorter duration can also bring the
    // end forward.
    s_message.expires = now + duration;
    return;
  }
  for (int i = 0; i < s_waiting_count; ++i) {
    if (std::strcmp(s_waiting[i].text, stored) != 0) continue;
    // The notice keeps its place in the line; only its duration changes.
    s_waiting[i].duration_ms = duration;
    return;
  }
  if (s_message.active) {
    wait_notice(stored, duration, false);
    return;
  }
  show_message(stored, now, duration, true);
}

const char* host_osd_waiting_text(int index) {
  // The pointer leads into the live array, so the text behind it changes when the line moves.
  return index >= 0 && index < s_waiting_count ? s_waiting[index].text : "";
}

const char* host_osd_message_text(u32* expires_ms) {
  // Nothing is expired here: an overdue message is still reported until another call ends it,
  // after which the text is "" and the time 0.
  if (expires_ms) *expires_ms = s_message.expires;
  return s_message.text;
}

int host_osd_set_status(const char* text) {
  if (!text || !text[0]) {
    if (s_status.active) s_erase_pending = true;
    s_status = StatusLine{};
    return 0;
  }
  store_text(s_status.text, text);
  s_status.active = true;
  s_status.rasterized = false;
  return static_cast<int>(std::strlen(s_status.text));
}

void host_osd_show_volume(int level, int duration_ms) {
  s_volume.level = level < 0 ? 0 : (level > 100 ? 100 : level);
  s_volume.active = true;
  s_volume.rasterized = false;
  s_volume.expires = psx_sdl_ticks_ms() + duration_or_default(duration_ms);
}

int host_osd_needs_present(void) {
  // The rewind strip and the menu are not tracked by the flags here, so they are asked first.
  // While either wants a present, this function returns before expiring anything.
  if (psx_rewind_needs_present() || psx_savestate_menu_needs_present()) return 1;
  const u32 now = psx_sdl_ticks_ms();
  const bool volume_was_active = s_volume.active;
  expire(now);
  if (s_message.active || s_status.active) return 1;
  // The call that expires the volume bar still asks for the erasing present.
  if (volume_was_active) return 1;
  return s_erase_pending ? 1 : 0;
}

int host_osd_image(const u32** pixels, int* width, int* height) {
  expire(psx_sdl_ticks_ms());
  const bool shown = select_text();  // may rasterize: before the size is read
  return hand_out(shown, s_img, s_img_w, s_img_h, pixels, width, height);
}

int host_osd_volume_image(const u32** pixels, int* width, int* height) {
  expire(psx_sdl_ticks_ms());
  return hand_out(select_volume(), s_vol_img, kOsdVolumeWidth, kOsdVolumeHeight, pixels, width, height);
}

void host_osd_present_done(void) {
  if (nothing_active()) s_erase_pending = false;
}

void host_osd_draw_sdl(SDL_Renderer* renderer) {
  if (!renderer) return;
  expire(psx_sdl_ticks_ms());
  int w = 0, h = 0;
  psx_sdl_draw_size(renderer, &w, &h);
  // Whole-number scale for text and bar: a height of 1080 gives 2, anything under 960 gives 1, and
  // 8 is the limit. An unknown height counts as 480.
  int k = (h > 0 ? h : 480) / 480;
  k = k < 1 ? 1 : (k > 8 ? 8 : k);
  const int m = 8 * k;
  if (select_text())
    sdl_blit_argb(renderer, &s_textures[kSlotText], s_img, s_img_w, s_img_h, m, m, k * s_img_w, k * s_img_h);
  if (select_volume()) {
    const int vw = k * kOsdVolumeWidth, vh = k * kOsdVolumeHeight;
    const int wide = w > 0 ? w : 640;
    // The bar sits at the right edge, centred vertically: at 1920 x 1080, k = 2 gives x = 1920 -
    // 16 - 64 = 1840 and y = (1080 - 480) / 2 = 300. A target too small for it falls back to the
    // margin.
    const int x = m + vw < wide ? wide - m - vw : m;
    const int y = vh < h ? (h - vh) / 2 : m;
    sdl_blit_argb(renderer, &s_textures[kSlotVolume], s_vol_img, kOsdVolumeWidth, kOsdVolumeHeight, x, y, vw, vh);
  }
  if (nothing_active()) s_erase_pending = false;

  const u32* px = nullptr;
  int iw = 0, ih = 0;
  if (psx_rewind_overlay_image(&px, &iw, &ih) && px) {
    psx_sdl_draw_size(renderer, &w, &h);
    // The strip scales with the height relative to 480, so 48 rows become 108 at 1080. If that
    // would leave fewer than 8 rows, it keeps its own height. The product is taken in 64 bits to
    // avoid overflow.
    const int drawn_h = static_cast<s64>(h) * ih < 3840 ? ih : static_cast<int>(static_cast<s64>(h) * ih / 480);
    // A slide of 0 puts the strip just below the bottom edge, and 1 brings all of it into view.
    const int y = h - static_cast<int>(std::lround(drawn_h * static_cast<double>(psx_rewind_slide())));
    sdl_blit_argb(renderer, &s_textures[kSlotRewind], px, iw, ih, 0, y, w > 0 ? w : 640, drawn_h);
  }
  // Drawn last and over the whole target, so it covers the text, the bar and the strip.
  if (psx_savestate_menu_overlay_image(&px, &iw, &ih) && px) {
    psx_sdl_draw_size(renderer, &w, &h);
    sdl_blit_argb(renderer, &s_textures[kSlotMenu], px, iw, ih, 0, 0, w > 0 ? w : 640, h > 0 ? h : 480);
  }
}

// The volume image needs no clearing: a fresh VolumeBar is not rasterized, so the next bar redraws
// it. Texts left in s_waiting are out of reach once the count is 0.
void host_osd_reset(void) {
  s_message = TimedText{};
  s_waiting_count = 0;
  s_status = StatusLine{};
  s_volume = VolumeBar{};
  s_erase_pending = false;
  s_img_valid = false;
  s_img_w = s_img_h = 0;
  for (auto& slot : s_textures) sdl_texture_slot_release(&slot);
}
