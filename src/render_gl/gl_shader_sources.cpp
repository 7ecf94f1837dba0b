// GLSL text of the renderer's eight programs. The names of uniforms,
// attributes and outputs are looked up by the renderer and must not change.
#include "render_gl/gl_shaders.h"

namespace {

// Full-screen triangle from gl_VertexID: (0, 0), (2, 0), (0, 2) in p, which
// covers the viewport; u_uv_rect maps the viewport's top edge to its top v.
constexpr const char* kPresentVs = R"(#version 330
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.y, u_uv_rect.w, 1.0 - p.y));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Scanlines and output gamma, shared by the present and blend programs.
#define SKARVEL_GLSL_FINISH                                                        \
  "uniform int u_scanline;\n"                                                     \
  "uniform float u_scanline_strength;\n"                                          \
  "uniform float u_scanline_lines;\n"                                             \
  "uniform float u_scanline_scale;\n"                                             \
  "uniform float u_gamma;\n"                                                      \
  "vec3 finish(vec3 c, float v) {\n"                                              \
  "  if (u_scanline != 0) {\n"                                                    \
  "    float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);\n"                   \
  "    if (gate > 0.0) {\n"                                                       \
  "      float beam = sin(3.14159265 * fract(v * u_scanline_lines));\n"           \
  "      c *= 1.0 - (u_scanline_strength * gate) * (1.0 - beam);\n"               \
  "    }\n"                                                                       \
  "  }\n"                                                                         \
  "  if (u_gamma > 0.0 && u_gamma != 1.0) c = pow(max(c, vec3(0.0)), vec3(1.0 / u_gamma));\n" \
  "  return c;\n"                                                                 \
  "}\n"

// Modes of u_sharp: 1 keeps texels flat and blends near their edges; at scale 4 offsets within
// 0.375 of the centre read the centre itself. 2 is Catmull-Rom in nine fetches instead of sixteen,
// merging the two middle weights into one linearly filtered read: at f = 0.5 they are 0.5625 each,
// so the read lies halfway. This needs linear filtering on u_tex. 3 averages the source footprint
// of a pixel: at scale 0.25 that is 4 texels, read by 2 samples per axis. Other values take one
// plain sample. Finish changes colour but not alpha.
constexpr const char* kPresentFs = "#version 330\n"
    "uniform sampler2D u_tex;\n"
    "uniform vec4 u_uv_rect;\n"
    "uniform vec2 u_tex_size;\n"
    "uniform vec2 u_sharp_scale;\n"
    "uniform int u_sharp;\n"
    SKARVEL_GLSL_FINISH
    R"(in vec2 v_uv;
