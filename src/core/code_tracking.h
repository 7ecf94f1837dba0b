// Code-write tracking and kernel bless. Compiled code is only right while the
// RAM it was compiled from is unchanged: the bus reports every RAM store here,
// and the dispatcher and the dynamic-code layer ask here before running a
// compiled function (is the page dirty, does the game's text still match, may a
// RAM-resident kernel function run compiled).
#pragma once
#include "core/bios_backend.h"
#include "core/psx_types.h"

// Bitmaps cover 8 MiB in 4 KiB pages: bit (page & 31) of word (page >> 5).
constexpr u32 PSX_CODE_PAGE_SHIFT = 12;
constexpr u32 PSX_CODE_PAGE_COUNT = 2048;
constexpr u32 PSX_CODE_BITMAP_WORDS = 64;
// Most kernel bodies a backend may have for bless to be used at all.
constexpr u32 PSX_KERNEL_BLESS_MAX_BODIES = 4096;
// Bytes compared from the checked address when a modified text page is checked.
constexpr u32 PSX_TEXT_CHECK_BYTES = 256;

extern "C" {

// Eight u64 in this order (read by the debug server).
struct PsxKernelBlessStats {
  u64 body_count;
  u64 bodies_blessed;
  u64 bodies_diverged;
  u64 blessed_dispatches;
  u64 checks;
  u64 verdict_resets;
  u64 patch_range_count;
  u64 patch_ranges_skipped;
};

// A guest address range handed to the text checks.
struct PsxTextRange {
  u32 address;
  u32 length;
};

// Incremented whenever the executable-write bitmap may have changed.
extern __attribute__((visibility("default"))) u32 g_dirty_ram_code_gen;

// ---- Executable-write bitmap ---------------------------------------------
PSX_EXPORT void dirty_ram_mark_executable_range(u32 address, u32 len);
PSX_EXPORT void dirty_ram_clear_image_baseline(void);
PSX_EXPORT int dirty_ram_is_dirty(u32 address);
PSX_EXPORT u32 dirty_ram_get_bitmap(void);
PSX_EXPORT u32 dirty_ram_get_bitmap_word(u32 i);
PSX_EXPORT u32 dirty_ram_get_bitmap_word_count(void);
PSX_EXPORT void dirty_ram_set_bitmap_words(const u32* words, u32 n);
PSX_EXPORT void dirty_ram_reset_for_boot(void);

// ---- Store hooks (the raw RAM store calls them in this order) -----------
// The watchers a RAM store may have to tell, one bit each. While the word is
// 0 every parity, card, text and overlay note would do nothing, so the bus
// skips them; a bit is set when its watcher starts and may stay set after it ends
// (a stale bit only costs the notes' own tests).
extern __attribute__((visibility("default"))) u32 g_ram_store_watch;
constexpr u32 PSX_STORE_WATCH_TEXT = 1;      // a text image is registered
constexpr u32 PSX_STORE_WATCH_OVERLAY = 2;   // a page is under overlay watch
constexpr u32 PSX_STORE_WATCH_EXECUTED = 4;  // interpreted code ran in a page
constexpr u32 PSX_STORE_WATCH_CARD = 8;      // the card-data write watch is armed
constexpr u32 PSX_STORE_WATCH_PARITY = 16;   // a parity-trace watch word is armed
PSX_EXPORT void dirty_ram_mark_kernel_write(u32 physical);
// Size 4 compares the four bytes of value; sizes 1 and 2 (half-word and byte
// stores) compare the whole value passed to the store with the zero-extended
// image half-word or byte, so stray upper bits also mark the page.
PSX_EXPORT void text_guard_note_write(u32 physical, u32 value, u32 size);
PSX_EXPORT void overlay_watch_note_write(u32 physical, u32 size);

// ---- Text image guard -------------------------------------------------------
// The caller keeps bytes alive; dirty_ram_text_bless writes into it.
PSX_EXPORT void dirty_ram_register_text_image(u32 address, u8* bytes, u32 size);
PSX_EXPORT int dirty_ram_text_image_registered(void);
PSX_EXPORT int dirty_ram_text_native_ok(u32 physical);
PSX_EXPORT int dirty_ram_text_native_ok_ranges(const PsxTextRange* ranges, u32 count);
PSX_EXPORT int dirty_ram_text_native_ok_ranges_from(const PsxTextRange* ranges, u32 count);
PSX_EXPORT void dirty_ram_text_exact_mismatch_stats(u64* count, u32* info5);
PSX_EXPORT int dirty_ram_text_bless(u32 address, const u8* bytes, u32 len);
PSX_EXPORT u64 dirty_ram_text_native_blocked(void);
PSX_EXPORT u32 dirty_ram_text_diverged_pages(void);
PSX_EXPORT u32 dirty_ram_text_modified_bitmap_word(u32 i);
PSX_EXPORT u32 dirty_ram_text_diverged_bitmap_word(u32 i);
PSX_EXPORT void dirty_ram_text_guard_resync_after_restore(void);

// ---- Overlay watch ------------------------------------------------------------
PSX_EXPORT void overlay_watch_set_range(u32 address, u32 len);
PSX_EXPORT void overlay_watch_clear_range(u32 address, u32 len);
PSX_EXPORT u32 overlay_watch_pagegen_sum(u32 address, u32 len);
PSX_EXPORT void overlay_watch_invalidate_after_ram_restore(void);

// ---- Kernel bless -------------------------------------------------------------
PSX_EXPORT int psx_kernel_bless_dispatchable(u32 physical);
PSX_EXPORT void psx_kernel_bless_note_range(u32 address, u32 len);
PSX_EXPORT void psx_kernel_bless_stats(PsxKernelBlessStats* out);
PSX_EXPORT void psx_kernel_bless_resync_after_restore(void);
PSX_EXPORT void psx_kernel_bless_reset_for_boot(void);
PSX_EXPORT int psx_kernel_patch_range_ends_at(u32 physical);
PSX_EXPORT int psx_kernel_patch_ends_at(const PsxBiosPatchRange* ranges, u32 count, u32 address);
// 1 when RAM [start, end) differs from its ROM copy outside the patch ranges.
PSX_EXPORT int psx_kernel_patch_cmp(const PsxBiosPatchRange* ranges, u32 count, const u8* ram, const u8* rom,
                                    u32 kernel_ram_start, u32 rom_offset, u32 start, u32 end, u64* skipped);

}  // extern "C"

static_assert(sizeof(PsxKernelBlessStats) == 64);
static_assert(sizeof(PsxTextRange) == 8);
