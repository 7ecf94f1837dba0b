// Stereo pairs on a real driver: eye capture from the high-resolution
// surface inside an open pass, publish rules, PNG dumps checked by Pillow and
// pngcheck, and the OpenXR bridge's copy callbacks and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "gl_vram_fixture.h"
#include "render_gl/gl_pass_journal.h"
#include "render_gl/gl_pass_refusal.h"
#include "render_gl/gl_pass_transaction.h"
#include "render_gl/gl_stereo.h"
#include "render_gl/openxr_bridge.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

using gl_test::fill_both;
using gl_test::scene;
using gl_test::VramSession;

// One eye through a transaction over the rectangle.
int eye(int which, int x, int y, int w, int h, int ok = 1) {
  // A refused begin gives -1, so a test can tell it from an end that answers 0. The closing
  // argument 0 asks for fresh backups instead of reusing those of the previous pass.
  if (!gl_renderer_stereo_begin(x, y, w, h, 0)) return -1;
  return gl_renderer_stereo_end(which, ok);
}

std::vector<u8> read_rgb(unsigned int fbo, int w, int h) {
  // The width is widened to size_t first, so the whole product is computed in size_t. The order of
  // the bytes is R, G, B, row 0 first.
  std::vector<u8> out(static_cast<size_t>(w) * h * 3);
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  // With the default alignment of 4 a row whose byte length is not a multiple of 4 is padded: a
  // width of 33 gives 99 bytes, stored as 100, and the read would run past the vector. The default
  // is put back afterwards because other readers rely on it.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, out.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // The read binding is left at 0, not at what it was before, so a caller that needs a framebuffer
  // bound must bind it again.
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return out;
}

// The rectangle of the high-resolution surface as RGB rows (row 0 = VRAM row y).
std::vector<u8> hires_rgb(int x, int y, int w, int h) {
  // Sizes here follow g_gl.scale while the eyes are sized by g_gl.full_scale. Vectors of different
  // length compare unequal, so comparing an eye with this result needs the two scales to agree.
  const int s = g_gl.scale;
  std::vector<u32> argb(static_cast<size_t>(w) * s * h * s);
  int ow = 0, oh = 0;
  // The pitch is in bytes and the capacity in pixels: for a 64 x 32 rectangle at scale 2 they are
  // 512 and 8192.
  EXPECT_GT(gl_read_display_argb(x, y, w, h, argb.data(), w * s * 4, static_cast<s64>(argb.size()), &ow, &oh), 0);
  std::vector<u8> out;
  for (u32 p : argb) {
    // The top byte (alpha) is dropped and the rest stored as R, G, B, the order read_rgb returns,
    // so the two results compare directly.
    out.push_back(static_cast<u8>(p >> 16));
    out.push_back(static_cast<u8>(p >> 8));
    out.push_back(static_cast<u8>(p));
  }
  return out;
}

