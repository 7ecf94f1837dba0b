// The BIOS settling rule of a netplay match (see netplay_bios_agreement.h).
#include "state/netplay_bios_agreement.h"

#include <cstdio>

#include "core/hex_digits.h"
#include "host/known_bios_images.h"

namespace {

constexpr NetplayBiosSettlement kOpenBios = {NETPLAY_BIOS_OPENBIOS, 0, -1, -1};

// A CRC of 0 means no dump even when has_dump is set, which keeps 0 free as the "none" value here
// and in the format and parse functions.
bool dump_usable(const NetplayBiosMember& m) { return m.reported && m.has_dump && m.dump_crc != 0; }

}  // namespace

// One pass gathers two separate answers, whether all dumps match and whether OpenBIOS suits
// everyone; the choice follows the loop. A member without a report has no usable dump, so it rules
// out the common dump but not OpenBIOS.
NetplayBiosSettlement netplay_bios_settle(const NetplayBiosMember* members, s32 count) {
  if (!members || count < 1) return kOpenBios;
  bool all_same = true;
  int reference = -1;
  bool everyone_openbios = true;
  bool someone_prefers_openbios = false;
  bool someone_insists_on_dump = false;
  s32 first = -1;
  s32 second = -1;
  for (s32 i = 0; i < count; ++i) {
    const NetplayBiosMember& m = members[i];
    // A member that has not reported yet does not count against OpenBIOS.
    if (m.reported) {
      if (!m.has_openbios) everyone_openbios = false;
      if (m.prefers_openbios) someone_prefers_openbios = true;
      // A wish for a dump counts only from a member who has one and does not also ask for
      // OpenBIOS.
      if (!m.prefers_openbios && m.has_dump && m.prefers_dump) someone_insists_on_dump = true;
    }
    // Only the first problem in member order is named.
    if (!dump_usable(m)) {
      // second stays -1 here, which later selects the general refusal text.
      if (all_same) first = i;
      all_same = false;
    } else if (reference < 0) {
      reference = i;
    } else if (all_same && m.dump_crc != members[reference].dump_crc) {
      // With dumps A, A, B, the reference is member 0, so first is 0 and second is 2.
      first = reference;
      second = i;
      all_same = false;
    }
  }
  if (!all_same) {
    // Preferences play no part here, as OpenBIOS is the only image left that all can boot.
    if (everyone_openbios) return kOpenBios;
    return {NETPLAY_BIOS_REFUSED, 0, first, second};
  }
  // Every member has a usable dump at this point, so reference is valid. One member insisting on
  // the dump outweighs any wish for OpenBIOS.
  if (everyone_openbios && someone_prefers_openbios && !someone_insists_on_dump) return kOpenBios;
  return {NETPLAY_BIOS_DUMP, members[reference].dump_crc, -1, -1};
}

const char* netplay_bios_token(s32 kind) {
  switch (kind) {
    case NETPLAY_BIOS_OPENBIOS:
      return "openbios";
    case NETPLAY_BIOS_DUMP:
      return "scph1001";
    default:
      return "";
  }
}

void netplay_bios_format_crc(u32 crc, char* buf, size_t size) {
  if (!buf || !size) return;
  if (crc == 0) {
    buf[0] = '\0';
  } else {
    std::snprintf(buf, size, "%08x", crc);
  }
}

u32 netplay_bios_parse_crc(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  u32 value = 0;
  for (int i = 0; i < 8; ++i, ++p) {
    const int d = psx_hex_digit(*p);
    // A bad digit gives 0, the same result as the text "00000000", so callers cannot tell the two
    // apart.
    if (d < 0) return 0;
    // Eight shifts of four bits fill the 32 bits exactly: "0000001f" gives 31.
    value = (value << 4) | u32(d);
  }
  // A ninth digit is not white space, so "123456789" gives 0 and not a cut value.
  for (; *p; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return 0;
  }
  return value;
}

void netplay_bios_describe_crc(u32 crc, char* buf, size_t size) {
  if (!buf || !size) return;
  for (const PsxKnownBiosImage& image : psx_known_bios_images) {
    if (image.crc32 == crc) {
      std::snprintf(buf, size, "%s", image.display_name);
      return;
    }
  }
  std::snprintf(buf, size, "BIOS %08x", crc);
}

// members must be the array that was settled, because first and second are indexes into it.
void netplay_bios_describe_refusal(const NetplayBiosSettlement* settlement, const NetplayBiosMember* members,
                                   s32 count, char* buf, size_t size) {
  if (!buf || !size) return;
  // Emptied first, so the return for a missing or unrefused settlement leaves a valid empty text.
  buf[0] = '\0';
  if (!settlement || settlement->kind != NETPLAY_BIOS_REFUSED) return;
  const s32 a = settlement->first;
  const s32 b = settlement->second;
  // Both indexes are in range only when two dumps differ; a missing dump leaves second at -1 and
  // falls to the general text below.
  if (members && a >= 0 && a < count && b >= 0 && b < count) {
    char first_name[32];
    char second_name[32];
    netplay_bios_describe_crc(members[a].dump_crc, first_name, sizeof first_name);
    netplay_bios_describe_crc(members[b].dump_crc, second_name, sizeof second_name);
    std::snprintf(buf, size,
                  "Players use different BIOS images (%s and %s), and not everyone has OpenBIOS. Use the same "
                  "BIOS dump.",
                  first_name, second_name);
    return;
  }
  std::snprintf(buf, size, "%s",
                "A player has no usable BIOS dump for this game (or an older build), and not everyone has "
                "OpenBIOS.");
}
