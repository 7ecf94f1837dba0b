// Motion sets: recording, merging, pairing, blending and write-back.
#include "geometry/motion_matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "mods/mod_services.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kOne = 4096.0;
// Orthonormality tolerances: 4% of one, and of one squared.
constexpr double kRowLengthSlack = 163.84;
constexpr double kRowDotSlack = 671088.64;
// Largest step allowed for one entry when the matrices are not plain rotations; in Q12 it equals
// 1.0.
constexpr s32 kEntryStepLimit = 4096;

struct Quat {
  double w, x, y, z;
};

s32 sext16(u32 v) { return static_cast<s32>(static_cast<s16>(v & 0xFFFF)); }

// Nearest, halves away from zero, saturated to the s32 range: a blend far
// past its frames (a fraction of 1e12) lands on the range's edge instead of
// the undefined conversion, and NaN, which no guest value means, on 0.
s32 round_away(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<s32>(std::clamp(std::round(v), -2147483648.0, 2147483647.0));
}

// A blended value for a 16-bit field (a half, a Q12 rotation entry): nearest,
// saturated at the field's own range, so a blend far past its frames lands on
// 32767 or -32768 instead of a 32-bit edge that the 16-bit write cuts to -1.
s32 round_s16(double v) { return round_away(std::clamp(v, -32768.0, 32767.0)); }

// A value already in 32 bits stored into a 16-bit field: saturated the same way.
s16 field16(s32 v) { return static_cast<s16>(std::clamp<s32>(v, -32768, 32767)); }

// A blended angle on the 4096 circle: one beyond the 16-bit range is taken
// round the circle first, so a far blend keeps its true heading instead of
// the 32-bit edge that the 12-bit write cuts to 4095.
s32 round_angle(double v) {
  if (std::fabs(v) > 32767.0) v = std::fmod(v, 4096.0);
  return round_away(v);
}

// Fractions come from mods and the game module; one that is not a number
// would blend every value into nonsense, so nothing is blended with it.
bool fraction_usable(double t) { return std::isfinite(t); }

double lerp(double a, double b, double t) { return a + (b - a) * t; }

// Tells whether the rows have unit length and are mutually perpendicular, within the slack that
// Q12 rounding needs. A row (4000, 0, 0) passes, being 96 short of 4096; (3900, 0, 0) fails at
// 196. Scaled or sheared matrices fail and are handled entry by entry instead.
bool orthonormal(const s32 m[9]) {
  for (int i = 0; i < 3; ++i) {
    const s32* r = m + 3 * i;
    const double len = std::sqrt(double(r[0]) * r[0] + double(r[1]) * r[1] + double(r[2]) * r[2]);
    if (std::fabs(len - kOne) > kRowLengthSlack) return false;
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = i + 1; j < 3; ++j) {
      const s32 *a = m + 3 * i, *b = m + 3 * j;
      const double dot = double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2];
      if (std::fabs(dot) > kRowDotSlack) return false;
    }
  }
  return true;
}

