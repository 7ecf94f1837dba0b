#include "host/display_aspect.h"

namespace {
constexpr HostDisplayAspect kStart = {4, 3, 0, 16, 9};

bool aspect_ok(int num, int den) { return num >= 1 && num <= 99 && den >= 1 && den <= 99 && num * 3 >= den * 4; }
}  // namespace

HostDisplayAspect g_display_aspect = kStart;

int psx_mod_set_fixed_display_aspect(int num, int den) {
  if (!aspect_ok(num, den)) return 0;
  g_display_aspect.num = num;
  g_display_aspect.den = den;
  g_display_aspect.adaptive = 0;
  return 1;
}

int psx_mod_set_adaptive_display_aspect(int num, int den) {
  if (!(num == 0 && den == 0) && !aspect_ok(num, den)) return 0;
  g_display_aspect.adaptive = 1;
  g_display_aspect.limit_num = num;
  g_display_aspect.limit_den = den;
  return 1;
}

void host_display_aspect_reset(void) { g_display_aspect = kStart; }
