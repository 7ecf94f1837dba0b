// The one-instruction core: each opcode family as a table of instruction
// words (checked against the cross assembler), load delays in kernel RAM,
// address errors (also in delay slots), refusals and the fetch bounds.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/code_tracking.h"
#include "core/cpu_state.h"
#include "core/game_module.h"
#include "core/memory.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/interpreter.h"
#include "geometry/draw_distance_hooks.h"
#include "support/guest_machine.h"
#include "support/mips_assembler.h"

namespace {

enum : u32 { v0 = 2, v1 = 3, a0 = 4, a1 = 5, t0 = 8, t1 = 9, t2 = 10, ra = 31 };
constexpr u32 kGamePc = 0x80100100;    // game RAM: loads complete at once
constexpr u32 kKernelPc = 0x80001000;  // low kernel RAM: loads are delayed
constexpr u32 kData = 0x80120000;
constexpr u32 kDataWord = 0x8899AABB;

struct AsmWord {
  const char* as;
  u32 word;
};

class InterpCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m.boot();
    dirty_ram_ld_delay_discard(&m.ctx);
    dirty_ram_unsupported_clear();
    psx_host_write_word(kData, kDataWord);
  }
  void place(u32 pc, std::initializer_list<u32> words) {
    for (u32 w : words) {
      psx_host_write_word(pc, w);
      pc += 4;
    }
  }
  // Places the words at pc and executes the first of them.
  u32 exec(u32 pc, std::initializer_list<u32> words, u32* next = nullptr) {
    place(pc, words);
    u32 n = 0;
    const u32 result = exec_one_fetched(&m.ctx, pc, *words.begin(), &n);
    if (next) *next = n;
    return result;
  }
  // Executes every word in turn, as a straight line.
  void run_line(u32 pc, std::initializer_list<u32> words) {
    place(pc, words);
    for (u32 w : words) {
      u32 n = 0;
      ASSERT_EQ(exec_one_fetched(&m.ctx, pc, w, &n), 0u);
      pc = n;
    }
  }
  GuestMachine m;
};

// ---- ALU ----------------------------------------------------------------------
struct AluCase {
  AsmWord w;
  u32 a0, a1, v0;
};
const AluCase kAlu[] = {
    {{"addu $v0,$a0,$a1", 0x00851021}, 5, 7, 12},
    {{"add $v0,$a0,$a1", 0x00851020}, 0x7FFFFFFF, 1, 0x80000000},  // wraps, no exception
    {{"sub $v0,$a0,$a1", 0x00851022}, 0x80000000, 1, 0x7FFFFFFF},
    {{"subu $v0,$a0,$a1", 0x00851023}, 0, 1, 0xFFFFFFFF},
    {{"and $v0,$a0,$a1", 0x00851024}, 0xF0F0, 0xFF00, 0xF000},
    {{"or $v0,$a0,$a1", 0x00851025}, 0xF0F0, 0xFF00, 0xFFF0},
    {{"xor $v0,$a0,$a1", 0x00851026}, 0xF0F0, 0xFF00, 0x0FF0},
    {{"nor $v0,$a0,$a1", 0x00851027}, 0xF0F0, 0xFF00, 0xFFFF000F},
    {{"slt $v0,$a0,$a1", 0x0085102A}, 0xFFFFFFFF, 1, 1},
    {{"sltu $v0,$a0,$a1", 0x0085102B}, 0xFFFFFFFF, 1, 0},
    {{"sll $v0,$a1,4", 0x00051100}, 0, 0x80000001, 0x10},
    {{"srl $v0,$a1,4", 0x00051102}, 0, 0x80000000, 0x08000000},
    {{"sra $v0,$a1,4", 0x00051103}, 0, 0x80000000, 0xF8000000},
    {{"sllv $v0,$a1,$a0", 0x00851004}, 36, 1, 0x10},  // the amount is rs AND 31
    {{"srlv $v0,$a1,$a0", 0x00851006}, 31, 0x80000000, 1},
    {{"srav $v0,$a1,$a0", 0x00851007}, 31, 0x80000000, 0xFFFFFFFF},
    {{"addi $v0,$a0,-1", 0x2082FFFF}, 0x80000000, 0, 0x7FFFFFFF},  // wraps, no exception
    {{"addiu $v0,$a0,1", 0x24820001}, 0x7FFFFFFF, 0, 0x80000000},
    {{"slti $v0,$a0,-1", 0x2882FFFF}, 0xFFFFFFFE, 0, 1},
    {{"sltiu $v0,$a0,-1", 0x2C82FFFF}, 5, 0, 1},  // the sign-extended immediate compared unsigned
    // Above 0xFFFF: below the sign-extended 0xFFFFFFFF, not below a zero-extended 0xFFFF.
    {{"sltiu $v0,$a0,-1", 0x2C82FFFF}, 0x10000, 0, 1},
    {{"sltiu $v0,$a0,-1", 0x2C82FFFF}, 0xFFFFFFFE, 0, 1},  // the last value below
    {{"sltiu $v0,$a0,-1", 0x2C82FFFF}, 0xFFFFFFFF, 0, 0},  // equal: not below
    {{"sltiu $v0,$a0,-32768", 0x2C828000}, 0xFFFF7FFF, 0, 1},  // 0xFFFF8000, the most negative immediate
    {{"sltiu $v0,$a0,-32768", 0x2C828000}, 0xFFFF8000, 0, 0},
    {{"andi $v0,$a0,0xffff", 0x3082FFFF}, 0xFFFF1234, 0, 0x1234},
    {{"ori $v0,$a0,0x8000", 0x34828000}, 0x10000, 0, 0x18000},  // zero-extended
    {{"xori $v0,$a0,0xffff", 0x3882FFFF}, 0xFFFF0000, 0, 0xFFFFFFFF},
    {{"lui $v0,0x1234", 0x3C021234}, 0, 0, 0x12340000},
    {{"addu $zero,$a0,$a1", 0x00850021}, 1, 2, 0},  // r0 stays 0 (checked as v0 = untouched 0)
};