// Converts a Q12 rotation to a unit quaternion. Each branch takes the square root for a component
// that is not small and divides the others by it, which avoids dividing by nearly zero. In every
// branch s is four times that component: the identity has trace 3, so s = 4 and w = 1.
Quat to_quat(const s32 q12[9]) {
  double m[9];
  for (int i = 0; i < 9; ++i) m[i] = q12[i] / kOne;
  const double m00 = m[0], m01 = m[1], m02 = m[2], m10 = m[3], m11 = m[4], m12 = m[5], m20 = m[6], m21 = m[7],
               m22 = m[8];
  Quat q{};
  const double trace = m00 + m11 + m22;
  if (trace > 0) {
    const double s = 2.0 * std::sqrt(trace + 1.0);
    q = {s / 4, (m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s};
  } else if (m00 > m11 && m00 > m22) {
    const double s = 2.0 * std::sqrt(1.0 + m00 - m11 - m22);
    q = {(m21 - m12) / s, s / 4, (m01 + m10) / s, (m02 + m20) / s};
  } else if (m11 > m22) {
    const double s = 2.0 * std::sqrt(1.0 + m11 - m00 - m22);
    q = {(m02 - m20) / s, (m01 + m10) / s, s / 4, (m12 + m21) / s};
  } else {
    const double s = 2.0 * std::sqrt(1.0 + m22 - m00 - m11);
    q = {(m10 - m01) / s, (m02 + m20) / s, (m12 + m21) / s, s / 4};
  }
  // Input may be off by the orthonormality slack, so the result is scaled to unit length; the dot
  // products used as cosines depend on that.
  const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  if (n > 0) q = {q.w / n, q.x / n, q.y / n, q.z / n};
  return q;
}

double qdot(const Quat& a, const Quat& b) { return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z; }

s32 q12_entry(double v) { return round_s16(v * kOne); }

bool entries_close(const s32 a[9], const s32 b[9]) {
  // Differences are taken in 64 bits, as two s32 values can lie further apart than an s32 holds.
  for (int i = 0; i < 9; ++i) {
    if (std::abs(static_cast<s64>(b[i]) - a[i]) > kEntryStepLimit) return false;
  }
  return true;
}

// Rotation blend of two Q12 rotations; false leaves out = to.
bool blend_rotation(const s32 from[9], const s32 to[9], s32 out[9], double t, double max_angle) {
  if (orthonormal(from) && orthonormal(to)) {
    const Quat qa = to_quat(from);
    Quat qb = to_quat(to);
    double d = qdot(qa, qb);
    // A quaternion and its negative are the same rotation. Flipping one when the dot is negative
    // makes the blend take the shorter way round.
    if (d < 0) {
      qb = {-qb.w, -qb.x, -qb.y, -qb.z};
      d = -d;
    }
    // This is half the turn between the rotations, hence the doubling below. The min keeps a dot
    // rounded just above 1 from giving NaN. After the flip the full turn is at most pi, so the
    // default limit rejects nothing.
    const double angle = std::acos(std::min(d, 1.0));
    const double limit = max_angle > 0 ? max_angle : kPi;
    if (2.0 * angle > limit) {
      std::memcpy(out, to, 9 * sizeof(s32));
      return false;
    }
    // Nearly the same rotation: linear, as qa + t (qb - qa), which gives qa
    // itself for the same rotation however far t is.
    double w = qa.w + t * (qb.w - qa.w), x = qa.x + t * (qb.x - qa.x), y = qa.y + t * (qb.y - qa.y),
           z = qa.z + t * (qb.z - qa.z);
    // Spherical weights keep the turning speed even across t. For a quarter turn at t = 0.5 the
    // half angle is 45 degrees and both weights are sin 22.5 / sin 45, about 0.541. Below the
    // threshold the sine in the divisor would be too close to zero.
    if (angle > 1e-6) {
      const double a = std::sin((1.0 - t) * angle) / std::sin(angle), b = std::sin(t * angle) / std::sin(angle);
      w = a * qa.w + b * qb.w, x = a * qa.x + b * qb.x, y = a * qa.y + b * qb.y, z = a * qa.z + b * qb.z;
    }
    // A fraction far past the pair (1e16) loses the weights' precision: the
    // blend is brought back to unit length so it stays a rotation, and one
    // that cancels out entirely is the later rotation.
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    // Written as a negated comparison so that a NaN length also takes this path.
    if (!(n > 1e-9)) {
      std::memcpy(out, to, 9 * sizeof(s32));
      return true;
    }
    w /= n, x /= n, y /= n, z /= n;
    // The usual quaternion-to-matrix formula, row by row; it holds only for the unit length
    // restored above.
    out[0] = q12_entry(1 - 2 * (y * y + z * z));
    out[1] = q12_entry(2 * (x * y - w * z));
    out[2] = q12_entry(2 * (x * z + w * y));
    out[3] = q12_entry(2 * (x * y + w * z));
    out[4] = q12_entry(1 - 2 * (x * x + z * z));
    out[5] = q12_entry(2 * (y * z - w * x));
    out[6] = q12_entry(2 * (x * z - w * y));
    out[7] = q12_entry(2 * (y * z + w * x));
    out[8] = q12_entry(1 - 2 * (x * x + y * y));
    return true;
  }
  // Matrices that are not pure rotations blend entry by entry, but only when no entry jumps too
  // far; otherwise the later one is used as it is.
  if (entries_close(from, to)) {
    for (int i = 0; i < 9; ++i) out[i] = round_s16(lerp(from[i], to[i], t));
    return true;
  }
  std::memcpy(out, to, 9 * sizeof(s32));
  return false;
}

// The rotation test of pairing: the angle between orthonormal rotations, or
// every entry's step for others.
bool rotation_acceptable(const s32 a[9], const s32 b[9], double max_angle) {
  if (orthonormal(a) && orthonormal(b)) {
    // The absolute value does the job of the sign flip in blend_rotation, so pairing measures the
    // same shorter turn that blending will take.
    const double d = std::fabs(qdot(to_quat(a), to_quat(b)));
    const double angle = 2.0 * std::acos(std::min(d, 1.0));
    return angle <= (max_angle > 0 ? max_angle : kPi);
  }
  return entries_close(a, b);
}

// An angle difference on the 4096 circle taken the shorter way: -2047..2048.
s32 wrap12(s64 d) {
  // Masking gives the difference modulo 4096 for negative input too. From 4000 to 100 the
  // difference is -3900, which masks to 196, a short step forward; from 100 to 4000 it is 3900,
  // which becomes -196. Exactly half a circle stays at 2048.
  s32 w = static_cast<s32>(d & 0xFFF);
  return w > 2048 ? w - 4096 : w;
}

// How many of an entry's twelve values its kind uses; the default covers the three-element kinds.
u32 value_count(u32 kind) {
  switch (kind) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_MATRIX_TRANSLATE: return 12;
    case PSX_MOTION_ROTATION: return 9;
    case PSX_MOTION_WORD: return 1;
    default: return 3;
  }
}

