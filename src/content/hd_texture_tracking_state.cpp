// The versioned tracking blob ("HDT1") that carries the upload tracking from
// one pack object to the next when the session reopens a pack on the same
// folder. A blob is outside input: every count, size and fragment is checked
// before anything of the pack changes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "content/hd_texture_pack.h"
#include "gpu/pst_cursor.h"

namespace {

using UploadList = std::vector<std::unique_ptr<Upload>>;

// Turns the writer's int result into a bool, so that writes chain with && and the first failure
// skips the rest.
bool put32(PstCursor* c, u32 value) { return pst_w_u32(c, value) != 0; }

// Low word first, the order take_u64_le reads back: 0x0000000100000002 goes out as 2, then 1.
bool put64(PstCursor* c, u64 value) { return put32(c, u32(value)) && put32(c, u32(value >> 32)); }

// Reads a little-endian u32 at *pos when four bytes are left.
bool take_u32_le(const u8* data, size_t size, size_t* pos, u32* out) {
  // *pos never exceeds size, so the subtraction cannot wrap, whereas a test of *pos + 4 could. On
  // failure neither *pos nor *out changes.
  if (size - *pos < 4) return false;
  const u8* p = data + *pos;
  *out = u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
  *pos += 4;
  return true;
}

bool take_u16_le(const u8* data, size_t size, size_t* pos, u32* out) {
  if (size - *pos < 2) return false;
  *out = u32(data[*pos]) | (u32(data[*pos + 1]) << 8);
  *pos += 2;
  return true;
}

bool take_u64_le(const u8* data, size_t size, size_t* pos, u64* out) {
  u32 lo, hi;
  // If only the low half is present, *pos has already moved past it, so a caller must give up on
  // the blob after a failure.
  if (!take_u32_le(data, size, pos, &lo) || !take_u32_le(data, size, pos, &hi)) return false;
  *out = u64(lo) | (u64(hi) << 32);
  return true;
}

// One bit per VRAM halfword: which halfwords the fragments of the upload
// being read already cover. Cleared again fragment by fragment, so a blob of
// many small uploads does not pay for the whole map each time.
class CoverMap {
 public:
  CoverMap() : words_(HD_VRAM_HALFWORDS / 64, 0) {}
  // Marks the fragment; false when a halfword of it was already marked.
  bool mark(const Fragment& f) { return apply(f, true); }
  void unmark(const Fragment& f) { apply(f, false); }

