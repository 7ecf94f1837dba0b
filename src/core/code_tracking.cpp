// Code-write tracking and kernel bless: page bitmaps over guest RAM, the
// registered text image of the game with its guard, per-page generations of
// watched overlay pages, and per-body verdicts on the BIOS kernel copied into
// RAM. When in doubt every answer is the interpreting one.
#include "core/code_tracking.h"
#include "core/env_switch.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "core/memory.h"
#include "dyncode/dyncode_hooks.h"
#include "host/overlay_region_bounds.h"

// Bumped by the functions here that rewrite s_exec_bitmap, so a result cached under an older value
// is stale. A kernel store to a page already marked does not bump it.
u32 g_dirty_ram_code_gen = 1;
u32 g_ram_store_watch = 0;

namespace {

constexpr u32 kPageSize = 1u << PSX_CODE_PAGE_SHIFT;
constexpr u32 kKernelLowLimit = 0x10000;  // kernel stores below this count as code writes
constexpr u32 kShellWinLo = 0x30000;
constexpr u32 kShellWinHi = 0x5B000;
// One page of a per-word interpreter bitmap: 4096 / 4 bits = 32 words.
constexpr u32 kWordBitmapWordsPerPage = kPageSize / 4 / 32;

u32 s_exec_bitmap[PSX_CODE_BITMAP_WORDS];
// A hint that a page may differ from the image. Stores only ever set it, because one matching
// store proves nothing about the rest of the page; the byte comparisons decide.
u32 s_text_modified[PSX_CODE_BITMAP_WORDS];
// A sticky refusal: once a native check has failed in a page, dirty_ram_text_native_ok refuses the
// whole page without comparing again, until a bless, resync, new registration or boot reset clears
// the bit.
u32 s_text_diverged[PSX_CODE_BITMAP_WORDS];
u32 s_overlay_watch[PSX_CODE_BITMAP_WORDS];
// Stores bump this for watched pages only, while a RAM restore bumps it for all pages.
u32 s_page_gen[PSX_CODE_PAGE_COUNT];

// Registered text image: [s_text_start, s_text_end) physical, bytes owned by the caller.
u8* s_text_bytes = nullptr;
u32 s_text_start = 0;
u32 s_text_end = 0;
// Equals the number of bits set in s_text_diverged; change the two together.
u32 s_diverged_pages = 0;
u64 s_native_refused = 0;
u64 s_exact_mismatches = 0;
u32 s_last_mismatch[5];  // range address, range length, mismatching address, RAM byte, image byte

// Kernel bless.
s32 s_bless_enabled = -1;  // -1 not decided, 0 off, 1 on
// The window stays empty until decide_bless fills it in. RAM address a inside it corresponds to
// ROM offset s_kwin_rom_offset + (a - s_kwin_start).
u32 s_kwin_start = 0;
u32 s_kwin_size = 0;
u32 s_kwin_rom_offset = 0;
const PsxBiosPatchRange* s_patch_ranges = nullptr;
u32 s_patch_range_count = 0;
u8 s_verdict[PSX_KERNEL_BLESS_MAX_BODIES];  // 0 unknown, 1 blessed, 2 diverged
// Number of verdicts that are not unknown. It lets the store path skip the body scan when there is
// nothing to reset, so each change to s_verdict has to keep it in step.
u32 s_nonzero_verdicts = 0;
u64 s_blessed_dispatches = 0;
u64 s_checks = 0;
u64 s_diverged_verdicts = 0;
u64 s_verdict_resets = 0;
u64 s_patch_ranges_skipped = 0;

enum : u8 { kVerdictUnknown = 0, kVerdictBlessed = 1, kVerdictDiverged = 2 };

inline bool bit_get(const u32* bm, u32 page) { return (bm[page >> 5] >> (page & 31)) & 1u; }
inline void bit_set(u32* bm, u32 page) { bm[page >> 5] |= 1u << (page & 31); }
inline void bit_clear(u32* bm, u32 page) { bm[page >> 5] &= ~(1u << (page & 31)); }

// Switch readings, each decided once.
bool env_on_unless_zero(const char* name) {
  // Only the first character counts: unset, empty and "1" all mean on, while "0" and "01" mean
  // off.
  const char* v = std::getenv(name);
  return v == nullptr || v[0] != '0';
}
bool force_interp() {
  static const bool on = env_switch_on("PSX_FORCE_INTERP");
  return on;
}
bool shellwin_interp() {
  static const bool on = env_switch_on("PSX_SHELLWIN_INTERP");
  return on;
}
bool kernel_bless_allowed() {
  static const bool on = env_on_unless_zero("PSX_KERNEL_BLESS");
  return on;
}
bool kernel_patch_ranges_ignored() {
  static const bool ignored = [] {
    const char* v = std::getenv("PSX_KERNEL_PATCH_RANGES");
    return v != nullptr && v[0] == '0';
  }();
  return ignored;
}

inline u32 ram_size() { return g_psx_ram_size; }
inline const u8* ram() { return memory_get_ram_ptr(); }

bool text_registered() { return s_text_bytes != nullptr && s_text_end > s_text_start; }
// The length is compared with the space left, so phys + len cannot overflow. Past the end that
// subtraction wraps: with an end of 0x20000 and phys 0x20010 it gives 0xFFFFFFF0, and only the
// last test rejects the address.
bool inside_text(u32 phys, u32 len) { return phys >= s_text_start && len <= s_text_end - phys && phys < s_text_end; }

void reset_verdicts_counted() {
  if (s_nonzero_verdicts == 0) return;
  for (u32 i = 0; i < PSX_KERNEL_BLESS_MAX_BODIES; ++i) {
    if (s_verdict[i] != kVerdictUnknown) {
      s_verdict[i] = kVerdictUnknown;
      ++s_verdict_resets;
    }
  }
  s_nonzero_verdicts = 0;
}

// Counts only the step from unknown to known. Code that returns a verdict to unknown adjusts
// s_nonzero_verdicts itself.
void set_verdict(u32 i, u8 v) {
  if (s_verdict[i] == kVerdictUnknown && v != kVerdictUnknown) ++s_nonzero_verdicts;
  s_verdict[i] = v;
}

// Runs in full once per boot, at the first dispatch query; psx_kernel_bless_reset_for_boot makes
// it run again. A body table larger than s_verdict turns the feature off altogether.
void decide_bless() {
  if (s_bless_enabled >= 0) return;
  const bool allowed = kernel_bless_allowed() && psx_bios_kernel_body_count <= PSX_KERNEL_BLESS_MAX_BODIES;
  s_kwin_start = psx_bios_image.kernel_ram_start;
  s_kwin_size = psx_bios_image.kernel_ram_end > psx_bios_image.kernel_ram_start
                    ? psx_bios_image.kernel_ram_end - psx_bios_image.kernel_ram_start
                    : 0;
  s_kwin_rom_offset = psx_bios_image.kernel_rom_offset;
  // With the ranges ignored, patched bytes are compared with the ROM like the others, so a body
  // that was patched in RAM comes out as diverged.
  if (kernel_patch_ranges_ignored()) {
    s_patch_ranges = nullptr;
    s_patch_range_count = 0;
  } else {
    s_patch_ranges = psx_bios_kernel_patch_ranges;
    s_patch_range_count = psx_bios_kernel_patch_ranges ? psx_bios_kernel_patch_range_count : 0;
  }
  if (!allowed || s_kwin_size == 0) {
    s_bless_enabled = 0;
    return;
  }
  // The sum is taken in 64 bits so that a large offset cannot wrap and pass. The comparisons index
  // the ROM through this window, so a window that overruns it ends the program.
  if (static_cast<u64>(s_kwin_rom_offset) + s_kwin_size > PSX_BIOS_ROM_SIZE) {
    std::fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n",
                 s_kwin_rom_offset, s_kwin_size, PSX_BIOS_ROM_SIZE);
    std::exit(1);
  }
  s_bless_enabled = 1;
}

