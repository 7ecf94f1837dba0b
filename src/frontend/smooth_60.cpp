// 60 FPS smoothing of 30 FPS content: each guest picture is normally shown
// for two vertical blanks; the first blank of a new picture shows the
// average of the old and the new one. A scene cut is shown directly.
#include <cstdio>
#include <cstring>

#include "frontend/present.h"

Smooth60State g_smooth60;

namespace {

constexpr u64 kHashSeed = 0x14650FB0739D0383ull;
constexpr u64 kHashPrime = 0x100000001B3ull;
// Sampled pixels whose channel differences add up to more than this count
// as changed for the scene-cut test.
constexpr int kCutPixelDelta = 320;
constexpr u64 kCutMeanDelta = 360;

std::atomic<int> s_smooth_60_on{0};

u64 sample_hash(const u32* px, u64 n, u64 step) {
  u64 h = kHashSeed;
  for (u64 i = 0; i < n; i += step) h = (h ^ px[i]) * kHashPrime;
  return (h ^ n) * kHashPrime;
}

int channel_delta(u32 a, u32 b) {
  int d = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int ca = static_cast<int>((a >> shift) & 0xFF), cb = static_cast<int>((b >> shift) & 0xFF);
    d += ca > cb ? ca - cb : cb - ca;
  }
  return d;
}

bool is_scene_cut(const u32* now, const u32* before, u64 n, u64 step) {
  u64 samples = 0, sum = 0, big = 0;
  for (u64 i = 0; i < n; i += step) {
    const int d = channel_delta(now[i], before[i]);
    samples += 1;
    sum += static_cast<u64>(d);
    if (d > kCutPixelDelta) big += 1;
  }
  return samples > 0 && 4 * big > 3 * samples && sum > kCutMeanDelta * samples;
}

void store(Smooth60State& s, const u32* px, u64 n, u64 hash) {
  s.previous.assign(px, px + n);
  s.hash = hash;
}

}  // namespace

void smooth_60_reset(void) {
  g_smooth60.valid = false;
  g_smooth60.repeated = false;
}

void psx_smooth_60fps_set(int on) { s_smooth_60_on.store(on ? 1 : 0, std::memory_order_release); }
int psx_smooth_60fps_get(void) { return s_smooth_60_on.load(std::memory_order_acquire); }

void smooth_60_present(u32* pixels, u32 width, u32 height, bool allowed) {
  Smooth60State& s = g_smooth60;
  if (!pixels || !allowed || !psx_smooth_60fps_get()) {
    if (s.valid) smooth_60_reset();
    return;
  }
  const u64 n = static_cast<u64>(width) * height;
  if (n == 0) {
    smooth_60_reset();
    return;
  }
  const u64 step = n >> 12 ? n >> 12 : 1;
  const u64 hash = sample_hash(pixels, n, step);
  if (!s.valid || s.width != width || s.height != height) {
    store(s, pixels, n, hash);
    s.width = width;
    s.height = height;
    s.valid = true;
    s.repeated = false;
    return;
  }
  if (hash == s.hash && std::memcmp(s.previous.data(), pixels, n * 4) == 0) {
    s.repeated = true;
    return;
  }
  if (!s.repeated || is_scene_cut(pixels, s.previous.data(), n, step)) {
    store(s, pixels, n, hash);
    return;
  }
  s.repeated = false;
  s.hash = hash;
  if (!s.announced) {
    std::printf("trelvan: 60 FPS smoothing active (guest timing preserved)\n");
    s.announced = true;
  }
  u32* prev = s.previous.data();
  for (u64 i = 0; i < n; ++i) {
    const u32 now = pixels[i], old = prev[i];
    prev[i] = now;
    pixels[i] = 0xFF000000u | (((now >> 1) & 0x7F7F7Fu) + ((old >> 1) & 0x7F7F7Fu));
  }
}
