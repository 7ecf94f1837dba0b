// Motion of guest values between two real frames, for the in-between images
// of render passes: a mod records chosen guest values (rotation-translation
// matrices in the geometry engine's layout, vectors, angles, words) at every
// real frame, pairs each with the same value of the previous frame, and
// writes blended values back into guest memory (inside a pass, where the
// rollback undoes them) or reads them out. Orthonormal rotations blend as
// quaternions, others entry by entry; angles take the shorter way round.
// Guest memory goes through the mod memory services. Main thread only.
#pragma once
#include <cstddef>

#include "core/psx_types.h"

// The geometry engine's matrix, the same layout in guest memory: rotation
// halves at 0..16 (Q12, 4096 = 1.0, rows m00 m01 m02 m10 ... m22), the
// translation words at 20, 24, 28.
struct PSXMotionMatrix {
  s16 m[9];
  u16 pad;
  s32 t[3];
};
static_assert(sizeof(PSXMotionMatrix) == 32, "motion matrix layout");
static_assert(offsetof(PSXMotionMatrix, t) == 20, "motion matrix layout");

// Kinds of tracked value.
enum PSXMotionKind : u32 {
  PSX_MOTION_MATRIX = 1,           // rotation by quaternion, translation linear
  PSX_MOTION_MATRIX_TRANSLATE = 2, // rotation of the newer frame, translation linear
  PSX_MOTION_WORDS3 = 3,           // three 32-bit words
  PSX_MOTION_HALVES3 = 4,          // three 16-bit halves (sign-extended)
  PSX_MOTION_ANGLES3 = 5,          // three 16-bit angles, 4096 per turn
  PSX_MOTION_WORD = 6,             // one 32-bit word
  PSX_MOTION_ROTATION = 7,         // nine 16-bit rotation halves
};

struct PSXMotionEntry {
  u32 address;
  u32 tag;       // entries pair only with equal tags
  u32 sequence;  // order of tracking within the frame
  u8 kind;
  s32 values[12];
};

struct PSXMotionPair {
  u32 previous, current;  // entry indexes
};

struct PSXMotionSet {
  u32 capacity;
  PSXMotionEntry* entries[2];  // one buffer per frame parity
  u32 count[2];
  u32 frame_id[2];
  u32 valid[2];
  u32 sorted[2];
  u32 current;         // parity of the frame being recorded
  u32 previous_valid;  // the other parity held a valid frame when this one began
  PSXMotionPair* pairs;
  u32 pair_count;
  u32 frame_delta;
};

struct PSXMotionReport {
  u32 entries, pairs, rejected, unmatched, frame_delta;
};
static_assert(sizeof(PSXMotionReport) == 20, "motion report layout");

extern "C" {
PSX_EXPORT PSXMotionSet* psx_motion_set_create(u32 capacity);
PSX_EXPORT void psx_motion_set_destroy(PSXMotionSet* set);
PSX_EXPORT void psx_motion_invalidate(PSXMotionSet* set);
PSX_EXPORT void psx_motion_begin(PSXMotionSet* set, u32 frame_id);
PSX_EXPORT int psx_motion_track(PSXMotionSet* set, u32 kind, u32 address, u32 tag);
PSX_EXPORT void psx_motion_read_matrix(u32 address, PSXMotionMatrix* out);
PSX_EXPORT void psx_motion_write_matrix(u32 address, const PSXMotionMatrix* matrix, int with_rotation);
// 1 blended; 0 when out received `to` unchanged (or an argument is null);
// -1 when t is not finite: out is left untouched.
PSX_EXPORT int psx_motion_blend_matrix(const PSXMotionMatrix* from, const PSXMotionMatrix* to, PSXMotionMatrix* out,
                                       double t, double max_angle);
// limits: [0] largest move per frame, [1] largest rotation angle (radians);
// either may be null. Returns the number of pairs.
PSX_EXPORT u32 psx_motion_prepare(PSXMotionSet* set, const double* limits, PSXMotionReport* report);
// The number of paired values written back; -1 (nothing written) for a null
// set or a t that is not finite.
PSX_EXPORT int psx_motion_apply(PSXMotionSet* set, double t);
// 1 blended, 0 the current frame's own value, -1 not found or t not finite
// (out untouched).
PSX_EXPORT int psx_motion_blend_at(PSXMotionSet* set, u32 kind, u32 address, void* out, double t);
// FNV-1a 32 over the twelve little-endian bytes of a, b, c.
PSX_EXPORT u32 psx_motion_identity(u32 a, u32 b, u32 c);
}
