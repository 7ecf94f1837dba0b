// Data shards: hand-written compiled forms of small guest functions recorded
// on their first call and replayed on the next, the poisoning of recordings,
// the cycle credit with its interrupt checks, the ".dss" files read back by
// an independent reader, the counters, and running out of memory.
#include "dyncode/data_shards.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/cycles.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/overlay_cache.h"
#include "support/bounded_child.h"
#include "support/datashard_guest_functions.h"
#include "support/guest_functions.h"
#include "support/guest_machine.h"
#include "support/mips_encoder.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"

namespace {

namespace fs = std::filesystem;

// Shards store RAM addresses without the segment bits: kData & 0x1FFFFF is 0x80000 and kOut
// becomes 0x80100.
constexpr u32 kData = 0x80080000;
constexpr u32 kOut = 0x80080100;
constexpr u32 kRet = 0x80010000;
constexpr u32 kStack = 0x801FFF00;
constexpr u32 kIrqHandler = 0x80005000;
// The bytes differ from each other, so a wrong byte order shows up in the files. The sum of the
// two words is 0x12243648.
constexpr u32 kWordA = 0x11223344, kWordB = 0x01020304;
constexpr const char* kGame = "SLUS_000.01";

// Every interrupt check the replay makes: cycles credited since the one
// before (or since the call) and whether an interrupt was delivered in it.
struct Check {
  u64 step;
  u32 pc;
  bool delivered;
};
bool s_log_checks = false;
int s_check_depth = 0;  // checks inside a delivered handler are not the replay's
u64 s_last_cycle = 0;
std::vector<Check> s_checks;

}  // namespace

extern "C" u32 __real_psx_check_interrupts_at(CPUState* ctx, u32 pc);
// With the linker's --wrap option, calls to psx_check_interrupts_at arrive here and the __real_
// name reaches the real function. The C linkage keeps both names in the form the linker matches.
// When logging is off, or inside a handler, the call passes straight through.
extern "C" u32 __wrap_psx_check_interrupts_at(CPUState* ctx, u32 pc) {
  if (!s_log_checks || s_check_depth > 0) return __real_psx_check_interrupts_at(ctx, pc);
  // Delivery is recognised by this sequence number: if it differs after the real check, an
  // interrupt was taken during it.
  const u64 seq = g_irqctx_seq;
  const u64 now = psx_get_cycle_count();
  ++s_check_depth;
  const u32 r = __real_psx_check_interrupts_at(ctx, pc);
  --s_check_depth;
  s_checks.push_back(Check{now - s_last_cycle, pc, g_irqctx_seq != seq});
  // The clock is read again after the check, so cycles spent in a delivered handler do not count
  // towards the next step.
  s_last_cycle = psx_get_cycle_count();
  return r;
}

namespace {

DsStats stats() {
  DsStats s{};
  ds_get_stats(&s);
  return s;
}

int bucket_length(u32 key) {
  int n = 0;
  // A bucket may chain shards of other keys too, so the key is compared at each link.
  for (const DataShard* s = ds_bucket_head(key); s; s = s->next) n += s->key == key;
  return n;
}

std::vector<fs::path> shard_files(const fs::path& dir) {
  std::vector<fs::path> out;
  // With the error code a missing directory yields an empty list instead of an exception; the
  // tests that expect no file rely on that.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
  return out;
}

// An independent reader of the file layout: every field by its offset, the
// input CRC recomputed with zlib, the name's fields and the file's size.
constexpr const char* kReader = R"PY(
import os, struct, sys, zlib
path = sys.argv[1]
d = open(path, 'rb').read()
magic, key, cycles, n, m, i, o = struct.unpack_from('<4sIQIIII', d, 0)
args = struct.unpack_from('<4I', d, 32)
res = struct.unpack_from('<19I', d, 48)
off = 124
def ranges(count):
    global off
    r = [struct.unpack_from('<II', d, off + 8 * k) for k in range(count)]
    off += 8 * count
    return r
def take(count):
    global off
    b = d[off:off + count]
    off += count
    return b
inr = ranges(n); inb = take(i); outr = ranges(m); outb = take(o)
name_key, name_crc = os.path.basename(path)[:-4].split('_')
print('magic=%s key=%08X cycles=%d' % (magic.decode(), key, cycles))
print('args=' + ','.join('%X' % a for a in args))
print('results=' + ','.join('%X' % w for w in res))
print('in=' + ','.join('%X+%d' % r for r in inr) + ' ' + inb.hex())
print('out=' + ','.join('%X+%d' % r for r in outr) + ' ' + outb.hex())
print('name_key=%d crc=%d size=%d' % (int(name_key, 16) == key, int(name_crc, 16) == zlib.crc32(inb), off == len(d)))
)PY";

class DataShardsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m.boot();
    TestBackend& b = TestBackend::create("DATASHARDS");
    // Compiled entries are registered by physical address, here 0x5000, while the guest jumps to
    // 0x80005000.
    b.rom_identity(m.rom).entry(kIrqHandler & 0x1FFFFFFF, guest_irq_ack_handler);
    b.build();
    ASSERT_EQ(b.activate(), 1);
    // The recorder keeps global state, so it is cleared before each test; switching it on and
    // giving it a directory come after the reset.
    ds_reset();
    ds_set_enabled(1);
    ds_init(dir.str("cache").c_str(), kGame);
    shard_dir = dir.path() / "cache" / kGame / "datashards";
    psx_host_write_word(kData, kWordA);
    psx_host_write_word(kData + 4, kWordB);
    g_dsg_body_runs = 0;
    reset_regs();
  }
  // Shards, the check log and the interrupt registers are globals that outlive the fixture. A
  // pending interrupt left here could be delivered in a later test.
  void TearDown() override {
    ds_reset();
    s_log_checks = false;
    s_checks.clear();
    i_mask = 0;
    i_stat = 0;
  }
  // Registers 4 to 7 are the arguments a shard is matched on, so a repeated call needs them
  // exactly as they were. Clearing the others makes sure that values found after a replay were put
  // there by the replay.
  void reset_regs() {
    std::memset(m.ctx.r, 0, sizeof m.ctx.r);
    m.ctx.hi = m.ctx.lo = 0;
    m.ctx.r[29] = kStack;
    m.ctx.r[31] = kRet;
    m.ctx.r[4] = kData;
    m.ctx.r[5] = kOut;
    m.ctx.pc = 0;
  }
  // Runs the reader over one file and returns what it printed.
  std::string read_back(const fs::path& file) {
    const fs::path script = dir.path() / "reader.py", out = dir.path() / "reader.out";
    // The temporary stream is destroyed at the end of the statement, which closes the script
    // before Python opens it.
    std::ofstream(script) << kReader;
    EXPECT_EQ(test_files::run_program({SKARVEL_PYTHON3, script.string(), file.string()}, out), 0);
    return test_files::read_text(out);
  }
  GuestMachine m;
  test_support::TempDir dir{"datashards"};
  fs::path shard_dir;
};

// An input is the value memory held before the function touched it. The word is read, written and
// read again; the second read sees the function's own result, and recording it as input would make
// every later comparison fail.
TEST_F(DataShardsTest, ReadWriteReadGivesOneInputAndOneOutputRange) {
  dsg_word_rw(&m.ctx);
  EXPECT_EQ(m.ctx.r[2], kWordA + 1);
  const DataShard* s = ds_bucket_head(kDsgWordRw);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->input_range_count, 1u);
  EXPECT_EQ(s->input_ranges[0].address, kData & 0x1FFFFF);
  EXPECT_EQ(s->input_ranges[0].length, 4u) << "the read after the write is no input";
  EXPECT_EQ(s->input_byte_count, 4u);
  ASSERT_EQ(s->output_range_count, 1u);
  EXPECT_EQ(s->output_ranges[0].address, kData & 0x1FFFFF);
  EXPECT_EQ(s->output_ranges[0].length, 4u);
  u32 in = 0, out = 0;
  std::memcpy(&in, s->input_bytes, 4);
  std::memcpy(&out, s->output_bytes, 4);
  EXPECT_EQ(in, kWordA) << "the value first read";
  EXPECT_EQ(out, kWordA + 1) << "the value at return";
  EXPECT_EQ(g_ds_recording, 0);
}

