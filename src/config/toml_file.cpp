// Checked reading of TOML files before the library parses them.
#include "config/toml_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/player_file.h"
#include "core/utf8_fit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace TrelvanV4 {

namespace {

size_t line_of(const std::string& text, size_t offset) {
  return 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

}  // namespace

size_t toml_first_invalid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    if (i + 1 >= n || s[i + 1] < lo || s[i + 1] > hi) return i + 1 < n ? i + 1 : i;
    for (size_t k = 2; k < len; ++k) {
      if (i + k >= n || (s[i + k] & 0xC0) != 0x80) return i + k < n ? i + k : i;
    }
    i += len;
  }
  return std::string::npos;
}

namespace {

// Offset of the first control byte TOML never allows (all below 0x20 but tab,
// LF and a CR that begins CR LF; and DEL), or npos. Such a byte would also
// reach the terminal through the library's messages, which quote the line.
size_t first_control_byte(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\t' || c == '\n') continue;
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c < 0x20 || c == 0x7F) return i;
  }
  return std::string::npos;
}

struct Open {
  char kind;    // '[' or '{'
  int outside;  // depth around the bracket
};

class LayoutWalk {
 public:
  LayoutWalk(const std::string& text, int limit) : t_(text), limit_(limit) { out_.line_outside_value.push_back(1); }

  TomlLayout run() {
    while (i_ < t_.size() && out_.too_deep_at == SIZE_MAX) step();
    end_line(std::min(i_, t_.size()));
    return std::move(out_);
  }

 private:
  void reach(int depth) {
    depth_ = depth;
    out_.depth = std::max(out_.depth, depth);
    if (depth > limit_ && out_.too_deep_at == SIZE_MAX) out_.too_deep_at = i_;
  }

  void value() {
    ++out_.values;
    ++line_values_;
  }

  // A table the library builds for a header's or a dotted key's segment, or
  // a backslash joining lines: each costs it about what a value does, but
  // none walks its line again, so none adds to the line's crowding.
  void unit() { ++out_.values; }

  // Adds the line ending at `end` (its line feed excluded) to the crowding.
  void end_line(size_t end) {
    ++line_;
    if (line_values_ >= 2) {
      const size_t bytes = end - line_start_;
      const size_t cost = line_values_ * bytes;
      out_.crowding += cost;
      if (cost > out_.most_crowded_values * out_.most_crowded_bytes) {
        out_.most_crowded_line = line_;
        out_.most_crowded_values = line_values_;
        out_.most_crowded_bytes = bytes;
      }
    }
    line_values_ = 0;
    line_start_ = end + 1;
  }

  void newline(bool inside_string) {
    end_line(i_);
    out_.line_outside_value.push_back(!inside_string && stack_.empty() ? 1 : 0);
    if (!inside_string && stack_.empty()) start_key(header_depth_);
    line_has_key_ = false;
  }

  void start_key(int base) {
    in_key_ = true;
    key_base_ = base;
    key_segments_ = 1;
    depth_ = base;
  }

  // A string of either kind from its opening quote; a single-line one ends at
  // the line's end even when unclosed (the library stops there too).
  void skip_string() {
    const char q = t_[i_];
    const bool basic = q == '"';
    if (t_.compare(i_, 3, std::string(3, q)) == 0) {
      i_ += 3;
      while (i_ < t_.size()) {
        const char c = t_[i_];
        if (basic && c == '\\') {
          // A backslash ending its line (blanks may follow it) joins the
          // next line; the library pays for each such join about as it
          // pays for a value, so each counts as one.
          size_t end = i_ + 1;
          while (end < t_.size() && (t_[end] == ' ' || t_[end] == '\t' || t_[end] == '\r')) ++end;
          if (end < t_.size() && t_[end] == '\n') {
            unit();
            i_ = end;
            continue;  // the newline is counted below
          }
          i_ += 2;
          continue;
        }
        if (c == '\n') {
          newline(true);
          ++i_;
          continue;
        }
        if (t_.compare(i_, 3, std::string(3, q)) == 0) {
          i_ += 3;
          // Up to two more quotes belong to the content before the closing three.
          for (int extra = 0; extra < 2 && i_ < t_.size() && t_[i_] == q; ++extra) ++i_;
          return;
        }
        ++i_;
      }
      return;
    }
    ++i_;
    while (i_ < t_.size() && t_[i_] != '\n') {
      const char c = t_[i_];
      if (basic && c == '\\' && i_ + 1 < t_.size() && t_[i_ + 1] != '\n') {
        i_ += 2;
        continue;
      }
      ++i_;
      if (c == q) return;
    }
  }

