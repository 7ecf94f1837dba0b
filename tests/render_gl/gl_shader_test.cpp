// The renderer's GLSL programs drawn into small framebuffers on a real driver
// and read back, plus a strict second compiler over every source.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "gl_test_session.h"
#include "render_gl/gl_shaders.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

// A colour target with an optional depth-stencil buffer.
struct Target {
  // The object owns these GL names and its destructor deletes them, so it is handed around by
  // reference. depth_stencil stays 0 when no stencil was asked for, and the destructor tests that.
  GLuint fbo = 0, tex = 0, depth_stencil = 0;
  int w = 0, h = 0;
  // Leaves its framebuffer bound and the viewport set to its size, so a draw straight after
  // construction lands in it. Creating the texture also changes a texture binding, which is why
  // the tests bind their source textures after building the target.
  Target(int width, int height, GLint format = GL_RGBA8, bool stencil = false)
      : w(width), h(height) {
    // An integer internal format accepts only the _INTEGER transfer formats; pairing GL_R16UI with
    // GL_RGBA would be an invalid operation.
    const bool integer = format == GL_R16UI;
    tex = gl_make_texture(format, w, h, integer ? GL_RED_INTEGER : GL_RGBA,
                          integer ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE);
    glx::GenFramebuffers(1, &fbo);
    glx::BindFramebuffer(GL_FRAMEBUFFER, fbo);
    glx::FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    if (stencil) {
      glx::GenRenderbuffers(1, &depth_stencil);
      glx::BindRenderbuffer(GL_RENDERBUFFER, depth_stencil);
      glx::RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
      glx::FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                   depth_stencil);
    }
    // EXPECT rather than ASSERT, because gtest's fatal assertions return from the function and
    // cannot be used in a constructor.
    EXPECT_EQ(glx::CheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, w, h);
  }
  ~Target() {
    glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
    glx::DeleteFramebuffers(1, &fbo);
    if (depth_stencil) glx::DeleteRenderbuffers(1, &depth_stencil);
    glDeleteTextures(1, &tex);
  }
  // GL_FRAMEBUFFER sets the draw and the read binding together, so the same call serves both
  // drawing and glReadPixels. The viewport is context state, not part of the framebuffer, and has
  // to follow each change of target.
  void bind() const {
    glx::BindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, w, h);
  }
  void clear(float r, float g, float b, float a) const {
    bind();
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // RGBA bytes, row 0 at the bottom (VRAM row 0 for VRAM-shaped targets).
  std::vector<u8> rgba() const {
    bind();
    std::vector<u8> px(static_cast<size_t>(w) * h * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
  }
  // Works only for a GL_R16UI target: GL_RED_INTEGER cannot read a normalized colour buffer, just
  // as rgba() cannot read an integer one.
  std::vector<u16> words() const {
    bind();
    std::vector<u16> px(static_cast<size_t>(w) * h);
    // With GL's default alignment of 4, rows holding an odd number of words would be padded, and
    // px is sized for tightly packed rows.
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(0, 0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, px.data());
    return px;
  }
};

// px must hold w * h * 4 bytes, first row first. The upload relies on gl_make_texture leaving the
// new texture bound. The caller deletes the returned name.
GLuint rgba8_texture(int w, int h, const std::vector<u8>& px, bool linear = false) {
  GLuint t = gl_make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  if (linear) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  }
  return t;
}

// Goes back to unit 0 afterwards, so that later texture creation and uploads do not disturb what
// was bound to a higher unit.
void bind_unit(int unit, GLuint tex) {
  glx::ActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, tex);
  glx::ActiveTexture(GL_TEXTURE0);
}

// Streams `count` vertices into the layout's buffer and draws them as
// triangles into the target with the current program.
void draw_triangles(const Target& target, GLuint vao, GLuint vbo, const void* data, size_t bytes,
                    int count) {
  // The program and its uniforms must be set before the call. vbo has to be the buffer that the
  // attributes of vao already point to: binding GL_ARRAY_BUFFER here only chooses where the data
  // goes, not where the attributes read from.
  glx::BindVertexArray(vao);
  glx::BindBuffer(GL_ARRAY_BUFFER, vbo);
  glx::BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), data, GL_STREAM_DRAW);
  target.bind();
  glDrawArrays(GL_TRIANGLES, 0, count);
}