// Fixes the layout that blending and limits rely on: rotation in values 0 to 8, translation in 9
// to 11.
void matrix_to_values(const PSXMotionMatrix& m, s32 v[12]) {
  for (int i = 0; i < 9; ++i) v[i] = m.m[i];
  for (int i = 0; i < 3; ++i) v[9 + i] = m.t[i];
}

// Rotation entries saturate to 16 bits; the translation keeps its full 32.
PSXMotionMatrix values_to_matrix(const s32 v[12]) {
  PSXMotionMatrix m{};
  for (int i = 0; i < 9; ++i) m.m[i] = field16(v[i]);
  for (int i = 0; i < 3; ++i) m.t[i] = v[9 + i];
  return m;
}

// Fills only the values its kind has, so the caller must clear v beforehand if the rest matters,
// as psx_motion_track does.
void read_values(u32 kind, u32 address, s32 v[12]) {
  switch (kind) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_MATRIX_TRANSLATE: {
      PSXMotionMatrix m{};
      psx_motion_read_matrix(address, &m);
      matrix_to_values(m, v);
      break;
    }
    case PSX_MOTION_WORDS3:
      for (u32 i = 0; i < 3; ++i) v[i] = static_cast<s32>(psx_mod_read_word(address + 4 * i));
      break;
    case PSX_MOTION_HALVES3:
    case PSX_MOTION_ANGLES3:
      for (u32 i = 0; i < 3; ++i) v[i] = sext16(psx_mod_read_half(address + 2 * i));
      break;
    case PSX_MOTION_WORD: v[0] = static_cast<s32>(psx_mod_read_word(address)); break;
    case PSX_MOTION_ROTATION:
      for (u32 i = 0; i < 9; ++i) v[i] = sext16(psx_mod_read_half(address + 2 * i));
      break;
    default: break;
  }
}

