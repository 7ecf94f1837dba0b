// Replacement images leased to the OpenGL renderer, one per textured draw:
// the draw is dumped when dumping is on, matched against the session's pack
// and, once the pack's worker has decoded the image, lent with where it lies
// in the draw's texel space. Alone in its file so tests can supply images.
#include <cstring>
#include <new>

#include "content/hd_texture_session.h"

namespace {

void free_lease(HdTextureLease* lease) {
  hd_texture_pixels_release(&lease->slots[0]);
  duck_texture_pixels_release(&lease->slots[1]);
  delete lease;
}

// The Hashes.ini pack: the image stands for the whole upload as it was made.
bool lease_hashes(HdTextureSession* s, const HdTextureDrawQuery& q, HdTextureLease* lease, GpuHdImage* image) {
  HdTextureMatch m;
  if (hd_texture_pack_match(s->hashes_pack, &q, &m) != 1) return false;
  ++s->matched_draws;
  hd_texture_pack_request_decode(s->hashes_pack, m.texture_crc, m.clut_crc);
  if (hd_texture_pack_acquire_decoded(s->hashes_pack, m.texture_crc, m.clut_crc, &lease->slots[0]) != 1) return false;
  const int per_halfword = 4 >> q.depth;
  image->src_w = per_halfword * m.upload_width;
  image->src_h = m.upload_height;
  image->src_x = q.u_min / per_halfword * per_halfword - per_halfword * m.offset_x;
  image->src_y = q.v_min - m.offset_y;
  image->key0 = u64(m.texture_crc) << 32 | m.clut_crc;
  image->mode = 1;
  return true;
}

// The XXH3-keyed pack: the image stands for the matched entry's region.
bool lease_duck(HdTextureSession* s, const HdTextureDrawQuery& q, int semi, HdTextureLease* lease,
                GpuHdImage* image) {
  DuckTextureMatch m;
  if (duck_texture_pack_match_draw(s->duck_pack, &q, semi, &m) != 1) return false;
  ++s->matched_draws;
  duck_texture_pack_request_decode(s->duck_pack, m.id);
  if (duck_texture_pack_acquire_decoded(s->duck_pack, m.id, &lease->slots[1]) != 1) return false;
  image->src_x = m.origin_u;
  image->src_y = m.origin_v;
  image->src_w = m.extent_u;
  image->src_h = m.extent_v;
  image->key0 = m.id;
  image->mode = m.key.semi_transparent ? 3 : 2;
  return true;
}

}  // namespace

int gpu_hd_textures_acquire_draw(u16 texpage, u16 clut_x, u16 clut_y, const int* limits, u32 texture_window, int semi,
                                 GpuHdImage* image) {
  if (!image) return 0;
  std::memset(image, 0, sizeof(*image));
  HdTextureSession* s = g_hd_session;
  if (!s) return 0;
  ++s->draw_queries;
  HdTextureDrawQuery q;
  if (!hd_session_query(texpage, clut_x, clut_y, limits, texture_window, &q)) return 0;
  hd_session_dump(s, q, semi);
  if (!s->replacements) return 0;
  HdTextureLease* lease = new (std::nothrow) HdTextureLease{};
  if (!lease) return 0;
  const bool leased = s->hashes_pack ? lease_hashes(s, q, lease, image) : lease_duck(s, q, semi, lease, image);
  const HdTexturePixels& px = lease->slots[s->hashes_pack ? 0 : 1];
  if (!leased || !px.pixels) {
    free_lease(lease);
    std::memset(image, 0, sizeof(*image));
    return 0;
  }
  image->pixels = px.pixels;
  image->width = int(px.width);
  image->height = int(px.height);
  image->row_bytes = int(px.stride);
  image->key1 = g_hd_generation;
  image->lease = lease;
  ++s->ready_draws;
  return 1;
}

void gpu_hd_textures_release_image(GpuHdImage* image) {
  if (!image) return;
  if (image->lease) free_lease(static_cast<HdTextureLease*>(image->lease));
  std::memset(image, 0, sizeof(*image));
}

void gpu_hd_textures_note_applied(void) {
  if (g_hd_session) ++g_hd_session->applied_draws;
}