TEST_F(InterpCoreTest, AluResults) {
  for (const AluCase& c : kAlu) {
    SCOPED_TRACE(c.w.as);
    m.ctx.r[v0] = 0;
    m.ctx.r[a0] = c.a0;
    m.ctx.r[a1] = c.a1;
    u32 next = 0;
    EXPECT_EQ(exec(kGamePc, {c.w.word}, &next), 0u);
    EXPECT_EQ(next, kGamePc + 4);
    EXPECT_EQ(m.ctx.r[v0], c.v0);
    EXPECT_EQ(m.ctx.r[0], 0u);
  }
}

// ---- Multiply and divide ----------------------------------------------------------
struct MulDivCase {
  AsmWord w;
  u32 a0, a1, hi, lo;
};
const MulDivCase kMulDiv[] = {
    {{"mult $a0,$a1", 0x00850018}, 0xFFFFFFFF, 2, 0xFFFFFFFF, 0xFFFFFFFE},
    {{"multu $a0,$a1", 0x00850019}, 0xFFFFFFFF, 2, 1, 0xFFFFFFFE},
    {{"div $zero,$a0,$a1", 0x0085001A}, static_cast<u32>(-7), 2, static_cast<u32>(-1), static_cast<u32>(-3)},
    {{"div $zero,$a0,$a1", 0x0085001A}, static_cast<u32>(-5), 0, static_cast<u32>(-5), 1},
    {{"div $zero,$a0,$a1", 0x0085001A}, 5, 0, 5, 0xFFFFFFFF},
    {{"div $zero,$a0,$a1", 0x0085001A}, 0x80000000, 0xFFFFFFFF, 0, 0x80000000},
    {{"divu $zero,$a0,$a1", 0x0085001B}, 7, 2, 1, 3},
    {{"divu $zero,$a0,$a1", 0x0085001B}, 5, 0, 5, 0xFFFFFFFF},
};

TEST_F(InterpCoreTest, MultiplyAndDivideThenMoveFromHiLo) {
  const AsmWord mfhi = {"mfhi $v0", 0x00001010}, mflo = {"mflo $v1", 0x00001812};
  for (const MulDivCase& c : kMulDiv) {
    SCOPED_TRACE(::testing::Message() << c.w.as << " " << c.a0 << "," << c.a1);
    m.ctx.r[a0] = c.a0;
    m.ctx.r[a1] = c.a1;
    run_line(kGamePc, {c.w.word, mfhi.word, mflo.word});
    EXPECT_EQ(m.ctx.hi, c.hi);
    EXPECT_EQ(m.ctx.lo, c.lo);
    EXPECT_EQ(m.ctx.r[v0], c.hi);
    EXPECT_EQ(m.ctx.r[v1], c.lo);
  }
  m.ctx.r[a0] = 0x1234;
  run_line(kGamePc, {0x00800011 /* mthi $a0 */, 0x00800013 /* mtlo $a0 */});
  EXPECT_EQ(m.ctx.hi, 0x1234u);
  EXPECT_EQ(m.ctx.lo, 0x1234u);
}

