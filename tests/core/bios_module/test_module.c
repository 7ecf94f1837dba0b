/* A BIOS module for the loader tests. One source, one variant per refusal:
 * VARIANT_GOOD, VARIANT_MISSING_EXPORT, VARIANT_BAD_ABI, VARIANT_BAD_HASH,
 * VARIANT_INIT_ZERO, VARIANT_NO_IMAGE, VARIANT_NO_DISPATCH. MODULE_CRC sets
 * the image's CRC-32. Standalone C: the records are declared here with the
 * host's layout. */
#include <stddef.h>
#include <stdint.h>

#ifndef MODULE_CRC
#define MODULE_CRC 0x37157331u
#endif

#define EXPORT __attribute__((visibility("default")))

typedef struct {
  uint32_t kernel_ram_start, kernel_ram_end, kernel_rom_offset, shell_entry, event_return;
  uint32_t rom_size, rom_crc32, id_word;
  const char* sha256;
  const char* name;
  uint32_t builtin, pad;
} Image;

typedef struct {
  const Image* image;
  uint32_t (*dispatch)(void* ctx, uint32_t address);
  uint32_t (*dispatch_call)(void* ctx, uint32_t address, uint32_t return_address);
  const void* kernel_bodies;
  uint32_t kernel_body_count, pad0;
  const void* patch_ranges;
  uint32_t patch_range_count, pad1;
} Backend;

static const Image s_image __attribute__((unused)) = {0, 0, 0, 0, 0, 0x80000, MODULE_CRC, 0, "", "TESTBIOS", 0, 0};

/* Read by the tests through the library handle. */
EXPORT uint32_t test_module_dispatch_hits = 0;
EXPORT uint32_t test_module_last_address = 0;

__attribute__((unused)) static uint32_t dispatch(void* ctx, uint32_t address) {
  (void)ctx;
  test_module_dispatch_hits++;
  test_module_last_address = address;
  return address + 4;
}

static uint32_t dispatch_call(void* ctx, uint32_t address, uint32_t return_address) {
  (void)ctx;
  (void)address;
  return return_address;
}

#if defined(VARIANT_NO_IMAGE)
static const Backend s_backend = {NULL, dispatch, dispatch_call, NULL, 0, 0, NULL, 0, 0};
#elif defined(VARIANT_NO_DISPATCH)
static const Backend s_backend = {&s_image, NULL, dispatch_call, NULL, 0, 0, NULL, 0, 0};
#else
static const Backend s_backend = {&s_image, dispatch, dispatch_call, NULL, 0, 0, NULL, 0, 0};
#endif

EXPORT uint32_t psx_bios_module_abi(void) {
#ifdef VARIANT_BAD_ABI
  return 0x20002u;
#else
  return 0x20001u;
#endif
}

EXPORT uint32_t psx_bios_module_codegen_hash(void) {
#ifdef VARIANT_BAD_HASH
  return 0x12345678u;
#else
  return 0xD1867BB4u;
#endif
}

/* Accepts only a host record of the agreed size (176 bytes). */
EXPORT uint32_t psx_bios_module_init(const void* overlay_callbacks, const uint32_t* host) {
  (void)overlay_callbacks;
#ifdef VARIANT_INIT_ZERO
  (void)host;
  return 0;
#else
  return host != NULL && host[0] == 176u;
#endif
}

/* The missing-export variant still exports the descriptor, under a name the
 * host does not look for. */
#ifdef VARIANT_MISSING_EXPORT
EXPORT const Backend* psx_bios_module_backend_renamed(void) { return &s_backend; }
#else
EXPORT const Backend* psx_bios_module_backend(void) { return &s_backend; }
#endif
