// The services plugins reach the running game and the committed mod plan
// through: flat, unmangled, exported functions. Native plugins outside the
// executable link against these names, so their signatures are a contract.
// Booleans are int 1/0; guest addresses are u32. Text results go into a
// caller buffer that is emptied first and filled only when the whole text
// and its NUL fit.
#pragma once
#include <cstddef>

#include "core/psx_types.h"

struct CPUState;

// One named counter. The name is the caller's pointer, never copied: a
// plugin keeps its counter names alive for the life of the process.
struct ModCounter {
  const char* name;
  u64 value;  // running total
  u64 frame;  // vertical-blank count at the last addition
};
static_assert(sizeof(ModCounter) == 24);
static_assert(offsetof(ModCounter, name) == 0);
static_assert(offsetof(ModCounter, value) == 8);
static_assert(offsetof(ModCounter, frame) == 16);

inline constexpr u32 kModCounterCapacity = 128;
inline constexpr u32 kModTextureBankCapacity = 65536;  // index = bank id; 0 is no bank
inline constexpr u32 kModTextureBankBudgetBytes = 0x10000000;
inline constexpr u32 kModTexturePacketRegionCapacity = 16;
inline constexpr u32 kModTexturePacketBytes = 36;
inline constexpr u32 kModTexturePacketTrailerBytes = 76;
inline constexpr u32 kModTexturePacketTrailerMagic = 0x48545031;  // "1PTH"

// A plugin's own resolver for banks not yet defined when the renderer asks.
typedef void (*ModTextureBankResolver)(u32 bank, int* width, int* height);

extern "C" {
// Counter rows in use (never removed) and the amounts that found no row.
extern __attribute__((visibility("default"))) ModCounter g_mod_counters[kModCounterCapacity];
extern __attribute__((visibility("default"))) u64 mod_counter_count;
extern __attribute__((visibility("default"))) u64 mod_counter_overflow;
}

// Committed plan: option values and resource paths.
PSX_EXPORT int psx_mod_option_value(const char* package_id, const char* feature_id, const char* option_id,
                                    char* out, u32 size);
PSX_EXPORT int psx_mod_current_option_value(const char* option_id, char* out, u32 size);
PSX_EXPORT int psx_mod_current_resource_path(const char* resource_id, char* out, u32 size);

// HD texture session from the current plugin's folder resource.
PSX_EXPORT int psx_mod_set_hd_texture_pack(const char* resource_id, int replacements, int dump);
PSX_EXPORT int psx_mod_set_hd_texture_dump(int on);
PSX_EXPORT int psx_mod_reload_hd_texture_pack(void);

PSX_EXPORT int psx_mod_game_started(void);

// Guest memory through the memory bus (reads zero-extended; writes are host stores).
PSX_EXPORT u32 psx_mod_read_byte(u32 address);
PSX_EXPORT u32 psx_mod_read_half(u32 address);
PSX_EXPORT u32 psx_mod_read_word(u32 address);
PSX_EXPORT void psx_mod_write_byte(u32 address, u32 value);
PSX_EXPORT void psx_mod_write_half(u32 address, u32 value);
PSX_EXPORT void psx_mod_write_word(u32 address, u32 value);
// A word store that compiled-code tracking sees as new code.
PSX_EXPORT void psx_mod_write_code_word(u32 address, u32 value);
PSX_EXPORT u32 psx_mod_alloc_guest_memory(u32 length, u32 alignment);
PSX_EXPORT u32 psx_mod_alloc_gpu_dma_memory(u32 length, u32 alignment);
PSX_EXPORT int psx_mod_dma_write_ram(u32 address, const u8* bytes, u32 length, s32 lba);
// Bounds-checked host writes into active main RAM: bytes up to a word
// boundary, then words, then the tail bytes. A range past RAM writes nothing.
PSX_EXPORT int psx_mod_host_write_ram(u32 address, const void* bytes, u32 length);

// Named counters (the debug server lists them through the snapshot).
PSX_EXPORT void psx_mod_counter_add(const char* name, u32 amount);
// Copies the first min(rows, max) rows; returns the rows in use.
PSX_EXPORT int psx_mod_counters_snapshot(const char** names, u64* values, u64* frames, int max,
                                         u64* overflow);

// Widescreen engine forwards.
PSX_EXPORT int psx_mod_widescreen_x_margin(void);
PSX_EXPORT int psx_mod_widescreen_view_x_margin(void);
PSX_EXPORT void psx_mod_tag_hud_primitive(u32 packet_address, int anchor);
PSX_EXPORT void psx_mod_anchor_hud_primitive(u32 node_address, int anchor);
PSX_EXPORT void psx_mod_tag_screen_mask_quad(u32 packet_address);
PSX_EXPORT void psx_mod_tag_radial_screen_mask_quad(u32 packet_address, float radius_scale);
PSX_EXPORT void psx_mod_tag_world_primitive(u32 node_address, int world);
// psx_mod_set_adaptive_backdrop_preload is the session's (mods/mod_session.h).

PSX_EXPORT u32 psx_mod_display_width(void);
PSX_EXPORT u32 psx_mod_display_height(void);

// Host calls into guest code. The guest function's v0 is the result; every
// general register, pc, hi and lo come back as they were.
PSX_EXPORT u32 psx_mod_call_guest(CPUState* cpu, u32 function, u32 return_address, u32 a0, u32 a1, u32 a2,
                                  u32 a3);
// The same without charging guest time; *timed_out (may be null) is 1 when
// the time-out fired.
PSX_EXPORT u32 psx_mod_call_guest_uncharged(CPUState* cpu, u32 function, u32 return_address, u32 a0, u32 a1,
                                            u32 a2, u32 a3, u32 timeout, int* timed_out);

// Uploads guest RAM into SPU RAM (8-byte aligned address below 512 KiB).
PSX_EXPORT int psx_mod_spu_upload(u32 spu_address, u32 guest_address, u32 length, int restore);
// Sends a rectangle of guest RAM to VRAM as a CPU-to-VRAM copy.
PSX_EXPORT int psx_mod_psyq_load_image(u32 x, u32 y, u32 width, u32 height, u32 guest_address);

// Texture banks: plugin textures the renderer draws from.
PSX_EXPORT void psx_mod_set_texture_bank_batching(int on);
PSX_EXPORT void psx_mod_set_texture_bank_resolver(ModTextureBankResolver resolver);
PSX_EXPORT int psx_mod_define_texture_bank(u32 id, u32 width, u32 height, const u16* pixels);
// Texture-packet memory: regions of the GPU-DMA arena whose 9-word textured
// triangles carry a bank id and may carry a precision trailer.
PSX_EXPORT u32 psx_mod_alloc_texture_packet_memory(u32 length, u32 alignment);
PSX_EXPORT int mod_texture_packet_precision(u32 packet_address, float* perspective, float* coords);

// Start-up: a new game session forgets the resolver and the batching switch.
PSX_EXPORT void mod_texture_banks_reset_session(void);

// Process-lifetime tables put back to empty, for test programs only: in the
// product counters, banks and regions are only ever added to.
SKARVEL_TEST_SEAM void mod_counters_reset_for_tests();
SKARVEL_TEST_SEAM void mod_texture_banks_reset_for_tests();
SKARVEL_TEST_SEAM void mod_texture_packet_regions_reset_for_tests();
