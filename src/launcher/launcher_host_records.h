// Records the launcher and its host exchange through the host's callbacks:
// a BIOS check, a disc check and a memory-card summary. The launcher zeroes
// each before the call; the host fills them. Plain C layouts shared with the
// launcher library.
#pragma once
#include <cstddef>

#include "core/psx_types.h"

extern "C" {

constexpr int kLauncherMessageMax = 160;

struct RiravuLauncherCBiosVerify {
  s32 usable;       // the BIOS can be played as it is
  s32 image_read;   // a full image was read; its CRC-32 is quoted in the message
  char message[kLauncherMessageMax];
  s32 needs_build;  // acceptable once a backend is prepared or the game rebuilt
  s32 not_required; // the host runs without a BIOS file
};
static_assert(sizeof(RiravuLauncherCBiosVerify) == 176);
static_assert(offsetof(RiravuLauncherCBiosVerify, needs_build) == 168);

struct RiravuLauncherCDiscVerify {
  char serial[16];
  char region[8];
  s32 iso_header_ok;  // an ISO 9660 volume header was found
  s32 verdict;        // 0 not recognised, 1 verified, 2 with warnings, 3 failed
  s32 track_count;
  s32 tracks_ok;      // mount and track layout accepted
  char netplay_tag[65];
  char message[kLauncherMessageMax];
  s32 reserved;
};
static_assert(sizeof(RiravuLauncherCDiscVerify) == 272);
static_assert(offsetof(RiravuLauncherCDiscVerify, iso_header_ok) == 24);
static_assert(offsetof(RiravuLauncherCDiscVerify, tracks_ok) == 36);
static_assert(offsetof(RiravuLauncherCDiscVerify, netplay_tag) == 40);
static_assert(offsetof(RiravuLauncherCDiscVerify, message) == 105);
static_assert(offsetof(RiravuLauncherCDiscVerify, reserved) == 268);

constexpr int kLauncherMemcardBlocks = 15;

struct RiravuLauncherCMemcard {
  s32 valid;        // a 131072-byte image with the "MC" header
  s32 used_blocks;  // data blocks in use
  u8 used[kLauncherMemcardBlocks];
};
static_assert(sizeof(RiravuLauncherCMemcard) == 24);
static_assert(offsetof(RiravuLauncherCMemcard, used) == 8);

// The launcher's progress function: (user pointer, text, fraction 0..1 or -1).
typedef void (*RiravuLauncherProgressFn)(void* user, const char* text, float fraction);

}  // extern "C"
