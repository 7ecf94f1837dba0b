// In-game text translation: TOML tables mapping the game's byte strings to
// translations, and the dispatch hook that captures untranslated strings and
// hands functions translated copies. All state of the unit lives here.
#include "content/text_xlate.h"

#include <array>
#include <atomic>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/toml_file.h"
#include "core/checksums.h"
#include "core/code_tracking.h"
#include "core/env_switch.h"
#include "core/dispatch_observers.h"
#include "core/hex_digits.h"
#include "core/json_escape.h"
#include "core/memory.h"
#include "frontend/host_osd.h"
#include "gpu/gr_backend.h"

namespace {

namespace fs = std::filesystem;

// Terminator kinds of strings and table entries.
constexpr int kTermNone = 0;
constexpr int kTermNul = 1;
constexpr int kTermFfff = 2;

// Limits of the dispatch hook.
constexpr int kCandidateRegs = 4;            // r4..r7
constexpr u32 kScanLimit = 512;              // a terminator must lie at offsets 0..511
constexpr size_t kCaptureCapacity = 60000;   // records of the capture map
constexpr size_t kCaptureKeep = 96;          // bytes kept per captured string
constexpr u32 kRecentSlots = 32;             // addresses of the last copies made
constexpr u32 kRecentSpan = 0x204;           // a candidate this close after a copy is that copy
constexpr u32 kScratchBelowSp = 0x900;       // first copy this far below the aligned stack pointer
constexpr u32 kCopySlotStride = 0x208;       // each further copy of one dispatch goes this much lower
constexpr u32 kLowestSp = 0x80001000;        // below this the stack is not trusted for a copy
constexpr u32 kLowestCopy = kLowestSp - kScratchBelowSp;
constexpr size_t kCopyMax = 512;             // longest copy before its terminator
constexpr u64 kPassEvery = 512;              // dispatches between fixed-address passes

constexpr u32 kRamSpaceBits = 0x1F800000;  // bits 23..28 clear: a RAM address
constexpr u32 kBit23 = 0x00800000;
constexpr u32 kBits23_24 = 0x01800000;

struct TableEntry {
  std::string text;
  int term = kTermNul;
};

struct GlyphLabel {
  u32 addr = 0;
  u32 width = 0;
  std::vector<u8> src;
  std::string text;
  bool patched = false;
};

struct VramPatch {
  int x = 0, y = 0, w = 0, h = 0;
  std::vector<u16> expect;
  std::vector<u16> repl;
  u64 applied = 0;
};

struct MsgInplace {
  u32 addr = 0;
  std::vector<u8> src;
  std::string text;
  int term = kTermNul;
  bool patched = false;
};

struct NulSep {
  u32 addr = 0;
  bool done = false;
};

struct CapRec {
  std::array<u8, kCaptureKeep> bytes{};
  u8 stored_len = 0;
  u16 len = 0;
  u32 addr = 0;
  u32 pc = 0;
  u32 ra = 0;
  u64 count = 0;
  int term = kTermNul;
  bool xl = false;
};
static_assert(kCaptureKeep <= 0xFF, "stored_len is one byte");
static_assert(kScanLimit + 1 <= 0xFFFF, "len is two bytes");

std::mutex g_mtx;
std::string g_xl_lang = "en";
std::string g_xl_dir;
std::atomic<u8> g_xl_capture{0};
std::atomic<u8> g_xl_apply{0};
std::unordered_map<u64, TableEntry> g_xl_table;
std::unordered_map<u64, CapRec> g_xl_caps;
std::vector<GlyphLabel> g_xl_glyphs;
std::vector<VramPatch> g_xl_vpatches;
std::vector<MsgInplace> g_xl_msgs;
std::vector<NulSep> g_xl_seps;
std::atomic<int> g_xl_glyph_pending{0};
std::atomic<int> g_xl_msg_pending{0};
std::atomic<int> g_xl_sep_pending{0};
std::atomic<int> g_xl_vpatch_count{0};
std::atomic<u64> g_xl_calls{0};
std::atomic<u64> g_xl_hits{0};
u32 g_xl_recent[kRecentSlots] = {};
std::atomic<u32> g_xl_recent_seq{0};

// Environment switches of the hook, read once at first use.
bool env_first_is_one(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] == '1';
}
bool g_xl_allow_nul() {
  static const bool on = env_first_is_one("PSX_XLATE_ALLOW_NUL");
  return on;
}
bool g_xl_le() {
  static const bool on = env_first_is_one("PSX_XLATE_LE");
  return on;
}

// The key of a string in the tables and the capture map: FNV-1a 64 with this
// system's own basis over its bytes, without the terminator.
u64 string_key(const u8* p, size_t n) { return psx_fnv1a64_update(PSX_FNV_BASIS, p, n); }


