/*
 * Empty bodies for two interpolation setters, so calling them changes nothing.
 */
#include "render_gl/gl_session_hooks.h"

void gl_renderer_set_interpolation(int, int, double, int) {}
void gl_renderer_set_interpolation_source(int) {}