out vec4 frag;
vec2 rect_clamp(vec2 uv) {
  vec2 lo = min(u_uv_rect.xy, u_uv_rect.zw);
  vec2 hi = max(u_uv_rect.xy, u_uv_rect.zw);
  return clamp(uv, lo, hi);
}
vec4 bicubic(vec2 uv) {
  vec2 s = uv * u_tex_size;
  vec2 t1 = floor(s - 0.5) + 0.5;
  vec2 f = s - t1;
  vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
  vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
  vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
  vec2 w3 = f * f * (-0.5 + 0.5 * f);
  vec2 w12 = w1 + w2;
  vec2 p0 = (t1 - 1.0) / u_tex_size;
  vec2 p1 = (t1 + w2 / w12) / u_tex_size;
  vec2 p2 = (t1 + 2.0) / u_tex_size;
  vec4 c = vec4(0.0);
  c += texture(u_tex, vec2(p0.x, p0.y)) * w0.x * w0.y;
  c += texture(u_tex, vec2(p1.x, p0.y)) * w12.x * w0.y;
  c += texture(u_tex, vec2(p2.x, p0.y)) * w3.x * w0.y;
  c += texture(u_tex, vec2(p0.x, p1.y)) * w0.x * w12.y;
  c += texture(u_tex, vec2(p1.x, p1.y)) * w12.x * w12.y;
  c += texture(u_tex, vec2(p2.x, p1.y)) * w3.x * w12.y;
  c += texture(u_tex, vec2(p0.x, p2.y)) * w0.x * w3.y;
  c += texture(u_tex, vec2(p1.x, p2.y)) * w12.x * w3.y;
  c += texture(u_tex, vec2(p2.x, p2.y)) * w3.x * w3.y;
  return c;
}
vec4 area_resolve(vec2 uv) {
  vec2 fp = 1.0 / max(u_sharp_scale, vec2(1e-6));
  ivec2 n = clamp(ivec2(ceil(fp * 0.5)), ivec2(1), ivec2(8));
  vec2 stp = fp / vec2(n);
  vec2 start = uv * u_tex_size - fp * 0.5 + stp * 0.5;
  vec4 sum = vec4(0.0);
  for (int j = 0; j < n.y; ++j) {
    for (int i = 0; i < n.x; ++i) {
      vec2 pos = (start + vec2(float(i), float(j)) * stp) / u_tex_size;
      sum += texture(u_tex, rect_clamp(pos));
    }
  }
  return sum / float(n.x * n.y);
}
vec4 sharp_bilinear(vec2 uv) {
  vec2 scale = max(u_sharp_scale, vec2(1.0));
  vec2 t = uv * u_tex_size;
  vec2 b = floor(t);
  vec2 d = t - b - 0.5;
  vec2 band = 0.5 - 0.5 / scale;
  vec2 c = b + (d - clamp(d, -band, band)) * scale + 0.5;
  return texture(u_tex, rect_clamp(c / u_tex_size));
}
void main() {
  vec4 c;
  if (u_sharp == 2) c = bicubic(v_uv);
  else if (u_sharp == 3) c = area_resolve(v_uv);
  else if (u_sharp == 1) c = sharp_bilinear(v_uv);
  else c = texture(u_tex, v_uv);
  frag = vec4(finish(c.rgb, v_uv.y), c.a);
}
)";

constexpr const char* kBlendFs = "#version 330\n"
    "uniform sampler2D u_prev;\n"
    "uniform sampler2D u_curr;\n"
    "uniform float u_alpha;\n"
    "uniform int u_blend_mode;\n"
    SKARVEL_GLSL_FINISH
    R"(in vec2 v_uv;
out vec4 frag;
void main() {
  vec4 prev = texture(u_prev, v_uv);
  vec4 curr = texture(u_curr, v_uv);
  float alpha = u_alpha;
  if (u_blend_mode == 1) {
    // Strongly changed pixels snap to the nearer frame instead of ghosting.
    vec3 d = abs(curr.rgb - prev.rgb);
    float change = max(d.r, max(d.g, d.b));
    float safe = 1.0 - smoothstep(0.08, 0.20, change);
    alpha = mix(step(0.5, u_alpha), u_alpha, safe);
  }
  vec4 c = mix(prev, curr, alpha);
  frag = vec4(finish(c.rgb, v_uv.y), c.a);
}
)";

#undef SKARVEL_GLSL_FINISH

// VRAM pixels to normalised coordinates, with the two horizontal stretches
// the widescreen modes use.
#define SKARVEL_GLSL_VRAM_POSITION                                                 \
  "uniform float u_shift;\n"                                                      \
  "uniform float u_xoff;\n"                                                       \
  "uniform float u_xhalf;\n"                                                      \
  "uniform float u_xscale;\n"                                                     \
  "uniform float u_xcenter;\n"                                                    \
  "vec2 vram_to_ndc(vec2 p) {\n"                                                  \
  "  float x = p.x;\n"                                                            \
  "  if (u_xscale >= 0.0) {\n"                                                    \
  "    x = (x - u_xcenter) * u_xscale + u_xcenter;\n"                             \
  "  } else {\n"                                                                  \
  "    float s = -u_xscale;\n"                                                    \
  "    float h = u_xhalf / s;\n"                                                  \
  "    float l = u_xcenter - h;\n"                                                \
  "    float r = u_xcenter + h;\n"                                                \
  "    if (x < l) x = l + (x - l) * s;\n"                                         \
  "    else if (x > r) x = r + (x - r) * s;\n"                                    \
  "  }\n"                                                                         \
  "  return vec2((x + u_shift + u_xoff) / u_xhalf - 1.0, (p.y + u_shift) / 256.0 - 1.0);\n" \
  "}\n"

