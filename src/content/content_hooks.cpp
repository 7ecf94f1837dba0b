// The GPU's side of the HD texture session: the VRAM it renders into, the
// switches it asks about, the uploads and writes it reports (both packs track
// them) and the textured draws it reports while only dumping.
#include <new>
#include <vector>

#include "content/hd_texture_session.h"

void gpu_hd_textures_set_vram(u16* vram) {
  g_hd_vram = vram;
  if (g_hd_session) hd_session_reset_tracking(g_hd_session);
}

int gpu_hd_textures_active(void) {
  return g_hd_session && (g_hd_session->replacements || g_hd_session->dump) ? 1 : 0;
}

int gpu_hd_textures_dump_enabled(void) { return g_hd_session && g_hd_session->dump ? 1 : 0; }

void gpu_hd_textures_invalidate(int x, int y, int w, int h) {
  HdTextureSession* s = g_hd_session;
  if (w < 1 || h < 1 || !s) return;
  if (w > int(HD_VRAM_WIDTH) || h > int(HD_VRAM_HEIGHT)) {
    hd_session_reset_tracking(s);
    return;
  }
  const u32 px = u32(x) & (HD_VRAM_WIDTH - 1), py = u32(y) & (HD_VRAM_HEIGHT - 1);
  hd_texture_pack_invalidate(s->hashes_pack, px, py, u32(w), u32(h));
  duck_texture_pack_invalidate(s->duck_pack, px, py, u32(w), u32(h));
}

// Called after the upload's pixels are in VRAM: both packs track what VRAM
// now holds, wrapped at its edges, not the caller's pixels.
void gpu_hd_textures_track_upload(int x, int y, int w, int h, const u16* pixels) {
  HdTextureSession* s = g_hd_session;
  if (h < 1 || h > int(HD_VRAM_HEIGHT) || w < 1 || w > int(HD_VRAM_WIDTH) || !pixels || !s || !g_hd_vram) return;
  if (w == int(HD_VRAM_WIDTH) && h == int(HD_VRAM_HEIGHT)) {
    hd_session_reset_tracking(s);
    return;
  }
  const u32 px = u32(x) & (HD_VRAM_WIDTH - 1), py = u32(y) & (HD_VRAM_HEIGHT - 1);
  if (s->hashes_pack) {
    std::vector<u16>& copy = s->upload_scratch;
    try {
      copy.resize(size_t(w) * size_t(h));
    } catch (const std::bad_alloc&) {
      hd_session_reset_tracking(s);
      return;
    }
    for (u32 row = 0; row < u32(h); ++row)
      for (u32 col = 0; col < u32(w); ++col)
        copy[size_t(row) * u32(w) + col] =
            g_hd_vram[size_t((py + row) & (HD_VRAM_HEIGHT - 1)) * HD_VRAM_WIDTH + ((px + col) & (HD_VRAM_WIDTH - 1))];
    hd_texture_pack_track_upload(s->hashes_pack, px, py, u32(w), u32(h), copy.data(), copy.size(), nullptr);
  }
  duck_texture_pack_track_upload(s->duck_pack, px, py, u32(w), u32(h), g_hd_vram, DUCK_VRAM_HALFWORDS);
}

// The dump-only path of renderers that do not ask for images.
void gpu_hd_textures_observe_draw(u16 texpage, u16 clut_x, u16 clut_y, const int rect[4], u32 texture_window,
                                  int semi_enabled) {
  HdTextureSession* s = g_hd_session;
  if (!s || !s->dump || s->dump_stopped) return;
  HdTextureDrawQuery q;
  if (!hd_session_query(texpage, clut_x, clut_y, rect, texture_window, &q)) return;
  ++s->draw_queries;
  hd_session_dump(s, q, semi_enabled);
}
