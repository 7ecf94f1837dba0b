// Loading save-state blobs: the header check and its reasons, every
// structural refusal (with the machine compared before and after), the
// forms that are accepted, and blobs built to exhaust memory.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "state/boot_state_fixture.h"
#include "support/bounded_child.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BOOT_STATE_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define BOOT_STATE_TEST_ASAN 1
#endif

namespace {

using namespace boot_state_test;

std::string check_reason(const Bytes& blob, u32 bios, u32 game, int* result) {
  char reason[256];
  std::memset(reason, 'x', sizeof reason);
  *result = boot_state_check_buffer(blob.data(), blob.size(), bios, game, reason, sizeof reason);
  return reason;
}

Bytes with_word(Bytes blob, size_t at, u32 value) {
  put32(&blob[at], value);
  return blob;
}

class BootStateLoad : public testing::Test {
 protected:
  void SetUp() override {
    machine.boot();
    machine.fill_distinct();
    blob = machine.save(false);
  }
  void TearDown() override { machine.boot(); }
  Machine machine;
  Bytes blob;  // a compressed blob of the filled machine
};

TEST_F(BootStateLoad, HeaderCases) {
  const u32 bios = machine.bios();
  Bytes largest = blob;
  largest.resize(BOOT_STATE_MAX_BYTES, 0);  // trailing bytes are allowed
  Bytes too_large = largest;
  too_large.push_back(0);
  struct Case {
    const char* name;
    Bytes bytes;
    u32 bios, game;
    int result;
    std::string reason;
    const char* words;  // what the player reads for a refusal
  };
  const std::string hash = "codegen_hash=12345678(want D1867BB4)";
  constexpr const char* kBuild = "made by another build";
  const Case cases[] = {
      {"35 bytes", Bytes(blob.begin(), blob.begin() + 35), bios, kGameWord, 0, "missing_or_truncated",
       "the file is cut short"},
      {"36 bytes", Bytes(blob.begin(), blob.begin() + 36), bios, kGameWord, 1, "", ""},
      {"64 MiB", largest, bios, kGameWord, 1, "", ""},
      {"64 MiB and one byte", too_large, bios, kGameWord, 0, "too_large", "the file is too large"},
      {"magic and BIOS", with_word(blob, 0, 0x58585858), kOtherBios, kGameWord, 0,
       fmt::format("magic=58585858(want 50535842),bios={:08X}(want 0BAD0B05)", bios), "the file is no save state"},
      {"entry", blob, bios, 0x80020000, 0, "entry=80010000(want 80020000)", "made with another game or disc"},
      {"codegen hash", with_word(blob, 16, 0x12345678), bios, kGameWord, 0, hash, kBuild},
      {"another build and another disc: the disc is said", with_word(blob, 16, 0x12345678), bios, 0x80020000, 0,
       "entry=80010000(want 80020000)," + hash, "made with another game or disc"},
      {"another build and another BIOS: the BIOS is said", with_word(blob, 16, 0x12345678), kOtherBios, kGameWord,
       0, fmt::format("bios={:08X}(want 0BAD0B05),", bios) + hash, "made with another BIOS"},
      {"ABI tag", with_word(blob, 20, 0x20001), bios, kGameWord, 0, "abi_tag=131073(want 131102)", kBuild},
      {"codegen version", with_word(blob, 24, 17), bios, kGameWord, 0, "codegen_ver=17(want 18)", kBuild},
      {"version 6", with_word(blob, 4, 6), bios, kGameWord, 0, "version=6(want 7..9)", kBuild},
      {"version 7", with_word(blob, 4, 7), bios, kGameWord, 1, "", ""},
      {"version 10", with_word(blob, 4, 10), bios, kGameWord, 0, "version=10(want 7..9)", kBuild},
      // A layout mismatch ends the check: the BIOS word is not reported.
      {"other mod layout", with_word(blob, 32, get32(&blob[32]) ^ 1), kOtherBios, kGameWord, 0,
       "enhancement_memory_layout", "made with other mods on"},
      {"8 MiB cookie", with_word(blob, 32, get32(&blob[32]) ^ BOOT_STATE_RAM_8MB_COOKIE), kOtherBios, kGameWord, 0,
       "main_ram=8MiB(want 2MiB)", "made with the other RAM size"},
      {"magic before layout", with_word(with_word(blob, 0, 0), 32, 7), bios, kGameWord, 0,
       "magic=00000000(want 50535842),enhancement_memory_layout", "the file is no save state"},
  };
  for (const Case& c : cases) {
    int result = -1;
    EXPECT_EQ(check_reason(c.bytes, c.bios, c.game, &result), c.reason) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(boot_state_check_buffer(c.bytes.data(), c.bytes.size(), c.bios, c.game, nullptr, 0), c.result)
        << c.name;
    if (c.result) continue;
    // The load that refuses it keeps the player's words for the slot's notice.
    testing::internal::CaptureStderr();
    EXPECT_EQ(boot_state_load_buffer(c.bytes.data(), c.bytes.size(), c.bios, c.game, &machine.m.ctx), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(boot_state_last_refusal(), c.words) << c.name;
  }
  // Only whole check names count; a list of none the words know is damage.
  EXPECT_STREQ(boot_state_refusal_words("xentry=1,codegen_ver=2"), kBuild);
  EXPECT_STREQ(boot_state_refusal_words(""), "the file is damaged");
  EXPECT_STREQ(boot_state_refusal_words("unknown"), "the file is damaged");
  char reason[32] = "x";
  EXPECT_EQ(boot_state_check_buffer(nullptr, 100, bios, kGameWord, reason, sizeof reason), 0);
  EXPECT_STREQ(reason, "missing_or_truncated");
}

// Reasons are kept whole or left out, and the buffer is always terminated
// within its capacity.
TEST_F(BootStateLoad, ReasonBufferBounds) {
  const Bytes bad = with_word(blob, 0, 0x58585858);
  const std::string magic = "magic=58585858(want 50535842)";
  const std::string both = magic + fmt::format(",bios={:08X}(want 0BAD0B05)", machine.bios());
  struct Case {
    size_t capacity;
    std::string want;
  };
  const Case cases[] = {{10, ""},
                        {magic.size(), ""},
                        {magic.size() + 1, magic},
                        {both.size(), magic},
                        {both.size() + 1, both}};
  for (const Case& c : cases) {
    char buffer[128];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(boot_state_check_buffer(bad.data(), bad.size(), kOtherBios, kGameWord, buffer, c.capacity), 0);
    EXPECT_EQ(std::string(buffer), c.want) << c.capacity;
    for (size_t i = c.capacity; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '#') << c.capacity << " at " << i;
  }
  char untouched = '#';
  EXPECT_EQ(boot_state_check_buffer(bad.data(), bad.size(), kOtherBios, kGameWord, &untouched, 0), 0);
  EXPECT_EQ(untouched, '#');
}

// The same machine with 8 MiB of RAM, and back: each blob is refused by the
// other with only the RAM reason, though its BIOS word differs as well.
TEST_F(BootStateLoad, RamSizeMismatchIsTheOnlyReason) {
  machine.boot(true);
  const Bytes big = machine.save(false);
  machine.boot();
  int result = -1;
  EXPECT_EQ(check_reason(big, kOtherBios, kGameWord, &result), "main_ram=8MiB(want 2MiB)");
  EXPECT_EQ(result, 0);
  machine.boot(true);
  EXPECT_EQ(check_reason(blob, kOtherBios, kGameWord, &result), "main_ram=2MiB(want 8MiB)");
  machine.boot();
}

TEST_F(BootStateLoad, BlobWithoutModMemoryRefusedWhileModMemoryIsInUse) {
  const test_support::BoundedRun run = test_support::run_bounded([this](int fd) {
    if (!psx_mod_memory_alloc(32, 4)) return 2;
    int result = -1;
    test_support::child_say(fd, check_reason(blob, machine.bios(), kGameWord, &result));
    return result == 0 && machine.load(blob) == 0 ? 0 : 3;
  });
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "enhancement_memory_layout");
}

// Structural faults: each blob is refused with nothing of the machine
// changed, and no load is reported.
TEST_F(BootStateLoad, StructuralFaultsChangeNothing) {
  const BlobParts whole = split_blob(blob);
  using Edit = std::function<Bytes()>;
  auto edited = [&](const std::function<void(BlobParts&)>& change, long count = -1) {
    return [=]() {
      BlobParts p = whole;
      change(p);
      return join_blob(p, count);
    };
  };
  auto section = [](BlobParts& p, u32 id) -> BlobSection& { return *find_section(p, id); };
  auto drop = [](BlobParts& p, u32 id) {
    std::erase_if(p.sections, [id](const BlobSection& s) { return s.id == id; });
  };
  auto stated = [](BlobSection& s, long delta) { put32(s.payload.data(), u32(long(get32(s.payload.data())) + delta)); };
  auto set_raw = [](BlobSection& s, Bytes payload) {
    s.encoding = BOOT_STATE_ENC_RAW;
    s.payload = std::move(payload);
  };
  const u32 bitmap_bytes = 4 * dirty_ram_get_bitmap_word_count();
  struct Case {
    std::string name;
    Edit blob;
  };
  std::vector<Case> cases = {
      {"section header cut",
       [&] {
         const Bytes b = join_blob(whole);
         const size_t first = BOOT_STATE_HEADER_BYTES + 16 + whole.sections[0].payload.size();
         return Bytes(b.begin(), b.begin() + first + 8);
       }},
      {"payload longer than what remains",
       [&] {
         Bytes b = join_blob(whole);
         const size_t last = b.size() - 4 - 16;  // section 18 is last and 4 bytes long
         put64(&b[last + 8], 5);
         return b;
       }},
      {"payload length above 64 MiB",
       [&] {
         Bytes b = join_blob(whole);
         put64(&b[b.size() - 4 - 16 + 8], BOOT_STATE_MAX_BYTES + 1);
         return b;
       }},
      {"encoding 2", edited([&](BlobParts& p) { section(p, 3).encoding = 2; })},
      {"zlib length one more", edited([&](BlobParts& p) { stated(section(p, 2), 1); })},
      {"zlib length one less", edited([&](BlobParts& p) { stated(section(p, 2), -1); })},
      {"zlib length 0", edited([&](BlobParts& p) { put32(section(p, 3).payload.data(), 0); })},
      {"zlib payload of 3 bytes", edited([&](BlobParts& p) { section(p, 3).payload.resize(3); })},
      {"zlib stream cut", edited([&](BlobParts& p) { section(p, 8).payload.pop_back(); })},
      {"zlib length beyond the id's rule", edited([&](BlobParts& p) { stated(section(p, 8), 1); })},
      {"1023-byte section 3", edited([&](BlobParts& p) { set_raw(section(p, 3), Bytes(1023, 1)); })},
      {"1025-byte section 3", edited([&](BlobParts& p) { set_raw(section(p, 3), Bytes(1025, 1)); })},
      {"10-byte section 4", edited([&](BlobParts& p) { section(p, 4).payload.resize(10); })},
      {"section 14 a word longer than the bitmap",
       edited([&](BlobParts& p) { set_raw(section(p, 14), Bytes(bitmap_bytes + 4, 0)); })},
      {"section 14 not whole words", edited([&](BlobParts& p) { set_raw(section(p, 14), Bytes(6, 0)); })},
      {"second section 18", edited([&](BlobParts& p) { p.sections.push_back(section(p, 18)); })},
      {"second section 8", edited([&](BlobParts& p) { p.sections.push_back(section(p, 8)); })},
      {"section 18 holding 02 00 00 00", edited([&](BlobParts& p) { section(p, 18).payload = {2, 0, 0, 0}; })},
      {"section 18 holding 01 00 01 00", edited([&](BlobParts& p) { section(p, 18).payload = {1, 0, 1, 0}; })},
      {"5-byte section 18", edited([&](BlobParts& p) { section(p, 18).payload = {1, 0, 0, 0, 0}; })},
      {"mod memory section without mod memory",
       edited([&](BlobParts& p) { p.sections.push_back({17, 0, Bytes(32, 0)}); })},
      {"more sections counted than present", edited([](BlobParts&) {}, long(whole.sections.size()) + 1)},
      {"section count 0", edited([](BlobParts&) {}, 0)},
      {"section count 257", edited([](BlobParts&) {}, 257)},
      {"version 9 without 18", edited([&](BlobParts& p) { drop(p, 18); })},
  };
  for (u32 id = 1; id <= 15; ++id) {
    cases.push_back({fmt::format("section {} missing", id), edited([=](BlobParts& p) { drop(p, id); })});
  }
  for (const Case& c : cases) {
    const Bytes bad = c.blob();
    const Bytes before = machine.fingerprint();
    testing::internal::CaptureStderr();
    EXPECT_EQ(boot_state_load_buffer(bad.data(), bad.size(), machine.bios(), kGameWord, &machine.m.ctx), 0)
        << c.name;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("load_timing"), std::string::npos) << c.name;
    EXPECT_TRUE(machine.fingerprint() == before) << c.name;
  }
  // Nothing changes without a CPU context to load into either.
  const Bytes before = machine.fingerprint();
  EXPECT_EQ(boot_state_load_buffer(blob.data(), blob.size(), machine.bios(), kGameWord, nullptr), 0);
  EXPECT_TRUE(machine.fingerprint() == before);
}

