// Frame blend: each picture becomes the average of itself and the previous
// input, smoothing content that alternates between two frames.
#include <cstdlib>
#include <cstring>

#include "frontend/picture_filters.h"
#include "frontend/picture_filters_internal.h"

using namespace picture_filters;

namespace {

// Averages each picture with a stored copy of the preceding input, in place in the caller's
// pixels. The normal apply blends and then replaces the copy, while the holding variant blends
// against the same copy again and leaves it alone. Both need a stored picture of the same size; a
// size change or a reset makes the next normal apply store its input and show it unblended.
bool same_size(const RiravuFrameBlend* s, s32 width, s32 height) {
  return s->previous && s->width == static_cast<u32>(width) && s->height == static_cast<u32>(height);
}

// Four pixels per step: the rule never carries across a byte, so it runs
// unchanged on wide words.
void blend_row(u8* __restrict row, u32* __restrict stored, s32 width, bool replace) {
  // The stored picture is packed without padding, unlike the caller's rows, which follow the
  // stride.
  u8* keep = reinterpret_cast<u8*>(stored);
  s32 x = 0;
  for (; x + 4 <= width; x += 4) {
    Pixels4 in, old;
    std::memcpy(&in, row + x * 4, 16);
    std::memcpy(&old, keep + x * 4, 16);
    // Common bits plus half the differing bits give the average rounded down: for bytes 5 and 8, 0
    // + (13 >> 1) = 6. The mask clears the bit each byte's shift pushes into its neighbour.
    const Pixels4 avg = (in & old) + (((in ^ old) >> 1) & 0x7F7F7F7Fu);
    std::memcpy(row + x * 4, &avg, 16);
    // Keeps the input, not the average; otherwise old pictures would linger as a fading trail.
    if (replace) std::memcpy(keep + x * 4, &in, 16);
  }
  for (; x < width; ++x) {
    const u32 in = load(row + x * 4);
    store(row + x * 4, frame_blend_average(in, stored[x]));
    if (replace) stored[x] = in;
  }
}

}  // namespace

RiravuFrameBlend* riravu_frame_blend_create(void) {
  return static_cast<RiravuFrameBlend*>(std::calloc(1, sizeof(RiravuFrameBlend)));
}

void riravu_frame_blend_destroy(RiravuFrameBlend* state) {
  if (!state) return;
  std::free(state->previous);
  std::free(state);
}

void riravu_frame_blend_reset(RiravuFrameBlend* state) {
  if (state) state->have_previous = 0;
}

int riravu_frame_blend_apply(RiravuFrameBlend* state, u32* pixels, s32 width, s32 height, u64 stride) {
  if (!args_ok(state, pixels, width, height, stride)) return 0;
  if (!same_size(state, width, height)) {
    // On failure the new size is not recorded, so the next call at this size tries again.
    if (!reserve(&state->previous, &state->capacity, width, height)) return 0;
    state->width = static_cast<u32>(width);
    state->height = static_cast<u32>(height);
    state->have_previous = 0;
  }
  const int had_previous = state->have_previous ? 1 : 0;
  if (had_previous) {
    for (s32 y = 0; y < height; ++y)
      blend_row(row_ptr(pixels, stride, y), state->previous + static_cast<u64>(y) * width, width, true);
  } else {
    copy_in(state->previous, pixels, width, height, stride);
  }
  state->have_previous = 1;
  return had_previous;
}

int riravu_frame_blend_apply_holding(RiravuFrameBlend* state, u32* pixels, s32 width, s32 height,
                                     u64 stride) {
  if (!args_ok(state, pixels, width, height, stride)) return 0;
  // Never stores anything, so without a matching picture there is nothing to blend and the pixels
  // stay as they are.
  if (!same_size(state, width, height) || !state->have_previous) return 0;
  for (s32 y = 0; y < height; ++y)
    blend_row(row_ptr(pixels, stride, y), state->previous + static_cast<u64>(y) * width, width, false);
  return 1;
}
