// Code that changes after it ran, and runs that cross pages: what the
// interpreter keeps from decoding a word holds only while that word is still
// the one in RAM, whoever rewrote it, and a straight run of instructions
// still ends where the run loop must decide.
#include "dyncode/interp_fixture.h"

#include "core/bus.h"
#include "core/dma.h"
#include "host/overlay_region_bounds.h"

namespace {

using namespace interp_test;
using namespace mips;

constexpr u32 kTarget = kCode;          // addu t2, t0, t1; jr ra; nop
constexpr u32 kWriter = kCode + 0x200;  // sw t3, 0(t4); jr ra; nop
constexpr u32 kSrIsolateCache = 1u << 16;
constexpr u8 kBusy = 3;  // load-delay cycles left in every scoreboard slot before a run

class RewrittenCodeTest : public InterpFixture {
 protected:
  // Runs the target with every scoreboard slot holding cycles: the slots of
  // the registers the instruction names are cleared by its step.
  void run_target() {
    for (u8& s : m.ctx.load_scoreboard) s = kBusy;
    m.ctx.scoreboard_index = 0;
    m.ctx.pending_load_reg = PSX_LOAD_REG_NONE;
    m.ctx.pending_load_latency = 0;
    m.ctx.r[ra] = kRet;
    ASSERT_EQ(dirty_ram_dispatch(&m.ctx, kTarget, 0), 1u);
    ASSERT_EQ(m.ctx.pc, kRet);
  }
  // A guest store of value to address, made by interpreted code.
  void guest_store(u32 address, u32 value) {
    m.ctx.r[t3] = value;
    m.ctx.r[t4] = address;
    m.ctx.r[ra] = kRet;
    ASSERT_EQ(dirty_ram_dispatch(&m.ctx, kWriter, 0), 1u);
  }
  // The ways code gets rewritten.
  enum class By { HostWrite, GuestStore, Dma, IsolatedStore };
  void rewrite(By by, u32 word) {
    switch (by) {
      case By::HostWrite:
        psx_host_write_word(kTarget, word);
        break;
      case By::GuestStore:
        guest_store(kTarget, word);
        break;
      case By::Dma:  // a one-entry ordering-table clear on channel 6
        dma_init();
        psx_write_word(DMA_REG_DPCR, psx_read_word(DMA_REG_DPCR) | (1u << 27));
        psx_write_word(DMA_REG_BASE + 6 * 16, kTarget & 0x1FFFFF);
        psx_write_word(DMA_REG_BASE + 6 * 16 + 4, 1);
        psx_write_word(DMA_REG_BASE + 6 * 16 + 8, DMA_CHCR_BUSY | DMA_CHCR_TRIGGER | DMA_CHCR_STEP_BACK);
        break;
      case By::IsolatedStore:
        m.ctx.cop0[PSX_COP0_SR] |= kSrIsolateCache;
        guest_store(kTarget, word);
        m.ctx.cop0[PSX_COP0_SR] &= ~kSrIsolateCache;
        break;
    }
  }
  u8 slot(u32 reg) const { return m.ctx.load_scoreboard[reg]; }
  static constexpr u32 t4 = 12;
};

TEST_F(RewrittenCodeTest, ARewrittenWordRunsAsTheNewWordWhoeverWroteIt) {
  const u32 old_word = addu(t2, t0, t1);
  const u32 new_word = addu(s2, s0, s1);
  const u32 otc_end = 0x00FFFFFF;  // what a one-entry ordering-table clear writes; names no register
  struct Case {
    const char* name;
    By by;
    u32 word_after;  // in RAM, and so what runs
  } cases[] = {
      {"a host write", By::HostWrite, new_word},
      {"a guest store", By::GuestStore, new_word},
      {"a DMA transfer", By::Dma, otc_end},
      {"a store while the cache is isolated", By::IsolatedStore, old_word},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    code(kTarget, {old_word, jr(ra), nop()});
    code(kWriter, {sw(t3, t4, 0), jr(ra), nop()});
    m.ctx.r[t0] = 1;
    m.ctx.r[t1] = 2;
    m.ctx.r[s0] = 10;
    m.ctx.r[s1] = 20;
    m.ctx.r[t2] = m.ctx.r[s2] = 0;
    run_target();
    EXPECT_EQ(m.ctx.r[t2], 3u);
    EXPECT_EQ(slot(t0) | slot(t1) | slot(t2), 0) << "the old word's registers";

    rewrite(c.by, new_word);
    ASSERT_EQ(psx_read_word(kTarget), c.word_after);
    m.ctx.r[t2] = m.ctx.r[s2] = 0;
    run_target();
    const bool old_runs = c.word_after == old_word;
    const bool new_runs = c.word_after == new_word;
    EXPECT_EQ(m.ctx.r[t2], old_runs ? 3u : 0u);
    EXPECT_EQ(m.ctx.r[s2], new_runs ? 30u : 0u);
    for (u32 reg : {t0, t1, t2}) EXPECT_EQ(slot(reg), old_runs ? 0 : kBusy) << "r" << reg;
    for (u32 reg : {s0, s1, s2}) EXPECT_EQ(slot(reg), new_runs ? 0 : kBusy) << "r" << reg;
  }
}

TEST_F(RewrittenCodeTest, AStraightRunEndsAtACleanPageAndGoesOnIntoLoadedCode) {
  // Pages below the overlay floor hold clean game text unless code was loaded there.
  const u32 saved_text_lo = g_text_image_lo;
  g_text_image_lo = 0x10000;
  const u32 floor = 0x80000000 | (g_overlay_region_floor & ~0xFFFu);
  struct Case {
    const char* name;
    u32 page;  // the run starts on the last two words of the page before
    bool page_is_code;
  } cases[] = {
      {"next page clean: the run ends at its first word", floor - 0x1000, false},
      {"next page loaded code: the run goes on", floor - 0x3000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    code(c.page - 8, {addiu(v0, zero, 1), addiu(v1, zero, 2)});
    const u32 rest[] = {addiu(a0, zero, 3), jr(ra), nop()};
    for (u32 i = 0; i < 3; ++i) psx_host_write_word(c.page + 4 * i, rest[i]);
    if (c.page_is_code) dirty_ram_mark_executable_range(c.page & 0x1FFFFFFF, sizeof rest);
    ASSERT_EQ(dirty_ram_is_dirty(c.page), c.page_is_code ? 1 : 0);
    m.ctx.r[a0] = 0;
    m.ctx.r[ra] = kRet;
    EXPECT_EQ(dirty_ram_dispatch(&m.ctx, c.page - 8, 0), 1u);
    EXPECT_EQ(m.ctx.r[v1], 2u);
    EXPECT_EQ(m.ctx.pc, c.page_is_code ? kRet : c.page);
    EXPECT_EQ(m.ctx.r[a0], c.page_is_code ? 3u : 0u);
  }
  g_text_image_lo = saved_text_lo;
}

}  // namespace