TEST_F(BootStateLoad, AcceptedForms) {
  const BlobParts whole = split_blob(blob);
  const Bytes reference = machine.fingerprint();
  auto without = [&](std::initializer_list<u32> ids, u32 version) {
    BlobParts p = whole;
    std::erase_if(p.sections, [&](const BlobSection& s) { return std::find(ids.begin(), ids.end(), s.id) != ids.end(); });
    put32(&p.head[4], version);
    return join_blob(p);
  };
  BlobParts many = whole;
  while (many.sections.size() < BOOT_STATE_MAX_SECTIONS) many.sections.push_back({200, 0, Bytes(3, 9)});
  BlobParts later = whole;
  // Ids of a later build are skipped: never inflated, so even a stream that
  // would not inflate is harmless.
  later.sections.insert(later.sections.begin() + 2, {99, 1, Bytes{0x10, 0, 0, 0, 0xDE, 0xAD}});
  later.sections.push_back({31, 0, Bytes(5, 1)});
  Bytes trailing = blob;
  trailing.insert(trailing.end(), 100, 0xAB);
  struct Case {
    const char* name;
    Bytes bytes;
    bool same_machine;  // the whole machine comes back as saved
  };
  const Case cases[] = {
      {"trailing bytes", trailing, true},
      {"version 7 without 16 and 18", without({16, 18}, 7), false},
      {"version 8 without 16 and 18", without({16, 18}, 8), false},
      {"256 sections", join_blob(many), true},
      {"ids of a later build", join_blob(later), true},
  };
  for (const Case& c : cases) {
    machine.boot();
    EXPECT_EQ(machine.load(c.bytes), 1) << c.name;
    if (c.same_machine) {
      EXPECT_TRUE(machine.fingerprint() == reference) << c.name;
    }
  }
  // A version-7 blob has no game-started section: the flag is left as it was.
  machine.boot();
  ASSERT_EQ(machine.load(without({16, 18}, 7)), 1);
  EXPECT_EQ(fntrace_is_game_started(), 0u);
}