// One unsigned comparison covers both bounds: an address below the start wraps to a huge value and
// fails. A window of size 0 contains nothing.
inline bool in_kernel_window(u32 phys) { return phys - s_kwin_start < s_kwin_size; }

u32 body_count_tracked() {
  return psx_bios_kernel_body_count < PSX_KERNEL_BLESS_MAX_BODIES ? psx_bios_kernel_body_count
                                                                   : PSX_KERNEL_BLESS_MAX_BODIES;
}

// Recomputes the modified bit of every image page from RAM.
void text_guard_resync() {
  // Diverged bits are dropped too, so a page refused earlier is judged afresh against the RAM
  // contents of now.
  std::memset(s_text_modified, 0, sizeof s_text_modified);
  std::memset(s_text_diverged, 0, sizeof s_text_diverged);
  s_diverged_pages = 0;
  if (!text_registered()) return;
  const u32 end = s_text_end < ram_size() ? s_text_end : ram_size();
  for (u32 p = s_text_start; p < end;) {
    // The first and last pieces may be partial pages. An image at 0x10800-0x12400 is compared as
    // 0x10800-0x11000, 0x11000-0x12000 and 0x12000-0x12400.
    const u32 page_end = (p & ~(kPageSize - 1)) + kPageSize;
    const u32 stop = page_end < end ? page_end : end;
    if (std::memcmp(ram() + p, s_text_bytes + (p - s_text_start), stop - p) != 0) bit_set(s_text_modified, p >> PSX_CODE_PAGE_SHIFT);
    p = stop;
  }
}

