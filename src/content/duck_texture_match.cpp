// Upload tracking and draw matching of the XXH3-keyed texture pack: which
// uploads still hold what the GPU uploaded, the rectangle-hash cache, the memo
// of whole answers, and the search for the entry a textured draw samples.
// Main thread only.
#include <algorithm>
#include <cstdio>
#include <new>

#include "content/duck_texture_pack.h"

namespace {

constexpr u32 VRAM_WIDTH = 1024;
constexpr u32 VRAM_HEIGHT = 512;

// Half-open rectangles: touching edges do not overlap.
bool overlaps(u32 ax, u32 ay, u32 aw, u32 ah, const Rect& b) {
  return ax < b.x + b.w && b.x < ax + aw && ay < b.y + b.h && b.y < ay + ah;
}

bool contains(u64 ax, u64 ay, u64 aw, u64 ah, const Rect& b) {
  return ax <= b.x && ay <= b.y && u64(b.x) + b.w <= ax + aw && u64(b.y) + b.h <= ay + ah;
}

template <typename T>
void push_bounded(std::deque<T>* items, size_t capacity, const T& item) {
  if (items->size() >= capacity) items->pop_front();
  items->push_back(item);
}

bool memo_stale(const DuckTexturePack::Memo& memo, const Rect& piece) {
  const HdTextureDrawQuery& q = memo.query;
  const DuckTextureFormatInfo& f = g_duck_texture_formats[q.depth];
  if (overlaps(q.page_x, q.page_y, f.page_width, 256, piece)) return true;
  if (q.depth == DUCK_FORMAT_C16 || q.clut_x >= VRAM_WIDTH) return false;
  const u32 width = std::min(f.palette_entries, VRAM_WIDTH - q.clut_x);
  return overlaps(q.clut_x, q.clut_y, width, 1, piece);
}

void invalidate_piece(DuckTexturePack* pack, const Rect& piece) {
  const size_t before = pack->uploads.size();
  pack->uploads.erase(std::remove_if(pack->uploads.begin(), pack->uploads.end(),
                                     [&](const DuckTexturePack::Upload& u) { return overlaps(u.x, u.y, u.w, u.h, piece); }),
                      pack->uploads.end());
  pack->rect_hashes.erase(
      std::remove_if(pack->rect_hashes.begin(), pack->rect_hashes.end(),
                     [&](const DuckTexturePack::RectHash& r) { return overlaps(r.x, r.y, r.w, r.h, piece); }),
      pack->rect_hashes.end());
  if (pack->uploads.size() != before) {
    pack->memos.clear();
    return;
  }
  pack->memos.erase(std::remove_if(pack->memos.begin(), pack->memos.end(),
                                   [&](const DuckTexturePack::Memo& m) { return memo_stale(m, piece); }),
                    pack->memos.end());
}

bool same_draw(const HdTextureDrawQuery& a, const HdTextureDrawQuery& b) {
  return a.vram == b.vram && a.page_x == b.page_x && a.page_y == b.page_y && a.depth == b.depth &&
         a.clut_x == b.clut_x && a.clut_y == b.clut_y && a.u_min == b.u_min && a.u_max == b.u_max &&
         a.v_min == b.v_min && a.v_max == b.v_max;
}

// The best candidate so far: the lowest semi-transparency mismatch wins, and
// two at the same level (or one ambiguous entry) make the answer ambiguous.
// Only the set of candidates at the lowest level decides, never their order.
struct Search {
  const DuckTexturePack* pack;
  const HdTextureDrawQuery* query;
  u32 semi;
  u32 best = 0;  // entry index + 1, 0 for none
  s32 origin_u = 0, origin_v = 0;
  u32 best_mismatch = 2;
  bool conflict = false;