// Draws three vertices without supplying any attribute data, so the program has to place them
// itself; a vertex array is still bound because a core profile refuses to draw without one. The
// target must already be bound. Uniforms set earlier survive the second UseProgram, since they
// belong to the program object.
void draw_full_screen(GlProgramId id) {
  glx::UseProgram(g_gl.programs[id]);
  glx::BindVertexArray(g_gl.empty_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

u8 unorm8(float f) { return static_cast<u8>(std::lround(std::fmin(std::fmax(f, 0.0f), 1.0f) * 255.0f)); }

class GlShader : public testing::Test {
 protected:
  // gtest builds a new fixture for each test, so each one gets its own session. A fatal failure
  // here keeps the test body from running with g_gl not set up.
  void SetUp() override { ASSERT_EQ(session_.init(1), 1) << session_.output(); }
  gl_test::Session session_;
};

TEST_F(GlShader, PackTurnsHighResolutionTexelsIntoWords) {
  // (1.0, 0.5, 0, 1) from a float texture: 0x8000 | 31 | 16 << 5.
  GLuint one = gl_make_texture(GL_RGBA32F, 1, 1, GL_RGBA, GL_FLOAT);
  const float texel[4] = {1.0f, 0.5f, 0.0f, 1.0f};
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_FLOAT, texel);
  {
    Target raw(1, 1, GL_R16UI);
    bind_unit(0, one);
    // glUniform calls act on the program in use, so it has to be selected before its uniforms are
    // set, although draw_full_screen selects it again.
    glx::UseProgram(g_gl.programs[kGlProgramPack]);
    gl_uniform_i(g_gl.u_pack.hr, 0);
    gl_uniform_i(g_gl.u_pack.scale, 1);
    draw_full_screen(kGlProgramPack);
    EXPECT_EQ(raw.words()[0], 0x821F);
  }
  glDeleteTextures(1, &one);

  // Every word survives RGBA8 as c << 3 with the mask bit in alpha.
  std::vector<u8> px(256 * 256 * 4);
  // Word wd sits at column wd % 256 of row wd / 256. Upload and readback use the same row order,
  // so got[wd] is the packed form of texel wd. The value 31 is stored as 248, and 248 / 255 * 31
  // rounds to 30, so packing by plain scaling and rounding would fail here; dropping the low three
  // bits of the byte gives 31 back.
  for (u32 wd = 0; wd < 65536; ++wd) {
    px[wd * 4 + 0] = static_cast<u8>((wd & 31) << 3);
    px[wd * 4 + 1] = static_cast<u8>(((wd >> 5) & 31) << 3);
    px[wd * 4 + 2] = static_cast<u8>(((wd >> 10) & 31) << 3);
    px[wd * 4 + 3] = (wd & 0x8000) ? 255 : 0;
  }
  GLuint all = rgba8_texture(256, 256, px);
  Target raw(256, 256, GL_R16UI);
  bind_unit(0, all);
  glx::UseProgram(g_gl.programs[kGlProgramPack]);
  gl_uniform_i(g_gl.u_pack.hr, 0);
  gl_uniform_i(g_gl.u_pack.scale, 1);
  draw_full_screen(kGlProgramPack);
  const std::vector<u16> got = raw.words();
  int wrong = 0;
  for (u32 wd = 0; wd < 65536; ++wd) {
    // The counter goes up for each mismatch but only the first eight are printed; the check after
    // the loop reports the total.
    if (got[wd] != wd && wrong++ < 8) ADD_FAILURE() << "word " << wd << " packed as " << got[wd];
  }
  EXPECT_EQ(wrong, 0);
  glDeleteTextures(1, &all);
}

// One textured vertex in the renderer's 26-float layout.
struct TexVertex {
  // The floats go to the vertex buffer as they lie in memory, so the order and size of the fields
  // must agree with the attribute layout of tex_vao: 2 + 2 + 4 + 2 + 2 + 1 + 1 + 4 + 1 + 1 + 1 + 4
  // + 1 = 26 floats.
  float pos[2], uv[2], col[4], tpage[2], clut[2], depth, raw, limits[4], semi, q, twin,
      hd_source[4], hd_mode;
};
static_assert(sizeof(TexVertex) == 104);

// At four bits a texel, one word holds four texels: u 255 is word 255 / 4 = 63 of the page, and
// 960 + 63 = 1023 is the last column of VRAM. Each of the 16 rows selects a different palette
// entry, so the test covers the address, the nibble and the colour conversion together.
TEST_F(GlShader, TexturedFetchFourBitPageAtTheVramEdge) {
  // Page (960, 256), u 255: word (1023, 256 + v), nibble 3. Palette at (0, 0).
  std::vector<u16> vram(1024 * 512, 0);
  const u16 palette[16] = {0x0000, 0x0001, 0x03E0, 0x7C00, 0x7FFF, 0x1234, 0x0421, 0x5555,
                           0x2AAA, 0x0F0F, 0x70F0, 0x1F1F, 0x6318, 0x18C6, 0x4210, 0x8000};
  for (int i = 0; i < 16; ++i) vram[i] = palette[i];
  for (int v = 0; v < 16; ++v) {
    // Nibble 3 holds the index; the other nibbles hold decoys.
    vram[(256 + v) * 1024 + 1023] = static_cast<u16>(v << 12 | 0x0EEE);
    vram[(256 + v) * 1024 + 1022] = 0x7777;  // u 251..254 would read this word
  }
  GLuint vram_tex = gl_make_texture(GL_R16UI, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                  vram.data());
  Target target(1024, 512);
  // The clear colour falls on exact bytes, 51, 102 and 153, so untouched pixels can be compared
  // without a tolerance.
  target.clear(0.2f, 0.4f, 0.6f, 0.0f);
  bind_unit(0, vram_tex);
  // Texture page and palette live in the same VRAM image, so both samplers get the same texture.
  bind_unit(1, vram_tex);
  bind_unit(2, g_gl.tex_1x);
  glx::UseProgram(g_gl.programs[kGlProgramTextured]);
  const GlTexturedUniforms& u = g_gl.u_textured;
  gl_uniform_i(u.vram, 0);
  gl_uniform_i(u.palette, 1);
  // hd_mode is 0 in these vertices, but the sampler still gets a unit of its own: GL rejects a
  // draw when samplers of different types refer to the same unit.
  gl_uniform_i(u.hd_texture, 2);
  gl_uniform_i(u.semipass, 0);
  gl_uniform_i(u.semimode, 0);
  gl_uniform_i(u.maskset, 0);
  gl_uniform_i(u.filter, 0);
  // u is 255 at each corner, so all four columns of the quad read the same texel, while v runs
  // from 0 to 16 over 16 rows and is r + 0.5 at the centre of row r. With raw at 1 and a grey of
  // 0.5, the texel colour is expected back unchanged.
  auto vtx = [](float x, float y, float v) {
    return TexVertex{{x, y}, {255, v}, {0.5f, 0.5f, 0.5f, 1}, {960, 256}, {0, 0}, 0, 1,
                     {0, 0, 255, 255}, 0, 0, 0, {0, 0, 0, 0}, 0};
  };
  const TexVertex quad[6] = {vtx(0, 0, 0), vtx(4, 0, 0),   vtx(0, 16, 16),
                             vtx(4, 0, 0), vtx(4, 16, 16), vtx(0, 16, 16)};
  draw_triangles(target, g_gl.tex_vao, g_gl.tex_vbo, quad, sizeof(quad), 6);
  const std::vector<u8> px = target.rgba();
  for (int v = 0; v < 16; ++v) {
    const u16 wd = palette[v];
    u8 expect[4];
    // Only the all-zero word is transparent. The last palette entry, 0x8000, is also black but has
    // bit 15 set, so it must be drawn as 0, 0, 0, 255.
    if (wd == 0) {  // transparent: the target keeps its clear colour
      expect[0] = 51, expect[1] = 102, expect[2] = 153, expect[3] = 0;
    } else {
      // Unfiltered texels keep the surfaces' 5-bit steps (value << 3); a
      // textured pixel keeps its texel's bit 15 (mask set is off here).
      expect[0] = static_cast<u8>((wd & 31) << 3);
      expect[1] = static_cast<u8>(((wd >> 5) & 31) << 3);
      expect[2] = static_cast<u8>(((wd >> 10) & 31) << 3);
      expect[3] = (wd & 0x8000) ? 255 : 0;
    }
    for (int x = 0; x < 4; ++x) {
      const u8* p = &px[(static_cast<size_t>(v) * 1024 + x) * 4];
      EXPECT_EQ(p[0], expect[0]) << "v " << v << " x " << x;
      EXPECT_EQ(p[1], expect[1]) << "v " << v << " x " << x;
      EXPECT_EQ(p[2], expect[2]) << "v " << v << " x " << x;
      EXPECT_EQ(p[3], expect[3]) << "v " << v << " x " << x;
    }
  }
  // Nothing outside the quad.
  EXPECT_EQ(px[(16 * 1024 + 0) * 4 + 1], 102);
  EXPECT_EQ(px[(0 * 1024 + 4) * 4 + 1], 102);
  glDeleteTextures(1, &vram_tex);
}

TEST_F(GlShader, EdgeStretchMovesOnlyWhatLiesBeyondTheBand) {
  Target target(800, 512);  // VRAM-shaped: 512 rows
  target.clear(0, 0, 0, 0);
  glx::UseProgram(g_gl.programs[kGlProgramFlat]);
  // The band is 512 plus or minus 400 / 2, that is 312 to 712. A point outside is expected to end
  // up twice as far from the bound: 212 lies 100 to the left of 312 and lands at 112, 213 lies 99
  // to the left and lands at 114. The one-pixel quad therefore covers pixels 112 and 113.
  gl_uniform_f(g_gl.u_flat.xscale, -2.0f);
  gl_uniform_f(g_gl.u_flat.xhalf, 400.0f);
  gl_uniform_f(g_gl.u_flat.xcenter, 512.0f);
  gl_uniform_f(g_gl.u_flat.xoff, 0.0f);
  gl_uniform_f(g_gl.u_flat.shift, g_gl.shift_full);
  struct V {
    // Six floats a vertex, position then colour, uploaded as they are; they must match the layout
    // of flat_vao.
    float x, y, r, g, b, a;
  };
  auto quad = [](float x0, float x1, std::vector<V>* out) {
    const V q[6] = {{x0, 0, 1, 1, 1, 1}, {x1, 0, 1, 1, 1, 1}, {x0, 4, 1, 1, 1, 1},
                    {x1, 0, 1, 1, 1, 1}, {x1, 4, 1, 1, 1, 1}, {x0, 4, 1, 1, 1, 1}};
    out->insert(out->end(), q, q + 6);
  };
  std::vector<V> verts;
  quad(212, 213, &verts);  // beyond the left bound 312: lands at 112..113
  quad(500, 501, &verts);  // inside the band 312..712: unchanged
  draw_triangles(target, g_gl.flat_vao, g_gl.flat_vbo, verts.data(), verts.size() * sizeof(V),
                 static_cast<int>(verts.size()));
  const std::vector<u8> px = target.rgba();
  std::vector<int> lit;
  for (int x = 0; x < 800; ++x) {
    // Row 2 lies in the middle of the quads, which cover rows 0 to 3. The whole width is scanned,
    // so a stray pixel anywhere in that row fails the comparison as well.
    if (px[(2 * 800 + x) * 4]) lit.push_back(x);
  }
  EXPECT_EQ(lit, (std::vector<int>{112, 113, 500}));
}

class GlPresent : public GlShader {
 protected:
  // Draws `tex` (w x h texels) with the present program into an ow x oh target.
  std::vector<u8> present(GLuint tex, int w, int h, int ow, int oh, int sharp, float sharp_scale,
                          float gamma, int scanline, float strength, float lines, float sl_scale) {
    Target target(ow, oh);
    target.clear(0, 0, 0, 0);
    // Has to come after the target is built, since creating the target's texture changes the
    // binding of the active unit.
    bind_unit(0, tex);
    glx::UseProgram(g_gl.programs[kGlProgramPresent]);
    const GlPresentUniforms& u = g_gl.u_present;
    gl_uniform_i(u.tex, 0);
    gl_uniform_4f(u.uv_rect, 0, 1, 1, 0);  // row r of the target shows texel row r
    gl_uniform_2f(u.tex_size, static_cast<float>(w), static_cast<float>(h));
    gl_uniform_2f(u.sharp_scale, sharp_scale, sharp_scale);
    gl_uniform_i(u.sharp, sharp);
    gl_uniform_f(u.gamma, gamma);
    gl_uniform_i(u.scanline, scanline);
    gl_uniform_f(u.scanline_strength, strength);
    gl_uniform_f(u.scanline_lines, lines);
    gl_uniform_f(u.scanline_scale, sl_scale);
    target.bind();
    draw_full_screen(kGlProgramPresent);
    return target.rgba();
  }
};

std::vector<u8> random_picture(int w, int h, unsigned seed) {
  std::vector<u8> px(static_cast<size_t>(w) * h * 4);
  for (u8& b : px) {
    // A linear congruential generator with a fixed seed, so each run sees the same picture. The
    // unsigned product wraps by definition, and the byte is taken from bits 16 to 23 because the
    // low bits of such a generator repeat after short periods.
    seed = seed * 1103515245u + 12345u;
    b = static_cast<u8>(seed >> 16);
  }
  return px;
}

// The comparison covers whole pictures with random alpha bytes, so alpha has to pass through
// unchanged too. At equal sizes each output pixel samples a texel centre, where linear filtering
// returns the texel itself.
TEST_F(GlPresent, SharpBilinearAtScaleOneAndGammaOneAreExact) {
  const std::vector<u8> src = random_picture(16, 16, 7);
  GLuint nearest = rgba8_texture(16, 16, src, false);
  GLuint linear = rgba8_texture(16, 16, src, true);
  EXPECT_EQ(present(nearest, 16, 16, 16, 16, 0, 1, 1.0f, 0, 0, 0, 0), src);
  EXPECT_EQ(present(linear, 16, 16, 16, 16, 1, 1, 1.0f, 0, 0, 0, 0), src);
  // Scanlines gated off at one output pixel per source line.
  EXPECT_EQ(present(nearest, 16, 16, 16, 16, 0, 1, 1.0f, 1, 1.0f, 4, 1.0f), src);
  glDeleteTextures(1, &nearest);
  glDeleteTextures(1, &linear);
}

TEST_F(GlPresent, ScanlineStrengthFollowsTheScale) {
  GLuint white = rgba8_texture(1, 1, {255, 255, 255, 255});
  // Lines 4 over 16 rows: rows sample fract(v * 4) at 1/8, 3/8, 5/8, 7/8.
  struct Row {
    float scale;
    float strength;  // effective: strength * gate
  };
  // The expected strengths follow scale - 1, held between 0 and 1: nothing at 1, half at 1.5, full
  // from 2 upwards.
  for (const Row& r : {Row{1.0f, 0.0f}, Row{1.5f, 0.5f}, Row{2.0f, 1.0f}, Row{3.0f, 1.0f}}) {
    const std::vector<u8> px = present(white, 1, 1, 1, 16, 0, 1, 1.0f, 1, 1.0f, 4, r.scale);
    for (int y = 0; y < 16; ++y) {
      // Four output rows make one source line. Row 0 has p = 0.125 and beam = sin(pi / 8) = 0.383,
      // so it should read about 98 at full strength and 176 at half; row 1 has p = 0.375 and reads
      // about 236 at full strength. Row 4 starts the pattern again.
      const double p = std::fmod((y + 0.5) / 16.0 * 4.0, 1.0);
      const double beam = std::sin(3.14159265 * p);
      const double want = 255.0 * (1.0 - r.strength * (1.0 - beam));
      EXPECT_NEAR(px[y * 4], want, 1.0) << "scale " << r.scale << " row " << y;
    }
  }
  glDeleteTextures(1, &white);
}

TEST_F(GlPresent, AreaResolveOfACheckerboardIsFlatGrey) {
  std::vector<u8> board(32 * 32 * 4);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const u8 c = ((x ^ y) & 1) ? 255 : 0;
      u8* p = &board[(y * 32 + x) * 4];
      p[0] = p[1] = p[2] = c;
      p[3] = 255;
    }
  }
  GLuint tex = rgba8_texture(32, 32, board, true);
  // Halving the size makes each output pixel cover a 2 x 2 block with two white and two black
  // texels, whose mean is 127.5. The tolerance of 1 accepts both 127 and 128.
  const std::vector<u8> px = present(tex, 32, 32, 16, 16, 3, 0.5f, 1.0f, 0, 0, 0, 0);
  for (int i = 0; i < 16 * 16; ++i) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[i * 4 + c], 127.5, 1.0) << "pixel " << i;
  }
  glDeleteTextures(1, &tex);
}

