// Memory-card images and their files: formatting against the reference model
// of the public card format, loading rules, rebinding, sector access, and
// crash-safe writes under an injected disk failure.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/crash_reports.h"
#include "devices/sio/card_file.h"
#include "frontend/host_osd.h"
#include "memcard_fixture.h"
#include "support/bounded_child.h"
#include "support/not_a_file.h"

namespace {

using namespace memcard_fixture;

constexpr u32 kImage = MEMCARD_IMAGE_BYTES;
constexpr u32 kSector = MEMCARD_SECTOR_BYTES;

std::vector<u8> image_of(u32 slot) {
  std::vector<u8> img(kImage);
  EXPECT_EQ(memcard_export_raw(slot, img.data()), 0);
  return img;
}

int dirty(u32 slot) {
  int d = -1;
  memcard_debug_info(slot, nullptr, nullptr, nullptr, &d);
  return d;
}

class MemcardImageTest : public ::testing::Test {
 protected:
  void SetUp() override { host_osd_reset(); }
  void TearDown() override {
    card_file_set_write_fn(nullptr);
    memcard_init_slots(nullptr, nullptr);
    host_osd_reset();
  }
  void fail_writes_after(long bytes) { fail_card_writes_after(bytes); }
  TempDir dir;
};

TEST_F(MemcardImageTest, AnEmptyFolderGetsTwoFormattedCardsEqualToTheReferenceModel) {
  // The folder itself is made on first use, inside a folder that is there.
  fs::create_directory(dir.path() / "cards");
  const std::string cards = dir.str("cards/sub");
  memcard_init(cards.c_str());
  const std::vector<u8> reference = reference_blank(dir);
  ASSERT_EQ(reference.size(), kImage);
  for (u32 slot = 0; slot < 2; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(memcard_is_present(slot), 1);
    EXPECT_EQ(dirty(slot), 0);
    const std::vector<u8> file = read_file(cards + "/card" + std::to_string(slot + 1) + ".mcd");
    EXPECT_TRUE(file == reference) << "card file differs from the reference blank card";
    EXPECT_TRUE(image_of(slot) == reference);
  }
  EXPECT_TRUE(stray_files(cards, {"card1.mcd", "card2.mcd"}).empty());
  ASSERT_EQ(memcard_format_file(dir.str("formatted.mcd").c_str()), 0);
  EXPECT_TRUE(read_file(dir.path() / "formatted.mcd") == reference);
}

TEST_F(MemcardImageTest, TheFormattedLayoutSectorBySector) {
  ASSERT_EQ(memcard_format_file(dir.str("c.mcd").c_str()), 0);
  const std::vector<u8> img = read_file(dir.path() / "c.mcd");
  ASSERT_EQ(img.size(), kImage);
  auto sector = [&](u32 n) { return std::vector<u8>(img.begin() + n * kSector, img.begin() + (n + 1) * kSector); };
  std::vector<u8> header(kSector, 0);
  header[0] = 'M';
  header[1] = 'C';
  header[127] = 0x0E;
  EXPECT_EQ(sector(0), header);
  EXPECT_EQ(sector(63), header);
  for (u32 n = 1; n <= 15; ++n) {
    std::vector<u8> d(kSector, 0);
    d[0] = 0xA0;
    d[8] = d[9] = 0xFF;
    d[127] = 0xA0;
    EXPECT_EQ(sector(n), d) << "directory sector " << n;
  }
  for (u32 n = 16; n <= 35; ++n) {
    std::vector<u8> d(kSector, 0);
    d[0] = d[1] = d[2] = d[3] = 0xFF;
    d[8] = d[9] = 0xFF;
    EXPECT_EQ(sector(n), d) << "broken-sector list " << n;
  }
  for (u32 n = 36; n <= 62; ++n) EXPECT_EQ(sector(n), std::vector<u8>(kSector, 0)) << n;
  for (u32 n = 64; n < MEMCARD_SECTORS; ++n) EXPECT_EQ(sector(n), std::vector<u8>(kSector, 0xFF)) << n;
  for (u32 n = 0; n < 64; ++n) {
    u8 x = 0;
    for (u32 i = 0; i < 127; ++i) x ^= img[n * kSector + i];
    EXPECT_EQ(img[n * kSector + 127], x) << "checksum byte of sector " << n;
  }
}

TEST_F(MemcardImageTest, OnlyAFileOfExactlyOneImageLoadsAndOthersAreLeftAlone) {
  struct Row {
    size_t size;
    int present;
    const char* said = "Memory card 1 left out: not a 128 KiB card image";
  };
  const Row rows[] = {{0, 0, "Memory card 1 left out: the file is empty"}, {1, 0}, {kImage - 1, 0}, {kImage, 1, ""},
                      {kImage + 1, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.size);
    std::vector<u8> bytes(r.size);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = u8(i * 7 + 3);
    write_file(dir.path() / "card1.mcd", bytes);
    host_osd_reset();
    memcard_init(dir.str().c_str());
    EXPECT_EQ(memcard_is_present(0), r.present);
    EXPECT_STREQ(host_osd_message_text(nullptr), r.said);
    // The launcher is told the same reason; an image without the card
    // header (these bytes) loads, and the launcher takes it as the run does:
    // a card, not formatted.
    EXPECT_STREQ(memcard_file_problem(dir.str("card1.mcd").c_str()),
                 r.present ? nullptr : r.said + std::strlen("Memory card 1 left out: "));
    EXPECT_EQ(memcard_file_unformatted(dir.str("card1.mcd").c_str()), r.present);
    EXPECT_EQ(read_file(dir.path() / "card1.mcd"), bytes) << "the file must not change";
    if (r.present) { EXPECT_TRUE(image_of(0) == bytes); }
    memcard_flush_all();
    EXPECT_EQ(read_file(dir.path() / "card1.mcd"), bytes);
  }
}

TEST_F(MemcardImageTest, AnExistingCardThatCannotBeReadIsNeitherLoadedNorReplaced) {
  fs::create_directory(dir.path() / "card1.mcd");  // opens, but every read fails
  memcard_init(dir.str().c_str());
  EXPECT_EQ(memcard_is_present(0), 0);
  EXPECT_TRUE(fs::is_directory(dir.path() / "card1.mcd"));
  EXPECT_EQ(memcard_is_present(1), 1);
  EXPECT_EQ(memcard_import_raw(0, reference_blank(dir).data()), -1) << "the write cannot replace a folder";
  EXPECT_TRUE(fs::is_directory(dir.path() / "card1.mcd"));
  EXPECT_TRUE(stray_files(dir.path(), {"card1.mcd", "card2.mcd"}).empty());
}

// A card path that names no file (a FIFO, a folder, a device behind a link)
// is neither loaded, nor summarised, nor replaced by a blank card; a FIFO
// never holds the open (each case runs in a child with a bound).
TEST_F(MemcardImageTest, ACardPathThatIsNoFileIsRefusedWithoutWaiting) {
  const std::string card = dir.str("card1.mcd");
  std::vector<test_support::NotAFile> cases = test_support::not_a_file_cases();
  cases.push_back({"a link to a device of endless zeros",
                   [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; },
                   [](const std::string& p) { return fs::is_symlink(p) && fs::read_symlink(p) == "/dev/zero"; }});
  for (const test_support::NotAFile& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_TRUE(c.make(card));
    const test_support::BoundedRun r = test_support::run_bounded([&](int out) {
      memcard_init(dir.str().c_str());
      MemcardSummary s;
      memcard_summary_path(card.c_str(), &s);
      test_support::child_say(out, std::to_string(memcard_is_present(0)) + std::to_string(memcard_is_present(1)) +
                                       std::to_string(s.file_opened) + std::to_string(s.valid) + "|" +
                                       (memcard_file_problem(card.c_str()) ? "said" : "none"));
      memcard_flush_all();
      return 0;
    });
    ASSERT_TRUE(r.ended) << "an open waited";
    EXPECT_EQ(r.output, "0100|said") << "slot 0 absent, slot 1 present, the summary opened nothing, the launcher "
                                        "is told why";
    EXPECT_TRUE(c.unchanged(card));
    EXPECT_TRUE(stray_files(dir.path(), {"card1.mcd", "card2.mcd"}).empty());
    fs::remove_all(card);
  }
}

TEST_F(MemcardImageTest, SlotConfigurationChoosesPathsAndDisabledSlotsStayUnbound) {
  const std::string own = dir.str("mine/own.mcd");
  fs::create_directory(dir.path() / "mine");
  const MemcardSlotsConfig cfg = {{own.c_str(), nullptr}, {1, 0}};
  memcard_init_slots(dir.str("cards").c_str(), &cfg);
  EXPECT_EQ(memcard_is_present(0), 1);
  EXPECT_EQ(memcard_is_present(1), 0);
  EXPECT_EQ(read_file(own).size(), kImage);
  // No card goes in the card folder: it is not made.
  EXPECT_FALSE(fs::exists(dir.path() / "cards"));
  EXPECT_EQ(memcard_made_blank_cards(), 0);
  EXPECT_EQ(memcard_made_folder_with_blank_cards(), 0);
  // An empty explicit path falls back to the folder's default name; the
  // folder is made with its first card.
  const MemcardSlotsConfig defaults = {{"", ""}, {1, 1}};
  memcard_init_slots(dir.str("cards").c_str(), &defaults);
  EXPECT_TRUE(fs::exists(dir.path() / "cards/card2.mcd"));
  EXPECT_EQ(memcard_made_blank_cards(), 2);
  EXPECT_EQ(memcard_made_folder_with_blank_cards(), 1);
  // The folder there without its cards: blank cards made, the folder not.
  fs::remove(dir.path() / "cards/card1.mcd");
  memcard_init_slots(dir.str("cards").c_str(), &defaults);
  EXPECT_EQ(memcard_made_blank_cards(), 1);
  EXPECT_EQ(memcard_made_folder_with_blank_cards(), 0);
  memcard_init_slots(dir.str("cards").c_str(), &defaults);
  EXPECT_EQ(memcard_made_blank_cards(), 0);
}

// A card folder whose parent is gone (a medium pulled, a folder removed) is
// not made again, nor are blank cards made in it: each card says so. A card
// the player named in a folder that is gone is not made either.
TEST_F(MemcardImageTest, ACardFolderWhoseParentIsGoneIsSaidNotMade) {
  std::ofstream(dir.path() / "file") << "x";
  struct Row {
    const char* what;
    std::string folder;
    std::string card1;  // empty: the folder's own card
    int present;
    const char* said;  // card 1's line
    const char* not_made;  // a name that must not appear
  };
  const Row rows[] = {
      {"parent there: made on first use", dir.str("first"), "", 1, "", nullptr},
      {"parent gone", dir.str("pulled/cards"), "", 0, "Memory card 1 not created: its folder is gone", "pulled"},
      {"a file where the folder goes", dir.str("file"), "", 0, "Memory card 1 not created: Not a directory", nullptr},
      {"a file holds the parent's name", dir.str("file/cards"), "", 0,
       "Memory card 1 not created: Not a directory", nullptr},
      {"a named card in a folder gone", dir.str("first"), dir.str("gone/own.mcd"), 0,
       "Memory card 1 not created: its folder is gone", "gone"},
      {"a named card under a file", dir.str("first"), dir.str("file/own.mcd"), 0,
       "Memory card 1 left out: Not a directory", nullptr},
      // The player may be looking for the saves it held: made blank, said.
      {"a named card not there", dir.str("first"), dir.str("named.mcd"), 1,
       "Memory card 1 made blank: its file was not there", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    host_osd_reset();
    const MemcardSlotsConfig cfg = {{r.card1.empty() ? nullptr : r.card1.c_str(), nullptr}, {1, 1}};
    testing::internal::CaptureStderr();
    memcard_init_slots(r.folder.c_str(), &cfg);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(memcard_is_present(0), r.present);
    EXPECT_EQ(memcard_is_present(1), r.card1.empty() ? r.present : 1);
    EXPECT_STREQ(host_osd_message_text(nullptr), r.said);
    if (*r.said) EXPECT_NE(err.find(r.said + std::strlen("Memory card 1 ")), std::string::npos) << err;
    if (r.not_made) EXPECT_FALSE(fs::exists(dir.path() / r.not_made));
    memcard_init_slots(nullptr, nullptr);
  }
  EXPECT_EQ(read_file(dir.path() / "first/card1.mcd").size(), kImage);
}

// Card 2 on card 1's file, however it is named, would write its card over
// card 1's (and the game would hear "saved"): start-up leaves card 2 out and
// says why, and a rebind that would do it is refused. Two files are two cards,
// whether or not they exist yet.
TEST_F(MemcardImageTest, Card2OnCard1sFileIsLeftOutAndNeverWritten) {
  const std::string one = dir.str("card1.mcd"), fresh = dir.str("fresh.mcd");
  ASSERT_EQ(memcard_format_file(one.c_str()), 0);
  fs::create_directory(dir.path() / "sub");
  ASSERT_EQ(symlink("card1.mcd", dir.str("link.mcd").c_str()), 0);
  ASSERT_EQ(symlink("fresh.mcd", dir.str("dangling.mcd").c_str()), 0);
  ASSERT_EQ(symlink(".", dir.str("here").c_str()), 0);
  ASSERT_EQ(memcard_format_file(dir.str("other.mcd").c_str()), 0);
  fs::copy_file(one, dir.path() / "copy.mcd");
  struct Row {
    const char* what;
    std::string card1, card2;
    bool one_file;
  };
  const Row rows[] = {
      {"the same path", one, one, true},
      {"spelled through . and ..", one, dir.str("sub/../card1.mcd"), true},
      {"a folder link", one, dir.str("here/card1.mcd"), true},
      {"a link to it", one, dir.str("link.mcd"), true},
      {"a hard link", one, dir.str("hard.mcd"), true},
      {"a card not made yet, twice", fresh, dir.str("sub/../fresh.mcd"), true},
      {"a dangling link to a card not made yet", fresh, dir.str("dangling.mcd"), true},
      {"another file", one, dir.str("other.mcd"), false},
      {"a copy of it", one, dir.str("copy.mcd"), false},
      {"a missing file beside it", one, dir.str("missing.mcd"), false},
  };
  const std::string said = "Memory card 2 left out: the same file as the other card";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    host_osd_reset();
    // Card 1's writes replace its file, so its hard link is made again.
    auto hard_link = [&] {
      fs::remove(dir.path() / "hard.mcd");
      ASSERT_EQ(link(one.c_str(), dir.str("hard.mcd").c_str()), 0);
    };
    hard_link();
    const char* why = memcard_same_file_refusal(r.card1.c_str(), r.card2.c_str());
    EXPECT_STREQ(why, r.one_file ? "the same file as the other card" : nullptr);
    EXPECT_STREQ(memcard_same_file_refusal(r.card2.c_str(), r.card1.c_str()), why) << "either way round";

    const MemcardSlotsConfig cfg = {{r.card1.c_str(), r.card2.c_str()}, {1, 1}};
    testing::internal::CaptureStderr();
    memcard_init_slots(nullptr, &cfg);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(memcard_is_present(0), 1);
    EXPECT_EQ(memcard_is_present(1), r.one_file ? 0 : 1);
    // Said, behind the line of a card 1 that was not there and made blank.
    const char* waiting = host_osd_waiting_text(0);
    EXPECT_EQ(std::string(host_osd_message_text(nullptr)) == said || (waiting && said == waiting), r.one_file);
    EXPECT_EQ(err.find("the same file as the other card") != std::string::npos, r.one_file) << err;
    // Card 1's save stays in its file after card 2's writes.
    u8 sector[kSector];
    std::memset(sector, 0x31, sizeof sector);
    ASSERT_EQ(memcard_write_sector(0, 500, sector), 0);
    ASSERT_EQ(memcard_flush(0), 0);
    std::memset(sector, 0x32, sizeof sector);
    EXPECT_EQ(memcard_write_sector(1, 501, sector), r.one_file ? -1 : 0);
    EXPECT_EQ(memcard_flush(1), 0);
    const std::vector<u8> file1 = read_file(r.card1);
    EXPECT_EQ(file1[500 * kSector], 0x31);
    EXPECT_EQ(file1[501 * kSector], r.one_file ? 0xFF : file1[501 * kSector]);

    // A rebind onto card 1's file is refused and leaves the slot as it was.
    const MemcardSlotsConfig only1 = {{r.card1.c_str(), nullptr}, {1, 0}};
    memcard_init_slots(nullptr, &only1);
    hard_link();
    ASSERT_EQ(memcard_rebind_path(1, dir.str("other.mcd").c_str()), 0);
    EXPECT_EQ(memcard_rebind_path(1, r.card2.c_str()), r.one_file ? -1 : 0);
    u64 path_at = 0;
    memcard_debug_info(1, &path_at, nullptr, nullptr, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(path_at), r.one_file ? dir.str("other.mcd").c_str() : r.card2.c_str());
    EXPECT_EQ(memcard_rebind_paths(nullptr, dir.str("other.mcd").c_str()), 0);
    EXPECT_EQ(memcard_rebind_paths(r.card2.c_str(), r.card1.c_str()), r.one_file ? -1 : 0);
    memcard_init_slots(nullptr, nullptr);
    fs::remove(fresh);
  }
  // Two cards may swap files in one move; only a move onto the same file is refused.
  const std::string other = dir.str("other.mcd");
  const MemcardSlotsConfig both = {{one.c_str(), other.c_str()}, {1, 1}};
  memcard_init_slots(nullptr, &both);
  EXPECT_EQ(memcard_rebind_paths(other.c_str(), one.c_str()), 0);
  EXPECT_EQ(memcard_rebind_paths(dir.str("copy.mcd").c_str(), dir.str("copy.mcd").c_str()), -1);
  EXPECT_EQ(memcard_reload_bound(), 0);
  EXPECT_EQ(memcard_is_present(0), 1);
  EXPECT_EQ(memcard_is_present(1), 1) << "card 2 kept its own file";
  EXPECT_EQ(memcard_same_file_refusal(nullptr, one.c_str()), nullptr);
  EXPECT_EQ(memcard_same_file_refusal("", ""), nullptr);
}

TEST_F(MemcardImageTest, RebindingSlot1ToNothingAndBackLoadsItAgain) {
  memcard_init(dir.str().c_str());
  std::vector<u8> img = image_of(1);
  img[0x2000] = 0x51;
  ASSERT_EQ(memcard_import_raw(1, img.data()), 0);
  ASSERT_EQ(memcard_rebind_path(1, ""), 0);
  EXPECT_EQ(memcard_is_present(1), 0);
  EXPECT_EQ(memcard_import_raw(1, img.data()), -1) << "unbound";
  ASSERT_EQ(memcard_rebind_path(1, dir.str("card2.mcd").c_str()), 0);
  EXPECT_EQ(memcard_is_present(1), 0) << "rebinding alone reads nothing";
  ASSERT_EQ(memcard_reload_bound(), 0);
  EXPECT_EQ(memcard_is_present(1), 1);
  EXPECT_TRUE(image_of(1) == img);
  // A bound file that has gone away leaves the slot absent; nothing is created.
  fs::remove(dir.path() / "card2.mcd");
  EXPECT_EQ(memcard_reload_bound(), 0);
  EXPECT_EQ(memcard_is_present(1), 0);
  EXPECT_FALSE(fs::exists(dir.path() / "card2.mcd"));
  EXPECT_EQ(memcard_rebind_path(2, dir.str("x.mcd").c_str()), -1);
  // Rebinding creates the card's folder where its parent is; under a folder
  // that is gone nothing is made, the slot stays as it was and says why.
  ASSERT_EQ(memcard_rebind_path(0, dir.str("new/card1.mcd").c_str()), 0);
  EXPECT_TRUE(fs::is_directory(dir.path() / "new"));
  host_osd_reset();
  EXPECT_EQ(memcard_rebind_path(1, dir.str("gone/deeper/card2.mcd").c_str()), -1);
  EXPECT_STREQ(host_osd_message_text(nullptr), "Memory card 2 not moved: its folder is gone");
  EXPECT_FALSE(fs::exists(dir.path() / "gone"));
  u64 path_at = 0;
  memcard_debug_info(1, &path_at, nullptr, nullptr, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(uintptr_t(path_at))), dir.str("card2.mcd"));
}