// ---- Loads and stores --------------------------------------------------------------
struct MemCase {
  AsmWord w;
  u32 a1;      // rt before (loads) or the stored value
  u32 v0;      // expected rt of a load (loads target v0)
  u32 memory;  // expected word at kData afterwards
};
const MemCase kMem[] = {
    {{"lb $v0,1($a0)", 0x80820001}, 0, 0xFFFFFFAA, kDataWord},
    {{"lbu $v0,1($a0)", 0x90820001}, 0, 0xAA, kDataWord},
    {{"lh $v0,2($a0)", 0x84820002}, 0, 0xFFFF8899, kDataWord},
    {{"lhu $v0,2($a0)", 0x94820002}, 0, 0x8899, kDataWord},
    {{"lw $v0,0($a0)", 0x8C820000}, 0, kDataWord, kDataWord},
    {{"lwl $v0,0($a0)", 0x88820000}, 0x11223344, 0xBB223344, kDataWord},
    {{"lwl $v0,1($a0)", 0x88820001}, 0x11223344, 0xAABB3344, kDataWord},
    {{"lwl $v0,2($a0)", 0x88820002}, 0x11223344, 0x99AABB44, kDataWord},
    {{"lwl $v0,3($a0)", 0x88820003}, 0x11223344, 0x8899AABB, kDataWord},
    {{"lwr $v0,0($a0)", 0x98820000}, 0x11223344, 0x8899AABB, kDataWord},
    {{"lwr $v0,1($a0)", 0x98820001}, 0x11223344, 0x118899AA, kDataWord},
    {{"lwr $v0,2($a0)", 0x98820002}, 0x11223344, 0x11228899, kDataWord},
    {{"lwr $v0,3($a0)", 0x98820003}, 0x11223344, 0x11223388, kDataWord},
    {{"sb $a1,1($a0)", 0xA0850001}, 0x123456CC, 0, 0x8899CCBB},
    {{"sh $a1,2($a0)", 0xA4850002}, 0x1234DDEE, 0, 0xDDEEAABB},
    {{"sw $a1,0($a0)", 0xAC850000}, 0x11223344, 0, 0x11223344},
    {{"swl $a1,0($a0)", 0xA8850000}, 0x11223344, 0, 0x8899AA11},
    {{"swl $a1,1($a0)", 0xA8850001}, 0x11223344, 0, 0x88991122},
    {{"swl $a1,2($a0)", 0xA8850002}, 0x11223344, 0, 0x88112233},
    {{"swl $a1,3($a0)", 0xA8850003}, 0x11223344, 0, 0x11223344},
    {{"swr $a1,0($a0)", 0xB8850000}, 0x11223344, 0, 0x11223344},
    {{"swr $a1,1($a0)", 0xB8850001}, 0x11223344, 0, 0x223344BB},
    {{"swr $a1,2($a0)", 0xB8850002}, 0x11223344, 0, 0x3344AABB},
    {{"swr $a1,3($a0)", 0xB8850003}, 0x11223344, 0, 0x4499AABB},
};

TEST_F(InterpCoreTest, LoadsAndStoresAtEveryOffset) {
  for (const MemCase& c : kMem) {
    SCOPED_TRACE(c.w.as);
    psx_host_write_word(kData, kDataWord);
    m.ctx.r[a0] = kData;
    m.ctx.r[a1] = c.a1;
    m.ctx.r[v0] = c.a1;
    EXPECT_EQ(exec(kGamePc, {c.w.word}), 0u);
    if ((c.w.word >> 29) == 4) { EXPECT_EQ(m.ctx.r[v0], c.v0); }
    EXPECT_EQ(psx_guest_read_word(kData), c.memory);
  }
}

// ---- Address errors -----------------------------------------------------------------
struct AddressErrorCase {
  AsmWord w;
  u32 a0;
  u32 code;
  u32 bad_vaddr;
  bool bev;
};
const AddressErrorCase kAddressErrors[] = {
    {{"lw $v0,0($a0)", 0x8C820000}, kData + 2, 4, kData + 2, false},
    {{"lh $v0,0($a0)", 0x84820000}, kData + 1, 4, kData + 1, false},
    {{"lhu $v0,0($a0)", 0x94820000}, kData + 3, 4, kData + 3, true},
    {{"sw $a1,0($a0)", 0xAC850000}, kData + 1, 5, kData + 1, false},
    {{"sh $a1,0($a0)", 0xA4850000}, kData + 1, 5, kData + 1, false},
    {{"jr $a0", 0x00800008}, kData + 2, 4, kData + 2, false},
    {{"jalr $a0", 0x0080F809}, kData + 1, 4, kData + 1, false},
};

