// Which parts of VRAM still hold the pixels of each upload the pack has seen.
// Later uploads, fills, copies and drawing cut the overwritten area out of
// older uploads; draws and invalidations find candidate uploads through 512
// cells of 32 x 32 halfwords instead of scanning them all.
#include "content/hd_texture_pack.h"

#include <algorithm>

namespace {

bool rect_empty(const Rect& r) { return r.w == 0 || r.h == 0; }

bool overlaps(u32 ax, u32 ay, u32 aw, u32 ah, const Rect& b) {
  return u64(ax) < u64(b.x) + b.w && u64(b.x) < u64(ax) + aw && u64(ay) < u64(b.y) + b.h &&
         u64(b.y) < u64(ay) + ah;
}

bool fragment_hits(const Fragment& f, const Rect& r) { return overlaps(f.x, f.y, f.w, f.h, r); }

// The smallest box holding box and r; an empty box becomes r.
void grow(Rect* box, const Rect& r) {
  if (rect_empty(*box)) {
    *box = r;
    return;
  }
  const u32 x0 = std::min(box->x, r.x), y0 = std::min(box->y, r.y);
  const u32 x1 = std::max(box->x + box->w, r.x + r.w), y1 = std::max(box->y + box->h, r.y + r.h);
  *box = Rect{x0, y0, x1 - x0, y1 - y0};
}

// The cells a non-empty rectangle touches, clamped to the grid.
struct CellSpan {
  u32 cx0, cx1, cy0, cy1;  // inclusive
};

CellSpan cell_span(const Rect& r) {
  const u32 last_x = u32(std::min<u64>(u64(r.x) + r.w - 1, 0xFFFFFFFFu));
  const u32 last_y = u32(std::min<u64>(u64(r.y) + r.h - 1, 0xFFFFFFFFu));
  return CellSpan{std::min(r.x >> HD_CELL_SHIFT, HD_CELLS_X - 1), std::min(last_x >> HD_CELL_SHIFT, HD_CELLS_X - 1),
                  std::min(r.y >> HD_CELL_SHIFT, HD_CELLS_Y - 1), std::min(last_y >> HD_CELL_SHIFT, HD_CELLS_Y - 1)};
}

// True when box r reaches an edge of the enclosing box.
bool on_edge(const Rect& r, const Rect& box) {
  return r.x == box.x || r.y == box.y || r.x + r.w == box.x + box.w || r.y + r.h == box.y + box.h;
}

// The pack's box again from the uploads left, after some disappeared.
void recompute_bounds(HdTexturePack* pack) {
  // Plain minima and maxima: every upload left has a non-empty box.
  u32 x0 = ~0u, y0 = ~0u, x1 = 0, y1 = 0;
  for (const auto& upload : pack->uploads) {
    const Rect& b = upload->bounds;
    x0 = std::min(x0, b.x);
    y0 = std::min(y0, b.y);
    x1 = std::max(x1, b.x + b.w);
    y1 = std::max(y1, b.y + b.h);
  }
  pack->bounds = pack->uploads.empty() ? Rect{} : Rect{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

u32 physical_split(u32 x, u32 y, u32 w, u32 h, Fragment* pieces) {
  if (w < 1 || w > HD_VRAM_WIDTH || h < 1 || h > HD_VRAM_HEIGHT) return 0;
  const u32 px = x & (HD_VRAM_WIDTH - 1), py = y & (HD_VRAM_HEIGHT - 1);
  const u32 w1 = std::min(w, HD_VRAM_WIDTH - px), h1 = std::min(h, HD_VRAM_HEIGHT - py);
  const u32 w2 = w - w1, h2 = h - h1;
  u32 n = 0;
  pieces[n++] = Fragment{px, py, w1, h1, 0, 0};
  if (w2 > 0) pieces[n++] = Fragment{0, py, w2, h1, w1, 0};
  if (h2 > 0) pieces[n++] = Fragment{px, 0, w1, h2, 0, h1};
  if (w2 > 0 && h2 > 0) pieces[n++] = Fragment{0, 0, w2, h2, w1, h1};
  return n;
}

namespace {

void collect(const HdTexturePack* pack, const Rect* rects, size_t count, std::vector<u64>* ids) {
  ids->clear();
  for (size_t i = 0; i < count; ++i) {
    const Rect& r = rects[i];
    if (rect_empty(r)) continue;
    const CellSpan span = cell_span(r);
    for (u32 cy = span.cy0; cy <= span.cy1; ++cy) {
      for (u32 cx = span.cx0; cx <= span.cx1; ++cx) {
        const std::vector<u64>& cell = pack->cells[upload_index_cell(cx, cy)];
        ids->insert(ids->end(), cell.begin(), cell.end());
      }
    }
  }
  std::sort(ids->begin(), ids->end());
  ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
}

void register_cells(HdTexturePack* pack, Upload* upload) {
  const CellSpan span = cell_span(upload->bounds);
  for (u32 cy = span.cy0; cy <= span.cy1; ++cy) {
    for (u32 cx = span.cx0; cx <= span.cx1; ++cx) {
      const u32 cell = upload_index_cell(cx, cy);
      pack->cells[cell].push_back(upload->id);
      upload->cells.push_back(u16(cell));
    }
  }
}

void unregister_cells(HdTexturePack* pack, Upload* upload) {
  for (const u16 cell : upload->cells) {
    std::vector<u64>& ids = pack->cells[cell];
    const auto it = std::find(ids.begin(), ids.end(), upload->id);
    if (it != ids.end()) ids.erase(it);
  }
  upload->cells.clear();
}

}  // namespace

std::vector<Fragment> physical_fragments(u32 x, u32 y, u32 w, u32 h) {
  Fragment pieces[HD_MAX_PIECES];
  const u32 n = physical_split(x, y, w, h, pieces);
  return std::vector<Fragment>(pieces, pieces + n);
}

std::vector<Rect> physical_rects(u32 x, u32 y, u32 w, u32 h) {
  std::vector<Rect> rects;
  for (const Fragment& f : physical_fragments(x, y, w, h)) rects.push_back(Rect{f.x, f.y, f.w, f.h});
  return rects;
}

void subtract_fragment(const Fragment& f, const Rect& r, std::vector<Fragment>* out) {
  if (!fragment_hits(f, r)) {
    out->push_back(f);
    return;
  }
  const u32 ix0 = std::max(f.x, r.x), ix1 = std::min(f.x + f.w, r.x + r.w);
  const u32 iy0 = std::max(f.y, r.y), iy1 = std::min(f.y + f.h, r.y + r.h);
  if (f.y < r.y) out->push_back(Fragment{f.x, f.y, f.w, r.y - f.y, f.src_x, f.src_y});
  if (iy1 < f.y + f.h) out->push_back(Fragment{f.x, iy1, f.w, f.y + f.h - iy1, f.src_x, f.src_y + (iy1 - f.y)});
  if (iy1 > iy0) {
    if (f.x < ix0) out->push_back(Fragment{f.x, iy0, ix0 - f.x, iy1 - iy0, f.src_x, f.src_y + (iy0 - f.y)});
    if (ix1 < f.x + f.w) {
      out->push_back(Fragment{ix1, iy0, f.x + f.w - ix1, iy1 - iy0, f.src_x + (ix1 - f.x), f.src_y + (iy0 - f.y)});
    }
  }
}

Rect fragment_bounds(const std::vector<Fragment>& fragments) {
  Rect box{};
  for (const Fragment& f : fragments) grow(&box, Rect{f.x, f.y, f.w, f.h});
  return box;
}

bool valid_fragment(const Fragment& f, u32 width, u32 height) {
  return f.w != 0 && f.h != 0 && f.x < HD_VRAM_WIDTH && f.y < HD_VRAM_HEIGHT && u64(f.x) + f.w <= HD_VRAM_WIDTH &&
         u64(f.y) + f.h <= HD_VRAM_HEIGHT && f.src_x < width && f.src_y < height && u64(f.src_x) + f.w <= width &&
         u64(f.src_y) + f.h <= height;
}

u32 upload_index_cell(u32 cx, u32 cy) { return cx + cy * HD_CELLS_X; }

void upload_index_clear(HdTexturePack* pack) {
  for (auto& cell : pack->cells) cell.clear();
  for (auto& upload : pack->uploads) upload->cells.clear();
  pack->id_map.clear();
}

void upload_index_add(HdTexturePack* pack, Upload* upload) {
  if (upload->fragments.empty() || rect_empty(upload->bounds)) return;
  register_cells(pack, upload);
  pack->id_map[upload->id] = upload;
}

void upload_index_remove(HdTexturePack* pack, Upload* upload) {
  unregister_cells(pack, upload);
  pack->id_map.erase(upload->id);
}

void upload_index_rebuild(HdTexturePack* pack) {
  upload_index_clear(pack);
  pack->bounds = Rect{};
  for (auto& upload : pack->uploads) {
    upload_index_add(pack, upload.get());
    if (!rect_empty(upload->bounds)) grow(&pack->bounds, upload->bounds);
  }
}

void upload_index_collect(const HdTexturePack* pack, const std::vector<Rect>& rects, std::vector<u64>* ids) {
  collect(pack, rects.data(), rects.size(), ids);
}

void hd_texture_pack_invalidate(HdTexturePack* pack, u32 x, u32 y, u32 w, u32 h) {
  if (!pack || w == 0 || h == 0 || w > HD_VRAM_WIDTH || h > HD_VRAM_HEIGHT || rect_empty(pack->bounds)) return;
  const bool wraps = u64(x) + w > HD_VRAM_WIDTH || u64(y) + h > HD_VRAM_HEIGHT;
  if (!wraps && !overlaps(x, y, w, h, pack->bounds)) return;
  Fragment pieces[HD_MAX_PIECES];
  Rect rects[HD_MAX_PIECES];
  const u32 count = physical_split(x, y, w, h, pieces);
  for (u32 i = 0; i < count; ++i) rects[i] = Rect{pieces[i].x, pieces[i].y, pieces[i].w, pieces[i].h};
  std::vector<u64>& ids = pack->scratch_ids;
  collect(pack, rects, count, &ids);
  std::vector<Fragment>& kept = pack->scratch_fragments;
  std::vector<const Upload*>& emptied = pack->scratch_emptied;
  emptied.clear();
  bool touches_edge = false;
  for (const u64 id : ids) {
    const auto found = pack->id_map.find(id);
    if (found == pack->id_map.end()) continue;
    Upload* upload = found->second;
    const Rect before = upload->bounds;
    bool changed = false;
    for (u32 i = 0; i < count; ++i) {
      const Rect& r = rects[i];
      if (!overlaps(r.x, r.y, r.w, r.h, upload->bounds)) continue;
      // A rectangle inside the box may still miss every fragment (a hole cut
      // earlier): then nothing changes and the upload stays registered as is.
      const bool hits = std::any_of(upload->fragments.begin(), upload->fragments.end(),
                                    [&](const Fragment& f) { return fragment_hits(f, r); });
      if (!hits) continue;
      kept.clear();
      for (const Fragment& f : upload->fragments) subtract_fragment(f, r, &kept);
      upload->fragments.swap(kept);
      upload->bounds = fragment_bounds(upload->fragments);
      changed = true;
    }
    if (!changed) continue;
    if (upload->fragments.empty()) {
      touches_edge = touches_edge || on_edge(before, pack->bounds);
      upload->bounds = Rect{};
      upload_index_remove(pack, upload);
      emptied.push_back(upload);
    } else {
      // Still in the id map: only its cells follow the smaller box.
      unregister_cells(pack, upload);
      register_cells(pack, upload);
    }
  }
  if (emptied.empty()) return;
  // Found by address among the dropped ones, so the walk over the list does
  // not touch every upload's memory.
  std::sort(emptied.begin(), emptied.end());
  std::erase_if(pack->uploads, [&](const std::unique_ptr<Upload>& u) {
    return std::binary_search(emptied.begin(), emptied.end(), u.get());
  });
  // The emptied uploads are already out of their cells and the id map; only
  // the pack's box may shrink with them. It is a filter that may be larger
  // than the uploads' union, and uploads that lay strictly inside it cannot
  // move its edges, so the walk over every upload (a cache miss each) is
  // spent only when one of them reached an edge.
  if (touches_edge) recompute_bounds(pack);
}

namespace {

// Ids only order the uploads (the newest has the highest). A loaded tracking
// blob may carry a next id at the top of the range; rather than wrap to 0,
// which no blob may hold, the live uploads are numbered again from 1 in the
// same order.
void renumber_uploads(HdTexturePack* pack) {
  std::stable_sort(pack->uploads.begin(), pack->uploads.end(),
                   [](const std::unique_ptr<Upload>& a, const std::unique_ptr<Upload>& b) { return a->id < b->id; });
  u64 id = 1;
  for (auto& upload : pack->uploads) upload->id = id++;
  pack->next_upload_id = id;
  upload_index_rebuild(pack);
}

}  // namespace

int hd_texture_pack_track_upload(HdTexturePack* pack, u32 x, u32 y, u32 w, u32 h, const u16* pixels,
                                 size_t pixel_count, u32* out_crc) {
  if (h > HD_VRAM_HEIGHT || w > HD_VRAM_WIDTH || h == 0 || w == 0 || !pack || !pixels) return 0;
  if (pixel_count < size_t(w) * h) return 0;
  const u32 crc = hd_texture_crc32_words_le(pixels, size_t(w) * h);
  hd_texture_pack_invalidate(pack, x, y, w, h);
  if (pack->next_upload_id == UINT64_MAX) renumber_uploads(pack);
  auto upload = std::make_unique<Upload>();
  upload->id = pack->next_upload_id++;
  upload->crc = crc;
  upload->width = u16(w);
  upload->height = u16(h);
  upload->fragments = physical_fragments(x, y, w, h);
  upload->bounds = fragment_bounds(upload->fragments);
  grow(&pack->bounds, upload->bounds);
  // The new upload has the highest id, so registering it alone gives every
  // cell the lists a whole rebuild would (candidates are collected sorted).
  upload_index_add(pack, upload.get());
  pack->uploads.push_back(std::move(upload));
  if (out_crc) *out_crc = crc;
  return 1;
}

void hd_texture_pack_reset_tracking(HdTexturePack* pack) {
  if (!pack) return;
  pack->uploads.clear();
  upload_index_clear(pack);
  pack->bounds = Rect{};
}

size_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack) { return pack ? pack->uploads.size() : 0; }
