// Temporal frame blending on a real driver: rates and messages, the capture
// history and its resets, the flip-aware source, blended pictures and the
// presents of one guest frame interval. Durations are never judged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "gl_test_session.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_frame_blend.h"
#include "render_gl/gl_held_frame.h"
#include "render_gl/gl_osd.h"
#include "render_gl/gl_present_settings.h"
#include "render_gl/openxr_layer.h"

namespace {

// Plain ints hold the 0 to 255 channel values and leave room for -1, which stands for "nothing was
// swapped".
struct Rgb {
  int r, g, b;
};

int s_xr_active = 0;
// Takes the place of the real OpenXR query, so a test can begin or end a session by setting the
// flag.
int fake_xr() { return s_xr_active; }

// Back-buffer pixel at the window centre of every swap.
std::vector<Rgb> s_swaps;
// Runs just before each swap because the back buffer's contents are undefined once it has been
// swapped. Framebuffer 0 stays bound for reading afterwards.
void note_swap(int w, int h) {
  u8 px[4] = {0, 0, 0, 0};
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glReadPixels(w / 2, h / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  s_swaps.push_back({px[0], px[1], px[2]});
}

// Quiet configuration: the printed line is returned.
std::string configure(int enabled, int style, double host, double present, double guest) {
  // GoogleTest allows one stdout capture at a time, so this must not be called while a test has
  // its own capture open.
  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation(enabled, style, host, present, guest);
  return testing::internal::GetCapturedStdout();
}

// A context with blending on (60 Hz guest, 120 presents), every seam in place
// and everything put back afterwards.
class BlendTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(session_.init(1), 1) << session_.output();
    g_interp_xr_session_active = fake_xr;
    s_xr_active = 0;
    // Installed after init, so the list records only swaps made once the context is ready.
    g_gl_before_swap = note_swap;
    s_swaps.clear();
    gl_renderer_set_interpolation_suspended(0);
    gl_renderer_set_interpolation_source(0);
    // Called once suspension and source have been put back, and the history is emptied last, so
    // each test begins with no captures whatever the previous settings were.
    configure(1, 0, 60.0, 120.0, 60.0);
    interp_reset_history();
  }
  void TearDown() override {
    configure(0, 0, 60.0, 0.0, 60.0);
    gl_renderer_set_interpolation_suspended(0);
    gl_renderer_set_interpolation_source(0);
    g_interp_xr_session_active = psx_openxr_session_active;
    g_gl_before_swap = nullptr;
    // The session member outlives TearDown, so the context still exists while these GL objects are
    // deleted.
    for (GLuint f : fbos_) glx::DeleteFramebuffers(1, &f);
    glDeleteTextures(static_cast<GLsizei>(texs_.size()), texs_.data());
  }

  // A w x h framebuffer filled with one colour.
  GLuint solid(int w, int h, float r, float g, float b) {
    // The texture and framebuffer are recorded for TearDown; callers use the returned name and do
    // not delete it.
    GLuint tex = gl_make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE), fbo = 0;
    glx::GenFramebuffers(1, &fbo);
    glx::BindFramebuffer(GL_FRAMEBUFFER, fbo);
    glx::FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    fill(fbo, r, g, b);
    texs_.push_back(tex);
    fbos_.push_back(fbo);
    return fbo;
  }
  static void fill(GLuint fbo, float r, float g, float b) {
    glx::BindFramebuffer(GL_FRAMEBUFFER, fbo);
    // glClear obeys the scissor box, so one left enabled by the renderer would fill only part of
    // the surface.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  // A 320 x 240 capture of `fbo`, 4:3, every vertical blank a new frame.
  static int capture(GLuint fbo, int x = 0, int y = 0, int changed = 1) {
    // The x and y arguments are the display origin the flip tracker watches, not an offset into
    // the framebuffer; the source rectangle starts at 0, 0.
    return interp_capture(fbo, 0, 0, 320, 240, 0, 1, 0, x, y, changed, 0);
  }
  // The centre of the picture of one blended present.
  static Rgb present(float weight, int adaptive = 0) {
    // Emptied first, so the last entry afterwards must come from this present. The pair is taken
    // from the current history indices, which after a single capture name the same slot.
    s_swaps.clear();
    EXPECT_EQ(interp_present_pair(g_gl.blend_history[g_gl_blend.previous],
                                  g_gl.blend_history[g_gl_blend.newest], adaptive, weight),
              1);
    return s_swaps.empty() ? Rgb{-1, -1, -1} : s_swaps.back();
  }

  gl_test::Session session_;
  std::vector<GLuint> texs_, fbos_;
};