TEST_F(InterpCoreTest, MisalignedAccessesRaiseGuestAddressErrors) {
  const u32 slot = 0x24030007;  // addiu v1, zero, 7: must not run after a jump that faulted
  for (const AddressErrorCase& c : kAddressErrors) {
    SCOPED_TRACE(c.w.as);
    m.ctx.r[a0] = c.a0;
    m.ctx.r[v1] = 0;
    m.ctx.r[ra] = 0x1234;
    m.ctx.cop0[PSX_COP0_SR] = (c.bev ? 1u << 22 : 0) | 0x1;
    m.ctx.cop0[PSX_COP0_CAUSE] = 0x80000000u | (9u << 2);
    psx_host_write_word(kData, kDataWord);
    EXPECT_EQ(exec(kGamePc, {c.w.word, slot}), 1u);
    EXPECT_EQ(m.ctx.pc, c.bev ? 0xBFC00180u : 0x80000080u);
    EXPECT_EQ(m.ctx.cop0[PSX_COP0_EPC], kGamePc);
    EXPECT_EQ(m.ctx.cop0[PSX_COP0_CAUSE], c.code << 2) << "BD cleared, code set";
    EXPECT_EQ(m.ctx.cop0[8], c.bad_vaddr);
    EXPECT_EQ(m.ctx.cop0[PSX_COP0_SR] & 0x3F, 0x4u) << "interrupt enable pushed";
    EXPECT_EQ(m.ctx.r[v1], 0u);
    EXPECT_EQ(m.ctx.r[ra], 0x1234u) << "nothing linked";
    EXPECT_EQ(psx_guest_read_word(kData), kDataWord) << "nothing stored";
  }
}

// An exception in a delay slot: the vector stays, EPC names the branch and
// Cause.BD is set, as the console reports it.
TEST_F(InterpCoreTest, ExceptionInADelaySlotKeepsTheVectorAndSetsBD) {
  const AsmWord branch = {"beq $zero,$zero,.+16", 0x10000003};
  const AsmWord load = {"lw $v0,1($a0)", 0x8C820001};
  m.ctx.r[a0] = kData;
  m.ctx.cop0[PSX_COP0_SR] = 0x401;
  EXPECT_EQ(exec(kGamePc, {branch.word, load.word}), 1u);
  EXPECT_EQ(m.ctx.pc, 0x80000080u) << "the branch must not overwrite the vector";
  EXPECT_EQ(m.ctx.cop0[PSX_COP0_EPC], kGamePc);
  EXPECT_EQ(m.ctx.cop0[PSX_COP0_CAUSE], 0x80000000u | (4u << 2));
  EXPECT_EQ(m.ctx.cop0[8], kData + 1);
  EXPECT_EQ(m.ctx.cop0[PSX_COP0_SR] & 1, 0u) << "interrupts off inside the handler";
}

// ---- Branches and jumps ------------------------------------------------------------
struct BranchCase {
  AsmWord w;
  u32 a0, a1;
  bool taken;
  bool links;
};
const BranchCase kBranches[] = {
    {{"beq $a0,$a1,.+16", 0x10850003}, 3, 3, true, false},
    {{"beq $a0,$a1,.+16", 0x10850003}, 3, 4, false, false},
    {{"bne $a0,$a1,.+16", 0x14850003}, 3, 4, true, false},
    {{"bne $a0,$a1,.+16", 0x14850003}, 3, 3, false, false},
    {{"blez $a0,.+16", 0x18800003}, 0, 0, true, false},
    {{"blez $a0,.+16", 0x18800003}, 1, 0, false, false},
    {{"bgtz $a0,.+16", 0x1C800003}, 1, 0, true, false},
    {{"bgtz $a0,.+16", 0x1C800003}, 0, 0, false, false},
    {{"bltz $a0,.+16", 0x04800003}, 0xFFFFFFFF, 0, true, false},
    {{"bltz $a0,.+16", 0x04800003}, 0, 0, false, false},
    {{"bgez $a0,.+16", 0x04810003}, 0, 0, true, false},
    {{"bgez $a0,.+16", 0x04810003}, 0xFFFFFFFF, 0, false, false},
    {{"bltzal $a0,.+16", 0x04900003}, 0, 0, false, true},  // links even when not taken
    {{"bgezal $a0,.+16", 0x04910003}, 0, 0, true, true},
    {{"beq $zero,$zero,.", 0x1000FFFF}, 0, 0, true, false},
};