TEST_F(DataShardsTest, EqualCallIsReplayedAndAChangedInputRunsAgain) {
  dsg_sum(&m.ctx);
  // The cost of the real run is the reference: the replay has to advance the clock by the same
  // amount.
  const u64 first_cycles = ds_bucket_head(kDsgSum)->cycles;
  EXPECT_GT(first_cycles, 0u);
  ASSERT_EQ(g_dsg_body_runs, 1u);
  // Undo the output and the registers; the replay must bring them back.
  psx_host_write_word(kOut, 0);
  reset_regs();
  const u64 before = psx_get_cycle_count();
  dsg_sum(&m.ctx);
  EXPECT_EQ(g_dsg_body_runs, 1u) << "the body did not run";
  EXPECT_EQ(psx_guest_read_word(kOut), kWordA + kWordB);
  EXPECT_EQ(m.ctx.r[2], kWordA + kWordB);
  EXPECT_EQ(m.ctx.r[3], kWordA);
  EXPECT_EQ(m.ctx.r[10], kWordA + kWordB);
  EXPECT_EQ(m.ctx.r[24], kWordB);
  EXPECT_EQ(m.ctx.hi, kWordA);
  EXPECT_EQ(m.ctx.lo, kWordB);
  EXPECT_EQ(m.ctx.pc, kRet);
  EXPECT_EQ(psx_get_cycle_count() - before, first_cycles);
  DsStats st = stats();
  EXPECT_EQ(st.replays, 1u);
  // Counts output bytes alone: the replay stores one word.
  EXPECT_EQ(st.bytes_replayed, 4u);
  EXPECT_EQ(st.cyc_credited, first_cycles);
  EXPECT_EQ(ds_bucket_head(kDsgSum)->hits, 1u);
  // Other arguments are another call.
  reset_regs();
  // Register 6 is the third argument. The recorded inputs in memory are unchanged, yet the shard
  // must not match.
  m.ctx.r[6] = 1;
  dsg_sum(&m.ctx);
  EXPECT_EQ(g_dsg_body_runs, 2u);
  EXPECT_EQ(bucket_length(kDsgSum), 2);
  // One changed input byte with the first arguments: verified, refused, run.
  reset_regs();
  psx_host_write_word(kData + 4, kWordB ^ 0x100);
  dsg_sum(&m.ctx);
  EXPECT_EQ(g_dsg_body_runs, 3u);
  EXPECT_EQ(m.ctx.r[2], kWordA + (kWordB ^ 0x100));
  st = stats();
  // The refusal is counted once: the first shard has equal arguments but different input bytes,
  // and the one recorded with register 6 set is passed over on its arguments.
  EXPECT_EQ(st.verify_fail, 1u);
  EXPECT_EQ(st.captures_ok, 3u);
  EXPECT_EQ(st.shards, 3u);
  // A refused shard stays in its bucket beside the new one, so it can serve again if the old input
  // returns.
  EXPECT_EQ(bucket_length(kDsgSum), 3);
}

TEST_F(DataShardsTest, ByteLoadsAndStoresAreInputsAndOutputs) {
  psx_host_write_word(kData, 0x41);
  dsg_bytes(&m.ctx);
  const DataShard* s = ds_bucket_head(kDsgBytes);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->input_range_count, 1u);
  EXPECT_EQ(s->input_ranges[0].length, 1u);
  EXPECT_EQ(s->input_bytes[0], 0x41);
  ASSERT_EQ(s->output_range_count, 1u);
  EXPECT_EQ(s->output_ranges[0].address, kOut & 0x1FFFFF);
  EXPECT_EQ(s->output_ranges[0].length, 1u);
  EXPECT_EQ(s->output_bytes[0], 0x42);
  // The replay stores the byte again.
  psx_host_write_word(kOut, 0);
  reset_regs();
  dsg_bytes(&m.ctx);
  EXPECT_EQ(g_dsg_body_runs, 1u);
  EXPECT_EQ(psx_guest_read_word(kOut), 0x42u);
  // A changed input byte is seen.
  reset_regs();
  psx_host_write_word(kData, 0x50);
  dsg_bytes(&m.ctx);
  EXPECT_EQ(g_dsg_body_runs, 2u);
  EXPECT_EQ(stats().verify_fail, 1u);
  EXPECT_EQ(psx_guest_read_word(kOut), 0x51u);
}