// Pages [first, last] of a range clipped to RAM, or false when nothing is left.
bool clip_pages(u32 address, u32 len, u32* first, u32* last) {
  // The address must already be physical, as segment bits are not stripped here: 0x80010000 counts
  // as beyond RAM.
  if (len == 0 || address >= ram_size()) return false;
  // The end is inclusive, so 0x1000 with length 0x1000 ends at 0x1FFF and touches page 1 only. A
  // sum that wraps or passes the end of RAM is cut to the last RAM byte.
  u32 end = address + len - 1;
  if (end < address || end >= ram_size()) end = ram_size() - 1;
  *first = address >> PSX_CODE_PAGE_SHIFT;
  *last = end >> PSX_CODE_PAGE_SHIFT;
  return true;
}

int ranges_ok(const PsxTextRange* ranges, u32 count) {
  // These refusals are not counted in s_native_refused; the ones inside the loop are. A single
  // failing range refuses the whole set.
  if (count == 0 || ranges == nullptr || !text_registered() || force_interp()) return 0;
  for (u32 i = 0; i < count; ++i) {
    const u32 addr = ranges[i].address & 0x1FFFFFFF;
    const u32 len = ranges[i].length;
    if (len == 0 || !inside_text(addr, len)) {
      ++s_native_refused;
      return 0;
    }
    bool clean = true;
    for (u32 page = addr >> PSX_CODE_PAGE_SHIFT; page <= (addr + len - 1) >> PSX_CODE_PAGE_SHIFT; ++page) {
      // The first page is probed at the range's own address, since dirty_ram_is_dirty also tests
      // limits that may fall inside a page. For 0x10800 the probes are 0x10800, then 0x11000.
      const u32 probe = page << PSX_CODE_PAGE_SHIFT < addr ? addr : page << PSX_CODE_PAGE_SHIFT;
      if (bit_get(s_text_modified, page) || dirty_ram_is_dirty(probe)) {
        clean = false;
        break;
      }
    }
    // A clean range is accepted without reading RAM, so a bulk change that bypasses the store
    // hooks has to be followed by a resync. Otherwise the whole range is compared.
    if (clean) continue;
    const u8* r = ram() + addr;
    const u8* img = s_text_bytes + (addr - s_text_start);
    // Goes byte by byte to record the first difference. No diverged bit is set, so the same range
    // can pass later if RAM matches the image again.
    for (u32 j = 0; j < len; ++j) {
      if (r[j] != img[j]) {
        s_last_mismatch[0] = ranges[i].address;
        s_last_mismatch[1] = len;
        s_last_mismatch[2] = addr + j;
        s_last_mismatch[3] = r[j];
        s_last_mismatch[4] = img[j];
        ++s_exact_mismatches;
        ++s_native_refused;
        return 0;
      }
    }
  }
  return 1;
}

}  // namespace

// ---- Executable-write bitmap ---------------------------------------------

