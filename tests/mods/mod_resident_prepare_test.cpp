// Preparing resident packs over genisoimage discs with a committed plan: the
// written file as an independent Python reader and key computation see it,
// the verified reload, every rejected cache (damaged, another layout), the
// key inputs, the cache location from the environment, the request
// refusals, stock checks, derive failures, pruning and the memory-only
// fallback, with the counters and status report of each outcome.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/checksums.h"
#include "mod_disc_test_support.h"
#include "mods/mod_resident_packs.h"
#include "mods/mod_runtime_state.h"
#include "mods/mod_services.h"
#include "resident_test_support.h"
#include "support/hex_text.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace TrelvanV4;
using resident_test::read_bytes;
using resident_test::write_bytes;
using test_support::hex_text;

// Doubles as the name of the folder under the cache base, so the path checks and the pruning test
// build their paths from it.
constexpr const char* kTitle = "GAME01";

// i * 13 alone repeats every 256 bytes, which would make all sectors of a file alike. The i >> 9
// term adds one per 512 bytes: byte 0 is seed, byte 2048 is seed + 4, so a sector read from the
// wrong place in a file compares unequal.
std::vector<u8> pattern(size_t n, u8 seed) {
  std::vector<u8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = u8(seed + i * 13 + (i >> 9));
  return v;
}

// The discs: one tree written twice, the second with its files in reverse
// order on the disc (genisoimage -sort), so the same files sit at other LBAs.
struct Discs {
  test_support::TempDir dir{"resident-discs"};
  std::string iso, sorted_iso;
  // Kept with their true lengths; sectors() does the padding. The map iterates in name order
  // (COPY, BIG, FIVE, ONE), and the sort weights depend on that.
  std::map<std::string, std::vector<u8>> files;  // disc path -> bytes
  Discs() {
    // 5000 bytes take three sectors, 6144 bytes, so the last sector is only partly filled. The
    // look-up and size checks rely on this.
    files["DATA/FIVE.BIN"] = pattern(5000, 1);
    files["DATA/ONE.BIN"] = pattern(2048, 2);
    files["COPY.BIN"] = pattern(2048, 2);  // the same bytes as ONE.BIN
    // The largest file, at five sectors. Its 9000 bytes are the exact value the read limit tests
    // use as their accepted edge, so changing it means changing those too.
    files["DATA/BIG.BIN"] = pattern(9000, 3);
    const fs::path tree = dir.path() / "tree";
    for (const auto& [name, bytes] : files) {
      fs::create_directories((tree / name).parent_path());
      write_bytes(tree / name, bytes);
    }
    iso = dir.str("game.iso");
    sorted_iso = dir.str("sorted.iso");
    const std::string sort_file = dir.str("sort.txt");
    FILE* f = std::fopen(sort_file.c_str(), "w");
    int weight = 1;
    // Weights run from 1 for COPY.BIN to 4 for DATA/ONE.BIN. genisoimage places higher weights
    // earlier on the disc, which turns name order round.
    for (const auto& entry : files) std::fprintf(f, "%s %d\n", (tree / entry.first).c_str(), weight++);
    // Closed before genisoimage starts, or the lines could still sit in the stdio buffer when it
    // reads the sort file.
    std::fclose(f);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the function and cannot
    // be used in a constructor. A failed run is recorded and the second image is still attempted.
    EXPECT_EQ(test_files::run_program({"/usr/bin/genisoimage", "-quiet", "-o", iso, tree.string()}, dir.path() / "a.out"),
              0);
    EXPECT_EQ(test_files::run_program(
                  {"/usr/bin/genisoimage", "-quiet", "-sort", sort_file, "-o", sorted_iso, tree.string()},
                  dir.path() / "b.out"),
              0);
  }
  // The file's bytes padded to whole sectors, and their digest text.
  std::vector<u8> sectors(const std::string& name) const {
    std::vector<u8> v = files.at(name);
    // Rounds up to a multiple of 2048: 5000 gives (5000 + 2047) / 2048 = 3 sectors, 6144 bytes,
    // while 2048 gives 1 and stays as it is.
    v.resize((v.size() + 2047) / 2048 * 2048, 0);
    return v;
  }
  // The digest covers the zero padding too, not just the file's own bytes. Requests pass this text
  // as the expected digest, and a file counts as stock only when its whole sectors match it.
  std::string sha256(const std::string& name) const {
    const std::vector<u8> v = sectors(name);
    u8 d[32];
    psx_sha256_compute(v.data(), v.size(), d);
    return hex_text(d, 32);
  }
};

// Built on first use and then shared by the tests in this process, as running genisoimage twice
// per test would be slow. It is const because a change made by one test would reach the others.
const Discs& discs() {
  static const Discs d;
  return d;
}

// What the derive callback does and saw.
struct DeriveState {
  // copy_and_note is the normal build, with two blobs per file. fail, other_file and oversize each
  // provoke a different prepare error, and nested starts further prepares from inside the
  // callback.
  enum class Mode { copy_and_note, fail, other_file, oversize, nested } mode = Mode::copy_and_note;
  int calls = 0;
  // One element per call, in call order. Files are derived in input order, so on a build element 0
  // belongs to input 0; after a cache hit the vector is empty.
  std::vector<int> stock;
};