  void consider(u32 index, s32 ou, s32 ov) {
    const DuckTexturePack::Entry& e = pack->entries[index];
    const u32 mismatch = e.key.semi_transparent != semi ? 1 : 0;
    if (mismatch > best_mismatch) return;
    bool ok = false;
    const u64 hash = palette_hash(*query, e.key.palette_first, e.key.palette_last, &ok);
    if (!ok || hash != e.key.palette_hash) return;
    if (mismatch < best_mismatch) {
      best_mismatch = mismatch;
      conflict = e.ambiguous;
    } else {
      conflict = true;
    }
    best = index + 1;
    origin_u = ou;
    origin_v = ov;
  }
};

void page_budget_exceeded(DuckTexturePack* pack) {
  if (pack->page_budget_warned) return;
  note(pack, "page candidate geometry/hash budget exceeded");
  std::fputs("[texture-pack] page candidate geometry/hash budget exceeded; using native texture\n", stderr);
  pack->page_budget_warned = true;
}

const DuckTexturePack::RectHash* find_rect_hash(const DuckTexturePack* pack, const u16* vram, const Rect& r) {
  for (const DuckTexturePack::RectHash& c : pack->rect_hashes)
    if (c.vram == vram && c.x == r.x && c.y == r.y && c.w == r.w && c.h == r.h) return &c;
  return nullptr;
}

// Steps 4 to 6 of a match: the answer before it is memoised.
int search(DuckTexturePack* pack, const HdTextureDrawQuery& query, u32 semi, const Rect& r, DuckTextureMatch* out) {
  const u32 shift = g_duck_texture_formats[query.depth].shift;
  Search s{pack, &query, semi};
  const auto& uploads_by_hash = pack->upload_index[query.depth];
  if (!uploads_by_hash.empty()) {
    for (const DuckTexturePack::Upload& u : pack->uploads) {
      if (!contains(u.x, u.y, u.w, u.h, r)) continue;
      const auto found = uploads_by_hash.find(u.hash);
      if (found == uploads_by_hash.end()) continue;
      for (u32 index : found->second) {
        const DuckTextureKey& k = pack->entries[index].key;
        if (k.source_width != u.w || k.source_height != u.h) continue;
        if (!contains(u64(u.x) + (k.offset_x >> shift), u64(u.y) + k.offset_y, k.width >> shift, k.height, r)) continue;
        s.consider(index, s32((s64(u.x) - query.page_x) * (s64(1) << shift)) + k.offset_x,
                   s32(u.y) - s32(query.page_y) + k.offset_y);
      }
    }
  }
  u32 candidates = 0;
  u64 bytes = 0;
  for (const auto& item : pack->page_index[query.depth]) {
    const DuckTexturePack::PageGroup& g = item.second;
    const Rect gr{query.page_x + (g.offset_x >> shift), query.page_y + g.offset_y, g.width >> shift, g.height};
    if (!contains(gr.x, gr.y, gr.w, gr.h, r)) continue;
    const DuckTexturePack::RectHash* cached = find_rect_hash(pack, query.vram, gr);
    if (cached == nullptr) bytes += u64(gr.w) * gr.h * 2;
    ++candidates;
    if (candidates > DUCK_PAGE_CANDIDATE_LIMIT || bytes > DUCK_PAGE_HASH_BYTE_LIMIT) {
      page_budget_exceeded(pack);
      return -1;
    }
    const u64 hash = cached != nullptr ? cached->hash : cached_hash(pack, query, gr.x, gr.y, gr.w, gr.h);
    const auto found = g.by_hash.find(hash);
    if (found == g.by_hash.end()) continue;
    for (u32 index : found->second) s.consider(index, s32(g.offset_x), s32(g.offset_y));
  }
  if (s.best == 0) return 0;
  if (s.conflict) return 2;
  const DuckTexturePack::Entry& e = pack->entries[s.best - 1];
  *out = DuckTextureMatch{e.key, s.best, e.path.c_str(), s.origin_u, s.origin_v, e.key.width, e.key.height};
  return 1;
}

}  // namespace

bool query_rect(const HdTextureDrawQuery& q, Rect* out) {
  if (q.vram == nullptr || q.vram_halfwords < DUCK_VRAM_HALFWORDS || q.depth > DUCK_FORMAT_C16) return false;
  if (q.u_min > q.u_max || q.v_min > q.v_max) return false;
  if ((q.page_x & ~0x3C0u) != 0 || q.page_y > 256 || q.page_y % 256 != 0) return false;
  const DuckTextureFormatInfo& f = g_duck_texture_formats[q.depth];
  if (q.page_x + f.page_width > VRAM_WIDTH) return false;
  const Rect r{q.page_x + (u32(q.u_min) >> f.shift), u32(q.page_y) + q.v_min,
               (u32(q.u_max) >> f.shift) - (u32(q.u_min) >> f.shift) + 1, u32(q.v_max) - q.v_min + 1};
  if (r.w == 0 || r.h == 0 || r.x + r.w > VRAM_WIDTH || r.y + r.h > VRAM_HEIGHT) return false;
  *out = r;
  return true;
}

