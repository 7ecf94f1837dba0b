// The save-state blob: one self-contained image of the whole machine, shared
// by slot files, the game-start capture, rewind, the self-check and digests.
// A 36-byte header, then sections (id, encoding, length, payload), the large
// ones zlib-compressed unless the writer is raw. Loading checks the header,
// walks and bounds every section before anything is applied, then applies.
//
// boot_state_blob.cpp      writer, sink, buffer and file saves
// boot_state_check.cpp     header check and its reasons
// boot_state_load.cpp      two-pass loader and the file load
// boot_state_vram_mirror.cpp  VRAM mirror of raw saves (dirty rows)
// boot_state_capture.cpp   one-shot capture at game start
#pragma once
#include <cstddef>
#include <cstdio>

#include "core/bios_module.h"
#include "core/cpu_state.h"
#include "core/psx_types.h"

// Header words.
constexpr u32 BOOT_STATE_MAGIC = 0x50535842;  // "BXSP"
constexpr u32 BOOT_STATE_VERSION = 9;
constexpr u32 BOOT_STATE_VERSION_MIN = 7;
// The code generator build the compiled game code came from: a blob taken
// with other code would resume into functions that no longer match.
constexpr u32 BOOT_STATE_CODEGEN_HASH = PSX_BIOS_MODULE_CODEGEN_HASH;
constexpr u32 BOOT_STATE_CODEGEN_VERSION = 18;
// The runtime ABI word native overlays carry in their callback table.
constexpr u32 BOOT_STATE_ABI_TAG = 0x0002001E;
// Folded into the layout cookie while 8 MiB of guest RAM is active.
constexpr u32 BOOT_STATE_RAM_8MB_COOKIE = 0x384D4252;

// Sizes.
constexpr u32 BOOT_STATE_HEADER_BYTES = 36;
constexpr u32 BOOT_STATE_SECTION_HEADER_BYTES = 16;
constexpr u64 BOOT_STATE_MAX_BYTES = 0x4000000;  // a whole blob, and any one payload
constexpr u32 BOOT_STATE_MAX_SECTIONS = 256;
constexpr u32 BOOT_STATE_CPU_WORDS = 131;
constexpr u32 BOOT_STATE_CPU_BYTES = 4 * BOOT_STATE_CPU_WORDS;
constexpr u32 BOOT_STATE_TIMER_BYTES = 48;
constexpr u32 BOOT_STATE_VRAM_WIDTH = 1024;
constexpr u32 BOOT_STATE_VRAM_HEIGHT = 512;
constexpr u32 BOOT_STATE_VRAM_ROW_BYTES = 2 * BOOT_STATE_VRAM_WIDTH;
constexpr u32 BOOT_STATE_VRAM_BYTES = BOOT_STATE_VRAM_ROW_BYTES * BOOT_STATE_VRAM_HEIGHT;
constexpr u32 BOOT_STATE_ICACHE_BYTES = 4096;
// Sections below this many bytes are stored raw even by a compressing writer.
constexpr u64 BOOT_STATE_COMPRESS_MIN = 256;
// First buffers of the in-memory saves, and the first size a growing buffer takes.
constexpr u64 BOOT_STATE_BUFFER_FIRST = 0x200000;
constexpr u64 BOOT_STATE_BUFFER_RAW_FIRST = 0xC00000;
constexpr u64 BOOT_STATE_BUFFER_GROW_FIRST = 0x40000;
// Longest capture path kept (the terminator not counted).
constexpr size_t BOOT_STATE_CAPTURE_PATH_MAX = 511;

// Section ids, in the order the writer emits them (17 only with mod memory).
enum : u32 {
  BOOT_STATE_SEC_CPU = 1,
  BOOT_STATE_SEC_RAM = 2,
  BOOT_STATE_SEC_SCRATCHPAD = 3,
  BOOT_STATE_SEC_MOD_MEMORY = 17,
  BOOT_STATE_SEC_INTERRUPTS = 4,
  BOOT_STATE_SEC_TIMERS = 5,
  BOOT_STATE_SEC_CYCLES = 6,
  BOOT_STATE_SEC_GPU = 7,
  BOOT_STATE_SEC_VRAM = 8,
  BOOT_STATE_SEC_SPU = 9,
  BOOT_STATE_SEC_SPU_RAM = 10,
  BOOT_STATE_SEC_CDROM = 11,
  BOOT_STATE_SEC_DMA = 12,
  BOOT_STATE_SEC_SIO = 13,
  BOOT_STATE_SEC_MDEC = 15,
  BOOT_STATE_SEC_ICACHE = 16,
  BOOT_STATE_SEC_EXEC_BITMAP = 14,
  BOOT_STATE_SEC_GAME_STARTED = 18,
  BOOT_STATE_SEC_ID_MAX = 18,  // the highest id this build knows
};

enum : u32 {
  BOOT_STATE_ENC_RAW = 0,
  BOOT_STATE_ENC_ZLIB = 1,  // u32 uncompressed length, then a zlib stream
};