TEST_F(DataShardsTest, RecordingsThatCannotBeReplayedArePoisoned) {
  struct Case {
    const char* name;
    void (*fn)(CPUState*);
    u32 key;
    u32 a0;
    DsPoison reason;
  } cases[] = {
      {"an I/O read", dsg_read_io, kDsgReadIo, kData, DS_POISON_MMIO},
      {"a device access reported by the generated code", dsg_note_mmio, kDsgNoteMmio, kData, DS_POISON_MMIO},
      {"a recursive call", dsg_recurse, kDsgRecurse, 1, DS_POISON_STALE},
      {"a guest thread switch", dsg_change_thread, kDsgChangeThread, kData, DS_POISON_THREAD},
  };
  // The thread switch has to stay the last case, since the lines after the loop use the recording
  // it leaves open. The reset at the top of each turn lets the counters be compared with exact
  // numbers.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ds_reset();
    ds_set_enabled(1);
    reset_regs();
    m.ctx.r[4] = c.a0;
    c.fn(&m.ctx);
    const DsStats st = stats();
    EXPECT_EQ(st.captures_poisoned, 1u);
    EXPECT_EQ(st.poison[c.reason], 1u);
    EXPECT_EQ(st.captures_ok, 0u);
    EXPECT_EQ(st.last_poison_key, c.key);
    EXPECT_EQ(ds_bucket_head(c.key), nullptr);
    EXPECT_TRUE(shard_files(shard_dir).empty()) << "no file";
  }
  // The thread switch left its recording open; the same key poisons it (once
  // already) and the call after that records anew.
  EXPECT_EQ(g_ds_recording, 1);
  reset_regs();
  dsg_change_thread(&m.ctx);
  EXPECT_EQ(stats().captures_armed, 2u);
  // Two recordings were armed and two poisoned: dropping the leftover one does not count it a
  // second time.
  EXPECT_EQ(stats().captures_poisoned, 2u);
}

TEST_F(DataShardsTest, ScratchpadOutputIsWrittenBackThere) {
  m.ctx.r[5] = 0xCAFEF00D;
  dsg_scratch(&m.ctx);
  const DataShard* s = ds_bucket_head(kDsgScratch);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->output_range_count, 1u);
  // Scratchpad bytes share the range list with RAM and are told apart by an index base, so offset
  // 0x10 is stored as DS_SCRATCH_INDEX + 0x10.
  EXPECT_EQ(s->output_ranges[0].address, DS_SCRATCH_INDEX + 0x10);
  std::memset(memory_get_scratchpad_ptr() + 0x10, 0, 4);
  reset_regs();
  // The value to store is itself an argument, so it has to be set again or the call would not
  // match the shard.
  m.ctx.r[5] = 0xCAFEF00D;
  dsg_scratch(&m.ctx);
  EXPECT_EQ(g_dsg_body_runs, 1u);
  EXPECT_EQ(psx_read_word(0x1F800010), 0xCAFEF00Du);
  // If the replay lost the index base, the word would land at RAM offset 0x10.
  EXPECT_EQ(psx_guest_read_word(0x80000010), 0u) << "not in RAM";
}

// The first call records a cost of 5000 cycles with no interrupt pending. The second replays it
// with one pending and logs the checks: 2048 + 2048 + 904 = 5000.
TEST_F(DataShardsTest, CyclesAreCreditedInStepsWithAnInterruptCheckAfterEach) {
  m.ctx.r[4] = 5000;
  dsg_spin(&m.ctx);
  ASSERT_NE(ds_bucket_head(kDsgSpin), nullptr);
  ASSERT_EQ(ds_bucket_head(kDsgSpin)->cycles, 5000u);
  // A pending vertical-blank interrupt, reachable through the RAM vector.
  psx_host_write_word(kGuestExceptionVector, mips::lui(26, 0x8000));
  // addiu sign-extends its immediate; 0x5000 has bit 15 clear, so the upper half loaded by lui
  // needs no correction.
  psx_host_write_word(kGuestExceptionVector + 4, mips::addiu(26, 26, kIrqHandler & 0xFFFF));
  reset_regs();
  m.ctx.r[4] = 5000;
  // Bit 0 enables interrupts and bit 10 unmasks the line of the interrupt controller. Without
  // both, the raised request would stay pending through all three checks.
  m.ctx.cop0[PSX_COP0_SR] = 0x401;
  i_mask = 1u << PSX_IRQ_VBLANK;
  psx_irq_raise(PSX_IRQ_VBLANK, 0);
  s_checks.clear();
  // The reference clock is taken right before the call, so the first logged step runs from the
  // call to the first check.
  s_last_cycle = psx_get_cycle_count();
  s_log_checks = true;
  dsg_spin(&m.ctx);
  s_log_checks = false;
  EXPECT_EQ(g_dsg_body_runs, 1u) << "replayed";
  ASSERT_EQ(s_checks.size(), 3u);
  const u64 steps[] = {2048, 2048, 904};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s_checks[i].step, steps[i]) << i;
    EXPECT_EQ(s_checks[i].pc, kRet) << i;
    // The handler acknowledges the request, so the two later checks find nothing to deliver.
    EXPECT_EQ(s_checks[i].delivered, i == 0) << i;
  }
  // Cycles the handler used are not part of the credit.
  EXPECT_EQ(stats().cyc_credited, 5000u);
}

