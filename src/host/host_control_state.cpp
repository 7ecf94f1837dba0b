// The control surface's own state and its initial values.
#include "host/frontend_control.h"

namespace {

// The one source for start-up and both resets. Designated initialisers must follow the struct's
// declaration order, so a new field goes at the same place in both. Use -1 where 0 is a real
// choice.
constexpr HostControlState kInitial = {
    .interpolation_blend = 0,
    .interpolation_source = 0,
    .texture_filter = -1,
    .bezel_path = {},
    .load_accel_multiplier = -1,
    .load_accel_release = -1,
    .disc_speed_divisor = -1,
    .disc_instant_budget = -1,
    .applied_ws_mode = -1,
    .applied_ws_w = 4,
    .applied_ws_h = 3,
    .vulkan_presenter_active = 0,
    .sprite_anchor_addr = 0,
    .sprite_squash = 0,
    .viewport_vertical_split = 0,
    .viewport_projection = 0,
};

}  // namespace

HostControlState g_host_control = kInitial;

void host_control_reset_session_choices(void) {
  HostControlState& c = g_host_control;
  c.interpolation_blend = kInitial.interpolation_blend;
  c.texture_filter = kInitial.texture_filter;
  // Ending the string at its first byte is enough, since the setter rewrites it from the start.
  c.bezel_path[0] = '\0';
  c.load_accel_multiplier = kInitial.load_accel_multiplier;
  c.load_accel_release = kInitial.load_accel_release;
  c.disc_speed_divisor = kInitial.disc_speed_divisor;
  c.disc_instant_budget = kInitial.disc_instant_budget;
}

// Also drops the game configuration's values and the Vulkan presenter flag, which must then be set
// again.
void host_control_reset(void) {
  g_host_control = kInitial;
  g_boot_43_hold = 0;
}
