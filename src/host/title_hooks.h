// The title's direct-track boot request: start-up's command line fills it and
// the title hooks boot straight into the chosen race. Until the title hooks
// are built this is their least form: the record with its initial values, a
// getter and a setter that copy it, and a name parser that knows no name.
#pragma once
#include "core/psx_types.h"

struct DirectTrackBoot {
  s32 enabled;  // 0 or 1: direct boot requested
  s32 course;   // 0..3
  s32 track;    // 0..2 the course's races, 3 its bonus race
  s32 players;  // 1 or 2
  s32 skater;   // 0..15
};
static_assert(sizeof(DirectTrackBoot) == 20);

// 1 when the track name is known and the boot was requested; this form knows
// no name, so it is always 0 and prints nothing.
PSX_EXPORT int psx_skarvel_parse_direct_track_arg(const char* name);
// The live record.
PSX_EXPORT DirectTrackBoot* psx_skarvel_get_direct_track(void);
// Copies the whole record (null does nothing).
PSX_EXPORT void psx_skarvel_set_direct_track(const DirectTrackBoot* boot);