// Positions go through vram_to_ndc: 512 rows span the height and 2 * u_xhalf columns the width. A
// u_xscale of 0 or more scales around u_xcenter. A negative one leaves the centre band alone and
// stretches what lies outside it: with u_xhalf 200, u_xscale -1.25 and u_xcenter 160 the band runs
// from 0 to 320, so x = 100 stays and x = -20 becomes -25. Both pieces meet at the band's edges,
// so no gap opens there. The colour is interpolated linearly on screen.
constexpr const char* kFlatVs = "#version 330\n"
    SKARVEL_GLSL_VRAM_POSITION
    R"(layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec4 a_col;
noperspective out vec4 v_col;
void main() {
  v_col = a_col;
  gl_Position = vec4(vram_to_ndc(a_pos), 0.0, 1.0);
}
)";

// Alpha is written as it came from the vertices. In a surface that the pack program reads, 0.5 or
// more becomes bit 15, so the vertex alpha decides the mask bit.
constexpr const char* kFlatFs = R"(#version 330
noperspective in vec4 v_col;
out vec4 frag;
void main() { frag = v_col; }
)";

// Integer attributes arrive as floats. round_int adds 0.5 and truncates, which rounds correctly
// for values from 0 up; the limits use floor and so may be negative. Flat outputs take the value
// of one vertex, so all vertices of a primitive must carry the same page, palette, limits and
// modes. A positive a_q selects perspective texturing: 0.5 gives w = 2, the position is doubled
// and the division by w undoes it, while v_uv_persp gets its correction. Colours and the affine
// coordinates are noperspective and stay linear on screen.
constexpr const char* kTexturedVs = "#version 330\n"
    SKARVEL_GLSL_VRAM_POSITION
    R"(layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_col;
layout(location = 3) in vec2 a_tpage;
layout(location = 4) in vec2 a_clut;
layout(location = 5) in float a_depth;
layout(location = 6) in float a_raw;
layout(location = 7) in vec4 a_limits;
layout(location = 8) in float a_semi;
layout(location = 9) in float a_q;
layout(location = 10) in float a_twin;
layout(location = 11) in vec4 a_hd_source;
layout(location = 12) in float a_hd_mode;
noperspective out vec2 v_uv_affine;
smooth out vec2 v_uv_persp;
noperspective out vec4 v_col;
flat out ivec2 v_tpage;
flat out ivec2 v_clut;
flat out int v_depth;
flat out int v_raw;
flat out ivec4 v_limits;
flat out int v_semi;
flat out int v_persp;
flat out int v_twin;
flat out vec4 v_hd_source;
flat out int v_hd_mode;
int round_int(float v) { return int(v + 0.5); }
void main() {
  v_uv_affine = a_uv;
  v_uv_persp = a_uv;
  v_col = a_col;
  v_tpage = ivec2(round_int(a_tpage.x), round_int(a_tpage.y));
  v_clut = ivec2(round_int(a_clut.x), round_int(a_clut.y));
  v_depth = round_int(a_depth);
  v_raw = round_int(a_raw);
  v_limits = ivec4(floor(a_limits + 0.5));
  v_semi = round_int(a_semi);
  v_persp = a_q > 0.0 ? 1 : 0;
  v_twin = round_int(a_twin);
  v_hd_source = a_hd_source;
  v_hd_mode = round_int(a_hd_mode);
  // Scaling the position by w keeps the projection and makes the smooth
  // varying interpolate hyperbolically.
  float w = a_q > 0.0 ? 1.0 / a_q : 1.0;
  gl_Position = vec4(vram_to_ndc(a_pos) * w, 0.0, w);
}
)";

