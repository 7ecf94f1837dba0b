// The resident packs' debug reports as Python's json module reads them: the
// status list with its escapes and counts, the event ring's wrap-around,
// frame window and entry limit, and the all-or-nothing buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frontend/frontend_hooks.h"
#include "mods/mod_resident_packs.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using namespace TrelvanV4;

// The resident state and `s_frame_count` are global, so the fixture has to put both back around
// each test. Every report is fetched through `status()` or `events()` and, where its meaning
// matters, parsed by a real JSON reader in `python()`. Escapes that a parser would hide are
// checked on the raw text instead.
class ResidentReportsTest : public ::testing::Test {
 protected:
  // Clearing first also restarts event numbering, which lets the tests expect `seq` 0 for the
  // first event they record.
  void SetUp() override { resident_clear_for_tests(); }
  void TearDown() override {
    resident_clear_for_tests();
    s_frame_count = 0;
  }

  // The report as text; empty when it did not fit a generous buffer.
  static std::string status() {
    // 64 KiB is far more than two records need. A refused report comes back as "", which no test
    // expects, so it shows up as a mismatch.
    std::vector<char> buffer(1 << 16);
    return psx_resident_status_json(buffer.data(), int(buffer.size())) ? std::string(buffer.data()) : "";
  }
  static std::string events(u64 lo, u64 hi, u32 max) {
    // 2 MiB leaves 256 bytes for each of the 8192 events a full ring holds. Longer entries would
    // need a larger buffer here.
    std::vector<char> buffer(1 << 21);
    return psx_resident_events_json(buffer.data(), int(buffer.size()), lo, hi, max) ? std::string(buffer.data()) : "";
  }

  // Runs `program` (Python reading the report as `d`) and returns what it prints.
  std::string python(const std::string& report, const std::string& program) {
    const std::string in = dir_.str("report.json");
    FILE* f = std::fopen(in.c_str(), "wb");
    std::fwrite(report.data(), 1, report.size(), f);
    std::fclose(f);
    // With `-c`, `sys.argv[1]` is the first argument after the code, here the report's path.
    // `surrogateescape` lets bytes that are not valid UTF-8 through, so they reach the comparison
    // instead of stopping the load.
    const std::string code = "import json,sys\nd=json.load(open(sys.argv[1],encoding='utf-8',errors='surrogateescape'))\n" +
                             program;
    const std::string out = dir_.str("python.out");
    // Malformed JSON, a missing key or a failed `assert` in `program` all end Python with a
    // nonzero status, so each turns into this text and fails the caller's comparison.
    if (test_files::run_program({SKARVEL_PYTHON3, "-c", code, in}, out) != 0) return "python failed";
    return test_files::read_text(out);
  }

  test_support::TempDir dir_{"resident-reports"};
};

TEST_F(ResidentReportsTest, StatusListsEveryEntryAsValidJson) {
  EXPECT_EQ(status(), "[]");

  std::deque<ResidentStatusRecord>& records = resident_status_records();
  // Holding this reference across the next `emplace_back` is fine because a deque doesn't move its
  // elements when it grows at the end. A vector could.
  ResidentStatusRecord& failed = records.emplace_back();
  failed.title = "game";
  failed.format = "tex";
  failed.state = "failed";
  failed.error = "line one\nq\"b\\s\x01\x1f\x7f \xc3\xa9";
  // 2.25 is exact in binary and lies midway between 2.2 and 2.3. Printed to one decimal it goes to
  // the even digit, 2.2. The 0.04 below becomes 0.0.
  failed.ms = 2.25;
  ResidentStatusRecord& ready = records.emplace_back();
  ready.title = "game";
  ready.format = "snd";
  ready.state = "prepared";
  ready.path = "/cache/game/seamless/snd-00.pack";
  ready.pack = std::make_unique<PSXResidentPack>();
  // The counts all differ (3, 2, 4, 1 and 6160 bytes), so two swapped fields can't pass. The
  // failed record has no pack and must report zeros.
  ready.pack->files.resize(3);
  ready.pack->derived.resize(2);
  ready.pack->blobs.resize(4);
  ready.pack->modified_files = 1;
  ready.pack->data.resize(6160);
  ready.ms = 0.04;

  const std::string text = status();
  // The control bytes take the \u form, the newline included.
  EXPECT_NE(text.find(R"("error":"line one\u000aq\"b\\s\u0001\u001f)"), std::string::npos) << text;
  EXPECT_NE(text.find("\x7f \xc3\xa9\""), std::string::npos);  // copied as they are
  EXPECT_NE(text.find(R"("files":0,"modified":0,"derived":0,"blobs":0,"bytes":0,"ms":2.2})"), std::string::npos)
      << text;
  // The two spaces after the error text surround the empty path of the failed record.
  EXPECT_EQ(python(text,
                   "for e in d:\n"
                   "  print(e['title'],e['format'],e['state'],repr(e['error']),e['path'],e['files'],e['modified'],"
                   "e['derived'],e['blobs'],e['bytes'],e['ms'])\n"),
            "game tex failed 'line one\\nq\"b\\\\s\\x01\\x1f\\x7f é'  0 0 0 0 0 2.2\n"
            "game snd prepared '' /cache/game/seamless/snd-00.pack 3 1 2 4 6160 0.0\n");
}

