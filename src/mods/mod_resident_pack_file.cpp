// The resident pack's storage: blobs shared by digest in one aligned data
// buffer, the LBA index, and the cache file (written whole through a
// temporary, read back only when every table, digest and bound checks out).
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/checksums.h"
#include "core/large_pages.h"
#include "gpu/pst_cursor.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_resident_packs.h"

namespace TrelvanV4 {

namespace fs = std::filesystem;

namespace {

// 32 hex digits are the first 16 bytes of the 32-byte key. The header holds the key itself and the
// reader compares it there, so keys that agree only in this prefix share a file name but never
// each other's contents.
constexpr u64 kPackNameHexDigits = 32;
constexpr const char* kPackExtension = ".pack";

// Header, three tables (the bytes the table digest covers).
std::vector<u8> encode_head(const PSXResidentPack& pack, const u8 key[32]) {
  // The buffer is sized from the three counts before anything is written, so a field added to a
  // record below also has to be counted in resident_table_bytes and read at the same place in
  // read_pack_file.
  const u64 table_bytes = resident_table_bytes(pack.files.size(), pack.derived.size(), pack.blobs.size());
  std::vector<u8> head(kResidentHeaderBytes + table_bytes);
  PstCursor c{head.data(), head.data() + head.size(), 0};
  pst_w_bytes(&c, reinterpret_cast<const u8*>(kResidentMagic), sizeof kResidentMagic);
  pst_w_u32(&c, kResidentFileVersion);
  pst_w_u32(&c, u32(pack.files.size()));
  pst_w_u32(&c, u32(pack.derived.size()));
  pst_w_u32(&c, u32(pack.blobs.size()));
  pst_w_bytes(&c, key, kResidentKeyBytes);
  pst_w_u64(&c, pack.data.size());
  for (const PSXResidentPack::FileRec& f : pack.files) {
    pst_w_u32(&c, f.lba);
    pst_w_u32(&c, f.size);
    pst_w_u32(&c, f.stored_size);
    pst_w_u32(&c, f.stock);
    pst_w_u32(&c, f.blob);
  }
  for (const PSXResidentPack::DerivedRec& d : pack.derived) {
    pst_w_u32(&c, d.file);
    pst_w_u32(&c, d.value);
    pst_w_bytes(&c, d.tag, sizeof d.tag);
    pst_w_u32(&c, d.blob);
  }
  for (const PSXResidentPack::Blob& b : pack.blobs) {
    pst_w_u64(&c, b.offset);
    pst_w_u32(&c, b.size);
    // A zero word that fills the blob record out to 48 bytes; the reader reads it and drops it.
    pst_w_u32(&c, 0);
    pst_w_bytes(&c, b.sha256, sizeof b.sha256);
  }
  return head;
}

// A short read sets the stream's fail state and gives false; a count of zero succeeds on a good
// stream, as a pack without data needs.
bool read_exact(std::ifstream& in, void* out, u64 count) {
  in.read(static_cast<char*>(out), std::streamsize(count));
  return in && u64(in.gcount()) == count;
}

}  // namespace

// Stores bytes by content: bytes already in the pack yield the existing blob's index and add
// nothing. The source must not lie inside pack.data, because the resize may move that buffer
// before the copy. On refusal the pack is unchanged.
bool resident_store_blob(PSXResidentSink& sink, const u8* bytes, u32 length, u32& blob, std::string& error) {
  PSXResidentPack& pack = *sink.pack;
  // No blob is larger than the limit, so such a length can neither match one
  // nor fit: refused before its bytes are read.
  if (length > kResidentPackLimit) {
    error = "pack size limit";
    return false;
  }
  std::array<u8, 32> digest;
  psx_sha256_compute(length ? bytes : nullptr, length, digest.data());
  const auto found = sink.blob_index.find(digest);
  if (found != sink.blob_index.end()) {
    blob = found->second;
    return true;
  }
  // Rounds the end of the data up to the next multiple of the alignment. Were the alignment 16, a
  // size of 20 would give 35 / 16 * 16 = 32, and a size of 32 would stay 32.
  const u64 offset = (pack.data.size() + kResidentBlobAlign - 1) / kResidentBlobAlign * kResidentBlobAlign;
  if (offset + length > kResidentPackLimit) {
    error = "pack size limit";
    return false;
  }
  pack.data.resize(offset + length);
  if (length) std::memcpy(pack.data.data() + offset, bytes, length);
  PSXResidentPack::Blob b;
  b.offset = offset;
  b.size = length;
  std::memcpy(b.sha256, digest.data(), sizeof b.sha256);
  blob = u32(pack.blobs.size());
  pack.blobs.push_back(b);
  sink.blob_index.emplace(digest, blob);
  return true;
}

// Derives what the cache file doesn't hold, so it has to run after building and after reading
// alike, once the file list is complete. index_lbas repeats the sorted start sectors side by side
// for the search in psx_resident_find_lba.
void resident_build_index(PSXResidentPack& pack) {
  pack.lba_index.resize(pack.files.size());
  pack.modified_files = 0;
  for (u32 i = 0; i < pack.files.size(); ++i) {
    pack.lba_index[i] = i;
    if (!pack.files[i].stock) ++pack.modified_files;
  }
  // Start sectors 300, 100, 200 give lba_index 1, 2, 0 and index_lbas 100, 200, 300. Files with
  // the same start keep request order, and the look-up then settles on the last of them.
  std::stable_sort(pack.lba_index.begin(), pack.lba_index.end(),
                   [&](u32 a, u32 b) { return pack.files[a].lba < pack.files[b].lba; });
  pack.index_lbas.resize(pack.files.size());
  for (size_t i = 0; i < pack.lba_index.size(); ++i) pack.index_lbas[i] = pack.files[pack.lba_index[i]].lba;
}

std::string resident_pack_file_name(const std::string& format, const u8 key[32]) {
  return format + "-" + hex_bytes(std::vector<u8>(key, key + kPackNameHexDigits / 2)) + kPackExtension;
}

bool resident_pack_name_of_format(const std::string& file_name, const std::string& format) {
  const size_t ext = std::strlen(kPackExtension);
  // The exact length keeps every index below in range. It also stops format "a" from claiming the
  // packs of "a-b", and leaves out temporaries, whose names run on past the extension.
  if (file_name.size() != format.size() + 1 + kPackNameHexDigits + ext) return false;
  if (file_name.compare(0, format.size(), format) != 0 || file_name[format.size()] != '-') return false;
  if (file_name.compare(file_name.size() - ext, ext, kPackExtension) != 0) return false;
  for (size_t i = format.size() + 1; i < file_name.size() - ext; ++i) {
    const char ch = file_name[i];
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
  }
  return true;
}

bool resident_write_pack_file(const std::string& path, const PSXResidentPack& pack, const u8 key[32],
                              std::string& error) {
  const std::vector<u8> head = encode_head(pack, key);
  // The reader applies the same limit to the whole file, so a pack that would be refused on the
  // next run is not written at all.
  if (head.size() + kResidentDigestBytes + pack.data.size() > kResidentPackLimit) {
    error = "pack size limit";
    return false;
  }
  u8 digest[32];
  psx_sha256_compute(head.data(), head.size(), digest);
  // The process id keeps two processes preparing the same pack out of each other's temporary. It
  // lies beside the target so that the rename stays within one file system and readers never see a
  // half-written pack.
  const std::string temporary = path + "." + std::to_string(getpid()) + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    out.write(reinterpret_cast<const char*>(digest), sizeof digest);
    out.write(reinterpret_cast<const char*>(pack.data.data()), std::streamsize(pack.data.size()));
    // Closing flushes the last buffered bytes, so a late failure such as a full disk shows in the
    // test below, before the rename.
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(temporary, ec);
      error = "cannot write " + temporary;
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) {
    error = "cannot rename " + temporary + " to " + path + ": " + ec.message();
    return false;
  }
  return true;
}

