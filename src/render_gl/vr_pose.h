// Pose maths for head-mounted displays: OpenXR poses (quaternions x, y, z, w
// and positions in metres, y up and -z forward) turned into the guest's
// fixed-point render pose (y down, z forward) and into relative transforms.
// Nothing inside the program calls these; mods do.
#pragma once
#include "core/psx_types.h"
#include "geometry/render_pose.h"

extern "C" {
// The eye's view relative to the reference pose as a render pose: rotation
// in Q12, translation in world units (metres x scale), projection 16.16 in
// viewport pixels from the field of view (left, right, up, down radians).
// 1, or 0 with the output untouched.
PSX_EXPORT int vr_pose_to_view(const double ref_orientation[4], const double ref_position[3],
                               const double eye_orientation[4], const double eye_position[3], const double fov[4],
                               int viewport_w, int viewport_h, PSXRenderPose* out, double world_scale);
// Pose A in B's frame, unrounded: row-major matrix and translation. 1, or 0
// with the outputs untouched.
PSX_EXPORT int vr_pose_to_transform(const double orientation_a[4], const double position_a[3],
                                    const double orientation_b[4], const double position_b[3], double out_matrix[9],
                                    double out_translation[3], double world_scale);
}