// Called once per input during a build and not at all on a cache hit, which is why the tests use
// the call count to tell the two apart. Returning 0 makes the whole prepare fail.
int derive(PSXResidentSink* sink, u32 file, const u8* data, u32 length, int stock, void* user) {
  DeriveState& st = *static_cast<DeriveState*>(user);
  ++st.calls;
  st.stock.push_back(stock);
  switch (st.mode) {
    case DeriveState::Mode::fail:
      return 0;
    case DeriveState::Mode::other_file:
      // Wraps at the four inputs of a Request: file 0 names 1, and file 3 names 0. The index is
      // therefore in range, and the failure comes from naming a different file, not from a bad
      // index.
      return psx_resident_emit(sink, file + 1 < 4 ? file + 1 : 0, 0, nullptr, data, 1);
    case DeriveState::Mode::oversize:
      // The length is far beyond what data holds, so the emit has to refuse it on the number
      // alone. The 0 returned next would normally read as "derive failed", but the test expects
      // the sink's own "pack size limit" to be reported instead.
      psx_resident_emit(sink, file, 0, nullptr, data, 0x80000001u);
      return 0;
    case DeriveState::Mode::nested: {
      // Other titles prepared from inside a build add status entries.
      for (int i = 0; i < 40; ++i) {
        // The file index is part of the title, so the four callbacks produce 4 * 40 = 160
        // different titles, and each gets its own status entry.
        const std::string title = "NEST" + std::to_string(file) + "_" + std::to_string(i);
        const PSXResidentInput input{"COPY.BIN", 0, nullptr};
        // Value-initialised, so the fields not set below are zero or null. With no derive callback
        // the inner prepare does not re-enter this function.
        PSXResidentSpec inner{};
        inner.size = sizeof inner;
        inner.title = title.c_str();
        inner.format = "tex";
        inner.inputs = &input;
        inner.input_count = 1;
        if (!psx_resident_prepare(&inner)) return 0;
      }
      // Success without any emit: a file may have no derived blobs.
      return 1;
    }
    case DeriveState::Mode::copy_and_note:
      break;
  }
  // The last byte is not zero, so a tag cut short or treated as a C string would show up in the
  // listing comparison.
  static const u8 kTag[16] = {'c', 'o', 'p', 'y', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F};
  // Emits the file's own stored bytes, which adds a derived record but no new blob, because blobs
  // are shared by digest.
  if (!psx_resident_emit(sink, file, file * 10, kTag, data, length)) return 0;
  // The first byte is the file index, so the four notes differ and each gets a blob of its own.
  // The last byte records the length passed in: 6144 >> 8 = 24 for FIVE.BIN. Thirteen bytes also
  // leave the next blob needing padding.
  const u8 note[13] = {u8(file), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, u8(length >> 8)};
  return psx_resident_emit(sink, file, 0xFFFFFFFFu, nullptr, note, sizeof note);
}

// One request over the discs' files, the caller changing fields as it likes.
struct Request {
  // spec points at this vector's elements, and the elements point at the texts in digests. Adding
  // to or reassigning either vector after construction would leave those pointers dangling.
  std::vector<PSXResidentInput> inputs;
  std::vector<std::string> digests;
  DeriveState state;
  PSXResidentSpec spec{};
  Request() {
    const Discs& d = discs();
    // Filled completely before the c_str() pointers below are taken. Only the first two inputs
    // have an expected digest, so an unchanged request sees the stock flags 1, 1, 0, 0.
    digests = {d.sha256("DATA/FIVE.BIN"), d.sha256("DATA/ONE.BIN")};
    // The four inputs differ on purpose: digest with size, leading slash with digest but size 0
    // (unchecked), no digest at all, and a lower-case name. All four must be found on the disc.
    inputs = {{"DATA/FIVE.BIN", 5000, digests[0].c_str()},
              {"/DATA/ONE.BIN", 0, digests[1].c_str()},
              {"COPY.BIN", 0, nullptr},
              {"data/big.bin", 0, nullptr}};
    spec.size = sizeof spec;
    spec.title = kTitle;
    spec.format = "tex";
    spec.inputs = inputs.data();
    spec.input_count = u32(inputs.size());
    spec.derive = derive;
    spec.user = &state;
  }
  // A copy's spec would still point at the source's inputs and state, so changes to the copy would
  // miss and its callback would write into the other object.
  Request(const Request&) = delete;
  // The inputs stay where the constructor put them: rows change fields only.
  PSXResidentPack* prepare() { return psx_resident_prepare(&spec); }
};

// Environment variables put back as they were.
class EnvGuard {
 public:
  // An unset variable is stored as nullopt, apart from one set to the empty text, so that each is
  // put back as it was.
  EnvGuard() {
    for (const char* name : kNames) {
      const char* v = getenv(name);
      saved_.emplace_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  // saved_ is parallel to kNames, and a nullopt becomes a null pointer, which makes set() remove
  // the variable.
  ~EnvGuard() {
    for (size_t i = 0; i < saved_.size(); ++i) set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }
  // Static, so the tests can change variables directly. That is only undone for names listed in
  // kNames, and only while a guard made before the change is alive.
  static void set(const char* name, const char* value) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }

 private:
  // A test that sets another variable must add it here, or the value leaks into the tests that run
  // after it.
  static constexpr const char* kNames[] = {"PSX_RESIDENT_CACHE", "XDG_CACHE_HOME", "HOME"};
  std::vector<std::optional<std::string>> saved_;
};

// A counter that is not in the snapshot reads as 0, so a test can ask for one that has not been
// raised yet.
u64 counter(const char* name) {
  const char* names[kModCounterCapacity];
  u64 values[kModCounterCapacity];
  u64 frames[kModCounterCapacity];
  const int n = psx_mod_counters_snapshot(names, values, frames, int(kModCounterCapacity), nullptr);
  // Bounded by the capacity as well as by n, so the arrays are not overrun whatever count the
  // snapshot returns.
  for (int i = 0; i < n && i < int(kModCounterCapacity); ++i) {
    if (std::strcmp(names[i], name) == 0) return values[i];
  }
  return 0;
}

// An empty fingerprint installs a plan with ok false, which stands for having no mod plan; such a
// prepare must not write a cache file. The runtime state is shared, so a test that commits another
// plan has to put the usual one back before relying on it.
void commit_plan(const std::string& fingerprint) {
  ModResolution plan;
  plan.ok = !fingerprint.empty();
  plan.fingerprint = fingerprint;
  mod_runtime_install_plan(mod_runtime_state(), std::move(plan));
}

class ResidentPrepareTest : public ::testing::Test {
 protected:
  // Records and counters are cleared before and after each test, so expected counts start from
  // zero and a record left by an earlier test cannot be mistaken for this one's. env_ is already
  // constructed here and has saved the real cache variable.
  void SetUp() override {
    resident_clear_for_tests();
    mod_counters_reset_for_tests();
    EnvGuard::set("PSX_RESIDENT_CACHE", cache_.str().c_str());
    mount(discs().iso);
    commit_plan(mod_disc_test::kFingerprint);
  }
  // Runs before the members are destroyed, so the records and their packs go while the disc state
  // and the temporary folders still exist.
  void TearDown() override {
    resident_clear_for_tests();
    mod_counters_reset_for_tests();
  }
  void mount(const std::string& iso) {
    // Destroys the old disc state before the new one is built, so the two do not overlap.
    state_.reset();
    state_.emplace(iso);
  }