#undef SKARVEL_GLSL_VRAM_POSITION

// A texel word of 0 is transparent. At depth 0 a word holds four palette indices: t.x = 5 reads
// word 1, shifted by 4 bits. The derivatives are taken before the branches because they are
// undefined inside non-uniform ones. The test of keep must come first, as a helper that returns
// false may leave colour and mask unset. Pass 1 draws texels without the mask bit and pass 2 those
// with it. Mode 4 does both in one draw, handing the destination's weight to the blender through
// blend_factor.
constexpr const char* kTexturedFs = R"(#version 330
uniform usampler2D u_vram;
uniform usampler2D u_palette;
uniform sampler2D u_hd_texture;
uniform int u_semipass;
uniform int u_semimode;
uniform int u_maskset;
uniform int u_filter;
noperspective in vec2 v_uv_affine;
smooth in vec2 v_uv_persp;
noperspective in vec4 v_col;
flat in ivec2 v_tpage;
flat in ivec2 v_clut;
flat in int v_depth;
flat in int v_raw;
flat in ivec4 v_limits;
flat in int v_semi;
flat in int v_persp;
flat in int v_twin;
flat in vec4 v_hd_source;
flat in int v_hd_mode;
out vec4 frag;
out vec4 blend_factor;

uint vram_word(usampler2D s, int x, int y) {
  ivec2 p = ivec2(x & 1023, y & 511);
  ivec2 size = textureSize(s, 0);
  if (p.x >= size.x || p.y >= size.y) return 0u;
  return texelFetch(s, p, 0).r;
}
bool has_window() { return (v_twin & 1023) != 0; }
ivec2 apply_window(ivec2 t) {
  int mx = v_twin & 31, my = (v_twin >> 5) & 31;
  int ox = (v_twin >> 10) & 31, oy = (v_twin >> 15) & 31;
  return ivec2((t.x & ~(mx * 8)) | ((ox & mx) * 8), (t.y & ~(my * 8)) | ((oy & my) * 8));
}
// The texel integer texture coordinates read: within the page, then through
// the window or clamped to the draw's limits.
ivec2 texel_coord(ivec2 t) {
  t &= 255;
  return has_window() ? apply_window(t) : clamp(t, v_limits.xy, v_limits.zw);
}
// The texel word at integer texture coordinates: the texel they read, then
// the page and palette lookup of the colour depth.
uint texel_at(ivec2 t) {
  t = texel_coord(t);
  if (v_depth == 0) {
    uint w = vram_word(u_vram, v_tpage.x + (t.x >> 2), v_tpage.y + t.y);
    int index = int((w >> (4u * uint(t.x & 3))) & 15u);
    return vram_word(u_palette, v_clut.x + index, v_clut.y);
  }
  if (v_depth == 1) {
    uint w = vram_word(u_vram, v_tpage.x + (t.x >> 1), v_tpage.y + t.y);
    int index = int((w >> (8u * uint(t.x & 1))) & 255u);
    return vram_word(u_palette, v_clut.x + index, v_clut.y);
  }
  return vram_word(u_vram, v_tpage.x + t.x, v_tpage.y + t.y);
}
vec3 texel_rgb(uint w) {
  return vec3(float(w & 31u), float((w >> 5) & 31u), float((w >> 10) & 31u)) / 31.0;
}
bool texel_mask(uint w) { return (w & 0x8000u) != 0u; }

