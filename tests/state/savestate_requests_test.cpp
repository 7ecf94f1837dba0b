// The save-state request queue and its poll on a running guest: saves taken
// at the check's resume pc, loads that resume the guest through the
// scheduler, the order of a save and a load queued together, deferral while
// no safe resume pc exists, refusals, and failed loads that leave the machine
// as it was.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "boot_state_fixture.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "frontend/host_osd.h"
#include "state/savestate_slots.h"
#include "state/savestate_writer.h"
#include "support/bounded_child.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"

namespace fs = std::filesystem;
using boot_state_test::Bytes;
using boot_state_test::kGameWord;
using boot_state_test::Machine;

struct Notice {
  int is_load, slot, ok;
  bool operator==(const Notice& o) const { return is_load == o.is_load && slot == o.slot && ok == o.ok; }
};

namespace {
std::vector<Notice> s_notices;
std::vector<std::string> s_refusals;
int s_loaded_hooks;
bool s_fake_clock;
u64 s_now_ms;
bool s_hle_off;
bool s_no_undo;
// The load call from outside the loader, counted from 1, refused without
// applying anything (0: none). A slot's own load is the loader's, so the
// first such call of a failed load is its way back.
int s_refused_load_call, s_load_calls;
}  // namespace

extern "C" {
void __real_psx_frontend_on_savestate_notify(int, int, int);
void __wrap_psx_frontend_on_savestate_notify(int is_load, int slot, int ok) {
  s_notices.push_back({is_load, slot, ok});
}
void __wrap_psx_frontend_on_savestate_refused(int is_load, int slot, const char* message) {
  s_refusals.push_back(std::to_string(is_load) + " " + std::to_string(slot) + " " + message);
}
void __wrap_psx_frontend_on_savestate_loaded(void) { ++s_loaded_hooks; }
u64 __real_psx_host_mono_ms(void);
u64 __wrap_psx_host_mono_ms(void) { return s_fake_clock ? s_now_ms : __real_psx_host_mono_ms(); }
int __real_boot_state_save_buffer_raw(const CPUState*, u32, u32, u8**, size_t*);
int __wrap_boot_state_save_buffer_raw(const CPUState* ctx, u32 bios, u32 game, u8** data, size_t* length) {
  if (!s_no_undo) return __real_boot_state_save_buffer_raw(ctx, bios, game, data, length);
  if (data) *data = nullptr;
  if (length) *length = 0;
  return 0;
}
int __real_boot_state_load_buffer(const u8*, size_t, u32, u32, CPUState*);
int __wrap_boot_state_load_buffer(const u8* data, size_t length, u32 bios, u32 game, CPUState* ctx) {
  if (++s_load_calls == s_refused_load_call) return 0;
  return __real_boot_state_load_buffer(data, length, bios, game, ctx);
}
int __real_psx_hle_scheduler_enabled(void);
int __wrap_psx_hle_scheduler_enabled(void) { return s_hle_off ? 0 : __real_psx_hle_scheduler_enabled(); }
}

