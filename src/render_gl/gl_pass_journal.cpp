// Render-pass VRAM journal: GL backups paired with the CPU journal's entries.
#include "render_gl/gl_pass_journal.h"

#include <algorithm>
#include <cstdio>

#include "render_gl/gl_coherence.h"
#include "render_gl/gl_draw_state.h"
#include "render_gl/gl_state.h"
#include "render_gl/gl_vram_ops.h"

namespace {

// Saves VRAM areas before a render pass overwrites them, so that the pass can be undone on the GL
// surfaces and in the CPU copy. gl_pass_journal_open sets the pass rectangle, and
// pass_refuse_write then checks each write and, where the policy asks for it, journals the area
// first. Entry e here and entry e of the CPU journal describe the same area, so the two must stay
// in step. gl_pass_journal_rollback replays the entries backwards and closes the journal, while
// the GL backups stay allocated for reuse until gl_pass_journal_release.
struct GlJournalEntry {
  GlPassBackup hr;   // w·F x h·F colour with stencil
  GlPassBackup raw;  // w x h VRAM words
};

bool s_open = false;
int s_pass_x, s_pass_y, s_pass_w, s_pass_h;
RenderPassJournal s_pj_cpu;
GlJournalEntry s_pj[RENDER_PASS_JOURNAL_ENTRIES];
// The text fields start as empty strings rather than null, so they can be read before anything has
// been recorded.
GlPassBeginDiag s_begin_diag = [] {
  GlPassBeginDiag d{};
  d.reason = d.gl_step = "";
  return d;
}();
u64 s_objects_created;
u32 s_refusals;  // also the leak count
u64 s_journaled;
// Refusal lines printed per run.
constexpr u32 kRefusalMessages = 8;

// Saves the area's GL pixels into entry e; the CPU journal saved its words.
bool backup_area(int e, int x, int y, int w, int h) {
  const int f = g_gl.full_scale;
  GlJournalEntry& j = s_pj[e];
  // The backup from an earlier pass is reused when its size matches. Colour is saved at the
  // surface's full scale with stencil, the raw words at 1x.
  if (!pass_make_color_fbo(&j.hr, w * f, h * f, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 1)) return false;
  if (!pass_make_color_fbo(&j.raw, w, h, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, 0)) return false;
  // Blits obey the scissor, and one left on could save only part of the area.
  glDisable(GL_SCISSOR_TEST);
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
  glx::BindFramebuffer(GL_DRAW_FRAMEBUFFER, j.hr.fbo);
  glx::BlitFramebuffer(x * f, y * f, (x + w) * f, (y + h) * f, 0, 0, w * f, h * f,
                       GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT, GL_NEAREST);
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.raw_fbo);
  glx::BindFramebuffer(GL_DRAW_FRAMEBUFFER, j.raw.fbo);
  glx::BlitFramebuffer(x, y, x + w, y + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
  return true;
}

bool journal_write(int x, int y, int w, int h) {
  const int e = s_pj_cpu.count;
  if (e < 0 || e >= RENDER_PASS_JOURNAL_ENTRIES || !g_gl.vram) return false;
  // Pending draws and uploads must reach the surfaces first, or the backup would miss writes that
  // were issued before this one.
  gl_flush_batches();
  flush_cpu_upload();
  // The GL copy is taken before the CPU entry is added. If it fails, the count hasn't moved and
  // rollback won't look at this slot.
  if (!backup_area(e, x, y, w, h)) return false;
  if (render_pass_journal_add(&s_pj_cpu, g_gl.vram, 1024, x, y, w, h) != e) return false;
  ++s_journaled;
  return true;
}

}  // namespace

void pass_delete_backup(GlPassBackup* b, int have_context) {
  // Without a context the names are only forgotten, since no GL call can be made.
  if (have_context) {
    if (b->fbo) glx::DeleteFramebuffers(1, &b->fbo);
    if (b->tex) glDeleteTextures(1, &b->tex);
    if (b->depth_stencil) glx::DeleteRenderbuffers(1, &b->depth_stencil);
  }
  *b = GlPassBackup{};
}

GlPassBeginDiag* gl_pass_begin_diag(void) { return &s_begin_diag; }
u64 gl_pass_objects_created(void) { return s_objects_created; }
void gl_pass_note_object_created(void) { ++s_objects_created; }

int pass_make_color_fbo(GlPassBackup* b, int w, int h, int internal_format, unsigned int format,
                        unsigned int type, int with_depth_stencil) {
  if (w < 1 || h < 1) return 0;
  // A matching size is enough to reuse the objects; their old contents stay and the caller
  // overwrites them.
  if (b->tex && b->w == w && b->h == h) return 1;
  pass_delete_backup(b, 1);
  s_begin_diag.gl_error_before = gl_drain_errors();
  b->tex = gl_make_texture(internal_format, w, h, format, type);
  glx::GenFramebuffers(1, &b->fbo);
  // Counts the texture and the framebuffer, plus the renderbuffer when there is one.
  s_objects_created += with_depth_stencil ? 3 : 2;
  glx::BindFramebuffer(GL_FRAMEBUFFER, b->fbo);
  glx::FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, b->tex, 0);
  if (with_depth_stencil) {
    glx::GenRenderbuffers(1, &b->depth_stencil);
    glx::BindRenderbuffer(GL_RENDERBUFFER, b->depth_stencil);
    glx::RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glx::FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                 b->depth_stencil);
  }
  const GLenum status = glx::CheckFramebufferStatus(GL_FRAMEBUFFER);
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
  s_begin_diag.fbo_status = status;
  s_begin_diag.gl_error_after = gl_drain_errors();
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    std::printf("trelvan: GL FBO incomplete (0x%X)\n", status);
    // The size is zeroed while the objects are kept, so the next request can't match this backup;
    // it deletes them and builds new ones.
    b->w = b->h = 0;
    return 0;
  }
  b->w = w;
  b->h = h;
  return 1;
}

