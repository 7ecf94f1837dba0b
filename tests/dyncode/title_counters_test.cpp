// Title entry counters: entries per host frame of 0x8001A954 and 0x80046264
// counted by the interpreter's dispatcher and its hand-offs to compiled code,
// and their JSON members, checked with python3's json module (wrapped in
// braces with the last comma removed), also when a small buffer cuts the
// history.
#include "dyncode/interp_fixture.h"

#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <string>

#include "dyncode/fntrace_ring.h"
#include "frontend/frontend_hooks.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using namespace interp_test;
using namespace mips;

constexpr u32 kDispatch954 = 0x8001A954;
constexpr u32 kDispatch264 = 0x80046264;
constexpr u32 kCaller = 0x80030000;  // interpreted code that calls 0x8001A954 with JAL

// Runs python3 over the members text: wrapped in braces with its last comma
// removed it must parse; `check` then sees the object as `d`.
bool members_parse(const std::string& text, const std::string& check) {
  test_support::TempDir dir;
  std::string body = text;
  const size_t comma = body.rfind(',');
  if (comma != std::string::npos) body.erase(comma, 1);
  std::ofstream(dir.str("m.json")) << "{\n" << body << "}\n";
  std::ofstream(dir.str("check.py")) << "import json,sys\nd=json.load(open(sys.argv[1]))\n" << check << "\n";
  const std::string script = dir.str("check.py"), file = dir.str("m.json");
  char* argv[] = {const_cast<char*>(SKARVEL_PYTHON3), const_cast<char*>(script.c_str()),
                  const_cast<char*>(file.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, SKARVEL_PYTHON3, nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string json_text(int size) {
  std::string buffer(static_cast<size_t>(size), '\0');
  const int n = dirty_ram_re954_json(buffer.data(), size);
  EXPECT_GE(n, 0);
  EXPECT_LT(n, size) << "the members fit";
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

class TitleCountersTest : public InterpFixture {
 protected:
  void TearDown() override {
    s_frame_count = 0;
    InterpFixture::TearDown();
  }
};

// The counters keep their history for the process: one test drives them.
TEST_F(TitleCountersTest, EntriesPerFrameWithHistoryOldestFirst) {
  code(kDispatch954, {addiu(v0, zero, 1), jr(ra), nop()});
  code(kDispatch264, {addiu(v0, zero, 2), jr(ra), nop()});
  // The interpreted caller hands off to compiled 0x8001A954 when the game
  // module has it; it has none here, so the hand-off is only counted.
  code(kCaller, {jal(kDispatch954), nop(), jr(s0), nop()});
  struct Frame {
    u64 frame;
    int d954, d264, reentries;
  } frames[] = {{10, 3, 1, 2}, {11, 1, 0, 0}, {0x100000013ull, 2, 2, 1}};
  for (const Frame& f : frames) {
    s_frame_count = f.frame;
    for (int i = 0; i < f.d954; ++i) EXPECT_EQ(dirty_ram_dispatch(&m.ctx, kDispatch954, 0), 1u);
    for (int i = 0; i < f.d264; ++i) EXPECT_EQ(dirty_ram_dispatch(&m.ctx, kDispatch264, 0), 1u);
    for (int i = 0; i < f.reentries; ++i) {
      m.ctx.r[s0] = kRet;
      EXPECT_EQ(dirty_ram_dispatch(&m.ctx, kCaller, kRet), 1u);
    }
  }
  // Frame 0x100000013 counts as frame 0x13 (the host frame's low 32 bits).
  // The caller's JAL runs the dirty callee inline: no second dispatch.
  EXPECT_TRUE(members_parse(
      json_text(8 << 10),
      "assert list(d)==['reentry_interp_8001A954','dispatch_8001A954','dispatch_80046264'], list(d)\n"
      "r,a,b=d['reentry_interp_8001A954'],d['dispatch_8001A954'],d['dispatch_80046264']\n"
      "assert r['cur_frame']==0x13 and r['cur_count']==1 and r['max_per_frame']==2, r\n"
      "assert [(h['f'],h['n']) for h in r['history']]==[(10,2)], r\n"
      "assert a['cur_frame']==0x13 and a['cur_count']==2 and a['max_per_frame']==3, a\n"
      "assert [(h['f'],h['n']) for h in a['history']]==[(10,3),(11,1)], a\n"
      "assert a['history'][0]['cyc']<=a['history'][1]['cyc']\n"
      "assert b['cur_frame']==0x13 and b['cur_count']==2 and b['max_per_frame']==1, b\n"
      "assert [(h['f'],h['n']) for h in b['history']]==[(10,1)], b\n"));

  // Thirty-three more frames of 0x80046264: the newest 32 records, oldest first.
  for (u64 f = 20; f < 53; ++f) {
    s_frame_count = f;
    for (u64 i = 0; i < f - 19; ++i) dirty_ram_dispatch(&m.ctx, kDispatch264, 0);
  }
  EXPECT_TRUE(members_parse(json_text(8 << 10),
                            "h=d['dispatch_80046264']['history']\n"
                            "assert len(h)==32 and h[0]['f']==20 and h[-1]['f']==51 and h[-1]['n']==32, h\n"
                            "assert d['dispatch_80046264']['max_per_frame']==32\n"));
  // A small buffer cuts the history but keeps every member whole.
  const std::string full = json_text(8 << 10);
  const std::string cut = json_text(700);
  EXPECT_LT(cut.size(), full.size());
  EXPECT_TRUE(members_parse(cut,
                            "assert len(d)==3, list(d)\n"
                            "assert len(d['dispatch_80046264']['history'])<32\n"));
  // Too small for the members: the length says the text was cut.
  char tiny[40];
  EXPECT_EQ(dirty_ram_re954_json(tiny, sizeof tiny), static_cast<int>(sizeof tiny));
  EXPECT_EQ(dirty_ram_re954_json(tiny, 0), 0);
}

}  // namespace
