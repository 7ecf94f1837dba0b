// The instruction hooks that carry precision shadows through registers and
// RAM: one table of instruction sequences per hook family (words from the
// cross assembler, each checked against its disassembly), then round trips
// through the interpreter from a pushed screen position to a packet word.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "core/memory.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/interpreter.h"
#include "geometry/pgxp_test_support.h"
#include "geometry/precision_shadow_hooks.h"
#include "support/guest_machine.h"

namespace {

using namespace pgxp_test;

// The integer and precise constants must agree: kX and kY are 16.16 fixed point whose whole parts,
// 100 and 50, equal the low and high halves of kWord. The tables rely on this, because a half
// whose integer no longer matches its precise value loses its precision.
constexpr u32 kAddr = 0x80020000;         // a shadowed RAM word
constexpr u32 kPacket = 0x80021000;       // the packet word of the round trips
constexpr u32 kIo = 0x1F801810;           // GPU port: no shadow
constexpr u32 kWord = (50u << 16) | 100u; // SX 100, SY 50
constexpr s32 kX = 100 * 65536 + 0x4000;  // 100.25
constexpr s32 kY = 50 * 65536 + 0x6000;   // 50.375
constexpr u16 kZ = 300;
// MIPS register numbers, used both as shadow keys for kCpuReg and as indexes into the guest's
// register array. a0 and a1 are the base registers in the assembled load and store words.
enum : u32 { t0 = 8, t1 = 9, t2 = 10, a0 = 4, a1 = 5 };

TEST(PgxpWords, EveryWordIsWhatObjdumpDisassembled) {
  // The table is generated; this pins that a name still means its source
  // (objdump writes the "move" alias as the OR it is).
  for (const MipsWord& w : kWords) {
    SCOPED_TRACE(w.name);
    // If the source has no operands, find returns npos and the whole string is taken as the
    // mnemonic.
    std::string mnemonic = std::string(w.source).substr(0, std::string(w.source).find(' '));
    if (mnemonic == "move") mnemonic = "or";
    // One character more than the mnemonic is compared, so the trailing space takes part. Without
    // it "lw" would also accept a disassembly that begins with "lwl".
    EXPECT_EQ(std::string(w.disassembly).substr(0, mnemonic.size() + 1), mnemonic + " ");
  }
}

// One hook call of a sequence. p0..p3 by hook: load, store and COP2
// (address, value); ALU (result, a, b); multiply/divide (lo, hi, rs, rt);
// GTE register write (register, value).
enum Hook { kLoad, kStore, kAlu, kCop2, kMulDiv, kGteWrite };
// Operands left out stay 0. The p fields follow the order in the comment above, not the parameter
// order of the hooks; run_step does the mapping.
struct Step {
  Hook hook;
  const char* insn;  // assembled word name (kGteWrite: none)
  u32 p0 = 0, p1 = 0, p2 = 0, p3 = 0;
};
// kind and key pick the record to inspect: a register number for kCpuReg, a guest address for
// kMemory, a GTE data register for kGteData. In flags, 1 marks x as usable, 2 marks y, 4 marks z,
// and 0x10 appears when the precise value has left its integer. So 7 is a full position and 0 a
// plain integer.
struct Expect {
  int kind;
  u32 key;
  // 0 means the record is stale, and the fields after it are then not compared. This differs from
  // current 1 with flags 0, which is a valid record that carries no precision.
  int current;
  int flags;
  s32 x;
  s32 y;
  u16 z;
};
struct Case {
  const char* name;
  bool cpu_mode;
  bool seed_t0;    // t0 first gets the precise kWord from SXY2 (MFC2)
  bool seed_ram;   // kAddr first gets it too (SWC2)
  std::vector<Step> steps;
  Expect expect;
};

// Feeds one step straight to its hook, with no interpreter and a null first argument, so the
// operands must come from the step itself. The COP2 hook takes the value before the address and
// the multiply/divide hook takes HI before LO, hence the swapped p1 and p0 in those two calls.
void run_step(const Step& s) {
  // A GTE register write has a null insn, so it must not reach the name lookup.
  const u32 w = s.hook == kGteWrite ? 0 : word(s.insn);
  switch (s.hook) {
    case kLoad: psx_pgxp_load(nullptr, w, s.p0, s.p1); break;
    case kStore: psx_pgxp_store(nullptr, w, s.p0, s.p1); break;
    case kAlu: psx_pgxp_alu(nullptr, w, s.p0, s.p1, s.p2); break;
    case kCop2: psx_pgxp_cop2(nullptr, w, s.p1, s.p0); break;
    case kMulDiv: psx_pgxp_muldiv(nullptr, w, s.p1, s.p0, s.p2, s.p3); break;
    case kGteWrite: pgxp_gte_reg_written(s.p0, s.p1); break;
  }
}

class PgxpHookTable : public PgxpFixture {
 protected:
  // Each row starts from invalidated shadows, so rows don't depend on one another. The push always
  // gives SXY2 the precise position; the seeds then copy it from there to t0 or to RAM, and must
  // therefore follow the push. Only after that do the row's own steps run.
  void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      pgxp_invalidate_all();
      pgxp_set_cpu_mode(c.cpu_mode ? 1 : 0);
      pgxp_gte_push_sxy(kX, kY, kZ, kWord);
      if (c.seed_t0) run_step({kCop2, "mfc2_t0_sxy2", 0, kWord});
      if (c.seed_ram) run_step({kCop2, "swc2_sxy2_0_a0", kAddr, kWord});
      for (const Step& s : c.steps) run_step(s);
      const Shadow got = shadow(c.expect.kind, c.expect.key);
      // This assertion leaves run_cases on failure, so the later rows of the table are not run.
      ASSERT_EQ(got.found, 1);
      EXPECT_EQ(got.current, c.expect.current);
      if (!c.expect.current) continue;
      EXPECT_EQ(got.flags, c.expect.flags);
      EXPECT_EQ(got.x, c.expect.x);
      EXPECT_EQ(got.y, c.expect.y);
      EXPECT_EQ(got.z, c.expect.z);
    }
  }
};

