/*
 * Checks stock disc images against the hashes a mod plan declares and turns a stock disc plus a
 * patch into a cached derived image. Preparing a derived disc hashes the patch, looks for a
 * finished image named after the plan's fingerprint, and otherwise locates the source, unpacks it
 * if it is a CHD, runs the decoder in a child process, and renames the result into place once its
 * size and hash match. Overlay checks instead stream just the replaced byte range through SHA-256.
 * Failures come back as false or an empty path, with text in `error` when the caller passed one,
 * and scope guards close descriptors and delete temporary files on each early return.
 */
#include "mods/mod_runtime_disc.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/checksums.h"
#include "devices/cue_sheet.h"
#include "devices/disc_path.h"
#include "devices/iso_reader.h"
#include "devices/raw_sector_layout.h"
#include "mods/mod_package_manager.h"

namespace TrelvanV4 {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kUserBytes = PS1::kUserDataBytes;
constexpr uint64_t kRawBytes = PS1::kRawSectorBytes;

// Always returns false, so a caller can report and leave in one statement; a null `error` drops
// the message.
bool fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

// Folds ASCII letters only, so the result does not depend on the locale. The dot stays: "Game.CUE"
// gives ".cue".
std::string lower_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// Goes by the file name alone; the contents are not looked at.
bool is_chd(const fs::path& path) { return lower_extension(path) == ".chd"; }

// Finalises the context, so call it once, after the last update.
std::string digest_text(PsxSha256Ctx& ctx) {
  u8 digest[32];
  psx_sha256_final(&ctx, digest);
  return hex_bytes(std::vector<uint8_t>(digest, digest + 32));
}

// A descriptor closed however the scope is left.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // A copy would close the same descriptor twice, the second time perhaps hitting an unrelated
  // file that had reused the number.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Reads exactly `length` bytes at `offset`; false on a short read or an error.
bool read_exact(int fd, uint8_t* out, size_t length, uint64_t offset) {
  while (length > 0) {
    const ssize_t n = ::pread(fd, out, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // Zero means end of file, which is a failure here because bytes are still owed.
    if (n <= 0) return false;
    out += n;
    length -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// Hashes the overlay's range sector by sector, with its address counted in raw or user bytes
// according to the target. If a sector held 2048 user bytes, address 5000 with 3000 bytes would
// take 1144 bytes from sector 2 starting at 904, then 1856 from the start of sector 3.
bool check_chd_range(const fs::path& disc_path, const ModResolution::Overlay& overlay, PsxSha256Ctx& ctx,
                     std::string* error) {
  PS1::ISOReader reader;
  if (!reader.Open(disc_path.string())) return fail(error, "cannot open stock CHD range: " + disc_path.string());
  const bool raw = overlay.target == MOD_PATCH_DISC_RAW;
  const uint64_t size = raw ? kRawBytes : kUserBytes;
  // Sized for a raw sector, the larger of the two, so one buffer serves both kinds of read.
  std::vector<uint8_t> sector(kRawBytes);
  uint64_t position = overlay.address;
  for (uint64_t left = overlay.data.size(); left > 0;) {
    const uint64_t lba = position / size;
    // Tested on the 64-bit value before the casts below narrow it to 32 bits, so a huge address
    // cannot wrap round to a sector that exists.
    if (lba >= reader.GetSectorCount()) return fail(error, "overlay expected range exceeds stock CHD");
    const bool read = raw ? reader.ReadRawSector(static_cast<u32>(lba), sector.data())
                          : reader.ReadSector(static_cast<u32>(lba), sector.data());
    if (!read) return fail(error, "cannot decode stock CHD overlay range");
    const uint64_t within = position % size;
    const uint64_t n = std::min(size - within, left);
    psx_sha256_update(&ctx, sector.data() + within, static_cast<size_t>(n));
    position += n;
    left -= n;
  }
  return true;
}

// Plain-file counterpart of check_chd_range. The overlay address is used directly as a file
// offset, except for user data on a raw image, where each sector's extra bytes have to be skipped.
bool check_file_range(const fs::path& disc_path, const ModResolution::Overlay& overlay, PsxSha256Ctx& ctx,
                      std::string* error) {
  const fs::path file = raw_image_path(disc_path, error);
  if (file.empty()) return false;
  Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return fail(error, "cannot open stock image range: " + file.string());
  const off_t end = ::lseek(in.fd, 0, SEEK_END);
  if (end < 0) return fail(error, "cannot size stock image: " + file.string());
  const uint64_t file_size = static_cast<uint64_t>(end);
  // A cooked image may well be a whole number of raw sectors long; only the
  // sync pattern at its start tells a raw image apart.
  uint8_t head[sizeof PS1::kRawSectorSync];
  // The order of the tests matters: `head` is inspected only after read_exact has filled it.
  const bool raw_image = file_size % kRawBytes == 0 && file_size >= kRawBytes &&
                         read_exact(in.fd, head, sizeof head, 0) && PS1::raw_sector_has_sync(head);
  const bool user_on_raw = raw_image && overlay.target == MOD_PATCH_DISC_USER;
  std::vector<uint8_t> piece(kUserBytes);
  uint64_t position = overlay.address;
  for (uint64_t left = overlay.data.size(); left > 0;) {
    uint64_t offset = position;
    uint64_t n = std::min<uint64_t>(left, kUserBytes);
    if (user_on_raw) {
      const uint64_t lba = position / kUserBytes;
      if (lba >= file_size / kRawBytes) return fail(error, "overlay expected range exceeds stock image");
      uint8_t header[PS1::kRawSectorModeByte + 1];
      // The header is read anew for each sector, because where the user data starts depends on
      // that sector's own header.
      if (!read_exact(in.fd, header, sizeof header, lba * kRawBytes))
        return fail(error, "cannot read stock image overlay range");
      offset = lba * kRawBytes + PS1::raw_sector_user_offset(header) + position % kUserBytes;
      // Stops the piece at the end of this sector's user data; reading on would hash the bytes
      // that follow it in the raw sector.
      n = std::min(n, kUserBytes - position % kUserBytes);
    }
    // Compared by subtraction because `offset + n` could overflow for a very large address.
    if (offset > file_size || n > file_size - offset) return fail(error, "overlay expected range exceeds stock image");
    if (!read_exact(in.fd, piece.data(), static_cast<size_t>(n), offset))
      return fail(error, "cannot read stock image overlay range");
    psx_sha256_update(&ctx, piece.data(), static_cast<size_t>(n));
    position += n;
    left -= n;
  }
  return true;
}

// Track 1 of a CHD as its raw sectors in one file: what the first file of a
// cue/BIN dump holds, so a patch made against a dump applies to either.
bool extract_chd_track1(const fs::path& chd, const fs::path& out, std::string* error) {
  const std::string message = "cannot extract stock CHD track 1: " + chd.string();
  PS1::ISOReader reader;
  if (!reader.Open(chd.string())) return fail(error, message);
  // Exclusive end: track 1 stops where the pregap of track 2 begins, and a disc with one track is
  // taken whole.
  const u32 end = reader.TrackCount() >= 2 ? reader.TrackPregapLBA(2) : reader.GetSectorCount();
  Fd fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.fd < 0) return fail(error, message);
  constexpr u32 kBatch = 64;
  std::vector<uint8_t> buffer(kBatch * kRawBytes);
  for (u32 lba = 0; lba < end;) {
    // The last batch may be short: 130 sectors go out as 64, 64 and 2.
    const u32 n = std::min(kBatch, end - lba);
    for (u32 i = 0; i < n; ++i)
      if (!reader.ReadRawSector(lba + i, buffer.data() + size_t(i) * kRawBytes)) return fail(error, message);
    const uint8_t* p = buffer.data();
    for (size_t left = size_t(n) * kRawBytes; left > 0;) {
      // A write may accept only part of the batch, so the loop advances by what was actually
      // taken.
      const ssize_t w = ::write(fd.fd, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return fail(error, message);
      p += w;
      left -= static_cast<size_t>(w);
    }
    lba += n;
  }
  return true;
}

// Removes a file when the scope is left (unless released).
struct RemoveOnExit {
  // An empty path means there is nothing to remove; clearing it is how an owner releases the file.
  fs::path path;
  ~RemoveOnExit() {
    if (path.empty()) return;
    // The error is dropped on purpose: the file may never have been created, and a destructor must
    // not throw.
    std::error_code ec;
    fs::remove(path, ec);
  }
};

// Runs in the forked child, so it must stay with plain system calls. Descriptors 0 to 2 are kept.
void close_other_descriptors() {
#ifdef SYS_close_range
  // One call closes the whole range; if the kernel refuses it, the loop below closes them one by
  // one.
  if (::syscall(SYS_close_range, 3u, ~0u, 0u) == 0) return;
#endif
  const long limit = ::sysconf(_SC_OPEN_MAX);
  for (long fd = 3; fd < (limit > 0 ? limit : 1024); ++fd) ::close(static_cast<int>(fd));
}

}  // namespace

bool sha256_file(const fs::path& path, std::string& out, std::string* error, const DiscPathResolution* resolved) {
  out.clear();
  if (path.empty()) return true;
  const DiscPathResolution r = resolved ? *resolved : resolve_disc_path(path.string());
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  // A CHD is hashed by its decoded sectors, so the digest does not depend on how the container
  // compressed them.
  if (is_chd(r.mount_path)) {
    PS1::ISOReader reader;
    if (!reader.Open(r.mount_path)) return fail(error, "cannot decode image fingerprint: " + r.mount_path);
    std::vector<uint8_t> sector(kRawBytes);
    const u32 count = reader.GetSectorCount();
    for (u32 lba = 0; lba < count; ++lba) {
      if (!reader.ReadRawSector(lba, sector.data()))
        return fail(error, "cannot finish decoding image fingerprint: " + r.mount_path);
      psx_sha256_update(&ctx, sector.data(), sector.size());
    }
    out = digest_text(ctx);
    return true;
  }
  // The cap the disc check keeps: a disc larger than a CD is refused before
  // a byte of it is hashed.
  if (const std::string why = disc_size_refusal(r); !why.empty())
    return fail(error, "cannot fingerprint image: " + why);
  Fd in(::open(r.data_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return fail(error, "cannot fingerprint image: " + r.data_path);
  ::posix_fadvise(in.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::unique_ptr<uint8_t[]> block(new uint8_t[kModDiscHashBlockBytes]);
  for (;;) {
    const ssize_t n = ::read(in.fd, block.get(), kModDiscHashBlockBytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(error, "cannot finish fingerprinting image: " + r.data_path);
    if (n == 0) break;
    psx_sha256_update(&ctx, block.get(), static_cast<size_t>(n));
  }
  out = digest_text(ctx);
  return true;
}

// Returns the first usable FILE entry; malformed entries are passed over and the search goes on.
fs::path raw_image_path(const fs::path& disc_path, std::string* error) {
  if (lower_extension(disc_path) != ".cue") return disc_path;
  // Within a sheet's size cap, opened without waiting (a pipe is refused).
  std::string text, why;
  if (!TrelvanV4::cue_sheet_read_text(disc_path.string(), &text, &why)) {
    fail(error, "cannot open disc CUE: " + disc_path.string());
    return {};
  }
  std::istringstream cue(text);
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::string line;
  while (std::getline(cue, line)) {
    // getline strips only the line feed, so a sheet with CRLF endings still has the carriage
    // return here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t i = 0;
    while (i < line.size() && blank(line[i])) ++i;
    if (line.compare(i, 4, "FILE") != 0) continue;
    i += 4;
    while (i < line.size() && blank(line[i])) ++i;
    if (i == line.size()) continue;
    std::string name;
    // Quotes let a name hold blanks: FILE "Disc 1.bin" BINARY gives Disc 1.bin, while the unquoted
    // form ends at the first blank.
    if (line[i] == '"') {
      const size_t close = line.find('"', i + 1);
      if (close == std::string::npos) continue;
      name = line.substr(i + 1, close - i - 1);
    } else {
      size_t stop = i;
      while (stop < line.size() && !blank(line[stop])) ++stop;
      name = line.substr(i, stop - i);
    }
    // An absolute name in the sheet replaces the parent folder instead of being appended to it.
    return (disc_path.parent_path() / name).lexically_normal();
  }
  fail(error, "disc CUE has no source file: " + disc_path.string());
  return {};
}

bool mod_check_stock_overlay(const fs::path& disc_path, const ModResolution::Overlay& overlay, std::string* error) {
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  const bool read = is_chd(disc_path) ? check_chd_range(disc_path, overlay, ctx, error)
                                      : check_file_range(disc_path, overlay, ctx, error);
  if (!read) return false;
  if (digest_text(ctx) != overlay.expected_sha256)
    return fail(error, overlay.package_id + "/" + overlay.feature_id + ": stock overlay range checksum failed");
  return true;
}

// Compares type and size, not contents; the hash is checked by mod_prepare_derived_disc before an
// image gets its cache name.
bool valid_cached_disc(const fs::path& path, const ModResolution::DerivedDisc& disc) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(path, ec)) || ec) return false;
  const uintmax_t size = fs::file_size(path, ec);
  return !ec && size == disc.output_size;
}

bool run_xdelta_decode(const fs::path& decoder, const fs::path& source, const fs::path& patch, const fs::path& output,
                       uint64_t output_limit, std::string* error) {
  // Everything the child touches is made before the fork: between fork and
  // exec only async-signal-safe calls run.
  bool absolute = true;
  const auto absolute_text = [&absolute](const fs::path& path) {
    std::error_code ec;
    fs::path full = fs::absolute(path, ec);
    if (ec) absolute = false;
    return full.string();
  };
  const std::string args[] = {absolute_text(decoder), "-f", "-n", "-d", "-s",
                              absolute_text(source), absolute_text(patch), absolute_text(output)};
  if (!absolute) return fail(error, "cannot start trusted xdelta3 decoder");
  char* argv[std::size(args) + 1];
  // The pointers refer into `args`, which must therefore outlive the exec. The cast only satisfies
  // execv's signature.
  for (size_t i = 0; i < std::size(args); ++i) argv[i] = const_cast<char*>(args[i].c_str());
  argv[std::size(args)] = nullptr;
  rlimit fsize{};
  // Soft and hard limits are both set, so an unprivileged decoder cannot raise its own limit
  // again.
  fsize.rlim_cur = fsize.rlim_max = static_cast<rlim_t>(output_limit);
  const rlimit no_core{0, 0};
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return fail(error, "cannot start trusted xdelta3 decoder");
  if (pid == 0) {
    // A patch from a package may expand without bound: the decoder may write
    // no file past the declared output size, and a decoder killed for it
    // leaves no core behind.
    if (::setrlimit(RLIMIT_FSIZE, &fsize) != 0 || ::setrlimit(RLIMIT_CORE, &no_core) != 0) ::_exit(127);
    // The extra descriptor needs no close of its own, since close_other_descriptors follows. If
    // descriptor 0 was already closed, open returns 0 and dup2 changes nothing.
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd < 0 || ::dup2(null_fd, 0) < 0) ::_exit(127);
    close_other_descriptors();
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // The exit code means something only after a normal exit. Death by signal, as when the size
  // limit is hit, and the child's own 127 both end up here.
  if (waited != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return fail(error, "trusted xdelta3 decoder failed");
  return true;
}

// The plan must hold at least one derived disc, since front() on an empty list is undefined.
// `output` is set only on success.
bool mod_prepare_derived_disc(const fs::path& mods_root, const fs::path& disc_path, const ModResolution& plan,
                              fs::path& output, std::string* error) {
  const ModResolution::DerivedDisc& disc = plan.derived_discs.front();
  std::string hash;
  std::string why;
  const bool hashed = sha256_file(disc.patch, hash, &why);
  // A failed hash leaves `hash` empty, which would compare equal to an undeclared checksum on the
  // next line; this test catches that case first.
  if (!hashed && disc.patch_sha256.empty()) return fail(error, why);
  if (hash != disc.patch_sha256) return fail(error, disc.package_id + ": derived-disc patch checksum failed");

  const fs::path cache = mods_root / "cache";
  const fs::path out = cache / (plan.fingerprint + ".bin");
  // The patch has been verified by now, so even a cache hit requires the package's patch to be
  // intact.
  if (valid_cached_disc(out, disc)) {
    output = out;
    return true;
  }
  std::error_code ec;
  fs::create_directories(cache, ec);
  if (ec) return fail(error, "cannot create derived-disc cache: " + ec.message());

  fs::path decoder;
  const char* named = std::getenv("TRELVAN_XDELTA3");
  if (named && *named) {
    decoder = named;
  } else {
    // A trailing slash leaves no file name: "/a/mods/" is first cut to "/a/mods", so both
    // spellings look for "/a/xdelta3".
    const fs::path root = mods_root.has_filename() ? mods_root : mods_root.parent_path();
    decoder = root.parent_path() / "xdelta3";
  }
  if (!fs::is_regular_file(fs::status(decoder, ec)))
    return fail(error, "this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string());

  fs::path source = raw_image_path(disc_path, error);
  if (source.empty()) return false;
  const std::string pid = std::to_string(::getpid());
  // The process id keeps two running instances from writing the same file, and staying in the
  // cache folder lets the later rename work within one filesystem.
  const fs::path temporary = cache / (plan.fingerprint + ".tmp." + pid);
  fs::remove(temporary, ec);

  std::printf("trelvan: building derived disc for %s...\n", disc.package_id.c_str());
  std::fflush(stdout);
  // Lives to the end of the function because the decoder reads this file; for a source that is no
  // CHD its path stays empty.
  RemoveOnExit chd_track;
  if (is_chd(source)) {
    // The decoder reads the source as bytes; a compressed image would never
    // match the patch.
    chd_track.path = cache / (plan.fingerprint + ".src." + pid);
    if (!extract_chd_track1(source, chd_track.path, error)) return false;
    source = chd_track.path;
  }
  // Armed before the decoder starts, so partial output is removed as well.
  RemoveOnExit unpublished{temporary};
  if (!run_xdelta_decode(decoder, source, disc.patch, temporary, disc.output_size, error)) return false;
  // The process limit only stops output that is too large; this also rejects output that is too
  // small, before time is spent hashing it.
  if (!valid_cached_disc(temporary, disc)) return fail(error, disc.package_id + ": derived disc has the wrong output size");
  const bool made_hash = sha256_file(temporary, hash, &why);
  if (!made_hash && hash == disc.output_sha256) return fail(error, why);
  if (hash != disc.output_sha256) return fail(error, disc.package_id + ": derived disc checksum failed");

  // Publishing by rename means the final name never shows a half-written image. If it fails,
  // whatever holds that name is removed and the rename is tried once more.
  fs::rename(temporary, out, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(out, ignored);
    ec.clear();
    fs::rename(temporary, out, ec);
    if (ec) return fail(error, "cannot publish derived-disc cache: " + ec.message());
  }
  // The temporary name no longer exists after the rename, so the guard is released.
  unpublished.path.clear();
  std::printf("trelvan: cached derived disc %s\n", out.c_str());
  output = out;
  return true;
}

}  // namespace TrelvanV4
