// Render-pass transaction backups and restore.
#include "render_gl/gl_pass_transaction.h"
#include "core/env_switch.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "render_gl/gl_coherence.h"
#include "render_gl/gl_draw_state.h"
#include "render_gl/gl_frame_blend.h"
#include "render_gl/gl_pass_journal.h"
#include "render_gl/gl_present.h"
#include "render_gl/gl_state.h"
#include "render_gl/gl_wide.h"

namespace {

// The coherence bookkeeping a pass may change, taken with the backups.
struct Bookkeeping {
  GlRect stale_rect, pack_rect;
  // Copied as one block of memory, so the entry type must stay trivially copyable.
  GlUploadEntry uploads[kGlUploadQueueCapacity];
  int upload_count;
  u8 cpu_stale;
  u8 stencil_valid;
  u64 dirty_tiles[kGlDirtyTileRows];
  GlPresentChange present;
};

// Compared with memcmp when a transaction begins, so it must hold no padding. A field that brought
// padding bytes could make equal keys compare as different and defeat the reuse.
struct BackupKey {
  int x, y, w, h, f;
  unsigned int wide_fbo;  // the native-wide surface serving column x, 0 none
};

GlPassBackup s_hr;    // w·F x h·F colour with stencil
GlPassBackup s_raw;   // w x h VRAM words
GlPassBackup s_wide;  // wide width·F x h·F colour with stencil, when a surface serves x
// Tells whether the current backup set filled s_wide. The surface's size cannot tell, because
// s_wide survives from earlier transactions that had a wide surface.
bool s_wide_made;
GlPassCapture s_capture;
u16* s_cpu;          // w·h words of the CPU copy
u64 s_cpu_capacity;  // pixels
BackupKey s_key;
// Set once a restore has put everything back and cleared as soon as new backups are started, so a
// partly built set is not taken for a reusable one.
bool s_backups_valid;
Bookkeeping s_book;
bool s_open;
u64 s_reused;
// Verification: PSX_RENDER_PASS_VERIFY (read once; unset, empty or "0..." is
// off), the rectangle read before and after, and the last result.
int s_verify = -1;
std::vector<u8> s_before_hr, s_after_hr;
std::vector<u16> s_before_raw, s_after_raw;
int s_verify_result = 1;

bool verify_on() {
  if (s_verify < 0) {
    s_verify = env_switch_on("PSX_RENDER_PASS_VERIFY") ? 1 : 0;
  }
  return s_verify == 1;
}

// The rectangle's high-resolution RGBA bytes and raw words.
void read_rect(const BackupKey& k, std::vector<u8>& hr, std::vector<u16>& raw) {
  const int f = k.f;
  // The cast comes first so the whole product is computed in size_t. A 320 x 240 rectangle at F =
  // 4 gives 1280 · 960 · 4 = 4915200 bytes.
  hr.resize(static_cast<size_t>(k.w) * f * k.h * f * 4);
  raw.resize(static_cast<size_t>(k.w) * k.h);
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
  // The vectors have no row padding. With the default alignment of 4, a row of three raw words
  // would take 8 bytes instead of 6 and the read would run past the buffer.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(k.x * f, k.y * f, k.w * f, k.h * f, GL_RGBA, GL_UNSIGNED_BYTE, hr.data());
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.raw_fbo);
  glReadPixels(k.x, k.y, k.w, k.h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, raw.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

// The coherence bookkeeping a transaction saves and restores; the saved
// record has the same field names as the live one.
template <class To, class From>
void copy_bookkeeping(To& to, const From& from) {
  to.stale_rect = from.stale_rect;
  to.pack_rect = from.pack_rect;
  // The size is the destination's, so the whole array is copied, slots beyond upload_count
  // included, and both sides must have the same dimension.
  std::memcpy(to.uploads, from.uploads, sizeof(to.uploads));
  to.upload_count = from.upload_count;
  to.cpu_stale = from.cpu_stale;
  to.stencil_valid = from.stencil_valid;
  std::memcpy(to.dirty_tiles, from.dirty_tiles, sizeof(to.dirty_tiles));
}

void take_bookkeeping() {
  copy_bookkeeping(s_book, g_gl);
  s_book.present = gl_present_change_get();
}

void put_bookkeeping() {
  copy_bookkeeping(g_gl, s_book);
  gl_present_change_set(s_book.present);
}

// Gets all storage first, then copies the pixels, then the bookkeeping, and stores the key last. A
// failure therefore returns before anything is copied. The caller must have flushed queued draws
// and uploads, or the copies would lack them.
bool make_backups(const BackupKey& key) {
  const int x = key.x, y = key.y, w = key.w, h = key.h, f = key.f;
  // Cleared before any surface is resized or overwritten, so a failure below cannot leave the old
  // key paired with changed contents.
  s_backups_valid = false;
  s_wide_made = false;
  if (!pass_make_color_fbo(&s_hr, w * f, h * f, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 1)) {
    gl_pass_transaction_fail("backup_hr", "backup_hr");
    return false;
  }
  if (!pass_make_color_fbo(&s_raw, w, h, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, 0)) {
    gl_pass_transaction_fail("backup_raw", "backup_raw");
    return false;
  }
  // The wide surface is saved across its full width, though just for the rows y to y + h.
  const int wide_w = g_gl.wide_width * f;
  if (key.wide_fbo &&
      !pass_make_color_fbo(&s_wide, wide_w, h * f, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 1)) {
    gl_pass_transaction_fail("backup_wide", "backup_wide");
    return false;
  }
  const u64 pixels = static_cast<u64>(w) * static_cast<u64>(h);
  // The buffer grows and does not shrink. Its old words are not needed, so it is freed rather than
  // reallocated, and a failed allocation records capacity 0 so that the next begin tries again.
  if (s_cpu_capacity < pixels) {
    std::free(s_cpu);
    s_cpu = static_cast<u16*>(std::malloc(pixels * sizeof(u16)));
    s_cpu_capacity = s_cpu ? pixels : 0;
  }
  if (!s_cpu || !g_gl.vram) {
    gl_pass_transaction_fail("backup_cpu", nullptr);
    return false;
  }
  // The scissor box clips blits too, and one left on would cut the backups short.
  glDisable(GL_SCISSOR_TEST);
  if (key.wide_fbo) {
    glx::BindFramebuffer(GL_READ_FRAMEBUFFER, key.wide_fbo);
    glx::BindFramebuffer(GL_DRAW_FRAMEBUFFER, s_wide.fbo);
    glx::BlitFramebuffer(0, y * f, wide_w, (y + h) * f, 0, 0, wide_w, h * f,
                         GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT, GL_NEAREST);
    s_wide_made = true;
  }
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
  glx::BindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hr.fbo);
  glx::BlitFramebuffer(x * f, y * f, (x + w) * f, (y + h) * f, 0, 0, w * f, h * f,
                       GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT, GL_NEAREST);
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.raw_fbo);
  glx::BindFramebuffer(GL_DRAW_FRAMEBUFFER, s_raw.fbo);
  glx::BlitFramebuffer(x, y, x + w, y + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
  for (int r = 0; r < h; ++r) {
    // VRAM rows are 1024 words apart while the backup packs w words to a row. With x = 320 and y =
    // 2, the first row is read from word 2368 and stored at word 0.
    std::memcpy(s_cpu + static_cast<size_t>(r) * w, g_gl.vram + (static_cast<size_t>(y) + r) * 1024 + x,
                static_cast<size_t>(w) * sizeof(u16));
  }
  take_bookkeeping();
  s_key = key;
  return true;
}

}  // namespace