void dirty_ram_mark_executable_range(u32 address, u32 len) {
  u32 first, last;
  if (!clip_pages(address, len, &first, &last)) return;
  // Kernel verdicts were reached on the old bytes, so those affected must return to unknown along
  // with the marking.
  psx_kernel_bless_note_range(address, len);
  for (u32 p = first; p <= last; ++p) bit_set(s_exec_bitmap, p);
  ++g_dirty_ram_code_gen;
}

// Removes the marks from the span between the image start and the overlay floor, so that it can
// count as unmodified code again. Kernel pages below 0x10000 keep theirs.
void dirty_ram_clear_image_baseline(void) {
  if (g_overlay_region_floor <= kKernelLowLimit) return;
  const u32 lo = g_text_image_lo > kKernelLowLimit ? g_text_image_lo : kKernelLowLimit;
  const u32 hi = g_overlay_region_floor < ram_size() ? g_overlay_region_floor : ram_size();
  if (hi <= lo) return;
  for (u32 p = lo >> PSX_CODE_PAGE_SHIFT; p <= (hi - 1) >> PSX_CODE_PAGE_SHIFT; ++p) bit_clear(s_exec_bitmap, p);
  ++g_dirty_ram_code_gen;
}

int dirty_ram_is_dirty(u32 address) {
  u32 phys = address & 0x1FFFFFFF;
  // Folds the mirrors in the low 8 MB onto real RAM. With 2 MB of RAM, 0x80210000 becomes 0x210000
  // and then 0x10000.
  if ((phys & 0x1F800000) == 0) phys &= g_psx_ram_mask;
  if (phys >= ram_size()) return 0;
  // The kernel area is exempt from the forced answer and still follows the bitmap.
  if (phys >= kKernelLowLimit && force_interp()) return 1;
  if (phys >= kShellWinLo && phys < kShellWinHi && shellwin_interp()) return 1;
  // From the overlay floor upward, and in the gap between the kernel area and the image, the
  // answer is dirty whatever the bitmap says. The bitmap therefore matters only for the kernel and
  // image spans.
  if (phys >= g_overlay_region_floor) return 1;
  if (phys >= kKernelLowLimit && phys < g_text_image_lo) return 1;
  return bit_get(s_exec_bitmap, phys >> PSX_CODE_PAGE_SHIFT) ? 1 : 0;
}

u32 dirty_ram_get_bitmap(void) { return s_exec_bitmap[0]; }
u32 dirty_ram_get_bitmap_word(u32 i) { return i < PSX_CODE_BITMAP_WORDS ? s_exec_bitmap[i] : 0; }
// Rounds up to whole words: 2 MB is 512 pages and 16 words.
u32 dirty_ram_get_bitmap_word_count(void) { return ((ram_size() >> PSX_CODE_PAGE_SHIFT) + 31) >> 5; }

// Replaces the whole bitmap: a short array leaves the remaining pages unmarked, surplus words are
// ignored, and null just clears.
void dirty_ram_set_bitmap_words(const u32* words, u32 n) {
  std::memset(s_exec_bitmap, 0, sizeof s_exec_bitmap);
  const u32 wc = dirty_ram_get_bitmap_word_count();
  const u32 count = n < wc ? n : wc;
  if (words != nullptr) std::memcpy(s_exec_bitmap, words, count * sizeof(u32));
  ++g_dirty_ram_code_gen;
}

void dirty_ram_reset_for_boot(void) {
  // The text bit stays set because the image registration survives this reset; only the image's
  // page bits are cleared.
  g_ram_store_watch &= ~(PSX_STORE_WATCH_OVERLAY | PSX_STORE_WATCH_EXECUTED);
  std::memset(s_exec_bitmap, 0, sizeof s_exec_bitmap);
  std::memset(s_text_modified, 0, sizeof s_text_modified);
  std::memset(s_text_diverged, 0, sizeof s_text_diverged);
  std::memset(s_overlay_watch, 0, sizeof s_overlay_watch);
  std::memset(s_page_gen, 0, sizeof s_page_gen);
  s_diverged_pages = 0;
  std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
  std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
  std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
  std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
  ++g_dirty_ram_code_gen;
}

// ---- Store hooks ------------------------------------------------------------

