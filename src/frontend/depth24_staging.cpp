// 24-bit pictures (movies) staged on the CPU: the frame is built at its full
// height, the first two pictures after a movie starts decoding are black
// (the game has not filled the frame yet), and a trailing margin beyond what
// the game uploaded is painted black.
#include <algorithm>

#include "devices/mdec.h"
#include "frontend/present.h"
#include "host/startup_settings.h"

namespace {

// Tracks movie playback through MDEC activity and turns decoded 24-bit rows into the finished
// picture. The cutover tick is given the display depth and watches for decoding to start, which
// loads a countdown in the shared state; each staged picture that gets as far as the countdown
// uses up one step and comes out black. Once the countdown is at 0, staging only blackens the
// right-hand margin. The countdown therefore depends on the tick having run before the picture is
// staged.
constexpr u32 kOpaqueBlack = 0xFF000000u;
constexpr int kBlankedStagedPictures = 2;
constexpr u32 kMovieActiveUnits = 3;
constexpr u32 kMovieIdleUnits = 30;
constexpr int kMaxTrailingMargin = 64;

struct Depth24Cutover {
  // Staged pictures still to be painted black.
  int blank_countdown = 0;
  bool prev_mdec_active = false;
  // Set while a new decoding burst may start the blanking; cleared when one does, so short pauses
  // inside a movie do not blank it again.
  bool armed = true;
};
Depth24Cutover s_cut;

void paint_black(u32* row0, u32 width, int rows, u32 from) {
  for (int r = 0; r < rows; ++r) std::fill(row0 + static_cast<u64>(r) * width + from, row0 + static_cast<u64>(r + 1) * width, kOpaqueBlack);
}

}  // namespace

int depth24_blank_countdown(void) { return s_cut.blank_countdown; }

void depth24_cutover_on_savestate_loaded(int depth24_now) {
  // A state loaded mid-movie already has its picture, so the blanking stays disarmed until the
  // decoder has been idle for the long window.
  s_cut.blank_countdown = 0;
  s_cut.armed = false;
  s_cut.prev_mdec_active = depth24_now != 0;
}

void depth24_cutover_reset(void) { s_cut = Depth24Cutover{}; }

void depth24_cutover_clear_countdown(void) { s_cut.blank_countdown = 0; }

int depth24_cutover_tick(int depth24) {
  if (!depth24) {
    s_cut = Depth24Cutover{};
    return 0;
  }
  const bool a = mdec_recently_active(kMovieActiveUnits);
  const bool b = mdec_recently_active(kMovieIdleUnits);
  // Only a quiet spell of the long window re-arms; the short window merely finds the rising edge.
  if (!b) s_cut.armed = true;
  if (a && !s_cut.prev_mdec_active && s_cut.armed) {
    s_cut.blank_countdown = kBlankedStagedPictures;
    s_cut.armed = false;
  }
  s_cut.prev_mdec_active = a;
  return b ? 1 : 0;
}

void depth24_stage_scanout(const GpuDisplayInfo* info, u32* pixels, u32 width) {
  if (!info || !pixels || width == 0 || info->frame_height <= 0) return;
  const int frame_h = info->frame_height;
  std::fill(pixels, pixels + static_cast<u64>(frame_h) * width, kOpaqueBlack);
  const int top = std::max(0, info->top_offset);
  if (top >= frame_h) return;
  const int count = std::max(0, std::min(info->height, frame_h - top));
  u32* dest = pixels + static_cast<u64>(top) * width;
  for (int i = 0; i < count; ++i)
    gpu_depth24_present_row(info, info->top_cut + i, dest + static_cast<u64>(i) * width, static_cast<int>(width));
  // Returning here leaves the countdown untouched, so pictures this narrow do not use up a blanked
  // one.
  if (width < 8) return;
  if (s_cut.blank_countdown > 0) {
    s_cut.blank_countdown -= 1;
    paint_black(dest, width, count, 0);
    return;
  }
  const int m = std::clamp(g_startup_settings.depth24_trailing_margin, 0, kMaxTrailingMargin);
  if (m == 0 || static_cast<u32>(m) >= width) return;
  const int w = static_cast<int>(width);
  const int e = gpu_depth24_rgb_limit(info->display_x, w);
  // The margin starts at the upload's end if that comes earlier, else m pixels from the right.
  // With width 320 and m 8, a limit of 300 blackens from 300, while 316 or 0 blackens from 312.
  const int r = (e > 0 && e < w && e < w - m) ? e : w - m;
  paint_black(dest, width, count, static_cast<u32>(r));
}