unsigned int gl_pass_wide_surface_for(int x) {
  const int slot = g_gl.wide_width > 0 ? wide_slot_of(x) : -1;
  return slot >= 0 ? g_gl.wide_fbo[slot] : 0;
}

void gl_pass_transaction_fail(const char* reason, const char* gl_step) {
  GlPassBeginDiag* d = gl_pass_begin_diag();
  // Records the failure and undoes nothing, so the caller must still return 0. A null gl_step
  // keeps the step already noted.
  d->reason = reason;
  if (gl_step) d->gl_step = gl_step;
}

const GlPassCapture& gl_pass_transaction_capture(void) { return s_capture; }

int gl_pass_transaction_is_open(void) { return s_open ? 1 : 0; }

// Fills the diagnostics first, so that a refusal can be explained, then runs the checks that touch
// no GL surface, then flushes, asks the caller's step and backs up. s_open is set after all of
// these, so a begin that fails does not open a transaction.
int gl_pass_transaction_begin(int x, int y, int w, int h, int reuse, int refusal_code,
                              const GlPassBeginDiag* context, GlPassBeginStep step, void* user) {
  GlPassBeginDiag& d = *gl_pass_begin_diag();
  d = context ? *context : GlPassBeginDiag{};
  d.reason = "";
  d.gl_step = "";
  d.refusal_code = static_cast<u32>(refusal_code);
  // The conditional applies to the whole "or": an open journal blocks a begin even while s_open is
  // false.
  d.already_open = s_open || gl_pass_journal_is_open() ? 1 : 0;
  d.full_scale = static_cast<u32>(g_gl.full_scale);
  d.scale = static_cast<u32>(g_gl.scale);
  d.source_is_wide = g_gl_blend.last_wide > 0 ? 1 : 0;
  d.blend_w = static_cast<u32>(g_gl_blend.cap_w);
  d.blend_h = static_cast<u32>(g_gl_blend.cap_h);
  if (refusal_code != 0) {
    gl_pass_transaction_fail("gl_status", nullptr);
    return 0;
  }
  if (d.already_open) {
    gl_pass_transaction_fail("gl_active", nullptr);
    return 0;
  }
  if (!gl_vram_rect_inside(x, y, w, h)) {
    gl_pass_transaction_fail("rect_range", nullptr);
    return 0;
  }
  // Queued draws and uploads have to reach the surfaces before the step and the backups look at
  // them.
  gl_flush_batches();
  flush_cpu_upload();
  const int f = g_gl.full_scale;
  const unsigned int wide_fbo = gl_pass_wide_surface_for(x);
  s_capture = GlPassCapture{0, wide_fbo, w * f, h * f};
  // A surface serving x is not enough; the blend source must be wide as well. With w = 320, a wide
  // width of 428 and F = 2, the capture is 856 pixels wide if both hold, else 640.
  if (wide_fbo && g_gl_blend.last_wide > 0) {
    s_capture.wide = 1;
    s_capture.w = g_gl.wide_width * f;
  }
  d.wide_capture = static_cast<u32>(s_capture.wide);
  d.capture_w = static_cast<u32>(s_capture.w);
  d.capture_h = static_cast<u32>(s_capture.h);
  if (step && !step(x, y, w, h, s_capture, user)) return 0;
  const BackupKey key{x, y, w, h, f, wide_fbo};
  // The key includes the scale and the wide surface, so a change of either forces new backups even
  // when the caller allows reuse.
  if (reuse && s_backups_valid && std::memcmp(&key, &s_key, sizeof(key)) == 0) {
    // Neither pixels nor bookkeeping are taken again: the last restore put both back from this
    // same set.
    ++s_reused;
  } else if (!make_backups(key)) {
    return 0;
  }
  s_open = true;
  if (verify_on()) read_rect(s_key, s_before_hr, s_before_raw);
  gl_pass_journal_open(x, y, w, h);
  return 1;
}

