// Fixed-address translation patches: glyph labels, in-place messages and
// separators written into the core's guest RAM by the dispatch hook, the code
// image told about them, and VRAM patches applied after the GPU's
// CPU-to-VRAM transfers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "content/text_xlate.h"
#include "content/text_xlate_test_support.h"
#include "core/code_tracking.h"
#include "core/memory.h"
#include "dyncode/dyncode_hooks.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"
#include "support/guest_machine.h"

namespace {

using xlate_test::Bytes;
using xlate_test::hex;
using xlate_test::view;

constexpr u32 kFn = 0x80040000;
constexpr u32 kNoString = 0x1F800000;  // scratchpad: never a candidate string

class XlatePatches : public xlate_test::GuestTables {
 protected:
  // Dispatches until the hook runs its fixed-address passes once more.
  void run_passes() {
    for (int j = 0; j < 4; ++j) machine.ctx.r[4 + j] = kNoString;
    while (view().calls % 512 != 0) fntrace_record(&machine.ctx, kFn);
    fntrace_record(&machine.ctx, kFn);
  }
};

std::string glyph(u32 addr, const Bytes& src, const std::string& text, int width) {
  return "[[glyph_label]]\naddr = " + std::to_string(addr) + "\nsrc_hex = \"" + hex(src) + "\"\nen = \"" + text +
         "\"\nwidth = " + std::to_string(width) + "\n";
}
std::string message(u32 addr, const Bytes& src, const std::string& text, const char* term) {
  return "[[entry]]\nsrc_hex = \"" + hex(src) + "\"\nen = \"" + text + "\"\nterm = \"" + term +
         "\"\nram_addr = " + std::to_string(addr) + "\n";
}

Bytes filled(size_t n, u8 first) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<u8>(first + i);
  return b;
}

TEST_F(XlatePatches, GlyphLabelsAreWrittenLowByteFirstAndPadded) {
  const struct {
    u32 addr;
    int width;
    const char* text;
    Bytes after;  // the width's bytes after the pass (the source when not written)
  } rows[] = {
      {0x80020000, 9, "ABCDE", {0x60, 0x82, 0x61, 0x82, 0x62, 0x82, 0x63, 0x82, 0x18}},  // ninth byte left
      {0x80020100, 8, "AB", {0x60, 0x82, 0x61, 0x82, 0x40, 0x81, 0x40, 0x81}},
      {0x80020200, 2, "ab", {0x81, 0x82}},     // one code fits, the rest is dropped
      {0x80020300, 1, "A", {0x10}},            // no code fits: never written
  };
  std::string toml;
  for (const auto& r : rows) toml += glyph(r.addr, filled(r.width, 0x10), r.text, r.width);
  tables(toml);
  for (const auto& r : rows) poke(r.addr, filled(r.width, 0x10));
  poke(0x80020000 + 9, {0xEE});
  run_passes();
  for (const auto& r : rows) EXPECT_EQ(hex(peek(r.addr, r.after.size())), hex(r.after)) << r.text;
  EXPECT_EQ(peek(0x80020000 + 9, 1), Bytes{0xEE});
  // The width-1 label keeps the pass running; the others are done.
  EXPECT_EQ(view().glyph_pending, 1);
  char out[512];
  ASSERT_LT(text_xlate_debug_json("stats", out, sizeof out), static_cast<int>(sizeof out));
  EXPECT_NE(std::strstr(out, "\"glyph_labels\":4,\"glyph_patched\":3,\"glyph_pending\":1"), nullptr) << out;
}

TEST_F(XlatePatches, LabelWaitsUntilItsBytesAppearAndIsWrittenOnce) {
  const u32 at = 0x80021000, wide = 0x80022000, edge = 0x807FFFFC;
  const Bytes src = {0x82, 0xA0, 0x82, 0xA2};
  // Outside RAM; a width that wraps the address space back into RAM; the last
  // bytes of RAM (written) and one byte past them (waits).
  tables(glyph(at, src, "Ok", 4) + glyph(0x00900000, src, "Ok", 4) + glyph(wide, src, "Ok", 0x80000000) +
         glyph(edge, src, "Ok", 4) + glyph(edge - 0x100, src, "Ok", 0x105));
  poke(at, {0x82, 0xA0, 0x82, 0x00});
  poke(wide, src);
  poke(edge, src);
  poke(edge - 0x100, src);
  run_passes();
  EXPECT_EQ(view().glyph_pending, 4);
  EXPECT_EQ(peek(wide, 4), src);
  EXPECT_EQ(peek(edge, 4), (Bytes{0x6E, 0x82, 0x8B, 0x82}));
  EXPECT_EQ(peek(edge - 0x100, 4), src);
  EXPECT_EQ(peek(at, 4), (Bytes{0x82, 0xA0, 0x82, 0x00}));
  poke(at, src);
  run_passes();
  EXPECT_EQ(peek(at, 4), (Bytes{0x6E, 0x82, 0x8B, 0x82}));
  EXPECT_EQ(view().glyph_pending, 3);
  // Written once: the game putting its bytes back is left alone.
  poke(at, src);
  run_passes();
  EXPECT_EQ(peek(at, 4), src);
}

