// The machine digests against python3's zlib.crc32 over the same bytes, the
// parts a single change moves, the serial-port pieces and the SPU RAM switch.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "boot_state_fixture.h"
#include "core/checksums.h"
#include "state/state_digests.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

using boot_state_test::Machine;

namespace {

// Appends the low `bytes` bytes of v, least significant first: 0x1234 with bytes = 2 becomes 34
// 12. Shifting makes the result independent of the host's byte order and struct padding.
void le(std::vector<u8>* out, u32 v, int bytes = 4) {
  for (int i = 0; i < bytes; ++i) out->push_back(u8(v >> (8 * i)));
}

// Sizes the buffer from the module's own byte count before its writer fills it. An empty section
// skips the writer, because data() of an empty vector may be null.
template <typename Write>
std::vector<u8> section(u32 bytes, Write write) {
  std::vector<u8> b(bytes);
  if (bytes) write(b.data());
  return b;
}

// One reading of every digest, so that a test can compare the values before and after a change
// field by field.
struct Digests {
  u32 parts[6];
  u32 av, spu_regs, spu, mdec, aux, cdrom, spad, dma, sio, ext, master;
  u32 sio_parts[5];
  static Digests take(const CPUState* ctx) {
    Digests d{};
    netplay_core_digest_parts(ctx, d.parts);
    d.av = netplay_av_digest();
    d.spu_regs = netplay_spu_regs_digest();
    d.spu = netplay_spu_digest();
    d.mdec = netplay_mdec_digest();
    d.aux = netplay_aux_digest();
    d.cdrom = netplay_cdrom_digest();
    d.spad = netplay_spad_digest();
    d.dma = netplay_dma_digest();
    d.sio = netplay_sio_digest();
    d.ext = netplay_baseline_ext_digest();
    d.master = netplay_master_digest(ctx);
    netplay_sio_digest_parts(d.sio_parts);
    return d;
  }
};

class StateDigests : public testing::Test {
 protected:
  // The switch is reset first so that no value read by an earlier test carries over. The distinct
  // fill follows the boot, which would otherwise overwrite it.
  void SetUp() override {
    state_digests_reset_switch_for_tests();
    machine.boot();
    machine.fill_distinct();
  }
  // The machine state sits behind free functions shared by the whole process, so a fresh boot
  // keeps the filled values away from later tests.
  void TearDown() override {
    state_digests_reset_switch_for_tests();
    machine.boot();
  }
  void dump(const std::string& name, const std::vector<u8>& bytes) {
    std::ofstream(dir.str(name + ".bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // Every part's bytes as the digests take them, packed by the test.
  void dump_all() {
    // A CRC depends on byte order, so the sequence of fields here is part of what is tested. Of
    // cop0 only registers 12, 13 and 14 go in, which is why changing cop0[3] moves nothing in the
    // single-change test.
    const CPUState& c = machine.m.ctx;
    std::vector<u8> cpu;
    for (u32 r : c.r) le(&cpu, r);
    for (u32 v : {c.pc, c.hi, c.lo, c.cop0[12], c.cop0[13], c.cop0[14]}) le(&cpu, v);
    for (u32 r : c.gte_data) le(&cpu, r);
    for (u32 r : c.gte_ctrl) le(&cpu, r);
    dump("cpu", cpu);
    std::vector<u8> clk;
    const u64 cycles = psx_get_cycle_count();
    // The 64-bit count goes in as two words, low half first: 0x100000002 becomes 02 00 00 00 01 00
    // 00 00.
    le(&clk, u32(cycles));
    le(&clk, u32(cycles >> 32));
    for (u32 v : {i_stat, i_mask, interrupts_get_cycles_since_vblank()}) le(&clk, v);
    for (u32 t : g_psx_icache_tv) le(&clk, t);
    dump("clk", clk);
    u16 values[3], targets[3];
    u32 modes[3], states[3], acc[3];
    timers_get_snapshot(values, modes, targets, states, acc);
    std::vector<u8> tim;
    for (u16 v : values) le(&tim, v, 2);
    for (u32 v : modes) le(&tim, v);
    for (u16 v : targets) le(&tim, v, 2);
    for (u32 v : states) le(&tim, v);
    for (u32 v : acc) le(&tim, v);
    // Three timers, packed without padding: 6 bytes of values, 12 of modes, 6 of targets, 12 of
    // states and 12 of acc make 48.
    EXPECT_EQ(tim.size(), 48u);
    dump("tim", tim);
    const u8* ram = memory_get_ram_ptr();
    dump("ram", std::vector<u8>(ram, ram + memory_get_ram_bytes()));
    std::vector<u8> dirty;
    for (u32 i = 0; i < dirty_ram_get_bitmap_word_count(); ++i) le(&dirty, dirty_ram_get_bitmap_word(i));
    dump("dirty", dirty);
    dump("gpu", section(gpu_snapshot_bytes(), [](u8* b) { gpu_snapshot_write(b); }));
    // VRAM is taken as it lies in host memory, unlike the fields that go through le().
    const u8* vram = reinterpret_cast<const u8*>(gpu_get_vram());
    dump("vram", std::vector<u8>(vram, vram + kVramBytes));
    dump("spu", section(spu_snapshot_bytes(), [](u8* b) { spu_snapshot_write(b); }));
    dump("spuram", std::vector<u8>(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes()));
    dump("mdec", section(mdec_snapshot_bytes(), [](u8* b) { mdec_snapshot_write(b); }));
    dump("cdrom", section(cdrom_snapshot_bytes(), [](u8* b) { cdrom_snapshot_write(b); }));
    const u8* spad = memory_get_scratchpad_ptr();
    dump("spad", std::vector<u8>(spad, spad + PSX_SCRATCHPAD_SIZE));
    dump("dma", section(dma_snapshot_bytes(), [](u8* b) { dma_snapshot_write(b); }));
    dump("sio", section(sio_snapshot_bytes(), [](u8* b) { sio_snapshot_write(b); }));
    // The section ends go along with the sio bytes so that the five partial digests can be checked
    // as well as the whole.
    u32 ends[5];
    sio_snapshot_section_ends(ends);
    std::vector<u8> e;
    for (u32 v : ends) le(&e, v);
    dump("sio_ends", e);
  }
  // Runs the script on the dump directory and parses its "name hex" pairs. If the script fails,
  // the map comes back short and the caller's size check stops the test.
  std::map<std::string, u32> python_digests() {
    const std::string out = dir.str("digests.txt");
    const std::string script = test_paths::source_dir() + "/state/state_digests.py";
    EXPECT_EQ(test_files::run_program({SKARVEL_PYTHON3, script, dir.str()}, out), 0);
    std::map<std::string, u32> m;
    std::istringstream in(test_files::read_text(out));
    std::string name, hex;
    while (in >> name >> hex) m[name] = u32(std::stoul(hex, nullptr, 16));
    return m;
  }

  test_support::TempDir dir{"state-digests"};
  Machine machine;
};

TEST_F(StateDigests, EveryDigestEqualsZlibOverTheSameBytes) {
  // Dump and digests must see the same state, so nothing may run or alter the machine between this
  // call and Digests::take.
  dump_all();
  std::map<std::string, u32> want = python_digests();
  // Six core parts, eleven single digests and five sio parts make 22. The check is fatal because
  // want[...] below would quietly insert 0 for a missing name.
  ASSERT_EQ(want.size(), 22u);
  const Digests d = Digests::take(&machine.m.ctx);
  const std::pair<const char*, u32> got[] = {
      {"cpu", d.parts[kDigestCpu]}, {"clk", d.parts[kDigestClk]}, {"tim", d.parts[kDigestTim]},
      {"ram", d.parts[kDigestRam]}, {"dirty", d.parts[kDigestDirty]}, {"core", d.parts[kDigestCore]},
      {"av", d.av}, {"spu_regs", d.spu_regs}, {"spu", d.spu}, {"mdec", d.mdec}, {"aux", d.aux},
      {"cdrom", d.cdrom}, {"spad", d.spad}, {"dma", d.dma}, {"sio", d.sio}, {"ext", d.ext},
      {"master", d.master}, {"sio0", d.sio_parts[0]}, {"sio1", d.sio_parts[1]}, {"sio2", d.sio_parts[2]},
      {"sio3", d.sio_parts[3]}, {"sio4", d.sio_parts[4]}};
  for (const auto& g : got) EXPECT_EQ(g.second, want[g.first]) << g.first;
  EXPECT_EQ(netplay_core_digest(&machine.m.ctx), d.parts[kDigestCore]);
  // The CRC-32 of no bytes is 0, so this rules out an empty bitmap, for which the comparison above
  // would prove little.
  EXPECT_NE(d.parts[kDigestDirty], 0u);
}

TEST_F(StateDigests, ASingleChangeMovesOnlyItsParts) {
  struct Row {
    const char* name;
    std::function<void(CPUState&)> change;
    // True means the digest has to change, false that it has to stay equal; both directions are
    // checked.
    bool cpu, ram, core, master, av;
  };
  const Row rows[] = {
      {"pc", [](CPUState& c) { c.pc += 4; }, true, false, true, true, false},
      {"cop0 3", [](CPUState& c) { c.cop0[3] ^= 1; }, false, false, false, false, false},
      {"cop0 12", [](CPUState& c) { c.cop0[12] ^= 1; }, true, false, true, true, false},
      {"ram byte", [](CPUState&) { memory_get_ram_ptr()[0x1234] ^= 0x40; }, false, true, true, true, false},
      {"vram pixel", [](CPUState&) { gpu_get_vram()[777] ^= 0x1F; }, false, false, false, false, true},
  };
  // Changes are not undone and pile up from row to row, so each row takes its own "before". The
  // last row shows that VRAM counts in av but not in master.
  for (const Row& r : rows) {
    const Digests before = Digests::take(&machine.m.ctx);
    r.change(machine.m.ctx);
    const Digests after = Digests::take(&machine.m.ctx);
    EXPECT_EQ(before.parts[kDigestCpu] != after.parts[kDigestCpu], r.cpu) << r.name;
    EXPECT_EQ(before.parts[kDigestRam] != after.parts[kDigestRam], r.ram) << r.name;
    EXPECT_EQ(before.parts[kDigestCore] != after.parts[kDigestCore], r.core) << r.name;
    EXPECT_EQ(before.master != after.master, r.master) << r.name;
    EXPECT_EQ(before.av != after.av, r.av) << r.name;
    // None of the rows touches the clock, the timers or the ext digest's input, so these hold for
    // all of them.
    EXPECT_EQ(before.parts[kDigestClk], after.parts[kDigestClk]) << r.name;
    EXPECT_EQ(before.parts[kDigestTim], after.parts[kDigestTim]) << r.name;
    EXPECT_EQ(before.ext, after.ext) << r.name;
  }
  // Nonzero start values prove that a null context writes zeros into all six parts rather than
  // leaving the array alone.
  u32 parts[6] = {1, 2, 3, 4, 5, 6};
  netplay_core_digest_parts(nullptr, parts);
  for (u32 p : parts) EXPECT_EQ(p, 0u);
  EXPECT_EQ(netplay_core_digest(nullptr), 0u);
  EXPECT_EQ(netplay_master_digest(nullptr), 0u);
}

TEST_F(StateDigests, SpuRamSwitchIsExactlyOneAndSaysSoOnce) {
  // With RAM skipped, the expected digest is a CRC over the four little-endian bytes of the
  // register section's CRC, not that CRC itself: 0x11223344 is hashed as 44 33 22 11. The machine
  // does not change between rows, so one value serves them all.
  const u32 section_crc = netplay_spu_regs_digest();
  const u8 word[4] = {u8(section_crc), u8(section_crc >> 8), u8(section_crc >> 16), u8(section_crc >> 24)};
  const u32 regs_only = crc32_compute(word, 4);
  const struct {
    const char* value;
    bool skips;
  } rows[] = {{"1", true}, {"11", false}, {"0", false}, {"", false}, {" 1", false}};
  for (const auto& r : rows) {
    // Each row needs the reset so that the next digest reads the variable again instead of keeping
    // the previous row's answer.
    state_digests_reset_switch_for_tests();
    test_support::ScopedEnv sw("PSX_RB_SPU_DIG_REGS_ONLY", r.value);
    testing::internal::CaptureStderr();
    const u32 spu = netplay_spu_digest();
    // The aux digest honours the same switch; calling it inside the capture shows that the two
    // together print the notice once.
    netplay_aux_digest();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(spu == regs_only, r.skips) << r.value;
    EXPECT_EQ(said, r.skips ? "trelvan: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 — skip SPU RAM in "
                              "spu/aux)\n"
                            : "")
        << r.value;
  }
}

}  // namespace