TEST(GlFrameBlendConfig, RatesDecideAndMessagesTell) {
  struct Row {
    const char* what;
    int enabled, style;
    double host, present, guest;
    int want_on;
    double want_present;
    const char* line;
  };
  // A present rate of 0 takes the host's rate, and one below the guest rate is raised to it: 30
  // becomes 60. Guest rates from 1 to 1000 and present rates up to 1000 pass. A host of 1001 fails
  // because the present rate is derived from it. A null line means the message is not checked.
  const Row rows[] = {
      {"host rate", 1, 0, 144.0, 0.0, 59.94, 1, 144.0,
       "trelvan: GL temporal frame blending enabled: 144.0 presents/s from 59.940 guest frames/s on the render "
       "thread (linear blend; no motion vectors)\n"},
      {"raised to the guest", 1, 1, 60.0, 30.0, 60.0, 1, 60.0,
       "trelvan: GL temporal frame blending enabled: 60.0 presents/s from 60.000 guest frames/s on the render "
       "thread (change-adaptive blend; no motion vectors)\n"},
      {"hold style", 1, 2, 60.0, 240.0, 50.0, 1, 240.0,
       "trelvan: GL temporal frame blending enabled: 240.0 presents/s from 50.000 guest frames/s on the render "
       "thread (hold, in-between frames from render passes; no motion vectors)\n"},
      {"unknown style is linear", 1, 7, 60.0, 120.0, 60.0, 1, 120.0,
       "trelvan: GL temporal frame blending enabled: 120.0 presents/s from 60.000 guest frames/s on the render "
       "thread (linear blend; no motion vectors)\n"},
      {"guest 1000", 1, 0, 60.0, 0.0, 1000.0, 1, 1000.0, nullptr},
      {"guest 1200", 1, 0, 144.0, 0.0, 1200.0, 0, 0.0,
       "trelvan: GL temporal frame blending disabled (host 144.0 Hz)\n"},
      {"guest 1", 1, 0, 60.0, 0.0, 1.0, 1, 60.0, nullptr},
      {"guest 0.999", 1, 0, 60.0, 0.0, 0.999, 0, 0.0, nullptr},
      {"guest NaN", 1, 0, 60.0, 0.0, NAN, 0, 0.0, nullptr},
      {"present 1000", 1, 0, 60.0, 1000.0, 60.0, 1, 1000.0, nullptr},
      {"present 1000.5", 1, 0, 60.0, 1000.5, 60.0, 0, 0.0, nullptr},
      {"host above 1000", 1, 0, 1001.0, 0.0, 60.0, 0, 0.0,
       "trelvan: GL temporal frame blending disabled (host 1001.0 Hz)\n"},
      {"not requested", 0, 0, 59.94, 120.0, 60.0, 0, 0.0,
       "trelvan: GL temporal frame blending disabled (host 59.9 Hz)\n"},
  };
  for (const Row& r : rows) {
    const std::string out = configure(r.enabled, r.style, r.host, r.present, r.guest);
    // The starting values are ones no row expects, so an output the call leaves unwritten fails
    // the comparison.
    int on = -1, suspended = -1;
    double host = 0, present = -1;
    gl_renderer_interpolation_diag(&on, &suspended, nullptr, &host, &present, nullptr);
    EXPECT_EQ(on, r.want_on) << r.what;
    EXPECT_DOUBLE_EQ(present, r.want_present) << r.what;
    EXPECT_DOUBLE_EQ(host, r.host) << r.what;
    if (r.line) {
      EXPECT_EQ(out, r.line) << r.what;
    }
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0) << r.what << ": no context";
  }
  // Every output is optional; a null pointer skips that value.
  gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  // The blend setter changes the style only.
  configure(1, 0, 60.0, 120.0, 60.0);
  struct StyleRow {
    u32 style;
    int adaptive, hold;
  };
  // Each row starts from the style the one before it set, so 2 must clear the adaptive flag that 1
  // raised, and 0 must clear hold. Style 3 is unknown and behaves as linear.
  for (const StyleRow& s : {StyleRow{1, 1, 0}, StyleRow{2, 0, 1}, StyleRow{0, 0, 0}, StyleRow{3, 0, 0}}) {
    gl_renderer_set_interpolation_blend(s.style);
    EXPECT_EQ(g_gl_blend.adaptive, s.adaptive) << s.style;
    EXPECT_EQ(g_gl_blend.hold_style, s.hold) << s.style;
    EXPECT_EQ(g_gl_blend.enabled, 1);
  }
  // The configuration is global and outlives the test, so blending is switched off again.
  configure(0, 0, 60.0, 0.0, 60.0);
}

