/*
 * Holds the one global aspect record that mods change, and hands an aspect on to both renderers.
 * The setters validate before they write, so a refused call leaves the record as it was. Changing
 * the record does not reach the renderers by itself: host_display_aspect_to_presenters sends the
 * pair it is given and does not read the record.
 */
#include "host/display_aspect.h"

#include <cstdio>

#include "render_gl/gl_present_settings.h"
#include "render_gl/vk_presenter.h"

namespace {
constexpr HostDisplayAspect kStart = {4, 3, 0, 16, 9};
}  // namespace

HostDisplayAspect g_display_aspect = kStart;

int host_display_aspect_valid(u32 num, u32 den) {
  // Cross-multiplying compares the ratios without rounding: 16:9 gives 48 >= 36 and passes, 5:4
  // gives 15 >= 16 and fails.
  return num >= 1 && num <= 99 && den >= 1 && den <= 99 && u64(num) * 3 >= u64(den) * 4 ? 1 : 0;
}

int psx_mod_set_fixed_display_aspect(u32 num, u32 den) {
  if (!host_display_aspect_valid(num, den)) {
    std::fprintf(stderr, "trelvan: mod rejected invalid display aspect %u:%u\n", num, den);
    return 0;
  }
  g_display_aspect.num = s32(num);
  g_display_aspect.den = s32(den);
  g_display_aspect.adaptive = 0;
  std::printf("trelvan: mod selected fixed display aspect %u:%u\n", num, den);
  return 1;
}

int psx_mod_set_adaptive_display_aspect(u32 num, u32 den) {
  // 0:0 would fail the validity test, so it is recognised first as the request for no limit.
  const bool unlimited = num == 0 && den == 0;
  if (!unlimited && !host_display_aspect_valid(num, den)) {
    std::fprintf(stderr, "trelvan: mod rejected invalid adaptive display aspect %u:%u\n", num, den);
    return 0;
  }
  // num and den are left alone, so the adaptive aspect starts from the one in force.
  g_display_aspect.adaptive = 1;
  g_display_aspect.limit_num = s32(num);
  g_display_aspect.limit_den = s32(den);
  if (unlimited) {
    std::printf(
        "trelvan: mod selected adaptive display aspect (initial %d:%d, fit to window, no upper aspect limit)\n",
        g_display_aspect.num, g_display_aspect.den);
  } else {
    std::printf("trelvan: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
                g_display_aspect.num, g_display_aspect.den, num, den);
  }
  return 1;
}

void host_display_aspect_to_presenters(int num, int den) {
  gl_renderer_set_display_aspect(num, den);
  vk_renderer_set_display_aspect(num, den);
}

void host_display_aspect_reset(void) { g_display_aspect = kStart; }
