// ISO 9660 volumes on raw (2352-byte) and cooked (2048-byte) images. The
// input's first byte picks the sector form; the rest are the user data of
// sectors 16 on (the volume descriptor first), behind 16 blank sectors.
#include <algorithm>
#include <cstring>

#include "devices/disc_fixture.h"
#include "devices/iso_reader.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr u32 kLeadSectors = PS1::kPrimaryVolumeDescriptorLBA;
constexpr u32 kSeedSectors = 48;      // enough of the fixture volume for its directories
constexpr u32 kFileBytesRead = 65536;  // per file looked at
constexpr size_t kDirectoriesListed = 8;

std::vector<u8> image_from(const uint8_t* data, size_t size, bool raw) {
    const size_t sectors = kLeadSectors + (size + PS1::kUserDataBytes - 1) / PS1::kUserDataBytes;
    const u32 stride = raw ? PS1::kRawSectorBytes : PS1::kUserDataBytes;
    const u32 at = raw ? PS1::kMode2UserDataOffset : 0;
    std::vector<u8> image(sectors * stride, 0);
    for (size_t done = 0, s = kLeadSectors; done < size; done += PS1::kUserDataBytes, ++s) {
        std::memcpy(&image[s * stride + at], data + done, std::min<size_t>(PS1::kUserDataBytes, size - done));
    }
    return image;
}

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
    std::vector<FuzzSeed> seeds;
    const std::vector<u8> iso = disc_fixture::read_bytes(disc_fixture::path("game.iso"));
    const size_t from = size_t(kLeadSectors) * PS1::kUserDataBytes;
    if (iso.size() > from) {
        const size_t n = std::min(iso.size() - from, size_t(kSeedSectors) * PS1::kUserDataBytes);
        for (u8 form : {0, 1}) {
            std::vector<u8> seed = {form};
            seed.insert(seed.end(), iso.begin() + long(from), iso.begin() + long(from + n));
            seeds.push_back({form ? "game_raw" : "game_cooked", seed});
        }
    }
    // A bare volume descriptor whose root directory is the next sector.
    std::vector<u8> pvd(1 + 2 * PS1::kUserDataBytes, 0);
    pvd[1] = 1;
    std::memcpy(&pvd[2], "CD001", 5);
    pvd[1 + 158] = 17;
    pvd[1 + 166] = 0x00;
    pvd[1 + 167] = 0x08;
    seeds.push_back({"descriptor_only", pvd});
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
