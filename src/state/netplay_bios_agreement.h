// Which BIOS the players of one match boot: the settling rule over the
// members' BIOS reports (OpenBIOS, one common retail dump, or a refusal) and
// the tokens and texts that name the outcome. Pure functions for the netplay
// library; nothing in this program calls them.
#pragma once
#include <stddef.h>

#include "core/psx_types.h"

// One member's BIOS report.
struct NetplayBiosMember {
  s32 reported;          // the member has sent a report
  s32 has_openbios;      // can boot OpenBIOS
  s32 has_dump;          // has a retail dump for this game
  s32 prefers_openbios;  // asks for OpenBIOS
  u32 dump_crc;          // CRC-32 of the dump; 0 = none
  s32 prefers_dump;      // asks for its dump
};
static_assert(sizeof(NetplayBiosMember) == 24);
static_assert(offsetof(NetplayBiosMember, reported) == 0);
static_assert(offsetof(NetplayBiosMember, has_openbios) == 4);
static_assert(offsetof(NetplayBiosMember, has_dump) == 8);
static_assert(offsetof(NetplayBiosMember, prefers_openbios) == 12);
static_assert(offsetof(NetplayBiosMember, dump_crc) == 16);
static_assert(offsetof(NetplayBiosMember, prefers_dump) == 20);

enum : s32 {
  NETPLAY_BIOS_OPENBIOS = 0,  // everyone boots OpenBIOS
  NETPLAY_BIOS_DUMP = 1,      // everyone boots the common dump
  NETPLAY_BIOS_REFUSED = 2,
};

struct NetplayBiosSettlement {
  s32 kind;    // NETPLAY_BIOS_*
  u32 crc;     // the common dump's CRC-32 for NETPLAY_BIOS_DUMP, else 0
  s32 first;   // refused: the member that caused it (or the first dump of two that differ); else -1
  s32 second;  // refused over two different dumps: the member whose dump differs; else -1
};
static_assert(sizeof(NetplayBiosSettlement) == 16);
static_assert(offsetof(NetplayBiosSettlement, kind) == 0);
static_assert(offsetof(NetplayBiosSettlement, crc) == 4);
static_assert(offsetof(NetplayBiosSettlement, first) == 8);
static_assert(offsetof(NetplayBiosSettlement, second) == 12);

// Null members or a count below 1 settle on OpenBIOS.
PSX_EXPORT NetplayBiosSettlement netplay_bios_settle(const NetplayBiosMember* members, s32 count);
// "openbios", "scph1001" or "" (these also name the save-state folders).
PSX_EXPORT const char* netplay_bios_token(s32 kind);
// "%08x", or an empty text for 0. Outputs are cut to size - 1 and terminated;
// nothing is written without a buffer or with size 0.
PSX_EXPORT void netplay_bios_format_crc(u32 crc, char* buf, size_t size);
// Exactly eight hexadecimal digits after optional blanks and tabs, followed
// only by white space; anything else (and null) gives 0.
PSX_EXPORT u32 netplay_bios_parse_crc(const char* text);
// The known retail image's display name for that CRC-32, else "BIOS %08x".
PSX_EXPORT void netplay_bios_describe_crc(u32 crc, char* buf, size_t size);
// The player-facing reason of a refused settlement; empty for any other.
PSX_EXPORT void netplay_bios_describe_refusal(const NetplayBiosSettlement* settlement,
                                              const NetplayBiosMember* members, s32 count, char* buf,
                                              size_t size);