TEST_F(InterpCoreTest, BranchesRunTheirDelaySlotThenTransfer) {
  const u32 slot = 0x24030007;  // addiu v1, zero, 7
  for (const BranchCase& c : kBranches) {
    SCOPED_TRACE(::testing::Message() << c.w.as << " a0=" << c.a0 << " a1=" << c.a1);
    m.ctx.r[a0] = c.a0;
    m.ctx.r[a1] = c.a1;
    m.ctx.r[v1] = 0;
    m.ctx.r[ra] = 0;
    EXPECT_EQ(exec(kGamePc, {c.w.word, slot}), 1u);
    const u32 target = kGamePc + 4 + (static_cast<u32>(static_cast<s32>(static_cast<s16>(c.w.word))) << 2);
    EXPECT_EQ(m.ctx.pc, c.taken ? target : kGamePc + 8);
    EXPECT_EQ(m.ctx.r[v1], 7u) << "delay slot ran";
    EXPECT_EQ(m.ctx.r[ra], c.links ? kGamePc + 8 : 0u);
  }
  m.ctx.r[a0] = 0x80100400;
  EXPECT_EQ(exec(kGamePc, {0x00800008 /* jr $a0 */, slot}), 1u);
  EXPECT_EQ(m.ctx.pc, 0x80100400u);
  EXPECT_EQ(exec(kGamePc, {0x08040100 /* j 0x80100400 */, slot}), 1u);
  EXPECT_EQ(m.ctx.pc, 0x80100400u);
}

TEST_F(InterpCoreTest, ABranchInADelaySlotIsRefusedButTheOuterBranchCompletes) {
  u32 pc = 0, word = 0;
  const char* reason = nullptr;
  EXPECT_EQ(exec(kGamePc, {0x10000003, 0x10000005}), 1u);
  EXPECT_EQ(m.ctx.pc, kGamePc + 16);
  EXPECT_EQ(dirty_ram_unsupported_flag(), 1u);
  dirty_ram_unsupported_last(&pc, &word, &reason);
  EXPECT_EQ(pc, kGamePc + 4);
  EXPECT_EQ(word, 0x10000005u);
  EXPECT_STREQ(reason, "control-transfer in delay slot");
}

// ---- Refusals and no-ops -------------------------------------------------------------
struct RefusalCase {
  AsmWord w;
  const char* reason;  // null: not refused, continues at pc + 4
};
const RefusalCase kRefusals[] = {
    {{"mfc1 $v0,$f0", 0x44020000}, "primary opcode"},
    {{"lwc1 $f0,0($a0)", 0xC4800000}, "primary opcode"},
    {{nullptr, 0x04820001}, "REGIMM rt"},  // bltzl: not an R3000 instruction
    {{"bc0f .+8", 0x41000001}, "COP0 op"},
    {{"bc2f .+8", 0x49000001}, "COP2 op"},
    {{nullptr, 0x00851001}, nullptr},  // SPECIAL function 1: nothing happens
};

TEST_F(InterpCoreTest, RefusedInstructionsNameTheirReason) {
  for (const RefusalCase& c : kRefusals) {
    SCOPED_TRACE(c.w.word);
    dirty_ram_unsupported_clear();
    const u64 aborts = g_dirty_ram_aborts;
    m.ctx.r[v0] = 0x55;
    u32 next = 0;
    const u32 result = exec(kGamePc, {c.w.word}, &next);
    const char* reason = nullptr;
    dirty_ram_unsupported_last(nullptr, nullptr, &reason);
    if (c.reason) {
      EXPECT_EQ(result, 1u);
      EXPECT_EQ(dirty_ram_unsupported_flag(), 1u);
      EXPECT_STREQ(reason, c.reason);
      EXPECT_EQ(g_dirty_ram_aborts - aborts, 1u);
    } else {
      EXPECT_EQ(result, 0u);
      EXPECT_EQ(next, kGamePc + 4);
      EXPECT_EQ(dirty_ram_unsupported_flag(), 0u);
    }
    EXPECT_EQ(m.ctx.r[v0], 0x55u);
  }
}

TEST_F(InterpCoreTest, DecodableWords) {
  const struct {
    u32 word;
    u32 decodable;
  } cases[] = {
      {0x00000000, 1},  // sll $zero,$zero,0
      {0xFFFFFFFF, 0}, {0xFFFFFFFD, 0},
      {0x00851001, 0},  // SPECIAL function 1
      {0x0085102B, 1},  // sltu
      {0x0085002C, 0},  // SPECIAL function 44
      {0x04810003, 1},  // bgez
      {0x04820001, 0},  // REGIMM rt 2
      {0x04910003, 1},  // bgezal
      {0x44020000, 0},  // COP1
      {0x4A000001, 1},  // COP2 command
      {0xC8800000, 1},  // lwc2 (50)
      {0xE8800000, 1},  // swc2 (58), the last opcode accepted
      {0xEC800000, 0},  // 59, the first refused above 58
      {0xE4800000, 0},  // 57
  };
  for (const auto& c : cases) EXPECT_EQ(dirty_ram_word_looks_decodable(c.word), c.decodable) << std::hex << c.word;
}