namespace {

bool read_pack_file(const std::string& path, u32 file_count, const u8 key[32], PSXResidentPack& pack) {
  pack = PSXResidentPack();
  auto reject = [&] {
    pack = PSXResidentPack();
    return false;
  };
  std::error_code ec;
  const u64 file_size = fs::file_size(path, ec);
  if (ec || file_size < kResidentHeaderBytes || file_size > kResidentPackLimit) return reject();
  std::ifstream in(path, std::ios::binary);
  if (!in) return reject();

  std::vector<u8> head(kResidentHeaderBytes);
  if (!read_exact(in, head.data(), head.size())) return reject();
  PstReader r{head.data()};
  u8 magic[8];
  r.bytes(magic, sizeof magic);
  const u32 version = r.r32();
  const u32 files = r.r32();
  const u32 derived = r.r32();
  const u32 blobs = r.r32();
  u8 stored_key[32];
  r.bytes(stored_key, sizeof stored_key);
  const u64 data_size = r.r64();
  if (std::memcmp(magic, kResidentMagic, sizeof magic) != 0 || version != kResidentFileVersion ||
      files != file_count || std::memcmp(stored_key, key, kResidentKeyBytes) != 0) {
    return reject();
  }
  const u64 table_bytes = resident_table_bytes(files, derived, blobs);
  const u64 before_data = kResidentHeaderBytes + table_bytes + kResidentDigestBytes;
  // The size must match exactly, so truncated files and trailing bytes are both refused. This also
  // bounds the counts by the real file size before any table is allocated from them.
  if (file_size < before_data || file_size - before_data != data_size) return reject();

  head.resize(kResidentHeaderBytes + table_bytes + kResidentDigestBytes);
  if (!read_exact(in, head.data() + kResidentHeaderBytes, table_bytes + kResidentDigestBytes)) return reject();
  u8 digest[32];
  psx_sha256_compute(head.data(), kResidentHeaderBytes + table_bytes, digest);
  if (std::memcmp(digest, head.data() + kResidentHeaderBytes + table_bytes, sizeof digest) != 0) return reject();

  // The resize may have moved the buffer, so the reader is pointed at the tables afresh.
  r.p = head.data() + kResidentHeaderBytes;
  pack.files.resize(files);
  for (PSXResidentPack::FileRec& f : pack.files) {
    f.lba = r.r32();
    f.size = r.r32();
    f.stored_size = r.r32();
    f.stock = r.r32();
    f.blob = r.r32();
  }
  pack.derived.resize(derived);
  for (PSXResidentPack::DerivedRec& d : pack.derived) {
    d.file = r.r32();
    d.value = r.r32();
    r.bytes(d.tag, sizeof d.tag);
    d.blob = r.r32();
  }
  pack.blobs.resize(blobs);
  for (PSXResidentPack::Blob& b : pack.blobs) {
    b.offset = r.r64();
    b.size = r.r32();
    r.r32();
    r.bytes(b.sha256, sizeof b.sha256);
    // Written as a subtraction so that a huge offset cannot wrap around and pass.
    if (b.offset > data_size || b.size > data_size - b.offset) return reject();
  }
  // The stored size must be the file size rounded up to whole sectors: with sectors of S bytes, a
  // file of S + 1 bytes passes only with 2S stored, and an empty file only with 0.
  for (const PSXResidentPack::FileRec& f : pack.files) {
    if (f.blob >= blobs || pack.blobs[f.blob].size != f.stored_size || f.stored_size % kResidentSectorBytes != 0 ||
        f.size > f.stored_size || u64(f.size) + kResidentSectorBytes <= f.stored_size) {
      return reject();
    }
  }
  for (const PSXResidentPack::DerivedRec& d : pack.derived) {
    // psx_resident_derived uses the blob index without a check of its own, so it has to be proved
    // here.
    if (d.blob >= blobs || d.file >= files) return reject();
  }

  // Read whole on every cache hit: huge pages spare the first touch of each
  // small page, which costs more than the copy itself on virtual machines.
  pack.data.reserve(data_size);
  // The buffer is already reserved at full size, so the resize below doesn't move it away from the
  // advised range.
  host_advise_large_pages(pack.data.data(), pack.data.capacity());
  pack.data.resize(data_size);
  if (!read_exact(in, pack.data.data(), data_size)) return reject();
  // The table digest covers these stored digests, so checking each blob against its own extends
  // the check to the data.
  for (const PSXResidentPack::Blob& b : pack.blobs) {
    psx_sha256_compute(pack.data.data() + b.offset, b.size, digest);
    if (std::memcmp(digest, b.sha256, sizeof digest) != 0) return reject();
  }
  return true;
}

}  // namespace

