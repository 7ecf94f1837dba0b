// Player-named files are checked by kind before and after the open: the path
// may change between the two, and only the descriptor's kind is what is read.
#include "core/player_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/save_failure.h"

namespace TrelvanV4 {

// Turns a path a player named into an open descriptor, its bytes, or its lines, or into a reason
// that can be shown. Each layer builds on the one below: the open checks the kind, the whole-file
// read adds a size limit, the text read adds the encoding check, and the line reader splits the
// result. A failure travels up as text naming the path, with the error number of the open beside
// it where a caller must tell a missing file from an unreadable one. Refusals worth showing later
// gather in a list under a mutex until they are taken.
const char* player_kind_refusal(mode_t mode, bool allow_block_device) {
  if (S_ISREG(mode) || (allow_block_device && S_ISBLK(mode))) return nullptr;
  if (S_ISDIR(mode)) return "a folder, not a file";
  if (S_ISFIFO(mode)) return "a pipe (FIFO), not a file";
  if (S_ISSOCK(mode)) return "a socket, not a file";
  // The stat and fstat calls here follow links, so this answer needs a mode that came from lstat.
  if (S_ISLNK(mode)) return "a symbolic link, not a file";
  return "a device, not a file";
}

namespace {

std::string quoted(const std::string& path) { return "\"" + player_path_shown(path) + "\""; }

// The notes player_file_note_not_read keeps for the launcher's window.
std::mutex s_notes_mutex;
// Grows and empties in step with s_note_reasons, which holds the bare reasons for finding repeats.
std::vector<std::string> s_notes;
std::vector<std::string> s_note_reasons;

std::string refusal_text(const std::string& path, const char* why) { return quoted(path) + " is " + why; }

PlayerFileOpen refused(const std::string& path, const char* why) {
  PlayerFileOpen r;
  r.error = refusal_text(path, why);
  return r;
}

// Takes ownership of fd when it is not negative. The error arrives by value, so the close cannot
// change what is reported.
PlayerFileOpen failed(const std::string& path, int fd, int err) {
  if (fd >= 0) ::close(fd);
  PlayerFileOpen r;
  r.error = quoted(path) + ": " + std::strerror(err);
  return r;
}

}  // namespace

const char* player_path_kind_refusal(const std::string& path) {
  struct stat st {};
  // A failed stat is no refusal of kind: null here does not show that the file exists or can be
  // opened.
  if (::stat(path.c_str(), &st) != 0) return nullptr;
  return player_kind_refusal(st.st_mode, false);
}

std::string player_path_refusal(const std::string& path, bool allow_block_device) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  const char* why = player_kind_refusal(st.st_mode, allow_block_device);
  return why ? refusal_text(path, why) : std::string();
}

PlayerFileOpen player_file_open(const std::string& path, bool allow_block_device) {
  // Refused by kind before any open: opening a device can have effects of its own.
  struct stat st {};
  // A failed stat is passed over, so that the open below reports the error and fills open_errno.
  if (::stat(path.c_str(), &st) == 0) {
    if (const char* why = player_kind_refusal(st.st_mode, allow_block_device)) return refused(path, why);
  }
  // Non-blocking, so a FIFO put in the file's place meanwhile opens at once
  // and is refused below instead of waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // Saved at once, since building the message may change errno.
    const int err = errno;
    PlayerFileOpen r = failed(path, -1, err);
    r.open_errno = err;
    return r;
  }
  // Overwrites the path's answer with the descriptor's; the kind and size below come from the file
  // actually opened.
  if (::fstat(fd, &st) != 0) return failed(path, fd, errno);
  if (const char* why = player_kind_refusal(st.st_mode, allow_block_device)) {
    ::close(fd);
    return refused(path, why);
  }
  PlayerFileOpen r;
  r.block_device = S_ISBLK(st.st_mode);
  // st_size does not give a block device's length, so it is found by seeking to the end. The seek
  // back makes the first read start at byte 0.
  if (r.block_device) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0 || ::lseek(fd, 0, SEEK_SET) != 0) return failed(path, fd, errno);
    r.size = uint64_t(end);
  } else {
    r.size = uint64_t(st.st_size);
  }
  // The flag was wanted for the open alone; readers of the descriptor expect blocking reads.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return failed(path, fd, errno);
  r.fd = fd;
  return r;
}

