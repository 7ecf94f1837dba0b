// The BIOS settling rule of a netplay match and its texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "state/netplay_bios_agreement.h"

namespace {

// These two CRCs are among those the describe call knows by model name, which is why the refusal
// text below can spell out SCPH-1001 and SCPH-5500.
constexpr u32 kScph1001 = 0x37157331u;
constexpr u32 kScph5500 = 0xFF3EEB8Cu;

// reported, has_openbios, has_dump, prefers_openbios, dump_crc, prefers_dump
NetplayBiosMember dump(u32 crc, bool openbios = false) { return {1, openbios, 1, 0, crc, 0}; }

// In want, kind 0 settles on OpenBIOS, 1 on the dump whose CRC is in crc, and 2 is a refusal. The
// last two fields are member indexes naming who caused a refusal, with -1 for no member.
struct SettleCase {
  const char* label;
  std::vector<NetplayBiosMember> members;
  NetplayBiosSettlement want;
  const char* refusal;  // expected refusal text ("" for none)
};

// Expected when first and second both point at listed members, whose dump CRCs supply the two
// names in that order.
const char kDifferent[] =
    "Players use different BIOS images (SCPH-1001 and SCPH-5500), and not everyone has OpenBIOS. Use the same BIOS "
    "dump.";
// Serves a refusal that blames a single member, and is also the general text when the blamed
// members can't be looked up.
const char kNoDump[] =
    "A player has no usable BIOS dump for this game (or an older build), and not everyone has OpenBIOS.";

TEST(NetplayBiosAgreement, SettlingCases) {
  // Member order decides which problem is reported: with dumps SCPH-1001, none, SCPH-5500, member
  // 1 is blamed for its missing dump before member 2's different one is considered, giving {2, 0,
  // 1, -1}.
  const SettleCase cases[] = {
      {"one common dump", {dump(kScph1001), dump(kScph1001)}, {1, kScph1001, -1, -1}, ""},
      {"both OpenBIOS, one prefers it",
       {{1, 1, 1, 1, kScph1001, 0}, {1, 1, 1, 0, kScph1001, 0}},
       {0, 0, -1, -1},
       ""},
      {"one insists on its dump",
       {{1, 1, 1, 1, kScph1001, 0}, {1, 1, 1, 0, kScph1001, 1}},
       {1, kScph1001, -1, -1},
       ""},
      {"different dumps, member 1 lacks OpenBIOS", {dump(kScph1001, true), dump(kScph5500)}, {2, 0, 0, 1}, kDifferent},
      {"different dumps, everyone has OpenBIOS",
       {dump(kScph1001, true), dump(kScph5500, true)},
       {0, 0, -1, -1},
       ""},
      {"member 0 without a dump", {{1, 1, 0, 0, 0, 0}, dump(kScph1001)}, {2, 0, 0, -1}, kNoDump},
      {"silent member does not count against OpenBIOS",
       {{0, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}},
       {0, 0, -1, -1},
       ""},
      {"nobody reported", {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}}, {0, 0, -1, -1}, ""},
      {"dump CRC 0 is no dump", {{1, 0, 1, 0, 0, 1}, dump(kScph1001)}, {2, 0, 0, -1}, kNoDump},
      {"only the first problem is named",
       {dump(kScph1001), {1, 0, 0, 0, 0, 0}, dump(kScph5500)},
       {2, 0, 1, -1},
       kNoDump},
      {"no members", {}, {0, 0, -1, -1}, ""},
  };
  for (const SettleCase& c : cases) {
    SCOPED_TRACE(c.label);
    // An empty vector's data() need not be null, so the null is passed explicitly to pin down the
    // null list with count 0.
    const NetplayBiosSettlement got =
        netplay_bios_settle(c.members.empty() ? nullptr : c.members.data(), s32(c.members.size()));
    EXPECT_EQ(got.kind, c.want.kind);
    EXPECT_EQ(got.crc, c.want.crc);
    EXPECT_EQ(got.first, c.want.first);
    EXPECT_EQ(got.second, c.want.second);
    char text[256];
    // Filled so that a settlement without a refusal passes only if the call itself writes the
    // terminator.
    std::memset(text, 'x', sizeof text);
    netplay_bios_describe_refusal(&got, c.members.data(), s32(c.members.size()), text, sizeof text);
    EXPECT_STREQ(text, c.refusal);
  }
}

