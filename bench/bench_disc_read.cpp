// Sequential raw-sector reads of one disc (a Mode 2 data track with valid
// parity plus a CD audio track) from its BIN files and from CHD images of
// every CD codec the local chdman offers, beside the time `chdman extractcd`
// takes to unpack the same image. The images are made once into a temporary
// folder and reused. When chdman does not offer the zstd CD codec, that image
// is re-encoded from the uncompressed one by the tests' CHD writer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "devices/cdrom/cd_bcd.h"
#include "devices/chd_internal.h"
#include "devices/chd_test_writer.h"
#include "devices/disc_fixture.h"
#include "devices/iso_reader.h"

namespace {

namespace fs = std::filesystem;

constexpr u32 kDataSectors = 12000;   // about 28 MB of data track
constexpr int kAudioSeconds = 40;     // 3000 sectors of CD audio
constexpr const char* kImageVersion = "v2";
const char* const kCodecs[] = {"none", "cdlz", "cdzl", "cdfl", "cdzs"};

// Data that compresses like game data: runs of structure with noise.
void fill_user_data(u32 lba, u8* out) {
    u32 x = lba * 2654435761u + 1;
    for (u32 i = 0; i < PS1::kUserDataBytes; ++i) {
        if ((i & 63) == 0) x = x * 1103515245u + 12345u;
        out[i] = (lba % 7 == 0) ? u8(x >> 24) : u8((i * (lba % 13 + 1)) ^ (x >> 28));
    }
}

void write_data_track(const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    u8 s[PS1::kRawSectorBytes];
    for (u32 lba = 0; lba < kDataSectors; ++lba) {
        std::memset(s, 0, sizeof s);
        std::memcpy(s, kCdSyncHeader, sizeof kCdSyncHeader);
        cd_sectors_to_bcd_msf(lba + 150, s + 12);
        s[15] = 2;
        s[18] = s[22] = 0x08;  // Form 1 data subheader
        fill_user_data(lba, s + PS1::kMode2UserDataOffset);
        cd_ecc_generate(s);
        out.write(reinterpret_cast<const char*>(s), sizeof s);
    }
}

// cdzs.chd from none.chd, hunk by hunk, repeating identical hunks.
void write_cdzs_from(const fs::path& none, const fs::path& out) {
    chd_file* src = nullptr;
    if (chd_open(none.c_str(), CHD_OPEN_READ, nullptr, &src) != CHDERR_NONE) return;
    const chd_header h = *chd_get_header(src);
    std::vector<chd_test::Hunk> hunks;
    std::vector<std::vector<u8>> seen;
    for (u32 i = 0; i < h.totalhunks; ++i) {
        std::vector<u8> data(h.hunkbytes);
        if (chd_read(src, i, data.data()) != CHDERR_NONE) break;
        chd_test::Hunk hk;
        for (u32 j = 0; j < seen.size(); ++j) {
            if (seen[j] == data) {
                hk.kind = CHD_HUNK_SELF;
                hk.self = j;
                break;
            }
        }
        if (hk.kind != CHD_HUNK_SELF) {
            hk.kind = CHD_HUNK_CODEC0;
            hk.bytes = chd_test::compress_cdzs(data.data(), h.hunkbytes);
            hk.crc = chd_crc16(data.data(), data.size());
            if (hk.bytes.size() >= h.hunkbytes) {
                hk.kind = CHD_HUNK_UNCOMPRESSED;
                hk.bytes = data;
            }
        }
        hunks.push_back(std::move(hk));
        // Only a window of recent hunks is searched, as an encoder would.
        seen.push_back(std::move(data));
        if (seen.size() > 64) seen.front().clear();
    }
    std::vector<chd_test::Meta> metas;
    for (u32 i = 0;; ++i) {
        char text[256] = {};
        if (chd_get_metadata(src, CDROM_TRACK_METADATA2_TAG, i, text, 255, nullptr, nullptr, nullptr) != CHDERR_NONE)
            break;
        metas.push_back({CDROM_TRACK_METADATA2_TAG, text});
    }
    chd_close(src);
    if (hunks.size() != h.totalhunks) return;
    const auto bytes = chd_test::write_v5(h.hunkbytes, h.unitbytes, h.logicalbytes, CHD_CODEC_CD_ZSTD, hunks, metas);
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

const std::string& image_dir() {
    static const std::string dir = [] {
        const fs::path d = fs::temp_directory_path() / (std::string("skarvel_bench_disc_") + kImageVersion);
        if (fs::exists(d / "done")) return d.string();
        fs::create_directories(d);
        write_data_track(d / "data.bin");
        disc_fixture::run_program({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", "-t",
                                   "raw", (d / "audio.bin").string(), "synth", std::to_string(kAudioSeconds), "sine",
                                   "300-3000", "vol", "0.5"});
        std::ofstream(d / "disc.cue") << "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                         "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
        for (const char* codec : kCodecs) {
            disc_fixture::run_program({"chdman", "createcd", "-f", "-i", (d / "disc.cue").string(), "-o",
                                       (d / (std::string(codec) + ".chd")).string(), "-c", codec},
                                      true, true);
        }
        if (!fs::exists(d / "cdzs.chd")) write_cdzs_from(d / "none.chd", d / "cdzs.chd");
        std::ofstream(d / "done") << "ok\n";
        return d.string();
    }();
    return dir;
}

void read_all(benchmark::State& state, const std::string& image) {
    const std::string path = (fs::path(image_dir()) / image).string();
    PS1::ISOReader reader;
    if (!fs::exists(path) || !reader.Open(path)) {
        state.SkipWithError(("this chdman made no " + image).c_str());
        return;
    }
    const u32 sectors = reader.GetSectorCount();
    std::vector<u8> buf(PS1::kRawSectorBytes);
    for (auto _ : state) {
        for (u32 lba = 0; lba < sectors; ++lba) {
            if (!reader.ReadRawSector(lba, buf.data())) {
                state.SkipWithError("sector read failed");
                return;
            }
            benchmark::DoNotOptimize(buf.data());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * sectors * PS1::kRawSectorBytes);
    state.counters["sectors"] = sectors;
}

void BM_ReadRawBin(benchmark::State& state) { read_all(state, "disc.cue"); }
BENCHMARK(BM_ReadRawBin)->Unit(benchmark::kMillisecond);

void BM_ReadRawChd(benchmark::State& state) {
    const std::string codec = kCodecs[state.range(0)];
    state.SetLabel(codec);
    read_all(state, codec + ".chd");
}
BENCHMARK(BM_ReadRawChd)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// The same image unpacked by chdman into a cue and BIN, for comparison.
void BM_ChdmanExtractCd(benchmark::State& state) {
    const std::string codec = kCodecs[state.range(0)];
    state.SetLabel(codec);
    const fs::path d = image_dir();
    const fs::path chd = d / (codec + ".chd");
    if (!fs::exists(chd)) {
        state.SkipWithError(("this chdman made no " + codec + ".chd").c_str());
        return;
    }
    const fs::path out = d / ("extract_" + codec);
    u64 bytes = 0;
    for (auto _ : state) {
        int rc = disc_fixture::run_program({"chdman", "extractcd", "-f", "-i", chd.string(), "-o",
                                            (out.string() + ".cue"), "-ob", (out.string() + ".bin")},
                                           true, true);
        if (rc != 0) {
            state.SkipWithError("chdman extractcd failed (a codec this chdman does not offer?)");
            return;
        }
        bytes = fs::file_size(out.string() + ".bin");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    std::error_code ec;
    fs::remove(out.string() + ".cue", ec);
    fs::remove(out.string() + ".bin", ec);
}
BENCHMARK(BM_ChdmanExtractCd)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