// Two lower-case digits per byte, high nibble first, to match the text the PNG decoding script
// prints.
std::string hex(const std::vector<u8>& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (u8 c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

TEST(GlStereo, EyeSizeRule) {
  // The rows bracket a limit on area rather than on a side: factor 5 gives 5120 x 2560 (13.1
  // million pixels) and fits, factor 6 gives 6144 x 3072 (18.9 million) and does not. 4096 x 4096
  // is still accepted, but one more source column makes 4100 x 4096 and is refused. A zero side or
  // factor does not fit either.
  struct Case {
    int w, h, f, fits;
  } cases[] = {{1024, 512, 4, 1}, {1024, 512, 5, 1}, {1024, 512, 6, 0}, {1024, 512, 8, 0},
               {1024, 1024, 4, 1}, {1025, 1024, 4, 0}, {0, 10, 1, 0},    {10, 10, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(gl_stereo_eye_fits(c.w, c.h, c.f), c.fits) << c.w << "x" << c.h << " F " << c.f;
}

TEST(GlStereo, CapturesPublishesAndRefusesIncompletePairs) {
  VramSession v(2);
  ASSERT_TRUE(v.ok);
  gl_renderer_stereo_reset();
  scene(v, 1);
  const int f = g_gl.full_scale;
  EXPECT_EQ(gl_renderer_stereo_end(0, 1), 0);  // no pass open
  EXPECT_EQ(eye(0, 100, 50, 64, 32), 1);
  EXPECT_EQ(gl_pass_journal_is_open(), 0);  // restored in every case
  // A pair needs both eyes; the refused publish leaves the left eye in place, as building_stage
  // still reading 1 shows.
  EXPECT_EQ(gl_renderer_stereo_publish(1, 10, nullptr), 0);  // left eye only
  GlStereoDiag d{};
  gl_renderer_stereo_diag(&d);
  EXPECT_EQ(d.published, 0u);
  EXPECT_EQ(d.building_stage, 1u);
  EXPECT_EQ(eye(2, 100, 50, 64, 32), 0);  // no such eye
  EXPECT_EQ(eye(1, 100, 50, 64, 32, 0), 1);  // discarded: not captured, still a success
  gl_renderer_stereo_diag(&d);
  // The discarded right eye must not advance the stage, otherwise a publish could pair the left
  // eye with a picture that was not captured.
  EXPECT_EQ(d.building_stage, 1u);
  EXPECT_EQ(eye(1, 100, 50, 64, 32), 1);
  const s32 meta[6] = {1, -2, 3, -4, 5, -6};
  ASSERT_EQ(gl_renderer_stereo_publish(42, 1234, meta), 1);
  gl_renderer_stereo_diag(&d);
  EXPECT_EQ(d.front_frame, 42u);
  EXPECT_EQ(d.front_cycle, 1234u);
  EXPECT_EQ(d.published, 1u);
  EXPECT_EQ(d.left_w, static_cast<u32>(64 * f));
  EXPECT_EQ(d.left_h, static_cast<u32>(32 * f));
  unsigned int fbo = 0;
  int w = 0, h = 0;
  ASSERT_EQ(gl_stereo_front_eye(0, &fbo, &w, &h), 1);
  // The pass has been rolled back and the scene is unchanged, so the surface still shows what the
  // left eye captured and can serve as the reference.
  EXPECT_TRUE(read_rgb(fbo, w, h) == hires_rgb(100, 50, 64, 32));

  // Eyes of different sizes are not published; the old front stays.
  gl_renderer_stereo_stage_reset();
  // Both captures succeed on their own; the size mismatch, 64 against 32 columns, is found at
  // publish. The front frame stays 42 and does not become 43.
  EXPECT_EQ(eye(0, 0, 0, 64, 32), 1);
  EXPECT_EQ(eye(1, 0, 0, 32, 32), 1);
  EXPECT_EQ(gl_renderer_stereo_publish(43, 0, nullptr), 0);
  EXPECT_EQ(gl_stereo_front_frame(), 42u);

  // The order of the rows matters, because the kept value depends on the row before: 1 is
  // accepted, 2 and -1 are refused and leave 1 standing, and 0 is accepted last.
  struct Mode {
    int mode, result, kept;
  } modes[] = {{1, 1, 1}, {2, 0, 1}, {-1, 0, 1}, {0, 1, 0}};
  for (const Mode& m : modes) {
    EXPECT_EQ(gl_renderer_stereo_set_presentation(m.mode), m.result) << m.mode;
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.presentation, static_cast<u32>(m.kept)) << m.mode;
  }
  // There is no result to check; the call just has to return when given no place to write.
  gl_renderer_stereo_diag(nullptr);
  gl_renderer_stereo_reset();
  gl_renderer_stereo_diag(&d);
  EXPECT_EQ(d.published, 0u);
  EXPECT_EQ(d.building_stage, 0u);
}

// Three views of VRAM at one moment. Unlike gl_test::Copies, the high-resolution part is kept as
// RGB bytes. The two types do not clash because the using declarations above bring in single names
// and not the whole namespace.
struct Copies {
  std::vector<u16> cpu, raw;
  std::vector<u8> hires;
};

// The sync comes first because v.cpu is copied straight after it; without the sync the copy could
// lack what was drawn on the GL side.
Copies snapshot(VramSession& v) {
  gl_renderer_sync_cpu();
  Copies c{v.cpu, std::vector<u16>(1024 * 512), hires_rgb(0, 0, 1024, 512)};
  EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, c.raw.data()), 1);
  return c;
}

TEST(GlStereo, EyeTransactionLeavesNoTrace) {
  gl_test::ScopedEnv verify("PSX_RENDER_PASS_VERIFY", "1");
  gl_pass_verify_forget();
  VramSession v(2);
  ASSERT_TRUE(v.ok);
  gl_renderer_stereo_reset();
  scene(v, 11);
  // Taken before the stale state is planted, since the snapshot itself syncs the CPU copy.
  const Copies before = snapshot(v);
  // Stale state the pass must give back; the begin flushes queued uploads.
  g_gl.stale_rect = GlRect{1, 5, 6, 7, 8};
  g_gl.cpu_stale = 1;
  // Values from just before the begin, compared byte for byte after the end to show that the pass
  // hands its bookkeeping back.
  const GlRect stale = g_gl.stale_rect, pack = g_gl.pack_rect;
  u64 tiles[kGlDirtyTileRows];
  std::memcpy(tiles, g_gl.dirty_tiles, sizeof(tiles));

  // The pass covers columns 0 to 319 and rows 0 to 239. The writes below fall on both sides of
  // that border, so both the backup of the rectangle and the journal for the rest are exercised.
  ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 320, 240, 0), 1);
  EXPECT_STREQ(gl_pass_transaction_reason(), "");
  fill_both(10, 10, 100, 50, 0x001F);   // inside: the eye's picture
  fill_both(400, 0, 16, 16, 0x03E0);    // outside: journalled
  glb_vram_write(500, 300, 0x7FFF);
  EXPECT_EQ(gl_renderer_stereo_end(0, 1), 1);
  EXPECT_EQ(gl_pass_journal_is_open(), 0);
  EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
  // The eye holds the drawn picture: the red fill at scale F.
  gl_renderer_stereo_begin(0, 0, 320, 240, 1);
  EXPECT_EQ(gl_renderer_stereo_end(1, 1), 1);
  ASSERT_EQ(gl_renderer_stereo_publish(1, 0, nullptr), 1);
  unsigned int lf = 0;
  int w = 0, h = 0;
  ASSERT_EQ(gl_stereo_front_eye(0, &lf, &w, &h), 1);
  const std::vector<u8> left = read_rgb(lf, w, h);
  // Samples VRAM pixel (20, 20), well inside the fill that starts at (10, 10). At a full scale of
  // 2 the eye is 640 wide, so the offset is (40 * 640 + 40) * 3 = 76920.
  const size_t at = (static_cast<size_t>(20 * g_gl.full_scale) * w + 20 * g_gl.full_scale) * 3;
  EXPECT_EQ(left[at], 0xF8);  // fills store 31 << 3
  EXPECT_EQ(left[at + 1], 0);

  EXPECT_EQ(g_gl.upload_count, 0);  // the poke's queued upload is gone with the pass
  EXPECT_EQ(std::memcmp(&g_gl.stale_rect, &stale, sizeof(stale)), 0);
  EXPECT_EQ(std::memcmp(&g_gl.pack_rect, &pack, sizeof(pack)), 0);
  EXPECT_EQ(std::memcmp(g_gl.dirty_tiles, tiles, sizeof(tiles)), 0);
  // The planted values have been checked and are removed, so that the second snapshot syncs from
  // the same plain state as the first.
  g_gl.stale_rect = GlRect{};
  g_gl.cpu_stale = 0;
  const Copies after = snapshot(v);
  EXPECT_EQ(gl_test::vram_differences(after.cpu, before.cpu), "");
  EXPECT_EQ(gl_test::vram_differences(after.raw, before.raw), "");
  EXPECT_TRUE(after.hires == before.hires);

  // A caller that claims reuse after the rectangle changed gets stale
  // backups back: the verification sees it.
  ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 32, 32, 0), 1);
  // Closes the pass without capturing an eye. It has to be closed before the fill below, which
  // would otherwise be undone with the pass instead of lasting.
  gl_pass_transaction_restore();
  EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
  fill_both(0, 0, 8, 8, 0x7C00);  // no pass open: lands for good
  ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 32, 32, 1), 1);
  gl_pass_transaction_restore();
  EXPECT_EQ(gl_renderer_pass_verify_vram(), 0);
  gl_pass_verify_forget();
}