void write_values(u32 kind, u32 address, const s32 v[12]) {
  switch (kind) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_MATRIX_TRANSLATE: {
      const PSXMotionMatrix m = values_to_matrix(v);
      // The translate-only kind leaves the rotation in guest memory alone.
      psx_motion_write_matrix(address, &m, kind == PSX_MOTION_MATRIX ? 1 : 0);
      break;
    }
    case PSX_MOTION_WORDS3:
      for (u32 i = 0; i < 3; ++i) psx_mod_write_word(address + 4 * i, static_cast<u32>(v[i]));
      break;
    case PSX_MOTION_HALVES3:
      for (u32 i = 0; i < 3; ++i) psx_mod_write_half(address + 2 * i, static_cast<u16>(field16(v[i])));
      break;
    case PSX_MOTION_ANGLES3:
      // Masking brings an angle back onto the circle: 4098 is written as 2 and -1 as 4095.
      for (u32 i = 0; i < 3; ++i) psx_mod_write_half(address + 2 * i, static_cast<u32>(v[i]) & 0xFFF);
      break;
    case PSX_MOTION_WORD: psx_mod_write_word(address, static_cast<u32>(v[0])); break;
    case PSX_MOTION_ROTATION:
      for (u32 i = 0; i < 9; ++i) psx_mod_write_half(address + 2 * i, static_cast<u16>(field16(v[i])));
      break;
    default: break;
  }
}

// The blended values of a pair, by the previous entry's kind.
void blend_entry(const PSXMotionEntry& prev, const PSXMotionEntry& cur, double t, s32 out[12]) {
  std::memset(out, 0, 12 * sizeof(s32));
  switch (prev.kind) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_ROTATION:
      // The limit of a full turn never rejects a rotation here, since psx_motion_prepare has
      // already applied the caller's limit. For the rotation kind, values 9 to 11 were cleared
      // when tracked, so the loop below yields zeros.
      blend_rotation(prev.values, cur.values, out, t, 2.0 * kPi);
      for (int i = 9; i < 12; ++i) out[i] = round_away(lerp(prev.values[i], cur.values[i], t));
      break;
    case PSX_MOTION_MATRIX_TRANSLATE:
      // The rotation is the current one unblended; only the translation moves between frames.
      std::memcpy(out, cur.values, 9 * sizeof(s32));
      for (int i = 9; i < 12; ++i) out[i] = round_away(lerp(prev.values[i], cur.values[i], t));
      break;
    case PSX_MOTION_ANGLES3:
      for (int i = 0; i < 3; ++i) {
        // Moves from the previous angle along the shorter way. From 4000 to 100 at t = 0.5 gives
        // 4000 + 98 = 4098, which write_values masks to 2.
        out[i] = round_angle(prev.values[i] + wrap12(static_cast<s64>(cur.values[i]) - prev.values[i]) * t);
      }
      break;
    case PSX_MOTION_HALVES3:
      for (int i = 0; i < 3; ++i) out[i] = round_s16(lerp(prev.values[i], cur.values[i], t));
      break;
    default:
      for (u32 i = 0; i < value_count(prev.kind); ++i) out[i] = round_away(lerp(prev.values[i], cur.values[i], t));
      break;
  }
}

// Must order entries just as the sort in merge_frame does, because the pairing walk and the binary
// search in psx_motion_blend_at both depend on it.
bool entry_below(const PSXMotionEntry& a, u32 address, u32 kind) {
  return a.address < address || (a.address == address && a.kind < kind);
}

// Sorts the frame by (address, kind, sequence) and keeps the last tracked
// entry of each (address, kind).
void merge_frame(PSXMotionSet* set, u32 parity) {
  // Pairs hold indexes into the sorted frame, so a frame already in order is left as it is.
  if (set->sorted[parity]) return;
  PSXMotionEntry* e = set->entries[parity];
  const u32 n = set->count[parity];
  std::sort(e, e + n, [](const PSXMotionEntry& a, const PSXMotionEntry& b) {
    if (a.address != b.address) return a.address < b.address;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.sequence < b.sequence;
  });
  u32 kept = 0;
  for (u32 i = 0; i < n; ++i) {
    if (kept > 0 && e[kept - 1].address == e[i].address && e[kept - 1].kind == e[i].kind) {
      e[kept - 1] = e[i];
    } else {
      e[kept++] = e[i];
    }
  }
  set->count[parity] = kept;
  set->sorted[parity] = 1;
}

// Works in doubles throughout, where neither the differences nor their squares can overflow.
double distance3(const s32* a, const s32* b) {
  double s = 0;
  for (int i = 0; i < 3; ++i) {
    const double d = static_cast<double>(b[i]) - a[i];
    s += d * d;
  }
  return std::sqrt(s);
}