std::vector<u8> hex_to_bytes(const std::string& s) {
  std::vector<u8> out;
  out.reserve(s.size() / 2);
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    const int hi = psx_hex_digit(s[i]), lo = psx_hex_digit(s[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out.push_back(static_cast<u8>(hi << 4 | lo));
  }
  return out;
}

std::vector<u16> hex_to_halfwords(const std::string& s) {
  const std::vector<u8> b = hex_to_bytes(s);
  if (b.empty() || b.size() % 2 != 0) return {};
  std::vector<u16> out(b.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<u16>(b[2 * i] | b[2 * i + 1] << 8);
  return out;
}

// ---- Reading the tables --------------------------------------------------

const toml::value* member(const toml::value& t, const char* key) {
  if (!t.is_table()) return nullptr;
  const auto& tab = t.as_table();
  const auto it = tab.find(key);
  return it == tab.end() ? nullptr : &it->second;
}

std::string string_or(const toml::value& t, const char* key, const std::string& fallback) {
  return toml::find_or<std::string>(t, key, fallback);
}

// Integers are signed 64-bit in the file; only their low 32 bits count.
u32 word_or(const toml::value& t, const char* key, u32 fallback) {
  const toml::value* v = member(t, key);
  if (!v || !v->is_integer()) return fallback;
  return static_cast<u32>(v->as_integer());
}

// The element's text: the language's key, else "en"; a key holding another
// type gives empty text.
std::string element_text(const toml::value& e, const std::string& lang) {
  const std::string& key = member(e, lang.c_str()) ? lang : std::string("en");
  const toml::value* v = member(e, key.c_str());
  return v && v->is_string() ? v->as_string().str : std::string();
}

int term_kind(const std::string& s) {
  if (s == "none") return kTermNone;
  if (s == "ffff" || s == "FFFF") return kTermFfff;
  return kTermNul;
}

// Entries of one table that show other than written, and the first few by
// their source, for the table's note.
struct TableFindings {
  size_t entries = 0, chars = 0;
  std::vector<std::string> named;
};

struct LoadCounts {
  size_t entries = 0;
  size_t too_long = 0;    // replacements no copy can hold, left out
  size_t nul_ended = 0;   // kept for NUL-ended strings only: too long with their line breaks before 0xFFFF
  std::string file;       // the table being read
  TableFindings unshowable;  // in this table: characters drawn as full-width spaces
  TableFindings cut;         // in this table: in-place messages and labels longer than their room
  bool native = false;       // the game's own language: nothing is shown from the tables
};

constexpr size_t kTooLongNamed = 8;  // entries named one by one; the rest only counted
constexpr size_t kFindingsNamed = 4;  // entries a table's note names
constexpr size_t kSourceNamed = 32;   // hex digits of a source an entry is named by

void find(TableFindings& f, const std::string& src_hex, size_t chars) {
  if (chars == 0) return;
  ++f.entries;
  f.chars += chars;
  if (f.named.size() < kFindingsNamed) f.named.push_back(src_hex.substr(0, kSourceNamed));
}

// Characters of a translation the game's font has no glyph for: each is
// drawn as a full-width space (the rule the tables are written for).
size_t unshowable_chars(const std::string& text);
// The bytes a fixed-width label of `text` takes before it is cut to its room.
size_t label_bytes(const std::string& text);

std::vector<u8> encode_copy(const std::string& text, int eff_term, bool low_first);

// The bytes of the entry's copy before its terminator, under the terminator
// the copy is written with (a line break takes room only before 0xFFFF).
size_t copy_size(const std::string& text, int term) { return encode_copy(text, term, true).size(); }

// The terminator a copy of an entry is written with before a scanned string
// ended by `scanned`: the entry's own when it names none or 0xFFFF, else the
// string's. One rule for the load's measure and the dispatch's write.
int copy_term(int entry_term, int scanned) {
  return entry_term == kTermNone || entry_term == kTermFfff ? entry_term : scanned;
}

void read_entry(const toml::value& e, const std::string& lang, LoadCounts& counts) {
  const std::vector<u8> src = hex_to_bytes(string_or(e, "src_hex", ""));
  if (src.empty()) return;
  std::string text = element_text(e, lang);
  if (text.empty()) return;
  const int term = term_kind(string_or(e, "term", "nul"));
  const u32 ram_addr = word_or(e, "ram_addr", 0);
  const std::string src_named = string_or(e, "src_hex", "").substr(0, kSourceNamed);
  if (!counts.native) find(counts.unshowable, src_named, unshowable_chars(text));
  // The in-place message is cut to its source's length; the copy is not.
  if (ram_addr != 0) {
    const size_t room = src.size() & ~size_t{1};
    const size_t wanted = copy_size(text, kTermFfff);
    if (!counts.native) find(counts.cut, src_named, wanted > room ? (wanted - room + 1) / 2 : 0);
    g_xl_msgs.push_back({ram_addr, src, text, term, false});
  }
  // Measured as the dispatch writes it: against a NUL-ended string, and
  // against a 0xFFFF-ended one, where each line break takes two bytes more.
  const size_t copy = copy_size(text, copy_term(term, kTermNul));
  const size_t before_ffff = copy_size(text, copy_term(term, kTermFfff));
  if (copy > kCopyMax) {
    if (counts.too_long++ < kTooLongNamed)
      std::fprintf(stderr, "[xlate] entry left out: %s: the replacement of %s is %zu bytes, more than the %zu a copy "
                   "holds\n", counts.file.c_str(), src_named.c_str(), copy, kCopyMax);
    return;
  }
  if (before_ffff > kCopyMax && counts.nul_ended++ < kTooLongNamed)
    std::fprintf(stderr, "[xlate] entry used for NUL-ended strings only: %s: the replacement of %s is %zu bytes "
                 "before a 0xFFFF end (its line breaks take two bytes each there), more than the %zu a copy holds\n",
                 counts.file.c_str(), src_named.c_str(), before_ffff, kCopyMax);
  g_xl_table[string_key(src.data(), src.size())] = {std::move(text), term};
  ++counts.entries;
}

void read_glyph_label(const toml::value& e, const std::string& lang, LoadCounts& counts) {
  const u32 addr = word_or(e, "addr", 0);
  if (addr == 0) return;
  std::vector<u8> src = hex_to_bytes(string_or(e, "src_hex", ""));
  if (src.empty()) return;
  std::string text = element_text(e, lang);
  if (text.empty()) return;
  const u32 width = word_or(e, "width", static_cast<u32>(src.size()));
  if (width == 0 || width < src.size()) return;
  const std::string src_named = string_or(e, "src_hex", "").substr(0, kSourceNamed);
  find(counts.unshowable, src_named, unshowable_chars(text));
  const size_t room = width & ~1u, wanted = label_bytes(text);
  find(counts.cut, src_named, wanted > room ? (wanted - room) / 2 : 0);
  g_xl_glyphs.push_back({addr, width, std::move(src), std::move(text), false});
}

void read_vram_patch(const toml::value& e, const std::string& lang) {
  if (!member(e, "src_hex")) return;
  // Bounds are checked in 64 bits: the low words of the integers are signed
  // and their sums must not wrap.
  const int64_t x = static_cast<int32_t>(word_or(e, "x", static_cast<u32>(-1)));
  const int64_t y = static_cast<int32_t>(word_or(e, "y", static_cast<u32>(-1)));
  const int64_t w = static_cast<int32_t>(word_or(e, "w", 0));
  const int64_t h = static_cast<int32_t>(word_or(e, "h", 0));
  if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > 1024 || y + h > 512) return;
  std::vector<u16> expect = hex_to_halfwords(string_or(e, "src_hex", ""));
  const std::string lang_key = lang + "_hex";
  const char* repl_key = member(e, lang_key.c_str()) ? lang_key.c_str() : "en_hex";
  std::vector<u16> repl = hex_to_halfwords(string_or(e, repl_key, ""));
  const size_t pixels = static_cast<size_t>(w * h);
  if (expect.size() != pixels || repl.size() != pixels) return;
  g_xl_vpatches.push_back({static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h),
                           std::move(expect), std::move(repl), 0});
}

void read_msg_sep(const toml::value& e) {
  const u32 addr = word_or(e, "addr", 0);
  if (addr != 0) g_xl_seps.push_back({addr, false});
}

// Reads one array of a file. An element that is not a table, or that breaks a
// rule, is passed over alone; nothing a file holds may end the load.
template <typename Read>
void read_array(const toml::value& doc, const char* key, Read read) {
  const toml::value* arr = member(doc, key);
  if (!arr || !arr->is_array()) return;
  for (const toml::value& e : arr->as_array()) {
    if (!e.is_table()) continue;
    try {
      read(e);
    } catch (const std::exception&) {
      // A value the library refuses to convert: the element is dropped.
    }
  }
}

}  // namespace

bool text_xlate_table_name(const std::string& name) {
  std::string ext = fs::path(name).extension().string();
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext == ".toml";
}