TEST(GlFrameBlendConfig, FlipAwareMessageOnlyWhileEnabled) {
  struct Row {
    int enabled, source;
    const char* line;
  };
  // Only the first row prints. Selecting the source while blending is off still stores it, and the
  // unknown value 2 is stored as the plain source.
  for (const Row& r : {Row{1, 1, "trelvan: GL temporal blending follows guest frame flips (flip-aware source)\n"},
                       Row{1, 0, ""}, Row{0, 1, ""}, Row{1, 2, ""}}) {
    configure(r.enabled, 0, 60.0, 120.0, 60.0);
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation_source(r.source);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.line) << r.enabled << " " << r.source;
    int flip = -1;
    gl_renderer_interpolation_source_diag(&flip, nullptr, nullptr, nullptr);
    EXPECT_EQ(flip, r.source == 1 ? 1 : 0);
  }
  gl_renderer_set_interpolation_source(0);
  configure(0, 0, 60.0, 0.0, 60.0);
}

TEST_F(BlendTest, CapturesAlternateAndEveryResetStartsOver) {
  const GLuint a = solid(320, 240, 1, 0, 0);
  ASSERT_EQ(capture(a), 1);
  // The state counts the captures available: 0 for none, 1 for one, 2 for a pair. With one capture
  // both indices name slot 0, and from the second on they alternate between the two slots.
  EXPECT_EQ(g_gl_blend.state, 1);
  EXPECT_EQ(g_gl_blend.newest, 0);
  EXPECT_EQ(g_gl_blend.previous, 0);
  ASSERT_EQ(capture(a), 1);
  EXPECT_EQ(g_gl_blend.state, 2);
  EXPECT_EQ(g_gl_blend.newest, 1);
  EXPECT_EQ(g_gl_blend.previous, 0);
  ASSERT_EQ(capture(a), 1);  // the older capture is overwritten
  EXPECT_EQ(g_gl_blend.newest, 0);
  EXPECT_EQ(g_gl_blend.previous, 1);
  EXPECT_EQ(g_gl_blend.cap_w, 320);
  EXPECT_EQ(g_gl_blend.cap_h, 240);

  struct Reset {
    const char* what;
    void (*run)();
    int want_state;
  };
  // The first row changes the blend style but no rate and must keep the pair. Setting a suspension
  // that is already in force keeps it too. The other rows make the old pictures unusable and empty
  // the history.
  const Reset resets[] = {
      {"same rates", [] { configure(1, 1, 60.0, 120.0, 60.0); }, 2},
      {"other present rate", [] { configure(1, 0, 60.0, 144.0, 60.0); }, 0},
      {"other guest rate", [] { configure(1, 0, 60.0, 144.0, 50.0); }, 0},
      {"suspension", [] { gl_renderer_set_interpolation_suspended(1); }, 0},
      {"same suspension", [] { gl_renderer_set_interpolation_suspended(0); }, 2},
      {"source change", [] { gl_renderer_set_interpolation_source(1); }, 0},
      {"invalidation", [] { gl_renderer_invalidate_present(); }, 0},
      {"OpenXR session", [] { s_xr_active = 1; }, 0},
  };
  for (const Reset& r : resets) {
    configure(1, 0, 60.0, 120.0, 60.0);
    gl_renderer_set_interpolation_suspended(0);
    gl_renderer_set_interpolation_source(0);
    s_xr_active = 0;
    // Lets the renderer notice that the previous row's session is over. Left for later, that
    // change could empty the history in the middle of this row.
    gl_renderer_interpolation_owns_cadence();
    interp_reset_history();
    ASSERT_EQ(capture(a), 1) << r.what;
    ASSERT_EQ(capture(a), 1) << r.what;
    r.run();
    gl_renderer_interpolation_owns_cadence();  // notes the session
    EXPECT_EQ(g_gl_blend.state, r.want_state) << r.what;
  }
  // An active session takes the cadence and every capture back.
  EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
  // The last reset row left the fake session active, which is why the capture is refused here
  // until the flag is cleared.
  EXPECT_EQ(capture(a), 0);
  s_xr_active = 0;
  EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
  gl_renderer_set_interpolation_suspended(1);
  EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
}