// On this little-endian machine LWL at offset 3 and LWR at offset 0 fill the whole register, so
// they copy like LW; the other offsets tested merge bytes and end up plain. A loaded value is
// checked half by half: kWord + 1 has low half 101 against 100, so x loses its flag while 50 still
// matches, giving flags 2. The x and z fields keep their old contents there, but without their
// flags. A halfword load puts its half in x and, the upper half being 0, an exact 0 in y.
TEST_F(PgxpHookTable, Loads) {
  run_cases({
      {"LW copies the word's shadow", false, false, true, {{kLoad, "lw_t0_0_a0", kAddr, kWord}},
       {kCpuReg, t0, 1, 7, kX, kY, kZ}},
      {"LWL at offset 3 loads the whole word", false, false, true, {{kLoad, "lwl_t0_3_a0", kAddr + 3, kWord}},
       {kCpuReg, t0, 1, 7, kX, kY, kZ}},
      {"LWL at offset 1 is plain", false, false, true, {{kLoad, "lwl_t0_1_a0", kAddr + 1, kWord}},
       {kCpuReg, t0, 1, 0, 0, 0, 0}},
      {"LWR at offset 0 loads the whole word", false, false, true, {{kLoad, "lwr_t0_0_a0", kAddr, kWord}},
       {kCpuReg, t0, 1, 7, kX, kY, kZ}},
      {"LWR at offset 2 is plain", false, false, true, {{kLoad, "lwr_t0_2_a0", kAddr + 2, kWord}},
       {kCpuReg, t0, 1, 0, 0, 0, 0}},
      {"LW of another value keeps only the unchanged half", false, false, true,
       {{kLoad, "lw_t0_0_a0", kAddr, kWord + 1}}, {kCpuReg, t0, 1, 2, kX, kY, kZ}},
      {"LW of a stale word is plain", false, false, false, {{kLoad, "lw_t0_0_a0", kAddr, kWord}},
       {kCpuReg, t0, 1, 0, 0, 0, 0}},
      {"LW from I/O is plain", false, false, true, {{kLoad, "lw_t0_0_a0", kIo, kWord}},
       {kCpuReg, t0, 1, 0, 0, 0, 0}},
      {"LH of the low half takes x", false, false, true, {{kLoad, "lh_t0_0_a0", kAddr, 100}},
       {kCpuReg, t0, 1, 3, kX, 0, 0}},
      {"LH of the high half takes y as x", false, false, true, {{kLoad, "lh_t0_2_a0", kAddr + 2, 50}},
       {kCpuReg, t0, 1, 3, kY, 0, 0}},
      {"LHU of another halfword has only the exact y", false, false, true,
       {{kLoad, "lhu_t0_2_a0", kAddr + 2, 51}}, {kCpuReg, t0, 1, 2, 0, 0, 0}},
      {"LB is plain", false, false, true, {{kLoad, "lb_t0_0_a0", kAddr, 100}}, {kCpuReg, t0, 1, 0, 0, 0, 0}},
      {"a load into r0 leaves r0 without shadow", false, false, true, {{kLoad, "lw_zero_0_a0", kAddr, kWord}},
       {kCpuReg, 0, 0, 0, 0, 0, 0}},
  });
}