TEST(GlStereo, BeginRefusalsAndBackupReuse) {
  VramSession v(1);
  ASSERT_TRUE(v.ok);
  scene(v, 5);
  // An empty reason marks a rectangle that must be accepted. The edges are exact: 1000 + 25 = 1025
  // passes the 1024 columns and 999 + 25 = 1024 does not; 500 + 13 = 513 passes the 512 rows and
  // 499 + 13 = 512 does not.
  struct Case {
    int x, y, w, h;
    const char* reason;
  } cases[] = {{0, 0, 0, 10, "rect_range"},    {1000, 0, 25, 10, "rect_range"}, {0, 500, 10, 13, "rect_range"},
               {-1, 0, 10, 10, "rect_range"},  {999, 0, 25, 10, ""},            {0, 499, 10, 13, ""}};
  for (const Case& c : cases) {
    const int ok = gl_renderer_stereo_begin(c.x, c.y, c.w, c.h, 0);
    EXPECT_EQ(ok, c.reason[0] == 0) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    EXPECT_STREQ(gl_pass_transaction_reason(), c.reason);
    // An accepted case leaves a pass open. Unless it is closed here, the next begin would be
    // refused with gl_active instead of its own reason.
    if (ok) gl_renderer_stereo_end(0, 0);
  }
  ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 64, 64, 0), 1);
  // The refused second begin leaves the first pass open, which is why one end follows.
  EXPECT_EQ(gl_renderer_stereo_begin(0, 0, 64, 64, 0), 0);
  EXPECT_STREQ(gl_pass_transaction_reason(), "gl_active");
  gl_renderer_stereo_end(0, 1);
  // Taken as a baseline, so that reuse counted earlier does not affect the checks.
  const u64 reused = gl_renderer_pass_backups_reused();
  ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 64, 64, 1), 1);  // same key: one set of backups
  gl_renderer_stereo_end(1, 1);
  EXPECT_EQ(gl_renderer_pass_backups_reused() - reused, 1u);
  ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 64, 32, 1), 1);  // another rectangle: made again
  gl_renderer_stereo_end(1, 1);
  EXPECT_EQ(gl_renderer_pass_backups_reused() - reused, 1u);
  g_gl.hd_texture_mode = 1;
  EXPECT_EQ(gl_renderer_stereo_begin(0, 0, 64, 64, 0), 0);
  EXPECT_STREQ(gl_pass_transaction_reason(), "gl_status");
  // g_gl outlives the test, so the flag is cleared for whatever runs next.
  g_gl.hd_texture_mode = 0;
}