bool resident_read_pack_file(const std::string& path, u32 file_count, const u8 key[32], PSXResidentPack& pack) {
  // A file the memory cannot hold is as unusable as a damaged one.
  try {
    return read_pack_file(path, file_count, key, pack);
  } catch (const std::exception&) {
    pack = PSXResidentPack();
    return false;
  }
}

// Keeps the current pack and the `keep` most recently written others of the same format: with keep
// 2 and five others, three are removed. psx_resident_prepare renews the time of a pack it takes
// from the cache, so the order is by last use.
void resident_prune_packs(const std::string& folder, const std::string& format, const std::string& current,
                          u32 keep) {
  struct Older {
    fs::path path;
    fs::file_time_type time;
  };
  std::vector<Older> older;
  std::error_code ec;
  const fs::path current_path(current);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (!resident_pack_name_of_format(p.filename().string(), format) || p.filename() == current_path.filename()) {
      continue;
    }
    // A separate error code: a failure on one entry skips that entry, whereas one in `ec` would
    // end the walk.
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec)) continue;
    const fs::file_time_type time = it->last_write_time(entry_ec);
    if (entry_ec) continue;
    older.push_back({p, time});
  }
  if (older.size() <= keep) return;
  std::sort(older.begin(), older.end(), [](const Older& a, const Older& b) { return a.time > b.time; });
  // A pack that cannot be removed is left, and the loop goes on to the next.
  for (size_t i = keep; i < older.size(); ++i) fs::remove(older[i].path, ec);
}

}  // namespace TrelvanV4