  // The key as Python computes it from the request.
  std::string python_key(const PSXResidentSpec& spec, const std::string& plan) {
    std::vector<std::string> args{SKARVEL_PYTHON3, "-c",
                                  "import hashlib,sys\n"
                                  "h=hashlib.sha256()\n"
                                  "for t in sys.argv[1:]: h.update(t.encode('latin-1')+b'\\0')\n"
                                  "print(h.hexdigest(),end='')\n",
                                  "PSXRES01", plan, spec.title, spec.format,
                                  std::to_string(spec.mode) + "/" + std::to_string(spec.max_file_bytes)};
    for (u32 i = 0; i < spec.input_count; ++i) {
      args.push_back(spec.inputs[i].name);
      args.push_back(std::to_string(spec.inputs[i].size));
      // A missing digest counts as an empty text, so every input contributes exactly three.
      args.push_back(spec.inputs[i].sha256 ? spec.inputs[i].sha256 : "");
    }
    const fs::path out = scratch_.path() / "key.txt";
    // This text is not 64 characters long, so the caller's length check fails and prints it.
    if (test_files::run_program(args, out) != 0) return "python failed";
    return test_files::read_text(out);
  }

  // Returns null when the pair has no record, as after a refused request. The pointer leads into
  // the live record, which the next prepare of the same title and format updates in place; read it
  // again after each prepare, and do not keep it past resident_clear_for_tests.
  static const ResidentStatusRecord* entry(const std::string& title, const std::string& format) {
    for (const ResidentStatusRecord& r : resident_status_records()) {
      if (r.title == title && r.format == format) return &r;
    }
    return nullptr;
  }

  // Prints one line per record, so a test can compare the report as parsed by Python's json
  // module. The path is reduced to whether it is empty, as it holds a temporary folder, and the
  // time to its type, as its value varies. repr makes an empty error visible as ''.
  std::string status_through_python() {
    std::vector<char> buffer(1 << 16);
    if (!psx_resident_status_json(buffer.data(), int(buffer.size()))) return "report did not fit";
    const fs::path in = scratch_.path() / "status.json";
    write_bytes(in, std::vector<u8>(buffer.data(), buffer.data() + std::strlen(buffer.data())));
    const fs::path out = scratch_.path() / "status.out";
    const int rc = test_files::run_program(
        {SKARVEL_PYTHON3, "-c",
         "import json,sys\n"
         "for e in json.load(open(sys.argv[1])):\n"
         "  print(e['title'],e['format'],e['state'],repr(e['error']),e['path']!='',e['files'],e['modified'],"
         "e['derived'],e['blobs'],e['bytes'],type(e['ms']).__name__)\n",
         in.string()},
        out);
    return rc == 0 ? test_files::read_text(out) : "python failed";
  }

  // Separate from scratch_, so a test can check that the cache folder is empty or holds just the
  // pack without meeting the helpers' output files.
  test_support::TempDir cache_{"resident-cache"};
  test_support::TempDir scratch_{"resident-scratch"};
  EnvGuard env_;
  std::optional<mod_disc_test::ModDiscState> state_;
};

TEST_F(ResidentPrepareTest, WrittenPackIsWhatAnIndependentReaderExpectsAndReloadsVerified) {
  Request r;
  PSXResidentPack* pack = r.prepare();
  ASSERT_NE(pack, nullptr) << entry(kTitle, "tex")->error;
  const ResidentStatusRecord* e = entry(kTitle, "tex");
  EXPECT_EQ(e->state, "prepared");
  EXPECT_EQ(e->error, "");
  EXPECT_EQ(r.state.calls, 4);
  EXPECT_EQ(r.state.stock, (std::vector<int>{1, 1, 0, 0}));

  // The key and file name as Python computes them from the request.
  const std::string key = python_key(r.spec, mod_disc_test::kFingerprint);
  ASSERT_EQ(key.size(), 64u) << key;
  // Only the first 32 of the 64 digits, half of the key, go into the name. The file itself holds
  // the whole key, which the listing comparison below checks.
  const fs::path file = cache_.path() / kTitle / ("tex-" + key.substr(0, 32) + ".pack");
  EXPECT_EQ(e->path, file.string());
  ASSERT_TRUE(fs::is_regular_file(file));
  u8 key_bytes[32];
  // Two hex digits per byte: the text "a0..." gives key_bytes[0] = 160.
  for (int i = 0; i < 32; ++i) key_bytes[i] = u8(std::stoi(key.substr(size_t(i) * 2, 2), nullptr, 16));
  EXPECT_EQ(resident_test::python_listing(file, scratch_.path()), resident_test::expected_listing(*pack, key_bytes));
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1)
      << "no temporary file stays";

