// The `.ranges` manifest beside every overlay library: which guest functions
// it holds and which bytes of RAM each was compiled from. The compile step
// writes it, but the loader trusts nothing in it: a manifest that breaks any
// rule is refused whole and its code stays interpreted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/checksums.h"
#include "core/code_tracking.h"
#include "core/hex_digits.h"
#include "core/memory.h"
#include "dyncode/overlay_cache.h"

namespace {

// A longer line is not cut short and used: its next character marks it too long, which spoils the
// manifest. The buffer has one byte more for the terminator.
constexpr int kLineKeep = 159;          // characters kept of one line
// Without a CR the whole length counts. A line of 130 plain characters is refused, while 120
// characters, a CR and 30 more still reach the parser.
constexpr int kLineMaxBeforeCr = 128;   // characters allowed before the first CR
constexpr int kInitialFunctions = 1024;
constexpr char kProvenancePrefix[] = "# trelvan overlay provenance ";
// The prefix is 29 characters long, so a provenance header needs at least two more to be taken for
// one.
constexpr size_t kProvenanceMin = 31;
constexpr size_t kProvenanceExact = 40;

// CR counts as blank, so a line ending in CR LF parses like one ending in LF.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }


// Dropping the top three bits makes the segment aliases of one byte compare equal: 0x80010000 and
// 0xA0010000 both give 0x00010000.
u32 phys(u32 address) { return address & 0x1FFFFFFFu; }

// One blank-separated hexadecimal field of 1..max_digits digits.
bool read_field(const char*& p, int max_digits, u64* value) {
  while (is_blank(*p)) ++p;
  u64 v = 0;
  int n = 0;
  for (int d; (d = psx_hex_digit(*p)) >= 0; ++p) {
    // Leading zeros count as digits, so a nine-digit number fails an eight-digit field even if its
    // value would fit.
    if (++n > max_digits) return false;
    v = (v << 4) | u64(d);
  }
  if (n == 0) return false;
  // The field must end at a blank or at the end of the line, so "12G" is an error and not 0x12.
  // The result is written only after this test.
  if (*p && !is_blank(*p)) return false;
  *value = v;
  return true;
}

bool rest_is_blank(const char* p) {
  while (is_blank(*p)) ++p;
  return *p == '\0';
}

// State carried from line to line. The array belongs to parse_manifest, which frees it or hands it
// to its caller. Once bad is set nothing clears it; later lines are still read, but the manifest
// is refused.
struct ParseState {
  ManifestFunction* fns = nullptr;
  int count = 0;
  int cap = 0;
  bool bad = false;
  bool seen_s = false;
  bool seen_p = false;
  // This holds when no S record comes, so entries must then lie in KSEG0.
  u32 segment = OVERLAY_SEG_KSEG0;
  u64 pair = 0;
  int provenance = OVERLAY_PROVENANCE_NONE;
  bool seen_header = false;
};

// Makes room for one more function by doubling from 1024. When realloc fails the old array stays
// in the state, so parse_manifest can still free it.
bool grow(ParseState& st) {
  if (st.count < st.cap) return true;
  if (st.cap >= OVERLAY_MANIFEST_MAX_FUNCTIONS) return false;
  const int cap = st.cap ? st.cap * 2 : kInitialFunctions;
  void* p = std::realloc(st.fns, size_t(cap) * sizeof(ManifestFunction));
  if (!p) return false;
  st.fns = static_cast<ManifestFunction*>(p);
  st.cap = cap;
  return true;
}

void note_provenance(ParseState& st, const char* line, size_t len) {
  // One CR at the end is dropped first, or the exact length test below would fail for CR LF files.
  if (len > 0 && line[len - 1] == '\r') --len;
  if (len < kProvenanceMin || std::strncmp(line, kProvenancePrefix, sizeof kProvenancePrefix - 1) != 0) return;
  int kind = OVERLAY_PROVENANCE_UNKNOWN;
  // Only the first header can name a known kind. A second header, or one of another length, turns
  // the kind to unknown but does not spoil the manifest.
  if (!st.seen_header && len == kProvenanceExact) {
    if (std::memcmp(line + len - 9, "hosted-v1", 9) == 0) kind = OVERLAY_PROVENANCE_HOSTED;
    if (std::memcmp(line + len - 9, "orphan-v1", 9) == 0) kind = OVERLAY_PROVENANCE_ORPHAN;
  }
  st.provenance = kind;
  st.seen_header = true;
}

// Inside the switch, return means the record was taken or ignored, while break falls through to
// the line that spoils the manifest. Lines whose first word is not exactly one of the four letters
// are ignored, comments among them.
void parse_record(ParseState& st, const char* line) {
  const char* p = line;
  while (is_blank(*p)) ++p;
  const char kind = *p;
  if (kind != 'F' && kind != 'P' && kind != 'R' && kind != 'S') return;
  if (p[1] != '\0' && !is_blank(p[1])) return;
  ++p;
  u64 a = 0, b = 0;
  switch (kind) {
    case 'S':
      // The segment must be settled before the first function, because each F record is checked
      // against it as it is read.
      if (!read_field(p, 8, &a) || !rest_is_blank(p) || st.seen_s || st.count > 0) break;
      if (a != OVERLAY_SEG_KUSEG && a != OVERLAY_SEG_KSEG0 && a != OVERLAY_SEG_KSEG1) break;
      st.seen_s = true;
      st.segment = u32(a);
      return;
    case 'P':
      if (!read_field(p, 16, &a) || !rest_is_blank(p) || st.seen_p) break;
      st.seen_p = true;
      st.pair = a;
      return;
    case 'F': {
      if (!read_field(p, 8, &a) || !read_field(p, 8, &b) || !rest_is_blank(p)) break;
      // An entry of 0xA0010000 passes only after an S record naming 0xA0000000.
      if ((u32(a) & 0xE0000000u) != st.segment) break;
      if (!grow(st)) break;
      ManifestFunction& f = st.fns[st.count++];
      // realloc leaves new memory unset, and the R records that follow count up from a zero
      // range_count.
      std::memset(&f, 0, sizeof f);
      f.entry = u32(a);
      f.crc = u32(b);
      f.valid = 1;
      return;
    }
    case 'R': {
      if (st.count == 0) return;  // a range before any function belongs to nothing
      if (!read_field(p, 8, &a) || !read_field(p, 8, &b) || !rest_is_blank(p)) break;
      // Ranges carry no owner of their own: each belongs to the latest F record, so the order of
      // lines matters.
      ManifestFunction& f = st.fns[st.count - 1];
      if (b == 0 || f.range_count >= OVERLAY_MAX_RANGES) break;
      f.range_start[f.range_count] = u32(a);
      f.range_len[f.range_count] = u32(b);
      ++f.range_count;
      return;
    }
  }
  st.bad = true;
}

bool entry_in_own_ranges(const ManifestFunction& f) {
  if (f.range_count < 1) return false;
  const u32 e = phys(f.entry);
  bool inside = false;
  for (int i = 0; i < f.range_count; ++i) {
    const u64 s = phys(f.range_start[i]);
    // The sum is taken in 64 bits because a length may be as large as 0xFFFFFFFF, which would wrap
    // a 32-bit end back below the limit.
    const u64 end = s + f.range_len[i];
    if (s >= OVERLAY_PHYS_LIMIT || end > OVERLAY_PHYS_LIMIT) return false;
    if (s <= e && e < end) inside = true;
  }
  return inside;
}

// Sorts a copy of the physical entries so that duplicates become neighbours, leaving the
// manifest's own order alone. Failing to get memory counts as not unique, so the manifest is
// refused.
bool physical_entries_unique(const ManifestFunction* fns, int count) {
  u32* entries = static_cast<u32*>(std::malloc(size_t(count) * sizeof(u32)));
  if (!entries) return false;
  for (int i = 0; i < count; ++i) entries[i] = phys(fns[i].entry);
  std::qsort(entries, size_t(count), sizeof(u32), [](const void* x, const void* y) {
    const u32 a = *static_cast<const u32*>(x), b = *static_cast<const u32*>(y);
    // Comparing avoids a subtraction, whose unsigned result need not fit the int that qsort
    // expects.
    return a < b ? -1 : a > b ? 1 : 0;
  });
  bool unique = true;
  for (int i = 1; i < count && unique; ++i) unique = entries[i] != entries[i - 1];
  std::free(entries);
  return unique;
}

// 0 plain, 1 control transfer, 2 a form that compiled code cannot follow.
int branch_kind(u32 w) {
  const u32 op = w >> 26;
  // Function codes 8 and 9 are JR and JALR. For example 0x03E00008, jr ra, has opcode 0 and
  // function 8 and gives 1.
  if (op == 0) return ((w & 0x3F) == 8 || (w & 0x3F) == 9) ? 1 : 0;
  if (op == 1) {
    const u32 rt = (w >> 16) & 31;
    // These four are BLTZ, BGEZ, BLTZAL and BGEZAL.
    return (rt == 0 || rt == 1 || rt == 16 || rt == 17) ? 1 : 2;
  }
  if (op >= 2 && op <= 7) return 1;
  // The branch-likely opcodes of later MIPS processors.
  if (op >= 0x14 && op <= 0x17) return 2;
  if (op >= 0x10 && op <= 0x13 && ((w >> 21) & 31) == 8) return 2;
  return 0;
}

// Reads a little-endian word byte by byte, so the host's byte order and alignment rules do not
// matter. The caller must have checked that all four bytes lie in RAM.
u32 ram_word(u32 physical) {
  const u8* p = memory_get_ram_ptr() + (physical & g_psx_ram_mask);
  return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

// A pipe or a device named like a manifest would stall the scan for ever:
// only a regular file is read. Every scan reads every manifest, so one far
// larger than any the compile step writes is refused before a byte is read.
FILE* open_regular(const char* path) {
  // O_NONBLOCK lets the open of a pipe without a writer return at once, so that the fstat below
  // gets to reject it.
  const int fd = path ? open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1;
  if (fd < 0) return nullptr;
  struct stat st;
  FILE* f = nullptr;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (u64(st.st_size) <= OVERLAY_MANIFEST_MAX_BYTES)
      f = fdopen(fd, "rb");
    else
      loader_log("manifest %s holds %llu bytes, more than the %llu a manifest may hold -- left to the interpreter",
                 path, (unsigned long long)st.st_size, (unsigned long long)OVERLAY_MANIFEST_MAX_BYTES);
  }
  // Once fdopen succeeds the stream owns the descriptor and fclose will close it; on every other
  // path it is closed here.
  if (!f) close(fd);
  return f;
}

}  // namespace