void dirty_ram_mark_kernel_write(u32 physical) {
  if (physical >= kKernelLowLimit) return;
  const u32 page = physical >> PSX_CODE_PAGE_SHIFT;
  // The generation moves only when the page is newly marked, so repeated stores to one kernel page
  // do not keep invalidating cached results.
  if (!bit_get(s_exec_bitmap, page)) {
    bit_set(s_exec_bitmap, page);
    ++g_dirty_ram_code_gen;
  }
  if (s_bless_enabled != 1 || !in_kernel_window(physical) || s_nonzero_verdicts == 0) return;
  const u32 n = body_count_tracked();
  // The scan does not stop at the first hit, so overlapping bodies are all reset. Diverged
  // verdicts are reset as well: the store may have put the ROM bytes back.
  for (u32 i = 0; i < n; ++i) {
    const PsxBiosKernelBody& b = psx_bios_kernel_bodies[i];
    if (physical >= b.body_start && physical < b.body_end && s_verdict[i] != kVerdictUnknown) {
      s_verdict[i] = kVerdictUnknown;
      --s_nonzero_verdicts;
      ++s_verdict_resets;
    }
  }
}

void text_guard_note_write(u32 physical, u32 value, u32 size) {
  if (!text_registered() || size == 0 || size > 4 || !inside_text(physical, size)) return;
  const u8* img = s_text_bytes + (physical - s_text_start);
  bool differs;
  if (size == 4) {
    // Guest words are little-endian: image bytes 21 10 00 00 give 0x00001021.
    const u32 image_word = u32(img[0]) | u32(img[1]) << 8 | u32(img[2]) << 16 | u32(img[3]) << 24;
    differs = value != image_word;
  } else {
    // Narrow stores compare the whole value handed to the store, so stray
    // upper bits mark the page too (a later native check settles it).
    u32 image_value = img[0];
    if (size >= 2) image_value |= u32(img[1]) << 8;
    if (size == 3) image_value |= u32(img[2]) << 16;
    // For a byte store over image byte 0x34, a value of 0x34 leaves the page alone, while 0x1234
    // marks it.
    differs = value != image_value;
  }
  if (differs) bit_set(s_text_modified, physical >> PSX_CODE_PAGE_SHIFT);
}

void overlay_watch_note_write(u32 physical, u32 size) {
  if (physical >= ram_size()) return;
  const u32 page = physical >> PSX_CODE_PAGE_SHIFT;
  // The page bit stands for the page's entries in the per-word bitmaps. They are wiped together,
  // since the new bytes void what was recorded, and with the bit clear the next store skips the
  // wipe. Page 0x98 starts at word 0x98 * 32 = 4864.
  if (bit_get(g_dirty_ram_exec_page_bitmap, page)) {
    const u32 base = page * kWordBitmapWordsPerPage;
    std::memset(&g_dirty_ram_exec_pc_bitmap[base], 0, kWordBitmapWordsPerPage * sizeof(u32));
    std::memset(&g_dirty_ram_dispatch_pc_bitmap[base], 0, kWordBitmapWordsPerPage * sizeof(u32));
    for (u32 plane = 0; plane < PSX_DIRTY_SEG_PLANES; ++plane) {
      std::memset(&g_dirty_ram_dispatch_seg_bitmap[plane][base], 0, kWordBitmapWordsPerPage * sizeof(u32));
    }
    bit_clear(g_dirty_ram_exec_page_bitmap, page);
  }
  if (bit_get(s_overlay_watch, page)) {
    // The generation rises before the loader is called, so a sum taken from within those calls
    // already shows the store.
    ++s_page_gen[page];
    overlay_loader_note_code_write();
    overlay_loader_active_write_check(physical, size);
  }
}

// ---- Text image guard ---------------------------------------------------------

