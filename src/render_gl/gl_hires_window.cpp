// Window tiles, the window queue and its replay.
#include "render_gl/gl_hires_window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render_gl/gl_batch.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_draw_state.h"
#include "render_gl/gl_state.h"
#include "render_gl/gl_vram_ops.h"
#include "render_gl/gl_wide.h"

// Queues draw batches on the CPU and later replays them, scaled up, into tiles that each hold a
// band of VRAM columns. hiw_enqueue copies the vertices and draw state into g_hiw, and
// hiw_flush_queue clips the commands to each tile, then draws those that name a native-wide
// target. hiw_ensure finds or builds a tile for a column range through hiw_alloc_tile, which seeds
// it from the VRAM surface and older tiles. Anything that changes the tiles must flush first, as
// hiw_ensure and hiw_clear_rect do, or queued draws would land out of order.
HiwState g_hiw;
int g_hiw_refuse_growth = 0;
int g_hiw_fail_tile_alloc = 0;

namespace {

const char* plural(int n) { return n == 1 ? "" : "s"; }

// Zero names are skipped, so this also cleans up a tile whose creation stopped halfway. It needs a
// current GL context; the final assignment forgets the names so that they can't be deleted twice.
void delete_tile(HiwTile& t) {
  if (t.fbo) glx::DeleteFramebuffers(1, &t.fbo);
  if (t.depth_stencil) glx::DeleteRenderbuffers(1, &t.depth_stencil);
  if (t.tex) glDeleteTextures(1, &t.tex);
  t = HiwTile{};
}

// Leaves the scissor test on without setting a rectangle, so the caller must call glScissor before
// it draws or clears.
void bind_tile(const HiwTile& t) {
  const int s = g_gl.scale;
  glx::BindFramebuffer(GL_FRAMEBUFFER, t.fbo);
  glViewport(0, 0, (t.x_end - t.x_begin) * s, 512 * s);
  glEnable(GL_SCISSOR_TEST);
}

// Both rectangles start at row 0. The scissor clips framebuffer blits, so callers turn it off
// first, and the read and draw bindings are left pointing at different framebuffers.
void blit_colour(GLuint from, GLuint to, int sx0, int sx1, int sy1, int dx0, int dx1, int dy1) {
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, from);
  glx::BindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
  glx::BlitFramebuffer(sx0, 0, sx1, sy1, dx0, 0, dx1, dy1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

// Where the geometry programs put VRAM column 0 and how wide their target is,
// with the pixel-centre shift of its scale.
void set_geometry_target(float shift, float xoff, float xhalf) {
  const GlGeometryUniforms* both[2] = {&g_gl.u_flat, &g_gl.u_textured.geometry};
  const GLuint programs[2] = {g_gl.programs[kGlProgramFlat], g_gl.programs[kGlProgramTextured]};
  // Uniform values belong to a program, so both programs need the same target values. For a tile
  // over columns [320, 640) the caller passes xoff -320 and xhalf 160. The loop ends with the
  // textured program in use, which is the one the sampler uniform after it is set on.
  for (int i = 0; i < 2; ++i) {
    glx::UseProgram(programs[i]);
    gl_uniform_f(both[i]->shift, shift);
    gl_uniform_f(both[i]->xoff, xoff);
    gl_uniform_f(both[i]->xhalf, xhalf);
  }
  gl_uniform_i(g_gl.u_textured.vram, 0);
  glx::ActiveTexture(GL_TEXTURE0);
}

void set_geometry_stretch(float xscale, float xcenter) {
  glx::UseProgram(g_gl.programs[kGlProgramFlat]);
  gl_uniform_f(g_gl.u_flat.xscale, xscale);
  gl_uniform_f(g_gl.u_flat.xcenter, xcenter);
  glx::UseProgram(g_gl.programs[kGlProgramTextured]);
  gl_uniform_f(g_gl.u_textured.geometry.xscale, xscale);
  gl_uniform_f(g_gl.u_textured.geometry.xcenter, xcenter);
}

// Selects the command's program when the previous draw was of the other
// kind; returns its geometry uniforms.
const GlGeometryUniforms& select_program(const HiwCommand& c, int* previous_kind) {
  const bool textured = c.kind == kHiwTextured;
  // Kind 0 matches neither command kind, so a caller that resets previous_kind to 0 forces a full
  // rebind. That is needed after set_geometry_target, which changes the program in use behind this
  // cache.
  if (*previous_kind != c.kind) {
    glx::UseProgram(g_gl.programs[textured ? kGlProgramTextured : kGlProgramFlat]);
    glx::BindVertexArray(textured ? g_gl.tex_vao : g_gl.flat_vao);
    glx::BindBuffer(GL_ARRAY_BUFFER, textured ? g_gl.tex_vbo : g_gl.flat_vbo);
    *previous_kind = c.kind;
  }
  return textured ? g_gl.u_textured.geometry : g_gl.u_flat;
}

void draw_command(const HiwCommand& c) {
  // Commands keep an offset rather than a pointer because the pool may move when it grows. The
  // address is valid here since nothing is enqueued during a replay.
  const float* v = g_hiw.pool + c.offset;
  if (c.kind == kHiwTextured) {
    const GlTexturedUniforms& u = g_gl.u_textured;
    glx::ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, c.tex0);
    glx::ActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, c.tex1);
    glx::ActiveTexture(GL_TEXTURE2);
    // Without an HD texture, unit 2 gets the 1x texture, so it doesn't keep the one an earlier
    // command bound.
    glBindTexture(GL_TEXTURE_2D, c.tex2 ? c.tex2 : g_gl.tex_1x);
    glx::ActiveTexture(GL_TEXTURE0);
    gl_uniform_i(u.palette, 1);
    gl_uniform_i(u.hd_texture, 2);
    gl_uniform_i(u.maskset, c.mask_set);
    gl_uniform_i(u.filter, c.filter);
    // Uploads into whichever array buffer select_program bound, so that call must come first. The
    // factor 4 is the size of a float in bytes.
    glx::BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(c.count) * kGlTexturedFloats * 4, v,
                    GL_STREAM_DRAW);
    tex_draw_passes_ex(c.count, c.semi, c.mask_set, c.mask_check, 0);
    return;
  }
  gl_blend_for_semi(c.semi);
  gl_stencil_for_mask(c.mask_set, c.mask_check);
  glx::BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(c.count) * kGlFlatFloats * 4, v,
                  GL_STREAM_DRAW);
  glDrawArrays(GL_TRIANGLES, 0, c.count);
}

