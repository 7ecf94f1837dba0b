// The statement walk and key edit of a player's TOML file (see toml_edit.h).
#include "config/toml_edit.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

namespace TrelvanV4 {

namespace {

// Splits TOML text into statements with byte offsets and uses them to change single keys while
// copying the text between the changes as it stands. Walk moves one index forward through the
// text, remembering the current table, and gives up with nullopt on a form it can't follow;
// toml_edit_keys then makes no edit at all. Otherwise the edit looks up where keys and tables
// stand, gathers changes against the offsets of the original text, sorts them and builds the
// result in one pass. Tables that have no place in the text are appended at the end.
bool bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Shifts one more digit into *v, so the caller sets it to 0 first: "00e9" runs 0, 0, 14, 233.
// Eight digits just fill the 32 bits.
bool hex_digit(char c, uint32_t* v) {
  if (c >= '0' && c <= '9') *v = *v * 16 + uint32_t(c - '0');
  else if (c >= 'a' && c <= 'f') *v = *v * 16 + uint32_t(c - 'a' + 10);
  else if (c >= 'A' && c <= 'F') *v = *v * 16 + uint32_t(c - 'A' + 10);
  else return false;
  return true;
}

// The caller has already refused surrogates and anything above 0x10FFFF, so the last branch needs
// no check. 0xE9 gives the two bytes 0xC3 0xA9.
void append_utf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    *out += char(cp);
  } else if (cp < 0x800) {
    *out += char(0xC0 | (cp >> 6));
    *out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += char(0xE0 | (cp >> 12));
    *out += char(0x80 | ((cp >> 6) & 0x3F));
    *out += char(0x80 | (cp & 0x3F));
  } else {
    *out += char(0xF0 | (cp >> 18));
    *out += char(0x80 | ((cp >> 12) & 0x3F));
    *out += char(0x80 | ((cp >> 6) & 0x3F));
    *out += char(0x80 | (cp & 0x3F));
  }
}

// Good for one run, as the index is never reset. It keeps a reference to the text, which must
// outlive it.
class Walk {
 public:
  explicit Walk(const std::string& text) : t_(text), n_(text.size()) {}

  std::optional<std::vector<TomlStatement>> run() {
    std::vector<TomlStatement> out;
    while (i_ < n_) {
      TomlStatement s;
      // Taken before the indentation is skipped, and each statement ends after its line feed, so
      // the spans cover the text without gaps. Cutting one span out removes exactly its lines.
      s.begin = i_;
      s.comment = std::string::npos;
      blanks();
      if (at_line_end() || t_[i_] == '#') {
        if (!line_rest(&s)) return std::nullopt;
      } else if (t_[i_] == '[') {
        const bool array = i_ + 1 < n_ && t_[i_ + 1] == '[';
        i_ += array ? 2 : 1;
        if (!key(&s.path)) return std::nullopt;
        // key() has already skipped the blanks before the bracket. At the end of the text compare
        // sees a shorter piece, which doesn't match, so an unclosed header fails.
        if (t_.compare(i_, array ? 2 : 1, array ? "]]" : "]") != 0) return std::nullopt;
        i_ += array ? 2 : 1;
        if (!line_rest(&s)) return std::nullopt;
        s.kind = TomlStatement::kHeader;
        s.in_array = array;
        s.table = s.path;
        // Kept for the keys that follow, which belong to this table until the next header.
        table_ = s.path;
        in_array_ = array;
      } else {
        std::vector<std::string> parts;
        if (!key(&parts) || i_ >= n_ || t_[i_] != '=') return std::nullopt;
        ++i_;
        blanks();
        s.value_begin = i_;
        if (!value()) return std::nullopt;
        // Taken before line_rest, so that replacing the value leaves the blanks and the comment
        // after it alone.
        s.value_end = i_;
        if (!line_rest(&s)) return std::nullopt;
        s.kind = TomlStatement::kKey;
        s.table = table_;
        s.in_array = in_array_;
        // The path is the table's path plus the key's own parts: under [a], "b.c = 1" has the
        // table a and the path a, b, c.
        s.path = table_;
        s.path.insert(s.path.end(), parts.begin(), parts.end());
      }
      s.end = i_;
      out.push_back(std::move(s));
    }
    return out;
  }