  // "[a.b]" or "[[a.b]]" at a line's start: one level per segment, one more
  // for an array of tables. The library finds or builds a table for every
  // segment, each costing about what a value does, so each segment counts
  // as a value (and the array one more): a file of deep headers alone meets
  // the cap too. A header's key text costs the library about twice what a
  // string's does (some half a microsecond a byte: a 294 KB key took more
  // than all the file's values), so every kTomlHeaderKeyBytesPerValue bytes
  // of it count as one more value.
  void header() {
    value();
    const bool array = i_ + 1 < t_.size() && t_[i_ + 1] == '[';
    if (array) unit();
    i_ += array ? 2 : 1;
    const size_t key_start = i_;
    int segments = 1;
    while (i_ < t_.size() && t_[i_] != ']' && t_[i_] != '\n') {
      if (t_[i_] == '"' || t_[i_] == '\'') {
        skip_string();
        continue;
      }
      if (t_[i_] == '.') {
        ++segments;
        unit();
      }
      ++i_;
    }
    out_.values += (i_ - key_start) / kTomlHeaderKeyBytesPerValue;
    header_depth_ = segments + (array ? 1 : 0);
    reach(header_depth_);
    while (i_ < t_.size() && t_[i_] == ']') ++i_;
    start_key(header_depth_);
    line_has_key_ = true;  // the rest of the line holds no key
  }

  void close() {
    if (stack_.empty()) return;
    depth_ = stack_.back().outside;
    stack_.pop_back();
    in_key_ = false;
  }

  void step() {
    const char c = t_[i_];
    if (c == '\n') {
      newline(false);
      ++i_;
      return;
    }
    if (c == '#') {
      while (i_ < t_.size() && t_[i_] != '\n') ++i_;
      return;
    }
    if (c == '"' || c == '\'') {
      if (in_key_) line_has_key_ = true;
      skip_string();
      return;
    }
    if (in_key_) {
      if (c == '[' && stack_.empty() && !line_has_key_) {
        header();
        return;
      }
      if (c == '.') {
        // Each segment of a dotted key is a table the library builds.
        ++key_segments_;
        unit();
        reach(key_base_ + key_segments_ - 1);
      } else if (c == '=') {
        reach(key_base_ + key_segments_ - 1);
        in_key_ = false;
        value();
      } else if (c == '}') {
        close();
      } else if (c != ' ' && c != '\t' && c != '\r') {
        line_has_key_ = true;
      }
      ++i_;
      return;
    }
    if (c == '[' || c == '{') {
      value();
      stack_.push_back({c, depth_});
      reach(depth_ + 1);
      if (c == '{') start_key(depth_);
    } else if (c == ']' || c == '}') {
      close();
    } else if (c == ',' && !stack_.empty() && stack_.back().kind == '{') {
      start_key(stack_.back().outside + 1);
    } else if (c == ',' && !stack_.empty()) {
      value();  // the next element
    }
    ++i_;
  }

  const std::string& t_;
  const int limit_;
  TomlLayout out_;
  size_t i_ = 0;
  std::vector<Open> stack_;
  int depth_ = 0;
  int header_depth_ = 0;
  bool in_key_ = true;
  bool line_has_key_ = false;
  int key_base_ = 0;
  int key_segments_ = 1;
  size_t line_ = 0;  // lines ended so far
  size_t line_start_ = 0;
  size_t line_values_ = 0;
};

TomlFileText refused(TomlFileStatus status, const std::string& shown, const std::string& reason) {
  TomlFileText out;
  out.status = status;
  out.message = shown + ": " + reason;
  return out;
}

}  // namespace

std::vector<std::string> toml_text_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    at = end + 1;
  }
  return lines;
}

TomlLayout toml_text_layout(const std::string& text, int nesting_limit) {
  return LayoutWalk(text, nesting_limit).run();
}

namespace {

// toml_text_problem, also giving the walk's count of values.
std::string text_problem(const std::string& text, const TomlLimits& limits, size_t* values) {
  const size_t bad = toml_first_invalid_utf8(text);
  if (bad != std::string::npos) {
    return fmt::format("not valid UTF-8 (line {}, byte offset {})", line_of(text, bad), bad);
  }
  const size_t control = first_control_byte(text);
  if (control != std::string::npos) {
    return fmt::format("control character 0x{:02X} at line {} (TOML allows only tab and line ends)",
                       static_cast<unsigned char>(text[control]), line_of(text, control));
  }
  const TomlLayout layout = toml_text_layout(text);
  *values = layout.values;
  if (layout.too_deep_at != SIZE_MAX) {
    return fmt::format("nested deeper than {} levels (line {})", kTomlNestingMax, line_of(text, layout.too_deep_at));
  }
  if (layout.values > limits.max_values) {
    return fmt::format("more than {} values, more than any such file holds", limits.max_values);
  }
  if (layout.crowding > limits.max_crowding) {
    return fmt::format("too many values on long lines (line {} holds {} values in {} bytes); put fewer on a line",
                       layout.most_crowded_line, layout.most_crowded_values, layout.most_crowded_bytes);
  }
  return {};
}

}  // namespace