// Needs eight digits in a row and stops at the first character that is not one. What follows the
// eighth is not looked at, and value stays untouched on failure.
int parse_hex8(const char* text, u32* value) {
  if (!text) return 0;
  u32 v = 0;
  for (int i = 0; i < 8; ++i) {
    const int d = psx_hex_digit(text[i]);
    if (d < 0) return 0;
    v = (v << 4) | u32(d);
  }
  if (value) *value = v;
  return 1;
}

// Returns an array that the caller must free, or null. The outputs are written only on success,
// and each may be null.
ManifestFunction* parse_manifest(const char* path, int* count, u64* pair_id, int* pair_present, int* provenance_kind,
                                 u32* segment_base) {
  FILE* f = open_regular(path);
  if (!f) return nullptr;
  ParseState st;
  char line[kLineKeep + 1];
  size_t len = 0;
  bool too_long = false, bad_byte = false;
  long before_cr = -1;  // characters before the first CR, -1 while none seen
  auto end_line = [&] {
    line[len] = '\0';
    const long head = before_cr >= 0 ? before_cr : long(len);
    if (too_long || bad_byte || head > kLineMaxBeforeCr) {
      st.bad = true;
    } else {
      note_provenance(st, line, len);
      parse_record(st, line);
    }
    len = 0;
    too_long = bad_byte = false;
    before_cr = -1;
  };
  // Tells an unfinished last line, which must still be parsed, from a file that ended right after
  // a newline.
  bool pending = false;
  for (int c; (c = std::getc(f)) != EOF;) {
    if (c == '\n') {
      end_line();
      pending = false;
      continue;
    }
    pending = true;
    if (too_long) continue;
    if (len == size_t(kLineKeep)) {
      too_long = true;
      continue;
    }
    // A NUL would end the string early and hide the rest of the line from the parser, so it spoils
    // the line instead.
    if (c == 0 || c >= 0x80) bad_byte = true;
    if (c == '\r' && before_cr < 0) before_cr = long(len);
    line[len++] = char(c);
  }
  if (pending) end_line();
  std::fclose(f);

  // The count is tested before the last function is indexed, since a manifest without F records
  // has no array at all.
  bool ok = !st.bad && st.count > 0 && man_structurally_valid(&st.fns[st.count - 1]);
  for (int i = 0; ok && i < st.count; ++i) ok = entry_in_own_ranges(st.fns[i]);
  if (ok) ok = physical_entries_unique(st.fns, st.count);
  if (!ok) {
    std::free(st.fns);
    return nullptr;
  }
  if (count) *count = st.count;
  if (pair_id) *pair_id = st.pair;
  if (pair_present) *pair_present = st.seen_p ? 1 : 0;
  if (provenance_kind) *provenance_kind = st.provenance;
  if (segment_base) *segment_base = st.segment;
  return st.fns;
}