namespace {

bool native_language(const std::string& lang) { return lang.empty() || lang == "jp" || lang == "off"; }

// The dispatch hook calls in only while capture or translation is on. Run
// under g_mtx after either switch changes (capture may be stored before the
// lock is taken), so two threads never leave the bit behind the switches.
void xl_observer_sync_locked() {
  const bool on = g_xl_capture.load(std::memory_order_relaxed) != 0 || g_xl_apply.load(std::memory_order_relaxed) != 0;
  psx_dispatch_observer_set(PSX_DISPATCH_OBSERVER_TEXT_XLATE, on);
}

// Drops the index of pending fixed-address entries (below the passes).
void fixed_index_clear();

// What the last load of the tables could not do as written: kept for the
// debug view's report, said whole on standard error and short on screen,
// where texture-pack problems are said too. The caller holds g_mtx.
std::vector<std::string> g_xl_notes;
constexpr size_t kNotesKept = 32;
constexpr int kXlateNoticeMs = 6000;  // as long as a texture pack's or a card's

void load_note(const std::string& line, const std::string& screen) {
  std::fprintf(stderr, "[xlate] %s\n", line.c_str());
  if (g_xl_notes.size() < kNotesKept) g_xl_notes.push_back(line);
  host_osd_push_notice(("Translation: " + screen).c_str(), kXlateNoticeMs);
}

// One note for a table's findings: "<n> entries <what> (<chars>): <names>".
void note_findings(const std::string& name, const std::string& path, const TableFindings& f, const char* what,
                   const char* short_what) {
  if (f.entries == 0) return;
  char said[128];
  std::snprintf(said, sizeof said, what, f.chars);
  std::string names;
  for (const std::string& n : f.named) names += (names.empty() ? "" : ", ") + n;
  if (f.entries > f.named.size()) names += ", ...";
  load_note(path + ": " + std::to_string(f.entries) + (f.entries == 1 ? " entry " : " entries ") + said + ": " + names,
            name + ": " + std::to_string(f.entries) + " " + short_what + ": " + names);
}

// Rebuilds the tables from the folder; the caller holds g_mtx.
void load_tables_locked() {
  fixed_index_clear();
  g_xl_notes.clear();
  g_xl_table.clear();
  g_xl_glyphs.clear();
  g_xl_vpatches.clear();
  g_xl_msgs.clear();
  g_xl_seps.clear();
  g_xl_glyph_pending.store(0, std::memory_order_relaxed);
  g_xl_msg_pending.store(0, std::memory_order_relaxed);
  g_xl_sep_pending.store(0, std::memory_order_relaxed);
  g_xl_vpatch_count.store(0, std::memory_order_relaxed);
  for (auto& kv : g_xl_caps) kv.second.xl = false;

  std::error_code ec;
  if (g_xl_dir.empty() || !fs::exists(g_xl_dir, ec)) {
    g_xl_apply.store(0, std::memory_order_relaxed);
    xl_observer_sync_locked();
    return;
  }
  const bool native = native_language(g_xl_lang);
  const std::string lang = g_xl_lang;
  LoadCounts counts;
  counts.native = native;
  size_t files = 0;
  // All tables together stay within one table's limits, so the library's
  // time at start-up is bounded however many files the folder holds.
  size_t bytes_left = kTextXlateTableLimits.max_bytes;
  size_t values_left = kTextXlateTableLimits.max_values;
  // Read in the order of their names (byte by byte), so what loads and which
  // of two tables wins a clash (the later) is the same on every system.
  std::vector<fs::path> tables;
  size_t listed = 0;
  for (fs::directory_iterator it(g_xl_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || !text_xlate_table_name(it->path().filename().string())) continue;
    // The listing itself is bounded: a folder of a million files is not
    // gathered whole to be sorted.
    if (++listed > kTextXlateListedFiles) break;
    tables.push_back(it->path());
  }
  std::sort(tables.begin(), tables.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  if (tables.size() > kTextXlateMaxFiles) {
    load_note("more than " + std::to_string(kTextXlateMaxFiles) + " tables in " + g_xl_dir + "; those named after " +
                  tables[kTextXlateMaxFiles - 1].filename().string() + " are left unread",
              "tables after " + tables[kTextXlateMaxFiles - 1].filename().string() + " left unread");
    tables.resize(kTextXlateMaxFiles);
  }
  for (const fs::path& path : tables) {
    const std::string name = path.filename().string();
    auto over_budget = [&] {
      load_note("table left unread: " + path.string() + ": the tables read before it leave " +
                    std::to_string(bytes_left) + " bytes and " + std::to_string(values_left) + " values of the " +
                    std::to_string(kTextXlateTableLimits.max_bytes) + " bytes and " +
                    std::to_string(kTextXlateTableLimits.max_values) + " values all tables may hold",
                name + " left unread: the tables are too large");
    };
    // A table larger than what is left is refused by its size, before a
    // byte of it is read or scanned; the read below checks the open file
    // again, so one that grew in between is still caught.
    std::error_code size_ec;
    const uintmax_t listed_size = fs::file_size(path, size_ec);
    if (!size_ec && listed_size > bytes_left) {
      over_budget();
      continue;
    }
    const TrelvanV4::TomlFileText file = TrelvanV4::toml_file_read(path, kTextXlateTableLimits);
    if (file.status != TrelvanV4::TomlFileStatus::ok) {
      load_note("table left unread: " + file.message, name + " left unread");
      continue;
    }
    if (file.text.size() > bytes_left || file.values > values_left) {
      over_budget();
      continue;
    }
    bytes_left -= file.text.size();
    values_left -= file.values;
    toml::value doc;
    try {
      doc = TrelvanV4::toml_text_parse(file.text, path.string(), kTextXlateTableLimits);
    } catch (const std::exception& e) {
      // The library's first line says what is wrong; the rest quotes the file.
      const std::string why = e.what();
      load_note("table left unread: " + path.string() + ": " + why.substr(0, why.find('\n')),
                name + " left unread: not valid TOML");
      continue;
    }
    ++files;
    counts.file = path.string();
    counts.unshowable = TableFindings{};
    counts.cut = TableFindings{};
    read_array(doc, "entry", [&](const toml::value& e) { read_entry(e, lang, counts); });
    if (!native) {
      read_array(doc, "glyph_label", [&](const toml::value& e) { read_glyph_label(e, lang, counts); });
      read_array(doc, "vram_patch", [&](const toml::value& e) { read_vram_patch(e, lang); });
      read_array(doc, "msg_sep", [&](const toml::value& e) { read_msg_sep(e); });
    }
    note_findings(name, path.string(), counts.unshowable,
                  "with %zu character(s) the game cannot show, drawn as spaces", "unshowable");
    note_findings(name, path.string(), counts.cut, "longer than their room in the game, cut by %zu character(s)",
                  "cut to fit");
  }

  g_xl_glyph_pending.store(static_cast<int>(g_xl_glyphs.size()), std::memory_order_relaxed);
  g_xl_vpatch_count.store(static_cast<int>(g_xl_vpatches.size()), std::memory_order_relaxed);
  g_xl_msg_pending.store(static_cast<int>(g_xl_msgs.size()), std::memory_order_relaxed);
  g_xl_sep_pending.store(static_cast<int>(g_xl_seps.size()), std::memory_order_relaxed);
  const bool any = !g_xl_table.empty() || !g_xl_glyphs.empty() || !g_xl_vpatches.empty() || !g_xl_msgs.empty() ||
                   !g_xl_seps.empty();
  const bool apply = !native && any;
  g_xl_apply.store(apply ? 1 : 0, std::memory_order_relaxed);
  xl_observer_sync_locked();
  for (auto& kv : g_xl_caps) kv.second.xl = g_xl_table.count(kv.first) != 0;
  if (counts.too_long > 0)
    std::fprintf(stderr, "[xlate] %zu entr%s left out: replacements longer than the %zu bytes a copy holds\n",
                 counts.too_long, counts.too_long == 1 ? "y" : "ies", kCopyMax);
  if (counts.nul_ended > 0)
    std::fprintf(stderr, "[xlate] %zu entr%s used for NUL-ended strings only: with their line breaks longer than "
                 "the %zu bytes a copy holds before a 0xFFFF end\n",
                 counts.nul_ended, counts.nul_ended == 1 ? "y" : "ies", kCopyMax);
  std::fprintf(stderr,
               "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu file(s) "
               "in %s (lang=%s apply=%s)\n",
               counts.entries, g_xl_glyphs.size(), g_xl_vpatches.size(), g_xl_msgs.size(), files, g_xl_dir.c_str(),
               g_xl_lang.c_str(), apply ? "on" : "off");
}

// A non-empty PSX_LANG overrides every language the program asks for.
const char* lang_override() {
  return env_switch_value("PSX_LANG");
}

// ---- Guest memory --------------------------------------------------------

bool in_ram(u32 a) { return (a & kRamSpaceBits) == 0; }
u8 ram_byte(const u8* ram, u32 a) { return ram[a & g_psx_ram_mask]; }
bool sjis_lead(u8 b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool sjis_trail(u8 b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
bool printable_or_halfwidth(u8 b) { return (b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF); }

// The fixed-address passes (below the text encoding they use).
void glyph_labels_patch_locked(u8* ram);
void msg_inplace_patch_locked(u8* ram);
void msg_seps_patch_locked(u8* ram);

void run_fixed_passes(u8* ram) {
  if (g_xl_glyph_pending.load(std::memory_order_relaxed) >= 1) {
    std::lock_guard<std::mutex> lock(g_mtx);
    glyph_labels_patch_locked(ram);
  }
  if (g_xl_msg_pending.load(std::memory_order_relaxed) >= 1) {
    std::lock_guard<std::mutex> lock(g_mtx);
    msg_inplace_patch_locked(ram);
  }
  if (g_xl_sep_pending.load(std::memory_order_relaxed) >= 1) {
    std::lock_guard<std::mutex> lock(g_mtx);
    msg_seps_patch_locked(ram);
  }
}

struct Scan {
  u8 bytes[kScanLimit + 2];  // a pair may start at the last offset
  u32 n = 0;
  int term = kTermNul;
};

// Reads the string at w: false when it has no terminator within the limit or
// does not look like text (fewer than two pairs and three printable bytes).
bool scan_string(const u8* ram, u32 w, Scan& s) {
  u32 o = 0, k = 0, d = 0;
  s.n = 0;
  for (;;) {
    if (o >= kScanLimit) return false;
    const u32 a = w + o;
    if (a & kBit23) {
      s.term = kTermNul;
      break;
    }
    const u8 ch = ram_byte(ram, a);
    if (ch == 0x00) {
      s.term = kTermNul;
      break;
    }
    const bool next_readable = ((a + 1) & kBits23_24) == 0;
    const u8 next = next_readable ? ram_byte(ram, a + 1) : 0;
    if (ch == 0xFF && next_readable && next == 0xFF) {
      s.term = kTermFfff;
      break;
    }
    if (sjis_lead(ch) && sjis_trail(next)) {
      s.bytes[s.n++] = ch;
      s.bytes[s.n++] = next;
      ++k, ++d, o += 2;
      continue;
    }
    s.bytes[s.n++] = ch;
    ++o;
    if (printable_or_halfwidth(ch)) ++k;
  }
  return d >= 2 || k >= 3;
}

bool at_string_start(const u8* ram, u32 w) {
  const u32 before = w - 1;
  if (!in_ram(before)) return true;
  const u8 b1 = ram_byte(ram, before);
  if (b1 == 0x00) return true;
  const u32 before2 = w - 2;
  return b1 == 0xFF && in_ram(before2) && ram_byte(ram, before2) == 0xFF;
}

// Mostly common kanji and kana, with at least two kana.
bool looks_japanese(const u8* b, u32 n) {
  u32 m = 0, common = 0, common_bytes = 0, kana = 0;
  for (u32 i = 0; i + 1 < n;) {
    const u8 lead = b[i], trail = b[i + 1];
    if (!(sjis_lead(lead) && sjis_trail(trail))) {
      ++i;
      continue;
    }
    ++m;
    if ((lead >= 0x81 && lead <= 0x83) || (lead >= 0x88 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA)) {
      ++common;
      common_bytes += 2;
    }
    if (lead == 0x83 || (lead == 0x82 && trail > 0x4E)) ++kana;
    i += 2;
  }
  return kana >= 2 && m >= 1 && 5 * common >= 4 * m && 2 * common_bytes >= n;
}

void capture_string(const u8* ram, u32 w, const Scan& s, u64 key, u32 pc, u32 ra) {
  if (!at_string_start(ram, w) || s.n < 4 || !looks_japanese(s.bytes, s.n)) return;
  std::lock_guard<std::mutex> lock(g_mtx);
  const auto it = g_xl_caps.find(key);
  if (it != g_xl_caps.end()) {
    CapRec& r = it->second;
    ++r.count;
    r.addr = w;
    r.pc = pc;
    r.ra = ra;
    return;
  }
  if (g_xl_caps.size() >= kCaptureCapacity) return;
  CapRec r;
  r.stored_len = static_cast<u8>(std::min<u32>(s.n, kCaptureKeep));
  std::copy(s.bytes, s.bytes + r.stored_len, r.bytes.begin());
  r.len = static_cast<u16>(s.n);
  r.addr = w;
  r.pc = pc;
  r.ra = ra;
  r.count = 1;
  r.term = s.term;
  r.xl = g_xl_table.count(key) != 0;
  g_xl_caps.emplace(key, r);
}

// ---- Text encoding -------------------------------------------------------

u16 fw_sjis_for_ascii(u32 ch) {
  if (ch >= 'A' && ch <= 'Z') return static_cast<u16>(0x8260 + (ch - 'A'));
  if (ch >= 'a' && ch <= 'z') return static_cast<u16>(0x8281 + (ch - 'a'));
  if (ch >= '0' && ch <= '9') return static_cast<u16>(0x824F + (ch - '0'));
  switch (ch) {
    case '!': return 0x8149;
    case '"': return 0x8168;
    case '$': return 0x8190;
    case '%': return 0x8193;
    case '&': return 0x8195;
    case '\'': return 0x8166;
    case '(': return 0x8169;
    case ')': return 0x816A;
    case '*': return 0x8196;
    case '+': return 0x817B;
    case ',': return 0x8143;
    case '-': return 0x817C;
    case '.': return 0x8144;
    case '/': return 0x815E;
    case ':': return 0x8146;
    case ';': return 0x8147;
    case '<': return 0x8183;
    case '=': return 0x8181;
    case '>': return 0x8184;
    case '?': return 0x8148;
    case '@': return 0x8197;
    case '[': return 0x816D;
    case ']': return 0x816E;
    case '_': return 0x8151;
    default: return 0x8140;
  }
}

// Next code point of UTF-8 text; broken or four-byte sequences give a space
// and advance one byte.
u32 utf8_next(const std::string& t, size_t& p) {
  const size_t len = t.size();
  const u8 b = static_cast<u8>(t[p]);
  if (b < 0x80) {
    p += 1;
    return b;
  }
  if ((b & 0xE0) == 0xC0 && p + 1 < len) {
    const u32 cp = (u32(b & 0x1F) << 6) | (static_cast<u8>(t[p + 1]) & 0x3F);
    p += 2;
    return cp;
  }
  if ((b & 0xF0) == 0xE0 && p + 2 < len) {
    const u32 cp = (u32(b & 0x0F) << 12) | (u32(static_cast<u8>(t[p + 1]) & 0x3F) << 6) |
                   (static_cast<u8>(t[p + 2]) & 0x3F);
    p += 3;
    return cp;
  }
  p += 1;
  return 0x20;
}

// The Shift-JIS code a character of a translation is shown with.
u16 sjis_for_codepoint(u32 cp) {
  if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
  if (cp == 0x3000 || cp >= 0x7F) cp = 0x20;
  return fw_sjis_for_ascii(cp);
}

size_t unshowable_chars(const std::string& text) {
  size_t n = 0;
  for (size_t p = 0; p < text.size();) {
    const u8 b = static_cast<u8>(text[p]);
    const u32 cp = utf8_next(text, p);
    // A sequence the walk does not decode (four bytes, broken) goes a byte
    // at a time, each a space: it is one character, counted at its lead.
    if (cp == 0x20 && b >= 0x80) {
      n += (b & 0xC0) != 0x80;
      continue;
    }
    if (cp >= 0x7F && sjis_for_codepoint(cp) == 0x8140 && cp != 0x3000) ++n;
  }
  return n;
}

size_t label_bytes(const std::string& text) {
  size_t n = 0;
  for (size_t p = 0; p < text.size(); n += 2) utf8_next(text, p);
  return n;
}

// The bytes of a translated copy before its terminator.
std::vector<u8> encode_copy(const std::string& text, int eff_term, bool low_first) {
  std::vector<u8> out;
  out.reserve(text.size() * 2);
  for (size_t p = 0; p < text.size();) {
    const u32 cp = utf8_next(text, p);
    if (cp == 0x0A) {
      if (eff_term == kTermFfff) out.insert(out.end(), {0xFE, 0xFF});
    } else if (cp == 0x0D) {
      out.insert(out.end(), {0x10, 0xFC});
    } else if (cp == 0x0C) {
      out.insert(out.end(), {0x30, 0xFC});
    } else {
      const u16 code = sjis_for_codepoint(cp);
      const u8 hi = static_cast<u8>(code >> 8), lo = static_cast<u8>(code);
      if (low_first)
        out.insert(out.end(), {lo, hi});
      else
        out.insert(out.end(), {hi, lo});
    }
  }
  return out;
}

// ---- Fixed-address patches -----------------------------------------------

constexpr u8 kFwSpaceLo = 0x40, kFwSpaceHi = 0x81;  // 0x8140, low byte first

constexpr u64 kRamWindow = 0x800000;  // addresses with bits 23..28 clear come in 8 MiB runs

// True when every byte of [addr, addr + len) is in RAM. Tables give widths
// of up to 32 bits: a span that wraps the address space or leaves its 8 MiB
// run is refused whole rather than judged by its first and last byte.
bool ram_span(u32 addr, u64 len) {
  return len >= 1 && in_ram(addr) && (addr & (kRamWindow - 1)) + len <= kRamWindow;
}

// True when guest RAM at addr holds exactly bytes.
bool ram_holds(const u8* ram, u32 addr, const std::vector<u8>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i)
    if (ram_byte(ram, addr + static_cast<u32>(i)) != bytes[i]) return false;
  return true;
}

// Writes bytes at a guest RAM address through the mirror mask; a byte whose
// address is outside RAM is left alone.
void ram_write(u8* ram, u32 addr, const u8* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const u32 a = addr + static_cast<u32>(i);
    if (in_ram(a)) ram[a & g_psx_ram_mask] = bytes[i];
  }
}

// Tells the code image about len patched bytes at addr, so that a patch
// inside the game's code is not taken for modified code. The bytes are
// gathered through the mirror mask: a run may wrap the end of the buffer.
void bless_patch(const u8* ram, u32 addr, u32 len) {
  std::vector<u8> now(len);
  for (u32 i = 0; i < len; ++i) now[i] = ram_byte(ram, addr + i);
  dirty_ram_text_bless(addr & 0x1FFFFFFF, now.data(), len);
}

// A label of fixed width: full-width codes low byte first, as many as fit in
// the even part of the width, padded with full-width spaces.
std::vector<u8> encode_label(const std::string& text, u32 width) {
  const size_t limit = width & ~1u;
  std::vector<u8> out;
  for (size_t p = 0; p < text.size() && out.size() + 2 <= limit;) {
    const u16 code = sjis_for_codepoint(utf8_next(text, p));
    out.push_back(static_cast<u8>(code));
    out.push_back(static_cast<u8>(code >> 8));
  }
  while (out.size() + 2 <= limit) out.insert(out.end(), {kFwSpaceLo, kFwSpaceHi});
  return out;
}

// The pending fixed-address entries as a flat index keyed by RAM address and
// the source's first bytes: a pass reads each key's few RAM bytes and visits
// the entry itself only when they agree, and an entry once written leaves the
// index. A table of tens of thousands of entries that never match is then a
// scan of small contiguous records rather than a walk of every entry and its
// source (bench_text_xlate's BM_FixedPassesAtCaps).
struct FixedKey {
  u32 addr = 0;
  u32 lead = 0;   // the source's first bytes, up to four, first byte lowest
  u32 mask = 0;   // the bytes of lead that count
  u32 index = 0;  // into the entry table
};
struct FixedIndex {
  std::vector<FixedKey> keys;
  bool built = false;
};
FixedIndex g_xl_glyph_index;
FixedIndex g_xl_msg_index;

void fixed_index_clear() {
  g_xl_glyph_index = FixedIndex{};
  g_xl_msg_index = FixedIndex{};
}

// What a pass did with one entry: still waiting for its bytes, or done with it.
enum class FixedVisit { kPending, kDone };

// The four bytes at addr through the mirror mask, first byte lowest.
u32 ram_lead(const u8* ram, u32 mask, u32 addr) {
  u32 v = 0;
  for (u32 i = 0; i < 4; ++i) v |= u32(ram[(addr + i) & mask]) << (8 * i);
  return v;
}

// Keys for the entries `live` accepts, built once after each load.
template <typename Entry, typename Live>
void fixed_index_build(FixedIndex& ix, const std::vector<Entry>& entries, Live live) {
  if (ix.built) return;
  ix.built = true;
  ix.keys.clear();
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (!live(e)) continue;
    FixedKey k;
    k.addr = e.addr;
    k.index = static_cast<u32>(i);
    for (size_t b = 0; b < e.src.size() && b < 4; ++b) {
      k.lead |= u32(e.src[b]) << (8 * b);
      k.mask |= 0xFFu << (8 * b);
    }
    ix.keys.push_back(k);
  }
}

// Visits the entries whose first bytes RAM holds, in table order; returns
// how many are still pending.
template <typename Visit>
int fixed_index_walk(FixedIndex& ix, const u8* ram, Visit visit) {
  // Read once: the stores below could otherwise be taken to change it.
  const u32 ram_mask = g_psx_ram_mask;
  size_t kept = 0;
  const size_t n = ix.keys.size();
  for (size_t i = 0; i < n; ++i) {
    const FixedKey k = ix.keys[i];
    if ((ram_lead(ram, ram_mask, k.addr) & k.mask) == k.lead && visit(k.index) == FixedVisit::kDone) continue;
    if (kept != i) ix.keys[kept] = k;
    ++kept;
  }
  ix.keys.resize(kept);
  return static_cast<int>(kept);
}

void glyph_labels_patch_locked(u8* ram) {
  fixed_index_build(g_xl_glyph_index, g_xl_glyphs,
                    [](const GlyphLabel& g) { return !g.patched && !g.text.empty() && g.width != 0; });
  const int pending = fixed_index_walk(g_xl_glyph_index, ram, [ram](u32 i) {
    GlyphLabel& g = g_xl_glyphs[i];
    if (!ram_span(g.addr, g.width) || g.src.size() > g.width || !ram_holds(ram, g.addr, g.src))
      return FixedVisit::kPending;
    const std::vector<u8> label = encode_label(g.text, g.width);
    if (label.empty()) return FixedVisit::kPending;  // width 1: no code fits
    ram_write(ram, g.addr, label.data(), label.size());
    bless_patch(ram, g.addr, static_cast<u32>(label.size()));
    g.patched = true;
    return FixedVisit::kDone;
  });
  g_xl_glyph_pending.store(pending, std::memory_order_relaxed);
}

void msg_inplace_patch_locked(u8* ram) {
  fixed_index_build(g_xl_msg_index, g_xl_msgs,
                    [](const MsgInplace& m) { return !m.patched && !m.text.empty() && !m.src.empty(); });
  const int pending = fixed_index_walk(g_xl_msg_index, ram, [ram](u32 i) {
    MsgInplace& m = g_xl_msgs[i];
    const u32 len = static_cast<u32>(m.src.size());
    if (!ram_span(m.addr, len) || !ram_holds(ram, m.addr, m.src)) return FixedVisit::kPending;
    // Line breaks as the game's message codes, characters low byte first.
    std::vector<u8> msg = encode_copy(m.text, kTermFfff, true);
    while (msg.size() > len) msg.resize(msg.size() - 2);
    if (msg.empty()) {
      m.patched = true;
      return FixedVisit::kDone;
    }
    if (m.term != kTermNone)
      while (msg.size() + 2 <= len) msg.insert(msg.end(), {kFwSpaceLo, kFwSpaceHi});
    ram_write(ram, m.addr, msg.data(), msg.size());
    const u32 size = static_cast<u32>(msg.size());
    if (m.term == kTermNul) {
      const u8 nul = 0x00;
      ram_write(ram, m.addr + size, &nul, 1);
    } else if (m.term == kTermFfff && in_ram(m.addr + size + 1)) {
      const u8 ffff[2] = {0xFF, 0xFF};
      ram_write(ram, m.addr + size, ffff, 2);
    }
    bless_patch(ram, m.addr, size + 2);
    m.patched = true;
    return FixedVisit::kDone;
  });
  g_xl_msg_pending.store(pending, std::memory_order_relaxed);
}

// A separator is a full-width space between two messages that the
// translated text needs as a 0xFF 0xFF break.
void msg_seps_patch_locked(u8* ram) {
  int pending = 0;
  for (NulSep& sep : g_xl_seps) {
    if (sep.done) continue;
    if (!in_ram(sep.addr) || ((sep.addr + 1) & kBit23)) {
      ++pending;
      continue;
    }
    if (ram_byte(ram, sep.addr) != kFwSpaceLo || ram_byte(ram, sep.addr + 1) != kFwSpaceHi) {
      ++pending;
      continue;
    }
    const u8 ffff[2] = {0xFF, 0xFF};
    ram_write(ram, sep.addr, ffff, 2);
    bless_patch(ram, sep.addr, 2);
    sep.done = true;
  }
  g_xl_sep_pending.store(pending, std::memory_order_relaxed);
}

// Writes every patch whose expected pixels VRAM holds: only patches wholly
// inside the rectangle unless forced. Returns the number written.
int vram_patches_apply_locked(int x, int y, int w, int h, bool force) {
  int count = 0;
  for (VramPatch& p : g_xl_vpatches) {
    // In 64 bits: a caller's rectangle near the int limits must not wrap.
    const bool inside = p.x >= x && p.y >= y && int64_t{p.x} + p.w <= int64_t{x} + w &&
                        int64_t{p.y} + p.h <= int64_t{y} + h;
    if (!force && !inside) continue;
    bool matches = true;
    for (int r = 0; r < p.h && matches; ++r)
      for (int col = 0; col < p.w; ++col)
        if (gr_vram_read(p.x + col, p.y + r) != p.expect[static_cast<size_t>(r * p.w + col)]) {
          matches = false;
          break;
        }
    if (!matches) continue;
    for (int r = 0; r < p.h; ++r)
      for (int col = 0; col < p.w; ++col)
        gr_vram_write(p.x + col, p.y + r, p.repl[static_cast<size_t>(r * p.w + col)]);
    ++p.applied;
    ++count;
  }
  return count;
}

// A string ending in 0x00 that holds control bytes is likely data, not text.
bool has_stray_control(const Scan& s) {
  for (u32 i = 0; i < s.n;) {
    if (i + 1 < s.n && sjis_lead(s.bytes[i]) && sjis_trail(s.bytes[i + 1])) {
      i += 2;
      continue;
    }
    const u8 b = s.bytes[i++];
    if (b < 0x20 && b != 0x0A && b != 0x10) return true;
  }
  return false;
}

bool near_recent_copy(u32 w) {
  for (u32 r : g_xl_recent)
    if (r != 0 && w >= r && w - r < kRecentSpan) return true;
  return false;
}

// Writes the translation of a scanned string into the call's next free copy
// slot and points the register at it. Returns true when a copy was made.
bool translate(u8* ram, CPUState* ctx, int reg, const Scan& s, u64 key, u32 slot_addr) {
  std::string text;
  int entry_term;
  {
    std::lock_guard<std::mutex> lock(g_mtx);
    const auto it = g_xl_table.find(key);
    if (it == g_xl_table.end()) return false;
    text = it->second.text;
    entry_term = it->second.term;
  }
  if (s.term != kTermFfff && !g_xl_allow_nul() && has_stray_control(s)) return false;
  const int eff = copy_term(entry_term, s.term);
  const std::vector<u8> copy = encode_copy(text, eff, g_xl_le());
  const u32 size = static_cast<u32>(copy.size());
  if (copy.empty() || ctx->r[29] < kLowestSp || copy.size() > kCopyMax) return false;
  if (slot_addr < kLowestCopy || !in_ram(slot_addr) || ((slot_addr + size + 2) & kBits23_24)) return false;
  // Byte by byte through the mirror mask: the copy never leaves guest RAM.
  for (u32 i = 0; i < size; ++i) ram[(slot_addr + i) & g_psx_ram_mask] = copy[i];
  ram[(slot_addr + size) & g_psx_ram_mask] = eff == kTermFfff ? 0xFF : 0x00;
  if (eff == kTermFfff) ram[(slot_addr + size + 1) & g_psx_ram_mask] = 0xFF;
  const u32 seq = g_xl_recent_seq.fetch_add(1, std::memory_order_relaxed);
  g_xl_recent[seq % kRecentSlots] = slot_addr;
  ctx->r[4 + reg] = slot_addr;
  g_xl_hits.fetch_add(1, std::memory_order_relaxed);
  return true;
}

bool candidate_first_byte(u8 b) {
  return (b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF) || sjis_lead(b);
}

}  // namespace