void replay_into_tile(const HiwTile& t) {
  const int s = g_gl.scale;
  bool begun = false;
  int previous_kind = 0;
  for (int i = 0; i < g_hiw.length; ++i) {
    const HiwCommand& c = g_hiw.commands[i];
    // The draw area's right edge is inclusive and the tile's end exclusive, hence the + 1. An area
    // of columns 300 to 639 against a tile [320, 640) gives c0 = 320 and c1 = 640, so the scissor
    // starts at tile column 0 and is 320·s wide.
    const int c0 = std::max(c.left, t.x_begin), c1 = std::min(c.right + 1, t.x_end);
    const int r0 = std::max(c.top, 0), r1 = std::min(c.bottom, 511);
    if (c0 >= c1 || r0 > r1) continue;
    // The tile is bound at the first command that meets it, so a tile the queue doesn't touch
    // costs no GL state changes.
    if (!begun) {
      bind_tile(t);
      set_geometry_target(g_gl.shift_scaled, static_cast<float>(-t.x_begin),
                          (t.x_end - t.x_begin) / 2.0f);
      previous_kind = 0;
      begun = true;
    }
    glScissor((c0 - t.x_begin) * s, r0 * s, (c1 - c0) * s, (r1 - r0 + 1) * s);
    select_program(c, &previous_kind);
    draw_command(c);
  }
}