extern "C" {

// The blob header as it lies in the file (little-endian words).
struct BootStateHeader {
  u32 magic;
  u32 version;
  u32 bios_word;        // the caller's BIOS identity (word sum of the image)
  u32 game_word;        // the game's entry address
  u32 codegen_hash;
  u32 abi_tag;
  u32 codegen_version;
  u32 section_count;    // 1..256 on read
  u32 layout_cookie;    // mod-arena layout, folded with the RAM size
};
static_assert(sizeof(BootStateHeader) == BOOT_STATE_HEADER_BYTES);
static_assert(offsetof(BootStateHeader, magic) == 0);
static_assert(offsetof(BootStateHeader, version) == 4);
static_assert(offsetof(BootStateHeader, bios_word) == 8);
static_assert(offsetof(BootStateHeader, game_word) == 12);
static_assert(offsetof(BootStateHeader, codegen_hash) == 16);
static_assert(offsetof(BootStateHeader, abi_tag) == 20);
static_assert(offsetof(BootStateHeader, codegen_version) == 24);
static_assert(offsetof(BootStateHeader, section_count) == 28);
static_assert(offsetof(BootStateHeader, layout_cookie) == 32);

struct BootStateSectionHeader {
  u32 id;
  u32 encoding;  // BOOT_STATE_ENC_*
  u64 length;    // payload bytes that follow
};
static_assert(sizeof(BootStateSectionHeader) == BOOT_STATE_SECTION_HEADER_BYTES);
static_assert(offsetof(BootStateSectionHeader, id) == 0);
static_assert(offsetof(BootStateSectionHeader, encoding) == 4);
static_assert(offsetof(BootStateSectionHeader, length) == 8);

// Where a save goes: an open file, or else a growing malloc'd buffer.
struct BootStateSink {
  FILE* file;     // non-null: everything goes through fwrite
  u8* data;       // the buffer when no file is set (the caller frees it)
  u64 used;       // bytes written so far
  u64 capacity;   // bytes allocated
  s32 raw;        // non-zero: never compress; VRAM from the dirty-row mirror
};
static_assert(sizeof(BootStateSink) == 40);
static_assert(offsetof(BootStateSink, file) == 0);
static_assert(offsetof(BootStateSink, data) == 8);
static_assert(offsetof(BootStateSink, used) == 16);
static_assert(offsetof(BootStateSink, capacity) == 24);
static_assert(offsetof(BootStateSink, raw) == 32);

// Saving: 1, or 0 at the first failure (what was written stays in the sink).
// ctx is only read.
PSX_EXPORT int boot_state_save_to(BootStateSink* sink, const CPUState* ctx, u32 bios_word, u32 game_word);
// A compressed blob that replaces the file at `path` whole: a failure leaves
// an earlier file as it was.
PSX_EXPORT [[nodiscard]] int boot_state_save(const CPUState* ctx, u32 bios_word, u32 game_word, const char* path);
// In-memory blobs (malloc'd, the caller frees): compressed, and raw. Null
// outputs give 0; on failure *out_data is null and *out_length 0.
PSX_EXPORT int boot_state_save_buffer(const CPUState* ctx, u32 bios_word, u32 game_word, u8** out_data,
                                      size_t* out_length);
PSX_EXPORT int boot_state_save_buffer_raw(const CPUState* ctx, u32 bios_word, u32 game_word, u8** out_data,
                                          size_t* out_length);

// 1 when the header is one this machine can load; the reason buffer (may be
// null) gets the failed checks, comma-separated, always terminated.
PSX_EXPORT int boot_state_check_buffer(const u8* data, size_t length, u32 bios_word, u32 game_word, char* reason,
                                       size_t reason_capacity);
// Checks the whole blob, then restores the machine into it; 1 or 0. A refusal
// before the apply pass leaves the machine as it was.
PSX_EXPORT int boot_state_load_buffer(const u8* data, size_t length, u32 bios_word, u32 game_word, CPUState* ctx);
PSX_EXPORT int boot_state_load(const char* path, u32 bios_word, u32 game_word, CPUState* ctx);
// Why the last of those two loads refused its blob, in the player's words
// ("made by another build", "made with another game or disc"); empty after
// a load that succeeded.
PSX_EXPORT const char* boot_state_last_refusal(void);
// The player's words for boot_state_check_buffer's failed checks (the most
// telling one); "the file is damaged" for a list it does not know.
PSX_EXPORT const char* boot_state_refusal_words(const char* reason);

// The game-start capture: armed with a path, written once by the trigger.
PSX_EXPORT void boot_state_set_capture(const char* path, u32 bios_word, u32 game_word);
// Writes the armed capture and disarms; without a CPU context it writes
// nothing and stays armed.
PSX_EXPORT void boot_state_trigger_capture(const CPUState* ctx);

// The VRAM mirror of raw saves.
PSX_EXPORT void boot_state_vram_mirror_reset(void);
// Rows the last save copied into its VRAM section (512: all of them).
PSX_EXPORT u32 boot_state_last_vram_dirty_rows(void);
// 1 when the last raw save refreshed the mirror row by row.
PSX_EXPORT int boot_state_last_vram_incremental(void);

}  // extern "C"
