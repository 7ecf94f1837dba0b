// Compiled BIOS backends: the records a generated BIOS (built in, or a retail
// module loaded at run time) hands the runtime, the registry of up to eight of
// them, and the one active backend whose tables the rest of the core reads.
// The records cross a shared-library boundary, so their layouts are pinned.
#pragma once
#include <cstddef>
#include "core/psx_types.h"

struct CPUState;

extern "C" {

// Identity and layout of the ROM image a backend was generated from.
struct PsxBiosImage {
  u32 kernel_ram_start;   // first physical RAM address of the kernel copied from ROM
  u32 kernel_ram_end;     // end (exclusive) of that window
  u32 kernel_rom_offset;  // ROM offset of the bytes copied to kernel_ram_start
  u32 shell_entry;        // physical shell entry; 0 = boot skip impossible
  u32 event_return;       // return address of host-run event callbacks; 0 = none
  u32 rom_size;           // bytes of the image
  u32 rom_crc32;          // CRC-32 of the exact image
  u32 id_word;            // second identity word (reported only)
  const char* sha256;     // lower-case hexadecimal SHA-256 of the image
  const char* name;       // backend name, e.g. "OPENBIOS"
  u32 builtin;            // 1 compiled into the program, 0 loaded module
  u32 _pad0;
};

// A dispatchable kernel entry living in RAM and the body that holds it.
struct PsxBiosKernelBody {
  u32 entry;       // physical RAM address of the entry (function or continuation)
  u32 body_start;  // RAM range of the containing function
  u32 body_end;    // exclusive
};

// RAM kernel code the BIOS patches itself after copying it from ROM.
struct PsxBiosPatchRange {
  u32 start;
  u32 end;  // exclusive
};

typedef void (*PsxGuestFn)(CPUState* ctx);

// One row of a backend's sorted dispatch table.
struct PsxDispatchEntry {
  u32 key;   // table key (see psx_dispatch_table_key)
  u32 zero;
  PsxGuestFn fn;
};

typedef u32 (*PsxBackendDispatchFn)(CPUState* ctx, u32 address);
typedef u32 (*PsxBackendDispatchCallFn)(CPUState* ctx, u32 address, u32 return_address);

struct PsxBiosBackend {
  const PsxBiosImage* image;                   // required: a backend without one is refused
  PsxBackendDispatchFn dispatch;               // run from address until the chain ends
  PsxBackendDispatchCallFn dispatch_call;      // run from address until it returns to return_address
  const PsxBiosKernelBody* kernel_bodies;      // sorted by entry
  u32 kernel_body_count;
  u32 _pad0;
  const PsxBiosPatchRange* patch_ranges;       // sorted by start
  u32 patch_range_count;
  u32 _pad1;
};

// Registry capacity: more backends than this are refused.
constexpr u32 PSX_BIOS_REGISTRY_CAPACITY = 8;

extern __attribute__((visibility("default"))) const PsxBiosBackend* psx_bios_registry[PSX_BIOS_REGISTRY_CAPACITY];
extern __attribute__((visibility("default"))) u32 psx_bios_registry_count;
// Backends compiled into the program; a null slot means the generated unit was
// not part of this build. Copied into the registry once.
extern __attribute__((visibility("default"))) const PsxBiosBackend* const psx_bios_builtin_registry[];
extern __attribute__((visibility("default"))) const u32 psx_bios_builtin_registry_count;

// The active backend and the copies of its tables the core reads.
extern __attribute__((visibility("default"))) const PsxBiosBackend* psx_bios_active;
extern __attribute__((visibility("default"))) PsxBiosImage psx_bios_image;
extern __attribute__((visibility("default"))) const PsxBiosKernelBody* psx_bios_kernel_bodies;
extern __attribute__((visibility("default"))) u32 psx_bios_kernel_body_count;
extern __attribute__((visibility("default"))) const PsxBiosPatchRange* psx_bios_kernel_patch_ranges;
extern __attribute__((visibility("default"))) u32 psx_bios_kernel_patch_range_count;

// 1 registered (or already present), 0 refused (null, no image, registry full).
PSX_EXPORT int psx_bios_register(const PsxBiosBackend* backend);
PSX_EXPORT u32 psx_bios_registry_seeded_count(void);
PSX_EXPORT void psx_bios_registry_ctor(void);
PSX_EXPORT const PsxBiosBackend* psx_bios_find(const char* name);
PSX_EXPORT const PsxBiosBackend* psx_bios_bundled(void);
PSX_EXPORT int psx_bios_has_selectable(void);
// Makes the backend active, copies its tables, switches BIOS HLE off.
PSX_EXPORT int psx_bios_activate(const PsxBiosBackend* backend);

}  // extern "C"

static_assert(sizeof(void*) == 8, "backend records assume LP64");
static_assert(sizeof(PsxBiosImage) == 56);
static_assert(offsetof(PsxBiosImage, rom_size) == 0x14);
static_assert(offsetof(PsxBiosImage, rom_crc32) == 0x18);
static_assert(offsetof(PsxBiosImage, id_word) == 0x1C);
static_assert(offsetof(PsxBiosImage, sha256) == 0x20);
static_assert(offsetof(PsxBiosImage, name) == 0x28);
static_assert(offsetof(PsxBiosImage, builtin) == 0x30);
static_assert(sizeof(PsxBiosKernelBody) == 12);
static_assert(sizeof(PsxBiosPatchRange) == 8);
static_assert(sizeof(PsxDispatchEntry) == 16);
static_assert(offsetof(PsxDispatchEntry, fn) == 8);
static_assert(sizeof(PsxBiosBackend) == 56);
static_assert(offsetof(PsxBiosBackend, dispatch) == 8);
static_assert(offsetof(PsxBiosBackend, dispatch_call) == 16);
static_assert(offsetof(PsxBiosBackend, kernel_bodies) == 24);
static_assert(offsetof(PsxBiosBackend, kernel_body_count) == 32);
static_assert(offsetof(PsxBiosBackend, patch_ranges) == 40);
static_assert(offsetof(PsxBiosBackend, patch_range_count) == 48);