// The older 8-byte interrupt section carries no cycles since the vertical
// blank: they load as 0.
TEST_F(BootStateLoad, EightByteInterruptSection) {
  BlobParts p = split_blob(blob);
  find_section(p, BOOT_STATE_SEC_INTERRUPTS)->payload.resize(8);
  machine.boot();
  interrupts_set_cycles_since_vblank(999);
  ASSERT_EQ(machine.load(join_blob(p)), 1);
  EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
  EXPECT_EQ(i_stat, 0x005u);
  EXPECT_EQ(i_mask, 0x3AAu);
}

TEST_F(BootStateLoad, LoadReportsItsTiming) {
  machine.boot();
  testing::internal::CaptureStderr();
  ASSERT_EQ(machine.load(blob), 1);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.rfind("savestate: load_timing read=0.0 inflate=", 0), 0u) << said;
  EXPECT_NE(said.find(fmt::format(" ms (file={})\n", blob.size())), std::string::npos) << said;
  testing::internal::CaptureStderr();
  EXPECT_EQ(boot_state_load_buffer(blob.data(), blob.size(), kOtherBios, kGameWord, &machine.m.ctx), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            fmt::format("boot_state: reject — bios={:08X}(want 0BAD0B05)\n", machine.bios()));
}

// A blob of the real sections and 239 more of an unknown id, each a zlib
// stream that inflates to 64 MiB: 16 GiB if all were inflated. The load
// takes the blob without inflating any of them, under a 1 GiB address-space
// limit, and its peak memory grows by far less than one of them.
TEST_F(BootStateLoad, InflateBombsAreNeverInflated) {
  Bytes zeros(BOOT_STATE_MAX_BYTES, 0);
  uLongf packed_size = compressBound(uLong(zeros.size()));
  Bytes bomb(4 + packed_size);
  ASSERT_EQ(compress2(bomb.data() + 4, &packed_size, zeros.data(), uLong(zeros.size()), 9), Z_OK);
  bomb.resize(4 + packed_size);
  put32(bomb.data(), u32(BOOT_STATE_MAX_BYTES));
  zeros = Bytes();
  BlobParts p = split_blob(blob);
  while (p.sections.size() < BOOT_STATE_MAX_SECTIONS) p.sections.push_back({0x7777, 1, bomb});
  const Bytes hostile = join_blob(p);
  ASSERT_LE(hostile.size(), BOOT_STATE_MAX_BYTES);
  // A known id stating the same 64 MiB is refused before its inflate.
  BlobParts known = split_blob(blob);
  find_section(known, BOOT_STATE_SEC_VRAM)->payload = bomb;
  const Bytes known_bomb = join_blob(known);

  const test_support::BoundedRun run = test_support::run_bounded([&](int fd) {
#ifndef BOOT_STATE_TEST_ASAN
    // The sanitizer reserves terabytes of shadow address space at start, so
    // an address-space limit cannot be set under it; the peak-memory check
    // below still holds there.
    const rlimit limit{rlim_t(1) << 30, rlim_t(1) << 30};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 2;
#endif
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    machine.boot();
    const int loaded = machine.load(hostile);
    const int known_loaded = machine.load(known_bomb);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const long grown_kib = after.ru_maxrss - before.ru_maxrss;
    test_support::child_say(fd, fmt::format("loaded={} known={} grown_kib={}", loaded, known_loaded, grown_kib));
    return loaded == 1 && known_loaded == 0 && grown_kib < 32 * 1024 ? 0 : 3;
  });
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0) << run.output;
}

}  // namespace