void dirty_ram_register_text_image(u32 address, u8* bytes, u32 size) {
  // A rejected call leaves the previous registration in place. The caller's buffer must stay alive
  // and writable, because dirty_ram_text_bless copies into it.
  if (bytes == nullptr || size == 0 || address >= ram_size()) return;
  const u32 room = ram_size() - address;
  s_text_bytes = bytes;
  g_ram_store_watch |= PSX_STORE_WATCH_TEXT;
  s_text_start = address;
  s_text_end = address + (size < room ? size : room);
  // The page bits start clear with no look at RAM, so RAM must hold these bytes at this point or a
  // resync must follow.
  std::memset(s_text_modified, 0, sizeof s_text_modified);
  std::memset(s_text_diverged, 0, sizeof s_text_diverged);
  s_diverged_pages = 0;
  s_native_refused = 0;
  s_exact_mismatches = 0;
  std::memset(s_last_mismatch, 0, sizeof s_last_mismatch);
}

int dirty_ram_text_image_registered(void) { return text_registered() ? 1 : 0; }

// Decides for one entry address. Outside the image only the dirty state counts; inside it, a
// suspicious page leads to a comparison of the bytes at the entry.
int dirty_ram_text_native_ok(u32 physical) {
  if (physical > 0xFFFF && force_interp()) return 0;
  if (!text_registered() || !inside_text(physical, 1)) return dirty_ram_is_dirty(physical) ? 0 : 1;
  const u32 page = physical >> PSX_CODE_PAGE_SHIFT;
  if (bit_get(s_text_diverged, page)) {
    ++s_native_refused;
    return 0;
  }
  if (!bit_get(s_text_modified, page) && !dirty_ram_is_dirty(physical)) return 1;
  const u32 left = s_text_end - physical;
  // Compares at most PSX_TEXT_CHECK_BYTES, cut off at the image end. A match leaves the modified
  // bit set, so the next call compares again; a mismatch bars the whole page, including entries
  // whose own bytes still match.
  const u32 n = left < PSX_TEXT_CHECK_BYTES ? left : PSX_TEXT_CHECK_BYTES;
  if (std::memcmp(ram() + physical, s_text_bytes + (physical - s_text_start), n) == 0) return 1;
  bit_set(s_text_diverged, page);
  ++s_diverged_pages;
  ++s_native_refused;
  return 0;
}

int dirty_ram_text_native_ok_ranges(const PsxTextRange* ranges, u32 count) { return ranges_ok(ranges, count); }
int dirty_ram_text_native_ok_ranges_from(const PsxTextRange* ranges, u32 count) { return ranges_ok(ranges, count); }

void dirty_ram_text_exact_mismatch_stats(u64* count, u32* info5) {
  if (count) *count = s_exact_mismatches;
  if (info5) std::memcpy(info5, s_last_mismatch, sizeof s_last_mismatch);
}

// Makes the given bytes the new reference by copying them over the image, and returns 1 only if
// that changed it. Modified bits stay set, so later checks still compare RAM with the new
// reference.
int dirty_ram_text_bless(u32 address, const u8* bytes, u32 len) {
  if (!text_registered() || bytes == nullptr || len == 0) return 0;
  const u32 phys = address & 0x1FFFFFFF;
  const u64 end64 = static_cast<u64>(phys) + len;
  // Only the overlap with the image is used. For an image at 0x10000 and 0x2000 bytes given for
  // 0xF000, lo is 0x10000, hi is 0x11000 and the source starts at bytes + 0x1000.
  const u32 lo = phys > s_text_start ? phys : s_text_start;
  const u32 hi = end64 < s_text_end ? static_cast<u32>(end64) : s_text_end;
  if (hi <= lo) return 0;
  u8* img = s_text_bytes + (lo - s_text_start);
  const u8* src = bytes + (lo - phys);
  if (std::memcmp(img, src, hi - lo) == 0) return 0;
  std::memcpy(img, src, hi - lo);
  for (u32 p = lo >> PSX_CODE_PAGE_SHIFT; p <= (hi - 1) >> PSX_CODE_PAGE_SHIFT; ++p) {
    if (bit_get(s_text_diverged, p)) {
      bit_clear(s_text_diverged, p);
      if (s_diverged_pages) --s_diverged_pages;
    }
  }
  return 1;
}

u64 dirty_ram_text_native_blocked(void) { return s_native_refused; }
u32 dirty_ram_text_diverged_pages(void) { return s_diverged_pages; }
u32 dirty_ram_text_modified_bitmap_word(u32 i) { return i < PSX_CODE_BITMAP_WORDS ? s_text_modified[i] : 0; }
u32 dirty_ram_text_diverged_bitmap_word(u32 i) { return i < PSX_CODE_BITMAP_WORDS ? s_text_diverged[i] : 0; }
void dirty_ram_text_guard_resync_after_restore(void) { text_guard_resync(); }