 private:
  void blanks() {
    while (i_ < n_ && (t_[i_] == ' ' || t_[i_] == '\t')) ++i_;
  }
  // The end of the text counts as a line end. A carriage return counts only with a line feed after
  // it; alone it makes the statement fail.
  bool at_line_end() const {
    return i_ >= n_ || t_[i_] == '\n' || (t_[i_] == '\r' && i_ + 1 < n_ && t_[i_ + 1] == '\n');
  }

  // Blanks, a comment, then the line's end.
  bool line_rest(TomlStatement* s) {
    blanks();
    if (i_ < n_ && t_[i_] == '#') {
      s->comment = i_;
      while (i_ < n_ && t_[i_] != '\n' && !(t_[i_] == '\r' && i_ + 1 < n_ && t_[i_ + 1] == '\n')) ++i_;
    }
    // Anything but a comment after the statement, as in "a = 1 b", makes the whole walk fail.
    if (!at_line_end()) return false;
    if (i_ < n_) i_ += t_[i_] == '\r' ? 2 : 1;
    return true;
  }

  // A basic string's escapes decoded as the reader decodes them.
  bool basic_part(std::string* part) {
    ++i_;
    while (i_ < n_ && t_[i_] != '"') {
      const char c = t_[i_];
      if (c == '\n') return false;
      if (c != '\\') {
        *part += c;
        ++i_;
        continue;
      }
      if (i_ + 1 >= n_) return false;
      const char e = t_[i_ + 1];
      i_ += 2;
      switch (e) {
        case 'b': *part += '\b'; break;
        case 't': *part += '\t'; break;
        case 'n': *part += '\n'; break;
        case 'f': *part += '\f'; break;
        case 'r': *part += '\r'; break;
        case '"': *part += '"'; break;
        case '\\': *part += '\\'; break;
        case 'u':
        case 'U': {
          const size_t digits = e == 'u' ? 4 : 8;
          uint32_t cp = 0;
          for (size_t k = 0; k < digits; ++k)
            if (i_ + k >= n_ || !hex_digit(t_[i_ + k], &cp)) return false;
          if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
          i_ += digits;
          append_utf8(cp, part);
          break;
        }
        default: return false;
      }
    }
    if (i_ >= n_) return false;
    ++i_;
    return true;
  }

  // A key: bare, "basic" or 'literal' parts joined by dots, blanks around
  // each; `i_` past the blanks after it.
  bool key(std::vector<std::string>* parts) {
    parts->clear();
    for (;;) {
      blanks();
      if (i_ >= n_) return false;
      std::string part;
      if (t_[i_] == '"') {
        if (!basic_part(&part)) return false;
      } else if (t_[i_] == '\'') {
        // Literal keys have no escapes, so the next quote closes them. Searching for a line feed
        // at the same time refuses a key that runs over its line.
        const size_t close = t_.find_first_of("'\n", i_ + 1);
        if (close == std::string::npos || t_[close] != '\'') return false;
        part = t_.substr(i_ + 1, close - i_ - 1);
        i_ = close + 1;
      } else {
        const size_t start = i_;
        while (i_ < n_ && bare_key_char(t_[i_])) ++i_;
        // An empty bare part fails, which refuses "a..b" and a leading dot. A quoted empty part is
        // allowed.
        if (i_ == start) return false;
        part = t_.substr(start, i_ - start);
      }
      parts->push_back(std::move(part));
      blanks();
      if (i_ >= n_ || t_[i_] != '.') return true;
      ++i_;
    }
  }

  // A string of any of the four kinds from its opening quote.
  bool string() {
    const char q = t_[i_];
    // Three quotes have to be tried first. Read as a one-line string, the first two would pass for
    // an empty string and the third would be left over.
    if (t_.compare(i_, 3, std::string(3, q)) == 0) {
      i_ += 3;
      while (i_ < n_) {
        if (q == '"' && t_[i_] == '\\') {
          // Steps over the escaped character so that an escaped quote doesn't close the string.
          // After a backslash at the very end the index passes n_, the loop stops and the result
          // is false.
          i_ += 2;
          continue;
        }
        if (t_.compare(i_, 3, std::string(3, q)) == 0) {
          i_ += 3;
          // Up to two more quotes belong to the content before the closing three.
          for (int extra = 0; extra < 2 && i_ < n_ && t_[i_] == q; ++extra) ++i_;
          return true;
        }
        ++i_;
      }
      return false;
    }
    for (++i_; i_ < n_ && t_[i_] != '\n'; ++i_) {
      // Only basic strings have escapes; in a literal string a backslash is content, so 'C:\'
      // closes at its last quote.
      if (q == '"' && t_[i_] == '\\') {
        ++i_;
        continue;
      }
      if (t_[i_] == q) {
        ++i_;
        return true;
      }
    }
    return false;
  }