// Decides whether two matching entries are close enough to blend, or whether the object jumped.
// limits[0] is a distance per frame and grows with the frame gap: 100 over 3 frames allows 300.
// limits[1] is an angle in radians, used as given. Null limits, or values that are not positive,
// leave movement unlimited and allow turns of up to half a circle.
bool within_limits(const PSXMotionEntry& prev, const PSXMotionEntry& cur, const double* limits, u32 frame_delta) {
  const bool moved_limit = limits && limits[0] > 0;
  const double L = moved_limit ? limits[0] * frame_delta : 0.0;
  const double angle = limits ? limits[1] : 0.0;
  switch (cur.kind) {
    case PSX_MOTION_WORDS3:
    case PSX_MOTION_HALVES3: return !moved_limit || distance3(prev.values, cur.values) <= L;
    case PSX_MOTION_MATRIX_TRANSLATE: return !moved_limit || distance3(prev.values + 9, cur.values + 9) <= L;
    case PSX_MOTION_WORD:
      return !moved_limit || std::fabs(static_cast<double>(cur.values[0]) - prev.values[0]) <= L;
    case PSX_MOTION_MATRIX:
      if (moved_limit && distance3(prev.values + 9, cur.values + 9) > L) return false;
      return rotation_acceptable(prev.values, cur.values, angle);
    case PSX_MOTION_ROTATION: return rotation_acceptable(prev.values, cur.values, angle);
    case PSX_MOTION_ANGLES3: {
      // Converts radians to units of the 4096 circle: pi / 2 becomes 1024. The default of 2048
      // accepts anything wrap12 can return.
      const double A = angle > 0 ? angle * 4096.0 / (2.0 * kPi) : 2048.0;
      for (int i = 0; i < 3; ++i) {
        if (std::abs(wrap12(static_cast<s64>(cur.values[i]) - prev.values[i])) > A) return false;
      }
      return true;
    }
    default: return false;
  }
}

}  // namespace

// Allocates two frames of entries and one pair list, all of the same capacity. Zeroed memory means
// neither frame is valid, so psx_motion_begin has to come before any tracking. Returns null for
// zero capacity or when memory runs out.
PSXMotionSet* psx_motion_set_create(u32 capacity) {
  if (capacity == 0) return nullptr;
  PSXMotionSet* set = static_cast<PSXMotionSet*>(std::calloc(1, sizeof(PSXMotionSet)));
  if (!set) return nullptr;
  set->capacity = capacity;
  set->entries[0] = static_cast<PSXMotionEntry*>(std::calloc(capacity, sizeof(PSXMotionEntry)));
  set->entries[1] = static_cast<PSXMotionEntry*>(std::calloc(capacity, sizeof(PSXMotionEntry)));
  set->pairs = static_cast<PSXMotionPair*>(std::calloc(capacity, sizeof(PSXMotionPair)));
  if (!set->entries[0] || !set->entries[1] || !set->pairs) {
    // Destroy copes with a half-built set, since freeing a null pointer does nothing.
    psx_motion_set_destroy(set);
    return nullptr;
  }
  return set;
}

void psx_motion_set_destroy(PSXMotionSet* set) {
  if (!set) return;
  std::free(set->entries[0]);
  std::free(set->entries[1]);
  std::free(set->pairs);
  std::free(set);
}

// Forgets both frames, for example after a scene cut. Tracking is refused until the next
// psx_motion_begin, and pairs need two begun frames again.
void psx_motion_invalidate(PSXMotionSet* set) {
  if (!set) return;
  set->previous_valid = 0;
  set->valid[0] = set->valid[1] = 0;
  set->count[0] = set->count[1] = 0;
  set->pair_count = 0;
  set->frame_delta = 0;
}

void psx_motion_begin(PSXMotionSet* set, u32 frame_id) {
  if (!set) return;
  // Must be read before the switch: it records whether the frame now becoming the previous one was
  // begun. The two buffers then swap roles, so nothing is copied.
  set->previous_valid = set->valid[set->current];
  set->current ^= 1;
  const u32 c = set->current;
  set->count[c] = 0;
  set->sorted[c] = 0;
  set->pair_count = 0;
  set->frame_delta = 0;
  set->valid[c] = 1;
  set->frame_id[c] = frame_id;
}

