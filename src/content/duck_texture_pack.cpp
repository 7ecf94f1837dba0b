// Opening an XXH3-keyed texture pack: the replacement directory walk, the
// registration of every PNG named by a key, and the Aliases of config.yaml.
#include "content/duck_texture_pack.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

// Builds a pack in one pass: candidate paths are collected, sorted, parsed into keys and
// registered, and the configured aliases are added last. Registration fills the indexes that draw
// matching reads, by texel hash for uploads and by region geometry and then hash for pages. What
// can be skipped becomes a note, while an exceeded limit or a failed scan throws and reaches the
// caller of create as error text. The order matters, since an alias yields to a key that a file
// has already taken.
u64 g_duck_scan_entry_limit = DUCK_SCAN_ENTRY_LIMIT;
u64 g_duck_pack_file_limit = DUCK_PACK_FILE_LIMIT;
u64 g_duck_pack_entry_limit = DUCK_PACK_ENTRY_LIMIT;

namespace {

std::string unquote(const std::string& text) {
  const std::string t = hd_texture_trim(text);
  // Quoted text is returned before the comment is looked for, so "a #b.png" in quotes keeps its #
  // while a.png #x becomes a.png.
  if (t.size() >= 2 && (t[0] == '"' || t[0] == '\'') && t.back() == t[0]) return t.substr(1, t.size() - 2);
  const size_t comment = t.find(" #");
  if (comment != std::string::npos) return hd_texture_trim(t.substr(0, comment));
  return t;
}

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Paths are sorted in byte order one component at a time, so a folder's
// files sort before a sibling folder whose name merely begins the same way.
// That is the order of the text with each separator made the lowest byte (no
// name holds a NUL), which whole-string comparison gives without taking the
// paths apart: a pack at its file cap in a deep tree took seconds to sort by
// components. A path is kept in that form from the scan to the sort.
constexpr char kSortSeparator = '\0';

std::string sort_form(std::string path) {
  // Plain text order would put a-b/c.png before a/z.png, as '-' sorts below '/'. With the
  // separator as the lowest byte, a/z.png comes first.
  std::replace(path.begin(), path.end(), '/', kSortSeparator);
  return path;
}

std::string from_sort_form(std::string key) {
  std::replace(key.begin(), key.end(), kSortSeparator, '/');
  return key;
}

void scan(DuckTexturePack* pack, std::vector<std::string>* files) {
  std::error_code ec;
  fs::recursive_directory_iterator it(pack->replacements_dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) throw std::runtime_error("cannot scan replacement directory: " + ec.message());
  u64 visited = 0;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Entry checks use error codes of their own, so this one reports only a failed step of the
    // walk, which throws after the loop.
    if (ec) break;
    if (visited >= g_duck_scan_entry_limit) throw std::runtime_error("texture replacement directory scan limit exceeded");
    const fs::directory_entry& entry = *it;
    if (it.depth() >= DUCK_SCAN_DEPTH_LIMIT) {
      std::error_code dir_ec;
      // The root's own files have depth 0. A directory at depth 16 is not entered, but a file
      // there goes on to be registered, and either kind adds a note.
      if (entry.is_directory(dir_ec)) it.disable_recursion_pending();
      note(pack, "replacement nesting exceeds 16 levels");
    }
    ++visited;
    std::error_code type_ec;
    if (!entry.is_regular_file(type_ec)) continue;
    const std::string name = entry.path().filename().string();
    // Other names are passed over without a note, so unrelated files may lie in the folder.
    if (!starts_with(name, "texupload-") && !starts_with(name, "texpage-") && !starts_with(name, "vram-write-"))
      continue;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || hd_texture_lower_ascii(name.substr(dot)) != ".png") {
      note(pack, "replacement format outside PNG subset");
      continue;
    }
    // Tested before the append, so a pack holding exactly the limit is accepted.
    if (files->size() >= g_duck_pack_file_limit) throw std::runtime_error("texture replacement file limit (262144) exceeded");
    files->push_back(sort_form(entry.path().native()));
  }
  if (ec) throw std::runtime_error("cannot scan replacement directory: " + ec.message());
}

bool alias_path_ok(const std::string& value) {
  if (value.empty()) return false;
  const fs::path p(value);
  if (p.has_root_name() || p.has_root_directory()) return false;
  // Whole components are compared, so a name such as a..b.png is allowed while ../b.png is not.
  for (const fs::path& part : p)
    if (part == "..") return false;
  return hd_texture_lower_ascii(p.extension().string()) == ".png";
}