int man_structurally_valid(const ManifestFunction* fn) {
  if (!fn || fn->valid != 1 || fn->range_count < 1 || fn->range_count > OVERLAY_MAX_RANGES) return 0;
  const u32 seg = fn->entry & 0xE0000000u;
  if (seg != OVERLAY_SEG_KUSEG && seg != OVERLAY_SEG_KSEG0 && seg != OVERLAY_SEG_KSEG1) return 0;
  const u32 e = phys(fn->entry);
  if (e >= OVERLAY_PHYS_LIMIT || (e & 3)) return 0;
  bool entry_inside = false;
  for (int i = 0; i < fn->range_count; ++i) {
    const u32 s = fn->range_start[i], n = fn->range_len[i];
    // Ranges must be written as KSEG0 addresses of whole words in the first 8 MiB, whichever
    // segment the entry uses.
    if (s < 0x80000000u || s > 0x807FFFFCu || (s & 3)) return 0;
    if (n < 4 || (n & 3) || u64(phys(s)) + n > OVERLAY_PHYS_LIMIT) return 0;
    for (int j = 0; j < i; ++j) {
      const u32 t = phys(fn->range_start[j]);
      // Ranges may touch but not overlap: 0x1000 with length 0x10 goes with one at 0x1010, but not
      // with one at 0x100C.
      if (phys(s) < t + fn->range_len[j] && t < phys(s) + n) return 0;
    }
    // The whole first instruction must fit, hence the minus 4.
    if (phys(s) <= e && e <= phys(s) + n - 4) entry_inside = true;
  }
  return entry_inside ? 1 : 0;
}