TEST(GlStereo, Unavailability) {
  VramSession v(1);
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(gl_renderer_stereo_unavailable(), 0);
  // One row per blocking condition. A condition is held either in a byte or in an int, so one of
  // the two pointers is null.
  struct Case {
    const char* what;
    u8* flag;
    int* number;
    int code;
  } cases[] = {
      {"24-bit display", &g_gl.depth24, nullptr, 1},     {"dual raster", &g_gl.dual_raster, nullptr, 2},
      {"HD textures", &g_gl.hd_texture_mode, nullptr, 2}, {"high-resolution window", &g_gl.window_on, nullptr, 2},
      {"native-wide surface", nullptr, &g_gl.wide_width, 2},
  };
  for (const Case& c : cases) {
    if (c.flag) *c.flag = 1;
    if (c.number) *c.number = 368;
    EXPECT_EQ(gl_renderer_stereo_unavailable(), c.code) << c.what;
    // Cleared again before the next row, so that a code is caused by one condition alone.
    if (c.flag) *c.flag = 0;
    if (c.number) *c.number = 0;
  }
  gl_renderer_pass_force_refuse(1);
  EXPECT_EQ(gl_renderer_stereo_unavailable(), 2);
  gl_renderer_pass_force_refuse(0);
  EXPECT_EQ(gl_renderer_stereo_unavailable(), 0);
  g_gl.live = 0;
  EXPECT_EQ(gl_renderer_stereo_unavailable(), 1);
  // The context really exists; the flag goes back to 1 before v leaves scope and the session shuts
  // the renderer down.
  g_gl.live = 1;
}