TEST_F(DataShardsTest, FilesReadBackFieldByField) {
  ASSERT_FALSE(fs::exists(shard_dir)) << "made only when the first file is written";
  dsg_sum(&m.ctx);
  const std::vector<fs::path> files = shard_files(shard_dir);
  ASSERT_EQ(files.size(), 1u);
  const DataShard* s = ds_bucket_head(kDsgSum);
  char name[32];
  // The file name joins the key and the checksum of the input bytes, so recordings of one function
  // with different inputs get different files.
  std::snprintf(name, sizeof name, "%08X_%08X.dss", kDsgSum, s->input_crc);
  EXPECT_EQ(files[0].filename().string(), name);
  const u32 sum = kWordA + kWordB;
  char expected[1024];
  // The nineteen result words are registers 1 to 15, 24 and 25, then hi and lo. Memory bytes are
  // printed in address order, low byte first, so the sum 0x12243648 reads 48362412.
  std::snprintf(expected, sizeof expected,
                "magic=PDS1 key=%08X cycles=%llu\n"
                "args=%X,%X,0,0\n"
                "results=0,%X,%X,%X,%X,0,0,%X,%X,%X,0,0,0,0,0,%X,0,%X,%X\n"
                "in=80000+8 4433221104030201\n"
                "out=80100+4 %02x%02x%02x%02x\n"
                "name_key=1 crc=1 size=1\n",
                kDsgSum, static_cast<unsigned long long>(s->cycles), kData, kOut, sum, kWordA, kData, kOut, kWordA,
                kWordB, sum, kWordB, kWordA, kWordB, sum & 0xFF, (sum >> 8) & 0xFF, (sum >> 16) & 0xFF, sum >> 24);
  EXPECT_EQ(read_back(files[0]), expected);
}

TEST_F(DataShardsTest, AnUnwritableDirectoryKeepsTheShardInMemory) {
  // A regular file stands where a directory is needed, so nothing can be created below it.
  std::ofstream(dir.str("blocker")) << "x";
  ds_init(dir.str("blocker").c_str(), kGame);
  dsg_sum(&m.ctx);
  EXPECT_NE(ds_bucket_head(kDsgSum), nullptr);
  EXPECT_EQ(stats().captures_ok, 1u);
  // No directory: no files at all.
  reset_regs();
  ds_init(nullptr, kGame);
  EXPECT_EQ(std::string(ds_shard_dir()), dir.str("blocker") + "/" + kGame + "/datashards") << "kept";
}

TEST_F(DataShardsTest, TheByteBudgetPoisonsOnlyPastItsEnd) {
  // Reading and writing all of RAM is exactly the budget; one more byte is not.
  ASSERT_EQ(g_psx_ram_mask, 0x1FFFFFu);
  for (const bool one_more : {false, true}) {
    SCOPED_TRACE(one_more);
    ds_reset();
    ds_set_enabled(1);
    reset_regs();
    // A return of 0 means nothing was replayed and the caller must run its body. Here the notes
    // stand in for that body. The reset above matters in the second turn too, because the shard
    // from the first would otherwise match.
    ASSERT_EQ(psx_datashard_enter(&m.ctx, kDsgSpin), 0u);
    for (u32 a = 0; a < 0x200000; a += 4) ds_note_read(0x80000000 + a, 4);
    for (u32 a = 0; a < 0x200000; a += 4) ds_note_write(0x80000000 + a, 4);
    // The extra byte lies in the scratchpad, since each RAM byte has already been counted once as
    // input and once as output.
    if (one_more) ds_note_read(0x1F800000, 1);
    psx_datashard_ret(&m.ctx);
    EXPECT_EQ(stats().poison[DS_POISON_BUDGET], one_more ? 1u : 0u);
    EXPECT_EQ(stats().captures_ok, one_more ? 0u : 1u);
  }
}

TEST_F(DataShardsTest, OffRecordsNothingAndBiosReadsAreIgnored) {
  ds_set_enabled(0);
  dsg_sum(&m.ctx);
  EXPECT_EQ(stats().enters, 0u);
  ds_set_enabled(1);
  ASSERT_EQ(psx_datashard_enter(&m.ctx, kDsgSpin), 0u);
  // Neither access may leave a range or poison the recording: the first reads the BIOS ROM, the
  // second writes the cache control register.
  ds_note_read(0xBFC00000, 4);
  ds_note_write(0xFFFE0130, 4);
  psx_datashard_ret(&m.ctx);
  EXPECT_EQ(stats().captures_poisoned, 0u);
  EXPECT_EQ(ds_bucket_head(kDsgSpin)->input_range_count, 0u);
  EXPECT_EQ(ds_bucket_head(kDsgSpin)->output_range_count, 0u);
}