TEST_F(GlShader, TemporalBlendSnapsStrongChanges) {
  struct Row {
    float curr_r;  // prev is 0.5 grey
    float alpha;
    int mode;
    float expect_r;
  };
  const Row rows[] = {
      {0.75f, 0.49f, 1, 0.5f},   // changed by 0.25: below one half snaps to prev
      {0.75f, 0.5f, 1, 0.75f},   // from one half to curr
      {0.75f, 0.25f, 0, 0.5625f},  // plain crossfade
      {0.54f, 0.5f, 1, 0.52f},   // a small change is blended
  };
  for (const Row& r : rows) {
    GLuint prev = rgba8_texture(1, 1, {128, 128, 128, 255});
    GLuint curr = rgba8_texture(1, 1, {unorm8(r.curr_r), 128, 128, 255});
    Target target(4, 4);
    bind_unit(0, prev);
    bind_unit(1, curr);
    glx::UseProgram(g_gl.programs[kGlProgramTemporalBlend]);
    const GlBlendUniforms& u = g_gl.u_blend;
    gl_uniform_i(u.prev, 0);
    gl_uniform_i(u.curr, 1);
    gl_uniform_f(u.alpha, r.alpha);
    gl_uniform_i(u.blend_mode, r.mode);
    gl_uniform_f(u.gamma, 1.0f);
    gl_uniform_4f(u.uv_rect, 0, 0, 1, 1);
    gl_uniform_i(u.scanline, 0);
    target.bind();
    draw_full_screen(kGlProgramTemporalBlend);
    const double prev_r = 128 / 255.0, curr_r = unorm8(r.curr_r) / 255.0;
    // expect_r only selects the case: 0.5 and 0.75 are exact in binary, so comparing with == is
    // sound. Other rows work out the mix from the rounded bytes, because 0.5 is stored as 128 and
    // 0.75 as 191. The plain crossfade thus expects 128 + 63 * 0.25 = 143.75, and the small change
    // 128 + 10 * 0.5 = 133.
    const double want = r.expect_r == 0.5f ? prev_r
                        : r.expect_r == 0.75f ? curr_r
                                              : prev_r + (curr_r - prev_r) * r.alpha;
    EXPECT_NEAR(target.rgba()[0], want * 255.0, 1.0) << r.curr_r << " " << r.alpha;
    glDeleteTextures(1, &prev);
    glDeleteTextures(1, &curr);
  }
}

