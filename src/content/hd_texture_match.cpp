// Matching one textured draw against the tracked uploads and the replacement
// table: the draw's sampled VRAM must lie wholly inside the live pixels of one
// upload whose CRC, with the draw's palette CRC, names a replacement. Runs on
// the main thread for every textured draw, so it reuses the pack's scratch
// lists and allocates nothing once they have grown.
#include <cstring>

#include "content/hd_texture_pack.h"

namespace {

constexpr u32 kTexelMax = 255;

// The inclusive texel ranges of one axis: two when the range wraps past 255.
u32 texel_ranges(u8 lo, u8 hi, u32 (*ranges)[2]) {
  if (hi < lo) {
    ranges[0][0] = lo, ranges[0][1] = kTexelMax;
    ranges[1][0] = 0, ranges[1][1] = hi;
    return 2;
  }
  ranges[0][0] = lo, ranges[0][1] = hi;
  return 1;
}

u32 texel_shift(u8 depth) { return depth == 0 ? 2 : depth == 1 ? 1 : 0; }

// True when the upload's live fragments cover every rectangle: each fragment
// in turn is cut out of what is left, and nothing may remain.
bool covers(HdTexturePack* pack, const Upload& upload) {
  std::vector<Fragment>& left = pack->scratch_left;
  std::vector<Fragment>& cut = pack->scratch_cut;
  for (const Rect& r : pack->scratch_rects) {
    left.assign(1, Fragment{r.x, r.y, r.w, r.h, 0, 0});
    for (const Fragment& f : upload.fragments) {
      cut.clear();
      const Rect hole{f.x, f.y, f.w, f.h};
      for (const Fragment& piece : left) subtract_fragment(piece, hole, &cut);
      left.swap(cut);
      if (left.empty()) break;
    }
    if (!left.empty()) return false;
  }
  return true;
}

}  // namespace

int hd_texture_pack_match(HdTexturePack* pack, const HdTextureDrawQuery* query, HdTextureMatch* out) {
  if (out) std::memset(out, 0, sizeof(*out));
  if (!pack || !query || query->depth > 2 || !query->vram || query->vram_halfwords < HD_VRAM_HALFWORDS) return -1;
  const HdTextureDrawQuery& q = *query;
  const u32 shift = texel_shift(q.depth);
  u32 us[2][2], vs[2][2];
  const u32 u_count = texel_ranges(q.u_min, q.u_max, us);
  const u32 v_count = texel_ranges(q.v_min, q.v_max, vs);
  std::vector<Rect>& rects = pack->scratch_rects;
  rects.clear();
  for (u32 vi = 0; vi < v_count; ++vi) {
    for (u32 ui = 0; ui < u_count; ++ui) {
      const u32 x = (us[ui][0] >> shift) + q.page_x;
      const u32 w = (us[ui][1] >> shift) - (us[ui][0] >> shift) + 1;
      Fragment pieces[HD_MAX_PIECES];
      const u32 n = physical_split(x, vs[vi][0] + q.page_y, w, vs[vi][1] - vs[vi][0] + 1, pieces);
      for (u32 i = 0; i < n; ++i) rects.push_back(Rect{pieces[i].x, pieces[i].y, pieces[i].w, pieces[i].h});
    }
  }
  if (rects.empty()) return -1;
  const u32 clut_crc = hd_texture_hash_clut(q.vram, q.vram_halfwords, q.clut_x, q.clut_y, q.depth);
  std::vector<u64>& candidates = pack->scratch_candidates;
  upload_index_collect(pack, rects, &candidates);
  const Upload* found = nullptr;
  const TableEntry* entry = nullptr;
  for (const u64 id : candidates) {
    const auto upload = pack->id_map.find(id);
    if (upload == pack->id_map.end()) continue;
    const auto row = pack->table.find((u64(upload->second->crc) << 32) | clut_crc);
    if (row == pack->table.end() || !covers(pack, *upload->second)) continue;
    // Either of two pack images could be the game's texture: use neither.
    if (row->second.is_ambiguous || found) return 2;
    found = upload->second;
    entry = &row->second;
  }
  if (!found) return 0;
  if (out) {
    const u32 hx = ((q.u_min >> shift) + q.page_x) & (HD_VRAM_WIDTH - 1);
    const u32 hy = (q.v_min + q.page_y) & (HD_VRAM_HEIGHT - 1);
    u32 offset_x = 0, offset_y = 0;
    for (const Fragment& f : found->fragments) {
      if (hx >= f.x && hx - f.x < f.w && hy >= f.y && hy - f.y < f.h) {
        offset_x = hx - f.x + f.src_x;
        offset_y = hy - f.y + f.src_y;
        break;
      }
    }
    *out = HdTextureMatch{entry->texture_crc, entry->clut_crc, entry->path.c_str(), entry->ini_value.c_str(),
                          found->id, found->width, found->height, u16(offset_x), u16(offset_y)};
  }
  return 1;
}

int hd_texture_pack_match_draw(HdTexturePack* pack, u32 texpage, u16 clut_x, u16 clut_y, u8 u_min, u8 u_max,
                               u8 v_min, u8 v_max, const u16* vram, size_t vram_halfwords, HdTextureMatch* out) {
  const u8 depth = u8((texpage >> 7) & 3);
  if (depth == 3) {
    if (out) std::memset(out, 0, sizeof(*out));
    return -1;
  }
  HdTextureDrawQuery query{};
  query.page_x = u16((texpage & 0xF) * 64);
  query.page_y = u16((texpage & 0x10) ? 256 : 0);
  query.depth = depth;
  query.u_min = u_min;
  query.u_max = u_max;
  query.v_min = v_min;
  query.v_max = v_max;
  query.clut_x = clut_x;
  query.clut_y = clut_y;
  query.vram = vram;
  query.vram_halfwords = vram_halfwords;
  return hd_texture_pack_match(pack, &query, out);
}
