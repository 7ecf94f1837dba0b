// Data extents and CD audio tracks appended by a plugin from its activation
// callback, as the plugin services answer and as the mounted-disc layer then
// shows them, with the ranges' last accepted and first refused values.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>

#include "devices/cdrom/cd_bcd.h"
#include "devices/cdrom/iso_access.h"
#include "devices/iso_reader.h"
#include "mods/mod_disc_extensions.h"
#include "mods/mod_disc_test_support.h"
#include "mods/mod_plugin_registry.h"

namespace {

using namespace TrelvanV4;
using namespace mod_disc_test;

// Registration and the plan's plugin entry must use the same id, since activation looks the
// callback up by it.
constexpr const char* kPluginId = "disc-ext-test";

// What the test plugin does when it is activated.
std::function<void()>& plugin_body() {
  // The registered callback is a plain function and can capture nothing, so each test hands it its
  // work through this one variable.
  static std::function<void()> body;
  return body;
}

void test_plugin_activation() {
  // The callback stays registered for the whole run; with no body set it does nothing.
  if (plugin_body()) plugin_body()();
}

std::shared_ptr<const std::vector<uint8_t>> shared_bytes(std::vector<uint8_t> bytes) {
  return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

// The feature id decides which plugin may read the resource. Null data makes a resource that is
// listed but has no bytes.
ModResolution::Resource resource(const std::string& feature, const std::string& id,
                                 std::shared_ptr<const std::vector<uint8_t>> data) {
  ModResolution::Resource r;
  r.package_id = "disc-pack";
  r.feature_id = feature;
  r.resource_id = id;
  r.data = std::move(data);
  return r;
}

// Commits a plan whose one plugin is the test plugin of disc-pack/main,
// with the extent and audio resources of the fixtures (and `extra`).
void commit_plugin_plan(std::vector<ModResolution::Resource> extra = {}) {
  // Registration happens once per process, however many tests commit a plan; the stored result is
  // still checked on each call.
  static const bool registered = psx_mod_register_activation_plugin(kPluginId, test_plugin_activation) == 1;
  ASSERT_TRUE(registered);
  ModResolution plan;
  plan.ok = true;
  plan.fingerprint = kFingerprint;
  // The plugin runs as feature "main", so just the resources filed under "main" answer it.
  plan.plugins.push_back({kPluginId, "disc-pack", "main"});
  plan.resources.push_back(resource("main", "extent", shared_bytes(read_bytes(fixture("extent.res")))));
  plan.resources.push_back(resource("main", "cdda", shared_bytes(read_bytes(fixture("cdda.res")))));
  // Extras go behind the two fixture resources. Plan order matters because lookup takes the first
  // match that has bytes.
  for (auto& r : extra) plan.resources.push_back(std::move(r));
  mod_runtime_install_plan(mod_runtime_state(), std::move(plan));
}

// Stands in for plugin activation: the lists emptied, appending open only
// while the plan's plugins run their activation callbacks under their own
// plugin context.
void activate(std::function<void()> body) {
  // The base LBA belongs to the extent list, so it goes back to 0 with it; otherwise a new run
  // would start with the address of the previous one.
  RuntimeMods& mods = mod_runtime_state();
  mods.extents.clear();
  mods.audio_tracks.clear();
  mods.extent_base_lba = 0;
  plugin_body() = std::move(body);
  mods.appending_open = true;
  for (const ModResolution::Plugin& plugin : mods.committed.plugins) {
    // The context lasts for one turn of the loop, so a service called outside it finds no calling
    // plugin.
    ModPluginContextScope scope(&plugin, nullptr);
    mod_invoke_activation_plugin(plugin.id);
  }
  mods.appending_open = false;
  // The body usually captures the test's locals by reference, so it must not stay set once this
  // call returns.
  plugin_body() = nullptr;
}

// The fixture's own sector count. Expected addresses are written relative to it, which keeps them
// free of its exact size.
uint32_t stock_sectors() { return uint32_t(std::stoul(facts()["sectors"])); }

void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A BIN of `sectors` raw sectors that holds no data blocks (truncate).
void sparse_bin(const std::string& path, uint64_t sectors) {
  test_support::TempDir log;
  ASSERT_EQ(test_files::run_program({"/usr/bin/truncate", "-s", std::to_string(sectors * 2352), path}, log.str("log")),
            0);
}

std::string msf(uint32_t sectors) {
  char text[16];
  // There are 75 sectors to a second and 4500 to a minute: 20105 gives 04:28:05. Cue times count
  // from the start of the file, so the 150-sector lead-in is not added here.
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", sectors / 4500, sectors / 75 % 60, sectors % 75);
  return text;
}

// A one-file cue sheet: a Mode 2 data track at 0 and audio tracks starting at
// the given LBAs.
std::string cue_text(const std::string& bin, const std::vector<uint32_t>& audio_starts) {
  std::string cue = "FILE \"" + bin + "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  // Track 1 is the data track, so audio numbering starts at 2.
  int number = 2;
  for (uint32_t start : audio_starts) {
    char head[32];
    std::snprintf(head, sizeof head, "  TRACK %02d AUDIO\n", number++);
    cue += head + std::string("    INDEX 01 ") + msf(start) + "\n";
  }
  return cue;
}

// A sparse disc of `sectors` sectors with its cue sheet in `dir`; the cue path.
std::string sparse_disc(const test_support::TempDir& dir, const std::string& name, uint64_t sectors,
                        const std::vector<uint32_t>& audio_starts = {}) {
  sparse_bin(dir.str(name + ".bin"), sectors);
  // The sheet names the BIN by its bare file name, so both must stay in the same folder.
  write_text(dir.str(name + ".cue"), cue_text(name + ".bin", audio_starts));
  return dir.str(name + ".cue");
}

// The runtime's mod state outlives a test, so it is reset here even when an assertion has ended
// the test early.
class ModDiscExtensions : public testing::Test {
 protected:
  void TearDown() override { ModDiscState::reset(); }
};

TEST_F(ModDiscExtensions, ExtentsContinueTheDiscAndShowAsOneMoreDataTrack) {
  ModDiscState state(fixture("game.cue"));
  commit_plugin_plan();
  const uint32_t n = stock_sectors();
  // Starting at 1 instead of 0 shows that the call itself wrote the address.
  uint32_t first = 1, second = 1;
  int ok_first = 0, ok_second = 0;
  activate([&] {
    ok_first = psx_mod_append_disc_extent("extent", 100, 100, &first);
    // The resource has a 100-byte prefix and then sectors of 2336 bytes, a raw sector without its
    // 16 bytes of sync and header. This offset resumes right behind the first extent's 100
    // sectors, so together the two extents carry 110.
    ok_second = psx_mod_append_disc_extent("extent", 100 + 100 * 2336, 10, &second);
  });
  ASSERT_EQ(ok_first, 1);
  ASSERT_EQ(ok_second, 1);
  EXPECT_EQ(first, n);
  EXPECT_EQ(second, n + 100);

  // Nothing shows until start-up lets the reader see the mod disc effects.
  EXPECT_EQ(mod_runtime_disc_extent_start(), 0u);
  EXPECT_EQ(mod_runtime_disc_sector_count(n), n);
  // This handle stays open across the switch below: it first reports n sectors and one track, then
  // n + 110 and two, without being reopened.
  IsoDisc* disc = iso_open(fixture("game.cue").c_str());
  ASSERT_NE(disc, nullptr);
  EXPECT_EQ(iso_sector_count(disc), n);
  EXPECT_EQ(iso_track_count(disc), 1u);
  uint8_t raw[2352];
  EXPECT_EQ(iso_read_raw_sector(disc, n, raw, sizeof raw), 0);

  mod_runtime_state().disc_patches_enabled = true;
  EXPECT_EQ(mod_runtime_disc_extent_start(), n);
  EXPECT_EQ(mod_runtime_disc_sector_count(n), n + 110);
  EXPECT_EQ(mod_runtime_disc_sector_count(n + 200), n + 200);  // never below the stock count
  EXPECT_EQ(iso_sector_count(disc), n + 110);
  EXPECT_EQ(iso_track_count(disc), 2u);
  EXPECT_EQ(iso_track_start_lba(disc, 2), n);
  // The pregap address equals the start address, so the added track has no gap in front.
  EXPECT_EQ(iso_track_pregap_lba(disc, 2), n);

  // The extent's sectors are the BIN's sectors 0.. under their new address.
  const std::vector<uint8_t> bin = read_bytes(fixture("game.bin"));
  const std::vector<uint8_t> iso = read_bytes(fixture("game.iso"));
  // The first extent's first and last sectors are 0 and 99, the second's are 100 and 109; 16 is
  // where an ISO volume descriptor lies.
  for (uint32_t k : {0u, 16u, 99u, 100u, 109u}) {
    SCOPED_TRACE(k);
    ASSERT_EQ(iso_read_raw_sector(disc, n + k, raw, sizeof raw), 1);
    // Only the 2336 bytes behind the header are compared with the BIN. The header itself has to
    // differ, because the sector now lives at another address.
    EXPECT_EQ(std::memcmp(raw + 16, bin.data() + size_t(k) * 2352 + 16, 2336), 0);
    uint8_t header[3];
    // Headers hold absolute disc time, which runs 150 sectors ahead of the LBA.
    cd_sectors_to_bcd_msf(n + k + 150, header);
    EXPECT_EQ(std::memcmp(raw + 12, header, 3), 0);
    EXPECT_EQ(raw[15], 2);
    uint8_t user[2048];
    ASSERT_EQ(iso_read_sector(disc, n + k, user, sizeof user), 1);
    EXPECT_EQ(std::memcmp(user, iso.data() + size_t(k) * 2048, 2048), 0);
  }
  EXPECT_EQ(iso_read_raw_sector(disc, n + 110, raw, sizeof raw), 0);  // past the last extent
  iso_close(disc);

  // The queries alone, with buffers too short for the sector kind.
  std::vector<uint8_t> buffer(2352);
  // The second argument picks the form: 1 asks for the raw 2352-byte sector, here with its rebuilt
  // sync pattern, and 0 for the 2048 bytes of user data. A buffer one byte short is refused in
  // either form.
  EXPECT_EQ(mod_runtime_read_disc_extent(n, 1, buffer.data(), 2352), 1);
  EXPECT_EQ(std::memcmp(buffer.data(), "\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x00", 12), 0);
  EXPECT_EQ(mod_runtime_read_disc_extent(n, 1, buffer.data(), 2351), 0);
  EXPECT_EQ(mod_runtime_read_disc_extent(n, 0, buffer.data(), 2048), 1);
  EXPECT_EQ(mod_runtime_read_disc_extent(n, 0, buffer.data(), 2047), 0);
  EXPECT_EQ(mod_runtime_read_disc_extent(n, 0, nullptr, 2048), 0);
  // The sector just before the extent belongs to the stock disc, so this query does not answer for
  // it.
  EXPECT_EQ(mod_runtime_read_disc_extent(n - 1, 0, buffer.data(), 2048), 0);

  // A new activation starts the lists afresh.
  activate([] {});
  // The disc effects are still enabled here, so it is the empty list that brings back 0 and the
  // stock count.
  EXPECT_EQ(mod_runtime_disc_extent_start(), 0u);
  EXPECT_EQ(mod_runtime_disc_sector_count(n), n);
}

TEST_F(ModDiscExtensions, AnExtentBehindMinuteFourCarriesItsAddressInBcd) {
  test_support::TempDir dir;
  // The size is chosen for the header it gives: 20105 + 150 = 20255, which is 4 * 4500 + 30 * 75 +
  // 5, or 04:30:05.
  ModDiscState state(sparse_disc(dir, "sparse", 20105));
  commit_plugin_plan();
  uint32_t start = 0;
  activate([&] { EXPECT_EQ(psx_mod_append_disc_extent("extent", 100, 1, &start), 1); });
  EXPECT_EQ(start, 20105u);
  mod_runtime_state().disc_patches_enabled = true;
  IsoDisc* disc = iso_open(dir.str("sparse.cue").c_str());
  ASSERT_NE(disc, nullptr);
  EXPECT_EQ(iso_track_count(disc), 2u);
  uint8_t raw[2352] = {};
  ASSERT_EQ(iso_read_raw_sector(disc, 20105, raw, sizeof raw), 1);
  iso_close(disc);
  EXPECT_EQ(raw[12], 0x04);
  // Thirty seconds is 0x30 in BCD; plain binary would give 0x1E.
  EXPECT_EQ(raw[13], 0x30);
  EXPECT_EQ(raw[14], 0x05);
  EXPECT_EQ(raw[15], 2);
}

TEST_F(ModDiscExtensions, ExtentRangesAndRefusals) {
  test_support::TempDir dir;
  std::vector<uint8_t> bad = read_bytes(fixture("extent.res"));
  // Each sector opens with a 4-byte subheader stored twice, and byte 5 lies in the second copy.
  // Changing one copy alone makes the two disagree.
  bad[100 + 3 * 2336 + 5] ^= 0x40;  // sector 3's subheader copy differs
  const size_t size = read_bytes(fixture("extent.res")).size();
  struct Row {
    const char* name;
    // A disc size of its own puts the extent's start address exactly at the limit being tested.
    uint64_t disc_sectors;  // of a sparse disc; 0: the fixture BIN
    const char* resource;
    uint64_t offset;
    uint32_t count;
    bool open;  // appending open
    int expect;
  };
  // LBA 449849 plus 150 is 449999, or 99:59:74, the last time a header can express. In the
  // wrapping row, 1838600 * 2336 is 4294969600, which 32 bits would cut to 2304, a size that seems
  // to fit. The bad resource passes with 3 sectors because its damaged sector is number 3,
  // counting from 0.
  const Row rows[] = {
      {"ends at the last LBA taken", 449849, "extent", 100, 1, true, 1},
      {"ends one past it", 449850, "extent", 100, 1, true, 0},
      {"the resource's last whole sector", 0, "extent", size - 2336, 1, true, 1},
      {"one byte short", 0, "extent", size - 2335, 1, true, 0},
      {"offset at the end", 0, "extent", size, 1, true, 0},
      {"offset past the end", 0, "extent", size + 1, 1, true, 0},
      {"a count whose byte size wraps 32 bits", 0, "extent", 100, 1838600, true, 0},
      {"no sectors", 0, "extent", 100, 0, true, 0},
      {"a differing subheader copy", 0, "bad", 100, 10, true, 0},
      {"the sectors before the bad one", 0, "bad", 100, 3, true, 1},
      {"another feature's resource", 0, "other", 0, 1, true, 0},
      {"an unknown resource", 0, "nope", 0, 1, true, 0},
      {"an empty resource id", 0, "", 0, 1, true, 0},
      {"outside activation", 0, "extent", 100, 1, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Sparse rows reuse the name "edge"; truncate sets the size of the existing file, so the BIN
    // always matches the current row.
    const std::string disc = row.disc_sectors ? sparse_disc(dir, "edge", row.disc_sectors) : fixture("game.cue");
    ModDiscState state(disc);
    commit_plugin_plan({resource("main", "bad", shared_bytes(bad)),
                        resource("other", "other", shared_bytes(std::vector<uint8_t>(4096)))});
    // Neither 77 nor -1 is a valid outcome, so a refused call has to write the 0 expected below.
    uint32_t start = 77;
    int got = -1;
    activate([&] {
      // Overrides the flag that activate() has just set. The plugin context is still in place, so
      // the last row is refused for the closed flag alone.
      mod_runtime_state().appending_open = row.open;
      got = psx_mod_append_disc_extent(row.resource, row.offset, row.count, &start);
    });
    EXPECT_EQ(got, row.expect);
    EXPECT_EQ(start, row.expect ? (row.disc_sectors ? row.disc_sectors : stock_sectors()) : 0u);
    // The expected result doubles as the list length: one extent after success, none after a
    // refusal.
    EXPECT_EQ(mod_runtime_state().extents.size(), size_t(row.expect));
    EXPECT_EQ(mod_runtime_state().extent_base_lba, row.expect ? start : 0u);
  }
  // A refused second extent leaves the first as it was.
  ModDiscState state(fixture("game.cue"));
  commit_plugin_plan({resource("main", "bad", shared_bytes(bad))});
  uint32_t start = 0;
  activate([&] {
    EXPECT_EQ(psx_mod_append_disc_extent("extent", 100, 2, &start), 1);
    EXPECT_EQ(psx_mod_append_disc_extent("bad", 100, 4, &start), 0);
    // The out value held the first extent's address, so the refusal visibly overwrites it with 0.
    EXPECT_EQ(start, 0u);
    // The range is valid here; the null out pointer alone is refused.
    EXPECT_EQ(psx_mod_append_disc_extent("extent", 100, 1, nullptr), 0);
  });
  ASSERT_EQ(mod_runtime_state().extents.size(), 1u);
  EXPECT_EQ(mod_runtime_state().extents[0].sector_count, 2u);
}

TEST_F(ModDiscExtensions, TheExtendedDiscMustOpenAndLeaveATrackNumberFree) {
  test_support::TempDir dir;
  std::vector<uint32_t> audio97, audio98;
  // Starts run from 10 to 107, all inside the 200-sector discs below. With the data track, 98
  // audio tracks make 99 in all.
  for (uint32_t t = 0; t < 98; ++t) audio98.push_back(10 + t);
  // One audio track fewer makes 98 tracks in all, which leaves number 99 for the extent.
  audio97.assign(audio98.begin(), audio98.end() - 1);
  struct Row {
    const char* name;
    std::string disc;
    int expect;
  };
  const Row rows[] = {
      {"98 tracks", sparse_disc(dir, "t98", 200, audio97), 1},
      {"99 tracks", sparse_disc(dir, "t99", 200, audio98), 0},
      {"a disc that does not open", dir.str("missing.cue"), 0},
      {"no disc", "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ModDiscState state(row.disc);
    commit_plugin_plan();
    int got = -1;
    uint32_t start = 0;
    activate([&] { got = psx_mod_append_disc_extent("extent", 100, 1, &start); });
    EXPECT_EQ(got, row.expect);
    EXPECT_EQ(start, row.expect ? 200u : 0u);
  }
  // The derived disc is the one extended when the plan built one.
  ModDiscState state(fixture("game.cue"));
  mod_runtime_state().effective_disc_path = sparse_disc(dir, "derived", 1000);
  commit_plugin_plan();
  uint32_t start = 0;
  activate([&] { EXPECT_EQ(psx_mod_append_disc_extent("extent", 100, 1, &start), 1); });
  // The address comes from the derived disc's 1000 sectors, not from the fixture the state was
  // opened with.
  EXPECT_EQ(start, 1000u);
}

TEST_F(ModDiscExtensions, ResourceBytesBelongToTheRunningPluginsFeature) {
  ModDiscState state(fixture("game.cue"));
  // The entry without bytes stands ahead of one with the same id that has some, so lookup has to
  // pass over it rather than fail.
  auto unloaded = resource("main", "unloaded", nullptr);
  auto first = resource("main", "twice", shared_bytes({1, 2, 3}));
  auto later = resource("main", "twice", shared_bytes({4, 5}));
  commit_plugin_plan({unloaded, resource("main", "unloaded", shared_bytes({9})), first, later,
                      resource("other", "only-other", shared_bytes({7}))});
  struct Row {
    const char* id;
    std::vector<uint8_t> want;  // empty: refused
  };
  // Ids match exactly, including case, and a resource of another feature is refused as if it did
  // not exist.
  const Row rows[] = {
      {"twice", {1, 2, 3}},  // the first in plan order
      {"unloaded", {9}},     // the first that has bytes
      {"only-other", {}},
      {"Twice", {}},
      {"", {}},
  };
  activate([&] {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.id);
      // A refusal must replace this non-null pointer and the size of 5, or the vector built below
      // would read from address 1.
      const uint8_t* data = reinterpret_cast<const uint8_t*>(1);
      size_t size = 5;
      EXPECT_EQ(psx_mod_current_resource_bytes(row.id, &data, &size), row.want.empty() ? 0 : 1);
      EXPECT_EQ(std::vector<uint8_t>(data, data + size), row.want);
    }
    const uint8_t* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(psx_mod_current_resource_bytes(nullptr, &data, &size), 0);
    EXPECT_EQ(psx_mod_current_resource_bytes("twice", nullptr, &size), 0);
    // A call with one null out pointer is refused, and the other out value shows nothing was
    // delivered.
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(psx_mod_current_resource_bytes("twice", &data, nullptr), 0);
    EXPECT_EQ(data, nullptr);
  });
  // Outside a plugin callback there is no calling plugin.
  const uint8_t* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(psx_mod_current_resource_bytes("twice", &data, &size), 0);
  // A plan that is not ok gives nothing.
  mod_runtime_state().committed.ok = false;
  // activate() walks the plugin list without looking at ok, so the callback still runs and the
  // refusal comes from the lookup itself.
  activate([&] { EXPECT_EQ(psx_mod_current_resource_bytes("twice", &data, &size), 0); });
}

// The fields are resource, byte offset, sector count and stock track. An entry uses either the
// first three or the last; stock track 0 means none.
DurAroCddaTrack from_resource(uint64_t offset, uint32_t sectors) { return {"cdda", offset, sectors, 0}; }
DurAroCddaTrack from_stock(uint32_t track) { return {nullptr, 0, 0, track}; }

TEST_F(ModDiscExtensions, AudioTracksMakeAnAudioViewOfTheirOwn) {
  ModDiscState state(fixture("audio.cue"));
  commit_plugin_plan();
  const std::vector<uint8_t> cdda = read_bytes(fixture("cdda.res"));
  // Offsets are in bytes of raw 2352-byte audio sectors, and the three tracks lie back to back:
  // 150 + 225 + 75 = 450 sectors.
  const DurAroCddaTrack tracks[3] = {from_resource(0, 150), from_resource(150 * 2352, 225),
                                     from_resource(375 * 2352, 75)};
  uint32_t starts[3] = {9, 9, 9}, counts[3] = {9, 9, 9};
  int ok = 0;
  activate([&] { ok = psx_mod_append_cdda_tracks(tracks, 3, starts, counts); });
  ASSERT_EQ(ok, 1);
  // The audio view has addresses of its own: the first appended track starts at 150 and each next
  // one where the last ended, so 150 + 150 = 300 and 300 + 225 = 525.
  EXPECT_EQ(std::vector<uint32_t>(starts, starts + 3), (std::vector<uint32_t>{150, 300, 525}));
  EXPECT_EQ(std::vector<uint32_t>(counts, counts + 3), (std::vector<uint32_t>{150, 225, 75}));

  EXPECT_EQ(mod_runtime_cdda_track_count(), 0);  // not before start-up enables the disc effects
  mod_runtime_state().disc_patches_enabled = true;
  // Three appended tracks plus track 1, which stands for the data track.
  EXPECT_EQ(mod_runtime_cdda_track_count(), 4);
  // Asking for track 0 gives the end of the view, 525 + 75 = 600. Track 1 starts at 0, and numbers
  // outside the view also give 0.
  const std::pair<int, uint32_t> starts_by_track[] = {{0, 600}, {1, 0}, {2, 150}, {3, 300},
                                                      {4, 525}, {5, 0}, {-1, 0}};
  for (const auto& [track, start] : starts_by_track) EXPECT_EQ(mod_runtime_cdda_track_start(track), start) << track;

  IsoDisc* disc = iso_open(fixture("audio.cue").c_str());
  ASSERT_NE(disc, nullptr);
  EXPECT_EQ(iso_cdda_track_count(disc), 4u);
  EXPECT_EQ(iso_cdda_sector_count(disc), 600u);
  EXPECT_EQ(iso_cdda_track_is_audio(disc, 4), 1);
  EXPECT_EQ(iso_cdda_track_is_audio(disc, 5), 0);
  uint8_t sector[2352];
  // First and last sector of the first track, first of the second, and last of the third.
  for (uint32_t lba : {150u, 299u, 300u, 599u}) {
    SCOPED_TRACE(lba);
    ASSERT_EQ(iso_read_cdda_sector(disc, lba, sector, sizeof sector), 1);
    // The tracks are contiguous in the resource as well as in the view, so one subtraction finds
    // the bytes for each of them.
    EXPECT_EQ(std::memcmp(sector, cdda.data() + size_t(lba - 150) * 2352, 2352), 0);
  }
  // Sectors below 150 belong to no appended track, and 600 is one past the end.
  EXPECT_EQ(iso_read_cdda_sector(disc, 149, sector, sizeof sector), 0);
  EXPECT_EQ(iso_read_cdda_sector(disc, 600, sector, sizeof sector), 0);
  iso_close(disc);
  s32 stock = -1;
  // One byte short, no buffer and no place for a stock address are each refused.
  EXPECT_EQ(mod_runtime_read_cdda_sector(150, sector, 2351, &stock), 0);
  EXPECT_EQ(mod_runtime_read_cdda_sector(150, nullptr, 2352, &stock), 0);
  EXPECT_EQ(mod_runtime_read_cdda_sector(150, sector, 2352, nullptr), 0);
}

TEST_F(ModDiscExtensions, AReusedStockTrackRedirectsToItsStockSectors) {
  ModDiscState state(fixture("audio.cue"));
  commit_plugin_plan();
  // A reader that works on the plain disc supplies the expected values, so they do not come from
  // the code under test.
  PS1::ISOReader reader;
  ASSERT_TRUE(reader.Open(fixture("audio.cue")));
  const uint32_t track2 = reader.TrackStartLBA(2);
  const uint32_t track3 = reader.TrackStartLBA(3);
  const DurAroCddaTrack tracks[2] = {from_stock(2), from_stock(3)};
  uint32_t starts[2] = {}, counts[2] = {};
  activate([&] { EXPECT_EQ(psx_mod_append_cdda_tracks(tracks, 2, starts, counts), 1); });
  EXPECT_EQ(counts[0], reader.TrackPregapLBA(3) - track2);  // up to the next track's pregap
  EXPECT_EQ(counts[1], reader.GetSectorCount() - track3);   // the last track runs to the disc's end
  // Reused tracks are packed like resource tracks: the second begins right where the first ends,
  // without the stock disc's pregap between them.
  EXPECT_EQ(starts[1], 150 + counts[0]);
  mod_runtime_state().disc_patches_enabled = true;
  uint8_t sector[2352];
  s32 stock = -1;
  // A result of 2 means the sector is found on the stock disc: its LBA goes to the last argument,
  // keeping the same distance into the track, here 7.
  EXPECT_EQ(mod_runtime_read_cdda_sector(150 + 7, sector, sizeof sector, &stock), 2);
  EXPECT_EQ(stock, s32(track2 + 7));
  EXPECT_EQ(mod_runtime_read_cdda_sector(starts[1], sector, sizeof sector, &stock), 2);
  EXPECT_EQ(stock, s32(track3));

  // Through the mounted-disc layer the sector is the stock track's own.
  IsoDisc* disc = iso_open(fixture("audio.cue").c_str());
  ASSERT_NE(disc, nullptr);
  uint8_t expected[2352];
  ASSERT_TRUE(reader.ReadRawSector(track2 + 7, expected));
  // The mounted-disc layer follows the redirect itself, so its callers get 1 and the bytes.
  ASSERT_EQ(iso_read_cdda_sector(disc, 150 + 7, sector, sizeof sector), 1);
  EXPECT_EQ(std::memcmp(sector, expected, 2352), 0);
  iso_close(disc);
}

TEST_F(ModDiscExtensions, AudioTracksAreAppendedAllOrNone) {
  ModDiscState state(fixture("audio.cue"));
  commit_plugin_plan();
  const size_t cdda_size = read_bytes(fixture("cdda.res")).size();
  // Each list begins with a valid entry, so the failure comes after something could already have
  // been appended. The first row also has valid entries behind the bad one.
  struct Row {
    const char* name;
    std::vector<DurAroCddaTrack> tracks;
  };
  // An entry has to be purely one kind: a stock track may not carry an offset or a count, and a
  // resource may not name a stock track. An offset of cdda_size - 2351 needs 2352 bytes and so
  // runs one byte over.
  const Row rows[] = {
      {"the third names the data track",
       {from_resource(0, 10), from_stock(2), from_stock(1), from_resource(0, 1), from_stock(3)}},
      {"a stock track past the last", {from_resource(0, 1), from_stock(4)}},
      {"stock track 0", {from_resource(0, 1), {nullptr, 0, 0, 0}}},
      {"a stock track with an offset", {from_resource(0, 1), {nullptr, 2352, 0, 2}}},
      {"a stock track with a count", {from_resource(0, 1), {nullptr, 0, 5, 2}}},
      {"a resource with a stock track", {from_resource(0, 1), {"cdda", 0, 1, 2}}},
      {"a resource without sectors", {from_resource(0, 1), from_resource(0, 0)}},
      {"one byte past the resource", {from_resource(0, 1), from_resource(cdda_size - 2351, 1)}},
      {"an offset past the resource", {from_resource(0, 1), from_resource(cdda_size + 1, 1)}},
      {"an unknown resource", {from_resource(0, 1), {"nope", 0, 1, 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const uint32_t n = uint32_t(row.tracks.size());
    std::vector<uint32_t> starts(n, 7), counts(n, 7);
    int got = -1;
    activate([&] {
      // This first call succeeds and fills element 0 of both outputs, so the refused call has real
      // values to clear as well as the filler 7s.
      ASSERT_EQ(psx_mod_append_cdda_tracks(std::vector<DurAroCddaTrack>{from_resource(0, 2)}.data(), 1,
                                           starts.data(), counts.data()),
                1);
      got = psx_mod_append_cdda_tracks(row.tracks.data(), n, starts.data(), counts.data());
    });
    EXPECT_EQ(got, 0);
    // Outputs are zeroed for all n entries, also those behind the one that failed.
    EXPECT_EQ(starts, std::vector<uint32_t>(n, 0));
    EXPECT_EQ(counts, std::vector<uint32_t>(n, 0));
    // Undoing must go back to the length before the failing call, not empty the list.
    ASSERT_EQ(mod_runtime_state().audio_tracks.size(), 1u);  // the earlier call's track stays
  }
  // The resource's last whole sector is taken.
  uint32_t start = 0, count = 0;
  const DurAroCddaTrack last = from_resource(cdda_size - 2352, 1);
  activate([&] { EXPECT_EQ(psx_mod_append_cdda_tracks(&last, 1, &start, &count), 1); });
  EXPECT_EQ(start, 150u);
}

TEST_F(ModDiscExtensions, TrackCountsAndTheAudioViewsEnd) {
  test_support::TempDir dir;
  // One sector of data, then one audio track that runs to the disc's end:
  // 449699 sectors end the view at 449849, one more at 449850.
  struct Row {
    uint64_t disc_sectors;
    int expect;
  };
  // The reused track starts at LBA 1, so 449700 sectors leave 449699 for it and the view ends at
  // 150 + 449699 = 449849. That is one less than the end an extent may reach, where 449849 + 1 =
  // 449850 is accepted.
  for (const Row& row : {Row{449700, 1}, Row{449701, 0}}) {
    SCOPED_TRACE(row.disc_sectors);
    // The sector count in the name gives each row a disc of its own.
    ModDiscState state(sparse_disc(dir, "long" + std::to_string(row.disc_sectors), row.disc_sectors, {1}));
    commit_plugin_plan();
    uint32_t start = 0, count = 0;
    const DurAroCddaTrack track = from_stock(2);
    int got = -1;
    activate([&] { got = psx_mod_append_cdda_tracks(&track, 1, &start, &count); });
    EXPECT_EQ(got, row.expect);
    EXPECT_EQ(count, row.expect ? 449699u : 0u);
  }

  ModDiscState state(fixture("audio.cue"));
  commit_plugin_plan();
  // One entry more than the 98 that track numbers 2 to 99 leave room for.
  std::vector<DurAroCddaTrack> many(99, from_resource(0, 1));
  std::vector<uint32_t> starts(99), counts(99);
  activate([&] {
    RuntimeMods& mods = mod_runtime_state();
    // Refused before anything is looked at: no tracks, more than 98, null outs.
    EXPECT_EQ(psx_mod_append_cdda_tracks(many.data(), 0, starts.data(), counts.data()), 0);
    EXPECT_EQ(psx_mod_append_cdda_tracks(many.data(), 99, starts.data(), counts.data()), 0);
    EXPECT_EQ(psx_mod_append_cdda_tracks(many.data(), 1, nullptr, counts.data()), 0);
    EXPECT_EQ(psx_mod_append_cdda_tracks(many.data(), 1, starts.data(), nullptr), 0);
    EXPECT_EQ(psx_mod_append_cdda_tracks(nullptr, 1, starts.data(), counts.data()), 0);
    // Closing the flag by hand, with the plugin still running, shows that both the service and the
    // lower-level append check it.
    mods.appending_open = false;
    EXPECT_EQ(psx_mod_append_cdda_tracks(many.data(), 1, starts.data(), counts.data()), 0);
    uint32_t out = 5;
    EXPECT_FALSE(append_audio_track(1, 0, nullptr, &out));
    EXPECT_EQ(out, 0u);
    // Opened again for the rest of the body; without this the fill below would be refused.
    mods.appending_open = true;
    EXPECT_TRUE(mods.audio_tracks.empty());
    // 97 and then one more fill the 98; a further one is refused.
    ASSERT_EQ(psx_mod_append_cdda_tracks(many.data(), 97, starts.data(), counts.data()), 1);
    // The 97th one-sector track starts at 150 + 96 = 246.
    EXPECT_EQ(starts[96], 150u + 96);
    ASSERT_EQ(psx_mod_append_cdda_tracks(many.data(), 1, starts.data(), counts.data()), 1);
    EXPECT_EQ(psx_mod_append_cdda_tracks(many.data(), 1, starts.data(), counts.data()), 0);
    // The limit of 98 also holds for the direct append, so going round the service does not get a
    // further track in.
    EXPECT_FALSE(append_audio_track(1, 0, nullptr, &out));
    EXPECT_EQ(mods.audio_tracks.size(), 98u);
  });
  mod_runtime_state().disc_patches_enabled = true;
  EXPECT_EQ(mod_runtime_cdda_track_count(), 99);
  // Track 99 is the 98th appended one and starts at 247; the view ends at 248, which track 0
  // reports below.
  EXPECT_EQ(mod_runtime_cdda_track_start(99), 150u + 97);
  EXPECT_EQ(mod_runtime_cdda_track_start(100), 0u);
  EXPECT_EQ(mod_runtime_cdda_track_start(0), 150u + 98);
}

// Uses no mod state, so it needs no fixture: it inspects the symbol table of the built product.
TEST(ModDiscServices, EveryServiceAndQueryIsADynamicSymbolOfTheProduct) {
  test_support::TempDir dir;
  const std::string listing = dir.str("symbols.txt");
  // With -D the tool lists the dynamic table, which is what a library loaded at run time can bind
  // to; a function present just in the ordinary table would be missing here.
  ASSERT_EQ(test_files::run_program({SKARVEL_NM, "-D", "--defined-only", SKARVEL_PRODUCT}, listing), 0);
  std::set<std::string> defined;
  std::istringstream in(test_files::read_text(listing));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    // Type T marks a global function in the code section. Lines without three fields, or of
    // another type, are skipped.
    if (fields >> address >> type >> name && type == "T") defined.insert(name);
  }
  // This list is kept by hand, so a new service or query is checked only once its name is added
  // here.
  for (const char* name :
       {"psx_mod_current_resource_bytes", "psx_mod_append_disc_extent", "psx_mod_append_cdda_tracks",
        "psx_mod_read_disc_file", "psx_mod_disc_file_extent", "mod_runtime_disc_extent_start",
        "mod_runtime_disc_sector_count", "mod_runtime_read_disc_extent", "mod_runtime_cdda_track_count",
        "mod_runtime_cdda_track_start", "mod_runtime_read_cdda_sector", "mod_runtime_patch_disc_sector"})
    EXPECT_TRUE(defined.count(name)) << name;
}

}  // namespace