namespace {

// Guest code: the poller stands for an interrupt check with its resume pc;
// the resume target records what the guest finds when it continues.
constexpr u32 kPoller = 0xBFC05000;
constexpr u32 kResume = 0xBFC05100;
constexpr u32 kRamProbe = 0x1234;
constexpr u32 kVramProbe = 777;

u32 s_hint;
u32 s_resumed_at;
u8 s_ram_seen;
u16 s_vram_seen;

void poller(CPUState* ctx) {
  savestate_poll(ctx, s_hint);
  ctx->pc = 0;
}
void resume_target(CPUState* ctx) {
  s_resumed_at = kResume;
  s_ram_seen = memory_get_ram_ptr()[kRamProbe];
  s_vram_seen = gpu_get_vram()[kVramProbe];
  ctx->pc = 0;
}

std::string status() {
  char buf[256];
  const int n = savestate_status_json(buf, sizeof buf);
  EXPECT_EQ(n, int(std::strlen(buf)));
  return "{" + std::string(buf) + "}";
}

class SaveStateRequests : public testing::Test {
 protected:
  void SetUp() override {
    savestate_reset_for_session();
    s_notices.clear();
    s_refusals.clear();
    s_loaded_hooks = 0;
    s_fake_clock = false;
    s_hle_off = false;
    s_no_undo = false;
    s_refused_load_call = s_load_calls = 0;
    s_hint = 0;
    s_resumed_at = 0;
    machine.boot();
    TestBackend& b = TestBackend::create("SAVESTATE");
    b.rom_identity(machine.m.rom).entry(kPoller & 0x1FFFFFFF, poller).entry(kResume & 0x1FFFFFFF, resume_target);
    b.build();
    ASSERT_EQ(b.activate(), 1);
    psx_irq_clear_resume_latches();
    psx_scheduler_top_level_resume_clear();
    // Each save's end is looked at right after its poll: it is waited for
    // there however slow the test's disk is (the writer's own wait is tried
    // in savestate_writer_test).
    savestate_writer_set_inline_wait_ms(60000);
  }
  void TearDown() override {
    savestate_writer_set_inline_wait_ms(-1);
    savestate_reset_for_session();
    psx_irq_clear_resume_latches();
    s_fake_clock = false;
    s_hle_off = false;
    s_no_undo = false;
    s_refused_load_call = s_load_calls = 0;
    machine.boot();
  }
  void configure() { savestate_configure(dir.str().c_str(), machine.bios(), kGameWord, "openbios", 1); }
  // A machine whose parts all differ, with no guest thread to restore.
  void distinct() {
    machine.fill_distinct();
    ctx().write_word(0x108, 0);
  }
  // Runs the guest at the poller until it quits.
  void run_poller(u32 hint) {
    s_hint = hint;
    ctx().pc = kPoller;
    psx_scheduler_run(&ctx());
  }
  CPUState& ctx() { return machine.m.ctx; }
  void record() { statuses.push_back(status()); }