// ---- COP0 ---------------------------------------------------------------------------
TEST_F(InterpCoreTest, Cop0MovesAndRfe) {
  m.ctx.cop0[PSX_COP0_SR] = 0;
  m.ctx.cop0[PSX_COP0_CAUSE] = 0x7C;
  m.ctx.r[a0] = 0xFFFFFFFF;
  run_line(kGamePc, {0x40846800 /* mtc0 $a0,$13 */});
  EXPECT_EQ(m.ctx.cop0[PSX_COP0_CAUSE], 0x37Cu) << "only bits 8-9 of Cause are written";
  m.ctx.cop0[PSX_COP0_SR] = 0x34;
  run_line(kGamePc, {0x42000010 /* rfe */, 0x40026000 /* mfc0 $v0,$12 */});
  EXPECT_EQ(m.ctx.cop0[PSX_COP0_SR], 0x3Du) << "bits 4-5 kept";
  EXPECT_EQ(m.ctx.r[v0], 0x3Du);
  m.ctx.r[a0] = 0x12345678;
  run_line(kGamePc, {0x40847000 /* mtc0 $a0,$14 */});
  EXPECT_EQ(m.ctx.cop0[PSX_COP0_EPC], 0x12345678u);
}

// ---- Load delay -----------------------------------------------------------------------
TEST_F(InterpCoreTest, LoadsInKernelRamAreSeenOneInstructionLate) {
  const AsmWord lw = {"lw $t0,0($a0)", 0x8C880000};
  const AsmWord copy1 = {"addu $t1,$t0,$zero", 0x01004821};
  const AsmWord copy2 = {"addu $t2,$t0,$zero", 0x01005021};
  struct Case {
    const char* name;
    u32 pc;
    u32 t1;
  } cases[] = {{"kernel RAM", kKernelPc, 0x1111}, {"game RAM", kGamePc, kDataWord}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m.ctx.r[a0] = kData;
    m.ctx.r[t0] = 0x1111;
    run_line(c.pc, {lw.word, copy1.word, copy2.word});
    EXPECT_EQ(m.ctx.r[t1], c.t1);
    EXPECT_EQ(m.ctx.r[t2], kDataWord);
  }
}

TEST_F(InterpCoreTest, LwlInTheLoadDelaySlotMergesIntoTheLoadedValue) {
  const AsmWord lw = {"lw $t0,4($a0)", 0x8C880004};
  const AsmWord lwl = {"lwl $t0,1($a0)", 0x88880001};
  psx_host_write_word(kData + 4, 0x11223344);
  m.ctx.r[a0] = kData;
  m.ctx.r[t0] = 0xDEADBEEF;
  run_line(kKernelPc, {lw.word, lwl.word, 0, 0});  // the merged value is itself one instruction late
  EXPECT_EQ(m.ctx.r[t0], 0xAABB3344u);
}

// The instruction in a load's delay slot reads the old value; when it also
// writes the loading register, its write is the later one and stays.
struct LoadSlotCase {
  AsmWord slot;
  u32 t0;  // after the slot and one more instruction
  u32 t1;
};
const LoadSlotCase kLoadSlots[] = {
    {{"addiu $t0,$zero,5", 0x24080005}, 5, 0},
    {{"addu $t0,$t0,$t0", 0x01084021}, 0x2222, 0},  // reads the old 0x1111
    {{"lui $t0,0x1234", 0x3C081234}, 0x12340000, 0},
    {{"mfhi $t0", 0x00004010}, 0x77, 0},
    {{"lw $t0,4($a0)", 0x8C880004}, 0x55667788, 0},     // the newer load, itself one instruction late
    {{"addiu $t1,$zero,5", 0x24090005}, kDataWord, 5},  // another register: the load lands
    {{"sw $t0,8($a0)", 0xAC880008}, kDataWord, 0},      // a store writes no register
};
const AsmWord kLoadRa = {"lw $ra,0($a0)", 0x8C9F0000};
const AsmWord kLinkNotTaken = {"bltzal $zero,.+16", 0x04100003};