TEST_F(ResidentReportsTest, ABufferOneByteShortIsLeftUntouched) {
  ResidentStatusRecord& r = resident_status_records().emplace_back();
  r.title = "t";
  r.format = "f";
  r.state = "failed";
  const std::string text = status();
  // `length` leaves out the terminating NUL, so the smallest buffer that works is `length + 1`.
  // The eight spare '#' bytes also reveal a write past the stated size.
  const int length = int(text.size());
  std::vector<char> buffer(length + 8, '#');
  EXPECT_EQ(psx_resident_status_json(buffer.data(), length), 0);
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), std::string(buffer.size(), '#'));
  EXPECT_EQ(psx_resident_status_json(buffer.data(), length + 1), 1);
  EXPECT_EQ(std::string(buffer.data()), text);
  EXPECT_EQ(psx_resident_status_json(nullptr, 1 << 20), 0);
  EXPECT_EQ(psx_resident_status_json(buffer.data(), 0), 0);
  EXPECT_EQ(psx_resident_status_json(buffer.data(), -1), 0);

  psx_resident_record("read", 1, 2, 3, 1);
  const std::string ev = events(0, ~0ull, 10);
  std::vector<char> small(ev.size() + 8, '#');
  EXPECT_EQ(psx_resident_events_json(small.data(), int(ev.size()), 0, ~0ull, 10), 0);
  EXPECT_EQ(std::string(small.data(), small.size()), std::string(small.size(), '#'));
  EXPECT_EQ(psx_resident_events_json(small.data(), int(ev.size()) + 1, 0, ~0ull, 10), 1);
  EXPECT_EQ(std::string(small.data()), ev);
  EXPECT_EQ(psx_resident_events_json(nullptr, 1 << 20, 0, ~0ull, 10), 0);
}

TEST_F(ResidentReportsTest, EventsKeepTheNewest8192InOrder) {
  EXPECT_EQ(events(0, ~0ull, 100), R"({"total":0,"capacity":8192,"entries":[]})");
  // 10,000 events, ten per frame; every 7th logs no op text.
  for (u32 i = 0; i < 10000; ++i) {
    // The frame is set before recording because the event takes the current one: event 1808
    // belongs to frame 180.
    s_frame_count = i / 10;
    psx_resident_record(i % 7 == 0 ? nullptr : (i % 7 == 1 ? "" : "find_lba"), s32(i) - 5, i * 2, i * 3,
                        int(i % 3));
  }
  const std::string all = events(0, ~0ull, 0xFFFFFFFFu);
  // 10000 events in 8192 slots leave 1808 as the oldest, while `total` still counts all of them.
  // Null and empty op both read '?', and a `served` of 2 reads 1.
  EXPECT_EQ(python(all,
                   "e=d['entries']\n"
                   "print(d['total'],d['capacity'],len(e),e[0]['seq'],e[-1]['seq'])\n"
                   "print(all(b['seq']==a['seq']+1 for a,b in zip(e,e[1:])))\n"
                   "print(all(x['frame']==x['seq']//10 and x['file']==x['seq']-5 and x['lba']==x['seq']*2 and "
                   "x['bytes']==x['seq']*3 and x['served']==(1 if x['seq']%3 else 0) and "
                   "x['op']==('?' if x['seq']%7<2 else 'find_lba') for x in e))\n"
                   "print(min(x['file'] for x in e))\n"),
            "10000 8192 8192 1808 9999\nTrue\nTrue\n1803\n");

  struct Row {
    u64 lo, hi;
    u32 max;
    const char* expected;  // count, first seq, last seq
  };
  // Event n is in frame n / 10, so frames 500 to 501 hold 5000 to 5019. The limit applies after
  // the window and keeps the end: 15 of those start at 5005. Frame 180 began at 1800, but only
  // 1808 and 1809 survive.
  const Row rows[] = {
      {0, ~0ull, 5, "5 9995 9999\n"},       // the newest five
      {0, ~0ull, 0, "0\n"},                 // none asked for
      {500, 501, 100, "20 5000 5019\n"},    // a two-frame window, inclusive
      {500, 501, 15, "15 5005 5019\n"},     // the newest of the window
      {501, 500, 100, "0\n"},               // an empty window
      {0, 179, 100, "0\n"},                 // only events no longer held
      {0, 180, 100, "2 1808 1809\n"},      // the oldest held events
      {180, 181, 100, "12 1808 1819\n"},    // the oldest held frame's last events
      {999, 999, 100, "10 9990 9999\n"},    // the newest frame
  };
  for (const Row& row : rows) {
    const std::string text = events(row.lo, row.hi, row.max);
    // An empty list prints a plain 0, since `e[0]` would raise. The assert checks that neither
    // window nor limit changes `total` and `capacity`.
    EXPECT_EQ(python(text,
                     "e=d['entries']\n"
                     "assert d['total']==10000 and d['capacity']==8192\n"
                     "print(len(e),e[0]['seq'],e[-1]['seq']) if e else print(0)\n"),
              row.expected)
        << row.lo << ".." << row.hi << " max " << row.max;
  }
}

TEST_F(ResidentReportsTest, EventsCarryTheCycleAndWideValues) {
  // 2^40 - 1 doesn't fit in 32 bits, so a truncated frame number would show.
  s_frame_count = 0xFFFFFFFFFFull;
  // The lowest 32-bit value is written as a subtraction because 2147483648 alone doesn't fit an
  // int. The test doesn't set the cycle, so only its type is checked below.
  psx_resident_record("emit\"\n", -2147483647 - 1, 0xFFFFFFFFu, 0xFFFFFFFFu, -1);
  const std::string text = events(0, ~0ull, 1);
  EXPECT_EQ(python(text,
                   "x=d['entries'][0]\n"
                   "print(x['seq'],x['frame'],repr(x['op']),x['file'],x['lba'],x['bytes'],x['served'],"
                   "type(x['cycle']).__name__)\n"),
            "0 1099511627775 'emit\"\\n' -2147483648 4294967295 4294967295 1 int\n");
  EXPECT_NE(text.find(R"("op":"emit\"\u000a")"), std::string::npos) << text;
}

}  // namespace
