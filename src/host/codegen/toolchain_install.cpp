// Installing, downloading, updating and repairing toolchain packs in the
// shared cache (see toolchain_pack.h).
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <initializer_list>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "core/stoppable_jobs.h"
#include "core/checksums.h"
#include "core/diag_file.h"
#include "core/save_failure.h"
#include "core/user_cache.h"
#include "host/codegen/toolchain_internal.h"
#include "host/codegen/toolchain_pack.h"
#include "host/host_env_overlay.h"
#include "mods/mod_zip_archive.h"

// The setup wizard's slots take these as they are.
static_assert(std::is_same_v<decltype(&host_toolchain_is_ready), RiravuLauncherToolchainReadyFn>);
static_assert(std::is_same_v<decltype(&host_ensure_toolchain_with_progress), RiravuLauncherEnsureToolchainFn>);
static_assert(std::is_same_v<decltype(&host_toolchain_update_available), RiravuLauncherUpdateAvailableFn>);
static_assert(std::is_same_v<decltype(&host_toolchain_repair_note), RiravuLauncherRepairNoteFn>);

namespace {

constexpr const char* kArchiveName = "cmake-clang-v1-linux-x86_64.zip";
// The leading dot makes prune_older_installs pass over it, while is_owned_base_child still counts
// it as the program's own.
constexpr const char* kStagingName = ".staging-host";
// A zip's central directory is read whole only up to this size.
constexpr size_t kZipDirectoryMaxBytes = 64u << 20;

void fail(char* error, size_t size, const char* format, ...) {
    // With no buffer the message is dropped, so callers need not test error themselves. A text
    // longer than the buffer is cut and still ends in a NUL.
    if (!error || size == 0) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(error, size, format, args);
    va_end(args);
}

void report(RiravuLauncherProgressFn progress, void* user, const char* text, float fraction) {
    if (progress) progress(user, text, fraction);
}

bool is_directory_no_follow(const char* path) {
    struct stat st;
    // lstat looks at the entry itself, so a link to a folder answers false. rmtree_path relies on
    // this to leave a link's target alone.
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_link(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

std::string canonical_or_text(const char* path) {
    char resolved[PATH_MAX];
    // A path that does not resolve is returned as written, so two missing paths can still be
    // compared by their spelling.
    return realpath(path, resolved) ? std::string(resolved) : std::string(path);
}

std::string last_component(const std::string& path) {
    // Trailing slashes go first: "/a/b/" gives "b". A lone "/" is kept by the loop and gives an
    // empty name.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t cut = p.find_last_of('/');
    return cut == std::string::npos ? p : p.substr(cut + 1);
}

// The preferred base: the first whose path names "halvic", else the first.
int preferred_cache_base(char out[kCodegenToolchainBytes]) {
    char bases[kToolchainCacheBasesMax][kCodegenToolchainBytes];
    const int count = collect_toolchain_cache_bases(bases);
    if (count == 0) return 0;
    int pick = 0;
    // Runs from the last base to the first, so the lowest match is the one that stays. If bases 1
    // and 2 both match, pick ends as 1; with no match it stays 0.
    for (int i = count - 1; i >= 0; --i) {
        if (std::strstr(bases[i], "halvic")) pick = i;
    }
    return codegen_copy_text(out, kCodegenToolchainBytes, bases[pick]);
}

// The tag of the pack in dir (or one level down); "offline" without a version.
void tag_of_pack_in(const char* dir, char tag[kToolchainTagChars + 1]) {
    char root[kCodegenToolchainBytes];
    char version[kToolchainVersionBytes];
    // A folder that holds no pack is read as its own root, so the version lookup below still has a
    // path to work on.
    if (!unwrap_toolchain_pack_root(dir, root)) codegen_copy_text(root, sizeof root, dir);
    toolchain_read_version_limited(root, version, sizeof version, 2047);
    toolchain_version_tag(version, tag);
}

bool is_cache_base(const std::string& dir) {
    char bases[kToolchainCacheBasesMax][kCodegenToolchainBytes];
    const int count = collect_toolchain_cache_bases(bases);
    // Both sides are resolved before comparing, so a base reached through a link or written with
    // an extra slash still matches.
    const std::string canonical = canonical_or_text(dir.c_str());
    for (int i = 0; i < count; ++i) {
        if (canonical_or_text(bases[i]) == canonical) return true;
    }
    return false;
}

// A cache-base child with a name the program gives.
bool is_owned_base_child(const std::string& path) {
    char parent[kCodegenToolchainBytes];
    if (!codegen_path_parent(path.c_str(), parent, sizeof parent) || !is_cache_base(parent)) return false;
    // Pruning deletes what this accepts, so beside the fixed names a folder must be called by the
    // tag of the version found inside it. A folder someone put in the base under another name does
    // not match and is kept.
    std::string name = last_component(path);
    if (name == "latest" || name == "offline" || name == kStagingName) return true;
    // A pack set aside carries a suffix after its tag. The suffix is cut from the name only; the
    // tag below is still read through the real path.
    if (toolchain_name_is_set_aside(name.c_str())) name.resize(name.size() - std::strlen(kToolchainBrokenSuffix));
    char tag[kToolchainTagChars + 1];
    tag_of_pack_in(path.c_str(), tag);
    return name == tag;
}

// The zip's entry names are safe to hand to unzip: none absolute, none with a
// ".." component, a backslash or a drive letter, and none inside an entry that
// is a symbolic link (a file written through a link lands where it points).
bool zip_entries_are_confined(const char* archive) {
    // Works from the central directory at the end of the file, without unpacking anything.
    // Whatever cannot be read or does not add up gives false.
    FILE* f = std::fopen(archive, "rb");
    if (!f) return false;
    // Zip numbers are little-endian: the bytes 34 12 read as 0x1234.
    auto u16 = [](const unsigned char* p) { return static_cast<unsigned>(p[0] | (p[1] << 8)); };
    auto u32 = [](const unsigned char* p) {
        // Each byte is widened before its shift, since a top byte of 0x80 or more shifted by 24
        // would not fit in an int.
        return static_cast<unsigned long>(p[0]) | (static_cast<unsigned long>(p[1]) << 8) |
               (static_cast<unsigned long>(p[2]) << 16) | (static_cast<unsigned long>(p[3]) << 24);
    };
    auto u64 = [&](const unsigned char* p) {
        return static_cast<unsigned long long>(u32(p)) | (static_cast<unsigned long long>(u32(p + 4)) << 32);
    };
    bool ok = false;
    std::vector<unsigned char> tail;
    std::vector<unsigned char> directory;
    // Runs once; each break leaves ok false and still reaches the fclose below.
    do {
        if (std::fseek(f, 0, SEEK_END) != 0) break;
        const long end = std::ftell(f);
        // An end record without a comment takes 22 bytes, so a shorter file cannot be a zip.
        if (end < 22) break;
        constexpr long kTailMax = long(TrelvanV4::kZipEndRecordBytes + TrelvanV4::kZipMaxCommentBytes);
        // The end record may be followed by a comment, so the last bytes are read up to the
        // longest one allowed, or the whole file when it is smaller.
        const long tail_size = end < kTailMax ? end : kTailMax;
        tail.resize(static_cast<size_t>(tail_size));
        if (std::fseek(f, end - tail_size, SEEK_SET) != 0 || std::fread(tail.data(), 1, tail.size(), f) != tail.size()) {
            break;
        }
        size_t eocd = 0;
        if (!TrelvanV4::zip_find_end_record(tail, eocd)) break;
        // Size and offset of the central directory, at bytes 12 and 16 of the end record. A value
        // of 0xFFFFFFFF in either means the real one is in the Zip64 record.
        unsigned long long cd_size = u32(&tail[eocd + 12]);
        unsigned long long cd_offset = u32(&tail[eocd + 16]);
        if (cd_size == 0xFFFFFFFFULL || cd_offset == 0xFFFFFFFFULL) {
            // Zip64: the locator sits just before the end record.
            if (eocd < 20 || u32(&tail[eocd - 20]) != 0x07064b50UL) break;
            // The locator is 20 bytes long and keeps the record's offset at its byte 8, which is
            // eocd - 20 + 8 = eocd - 12.
            const unsigned long long record = u64(&tail[eocd - 12]);
            unsigned char z64[56];
            if (record > static_cast<unsigned long long>(end) - sizeof z64 ||
                std::fseek(f, static_cast<long>(record), SEEK_SET) != 0 || std::fread(z64, 1, sizeof z64, f) != sizeof z64 ||
                u32(z64) != 0x06064b50UL) {
                break;
            }
            cd_size = u64(z64 + 40);
            cd_offset = u64(z64 + 48);
        }
        // The offset is tested before it is subtracted, so end - cd_offset cannot wrap. Adding
        // offset and size instead could overflow with 64-bit values from the file.
        if (cd_size > kZipDirectoryMaxBytes || cd_offset > static_cast<unsigned long long>(end) ||
            cd_size > static_cast<unsigned long long>(end) - cd_offset) {
            break;
        }
        directory.resize(static_cast<size_t>(cd_size));
        if (std::fseek(f, static_cast<long>(cd_offset), SEEK_SET) != 0 ||
            std::fread(directory.data(), 1, directory.size(), f) != directory.size()) {
            break;
        }
        std::vector<std::string> names;
        std::vector<std::string> links;
        size_t at = 0;
        bool bad = false;
        // Each header is 46 fixed bytes followed by name, extra field and comment. The loop also
        // stops at a wrong signature, which the size test after it then refuses.
        while (!bad && at + 46 <= directory.size() && u32(&directory[at]) == 0x02014b50UL) {
            const unsigned char* h = &directory[at];
            const size_t name_len = u16(h + 28);
            // Start of the next header: a 9-byte name with no extra field or comment gives at +
            // 55. It is checked against the directory's size before the name is read.
            const size_t next = at + 46 + name_len + u16(h + 30) + u16(h + 32);
            if (next > directory.size()) {
                bad = true;
                break;
            }
            std::string name(reinterpret_cast<const char*>(h + 46), name_len);
            // The high byte of this field is the system that made the entry, 3 for Unix. The upper
            // half of the external attributes is a file mode only then.
            const bool unix_made = (u16(h + 4) >> 8) == 3;
            const unsigned long mode = u32(h + 38) >> 16;
            // A folder entry ends in "/". Without it "bin/" and a link called "bin" compare as the
            // same path.
            std::string trimmed = name;
            while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
            // A NUL inside the name would make a tool that reads C strings see a shorter name than
            // the one checked here.
            bad = name.empty() || name[0] == '/' || name.find('\\') != std::string::npos ||
                  name.find('\0') != std::string::npos || (name.size() > 1 && name[1] == ':');
            // Takes the name apart at each "/": "a/../b" is refused at its second part, while
            // "a..b" is one part and passes.
            for (size_t start = 0; !bad && start <= trimmed.size();) {
                const size_t slash = trimmed.find('/', start);
                const size_t stop = slash == std::string::npos ? trimmed.size() : slash;
                bad = trimmed.compare(start, stop - start, "..") == 0 && stop - start == 2;
                start = stop + 1;
            }
            if (unix_made && (mode & S_IFMT) == S_IFLNK) links.push_back(trimmed);
            names.push_back(trimmed);
            at = next;
        }
        // Bytes left over after the last header mean that not every entry was seen, so the archive
        // is refused.
        if (bad || at != directory.size()) break;
        ok = true;
        // Compared after the whole directory is read, because a link may be listed after the files
        // inside it. With a link "bin", "bin/cmake" is refused since a "/" follows the prefix;
        // "binary" is not.
        for (const std::string& name : names) {
            for (const std::string& link : links) {
                if (name.size() > link.size() && name.compare(0, link.size(), link) == 0 && name[link.size()] == '/') {
                    ok = false;
                }
            }
        }
    } while (false);
    std::fclose(f);
    return ok;
}

// The archive path as an absolute path, so no tool reads it as an option.
std::string absolute_archive(const char* archive) {
    // A relative name such as "-x.zip" would look like an option to unzip or tar. If the working
    // folder cannot be read, the "./" in front serves the same end.
    if (archive[0] == '/') return archive;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return std::string("./") + archive;
    return std::string(cwd) + "/" + archive;
}

[[nodiscard]] bool extract_archive(const std::string& archive, const char* staging) {
    // A plain tar archive has no zip end record, so it fails the first test and goes on to tar,
    // which can unpack it.
    if (zip_entries_are_confined(archive.c_str()) &&
        toolchain_run({"unzip", "-q", archive, "-d", staging}) == 0) {
        return true;
    }
    // GNU tar keeps members inside the folder: it drops leading "/", skips
    // ".." members and sets links that could point out aside until the end.
    return toolchain_run({"tar", "-xf", archive, "-C", staging}) == 0;
}

// Moves a folder by renaming, else by mv, else by copying.
[[nodiscard]] bool move_folder(const char* from, const char* to, bool* copied) {
    *copied = false;
    // rename cannot cross file systems; mv can, by copying and deleting. copied is set only when
    // cp did the work, in which case the source is still there for the caller to remove.
    if (rename(from, to) == 0) return true;
    if (toolchain_run({"mv", "--", from, to}) == 0) return true;
    *copied = toolchain_run({"cp", "-a", "--", from, to}) == 0;
    return *copied;
}

bool same_directory(const char* a, const char* b) {
    char ra[PATH_MAX];
    char rb[PATH_MAX];
    // Resolved paths make a link and its target equal. If either one does not resolve, the texts
    // are compared instead.
    if (realpath(a, ra) && realpath(b, rb)) return std::strcmp(ra, rb) == 0;
    return std::strcmp(a, b) == 0;
}

// Deletes a "latest" entry: a folder recursively, a link by unlinking it.
void remove_entry(const char* path) {
    // rmtree_path does nothing to a link, so the folder behind it survives and just the link goes.
    // A plain file is left by both calls.
    rmtree_path(path);
    if (is_link(path)) unlink(path);
}

// Puts the checked pack at root in dest's place in one step when dest
// exists (the old pack is then what sits in the staging folder, which is
// removed), else moves it there. The staging folder is gone afterwards.
[[nodiscard]] bool swap_into_place(const char* root, const char* dest, const char* staging) {
    bool placed = false;
    if (toolchain_lexists(dest)) {
        // The exchange swaps both names at once, so there is no moment at which dest is missing
        // for another program.
        placed = renameat2(AT_FDCWD, root, AT_FDCWD, dest, RENAME_EXCHANGE) == 0;
        // Other errors leave placed false and the old pack untouched; only a file system or kernel
        // without the exchange gets the slower way.
        if (!placed && (errno == EINVAL || errno == ENOSYS)) {
            // No exchange on this file system: the old pack steps aside first
            // and comes back when the new one cannot be put in place.
            const std::string aside = std::string(staging) + ".previous";
            // A leftover from an interrupted run would make the rename below fail when it is a
            // folder with files in it.
            remove_entry(aside.c_str());
            if (rename(dest, aside.c_str()) == 0) {
                bool copied = false;
                placed = move_folder(root, dest, &copied);
                if (placed) remove_entry(aside.c_str());
                else rename(aside.c_str(), dest);
            }
        }
    } else {
        bool copied = false;
        placed = move_folder(root, dest, &copied);
    }
    // Runs on failure too: root is the staging folder or lies inside it, so the new pack is gone
    // when it could not be placed.
    remove_entry(staging);
    return placed;
}

void point_latest_at(const char* base, const char* dest) {
    char latest[kCodegenToolchainBytes];
    if (!join_path(latest, sizeof latest, base, "latest")) return;
    char held[kCodegenToolchainBytes];
    // "latest" already leads to this pack, by a link or by a copy sharing its real path, so it is
    // not taken down and made again.
    if (unwrap_toolchain_pack_root(latest, held) && same_directory(held, dest)) return;
    remove_entry(latest);
    if (toolchain_lexists(latest)) return;  // not a folder or link: left as it is
    // Where links cannot be made, "latest" becomes a full copy of the pack.
    if (symlink(dest, latest) != 0) toolchain_run({"cp", "-a", "--", dest, latest});
}

void link_project_toolchain(const char* dest) {
    char project_pack[kCodegenPathBytes];
    if (!g_project_root[0] || !join_path(project_pack, sizeof project_pack, g_project_root, "toolchain")) return;
    char bin[kCodegenToolchainBytes];
    // A project that has its own toolchain, or any folder at this place, keeps it. What remains is
    // nothing at all or a link that leads to no folder, and such a link is replaced.
    if (resolve_toolchain_bin_under(project_pack, bin, sizeof bin) || codegen_exists_as_directory(project_pack)) return;
    if (is_link(project_pack)) unlink(project_pack);
    if (symlink(dest, project_pack) != 0) return;
}

void prune_older_installs(const char* base, const char* dest) {
    // A pack outside this base gives no reason to clear it, so nothing is deleted then.
    if (!path_is_under_dir(dest, base)) return;
    DIR* d = opendir(base);
    if (!d) return;
    // Paths are collected first and deleted after closedir, so the listing does not change while
    // it is read.
    std::vector<std::string> doomed;
    while (const dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        // Leaves out "." and "..", the staging folder, and "latest", which points at the pack just
        // installed.
        if (name[0] == '.' || name == "latest") continue;
        char path[kCodegenToolchainBytes];
        if (!join_path(path, sizeof path, base, name.c_str())) continue;
        if (!is_directory_no_follow(path) && !is_link(path)) continue;
        // Keeps the new pack however the child relates to it: a folder that contains dest, dest
        // itself, or a link that resolves to dest or into it.
        if (path_is_under_dir(dest, path) || same_directory(path, dest) || path_is_under_dir(path, dest)) continue;
        if (is_owned_base_child(path)) doomed.push_back(path);
    }
    closedir(d);
    for (const std::string& path : doomed) remove_entry(path.c_str());
}

const char* min_version_clause() {
    char minimum[kToolchainVersionBytes];
    return toolchain_min_version(minimum, sizeof minimum) ? " (or is below HALVIC_TOOLCHAIN_MIN_VERSION)" : "";
}

// The legacy location of installs made before the shared base, in the
// account's data folder; none when no variable names an absolute one.
int legacy_latest(char out[kCodegenToolchainBytes]) {
    const std::string data = TrelvanV4::user_data_folder(host_env_get);
    return !data.empty() &&
           join_path(out, kCodegenToolchainBytes, data.c_str(), "trelvan/toolchains/cmake-clang-v1/latest");
}

// The SHA-256 in a digest file ("<64 hex digits>" and maybe a name), lower case.
bool read_digest(const std::string& file, std::string* hex) {
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return false;
    char text[65] = {};
    // Takes just the first 64 bytes, so a file name after the digest does not matter. Fewer bytes,
    // or one that is no hex digit, make the digest unreadable.
    const size_t n = std::fread(text, 1, 64, f);
    std::fclose(f);
    if (n != 64) return false;
    hex->clear();
    for (char c : std::string(text, 64)) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        // Lower case, because the digest is compared as text with the "%02x" output of
        // file_sha256_hex.
        hex->push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return true;
}

bool file_sha256_hex(const std::string& file, std::string* hex) {
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return false;
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    std::vector<unsigned char> buffer(1 << 16);
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) psx_sha256_update(&ctx, buffer.data(), n);
    // fread returns 0 at the end and on an error alike. Without this test a half-read file would
    // yield a digest of its first part.
    const bool read_ok = !std::ferror(f);
    std::fclose(f);
    if (!read_ok) return false;
    u8 digest[32];
    psx_sha256_final(&ctx, digest);
    hex->clear();
    // Two hex digits and the NUL.
    char pair[3];
    for (u8 byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        *hex += pair;
    }
    return true;
}

// curl held to the release's protocols, certificates checked.
std::vector<std::string> curl_argv(std::initializer_list<const char*> options) {
    const char* protocols = toolchain_release().protocols;
    // --proto limits the first request and --proto-redir the redirects that -L follows, so a
    // redirect cannot switch to a protocol the release does not list. The callers' options come
    // after these.
    std::vector<std::string> argv = {"curl", "--proto", protocols, "--proto-redir", protocols};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

}  // namespace

// --- Paths -------------------------------------------------------------------------------

void mkdir_p(const char* path) {
    if (!path || !*path || std::strlen(path) >= kCodegenToolchainBytes) return;
    std::string p(path);
    // Starts at 1 so the leading "/" is not taken as an empty prefix. "/a/b" makes "/a" and then
    // "/a/b".
    for (size_t i = 1; i <= p.size(); ++i) {
        if (i != p.size() && p[i] != '/') continue;
        const std::string prefix = p.substr(0, i);
        // A folder already there is fine, but a file in the way stops the walk at the next test.
        // Nothing is returned, so callers notice a failure when they use the folder.
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return;
        if (!codegen_exists_as_directory(prefix.c_str())) return;
    }
}

void rmtree_path(const char* path) {
    if (!path || !is_directory_no_follow(path)) return;
    // The error_code form does not throw; a folder that could not be removed whole is not
    // reported.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

int path_is_under_dir(const char* path, const char* dir) {
    char rp[PATH_MAX];
    char rd[PATH_MAX];
    // Both paths must exist, since realpath fails otherwise and the answer is 0.
    if (!path || !dir || !realpath(path, rp) || !realpath(dir, rd)) return 0;
    const size_t n = std::strlen(rd);
    if (std::strncmp(rp, rd, n) != 0) return 0;
    // The prefix must end at a component: "/a/bc" is not under "/a/b", because "c" follows it. A
    // folder counts as under itself, and the last test covers "/", which already ends in a slash.
    return rp[n] == '\0' || rp[n] == '/' || (n > 0 && rd[n - 1] == '/') ? 1 : 0;
}

bool toolchain_path_is_owned(const char* path) {
    if (!path || !*path) return false;
    // Accepts an entry of a cache base and what sits directly inside one, such as the pack's bin
    // folder. Anything deeper is refused.
    if (is_owned_base_child(path)) return true;
    char parent[kCodegenToolchainBytes];
    return codegen_path_parent(path, parent, sizeof parent) && is_owned_base_child(parent);
}

// --- Pointers and activation ------------------------------------------------------------------

bool write_project_toolchain_stamp(const char* bin) {
    // With no project or no bin folder there is nothing to record, which is no failure.
    if (!g_project_root[0] || !bin || !*bin) return true;
    char folder[kCodegenPathBytes];
    char pointer[kCodegenPathBytes];
    if (!join_path(folder, sizeof folder, g_project_root, "toolchain") ||
        !join_path(pointer, sizeof pointer, folder, ".trelvan-bin")) {
        errno = ENAMETOOLONG;
        return false;
    }
    // The folder is usually there already, so the result is not looked at; a folder that could not
    // be made shows up as a failed write below.
    mkdir(folder, 0755);
    // Named whole: "toolchain" is usually the project's link to the installed
    // pack, which the checked writer follows only in a folder named from the
    // root. The pointer itself is replaced whole, never written through.
    std::error_code ec;
    const std::string path = std::filesystem::absolute(pointer, ec).string();
    const std::string line = std::string(bin) + "\n";
    if (!ec && diag_write_file(path.c_str(), line.data(), line.size())) return true;
    const int err = ec ? ec.value() : errno;
    std::fprintf(stderr, "trelvan-codegen: the toolchain in use %s; the next start searches for it again\n",
                 TrelvanV4::save_failure_text(pointer, err).c_str());
    // Printing may change errno, so the write's own error is put back for the caller.
    errno = err;
    return false;
}

int activate_installed_pack_root(const char* dir) {
    char root[kCodegenToolchainBytes];
    char bin[kCodegenToolchainBytes];
    if (!unwrap_toolchain_pack_root(dir, root) || !join_path(bin, sizeof bin, root, "bin")) return 0;
    // The pin and both variables are set before the checks below and stay set when those fail. The
    // installer then tries again with "latest", which sets them anew.
    codegen_set_toolchain_bin(CodegenToolchainBin::kPinned, bin);
    host_env_set("HALVIC_TOOLCHAIN_DIR", root);
    host_env_set("TRELVAN_TOOLCHAIN_DIR", root);
    // Only a preference for the next start (its search finds the pack
    // without it): a pointer not written is said and the pack stays in use.
    (void)write_project_toolchain_stamp(bin);
    activate_toolchain_path();
    // Finding cmake is not enough: it must exist as a file and run, and after that the pack's bin
    // folder has to pass the health check.
    if (!find_cmake() || !codegen_exists_as_file(g_cmake_path) || !toolchain_runs_version(g_cmake_path)) return 0;
    return toolchain_bin_is_healthy(bin);
}

// --- Repair --------------------------------------------------------------------------------------

void migrate_legacy_trelvan_toolchain() {
    char legacy[kCodegenToolchainBytes];
    char base[kCodegenToolchainBytes];
    char latest[kCodegenToolchainBytes];
    char root[kCodegenToolchainBytes];
    // Goes on only when the old location holds a pack and the new "latest" does not. root is
    // scratch space here; just the return values matter.
    if (!legacy_latest(legacy) || !unwrap_toolchain_pack_root(legacy, root) || !preferred_cache_base(base) ||
        !join_path(latest, sizeof latest, base, "latest") || unwrap_toolchain_pack_root(latest, root)) {
        return;
    }
    // If both names already lead to one folder, a link would point at itself.
    if (same_directory(legacy, latest)) return;
    mkdir_p(base);
    // The test above found no pack behind this name, so a link here is stale.
    if (is_link(latest)) unlink(latest);
    if (toolchain_lexists(latest)) return;  // a folder without a pack: healing clears it first
    // A link is tried first and has to lead to a pack. If it does not, it is taken away again and
    // the old pack is copied instead.
    if (symlink(legacy, latest) == 0 && unwrap_toolchain_pack_root(latest, root)) return;
    if (is_link(latest)) unlink(latest);
    toolchain_run({"cp", "-a", "--", legacy, latest});
}

void heal_broken_toolchain_pointers() {
    char bases[kToolchainCacheBasesMax][kCodegenToolchainBytes];
    const int count = collect_toolchain_cache_bases(bases);
    int removed = 0;
    for (int i = 0; i < count; ++i) {
        char latest[kCodegenToolchainBytes];
        // toolchain_lexists is used so that a link whose target is gone is found as well and
        // cleared.
        if (!join_path(latest, sizeof latest, bases[i], "latest") || !toolchain_lexists(latest)) continue;
        char bin[kCodegenToolchainBytes];
        if (resolve_toolchain_bin_under(latest, bin, sizeof bin) && toolchain_bin_is_healthy(bin)) continue;
        // Where "latest" is a link, just the link goes; the pack folder it named stays in the
        // base.
        remove_entry(latest);
        ++removed;
    }
    if (!removed) return;
    // The active choice may have come from an entry just removed, so it is forgotten and the next
    // activation searches again.
    toolchain_forget_active();
    codegen_copy_text(g_toolchain_note, sizeof g_toolchain_note,
                      "Removed a broken portable toolchain cache (compiler/linker failed a smoke test). "
                      "Download the latest pack to continue.");
}

// --- Install -------------------------------------------------------------------------------------

int host_install_toolchain_from_zip(const char* archive, RiravuLauncherProgressFn progress, void* user,
                                    char* error, size_t error_size) {
    if (error && error_size) error[0] = '\0';
    char base[kCodegenToolchainBytes];
    if (!preferred_cache_base(base)) {
        fail(error, error_size, "Cannot resolve shared toolchain directory.");
        return 0;
    }
    mkdir_p(base);
    char staging[kCodegenToolchainBytes];
    if (!join_path(staging, sizeof staging, base, kStagingName)) {
        fail(error, error_size, "Staging path too long.");
        return 0;
    }
    report(progress, user, "Extracting portable cmake/clang…", 0.45f);
    if (!archive || !codegen_exists_as_file(archive)) {
        fail(error, error_size, "Toolchain zip not found: %s", archive ? archive : "");
        return 0;
    }
    char staging_parent[kCodegenToolchainBytes];
    if (!codegen_path_parent(staging, staging_parent, sizeof staging_parent)) {
        fail(error, error_size, "Bad extract destination.");
        return 0;
    }
    mkdir_p(staging_parent);
    // What an interrupted extraction left behind is cleared first, or its files would mix with the
    // new pack's. A link under this name is unlinked, so nothing is unpacked into its target.
    rmtree_path(staging);
    if (is_link(staging)) unlink(staging);
    mkdir(staging, 0755);
    // A confirmed close removes it with the extraction it stops.
    const StoppableFolder held_staging(staging);
    if (!extract_archive(absolute_archive(archive), staging)) {
        rmtree_path(staging);
        fail(error, error_size, "Failed to extract toolchain zip.");
        return 0;
    }
    char root[kCodegenToolchainBytes];
    if (!unwrap_toolchain_pack_root(staging, root)) {
        // A pack two levels down sits in one wrapper too many.
        bool deeper = false;
        // This search only chooses between two messages; the archive is refused either way.
        if (DIR* d = opendir(staging)) {
            while (const dirent* entry = readdir(d)) {
                char child[kCodegenToolchainBytes];
                char inner[kCodegenToolchainBytes];
                if (entry->d_name[0] != '.' && join_path(child, sizeof child, staging, entry->d_name) &&
                    is_directory_no_follow(child) && unwrap_toolchain_pack_root(child, inner)) {
                    deeper = true;
                }
            }
            closedir(d);
        }
        rmtree_path(staging);
        fail(error, error_size, deeper ? "Extracted toolchain but cmake was not found." : "Toolchain zip missing bin/cmake.");
        return 0;
    }
    // The pack must be the archive's own folders: a root or bin folder that
    // is a link would make the cache, "latest" and the project point at
    // whatever it names, and later writes into the pack land there.
    char root_bin[kCodegenToolchainBytes];
    if (is_link(root) || !join_path(root_bin, sizeof root_bin, root, "bin") || is_link(root_bin)) {
        rmtree_path(staging);
        fail(error, error_size, "Toolchain zip refused: its pack folder is a link to somewhere else.");
        return 0;
    }
    char version[kToolchainVersionBytes];
    char tag[kToolchainTagChars + 1];
    toolchain_read_version_limited(root, version, sizeof version, 2047);
    toolchain_version_tag(version, tag);
    // A pack older than this build takes is refused before anything
    // installed is touched (installing it would point the project at it and
    // prune the working one), and said by its versions.
    char minimum[kToolchainVersionBytes];
    // A leading "v" is skipped to see whether a number follows: "v1.4.0" is compared with the
    // minimum, while a version such as "nightly" cannot be ordered and is let through.
    const char* number = (version[0] == 'v' || version[0] == 'V') ? version + 1 : version;
    if (std::isdigit(static_cast<unsigned char>(number[0])) && toolchain_min_version(minimum, sizeof minimum) &&
        toolchain_version_older(version, minimum)) {
        rmtree_path(staging);
        fail(error, error_size,
             "Toolchain zip refused: it holds version %s, older than %s, the oldest this build uses. Pick a newer "
             "cmake-clang-v1 zip, or enable automatic download.",
             version, minimum);
        return 0;
    }
    char dest[kCodegenToolchainBytes];
    // The folder is named by the version's tag, so installing the same version again finds dest
    // taken and swaps the two packs.
    if (!join_path(dest, sizeof dest, base, tag)) {
        rmtree_path(staging);
        fail(error, error_size, "Install path too long.");
        return 0;
    }
    // Checked where it was extracted, before anything installed is touched:
    // a broken pack never replaces a working one of the same version.
    if (!toolchain_bin_is_healthy(root_bin)) {
        rmtree_path(staging);
        fail(error, error_size,
             "Extracted toolchain but bin/cmake is missing or will not run (bin/cmake --version failed).");
        return 0;
    }
    report(progress, user, "Installing into shared toolchain cache…", 0.7f);
    mkdir_p(base);
    // From here on root and staging no longer name the new pack; everything below uses dest.
    if (!swap_into_place(root, dest, staging)) {
        rmtree_path(staging);
        fail(error, error_size, "Installed toolchain missing bin/cmake.");
        return 0;
    }
    if (!pack_root_has_cmake_direct(dest)) {
        fail(error, error_size, "Installed toolchain missing bin/cmake.");
        return 0;
    }
    // Done before activation, because the activation below falls back to "latest" when dest itself
    // does not pass.
    point_latest_at(base, dest);
    report(progress, user, "Activating toolchain…", 0.85f);
    link_project_toolchain(dest);
    // Activation records the pack in the project's pointer.
    char latest[kCodegenToolchainBytes];
    if (!activate_installed_pack_root(dest) &&
        !(join_path(latest, sizeof latest, base, "latest") && activate_installed_pack_root(latest))) {
        fail(error, error_size,
             "Extracted toolchain but bin/cmake is missing or will not run (bin/cmake --version failed).");
        return 0;
    }
    report(progress, user, "Removing older toolchain installs…", 0.92f);
    // Last on purpose: an install that fails to activate returns above and leaves the older packs
    // in place.
    prune_older_installs(base, dest);
    return 1;
}

// --- Download ----------------------------------------------------------------------------------

int host_download_and_install_toolchain(RiravuLauncherProgressFn progress, void* user, char* error,
                                        size_t error_size) {
    if (error && error_size) error[0] = '\0';
    ToolchainTempDir temp;
    char archive[kCodegenToolchainBytes];
    if (!temp.ok() || !join_path(archive, sizeof archive, temp.path().c_str(), kArchiveName)) {
        fail(error, error_size, "Temp path too long.");
        return 0;
    }
    report(progress, user, "Downloading portable cmake/clang…", 0.1f);
    unlink(archive);
    const ToolchainRelease& release = toolchain_release();
    std::string not_started;
    // -f makes curl fail on an HTTP error instead of saving the error page as the archive. A
    // failed transfer may be tried three more times, two seconds apart.
    if (toolchain_run(curl_argv({"-fsSL", "--retry", "3", "--retry-delay", "2", "-o", archive,
                                 release.archive_url}),
                      nullptr, nullptr, &not_started) != 0) {
        // An empty not_started means curl ran and failed; otherwise it holds the reason it could
        // not be started.
        if (not_started.empty())
            fail(error, error_size, "Toolchain download failed (curl).");
        else
            fail(error, error_size, "Toolchain download failed: curl could not be started: %s.", not_started.c_str());
        return 0;
    }
    if (!codegen_exists_as_file(archive)) return 0;
    // A release that publishes a digest beside the archive gets it checked.
    const std::string digest_file = temp.path() + "/archive.sha256";
    const std::string digest_url = std::string(release.archive_url) + ".sha256";
    if (toolchain_run(curl_argv({"-fsSL", "--retry", "3", "--retry-delay", "2", "-o", digest_file.c_str(),
                                 digest_url.c_str()})) == 0 &&
        codegen_exists_as_file(digest_file.c_str())) {
        std::string expected;
        std::string actual;
        // Once a digest file has arrived, one that cannot be read counts the same as a mismatch,
        // and the archive is deleted before anything is unpacked.
        if (!read_digest(digest_file, &expected) || !file_sha256_hex(archive, &actual) || expected != actual) {
            unlink(archive);
            fail(error, error_size, "Downloaded toolchain failed verification (SHA-256).");
            return 0;
        }
    }
    return host_install_toolchain_from_zip(archive, progress, user, error, error_size);
}

// --- Ensure ------------------------------------------------------------------------------------

int host_ensure_toolchain_with_progress(int mode, const char* archive, char* error, int error_size,
                                        RiravuLauncherProgressFn progress, void* user) {
    // A negative or zero size becomes 0, which makes fail write nothing.
    const size_t size = error_size > 0 ? static_cast<size_t>(error_size) : 0;
    if (error && size) error[0] = '\0';
    if (!g_project_root[0]) {
        fail(error, size, "Project root is not available.");
        return 0;
    }
    migrate_legacy_trelvan_toolchain();
    activate_toolchain_path();
    // Mode 2 is an update: a toolchain that already works does not end the call. In the other
    // modes a ready one is enough, here and again after the repair.
    if (mode != 2 && host_portable_cmake_ready()) return 1;
    report(progress, user, mode == 2 ? "Preparing toolchain update…" : "Repairing broken toolchain cache if needed…",
           0.03f);
    // Repair may delete "latest", so the active choice is dropped and the search repeated: another
    // pack may now be found without installing anything.
    heal_broken_toolchain_pointers();
    toolchain_forget_active();
    activate_toolchain_path();
    if (mode != 2 && host_portable_cmake_ready()) return 1;
    // A given archive comes before any download, whatever the mode, so mode 0 can still install
    // from a zip.
    if (archive && *archive) {
        report(progress, user, "Installing toolchain from zip…", 0.05f);
        if (!host_install_toolchain_from_zip(archive, progress, user, error, size)) return 0;
        // An install that worked may still not be ready here, for instance when its version is
        // below the minimum.
        if (host_portable_cmake_ready()) return 1;
        fail(error, size,
             "Toolchain zip installed but cmake will not run%s. Set HALVIC_TOOLCHAIN_DIR to a pack whose "
             "bin/cmake passes --version.",
             min_version_clause());
        return 0;
    }
    // Mode 0 does not download, so without an archive it ends here with the choices left to the
    // player.
    if (mode == 0) {
        fail(error, size,
             "No portable toolchain found. Enable automatic download, pick a cmake-clang-v1 zip, or set "
             "HALVIC_TOOLCHAIN_DIR.");
        return 0;
    }
    report(progress, user, mode == 2 ? "Downloading toolchain update…" : "Downloading latest portable cmake/clang…",
           0.05f);
    if (!host_download_and_install_toolchain(progress, user, error, size)) return 0;
    if (host_portable_cmake_ready()) return 1;
    fail(error, size,
         "Downloaded toolchain is present but cmake will not run%s. Check "
         "~/.local/share/halvic/toolchains/cmake-clang-v1/<tag>/bin/cmake --version, or set HALVIC_TOOLCHAIN_DIR.",
         min_version_clause());
    return 0;
}

// --- Update check --------------------------------------------------------------------------------

int host_toolchain_update_available(char* installed, int installed_size, char* latest, int latest_size) {
    // Both answers are emptied first, so each early return below leaves valid text in them.
    if (installed && installed_size > 0) installed[0] = '\0';
    if (latest && latest_size > 0) latest[0] = '\0';
    std::string skip;
    if (host_env_get("HALVIC_TOOLCHAIN_SKIP_UPDATE", &skip) && !skip.empty() && skip[0] != '0') return 0;
    if (!g_project_root[0]) return 0;
    // The launcher asks on a thread of its own while its jobs go on: this
    // sets nothing (no migration, no activation, no overlay variable) and
    // answers only through its buffers. The pack in use is the one the
    // readiness check activated, else the one a search finds.
    char bin[kCodegenToolchainBytes];
    char root[kCodegenToolchainBytes];
    codegen_toolchain_bin(CodegenToolchainBin::kActive, bin);
    const bool has_bin = bin[0] || resolve_toolchain_bin(bin, sizeof bin);
    if (has_bin && installed && installed_size > 0 && codegen_path_parent(bin, root, sizeof root)) {
        read_pack_version(root, installed, static_cast<size_t>(installed_size));
    }
    // One byte holds just the NUL, so no version could be returned. The installed version may have
    // been filled in already.
    if (!latest || latest_size < 2) return 0;
    ToolchainTempDir temp;
    if (!temp.ok()) return 0;
    const std::string file = temp.path() + "/latest.json";
    const ToolchainRelease& release = toolchain_release();
    std::string text;
    // Each request may take 15 seconds at most, so the two tries together stay near 30. If the
    // JSON cannot be had, the second asks for the release page's headers and prints the address
    // the redirects end at.
    if (toolchain_run(curl_argv({"-fsSL", "--connect-timeout", "5", "--max-time", "15", "-A", "trelvan-codegen", "-H",
                                 "Accept: application/vnd.github+json", "-o", file.c_str(),
                                 release.latest_json_url})) == 0 &&
        codegen_exists_as_file(file.c_str())) {
        if (FILE* f = std::fopen(file.c_str(), "rb")) {
            // Sized to the cap for the read, then cut to the bytes that arrived.
            text.resize(kToolchainCaptureBytes);
            text.resize(std::fread(text.data(), 1, text.size(), f));
            std::fclose(f);
        }
    } else if (toolchain_run(curl_argv({"-fsSIL", "--connect-timeout", "5", "--max-time", "15", "-A",
                                        "trelvan-codegen", "-o", "/dev/null", "-w", "%{url_effective}",
                                        release.latest_page_url}),
                             nullptr, &text) != 0) {
        return 0;
    }
    if (text.size() > kToolchainCaptureBytes) text.resize(kToolchainCaptureBytes);
    std::string tag;
    const size_t key = text.find("\"tag_name\"");
    if (key != std::string::npos) {
        // Ten characters are the key with its quotes. From "tag_name": "v1.2" the next two quotes
        // enclose v1.2; a missing closing quote gives no answer.
        const size_t open = text.find('"', key + 10);
        const size_t close = open == std::string::npos ? open : text.find('"', open + 1);
        if (close == std::string::npos) return 0;
        tag = text.substr(open + 1, close - open - 1);
    } else {
        // Used for the page address, and for JSON without the key. The marker is 14 characters
        // long, and the tag ends at a line end, blank, quote, "#" or "?":
        // ".../releases/tag/v1.2?x" gives v1.2.
        const size_t at = text.find("/releases/tag/");
        if (at == std::string::npos) return 0;
        const std::string rest = text.substr(at + 14);
        tag = rest.substr(0, rest.find_first_of("\n\r \"#'?"));
    }
    // Cut to leave room for the NUL, so a long tag is shortened to fit the caller's buffer.
    codegen_copy_text(latest, static_cast<size_t>(latest_size),
                      tag.substr(0, static_cast<size_t>(latest_size) - 1).c_str());
    // Says 1 only when both versions are known and the installed one is older. With no installed
    // version the answer is 0, though latest is still filled in.
    return installed && installed[0] && latest[0] && toolchain_version_older(installed, latest) ? 1 : 0;
}
