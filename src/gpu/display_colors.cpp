// Display colour tables. Each of the 32768 15-bit colours is pushed through a
// simple model of the screen (a gamma curve with gain, the tube's phosphor
// primaries converted to the target primaries through CIE XYZ at D65, a lifted
// black level) and encoded as sRGB bytes. Built once per screen-kind change.
#include "gpu/display_colors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

struct Chroma {
  double x, y;
};
struct Primaries {
  Chroma r, g, b;
};
using Mat3 = double[3][3];

constexpr Chroma kD65 = {0.3127, 0.329};

struct KindModel {
  Primaries source;
  double base_exponent;     // exponent at curve parameter 0
  double curve_weight;      // exponent gain per unit of the curve parameter (0: ignored)
  double default_parameter;
  double gain;
  double black;
};

// Indexed by ScreenKind 1..3.
constexpr KindModel kKinds[4] = {
    {},
    {{{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}}, 2.4, 0.4, 0.0, 0.92, 0.004},
    {{{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}}, 2.4, 0.4, 0.25, 0.9, 0.012},
    {{{0.625, 0.34}, {0.28, 0.595}, {0.155, 0.07}}, 2.35, 0.0, 0.0, 0.95, 0.002},
};
constexpr Primaries kTargets[2] = {
    {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}},   // sRGB
    {{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}},  // wide gamut
};

void invert(const Mat3 m, Mat3 out) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  const double inv = 1.0 / det;
  out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * inv;
  out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * inv;
  out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * inv;
  out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) * inv;
  out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * inv;
  out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * inv;
  out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) * inv;
  out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * inv;
  out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * inv;
}

// RGB to XYZ for the primaries, scaled so RGB (1, 1, 1) lands on D65.
void rgb_to_xyz(const Primaries& p, Mat3 out) {
  const Chroma c[3] = {p.r, p.g, p.b};
  Mat3 m;
  for (int i = 0; i < 3; i++) {
    m[0][i] = c[i].x / c[i].y;
    m[1][i] = 1.0;
    m[2][i] = (1.0 - c[i].x - c[i].y) / c[i].y;
  }
  const double w[3] = {kD65.x / kD65.y, 1.0, (1.0 - kD65.x - kD65.y) / kD65.y};
  Mat3 inv;
  invert(m, inv);
  double s[3];
  for (int i = 0; i < 3; i++) s[i] = inv[i][0] * w[0] + inv[i][1] * w[1] + inv[i][2] * w[2];
  for (int r = 0; r < 3; r++)
    for (int i = 0; i < 3; i++) out[r][i] = m[r][i] * s[i];
}

double srgb_encode(double v) {
  return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

u8 to_byte(double v) { return static_cast<u8>(static_cast<int>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5)); }

u8 widen5(u32 c) { return static_cast<u8>((c << 3) | (c >> 2)); }

void fill_passthrough(ColorLut* lut) {
  for (u32 c = 0; c < kColorLutEntries; c++) {
    lut->rgb[c * 3 + 0] = widen5(c & 0x1F);
    lut->rgb[c * 3 + 1] = widen5((c >> 5) & 0x1F);
    lut->rgb[c * 3 + 2] = widen5((c >> 10) & 0x1F);
  }
  lut->flags = 1;
}

void fill_kind(ColorLut* lut, const ColorLutProfile& profile) {
  const KindModel& k = kKinds[profile.kind];
  const double param = profile.curve < 0.0 ? k.default_parameter : profile.curve;
  const double exponent = k.base_exponent + k.curve_weight * std::min(param, 1.0);

  Mat3 src, dst, dst_inv, conv;
  rgb_to_xyz(k.source, src);
  rgb_to_xyz(kTargets[profile.gamut == 1 ? 1 : 0], dst);
  invert(dst, dst_inv);
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++)
      conv[r][c] = dst_inv[r][0] * src[0][c] + dst_inv[r][1] * src[1][c] + dst_inv[r][2] * src[2][c];

  // Only 32 levels per channel exist, so the curve is computed once per level.
  double level[32];
  for (int v = 0; v < 32; v++) level[v] = std::min(k.gain * std::pow(v / 31.0, exponent), 1.0);

  for (u32 c = 0; c < kColorLutEntries; c++) {
    const double in[3] = {level[c & 0x1F], level[(c >> 5) & 0x1F], level[(c >> 10) & 0x1F]};
    for (int ch = 0; ch < 3; ch++) {
      double v = conv[ch][0] * in[0] + conv[ch][1] * in[1] + conv[ch][2] * in[2];
      v = std::clamp(v, 0.0, 1.0);
      v = (1.0 - k.black) * v + k.black;
      lut->rgb[c * 3 + ch] = to_byte(srgb_encode(v));
    }
  }
  lut->flags = 0;
}

}  // namespace

int screen_kind_from_name(const char* name, int* kind) {
  static const char* const kNames[4] = {"raw", "crt", "composite", "trinitron"};
  if (name == nullptr || kind == nullptr) return 0;
  for (int i = 0; i < 4; i++) {
    if (std::strcmp(name, kNames[i]) == 0) {
      *kind = i;
      return 1;
    }
  }
  return 0;
}

ColorLut* color_lut_create(const ColorLutProfile* profile) {
  ColorLut* lut = static_cast<ColorLut*>(std::malloc(sizeof(ColorLut)));
  if (lut == nullptr) return nullptr;
  // Kinds outside 1..3 never reach here from the display reader; treat them
  // as raw rather than index past the model table.
  if (profile == nullptr || profile->kind < 1 || profile->kind > 3)
    fill_passthrough(lut);
  else
    fill_kind(lut, *profile);
  return lut;
}

void color_lut_destroy(ColorLut* lut) { std::free(lut); }

int color_lut_is_passthrough(const ColorLut* lut) { return lut != nullptr ? (lut->flags & 1) : 0; }

void color_lut_map555(const ColorLut* lut, u16 c, u8* r, u8* g, u8* b) {
  const u32 i = (c & 0x7FFFu) * 3;
  *r = lut->rgb[i];
  *g = lut->rgb[i + 1];
  *b = lut->rgb[i + 2];
}
