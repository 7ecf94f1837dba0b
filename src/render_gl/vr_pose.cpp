// Conversions of OpenXR poses into render poses and relative transforms.
#include "render_gl/vr_pose.h"

#include <cmath>
#include <initializer_list>

namespace {

using Mat3 = double[3][3];

// Both entry points validate their arguments, let relative() express pose A in pose B's frame with
// the guest's axes and scale, and write the output only after the last range check. The view
// variant also turns the field of view into focal lengths and centre offsets and rounds to fixed
// point; the transform variant hands out the doubles. No state is kept between calls.
bool finite_all(const double* v, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

// Quaternions far from unit length are not orientations; near ones are
// normalised.
bool quat_ok(const double* q) {
  if (!q || !finite_all(q, 4)) return false;
  const double n2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  // The bounds apply to the squared length, so lengths of about 0.71 to 1.22 pass; this also keeps
  // quat_to_matrix from dividing by zero.
  return n2 >= 0.5 && n2 <= 1.5;
}

void quat_to_matrix(const double* q, Mat3 r) {
  const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  const double x = q[0] / n, y = q[1] / n, z = q[2] / n, w = q[3] / n;
  r[0][0] = 1 - 2 * (y * y + z * z);
  r[0][1] = 2 * (x * y - z * w);
  r[0][2] = 2 * (x * z + y * w);
  r[1][0] = 2 * (x * y + z * w);
  r[1][1] = 1 - 2 * (x * x + z * z);
  r[1][2] = 2 * (y * z - x * w);
  r[2][0] = 2 * (x * z - y * w);
  r[2][1] = 2 * (y * z + x * w);
  r[2][2] = 1 - 2 * (x * x + y * y);
}

// OpenXR's y-up, -z-forward frame to the guest's y-down, z-forward frame.
constexpr double kFlip[3] = {1.0, -1.0, -1.0};

// D · Rb^T · Ra · D and D · scale · Rb^T · (pa - pb).
void relative(const double* qa, const double* pa, const double* qb, const double* pb, double scale, Mat3 m,
              double t[3]) {
  Mat3 ra, rb;
  quat_to_matrix(qa, ra);
  quat_to_matrix(qb, rb);
  const double d[3] = {pa[0] - pb[0], pa[1] - pb[1], pa[2] - pb[2]};
  for (int i = 0; i < 3; ++i) {
    double ti = 0;
    // Indexing rb as [k][i] reads its transpose, which for a rotation is the inverse.
    for (int k = 0; k < 3; ++k) ti += rb[k][i] * d[k];
    t[i] = kFlip[i] * scale * ti;
    for (int j = 0; j < 3; ++j) {
      double v = 0;
      for (int k = 0; k < 3; ++k) v += rb[k][i] * ra[k][j];
      // Flipping row and column keeps m a rotation: y-z terms flip twice and stay, x-y and x-z
      // terms change sign.
      m[i][j] = kFlip[i] * v * kFlip[j];
    }
  }
}

bool scale_ok(double s) { return std::isfinite(s) && s >= 1.0 && s <= 65536.0; }

// std::round rounds halves away from zero.
s32 fixed(double v, double one) { return static_cast<s32>(std::round(v * one)); }

}  // namespace

int vr_pose_to_view(const double ref_orientation[4], const double ref_position[3], const double eye_orientation[4],
                    const double eye_position[3], const double fov[4], int viewport_w, int viewport_h,
                    PSXRenderPose* out, double world_scale) {
  if (!out || !quat_ok(ref_orientation) || !quat_ok(eye_orientation)) return 0;
  if (!ref_position || !eye_position || !fov) return 0;
  if (!finite_all(ref_position, 3) || !finite_all(eye_position, 3) || !finite_all(fov, 4)) return 0;
  if (viewport_w < 1 || viewport_w > 1024 || viewport_h < 1 || viewport_h > 512 || !scale_ok(world_scale)) return 0;
  for (int i = 0; i < 4; ++i) {
    // Just short of a quarter turn (about 1.5708), where the tangent grows without bound and then
    // changes sign.
    if (std::fabs(fov[i]) >= 1.56) return 0;
  }
  const double tl = std::tan(fov[0]), tr = std::tan(fov[1]), tu = std::tan(fov[2]), td = std::tan(fov[3]);
  // Angles are signed, left and down normally negative; this refuses swapped or nearly closed
  // edges before the divisions below.
  if (tr - tl <= 0.05 || tu - td <= 0.05) return 0;

  Mat3 m;
  double t[3];
  relative(eye_orientation, eye_position, ref_orientation, ref_position, world_scale, m, t);
  for (double c : t) {
    if (std::fabs(c) > 65536.0) return 0;
  }
  // With a 320-pixel width and tangents -1 and 0.6, fx is 320 / 1.6 = 200 and cx is 200 - 160 =
  // 40; a symmetric view gives 0.
  const double fx = viewport_w / (tr - tl), fy = viewport_h / (tu - td);
  const double cx = -tl * fx - viewport_w / 2.0, cy = tu * fy - viewport_h / 2.0;
  for (double c : {fx, fy, cx, cy}) {
    if (std::fabs(c) > 32767.0) return 0;
  }
  PSXRenderPose p{};
  p.struct_size = sizeof(PSXRenderPose);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) p.rotation[i][j] = fixed(m[i][j], 4096.0);
    p.translation[i] = fixed(t[i], 1.0);
  }
  p.projection_mode = 1;
  p.reference_h = 0;
  // These two fields receive the focal lengths, not the viewport arguments: an fx of 160 is stored
  // as 10485760.
  p.viewport_w = fixed(fx, 65536.0);
  p.viewport_h = fixed(fy, 65536.0);
  p.offset_x = fixed(cx, 65536.0);
  p.offset_y = fixed(cy, 65536.0);
  *out = p;
  return 1;
}

int vr_pose_to_transform(const double orientation_a[4], const double position_a[3], const double orientation_b[4],
                         const double position_b[3], double out_matrix[9], double out_translation[3],
                         double world_scale) {
  if (!out_matrix || !out_translation || !quat_ok(orientation_a) || !quat_ok(orientation_b)) return 0;
  if (!position_a || !position_b || !finite_all(position_a, 3) || !finite_all(position_b, 3)) return 0;
  if (!scale_ok(world_scale)) return 0;
  Mat3 m;
  double t[3];
  relative(orientation_a, position_a, orientation_b, position_b, world_scale, m, t);
  for (double c : t) {
    // Neither output has been written yet, so a refusal here leaves both as they were.
    if (std::fabs(c) > 65536.0) return 0;
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out_matrix[i * 3 + j] = m[i][j];
    out_translation[i] = t[i];
  }
  return 1;
}