  test_support::TempDir dir;
  Machine machine;
  std::vector<std::string> statuses;
};

TEST_F(SaveStateRequests, SaveThenLoadResumesWithSavedMemory) {
  configure();
  distinct();
  record();
  const u8 saved_ram = memory_get_ram_ptr()[kRamProbe];
  const u16 saved_vram = gpu_get_vram()[kVramProbe];
  ctx().pc = 0x80012340;
  ASSERT_EQ(savestate_request_save(1), 1);
  EXPECT_EQ(savestate_pending(), 1);
  record();
  testing::internal::CaptureStdout();
  savestate_poll(&ctx(), kResume);
  const std::string out = testing::internal::GetCapturedStdout();
  char path[600];
  ASSERT_EQ(savestate_slot_path(1, path, sizeof path), 1);
  EXPECT_EQ(out, "savestate: SAVED slot 1 @ pc=0xBFC05100 -> " + std::string(path) + "\n");
  EXPECT_EQ(savestate_last_save_pc(), kResume);
  EXPECT_EQ(savestate_pending(), 0);
  EXPECT_EQ(s_notices, (std::vector<Notice>{{0, 1, 1}}));
  EXPECT_EQ(status(), "{\"generation\":1,\"pending\":0,\"last_ok\":1,\"last_op\":\"save\",\"last_slot\":1}");
  record();
  u32 px[SAVESTATE_THUMB_PIXELS];
  EXPECT_EQ(savestate_read_thumb(1, px, 128, 96), 1);

  memory_get_ram_ptr()[kRamProbe] = u8(saved_ram ^ 0xFF);
  gpu_get_vram()[kVramProbe] = u16(saved_vram ^ 0x7FFF);
  ASSERT_EQ(savestate_request_load(1), 1);
  record();
  testing::internal::CaptureStdout();
  run_poller(0);
  const std::string loaded = testing::internal::GetCapturedStdout();
  EXPECT_EQ(s_resumed_at, kResume);
  EXPECT_EQ(s_ram_seen, saved_ram);
  EXPECT_EQ(s_vram_seen, saved_vram);
  EXPECT_NE(loaded.find("savestate: LOADED slot 1 -> resuming pc=0xBFC05100 (boot="), std::string::npos) << loaded;
  EXPECT_EQ(s_loaded_hooks, 1);
  EXPECT_EQ(s_notices.back(), (Notice{1, 1, 1}));
  EXPECT_EQ(savestate_take_load_completed(), 1);
  EXPECT_EQ(savestate_take_load_completed(), 0);
  EXPECT_EQ(savestate_take_load_failed(), 0);
  EXPECT_EQ(status(), "{\"generation\":2,\"pending\":0,\"last_ok\":1,\"last_op\":\"load\",\"last_slot\":1}");
  record();

  // Every status parses as JSON.
  const fs::path lines = dir.path() / "status.txt";
  {
    std::ofstream f(lines);
    for (const std::string& s : statuses) f << s << "\n";
  }
  const fs::path out_file = dir.path() / "json.txt";
  EXPECT_EQ(test_files::run_program({SKARVEL_PYTHON3, "-c",
                                     "import json,sys\n[json.loads(l) for l in open(sys.argv[1])]\nprint('ok')",
                                     lines.string()},
                                    out_file),
            0)
      << test_files::read_text(out_file);
}

TEST_F(SaveStateRequests, SaveAndLoadTogetherSaveFirst) {
  configure();
  distinct();
  ctx().pc = kResume;
  ASSERT_EQ(savestate_request_save(1), 1);
  testing::internal::CaptureStdout();
  savestate_poll(&ctx(), kResume);
  // Two saves before a poll: only the later slot is written.
  ASSERT_EQ(savestate_request_save(3), 1);
  ASSERT_EQ(savestate_request_save(4), 1);
  ASSERT_EQ(savestate_request_load(1), 1);
  run_poller(kResume);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(s_notices, (std::vector<Notice>{{0, 1, 1}, {0, 4, 1}, {1, 1, 1}}));
  EXPECT_EQ(savestate_slot_exists(3), 0);
  EXPECT_EQ(savestate_slot_exists(4), 1);
  EXPECT_EQ(s_resumed_at, kResume);
  EXPECT_EQ(savestate_last_save_pc(), kResume);
}

// Through the machine's own block-end check: the save is taken at the pc the
// check was given, not at the CPU's.
TEST_F(SaveStateRequests, SaveAtTheInterruptChecksResumePc) {
  configure();
  distinct();
  ctx().pc = 0x80012340;
  ASSERT_EQ(savestate_request_save(8), 1);
  testing::internal::CaptureStdout();
  for (int i = 0; i < 0x10000 && savestate_pending(); ++i) psx_check_interrupts_at(&ctx(), kResume);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(savestate_pending(), 0);
  EXPECT_EQ(savestate_last_save_pc(), kResume);
  EXPECT_EQ(s_notices, (std::vector<Notice>{{0, 8, 1}}));
  u8* data = nullptr;
  size_t length = 0;
  ASSERT_EQ(savestate_read_slot(8, &data, &length), 1);
  Bytes blob(data, data + length);
  std::free(data);
  EXPECT_EQ(savestate_slot_compatible(8, nullptr, 0), 1);
  ctx().pc = 0;
  testing::internal::CaptureStderr();
  ASSERT_EQ(machine.load(blob), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(ctx().pc, kResume);
}

// A save whose thumbnail cannot be written (here the file-size limit, which
// the smaller packed blob passes) leaves no earlier picture beside the new
// save; the menu then shows the slot without one. Only the slot's own entry
// is removed: a link goes, what it points at stays.
TEST_F(SaveStateRequests, SaveWhoseThumbnailFailsDropsOnlyTheSlotsOwnPicture) {
  configure();
  ctx().write_word(0x108, 0);
  ctx().pc = 0x80012340;
  const u64 limit = machine.save(false).size() + 8192;
  ASSERT_LT(limit, SAVESTATE_THUMB_FILE_BYTES);
  test_support::TempDir elsewhere("savestate-thumb-target");
  const std::string text = elsewhere.str("notes.txt");
  const std::string folder = elsewhere.str("empty");
  struct Row {
    const char* entry;
    std::string target;  // what the .thumb link points at; empty: the picture itself
    bool is_folder;
  };
  const Row rows[] = {
      {"the slot's picture", "", false},
      {"link to an unrelated 20,000-byte text file", text, false},
      {"link to an empty folder", folder, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.entry);
    ASSERT_EQ(savestate_request_save(4), 1);
    testing::internal::CaptureStdout();
    savestate_poll(&ctx(), kResume);
    testing::internal::GetCapturedStdout();
    u32 px[SAVESTATE_THUMB_PIXELS];
    ASSERT_EQ(savestate_read_thumb(4, px, 128, 96), 1);
    char pst[600];
    ASSERT_EQ(savestate_slot_path(4, pst, sizeof pst), 1);
    const std::string thumb = std::string(pst, std::strlen(pst) - 3) + "thumb";
    if (!row.target.empty()) {
      ASSERT_EQ(std::remove(thumb.c_str()), 0);
      if (row.is_folder) {
        ASSERT_TRUE(fs::create_directory(row.target));
      } else {
        std::ofstream(row.target, std::ios::binary) << std::string(20000, 'n');
      }
      fs::create_symlink(row.target, thumb);
    }

    const test_support::BoundedRun run = test_support::run_bounded([&](int) {
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit lim{limit, limit};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 3;
      if (savestate_request_save(4) != 1) return 4;
      testing::internal::CaptureStdout();
      savestate_poll(&ctx(), kResume);
      testing::internal::GetCapturedStdout();
      return s_notices.back() == Notice{0, 4, 1} ? 0 : 5;
    });
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 0) << "the save itself succeeds";
    EXPECT_EQ(savestate_slot_exists(4), 1);
    EXPECT_EQ(savestate_read_thumb(4, px, 128, 96), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(thumb))) << "the slot's entry is gone";
    if (row.is_folder) {
      EXPECT_TRUE(fs::is_directory(row.target));
      EXPECT_TRUE(fs::is_empty(row.target));
    } else if (!row.target.empty()) {
      EXPECT_EQ(test_files::read_text(row.target), std::string(20000, 'n'));
    }
  }
}