TEST_F(GlShader, CopyPassesAndMaskSet) {
  // Source texels: two without the mask bit, two with it.
  const std::vector<u8> src = {10, 20, 30, 0,   40, 50, 60, 127,
                               70, 80, 90, 128, 100, 110, 120, 255};
  GLuint tex = rgba8_texture(4, 1, src);
  struct Row {
    int stp_pass, maskset, div;
    const char* copied;  // per destination pixel: '-' kept, else source texel index
    const char* alpha;   // per pixel: '0' or '1' after the copy ('k' kept)
  };
  // Pass 0 copies all texels, pass 1 those without the mask bit and pass 2 those with it; alpha
  // counts as set from 128, so 127 becomes 0 and 128 becomes 255. Mask set forces alpha to 255 on
  // whatever is copied. A divisor of 2 spreads each source texel over two destination pixels,
  // hence "0011".
  const Row rows[] = {
      {0, 0, 1, "0123", "0011"}, {1, 0, 1, "01--", "00kk"}, {2, 0, 1, "--23", "kk11"},
      {0, 1, 1, "0123", "1111"}, {1, 1, 1, "01--", "11kk"}, {0, 0, 2, "0011", "0000"},
  };
  for (const Row& r : rows) {
    Target target(1024, 512);
    // White with alpha at 128 differs from all source texels, so a pixel that was skipped can be
    // told from one that was copied.
    target.clear(1.0f, 1.0f, 1.0f, 0.5f);
    bind_unit(0, tex);
    glx::UseProgram(g_gl.programs[kGlProgramCopy]);
    const GlCopyUniforms& u = g_gl.u_copy;
    gl_uniform_f(u.shift, g_gl.shift_full);
    gl_uniform_i(u.src, 0);
    gl_uniform_i(u.stp_pass, r.stp_pass);
    gl_uniform_i(u.maskset, r.maskset);
    gl_uniform_i(u.src_div, r.div);
    gl_uniform_2i(u.src_off, 0, 0);
    const float quad[12] = {0, 0, 4, 0, 0, 1, 4, 0, 4, 1, 0, 1};
    draw_triangles(target, g_gl.quad_vao, g_gl.quad_vbo, quad, sizeof(quad), 6);
    const std::vector<u8> px = target.rgba();
    for (int x = 0; x < 4; ++x) {
      const u8* p = &px[x * 4];
      if (r.copied[x] == '-') {
        EXPECT_EQ(p[0], 255) << r.stp_pass << r.maskset << " x " << x;
        EXPECT_EQ(p[3], 128) << r.stp_pass << r.maskset << " x " << x;
      } else {
        const int s = r.copied[x] - '0';
        EXPECT_EQ(p[0], src[s * 4]) << r.stp_pass << r.maskset << " x " << x;
        EXPECT_EQ(p[2], src[s * 4 + 2]) << r.stp_pass << r.maskset << " x " << x;
        EXPECT_EQ(p[3], r.alpha[x] == '1' ? 255 : 0) << r.stp_pass << r.maskset << " x " << x;
      }
    }
    EXPECT_EQ(px[4 * 4], 255);  // right of the quad untouched
  }
  glDeleteTextures(1, &tex);
}