TEST_F(BlendTest, RefusedCapturesLeaveTheNormalPresent) {
  const GLuint a = solid(320, 240, 1, 0, 0);
  struct Row {
    const char* what;
    void (*setup)();
    GLuint fbo;
    int w, h, want;
  };
  // One valid 1 x 1 capture comes first to show the smallest accepted size. Each later row breaks
  // a single condition while the rest stay usable.
  const Row rows[] = {
      {"one pixel", [] {}, a, 1, 1, 1},
      {"no width", [] {}, a, 0, 240, 0},
      {"no height", [] {}, a, 320, 0, 0},
      {"negative width", [] {}, a, -5, 240, 0},
      {"no framebuffer", [] {}, 0, 320, 240, 0},
      {"disabled", [] { configure(0, 0, 60.0, 0.0, 60.0); }, a, 320, 240, 0},
      {"suspended", [] { gl_renderer_set_interpolation_suspended(1); }, a, 320, 240, 0},
      {"OpenXR session", [] { s_xr_active = 1; }, a, 320, 240, 0},
  };
  for (const Row& r : rows) {
    configure(1, 0, 60.0, 120.0, 60.0);
    gl_renderer_set_interpolation_suspended(0);
    s_xr_active = 0;
    r.setup();
    u64 before = 0, after = 0;
    gl_renderer_interpolation_source_diag(nullptr, nullptr, &before, nullptr);
    // The same expected value serves twice: it is the return value and the amount by which the
    // capture counter may rise, so a refused call must not count.
    EXPECT_EQ(interp_capture(r.fbo, 0, 0, r.w, r.h, 0, 1, 0, 0, 0, 1, 0), r.want) << r.what;
    gl_renderer_interpolation_source_diag(nullptr, nullptr, &after, nullptr);
    EXPECT_EQ(after - before, static_cast<u64>(r.want)) << r.what;
  }
  // Nothing captured: no blended present either.
  configure(1, 0, 60.0, 120.0, 60.0);
  gl_renderer_set_interpolation_suspended(0);
  s_xr_active = 0;
  interp_reset_history();
  // The history textures are passed in, but with an empty history the call must answer 0 and not
  // swap, which leaves the frame to the ordinary present.
  EXPECT_EQ(interp_present_pair(g_gl.blend_history[0], g_gl.blend_history[0], 0, 0.5f), 0);
  EXPECT_TRUE(s_swaps.empty());
}