std::string toml_text_problem(const std::string& text, const TomlLimits& limits) {
  size_t values = 0;
  return text_problem(text, limits, &values);
}

std::string toml_short_message(const std::string& message) {
  // Wide enough for the library's own lines and a useful piece of the
  // quoted one; the underline below a cut line may point past its end.
  constexpr size_t kLineMax = 160;
  constexpr size_t kLinesMax = 16;
  std::string out;
  size_t lines = 0;
  for (size_t at = 0; at < message.size() && lines < kLinesMax; ++lines) {
    size_t end = message.find('\n', at);
    if (end == std::string::npos) end = message.size();
    std::string_view line(message.data() + at, end - at);
    if (line.size() > kLineMax) {
      out.append(line.substr(0, utf8_fit(line.data(), line.size(), kLineMax)));
      out += " ...";
    } else {
      out.append(line);
    }
    if (end < message.size()) out += '\n';
    at = end + 1;
  }
  return out;
}

std::string toml_size_problem(uint64_t bytes, const TomlLimits& limits) {
  if (bytes <= limits.max_bytes) return {};
  return fmt::format("{} bytes, larger than the {} bytes any such file needs", bytes, limits.max_bytes);
}

std::string toml_library_name(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  return last.empty() ? name : last;
}

std::string toml_message_renamed(const std::string& message, const std::string& library_name,
                                 const std::string& name) {
  if (library_name == name) return message;
  const std::string from = "--> " + library_name;
  std::string out;
  size_t at = 0;
  for (size_t hit = message.find(from); hit != std::string::npos; hit = message.find(from, hit + 1)) {
    // Only where the name ends its line: a longer name that begins with it,
    // or a quoted line of the file, is left as it is.
    const size_t end = hit + from.size();
    if (end < message.size() && message[end] != '\n') continue;
    out.append(message, at, hit - at);
    out += "--> " + name;
    at = end;
  }
  out.append(message, at, std::string::npos);
  return out;
}

TomlFileText toml_file_read(const std::filesystem::path& path, const TomlLimits& limits) {
  const size_t max_bytes = limits.max_bytes;
  const std::string shown = path.string();
  // Non-blocking, so opening a FIFO returns at once; the type is then taken
  // from the open file itself, never from an earlier look at the path.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return refused(TomlFileStatus::not_found, shown, "no such file");
    // A socket cannot be opened at all ("No such device or address"): what
    // the name is says why, as it does for a FIFO that opens.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
      if (const char* kind = player_kind_refusal(st.st_mode))
        return refused(TomlFileStatus::unreadable, shown, std::string("is ") + kind);
    return refused(TomlFileStatus::unreadable, shown, fmt::format("cannot be opened ({})", std::strerror(err)));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return refused(TomlFileStatus::unreadable, shown, "cannot be examined");
  }
  if (const char* kind = player_kind_refusal(st.st_mode)) {
    ::close(fd);
    return refused(TomlFileStatus::unreadable, shown, std::string("is ") + kind);
  }
  if (const std::string too_large = toml_size_problem(static_cast<uint64_t>(st.st_size), limits);
      !too_large.empty()) {
    ::close(fd);
    return refused(TomlFileStatus::unreadable, shown, too_large);
  }
  TomlFileText out;
  // Sized for the file as it was examined; the buffer grows, up to one byte
  // past the limit, so a file that grew is still read or caught.
  out.text.resize(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), max_bytes) + 1);
  size_t done = 0;
  for (;;) {
    if (done == out.text.size()) {
      if (done > max_bytes) break;
      out.text.resize(std::min(done * 2, max_bytes + 1));
    }
    const ssize_t n = ::read(fd, out.text.data() + done, out.text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return refused(TomlFileStatus::unreadable, shown, fmt::format("cannot be read ({})", std::strerror(err)));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (done > max_bytes) {
    return refused(TomlFileStatus::unreadable, shown,
                   fmt::format("larger than the {} bytes any such file needs", max_bytes));
  }
  out.text.resize(done);
  // An editor's byte-order mark is not part of the document.
  out.text.erase(0, text_bom_length(out.text.data(), out.text.size()));
  out.text.shrink_to_fit();
  const std::string problem = text_problem(out.text, limits, &out.values);
  if (!problem.empty()) return refused(TomlFileStatus::bad_text, shown, problem);
  return out;
}

void toml_text_require_sound(const std::string& text, const std::string& name, const TomlLimits& limits) {
  const std::string problem = toml_text_problem(text, limits);
  if (!problem.empty()) throw std::runtime_error(name + ": " + problem);
}

toml::value toml_file_parse(const std::filesystem::path& path, const TomlLimits& limits) {
  const TomlFileText file = toml_file_read(path, limits);
  if (file.status != TomlFileStatus::ok) throw std::runtime_error(file.message);
  return toml_text_parse(file.text, path.string(), limits);
}

}  // namespace TrelvanV4