// ---- Entry points ----------------------------------------------------------

void text_xlate_init(const char* root, const char* language) {
  if (const char* forced = lang_override())
    g_xl_lang = forced;
  else if (language && language[0])
    g_xl_lang = language;
  if (root && root[0]) g_xl_dir = (fs::path(root) / "translations").string();
  if (const char* cap = std::getenv("PSX_XLATE_CAPTURE")) {
    if (cap[0] == '0') g_xl_capture.store(0, std::memory_order_release);
    if (cap[0] == '1') g_xl_capture.store(1, std::memory_order_release);
  }
  std::lock_guard<std::mutex> lock(g_mtx);
  load_tables_locked();
}

void text_xlate_set_language(const char* code) {
  const char* forced = lang_override();
  const std::string wanted = forced ? forced : (code ? code : "");
  std::lock_guard<std::mutex> lock(g_mtx);
  if (wanted == g_xl_lang) return;
  g_xl_lang = wanted;
  load_tables_locked();
}

void text_xlate_on_dispatch(CPUState* ctx, u32 pc) {
  const u8 capture = g_xl_capture.load(std::memory_order_relaxed);
  const u8 apply = g_xl_apply.load(std::memory_order_relaxed);
  if (!capture && !apply) return;
  u8* ram = memory_get_ram_ptr();
  if (!ram || !ctx) return;
  const u64 prev = g_xl_calls.fetch_add(1, std::memory_order_relaxed);
  if (apply && prev % kPassEvery == 0) run_fixed_passes(ram);

  // Each copy this call makes takes its own slot, going down from the first,
  // so two translated arguments never share one copy.
  const u32 first_slot = (ctx->r[29] & ~7u) - kScratchBelowSp;
  u32 copies = 0;
  Scan s;
  for (int j = 0; j < kCandidateRegs; ++j) {
    const u32 w = ctx->r[4 + j];
    if (!in_ram(w) || !candidate_first_byte(ram_byte(ram, w)) || near_recent_copy(w)) continue;
    if (!scan_string(ram, w, s)) continue;
    const u64 key = string_key(s.bytes, s.n);
    if (capture) capture_string(ram, w, s, key, pc, ctx->r[31]);
    if (apply && translate(ram, ctx, j, s, key, first_slot - copies * kCopySlotStride)) ++copies;
  }
}