// The start is folded into RAM first, but the length may not wrap round the end. With 2 MiB of
// RAM, 8 bytes from 0x1FFFFC are refused.
int overlay_range_in_ram(u32 physical, u32 length) {
  return u64(physical & g_psx_ram_mask) + length <= g_psx_ram_size ? 1 : 0;
}

void overlay_watch_ranges(const u32* starts, const u32* lengths, int count) {
  for (int r = 0; r < count && r < OVERLAY_MAX_RANGES; ++r) {
    const u32 p = phys(starts[r]);
    if (overlay_range_in_ram(p, lengths[r])) overlay_watch_set_range(p, lengths[r]);
  }
}

// One CRC runs on through all ranges, so their order changes the result. A failure returns 0,
// which can also be a real CRC; only ok tells the two apart.
u32 overlay_ranges_crc(const u32* starts, const u32* lengths, int count, int* ok) {
  u32 crc = 0xFFFFFFFFu;
  const u8* ram = memory_get_ram_ptr();
  for (int i = 0; i < count; ++i) {
    const u32 p = phys(starts[i]);
    if (!overlay_range_in_ram(p, lengths[i])) {
      if (ok) *ok = 0;
      return 0;
    }
    crc = crc32_update(crc, ram + (p & g_psx_ram_mask), lengths[i]);
  }
  if (ok) *ok = 1;
  return ~crc;
}

// Checks that every branch in the ranges has its delay slot in the ranges too, so that the CRC
// over them covers both. All ranges are checked first, because the scan reads RAM.
int ranges_delay_slots_hashed(const u32* starts, const u32* lengths, int count) {
  if (count < 1 || count > OVERLAY_MAX_RANGES) return 0;
  for (int i = 0; i < count; ++i) {
    const u32 s = phys(starts[i]), n = lengths[i];
    if ((s & 3) || n < 4 || (n & 3) || u64(s) + n > OVERLAY_PHYS_LIMIT || !overlay_range_in_ram(s, n)) return 0;
  }
  auto slot_inside = [&](u32 slot) {
    if (slot >= OVERLAY_PHYS_LIMIT) return false;
    for (int j = 0; j < count; ++j) {
      const u32 s = phys(starts[j]);
      if (s <= slot && slot <= s + lengths[j] - 4) return true;
    }
    return false;
  };
  for (int i = 0; i < count; ++i) {
    const u32 s = phys(starts[i]);
    for (u32 a = s; a < s + lengths[i]; a += 4) {
      const int kind = branch_kind(ram_word(a));
      if (kind == 2) return 0;
      if (kind == 0) continue;
      // The slot may lie in another range: a branch at 0x1FFC ending one range needs a range that
      // holds 0x2000. Testing this first keeps the read within checked ranges, and a branch in a
      // slot is refused.
      if (!slot_inside(a + 4) || branch_kind(ram_word(a + 4)) != 0) return 0;
    }
  }
  return 1;
}
