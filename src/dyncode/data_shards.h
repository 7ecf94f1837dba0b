// Data shards: memoised guest functions. Compiled code brackets a chosen
// function with psx_datashard_enter and psx_datashard_ret. The first call
// with a key and a0-a3 is recorded (bytes read before written, bytes
// written, result registers, cycles); a later call with the same key and
// arguments whose recorded inputs still equal live memory is not run: its
// outputs, registers and cycles are applied instead. Device I/O, DMA, a
// thread switch, a stale recursion or too many bytes poison a recording,
// which is then dropped. Every stored shard is also written to a ".dss" file.
// The recording hooks (g_ds_recording, ds_note_*) are declared in
// dyncode_hooks.h, ds_init in overlay_cache.h. Emulation thread only.
#pragma once
#include <cstddef>

#include "core/cpu_state.h"
#include "core/psx_types.h"

// Index space of guest bytes: RAM (physical AND the RAM mask) below
// DS_SCRATCH_INDEX, then the scratchpad (physical 0x1F800000 + offset).
constexpr u32 DS_SCRATCH_INDEX = 0x800000;
constexpr u32 DS_INDEX_SPACE = 0x800400;
constexpr u32 DS_PAGE_SHIFT = 12;
constexpr u32 DS_PAGE_COUNT = (DS_INDEX_SPACE + (1u << DS_PAGE_SHIFT) - 1) >> DS_PAGE_SHIFT;
constexpr int DS_BUCKET_COUNT = 64;
// Distinct bytes one recording may touch before it is poisoned.
constexpr u32 DS_BYTE_BUDGET = 0x400000;
// Replayed cycles are credited in steps of at most this many.
constexpr u32 DS_CREDIT_STEP = 2048;
// r1-r15, r24, r25, hi, lo.
constexpr int DS_RESULT_WORDS = 19;
constexpr int DS_FIRST_RANGE_CAPACITY = 64;
constexpr int DS_SHARD_DIR_SIZE = 1024;

// Poison reasons.
enum DsPoison : u32 {
  DS_POISON_MMIO,
  DS_POISON_DMA,
  DS_POISON_THREAD,
  DS_POISON_BUDGET,
  DS_POISON_STALE,
  DS_POISON_REASON_COUNT
};

struct DsRange {
  u32 address;  // index-space address
  u32 length;
};
static_assert(sizeof(DsRange) == 8);

// One stored shard, owned by its bucket for the life of the process.
struct DataShard {
  DataShard* next;
  u32 key;  // the function's entry pc
  u32 args[4];
  u32 input_crc;
  u32 input_range_count;
  u32 output_range_count;
  DsRange* input_ranges;
  u8* input_bytes;
  u32 input_byte_count;
  DsRange* output_ranges;
  u8* output_bytes;
  u32 output_byte_count;
  u32 results[DS_RESULT_WORDS];
  u64 cycles;
  u64 hits;
};
static_assert(sizeof(DataShard) == 176);
static_assert(offsetof(DataShard, key) == 8);
static_assert(offsetof(DataShard, args) == 12);
static_assert(offsetof(DataShard, input_crc) == 28);
static_assert(offsetof(DataShard, input_ranges) == 40);
static_assert(offsetof(DataShard, input_byte_count) == 56);
static_assert(offsetof(DataShard, output_ranges) == 64);
static_assert(offsetof(DataShard, output_byte_count) == 80);
static_assert(offsetof(DataShard, results) == 84);
static_assert(offsetof(DataShard, cycles) == 160);
static_assert(offsetof(DataShard, hits) == 168);

// ".dss" file: fixed header, then the ranges and bytes (see ds_file_bytes).
constexpr u32 DS_FILE_HEADER_SIZE = 124;
constexpr u32 DS_FILE_ARGS_OFFSET = 32;
constexpr u32 DS_FILE_RESULTS_OFFSET = 48;
static_assert(DS_FILE_RESULTS_OFFSET + 4 * DS_RESULT_WORDS == DS_FILE_HEADER_SIZE);

struct DsStats {
  u64 enters, replays, captures_armed, captures_ok, captures_poisoned, verify_fail, bytes_replayed, cyc_credited;
  u32 shards, last_key, last_poison_key;
  u32 poison[DS_POISON_REASON_COUNT];  // by DsPoison
};

// 1 when a shard was applied (pc = ra; skip the body), 0 to run the function.
PSX_EXPORT u32 psx_datashard_enter(CPUState* ctx, u32 key);
// Ends the recording when it belongs to this call (same context, sp and ra).
PSX_EXPORT void psx_datashard_ret(CPUState* ctx);
// An entry for generated code and native overlays: poisons the recording with
// reason mmio when they reach a device by a path the bus's read and write
// hooks do not see (those poison I/O addresses by themselves).
PSX_EXPORT void ds_note_mmio(void);
PSX_EXPORT void ds_set_enabled(u32 flag);
// The counters as JSON members without braces; the length, or 0 (and an
// empty text) when they do not fit in size - 1 characters.
PSX_EXPORT int ds_stats_json(char* buffer, int size);
PSX_EXPORT void ds_get_stats(DsStats* out);
// The newest shard of the key's bucket (follow next for the others).
PSX_EXPORT const DataShard* ds_bucket_head(u32 key);
// Forgets every shard, counter and recording and releases the buffers; the
// shard directory stays.
PSX_EXPORT void ds_reset(void);