// A save that cannot be written says why, after "Save failed slot N". A
// card folder on a medium that is gone is not made, by the save nor by the
// next start: nothing appears under the bare mount point.
TEST_F(SaveStateRequests, ASaveThatCannotBeWrittenSaysWhy) {
  struct Row {
    const char* what;
    std::string root;
    bool size_limit;  // the medium full: writes stop at a few bytes
    const char* why;
  };
  const Row rows[] = {
      {"the card folder's medium gone", dir.str("media/stick/skarvel/cards"), false, "its folder is gone"},
      {"the medium full", dir.str("cards"), true, "File too large"},
      {"written", dir.str("cards"), false, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    for (int start = 0; start < 2; ++start) {
      savestate_reset_for_session();
      testing::internal::CaptureStderr();
      savestate_configure(r.root.c_str(), machine.bios(), kGameWord, "openbios", 1);
      testing::internal::GetCapturedStderr();
      ctx().write_word(0x108, 0);
      ctx().pc = kResume;
      const test_support::BoundedRun run = test_support::run_bounded([&](int out) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{4096, 4096};
        if (r.size_limit && setrlimit(RLIMIT_FSIZE, &lim) != 0) return 3;
        s_notices.clear();
        if (savestate_request_save(5) != 1) return 4;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        savestate_poll(&ctx(), kResume);
        testing::internal::GetCapturedStderr();
        const std::string said = testing::internal::GetCapturedStdout();
        test_support::child_say(out, std::to_string(s_notices.size() == 1 ? s_notices[0].ok : -1) + "|" +
                                         savestate_save_failure() + "|" + said);
        return 0;
      });
      ASSERT_TRUE(run.ended);
      ASSERT_EQ(run.status, 0);
      const bool saved = !*r.why;
      const std::string head = std::string(saved ? "1" : "0") + "|" + r.why + "|";
      EXPECT_EQ(run.output.substr(0, head.size()), head) << run.output;
      if (!saved) {
        EXPECT_NE(run.output.find(std::string(": ") + r.why + "\n"), std::string::npos) << "said on the log too";
      }
    }
    EXPECT_FALSE(fs::exists(dir.path() / "media")) << "nothing under the bare mount point";
  }
}

TEST_F(SaveStateRequests, SaveWithoutHintUsesTheCpuPc) {
  configure();
  distinct();
  ctx().pc = kResume;
  ASSERT_EQ(savestate_request_save(0), 1);
  testing::internal::CaptureStdout();
  savestate_poll(&ctx(), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("savestate: slot 0 resume_pc was 0 — using fallback pc=0xBFC05100\n", 0), 0u) << out;
  EXPECT_EQ(savestate_slot_exists(0), 1);
  // Exception vectors are never resume addresses: the next candidate is taken.
  for (u32 vector : {0x80000000u, 0x80000080u, 0xBFC00180u}) {
    SCOPED_TRACE(vector);
    ASSERT_EQ(savestate_request_save(2), 1);
    testing::internal::CaptureStdout();
    savestate_poll(&ctx(), vector);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(savestate_last_save_pc(), kResume);
  }
}