// ---- Overlay watch --------------------------------------------------------------

void overlay_watch_set_range(u32 address, u32 len) {
  u32 first, last;
  if (!clip_pages(address, len, &first, &last)) return;
  g_ram_store_watch |= PSX_STORE_WATCH_OVERLAY;
  for (u32 p = first; p <= last; ++p) bit_set(s_overlay_watch, p);
}

void overlay_watch_clear_range(u32 address, u32 len) {
  u32 first, last;
  if (!clip_pages(address, len, &first, &last)) return;
  // The overlay bit in g_ram_store_watch stays set, as other ranges may still be watched.
  for (u32 p = first; p <= last; ++p) bit_clear(s_overlay_watch, p);
}

// Compare the sum with one taken earlier to learn whether the range may have changed. Between
// boots generations only count up, so changes in two pages cannot cancel out: 3 + 5 becomes 9
// after one watched store. Stores elsewhere in the same pages count too.
u32 overlay_watch_pagegen_sum(u32 address, u32 len) {
  u32 first, last;
  if (!clip_pages(address, len, &first, &last)) return 0;
  u32 sum = 0;
  for (u32 p = first; p <= last; ++p) sum += s_page_gen[p];
  return sum;
}

void overlay_watch_invalidate_after_ram_restore(void) {
  // A restore replaces RAM without passing through the store hooks, so all pages are treated as
  // changed. The loader revalidates last, once generations, text bits and verdicts are up to date.
  for (u32& g : s_page_gen) ++g;
  overlay_loader_note_code_write();
  text_guard_resync();
  std::memset(s_verdict, 0, sizeof s_verdict);
  s_nonzero_verdicts = 0;
  overlay_loader_resync_validation_after_restore();
}

// ---- Kernel bless ---------------------------------------------------------------

int psx_kernel_patch_ends_at(const PsxBiosPatchRange* ranges, u32 count, u32 address) {
  if (ranges == nullptr) return 0;
  for (u32 i = 0; i < count; ++i) {
    if (ranges[i].end == address) return 1;
  }
  return 0;
}

int psx_kernel_patch_range_ends_at(u32 physical) {
  // Does not trigger the decision itself, so the answer is 0 until the first dispatch query of a
  // boot.
  if (s_bless_enabled < 0) return 0;
  return psx_kernel_patch_ends_at(s_patch_ranges, s_patch_range_count, physical);
}

// Returns 1 if RAM differs from the ROM copy in [start, end) outside the patch ranges. The ranges
// must be sorted by address, as the walk stops at the first one starting past the end. For
// 0x500-0x600 with a patch at 0x520-0x530 it compares 0x500-0x520 and 0x530-0x600.
int psx_kernel_patch_cmp(const PsxBiosPatchRange* ranges, u32 count, const u8* ram_bytes, const u8* rom,
                         u32 kernel_ram_start, u32 rom_offset, u32 start, u32 end, u64* skipped) {
  if (end <= start) return 0;
  auto differs = [&](u32 from, u32 to) {
    // RAM is indexed by physical address, ROM by distance from the kernel start: with start 0x500
    // and ROM offset 0x10000, address 0x520 is read at ROM offset 0x10020.
    return std::memcmp(ram_bytes + from, rom + rom_offset + (from - kernel_ram_start), to - from) != 0;
  };
  u32 c = start;
  for (u32 i = 0; ranges != nullptr && i < count && c < end; ++i) {
    const PsxBiosPatchRange& r = ranges[i];
    if (r.end <= c) continue;
    if (r.start >= end) break;
    if (r.start > c && differs(c, r.start)) return 1;
    c = r.end < end ? r.end : end;
    if (skipped) ++*skipped;
  }
  if (c < end && differs(c, end)) return 1;
  return 0;
}