void replay_native_wide(void) {
  const int s = g_gl.scale, wide = g_gl.wide_width;
  GLuint target = 0;
  int previous_kind = 0;
  bool drew = false;
  for (int i = 0; i < g_hiw.length; ++i) {
    const HiwCommand& c = g_hiw.commands[i];
    if (!c.wide_fbo) continue;
    // Commands run in queue order, and the target is bound again only when it differs from the
    // previous command's.
    if (c.wide_fbo != target) {
      target = c.wide_fbo;
      glx::BindFramebuffer(GL_FRAMEBUFFER, target);
      glViewport(0, 0, wide * s, 512 * s);
      glEnable(GL_SCISSOR_TEST);
      set_geometry_target(g_gl.shift_scaled, 0.0f, wide / 2.0f);
      previous_kind = 0;
    }
    const int top = std::max(c.top, 0);
    // An area wholly below VRAM would give a negative height, which glScissor rejects. With top
    // 600 and bottom 700, 512 - 600 = -88 is raised to 0 and nothing is drawn.
    const int rows = std::max(std::min(c.bottom + 1, 512) - top, 0);
    glScissor(0, top * s, wide * s, rows * s);
    const GlGeometryUniforms& u = select_program(c, &previous_kind);
    // Offset and stretch can differ between commands, so they override what set_geometry_target
    // stored for the program in use.
    gl_uniform_f(u.xoff, static_cast<float>(c.wide_xoff));
    gl_uniform_f(u.xscale, c.wide_xscale);
    gl_uniform_f(u.xcenter, c.wide_xcenter);
    draw_command(c);
    drew = true;
  }
  // The tile replay never sets the stretch uniforms, so they must go back to the identity here or
  // the next replay would draw with the last command's stretch.
  if (drew) set_geometry_stretch(1.0f, 0.0f);
}

bool grow_commands(void) {
  if (g_hiw.length < g_hiw.capacity) return true;
  if (g_hiw_refuse_growth) return false;
  const int capacity = g_hiw.capacity ? g_hiw.capacity * 2 : kHiwFirstCommands;
  // The result goes into a local first: when realloc fails, the old block is still valid and the
  // queued commands survive. On success the array may have moved, so a HiwCommand pointer is good
  // only until the next enqueue.
  void* p = std::realloc(g_hiw.commands, sizeof(HiwCommand) * static_cast<size_t>(capacity));
  if (!p) return false;
  g_hiw.commands = static_cast<HiwCommand*>(p);
  g_hiw.capacity = capacity;
  return true;
}

bool grow_pool(u64 floats) {
  const u64 need = g_hiw.pool_used + floats;
  if (need <= g_hiw.pool_capacity) return true;
  if (g_hiw_refuse_growth) return false;
  // Doubles until the request fits. With 65,536 floats of capacity, 65,000 used and 100,000 more
  // wanted, need is 165,000 and the capacity goes through 131,072 to 262,144.
  u64 capacity = g_hiw.pool_capacity ? g_hiw.pool_capacity : kHiwFirstPoolFloats;
  while (capacity < need) capacity *= 2;
  void* p = std::realloc(g_hiw.pool, sizeof(float) * capacity);
  if (!p) return false;
  g_hiw.pool = static_cast<float*>(p);
  g_hiw.pool_capacity = capacity;
  return true;
}

// Prints "does not fit" or "failed to allocate" the first time either
// applies in this context.
bool first_warning(void) {
  // Both messages share this flag, so whichever comes first silences the other until hiw_reset
  // clears it.
  if (g_hiw.warned) return false;
  g_hiw.warned = 1;
  return true;
}

}  // namespace

u64 hiw_tile_bytes(int columns, int s) {
  // A column has 512 rows of 8 bytes, 4 for colour and 4 for depth-stencil, which makes 4096; the
  // scale counts once per axis. 320 columns at scale 4 take 4096 · 16 · 320 bytes, or 20 MiB.
  return 4096ull * static_cast<u64>(s) * static_cast<u64>(s) * static_cast<u64>(columns);
}

int hiw_draw_area_meets_tile(void) {
  if (g_gl.draw_bottom < g_gl.draw_top) return 0;
  for (int i = 0; i < g_hiw.tile_count; ++i) {
    const HiwTile& t = g_hiw.tiles[i];
    // draw_right is inclusive and x_end exclusive, so an area ending at column 319 misses a tile
    // that begins at 320.
    if (g_gl.draw_right >= t.x_begin && g_gl.draw_left < t.x_end) return 1;
  }
  return 0;
}


