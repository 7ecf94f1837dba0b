// Flash guard: limits how fast the average brightness may change from one
// present to the next, and keeps limiting for a while after it sees rapid
// light-dark reversals, so flashing content is softened for sensitive players.
#include <cstdlib>
#include <cstring>

#include "frontend/picture_filters.h"
#include "frontend/picture_filters_internal.h"

using namespace picture_filters;

namespace {

// Pixels sampled for the channel averages: even rows, every fourth pixel.
u64 sample_count(s32 width, s32 height) {
  const u64 n = ((static_cast<u64>(height) + 1) / 2) * ((static_cast<u64>(width) + 3) / 4);
  return n ? n : 1;
}

// Averages of the three colour bytes over even rows and every fourth pixel:
// cheap enough for every present and still tracks full-screen flashes.
void channel_averages(const u8* base, u64 stride, s32 width, s32 height, s32 out[3]) {
  // Blue and red share one word (bits 0.. and 32..), flushed before 2^24
  // samples could carry from one into the other.
  constexpr s32 kPixelsPerFlush = 1 << 25;
  u64 sum[3] = {0, 0, 0};
  for (s32 y = 0; y < height; y += 2) {
    const u8* row = base + static_cast<u64>(y) * stride;
    for (s32 x0 = 0; x0 < width; x0 += kPixelsPerFlush) {
      const s32 x_end = width - x0 > kPixelsPerFlush ? x0 + kPixelsPerFlush : width;
      u64 blue_red = 0;
      for (s32 x = x0; x < x_end; x += 4) {
        const u64 v = load(row + static_cast<u64>(x) * 4);
        blue_red += (v & 0xFF) | ((v & 0xFF0000) << 16);
        sum[1] += (v >> 8) & 0xFF;
      }
      sum[0] += blue_red & 0xFFFFFFFFu;
      sum[2] += blue_red >> 32;
    }
  }
  const u64 count = sample_count(width, height);
  for (int c = 0; c < 3; ++c) out[c] = static_cast<s32>(sum[c] / count);
}

int abs_i(int v) { return v < 0 ? -v : v; }

// Direction of a change and, for a large one, flash detection against the
// previous input's averages.
void note_change(RiravuFlashGuard* s, const s32 source[3]) {
  int big = 0, sum = 0;
  for (int c = 0; c < 3; ++c) {
    const int d = source[c] - s->source_avg[c];
    big = abs_i(d) > big ? abs_i(d) : big;
    sum += d;
  }
  const int sign = sum < 0 ? -1 : (sum > 0 ? 1 : 0);
  if (big > s->max_delta) s->max_delta = big;
  if (big >= s->limit && sum != 0) {
    if (s->direction != 0 && s->direction != sign) {
      if (s->hold <= 0) s->flashes += 1;
      s->hold = kFlashGuardHoldPresents;
    }
    s->direction = sign;
  }
}

// Pulls every colour channel from the held picture toward the input by
// alpha / 256, writing the result to both the caller's pixels and the array,
// and gathers the shown averages from the result on the way (same sampling
// as channel_averages, without a second pass over the picture).
// held + ((input - held) x alpha >> 8) with an arithmetic shift equals
// (held x (256 - alpha) + input x alpha) >> 8, whose terms never leave 16 bits;
// the alpha byte takes weight 256 of the input, i.e. the input's alpha.
void limit_picture(RiravuFlashGuard* s, u32* pixels, s32 width, s32 height, u64 stride, int alpha) {
  const u16 a = static_cast<u16>(alpha), k = static_cast<u16>(256 - alpha);
  const Lanes16 keep = {k, k, k, 0, k, k, k, 0, k, k, k, 0, k, k, k, 0};
  const Lanes16 take = {a, a, a, 256, a, a, a, 256, a, a, a, 256, a, a, a, 256};
  u64 sum[3] = {0, 0, 0};
  for (s32 y = 0; y < height; ++y) {
    u8* __restrict out = row_ptr(pixels, stride, y);
    u8* __restrict held = reinterpret_cast<u8*>(s->held + static_cast<u64>(y) * width);
    const bool sampled_row = (y & 1) == 0;
    s32 x = 0;
    // Four pixels a step, so the first of each step is a sampled one.
    for (; x + 4 <= width; x += 4) {
      Bytes16 in, old;
      std::memcpy(&in, out + x * 4, 16);
      std::memcpy(&old, held + x * 4, 16);
      const Lanes16 mixed = (__builtin_convertvector(old, Lanes16) * keep +
                             __builtin_convertvector(in, Lanes16) * take) >> 8;
      const Bytes16 result = __builtin_convertvector(mixed, Bytes16);
      std::memcpy(out + x * 4, &result, 16);
      std::memcpy(held + x * 4, &result, 16);
      if (sampled_row) {
        const u32 first = load(held + x * 4);
        sum[0] += first & 0xFF;
        sum[1] += (first >> 8) & 0xFF;
        sum[2] += (first >> 16) & 0xFF;
      }
    }
    for (; x < width; ++x) {
      u8* in = out + x * 4;
      u8* h = held + x * 4;
      for (int c = 0; c < 4; ++c) {
        const u8 v = static_cast<u8>((h[c] * keep[c] + in[c] * take[c]) >> 8);
        h[c] = v;
        in[c] = v;
        if (sampled_row && (x & 3) == 0 && c < 3) sum[c] += v;
      }
    }
  }
  const u64 count = sample_count(width, height);
  for (int c = 0; c < 3; ++c) s->shown_avg[c] = static_cast<s32>(sum[c] / count);
}

}  // namespace