TEST_F(BlendTest, FlipAwareSourceSkipsBlanksWithoutANewFrame) {
  gl_renderer_set_interpolation_source(1);
  const GLuint a = solid(320, 240, 1, 0, 0);
  struct Blank {
    int y;  // display origin; the guest flips every second blank
    int captured;
    double from, to;
  };
  // The first flips teach the tracker its cadence of two.
  const Blank blanks[] = {{0, 1, 0.0, 1.0},   {0, 0, 1.0, 1.0},   {240, 1, 0.0, 0.5}, {240, 0, 0.5, 1.0},
                          {0, 1, 0.0, 0.5},   {0, 0, 0.5, 1.0},   {240, 1, 0.0, 0.5}, {240, 0, 0.5, 1.0}};
  u64 captures = 0, skipped = 0;
  // The counters run on from earlier tests, so only differences from these values are compared.
  gl_renderer_interpolation_source_diag(nullptr, nullptr, &captures, &skipped);
  const u64 first_captures = captures;
  for (size_t i = 0; i < std::size(blanks); ++i) {
    const Blank& b = blanks[i];
    // The changed flag is 0, so a move of the display origin is the only sign of a new frame. The
    // call answers 1 for skipped blanks as well, because blending still has a present to make.
    ASSERT_EQ(capture(a, 0, b.y, 0), 1) << i;
    u64 c = 0, s = 0;
    gl_renderer_interpolation_source_diag(nullptr, nullptr, &c, &s);
    EXPECT_EQ(c - captures, static_cast<u64>(b.captured)) << i;
    EXPECT_EQ(s - skipped, static_cast<u64>(1 - b.captured)) << i;
    captures = c, skipped = s;
    // The first two blanks come before the first flip. From then on a frame lasts two blanks: the
    // capturing blank moves the weight from 0 to 0.5 and the repeated one from 0.5 to 1.
    if (i >= 2) {
      EXPECT_DOUBLE_EQ(g_gl_blend.weight_from, b.from) << i;
      EXPECT_DOUBLE_EQ(g_gl_blend.weight_to, b.to) << i;
    }
  }
  u32 cadence = 0;
  gl_renderer_interpolation_source_diag(nullptr, &cadence, nullptr, nullptr);
  EXPECT_EQ(cadence, 2u);
  // A display change is a new frame even at the same origin.
  ASSERT_EQ(capture(a, 0, 240, 1), 1);
  gl_renderer_interpolation_source_diag(nullptr, nullptr, &captures, &skipped);
  // Four of the eight blanks captured, at indices 0, 2, 4 and 6, and the display change adds the
  // fifth.
  EXPECT_EQ(captures - first_captures, 5u);
}

TEST_F(BlendTest, BlendedPicturesMixTheTwoNewestCaptures) {
  // prev (40, 80, 200), curr (200, 160, 40).
  const GLuint prev = solid(320, 240, 40 / 255.0f, 80 / 255.0f, 200 / 255.0f);
  const GLuint curr = solid(320, 240, 200 / 255.0f, 160 / 255.0f, 40 / 255.0f);
  ASSERT_EQ(capture(prev), 1);
  // A single capture is shown whatever the weight.
  Rgb p = present(0.5f);
  EXPECT_EQ(p.r, 40);
  EXPECT_EQ(p.b, 200);
  ASSERT_EQ(capture(curr), 1);
  struct Row {
    float weight;
    Rgb want;
  };
  // At one half each channel is the mean of the two, (40 + 200) / 2 = 120 for red, and all three
  // meet at 120. The tolerance of 1 allows for rounding in the 8-bit targets.
  for (const Row& r : {Row{0.0f, {40, 80, 200}}, Row{0.5f, {120, 120, 120}}, Row{1.0f, {200, 160, 40}}}) {
    p = present(r.weight);
    EXPECT_NEAR(p.r, r.want.r, 1) << r.weight;
    EXPECT_NEAR(p.g, r.want.g, 1) << r.weight;
    EXPECT_NEAR(p.b, r.want.b, 1) << r.weight;
  }
  // Output gamma applies to the blend.
  gl_renderer_set_post_gamma(2.0f);
  // At weight 1 the blend is the newest picture, so gamma 2 alone gives 255 * sqrt(200 / 255),
  // about 226. The setting is global and is put back to 1 below.
  p = present(1.0f);
  EXPECT_NEAR(p.r, std::lround(255.0 * std::sqrt(200 / 255.0)), 1);
  gl_renderer_set_post_gamma(1.0f);
}

