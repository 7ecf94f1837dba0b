// Texture banks: the definition's bounds and its never-changing rows, the
// byte budget to its last byte, the resolver with its re-entry guard, and
// the renderer's batching question.
#include <gtest/gtest.h>

#include <vector>

#include "mods/mod_services.h"
#include "mods/mod_texture_bank_hooks.h"

namespace {

// Exercises the texture bank store through the calls a mod makes and the lookup that reads banks
// back. A definition is first pushed to its size and id limits, then repeated, then repeated in
// bulk until memory runs out. After that a resolver callback fills a bank in the middle of a
// lookup, and a table of inputs settles when a draw may be batched. Banks, resolver and batching
// switch outlive a single test, so the fixture resets them both before and after.
class TextureBanksTest : public ::testing::Test {
 protected:
  void SetUp() override { mod_texture_banks_reset_for_tests(); }
  void TearDown() override { mod_texture_banks_reset_for_tests(); }
};

// Wraps modulo 65536 through the cast; pattern(8, 10) yields 10, 17, 24 and so on up to 59.
std::vector<u16> pattern(u32 count, u16 seed) {
  std::vector<u16> px(count);
  for (u32 i = 0; i < count; ++i) px[i] = static_cast<u16>(seed + i * 7);
  return px;
}

TEST_F(TextureBanksTest, DefinitionBounds) {
  // Larger than the biggest size in the table, so even a wrongly accepted case would read inside
  // the buffer.
  const std::vector<u16> px = pattern(1024 * 513, 1);
  struct Case {
    const char* name;
    u32 id, width, height;
    const u16* pixels;
    int result;
  } cases[] = {
      {"id 0", 0, 1, 1, px.data(), 0},
      {"id 1", 1, 1, 1, px.data(), 1},
      {"id 65535", 65535, 1, 1, px.data(), 1},
      {"id 65536", 65536, 1, 1, px.data(), 0},
      {"id 0xFFFFFFFF", 0xFFFFFFFFu, 1, 1, px.data(), 0},
      {"width 0", 2, 0, 1, px.data(), 0},
      {"width 1024", 3, 1024, 1, px.data(), 1},
      {"width 1025", 4, 1025, 1, px.data(), 0},
      {"height 0", 6, 1, 0, px.data(), 0},
      {"height 512", 7, 1, 512, px.data(), 1},
      {"height 513", 8, 1, 513, px.data(), 0},
      {"null pixels", 9, 1, 1, nullptr, 0},
  };
  // The cases share one set of banks, so the ids in the table are all different; a repeated id
  // would test redefinition instead of bounds.
  for (const Case& c : cases) {
    EXPECT_EQ(psx_mod_define_texture_bank(c.id, c.width, c.height, c.pixels), c.result) << c.name;
  }
  // Starting at -1 makes the later zeros meaningful: a lookup of an empty row with a valid id
  // writes 0 to both sizes.
  int w = -1, h = -1;
  EXPECT_NE(mod_texture_bank_pixels(65535, &w, &h), nullptr);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(mod_texture_bank_pixels(4, &w, &h), nullptr) << "a refused definition leaves the row empty";
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
}

TEST_F(TextureBanksTest, ADefinedBankNeverChanges) {
  const std::vector<u16> first = pattern(4 * 2, 10);
  std::vector<u16> differing = first;
  // Only the last pixel changes, from 59 to 58, so a comparison that stops early would miss it.
  differing.back() ^= 1;
  ASSERT_EQ(psx_mod_define_texture_bank(5, 4, 2, first.data()), 1);
  // The temporary vector lives until the call returns and has another address, so acceptance must
  // rest on equal contents, not on an equal pointer.
  EXPECT_EQ(psx_mod_define_texture_bank(5, 4, 2, std::vector<u16>(first).data()), 1) << "alike: accepted again";
  EXPECT_EQ(psx_mod_define_texture_bank(5, 4, 2, differing.data()), 0) << "different pixels";
  // 2x4 covers the same 8 pixels as 4x2, which leaves the dimensions as the sole difference.
  EXPECT_EQ(psx_mod_define_texture_bank(5, 2, 4, first.data()), 0) << "another size";
  int w = 0, h = 0;
  const u16* px = mod_texture_bank_pixels(5, &w, &h);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(std::vector<u16>(px, px + 8), first) << "the first definition stays";
  EXPECT_NE(px, first.data()) << "the bank holds its own copy";
}

TEST_F(TextureBanksTest, BudgetIsSpentToItsLastByte) {
  const std::vector<u16> full = pattern(1024 * 512, 3);  // 1 MiB
  u32 id = 1;
  for (; id <= 255; ++id) ASSERT_EQ(psx_mod_define_texture_bank(id, 1024, 512, full.data()), 1) << id;
  // 1024 * 511 * 2 is 1046528 bytes, 2048 short of a full MiB, on top of the 255 MiB already
  // spent. The increment leaves id at 257, still undefined.
  ASSERT_EQ(psx_mod_define_texture_bank(id++, 1024, 511, full.data()), 1);  // 2048 bytes left
  // Asks for 4096 bytes. The refusal must neither charge the budget nor occupy row 257, because
  // the next call uses both.
  EXPECT_EQ(psx_mod_define_texture_bank(id, 1024, 2, full.data()), 0) << "2048 bytes over";
  EXPECT_EQ(psx_mod_define_texture_bank(id, 1024, 1, full.data()), 1) << "the last 2048 bytes";
  EXPECT_EQ(psx_mod_define_texture_bank(id + 1, 1, 1, full.data()), 0) << "nothing left";
  EXPECT_EQ(psx_mod_define_texture_bank(1, 1024, 512, full.data()), 1) << "an alike redefinition costs nothing";
}

// The resolver signature carries no context argument, so the callbacks report through file-level
// variables; the count has to be zeroed before use.
int s_resolver_calls = 0;
// A non-null marker that is never dereferenced; finding null here later proves that the inner
// lookup ran and returned null.
const u16* s_inner_lookup = reinterpret_cast<const u16*>(1);

void defining_resolver(u32 bank, int* width, int* height) {
  ++s_resolver_calls;
  EXPECT_NE(width, nullptr);
  EXPECT_NE(height, nullptr);
  // Asking for the bank again from inside does not call back in.
  int w = 0, h = 0;
  s_inner_lookup = mod_texture_bank_pixels(static_cast<int>(bank), &w, &h);
  // This buffer dies when the resolver returns, so the pointer handed out by the outer lookup
  // relies on the bank's own copy.
  const std::vector<u16> px = pattern(2 * 3, static_cast<u16>(bank));
  // The resolver writes nothing through width and height, so the 2 and 3 seen by the outer caller
  // come from this definition.
  psx_mod_define_texture_bank(bank, 2, 3, px.data());
}

void idle_resolver(u32, int*, int*) { ++s_resolver_calls; }

TEST_F(TextureBanksTest, ResolverDefinesTheBankAtTheFirstLookupOnly) {
  s_resolver_calls = 0;
  psx_mod_set_texture_bank_resolver(defining_resolver);
  int w = 0, h = 0;
  const u16* px = mod_texture_bank_pixels(77, &w, &h);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(s_resolver_calls, 1) << "never re-entered";
  EXPECT_EQ(s_inner_lookup, nullptr) << "the inner lookup found the bank still undefined";
  EXPECT_EQ(mod_texture_bank_pixels(77, &w, &h), px);
  EXPECT_EQ(s_resolver_calls, 1) << "a defined bank needs no resolver";

  // A resolver that defines nothing is asked at every lookup.
  psx_mod_set_texture_bank_resolver(idle_resolver);
  EXPECT_EQ(mod_texture_bank_pixels(78, &w, &h), nullptr);
  EXPECT_EQ(mod_texture_bank_pixels(78, &w, &h), nullptr);
  // One call from the defining resolver plus two from the idle one.
  EXPECT_EQ(s_resolver_calls, 3);
  // Refused lookups never reach it and leave the outputs alone.
  struct Case {
    const char* name;
    int id;
    bool width, height;
  } refused[] = {{"bank 0", 0, true, true},          {"null width", 78, false, true},
                 {"null height", 78, true, false},   {"id 65536", 65536, true, true},
                 {"negative id", -1, true, true}};
  for (const Case& c : refused) {
    // Values no lookup here would produce, so an untouched output differs visibly from the zeros
    // written for an empty bank.
    int rw = 123, rh = 456;
    EXPECT_EQ(mod_texture_bank_pixels(c.id, c.width ? &rw : nullptr, c.height ? &rh : nullptr), nullptr) << c.name;
    EXPECT_EQ(rw, 123) << c.name;
    EXPECT_EQ(rh, 456) << c.name;
  }
  EXPECT_EQ(s_resolver_calls, 3);
  // A new session forgets the resolver.
  mod_texture_banks_reset_session();
  // Bank 78 did reach the idle resolver before the reset, so an unchanged count shows that the
  // resolver is gone.
  EXPECT_EQ(mod_texture_bank_pixels(78, &w, &h), nullptr);
  EXPECT_EQ(s_resolver_calls, 3);
}

// Modes 0, 1 and 3 pass while 2, 4 and -1 fail. No bank is defined in this test, so a nonzero bank
// number is enough for the answer.
TEST_F(TextureBanksTest, BatchingNeedsTheSwitchABankNoMaskAndAPlainMode) {
  struct Case {
    int batching, bank, mask, mode, result;
  } cases[] = {
      {1, 1, 0, 0, 1}, {1, 1, 0, 1, 1}, {1, 1, 0, 3, 1}, {1, 1, 0, 2, 0}, {1, 1, 0, 4, 0}, {1, 1, 0, -1, 0},
      {1, 0, 0, 0, 0}, {1, 1, 1, 0, 0}, {0, 1, 0, 0, 0}, {1, 7, 0, 1, 1},
  };
  for (const Case& c : cases) {
    psx_mod_set_texture_bank_batching(c.batching);
    EXPECT_EQ(mod_texture_bank_batchable(c.bank, c.mask, c.mode), c.result)
        << c.batching << " " << c.bank << " " << c.mask << " " << c.mode;
  }
  // Switched on right before the reset, so the 0 below comes from the reset; the same bank, mask
  // and mode gave 1 in the first row.
  psx_mod_set_texture_bank_batching(1);
  mod_texture_banks_reset_session();
  EXPECT_EQ(mod_texture_bank_batchable(1, 0, 0), 0) << "a new session starts without batching";
}

}  // namespace