int hiw_active(void) { return g_gl.window_on && g_hiw.tile_count > 0; }

const HiwTile* hiw_tile_containing(int x0, int x1) {
  for (int i = 0; i < g_hiw.tile_count; ++i) {
    const HiwTile& t = g_hiw.tiles[i];
    // One tile must hold the whole range; two neighbours that cover it together don't count. Tiles
    // may overlap, and then the oldest match wins.
    if (t.x_begin <= x0 && t.x_end >= x1) return &t;
  }
  return nullptr;
}

void hiw_note_display(int x0, int x1) {
  g_hiw.display_x0 = x0;
  g_hiw.display_x1 = x1;
}

HiwTile* hiw_alloc_tile(int x0, int x1, u32 mask) {
  const int s = g_gl.scale;
  int stay = 0;
  // Adds up the new tile and those that stay; tiles named in mask are left out because they are
  // deleted once the new one is seeded.
  u64 memory = hiw_tile_bytes(x1 - x0, s);
  for (int i = 0; i < g_hiw.tile_count; ++i) {
    if (mask & (1u << i)) continue;
    ++stay;
    memory += hiw_tile_bytes(g_hiw.tiles[i].x_end - g_hiw.tiles[i].x_begin, s);
  }
  if (stay > kHiwMaxTiles - 1 || x1 <= x0) return nullptr;
  const int w = (x1 - x0) * s, h = 512 * s;
  // A limit of 0 in max_dim or budget means the check is skipped. Up to here no GL call has been
  // made and no tile changed, so hiw_ensure can go on to try a smaller candidate.
  if (g_gl.max_dim > 0 && (w > g_gl.max_dim || h > g_gl.max_dim)) return nullptr;
  if (g_gl.budget > 0 && memory > g_gl.budget) return nullptr;

  // Discards errors left by earlier calls, so that the check after the storage calls reports only
  // this allocation.
  gl_drain_errors();
  HiwTile tile{x0, x1, 0, 0, 0};
  tile.tex = gl_make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
  glx::GenRenderbuffers(1, &tile.depth_stencil);
  glx::BindRenderbuffer(GL_RENDERBUFFER, tile.depth_stencil);
  glx::RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  glx::BindRenderbuffer(GL_RENDERBUFFER, 0);
  bool failed = gl_drain_errors() != GL_NO_ERROR || g_hiw_fail_tile_alloc;
  if (!failed) {
    glx::GenFramebuffers(1, &tile.fbo);
    glx::BindFramebuffer(GL_FRAMEBUFFER, tile.fbo);
    glx::FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tile.tex, 0);
    glx::FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                 tile.depth_stencil);
    const GLenum status = glx::CheckFramebufferStatus(GL_FRAMEBUFFER);
    glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
      std::printf("trelvan: GL FBO incomplete (0x%X)\n", status);
      failed = true;
    }
  }
  if (failed) {
    delete_tile(tile);
    if (first_warning()) {
      std::printf("trelvan: GL high-resolution window %dx%d failed to allocate; that display "
                  "presents at 1x\n", w, h);
    }
    return nullptr;
  }

  // Seed: the 1x picture scaled up, then whatever older tiles hold at S, so
  // high-resolution detail survives a merge.
  glDisable(GL_SCISSOR_TEST);
  blit_colour(g_gl.hr_fbo, tile.fbo, x0, x1, 512, 0, w, h);
  // Tiles that will stay are read too, not only those being replaced. Where older tiles overlap,
  // the later one is copied last and its pixels win.
  for (int i = 0; i < g_hiw.tile_count; ++i) {
    const HiwTile& old = g_hiw.tiles[i];
    const int lo = std::max(x0, old.x_begin), hi = std::min(x1, old.x_end);
    if (lo >= hi) continue;
    blit_colour(old.fbo, tile.fbo, (lo - old.x_begin) * s, (hi - old.x_begin) * s, h,
                (lo - x0) * s, (hi - x0) * s, h);
  }
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);

  // Closes the gaps left by deleted tiles while keeping creation order. This must follow the
  // seeding, which still reads from the tiles deleted here.
  int kept = 0;
  for (int i = 0; i < g_hiw.tile_count; ++i) {
    if (mask & (1u << i)) {
      delete_tile(g_hiw.tiles[i]);
    } else {
      g_hiw.tiles[kept++] = g_hiw.tiles[i];
    }
  }
  // Clears the slots behind the survivors, which may still hold copies of GL names that moved to a
  // lower index.
  for (int i = kept; i < kHiwMaxTiles; ++i) g_hiw.tiles[i] = HiwTile{};
  g_hiw.tiles[kept] = tile;
  g_hiw.tile_count = kept + 1;
  ++g_hiw.grows;
  // The seeding blits copied colour only, so the stencil is rebuilt for the whole tile.
  rebuild_target_stencil_tiled(tile.fbo, w, h, 0, 0, w, h);
  std::printf("trelvan: GL high-resolution window x=[%d,%d) at %dx: %dx%d (%llu MiB; %d tile%s)\n",
              x0, x1, s, w, h,
              static_cast<unsigned long long>(hiw_tile_bytes(x1 - x0, s) >> 20),
              g_hiw.tile_count, plural(g_hiw.tile_count));
  return &g_hiw.tiles[kept];
}

