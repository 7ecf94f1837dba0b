// The disc image reader against real images: genisoimage ISOs, raw BINs
// with cue sheets and sox audio, and chdman CHDs of every CD codec.
#include "devices/iso_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "devices/disc_fixture.h"

namespace {

using PS1::ISOFileEntry;
using PS1::ISOReader;

// Opens disc images through the reader and checks sector contents, track tables, directory lookups
// and refused input. The first tests use ready-made fixture images and compare them with one
// another: the cooked image gives the expected user data, the BIN the expected raw sectors, and
// the cue sheets the expected CHD contents. The later tests build their own files, where each
// sector carries a tag and its own number, so a wrong offset in the layout shows as a wrong
// number. Each fixture class makes its files ready in SetUp, and the hand-made ones are deleted
// again afterwards.
std::vector<u8> big_dat_bytes(u32 size) {
    std::vector<u8> v(size);
    // The product repeats every 256 bytes, so the second term, which grows every 512, is what
    // tells sectors apart. Bytes 0, 512 and 2048 come out as 0, 1 and 4. The first bytes of
    // successive sectors differ by 4 and stay distinct for 64 sectors, more than this file needs,
    // so swapped sectors would be noticed.
    for (u32 i = 0; i < size; ++i) v[i] = u8(((i * 131) ^ (i >> 9)) & 0xFF);
    return v;
}

class DiscImages : public ::testing::Test {
  protected:
    // The assertion ends SetUp with a fatal failure, so the test bodies do not run against
    // fixtures that are not there.
    void SetUp() override { ASSERT_FALSE(disc_fixture::dir().empty()) << "disc fixtures could not be made"; }
};

TEST_F(DiscImages, PlainAndSingleTrackImagesReadTheIsoUserData) {
    // The cooked image is the reference for user data in every row, and data.bin the one for raw
    // sectors.
    const auto iso = disc_fixture::read_bytes(disc_fixture::path("game.iso"));
    const auto bin = disc_fixture::read_bytes(disc_fixture::path("data.bin"));
    const u32 sectors = u32(iso.size() / PS1::kUserDataBytes);
    struct Case {
        const char* file;
        // Whether raw reads are expected to work: the plain ISO has only user data, while the
        // other two store whole sectors.
        bool raw;
    } cases[] = {{"game.iso", false}, {"data.bin", true}, {"single.cue", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ISOReader r;
        ASSERT_TRUE(r.Open(disc_fixture::path(c.file)));
        EXPECT_EQ(r.GetSectorCount(), sectors);
        ASSERT_EQ(r.TrackCount(), 1u);
        EXPECT_EQ(r.TrackStartLBA(1), 0u);
        EXPECT_FALSE(r.TrackIsAudio(1));
        EXPECT_EQ(r.GetVolumeID(), "SKARVELTESTDISC");
        EXPECT_NE(r.GetRootDirectory().lba, 0u);
        u8 user[PS1::kUserDataBytes], raw[PS1::kRawSectorBytes];
        for (u32 lba = 0; lba < sectors; ++lba) {
            ASSERT_TRUE(r.ReadSector(lba, user)) << lba;
            ASSERT_EQ(std::memcmp(user, &iso[size_t(lba) * PS1::kUserDataBytes], sizeof user), 0) << lba;
            ASSERT_EQ(r.ReadRawSector(lba, raw), c.raw) << lba;
            if (c.raw) {
                ASSERT_EQ(std::memcmp(raw, &bin[size_t(lba) * PS1::kRawSectorBytes], sizeof raw), 0) << lba;
            }
        }
        // The sector count is the first address past the end, so it must already be refused.
        EXPECT_FALSE(r.ReadSector(sectors, user));
        EXPECT_FALSE(r.ReadSector(0, nullptr));
    }
}

TEST_F(DiscImages, FindFileAndReadFileFollowTheDirectoryRules) {
    ISOReader r;
    ASSERT_TRUE(r.Open(disc_fixture::path("game.cue")));
    // The rows fix the lookup rules. Case does not matter and both slashes separate folders. A
    // leading slash is accepted for a file in the root but not before a longer path. The version
    // suffix is not part of a name, so "SYSTEM.CNF;1" is not found, while a final dot is:
    // "README." is found and "README" is not.
    struct Case {
        const char* path;
        bool found;
        const char* name;
    } cases[] = {
        {"SYSTEM.CNF", true, "SYSTEM.CNF"},   {"system.cnf", true, "SYSTEM.CNF"},
        {"/SYSTEM.CNF", true, "SYSTEM.CNF"},  {"\\SYSTEM.CNF", true, "SYSTEM.CNF"},
        {"SYSTEM.CNF;1", false, ""},          {"DATA/BIG.DAT", true, "BIG.DAT"},
        {"data\\big.dat", true, "BIG.DAT"},   {"/DATA/BIG.DAT", false, ""},
        {"DATA/NOPE.TXT", false, ""},         {"README.", true, "README."},
        {"README", false, ""},                {"DATA", true, "DATA"},
        {"NOWHERE/NOTE.TXT", false, ""},
    };
    for (const Case& c : cases) {
        ISOFileEntry e;
        EXPECT_EQ(r.FindFile(c.path, &e), c.found) << c.path;
        if (c.found) {
            // The entry keeps the spelling used on the disc, not the one asked for.
            EXPECT_EQ(e.name, c.name) << c.path;
        }
    }

    ISOFileEntry big;
    ASSERT_TRUE(r.FindFile("DATA/BIG.DAT", &big));
    const std::vector<u8> want = big_dat_bytes(big.size);
    EXPECT_EQ(big.size, 96u * 1024 + 123);
    EXPECT_EQ(r.GetFileSize("DATA/BIG.DAT"), big.size);
    // Longer than the file and filled with a marker, so that a read past the file's end can be
    // seen.
    std::vector<u8> buf(big.size + 5000, 0xAA);
    EXPECT_EQ(r.ReadFile("DATA/BIG.DAT", buf.data(), u32(buf.size())), big.size);
    EXPECT_EQ(std::memcmp(buf.data(), want.data(), big.size), 0);
    // The file is 48 full sectors and 123 bytes. The rest of its last sector must not reach the
    // caller, even though the buffer has room for it.
    EXPECT_EQ(buf[big.size], 0xAA);
    // A shorter buffer limits the read, and 3000 bytes end 952 bytes into the second sector.
    EXPECT_EQ(r.ReadFile("DATA/BIG.DAT", buf.data(), 3000), 3000u);
    EXPECT_EQ(r.ReadFile("DATA/BIG.DAT", nullptr, 3000), 0u);
    EXPECT_EQ(r.ReadFile("MISSING", buf.data(), 3000), 0u);

    char cnf[64] = {};
    // Twenty bytes is less than one sector, so this also checks a read that ends inside the first
    // one.
    ASSERT_EQ(r.ReadFile("SYSTEM.CNF", reinterpret_cast<u8*>(cnf), 20), 20u);
    EXPECT_EQ(std::string(cnf, 20), "BOOT = cdrom:\\SLUS_1");

    std::vector<std::string> root, data;
    // A slash is added to folders so the comparison covers the directory flag as well as the names
    // and their order.
    for (const ISOFileEntry& e : r.ListFiles("")) root.push_back(e.name + (e.is_directory ? "/" : ""));
    for (const ISOFileEntry& e : r.ListFiles("data")) data.push_back(e.name);
    EXPECT_EQ(root, (std::vector<std::string>{"DATA/", "README.", "SLUS_123.45", "SYSTEM.CNF"}));
    EXPECT_EQ(data, (std::vector<std::string>{"BIG.DAT", "NOTE.TXT"}));
    EXPECT_TRUE(r.ListFiles("NOWHERE").empty());
}

TEST_F(DiscImages, MultiTrackCueLaysOutPregapsAndAudio) {
    // Lengths in sectors. Track 2's file holds 225 with the first 75 as its pregap, while the 150
    // before track 3 are stored in no file.
    const u32 data = 81, audio2 = 225, gap3 = 150, audio3 = 75;
    const auto a3 = disc_fixture::read_bytes(disc_fixture::path("audio3.bin"));
    // Ties the number above to the fixtures really made; if they change size, the test stops here
    // and not at some odd address later.
    ASSERT_EQ(disc_fixture::facts()["data_sectors"], std::to_string(data));
    struct Case {
        const char* cue;
        u32 total;
        // Each entry is number, audio flag, start and pregap start. For game.cue, track 2 has its
        // pregap at 81 and starts at 156; track 3 has them at 306 and 456, and the disc ends at
        // 531.
        std::vector<PS1::CDTrack> tracks;
    } cases[] = {
        {"game.cue",
         data + audio2 + gap3 + audio3,
         {{1, false, 0, 0}, {2, true, data + 75, data}, {3, true, data + audio2 + gap3, data + audio2}}},
        {"onebin.cue", data + audio2, {{1, false, 0, 0}, {2, true, data + 75, data}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cue);
        ISOReader r;
        ASSERT_TRUE(r.Open(disc_fixture::path(c.cue)));
        EXPECT_EQ(r.GetSectorCount(), c.total);
        ASSERT_EQ(r.TrackCount(), c.tracks.size());
        for (size_t i = 0; i < c.tracks.size(); ++i) {
            const PS1::CDTrack& t = r.Tracks()[i];
            EXPECT_EQ(t.number, c.tracks[i].number);
            EXPECT_EQ(t.is_audio, c.tracks[i].is_audio);
            EXPECT_EQ(t.start_lba, c.tracks[i].start_lba) << "track " << t.number;
            EXPECT_EQ(t.pregap_lba, c.tracks[i].pregap_lba) << "track " << t.number;
        }
        EXPECT_EQ(r.GetVolumeID(), "SKARVELTESTDISC");
    }

    // The unstored pregap of track 3 reads as zeros; its tone follows.
    ISOReader r;
    ASSERT_TRUE(r.Open(disc_fixture::path("game.cue")));
    u8 raw[PS1::kRawSectorBytes];
    const u8 zeros[PS1::kRawSectorBytes] = {};
    ASSERT_TRUE(r.ReadRawSector(data + audio2, raw));
    EXPECT_EQ(std::memcmp(raw, zeros, sizeof raw), 0);
    // One sector into the tone, so sector 457 of the disc must equal the second sector of
    // audio3.bin.
    ASSERT_TRUE(r.ReadRawSector(data + audio2 + gap3 + 1, raw));
    EXPECT_EQ(std::memcmp(raw, &a3[PS1::kRawSectorBytes], sizeof raw), 0);
    // Address 316 lies in the gap that no file backs, and segment -1 marks such a span.
    auto span = r.SpanForLBA(data + audio2 + 10);
    ASSERT_TRUE(span.has_value());
    EXPECT_EQ(span->segment, -1);
    // One past the last sector belongs to no span at all.
    EXPECT_FALSE(r.SpanForLBA(r.GetSectorCount()).has_value());
}

// Every sector of every CHD equals the BIN behind its cue sheet, the track
// tables agree, and user data comes from offset 16 on Mode 1 tracks.
TEST_F(DiscImages, EveryChdSectorEqualsTheBin) {
    const auto iso = disc_fixture::read_bytes(disc_fixture::path("game.iso"));
    const u32 iso_sectors = u32(iso.size() / PS1::kUserDataBytes);
    const std::vector<std::string> codecs = disc_fixture::codecs();
    // Without a minimum, an empty list of codecs would let the loops below pass without testing
    // anything.
    ASSERT_GE(codecs.size(), 4u);
    for (const char* stem : {"game", "mode1"}) {
        ISOReader bin;
        ASSERT_TRUE(bin.Open(disc_fixture::path(std::string(stem) + ".cue")));
        for (const std::string& codec : codecs) {
            const std::string name = std::string(stem) + "_" + codec + ".chd";
            SCOPED_TRACE(name);
            ISOReader chd;
            ASSERT_TRUE(chd.Open(disc_fixture::path(name)));
            // For a CHD the path reported is that of the container itself.
            EXPECT_EQ(chd.GetBinPath(), disc_fixture::path(name));
            ASSERT_EQ(chd.GetSectorCount(), bin.GetSectorCount());
            ASSERT_EQ(chd.TrackCount(), bin.TrackCount());
            for (size_t i = 0; i < bin.Tracks().size(); ++i) {
                EXPECT_EQ(chd.Tracks()[i].number, bin.Tracks()[i].number);
                EXPECT_EQ(chd.Tracks()[i].is_audio, bin.Tracks()[i].is_audio);
                EXPECT_EQ(chd.Tracks()[i].start_lba, bin.Tracks()[i].start_lba);
                EXPECT_EQ(chd.Tracks()[i].pregap_lba, bin.Tracks()[i].pregap_lba);
            }
            EXPECT_EQ(chd.GetVolumeID(), "SKARVELTESTDISC");
            u8 a[PS1::kRawSectorBytes], b[PS1::kRawSectorBytes];
            u32 mismatches = 0;
            for (u32 lba = 0; lba < bin.GetSectorCount(); ++lba) {
                ASSERT_TRUE(chd.ReadRawSector(lba, a)) << lba;
                ASSERT_TRUE(bin.ReadRawSector(lba, b)) << lba;
                // Only the first five differing sectors are reported one by one. The others are
                // just counted, so a broken codec does not flood the log.
                if (std::memcmp(a, b, sizeof a) != 0 && ++mismatches <= 5) ADD_FAILURE() << "raw sector " << lba;
            }
            EXPECT_EQ(mismatches, 0u);
            // Only the sectors that came from the ISO have a reference for their user data; the
            // audio behind them was compared raw above.
            for (u32 lba = 0; lba < iso_sectors; ++lba) {
                ASSERT_TRUE(chd.ReadSector(lba, a)) << lba;
                ASSERT_EQ(std::memcmp(a, &iso[size_t(lba) * PS1::kUserDataBytes], PS1::kUserDataBytes), 0) << lba;
            }
            EXPECT_FALSE(chd.ReadRawSector(chd.GetSectorCount(), a));
            ISOFileEntry e;
            // Finding a file in a subfolder shows that the directory can be walked through the
            // compressed image too.
            EXPECT_TRUE(chd.FindFile("DATA/BIG.DAT", &e));
        }
    }
}

TEST_F(DiscImages, OpenRefusesWhatCannotBeMounted) {
    namespace fs = std::filesystem;
    // The folder sits among the shared fixtures, so the process id keeps parallel runs apart.
    const fs::path tmp = fs::path(disc_fixture::dir()) / ("refuse." + std::to_string(getpid()));
    fs::create_directories(tmp);
    auto write = [&](const char* name, const std::string& text) {
        std::ofstream(tmp / name, std::ios::binary) << text;
        return (tmp / name).string();
    };
    // Must exist before the loop: it is opened directly and through emptybin.cue, and the refusal
    // should come from its length, not its absence.
    write("empty.bin", "");
    struct Case {
        std::string path;
    } cases[] = {
        {(tmp / "missing.iso").string()},
        {write("wave.cue", "FILE \"t.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n")},
        {write("nofile.cue", "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\n")},
        {write("missingbin.cue", "FILE \"gone.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n")},
        {write("emptybin.cue", "FILE \"empty.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n")},
        {(tmp / "empty.bin").string()},
        {write("notchd.chd", std::string(4096, 'x'))},
        // Only regular files and block devices (a disc in a drive) are images.
        {tmp.string()},
        {"/dev/null"},
        {(tmp / "fifo.iso").string()},
        {write("fifo.cue", "FILE \"fifo.iso\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n")},
    };
    // Opening a FIFO must not wait for a writer that never comes.
    ASSERT_EQ(mkfifo((tmp / "fifo.iso").c_str(), 0600), 0);
    for (const Case& c : cases) {
        // A new reader for each path, so the closed state seen below comes from the refusal and
        // not from an earlier open.
        ISOReader r;
        EXPECT_FALSE(r.Open(c.path)) << c.path;
        EXPECT_FALSE(r.IsOpen());
        EXPECT_EQ(r.GetSectorCount(), 0u);
        u8 buf[PS1::kRawSectorBytes];
        // A refused reader must also turn down reads, not only report zero sectors.
        EXPECT_FALSE(r.ReadSector(16, buf));
    }
    // A failed open after a good one leaves the reader closed.
    ISOReader r;
    ASSERT_TRUE(r.Open(disc_fixture::path("game.iso")));
    // The earlier disc must not stay readable behind a failed open, or a caller would go on
    // reading the wrong one.
    EXPECT_FALSE(r.Open((tmp / "missing.iso").string()));
    EXPECT_FALSE(r.IsOpen());
    EXPECT_EQ(r.TrackCount(), 0u);
    fs::remove_all(tmp);
}

// Attaches `file` to a free loop device that detaches itself when its last
// descriptor closes (also when the test dies). The device's descriptor, or
// -1 when this process may not attach one (it takes root).
int attach_loop_device(const std::string& file, std::string* device) {
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) return -1;
    int result = -1;
    // Another process may take the free device between the query and the
    // attach: ask again a few times.
    for (int attempt = 0; attempt < 8 && result < 0; ++attempt) {
        // Returns the number of a device that is free at this moment, without reserving it.
        const int n = ioctl(control, LOOP_CTL_GET_FREE);
        if (n < 0) break;
        const std::string path = "/dev/loop" + std::to_string(n);
        // Read-only access is enough, since the test never writes to the disc.
        const int dev = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (dev < 0) break;
        const int backing = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        // Fails when another process attached its file first; the loop then closes this device and
        // asks for a new number.
        if (backing >= 0 && ioctl(dev, LOOP_SET_FD, backing) == 0) {
            loop_info64 info{};
            // Makes the kernel detach the file once the last descriptor of the device is closed,
            // so no explicit detach is needed.
            info.lo_flags = LO_FLAGS_AUTOCLEAR;
            ioctl(dev, LOOP_SET_STATUS64, &info);
            *device = path;
            // A descriptor of 0 or more also ends the loop. It stays open and passes to the
            // caller.
            result = dev;
        } else {
            close(dev);
        }
        // The loop device holds its own reference to the file after the attach, so this descriptor
        // is closed whether or not that worked.
        if (backing >= 0) close(backing);
    }
    close(control);
    return result;
}

// A disc in a drive is a block device: it opens as a cooked image sized by
// its end. Attaching a loop device to the ISO takes root; elsewhere the test
// is skipped.
TEST_F(DiscImages, ABlockDeviceOpensAsACookedImage) {
    const std::string iso_path = disc_fixture::path("game.iso");
    std::string device;
    const int dev = attach_loop_device(iso_path, &device);
    // The one expected failure, so it skips the test and does not fail it.
    if (dev < 0) GTEST_SKIP() << "no loop device could be attached (needs root)";
    // Closes the device however the test ends, a failed assertion included. This is the last
    // descriptor, so the device is then detached.
    struct Close {
        int fd;
        ~Close() { close(fd); }
    } close_dev{dev};
    struct stat st {};
    ASSERT_EQ(stat(device.c_str(), &st), 0);
    // Makes sure the test really covers a device: a regular file here would pass without showing
    // anything new.
    ASSERT_TRUE(S_ISBLK(st.st_mode));
    const auto iso = disc_fixture::read_bytes(iso_path);
    ISOReader r;
    ASSERT_TRUE(r.Open(device)) << device;
    // A block device reports no length through stat, so the right count shows that the size was
    // found another way.
    ASSERT_EQ(r.GetSectorCount(), iso.size() / PS1::kUserDataBytes);
    u8 buf[PS1::kRawSectorBytes];
    for (u32 lba = 0; lba < r.GetSectorCount(); ++lba) {
        ASSERT_TRUE(r.ReadSector(lba, buf)) << lba;
        ASSERT_EQ(std::memcmp(buf, &iso[size_t(lba) * PS1::kUserDataBytes], PS1::kUserDataBytes), 0) << lba;
    }
    EXPECT_FALSE(r.ReadSector(r.GetSectorCount(), buf));
    EXPECT_EQ(r.GetVolumeID(), "SKARVELTESTDISC");
    ISOFileEntry e;
    EXPECT_TRUE(r.FindFile("DATA/BIG.DAT", &e));
}

// A damaged volume descriptor or directory record names a huge extent; the
// listing stays bounded and comes back empty instead of allocating it.
TEST_F(DiscImages, HugeDirectorySizesFromTheDiscAreBounded) {
    namespace fs = std::filesystem;
    auto iso = disc_fixture::read_bytes(disc_fixture::path("game.iso"));
    // Byte position of the volume descriptor; a cooked image has exactly 2048 bytes for each
    // sector.
    const size_t pvd = size_t(PS1::kPrimaryVolumeDescriptorLBA) * PS1::kUserDataBytes;
    // The root's directory record starts at byte 156 of the descriptor and its size field 10 bytes
    // further. With every byte 0xFF the size is just below 4 GiB.
    for (int i = 0; i < 4; ++i) iso[pvd + 166 + i] = 0xFF;  // root directory size
    const fs::path p = fs::path(disc_fixture::dir()) / ("hugeroot." + std::to_string(getpid()) + ".iso");
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(iso.data()), std::streamsize(iso.size()));
    ISOReader r;
    ASSERT_TRUE(r.Open(p.string()));
    // The damaged value is reported as it stands; the limit applies when the directory is listed.
    EXPECT_EQ(r.GetRootDirectory().size, 0xFFFFFFFFu);
    EXPECT_TRUE(r.ListFiles("").empty());
    ISOFileEntry e;
    // The file is still on the disc, but lookup goes through the same directory and so finds
    // nothing either.
    EXPECT_FALSE(r.FindFile("SYSTEM.CNF", &e));
    // An extent that fits the cap is still listed from what the disc holds.
    EXPECT_FALSE(r.ListFilesByLBA(r.GetRootDirectory().lba, PS1::kUserDataBytes).empty());
    // Extents at the end of the sector numbers never wrap around to sector 0.
    for (const u32 lba : {0xFFFFFFFFu, 0xFFFFFFFEu})
        EXPECT_TRUE(r.ListFilesByLBA(lba, 3 * PS1::kUserDataBytes).empty()) << lba;
    fs::remove(p);
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// Hand-made cue layouts over small track files whose every sector is
// stamped with its file and sector number, so each LBA can be traced back.
class CueLayouts : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("iso_reader_layout." + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Fills every sector with the tag and then writes the sector's number within the file at byte
    // 100, in the machine's byte order. Raw reads find it there; user data of a Mode 2 sector
    // starts later, so its offset is smaller there.
    void track_file(const std::string& name, u8 tag, u32 sectors) {
        std::ofstream out(dir_ / name, std::ios::binary);
        std::vector<u8> s(PS1::kRawSectorBytes);
        for (u32 i = 0; i < sectors; ++i) {
            std::fill(s.begin(), s.end(), tag);
            std::memcpy(&s[100], &i, sizeof i);
            out.write(reinterpret_cast<const char*>(s.data()), std::streamsize(s.size()));
        }
    }
    // Uses one file name for every sheet, so a call replaces the sheet of the call before. A
    // reader has to open the path before the next sheet is written.
    std::string cue(const std::string& text) {
        std::ofstream(dir_ / "layout.cue", std::ios::binary) << text;
        return (dir_ / "layout.cue").string();
    }
    fs::path dir_;
};

// What an LBA holds: a stamped sector (tag, sector) or a gap (tag 0).
struct Holds {
    u32 lba;
    u8 tag;
    u32 sector;
};

TEST_F(CueLayouts, SpansAndTracksFollowTheSheet) {
    track_file("a.bin", 0xA1, 20);
    track_file("b.bin", 0xB2, 4);
    // Total and addresses follow from 20 sectors in a.bin and 4 in b.bin. In the row with a
    // POSTGAP inside one file, sectors 0 to 9 are followed by 3 gap sectors, so track 2, at sector
    // 10 of the file, starts at 13 and the disc has 23 sectors.
    struct Case {
        const char* what;
        std::string sheet;
        u32 total;
        std::vector<PS1::CDTrack> tracks;
        // Addresses on both sides of a boundary, where a layout that is off by one would show
        // first.
        std::vector<Holds> holds;
    } cases[] = {
        {"a first-track PREGAP puts zero sectors at LBA 0",
         "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nPREGAP 00:02:00\nINDEX 01 00:00:00\n",
         170,
         {{1, false, 150, 0}},
         {{0, 0, 0}, {149, 0, 0}, {150, 0xA1, 0}, {169, 0xA1, 19}}},
        {"INDEX 00 and 01 inside one file do not cut it",
         "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:00:10\n"
         "INDEX 01 00:00:12\n",
         20,
         {{1, false, 0, 0}, {2, true, 12, 10}},
         {{9, 0xA1, 9}, {10, 0xA1, 10}, {12, 0xA1, 12}, {19, 0xA1, 19}}},
        {"a POSTGAP shifts every later LBA",
         "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nPOSTGAP 00:00:05\n"
         "FILE \"b.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
         29,
         {{1, false, 0, 0}, {2, true, 25, 25}},
         {{19, 0xA1, 19}, {20, 0, 0}, {24, 0, 0}, {25, 0xB2, 0}, {28, 0xB2, 3}}},
        {"a POSTGAP before a later track of the same file",
         "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nPOSTGAP 00:00:03\n"
         "TRACK 02 MODE2/2352\nINDEX 01 00:00:10\n",
         23,
         {{1, false, 0, 0}, {2, false, 13, 13}},
         {{9, 0xA1, 9}, {10, 0, 0}, {12, 0, 0}, {13, 0xA1, 10}, {22, 0xA1, 19}}},
        {"a sheet without INDEX 01 still has track 1",
         "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nFILE \"b.bin\" BINARY\n",
         24,
         {{1, false, 0, 0}},
         {{0, 0xA1, 0}, {20, 0xB2, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open(cue(c.sheet)));
        EXPECT_EQ(r.GetSectorCount(), c.total);
        // With several files the path reported is the first one in the sheet.
        EXPECT_EQ(r.GetBinPath(), (dir_ / "a.bin").string());
        // The stamped sectors contain no volume descriptor. The image opens all the same, with an
        // empty name.
        EXPECT_EQ(r.GetVolumeID(), "");
        ASSERT_EQ(r.TrackCount(), c.tracks.size());
        for (size_t i = 0; i < c.tracks.size(); ++i) {
            EXPECT_EQ(r.Tracks()[i].number, c.tracks[i].number);
            EXPECT_EQ(r.Tracks()[i].is_audio, c.tracks[i].is_audio);
            EXPECT_EQ(r.TrackStartLBA(c.tracks[i].number), c.tracks[i].start_lba);
            EXPECT_EQ(r.TrackPregapLBA(c.tracks[i].number), c.tracks[i].pregap_lba);
        }
        for (const Holds& h : c.holds) {
            u8 raw[PS1::kRawSectorBytes];
            ASSERT_TRUE(r.ReadRawSector(h.lba, raw)) << h.lba;
            u32 sector = 0;
            std::memcpy(&sector, &raw[100], sizeof sector);
            // In a gap both values must be 0. The tag is what tells a gap from the first sector of
            // a file, whose number is 0 as well.
            EXPECT_EQ(raw[0], h.tag) << h.lba;
            EXPECT_EQ(sector, h.sector) << h.lba;
        }
        u8 raw[PS1::kRawSectorBytes];
        EXPECT_FALSE(r.ReadRawSector(c.total, raw));
    }
}

// A hand-made cooked volume: a root directory of two sectors whose first
// sector ends early (a zero length byte moves to the next sector), a file
// in the second sector, and a record whose name runs past its own length.
TEST_F(CueLayouts, DirectoriesLongerThanOneSectorAndOverlongNames) {
    // The root takes sectors 18 and 19 and the file sector 20, which is why the image has 21
    // sectors.
    constexpr u32 kRoot = 18, kFile = 20;
    std::vector<u8> image(size_t(PS1::kUserDataBytes) * 21, 0);
    auto sector = [&](u32 lba) { return &image[size_t(lba) * PS1::kUserDataBytes]; };
    // Little-endian. ISO 9660 stores these numbers in both byte orders, and only the little-endian
    // half is filled in here.
    auto put32 = [](u8* p, u32 v) {
        for (int i = 0; i < 4; ++i) p[i] = u8(v >> (8 * i));
    };
    u8* pvd = sector(16);
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    // The root's record is embedded at byte 156 of the descriptor: its address is 2 bytes into the
    // record and its size 10 bytes in.
    put32(pvd + 158, kRoot);
    put32(pvd + 166, 2 * PS1::kUserDataBytes);
    // Writes one directory record and returns the place for the next. A length of 0 means that it
    // is worked out from the name; another value is stored as given, even if the name does not
    // fit.
    auto record = [&](u8* at, const std::string& name, u32 lba, u32 size, u8 length = 0) {
        // A record is 33 bytes plus the name, rounded up to an even length. The 11 characters of
        // "FIRST.DAT;1" give 45 and then 44, and a one-character name gives 34.
        const u8 len = length ? length : u8((33 + name.size() + 1) & ~1u);
        at[0] = len;
        put32(at + 2, lba);
        put32(at + 10, size);
        at[32] = u8(name.size());
        std::memcpy(at + 33, name.data(), name.size());
        return at + len;
    };
    // The names 0 and 1 stand for the folder itself and its parent. They are built with a count
    // because a literal holding just a zero byte would become an empty string.
    u8* p = record(sector(kRoot), std::string(1, '\0'), kRoot, 2 * PS1::kUserDataBytes);
    p = record(p, std::string(1, '\1'), kRoot, 2 * PS1::kUserDataBytes);
    p = record(p, "FIRST.DAT;1", kFile, 3);
    record(p, "OVERLONG.DAT;1", kFile, 3, 40);  // 40 bytes cannot hold a 14-byte name
    // Placed at the start of the next sector. The bytes left in the first one stay zero, and that
    // is the zero length which sends the reader on.
    record(sector(kRoot + 1), "SECOND.DAT;1", kFile, 5);
    std::memcpy(sector(kFile), "hello", 5);
    std::ofstream(dir_ / "volume.iso", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));

    PS1::ISOReader r;
    ASSERT_TRUE(r.Open((dir_ / "volume.iso").string()));
    std::vector<std::string> names;
    for (const PS1::ISOFileEntry& e : r.ListFiles("")) names.push_back(e.name);
    // The entries for the folder itself and its parent are left out, and the version suffix is
    // removed.
    EXPECT_EQ(names, (std::vector<std::string>{"FIRST.DAT", "SECOND.DAT"}));
    PS1::ISOFileEntry e;
    EXPECT_FALSE(r.FindFile("OVERLONG.DAT", &e));
    ASSERT_TRUE(r.FindFile("second.dat", &e));
    EXPECT_EQ(e.lba, kFile);
    // Zero-filled and longer than the five bytes read, so the text ends in a terminator for the
    // string comparison.
    char text[8] = {};
    EXPECT_EQ(r.ReadFile("SECOND.DAT", reinterpret_cast<u8*>(text), sizeof text), 5u);
    EXPECT_STREQ(text, "hello");
}

// A CD holds 99 tracks: a sheet with 99 track entries (or 99 files) opens,
// one more is refused, so a hostile sheet cannot hold thousands of open
// files or make the layout walk files x tracks.
TEST_F(CueLayouts, NinetyNineTracksOpenAndTheHundredthIsRefused) {
    track_file("a.bin", 0xA1, 200);
    // Builds a sheet in one of two shapes: all tracks in one file, one sector apart, or a new FILE
    // entry for every track. The second shape names the same file again, so only one has to exist.
    auto sheet = [](u32 tracks, bool file_per_track) {
        std::string text = "FILE \"a.bin\" BINARY\n";
        for (u32 n = 1; n <= tracks; ++n) {
            if (file_per_track && n > 1) text += "FILE \"a.bin\" BINARY\n";
            char line[80];
            const u32 at = file_per_track ? 0u : n - 1;  // one sector per track
            // A sector number is split into seconds and frames, 75 to the second: track 99 starts
            // at sector 98, written as 00:01:23.
            std::snprintf(line, sizeof line, "TRACK %02u MODE2/2352\nINDEX 01 00:%02u:%02u\n", n, at / 75, at % 75);
            text += line;
        }
        return text;
    };
    struct Case {
        const char* what;
        u32 tracks;
        bool file_per_track;
        bool opens;
    } cases[] = {
        {"99 tracks in one file", 99, false, true},
        {"100 tracks in one file", 100, false, false},
        {"99 files", 99, true, true},
        {"100 files", 100, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PS1::ISOReader r;
        EXPECT_EQ(r.Open(cue(sheet(c.tracks, c.file_per_track))), c.opens);
        if (!c.opens) continue;
        EXPECT_EQ(r.TrackCount(), 99u);
        // With one file per track, 98 files of 200 sectors come before track 99, so it starts at
        // 19600 and the disc ends at 19800. In a single file it starts at sector 98.
        EXPECT_EQ(r.TrackStartLBA(99), c.file_per_track ? 98u * 200u : 98u);
        EXPECT_EQ(r.GetSectorCount(), c.file_per_track ? 99u * 200u : 200u);
    }
}

// Sector size comes from the file size; the ten-minute track layout runs
// over a sparse file so no real data is written.
TEST_F(CueLayouts, SectorSizeFromFileSizeAndLongPregaps) {
    // Raw is tried first: a size that divides evenly by 2352 is raw, and any other is cooked with
    // the remainder dropped. 14436 bytes are no multiple of 2352, so they make 7 cooked sectors,
    // and the last 100 bytes are ignored.
    struct Case {
        u64 bytes;
        bool raw;
        u32 sectors;
    } cases[] = {
        {2352ull * 7, true, 7},
        {2048ull * 7, false, 7},
        {2048ull * 2352, true, 2048},  // a multiple of both is raw
        {2048ull * 7 + 100, false, 7},
        // Every sector a CD can address, raw and cooked (sparse files).
        {2352ull * PS1::kMaxCdSectors, true, PS1::kMaxCdSectors},
        {2048ull * PS1::kMaxCdSectors + 2047, false, PS1::kMaxCdSectors},
    };
    for (const Case& c : cases) {
        std::ofstream(dir_ / "x.img").close();
        // Growing an empty file leaves a hole that reads as zeros and takes hardly any disk space,
        // even at the size of a full CD.
        fs::resize_file(dir_ / "x.img", c.bytes);
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open((dir_ / "x.img").string())) << c.bytes;
        EXPECT_EQ(r.GetSectorCount(), c.sectors) << c.bytes;
        u8 buf[PS1::kRawSectorBytes];
        // The last sector must be readable as well as counted, which tests the largest file offset
        // of each row.
        EXPECT_TRUE(r.ReadSector(c.sectors - 1, buf)) << c.bytes;
        EXPECT_EQ(r.ReadRawSector(0, buf), c.raw) << c.bytes;
    }

    // One sector more is no CD, as a file alone or a sheet's track, and so is
    // a sheet whose pregap takes the layout past the last address.
    std::ofstream(dir_ / "big.bin").close();
    fs::resize_file(dir_ / "big.bin", 2352ull * (PS1::kMaxCdSectors + 1));
    std::ofstream(dir_ / "full.bin").close();
    fs::resize_file(dir_ / "full.bin", 2352ull * PS1::kMaxCdSectors);
    for (const std::string& refused :
         {(dir_ / "big.bin").string(), cue("FILE \"big.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"),
          cue("FILE \"full.bin\" BINARY\nTRACK 01 MODE2/2352\nPREGAP 00:00:01\nINDEX 01 00:00:00\n")}) {
        PS1::ISOReader r;
        EXPECT_FALSE(r.Open(refused)) << refused;
    }
    fs::remove(dir_ / "big.bin");
    fs::remove(dir_ / "full.bin");
    fs::remove(dir_ / "x.img");

    std::ofstream(dir_ / "long.bin").close();
    // Just long enough for the second track: 10:00:00 is sector 45000 and 10:02:00 is 45150, which
    // leaves 50 sectors of audio.
    fs::resize_file(dir_ / "long.bin", 2352ull * 45200);
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(cue("FILE \"long.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n"
                           "INDEX 00 10:00:00\nINDEX 01 10:02:00\n")));
    EXPECT_EQ(r.TrackPregapLBA(2), 45000u);
    EXPECT_EQ(r.TrackStartLBA(2), 45150u);
    EXPECT_EQ(r.GetSectorCount(), 45200u);
    EXPECT_TRUE(r.TrackIsAudio(2));
    // A track that the sheet does not have answers 0 and no audio.
    EXPECT_EQ(r.TrackStartLBA(7), 0u);
    EXPECT_FALSE(r.TrackIsAudio(7));
}

// Sectors come back the same whatever the order of the reads: straight runs
// that grow the read-ahead, runs backwards, strides across file and gap
// boundaries, and scattered reads, over raw and cooked files.
TEST_F(CueLayouts, EverySectorReadsTheSameInAnyOrder) {
    // The disc has 550 sectors: a.bin up to 199, the gap from 200 to 349, b.bin from 350 to 479
    // and c.iso from 480 on.
    const u32 a = 200, gap = 150, b = 130, c = 70;
    track_file("a.bin", 0xA1, a);
    track_file("b.bin", 0xB2, b);
    {
        // Written by hand because track_file makes raw sectors and this file is cooked. The number
        // is at byte 100 here too, but of the user data.
        std::ofstream out(dir_ / "c.iso", std::ios::binary);
        std::vector<u8> s(PS1::kUserDataBytes);
        for (u32 i = 0; i < c; ++i) {
            std::fill(s.begin(), s.end(), u8(0xC3));
            std::memcpy(&s[100], &i, sizeof i);
            out.write(reinterpret_cast<const char*>(s.data()), std::streamsize(s.size()));
        }
    }
    const std::string sheet = cue(
        "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
        "FILE \"b.bin\" BINARY\nTRACK 02 MODE2/2352\nPREGAP 00:02:00\nINDEX 01 00:00:00\n"
        "FILE \"c.iso\" BINARY\nTRACK 03 MODE1/2048\nINDEX 01 00:00:00\n");
    const u32 total = a + gap + b + c;
    // Works out from the address alone what a sector must hold, then checks it as user data and as
    // raw. No state is kept between calls, so any order of reads can use it.
    auto expect_sector = [&](PS1::ISOReader& r, u32 lba) {
        u8 user[PS1::kUserDataBytes], raw[PS1::kRawSectorBytes];
        ASSERT_TRUE(r.ReadSector(lba, user)) << lba;
        // Tag 0 stays in place for the gap, which none of the three branches below covers.
        u8 tag = 0;
        u32 sector = 0;
        bool is_raw = true;
        if (lba < a) tag = 0xA1, sector = lba;
        else if (lba >= a + gap && lba < a + gap + b) tag = 0xB2, sector = lba - a - gap;
        else if (lba >= a + gap + b) tag = 0xC3, sector = lba - a - gap - b, is_raw = false;
        // The number is at byte 100 of the stored sector, so in user data it comes earlier by the
        // header that is left out, unless the file is cooked and has none.
        const u32 at = is_raw ? 100 - PS1::kMode2UserDataOffset : 100;
        u32 got = 0;
        std::memcpy(&got, &user[at], sizeof got);
        EXPECT_EQ(user[0], tag) << lba;
        EXPECT_EQ(user[PS1::kUserDataBytes - 1], tag) << lba;
        EXPECT_EQ(got, tag ? sector : 0u) << lba;
        // Sectors of the cooked file must refuse a raw read even though other tracks of the same
        // disc allow it.
        ASSERT_EQ(r.ReadRawSector(lba, raw), is_raw) << lba;
        if (is_raw) {
            std::memcpy(&got, &raw[100], sizeof got);
            EXPECT_EQ(raw[0], tag) << lba;
            EXPECT_EQ(raw[PS1::kRawSectorBytes - 1], tag) << lba;
            EXPECT_EQ(got, tag ? sector : 0u) << lba;
        }
    };
    struct Order {
        const char* what;
        // Turns a step number into an address below n. The stride of 37 shares no factor with 550,
        // so it reaches every sector; the last order reads 0 to 99, then 10 to 109, so most of
        // each run has just been read.
        u32 (*at)(u32 i, u32 n);
    } orders[] = {
        {"forward", [](u32 i, u32 n) { return i % n; }},
        {"backward", [](u32 i, u32 n) { return n - 1 - i % n; }},
        {"stride 37", [](u32 i, u32 n) { return u32(u64(i) * 37 % n); }},
        {"scattered", [](u32 i, u32 n) { return u32((u64(i) * 2654435761u + 12345u) % n); }},
        {"runs of 100 stepping back 90", [](u32 i, u32 n) { return (i / 100 * 10 + i % 100) % n; }},
    };
    for (const Order& o : orders) {
        SCOPED_TRACE(o.what);
        // A new reader for each order, so nothing buffered by the order before can hide a wrong
        // read.
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open(sheet));
        ASSERT_EQ(r.GetSectorCount(), total);
        // Four rounds, so the orders that cover the disc read the same sectors again after others
        // have come between.
        for (u32 i = 0; i < 4 * total; ++i) expect_sector(r, o.at(i, total));
        u8 buf[PS1::kRawSectorBytes];
        EXPECT_FALSE(r.ReadSector(total, buf));
        EXPECT_FALSE(r.ReadRawSector(total, buf));
    }
}

// A track file cut short after the image was opened: a fetch reaching past
// the new end falls back to the sector asked for, so every sector still in
// the file reads (the last one included) and the first one gone is refused.
TEST_F(CueLayouts, AFileCutShortStillReadsWhatItHolds) {
    track_file("a.bin", 0xA1, 200);
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open((dir_ / "a.bin").string()));
    // Leaves 100 whole sectors and 1000 bytes of the next one. The reader has already counted 200.
    fs::resize_file(dir_ / "a.bin", 2352ull * 100 + 1000);
    u8 raw[PS1::kRawSectorBytes];
    for (u32 lba = 0; lba < 200; ++lba) {
        // Sector 100 is still there in part, but a partial sector is refused like one that is
        // gone.
        ASSERT_EQ(r.ReadRawSector(lba, raw), lba < 100) << lba;
        if (lba < 100) {
            u32 got = 0;
            std::memcpy(&got, &raw[100], sizeof got);
            EXPECT_EQ(got, lba);
        }
    }
    // Read again after a hundred failures, which must not have spoiled the sectors that remain.
    EXPECT_TRUE(r.ReadRawSector(99, raw));
    EXPECT_FALSE(r.ReadRawSector(100, raw));
}

}  // namespace
