// Resident pack cache files: the input's first byte is a switch, the rest the
// file. With bit 0 set, the data size in the header, every blob digest that
// names bytes of the file and the tables' digest are made to match before the
// read, so the fuzzer reaches the records behind them. The file count and key
// expected are the header's own (bit 1: one file more, which must be
// refused). A pack read keeps every file and derived record on bytes it
// holds, and the look-ups by sector answer inside them.
#include <cstring>

#include "core/checksums.h"
#include "fuzz/fuzz_support.h"
#include "mods/mod_resident_packs.h"

namespace {

using namespace TrelvanV4;

u64 get_le(const uint8_t* p, int bytes) {
  u64 v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void put_le(uint8_t* p, u64 v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}

constexpr size_t kFilesAt = 12, kDerivedAt = 16, kBlobsAt = 20, kKeyAt = 24, kDataSizeAt = 56;
constexpr size_t kBlobOffsetAt = 0, kBlobSizeAt = 8, kBlobDigestAt = 16;

// Makes the sizes and digests agree with the bytes, as a writer would have.
void match_digests(std::vector<uint8_t>& file) {
  if (file.size() < kResidentHeaderBytes) return;
  const u64 files = get_le(&file[kFilesAt], 4), derived = get_le(&file[kDerivedAt], 4);
  const u64 blobs = get_le(&file[kBlobsAt], 4);
  const u64 tables = resident_table_bytes(files, derived, blobs);
  const u64 data_at = kResidentHeaderBytes + tables + kResidentDigestBytes;
  if (data_at > file.size()) return;
  const u64 data_size = file.size() - data_at;
  put_le(&file[kDataSizeAt], data_size, 8);
  const u64 blobs_at = kResidentHeaderBytes + kResidentFileRecBytes * files + kResidentDerivedRecBytes * derived;
  for (u64 i = 0; i < blobs; ++i) {
    uint8_t* rec = &file[blobs_at + i * kResidentBlobRecBytes];
    const u64 offset = get_le(rec + kBlobOffsetAt, 8), size = get_le(rec + kBlobSizeAt, 4);
    if (offset > data_size || size > data_size - offset) continue;
    psx_sha256_compute(&file[data_at + offset], size, rec + kBlobDigestAt);
  }
  psx_sha256_compute(file.data(), kResidentHeaderBytes + tables, &file[kResidentHeaderBytes + tables]);
}

std::vector<u8> pattern(size_t n, u8 seed) {
  std::vector<u8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = u8(seed + i * 7 + (i >> 8));
  return v;
}

// A pack as a build writes it: files whole in sectors, derived blobs (one
// sharing a file's bytes, one of odd length).
std::vector<uint8_t> written_pack(bool with_derived) {
  PSXResidentPack pack;
  PSXResidentSink sink;
  sink.pack = &pack;
  sink.file_count = 2;
  std::string error;
  const std::vector<u8> a = pattern(2048, 1), b = pattern(2048, 2);
  PSXResidentPack::FileRec fa{300, 2000, 2048, 1, 0}, fb{100, 1, 2048, 0, 0};
  if (!resident_store_blob(sink, a.data(), 2048, fa.blob, error) ||
      !resident_store_blob(sink, b.data(), 2048, fb.blob, error)) {
    fuzz_fail("seed pack not built");
  }
  pack.files = {fa, fb};
  if (with_derived) {
    const u8 tag[16] = {'t', 'a', 'g', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xFF};
    const std::vector<u8> odd = pattern(13, 9);
    psx_resident_emit(&sink, 0, 77, tag, a.data(), 2048);
    psx_resident_emit(&sink, 1, 0xFFFFFFFFu, nullptr, odd.data(), u32(odd.size()));
  }
  resident_build_index(pack);
  u8 key[32];
  for (u8 i = 0; i < 32; ++i) key[i] = u8(0xA0 + i);
  const std::string path = fuzz_scratch_dir() + "/seed.pack";
  if (!resident_write_pack_file(path, pack, key, error)) fuzz_fail("seed pack not written");
  FILE* f = std::fopen(path.c_str(), "rb");
  std::vector<uint8_t> bytes(1, 1);
  for (int c; f && (c = std::fgetc(f)) != EOF;) bytes.push_back(uint8_t(c));
  if (f) std::fclose(f);
  return bytes;
}

// An entry of `length` bytes at `bytes` lies in the pack's data (an empty one
// anywhere but null).
bool inside(const PSXResidentPack& pack, const u8* bytes, u64 length) {
  if (!bytes) return false;
  if (length == 0) return true;
  const u8* begin = pack.data.data();
  return bytes >= begin && u64(bytes - begin) <= pack.data.size() && length <= pack.data.size() - u64(bytes - begin);
}

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
  return {{"two_files", written_pack(false)}, {"two_files_derived", written_pack(true)}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> file(data + 1, data + size);
  if (data[0] & 1) match_digests(file);
  u32 file_count = 0;
  u8 key[32] = {};
  if (file.size() >= kResidentHeaderBytes) {
    file_count = u32(get_le(&file[kFilesAt], 4));
    std::memcpy(key, &file[kKeyAt], sizeof key);
  }
  const bool one_more = data[0] & 2;
  const std::string path = fuzz_write_file("input.pack", file.data(), file.size());
  PSXResidentPack pack;
  const bool ok = resident_read_pack_file(path, file_count + (one_more ? 1 : 0), key, pack);
  if (!ok) {
    if (!pack.files.empty() || !pack.blobs.empty() || !pack.data.empty()) fuzz_fail("a refused pack left records");
    return 0;
  }
  if (one_more) fuzz_fail("a pack of another file count was read");
  resident_build_index(pack);
  for (u32 i = 0; i < pack.files.size(); ++i) {
    u32 length = 0, stored = 0;
    const u8* bytes = psx_resident_file(&pack, i, &length, &stored);
    if (!inside(pack, bytes, stored) || length > stored) {
      fuzz_fail("a file lies outside the pack's bytes");
    }
    u32 found = 0;
    const u8* at = psx_resident_find_lba(&pack, pack.files[i].lba, 1, &found);
    if (at && (found >= pack.files.size() || !inside(pack, at, 1))) {
      fuzz_fail("a sector look-up answered outside the pack");
    }
  }
  for (u32 i = 0; i < pack.derived.size(); ++i) {
    u32 length = 0;
    const u8* bytes = psx_resident_derived(&pack, i, nullptr, nullptr, nullptr, &length);
    if (!inside(pack, bytes, length)) {
      fuzz_fail("a derived record lies outside the pack's bytes");
    }
  }
  return 0;
}