// A partial SWL or SWR makes the word stale, while a byte store only drops the half it touches.
// The bytes are not compared: the high byte of kWord is already 0, yet storing 0 there still drops
// y. SH replaces one half, taking the register's x, and z is lost. Into a stale word it leaves
// just that half usable. The I/O row checks that the seeded RAM record is unchanged by a store
// elsewhere.
TEST_F(PgxpHookTable, Stores) {
  run_cases({
      {"SW copies the register's shadow", false, true, false, {{kStore, "sw_t0_0_a0", kAddr, kWord}},
       {kMemory, kAddr, 1, 7, kX, kY, kZ}},
      {"SW of a register without shadow is plain", false, false, true, {{kStore, "sw_t2_0_a0", kAddr, 7}},
       {kMemory, kAddr, 1, 0, 0, 0, 0}},
      {"SWL at offset 3 stores the whole word", false, true, false, {{kStore, "swl_t0_3_a0", kAddr + 3, kWord}},
       {kMemory, kAddr, 1, 7, kX, kY, kZ}},
      {"SWL at offset 1 retires the shadow", false, true, true, {{kStore, "swl_t0_1_a0", kAddr + 1, kWord}},
       {kMemory, kAddr, 0, 0, 0, 0, 0}},
      {"SWR at offset 0 stores the whole word", false, true, false, {{kStore, "swr_t0_0_a0", kAddr, kWord}},
       {kMemory, kAddr, 1, 7, kX, kY, kZ}},
      {"SWR at offset 2 retires the shadow", false, true, true, {{kStore, "swr_t0_2_a0", kAddr + 2, kWord}},
       {kMemory, kAddr, 0, 0, 0, 0, 0}},
      {"SB into the high byte keeps x and drops y", false, false, true, {{kStore, "sb_t0_3_a0", kAddr + 3, 0}},
       {kMemory, kAddr, 1, 1, kX, kY, 0}},
      {"SB into the low byte keeps y and drops x", false, false, true, {{kStore, "sb_t0_0_a0", kAddr, 0}},
       {kMemory, kAddr, 1, 2, kX, kY, 0}},
      {"SB into a stale word leaves it stale", false, false, false, {{kStore, "sb_t0_0_a0", kAddr, 0}},
       {kMemory, kAddr, 0, 0, 0, 0, 0}},
      {"SH of a precise low half into a stale word", false, true, false, {{kStore, "sh_t0_0_a0", kAddr, kWord}},
       {kMemory, kAddr, 1, 1, kX, 0, 0}},
      {"SH into the high half takes the register's x as y", false, true, true,
       {{kAlu, "move_t1_t0", kWord, kWord, 0}, {kStore, "sh_t1_2_a0", kAddr + 2, kWord}},
       {kMemory, kAddr, 1, 3, kX, kX, 0}},
      {"a store to I/O records nothing", false, true, true, {{kStore, "sw_t0_0_a0", kIo, 7}},
       {kMemory, kAddr, 1, 7, kX, kY, kZ}},
  });
}

