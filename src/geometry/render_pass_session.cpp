/*
 * Returns the pass permission, transaction records, drop counters and renderer presentation to
 * their session-start values by calling one setter or reset per owner.
 */
#include "geometry/render_pass_session.h"

#include <algorithm>
#include <iterator>

#include "core/bus.h"
#include "geometry/render_pass_netplay.h"
#include "geometry/render_pass_transaction.h"
#include "render_gl/gl_render_pass.h"
#include "render_gl/gl_stereo.h"

void render_pass_reset_session(void) {
  // Nothing a previous session's mods chose or counted carries over.
  psx_mod_set_render_pass_netplay(0);
  render_pass_transaction_reset();
  // render_pass_transaction_reset leaves these counters alone.
  std::fill(std::begin(g_render_pass_dropped_writes), std::end(g_render_pass_dropped_writes), u64{0});
  gl_renderer_stereo_reset();
  gl_renderer_pass_set_flip_shown(0);
}