void text_xlate_vram_upload(int x, int y, int w, int h) {
  // Read without the lock: most uploads meet no tables at all.
  if (g_xl_vpatch_count.load(std::memory_order_relaxed) < 1 || g_xl_apply.load(std::memory_order_relaxed) != 1) return;
  std::lock_guard<std::mutex> lock(g_mtx);
  vram_patches_apply_locked(x, y, w, h, false);
}

// ---- Debug view ----------------------------------------------------------

namespace {

// Formatted writes into the caller's buffer, each limited to the room left;
// the total is the sum of the lengths the writes reported, so it shows a cut.
class JsonOut {
 public:
  JsonOut(char* buf, int size) : buf_(buf), size_(size) {}
  __attribute__((format(printf, 2, 3))) void put(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(room() ? buf_ + total_ : nullptr, room(), fmt, ap);
    va_end(ap);
    if (n > 0) total_ += n;
  }
  // A string body through the shared JSON escape; the escaped length counts.
  void put_escaped(const std::string& text) {
    total_ += static_cast<long long>(json_escape_bounded(room() ? buf_ + total_ : nullptr, room(), text));
  }
  long long total() const { return total_; }
  // True while the text so far is no longer than size - reserve.
  bool within(int reserve) const { return total_ <= size_ - reserve; }
  // True while the text so far is shorter than size - reserve.
  bool below(int reserve) const { return total_ < size_ - reserve; }