// Snapshots the guest values at this moment, so call it once they hold the frame's final state.
// Returns 0 and records nothing for an unknown kind, a frame that was not begun or a full one.
int psx_motion_track(PSXMotionSet* set, u32 kind, u32 address, u32 tag) {
  if (!set || kind < PSX_MOTION_MATRIX || kind > PSX_MOTION_ROTATION) return 0;
  const u32 c = set->current;
  if (!set->valid[c] || set->count[c] >= set->capacity) return 0;
  PSXMotionEntry& e = set->entries[c][set->count[c]];
  e = PSXMotionEntry{};
  e.address = address;
  e.tag = tag;
  e.sequence = set->count[c];
  e.kind = static_cast<u8>(kind);
  read_values(kind, address, e.values);
  ++set->count[c];
  // The new entry is appended out of order, so the frame needs merging again.
  set->sorted[c] = 0;
  return 1;
}

void psx_motion_read_matrix(u32 address, PSXMotionMatrix* out) {
  if (!out) return;
  *out = PSXMotionMatrix{};
  // Nine halves take bytes 0 to 17; the translation words start at 20 to be aligned, leaving two
  // bytes unused.
  for (u32 i = 0; i < 9; ++i) out->m[i] = static_cast<s16>(psx_mod_read_half(address + 2 * i));
  for (u32 i = 0; i < 3; ++i) out->t[i] = static_cast<s32>(psx_mod_read_word(address + 20 + 4 * i));
}

void psx_motion_write_matrix(u32 address, const PSXMotionMatrix* matrix, int with_rotation) {
  if (!matrix) return;
  if (with_rotation) {
    for (u32 i = 0; i < 9; ++i) psx_mod_write_half(address + 2 * i, static_cast<u16>(matrix->m[i]));
  }
  for (u32 i = 0; i < 3; ++i) psx_mod_write_word(address + 20 + 4 * i, static_cast<u32>(matrix->t[i]));
}

// Returns 1 for a blend, 0 when an argument is null or the rotation was refused, and -1 for an
// unusable fraction. A refused rotation yields the whole later matrix, translation included, so
// the two parts stay consistent. Both inputs are unpacked before out is written, so out may be
// either of them.
int psx_motion_blend_matrix(const PSXMotionMatrix* from, const PSXMotionMatrix* to, PSXMotionMatrix* out, double t,
                            double max_angle) {
  if (!from || !to || !out) return 0;
  if (!fraction_usable(t)) return -1;
  s32 a[12], b[12], r[12];
  matrix_to_values(*from, a);
  matrix_to_values(*to, b);
  if (!blend_rotation(a, b, r, t, max_angle)) {
    *out = *to;
    return 0;
  }
  for (int i = 9; i < 12; ++i) r[i] = round_away(lerp(a[i], b[i], t));
  *out = values_to_matrix(r);
  return 1;
}

// Matches the current frame with the previous one and stores the pairs for psx_motion_apply and
// psx_motion_blend_at. Call it after the frame's tracking is done. In the report each entry counts
// once, as paired, unmatched or rejected.
u32 psx_motion_prepare(PSXMotionSet* set, const double* limits, PSXMotionReport* report) {
  PSXMotionReport r{};
  if (!set || !set->valid[set->current]) {
    if (report) *report = r;
    return 0;
  }
  const u32 c = set->current, p = c ^ 1;
  merge_frame(set, c);
  set->pair_count = 0;
  set->frame_delta = 0;
  r.entries = set->count[c];
  // Unsigned subtraction survives a wrapping frame counter: 2 minus 0xFFFFFFFF is 3. A repeated id
  // gives 0 and is refused, as is a gap above 8.
  const u32 delta = set->frame_id[c] - set->frame_id[p];
  if (!set->previous_valid || !set->valid[p] || delta < 1 || delta > 8) {
    r.unmatched = r.entries;
    if (report) *report = r;
    return 0;
  }
  set->frame_delta = delta;
  merge_frame(set, p);
  const PSXMotionEntry* prev = set->entries[p];
  const PSXMotionEntry* cur = set->entries[c];
  u32 cursor = 0;
  // Both frames are sorted with unique keys, so a single cursor that only moves forward finds
  // every match in one pass.
  for (u32 i = 0; i < set->count[c]; ++i) {
    while (cursor < set->count[p] && entry_below(prev[cursor], cur[i].address, cur[i].kind)) ++cursor;
    if (cursor >= set->count[p] || prev[cursor].address != cur[i].address || prev[cursor].kind != cur[i].kind ||
        prev[cursor].tag != cur[i].tag) {
      ++r.unmatched;
      continue;
    }
    if (!within_limits(prev[cursor], cur[i], limits, delta)) {
      ++r.rejected;
      continue;
    }
    // At most one pair per current entry, so the list cannot outgrow its capacity.
    set->pairs[set->pair_count++] = PSXMotionPair{cursor, i};
  }
  r.pairs = set->pair_count;
  r.frame_delta = delta;
  if (report) *report = r;
  return set->pair_count;
}