TEST(GlStereo, DumpsWriteUprightPngs) {
  VramSession v(1);
  ASSERT_TRUE(v.ok);
  gl_renderer_stereo_reset();
  test_support::TempDir dir("stereo-dump");
  ASSERT_FALSE(dir.path().empty());
  // Arming replaces the earlier state, so a refused request also disarms. A count of 250 is cut to
  // 100, an empty directory or a count of 0 arms nothing, and a path of 399 characters is accepted
  // while 400 is refused.
  struct Arm {
    std::string dir;
    int count;
    u32 armed;
  } arms[] = {{dir.str(), 250, 100}, {"", 5, 0}, {dir.str(), 0, 0}, {std::string(400, 'd'), 3, 0},
              {std::string(399, 'd'), 3, 3}, {dir.str(), 2, 2}};
  for (const Arm& a : arms) {
    gl_renderer_stereo_dump_arm(a.dir.c_str(), a.count);
    EXPECT_EQ(gl_stereo_dumps_armed(), a.armed) << a.dir.size() << " " << a.count;
  }
  gl_renderer_stereo_dump_arm(nullptr, 3);
  EXPECT_EQ(gl_stereo_dumps_armed(), 0u);
  // Armed again, because the null directory just above disarmed the dumps.
  gl_renderer_stereo_dump_arm(dir.str().c_str(), 2);

  scene(v, 7);
  ASSERT_EQ(eye(0, 20, 30, 24, 16), 1);
  scene(v, 99);  // the right eye sees another picture
  ASSERT_EQ(eye(1, 20, 30, 24, 16), 1);
  const s32 meta[6] = {7, 8, 9, 10, 11, 12};
  ASSERT_EQ(gl_renderer_stereo_publish(42, 555, meta), 1);
  // One published pair uses up one armed dump, leaving 1 of 2.
  EXPECT_EQ(gl_stereo_dumps_armed(), 1u);
  unsigned int lf = 0, rf = 0;
  int w = 0, h = 0;
  ASSERT_EQ(gl_stereo_front_eye(0, &lf, &w, &h), 1);
  ASSERT_EQ(gl_stereo_front_eye(1, &rf, nullptr, nullptr), 1);
  const std::vector<u8> left = read_rgb(lf, w, h), right = read_rgb(rf, w, h);
  // The surface still holds the second scene, so it can vouch for the right eye. The first scene
  // is gone, which is why the left eye is known just through its framebuffer.
  EXPECT_TRUE(right == hires_rgb(20, 30, 24, 16));
  std::vector<u8> sbs;
  // A side-by-side row is the left row followed by the right row, w * 3 bytes each, which makes
  // the expected image 2 * w wide.
  for (int r = 0; r < h; ++r) {
    sbs.insert(sbs.end(), left.begin() + r * w * 3, left.begin() + (r + 1) * w * 3);
    sbs.insert(sbs.end(), right.begin() + r * w * 3, right.begin() + (r + 1) * w * 3);
  }
  struct File {
    const char* name;
    int width;
    const std::vector<u8>* rgb;
  } files[] = {{"p000042_left.png", w, &left}, {"p000042_right.png", w, &right}, {"p000042_sbs.png", 2 * w, &sbs}};
  for (const File& f : files) {
    const std::string path = dir.str(f.name);
    // pngcheck judges the file's structure; the pixels are compared separately through the
    // script's decoded text.
    EXPECT_EQ(test_files::run_program({"/usr/bin/pngcheck", "-q", path}, dir.path() / "pngcheck.txt"), 0) << f.name;
    ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, test_paths::source_dir() + "/render_gl/png_rgb_dump.py", path},
                                      dir.path() / "decoded.txt"),
              0)
        << f.name;
    std::istringstream decoded(test_files::read_text(dir.path() / "decoded.txt"));
    // The script's output is read as width, height, mode and one run of hex digits, separated by
    // white space.
    int dw = 0, dh = 0;
    std::string mode, bytes;
    decoded >> dw >> dh >> mode >> bytes;
    EXPECT_EQ(dw, f.width) << f.name;
    EXPECT_EQ(dh, h) << f.name;
    EXPECT_EQ(mode, "RGB") << f.name;
    // Row 0 of an eye is its top VRAM row and PNG stores the top row first, so equal bytes also
    // prove that the image is not upside down.
    EXPECT_EQ(bytes, hex(*f.rgb)) << f.name;
  }
  GlStereoCapture rec[4];
  // There is room for four records but one pair was published, so the result is the number written
  // and not the capacity.
  ASSERT_EQ(gl_renderer_stereo_capture_records(rec, 4), 1u);
  EXPECT_EQ(rec[0].frame, 42u);
  EXPECT_EQ(rec[0].cycle, 555u);
  EXPECT_EQ(rec[0].w, w);
  EXPECT_EQ(std::memcmp(rec[0].meta, meta, sizeof(meta)), 0);
  EXPECT_EQ(gl_renderer_stereo_capture_records(rec, 0), 0u);
  EXPECT_EQ(gl_renderer_stereo_capture_records(nullptr, 4), 0u);
  gl_renderer_stereo_reset();
}