 private:
  size_t room() const { return total_ < size_ ? static_cast<size_t>(size_ - total_) : 0; }
  char* buf_;
  long long size_;
  long long total_ = 0;
};

const char* json_bool(bool b) { return b ? "true" : "false"; }

void debug_stats_locked(JsonOut& o) {
  size_t glyph_patched = 0, msg_patched = 0;
  unsigned long long vram_applied = 0;
  for (const GlyphLabel& g : g_xl_glyphs) glyph_patched += g.patched ? 1 : 0;
  for (const MsgInplace& m : g_xl_msgs) msg_patched += m.patched ? 1 : 0;
  for (const VramPatch& p : g_xl_vpatches) vram_applied += p.applied;
  o.put("{\"lang\":\"");
  o.put_escaped(g_xl_lang);
  o.put("\",\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,\"calls\":%llu,"
        "\"hits\":%llu,\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,\"vram_patches\":%zu,"
        "\"vram_applied\":%llu,\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,\"msg_inplace_pending\":%d",
        json_bool(g_xl_apply.load(std::memory_order_relaxed) != 0),
        json_bool(g_xl_capture.load(std::memory_order_relaxed) != 0), g_xl_table.size(), g_xl_caps.size(),
        static_cast<unsigned long long>(g_xl_calls.load(std::memory_order_relaxed)),
        static_cast<unsigned long long>(g_xl_hits.load(std::memory_order_relaxed)), g_xl_glyphs.size(),
        glyph_patched, g_xl_glyph_pending.load(std::memory_order_relaxed), g_xl_vpatches.size(), vram_applied,
        g_xl_msgs.size(), msg_patched, g_xl_msg_pending.load(std::memory_order_relaxed));
  // The last load's notes, after the counters.
  if (!g_xl_notes.empty()) {
    o.put(",\"notes\":[");
    for (size_t i = 0; i < g_xl_notes.size(); ++i) {
      o.put("%s\"", i ? "," : "");
      o.put_escaped(g_xl_notes[i]);
      o.put("\"");
    }
    o.put("]");
  }
  o.put("}");
}

// Room kept free before each list item, so the list can still be closed.
constexpr int kVpatchReserve = 160;
constexpr int kGlyphReserve = 256;
constexpr int kCaptureReserve = 512;
constexpr int kHexReserve = 4;

void debug_vpatch_locked(JsonOut& o) {
  const int now = g_xl_apply.load(std::memory_order_relaxed) == 1 ? vram_patches_apply_locked(0, 0, 0, 0, true) : 0;
  o.put("{\"applied_now\":%d,\"patches\":[", now);
  bool first = true;
  for (const VramPatch& p : g_xl_vpatches) {
    if (!o.within(kVpatchReserve)) break;
    o.put("%s{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%llu}", first ? "" : ",", p.x, p.y, p.w, p.h,
          static_cast<unsigned long long>(p.applied));
    first = false;
  }
  o.put("]}");
}

void debug_glyph_locked(JsonOut& o) {
  o.put("[");
  bool first = true;
  for (const GlyphLabel& g : g_xl_glyphs) {
    if (!o.within(kGlyphReserve)) break;
    // The text goes under "en" whatever the language.
    o.put("%s{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":\"", first ? "" : ",", g.addr, g.width,
          json_bool(g.patched));
    o.put_escaped(g.text);
    o.put("\"}");
    first = false;
  }
  o.put("]");
}

void debug_captures_locked(JsonOut& o, bool todo_only) {
  o.put("[");
  bool first = true;
  for (const auto& [key, r] : g_xl_caps) {
    if (todo_only && r.xl) continue;
    if (!o.within(kCaptureReserve)) break;
    o.put("%s{\"hash\":\"%016llx\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,\"count\":%llu,"
          "\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
          first ? "" : ",", static_cast<unsigned long long>(key), r.addr, r.pc, r.ra, static_cast<unsigned>(r.len),
          static_cast<unsigned long long>(r.count), r.term == kTermFfff ? "ffff" : "nul", json_bool(r.xl));
    for (u32 i = 0; i < r.stored_len && o.below(kHexReserve); ++i)
      o.put("%02x", r.bytes[i]);
    o.put("\"}");
    first = false;
  }
  o.put("]");
}

}  // namespace

