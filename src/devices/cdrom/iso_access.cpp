// Mounted-disc access over PS1::ISOReader with the mod runtime's disc changes.
#include "devices/cdrom/iso_access.h"

#include <cstring>

#include "devices/cdrom/cd_bcd.h"
#include "devices/iso_reader.h"
#include "mods/mod_runtime_hooks.h"

// Answers sector reads and track-table questions for an opened image by combining what the image
// reader knows with what the provider in s_mods reports. Data reads of both sizes meet in
// read_data, while the cdda functions use the provider's audio table when its track count is above
// zero and otherwise hand over to the plain functions. One provider table serves all handles, so
// installing another changes the answers for discs already open. A handle comes from iso_open and
// is freed by iso_close.
struct IsoDisc {
  PS1::ISOReader reader;
};

static const IsoModProvider s_mod_runtime_provider = {
    .cdda_track_count = mod_runtime_cdda_track_count,
    .cdda_track_start = mod_runtime_cdda_track_start,
    .disc_extent_start = mod_runtime_disc_extent_start,
    .disc_sector_count = mod_runtime_disc_sector_count,
    .patch_disc_sector = mod_runtime_patch_disc_sector,
    .read_cdda_sector = mod_runtime_read_cdda_sector,
    .read_disc_extent = mod_runtime_read_disc_extent,
};
static IsoModProvider s_mods = s_mod_runtime_provider;

int iso_set_mod_provider(const IsoModProvider* provider) {
  if (!provider) {
    s_mods = s_mod_runtime_provider;
    return 1;
  }
  // The slots are called without a null check elsewhere, so a table with a gap is refused whole
  // and the earlier provider stays in force.
  if (!provider->cdda_track_count || !provider->cdda_track_start || !provider->disc_extent_start ||
      !provider->disc_sector_count || !provider->patch_disc_sector || !provider->read_cdda_sector ||
      !provider->read_disc_extent)
    return 0;
  // Copied by value: the caller's struct may go away afterwards, but the functions it names must
  // stay callable.
  s_mods = *provider;
  return 1;
}

IsoDisc* iso_open(const char* path) {
  if (!path) return nullptr;
  IsoDisc* disc = new IsoDisc;
  if (!disc->reader.Open(path)) {
    delete disc;
    return nullptr;
  }
  return disc;
}

void iso_close(IsoDisc* disc) {
  if (!disc) return;
  disc->reader.Close();
  delete disc;
}

// The shared data-read path: extent, else stock sector, then patches.
static int read_data(IsoDisc* disc, u32 lba, u8* dst, u32 length, int raw) {
  const u32 need = raw ? ISO_RAW_BYTES : ISO_USER_BYTES;
  if (!disc || !dst || length < need) return 0;
  if (s_mods.read_disc_extent(lba, raw, dst, length)) {
    // Appended sectors are stored from the subheader on; the guest still
    // expects the sync pattern and address of a pressed sector before them.
    if (raw) cd_stamp_mode2_header(lba, dst);
  } else {
    const bool ok = raw ? disc->reader.ReadRawSector(lba, dst) : disc->reader.ReadSector(lba, dst);
    if (!ok) return 0;
  }
  // Patches run last, so they reach appended and stock sectors alike. They get `need`, not
  // `length`, and so see exactly one sector however large the buffer is.
  s_mods.patch_disc_sector(lba, raw, dst, need);
  return 1;
}

int iso_read_sector(IsoDisc* disc, u32 lba, u8* dst, u32 length) { return read_data(disc, lba, dst, length, 0); }
int iso_read_raw_sector(IsoDisc* disc, u32 lba, u8* dst, u32 length) { return read_data(disc, lba, dst, length, 1); }

u32 iso_sector_count(IsoDisc* disc) {
  if (!disc) return 0;
  return s_mods.disc_sector_count(disc->reader.GetSectorCount());
}

// The appended extent is one more track behind the stock ones; 0 when none.
static u32 appended_track(IsoDisc* disc) {
  // An extent start of 0 stands for no extent. With 3 stock tracks an extent becomes track 4.
  return s_mods.disc_extent_start() != 0 ? disc->reader.TrackCount() + 1 : 0;
}

u32 iso_track_count(IsoDisc* disc) {
  if (!disc) return 1;
  return disc->reader.TrackCount() + (appended_track(disc) ? 1 : 0);
}

u32 iso_track_start_lba(IsoDisc* disc, s32 track) {
  if (!disc) return 0;
  const u32 extra = appended_track(disc);
  // Without the test of `extra`, a question about track 0 would match when there is no extent and
  // never reach the reader.
  if (extra && track == s32(extra)) return s_mods.disc_extent_start();
  return disc->reader.TrackStartLBA(track);
}

u32 iso_track_pregap_lba(IsoDisc* disc, s32 track) {
  if (!disc) return 0;
  const u32 extra = appended_track(disc);
  // The extra track has no pregap of its own, so this equals its start.
  if (extra && track == s32(extra)) return s_mods.disc_extent_start();
  return disc->reader.TrackPregapLBA(track);
}

int iso_track_is_audio(IsoDisc* disc, s32 track) {
  if (!disc) return 0;
  return disc->reader.TrackIsAudio(track) ? 1 : 0;
}

u32 iso_cdda_track_count(IsoDisc* disc) {
  const s32 table = s_mods.cdda_track_count();
  if (table > 0) return u32(table);
  return iso_track_count(disc);
}

u32 iso_cdda_track_start_lba(IsoDisc* disc, s32 track) {
  // The table's starts are used from track 2 on. Its entry 0 is the sector count, as
  // iso_cdda_sector_count reads it, and must not pass for a track start.
  if (s_mods.cdda_track_count() > 0) return track >= 2 ? s_mods.cdda_track_start(track) : 0;
  return iso_track_start_lba(disc, track);
}

u32 iso_cdda_track_pregap_lba(IsoDisc* disc, s32 track) {
  if (s_mods.cdda_track_count() > 0) return iso_cdda_track_start_lba(disc, track);
  return iso_track_pregap_lba(disc, track);
}

int iso_cdda_track_is_audio(IsoDisc* disc, s32 track) {
  const s32 table = s_mods.cdda_track_count();
  // With a table of 5 tracks, 2 to 5 are audio, while 1 and 6 are not.
  if (table > 0) return track >= 2 && track <= table ? 1 : 0;
  return iso_track_is_audio(disc, track);
}

u32 iso_cdda_sector_count(IsoDisc* disc) {
  if (s_mods.cdda_track_count() > 0) return s_mods.cdda_track_start(0);
  return iso_sector_count(disc);
}

int iso_read_cdda_sector(IsoDisc* disc, u32 lba, u8* dst, u32 length) {
  if (!disc || !dst || length < ISO_RAW_BYTES) return 0;
  if (s_mods.cdda_track_count() <= 0) return iso_read_raw_sector(disc, lba, dst, length);
  // Table audio is the mod's own: supplied or redirected, never patched.
  s32 stock_lba = -1;
  switch (s_mods.read_cdda_sector(lba, dst, length, &stock_lba)) {
    case 1:
      return 1;
    case 2:
      // A redirect reads the image directly, bypassing read_data. A provider that leaves stock_lba
      // at -1 gets a failure instead of a huge unsigned address.
      return stock_lba >= 0 && disc->reader.ReadRawSector(u32(stock_lba), dst) ? 1 : 0;
    default:
      return 0;
  }
}

u32 iso_read_volume_file(IsoDisc* disc, const char* name, u8* dst, u32 size) {
  if (!disc || !name || !dst) return 0;
  return disc->reader.ReadFile(name, dst, size);
}