// The colour program's sRGB-to-linear conversion of one 8-bit channel.
u8 to_linear(u8 c) {
  const double v = c / 255.0;
  // Dark values take the linear branch: 10 / 255 = 0.039 is below the limit and becomes 1. The
  // value 128 takes the power branch: 0.502 becomes 0.216, which rounds to 55.
  const double l = v < 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  return static_cast<u8>(std::lround(l * 255.0));
}

std::vector<u8> texture_rgb(GLuint tex, int w, int h) {
  GLuint fbo = 0;
  glx::GenFramebuffers(1, &fbo);
  // Binds both the read and the draw target. read_rgb sets the read side back to 0, and deleting
  // the bound framebuffer resets the draw side to 0, so nothing stays bound afterwards.
  glx::BindFramebuffer(GL_FRAMEBUFFER, fbo);
  glx::FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  std::vector<u8> out = read_rgb(fbo, w, h);
  glx::DeleteFramebuffers(1, &fbo);
  return out;
}

void expect_linear_of(const std::vector<u8>& got, const std::vector<u8>& source, const char* what) {
  // A fatal failure leaves this helper but not the calling test; it also keeps the loop from
  // indexing a shorter source.
  ASSERT_EQ(got.size(), source.size()) << what;
  int wrong = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    // One step of difference is allowed for rounding on the GPU. The counter goes up for wrong
    // bytes alone, and the first five are reported so that a bad copy does not flood the log.
    if (std::abs(got[i] - to_linear(source[i])) > 1 && wrong++ < 5) {
      ADD_FAILURE() << what << " byte " << i << ": " << int(got[i]) << " for " << int(source[i]);
    }
  }
}

