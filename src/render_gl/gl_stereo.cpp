// Stereo capture, publish and dumps.
#include "render_gl/gl_stereo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/debug_server.h"
#include "render_gl/gl_coherence.h"
#include "render_gl/gl_draw_state.h"
#include "render_gl/gl_pass_journal.h"
#include "render_gl/gl_pass_refusal.h"
#include "render_gl/gl_pass_transaction.h"
#include "render_gl/gl_state.h"

namespace {

// Double buffer: captures go into s_pairs[1 - s_front] while readers see s_pairs[s_front], and
// publishing only flips the index, so no pixels move. Both pairs start zeroed, with no surfaces
// and an empty stage mask.
GlStereoPair s_pairs[2];
int s_front;  // the published pair; the other one is being built
bool s_published;
int s_presentation;
u64 s_stereo_presents;
// Longest dump directory kept.
constexpr size_t kDumpDirMax = 399;
char s_dump_dir[kDumpDirMax + 1];
// Pairs still to be dumped; dump_pair lowers it only after a dump has run to its end.
u32 s_dump_armed;
GlStereoCapture s_stereo_captures[kGlStereoCaptureRecords];
u32 s_capture_count;

GlStereoPair& building() { return s_pairs[1 - s_front]; }

// The eye's surface as a backup record and back.
GlPassBackup eye_backup(const GlStereoPair& p, int eye) {
  GlPassBackup b{};
  b.tex = eye ? p.right_tex : p.left_tex;
  b.fbo = eye ? p.right_fbo : p.left_fbo;
  b.w = static_cast<int>(eye ? p.right_w : p.left_w);
  b.h = static_cast<int>(eye ? p.right_h : p.left_h);
  return b;
}

void store_eye(GlStereoPair& p, int eye, const GlPassBackup& b) {
  (eye ? p.right_tex : p.left_tex) = b.tex;
  (eye ? p.right_fbo : p.left_fbo) = b.fbo;
  (eye ? p.right_w : p.left_w) = static_cast<u32>(b.w);
  (eye ? p.right_h : p.left_h) = static_cast<u32>(b.h);
}

// The rectangle is in 1x VRAM pixels and the surfaces are full_scale times larger. With x = 320, w
// = 320 and a scale of 2, source columns 640 to 1280 land in columns 0 to 640 of the eye.
bool capture_eye(GlStereoPair& p, int eye, int x, int y, int w, int h) {
  const int f = g_gl.full_scale;
  GlPassBackup b = eye_backup(p, eye);
  const bool made = pass_make_color_fbo(&b, w * f, h * f, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 0) != 0;
  // Stored back before the failure check, so the pair keeps whatever handles and size the record
  // now holds even when no surface was made.
  store_eye(p, eye, b);
  if (!made) return false;
  // Errors left by earlier calls are cleared here, so the check at the end judges this copy alone.
  gl_drain_errors();
  // Blits obey the scissor, and a leftover one would crop the eye.
  glDisable(GL_SCISSOR_TEST);
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
  glx::BindFramebuffer(GL_DRAW_FRAMEBUFFER, b.fbo);
  glx::BlitFramebuffer(x * f, y * f, (x + w) * f, (y + h) * f, 0, 0, w * f, h * f, GL_COLOR_BUFFER_BIT,
                       GL_NEAREST);
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
  return gl_drain_errors() == GL_NO_ERROR;
}

bool read_eye_rgb(unsigned int fbo, int w, int h, u8* dst) {
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  // Rows are packed at 3 * w bytes. Under the default alignment of 4, a width of 322 would pad 966
  // bytes to 968 and overrun the caller's buffer.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, dst);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return true;
}

void write_png(u64 frame, const char* what, const u8* rgb, int w, int h) {
  char path[kDumpDirMax + 64];
  const int n = std::snprintf(path, sizeof(path), "%s/p%06llu_%s.png", s_dump_dir,
                              static_cast<unsigned long long>(frame), what);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) return;
  // A file that cannot be written, or one this run's debug writes did not
  // make, is skipped.
  debug_save_png_rgb(path, rgb, static_cast<u32>(w), static_cast<u32>(h));
}