// A slot moved to another file never writes its old card over the card that
// file holds: it holds no card until the new file is read, and a card write
// that had not reached the old file yet goes there first.
TEST_F(MemcardImageTest, RebindingPathsNeverWritesTheOldCardOverTheNewFile) {
  struct Row {
    const char* what;
    bool by_pair;         // memcard_rebind_paths, else memcard_rebind_path
    bool same_path;       // rebound to the path it already has
    bool pending_write;   // the old card has a write its file does not hold yet
  } rows[] = {
      {"pair, other card", true, false, false},
      {"pair, other card, pending write", true, false, true},
      {"pair, same path", true, true, false},
      {"single, other card", false, false, false},
      {"single, other card, pending write", false, false, true},
      {"single, same path", false, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const fs::path root = dir.path() / "cards";
    fs::remove_all(root);
    fs::create_directories(root / "other");
    memcard_init((root.string()).c_str());
    std::vector<u8> old_card = image_of(0);
    old_card[0x2000] = 0x11;
    ASSERT_EQ(memcard_import_raw(0, old_card.data()), 0);
    std::vector<u8> other_card = old_card;
    other_card[0x2000] = 0x22;
    const std::string other = (root / "other" / "card1.mcd").string();
    write_file(other, other_card);
    if (r.pending_write) {
      old_card[0x2080] = 0x33;
      fail_writes_after(0);
      ASSERT_EQ(memcard_write_sector(0, 0x2080 / kSector, old_card.data() + 0x2080), 0);
      EXPECT_EQ(memcard_flush(0), -1);
      card_file_set_write_fn(nullptr);
      ASSERT_EQ(dirty(0), 1);
    }
    const std::string target = r.same_path ? (root / "card1.mcd").string() : other;
    if (r.by_pair)
      ASSERT_EQ(memcard_rebind_paths(target.c_str(), nullptr), 0);
    else
      ASSERT_EQ(memcard_rebind_path(0, target.c_str()), 0);
    // The old file holds the old card, with its pending write.
    EXPECT_TRUE(read_file((root / "card1.mcd").string()) == old_card);
    EXPECT_EQ(memcard_is_present(1), 1) << "the other slot is untouched";
    if (r.same_path) {
      EXPECT_EQ(memcard_is_present(0), 1);
      EXPECT_TRUE(image_of(0) == old_card);
      continue;
    }
    EXPECT_EQ(memcard_is_present(0), 0) << "no card until the new file is read";
    EXPECT_EQ(dirty(0), 0);
    u8 sector[kSector] = {};
    EXPECT_EQ(memcard_write_sector(0, 0x100, sector), -1);
    memcard_flush_all();
    EXPECT_TRUE(read_file(other) == other_card) << "the new file keeps its own card";
    ASSERT_EQ(memcard_reload_bound(), 0);
    EXPECT_EQ(memcard_is_present(0), 1);
    EXPECT_TRUE(image_of(0) == other_card);
  }
}

// A slot whose changes cannot reach its file yet keeps its card and its path
// through every call that would let the card go: moving it, unbinding it,
// reading its file again. Once the disk takes writes, the changes reach the
// old file.
TEST_F(MemcardImageTest, ACardWhosePendingWriteFailsIsKeptByEveryMove) {
  struct Row {
    const char* what;
    int (*let_go)(const std::string& other);
  } rows[] = {
      {"rebind the pair", [](const std::string& o) { return memcard_rebind_paths(o.c_str(), nullptr); }},
      {"rebind the slot", [](const std::string& o) { return memcard_rebind_path(0, o.c_str()); }},
      {"unbind the slot", [](const std::string&) { return memcard_rebind_path(0, ""); }},
      {"reload the files", [](const std::string&) { return memcard_reload_bound(); }},
  };
  u8 fill = 0x6D;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    memcard_init(dir.str().c_str());
    const std::vector<u8> before = read_file(dir.path() / "card1.mcd");
    u8 sector[kSector];
    ++fill;  // each row's own bytes: the file already holds the last row's
    std::memset(sector, fill, sizeof sector);
    ASSERT_EQ(memcard_write_sector(0, 400, sector), 0);
    fail_writes_after(0);
    EXPECT_EQ(r.let_go(dir.str("other.mcd")), -1);
    EXPECT_EQ(memcard_is_present(0), 1);
    EXPECT_EQ(dirty(0), 1);
    EXPECT_EQ(image_of(0)[400 * kSector], fill);
    EXPECT_EQ(read_file(dir.path() / "card1.mcd"), before);
    card_file_set_write_fn(nullptr);
    EXPECT_EQ(memcard_flush(0), 0);
    EXPECT_EQ(read_file(dir.path() / "card1.mcd")[400 * kSector], fill) << "the old file gets the changes";
    EXPECT_FALSE(fs::exists(dir.path() / "other.mcd"));
  }
}