HiwTile* hiw_ensure(int x0, int x1) {
  if (!g_gl.window_on || !g_gl.live) return nullptr;
  const int a = std::max(x0, 0), b = std::min(x1, 1024);
  if (a >= b) return nullptr;
  // Queued draws must reach the existing tiles and surfaces before those are read as seeds, or the
  // new tile would lack them.
  hiw_flush_queue();
  // Rounds outwards to the alignment: [330, 650) becomes [320, 704). The search for an existing
  // tile still uses the unrounded range, so a tile need not cover the padding.
  const int d = a / kHiwAlign * kHiwAlign;
  const int g = std::min((b + kHiwAlign - 1) / kHiwAlign * kHiwAlign, 1024);
  for (int i = 0; i < g_hiw.tile_count; ++i) {
    if (g_hiw.tiles[i].x_begin <= a && g_hiw.tiles[i].x_end >= b) return &g_hiw.tiles[i];
  }
  const int n = g_hiw.tile_count;
  int u0 = d, u1 = g, o0 = d, o1 = g, overlapping = 0;
  u32 all = 0, overlap_mask = 0;
  for (int i = 0; i < n; ++i) {
    const HiwTile& t = g_hiw.tiles[i];
    all |= 1u << i;
    u0 = std::min(u0, t.x_begin), u1 = std::max(u1, t.x_end);
    if (t.x_begin < g && t.x_end > d) {
      overlap_mask |= 1u << i;
      ++overlapping;
      o0 = std::min(o0, t.x_begin), o1 = std::max(o1, t.x_end);
    }
  }
  // Tries the widest merge first. With tiles [0, 320) and [640, 960) and a request for [256, 512),
  // it asks for [0, 960) replacing both, then [0, 512) replacing the first, then [256, 512) beside
  // both. The middle step is skipped when it would repeat one of the others.
  HiwTile* tile = hiw_alloc_tile(u0, u1, all);
  if (!tile && overlapping > 0 && overlapping < n) tile = hiw_alloc_tile(o0, o1, overlap_mask);
  if (!tile && n > 0) tile = hiw_alloc_tile(d, g, 0);
  if (tile) return tile;
  if (first_warning()) {
    std::printf("trelvan: GL high-resolution window [%d,%d) at %dx does not fit beside %d tile%s "
                "(GPU limit %d, %llu MiB budget); that display presents at 1x\n",
                d, g, g_gl.scale, n, plural(n), g_gl.max_dim,
                static_cast<unsigned long long>(g_gl.budget >> 20));
  }
  return nullptr;
}