// Says whether native code may run for a kernel entry. The first query compares the body with the
// ROM and stores the verdict; later ones reuse it until a store, a marked range or a restore
// resets it.
int psx_kernel_bless_dispatchable(u32 physical) {
  decide_bless();
  if (s_bless_enabled != 1 || !in_kernel_window(physical)) return 0;
  const u32 n = body_count_tracked();
  const PsxBiosKernelBody* bodies = psx_bios_kernel_bodies;
  if (bodies == nullptr || n == 0) return 0;
  u32 lo = 0, hi = n;
  // Finds the first entry not below the address, so the table must be sorted by entry. With
  // entries 0x500, 0x600 and 0x700, address 0x604 ends at index 2 and is refused: only an exact
  // entry qualifies.
  while (lo < hi) {
    const u32 mid = lo + (hi - lo) / 2;
    if (bodies[mid].entry < physical) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo >= n || bodies[lo].entry != physical) return 0;
  const u32 i = lo;
  if (s_verdict[i] == kVerdictDiverged) return 0;
  if (s_verdict[i] == kVerdictUnknown) {
    ++s_checks;
    const PsxBiosKernelBody& b = bodies[i];
    // A body reaching past RAM or the kernel's ROM copy cannot be compared: treat it as changed.
    const bool in_range = b.body_end >= b.body_start && b.body_end <= ram_size() && b.body_start >= s_kwin_start &&
                          static_cast<u64>(s_kwin_rom_offset) + (b.body_end - s_kwin_start) <= PSX_BIOS_ROM_SIZE;
    if (!in_range || psx_kernel_patch_cmp(s_patch_ranges, s_patch_range_count, ram(), memory_get_bios_ptr(),
                                          s_kwin_start, s_kwin_rom_offset, b.body_start, b.body_end,
                                          &s_patch_ranges_skipped)) {
      set_verdict(i, kVerdictDiverged);
      ++s_diverged_verdicts;
      return 0;
    }
    set_verdict(i, kVerdictBlessed);
  }
  ++s_blessed_dispatches;
  return 1;
}

void psx_kernel_bless_note_range(u32 address, u32 len) {
  if (s_bless_enabled != 1 || len == 0) return;
  const u32 n = psx_bios_kernel_body_count;
  if (n < 1 || n > PSX_KERNEL_BLESS_MAX_BODIES) return;
  const u64 end = static_cast<u64>(address) + len;
  // Both ranges are half-open, so one that ends exactly at the window start does not touch it. Any
  // overlap resets all verdicts, not just those of the bodies hit.
  if (end <= s_kwin_start || address >= static_cast<u64>(s_kwin_start) + s_kwin_size) return;
  reset_verdicts_counted();
}

void psx_kernel_bless_stats(PsxKernelBlessStats* out) {
  if (out == nullptr) return;
  const u32 n = body_count_tracked();
  u64 blessed = 0, diverged = 0;
  // Counted afresh from the verdicts. Bodies not yet checked appear in neither figure, so the two
  // may add up to less than body_count.
  for (u32 i = 0; i < n; ++i) {
    if (s_verdict[i] == kVerdictBlessed) ++blessed;
    if (s_verdict[i] == kVerdictDiverged) ++diverged;
  }
  out->body_count = psx_bios_kernel_body_count;
  out->bodies_blessed = blessed;
  out->bodies_diverged = diverged;
  out->blessed_dispatches = s_blessed_dispatches;
  out->checks = s_checks;
  out->verdict_resets = s_verdict_resets;
  out->patch_range_count = s_patch_range_count;
  out->patch_ranges_skipped = s_patch_ranges_skipped;
}

void psx_kernel_bless_resync_after_restore(void) {
  // Verdicts are dropped without adding to s_verdict_resets; the enable decision and the window
  // stay.
  std::memset(s_verdict, 0, sizeof s_verdict);
  s_nonzero_verdicts = 0;
}

void psx_kernel_bless_reset_for_boot(void) {
  // The next dispatch query reads the BIOS description again. The environment switches keep their
  // first reading, and the statistics counters run on across boots.
  s_bless_enabled = -1;
  s_patch_ranges = nullptr;
  s_patch_range_count = 0;
  s_kwin_start = s_kwin_size = s_kwin_rom_offset = 0;
  std::memset(s_verdict, 0, sizeof s_verdict);
  s_nonzero_verdicts = 0;
}