  // Every file's bytes are the image's sectors at its LBA.
  const std::vector<u8> image = read_bytes(discs().iso);
  const char* names[] = {"DATA/FIVE.BIN", "DATA/ONE.BIN", "COPY.BIN", "DATA/BIG.BIN"};
  for (u32 i = 0; i < 4; ++i) {
    u32 size = 0, stored = 0;
    const u8* bytes = psx_resident_file(pack, i, &size, &stored);
    ASSERT_NE(bytes, nullptr);
    const std::vector<u8> expected = discs().sectors(names[i]);
    EXPECT_EQ(size, discs().files.at(names[i]).size()) << names[i];
    ASSERT_EQ(stored, expected.size()) << names[i];
    EXPECT_EQ(std::vector<u8>(bytes, bytes + stored), expected) << names[i];
    // Widened before the multiplication, since a 32-bit product would wrap for sectors from 2 MiB,
    // 2097152, upwards.
    const u64 at = u64(psx_resident_file_lba(pack, i)) * 2048;
    ASSERT_LE(at + stored, image.size());
    // Compares only the file's true size with the image; the zero padding up to stored was already
    // checked against expected.
    EXPECT_EQ(std::memcmp(image.data() + at, expected.data(), size), 0) << names[i];
  }
  // Identical contents share a blob: ONE, COPY and both files' copies.
  EXPECT_EQ(pack->files[1].blob, pack->files[2].blob);
  EXPECT_EQ(pack->derived.size(), 8u);
  // Three distinct contents (FIVE, ONE with COPY, BIG) plus four different notes. The four derived
  // copies add none.
  EXPECT_EQ(pack->blobs.size(), 3u + 4u);
  EXPECT_EQ(psx_resident_modified_files(pack), 2u);
  // The 5000-byte file: stored as 6144, its third sector whole but not a byte more.
  const u32 five = psx_resident_file_lba(pack, 0);
  u32 found = 9;
  // Two sectors in is offset 4096, and 2048 bytes from there end exactly at the stored 6144. One
  // byte more must be refused.
  EXPECT_EQ(psx_resident_find_lba(pack, five + 2, 2048, &found), psx_resident_file(pack, 0, nullptr, nullptr) + 4096);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(psx_resident_find_lba(pack, five + 2, 2049, nullptr), nullptr);
  const std::string listing = resident_test::expected_listing(*pack, key_bytes);

  // Again: loaded from the cache, derive not called.
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(48));
  Request again;
  PSXResidentPack* loaded = again.prepare();
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(entry(kTitle, "tex")->state, "verified");
  EXPECT_EQ(again.state.calls, 0);
  EXPECT_EQ(resident_test::expected_listing(*loaded, key_bytes), listing);
  EXPECT_EQ(loaded->lba_index.size(), 4u);
  EXPECT_EQ(psx_resident_modified_files(loaded), 2u);
  EXPECT_GT(fs::last_write_time(file), fs::file_time_type::clock::now() - std::chrono::hours(1)) << "refreshed";
  EXPECT_EQ(counter("resident.prepared"), 1u);
  EXPECT_EQ(counter("resident.verified"), 1u);
  EXPECT_EQ(counter("resident.cache_rejected"), 0u);
  EXPECT_EQ(resident_status_records().size(), 1u) << "the entry is reused";
  // After the state come the empty error, a path being present, 4 files, 2 modified, 8 derived, 7
  // blobs and the data size.
  EXPECT_EQ(status_through_python(), "GAME01 tex verified '' True 4 2 8 7 " + std::to_string(loaded->data.size()) +
                                         " float\n");
}

TEST_F(ResidentPrepareTest, DamagedOrRelocatedCachesAreRebuiltAndCounted) {
  std::string file;
  std::vector<u8> good;
  {
    Request r;
    ASSERT_NE(r.prepare(), nullptr);
    file = entry(kTitle, "tex")->path;
    good = read_bytes(file);
  }
  struct Row {
    const char* what;
    void (*spoil)(std::vector<u8>&);
    bool sorted_disc;
  };
  // The header is 64 bytes, so b[64] is the lowest byte of the first file's LBA. The last row
  // changes no byte at all: the file is intact and only the disc differs.
  const Row rows[] = {
      {"truncated", [](std::vector<u8>& b) { b.pop_back(); }, false},
      {"one byte flipped in the data", [](std::vector<u8>& b) { b[b.size() - 100] ^= 0x01; }, false},
      {"one byte flipped in the tables", [](std::vector<u8>& b) { b[64] ^= 0x80; }, false},
      {"the same files at other LBAs", [](std::vector<u8>&) {}, true},
  };
  u64 rejected = 0;
  for (const Row& row : rows) {
    // Each row starts from the good bytes again, so damage from one row does not carry into the
    // next.
    std::vector<u8> copy = good;
    row.spoil(copy);
    write_bytes(file, copy);
    mount(row.sorted_disc ? discs().sorted_iso : discs().iso);
    commit_plan(mod_disc_test::kFingerprint);
    Request r;
    PSXResidentPack* pack = r.prepare();
    ASSERT_NE(pack, nullptr) << row.what;
    EXPECT_EQ(entry(kTitle, "tex")->state, "prepared") << row.what;
    EXPECT_EQ(r.state.calls, 4) << row.what;
    // Exactly one rejection per row. The final check after the loop shows that a file which is
    // simply absent does not count.
    EXPECT_EQ(counter("resident.cache_rejected"), ++rejected) << row.what;
    // LBAs are not part of the key, so a pack built for the other disc sits at the very same path.
    // It has to be turned down by comparing its contents with the disc.
    EXPECT_EQ(entry(kTitle, "tex")->path, file) << "same request, same plan: same file";
    if (row.sorted_disc) {
      EXPECT_NE(read_bytes(file), good) << "rewritten with the new LBAs";
      // The first file record's LBA, put together from little-endian bytes.
      const u32 first_lba = u32(good[64]) | u32(good[65]) << 8 | u32(good[66]) << 16 | u32(good[67]) << 24;
      EXPECT_NE(psx_resident_file_lba(pack, 0), first_lba) << "the sort file moved it";
    } else {
      // A rebuild from the same inputs is byte for byte the same file, so nothing variable such as
      // a time may be written into it.
      EXPECT_EQ(read_bytes(file), good) << row.what;
    }
  }
  // Absent file: a build, but nothing counted as rejected.
  fs::remove(file);
  Request r;
  ASSERT_NE(r.prepare(), nullptr);
  EXPECT_EQ(counter("resident.cache_rejected"), rejected);
}