TEST_F(BlendTest, AdaptiveBlendSnapsStrongChangesAndFadesSmallOnes) {
  // Red changes by 0.25 (snaps), green by 0.04 (fades).
  const GLuint prev = solid(320, 240, 0.5f, 0.5f, 0.0f);
  const GLuint curr = solid(320, 240, 0.75f, 0.5f, 0.0f);
  const GLuint near_prev = solid(320, 240, 0.0f, 0.5f, 0.0f);
  const GLuint near_curr = solid(320, 240, 0.0f, 0.54f, 0.0f);
  ASSERT_EQ(capture(prev), 1);
  ASSERT_EQ(capture(curr), 1);
  // A strong change takes whichever picture the weight is nearer to: 0.25 gives the previous red,
  // 0.5 * 255 or about 128, and 0.75 the newest, about 191. The linear blend at 0.25 gives (0.5 +
  // 0.25 * 0.25) * 255, about 143.
  EXPECT_NEAR(present(0.25f, 1).r, 128, 1) << "snapped to the previous frame";
  EXPECT_NEAR(present(0.75f, 1).r, 191, 1) << "snapped to the newest frame";
  EXPECT_NEAR(present(0.25f, 0).r, 143, 1) << "the linear blend fades";
  // Two further captures replace both slots, so nothing of the red pair is left in the next blend.
  ASSERT_EQ(capture(near_prev), 1);
  ASSERT_EQ(capture(near_curr), 1);
  // Green goes from about 128 to 138, so half way is 133. Snapping would have returned one of the
  // two ends.
  EXPECT_NEAR(present(0.5f, 1).g, 133, 1) << "a small change still fades";
}

TEST_F(BlendTest, OneSourceIntervalPresentsEachDueBlend) {
  const GLuint prev = solid(320, 240, 0.0f, 0.0f, 1.0f);
  const GLuint curr = solid(320, 240, 1.0f, 0.0f, 0.0f);
  ASSERT_EQ(capture(prev), 1);
  ASSERT_EQ(capture(curr), 1);
  hold_capture_native_fbo(curr, 0, 0, 320, 240, 1, 0, 0);
  s_swaps.clear();
  const u64 ring = gl_renderer_pres_total();
  u64 blended = 0;
  gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &blended);
  // Reading this counter also clears it, so the 1 expected after the interval comes from that
  // interval alone.
  EXPECT_EQ(interp_take_phases_begun(), 0u);
  // A fresh schedule: 120 presents/s over a 60 Hz frame is two presents
  // however late each one is made.
  interp_present_source_interval();
  EXPECT_EQ(interp_take_phases_begun(), 1u);
  EXPECT_EQ(interp_take_phases_begun(), 0u);
  u64 now_blended = 0;
  gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &now_blended);
  EXPECT_EQ(now_blended - blended, 2u);
  ASSERT_EQ(gl_renderer_pres_total() - ring, 2u);
  for (u64 i = ring; i < ring + 2; ++i) {
    GlPresRecord r{};
    ASSERT_EQ(gl_renderer_pres_get(i, &r), 1);
    EXPECT_EQ(r.kind, 4);
    EXPECT_EQ(r.src_w, 320);
    EXPECT_EQ(r.src_h, 240);
    // A 4:3 picture fills the whole 640 x 480 window, so the viewport has no bars.
    EXPECT_EQ(r.vp_w, 640);
    EXPECT_EQ(r.vp_h, 480);
  }
  // The last present of the interval shows the newest frame.
  ASSERT_EQ(s_swaps.size(), 2u);
  // The interval ends at weight 1, which is pure red, the colour of the newest capture, with no
  // blue left from the previous one.
  EXPECT_EQ(s_swaps.back().r, 255);
  EXPECT_EQ(s_swaps.back().b, 0);
  EXPECT_EQ(g_gl_hold.state, kGlHoldSource);

  // Hold style shows the newest capture at every present.
  gl_renderer_set_interpolation_blend(2);
  // Starting the schedule afresh lets this call present at once and not continue from the interval
  // before it.
  frame_interpolation_schedule_reset(&g_gl_blend.schedule);
  s_swaps.clear();
  interp_present_source_interval();
  ASSERT_FALSE(s_swaps.empty());
  for (const Rgb& c : s_swaps) EXPECT_EQ(c.r, 255);
}

// A millisecond clock that moves one tick per reading.
u64 s_fake_now = 0;
// Moves on with every reading, so code that waits for a time gets there by its own polling and no
// real time has to pass.
u64 fake_counter() { return ++s_fake_now; }
u64 fake_frequency() { return 1000; }

