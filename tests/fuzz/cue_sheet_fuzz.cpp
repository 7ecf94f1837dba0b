// Cue sheets: parsing, path resolution and the reader's track layout. The
// sheet lies in a folder with a raw and a cooked track file its FILE lines
// can name (in any letter case), so layouts over real files are reached.
#include <cstring>
#include <filesystem>

#include "devices/cue_sheet.h"
#include "devices/disc_fixture.h"
#include "devices/disc_path.h"
#include "devices/iso_reader.h"
#include "fuzz/fuzz_support.h"

namespace {

void write_track_files() {
    static const bool written = [] {
        std::vector<u8> raw(size_t(PS1::kRawSectorBytes) * 40, 0x5A);
        std::vector<u8> cooked(size_t(PS1::kUserDataBytes) * 40, 0xA5);
        fuzz_write_file("track.bin", raw.data(), raw.size());
        fuzz_write_file("Audio.bin", raw.data(), raw.size() / 2);
        fuzz_write_file("cooked.iso", cooked.data(), cooked.size());
        return true;
    }();
    (void)written;
}

std::vector<u8> bytes(const std::string& s) { return std::vector<u8>(s.begin(), s.end()); }

// `text` padded with comment lines to `size` bytes.
std::vector<u8> padded(std::string text, size_t size) {
    while (text.size() + 80 < size) text += "REM " + std::string(75, 'c') + "\n";
    text.resize(size, '\n');
    return bytes(text);
}

// The worst shapes within a sheet's caps: every FILE naming a missing file
// (each in a folder to list), a 99-track sheet, the byte cap and one past it,
// and one FILE or TRACK line past its cap.
std::vector<FuzzSeed> worst_shape_seeds() {
    const size_t cap = size_t(TrelvanV4::kMaxCueSheetBytes);
    std::string missing, tracks, files_over;
    for (int i = 1; i <= 99; ++i) {
        missing += "FILE \"sub" + std::to_string(i % 12) + "/missing" + std::to_string(i) + ".bin\" BINARY\n";
        missing += "  TRACK " + std::to_string(i) + " AUDIO\n    INDEX 01 00:00:00\n";
        tracks += "  TRACK " + std::to_string(i) + (i == 1 ? " MODE2/2352" : " AUDIO") +
                  "\n    INDEX 00 00:00:00\n    INDEX 01 00:00:0" + std::to_string(i % 10) + "\n";
    }
    for (int i = 0; i < 100; ++i) files_over += "FILE \"MISSING" + std::to_string(i) + ".BIN\" BINARY\n";
    return {
        {"missing_files_at_byte_cap", padded(missing, cap)},
        {"tracks_at_byte_cap", padded("FILE \"track.bin\" BINARY\n" + tracks, cap)},
        {"one_byte_over_cap", padded("FILE \"track.bin\" BINARY\n" + tracks, cap + 1)},
        {"file_lines_over_cap", bytes(files_over)},
        {"track_lines_over_cap", bytes("FILE \"track.bin\" BINARY\n" + tracks + "TRACK 100 AUDIO\nINDEX 01 00:00:00\n")},
    };
}

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
    std::vector<FuzzSeed> seeds = {
        {"two_files",
         bytes("FILE \"track.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n  POSTGAP 00:00:05\r\n"
               "FILE \"AUDIO.BIN\" BINARY\r\n  TRACK 02 AUDIO\r\n    PREGAP 00:02:00\r\n    INDEX 01 00:00:00\r\n")},
        {"index0", bytes("FILE track.bin BINARY\nTRACK 1 MODE2/2352\nINDEX 01 00:00:00\nTRACK 2 AUDIO\n"
                         "INDEX 00 00:00:10\nINDEX 01 00:00:12\n")},
        {"cooked", bytes("FILE \"sub\\cooked.iso\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n")},
        {"wave", bytes("REM a comment\nFILE \"t.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n")},
    };
    for (FuzzSeed& seed : worst_shape_seeds()) seeds.push_back(std::move(seed));
    // The sheets the disc tests mount.
    if (!disc_fixture::dir().empty()) {
        for (const char* name : {"game.cue", "mode1.cue", "onebin.cue", "single.cue"}) {
            std::vector<u8> sheet = disc_fixture::read_bytes(disc_fixture::path(name));
            if (!sheet.empty()) seeds.push_back({name, sheet});
        }
    }
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    write_track_files();
    const std::string path = fuzz_write_file("sheet.cue", data, size);
    const TrelvanV4::CueSheet sheet = TrelvanV4::parse_cue_sheet(path);
    sheet.usable();
    sheet.data_file_index();
    TrelvanV4::resolve_disc_path(path);
    PS1::ISOReader reader;
    if (!reader.Open(path)) return 0;
    u8 raw[PS1::kRawSectorBytes];
    const u32 total = reader.GetSectorCount();
    for (const PS1::CDTrack& t : reader.Tracks()) {
        reader.ReadRawSector(t.start_lba, raw);
        reader.ReadSector(t.pregap_lba, raw);
    }
    if (total > 0) reader.ReadRawSector(total - 1, raw);
    reader.ReadSector(total, raw);
    return 0;
}