void dump_pair(const GlStereoPair& p) {
  const int w = static_cast<int>(p.left_w), h = static_cast<int>(p.left_h);
  // Room for two RGB eyes, which suits both buffers: one holds left then right, the other holds
  // rows of double width. 320x240 takes 460800 bytes.
  const size_t bytes = static_cast<size_t>(w) * h * 3 * 2;
  u8* eyes = static_cast<u8*>(std::malloc(bytes));
  u8* sbs = static_cast<u8*>(std::malloc(bytes));
  if (!eyes || !sbs) {
    std::free(eyes);
    std::free(sbs);
    return;  // stays armed
  }
  const size_t row = static_cast<size_t>(w) * 3;
  u8* left = eyes;
  u8* right = eyes + row * h;
  read_eye_rgb(p.left_fbo, w, h, left);
  write_png(p.frame, "left", left, w, h);
  read_eye_rgb(p.right_fbo, w, h, right);
  write_png(p.frame, "right", right, w, h);
  for (int r = 0; r < h; ++r) {
    // Each output row is the left row followed by the right one. At w = 320 a row is 960 bytes, so
    // output row 1 starts at 1920 and its right half at 2880.
    std::memcpy(sbs + 2 * row * r, left + row * r, row);
    std::memcpy(sbs + 2 * row * r + row, right + row * r, row);
  }
  write_png(p.frame, "sbs", sbs, 2 * w, h);
  if (s_capture_count < kGlStereoCaptureRecords) {
    GlStereoCapture& c = s_stereo_captures[s_capture_count++];
    c.frame = p.frame;
    c.cycle = p.cycle;
    c.w = w;
    c.h = h;
    std::memcpy(c.meta, p.meta, sizeof(c.meta));
  }
  std::free(eyes);
  std::free(sbs);
  --s_dump_armed;
}

}  // namespace

// The 16 is two pairs times two eyes times 4 bytes. 1024x512 at scale 5 needs 209715200 bytes and
// fits; at scale 6 it needs 301989888 and does not.
int gl_stereo_eye_fits(int w, int h, int full_scale) {
  if (w < 1 || h < 1 || full_scale < 1) return 0;
  const u64 pixels = static_cast<u64>(w) * full_scale * static_cast<u64>(h) * full_scale;
  return pixels * 16 <= (1ull << 28) ? 1 : 0;
}

// Returns 1 when the renderer lacks the state a capture needs, 2 when a refusal is forced or
// another mode is in use, and 0 when stereo can run.
int gl_renderer_stereo_unavailable(void) {
  if (!g_gl.context || !g_gl.live || !g_gl.hr_fbo || g_gl.depth24) return 1;
  if (gl_pass_refusal_forced() || g_gl.wide_width > 0 || g_gl.dual_raster || g_gl.hd_texture_mode ||
      g_gl.window_on) {
    return 2;
  }
  return 0;
}

int gl_renderer_stereo_begin(int x, int y, int w, int h, int reuse) {
  if (!gl_pass_transaction_begin(x, y, w, h, reuse, gl_renderer_stereo_unavailable())) return 0;
  GlStereoPair& p = building();
  p.x = x;
  p.y = y;
  p.w = w;
  p.h = h;
  return 1;
}

// Returns 1 if the eye was captured or ok was 0, so a discarded eye is no failure. It returns 0
// with no journal open, or when a wanted capture failed or had a bad eye index.
int gl_renderer_stereo_end(int eye, int ok) {
  if (!gl_pass_journal_is_open()) return 0;
  // Queued draws and uploads must reach the surface before it is copied.
  gl_flush_batches();
  flush_cpu_upload();
  int x = 0, y = 0, w = 0, h = 0;
  // The journal's rectangle is used, since the pass may have been opened without
  // gl_renderer_stereo_begin.
  gl_pass_journal_rect(&x, &y, &w, &h);
  GlStereoPair& p = building();
  p.x = x;
  p.y = y;
  p.w = w;
  p.h = h;
  bool captured = false;
  if ((eye == 0 || eye == 1) && ok && gl_stereo_eye_fits(w, h, g_gl.full_scale)) {
    captured = capture_eye(p, eye, x, y, w, h);
    if (captured) p.stage |= 1u << eye;
  }
  // Must follow the capture, which reads the picture that this undoes.
  gl_pass_transaction_restore();
  gl_pass_journal_rollback();  // a pass opened on the journal alone
  return !ok || captured ? 1 : 0;
}