TEST(NetplayBiosAgreement, RefusalTextBounds) {
  const NetplayBiosMember members[2] = {dump(kScph1001), dump(kScph5500)};
  const NetplayBiosSettlement refused = {2, 0, 0, 1};
  // Twelve bytes hold the 11 characters of "Players use" and the terminator, so the text must be
  // cut there.
  char text[12];
  netplay_bios_describe_refusal(&refused, members, 2, text, sizeof text);
  EXPECT_STREQ(text, "Players use");
  // A second index outside the member list falls back to the general text.
  const NetplayBiosSettlement outside = {2, 0, 0, 2};
  char full[256];
  netplay_bios_describe_refusal(&outside, members, 2, full, sizeof full);
  EXPECT_STREQ(full, kNoDump);
  // The indexes 0 and 1 fit the count of 2, but without a list there are no CRCs to name, so the
  // general text is expected.
  netplay_bios_describe_refusal(&refused, nullptr, 2, full, sizeof full);
  EXPECT_STREQ(full, kNoDump);
  // Old contents show that a null settlement still empties the buffer.
  std::strcpy(full, "old");
  netplay_bios_describe_refusal(nullptr, members, 2, full, sizeof full);
  EXPECT_STREQ(full, "");
  // Nothing to compare here: the call passes by returning without writing through the null buffer,
  // even though the size is 16.
  netplay_bios_describe_refusal(&refused, members, 2, nullptr, 16);
}

// Kinds other than 0 and 1, the refusal kind 2 included, give an empty string and not null, so
// callers can print the result directly.
TEST(NetplayBiosAgreement, Tokens) {
  EXPECT_STREQ(netplay_bios_token(0), "openbios");
  EXPECT_STREQ(netplay_bios_token(1), "scph1001");
  EXPECT_STREQ(netplay_bios_token(2), "");
  EXPECT_STREQ(netplay_bios_token(-1), "");
}

TEST(NetplayBiosAgreement, ParseCases) {
  // Exactly eight hex digits of either case are accepted, without a prefix. Spaces and tabs may
  // come before them, and line ends only after them. The failure value 0 is the same CRC that
  // settling treats as no dump.
  const struct {
    const char* text;
    u32 want;
  } cases[] = {
      {" \t37157331\r\n", kScph1001},
      {"FF3EEB8C", kScph5500},
      {"ff3eeb8c \t", kScph5500},
      {"3715733", 0},
      {"371573311", 0},
      {"0x37157331", 0},
      {"37157331 x", 0},
      {"3715733g", 0},
      {"\n37157331", 0},
      {"", 0},
      {nullptr, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(netplay_bios_parse_crc(c.text), c.want) << (c.text ? c.text : "(null)");
}

TEST(NetplayBiosAgreement, FormatAndDescribe) {
  char buf[32];
  std::strcpy(buf, "old");
  netplay_bios_format_crc(0, buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  netplay_bios_format_crc(0x1234, buf, sizeof buf);
  EXPECT_STREQ(buf, "00001234");
  // Five bytes leave room for four digits, and the leading ones of "00001234" are kept, hence
  // "0000".
  netplay_bios_format_crc(0x1234, buf, 5);
  EXPECT_STREQ(buf, "0000");
  netplay_bios_format_crc(0x1234, nullptr, 8);

  // An unlisted CRC falls back to "BIOS " and eight lowercase digits padded with zeros.
  const struct {
    u32 crc;
    const char* name;
  } names[] = {
      {0x37157331u, "SCPH-1001"},
      {0xFF3EEB8Cu, "SCPH-5500"},
      {0x8D8CB7E4u, "SCPH-5501"},
      {0xD786F0B9u, "SCPH-5552"},
      {0x0000ABCDu, "BIOS 0000abcd"},
  };
  for (const auto& n : names) {
    netplay_bios_describe_crc(n.crc, buf, sizeof buf);
    EXPECT_STREQ(buf, n.name);
  }
  // With size 0 not even a terminator may be written, so the marker has to survive.
  buf[0] = 'x';
  netplay_bios_describe_crc(kScph1001, buf, 0);
  EXPECT_EQ(buf[0], 'x');
}

}  // namespace