TEST_F(GlShader, CutoutMarksStencilWhereAlphaHoldsTheMaskBit) {
  std::vector<u8> src(8 * 8 * 4);
  const u8 alphas[4] = {0, 127, 128, 255};
  // The index steps by 7, which is -1 modulo 4, and moves on by one a row, so row 0 begins 0, 255,
  // 128, 127 and row 1 begins with 127. Columns differ from row to row, which exposes a swapped or
  // shifted lookup.
  for (int i = 0; i < 64; ++i) src[i * 4 + 3] = alphas[(i * 7 + i / 8) & 3];
  GLuint tex = rgba8_texture(8, 8, src);
  Target target(8, 8, GL_RGBA8, true);
  target.bind();
  glClearStencil(0);
  // glClear obeys the stencil write mask, so the mask must be open before the clear.
  glStencilMask(0xFF);
  glClear(GL_STENCIL_BUFFER_BIT);
  glEnable(GL_STENCIL_TEST);
  // The stencil test passes for each fragment and writes 1, so a pixel can only stay 0 if the
  // program discards its fragment.
  glStencilFunc(GL_ALWAYS, 1, 0xFF);
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  bind_unit(0, tex);
  glx::UseProgram(g_gl.programs[kGlProgramTileCutout]);
  gl_uniform_i(g_gl.u_cutout.src, 0);
  gl_uniform_2i(g_gl.u_cutout.off, 0, 0);
  draw_full_screen(kGlProgramTileCutout);
  // The colour mask and stencil test are context state that outlives the draw, so both are put
  // back. The framebuffer is still bound for the readback below.
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDisable(GL_STENCIL_TEST);
  std::vector<u8> stencil(64);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, 8, 8, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil.data());
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(stencil[i], src[i * 4 + 3] >= 128 ? 1 : 0) << "pixel " << i;
  }
  glDeleteTextures(1, &tex);
}

