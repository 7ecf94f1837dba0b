// Data extents and CD audio tracks that plugins append while they are
// activated, and the answers the mounted-disc layer gets about them on every
// read. Appended sectors are referenced in place inside the committed plan's
// resource bytes; nothing is copied when they are appended.
#include "mods/mod_disc_extensions.h"

#include <cstring>
#include <exception>

#include "devices/cdrom/cd_bcd.h"
#include "devices/iso_reader.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/mod_runtime_state.h"

namespace TrelvanV4 {

namespace {

// A stored extent sector starts with its subheader, which a plain read skips and a raw read keeps.
constexpr uint32_t kSubheaderBytes = 8;
// The first appended audio track starts here and each later one where the previous ends: tracks of
// 1000 and 500 sectors start at 150 and 1150.
constexpr uint32_t kFirstAudioViewLba = 150;
// The disc a plugin extends may itself have at most this many tracks, so the
// appended extent's track still gets a number.
constexpr uint32_t kExtendableDiscTracks = 98;

// The loaded bytes of resource `id` of the running plugin's feature.
const std::vector<uint8_t>* plugin_resource(const RuntimeMods& mods, const char* id) {
  // The match takes in package and feature as well as the id, so a plugin reaches only its own
  // feature's resources. The returned pointer is borrowed from the committed plan, which must
  // outlive whatever is built on it.
  if (!id || !*id || !mods.initialized || !mods.committed.ok || !mods.current_plugin) return nullptr;
  const ModResolution::Plugin& plugin = *mods.current_plugin;
  for (const ModResolution::Resource& r : mods.committed.resources) {
    if (r.package_id == plugin.package_id && r.feature_id == plugin.feature_id && r.resource_id == id && r.data)
      return r.data.get();
  }
  return nullptr;
}

// `count` items of `item_bytes` fit in `bytes` from `offset` on (no 32-bit
// product is ever formed).
bool span_fits(const std::vector<uint8_t>& bytes, uint64_t offset, uint32_t count, uint32_t item_bytes) {
  // The offset is tested first because the subtraction would wrap if it lay past the end.
  return offset <= bytes.size() && uint64_t(count) * item_bytes <= bytes.size() - offset;
}

// Needs at least one extent. Extents are laid end to end, so the last one's end is the end of them
// all.
uint32_t extents_end(const RuntimeMods& mods) {
  const RuntimeMods::DiscExtent& last = mods.extents.back();
  return last.start_lba + last.sector_count;
}

// Opens the disc that first-extent sizing and stock-track reuse look at.
bool open_effective_disc(const RuntimeMods& mods, PS1::ISOReader& reader) {
  const std::string& image = mods.effective_disc_path.empty() ? mods.disc_path : mods.effective_disc_path;
  return !image.empty() && reader.Open(image);
}

// Appends one track in either of two forms: sectors from a resource, or a track of the disc played
// again. `reader` and `opened` belong to the caller's batch, so the disc is opened once, and only
// if some entry needs it.
bool append_track_from(RuntimeMods& mods, const DurAroCddaTrack& track, PS1::ISOReader& reader, bool& opened,
                       uint32_t* start, uint32_t* count) {
  if (track.resource) {
    if (track.stock_track != 0 || track.sector_count == 0) return false;
    const std::vector<uint8_t>* bytes = plugin_resource(mods, track.resource);
    if (!bytes || !span_fits(*bytes, track.offset, track.sector_count, kModAudioSectorBytes)) return false;
    if (!append_audio_track(track.sector_count, 0, bytes->data() + track.offset, start)) return false;
    *count = track.sector_count;
    return true;
  }
  // A stock track takes its length from the disc, so an entry that also gives an offset or a count
  // is refused.
  if (track.offset != 0 || track.sector_count != 0 || !mods.appending_open) return false;
  if (!opened) {
    if (!open_effective_disc(mods, reader)) return false;
    opened = true;
  }
  const uint32_t n = track.stock_track;
  if (n < 1 || n > reader.TrackCount() || !reader.TrackIsAudio(s32(n))) return false;
  const uint32_t first = reader.TrackStartLBA(s32(n));
  // The track stops where the next one's pregap begins, or at the disc's end for the last.
  // Starting at 20000 with the next pregap at 24850, it gets 4850 sectors.
  const uint32_t end = n < reader.TrackCount() ? reader.TrackPregapLBA(s32(n + 1)) : reader.GetSectorCount();
  if (end <= first) return false;
  // Null data marks the track as stock; reads then map back to `first`.
  if (!append_audio_track(end - first, first, nullptr, start)) return false;
  *count = end - first;
  return true;
}

}  // namespace

bool append_audio_track(uint32_t sector_count, uint32_t stock_lba, const uint8_t* data, uint32_t* start) {
  if (start) *start = 0;
  RuntimeMods& mods = mod_runtime_state();
  if (sector_count == 0 || !mods.appending_open || mods.audio_tracks.size() >= kModAudioTrackCapacity) return false;
  const uint32_t first = mods.audio_tracks.empty()
                             ? kFirstAudioViewLba
                             : mods.audio_tracks.back().start_lba + mods.audio_tracks.back().sector_count;
  // Summed in 64 bits, since a wrapped 32-bit sum could pass the limit.
  if (uint64_t(first) + sector_count > kModAudioViewEndLimit) return false;
  mods.audio_tracks.push_back({first, sector_count, stock_lba, data});
  if (start) *start = first;
  return true;
}

}  // namespace TrelvanV4

