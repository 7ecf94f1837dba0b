// Overlay capture store: code the game loads into RAM at run time, captured
// with the interpreter's execution bitmaps before CD-ROM DMA overwrites it,
// written crash-safely to a JSON store and its content-addressed copies.
#pragma once

#include <cstddef>

#include "core/psx_types.h"

// One capture's own input, so that writing can run off the emulation thread.
struct OverlaySnapshot {
  u8* ram = nullptr;               // active RAM size
  u32* dispatch_pc = nullptr;      // PSX_DIRTY_WORD_BITMAP_WORDS
  u32* dispatch_seg = nullptr;     // 3 planes of PSX_DIRTY_WORD_BITMAP_WORDS
  u32* exec_pc = nullptr;          // PSX_DIRTY_WORD_BITMAP_WORDS
  u32* pages = nullptr;            // W words; bit p = page p captured
  u32 ram_size = 0;
  u32 word_count = 0;              // W
  u64 result_hash = 0;             // 0 = not written or failed
  u64 sequence = 0;
  u64 next_retry_frame = 0;
  u32 retry_count = 0;
};

// Preserve jobs waiting for the writer thread at most; a preserve that finds
// the queue full is written synchronously instead, so a failing disk cannot
// grow memory by one RAM copy per transfer.
constexpr u32 OVERLAY_PRESERVE_QUEUE_CAPACITY = 8;
constexpr u32 OVERLAY_CAPTURE_MAX_ENTRIES = 4096;
constexpr size_t OVERLAY_CAPTURE_PATH_MAX = 768;

extern "C" {
PSX_EXPORT int overlay_capture_set_path(const char* path);
// Exported configuration entries for tools and hosts that name a folder (the
// start-up path uses overlay_capture_set_path): the store becomes
// dir/overlay_captures.json ("." for null). 1 when the preserve writer runs;
// 0 when it does not or the joined path is too long to keep whole (the store
// path is then left as it was).
PSX_EXPORT int overlay_capture_set_out_dir(const char* dir);
// The same operation under its older name.
PSX_EXPORT int overlay_capture_init(const char* dir);
PSX_EXPORT void overlay_capture_set_enabled(int on);
// History: enable flag, immutable copy folder (null/empty = none), game name.
// Set the store path first: the addendum lives beside the store.
PSX_EXPORT void overlay_capture_configure_history(int enable, const char* immutable_dir, const char* game);
PSX_EXPORT u32 overlay_capture_game_started(void);
PSX_EXPORT int overlay_capture_count(void);
PSX_EXPORT u32 overlay_capture_get_region_crc(u32 start, u32 size);
PSX_EXPORT u64 overlay_capture_last_hash(void);
}

// Page list over [first, end) of RAM: pages whose exec-pc bits are not all
// zero, widened by one page each side when asked.
void capture_executed_pages(u32 first, u32 end, bool widen, const u32* exec_pc, u32 ram_size,
                            u32* pages, u32 word_count);
OverlaySnapshot* capture_snapshot_create(u32 first, u32 end);
void capture_snapshot_free(OverlaySnapshot* snap);
u64 write_and_commit_snapshot(const OverlaySnapshot& snap, const char* reason, u64 sequence);
u64 overlay_capture_write_current(u32 first, u32 end, bool widen, const char* reason);
bool preserve_writer_start();