// A folder is made only inside one that is there, never as a chain: what a
// medium pulled would hold is not made under its bare mount point.
TEST_F(MemcardImageTest, EnsureDirMakesAFolderOnlyWhereItsParentIs) {
  const fs::path old = fs::current_path();
  fs::current_path(dir.path());
  std::ofstream("plain") << "x";
  struct Row {
    const char* path;
    int result, err;
    const char* made;  // nullptr: nothing new
  };
  const Row rows[] = {
      {"one/two/three/", -1, ENOENT, nullptr},
      {"uno\\dos\\tres\\", -1, ENOENT, nullptr},
      {"one/", 0, 0, "one"},
      {"one/two", 0, 0, "one/two"},
      {"one\\two\\three\\", 0, 0, "one/two/three"},
      {"one/two/three", 0, 0, "one/two/three"},  // existing folders are fine
      {"plain", -1, ENOTDIR, nullptr},
      {"plain/below", -1, ENOTDIR, nullptr},
      {"", -1, ENOENT, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    errno = 0;
    EXPECT_EQ(memcard_ensure_dir(r.path), r.result);
    if (r.result != 0) {
      EXPECT_EQ(errno, r.err);
    }
    if (r.made) {
      EXPECT_TRUE(fs::is_directory(r.made));
    }
  }
  EXPECT_EQ(memcard_ensure_dir(nullptr), -1);
  fs::current_path(old);
  EXPECT_FALSE(fs::exists(dir.path() / "uno"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "one/two/three"));
}

// A path of n characters inside the temporary folder.
std::string path_of_length(const TempDir& dir, size_t n) {
  std::string p = dir.str();
  while (p.size() + 101 < n) p += "/" + std::string(100, 'd');
  p += "/";
  p += std::string(n - p.size(), 'c');
  EXPECT_EQ(p.size(), n);
  return p;
}

TEST_F(MemcardImageTest, PathsOf512CharactersOrMoreAreRefusedNotCut) {
  memcard_init(dir.str().c_str());
  const std::vector<u8> img = image_of(0);
  const std::string longest = path_of_length(dir, MEMCARD_PATH_MAX);
  // Its folders are there: a rebind makes only the last one.
  fs::create_directories(fs::path(longest).parent_path().parent_path());
  ASSERT_EQ(memcard_rebind_path(0, longest.c_str()), 0);
  ASSERT_EQ(memcard_import_raw(0, img.data()), 0);
  EXPECT_EQ(read_file(longest).size(), kImage);

  const std::string too_long = longest + "x";
  EXPECT_EQ(memcard_rebind_path(0, too_long.c_str()), -1);
  EXPECT_EQ(memcard_is_present(0), 0);
  EXPECT_EQ(memcard_import_raw(0, img.data()), -1);
  EXPECT_FALSE(fs::exists(too_long));

  EXPECT_EQ(memcard_rebind_paths(too_long.c_str(), nullptr), -1);
  EXPECT_EQ(memcard_import_raw(0, img.data()), -1);
  EXPECT_EQ(memcard_is_present(1), 1) << "the other slot is untouched";

  // At start-up a cut path would name a missing file and get a blank card:
  // the slot stays empty, and the player is told why. The longest path is
  // taken.
  fs::remove(longest);
  for (const std::string& path : {too_long, longest}) {
    SCOPED_TRACE(path.size());
    host_osd_reset();
    const MemcardSlotsConfig cfg = {{path.c_str(), nullptr}, {1, 0}};
    testing::internal::CaptureStderr();
    memcard_init_slots(nullptr, &cfg);
    const std::string err = testing::internal::GetCapturedStderr();
    const bool taken = path.size() <= MEMCARD_PATH_MAX;
    EXPECT_EQ(memcard_is_present(0), taken ? 1 : 0);
    EXPECT_EQ(fs::exists(path), taken);
    // Taken, the chosen card that is not there is made blank and said.
    const std::string what = taken ? "made blank: its file was not there" : "left out: its path is over 511 bytes";
    EXPECT_EQ(std::string(host_osd_message_text(nullptr)), "Memory card 1 " + what);
    EXPECT_EQ(err, "memory card 1 (" + path + ") " + what + "\n");
  }
  EXPECT_FALSE(fs::exists(too_long));
}

TEST_F(MemcardImageTest, SectorAccessAtTheEdgesOfSlotsAndSectors) {
  memcard_init_slots(dir.str().c_str(), nullptr);
  ASSERT_EQ(memcard_rebind_path(1, ""), 0);
  struct Row {
    u32 slot, sector;
    int result;
  };
  const Row rows[] = {{0, 0, 0}, {0, 1023, 0}, {0, 1024, -1}, {0, 0xFFFFFFFFu, -1},
                      {1, 0, -1} /* absent */, {2, 0, -1}};
  u8 buf[kSector];
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.slot << "/" << r.sector);
    std::memset(buf, 0x3C, sizeof buf);
    EXPECT_EQ(memcard_write_sector(r.slot, r.sector, buf), r.result);
    std::memset(buf, 0, sizeof buf);
    EXPECT_EQ(memcard_read_sector(r.slot, r.sector, buf), r.result);
    if (r.result == 0) { EXPECT_EQ(buf[0], 0x3C); }
  }
  EXPECT_EQ(dirty(0), 1);
  EXPECT_EQ(memcard_flush(0), 0);
  EXPECT_EQ(dirty(0), 0);
  EXPECT_EQ(read_file(dir.path() / "card1.mcd")[1023 * kSector], 0x3C);
  EXPECT_EQ(memcard_flush(2), -1);
  EXPECT_EQ(memcard_export_raw(1, buf), -1);
  EXPECT_EQ(memcard_export_raw(0, nullptr), -1);
  EXPECT_EQ(memcard_import_raw(0, nullptr), -1);
  EXPECT_EQ(memcard_is_present(2), 0);
}

