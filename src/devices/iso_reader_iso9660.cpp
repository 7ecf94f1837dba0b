// ISO 9660 on the disc image: the primary volume descriptor, directory
// extents, and file lookup one directory level deep (all the game needs).
// Lengths stored on the disc are bounded before they size a buffer or steer
// a read.
#include <algorithm>
#include <cstring>

#include "devices/disc_bytes.h"
#include "devices/iso_reader.h"

namespace PS1 {

namespace {

// Finds and reads files on an ISO 9660 volume. ParseVolumeDescriptor records where the root
// directory lies, and the lookups start from that extent: ListFiles picks the root or one of its
// subdirectories, ListFilesByLBA reads the extent and splits it into records, and fill_entry turns
// a record into an entry. FindFile searches such a listing, and ReadFile and GetFileSize build on
// it. Listings are not kept, so each lookup reads the directory sectors again through ReadSector.
constexpr u32 kLastSectorNumber = 0xFFFFFFFFu;

bool fill_entry(const u8* rec, ISOFileEntry* entry) {
    const u32 rec_len = rec[0];
    const u32 name_len = rec[kDirRecordNameLenOffset];
    // The length test comes first because the subtraction is unsigned and would wrap for a record
    // shorter than its fixed part.
    if (rec_len < kDirRecordMinBytes || name_len == 0 || name_len > rec_len - kDirRecordNameOffset) return false;
    entry->lba = ISOReader::Read733(rec + kDirRecordExtentOffset);
    entry->size = ISOReader::Read733(rec + kDirRecordSizeOffset);
    entry->is_directory = (rec[kDirRecordFlagsOffset] & kDirFlagDirectory) != 0;
    const char* name = reinterpret_cast<const char*>(rec + kDirRecordNameOffset);
    if (name_len == 1 && name[0] == 0x00) {
        entry->name = ".";
    } else if (name_len == 1 && name[0] == 0x01) {
        entry->name = "..";
    } else {
        // The name is not terminated, so the search is bounded by its length. The version suffix
        // is dropped: "MAIN.EXE;1" becomes "MAIN.EXE".
        const char* semi = static_cast<const char*>(std::memchr(name, ';', name_len));
        entry->name.assign(name, semi ? size_t(semi - name) : name_len);
    }
    return true;
}

}  // namespace

// Decodes the little-endian half of a field that stores its number in both byte orders; the
// big-endian copy after it is not read. Bytes 00 08 00 00 give 2048.
u32 ISOReader::Read733(const u8* field) {
    return u32(field[0]) | (u32(field[1]) << 8) | (u32(field[2]) << 16) | (u32(field[3]) << 24);
}

bool ISOReader::ParseVolumeDescriptor() {
    u8 sector[kUserDataBytes];
    if (!ReadSector(kPrimaryVolumeDescriptorLBA, sector)) return false;
    // Both tests come before any member changes, so a sector that is not a primary descriptor
    // leaves the volume name and root alone.
    if (sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0) return false;
    volume_id_.clear();
    for (u32 i = 0; i < kPvdVolumeIdBytes; ++i) {
        char c = char(sector[kPvdVolumeIdOffset + i]);
        // Spaces are dropped wherever they stand, not just at the end: "MY DISC" is kept as
        // "MYDISC".
        if (c != ' ' && c != '\0') volume_id_.push_back(c);
    }
    root_.lba = Read733(sector + kPvdRootExtentOffset);
    root_.size = Read733(sector + kPvdRootSizeOffset);
    return true;
}

bool ISOReader::ParseDirectoryRecord(const u8* record, ISOFileEntry* entry) const {
    if (!record || !entry) return false;
    return fill_entry(record, entry);
}

std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(u32 lba, u32 size) {
    std::vector<ISOFileEntry> out;
    if (size == 0 || lba == 0 || !open_) return out;
    size = std::min(size, kMaxDirectoryExtentBytes);
    const u32 sectors = (size + kUserDataBytes - 1) / kUserDataBytes;
    // An extent running past the last sector number would wrap to sector 0.
    if (sectors - 1 > kLastSectorNumber - lba) return out;
    std::vector<u8> buf(size_t(sectors) * kUserDataBytes, 0);
    // One unreadable sector gives an empty list, not a partial one.
    for (u32 i = 0; i < sectors; ++i)
        if (!ReadSector(lba + i, buf.data() + size_t(i) * kUserDataBytes)) return out;

    u32 offset = 0;
    while (offset < size) {
        const u32 len = buf[offset];
        // Records do not cross sectors, so a zero length marks padding up to the next sector. A
        // zero at the very start of a sector ends the directory.
        if (len == 0) {
            if (offset % kUserDataBytes == 0) break;
            offset = (offset / kUserDataBytes + 1) * kUserDataBytes;
            continue;
        }
        if (size_t(offset) + len > buf.size()) break;
        const u8* rec = buf.data() + offset;
        // The offset moves on before the record is judged, so skipping a bad record cannot loop
        // forever.
        offset += len;
        if (len < kDirRecordMinBytes || rec[kDirRecordNameLenOffset] == 0) continue;
        ISOFileEntry e;
        if (!fill_entry(rec, &e)) continue;
        if (e.name == "." || e.name == "..") continue;
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string& directory) {
    if (!open_) return {};
    if (directory.empty()) return ListFilesByLBA(root_.lba, root_.size);
    const std::string want = TrelvanV4::disc_ascii_upper_copy(directory);
    for (const ISOFileEntry& e : ListFilesByLBA(root_.lba, root_.size)) {
        // A subdirectory recorded with size 0 is still tried, as one sector.
        if (e.is_directory && TrelvanV4::disc_ascii_upper_copy(e.name) == want)
            return ListFilesByLBA(e.lba, e.size != 0 ? e.size : kUserDataBytes);
    }
    return {};
}

bool ISOReader::FindFile(const std::string& path, ISOFileEntry* entry) {
    if (!open_ || !entry) return false;
    size_t sep = path.find('/');
    if (sep == std::string::npos) sep = path.find('\\');
    std::vector<ISOFileEntry> listing;
    std::string name;
    if (sep == std::string::npos) {
        listing = ListFiles("");
        name = path;
    } else {
        // A leading separator gives an empty directory name, which ListFiles takes as the root.
        listing = ListFiles(path.substr(0, sep));
        name = path.substr(sep + 1);
    }
    // One directory level only: a remainder with a separator names nothing.
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return false;
    const std::string want = TrelvanV4::disc_ascii_upper_copy(name);
    for (const ISOFileEntry& e : listing) {
        if (TrelvanV4::disc_ascii_upper_copy(e.name) == want) {
            *entry = e;
            return true;
        }
    }
    return false;
}

u32 ISOReader::ReadFile(const std::string& path, u8* dst, u32 dst_size) {
    if (!dst) return 0;
    ISOFileEntry e;
    if (!FindFile(path, &e)) return 0;
    const u32 total = std::min(dst_size, e.size);
    u8 sector[kUserDataBytes];
    u32 done = 0;
    // Each sector passes through a local buffer so that a partial last one cannot overrun dst.
    // With 2048-byte sectors, 3000 bytes are copied as 2048 and then 952.
    for (u32 lba = e.lba; done < total; ++lba) {
        if (!ReadSector(lba, sector)) break;
        const u32 n = std::min(total - done, kUserDataBytes);
        std::memcpy(dst + done, sector, n);
        done += n;
        if (lba == kLastSectorNumber) break;  // no sector follows; never wrap to 0
    }
    return done;
}

// Zero means either an empty file or none found; callers that must tell them apart need FindFile.
u32 ISOReader::GetFileSize(const std::string& path) {
    ISOFileEntry e;
    return FindFile(path, &e) ? e.size : 0;
}

}  // namespace PS1