  // Finds where a value ends and doesn't check that it is well formed inside.
  bool value() {
    if (i_ >= n_) return false;
    const char c = t_[i_];
    if (c == '"' || c == '\'') return string();
    if (c == '[' || c == '{') {
      // Both bracket kinds share one depth: [1, [2, 3]] goes 1, 2, 1, 0 and ends at the last
      // bracket. Strings and comments are stepped over whole, so brackets inside them don't count,
      // and line feeds pass freely.
      int depth = 0;
      while (i_ < n_) {
        const char d = t_[i_];
        if (d == '"' || d == '\'') {
          if (!string()) return false;
          continue;
        }
        if (d == '#') {
          while (i_ < n_ && t_[i_] != '\n') ++i_;
          continue;
        }
        if (d == '[' || d == '{') ++depth;
        if (d == ']' || d == '}') --depth;
        ++i_;
        if (depth == 0) return true;
      }
      return false;
    }
    // A number, a boolean or a date; a date and its time may stand a blank
    // apart ("1979-05-27 07:32:00").
    const auto token = [&] {
      const size_t start = i_;
      while (i_ < n_ && std::string(" \t\r\n#,]}").find(t_[i_]) == std::string::npos) ++i_;
      return i_ - start;
    };
    const size_t start = i_;
    if (token() == 0) return false;
    // The length test comes first and keeps the two index reads inside the token.
    const bool date = i_ - start == 10 && t_[start + 4] == '-' && t_[start + 7] == '-';
    // The digit after the blank is required, so a date followed by a blank and a comment ends at
    // the date.
    if (date && i_ + 1 < n_ && t_[i_] == ' ' && t_[i_ + 1] >= '0' && t_[i_ + 1] <= '9') {
      ++i_;
      token();
    }
    return true;
  }

  const std::string& t_;
  const size_t n_;
  size_t i_ = 0;
  std::vector<std::string> table_;
  bool in_array_ = false;
};

// A text change: [begin, end) replaced by `text`; an insertion has begin ==
// end and goes before a change starting at the same byte.
struct Change {
  size_t begin, end;
  std::string text;
};

