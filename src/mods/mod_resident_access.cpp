// What the game module reads of a prepared resident pack, and the one way
// its derive callback adds data. Every index and pointer from the caller is
// checked: an out-of-range question gets a null or zero answer. Also the
// check of guest memory against a digest the caller keeps.
#include <algorithm>
#include <cstring>

#include "core/checksums.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_resident_packs.h"
#include "mods/mod_services.h"

using namespace TrelvanV4;

namespace {

// Guest bytes are hashed through a small buffer, read a chunk at a time.
constexpr u32 kGuestRangeChunkBytes = 256;

// A pack whose only blobs are empty has no data buffer; its empty blobs still
// answer with a pointer, so null keeps meaning "no such entry".
const u8* blob_bytes(const PSXResidentPack& pack, u32 blob) {
  static const u8 kNoBytes = 0;
  return pack.data.empty() ? &kNoBytes : pack.data.data() + pack.blobs[blob].offset;
}

}  // namespace

PSX_EXPORT int psx_resident_emit(PSXResidentSink* sink, u32 file_index, u32 value, const u8* tag, const u8* data,
                                 u32 length) {
  if (!sink || !sink->pack || file_index >= sink->file_count || (!data && length)) return 0;
  u32 blob = 0;
  std::string error;
  try {
    if (!resident_store_blob(*sink, data, length, blob, error)) {
      sink->error = error;
      return 0;
    }
    PSXResidentPack::DerivedRec rec;
    rec.file = file_index;
    rec.value = value;
    if (tag) std::memcpy(rec.tag, tag, sizeof rec.tag);
    rec.blob = blob;
    sink->pack->derived.push_back(rec);
  } catch (const std::exception& e) {  // memory ran out
    sink->error = e.what();
    return 0;
  }
  return 1;
}

PSX_EXPORT int psx_resident_file_count(const PSXResidentPack* pack) { return pack ? int(pack->files.size()) : 0; }

PSX_EXPORT const u8* psx_resident_file(const PSXResidentPack* pack, u32 index, u32* size, u32* stored_size) {
  if (!pack || index >= pack->files.size()) return nullptr;
  const PSXResidentPack::FileRec& f = pack->files[index];
  if (size) *size = f.size;
  if (stored_size) *stored_size = f.stored_size;
  return blob_bytes(*pack, f.blob);
}

PSX_EXPORT u32 psx_resident_file_lba(const PSXResidentPack* pack, u32 index) {
  return pack && index < pack->files.size() ? pack->files[index].lba : 0;
}

PSX_EXPORT u32 psx_resident_file_stock(const PSXResidentPack* pack, u32 index) {
  return pack && index < pack->files.size() ? pack->files[index].stock : 0;
}

PSX_EXPORT u32 psx_resident_modified_files(const PSXResidentPack* pack) { return pack ? pack->modified_files : 0; }

PSX_EXPORT const u8* psx_resident_find_lba(const PSXResidentPack* pack, u32 sector, u32 bytes, u32* file_index) {
  if (!pack) return nullptr;
  // The last start LBA not above the sector (an upper bound, one step back),
  // found without data-dependent branches: random look-ups would mispredict
  // about half of them.
  const u32* base = pack->index_lbas.data();
  size_t n = pack->index_lbas.size();
  if (n == 0 || base[0] > sector) return nullptr;
  while (n > 1) {
    const size_t half = n / 2;
    base = base[half] <= sector ? base + half : base;
    n -= half;
  }
  const u32 index = pack->lba_index[size_t(base - pack->index_lbas.data())];
  const PSXResidentPack::FileRec& f = pack->files[index];
  const u64 offset = u64(sector - f.lba) * kResidentSectorBytes;
  if (u64(f.stored_size) < offset + bytes) return nullptr;
  if (file_index) *file_index = index;
  return blob_bytes(*pack, f.blob) + offset;
}

PSX_EXPORT int psx_resident_derived_count(const PSXResidentPack* pack) {
  return pack ? int(pack->derived.size()) : 0;
}

PSX_EXPORT const u8* psx_resident_derived(const PSXResidentPack* pack, u32 index, u32* file, u32* value, u8* tag,
                                          u32* size) {
  if (!pack || index >= pack->derived.size()) return nullptr;
  const PSXResidentPack::DerivedRec& d = pack->derived[index];
  const PSXResidentPack::Blob& b = pack->blobs[d.blob];
  if (file) *file = d.file;
  if (value) *value = d.value;
  if (tag) std::memcpy(tag, d.tag, sizeof d.tag);
  if (size) *size = b.size;
  return blob_bytes(*pack, d.blob);
}

PSX_EXPORT int psx_resident_guest_ranges_match(const GuestRange* ranges, u32 count, const char* sha256_hex) {
  if (!ranges || count == 0 || !sha256_hex) return 0;
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  u8 chunk[kGuestRangeChunkBytes];
  for (u32 r = 0; r < count; ++r) {
    const GuestRange& range = ranges[r];
    if (range.end < range.start) return 0;
    for (u32 at = range.start; at < range.end;) {
      const u32 n = std::min(kGuestRangeChunkBytes, range.end - at);
      for (u32 i = 0; i < n; ++i) chunk[i] = u8(psx_mod_read_byte(at + i));
      psx_sha256_update(&ctx, chunk, n);
      at += n;
    }
  }
  u8 digest[32];
  psx_sha256_final(&ctx, digest);
  return hex_bytes(std::vector<u8>(digest, digest + sizeof digest)) == sha256_hex ? 1 : 0;
}