 private:
  // Does no bounds check of its own: the parser runs valid_fragment first. A failed mark leaves
  // the parts before the clash set, which is harmless only because the parser then drops the blob
  // and the map.
  bool apply(const Fragment& f, bool set) {
    for (u32 y = f.y; y < f.y + f.h; ++y) {
      u64* row = words_.data() + size_t(y) * (HD_VRAM_WIDTH / 64);
      u32 x = f.x;
      const u32 end = f.x + f.w;
      while (x < end) {
        // Handles one run per 64-bit word. With x = 60 and w = 10, the first pass takes bits
        // 60..63 (n = 4) and the second takes bits 0..5 of the next word (n = 6).
        const u32 bit = x & 63, n = std::min<u32>(64 - bit, end - x);
        // Shifting a 64-bit value by 64 is undefined, so a full word gets its mask directly; n is
        // 64 only when bit is 0.
        const u64 mask = (n == 64 ? ~u64(0) : ((u64(1) << n) - 1)) << bit;
        u64& word = row[x >> 6];
        if (set) {
          if (word & mask) return false;
          word |= mask;
        } else {
          word &= ~mask;
        }
        x += n;
      }
    }
    return true;
  }
  std::vector<u64> words_;
};

// The blob's uploads and next id, or false for anything malformed.
bool parse_tracking_state(const void* blob, size_t size, UploadList* uploads, u64* next_id) {
  if (!blob || size < HD_TRACKING_HEADER_BYTES || size > HD_TRACKING_MAX_BYTES) return false;
  const u8* data = static_cast<const u8*>(blob);
  size_t pos = 0;
  u32 magic, version, count, reserved;
  if (!take_u32_le(data, size, &pos, &magic) || !take_u32_le(data, size, &pos, &version) ||
      !take_u64_le(data, size, &pos, next_id) || !take_u32_le(data, size, &pos, &count) ||
      !take_u32_le(data, size, &pos, &reserved)) {
    return false;
  }
  if (magic != HD_TRACKING_MAGIC || version != HD_TRACKING_VERSION || *next_id == 0 || reserved != 0 ||
      count > HD_TRACKING_MAX_UPLOADS) {
    return false;
  }
  std::unordered_set<u64> seen;
  CoverMap cover;
  u64 fragments_total = 0;
  for (u32 i = 0; i < count; ++i) {
    auto upload = std::make_unique<Upload>();
    u32 width, height, fragment_count;
    if (!take_u64_le(data, size, &pos, &upload->id) || !take_u32_le(data, size, &pos, &upload->crc) ||
        !take_u16_le(data, size, &pos, &width) || !take_u16_le(data, size, &pos, &height) ||
        !take_u32_le(data, size, &pos, &fragment_count)) {
      return false;
    }
    // Ids must be unique and below next_id, so numbering that continues from next_id cannot repeat
    // a loaded one.
    if (upload->id == 0 || width == 0 || height == 0 || fragment_count == 0 || width > HD_VRAM_WIDTH ||
        height > HD_VRAM_HEIGHT || upload->id >= *next_id || !seen.insert(upload->id).second) {
      return false;
    }
    fragments_total += fragment_count;
    if (fragments_total > HD_TRACKING_MAX_FRAGMENTS) return false;
    // Dividing the bytes left avoids an overflowing product. It also proves that the fragments are
    // present, so the reads below need no checks, and keeps a false count from reserving more than
    // the blob could fill.
    if ((size - pos) / HD_TRACKING_FRAGMENT_BYTES < fragment_count) return false;
    upload->width = u16(width);
    upload->height = u16(height);
    upload->fragments.reserve(fragment_count);
    bool disjoint = true;
    for (u32 k = 0; k < fragment_count && disjoint; ++k) {
      Fragment f;
      take_u16_le(data, size, &pos, &f.x);
      take_u16_le(data, size, &pos, &f.y);
      take_u16_le(data, size, &pos, &f.w);
      take_u16_le(data, size, &pos, &f.h);
      take_u16_le(data, size, &pos, &f.src_x);
      take_u16_le(data, size, &pos, &f.src_y);
      if (!valid_fragment(f, width, height)) return false;
      disjoint = cover.mark(f);
      if (disjoint) upload->fragments.push_back(f);
    }
    // Only fragments of the same upload must be disjoint; different uploads may cover the same
    // halfwords, so the map has to be empty again before the next one.
    for (const Fragment& f : upload->fragments) cover.unmark(f);
    if (!disjoint) return false;
    // Bounds are not stored in the blob but derived from the fragments, so the two cannot
    // disagree.
    upload->bounds = fragment_bounds(upload->fragments);
    uploads->push_back(std::move(upload));
  }
  // Bytes left over after the last upload make the blob malformed too.
  return pos == size;
}

// The blob's size, or 0 when the pack's tracking cannot be saved.
u64 saved_size(const HdTexturePack& pack) {
  // Applies the parser's limits at save time, since a blob with a next id of 0 or too many uploads
  // would be refused on load.
  if (pack.next_upload_id == 0 || pack.uploads.size() > HD_TRACKING_MAX_UPLOADS) return 0;
  u64 fragments = 0;
  for (const auto& upload : pack.uploads) {
    if (upload->id == 0 || upload->id >= pack.next_upload_id || upload->width < 1 ||
        upload->width > HD_VRAM_WIDTH || upload->height < 1 || upload->height > HD_VRAM_HEIGHT ||
        upload->fragments.empty()) {
      return 0;
    }
    for (const Fragment& f : upload->fragments) {
      if (!valid_fragment(f, upload->width, upload->height)) return 0;
    }
    fragments += upload->fragments.size();
  }
  if (fragments > HD_TRACKING_MAX_FRAGMENTS) return 0;
  // Must match what write_blob emits: two uploads with three fragments in all take 24 + 2 * 20 + 3
  // * 12 = 100 bytes.
  const u64 size = HD_TRACKING_HEADER_BYTES + HD_TRACKING_UPLOAD_BYTES * pack.uploads.size() +
                   HD_TRACKING_FRAGMENT_BYTES * fragments;
  return size <= HD_TRACKING_MAX_BYTES ? size : 0;
}

// A null pack gives a header with no uploads and next id 1, because the parser refuses 0.
bool write_blob(PstCursor* c, const HdTexturePack* pack) {
  bool ok = put32(c, HD_TRACKING_MAGIC) && put32(c, HD_TRACKING_VERSION) &&
            put64(c, pack ? pack->next_upload_id : 1) && put32(c, pack ? u32(pack->uploads.size()) : 0) &&
            put32(c, 0);
  if (!pack) return ok;
  for (const auto& upload : pack->uploads) {
    ok = ok && put64(c, upload->id) && put32(c, upload->crc) && pst_w_u16(c, upload->width) &&
         pst_w_u16(c, upload->height) && put32(c, u32(upload->fragments.size()));
    for (const Fragment& f : upload->fragments) {
      ok = ok && pst_w_u16(c, u16(f.x)) && pst_w_u16(c, u16(f.y)) && pst_w_u16(c, u16(f.w)) &&
           pst_w_u16(c, u16(f.h)) && pst_w_u16(c, u16(f.src_x)) && pst_w_u16(c, u16(f.src_y));
    }
  }
  return ok;
}

}  // namespace

// On success the caller owns a malloc'd buffer and must release it with free. On failure,
// whichever outputs were given hold null and 0.
int hd_texture_pack_tracking_state_save(const HdTexturePack* pack, void** out_data, size_t* out_size) {
  if (out_data) *out_data = nullptr;
  if (out_size) *out_size = 0;
  if (!out_data || !out_size) return 0;
  const u64 size = pack ? saved_size(*pack) : HD_TRACKING_HEADER_BYTES;
  if (size == 0) return 0;
  u8* buffer = static_cast<u8*>(std::malloc(size));
  if (!buffer) return 0;
  PstCursor c{buffer, buffer + size, 0};
  // The buffer is exactly the computed size, so a mismatch between saved_size and write_blob fails
  // the save instead of returning a short blob.
  if (!write_blob(&c, pack) || c.size != size || c.cur != buffer + size) {
    std::free(buffer);
    return 0;
  }
  *out_data = buffer;
  *out_size = size;
  return 1;
}

// Runs the same parse as the load and discards the result, so a blob accepted here is accepted
// there.
int hd_texture_pack_tracking_state_check(const void* data, size_t size) {
  UploadList uploads;
  u64 next_id = 0;
  return parse_tracking_state(data, size, &uploads, &next_id) ? 1 : 0;
}

int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const void* data, size_t size) {
  UploadList uploads;
  u64 next_id = 0;
  if (!parse_tracking_state(data, size, &uploads, &next_id)) return 0;
  // With no pack, a valid blob still counts as success, though nothing is applied.
  if (!pack) return 1;
  pack->uploads = std::move(uploads);
  pack->next_upload_id = next_id;
  // The move has destroyed the pack's previous uploads, so the index is rebuilt from the new list
  // before returning.
  upload_index_rebuild(pack);
  return 1;
}