// On success the stream owns the descriptor, and fclose closes it. If fdopen fails, the descriptor
// is closed here and the reason comes from errno.
std::FILE* player_file_fopen(const std::string& path, std::string* why, bool allow_block_device) {
  PlayerFileOpen o = player_file_open(path, allow_block_device);
  std::FILE* f = o.fd >= 0 ? ::fdopen(o.fd, "rb") : nullptr;
  if (!f && o.fd >= 0) o = failed(path, o.fd, errno);
  if (why) *why = f ? std::string() : o.error;
  return f;
}

bool player_file_read_opened(PlayerFileOpen* o, const std::string& path, std::vector<uint8_t>* out,
                             std::string* why) {
  out->clear();
  auto fail = [&](std::string reason) {
    if (o->fd >= 0) ::close(o->fd);
    o->fd = -1;
    out->clear();
    if (why) *why = std::move(reason);
    return false;
  };
  if (o->fd < 0) return fail(o->error);
  // The size noted at the open fixes how much is read, so bytes appended since then are left out.
  out->resize(size_t(o->size));
  size_t got = 0;
  while (got < out->size()) {
    const ssize_t n = ::read(o->fd, out->data() + got, out->size() - got);
    // A read interrupted by a signal took nothing, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(quoted(path) + ": " + std::strerror(errno));
    if (n == 0) return fail(quoted(path) + " shrank while it was read");
    got += size_t(n);
  }
  ::close(o->fd);
  o->fd = -1;
  if (why) why->clear();
  return true;
}

bool player_file_read_all(const std::string& path, uint64_t max_bytes, std::vector<uint8_t>* out,
                          std::string* why, int* open_errno) {
  PlayerFileOpen o = player_file_open(path);
  if (open_errno) *open_errno = o.open_errno;
  // A file of exactly max_bytes passes. For a larger one the descriptor is closed and the reason
  // stored, and player_file_read_opened then reports it as it does a failed open.
  if (o.fd >= 0 && o.size > max_bytes) {
    ::close(o.fd);
    o.fd = -1;
    o.error = refusal_text(path, ("larger than " + std::to_string(max_bytes) + " bytes").c_str());
  }
  return player_file_read_opened(&o, path, out, why);
}

bool player_file_read_for_rewrite(const std::string& path, uint64_t max_bytes, std::vector<uint8_t>* out) {
  out->clear();
  int open_errno = 0;
  const bool read = player_file_read_all(path, max_bytes, out, nullptr, &open_errno);
  // Nothing there, or a link to nothing (written through, as every writer does).
  const bool nothing_there = !read && open_errno == ENOENT;
  // ENOENT alone counts as nothing there; a file that exists but may not be read gives another
  // error and is refused, so it is not overwritten.
  if ((read && !text_encoding_refusal(out->data(), out->size())) || nothing_there) {
    if (!read) out->clear();
    return true;
  }
  out->clear();
  // Set last, so that the calls above cannot replace it.
  errno = kSaveRefusedUnread;
  return false;
}

