// ISO 9660 volumes on raw (2352-byte) and cooked (2048-byte) images. The
// input's first byte picks the sector form; the rest are the user data of
// sectors 16 on (the volume descriptor first), behind 16 blank sectors, as
// records of one sector each: a two-byte little-endian length (at most 2048
// counts) and that many bytes, the rest of the sector zero. Descriptors and
// directories are short, so a whole volume fits in a few kilobytes and the
// mutations land on its fields rather than on padding.
#include <algorithm>
#include <cstring>

#include "devices/disc_fixture.h"
#include "devices/iso_reader.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr u32 kLeadSectors = PS1::kPrimaryVolumeDescriptorLBA;
constexpr u32 kSeedSectors = 15;        // the fixture's descriptors, path tables, directories and file starts
constexpr size_t kSeedSectorBytes = 512;  // kept of each sector after the descriptor (file contents do not matter)
constexpr size_t kMaxSectors = 64;
constexpr u32 kFileBytesRead = 65536;  // per file looked at
constexpr size_t kDirectoriesListed = 8;

std::vector<u8> image_from(const uint8_t* data, size_t size, bool raw) {
    std::vector<std::pair<const uint8_t*, size_t>> sectors;
    for (size_t at = 0; at + 2 <= size && sectors.size() < kMaxSectors;) {
        const size_t want = std::min<size_t>(size_t(data[at]) | size_t(data[at + 1]) << 8, PS1::kUserDataBytes);
        at += 2;
        const size_t n = std::min(want, size - at);
        sectors.push_back({data + at, n});
        at += n;
    }
    const u32 stride = raw ? PS1::kRawSectorBytes : PS1::kUserDataBytes;
    const u32 user = raw ? PS1::kMode2UserDataOffset : 0;
    std::vector<u8> image((kLeadSectors + sectors.size()) * stride, 0);
    for (size_t i = 0; i < sectors.size(); ++i) {
        std::memcpy(&image[(kLeadSectors + i) * stride + user], sectors[i].first, sectors[i].second);
    }
    return image;
}

// One record per sector, each cut to `keep` bytes and its trailing zeros.
void add_sector(std::vector<u8>& seed, const u8* sector, size_t keep) {
    size_t n = std::min<size_t>(keep, PS1::kUserDataBytes);
    while (n > 0 && sector[n - 1] == 0) --n;
    seed.push_back(u8(n));
    seed.push_back(u8(n >> 8));
    seed.insert(seed.end(), sector, sector + n);
}

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
    std::vector<FuzzSeed> seeds;
    const std::vector<u8> iso = disc_fixture::read_bytes(disc_fixture::path("game.iso"));
    const size_t from = size_t(kLeadSectors) * PS1::kUserDataBytes;
    if (iso.size() >= from + size_t(kSeedSectors) * PS1::kUserDataBytes) {
        for (u8 form : {0, 1}) {
            std::vector<u8> seed = {form};
            for (u32 s = 0; s < kSeedSectors; ++s) {
                add_sector(seed, &iso[from + size_t(s) * PS1::kUserDataBytes],
                           s == 0 ? PS1::kUserDataBytes : kSeedSectorBytes);
            }
            seeds.push_back({form ? "game_raw" : "game_cooked", seed});
        }
    }
    // A bare volume descriptor whose root directory is the next sector.
    std::vector<u8> pvd(PS1::kUserDataBytes, 0), empty(PS1::kUserDataBytes, 0);
    pvd[0] = 1;
    std::memcpy(&pvd[1], "CD001", 5);
    pvd[158] = 17;
    pvd[166] = 0x00;
    pvd[167] = 0x08;
    std::vector<u8> bare = {0};
    add_sector(bare, pvd.data(), pvd.size());
    add_sector(bare, empty.data(), empty.size());
    seeds.push_back({"descriptor_only", bare});
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool raw = data[0] & 1;
    const std::vector<u8> image = image_from(data + 1, size - 1, raw);
    const std::string path = fuzz_write_file(raw ? "image.bin" : "image.iso", image.data(), image.size());
    PS1::ISOReader reader;
    if (!reader.Open(path)) return 0;
    reader.GetVolumeID();
    std::vector<u8> file(kFileBytesRead);
    size_t listed = 0;
    for (const PS1::ISOFileEntry& e : reader.ListFiles("")) {
        if (e.is_directory && listed < kDirectoriesListed) {
            ++listed;
            for (const PS1::ISOFileEntry& inner : reader.ListFiles(e.name)) {
                reader.ReadFile(e.name + "/" + inner.name, file.data(), u32(file.size()));
            }
        } else {
            reader.ReadFile(e.name, file.data(), u32(file.size()));
        }
    }
    PS1::ISOFileEntry entry;
    reader.FindFile("SYSTEM.CNF", &entry);
    reader.FindFile("\\PSX.EXE", &entry);
    return 0;
}