// Bilinear: the base texel decides transparency; its three neighbours lie
// toward the sub-texel offset and count only when not transparent.
bool bilinear(vec2 uv, out vec3 colour, out bool mask) {
  ivec2 base = ivec2(floor(uv));
  uint w00 = texel_at(base);
  if (w00 == 0u) return false;
  ivec2 dir = ivec2(fract(uv).x < 0.5 ? -1 : 1, fract(uv).y < 0.5 ? -1 : 1);
  vec2 d = abs(fract(uv) - 0.5);
  uint w10 = texel_at(base + ivec2(dir.x, 0));
  uint w01 = texel_at(base + ivec2(0, dir.y));
  uint w11 = texel_at(base + dir);
  float k00 = (1.0 - d.x) * (1.0 - d.y);
  float k10 = w10 != 0u ? d.x * (1.0 - d.y) : 0.0;
  float k01 = w01 != 0u ? (1.0 - d.x) * d.y : 0.0;
  float k11 = w11 != 0u ? d.x * d.y : 0.0;
  float total = k00 + k10 + k01 + k11;
  colour = (texel_rgb(w00) * k00 + texel_rgb(w10) * k10 + texel_rgb(w01) * k01 + texel_rgb(w11) * k11) / total;
  float m = (texel_mask(w00) ? k00 : 0.0) + (texel_mask(w10) ? k10 : 0.0) +
            (texel_mask(w01) ? k01 : 0.0) + (texel_mask(w11) ? k11 : 0.0);
  mask = m / total >= 0.5;
  return true;
}

// Stable: a few bilinear footprints spread along the screen-space footprint,
// so minified textures neither shimmer nor bleed transparent texels.
bool stable(vec2 uv, vec2 dx, vec2 dy, out vec3 colour, out bool mask) {
  ivec2 centre = ivec2(floor(uv));
  if (!has_window()) centre = clamp(centre, v_limits.xy, v_limits.zw);
  uint wc = texel_at(centre);
  if (wc == 0u) return false;
  mask = texel_mask(wc);
  if (length(dx) > 8.0) dx *= 8.0 / length(dx);
  if (length(dy) > 8.0) dy *= 8.0 / length(dy);
  int nx = clamp(int(ceil(length(dx))), 1, 4);
  int ny = clamp(int(ceil(length(dy))), 1, 4);
  vec3 sum = vec3(0.0);
  float total = 0.0;
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      vec2 pos = uv + dx * ((float(i) + 0.5) / float(nx) - 0.5) + dy * ((float(j) + 0.5) / float(ny) - 0.5);
      vec2 p = pos - 0.5;
      ivec2 b = ivec2(floor(p));
      vec2 f = p - floor(p);
      for (int k = 0; k < 4; ++k) {
        ivec2 o = ivec2(k & 1, k >> 1);
        uint w = texel_at(b + o);
        if (w == 0u) continue;
        float wt = (o.x == 1 ? f.x : 1.0 - f.x) * (o.y == 1 ? f.y : 1.0 - f.y);
        sum += texel_rgb(w) * wt;
        total += wt;
      }
    }
  }
  colour = total < 0.00001 ? texel_rgb(wc) : sum / total;
  return true;
}

bool hd_texel(vec2 uv, out vec3 colour, out bool mask) {
  // The fraction stays: an image finer than the texels spans each texel with
  // several of its own, the last texel's included.
  vec2 pos = vec2(texel_coord(ivec2(floor(uv)))) + fract(uv);
  ivec2 size = textureSize(u_hd_texture, 0);
  vec2 rel = (pos - v_hd_source.xy) / max(v_hd_source.zw, vec2(1e-6));
  ivec2 at = clamp(ivec2(floor(rel * vec2(size))), ivec2(0), size - 1);
  vec4 img = texelFetch(u_hd_texture, at, 0);
  colour = img.rgb;
  if (v_hd_mode == 1) {
    uint native = texel_at(ivec2(floor(uv)));
    if (img.a == 0.0 || native == 0u) return false;
    mask = texel_mask(native);
  } else if (v_hd_mode == 2) {
    if (img.a * 255.0 < 127.5) return false;
    mask = false;
  } else {
    mask = img.a * 255.0 < 242.5;
    if (img == vec4(0.0)) return false;
    if (img.rgb == vec3(0.0) && !mask) return false;
  }
  return true;
}