RiravuFlashGuard* riravu_flash_guard_create(void) {
  auto* s = static_cast<RiravuFlashGuard*>(std::calloc(1, sizeof(RiravuFlashGuard)));
  if (s) s->limit = kFlashGuardDefaultLimit;
  return s;
}

void riravu_flash_guard_destroy(RiravuFlashGuard* state) {
  if (!state) return;
  std::free(state->held);
  std::free(state);
}

void riravu_flash_guard_reset(RiravuFlashGuard* state) {
  if (!state) return;
  state->have_previous = 0;
  state->consecutive = 0;
  state->direction = 0;
  state->hold = 0;
}

void riravu_flash_guard_set_limit(RiravuFlashGuard* state, int limit) {
  if (state) state->limit = limit < 0 ? 0 : (limit > 255 ? 255 : limit);
}

int riravu_flash_guard_get_limit(const RiravuFlashGuard* state) { return state ? state->limit : 0; }

int riravu_flash_guard_apply(RiravuFlashGuard* state, u32* pixels, s32 width, s32 height, u64 stride) {
  if (!args_ok(state, pixels, width, height, stride) || state->limit <= 0) return 0;
  if (!state->held || state->width != static_cast<u32>(width) || state->height != static_cast<u32>(height)) {
    if (!reserve(&state->held, &state->capacity, width, height)) return 0;
    state->width = static_cast<u32>(width);
    state->height = static_cast<u32>(height);
    riravu_flash_guard_reset(state);
  }
  state->frames += 1;

  s32 source[3];
  channel_averages(reinterpret_cast<const u8*>(pixels), stride, width, height, source);
  if (state->have_previous) note_change(state, source);
  if (state->hold > 0) state->hold -= 1;
  for (int c = 0; c < 3; ++c) state->source_avg[c] = source[c];

  if (!state->have_previous) {
    copy_in(state->held, pixels, width, height, stride);
    for (int c = 0; c < 3; ++c) state->shown_avg[c] = source[c];
    state->have_previous = 1;
    state->consecutive = 0;
    return 0;
  }

  int change = 0;
  for (int c = 0; c < 3; ++c) {
    const int d = abs_i(source[c] - state->shown_avg[c]);
    change = d > change ? d : change;
  }
  // A lone cut is softened for two presents; after a flash every large change
  // stays limited until the hold runs out.
  if (change > state->limit && (state->consecutive < 2 || state->hold > 0)) {
    int alpha = state->limit * 256 / change;
    alpha = alpha < 1 ? 1 : (alpha > 255 ? 255 : alpha);
    limit_picture(state, pixels, width, height, stride, alpha);
    state->consecutive += 1;
    state->limited += 1;
    return 1;
  }
  state->consecutive = 0;
  copy_in(state->held, pixels, width, height, stride);
  for (int c = 0; c < 3; ++c) state->shown_avg[c] = source[c];
  return 0;
}

void riravu_flash_guard_get_stats(const RiravuFlashGuard* state, RiravuFlashGuardStats* out) {
  if (!out) return;
  *out = RiravuFlashGuardStats{};
  if (!state) return;
  out->frames = state->frames;
  out->limited = state->limited;
  out->flashes = state->flashes;
  out->max_delta = static_cast<u32>(state->max_delta);
  out->active = state->hold > 0 ? 1 : 0;
}