// With CPU mode off, operations that pass a value through unchanged still copy its shadow, and
// LUI, ORI and ANDI still yield exact halves; real arithmetic and 16-bit shifts give plain
// results. In CPU mode ADDIU 4 turns 100.25 into 104.25 and keeps y and z, while adding two
// positions gives 200.5 and 100.75 and drops z. Shifts by 16 move one coordinate to the other half
// and leave an exact 0 behind. SLT stays plain in both respects, since its result is a truth
// value.
TEST_F(PgxpHookTable, Alu) {
  const u32 lui = 0x12340000u;
  run_cases({
      {"ADDIU 0 copies with CPU mode off", false, true, false,
       {{kAlu, "addiu_t1_t0_0", kWord, kWord, 0}}, {kCpuReg, t1, 1, 7, kX, kY, kZ}},
      {"ADDI 0 copies", false, true, false, {{kAlu, "addi_t1_t0_0", kWord, kWord, 0}},
       {kCpuReg, t1, 1, 7, kX, kY, kZ}},
      {"ADDIU 4 is plain with CPU mode off", false, true, false,
       {{kAlu, "addiu_t1_t0_4", kWord + 4, kWord, 4}}, {kCpuReg, t1, 1, 0, 0, 0, 0}},
      {"ADDIU 4 moves x in CPU mode", true, true, false, {{kAlu, "addiu_t1_t0_4", kWord + 4, kWord, 4}},
       {kCpuReg, t1, 1, 7, kX + (4 << 16), kY, kZ}},
      {"ADDU with r0 copies", false, true, false, {{kAlu, "addu_t1_zero_t0", kWord, 0, kWord}},
       {kCpuReg, t1, 1, 7, kX, kY, kZ}},
      {"SUBU of r0 copies", false, true, false, {{kAlu, "subu_t1_t0_zero", kWord, kWord, 0}},
       {kCpuReg, t1, 1, 7, kX, kY, kZ}},
      {"OR with r0 (move) copies", false, true, false, {{kAlu, "move_t1_t0", kWord, kWord, 0}},
       {kCpuReg, t1, 1, 7, kX, kY, kZ}},
      {"ADDU of two precise registers is plain with CPU mode off", false, true, false,
       {{kAlu, "move_t1_t0", kWord, kWord, 0}, {kAlu, "addu_t2_t0_t1", 2 * kWord, kWord, kWord}},
       {kCpuReg, t2, 1, 0, 0, 0, 0}},
      {"ADDU of two precise registers adds in CPU mode", true, true, false,
       {{kAlu, "move_t1_t0", kWord, kWord, 0}, {kAlu, "addu_t2_t0_t1", 2 * kWord, kWord, kWord}},
       {kCpuReg, t2, 1, 3, 2 * kX, 2 * kY, 0}},
      {"LUI gives an exact word", false, false, false, {{kAlu, "lui_t0_0x1234", lui, 0, 0}},
       {kCpuReg, t0, 1, 3, 0, 0x12340000, 0}},
      {"LUI then ORI with a zero low half gives an exact x", false, false, false,
       {{kAlu, "lui_t0_0x1234", lui, 0, 0}, {kAlu, "ori_t0_t0_0x56", lui | 0x56, lui, 0x56}},
       {kCpuReg, t0, 1, 3, 0x56 << 16, 0x12340000, 0}},
      {"ANDI keeping the coordinate keeps x and makes y exact 0", false, true, false,
       {{kAlu, "andi_t1_t0_0xffff", kWord & 0xFFFF, kWord, 0xFFFF}}, {kCpuReg, t1, 1, 3, kX, 0, 0}},
      {"SLL 16 moves x to y in CPU mode", true, true, false, {{kAlu, "sll_t1_t0_16", kWord << 16, kWord, 16}},
       {kCpuReg, t1, 1, 3, 0, kX, 0}},
      {"SRA 16 moves y to x in CPU mode", true, true, false, {{kAlu, "sra_t1_t0_16", kWord >> 16, kWord, 16}},
       {kCpuReg, t1, 1, 3, kY, 0, 0}},
      {"SRA 16 is plain with CPU mode off", false, true, false,
       {{kAlu, "sra_t1_t0_16", kWord >> 16, kWord, 16}}, {kCpuReg, t1, 1, 0, 0, 0, 0}},
      {"SLT is plain", true, true, false, {{kAlu, "slt_t1_t0_t2", 0, kWord, 0}}, {kCpuReg, t1, 1, 0, 0, 0, 0}},
      {"MTLO then MFLO copy in CPU mode", true, true, false,
       {{kAlu, "mtlo_t0", kWord, kWord, 0}, {kAlu, "mflo_t1", kWord, kWord, 0}},
       {kCpuReg, t1, 1, 7, kX, kY, kZ}},
      {"MFLO is plain with CPU mode off", false, true, false,
       {{kAlu, "mtlo_t0", kWord, kWord, 0}, {kAlu, "mflo_t1", kWord, kWord, 0}}, {kCpuReg, t1, 1, 0, 0, 0, 0}},
  });
}

