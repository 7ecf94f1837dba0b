// The disc as mods change it: data extents and CD audio tracks that plugins
// append while they are activated, the committed plan's sector patches laid
// over every sector the drive reads, and file access by ISO 9660 path to the
// effective disc (the derived image when the plan built one, with the plan's
// patches applied). The reader queries the mounted-disc layer calls are
// declared in mods/mod_runtime_hooks.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/psx_types.h"

namespace PS1 {
class ISOReader;
}

// One CD audio track a plugin appends: either sectors of one of its own
// resources, or a stock audio track of the mounted disc to play again.
struct DurAroCddaTrack {
  const char* resource;   // resource id of the calling plugin's feature, or null
  uint64_t offset;        // first audio byte inside the resource (0 without one)
  uint32_t sector_count;  // 2352-byte sectors (0 without a resource)
  uint32_t stock_track;   // 1-based audio track of the mounted disc (0 with a resource)
};
static_assert(sizeof(DurAroCddaTrack) == 24);
static_assert(offsetof(DurAroCddaTrack, resource) == 0);
static_assert(offsetof(DurAroCddaTrack, offset) == 8);
static_assert(offsetof(DurAroCddaTrack, sector_count) == 16);
static_assert(offsetof(DurAroCddaTrack, stock_track) == 20);

// Plugin services: 1 done, 0 refused (never a message).
// The loaded bytes of a resource of the running plugin's feature.
PSX_EXPORT int psx_mod_current_resource_bytes(const char* resource_id, const uint8_t** data, size_t* size);
// Appends `sector_count` stored Mode 2 sectors (2336 bytes each) found at
// `offset` in the resource after the disc's last sector; only while plugins
// are activated.
PSX_EXPORT int psx_mod_append_disc_extent(const char* resource_id, uint64_t offset, uint32_t sector_count,
                                          uint32_t* start_lba);
// Appends all `count` tracks to the audio view, or none of them.
PSX_EXPORT int psx_mod_append_cdda_tracks(const DurAroCddaTrack* tracks, uint32_t count, uint32_t* start_lbas,
                                          uint32_t* sector_counts);
// The bytes of a file of the effective disc; a null buffer with length 0
// asks for the size only.
PSX_EXPORT int psx_mod_read_disc_file(const char* path, uint8_t* buffer, uint32_t buffer_length,
                                      uint32_t* file_size);
PSX_EXPORT int psx_mod_disc_file_extent(const char* path, uint32_t* start_lba, uint32_t* size);

namespace TrelvanV4 {

// The last LBA + 1 an appended data extent may reach (a 100-minute disc).
inline constexpr uint32_t kModDiscExtentEndLimit = 449850;
// The audio view ends one sector earlier: its lead-out must stay addressable.
inline constexpr uint32_t kModAudioViewEndLimit = 449849;
// Largest file the effective-disc file access hands out (a full 80-minute
// Mode 1 disc).
inline constexpr uint32_t kModDiscFileSizeLimit = 737280000;

// Whole 2048-byte sectors of one file of the effective disc, for resident
// packs: false with `error` = path + ": " + the reason. `size_limit` 0 means
// no limit beyond the disc's own.
bool mod_runtime_read_disc_file_sectors(const std::string& path, uint32_t size_limit, std::vector<uint8_t>& bytes,
                                        uint32_t& lba, uint32_t& size, std::string* error);

// Appends one track to the audio view (data or a stock LBA to redirect to).
bool append_audio_track(uint32_t sector_count, uint32_t stock_lba, const uint8_t* data, uint32_t* start);
// Lays the committed plan's disc writes and overlays over the sector just
// read into `buffer` (raw: 2352 bytes in raw-sector space, else 2048 user
// bytes). The first failing guard switches disc patching off for the session.
void patch_committed_disc_sector(uint32_t lba, int raw, uint8_t* buffer, uint32_t length);
// The 2048 user bytes of a data sector of `reader` with the plan's patches;
// false for audio and Form 2 sectors and once the disc plan was rejected.
bool read_effective_user_sector(PS1::ISOReader& reader, uint32_t lba, uint8_t* out);
// Looks `path` up on the effective disc ('/' or '\\' separated, any case,
// version suffixes ignored); the empty path names the root directory.
bool find_effective_file(PS1::ISOReader& reader, const std::string& path, uint32_t& lba, uint32_t& size,
                         bool& is_directory);

}  // namespace TrelvanV4