int text_xlate_debug_json(const char* sub, char* buf, int size) {
  if (!buf || size < 1) return 0;
  const std::string what = sub ? sub : "stats";
  std::lock_guard<std::mutex> lock(g_mtx);
  JsonOut o(buf, size);
  if (what == "stats") {
    debug_stats_locked(o);
  } else if (what == "reload") {
    load_tables_locked();
    o.put("{\"reloaded\":true,\"entries\":%zu}", g_xl_table.size());
  } else if (what == "vpatch") {
    debug_vpatch_locked(o);
  } else if (what == "glyph") {
    debug_glyph_locked(o);
  } else {
    debug_captures_locked(o, what == "todo");
  }
  return static_cast<int>(o.total());
}

// ---- Views for checks and reports ----------------------------------------

void text_xlate_view(TextXlateView* out) {
  std::lock_guard<std::mutex> lock(g_mtx);
  TextXlateView v;
  v.lang = g_xl_lang;
  v.dir = g_xl_dir;
  v.capture = g_xl_capture.load(std::memory_order_relaxed) != 0;
  v.apply = g_xl_apply.load(std::memory_order_relaxed) != 0;
  v.table_entries = g_xl_table.size();
  for (const GlyphLabel& g : g_xl_glyphs) v.glyphs.push_back({g.addr, g.width, g.src, g.text});
  for (const VramPatch& p : g_xl_vpatches) v.vpatches.push_back({p.x, p.y, p.w, p.h, p.expect, p.repl});
  for (const MsgInplace& m : g_xl_msgs) v.msgs.push_back({m.addr, m.src, m.text, m.term});
  for (const NulSep& s : g_xl_seps) v.seps.push_back(s.addr);
  v.glyph_pending = g_xl_glyph_pending.load(std::memory_order_relaxed);
  v.msg_pending = g_xl_msg_pending.load(std::memory_order_relaxed);
  v.sep_pending = g_xl_sep_pending.load(std::memory_order_relaxed);
  v.vpatch_count = g_xl_vpatch_count.load(std::memory_order_relaxed);
  v.calls = g_xl_calls.load(std::memory_order_relaxed);
  v.hits = g_xl_hits.load(std::memory_order_relaxed);
  v.captured = g_xl_caps.size();
  *out = std::move(v);
}