void main() {
  vec2 uv = v_persp != 0 ? v_uv_persp : v_uv_affine;
  vec2 dx = dFdx(uv);
  vec2 dy = dFdy(uv);
  vec3 colour;
  bool mask;
  bool keep;
  if (v_hd_mode != 0) {
    keep = hd_texel(uv, colour, mask);
  } else if (u_filter == 2) {
    keep = stable(uv, dx, dy, colour, mask);
  } else if (u_filter == 1) {
    keep = bilinear(uv, colour, mask);
  } else {
    uint w = texel_at(ivec2(floor(uv)));
    keep = w != 0u;
    colour = texel_rgb(w);
    mask = texel_mask(w);
  }
  if (!keep) discard;
  if (u_semipass == 1 && mask) discard;
  if (u_semipass == 2 && !mask) discard;
  if (v_hd_mode == 0 && u_filter == 0) {
    // Unfiltered texels stay in the surfaces' 5-bit steps (value << 3), with
    // the console's modulation (texel * factor) >> 7, so sampled words are
    // exact.
    vec3 t5 = floor(colour * 31.0 + 0.5);
    if (v_raw == 0) t5 = min(floor(t5 * floor(v_col.rgb * 255.0 + 0.5) / 128.0), vec3(31.0));
    colour = t5 * (8.0 / 255.0);
  } else if (v_raw == 0) {
    colour = clamp(colour * v_col.rgb * 2.0, 0.0, 1.0);
  }
  float dst_factor = 0.0;
  if (u_semimode == 4 && v_semi != 0 && mask) {
    int mode = v_semi - 1;
    if (mode == 0) {
      dst_factor = 0.5;
      colour *= 0.5;
    } else {
      dst_factor = 1.0;
      if (mode == 3) colour *= 0.25;
    }
  }
  // Bit 15 is the texel's own OR mask set, as the console writes it.
  frag = vec4(colour, (mask || u_maskset == 1) ? 1.0 : 0.0);
  blend_factor = vec4(0.0, 0.0, 0.0, dst_factor);
}
)";

// Exact texel copy; the destination's pixel position selects the source
// texel, so copies at any target scale stay bit-exact.
#define SKARVEL_GLSL_COPY_FS                                                       \
  "#version 330\n"                                                                \
  "uniform sampler2D u_src;\n"                                                    \
  "uniform int u_stp_pass;\n"                                                     \
  "uniform int u_maskset;\n"                                                      \
  "uniform int u_src_div;\n"                                                      \
  "uniform ivec2 u_src_off;\n"                                                    \
  "out vec4 frag;\n"                                                              \
  "void main() {\n"                                                               \
  "  ivec2 p = ivec2(gl_FragCoord.xy);\n"                                         \
  "  vec4 t = texelFetch(u_src, p / max(u_src_div, 1) + u_src_off, 0);\n"         \
  "  bool mask = t.a >= 0.5;\n"                                                   \
  "  if (u_stp_pass == 1 && mask) discard;\n"                                     \
  "  if (u_stp_pass == 2 && !mask) discard;\n"                                    \
  "  frag = vec4(t.rgb, (mask || u_maskset != 0) ? 1.0 : 0.0);\n"                 \
  "}\n"

// Maps the 1024 x 512 VRAM area to the viewport: (512, 256) with no shift lands in the centre. No
// texture coordinates are passed on, as the vertices just decide which pixels are covered and
// kCopyFs finds the source from the pixel position.
constexpr const char* kCopyVs = R"(#version 330
uniform float u_shift;
layout(location = 0) in vec2 a_pos;
void main() {
  gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
)";