// "name" as a key part: bare when it can be, else a basic string.
std::string key_text(const std::string& name) {
  // An empty name can't stand bare and is written as a pair of quotes.
  const bool bare = !name.empty() && std::all_of(name.begin(), name.end(), bare_key_char);
  if (bare) return name;
  std::string out = "\"";
  for (const char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::optional<std::vector<TomlStatement>> toml_statements(const std::string& text) { return Walk(text).run(); }

std::optional<std::string> toml_edit_keys(const std::string& text, const std::vector<TomlKeyEdit>& edits) {
  const std::optional<std::vector<TomlStatement>> walked = toml_statements(text);
  if (!walked) return std::nullopt;
  const std::vector<TomlStatement>& all = *walked;
  // One CRLF anywhere in the text makes the added lines end in CRLF too.
  const std::string newline = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";

  // Where each key is, and where a new key of each table goes: after the
  // table's header or its last key, under the header or dotted at the top.
  std::map<std::pair<std::string, std::string>, size_t> found;
  struct Place {
    size_t at;
    bool dotted;
  };
  std::map<std::string, Place> place;
  for (size_t k = 0; k < all.size(); ++k) {
    const TomlStatement& s = all[k];
    // Keys under an array of tables are passed over, since a table and key name alone can't say
    // which element is meant.
    if (s.in_array || s.kind == TomlStatement::kOther) continue;
    if (s.kind == TomlStatement::kHeader) {
      if (s.path.size() == 1) place[s.path[0]] = {s.end, false};
      continue;
    }
    // Matches both a key under [video] and "video.key" at the top, as their paths are equal.
    // insert keeps the first of two equal paths.
    if (s.path.size() == 2) found.insert({{s.path[0], s.path[1]}, k});
    // Overwritten by each further key, so the place ends up after the table's last one, ahead of
    // any blank lines or comments that trail it.
    if (s.table.size() == 1) place[s.table[0]] = {s.end, false};
    // A table written as dotted keys at the top has no header to insert under, so its new keys
    // have to be dotted as well.
    if (s.table.empty() && s.path.size() >= 2) place[s.path[0]] = {s.end, true};
  }

  std::vector<Change> changes;
  std::map<size_t, std::string> inserted;             // at -> the new lines there
  std::vector<std::pair<std::string, std::string>> appended;  // table, its new lines
  for (const TomlKeyEdit& e : edits) {
    const auto at = found.find({e.table, e.key});
    if (at != found.end()) {
      const TomlStatement& s = all[at->second];
      if (e.value) {
        changes.push_back({s.value_begin, s.value_end, *e.value});
      } else if (s.comment != std::string::npos) {
        // The key goes; the player's comment on it stays, where it stood.
        size_t indent = s.begin;
        while (indent < s.comment && (text[indent] == ' ' || text[indent] == '\t')) ++indent;
        // Cuts from the key up to the comment and keeps the indentation: "  a = 1 # x" becomes "
        // # x".
        changes.push_back({indent, s.comment, ""});
      } else {
        changes.push_back({s.begin, s.end, ""});
      }
      continue;
    }
    // Removing a key that isn't there changes nothing.
    if (!e.value) continue;
    const auto where = place.find(e.table);
    if (where != place.end()) {
      const std::string line = where->second.dotted ? key_text(e.table) + "." + key_text(e.key) + " = " + *e.value
                               : e.line.empty()     ? key_text(e.key) + " = " + *e.value
                                                    : e.line;
      // Edits that land on the same offset share one string, so their lines come out in the order
      // of the edits.
      std::string& lines = inserted[where->second.at];
      // A last line with no line feed gets one before the new line.
      if (lines.empty() && where->second.at == text.size() && !text.empty() && text.back() != '\n') lines += newline;
      lines += line + newline;
      continue;
    }
    // A linear search over a vector keeps new tables in the order the edits first name them, and
    // gathers the keys of one table under one header.
    auto group = std::find_if(appended.begin(), appended.end(), [&](const auto& g) { return g.first == e.table; });
    if (group == appended.end()) group = appended.insert(appended.end(), {e.table, ""});
    group->second += (e.line.empty() ? key_text(e.key) + " = " + *e.value : e.line) + newline;
  }
  for (auto& [at, lines] : inserted) changes.push_back({at, at, std::move(lines)});
  std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
    if (a.begin != b.begin) return a.begin < b.begin;
    // At an equal offset the insertion sorts first. With an insertion at 40 and a replacement of
    // 40 to 52, the other order would move from to 52, past the insertion's offset.
    return (a.begin == a.end) > (b.begin == b.end);
  });

  std::string out;
  size_t from = 0;
  for (const Change& c : changes) {
    // Relies on changes that are sorted and don't overlap, as c.begin - from is unsigned. So edits
    // may hold at most one entry for a key that already exists.
    out.append(text, from, c.begin - from);
    out += c.text;
    from = c.end;
  }
  out.append(text, from, std::string::npos);
  if (appended.empty()) return out;
  // New tables at the end, a blank line before each; blank lines the file
  // ended with stand before the first.
  while (out.size() >= 2 * newline.size() && out.compare(out.size() - 2 * newline.size(), 2 * newline.size(),
                                                         newline + newline) == 0)
    out.resize(out.size() - newline.size());
  // Ends an unfinished last line so that the blank line and the header don't join it. "a = 1"
  // becomes "a = 1", a blank line, then the new header.
  if (!out.empty() && out.back() != '\n') out += newline;
  for (const auto& [table, lines] : appended) {
    if (!out.empty()) out += newline;
    out += "[" + key_text(table) + "]" + newline + lines;
  }
  return out;
}

}  // namespace TrelvanV4
