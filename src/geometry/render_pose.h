// The render pose a mod imposes on every projection of an extra render pass.
#pragma once
#include <cstddef>

#include "core/psx_types.h"

struct PSXRenderPose {
  u32 struct_size;      // non-zero makes the rotation apply
  s32 rotation[3][3];   // row-major, 4096 = 1.0
  s32 translation[3];   // view offset added to the camera-space result
  u32 projection_mode;  // non-zero replaces the perspective divide
  u32 reference_h;      // 0, or the H the viewport scales were chosen for
  s32 viewport_w;       // X scale of the replaced divide
  s32 viewport_h;       // Y scale of the replaced divide
  s32 offset_x;         // added to the X screen sum (16.16)
  s32 offset_y;         // added to the Y screen sum (16.16)
};
static_assert(sizeof(PSXRenderPose) == 76, "render pose layout");
static_assert(offsetof(PSXRenderPose, rotation) == 4, "render pose layout");
static_assert(offsetof(PSXRenderPose, translation) == 40, "render pose layout");
static_assert(offsetof(PSXRenderPose, projection_mode) == 52, "render pose layout");
static_assert(offsetof(PSXRenderPose, reference_h) == 56, "render pose layout");
static_assert(offsetof(PSXRenderPose, viewport_w) == 60, "render pose layout");
static_assert(offsetof(PSXRenderPose, offset_x) == 68, "render pose layout");