TEST_F(ResidentPrepareTest, EveryKeyInputNamesAnotherFile) {
  std::set<std::string> paths;
  // A failed prepare returns its reason without adding a path, so the size check in the loop fails
  // and prints that reason. Only path texts are compared, so it does not matter if pruning has
  // since deleted an earlier row's file.
  auto path_of = [&](auto change) {
    Request r;
    change(r);
    if (!r.prepare()) return std::string("failed: ") + entry(r.spec.title, r.spec.format)->error;
    const std::string p = entry(r.spec.title, r.spec.format)->path;
    paths.insert(p);
    return p;
  };
  const std::string base = path_of([](Request&) {});
  // Declared outside the rows because the request keeps only a pointer to the text. It matches no
  // file, which in mode 0 merely makes the input not stock.
  const std::string other_digest(64, 'e');
  // Each row changes a single value of the base request. Title and format also appear in the path
  // itself; that they enter the key as well is shown by python_key in the first test.
  const std::vector<std::pair<const char*, std::function<void(Request&)>>> rows = {
      {"expected digest", [&](Request& r) { r.inputs[2].sha256 = other_digest.c_str(); }},
      {"expected size", [](Request& r) { r.inputs[2].size = 2048; }},
      {"input name", [](Request& r) { r.inputs[1].name = "DATA\\ONE.BIN"; }},
      {"mode", [](Request& r) { r.spec.mode = 1; }},
      {"max_file_bytes", [](Request& r) { r.spec.max_file_bytes = 9000; }},
      {"format", [](Request& r) { r.spec.format = "tex2"; }},
      {"title", [](Request& r) { r.spec.title = "GAME02"; }},
      {"mod plan", [](Request&) { commit_plan(std::string(64, '7')); }},
  };
  for (const auto& [what, change] : rows) {
    const size_t before = paths.size();
    const std::string p = path_of(change);
    EXPECT_EQ(paths.size(), before + 1) << what << ": " << p;
    // Undoes the mod plan row; otherwise the base request below would run under that plan and get
    // another path.
    commit_plan(mod_disc_test::kFingerprint);
  }
  // The same request again names the same file.
  EXPECT_EQ(path_of([](Request&) {}), base);
  // Fields outside the key do not change it.
  EXPECT_EQ(path_of([](Request& r) { r.spec.keep = 7; }), base);
  EXPECT_EQ(path_of([](Request& r) { r.spec.size = 80; }), base);
}

TEST_F(ResidentPrepareTest, WithoutAPlanNothingIsWritten) {
  commit_plan("");
  Request r;
  PSXResidentPack* pack = r.prepare();
  ASSERT_NE(pack, nullptr) << entry(kTitle, "tex")->error;
  const ResidentStatusRecord* e = entry(kTitle, "tex");
  EXPECT_EQ(e->state, "prepared (uncached: no mod plan)");
  EXPECT_EQ(e->path, "");
  EXPECT_EQ(psx_resident_file_count(pack), 4);
  EXPECT_TRUE(fs::is_empty(cache_.path()));
  EXPECT_EQ(counter("resident.prepared"), 1u);
  // Even with no cache base at all.
  EnvGuard::set("PSX_RESIDENT_CACHE", nullptr);
  EnvGuard::set("XDG_CACHE_HOME", "");
  Request again;
  EXPECT_NE(again.prepare(), nullptr);
  // The first prepare left nothing to reload, so every file is derived again.
  EXPECT_EQ(again.state.calls, 4);
}