HiwCommand* hiw_enqueue(int kind, const float* vertices, int count, int floats) {
  if (count < 0 || floats < 0) return nullptr;
  const u64 n = static_cast<u64>(count) * static_cast<u64>(floats);
  // Both arrays are grown before the length changes, so a refusal leaves the queued commands as
  // they were.
  if (!grow_commands() || !grow_pool(n)) return nullptr;
  HiwCommand& c = g_hiw.commands[g_hiw.length++];
  c = HiwCommand{};
  c.kind = static_cast<u8>(kind);
  c.offset = g_hiw.pool_used;
  c.count = count;
  if (n) std::memcpy(g_hiw.pool + g_hiw.pool_used, vertices, sizeof(float) * n);
  g_hiw.pool_used += n;
  // Mask state and draw area are saved per command because they may have changed by the time the
  // queue is replayed.
  c.mask_check = g_gl.mask_check;
  c.left = g_gl.draw_left, c.top = g_gl.draw_top;
  c.right = g_gl.draw_right, c.bottom = g_gl.draw_bottom;
  c.wide_xscale = 1.0f;
  ++g_hiw.enqueues;
  return &c;
}

int hiw_enqueue_geo(const float* vertices, int count, int semi, int mask_set, int mirror,
                    int backdrop_class) {
  // The target is taken (and a stretched draw counted) only once the queue
  // holds the batch: a refused batch is mirrored, and counted, by its caller.
  const bool wide = mirror && gl_renderer_get_ws_ablate() == 0 && g_gl.wide_target_fbo != 0;
  if (!wide && !hiw_draw_area_meets_tile()) return 0;
  HiwCommand* c = hiw_enqueue(kHiwUntextured, vertices, count, kGlFlatFloats);
  if (!c) {
    // The caller now draws the native-wide copy itself, so earlier queued draws have to be
    // replayed first to keep their order.
    hiw_flush_queue();
    return 0;
  }
  c->semi = static_cast<s8>(semi);
  c->mask_set = mask_set != 0;
  if (!wide) return 0;
  c->wide_fbo = wide_mirror_target(backdrop_class, count / 3, &c->wide_xoff, &c->wide_xscale, &c->wide_xcenter);
  return 1;
}

void hiw_flush_queue(void) {
  if (g_hiw.length == 0) return;
  // With no active tile or no live context nothing is drawn, but the queue is still emptied.
  if (hiw_active() && g_gl.live) {
    ++g_hiw.flushes;
    for (int i = 0; i < g_hiw.tile_count; ++i) replay_into_tile(g_hiw.tiles[i]);
    replay_native_wide();
    // Points the geometry programs back at the full 1024-column surface, whose half width is 512.
    set_geometry_target(g_gl.shift_full, 0.0f, 512.0f);
    gl_restore_common_state();
  }
  // Only the counts are reset; the buffers keep their capacity for the next batches.
  g_hiw.length = 0;
  g_hiw.pool_used = 0;
}

void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b) {
  if (w < 1 || h < 1 || !hiw_active()) return;
  // Draws queued before the clear must land under it; replayed later, they would paint over the
  // cleared area.
  hiw_flush_queue();
  const int s = g_gl.scale;
  for (int i = 0; i < g_hiw.tile_count; ++i) {
    const HiwTile& t = g_hiw.tiles[i];
    const int lo = std::max(x, t.x_begin), hi = std::min(x + w, t.x_end);
    if (lo >= hi) continue;
    bind_tile(t);
    glScissor((lo - t.x_begin) * s, y * s, (hi - lo) * s, h * s);
    glClearColor(r, g, b, 0.0f);
    glClearStencil(0);
    // glClear obeys the stencil write mask, so a mask left by an earlier draw could keep old bits.
    glStencilMask(0xFF);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  }
}

void hiw_reset(void) {
  std::free(g_hiw.commands);
  std::free(g_hiw.pool);
  g_hiw = HiwState{};
}

void hiw_release(bool with_context) {
  if (with_context) {
    // The GL names must be deleted before hiw_reset, which forgets them.
    for (int i = 0; i < g_hiw.tile_count; ++i) delete_tile(g_hiw.tiles[i]);
  }
  hiw_reset();
}
