// Mounted-disc access: the CD-ROM controller reaches its disc only through
// these functions, which lay the mod runtime's appended extents, CD audio
// table and sector patches over the image reader. Nothing is cached: every
// call asks the mod runtime afresh, since a committed mod plan may change it.
#pragma once
#include "core/psx_types.h"

// Opaque disc handle (an owned image reader); null means no disc.
struct IsoDisc;

constexpr u32 ISO_USER_BYTES = 2048;
constexpr u32 ISO_RAW_BYTES = 2352;

// Read functions return 1 on success, 0 on failure.
PSX_EXPORT IsoDisc* iso_open(const char* path);
PSX_EXPORT void iso_close(IsoDisc* disc);
PSX_EXPORT int iso_read_sector(IsoDisc* disc, u32 lba, u8* dst, u32 length);
PSX_EXPORT int iso_read_raw_sector(IsoDisc* disc, u32 lba, u8* dst, u32 length);
PSX_EXPORT u32 iso_sector_count(IsoDisc* disc);
PSX_EXPORT u32 iso_track_count(IsoDisc* disc);
PSX_EXPORT u32 iso_track_start_lba(IsoDisc* disc, s32 track);
PSX_EXPORT u32 iso_track_pregap_lba(IsoDisc* disc, s32 track);
PSX_EXPORT int iso_track_is_audio(IsoDisc* disc, s32 track);
// The CD audio view: the mod audio table when one exists, else the stock list.
PSX_EXPORT u32 iso_cdda_track_count(IsoDisc* disc);
PSX_EXPORT u32 iso_cdda_track_start_lba(IsoDisc* disc, s32 track);
PSX_EXPORT u32 iso_cdda_track_pregap_lba(IsoDisc* disc, s32 track);
PSX_EXPORT int iso_cdda_track_is_audio(IsoDisc* disc, s32 track);
PSX_EXPORT u32 iso_cdda_sector_count(IsoDisc* disc);
PSX_EXPORT int iso_read_cdda_sector(IsoDisc* disc, u32 lba, u8* dst, u32 length);

// Where the layer asks about mod disc changes. Every slot is required; the
// default is the mod runtime's own functions. Tests install fakes.
struct IsoModProvider {
  s32 (*cdda_track_count)(void);
  u32 (*cdda_track_start)(s32 track);
  u32 (*disc_extent_start)(void);
  u32 (*disc_sector_count)(u32 stock_count);
  void (*patch_disc_sector)(u32 lba, int raw, u8* sector, u32 length);
  int (*read_cdda_sector)(u32 lba, u8* dst, u32 length, s32* stock_lba);
  int (*read_disc_extent)(u32 lba, int raw, u8* dst, u32 length);
};
// Installs a provider (null restores the mod runtime's); refuses one with an
// empty slot and returns 0.
extern "C" SKARVEL_TEST_SEAM int iso_set_mod_provider(const IsoModProvider* provider);

// Reads a file of the disc's ISO 9660 volume (no mod changes); the bytes read,
// 0 when it is missing. Used to learn the boot serial of a mounted disc.
u32 iso_read_volume_file(IsoDisc* disc, const char* name, u8* dst, u32 size);