TEST_F(ResidentPrepareTest, CacheFolderComesFromTheEnvironment) {
  const std::string root = scratch_.str();
  struct Row {
    const char* own;   // PSX_RESIDENT_CACHE (null: unset)
    const char* xdg;   // XDG_CACHE_HOME
    const char* home;  // HOME
    // The own variable gives base/title, while the other two add a seamless folder below the
    // title. HOME also puts .cache in front.
    std::string folder;  // "" when the prepare fails with "no cache directory"
  };
  // The first usable variable wins, in the order of the columns. An empty PSX_RESIDENT_CACHE is
  // treated like an unset one, and a relative HOME is no base either.
  const Row rows[] = {
      {"/OWN", "/XDG", "/HOME", "/OWN/GAME01"},
      {"", "/XDG", "/HOME", "/XDG/GAME01/seamless"},
      {nullptr, "/XDG", "/HOME", "/XDG/GAME01/seamless"},
      {nullptr, nullptr, "/HOME", "/HOME/.cache/GAME01/seamless"},
      // An empty or relative XDG_CACHE_HOME is no base; HOME's is then.
      {nullptr, "", "/HOME", "/HOME/.cache/GAME01/seamless"},
      {nullptr, "xdg", "/HOME", "/HOME/.cache/GAME01/seamless"},
      {"/OWN", "", "/HOME", "/OWN/GAME01"},
      {nullptr, nullptr, nullptr, ""},
      {nullptr, nullptr, "", ""},
      {nullptr, "", "home", ""},
  };
  size_t failed = 0;
  for (const Row& row : rows) {
    failed += row.folder.empty() ? 1 : 0;
    // Absolute values are made folders of the scratch folder; relative ones stay as given.
    auto under = [&](const char* v) { return v && *v == '/' ? root + v : std::string(v ? v : ""); };
    const std::string own = under(row.own), xdg = under(row.xdg), home = under(row.home);
    // Null is decided from the row, not from own, because under() turns null into an empty text
    // and unset would then become set but empty.
    EnvGuard::set("PSX_RESIDENT_CACHE", row.own ? own.c_str() : nullptr);
    EnvGuard::set("XDG_CACHE_HOME", row.xdg ? xdg.c_str() : nullptr);
    EnvGuard::set("HOME", row.home ? home.c_str() : nullptr);
    Request r;
    PSXResidentPack* pack = r.prepare();
    const ResidentStatusRecord* e = entry(kTitle, "tex");
    const std::string label = std::string(row.own ? row.own : "-") + " " + (row.xdg ? row.xdg : "-") + " " +
                              (row.home ? row.home : "-");
    if (row.folder.empty()) {
      EXPECT_EQ(pack, nullptr) << label;
      EXPECT_EQ(e->state, "failed") << label;
      EXPECT_EQ(e->error, "no cache directory") << label;
      // The missing folder is noticed before any file is derived.
      EXPECT_EQ(r.state.calls, 0) << label;
    } else {
      // The state is not checked here: rows that resolve to the same folder, such as the second
      // and third, find the pack an earlier row wrote.
      ASSERT_NE(pack, nullptr) << label << ": " << e->error;
      EXPECT_EQ(fs::path(e->path).parent_path().string(), root + row.folder) << label;
      EXPECT_TRUE(fs::is_regular_file(e->path)) << label;
    }
  }
  EXPECT_EQ(counter("resident.prepare_failed"), failed);
}

TEST_F(ResidentPrepareTest, MalformedRequestsAreRefusedWithoutAStatusEntry) {
  const std::string short_digest(63, 'a'), long_digest(65, 'a');
  const std::vector<std::pair<const char*, std::function<void(Request&)>>> rows = {
      {"size 71", [](Request& r) { r.spec.size = 71; }},
      {"null title", [](Request& r) { r.spec.title = nullptr; }},
      {"empty title", [](Request& r) { r.spec.title = ""; }},
      {"title with a dot", [](Request& r) { r.spec.title = "GAME.01"; }},
      {"title with a slash", [](Request& r) { r.spec.title = "a/b"; }},
      {"title with a colon", [](Request& r) { r.spec.title = "c:"; }},
      {"title with a backslash", [](Request& r) { r.spec.title = "a\\b"; }},
      {"null format", [](Request& r) { r.spec.format = nullptr; }},
      {"empty format", [](Request& r) { r.spec.format = ""; }},
      {"format with a slash", [](Request& r) { r.spec.format = "tex/hd"; }},
      {"format with a space", [](Request& r) { r.spec.format = "tex hd"; }},
      {"format with a high byte", [](Request& r) { r.spec.format = "t\xc3\xa9x"; }},
      {"null inputs", [](Request& r) { r.spec.inputs = nullptr; }},
      {"no inputs", [](Request& r) { r.spec.input_count = 0; }},
      {"mode 2", [](Request& r) { r.spec.mode = 2; }},
      {"null input name", [](Request& r) { r.inputs[3].name = nullptr; }},
      {"empty input name", [](Request& r) { r.inputs[3].name = ""; }},
      {"63-character digest", [&](Request& r) { r.inputs[3].sha256 = short_digest.c_str(); }},
      {"65-character digest", [&](Request& r) { r.inputs[3].sha256 = long_digest.c_str(); }},
  };
  u64 refused = 0;
  for (const auto& [what, change] : rows) {
    Request r;
    change(r);
    EXPECT_EQ(r.prepare(), nullptr) << what;
    // Each refusal adds exactly one to its own counter; invalid requests are kept apart from
    // failed prepares.
    EXPECT_EQ(counter("resident.invalid_spec"), ++refused) << what;
    // Holds only while no good request has run in this test, so the accepted edge cases have to
    // stay at the end.
    EXPECT_TRUE(resident_status_records().empty()) << what;
    EXPECT_EQ(r.state.calls, 0) << what;
  }
  EXPECT_EQ(psx_resident_prepare(nullptr), nullptr);
  EXPECT_EQ(counter("resident.invalid_spec"), refused + 1);

  // The edges that are accepted: size 72, mode 1, every format character kind.
  Request r;
  // The smallest accepted size, one above the refused 71.
  r.spec.size = 72;
  r.spec.mode = 1;
  r.spec.format = "Az09._-";
  EXPECT_NE(r.prepare(), nullptr) << entry(kTitle, "Az09._-")->error;
  EXPECT_EQ(counter("resident.invalid_spec"), refused + 1);
}