TEST(OpenXrBridge, CopiesTheEyeAndTheNativePictureRestoringState) {
  VramSession v(1);
  ASSERT_TRUE(v.ok);
  gl_renderer_stereo_reset();
  scene(v, 3);
  ASSERT_EQ(eye(0, 0, 0, 32, 16), 1);
  // The right eye is captured just to complete the pair; the copies below take eye 0.
  ASSERT_EQ(eye(1, 0, 0, 32, 16), 1);
  ASSERT_EQ(gl_renderer_stereo_publish(5, 0, nullptr), 1);
  unsigned int lf = 0;
  int w = 0, h = 0;
  ASSERT_EQ(gl_stereo_front_eye(0, &lf, &w, &h), 1);
  const std::vector<u8> left = read_rgb(lf, w, h);

  GLuint rgba = gl_make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
  GLuint srgb = gl_make_texture(GL_SRGB8_ALPHA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
  // State the copies must hand back unchanged.
  glEnable(GL_SCISSOR_TEST);
  glViewport(3, 4, 50, 60);
  glx::BindFramebuffer(GL_FRAMEBUFFER, g_gl.raw_fbo);
  openxr_set_copy_target(GL_RGBA8, 1.0f);
  ASSERT_EQ(openxr_copy_eye(0, rgba, w, h), 1);
  GLint viewport[4], draw_fbo = 0, program = 0;
  glGetIntegerv(GL_VIEWPORT, viewport);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  EXPECT_EQ(viewport[0], 3);
  EXPECT_EQ(viewport[3], 60);
  EXPECT_EQ(static_cast<GLuint>(draw_fbo), g_gl.raw_fbo);
  EXPECT_EQ(program, 0);
  EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
  // The planted state has been checked and is removed before the textures are read back.
  glDisable(GL_SCISSOR_TEST);
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
  expect_linear_of(texture_rgb(rgba, w, h), left, "eye into RGBA8");
  // An sRGB swapchain at gamma 1 takes the eye's bytes unchanged.
  openxr_set_copy_target(GL_SRGB8_ALPHA8, 1.0f);
  ASSERT_EQ(openxr_copy_eye(0, srgb, w, h), 1);
  EXPECT_TRUE(texture_rgb(srgb, w, h) == left);
  EXPECT_EQ(openxr_copy_eye(3, rgba, w, h), 0);

  // The native copy reads the picture rectangle of the back buffer.
  openxr_set_copy_target(GL_RGBA8, 1.0f);
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, 640, 480);
  glEnable(GL_SCISSOR_TEST);
  // Only this 32 x 16 area gets the test colour. It is the same rectangle given as the native one
  // below, so a copy that reads elsewhere in the window brings in other pixels.
  glScissor(40, 30, 32, 16);
  glClearColor(0.5f, 0.25f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  openxr_set_native_rect(40, 30, 32, 16);
  ASSERT_EQ(openxr_copy_native(0, rgba, w, h), 1);
  std::vector<u8> painted;
  // The clear colour as bytes: 0.5 * 255 = 127.5 gives 128, 0.25 * 255 = 63.75 gives 64, and 1.0
  // gives 255. The picture is one colour, so any scaling to w x h does not change it.
  for (int i = 0; i < w * h; ++i) painted.insert(painted.end(), {128, 64, 255});
  expect_linear_of(texture_rgb(rgba, w, h), painted, "back buffer into RGBA8");
  openxr_set_native_rect(0, 0, 0, 0);
  // An empty rectangle means there is no native picture, and the copy reports 0.
  EXPECT_EQ(openxr_copy_native(0, rgba, w, h), 0);
  glDeleteTextures(1, &rgba);
  glDeleteTextures(1, &srgb);
}

TEST(OpenXrBridge, RefusesWhatThisBuildCannotDo) {
  VramSession v(1);
  ASSERT_TRUE(v.ok);
  // Plausible sizes are refused just like zeros and NaN, so the answer does not depend on the
  // arguments.
  struct Surface {
    double d, w, s;
  } surfaces[] = {{0.2, 1, 1}, {1, 1, 1}, {0, 0, 0}, {NAN, 1, 1}};
  for (const Surface& s : surfaces) EXPECT_EQ(psx_mod_openxr_native_surface(s.d, s.w, s.s), 0) << s.d;
  // Switching off succeeds although nothing was on, while switching on fails.
  EXPECT_EQ(psx_mod_openxr_enable(0), 1);
  EXPECT_EQ(psx_mod_openxr_enable(1), 0);
  EXPECT_EQ(psx_mod_openxr_begin(640, 480, 0), 0);  // no frame ever starts
  EXPECT_EQ(psx_mod_openxr_begin(0, 480, 0), 0);
  EXPECT_EQ(psx_mod_openxr_end(1), 0);
  EXPECT_EQ(psx_mod_openxr_view(), 0);
  PsxOpenXrInput in{};
  // The caller states the structure's size before the call.
  in.struct_size = 96;
  EXPECT_EQ(psx_mod_openxr_input(&in), 1);
  gl_pass_journal_open(0, 0, 16, 16);
  EXPECT_EQ(psx_mod_openxr_input(&in), 0);  // not during a pass
  // The same call succeeded above; the open journal is what makes it fail now.
  EXPECT_EQ(psx_mod_openxr_enable(0), 0);
  EXPECT_EQ(psx_mod_openxr_quad(1.0, 1.0), 0);
  // Closes the journal opened by hand, so that the hands query below runs outside a pass.
  gl_pass_journal_rollback();
  PsxOpenXrHands hands{};
  hands.struct_size = 240;
  EXPECT_EQ(psx_mod_openxr_hands(&hands), 1);
  // The structure started out zeroed, so the all-ones age was written by the call itself.
  EXPECT_EQ(hands.age_ms, 0xFFFFFFFFu);
  psx_mod_openxr_recenter();
}

}  // namespace