u64 cached_hash(DuckTexturePack* pack, const HdTextureDrawQuery& query, u32 x, u32 y, u32 w, u32 h) {
  if (const DuckTexturePack::RectHash* c = find_rect_hash(pack, query.vram, Rect{x, y, w, h})) return c->hash;
  const u64 hash = duck_texture_hash_rect(query.vram, query.vram_halfwords, x, y, w, h);
  push_bounded(&pack->rect_hashes, DUCK_RECT_HASH_CAPACITY, DuckTexturePack::RectHash{x, y, w, h, hash, query.vram});
  return hash;
}

void duck_texture_pack_invalidate(DuckTexturePack* pack, u32 x, u32 y, u32 w, u32 h) {
  if (pack == nullptr || w == 0 || h == 0) return;
  if (w > VRAM_WIDTH || h > VRAM_HEIGHT) {
    duck_texture_pack_reset_tracking(pack);
    return;
  }
  const u32 x0 = x & (VRAM_WIDTH - 1), y0 = y & (VRAM_HEIGHT - 1);
  const u32 w0 = std::min(w, VRAM_WIDTH - x0), h0 = std::min(h, VRAM_HEIGHT - y0);
  const Rect pieces[4] = {{x0, y0, w0, h0}, {0, y0, w - w0, h0}, {x0, 0, w0, h - h0}, {0, 0, w - w0, h - h0}};
  for (const Rect& piece : pieces)
    if (piece.w != 0 && piece.h != 0) invalidate_piece(pack, piece);
}

void duck_texture_pack_reset_tracking(DuckTexturePack* pack) {
  if (pack == nullptr) return;
  pack->uploads.clear();
  pack->rect_hashes.clear();
  pack->memos.clear();
}

int duck_texture_pack_copy_tracking(DuckTexturePack* dst, const DuckTexturePack* src) {
  if (dst == nullptr || src == nullptr) return 0;
  try {
    std::deque<DuckTexturePack::Upload> copy(src->uploads);
    dst->uploads.swap(copy);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  dst->rect_hashes.clear();
  dst->memos.clear();
  return 1;
}

int duck_texture_pack_track_upload(DuckTexturePack* pack, u32 x, u32 y, u32 w, u32 h, const u16* vram, u64 halfwords) {
  if (pack == nullptr) return 0;
  duck_texture_pack_invalidate(pack, x, y, w, h);
  if (vram == nullptr || halfwords < DUCK_VRAM_HALFWORDS || w == 0 || h == 0) return 0;
  // A wrapping upload was forgotten above but is not tracked.
  if (x > VRAM_WIDTH || w > VRAM_WIDTH - x || y > VRAM_HEIGHT || h > VRAM_HEIGHT - y) return 0;
  try {
    push_bounded(&pack->uploads, DUCK_UPLOAD_CAPACITY,
                 DuckTexturePack::Upload{x, y, w, h, duck_texture_hash_rect(vram, halfwords, x, y, w, h)});
  } catch (const std::bad_alloc&) {
    return 0;
  }
  pack->memos.clear();
  return 1;
}

int duck_texture_pack_match_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi,
                                 DuckTextureMatch* out) {
  if (out == nullptr) return -1;
  *out = DuckTextureMatch{};
  if (pack == nullptr || query == nullptr) return -1;
  Rect r;
  if (!query_rect(*query, &r)) return 0;
  const u32 s = semi != 0 ? 1 : 0;
  for (const DuckTexturePack::Memo& m : pack->memos) {
    if (m.semi == s && same_draw(m.query, *query)) {
      *out = m.match;
      return m.result;
    }
  }
  try {
    const int result = search(pack, *query, s, r, out);
    push_bounded(&pack->memos, DUCK_MEMO_CAPACITY, DuckTexturePack::Memo{*query, s, result, *out});
    return result;
  } catch (const std::bad_alloc&) {
    *out = DuckTextureMatch{};
    return -1;
  }
}

int duck_texture_pack_match(DuckTexturePack* pack, const HdTextureDrawQuery* query, DuckTextureMatch* out) {
  return duck_texture_pack_match_draw(pack, query, 0, out);
}