void read_alias(DuckTexturePack* pack, const std::string& key_text, std::string value,
                const std::vector<std::string>& lines, size_t* index) {
  DuckTextureKey key;
  if (!duck_texture_parse_name(key_text.c_str(), &key)) {
    note(pack, "invalid alias key");
    return;
  }
  if (value == "|" || value == "|-" || value == ">" || value == ">-") {
    if (*index + 1 >= lines.size()) {
      note(pack, "unsupported alias block");
      return;
    }
    // Moves the caller's index too, so the block's line is not read again as an alias of its own.
    // It stays consumed even if the alias is then refused.
    const std::string& next = lines[++*index];
    size_t first = 0;
    while (first < next.size() && (next[first] == ' ' || next[first] == '\t')) ++first;
    // Text in a block needs at least four characters of indentation. A blank line gets past this
    // test, but gives an empty value that the path check refuses.
    if (first < 4 && first < next.size()) {
      note(pack, "unsupported alias block");
      return;
    }
    value = hd_texture_trim(next);
  }
  if (!alias_path_ok(value)) {
    note(pack, "unsupported alias path");
    return;
  }
  const fs::path target = pack->replacements_dir / value;
  if (!hd_texture_is_regular_file(target)) {
    note(pack, "alias target missing");
    return;
  }
  // The file or earlier alias with this key wins silently. Without this test add_entry would mark
  // the key ambiguous.
  if (pack->by_stem.count(stem(key)) != 0) return;
  add_entry(pack, key, target.string());
}

void read_config(DuckTexturePack* pack) {
  std::string data;
  const HdPackText status = hd_texture_read_pack_text(fs::path(pack->root) / "config.yaml", &data);
  if (status != HdPackText::kRead) {
    const std::string why = hd_texture_pack_text_note("config.yaml", status);
    if (!why.empty()) note(pack, why);
    return;
  }
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < data.size()) {
    size_t end = data.find('\n', begin);
    // Keeps a last line that has no newline.
    if (end == std::string::npos) end = data.size();
    lines.push_back(data.substr(begin, end - begin));
    begin = end + 1;
  }
  bool in_aliases = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::string t = hd_texture_trim(line);
    if (t.empty() || t[0] == '#') continue;
    if (line.size() > DUCK_CONFIG_LINE_LIMIT) {
      note(pack, "oversized config.yaml line");
      continue;
    }
    // Only the first colon separates, so further ones stay in the value.
    const size_t colon = t.find(':');
    if (colon == std::string::npos) {
      note(pack, "unsupported config.yaml syntax");
      continue;
    }
    const std::string key = unquote(t.substr(0, colon));
    const std::string value = unquote(t.substr(colon + 1));
    if (line[0] == ' ' || line[0] == '\t') {
      // Indented lines below any other option are skipped without a note, since that option has
      // already been noted.
      if (in_aliases) read_alias(pack, key, value, lines, &i);
      continue;
    }
    if (key == "Aliases") {
      in_aliases = true;
    } else {
      note(pack, "config.yaml option not applied: " + key);
      in_aliases = false;
    }
  }
}

void build(DuckTexturePack* pack, const char* root_text) {
  HdPackFolders folders;
  if (!hd_texture_pack_folders(root_text, &folders)) throw std::runtime_error("texture pack root is not a directory");
  std::error_code ec;
  const fs::file_status status = fs::status(folders.given, ec);
  // Only a path that exists as something other than a directory is refused here.
  if (fs::exists(status) && !fs::is_directory(status)) throw std::runtime_error("texture pack root is not a directory");
  pack->replacements_dir = folders.replacements;
  pack->root = folders.root.string();
  pack->dumps_dir = folders.dumps;
  const fs::file_status rstatus = fs::status(pack->replacements_dir, ec);
  std::vector<std::string> files;  // in their sort form
  if (fs::is_directory(rstatus)) {
    // Without a replacement directory the pack simply has no files and the configuration is still
    // read. Only an error other than absence is fatal.
    scan(pack, &files);
  } else if (ec && ec != std::errc::no_such_file_or_directory) {
    throw std::runtime_error("cannot inspect replacement directory: " + ec.message());
  }
  // Makes entry order independent of the order the file system lists names in. Entry ids, and the
  // path kept among duplicate keys, follow from it.
  std::sort(files.begin(), files.end());
  for (std::string& sorted : files) {
    const std::string path = from_sort_form(std::move(sorted));
    DuckTextureKey key;
    if (!duck_texture_parse_name(path.c_str() + path.rfind('/') + 1, &key)) {
      note(pack, "invalid or unsupported replacement filename");
      continue;
    }
    add_entry(pack, key, path);
  }
  read_config(pack);
}

}  // namespace