TEST_F(BlendTest, CadenceReportEveryFiveSecondsWhenAsked) {
  const GLuint a = solid(320, 240, 1, 0, 0);
  struct Row {
    const char* diag;
    int report;
  };
  for (const Row& r : {Row{"1", 1}, Row{"0", 0}, Row{"", 0}}) {
    gl_test::ScopedEnv env("PSX_GL_INTERP_DIAG", r.diag);
    configure(0, 0, 60.0, 0.0, 60.0);
    // Switching off and then on with the variable already set makes each row begin with a fresh
    // enable under its own value.
    configure(1, 0, 60.0, 120.0, 60.0);
    u64 (*const real_counter)(void) = g_interp_counter;
    u64 (*const real_frequency)(void) = g_interp_frequency;
    g_interp_counter = fake_counter;
    g_interp_frequency = fake_frequency;
    s_fake_now = 1000;
    // Forgets the base of any earlier report, so the first interval below only records its
    // starting values.
    g_gl_blend.report_ticks = 0;
    ASSERT_EQ(capture(a), 1);
    ASSERT_EQ(capture(a), 1);
    testing::internal::CaptureStdout();
    interp_present_source_interval();  // takes the base values
    const u64 base = g_gl_blend.report_ticks, captures = g_gl_blend.captures, blended = g_gl_blend.blended;
    ASSERT_EQ(capture(a), 1);
    // At 1000 ticks a second this is 4.9 seconds. The clock readings add a few ticks, which stay
    // short of five seconds; the extra 100 below reaches it.
    s_fake_now += 4900;
    // The jump in the clock would leave the old deadlines far behind, so the schedule is restarted
    // before each interval.
    frame_interpolation_schedule_reset(&g_gl_blend.schedule);
    interp_present_source_interval();  // under five seconds: nothing yet
    s_fake_now += 100;
    frame_interpolation_schedule_reset(&g_gl_blend.schedule);
    interp_present_source_interval();
    const std::string out = testing::internal::GetCapturedStdout();
    // The real clock goes back in before the checks, since a failing ASSERT would end the test
    // with the fake one still installed.
    g_interp_counter = real_counter;
    g_interp_frequency = real_frequency;
    if (!r.report) {
      EXPECT_EQ(out, "") << r.diag;
      continue;
    }
    // One capture and four presents since the base.
    ASSERT_EQ(g_gl_blend.captures - captures, 1u);
    // The two intervals after the base make two presents each. The interval that set the base is
    // already included in the saved counter.
    ASSERT_EQ(g_gl_blend.blended - blended, 4u);
    // The expected rates use the ticks the report itself stored, because the number of clock
    // readings is not fixed. For 5.02 seconds they would print as 0.20 captures/s and 0.80
    // presents/s.
    const double secs = static_cast<double>(g_gl_blend.report_ticks - base) / 1000.0;
    ASSERT_GE(secs, 5.0);
    char want[160];
    std::snprintf(want, sizeof want,
                  "trelvan: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
                  1.0 / secs, 4.0 / secs);
    EXPECT_EQ(out, want);
  }
}

TEST_F(BlendTest, HighResolutionWindowCapturesAtTheWindowsSize) {
  // S = 8 in a 640 x 480 window: a 320 x 240 display is captured (and held)
  // at the picture's 640 x 480, not 2560 x 1920.
  const GLuint big = solid(2560, 1920, 0.0f, 1.0f, 0.0f);
  // Only the recorded scale and window flag are changed; the real surfaces stay at 1x, and the
  // large framebuffer plays the 8x source: 320 * 8 = 2560.
  g_gl.scale = 8;
  g_gl.window_on = 1;
  EXPECT_EQ(capture(big), 1);
  EXPECT_EQ(g_gl_blend.cap_w, 640);
  EXPECT_EQ(g_gl_blend.cap_h, 480);
  // The source size is kept apart from the capture size, so the full 2560 is still known after the
  // picture was reduced to 640.
  EXPECT_EQ(g_gl_blend.src_w, 2560);
  hold_capture_native_fbo(big, 0, 0, 320, 240, 1, 0, 0);
  EXPECT_EQ(g_gl_hold.w, 640);
  EXPECT_EQ(g_gl_hold.h, 480);
  EXPECT_EQ(present(1.0f).g, 255);
  // Without the window the full source is kept.
  g_gl.window_on = 0;
  hold_capture_native_fbo(big, 0, 0, 320, 240, 1, 0, 0);
  EXPECT_EQ(g_gl_hold.w, 2560);
  // Returns to the scale the session was made with, so teardown sees state that matches the real
  // surfaces.
  g_gl.scale = 1;
}

}  // namespace
