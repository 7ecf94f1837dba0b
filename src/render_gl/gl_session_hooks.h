// What the session hands the OpenGL presenter when its window opens: the
// bezel artwork (gl_present_settings.h) and the frame-blending set-up
// (gl_frame_blend.h).
#pragma once
#include "render_gl/gl_frame_blend.h"
#include "render_gl/gl_present_settings.h"