// Key 33 is LO. SXYP is GTE register 15, and writing it shifts the FIFO: SXY2 (14) moves to SXY1
// (13). The register write step comes first to make that shift, then the COP2 step gives the new
// SXY2 its precision. As run_cases pushes just one position, a precise SXY1 can only have come
// from the shift.
TEST_F(PgxpHookTable, MultiplyDivideAndCop2) {
  run_cases({
      {"MULT leaves LO plain", true, true, false, {{kMulDiv, "mult_t0_t1", 0, 0, kWord, 0}},
       {kCpuReg, 33, 1, 0, 0, 0, 0}},
      {"MTC2 into SXYP pushes the FIFO with the register's precision", false, true, false,
       {{kGteWrite, nullptr, 15, kWord}, {kCop2, "mtc2_t0_sxyp", 0, kWord}}, {kGteData, 14, 1, 7, kX, kY, kZ}},
      {"MTC2 into SXYP moves the old SXY2 to SXY1", false, true, false,
       {{kGteWrite, nullptr, 15, kWord}, {kCop2, "mtc2_t0_sxyp", 0, kWord}}, {kGteData, 13, 1, 7, kX, kY, kZ}},
      {"SWC2 of SXY2 then copies the precision to RAM", false, true, false,
       {{kGteWrite, nullptr, 15, kWord}, {kCop2, "mtc2_t0_sxyp", 0, kWord},
        {kCop2, "swc2_sxy2_0_a0", kAddr, kWord}},
       {kMemory, kAddr, 1, 7, kX, kY, kZ}},
      {"MTC2 of a register without shadow makes SXY2 plain", false, false, false,
       {{kGteWrite, nullptr, 15, 5}, {kCop2, "mtc2_t1_sxyp", 0, 5}}, {kGteData, 14, 1, 0, 0, 0, 0}},
      {"LWC2 into SXYP copies the word's shadow to SXY2", false, false, true,
       {{kGteWrite, nullptr, 15, kWord}, {kCop2, "lwc2_sxyp_0_a0", kAddr, kWord}},
       {kGteData, 14, 1, 7, kX, kY, kZ}},
      {"CFC2 is plain with CPU mode off", false, false, false, {{kCop2, "cfc2_t1_trx", 0, 9}},
       {kCpuReg, t1, 1, 0, 0, 0, 0}},
      {"CTC2 then CFC2 carry the shadow in CPU mode", true, true, false,
       {{kCop2, "ctc2_t0_trx", 0, kWord}, {kCop2, "cfc2_t1_trx", 0, kWord}}, {kCpuReg, t1, 1, 7, kX, kY, kZ}},
  });
}