void gl_pass_transaction_restore(void) {
  if (!s_open) return;
  // Draws still queued must land now, because flushed later they would paint over the restored
  // pixels.
  gl_flush_batches();
  gl_pass_journal_rollback();
  const int f = g_gl.full_scale;
  const BackupKey& k = s_key;
  glDisable(GL_SCISSOR_TEST);
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, s_hr.fbo);
  glx::BindFramebuffer(GL_DRAW_FRAMEBUFFER, g_gl.hr_fbo);
  glx::BlitFramebuffer(0, 0, k.w * f, k.h * f, k.x * f, k.y * f, (k.x + k.w) * f, (k.y + k.h) * f,
                       GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT, GL_NEAREST);
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, s_raw.fbo);
  glx::BindFramebuffer(GL_DRAW_FRAMEBUFFER, g_gl.raw_fbo);
  glx::BlitFramebuffer(0, 0, k.w, k.h, k.x, k.y, k.x + k.w, k.y + k.h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  // Only onto the surface it came from: a reconfigured width freed it.
  if (s_wide_made && k.wide_fbo && gl_pass_wide_surface_for(k.x) == k.wide_fbo && s_wide.w == g_gl.wide_width * f) {
    glx::BindFramebuffer(GL_READ_FRAMEBUFFER, s_wide.fbo);
    glx::BindFramebuffer(GL_DRAW_FRAMEBUFFER, k.wide_fbo);
    glx::BlitFramebuffer(0, 0, s_wide.w, s_wide.h, 0, k.y * f, s_wide.w, k.y * f + s_wide.h,
                         GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT, GL_NEAREST);
  }
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
  if (g_gl.vram && s_cpu) {
    for (int r = 0; r < k.h; ++r) {
      std::memcpy(g_gl.vram + (static_cast<size_t>(k.y) + r) * 1024 + k.x, s_cpu + static_cast<size_t>(r) * k.w,
                  static_cast<size_t>(k.w) * sizeof(u16));
    }
  }
  // Comes after the flush, the rollback and the copies, so whatever they changed in these fields
  // is overwritten as well.
  put_bookkeeping();
  s_open = false;
  s_backups_valid = true;
  if (verify_on()) {
    read_rect(s_key, s_after_hr, s_after_raw);
    // Vector equality compares sizes as well as contents. The wide surface and the CPU copy take
    // no part in this check.
    s_verify_result = s_after_hr == s_before_hr && s_after_raw == s_before_raw ? 1 : 0;
  }
}

const char* gl_pass_transaction_reason(void) {
  const char* r = gl_pass_begin_diag()->reason;
  return r ? r : "";
}

// Closes an open transaction without putting anything back, so a caller that wants the old
// contents must restore first.
void gl_pass_transaction_release(int have_context) {
  pass_delete_backup(&s_hr, have_context);
  pass_delete_backup(&s_raw, have_context);
  pass_delete_backup(&s_wide, have_context);
  s_wide_made = false;
  std::free(s_cpu);
  s_cpu = nullptr;
  s_cpu_capacity = 0;
  s_backups_valid = false;
  s_open = false;
}

u64 gl_renderer_pass_backups_reused(void) { return s_reused; }

int gl_renderer_pass_verify_vram(void) { return s_verify_result; }

void gl_pass_verify_forget(void) { s_verify = -1; }