TEST_F(MemcardImageTest, DebugReadsStopAtTheImageEnd) {
  memcard_init(dir.str().c_str());
  u8 out[16] = {};
  struct Row {
    u32 slot, offset, size;
    u8* dst;
    u32 copied;
  };
  const Row rows[] = {{0, 0, 2, out, 2},           {0, kImage - 1, 16, out, 1}, {0, kImage, 1, out, 0},
                      {0, 0, 0, out, 0},           {0, 0, 2, nullptr, 0},       {2, 0, 2, out, 0},
                      {0, kImage - 16, 16, out, 16}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.slot << "/" << r.offset << "/" << r.size);
    EXPECT_EQ(memcard_debug_read_buffer(r.slot, r.offset, r.size, r.dst), r.copied);
  }
  memcard_debug_read_buffer(0, 0, 2, out);
  EXPECT_EQ(out[0], 'M');
  EXPECT_EQ(out[1], 'C');
  u64 path_address = 0;
  u8 first_two[2] = {};
  int present = -1, is_dirty = -1;
  EXPECT_EQ(memcard_debug_info(0, &path_address, first_two, &present, &is_dirty), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(path_address)), dir.str("card1.mcd"));
  EXPECT_EQ(first_two[0], 'M');
  EXPECT_EQ(present, 1);
  EXPECT_EQ(is_dirty, 0);
  EXPECT_EQ(memcard_debug_info(2, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(memcard_debug_info(1, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(MemcardImageTest, SummaryAgreesWithTheReferenceModel) {
  ASSERT_EQ(memcard_format_file(dir.str("blank.mcd").c_str()), 0);
  std::vector<u8> used = read_file(dir.path() / "blank.mcd");
  used[1 * kSector] = 0x51;
  used[3 * kSector] = 0x53;
  used[4 * kSector] = 0xA1;
  write_file(dir.path() / "used.mcd", used);
  write_file(dir.path() / "short.mcd", std::vector<u8>(used.begin(), used.begin() + 2 * kSector));
  struct Row {
    const char* name;
    int opened, valid, in_use;
    u64 size;
  };
  const Row rows[] = {{"blank.mcd", 1, 1, 0, kImage},
                      {"used.mcd", 1, 1, 2, kImage},
                      {"short.mcd", 1, 0, 1, 2 * kSector},
                      {"missing.mcd", 0, 0, 0, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    MemcardSummary s;
    std::memset(&s, 0xCC, sizeof s);
    ASSERT_EQ(memcard_summary_path(dir.str(r.name).c_str(), &s), 0);
    EXPECT_EQ(s.file_opened, r.opened);
    EXPECT_EQ(s.valid, r.valid);
    EXPECT_EQ(s.dir_in_use, r.in_use);
    EXPECT_EQ(s.dir_sectors, 15u);
    EXPECT_EQ(s.file_size, r.size);
    EXPECT_EQ(s.bytes_read, r.size);
    EXPECT_EQ(s.zero, 0);
    if (r.opened) {
      std::string out;
      FILE* p = popen((std::string(SKARVEL_PYTHON3) + " " + reference_script() + " summary " + dir.str(r.name)).c_str(),
                      "r");
      ASSERT_NE(p, nullptr);
      char line[64] = {};
      if (!fgets(line, sizeof line, p)) line[0] = 0;
      pclose(p);
      EXPECT_EQ(std::string(line), std::to_string(r.valid) + " " + std::to_string(r.in_use) + "\n");
    }
  }
  MemcardSummary s;
  EXPECT_EQ(memcard_summary_path(dir.str("used.mcd").c_str(), nullptr), -1);
  memcard_summary_path(dir.str("used.mcd").c_str(), &s);
  EXPECT_EQ(std::vector<u8>(s.in_use, s.in_use + 4), (std::vector<u8>{1, 0, 1, 0}));
}

// ---- Crash-safe writes -------------------------------------------------------------

TEST_F(MemcardImageTest, AFailedFlushLeavesThePreviousFileWholeAndTheSlotDirty) {
  memcard_init(dir.str().c_str());
  const std::vector<u8> before = read_file(dir.path() / "card1.mcd");
  u8 sector[kSector];
  std::memset(sector, 0x77, sizeof sector);
  const long budgets[] = {0, 1, kImage / 2, kImage - 1};
  for (long budget : budgets) {
    SCOPED_TRACE(budget);
    ASSERT_EQ(memcard_write_sector(0, 100, sector), 0);
    fail_writes_after(budget);
    EXPECT_EQ(memcard_flush(0), -1);
    EXPECT_EQ(dirty(0), 1);
    EXPECT_EQ(read_file(dir.path() / "card1.mcd"), before);
    EXPECT_TRUE(stray_files(dir.path(), {"card1.mcd", "card2.mcd"}).empty()) << "temporary left behind";
  }
  card_file_set_write_fn(nullptr);
  EXPECT_EQ(memcard_flush(0), 0) << "a later flush retries";
  EXPECT_EQ(dirty(0), 0);
  EXPECT_EQ(read_file(dir.path() / "card1.mcd")[100 * kSector], 0x77);
}

TEST_F(MemcardImageTest, AFailedImportReturnsMinusOneAndALaterFlushRetries) {
  memcard_init(dir.str().c_str());
  const std::vector<u8> before = read_file(dir.path() / "card2.mcd");
  std::vector<u8> img = before;
  img[5000] ^= 0xFF;
  fail_writes_after(4096);
  EXPECT_EQ(memcard_import_raw(1, img.data()), -1);
  EXPECT_EQ(memcard_is_present(1), 1);
  EXPECT_EQ(dirty(1), 1);
  EXPECT_TRUE(image_of(1) == img);
  EXPECT_EQ(read_file(dir.path() / "card2.mcd"), before);
  card_file_set_write_fn(nullptr);
  memcard_flush_all();
  EXPECT_EQ(read_file(dir.path() / "card2.mcd"), img);
  EXPECT_EQ(dirty(1), 0);
}

TEST_F(MemcardImageTest, FailedFormatRebindAndBlankCreationLeaveNoShortFiles) {
  fail_writes_after(kImage - 1);
  EXPECT_EQ(memcard_format_file(dir.str("f.mcd").c_str()), -1);
  EXPECT_FALSE(fs::exists(dir.path() / "f.mcd"));
  memcard_init(dir.str("cards").c_str());
  EXPECT_EQ(memcard_is_present(0), 0);
  EXPECT_EQ(memcard_is_present(1), 0);
  // Both are told: the second card's line waits behind the first's.
  EXPECT_STREQ(host_osd_message_text(nullptr), "Memory card 1 not created: No space left on device");
  EXPECT_STREQ(host_osd_waiting_text(0), "Memory card 2 not created: No space left on device");
  EXPECT_TRUE(fs::is_empty(dir.path() / "cards")) << "no short card for the next start to refuse";

  card_file_set_write_fn(nullptr);
  memcard_init(dir.str("cards").c_str());
  ASSERT_EQ(memcard_is_present(0), 1);
  // Moving to a folder where the card file already exists: the old one stays whole.
  fs::create_directory(dir.path() / "moved");
  const std::vector<u8> old_card(kImage, 0x42);
  write_file(dir.path() / "moved/card1.mcd", old_card);
  fail_writes_after(100);
  EXPECT_EQ(memcard_rebind_dir(dir.str("moved").c_str()), -1) << "the card is not there yet";
  EXPECT_EQ(read_file(dir.path() / "moved/card1.mcd"), old_card);
  EXPECT_EQ(dirty(0), 1);
  card_file_set_write_fn(nullptr);
  memcard_flush_all();
  EXPECT_TRUE(read_file(dir.path() / "moved/card1.mcd") == reference_blank(dir));
  EXPECT_EQ(memcard_rebind_dir(""), -1);
  EXPECT_EQ(memcard_rebind_dir(nullptr), -1);
  // A folder whose parent is gone is not made: the cards stay and say why.
  host_osd_reset();
  EXPECT_EQ(memcard_rebind_dir(dir.str("pulled/cards").c_str()), -1);
  EXPECT_FALSE(fs::exists(dir.path() / "pulled"));
  EXPECT_STREQ(host_osd_message_text(nullptr), "Memory card 1 not moved: its folder is gone");
  u64 path_at = 0;
  memcard_debug_info(0, &path_at, nullptr, nullptr, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(uintptr_t(path_at))), dir.str("moved/card1.mcd"));
}

// A card file keeps the permission bits the player gave it through every
// write; a new card gets the usual ones. A card the player made read-only is
// not saved to, and says so; once writable again, the waiting changes go out.
TEST_F(MemcardImageTest, ACardKeepsItsModeThroughWrites) {
  struct Row {
    mode_t mode;
    bool written;
  };
  const Row rows[] = {{0600, true}, {0444, false}, {0400, false}, {0200, true}, {0640, true}, {0644, true}};
  memcard_init(dir.str().c_str());
  const fs::path card = dir.path() / "card1.mcd";
  struct stat st {};
  ASSERT_EQ(stat((dir.path() / "card2.mcd").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "a new card";
  u8 sector[kSector];
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mode);
    ASSERT_EQ(chmod(card.c_str(), r.mode), 0);
    const std::vector<u8> before = r.written ? std::vector<u8>() : read_file(card);
    std::memset(sector, int(r.mode & 0xFF), sizeof sector);
    ASSERT_EQ(memcard_write_sector(0, 200, sector), 0);
    host_osd_reset();
    EXPECT_EQ(memcard_write_back(0), r.written ? 0 : -1);
    memcard_write_back_settle();
    EXPECT_EQ(memcard_flush(0), r.written ? 0 : -1);
    ASSERT_EQ(stat(card.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, r.mode);
    if (r.written) {
      EXPECT_EQ(read_file(card)[200 * kSector], u8(r.mode & 0xFF));
      continue;
    }
    EXPECT_EQ(read_file(card), before) << "a read-only card is never replaced";
    EXPECT_STREQ(host_osd_message_text(nullptr), "Memory card 1 not saved: Permission denied");
    EXPECT_TRUE(stray_files(dir.path(), {"card1.mcd", "card2.mcd"}).empty());
    ASSERT_EQ(chmod(card.c_str(), 0644), 0);
    ASSERT_EQ(memcard_flush(0), 0);
    EXPECT_EQ(read_file(card)[200 * kSector], u8(r.mode & 0xFF)) << "the changes waited for their file";
  }
}

// The exit's last flush: a card that still cannot be written is said on
// standard error and in the last-run report, and no longer once it is.
TEST_F(MemcardImageTest, AnExitThatCannotWriteACardSaysSo) {
  memcard_init(dir.str().c_str());
  u8 sector[kSector];
  std::memset(sector, 0x5E, sizeof sector);
  ASSERT_EQ(memcard_write_sector(1, 300, sector), 0);
  fail_writes_after(0);
  testing::internal::CaptureStderr();
  memcard_flush_all();
  memcard_flush_all();
  const std::string said = testing::internal::GetCapturedStderr();
  const std::string path = dir.str("card2.mcd");
  EXPECT_EQ(said, "memory card 2 (" + path + ") not saved: No space left on device\n" +
                      "memory card 2 (" + path +
                      ") could not be written; its latest changes are not saved: No space left on device\n")
      << "once, however often the exit flushes";
  ASSERT_NE(memcard_unsaved_note(), nullptr);
  EXPECT_EQ(std::string(memcard_unsaved_note()), "card 2: No space left on device (" + path + ")");
  const fs::path old = fs::current_path();
  fs::current_path(dir.path());
  psx_crash_trace_dump("atexit");
  fs::current_path(old);
  const std::vector<u8> report = read_file(dir.path() / "psx_last_run_report.json");
  const std::string text(report.begin(), report.end());
  EXPECT_NE(text.find("\"memcard_unsaved\": \"card 2: No space left on device ("), std::string::npos);

  card_file_set_write_fn(nullptr);
  memcard_flush_all();
  EXPECT_EQ(memcard_unsaved_note(), nullptr);
  EXPECT_EQ(read_file(path)[300 * kSector], 0x5E);
}

// Moving the cards to another folder writes each card the slot holds there;
// a slot whose own file was refused holds no card, so the file waiting in the
// new folder stays as it was and the slot stays absent.
TEST_F(MemcardImageTest, RebindingToAFolderWritesOnlyTheCardsTheSlotsHold) {
  struct Row {
    size_t own_size;  // the slot's file in the old folder
    int present;
  };
  const Row rows[] = {{kImage, 1}, {kImage - 1, 0}, {kImage + 1, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.own_size);
    TempDir cards;
    fs::create_directory(cards.path() / "old");
    fs::create_directory(cards.path() / "new");
    std::vector<u8> own(r.own_size);
    for (size_t i = 0; i < own.size(); ++i) own[i] = u8(i * 5 + 1);
    write_file(cards.path() / "old/card1.mcd", own);
    const std::vector<u8> waiting(kImage, 0x42);
    write_file(cards.path() / "new/card1.mcd", waiting);
    memcard_init(cards.str("old").c_str());
    ASSERT_EQ(memcard_is_present(0), r.present);

    EXPECT_EQ(memcard_rebind_dir(cards.str("new").c_str()), 0);
    EXPECT_EQ(memcard_is_present(0), r.present);
    EXPECT_EQ(dirty(0), 0);
    EXPECT_TRUE(read_file(cards.path() / "new/card1.mcd") == (r.present ? own : waiting));
    EXPECT_EQ(read_file(cards.path() / "old/card1.mcd"), own) << "the old file is left alone";
    // The slot now names the new folder's file: reloading finds the card there.
    EXPECT_EQ(memcard_reload_bound(), 0);
    EXPECT_EQ(memcard_is_present(0), 1);
    EXPECT_TRUE(image_of(0) == (r.present ? own : waiting));
    memcard_init_slots(nullptr, nullptr);
  }
}

}  // namespace
