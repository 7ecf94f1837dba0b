// Writes outside an open render pass: journalled before they land in all
// three copies of VRAM and rolled back without a trace; refused (and counted
// as leaks) once the journal is full.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gl_vram_fixture.h"
#include "render_gl/gl_pass_journal.h"
#include "render_gl/gl_vram_ops.h"

namespace {

using gl_test::fill_both;
using gl_test::VramSession;
using gl_test::vram_differences;
using gl_test::Copies;
using gl_test::vram_copies;

// A scene with words uploaded from the CPU and an area GL drew itself.
void scene(VramSession& v) {
  for (size_t i = 0; i < v.cpu.size(); ++i) v.cpu[i] = static_cast<u16>(i * 2654435761u >> 9);
  up_add_transfer(0, 0, 1024, 512);
  gl_renderer_flush_cpu_uploads();
  sw_fill_rect(600, 100, 40, 40, 0x7C1F);
  glb_fill_rect(600, 100, 40, 40, 0x7C1F);
}

class GlPassJournal : public testing::TestWithParam<int> {};

TEST_P(GlPassJournal, OutsideWritesLeaveNoTrace) {
  VramSession v(GetParam());
  ASSERT_TRUE(v.ok);
  scene(v);
  const Copies before = vram_copies(v);
  const u64 journaled = gl_renderer_pass_journaled();
  const u32 leaks = gl_renderer_pass_leaks();

  gl_pass_journal_open(0, 0, 320, 240);
  fill_both(400, 0, 16, 16, 0x001F);
  fill_both(408, 8, 16, 16, 0x03E0);  // overlaps the first: saves its new pixels
  fill_both(402, 2, 4, 4, 0x7FFF);    // inside a journalled area: nothing saved
  if (!pass_refuse_write("copy", 500, 300, 20, 20)) {
    sw_copy_rect(10, 10, 500, 300, 20, 20);
    glb_copy_rect(10, 10, 500, 300, 20, 20);
  }
  std::vector<u16> words(8 * 8, 0x4321);
  glb_vram_transfer_in(700, 400, 8, 8, words.data());
  glb_vram_write(900, 10, 0x1234);
  // Runs past the right edge: both wrapped pieces are saved.
  std::vector<u16> edge(16 * 4, 0x5A5A);
  glb_vram_transfer_in(1020, 300, 16, 4, edge.data());
  EXPECT_EQ(v.at(v.cpu, 5, 301), 0x5A5A);
  glb_vram_write(1030, 520, 0x1234);  // wraps to (6, 8): inside the pass, not saved
  glb_vram_write(6, 8, before.cpu[8 * 1024 + 6]);
  EXPECT_EQ(gl_renderer_pass_journaled() - journaled, 7u);
  EXPECT_EQ(gl_pass_cpu_journal()->count, 7);
  EXPECT_EQ(gl_renderer_pass_leaks(), leaks);
  EXPECT_EQ(v.at(v.cpu, 900, 10), 0x1234);  // the writes did land

  gl_pass_journal_rollback();
  EXPECT_EQ(gl_pass_journal_is_open(), 0);
  EXPECT_EQ(gl_pass_cpu_journal()->count, 0);
  const Copies after = vram_copies(v);
  EXPECT_EQ(vram_differences(after.cpu, before.cpu), "");
  EXPECT_EQ(vram_differences(after.raw, before.raw), "");
  EXPECT_TRUE(after.hires == before.hires);
}

INSTANTIATE_TEST_SUITE_P(Scales, GlPassJournal, testing::Values(1, 2));

TEST(GlPassJournalFull, FurtherOutsideWritesAreRefusedAndCounted) {
  VramSession v(1);
  ASSERT_TRUE(v.ok);
  scene(v);
  EXPECT_EQ(pass_refuse_write("poke", 2000, 2000, 1, 1), 0);  // no pass: always allowed
  gl_pass_journal_open(0, 0, 320, 240);
  const u16 first_saved = v.at(v.cpu, 400, 300);
  for (int i = 0; i < RENDER_PASS_JOURNAL_ENTRIES; ++i) glb_vram_write(400 + i * 2, 300, 0x1111);
  ASSERT_EQ(gl_pass_cpu_journal()->count, RENDER_PASS_JOURNAL_ENTRIES);
  const u32 leaks = gl_renderer_pass_leaks();
  const u16 kept = v.at(v.cpu, 800, 300), kept_left = v.at(v.cpu, 0, 300);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 10; ++i) glb_vram_write(800, 300, 0x2222);
  std::vector<u16> words(4, 0x3333);
  glb_vram_transfer_in(-2, 300, 4, 1, words.data());  // wraps to (1022, 300) and (0, 300): outside
  EXPECT_EQ(pass_refuse_write("fill", 10, 10, 16, 16), 0);  // inside the pass
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(gl_renderer_pass_leaks() - leaks, 11u);
  EXPECT_EQ(v.at(v.cpu, 800, 300), kept);  // refused on the software side too
  EXPECT_EQ(v.at(v.cpu, 0, 300), kept_left);
  const size_t printed = static_cast<size_t>(std::count(err.begin(), err.end(), '\n'));
  EXPECT_EQ(printed, static_cast<size_t>(std::clamp<int>(8 - static_cast<int>(leaks), 0, 11)));
  if (leaks == 0) {
    EXPECT_NE(err.find("trelvan: render pass refused poke 800,300 1x1 outside 0,0 320x240\n"), std::string::npos)
        << err;
  }
  gl_pass_journal_rollback();
  EXPECT_EQ(v.at(v.cpu, 400, 300), first_saved);
  GlPassBackup none{};
  EXPECT_EQ(pass_make_color_fbo(&none, 0, 4, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 0), 0);
}

}  // namespace