// One piece of a write: go ahead, journal first, or refuse (and report).
static bool refuse_piece(const char* name, int x, int y, int w, int h) {
  // The rectangle is passed by address, so the journal and the message use whatever values the
  // policy leaves in it.
  const int decision = render_pass_vram_policy(&s_pj_cpu, s_pass_x, s_pass_y, s_pass_w, s_pass_h, 1024, 512, 1,
                                               &x, &y, &w, &h);
  if (decision == RENDER_PASS_VRAM_GO) return false;
  if (decision == RENDER_PASS_VRAM_JOURNAL && journal_write(x, y, w, h)) return false;
  // Only the printing is limited; the refusal count goes on rising.
  if (s_refusals < kRefusalMessages) {
    std::fprintf(stderr, "trelvan: render pass refused %s %d,%d %dx%d outside %d,%d %dx%d\n", name, x, y, w, h,
                 s_pass_x, s_pass_y, s_pass_w, s_pass_h);
  }
  ++s_refusals;
  return true;
}

int pass_refuse_write(const char* name, int x, int y, int w, int h) {
  if (!s_open || w < 1 || h < 1) return 0;
  // Fills, copies and transfers that run past an edge wrap around VRAM on
  // both sides, so every wrapped piece must be saved, not only the part
  // inside the edges.
  const int x0 = x & 1023, y0 = y & 511, ww = std::min(w, 1024), hh = std::min(h, 512);
  // Splits the write at the edges. x = 1000 with w = 100 gives 24 columns at 1000 and 76 at 0; y =
  // 500 with h = 20 gives 12 rows at 500 and 8 at 0. Together they make four pieces.
  const int main_w = std::min(ww, 1024 - x0), main_h = std::min(hh, 512 - y0);
  const int over_w = ww - main_w, over_h = hh - main_h;
  bool refused = refuse_piece(name, x0, y0, main_w, main_h);
  // Stops at the first refused piece. Pieces journaled before it keep their entries.
  if (!refused && over_w > 0) refused = refuse_piece(name, 0, y0, over_w, main_h);
  if (!refused && over_h > 0) refused = refuse_piece(name, x0, 0, main_w, over_h);
  if (!refused && over_w > 0 && over_h > 0) refused = refuse_piece(name, 0, 0, over_w, over_h);
  return refused ? 1 : 0;
}

void gl_pass_journal_open(int x, int y, int w, int h) {
  s_pass_x = x;
  s_pass_y = y;
  s_pass_w = w;
  s_pass_h = h;
  // Empties the CPU journal without touching the GL backups, whose textures the new pass can reuse
  // slot by slot.
  s_pj_cpu.count = 0;
  s_open = true;
}

void gl_pass_journal_rollback(void) {
  if (!s_open) return;
  const int f = g_gl.full_scale;
  const int n = s_pj_cpu.count < 0 ? 0 : std::min(s_pj_cpu.count, RENDER_PASS_JOURNAL_ENTRIES);
  if (n > 0 && g_gl.live) {
    gl_flush_batches();
    glDisable(GL_SCISSOR_TEST);
    // Newest first, because areas can overlap: a later entry may have saved pixels the pass had
    // already changed, and the earlier entry, restored last, brings back the original ones.
    for (int e = n - 1; e >= 0; --e) {
      const GlJournalEntry& j = s_pj[e];
      const int x = s_pj_cpu.x[e], y = s_pj_cpu.y[e], w = s_pj_cpu.w[e], h = s_pj_cpu.h[e];
      if (!j.hr.fbo || !j.raw.fbo) continue;
      glx::BindFramebuffer(GL_READ_FRAMEBUFFER, j.hr.fbo);
      glx::BindFramebuffer(GL_DRAW_FRAMEBUFFER, g_gl.hr_fbo);
      glx::BlitFramebuffer(0, 0, w * f, h * f, x * f, y * f, (x + w) * f, (y + h) * f,
                           GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT, GL_NEAREST);
      glx::BindFramebuffer(GL_READ_FRAMEBUFFER, j.raw.fbo);
      glx::BindFramebuffer(GL_DRAW_FRAMEBUFFER, g_gl.raw_fbo);
      glx::BlitFramebuffer(0, 0, w, h, x, y, x + w, y + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  // The CPU words are restored even when there is no live GL context.
  if (g_gl.vram) {
    render_pass_journal_rollback(&s_pj_cpu, g_gl.vram, 1024);
  } else {
    s_pj_cpu.count = 0;
  }
  s_open = false;
}

int gl_pass_journal_is_open(void) { return s_open ? 1 : 0; }

void gl_pass_journal_rect(int* x, int* y, int* w, int* h) {
  *x = s_open ? s_pass_x : 0;
  *y = s_open ? s_pass_y : 0;
  *w = s_open ? s_pass_w : 0;
  *h = s_open ? s_pass_h : 0;
}

void gl_pass_journal_release(int have_context) {
  // Walks the whole array rather than the current count, since backups from earlier passes may sit
  // in slots beyond it.
  for (GlJournalEntry& j : s_pj) {
    pass_delete_backup(&j.hr, have_context);
    pass_delete_backup(&j.raw, have_context);
  }
  render_pass_journal_free(&s_pj_cpu);
  s_open = false;
}

RenderPassJournal* gl_pass_cpu_journal(void) { return &s_pj_cpu; }

u32 gl_renderer_pass_leaks(void) { return s_refusals; }
u64 gl_renderer_pass_journaled(void) { return s_journaled; }
