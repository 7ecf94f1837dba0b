// Upload tracking and draw matching of the XXH3-keyed texture pack: which
// uploads still hold what the GPU uploaded, the rectangle-hash cache, the memo
// of whole answers, and the search for the entry a textured draw samples.
// Main thread only.
#include <algorithm>
#include <cstdio>
#include <new>

#include "content/duck_texture_pack.h"

namespace {

// Keeps a record of what VRAM still holds and answers from it which pack entry a draw samples. A
// write reaches the tracking through invalidate or track, which drop the uploads, rectangle hashes
// and memos it overlaps. A draw is turned into a VRAM rectangle, looked up among the memos, and
// searched for only on a miss. Memos and rectangle hashes are recognised by position and VRAM
// pointer, not by content, so a write must be reported before the next match. The filters and cell
// counts mirror the lists beside them and must change in step with them.
constexpr u32 VRAM_WIDTH = 1024;
constexpr u32 VRAM_HEIGHT = 512;

// Half-open rectangles: touching edges do not overlap.
bool overlaps(u32 ax, u32 ay, u32 aw, u32 ah, const Rect& b) {
  return ax < b.x + b.w && b.x < ax + aw && ay < b.y + b.h && b.y < ay + ah;
}

// Shared edges count as contained. The arguments and sums are 64-bit, so large key offsets cannot
// wrap round and seem to fit.
bool contains(u64 ax, u64 ay, u64 aw, u64 ah, const Rect& b) {
  return ax <= b.x && ay <= b.y && u64(b.x) + b.w <= ax + aw && u64(b.y) + b.h <= ay + ah;
}

// The fields a memo is looked up by (all but vram_halfwords, with semi), in
// two words; padding bytes of the query play no part.
void pack_draw(const HdTextureDrawQuery& q, u32 semi, u64 out[2]) {
  // Two draws compare equal only if each field stays inside its own bits, which leave 16 for each
  // page and palette coordinate and 8 for each texel bound.
  out[0] = u64(q.page_x) | u64(q.page_y) << 16 | u64(q.depth) << 32 | u64(q.u_min) << 40 | u64(q.u_max) << 48 |
           u64(q.v_min) << 56;
  out[1] = u64(q.v_max) | u64(q.clut_x) << 8 | u64(q.clut_y) << 24 | u64(semi) << 40;
}

u16& memo_slot(DuckTexturePack* pack, const u64 packed[2], const u16* vram) {
  // The VRAM pointer is mixed in because the packed words leave it out. The slot is returned by
  // reference so that callers can both test it and count in it.
  const u64 mixed = ((packed[0] * 0xFF51AFD7ED558CCDull) ^ packed[1] ^ u64(reinterpret_cast<uintptr_t>(vram))) *
                    0x9E3779B97F4A7C15ull;
  return pack->memo_filter[mixed >> (64 - DUCK_MEMO_FILTER_BITS)];
}

void clear_memos(DuckTexturePack* pack) {
  pack->memos.clear();
  pack->memo_filter.fill(0);
}

// Memoises one answer; when full the oldest goes first.
void push_memo(DuckTexturePack* pack, const DuckTexturePack::Memo& memo) {
  if (pack->memos.size() >= DUCK_MEMO_CAPACITY) {
    // This refers into the list, so its slot must be counted down before the pop.
    const DuckTexturePack::Memo& oldest = pack->memos.front();
    --memo_slot(pack, oldest.packed, oldest.query.vram);
    pack->memos.pop_front();
  }
  pack->memos.push_back(memo);
  // Counted only after the push, so a push that throws leaves no count behind.
  ++memo_slot(pack, memo.packed, memo.query.vram);
}

// Unique while each value is below 65536, which VRAM coordinates are. For example x 64, y 0, w 64,
// h 256 gives 0x0100004000000040.
u64 pack_rect(const Rect& r) { return u64(r.x) | u64(r.y) << 16 | u64(r.w) << 32 | u64(r.h) << 48; }

// The two filter slots of (rectangle, vram): the top bits of one mix and the
// bits below them. A rectangle is cached only if both count it, so with the
// list full a miss still scans it about once in seventy look-ups rather than
// once in sixteen.
struct FilterSlots {
  size_t first, second;
};

FilterSlots filter_slots(u64 packed, const u16* vram) {
  const u64 mixed = (packed ^ u64(reinterpret_cast<uintptr_t>(vram))) * 0x9E3779B97F4A7C15ull;
  // With 12 bits a table, the first slot is bits 52 to 63 of the mix and the second bits 40 to 51,
  // each within 0 to 4095.
  return FilterSlots{size_t(mixed >> (64 - DUCK_RECT_FILTER_BITS)),
                     size_t(mixed >> (64 - 2 * DUCK_RECT_FILTER_BITS)) & (DUCK_RECT_FILTER_SLOTS - 1)};
}

void filter_count(DuckTexturePack* pack, u64 packed, const u16* vram, int delta) {
  const FilterSlots f = filter_slots(packed, vram);
  // Both tables must move by the same delta for the same rectangle, or a later removal would leave
  // a slot wrong. A count is bounded by the list's 256 places, so it fits 16 bits.
  pack->rect_filter[f.first] = u16(pack->rect_filter[f.first] + delta);
  pack->rect_filter_second[f.second] = u16(pack->rect_filter_second[f.second] + delta);
}

bool filter_maybe(const DuckTexturePack* pack, u64 packed, const u16* vram) {
  const FilterSlots f = filter_slots(packed, vram);
  // A false answer is certain, while a true one may come from other rectangles sharing both slots,
  // so the caller still has to scan.
  return pack->rect_filter[f.first] != 0 && pack->rect_filter_second[f.second] != 0;
}

void clear_rect_hashes(DuckTexturePack* pack) {
  pack->rect_hashes.clear();
  pack->rect_filter.fill(0);
  pack->rect_filter_second.fill(0);
}

constexpr u32 CELL_COLUMNS = VRAM_WIDTH >> DUCK_UPLOAD_CELL_SHIFT;

// Calls f(cell index) for every cell the rectangle (inside VRAM) touches.
template <typename F>
void for_cells(u32 x, u32 y, u32 w, u32 h, F f) {
  // The last column is x + w - 1, so w and h must not be zero or the subtraction can wrap. For x
  // 30 and w 4 the columns run from 30 >> 5 = 0 to 33 >> 5 = 1.
  const u32 c0 = x >> DUCK_UPLOAD_CELL_SHIFT, c1 = (x + w - 1) >> DUCK_UPLOAD_CELL_SHIFT;
  const u32 r0 = y >> DUCK_UPLOAD_CELL_SHIFT, r1 = (y + h - 1) >> DUCK_UPLOAD_CELL_SHIFT;
  for (u32 r = r0; r <= r1; ++r)
    for (u32 c = c0; c <= c1; ++c) f(r * CELL_COLUMNS + c);
}

using Cells = std::array<u16, DUCK_UPLOAD_CELLS>;

void count_cells(Cells* cells, const DuckTexturePack::Upload& u, int delta) {
  // An upload adds one to each cell it touches, and must be taken out with the same rectangle. The
  // upload capacity of 8192 keeps a count within 16 bits.
  for_cells(u.x, u.y, u.w, u.h, [&](u32 cell) { (*cells)[cell] = u16((*cells)[cell] + delta); });
}

// A non-empty cell shows only that some upload touches that cell, not that it overlaps the
// rectangle.
bool cells_empty(const DuckTexturePack* pack, const Rect& r) {
  bool empty = true;
  for_cells(r.x, r.y, r.w, r.h, [&](u32 cell) { empty = empty && pack->upload_cells[cell] == 0; });
  return empty;
}

bool hash_indexed(const DuckTexturePack* pack, u64 hash) {
  // All formats are tried, because an upload does not say in which format a draw will later read
  // it.
  for (const auto& index : pack->upload_index)
    if (index.count(hash) != 0) return true;
  return false;
}

// Forgets the oldest upload with what is derived from it.
void drop_oldest_upload(DuckTexturePack* pack) {
  const DuckTexturePack::Upload& oldest = pack->uploads.front();
  // Both lists keep insertion order, so an indexed oldest upload is at the front of both. This
  // must precede the pop below, which ends the reference.
  if (oldest.indexed) pack->indexed_uploads.pop_front();
  count_cells(&pack->upload_cells, oldest, -1);
  pack->uploads.pop_front();
}

bool memo_stale(const DuckTexturePack::Memo& memo, const Rect& piece) {
  const HdTextureDrawQuery& q = memo.query;
  const DuckTextureFormatInfo& f = g_duck_texture_formats[q.depth];
  // The whole page is tested, not just the sampled rectangle, because the answer may rest on
  // hashes of page groups that reach beyond it.
  if (overlaps(q.page_x, q.page_y, f.page_width, 256, piece)) return true;
  // The direct format reads no palette. The test of clut_x also keeps the subtraction below from
  // wrapping.
  if (q.depth == DUCK_FORMAT_C16 || q.clut_x >= VRAM_WIDTH) return false;
  // A palette is cut at the right edge of VRAM: at clut_x 1000 at most 24 words are left to test.
  const u32 width = std::min(f.palette_entries, VRAM_WIDTH - q.clut_x);
  return overlaps(q.clut_x, q.clut_y, width, 1, piece);
}

void invalidate_piece(DuckTexturePack* pack, const Rect& piece) {
  const size_t before = pack->uploads.size();
  if (!cells_empty(pack, piece)) {
    auto stale = [&](const DuckTexturePack::Upload& u) { return overlaps(u.x, u.y, u.w, u.h, piece); };
    // The cells are counted down before the erase, since remove_if moves elements and the removed
    // ones can no longer be read afterwards.
    for (const DuckTexturePack::Upload& u : pack->uploads)
      if (stale(u)) count_cells(&pack->upload_cells, u, -1);
    pack->uploads.erase(std::remove_if(pack->uploads.begin(), pack->uploads.end(), stale), pack->uploads.end());
    // The same predicate is used on both lists, so the indexed list stays the ordered subset of
    // the uploads.
    pack->indexed_uploads.erase(
        std::remove_if(pack->indexed_uploads.begin(), pack->indexed_uploads.end(), stale),
        pack->indexed_uploads.end());
  }
  pack->rect_hashes.erase(std::remove_if(pack->rect_hashes.begin(), pack->rect_hashes.end(),
                                         [&](const DuckTexturePack::RectHash& r) {
                                           if (!overlaps(r.x, r.y, r.w, r.h, piece)) return false;
                                           // remove_if calls its predicate once for each element,
                                           // so counting down here happens exactly once for a
                                           // removed hash.
                                           filter_count(pack, r.packed, r.vram, -1);
                                           return true;
                                         }),
                          pack->rect_hashes.end());
  if (pack->uploads.size() != before) {
    // A memo does not record which upload it came from. An upload may reach outside the draw's
    // page, so a write that misses the page can still remove the upload behind an answer, and
    // every memo has to go.
    clear_memos(pack);
    return;
  }
  pack->memos.erase(std::remove_if(pack->memos.begin(), pack->memos.end(),
                                   [&](const DuckTexturePack::Memo& m) {
                                     if (!memo_stale(m, piece)) return false;
                                     --memo_slot(pack, m.packed, m.query.vram);
                                     return true;
                                   }),
                    pack->memos.end());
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
  // Above both possible levels, 0 and 1, so the first candidate whose palette fits is taken.
  u32 best_mismatch = 2;
  bool conflict = false;

  void consider(u32 index, s32 ou, s32 ov) {
    const DuckTexturePack::Entry& e = pack->entries[index];
    const u32 mismatch = e.key.semi_transparent != semi ? 1 : 0;
    // Tested before the palette is hashed, which spares that work for a candidate that could not
    // win.
    if (mismatch > best_mismatch) return;
    bool ok = false;
    const u64 hash = palette_hash(*query, e.key.palette_first, e.key.palette_last, &ok);
    if (!ok || hash != e.key.palette_hash) return;
    if (mismatch < best_mismatch) {
      best_mismatch = mismatch;
      // Assigned rather than combined, so a better level forgets a conflict at a worse one. Two
      // entries at level 1 set the conflict, and a single unambiguous entry at level 0 then clears
      // it and wins.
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
  // Reported once per pack, though later draws may exceed the budget again.
  if (pack->page_budget_warned) return;
  note(pack, "page candidate geometry/hash budget exceeded");
  std::fputs("[texture-pack] page candidate geometry/hash budget exceeded; using native texture\n", stderr);
  pack->page_budget_warned = true;
}

const DuckTexturePack::RectHash* find_rect_hash(DuckTexturePack* pack, const u16* vram, const Rect& r) {
  const u64 packed = pack_rect(r);
  // Most misses should end here without touching the list. The pointer returned on a hit is good
  // only until that element is removed.
  if (!filter_maybe(pack, packed, vram)) return nullptr;
  for (const DuckTexturePack::RectHash& c : pack->rect_hashes)
    if (c.packed == packed && c.vram == vram) return &c;
  return nullptr;
}

// Hashes a rectangle known not to be cached and caches it.
u64 store_rect_hash(DuckTexturePack* pack, const HdTextureDrawQuery& query, const Rect& r) {
  const u64 hash = duck_texture_hash_rect(query.vram, query.vram_halfwords, r.x, r.y, r.w, r.h);
  const u64 packed = pack_rect(r);
  // The caller must have missed in find_rect_hash first, since a second copy would only take up
  // another place in the list.
  if (pack->rect_hashes.size() >= DUCK_RECT_HASH_CAPACITY) {
    const DuckTexturePack::RectHash& oldest = pack->rect_hashes.front();
    filter_count(pack, oldest.packed, oldest.vram, -1);
    pack->rect_hashes.pop_front();
  }
  pack->rect_hashes.push_back(DuckTexturePack::RectHash{r.x, r.y, r.w, r.h, hash, query.vram, packed});
  filter_count(pack, packed, query.vram, 1);
  return hash;
}

// The search of a match (the uploads, then the page groups around the
// rectangle): the answer before it is memoised.
int search(DuckTexturePack* pack, const HdTextureDrawQuery& query, u32 semi, const Rect& r, DuckTextureMatch* out) {
  // Turns texels into halfwords: with a shift of 2, an offset of 64 texels is 16 halfwords.
  const u32 shift = g_duck_texture_formats[query.depth].shift;
  Search s{pack, &query, semi};
  const auto& uploads_by_hash = pack->upload_index[query.depth];
  if (!uploads_by_hash.empty()) {
    // Tracked uploads do not overlap, as tracking one first drops those it touches, so at most one
    // of them contains the rectangle.
    for (const DuckTexturePack::Upload& u : pack->indexed_uploads) {
      if (!contains(u.x, u.y, u.w, u.h, r)) continue;
      const auto found = uploads_by_hash.find(u.hash);
      // An indexed upload may be named only by entries of another format, so this look-up can
      // fail.
      if (found == uploads_by_hash.end()) continue;
      for (u32 index : found->second) {
        const DuckTextureKey& k = pack->entries[index].key;
        if (k.source_width != u.w || k.source_height != u.h) continue;
        // The region the entry replaces must hold the whole sampled rectangle, not merely the
        // upload around it.
        if (!contains(u64(u.x) + (k.offset_x >> shift), u64(u.y) + k.offset_y, k.width >> shift, k.height, r)) continue;
        // Signed, because an upload may start left of or above the page. With u.x 320, page_x 384,
        // shift 2 and offset 0 the origin is -64 * 4 = -256 texels.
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
    // Only groups that must be hashed now cost bytes. A group of 64 by 256 halfwords costs 32768,
    // so 128 uncached ones just reach the limit and another exceeds it.
    if (cached == nullptr) bytes += u64(gr.w) * gr.h * 2;
    ++candidates;
    if (candidates > DUCK_PAGE_CANDIDATE_LIMIT || bytes > DUCK_PAGE_HASH_BYTE_LIMIT) {
      page_budget_exceeded(pack);
      // Whatever was found so far is dropped, since the groups left unread could still hold a
      // better or conflicting candidate. The caller memoises this result too.
      return -1;
    }
    const u64 hash = cached != nullptr ? cached->hash : store_rect_hash(pack, query, gr);
    const auto found = g.by_hash.find(hash);
    if (found == g.by_hash.end()) continue;
    for (u32 index : found->second) s.consider(index, s32(g.offset_x), s32(g.offset_y));
  }
  if (s.best == 0) return 0;
  // An ambiguous answer leaves the output as the caller cleared it.
  if (s.conflict) return 2;
  // The match borrows the path text from the entry, so it must not outlive the pack.
  const DuckTexturePack::Entry& e = pack->entries[s.best - 1];
  *out = DuckTextureMatch{e.key, s.best, e.path.c_str(), s.origin_u, s.origin_v, e.key.width, e.key.height};
  return 1;
}

}  // namespace

bool duck_texture_query_rect(const HdTextureDrawQuery& q, Rect* out) {
  if (q.vram == nullptr || q.vram_halfwords < DUCK_VRAM_HALFWORDS || q.depth > DUCK_FORMAT_C16) return false;
  if (q.u_min > q.u_max || q.v_min > q.v_max) return false;
  // The page must start at a multiple of 64 from 0 to 960, and at row 0 or 256.
  if ((q.page_x & ~0x3C0u) != 0 || q.page_y > 256 || q.page_y % 256 != 0) return false;
  const DuckTextureFormatInfo& f = g_duck_texture_formats[q.depth];
  if (q.page_x + f.page_width > VRAM_WIDTH) return false;
  // Bounds are inclusive and are shifted before subtracting, so partly used halfwords count. With
  // shift 2, u 5 to 10 covers halfwords 1 to 2, a width of 2.
  const Rect r{q.page_x + (u32(q.u_min) >> f.shift), u32(q.page_y) + q.v_min,
               (u32(q.u_max) >> f.shift) - (u32(q.u_min) >> f.shift) + 1, u32(q.v_max) - q.v_min + 1};
  if (r.w == 0 || r.h == 0 || r.x + r.w > VRAM_WIDTH || r.y + r.h > VRAM_HEIGHT) return false;
  *out = r;
  return true;
}

u64 duck_texture_cached_hash(DuckTexturePack* pack, const HdTextureDrawQuery& query, u32 x, u32 y, u32 w, u32 h) {
  if (const DuckTexturePack::RectHash* c = find_rect_hash(pack, query.vram, Rect{x, y, w, h})) return c->hash;
  return store_rect_hash(pack, query, Rect{x, y, w, h});
}

void duck_texture_pack_invalidate(DuckTexturePack* pack, u32 x, u32 y, u32 w, u32 h) {
  if (pack == nullptr || w == 0 || h == 0) return;
  if (w > VRAM_WIDTH || h > VRAM_HEIGHT) {
    // A size beyond VRAM cannot be split into the four pieces below, so everything tracked is
    // forgotten.
    duck_texture_pack_reset_tracking(pack);
    return;
  }
  const u32 x0 = x & (VRAM_WIDTH - 1), y0 = y & (VRAM_HEIGHT - 1);
  const u32 w0 = std::min(w, VRAM_WIDTH - x0), h0 = std::min(h, VRAM_HEIGHT - y0);
  // A write past an edge continues at the opposite one. For x 1000, y 500, w 48, h 24 the pieces
  // are 24 by 12, at (1000, 500), (0, 500), (1000, 0) and (0, 0).
  const Rect pieces[4] = {{x0, y0, w0, h0}, {0, y0, w - w0, h0}, {x0, 0, w0, h - h0}, {0, 0, w - w0, h - h0}};
  for (const Rect& piece : pieces)
    if (piece.w != 0 && piece.h != 0) invalidate_piece(pack, piece);
}

void duck_texture_pack_reset_tracking(DuckTexturePack* pack) {
  if (pack == nullptr) return;
  pack->uploads.clear();
  pack->indexed_uploads.clear();
  pack->upload_cells.fill(0);
  clear_rect_hashes(pack);
  clear_memos(pack);
}

int duck_texture_pack_copy_tracking(DuckTexturePack* dst, const DuckTexturePack* src) {
  if (dst == nullptr || src == nullptr) return 0;
  // Built aside, so a failed copy leaves the destination as it was; the
  // destination's own index decides which uploads can match.
  std::deque<DuckTexturePack::Upload> uploads, indexed;
  Cells cells{};
  try {
    // Taken by value, since the indexed flag is set again for the destination.
    for (DuckTexturePack::Upload u : src->uploads) {
      u.indexed = hash_indexed(dst, u.hash);
      if (u.indexed) indexed.push_back(u);
      uploads.push_back(u);
      count_cells(&cells, u, 1);
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // Nothing from here on allocates, so the lists and the cells change together or not at all.
  dst->uploads.swap(uploads);
  dst->indexed_uploads.swap(indexed);
  dst->upload_cells = cells;
  clear_rect_hashes(dst);
  clear_memos(dst);
  return 1;
}

int duck_texture_pack_track_upload(DuckTexturePack* pack, u32 x, u32 y, u32 w, u32 h, const u16* vram, u64 halfwords) {
  if (pack == nullptr) return 0;
  // Comes before the checks, because VRAM has changed even if the upload cannot be tracked.
  duck_texture_pack_invalidate(pack, x, y, w, h);
  if (vram == nullptr || halfwords < DUCK_VRAM_HALFWORDS || w == 0 || h == 0) return 0;
  // A wrapping upload was forgotten above but is not tracked.
  if (x > VRAM_WIDTH || w > VRAM_WIDTH - x || y > VRAM_HEIGHT || h > VRAM_HEIGHT - y) return 0;
  try {
    if (pack->uploads.size() >= DUCK_UPLOAD_CAPACITY) drop_oldest_upload(pack);
    // The hash is read from vram now, so the upload's data must already be there.
    DuckTexturePack::Upload u{x, y, w, h, duck_texture_hash_rect(vram, halfwords, x, y, w, h), false};
    u.indexed = hash_indexed(pack, u.hash);
    pack->uploads.push_back(u);
    if (u.indexed) {
      try {
        pack->indexed_uploads.push_back(u);
      } catch (const std::bad_alloc&) {
        // Undone so that both lists still agree when the second push fails.
        pack->uploads.pop_back();
        throw;
      }
    }
    count_cells(&pack->upload_cells, u, 1);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // The new upload may match a draw memoised as having none, and an evicted one may have been
  // behind a memoised match.
  clear_memos(pack);
  return 1;
}

int duck_texture_pack_match_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi,
                                 DuckTextureMatch* out) {
  if (out == nullptr) return -1;
  *out = DuckTextureMatch{};
  if (pack == nullptr || query == nullptr) return -1;
  Rect r;
  // A query that cannot be answered returns 0 before anything is packed, so it takes no memo.
  if (!duck_texture_query_rect(*query, &r)) return 0;
  // Every non-zero value becomes 1, so equal draws share one memo and compare correctly with the
  // key's flag.
  const u32 s = semi != 0 ? 1 : 0;
  u64 packed[2];
  pack_draw(*query, s, packed);
  if (memo_slot(pack, packed, query->vram) != 0) {
    for (const DuckTexturePack::Memo& m : pack->memos) {
      if (m.packed[0] == packed[0] && m.packed[1] == packed[1] && m.query.vram == query->vram) {
        *out = m.match;
        return m.result;
      }
    }
  }
  try {
    const int result = search(pack, *query, s, r, out);
    // Misses, ambiguous answers and exceeded budgets are kept as well, which spares repeated draws
    // the same search.
    push_memo(pack, DuckTexturePack::Memo{*query, s, result, *out, {packed[0], packed[1]}});
    return result;
  } catch (const std::bad_alloc&) {
    *out = DuckTextureMatch{};
    return -1;
  }
}

int duck_texture_pack_match(DuckTexturePack* pack, const HdTextureDrawQuery* query, DuckTextureMatch* out) {
  return duck_texture_pack_match_draw(pack, query, 0, out);
}