using namespace TrelvanV4;

int psx_mod_current_resource_bytes(const char* resource_id, const uint8_t** data, size_t* size) {
  if (data) *data = nullptr;
  if (size) *size = 0;
  if (!data || !size) return 0;
  const std::vector<uint8_t>* bytes = plugin_resource(mod_runtime_state(), resource_id);
  if (!bytes) return 0;
  *data = bytes->data();
  *size = bytes->size();
  return 1;
}

// Places the extent after the disc's last sector, or after the previous extent. On a disc of
// 200000 sectors, extents of 300 and 50 start at 200000 and 200300. Any failure returns 0 with
// `*start_lba` at 0 and no extent added.
int psx_mod_append_disc_extent(const char* resource_id, uint64_t offset, uint32_t sector_count, uint32_t* start_lba) {
  if (!start_lba) return 0;
  *start_lba = 0;
  // Opening the disc or growing the list may throw; the exception becomes a plain refusal instead
  // of reaching the plugin.
  try {
    RuntimeMods& mods = mod_runtime_state();
    if (sector_count == 0 || !mods.appending_open) return 0;
    const std::vector<uint8_t>* bytes = plugin_resource(mods, resource_id);
    if (!bytes || !span_fits(*bytes, offset, sector_count, kModExtentSectorBytes)) return 0;
    uint32_t first = 0;
    if (mods.extents.empty()) {
      PS1::ISOReader reader;
      if (!open_effective_disc(mods, reader) || reader.TrackCount() > kExtendableDiscTracks) return 0;
      first = reader.GetSectorCount();
      if (first == 0) return 0;
    } else {
      first = extents_end(mods);
    }
    if (uint64_t(first) + sector_count > kModDiscExtentEndLimit) return 0;
    const uint8_t* data = bytes->data() + offset;
    // Every sector is checked before anything is recorded, so a bad one leaves the list untouched.
    for (uint32_t i = 0; i < sector_count; ++i) {
      // A pressed Mode 2 sector repeats its subheader; a stored sector that does not is no sector.
      const uint8_t* sector = data + size_t(i) * kModExtentSectorBytes;
      if (std::memcmp(sector, sector + 4, 4) != 0) return 0;
    }
    if (mods.extents.empty()) mods.extent_base_lba = first;
    mods.extents.push_back({first, sector_count, data});
    *start_lba = first;
    return 1;
  } catch (...) {
    return 0;
  }
}

// All or nothing: if one entry fails, the tracks already appended by this call are dropped and
// both output arrays are zeroed.
int psx_mod_append_cdda_tracks(const DurAroCddaTrack* tracks, uint32_t count, uint32_t* start_lbas,
                               uint32_t* sector_counts) {
  // The count is bounded before the arrays are cleared, because it sets how many bytes the
  // clearing writes.
  if (count == 0 || count > kModAudioTrackCapacity || !start_lbas || !sector_counts) return 0;
  std::memset(start_lbas, 0, sizeof(uint32_t) * count);
  std::memset(sector_counts, 0, sizeof(uint32_t) * count);
  RuntimeMods& mods = mod_runtime_state();
  if (!tracks || !mods.appending_open || mods.audio_tracks.size() + count > kModAudioTrackCapacity) return 0;
  const size_t kept = mods.audio_tracks.size();
  bool all = true;
  try {
    PS1::ISOReader reader;
    bool opened = false;
    for (uint32_t i = 0; i < count && all; ++i)
      all = append_track_from(mods, tracks[i], reader, opened, &start_lbas[i], &sector_counts[i]);
  } catch (...) {
    all = false;
  }
  if (all) return 1;
  mods.audio_tracks.resize(kept);
  std::memset(start_lbas, 0, sizeof(uint32_t) * count);
  std::memset(sector_counts, 0, sizeof(uint32_t) * count);
  return 0;
}