// Writes the blended values over the current entries in guest memory and returns the number of
// pairs, or -1 for a null set or unusable fraction. Entries without a pair are not touched.
// Blending starts from the recorded values, not from memory, so it can be repeated with another t.
int psx_motion_apply(PSXMotionSet* set, double t) {
  if (!set || !fraction_usable(t)) return -1;
  const u32 c = set->current, p = c ^ 1;
  for (u32 i = 0; i < set->pair_count; ++i) {
    const PSXMotionEntry& prev = set->entries[p][set->pairs[i].previous];
    const PSXMotionEntry& cur = set->entries[c][set->pairs[i].current];
    s32 v[12];
    blend_entry(prev, cur, t, v);
    write_values(cur.kind, cur.address, v);
  }
  return static_cast<int>(set->pair_count);
}

// Gives one tracked item's values without writing guest memory: 1 for blended, 0 for the current
// values because no pair exists, -1 when nothing was found or an argument is unusable. The matrix
// and rotation kinds need room in out for a whole PSXMotionMatrix; the others get one s32 per
// value.
int psx_motion_blend_at(PSXMotionSet* set, u32 kind, u32 address, void* out, double t) {
  if (!set || !out || !set->valid[set->current] || !fraction_usable(t)) return -1;
  const u32 c = set->current, p = c ^ 1;
  const PSXMotionEntry* cur = set->entries[c];
  const u32 n = set->count[c];
  s32 v[12];
  int result = -1;
  if (set->sorted[c]) {
    // The comparison ignores the searched value 0 and uses the captured address and kind instead.
    const PSXMotionEntry* at = std::lower_bound(
        cur, cur + n, 0, [&](const PSXMotionEntry& e, int) { return entry_below(e, address, kind); });
    if (at == cur + n || at->address != address || at->kind != kind) return -1;
    const u32 index = static_cast<u32>(at - cur);
    std::memcpy(v, at->values, sizeof v);
    result = 0;
    for (u32 i = 0; i < set->pair_count; ++i) {
      if (set->pairs[i].current != index) continue;
      blend_entry(set->entries[p][set->pairs[i].previous], *at, t, v);
      result = 1;
      break;
    }
  } else {
    // An unmerged frame may hold duplicates, so the search runs backwards to find the latest one,
    // the same entry merging would keep. No blend is made on this path.
    for (u32 i = n; i-- > 0;) {
      if (cur[i].address == address && cur[i].kind == kind) {
        std::memcpy(v, cur[i].values, sizeof v);
        result = 0;
        break;
      }
    }
    if (result < 0) return -1;
  }
  if (kind == PSX_MOTION_MATRIX || kind == PSX_MOTION_MATRIX_TRANSLATE || kind == PSX_MOTION_ROTATION) {
    const PSXMotionMatrix m = values_to_matrix(v);
    std::memcpy(out, &m, sizeof m);
  } else {
    std::memcpy(out, v, value_count(kind) * sizeof(s32));
  }
  return result;
}

// FNV-1a over the twelve bytes of the three values, lowest byte first, with the multiplication
// wrapping at 32 bits. The order of the arguments matters, and different inputs can share a
// result.
u32 psx_motion_identity(u32 a, u32 b, u32 c) {
  u32 h = 0x811C9DC5u;
  for (const u32 v : {a, b, c}) {
    for (int i = 0; i < 4; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 0x01000193u;
  }
  return h;
}