bool player_file_holds(const std::string& path, const std::string& bytes) {
  std::vector<uint8_t> on_file;
  // Passing the wanted length as the limit refuses a longer file before its bytes are read; a
  // shorter one fails the size comparison.
  return player_file_read_all(path, bytes.size(), &on_file, nullptr) && on_file.size() == bytes.size() &&
         std::equal(on_file.begin(), on_file.end(), bytes.begin(),
                    [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
}

size_t text_bom_length(const void* data, size_t size) {
  const auto* b = static_cast<const uint8_t*>(data);
  return size >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF ? 3 : 0;
}

const char* text_encoding_refusal(const void* data, size_t size) {
  const auto* b = static_cast<const uint8_t*>(data);
  // Empty data counts as text, and so does a single byte other than NUL.
  if (size < 2) return size == 1 && b[0] == 0 ? "binary, not UTF-8 text" : nullptr;
  // A byte-order mark of either order, or a NUL among the first two bytes
  // (UTF-16 text without one: every ASCII character has a zero byte).
  const bool utf16 = (b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF) || b[0] == 0 || b[1] == 0;
  if (utf16) return "UTF-16 text (or binary), not UTF-8 text: saved again as UTF-8 it is read";
  // Further on, the same signs mark two files joined (UTF-8 text followed by
  // UTF-16 text, or by a second file with its own mark): read as lines, the
  // text would end at the first NUL and what follows would be lost at the
  // next write.
  if (std::memchr(b, 0, size))
    return "text with a NUL byte past its start (UTF-16 text or binary joined to it), not UTF-8 text: "
           "saved again as UTF-8 it is read";
  // Starts at 1 because a mark at the very start is allowed. In "a=1" and a newline followed by a
  // second marked file, the mark is found at index 4.
  for (size_t i = 1; i + 1 < size; ++i) {
    const bool utf16_mark = (b[i] == 0xFF && b[i + 1] == 0xFE) || (b[i] == 0xFE && b[i + 1] == 0xFF);
    if (utf16_mark || text_bom_length(b + i, size - i) != 0)
      return "text with a byte-order mark past its start (two files joined), not one UTF-8 text: "
             "saved again as one UTF-8 text it is read";
  }
  return nullptr;
}

size_t text_cut_bom(char* text) {
  size_t n = std::strlen(text);
  const size_t skip = text_bom_length(text, n);
  // The ranges overlap, hence memmove; the extra byte carries the terminating NUL along.
  std::memmove(text, text + skip, n - skip + 1);
  return n - skip;
}

std::string player_file_text(const std::vector<uint8_t>& bytes) {
  const size_t skip = text_bom_length(bytes.data(), bytes.size());
  return std::string(reinterpret_cast<const char*>(bytes.data()) + skip, bytes.size() - skip);
}

bool player_file_read_text(const std::string& path, uint64_t max_bytes, std::vector<uint8_t>* bytes,
                           std::string* why, int* open_errno) {
  if (!player_file_read_all(path, max_bytes, bytes, why, open_errno)) return false;
  if (const char* encoding = text_encoding_refusal(bytes->data(), bytes->size())) {
    bytes->clear();
    if (why) *why = refusal_text(path, encoding);
    // The open succeeded and left 0 here, so this value tells the caller that the file was read
    // but is no text.
    if (open_errno) *open_errno = EILSEQ;
    return false;
  }
  return true;
}

bool player_file_each_line(const std::string& path, uint64_t max_bytes, size_t max_line,
                           const std::function<void(char* line)>& line, std::string* why, int* open_errno) {
  std::vector<uint8_t> bytes;
  if (!player_file_read_text(path, max_bytes, &bytes, why, open_errno)) return false;
  std::string text;
  // The whole file has been read and checked before the first call, so a refused file yields no
  // lines. Lines "a", "" and "b" each reach the callback, but a newline at the very end adds no
  // empty line after it.
  for (size_t at = text_bom_length(bytes.data(), bytes.size()); at < bytes.size();) {
    const uint8_t* nl = static_cast<const uint8_t*>(std::memchr(bytes.data() + at, '\n', bytes.size() - at));
    const size_t end = nl ? size_t(nl - bytes.data()) : bytes.size();
    // Testing end against at keeps an empty line from looking at the byte before its own start.
    const size_t length = end > at && bytes[end - 1] == '\r' ? end - at - 1 : end - at;
    text.assign(reinterpret_cast<const char*>(bytes.data()) + at, std::min(length, max_line));
    // The buffer is reused for the next line, so the callback must copy what it wants to keep.
    line(text.data());
    at = end + 1;
  }
  return true;
}

void player_file_note_not_read(const char* area, const char* head, const std::string& why) {
  std::fprintf(stderr, "[%s] %s: %s\n", area ? area : "", head ? head : "", why.c_str());
  std::lock_guard<std::mutex> lock(s_notes_mutex);
  // Repeats are judged by the reason alone, so a second reader's different head is not kept;
  // standard error has already had it.
  if (s_notes.size() >= kPlayerFileNotesKept ||
      std::find(s_note_reasons.begin(), s_note_reasons.end(), why) != s_note_reasons.end())
    return;
  s_notes.push_back(std::string(head ? head : "") + ": " + why);
  s_note_reasons.push_back(why);
}

std::string player_file_take_notes() {
  std::lock_guard<std::mutex> lock(s_notes_mutex);
  std::string text;
  for (const std::string& note : s_notes) text += (text.empty() ? "" : "\n") + note;
  s_notes.clear();
  // Forgetting the reasons too lets the same failure be noted again after this call.
  s_note_reasons.clear();
  return text;
}

}  // namespace TrelvanV4