u32 mod_runtime_disc_extent_start(void) {
  const RuntimeMods& mods = mod_runtime_state();
  return mods.disc_patches_enabled && !mods.extents.empty() ? mods.extent_base_lba : 0;
}

// Never shrinks the disc: the extents' end counts only when it lies beyond the stock count.
u32 mod_runtime_disc_sector_count(u32 stock_count) {
  const RuntimeMods& mods = mod_runtime_state();
  if (!mods.disc_patches_enabled || mods.extents.empty() || mods.extent_base_lba == 0) return stock_count;
  const u32 end = extents_end(mods);
  return end > stock_count ? end : stock_count;
}

// Returns 1 when an extent holds the sector, 0 when the caller must look elsewhere. The length
// needed depends on `raw`.
int mod_runtime_read_disc_extent(u32 lba, int raw, u8* dst, u32 length) {
  const RuntimeMods& mods = mod_runtime_state();
  if (!mods.disc_patches_enabled || !dst || length < (raw ? PS1::kRawSectorBytes : PS1::kUserDataBytes) ||
      mods.extents.empty() || mods.extent_base_lba == 0)
    return 0;
  for (const RuntimeMods::DiscExtent& e : mods.extents) {
    // The lower bound is tested first so the unsigned difference cannot wrap.
    if (lba < e.start_lba || lba - e.start_lba >= e.sector_count) continue;
    const uint8_t* stored = e.data + size_t(lba - e.start_lba) * kModExtentSectorBytes;
    if (raw) {
      // The stored bytes begin at the subheader, so a raw read builds the header from the LBA and
      // puts them behind it.
      cd_stamp_mode2_header(lba, dst);
      std::memcpy(dst + PS1::kMode1UserDataOffset, stored, kModExtentSectorBytes);
    } else {
      std::memcpy(dst, stored + kSubheaderBytes, PS1::kUserDataBytes);
    }
    return 1;
  }
  return 0;
}

s32 mod_runtime_cdda_track_count(void) {
  const RuntimeMods& mods = mod_runtime_state();
  if (!mods.disc_patches_enabled || mods.audio_tracks.empty()) return 0;
  // Appended tracks are numbered from 2, so two of them give a count of 3.
  return s32(mods.audio_tracks.size() + 1);
}

u32 mod_runtime_cdda_track_start(s32 track) {
  const RuntimeMods& mods = mod_runtime_state();
  if (!mods.disc_patches_enabled || mods.audio_tracks.empty()) return 0;
  // Track 0 asks for the end of the last appended track.
  if (track == 0) return mods.audio_tracks.back().start_lba + mods.audio_tracks.back().sector_count;
  if (track < 2 || size_t(track) > mods.audio_tracks.size() + 1) return 0;
  return mods.audio_tracks[size_t(track) - 2].start_lba;
}

// Returns 1 with the bytes in `dst`, 2 with only `*stock_lba` set for the caller to read from the
// disc, or 0 when no appended track covers the LBA. A stock track at 150 taken from 20000 maps LBA
// 160 to 20010.
int mod_runtime_read_cdda_sector(u32 lba, u8* dst, u32 length, s32* stock_lba) {
  const RuntimeMods& mods = mod_runtime_state();
  if (!mods.disc_patches_enabled || !dst || !stock_lba || length < kModAudioSectorBytes) return 0;
  for (const RuntimeMods::AudioTrack& t : mods.audio_tracks) {
    if (lba < t.start_lba || lba - t.start_lba >= t.sector_count) continue;
    if (t.data) {
      std::memcpy(dst, t.data + size_t(lba - t.start_lba) * kModAudioSectorBytes, kModAudioSectorBytes);
      return 1;
    }
    *stock_lba = s32(t.stock_lba + (lba - t.start_lba));
    return 2;
  }
  return 0;
}