int gl_renderer_stereo_publish(u64 frame, u64 cycle_stamp, const void* meta24) {
  GlStereoPair& p = building();
  // Both stage bits (1 | 2 = 3) are required, and equal sizes because dump_pair uses the left
  // eye's size for both.
  if (p.stage != 3 || p.left_w != p.right_w || p.left_h != p.right_h) return 0;
  p.frame = frame;
  p.cycle = cycle_stamp;
  if (meta24) {
    std::memcpy(p.meta, meta24, sizeof(p.meta));
  } else {
    std::memset(p.meta, 0, sizeof(p.meta));
  }
  s_front = 1 - s_front;
  s_published = true;
  // p still refers to the pair just filled, which is now the front one.
  if (s_dump_armed > 0 && g_gl.context) dump_pair(p);
  return 1;
}

// Publishing leaves stage masks alone, so the pair that becomes the building one keeps its old
// bits until this clears them.
void gl_renderer_stereo_stage_reset(void) { building().stage = 0; }

void gl_stereo_invalidate(void) {
  s_published = false;
  s_pairs[0].stage = s_pairs[1].stage = 0;
}

// The eye surfaces survive a reset and can be reused; gl_stereo_release is what deletes them.
void gl_renderer_stereo_reset(void) {
  gl_stereo_invalidate();
  s_presentation = 0;
  s_dump_armed = 0;
  s_capture_count = 0;
  s_stereo_presents = 0;
}

int gl_renderer_stereo_set_presentation(int mode) {
  if (mode < 0 || mode > 1) return 0;
  s_presentation = mode;
  return 1;
}

void gl_renderer_stereo_dump_arm(const char* directory, int count) {
  // A directory too long to keep whole disarms rather than being cut short.
  if (!directory || !directory[0] || count < 1 || std::strlen(directory) > kDumpDirMax) {
    s_dump_armed = 0;
    return;
  }
  std::memcpy(s_dump_dir, directory, std::strlen(directory) + 1);
  // A count of 250 is cut to 100, so each armed dump has room for its record.
  s_dump_armed = count > static_cast<int>(kGlStereoCaptureRecords) ? kGlStereoCaptureRecords : static_cast<u32>(count);
  s_capture_count = 0;
}

u32 gl_renderer_stereo_capture_records(GlStereoCapture* dst, u32 maximum) {
  if (!dst) return 0;
  const u32 n = s_capture_count < maximum ? s_capture_count : maximum;
  std::memcpy(dst, s_stereo_captures, sizeof(GlStereoCapture) * n);
  return n;
}

// Front frame, cycle and size are filled in even when nothing is published, so read them together
// with the published flag.
void gl_renderer_stereo_diag(GlStereoDiag* out) {
  if (!out) return;
  std::memset(out, 0, sizeof(*out));
  const GlStereoPair& front = s_pairs[s_front];
  out->front_frame = front.frame;
  out->front_cycle = front.cycle;
  out->stereo_presents = s_stereo_presents;
  out->published = s_published ? 1 : 0;
  out->building_stage = building().stage;
  out->presentation = static_cast<u32>(s_presentation);
  out->left_w = front.left_w;
  out->left_h = front.left_h;
}

// On a 0 return the outputs are left untouched; each output pointer may be null.
int gl_stereo_front_eye(int eye, unsigned int* fbo, int* w, int* h) {
  if (!s_published || (eye != 0 && eye != 1)) return 0;
  const GlPassBackup b = eye_backup(s_pairs[s_front], eye);
  if (!b.fbo) return 0;
  if (fbo) *fbo = b.fbo;
  if (w) *w = b.w;
  if (h) *h = b.h;
  return 1;
}

u64 gl_stereo_front_frame(u64* cycle_stamp) {
  if (cycle_stamp) *cycle_stamp = s_published ? s_pairs[s_front].cycle : 0;
  return s_published ? s_pairs[s_front].frame : 0;
}

const GlStereoPair* gl_stereo_sbs_pair(void) {
  return s_published && s_presentation == 1 ? &s_pairs[s_front] : nullptr;
}

void gl_stereo_count_present(void) { ++s_stereo_presents; }

u32 gl_stereo_dumps_armed(void) { return s_dump_armed; }

// The records are written back after deletion so the pairs hold what the helper left in them, and
// the pair is unpublished because its surfaces are gone.
void gl_stereo_release(int have_context) {
  for (GlStereoPair& p : s_pairs) {
    for (int eye = 0; eye < 2; ++eye) {
      GlPassBackup b = eye_backup(p, eye);
      pass_delete_backup(&b, have_context);
      store_eye(p, eye, b);
    }
    p.stage = 0;
  }
  s_published = false;
}
