// A live renderer at a chosen scale with its CPU copy of VRAM bound, plus
// readers for the raw and high-resolution surfaces and a second VRAM that the
// software rasteriser draws as the oracle.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "gl_test_session.h"
#include "gpu/sw_renderer.h"
#include "render_gl/gl_coherence.h"
#include "render_gl/gl_frame_blend.h"
#include "render_gl/gl_render_pass.h"
#include "render_gl/gl_vram_ops.h"

namespace gl_test {

class VramSession {
 public:
  explicit VramSession(int scale, int window_w = 640, int window_h = 480)
      : session(window_w, window_h), cpu(1024 * 512, 0), oracle(1024 * 512, 0) {
    ok = session.init(scale) == 1;
    EXPECT_TRUE(ok) << session.output();
    g_gl.vram = cpu.data();
    sw_renderer_init(cpu.data());
  }
  ~VramSession() {
    g_gl.vram = nullptr;
    sw_renderer_init(nullptr);
  }

  u16& at(std::vector<u16>& v, int x, int y) { return v[static_cast<size_t>(y) * 1024 + x]; }

  // Runs `draw` with the software rasteriser on the oracle VRAM, then binds
  // the CPU copy again.
  template <typename F>
  void on_oracle(F draw) {
    sw_renderer_init(oracle.data());
    draw();
    sw_renderer_init(cpu.data());
  }

  // The raw surface as it is (no pack).
  std::vector<u16> raw() const {
    std::vector<u16> out(1024 * 512);
    glx::BindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.raw_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glx::BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return out;
  }
  // One high-resolution pixel (surface pixel coordinates): RGBA and stencil.
  void hr_pixel(int px, int py, u8 rgba[4], u8* stencil) const {
    glx::BindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(px, py, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glReadPixels(px, py, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glx::BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  }

  Session session;
  bool ok = false;
  std::vector<u16> cpu;
  std::vector<u16> oracle;
};

// A busy picture that differs by seed: fills the CPU copy of VRAM and
// uploads it to the surfaces.
inline void scene(VramSession& v, u32 seed) {
  for (size_t i = 0; i < v.cpu.size(); ++i) v.cpu[i] = static_cast<u16>((i + seed) * 2654435761u >> 11);
  up_add_transfer(0, 0, 1024, 512);
  gl_renderer_flush_cpu_uploads();
}

// Both sides of a fill as the backend table drives them: the refusal check,
// then the software and GL fills.
inline void fill_both(int x, int y, int w, int h, u16 colour) {
  if (pass_refuse_write("fill", x, y, w, h)) return;
  sw_fill_rect(x, y, w, h, colour);
  glb_fill_rect(x, y, w, h, colour);
}

// The three copies of VRAM: the CPU copy (after a sync), the raw surface and
// the high-resolution surface at scale S as 0xFFRRGGBB.
struct Copies {
  std::vector<u16> cpu, raw;
  std::vector<u32> hires;
};

inline Copies vram_copies(VramSession& v) {
  gl_renderer_sync_cpu();
  Copies c;
  c.cpu = v.cpu;
  c.raw.assign(1024 * 512, 0);
  EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, c.raw.data()), 1);
  const int s = g_gl.scale;
  c.hires.assign(static_cast<size_t>(1024) * s * 512 * s, 0);
  int w = 0, h = 0;
  EXPECT_GT(gl_read_display_argb(0, 0, 1024, 512, c.hires.data(), 1024 * s * 4,
                                 static_cast<s64>(c.hires.size()), &w, &h),
            0);
  return c;
}

// Lists the first differences of two VRAMs; empty when equal.
inline std::string vram_differences(const std::vector<u16>& a, const std::vector<u16>& b) {
  std::string out;
  int n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (n++ < 8) {
      out += "(" + std::to_string(i % 1024) + "," + std::to_string(i / 1024) + ") " +
             std::to_string(a[i]) + " vs " + std::to_string(b[i]) + "\n";
    }
  }
  if (n) out += std::to_string(n) + " differing words\n";
  return out;
}

// Blending as it stands after its first captures of a w x h display area,
// following guest frame flips: render passes can run.
inline void blend_ready(int w, int h) {
  g_gl_blend = GlFrameBlend{};
  g_gl_blend.enabled = 1;
  g_gl_blend.flip_aware = 1;
  g_gl_blend.guest_hz = 60.0;
  g_gl_blend.present_hz = 240.0;
  g_gl_blend.state = 2;
  g_gl_blend.cap_w = w * g_gl.full_scale;
  g_gl_blend.cap_h = h * g_gl.full_scale;
  g_gl_blend.last_wide = 0;
  pass_gen_invalidate_both();
}

}  // namespace gl_test