// The same LUI gives a current record with flags 3 in the Alu table, so a record that is not
// current here shows that the hook did nothing between begin and end.
TEST_F(PgxpHookTable, HooksReturnAtOnceWhileTrackingIsInactive) {
  pgxp_suppress_begin();
  psx_pgxp_alu(nullptr, word("lui_t0_0x1234"), 0x12340000u, 0, 0);
  pgxp_suppress_end();
  EXPECT_EQ(shadow(kCpuReg, t0).current, 0);
}

TEST_F(PgxpHookTable, CpuModeCarriesAProductThroughHiLo) {
  // 3.5 (a precise 16-bit value) times 2: LO's value record is 7.0; MFLO and
  // SW make it a precise word.
  pgxp_set_cpu_mode(1);
  // 0x8000 is half of 65536, so x is 3.5 while the guest's integer is 3. The integer product is 6
  // but the precise one is 7.0, which is a whole unit away and sets 0x10.
  pgxp_gte_push_sxy(3 * 65536 + 0x8000, 0, 0, 3);
  run_step({kCop2, "mfc2_t0_sxy2", 0, 3});
  run_step({kMulDiv, "mult_t0_t1", 6, 0, 3, 2});  // lo 6, hi 0, rs 3, rt 2
  run_step({kAlu, "mflo_t1", 6, 6, 0});
  run_step({kStore, "sw_t1_0_a0", kAddr, 6});
  const Shadow s = shadow(kMemory, kAddr);
  EXPECT_EQ(s.current, 1);
  EXPECT_EQ(s.flags, 0x13) << "7.0 over the integer 6: a rounded half";
  EXPECT_EQ(s.x, 7 * 65536);
  // Divided by 2 it is 1.75 over the integer 1: exact.
  run_step({kMulDiv, "div_t0_t1", 1, 1, 3, 2});
  // t1 was the divisor although its shadow still described the 6 from the earlier MFLO. The divide
  // was told that rt is 2, so that shadow doesn't match and the plain 2 is used: 3.5 / 2 = 1.75,
  // not 3.5 / 7.0.
  run_step({kAlu, "mflo_t1", 1, 1, 0});
  run_step({kStore, "sw_t1_0_a0", kAddr, 1});
  const Shadow d = shadow(kMemory, kAddr);
  EXPECT_EQ(d.flags, 3);
  EXPECT_EQ(d.x, 65536 + 0xC000);
}

// ---- Round trips through the interpreter ---------------------------------------------
class PgxpInterpreterTest : public PgxpFixture {
 protected:
  static constexpr u32 kPc = 0x80100100;  // game RAM: loads complete at once
  // Puts the machine in the state the sequences expect: no pending load, base registers on the two
  // RAM words, and the same position in the GTE as an integer and as a shadow. Both registers 14
  // and 15 are set because SXYP mirrors SXY2 when read.
  void SetUp() override {
    m.boot();
    dirty_ram_ld_delay_discard(&m.ctx);
    dirty_ram_unsupported_clear();
    PgxpFixture::SetUp();
    m.ctx.r[a0] = kAddr;
    m.ctx.r[a1] = kPacket;
    // The GTE holds the projected word; its precise form is pushed beside it.
    m.ctx.gte_data[14] = m.ctx.gte_data[15] = kWord;
    pgxp_gte_push_sxy(kX, kY, kZ, kWord);
  }
  // Writes each word to guest RAM and executes it there, following the next address the
  // interpreter returns. Every call starts again at kPc, but registers and shadows carry over. A
  // failed assertion ends this helper, not the test that called it.
  void run(std::initializer_list<const char*> names) {
    u32 pc = kPc;
    for (const char* n : names) {
      const u32 w = word(n);
      psx_host_write_word(pc, w);
      u32 next = 0;
      ASSERT_EQ(exec_one_fetched(&m.ctx, pc, w, &next), 0u) << n;
      pc = next;
    }
  }
  // Asks for the vertex as the packet's reader would, with the word now in RAM and the integer
  // position 100, 50. The tests expect 2 when the precise position is used and 0 when it falls
  // back to those integers.
  int query(u32 address, int* x, int* y) {
    u16 z = 0;
    return pgxp_get_precise_vertex(address, psx_guest_read_word(address), 100, 50, x, y, &z);
  }
  GuestMachine m;
};