TEST_F(InterpCoreTest, ADelaySlotWriteOfTheLoadingRegisterWins) {
  const AsmWord lw = {"lw $t0,0($a0)", 0x8C880000};
  psx_host_write_word(kData + 4, 0x55667788);
  for (const LoadSlotCase& c : kLoadSlots) {
    SCOPED_TRACE(c.slot.as);
    dirty_ram_ld_delay_discard(&m.ctx);
    m.ctx.r[a0] = kData;
    m.ctx.r[t0] = 0x1111;
    m.ctx.r[t1] = 0;
    m.ctx.hi = 0x77;
    run_line(kKernelPc, {lw.word, c.slot.word, 0, 0});
    EXPECT_EQ(m.ctx.r[t0], c.t0);
    EXPECT_EQ(m.ctx.r[t1], c.t1);
  }
  // A linking branch in the slot: its link is written after the load, and
  // the branch's own slot (where a pending load would land) must not undo it.
  dirty_ram_ld_delay_discard(&m.ctx);
  m.ctx.r[a0] = kData;
  m.ctx.r[ra] = 0;
  place(kKernelPc, {kLoadRa.word, kLinkNotTaken.word, 0, 0});
  u32 next = 0;
  ASSERT_EQ(exec_one_fetched(&m.ctx, kKernelPc, kLoadRa.word, &next), 0u);
  EXPECT_EQ(exec_one_fetched(&m.ctx, next, kLinkNotTaken.word, &next), 1u);
  EXPECT_EQ(m.ctx.pc, kKernelPc + 12) << "not taken";
  dirty_ram_ld_delay_flush(m.ctx.r);
  EXPECT_EQ(m.ctx.r[ra], kKernelPc + 12);
}

TEST_F(InterpCoreTest, PendingLoadIsFlushedSavedAndDiscarded) {
  m.ctx.r[a0] = kData;
  m.ctx.r[t0] = 1;
  run_line(kKernelPc, {0x8C880000 /* lw $t0,0($a0) */});
  EXPECT_EQ(m.ctx.r[t0], 1u);
  DirtyLoadDelay d{};
  dirty_ram_ld_delay_save(&d);
  EXPECT_EQ(d.reg, t0);
  EXPECT_EQ(d.value, kDataWord);
  EXPECT_EQ(d.pending, 1u);
  dirty_ram_ld_delay_flush(m.ctx.r);
  EXPECT_EQ(m.ctx.r[t0], kDataWord);
  dirty_ram_ld_delay_restore(&d);
  dirty_ram_ld_delay_discard(&m.ctx);
  m.ctx.r[t0] = 1;
  dirty_ram_ld_delay_flush(m.ctx.r);
  EXPECT_EQ(m.ctx.r[t0], 1u) << "a discarded load never lands";
}

// ---- Fetch bounds ------------------------------------------------------------------------
TEST_F(InterpCoreTest, FetchesStayInsideGuestRam) {
  const struct {
    u32 address;
    u32 ok;
  } cases[] = {
      {0x80000000, 1}, {0x807FFFFC, 1},  // last word of the 8 MiB window (mirrored)
      {0x80800000, 0},                    // first word past it
      {0x1F800000, 0}, {0x9F800000, 0},  // scratchpad
      {0xBFC00000, 0},                    // BIOS ROM
      {0xFFFE0130, 0},
  };
  for (const auto& c : cases) {
    u32 word = 0;
    EXPECT_EQ(dirty_ram_fetch_word(c.address, &word), c.ok) << std::hex << c.address;
  }
  // A branch whose delay slot lies outside RAM is refused, not read past RAM.
  dirty_ram_unsupported_clear();
  EXPECT_EQ(exec_delay_slot(&m.ctx, 0x9F800000), 0u);
  const char* reason = nullptr;
  dirty_ram_unsupported_last(nullptr, nullptr, &reason);
  EXPECT_EQ(dirty_ram_unsupported_flag(), 1u);
  EXPECT_STREQ(reason, "fetch outside RAM");
}

TEST_F(InterpCoreTest, ExecutedCodeBitmapsMarkEachWord) {
  const u32 pc = 0x80104008;
  const u32 phys = pc & 0x1FFFFFFF;
  g_dirty_ram_exec_pc_bitmap[phys >> 7] = 0;
  g_dirty_ram_exec_page_bitmap[phys >> 17] = 0;
  run_line(pc, {0});
  EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[phys >> 7], 1u << ((pc >> 2) & 31));
  EXPECT_EQ(g_dirty_ram_exec_page_bitmap[phys >> 17], 1u << ((pc >> 12) & 31));
}

// The bus drops a page's executed-code marks on a store into it; after a
// boot (no page marked) the first interpreted word must make it look again.
TEST_F(InterpCoreTest, AGuestStoreIntoExecutedCodeDropsItsMarks) {
  const u32 pc = 0x80104008;
  const u32 phys = pc & 0x1FFFFFFF;
  const u32 page_bit = 1u << ((pc >> 12) & 31);
  dirty_ram_reset_for_boot();
  run_line(pc, {0});
  ASSERT_EQ(g_dirty_ram_exec_page_bitmap[phys >> 17], page_bit);
  psx_write_word(0x80105000, 1);  // the next page: the marks stay
  EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[phys >> 7], 1u << ((pc >> 2) & 31));
  psx_write_word(0x80104FFC, 1);  // the same page
  EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[phys >> 7], 0u);
  EXPECT_EQ(g_dirty_ram_exec_page_bitmap[phys >> 17], 0u);
}