TEST_F(DataShardsTest, StatsMembersParseInTheirOrder) {
  dsg_sum(&m.ctx);
  char buf[1024];
  const int n = ds_stats_json(buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(static_cast<size_t>(n), std::strlen(buf));
  const fs::path out = dir.path() / "json.out";
  // The function writes the members without the enclosing braces, so they are added to get a
  // document Python can parse. Python keeps the order of the keys, which lets the list be compared
  // as text.
  const std::string doc = std::string("{") + buf + "}";
  ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, "-c",
                                     "import json,sys; d=json.loads(sys.argv[1]); "
                                     "print(','.join(d)); print(d['captures_ok'], d['last_key'])",
                                     doc},
                                    out),
            0);
  EXPECT_EQ(test_files::read_text(out),
            "enabled,enters,replays,captures_armed,captures_ok,captures_poisoned,verify_fail,shards,bytes_replayed,"
            "cyc_credited,recording,last_key,last_poison_key,poison_mmio,poison_dma,poison_thread,poison_budget,"
            "poison_stale\n1 0x80060100\n");
  // The last size that fits and the first that does not.
  std::vector<char> exact(static_cast<size_t>(n) + 1);
  // The size includes the terminating zero: n + 1 bytes are just enough. With n the result is 0
  // and an empty string, not a cut-off one.
  EXPECT_EQ(ds_stats_json(exact.data(), n + 1), n);
  EXPECT_EQ(ds_stats_json(exact.data(), n), 0);
  EXPECT_EQ(exact[0], '\0');
}

TEST_F(DataShardsTest, WithoutMemoryForTheBuffersTheCallRunsUnrecorded) {
  // The address space limit cannot be taken back easily, so the work is done in a child process.
  // Its exit status is 0 on success, and each other number names the step that failed.
  const test_support::BoundedRun run = test_support::run_bounded([this](int) {
    ds_reset();  // the parent's buffers are not the child's to keep
    ds_set_enabled(1);
    // Large blocks come from fresh mappings, not from heap room that earlier
    // tests freed and the allocator kept.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    malloc_trim(0);
    long vm_kb = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmSize:", 0) == 0) vm_kb = std::stol(line.substr(7));
    if (vm_kb <= 0) return 10;
    const rlim_t limit = static_cast<rlim_t>(vm_kb + 4096) * 1024;  // room for less than one buffer
    const rlimit rl{limit, limit};
    if (setrlimit(RLIMIT_AS, &rl) != 0) return 11;
    // Heap room the allocator already holds needs no new address space, and
    // how much of it earlier tests left is not this test's to know: every
    // piece of a megabyte or more is taken first. A reserve of address space
    // set aside meanwhile is given back for the call's own small needs.
    constexpr size_t kReserve = 2u << 20, kPiece = 1u << 20, kPiecesMax = 1u << 16;
    // Even an inaccessible mapping counts towards the address space limit, so these 2 MiB are out
    // of malloc's reach until they are unmapped.
    void* reserve = mmap(nullptr, kReserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserve == MAP_FAILED) return 16;
    // The table is static because it takes 512 KiB on a 64-bit host: it needs no stack, and its
    // address space was counted before the limit was set.
    static void* pieces[kPiecesMax];
    size_t held = 0;
    while (held < kPiecesMax && (pieces[held] = std::malloc(kPiece)) != nullptr) ++held;
    // Getting all 65536 pieces, 64 GiB, would mean the limit has no effect and the test proves
    // nothing.
    if (held == kPiecesMax) return 17;
    munmap(reserve, kReserve);
    dsg_sum(&m.ctx);
    if (m.ctx.r[2] != kWordA + kWordB || g_dsg_body_runs != 1) return 12;
    DsStats st{};
    ds_get_stats(&st);
    if (st.captures_armed != 0) return 13;
    if (g_ds_recording != 0 || ds_bucket_head(kDsgSum)) return 14;
    // With no shard from the first call the body has to run again, which the count of 2 confirms.
    dsg_sum(&m.ctx);
    for (size_t i = 0; i < held; ++i) std::free(pieces[i]);
    return g_dsg_body_runs == 2 ? 0 : 15;
  });
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0);
}

}  // namespace