TEST_F(SaveStateRequests, DeferralGivesUpAfterTwoSeconds) {
  configure();
  distinct();
  s_fake_clock = true;
  s_now_ms = 50000;
  // The guest's pc is no resume address; the compiled resume pc is, but
  // without a hint a save is taken only at the CPU's own pc.
  ctx().pc = 0;
  ctx().r[31] = 0;
  psx_irq_arm_compiled_resume_pc(kResume);
  ASSERT_EQ(savestate_request_save(5), 1);
  const std::string fields =
      "(hint=0x00000000 cpu=0x00000000 compiled=0xBFC05100 last=0xBFC05100 sticky=0x00000000 ra=0x00000000 "
      "safe=1 site=0)\n";
  testing::internal::CaptureStdout();
  savestate_poll(&ctx(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "savestate: deferring slot 5 — no safe resume PC " + fields);
  s_now_ms += SAVESTATE_DEFER_MS - 1;
  testing::internal::CaptureStdout();
  savestate_poll(&ctx(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(savestate_pending(), 1);
  EXPECT_TRUE(s_notices.empty());
  s_now_ms += 1;
  testing::internal::CaptureStdout();
  savestate_poll(&ctx(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "savestate: SAVE FAILED slot 5 — no safe resume PC " + fields);
  EXPECT_EQ(s_notices, (std::vector<Notice>{{0, 5, 0}}));
  EXPECT_EQ(savestate_pending(), 0);
  EXPECT_EQ(savestate_take_save_failed(), 1);
  EXPECT_EQ(savestate_take_save_failed(), 0);
  EXPECT_EQ(savestate_slot_exists(5), 0);
  EXPECT_EQ(status(), "{\"generation\":1,\"pending\":0,\"last_ok\":0,\"last_op\":\"save\",\"last_slot\":5}");
}

TEST_F(SaveStateRequests, RefusalsAtRequestTime) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(savestate_request_save(0), 0);
  EXPECT_EQ(savestate_request_load(1), 0);
  EXPECT_EQ(savestate_request_load_blob_protocol(reinterpret_cast<const u8*>("x"), 1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "savestate: not configured\nsavestate: not configured\nsavestate: load_blob — not configured\n");
  EXPECT_EQ(s_refusals, (std::vector<std::string>{"0 0 Save states are not available yet",
                                                  "1 1 Save states are not available yet"}));
  configure();
  s_refusals.clear();
  s_hle_off = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(savestate_request_load(2), 0);
  EXPECT_EQ(savestate_request_load_protocol(2), 0);
  EXPECT_EQ(savestate_request_load_blob_protocol(reinterpret_cast<const u8*>("x"), 1), 0);
  const std::string line =
      "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load states.\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            line + line + "savestate: load_blob requires the HLE scheduler\n");
  EXPECT_EQ(s_refusals.size(), 2u);
  EXPECT_EQ(s_refusals[0], "1 2 Cannot load: this run uses the legacy thread scheduler");
  // Saves do not need it.
  EXPECT_EQ(savestate_request_save(2), 1);
  s_hle_off = false;
  // Staged blob lengths at the edges.
  EXPECT_EQ(savestate_request_load_blob_protocol(nullptr, 1), 0);
  std::vector<u8> big(BOOT_STATE_MAX_BYTES + 1, 0);
  EXPECT_EQ(savestate_request_load_blob_protocol(big.data(), 0), 0);
  EXPECT_EQ(savestate_request_load_blob_protocol(big.data(), big.size()), 0);
  EXPECT_EQ(savestate_request_load_blob_protocol(big.data(), big.size() - 1), 1);
  EXPECT_EQ(savestate_status_json(nullptr, 10), 0);
  char one[1] = {'x'};
  EXPECT_EQ(savestate_status_json(one, 0), 0);
  EXPECT_EQ(one[0], 'x');
  char small[8];
  EXPECT_EQ(savestate_status_json(small, sizeof small), 7);
  EXPECT_STREQ(small, "\"genera");
}

TEST_F(SaveStateRequests, StagedBlobWithBadHeaderIsReleased) {
  configure();
  distinct();
  const Bytes before = machine.fingerprint();
  Bytes bad = machine.save(false);
  bad[0] ^= 1;
  ASSERT_EQ(savestate_request_load_blob_protocol(bad.data(), bad.size()), 1);
  EXPECT_EQ(savestate_pending(), 1);
  testing::internal::CaptureStderr();
  savestate_poll(&ctx(), kResume);
  const std::string err = testing::internal::GetCapturedStderr();
  char want[96];
  std::snprintf(want, sizeof want, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X)\n", bad.size(), kGameWord);
  EXPECT_NE(err.find(want), std::string::npos) << err;
  EXPECT_EQ(s_notices, (std::vector<Notice>{{1, 0, 0}}));
  EXPECT_EQ(savestate_take_load_failed(), 1);
  EXPECT_EQ(savestate_pending(), 0);
  EXPECT_EQ(machine.fingerprint(), before);
  // Released: a slot load after it reads the slot file, not the blob.
  ASSERT_EQ(savestate_request_load_protocol(7), 1);
  testing::internal::CaptureStderr();
  savestate_poll(&ctx(), kResume);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("savestate: LOAD FAILED slot 7 "), std::string::npos);
}

// A load refused part-way through applying, or one whose state has no usable
// resume pc, leaves the whole machine as it was before the load.
TEST_F(SaveStateRequests, FailedLoadRestoresTheMachine) {
  configure();
  distinct();
  struct Row {
    const char* name;
    Bytes blob;
    const char* message;
    bool way_back_fails = false;  // the state before the load cannot be restored either
    const char* said = "";        // the slot's notice on screen
  };
  std::vector<Row> rows;
  {
    // The GPU section comes after CPU, RAM and timers: a state the GPU
    // refuses is found only once those are applied.
    boot_state_test::BlobParts parts = boot_state_test::split_blob(machine.save(false));
    boot_state_test::BlobSection* gpu = boot_state_test::find_section(parts, BOOT_STATE_SEC_GPU);
    ASSERT_NE(gpu, nullptr);
    gpu->encoding = BOOT_STATE_ENC_RAW;
    gpu->payload.assign(gpu_snapshot_bytes(), 0xFF);
    rows.push_back({"gpu refused", boot_state_test::join_blob(parts), "savestate: LOAD FAILED slot 6 ", false,
                    "Load failed slot 7: the file is damaged"});
  }
  {
    // Taken from another disc: the header's entry word is not this game's.
    Bytes other_disc = machine.save(false);
    other_disc[12] ^= 0x40;
    rows.push_back({"another disc", other_disc, "savestate: LOAD FAILED slot 6 ", false,
                    "Load failed slot 7: made with another game or disc"});
  }
  ctx().pc = 0x80000080;
  rows.push_back({"resume at a vector", machine.save(false),
                  "savestate: LOAD FAILED slot 6 — resume pc=0x80000080 (null/undispatchable)\n", false,
                  "Load failed slot 7: made by another build"});
  rows.push_back({"resume at a vector, and no way back", machine.save(false),
                  "savestate: LOAD FAILED slot 6 — resume pc=0x80000080 (null/undispatchable)\n"
                  "savestate: slot 6 load failed and the state before it could not be restored\n",
                  true});

  // The machine the loads start from differs from the blobs everywhere.
  for (u32 i = 1; i < 32; ++i) ctx().r[i] = 0xD00D0000u + i;
  ctx().pc = kResume;
  u8* ram = memory_get_ram_ptr();
  for (u32 i = 0x200; i < memory_get_ram_bytes(); i += 97) ram[i] ^= 0x5A;
  gpu_get_vram()[kVramProbe] ^= 0x1234;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    s_notices.clear();
    s_refusals.clear();
    ASSERT_EQ(savestate_write_slot(6, r.blob.data(), r.blob.size()), 1);
    const Bytes before = machine.fingerprint();
    ASSERT_EQ(savestate_request_load(6), 1);
    s_load_calls = 0;
    s_refused_load_call = r.way_back_fails ? 1 : 0;
    testing::internal::CaptureStderr();
    savestate_poll(&ctx(), kResume);
    const std::string err = testing::internal::GetCapturedStderr();
    s_refused_load_call = 0;
    EXPECT_NE(err.find(r.message), std::string::npos) << err;
    EXPECT_EQ(s_notices, (std::vector<Notice>{{1, 6, 0}}));
    EXPECT_EQ(savestate_take_load_failed(), 1);
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(s_loaded_hooks, 0);
    if (r.way_back_fails) {
      // Never "Loaded", never a plain failure: the player is told the game
      // is no longer the one before the load.
      EXPECT_EQ(s_refusals,
                (std::vector<std::string>{"1 6 Load of slot 7 failed, the game not put back: load or restart"}));
      continue;
    }
    EXPECT_TRUE(s_refusals.empty());
    EXPECT_TRUE(machine.fingerprint() == before);
    EXPECT_EQ(ctx().r[5], 0xD00D0005u);
    // The notice says why, where a failed save says its reason.
    host_osd_reset();
    __real_psx_frontend_on_savestate_notify(1, 6, 0);
    EXPECT_STREQ(host_osd_message_text(nullptr), r.said);
  }
  // A load that succeeds says no reason of an earlier one.
  ctx().pc = kResume;
  const Bytes good = machine.save(false);
  ASSERT_EQ(savestate_write_slot(6, good.data(), good.size()), 1);
  ASSERT_EQ(savestate_request_load(6), 1);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  run_poller(kResume);
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(s_resumed_at, kResume);
  EXPECT_STREQ(savestate_load_failure(), "");
}

// A second request of a kind while one waits for the poll replaces it (the
// later slot is saved or loaded), and the dropped one is said; the same slot
// again is the same request; a request of the other kind stands beside it.
TEST_F(SaveStateRequests, ASecondRequestBeforeThePollReplacesTheFirstAndSaysSo) {
  configure();
  struct Row {
    const char* name;
    int first_load, first_slot, second_load, second_slot;
    const char* said;
  } rows[] = {
      {"two saves", 0, 2, 0, 3, "0 2 Save to slot 3 dropped for slot 4"},
      {"the same save twice", 0, 2, 0, 2, nullptr},
      {"two loads", 1, 4, 1, 5, "1 4 Load of slot 5 dropped for slot 6"},
      {"slots 11 and 0", 1, 11, 1, 0, "1 11 Load of slot 12 dropped for slot 1"},
      {"a save and a load", 0, 2, 1, 5, nullptr},
      {"a load and a save", 1, 11, 0, 0, nullptr},
  };
  const auto request = [](int load, int slot) {
    return load ? savestate_request_load(slot) : savestate_request_save(slot);
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    savestate_reset_for_session();
    configure();
    s_refusals.clear();
    ASSERT_EQ(request(r.first_load, r.first_slot), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(request(r.second_load, r.second_slot), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(s_refusals, r.said ? std::vector<std::string>{r.said} : std::vector<std::string>{});
    char json[256];
    savestate_status_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"last_slot\":" + std::to_string(r.second_slot)), std::string::npos) << json;
  }
  // Taken by the poll: the next save of another slot replaces nothing.
  savestate_reset_for_session();
  configure();
  distinct();
  ctx().pc = kResume;
  ASSERT_EQ(savestate_request_save(2), 1);
  testing::internal::CaptureStdout();
  run_poller(kResume);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(savestate_pending(), 0);
  s_refusals.clear();
  EXPECT_EQ(savestate_request_save(3), 1);
  EXPECT_TRUE(s_refusals.empty());
}

// Without an undo snapshot a load that failed part-way could not be taken
// back, so it is refused before anything is loaded.
TEST_F(SaveStateRequests, LoadWithoutUndoSnapshotIsRefused) {
  configure();
  distinct();
  ctx().pc = kResume;
  const Bytes blob = machine.save(false);
  ASSERT_EQ(savestate_write_slot(9, blob.data(), blob.size()), 1);
  ctx().r[7] = 0x77777777;
  memory_get_ram_ptr()[kRamProbe] ^= 0xFF;
  const Bytes before = machine.fingerprint();
  ASSERT_EQ(savestate_request_load(9), 1);
  s_no_undo = true;
  testing::internal::CaptureStderr();
  savestate_poll(&ctx(), kResume);
  const std::string err = testing::internal::GetCapturedStderr();
  s_no_undo = false;
  EXPECT_EQ(err, "savestate: LOAD FAILED slot 9 — no undo snapshot could be taken\n");
  EXPECT_STREQ(savestate_load_failure(), "no memory to undo it");
  EXPECT_EQ(s_notices, (std::vector<Notice>{{1, 9, 0}}));
  EXPECT_EQ(savestate_take_load_failed(), 1);
  EXPECT_EQ(savestate_pending(), 0);
  EXPECT_EQ(s_resumed_at, 0u);
  EXPECT_TRUE(machine.fingerprint() == before);
}

}  // namespace