TEST_F(ResidentPrepareTest, StockFilesAndTheStrictMode) {
  const std::string wrong(64, '0');
  struct Row {
    const char* what;
    u32 size;
    bool right_digest;
    u32 mode;
    int stock;           // of input 0; -1: the prepare fails
  };
  // Stock needs the right digest and, when a size is given, exactly that size. Mode 1 turns a
  // mismatch from a mark on the file into a failure.
  const Row rows[] = {
      {"digest and size", 5000, true, 0, 1},
      {"digest, size unchecked", 0, true, 0, 1},
      {"digest, size one off", 4999, true, 0, 0},
      {"wrong digest", 5000, false, 0, 0},
      {"digest and size, strict", 5000, true, 1, 1},
      {"wrong digest, strict", 5000, false, 1, -1},
      {"size one off, strict", 5001, true, 1, -1},
  };
  for (const Row& row : rows) {
    Request r;
    r.inputs[0].size = row.size;
    if (!row.right_digest) r.inputs[0].sha256 = wrong.c_str();
    r.spec.mode = row.mode;
    PSXResidentPack* pack = r.prepare();
    const ResidentStatusRecord* e = entry(kTitle, "tex");
    if (row.stock < 0) {
      EXPECT_EQ(pack, nullptr) << row.what;
      EXPECT_EQ(e->state, "failed") << row.what;
      EXPECT_EQ(e->error, "DATA/FIVE.BIN: differs from the original disc") << row.what;
      continue;
    }
    ASSERT_NE(pack, nullptr) << row.what << ": " << e->error;
    EXPECT_EQ(psx_resident_file_stock(pack, 0), u32(row.stock)) << row.what;
    // Reads what the callback saw, so it needs a real build. Size, digest or mode differ between
    // the rows, which gives each its own key and rules out a cache hit.
    EXPECT_EQ(r.state.stock[0], row.stock) << row.what;
    // Inputs without a digest are never stock, and never fail the strict mode.
    EXPECT_EQ(psx_resident_file_stock(pack, 2), 0u) << row.what;
    // ONE.BIN is stock in every row, and COPY.BIN and BIG.BIN have no digest, so two files always
    // count as modified. Input 0 adds one when it is not stock: 3 - 1 = 2, 3 - 0 = 3.
    EXPECT_EQ(psx_resident_modified_files(pack), u32(3 - row.stock)) << row.what;
  }
}

TEST_F(ResidentPrepareTest, FailuresReportTheirReasonAndZeroCounts) {
  struct Row {
    const char* what;
    DeriveState::Mode mode;
    const char* second_name;
    u32 max_file_bytes;
    std::string error;
  };
  // The first three rows share one key, as the callback's behaviour is not part of it. They still
  // reach derive each time because a failed build leaves no pack file behind.
  const Row rows[] = {
      {"derive returns 0", DeriveState::Mode::fail, "/DATA/ONE.BIN", 0, "DATA/FIVE.BIN: derive failed"},
      {"derived blob for the next file", DeriveState::Mode::other_file, "/DATA/ONE.BIN", 0,
       "DATA/FIVE.BIN: derived blob names another file"},
      {"emit past the size limit", DeriveState::Mode::oversize, "/DATA/ONE.BIN", 0, "pack size limit"},
      {"file missing from the disc", DeriveState::Mode::copy_and_note, "DATA/NONE.BIN", 0,
       "DATA/NONE.BIN: not found on the disc"},
      {"file above the read limit", DeriveState::Mode::copy_and_note, "/DATA/ONE.BIN", 4999,
       "DATA/FIVE.BIN: unsupported size 5000"},
  };
  u64 failed = 0;
  for (const Row& row : rows) {
    Request r;
    r.state.mode = row.mode;
    r.inputs[1].name = row.second_name;
    r.spec.max_file_bytes = row.max_file_bytes;
    EXPECT_EQ(r.prepare(), nullptr) << row.what;
    const ResidentStatusRecord* e = entry(kTitle, "tex");
    EXPECT_EQ(e->state, "failed") << row.what;
    EXPECT_EQ(e->error, row.error) << row.what;
    EXPECT_FALSE(e->pack) << row.what;
    EXPECT_EQ(counter("resident.prepare_failed"), ++failed) << row.what;
    // The path is still reported after a failure, while all five counts are zero.
    EXPECT_EQ(status_through_python(), "GAME01 tex failed '" + row.error + "' True 0 0 0 0 0 float\n") << row.what;
  }
  // The read limit's edge: exactly the largest file's size is enough.
  Request r;
  r.spec.max_file_bytes = 9000;
  EXPECT_NE(r.prepare(), nullptr) << entry(kTitle, "tex")->error;
}

TEST_F(ResidentPrepareTest, PruningKeepsTheNewestOthersOfTheFormatOnly) {
  const fs::path folder = cache_.path() / kTitle;
  fs::create_directories(folder);
  std::vector<fs::path> older;
  // The digit gives each pack a valid 32-character hex name. Dates run from 8 January for pack 1
  // down to 4 January for pack 5, so older[] goes from newest to oldest.
  for (int i = 1; i <= 5; ++i) {
    older.push_back(folder / ("tex-" + std::string(32, char('0' + i)) + ".pack"));
    write_bytes(older.back(), {1, 2, 3});
    // Dates set by touch -d: pack 1 is the newest.
    const std::string date = "2020-01-0" + std::to_string(9 - i) + " 12:00";
    ASSERT_EQ(test_files::run_program({"/usr/bin/touch", "-d", date, older.back().string()}, scratch_.path() / "t"),
              0);
  }
  const fs::path hd = folder / ("tex-hd-" + std::string(32, 'a') + ".pack");
  write_bytes(hd, {1});
  ASSERT_EQ(test_files::run_program({"/usr/bin/touch", "-d", "2000-01-01", hd.string()}, scratch_.path() / "t"), 0);

  Request r;
  // Zero stands for the default, which keeps three others. The pack just written is not counted
  // among them, so four tex packs remain.
  r.spec.keep = 0;
  ASSERT_NE(r.prepare(), nullptr);
  EXPECT_TRUE(fs::exists(entry(kTitle, "tex")->path));
  EXPECT_TRUE(fs::exists(older[0]) && fs::exists(older[1]) && fs::exists(older[2]));
  EXPECT_FALSE(fs::exists(older[3]));
  EXPECT_FALSE(fs::exists(older[4]));
  // It is dated 2000 and so is the oldest file in the folder; only its format protects it.
  EXPECT_TRUE(fs::exists(hd)) << "a tex-hd pack survives a tex prepare";

  // A cache hit prunes as well, here down to one other.
  Request again;
  // keep is not part of the key, so this request finds the pack written above.
  again.spec.keep = 1;
  ASSERT_NE(again.prepare(), nullptr);
  EXPECT_EQ(entry(kTitle, "tex")->state, "verified");
  EXPECT_TRUE(fs::exists(older[0]));
  EXPECT_FALSE(fs::exists(older[1]));
  EXPECT_TRUE(fs::exists(hd));
}