// ---- Draw-distance clamp ------------------------------------------------------------------
// The game's text for the clamp: the page of kGamePc only.
u32 clamp_text(u32 address) { return (address & 0x1FFFF000u) == (kGamePc & 0x1FFFF000u); }
u32 clamp_zero(u32) { return 0; }
u32 clamp_dispatch(CPUState*, u32) { return 0; }
const AsmWord kClampAddiu = {"addiu $v0,$a0,1", 0x24820001};

TEST_F(InterpCoreTest, TheClampCapsTheRegisterBeforeTheInstructionReadsIt) {
  const PsxGameModuleEntries e = {clamp_dispatch, clamp_text, clamp_zero, clamp_zero, clamp_zero};
  ASSERT_EQ(psx_game_module_bind(&e), 1);
  const u32 outside = kGamePc + 0x1000;
  const PsxDrawDistanceClamp sites[] = {{kGamePc, kClampAddiu.word, a0, 100}, {outside, kClampAddiu.word, a0, 100}};
  ASSERT_EQ(psx_draw_distance_set_clamp_sites(sites, 2), 2);
  ASSERT_EQ(psx_mod_set_draw_distance_clamp(1), 1);
  ASSERT_EQ(g_psx_draw_distance_clamp_live, 1);
  const struct {
    u32 pc, a0, v0;
  } rows[] = {
      {kGamePc, 4000, 101},                  // clamped to 100, then 100 + 1
      {kGamePc, static_cast<u32>(-5), static_cast<u32>(-4)},  // below the maximum: untouched
      {kGamePc, 100, 101},                   // the maximum itself
      {outside, 4000, 4001},                 // a site outside the game text
  };
  for (const auto& r : rows) {
    m.ctx.r[a0] = r.a0;
    EXPECT_EQ(exec(r.pc, {kClampAddiu.word}), 0u);
    EXPECT_EQ(m.ctx.r[v0], r.v0) << std::hex << r.pc << " " << r.a0;
    EXPECT_EQ(m.ctx.r[0], 0u);
  }
  // Switched off, the same site leaves the register alone.
  psx_mod_set_draw_distance_clamp(0);
  m.ctx.r[a0] = 4000;
  EXPECT_EQ(exec(kGamePc, {kClampAddiu.word}), 0u);
  EXPECT_EQ(m.ctx.r[v0], 4001u);
  psx_draw_distance_set_clamp_sites(nullptr, 0);
  psx_game_module_bind(nullptr);
}

// ---- The words above are what the assembler writes -------------------------------------------
TEST(InterpCoreWords, TableWordsMatchTheCrossAssembler) {
  std::vector<AsmWord> rows;
  for (const AluCase& c : kAlu) rows.push_back(c.w);
  for (const MulDivCase& c : kMulDiv) rows.push_back(c.w);
  for (const MemCase& c : kMem) rows.push_back(c.w);
  for (const AddressErrorCase& c : kAddressErrors) rows.push_back(c.w);
  for (const BranchCase& c : kBranches) rows.push_back(c.w);
  rows.push_back({"mfhi $v0", 0x00001010});
  rows.push_back({"mflo $v1", 0x00001812});
  rows.push_back({"mthi $a0", 0x00800011});
  rows.push_back({"mtlo $a0", 0x00800013});
  rows.push_back({"mtc0 $a0,$13", 0x40846800});
  rows.push_back({"mfc0 $v0,$12", 0x40026000});
  rows.push_back({"rfe", 0x42000010});
  rows.push_back({"lw $t0,0($a0)", 0x8C880000});
  rows.push_back({"lwl $t0,1($a0)", 0x88880001});
  rows.push_back({"addu $t1,$t0,$zero", 0x01004821});
  rows.push_back(kClampAddiu);
  for (const LoadSlotCase& c : kLoadSlots) rows.push_back(c.slot);
  rows.push_back(kLoadRa);
  rows.push_back(kLinkNotTaken);
  for (const RefusalCase& c : kRefusals) {
    if (c.w.as) rows.push_back(c.w);
  }
  rows.push_back({"lwc2 $0,0($a0)", 0xC8800000});
  rows.push_back({"swc2 $0,0($a0)", 0xE8800000});
  std::vector<std::string> lines;
  for (const AsmWord& r : rows) lines.push_back(r.as);
  std::string error;
  const std::vector<uint32_t> words = mips_as::assemble(lines, error);
  // The section is padded to 16 bytes.
  ASSERT_GE(words.size(), rows.size()) << error;
  EXPECT_LT(words.size() - rows.size(), 4u);
  for (size_t i = 0; i < rows.size() && i < words.size(); ++i) EXPECT_EQ(words[i], rows[i].word) << rows[i].as;
}

}  // namespace