TEST_F(XlatePatches, InPlaceMessages) {
  const struct {
    const char* name;
    u32 addr;
    Bytes src;
    const char* text;
    const char* term;
    Bytes after;  // bytes from addr after the pass, one past the source
  } rows[] = {
      {"term nul", 0x80030000, filled(7, 0x20), "Hi", "nul", {0x67, 0x82, 0x89, 0x82, 0x40, 0x81, 0x00, 0x99}},
      {"term none", 0x80030100, filled(7, 0x30), "Hi", "none", {0x67, 0x82, 0x89, 0x82, 0x34, 0x35, 0x36, 0x99}},
      {"cut to even", 0x80030200, filled(5, 0x40), "Hello", "none", {0x67, 0x82, 0x85, 0x82, 0x44, 0x99}},
      {"line break", 0x80030300, filled(6, 0x50), "A\\nB", "nul", {0x60, 0x82, 0xFE, 0xFF, 0x61, 0x82, 0x00}},
      {"ffff", 0x80030400, filled(6, 0x60), "A\\rB", "ffff", {0x60, 0x82, 0x10, 0xFC, 0x61, 0x82, 0xFF, 0xFF}},
  };
  std::string toml;
  for (const auto& r : rows) toml += message(r.addr, r.src, r.text, r.term);
  tables(toml);
  for (const auto& r : rows) {
    poke(r.addr, r.src);
    poke(r.addr + static_cast<u32>(r.src.size()), {0x99, 0x99});
  }
  run_passes();
  for (const auto& r : rows) EXPECT_EQ(hex(peek(r.addr, r.after.size())), hex(r.after)) << r.name;
  EXPECT_EQ(view().msg_pending, 0);
}

TEST_F(XlatePatches, MessageTellsTheCodeImageAboutSizePlusTwoBytes) {
  const u32 at = 0x80032000, phys = at & 0x1FFFFFFF;
  const Bytes src = filled(7, 0x20);
  tables(message(at, src, "Hi", "nul"));
  poke(at, src);
  poke(at + 7, {0x55, 0x66});
  static u8 image[16];
  std::memset(image, 0xEE, sizeof image);
  dirty_ram_register_text_image(phys, image, sizeof image);
  run_passes();
  EXPECT_EQ(hex(Bytes(image, image + 8)), hex(peek(at, 8)));  // 6 message bytes, the 0x00 and one more
  EXPECT_EQ(image[8], 0xEE);
}

TEST_F(XlatePatches, LabelInsideTheCodeImageIsNotTakenForModifiedCode) {
  const u32 at = 0x80034000, phys = at & 0x1FFFFFFF;
  const Bytes src = filled(8, 0x20);
  tables(glyph(at, src, "AB", 8));
  poke(at, src);
  static u8 image[4096];
  std::memcpy(image, ram() + (phys & g_psx_ram_mask), sizeof image);
  dirty_ram_register_text_image(phys, image, sizeof image);
  run_passes();
  ASSERT_EQ(peek(at, 2), (Bytes{0x60, 0x82}));
  // A later store into the page makes the guard compare the page with the image.
  text_guard_note_write(phys + 64, 0xDEADBEEF, 4);
  EXPECT_EQ(dirty_ram_text_native_ok(phys), 1);
  EXPECT_EQ(dirty_ram_text_diverged_pages(), 0u);
}