// The same mapping with a variable width and a horizontal offset. With u_xoff 53 and u_xhalf 213
// the column -53 falls on the left edge and 373 on the right one. An offset of 0 and a half-width
// of 512 give the result of kCopyVs.
constexpr const char* kWideCopyVs = R"(#version 330
uniform float u_shift;
uniform float u_xoff;
uniform float u_xhalf;
layout(location = 0) in vec2 a_pos;
void main() {
  gl_Position = vec4((a_pos.x + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
)";

// The division comes before the offset, so u_src_off counts source texels: with u_src_div 4 the
// pixels 40 to 43 all read texel 10 plus the offset. A divisor below 1 counts as 1. Passes 1 and 2
// split the copy into texels without and with the mask bit, so each group can be drawn under its
// own blend state. The split tests the texel's own bit; u_maskset acts afterwards and just changes
// the alpha written.
constexpr const char* kCopyFs = SKARVEL_GLSL_COPY_FS;
#undef SKARVEL_GLSL_COPY_FS

// Needs no vertex attributes: a draw of three vertices gives (-1, -1), (3, -1) and (-1, 3), which
// cover the viewport with one triangle. The fragment programs paired with it work from
// gl_FragCoord, so the viewport and scissor alone decide which pixels are written.
constexpr const char* kFullScreenVs = R"(#version 330
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Turns a scaled surface back into 16-bit words, red in the low bits and the mask in bit 15. Each
// word takes the first texel of its block rather than an average, which would invent colours: at
// scale 4 pixel (10, 3) reads texel (40, 12). Full red with alpha 1 becomes 0x801F. The textured
// program's unfiltered steps return exactly, as level 31 is stored as 248 and 248 >> 3 is 31
// again. The output is an unsigned integer, so the target must have an integer format.
constexpr const char* kPackFs = R"(#version 330
uniform sampler2D u_hr;
uniform int u_scale;
out uint o_pix;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 t = texelFetch(u_hr, p * u_scale, 0);
  uvec3 c = uvec3(floor(t.rgb * 255.0 + 0.5)) >> 3u;
  o_pix = c.r | (c.g << 5u) | (c.b << 10u) | (t.a >= 0.5 ? 0x8000u : 0u);
}
)";

// Clears colour and alpha to 0 wherever the source has alpha of 0.5 or more and leaves the other
// pixels as they were. u_off is the target position of the source's texel (0, 0): with an offset
// of (96, 48) pixel (100, 50) reads texel (4, 2). A fetch outside the source is undefined, so the
// drawn area must stay within the source's size placed at that offset.
constexpr const char* kCutoutFs = R"(#version 330
uniform sampler2D u_src;
uniform ivec2 u_off;
out vec4 frag;
void main() {
  vec4 t = texelFetch(u_src, ivec2(gl_FragCoord.xy) - u_off, 0);
  if (t.a < 0.5) discard;
  frag = vec4(0.0);
}
)";

// gl_program_source indexes this table with the id itself, so the rows must keep the order of
// GlProgramId; a swapped pair would compile and then draw with the wrong program. Some stages are
// shared, so a change to kPresentVs also reaches the blend, and one to kCopyFs both copies. The
// last field is 1 for the textured program, which is the one with a second colour output,
// blend_factor.
constexpr GlProgramSource kPrograms[kGlProgramCount] = {
    {"present", kPresentVs, kPresentFs, 0},
    {"temporal_blend", kPresentVs, kBlendFs, 0},
    {"flat", kFlatVs, kFlatFs, 0},
    {"textured", kTexturedVs, kTexturedFs, 1},
    {"copy", kCopyVs, kCopyFs, 0},
    {"wide_copy", kWideCopyVs, kCopyFs, 0},
    {"pack", kFullScreenVs, kPackFs, 0},
    {"tile_cutout", kFullScreenVs, kCutoutFs, 0},
};

}  // namespace

// Hands out a pointer into the constant table, which stays valid for the whole run and must not be
// freed.
const GlProgramSource* gl_program_source(GlProgramId id) {
  // kGlProgramCount itself is refused too, since it is the number of rows and would index one past
  // the last.
  if (id < 0 || id >= kGlProgramCount) return nullptr;
  return &kPrograms[id];
}
