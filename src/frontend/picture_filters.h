// Picture filters for presenters of 32-bit pictures: the frame blend (each
// picture averaged with the one before, a cheap smoother for content that
// flickers between two frames) and the flash guard (limits how fast the
// average brightness may change between presents, a photosensitivity
// safeguard). Both keep their previous picture in a caller-created state and
// work in place on the caller's pixels at any row stride.
//
// Pixels are u32 in memory order B, G, R, A (0xAARRGGBB as a little-endian
// word); rows are `stride` bytes apart, stride >= width x 4. Every function
// does nothing and returns 0 for a null state or pixel pointer, a width or
// height below 1, or a stride below width x 4.
#pragma once
#include "core/psx_types.h"

// The per-byte average of two pixels rounded down, alpha included. The CPU
// present path's frame blend uses this same rule.
inline u32 frame_blend_average(u32 a, u32 b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

extern "C" {

struct RiravuFrameBlend {
  u32* previous;      // previous picture, width x height, tightly packed
  u64 capacity;       // pixels `previous` can hold
  u32 width, height;  // size of the stored picture
  u32 have_previous;  // 1 once a picture is stored
};

// Flash-guard hold after a detected flash, in presents.
constexpr s32 kFlashGuardHoldPresents = 45;
// Largest allowed change of a channel average per present when created.
constexpr s32 kFlashGuardDefaultLimit = 12;

struct RiravuFlashGuard {
  u32* held;             // picture last shown (after limiting), tightly packed
  u64 capacity;          // pixels `held` can hold
  u32 width, height;     // size of the held picture
  u32 have_previous;     // 1 once a picture is held
  s32 limit;             // 0..255; 0 disables the guard
  s32 shown_avg[3];      // channel averages of the held picture (B, G, R)
  s32 source_avg[3];     // channel averages of the last input picture
  s32 consecutive;       // presents limited in a row
  s32 direction;         // sign of the last large change: -1, 0, +1
  s32 hold;              // presents left with limiting forced on
  u64 frames;            // pictures seen
  u64 limited;           // pictures limited
  u64 flashes;           // flashes detected
  s32 max_delta;         // largest change of a channel average seen
};

// Filled by riravu_flash_guard_get_stats; plug-ins read it by layout.
struct RiravuFlashGuardStats {
  u64 frames;
  u64 limited;
  u64 flashes;
  u32 max_delta;
  u32 active;  // 1 while a hold is running
};
static_assert(sizeof(RiravuFlashGuardStats) == 32);
static_assert(offsetof(RiravuFlashGuardStats, limited) == 8);
static_assert(offsetof(RiravuFlashGuardStats, flashes) == 16);
static_assert(offsetof(RiravuFlashGuardStats, max_delta) == 24);
static_assert(offsetof(RiravuFlashGuardStats, active) == 28);

PSX_EXPORT RiravuFrameBlend* riravu_frame_blend_create(void);
PSX_EXPORT void riravu_frame_blend_destroy(RiravuFrameBlend* state);
// Forgets the previous picture.
PSX_EXPORT void riravu_frame_blend_reset(RiravuFrameBlend* state);
// Blends the picture with the stored one and stores the unblended input.
// 1 when the result is a blend; 0 for the first picture (or the first after a
// size change), which comes back unchanged.
PSX_EXPORT int riravu_frame_blend_apply(RiravuFrameBlend* state, u32* pixels, s32 width, s32 height,
                                        u64 stride);
// Blends with the stored picture without replacing it; 1 when it blended
// (same size and a stored picture), else 0 with the pixels untouched.
PSX_EXPORT int riravu_frame_blend_apply_holding(RiravuFrameBlend* state, u32* pixels, s32 width,
                                                s32 height, u64 stride);

PSX_EXPORT RiravuFlashGuard* riravu_flash_guard_create(void);
PSX_EXPORT void riravu_flash_guard_destroy(RiravuFlashGuard* state);
// Forgets the held picture and any running hold; statistics stay.
PSX_EXPORT void riravu_flash_guard_reset(RiravuFlashGuard* state);
// Stores the limit clamped to 0..255.
PSX_EXPORT void riravu_flash_guard_set_limit(RiravuFlashGuard* state, int limit);
PSX_EXPORT int riravu_flash_guard_get_limit(const RiravuFlashGuard* state);
// 1 when the picture was limited (pulled toward the one last shown).
PSX_EXPORT int riravu_flash_guard_apply(RiravuFlashGuard* state, u32* pixels, s32 width, s32 height,
                                        u64 stride);
// Zeroes the record, then fills it when the state exists.
PSX_EXPORT void riravu_flash_guard_get_stats(const RiravuFlashGuard* state,
                                             RiravuFlashGuardStats* out);

}  // extern "C"