TEST_F(XlatePatches, SeparatorsOverFullWidthSpaces) {
  const u32 a = 0x80036000, b = 0x80036010;
  tables("[[msg_sep]]\naddr = " + std::to_string(a) + "\n[[msg_sep]]\naddr = " + std::to_string(b) + "\n");
  poke(a, {0x40, 0x81});
  poke(b, {0x40, 0x82});
  run_passes();
  EXPECT_EQ(peek(a, 2), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(peek(b, 2), (Bytes{0x40, 0x82}));
  EXPECT_EQ(view().sep_pending, 1);
  // Still tried every 512th dispatch.
  poke(b, {0x40, 0x81});
  run_passes();
  EXPECT_EQ(peek(b, 2), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(view().sep_pending, 0);
}

TEST_F(XlatePatches, PassesRunOnlyEvery512thDispatch) {
  const u32 at = 0x80038000;
  const Bytes src = {0x40, 0x81};
  tables("[[msg_sep]]\naddr = " + std::to_string(at) + "\n");
  run_passes();  // the first dispatch ran the pass: pending, bytes absent
  poke(at, src);
  for (int i = 0; i < 511; ++i) fntrace_record(&machine.ctx, kFn);
  EXPECT_EQ(peek(at, 2), src);
  fntrace_record(&machine.ctx, kFn);
  EXPECT_EQ(peek(at, 2), (Bytes{0xFF, 0xFF}));
}

// ---- VRAM patches through the GPU ------------------------------------------

class XlateVram : public XlatePatches {
 protected:
  void SetUp() override {
    XlatePatches::SetUp();
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_init();
  }
  static u16 image_px(int x, int y) { return static_cast<u16>(0x1000 + y * 16 + x); }
  // A CPU-to-VRAM transfer of the 16x16 image at (0, 0) through GP0.
  static void upload_image() {
    gpu_write_gp0(0xA0000000);
    gpu_write_gp0(0);
    gpu_write_gp0(16u << 16 | 16u);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; x += 2) gpu_write_gp0(image_px(x, y) | u32(image_px(x + 1, y)) << 16);
  }
  static u16 vram(int x, int y) { return gpu_get_vram()[y * 1024 + x]; }
  static std::string patch(int x, int y, int w, int h, u16 repl_base) {
    std::string expect, repl;
    char b[8];
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        const int px = x + c, py = y + r;
        const u16 e = px < 16 && py < 16 ? image_px(px, py) : 0;
        std::snprintf(b, sizeof b, "%02x%02x", e & 0xFF, e >> 8);
        expect += b;
        const u16 n = static_cast<u16>(repl_base + r * w + c);
        std::snprintf(b, sizeof b, "%02x%02x", n & 0xFF, n >> 8);
        repl += b;
      }
    return "[[vram_patch]]\nx = " + std::to_string(x) + "\ny = " + std::to_string(y) + "\nw = " + std::to_string(w) +
           "\nh = " + std::to_string(h) + "\nsrc_hex = \"" + expect + "\"\nen_hex = \"" + repl + "\"\n";
  }
  static std::string stats() {
    char out[1024];
    text_xlate_debug_json("stats", out, sizeof out);
    return out;
  }
};

TEST_F(XlateVram, UploadAppliesPatchesWhollyInsideAndAgainOnEveryUpload) {
  tables(patch(4, 4, 8, 8, 0x7000) + patch(8, 8, 16, 16, 0x6000));
  upload_image();
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) ASSERT_EQ(vram(4 + c, 4 + r), 0x7000 + r * 8 + c) << c << "," << r;
  EXPECT_EQ(vram(3, 3), image_px(3, 3));
  EXPECT_EQ(vram(12, 12), image_px(12, 12));  // the second patch was not tried
  EXPECT_NE(stats().find("\"vram_patches\":2,\"vram_applied\":1,"), std::string::npos) << stats();
  // The game uploading the untranslated image again brings the patch back.
  upload_image();
  EXPECT_EQ(vram(4, 4), 0x7000);
  EXPECT_NE(stats().find("\"vram_applied\":2,"), std::string::npos) << stats();
  // An upload elsewhere tries neither.
  gpu_write_gp0(0xA0000000);
  gpu_write_gp0(100u << 16 | 100u);
  gpu_write_gp0(1u << 16 | 2u);
  gpu_write_gp0(0);
  EXPECT_NE(stats().find("\"vram_applied\":2,"), std::string::npos) << stats();
}

TEST_F(XlateVram, PatchWhoseExpectedPixelsDifferIsPassedOver) {
  tables(patch(4, 4, 8, 8, 0x7000));
  upload_image();
  const u16 before = vram(4, 4);
  ASSERT_EQ(before, 0x7000);
  // VRAM now holds the replacement, not the expected pixels: nothing to do.
  char out[256];
  text_xlate_debug_json("vpatch", out, sizeof out);
  EXPECT_STREQ(out, "{\"applied_now\":0,\"patches\":[{\"x\":4,\"y\":4,\"w\":8,\"h\":8,\"applied\":1}]}");
}

TEST_F(XlateVram, DebugViewChecksEveryPatchWhereverItLies) {
  tables(patch(8, 8, 16, 16, 0x6000));
  upload_image();
  EXPECT_EQ(vram(8, 8), image_px(8, 8));  // not wholly inside the upload
  char out[512];
  text_xlate_debug_json("vpatch", out, sizeof out);
  EXPECT_STREQ(out, "{\"applied_now\":1,\"patches\":[{\"x\":8,\"y\":8,\"w\":16,\"h\":16,\"applied\":1}]}");
  EXPECT_EQ(vram(8, 8), 0x6000);
  EXPECT_EQ(vram(23, 23), 0x6000 + 15 * 16 + 15);
}

TEST_F(XlateVram, WithoutTablesTheUploadHookLeavesAtOnce) {
  upload_image();
  EXPECT_EQ(vram(4, 4), image_px(4, 4));
}

}  // namespace
