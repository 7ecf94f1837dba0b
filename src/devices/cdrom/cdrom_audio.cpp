// CD audio: XA-ADPCM sectors and CD-DA tracks into the SPU's CD input.
#include "devices/cdrom/cdrom_internal.h"

void cd_xa_play_sector(const u8*, s32) {}

void cd_cdda_stop() {
  g_cd.cdda_playing = 0;
  g_cd.cdda_end_pending = 0;
  g_cd.status &= u8(~CD_STAT_PLAYING);
}

void cd_cdda_start(s32 track, u32 lba) {
  g_cd.cdda_playing = 1;
  g_cd.cdda_track = track;
  g_cd.cdda_lba = s32(lba);
  g_cd.cdda_countdown = s32(CD_SECTOR_CYCLES_1X);
  g_cd.cdda_end_pending = 0;
}

void cd_cdda_advance(u32) {}