// A strict second compiler: constructs a lenient driver accepts still fail.
TEST(GlShaderSources, EverySourcePassesTheReferenceCompiler) {
  const char* tool = "/usr/bin/glslangValidator";
  // A missing tool fails the test instead of skipping it. No GL session is needed, since the
  // sources are only text here.
  ASSERT_EQ(access(tool, X_OK), 0) << "glslang-tools is listed in scripts/setup-deps";
  test_support::TempDir dir("skarvel-glsl");
  for (int id = 0; id < kGlProgramCount; ++id) {
    const GlProgramSource* p = gl_program_source(static_cast<GlProgramId>(id));
    ASSERT_NE(p, nullptr);
    for (int stage = 0; stage < 2; ++stage) {
      // The validator takes the shader stage from the file extension.
      const std::string file = dir.str(std::string(p->name) + (stage ? ".frag" : ".vert"));
      // The temporary stream is closed at the end of this statement, so the source is fully
      // written before the validator opens it.
      std::ofstream(file) << (stage ? p->fragment : p->vertex);
      const std::string log = dir.str("log.txt");
      const int rc = test_files::run_program({tool, file}, log);
      EXPECT_EQ(rc, 0) << file << "\n" << test_files::read_text(log);
    }
  }
  // The count itself is the first id out of range and must give null rather than a stray entry.
  EXPECT_EQ(gl_program_source(kGlProgramCount), nullptr);
}

}  // namespace