TEST_F(ResidentPrepareTest, AFailedRenameKeepsThePackInMemory) {
  // Run only to learn the path, since the file name depends on the key.
  Request probe;
  ASSERT_NE(probe.prepare(), nullptr);
  const std::string file = entry(kTitle, "tex")->path;
  fs::remove(file);
  // A regular file cannot be renamed over a folder, so writing the temporary file succeeds and
  // only the last step fails.
  fs::create_directories(fs::path(file) / "blocker");

  Request r;
  PSXResidentPack* pack = r.prepare();
  ASSERT_NE(pack, nullptr);
  const ResidentStatusRecord* e = entry(kTitle, "tex");
  const std::string temporary = file + "." + std::to_string(getpid()) + ".tmp";
  // Only the start and the closing bracket are pinned, leaving the text between them open.
  EXPECT_EQ(e->state.rfind("prepared (memory only: cannot rename " + temporary, 0), 0u) << e->state;
  EXPECT_EQ(e->state.back(), ')');
  EXPECT_TRUE(fs::is_regular_file(temporary)) << "the temporary file stays";
  EXPECT_EQ(counter("resident.cache_write_failed"), 1u);
  EXPECT_EQ(counter("resident.cache_rejected"), 1u) << "something was at the path";
  // The probe and this one: a pack that could not be saved still counts as prepared.
  EXPECT_EQ(counter("resident.prepared"), 2u);
  EXPECT_EQ(psx_resident_file_count(pack), 4);
  // The temporary file is named like no pack, so it is never pruned as one.
  EXPECT_FALSE(resident_pack_name_of_format(fs::path(temporary).filename().string(), "tex"));
}

TEST_F(ResidentPrepareTest, EachTitleAndFormatHasOneEntry) {
  Request a, b, c;
  b.spec.format = "snd";
  c.spec.title = "GAME02";
  ASSERT_NE(a.prepare(), nullptr);
  ASSERT_NE(b.prepare(), nullptr);
  ASSERT_NE(c.prepare(), nullptr);
  Request a2;
  a2.state.mode = DeriveState::Mode::fail;
  commit_plan(std::string(64, '1'));  // another key: a build, which fails
  EXPECT_EQ(a2.prepare(), nullptr);
  const std::deque<ResidentStatusRecord>& records = resident_status_records();
  // The failed fourth request reused the first record, so there are still three, in the order in
  // which the pairs were first prepared.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].format, "tex");
  EXPECT_EQ(records[0].state, "failed");
  EXPECT_EQ(records[1].format, "snd");
  EXPECT_EQ(records[2].title, "GAME02");
  // A failure for one title and format leaves the packs of the others in place.
  EXPECT_NE(records[1].pack, nullptr);
}

TEST_F(ResidentPrepareTest, PreparesStartedByADeriveCallbackLeaveItsEntryIntact) {
  Request r;
  r.state.mode = DeriveState::Mode::nested;
  PSXResidentPack* pack = r.prepare();
  ASSERT_NE(pack, nullptr);
  // The outer entry plus 40 titles from each of the four callbacks, 161 in all.
  EXPECT_EQ(resident_status_records().size(), 1u + 4u * 40u);
  EXPECT_EQ(resident_status_records().front().title, kTitle);
  // The outer prepare finishes its record after 160 others were appended. The records are in a
  // std::deque, where adding at the end leaves references to existing elements valid; a
  // std::vector could move them in mid-build.
  EXPECT_EQ(resident_status_records().front().state, "prepared");
  // The record holds the very pack that was returned, so callers use it through a pointer into the
  // record's storage.
  EXPECT_EQ(resident_status_records().front().pack.get(), pack);
  EXPECT_EQ(psx_resident_file_count(pack), 4);
}

// Nothing in the product calls these; they stay in its dynamic symbol table
// for the game module and the debug server.
TEST(ResidentExports, ProductExportsEveryEntryPoint) {
  test_support::TempDir dir("resident-exports");
  const fs::path out = dir.path() / "nm.txt";
  // nm -D reads the dynamic symbol table, and --defined-only drops symbols the product merely
  // imports.
  ASSERT_EQ(test_files::run_program({SKARVEL_NM, "-D", "--defined-only", SKARVEL_PRODUCT}, out), 0);
  const std::string symbols = test_files::read_text(out);
  for (const char* name :
       {"psx_resident_prepare", "psx_resident_emit", "psx_resident_file_count", "psx_resident_file",
        "psx_resident_file_lba", "psx_resident_file_stock", "psx_resident_modified_files", "psx_resident_find_lba",
        "psx_resident_derived_count", "psx_resident_derived", "psx_resident_guest_ranges_match",
        "psx_resident_record", "psx_resident_status_json", "psx_resident_events_json"}) {
    // The type letter T marks a global function in the code section. The text before and the
    // newline after pin the whole name, so psx_resident_file is not found inside
    // psx_resident_file_count.
    EXPECT_NE(symbols.find(std::string(" T ") + name + "\n"), std::string::npos) << name;
  }
}

}  // namespace