void note(DuckTexturePack* pack, const std::string& text) {
  ++pack->ignored_count;
  // The cap is tested before appending, so the text can pass it by one note. Later notes are only
  // counted.
  if (pack->notes.size() >= DUCK_NOTES_TEXT_CAP) return;
  if (!pack->notes.empty()) pack->notes += "; ";
  pack->notes += text;
}

void add_entry(DuckTexturePack* pack, const DuckTextureKey& key, const std::string& path) {
  const std::string s = stem(key);
  const auto found = pack->by_stem.find(s);
  if (found != pack->by_stem.end()) {
    DuckTexturePack::Entry& entry = pack->entries[found->second];
    // The first path stays registered. A key found three times still adds only one to the
    // ambiguous count.
    if (!entry.ambiguous) {
      entry.ambiguous = true;
      ++pack->ambiguous_count;
    }
    return;
  }
  // Thrown before any index is touched. A duplicate key returned above, so it does not count
  // against the limit.
  if (pack->entries.size() >= g_duck_pack_entry_limit)
    throw std::runtime_error("texture replacement entry limit (262144) exceeded");
  const u32 index = u32(pack->entries.size());
  pack->by_stem[s] = index;
  if (key.kind == DUCK_KIND_TEXUPLOAD) {
    pack->upload_index[key.format][key.texture_hash].push_back(index);
  } else {
    auto inserted = pack->page_index[key.format].try_emplace(duck_texture_page_geometry(key));
    DuckTexturePack::PageGroup& group = inserted.first->second;
    // Only the first key of a geometry sets the region, as later ones in the group share it.
    if (inserted.second) {
      group.offset_x = key.offset_x;
      group.offset_y = key.offset_y;
      group.width = key.width;
      group.height = key.height;
    }
    group.by_hash[key.texture_hash].push_back(index);
  }
  // The indexes already name this position, so the push must follow with nothing added between. If
  // it throws, create deletes the whole pack.
  pack->entries.push_back(DuckTexturePack::Entry{key, path, false});
}

int duck_texture_pack_create(const char* root, DuckTexturePack** out, char* error, size_t error_size) {
  // Cleared first, so the caller holds null after any failure.
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || root == nullptr || root[0] == '\0') {
    hd_texture_error_text(error, error_size, "texture pack root is unset");
    return 0;
  }
  DuckTexturePack* pack = nullptr;
  try {
    pack = new DuckTexturePack();
    build(pack, root);
  } catch (const std::exception& e) {
    // May be null, if the allocation itself threw. No worker has to be stopped, since building
    // queues neither decodes nor dumps.
    delete pack;
    hd_texture_error_text(error, error_size, e.what());
    return 0;
  } catch (...) {
    delete pack;
    hd_texture_error_text(error, error_size, "texture pack allocation failed");
    return 0;
  }
  *out = pack;
  return 1;
}

void duck_texture_pack_destroy(DuckTexturePack* pack) {
  if (pack == nullptr) return;
  // Queued dumps are written before the worker ends; queued decodes are not.
  duck_texture_worker_stop(&pack->worker);
  // Only after the worker is joined, because it uses the mutex and queues inside the pack, and
  // destroying a std::thread that is still joinable ends the program.
  delete pack;
}

void duck_texture_pack_get_info(const DuckTexturePack* pack, DuckTexturePackInfo* info) {
  if (info == nullptr) return;
  *info = DuckTexturePackInfo{};
  if (pack == nullptr) return;
  // These pointers borrow the pack's strings, so they end with the pack, and a later note may move
  // the notes text.
  info->root = pack->root.c_str();
  info->notes = pack->notes.c_str();
  info->replacements = pack->entries.size();
  info->ambiguous = pack->ambiguous_count;
  // Counts notes rather than files, including those whose text no longer fitted.
  info->ignored = pack->ignored_count;
}