bool text_xlate_lookup(u64 key, std::string* text, int* term) {
  std::lock_guard<std::mutex> lock(g_mtx);
  const auto it = g_xl_table.find(key);
  if (it == g_xl_table.end()) return false;
  if (text) *text = it->second.text;
  if (term) *term = it->second.term;
  return true;
}

bool text_xlate_capture_find(u64 key, TextXlateCaptureView* out) {
  std::lock_guard<std::mutex> lock(g_mtx);
  const auto it = g_xl_caps.find(key);
  if (it == g_xl_caps.end()) return false;
  const CapRec& r = it->second;
  *out = {key, std::vector<u8>(r.bytes.begin(), r.bytes.begin() + r.stored_len), r.len, r.addr, r.pc, r.ra,
          r.count, r.term, r.xl};
  return true;
}

void text_xlate_reset_for_tests(void) {
  std::lock_guard<std::mutex> lock(g_mtx);
  g_xl_lang = "en";
  g_xl_dir.clear();
  g_xl_notes.clear();
  g_xl_capture.store(0);
  g_xl_apply.store(0);
  fixed_index_clear();
  g_xl_table.clear();
  g_xl_caps.clear();
  g_xl_glyphs.clear();
  g_xl_vpatches.clear();
  g_xl_msgs.clear();
  g_xl_seps.clear();
  g_xl_glyph_pending.store(0);
  g_xl_msg_pending.store(0);
  g_xl_sep_pending.store(0);
  g_xl_vpatch_count.store(0);
  g_xl_calls.store(0);
  g_xl_hits.store(0);
  for (u32& r : g_xl_recent) r = 0;
  g_xl_recent_seq.store(0);
  xl_observer_sync_locked();
}