// The precision passes through four records: RAM at kAddr, t0, t1 and then the packet word. The
// integer word is checked first, since a wrong word would make the precision result meaningless.
TEST_F(PgxpInterpreterTest, SwcLwMoveSwCarriesThePushedPositionIntoThePacket) {
  run({"swc2_sxy2_0_a0", "lw_t0_0_a0", "move_t1_t0", "sw_t1_0_a1"});
  ASSERT_EQ(psx_guest_read_word(kPacket), kWord);
  int x = 0, y = 0;
  EXPECT_EQ(query(kPacket, &x, &y), 2);
  EXPECT_EQ(x, kX);
  EXPECT_EQ(y, kY);
}

// Each row first builds a precise packet word, then overwrites it with its last instruction. The
// byte store writes the same 0x64 back, so the word is unchanged and only the shadow can cause the
// fallback.
TEST_F(PgxpInterpreterTest, ByteStoreOrAStoreWithoutShadowFallsBackToTheIntegers) {
  const struct {
    const char* name;
    const char* last;
  } rows[] = {
      {"SB into the low byte (the same byte)", "sb_t0_0_a1"},
      {"SW of a register without shadow", "sw_t2_0_a1"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Clears what the previous row left in the packet and registers; the push must follow, as this
    // also drops the GTE's precision.
    pgxp_invalidate_all();
    pgxp_gte_push_sxy(kX, kY, kZ, kWord);
    // Set directly, so no hook gives t2 a shadow. Its low half is 101, yet the expected x is 100,
    // because the fallback returns the integers passed by query and not those in the word.
    m.ctx.r[t2] = (50u << 16) | 101u;
    run({"swc2_sxy2_0_a0", "lw_t0_0_a0", "move_t1_t0", "sw_t1_0_a1", r.last});
    // Starting at 1 shows that the fallback writes both outputs.
    int x = 1, y = 1;
    EXPECT_EQ(query(kPacket, &x, &y), 0);
    EXPECT_EQ(x, 100 << 16);
    EXPECT_EQ(y, 50 << 16);
  }
}

// LH brings 100.25 into t0, ADDU adds a plain 5 to make 105.25 over the integer 105, and SH stores
// it as the packet's low half.
TEST_F(PgxpInterpreterTest, CpuModeKeepsTheFractionThroughLhAdduSh) {
  pgxp_set_cpu_mode(1);
  m.ctx.r[t1] = 5;
  run({"swc2_sxy2_0_a0", "lh_t0_0_a0", "addu_t2_t0_t1", "sh_t2_0_a1"});
  EXPECT_EQ(m.ctx.r[t2], 105u);
  const Shadow s = shadow(kMemory, kPacket);
  EXPECT_EQ(s.current, 1);
  // Requires a usable x that has not left its integer. The y flag is left out of the mask because
  // SH doesn't write the high half.
  EXPECT_EQ(s.flags & 0x11, 0x1);
  EXPECT_EQ(s.x, kX + (5 << 16));
}

// The second SWC2 overwrites the first one's record at kAddr, so a plain SXY2 after MTC2 would
// make the query fall back. A result of 2 thus shows that the precision went through t0 and back
// into the FIFO.
TEST_F(PgxpInterpreterTest, MtcIntoSxypThenSwcOfSxy2CopiesThePrecision) {
  run({"swc2_sxy2_0_a0", "lw_t0_0_a0", "mtc2_t0_sxyp", "swc2_sxy2_0_a0"});
  int x = 0, y = 0;
  EXPECT_EQ(query(kAddr, &x, &y), 2);
  EXPECT_EQ(x, kX);
  EXPECT_EQ(y, kY);
  PGXPValue sxy1{};
  EXPECT_EQ(pgxp_test_get_gte_sxy(1, &sxy1), 1);
  EXPECT_EQ(sxy1.x, kX) << "the FIFO moved the pushed SXY2 down";
}

}  // namespace
