// The launcher's UI loop on real SDL2 and OpenGL (offscreen driver over
// Mesa's llvmpipe, hidden window): the results of a run (smoke frames, the
// in-game close with its mod commit, an action chosen before the run), the
// artwork textures it loads and deletes, and the asset resolver. Artwork
// lives in a temporary folder standing in for the executable's.
#include <GL/gl.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_folders.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_sidecars.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_mod_provider.h"
#include "commit_recorder.h"
#include "launcher_window_fixture.h"
#include "support/temp_dir.h"
#include <unistd.h>
#include "support/run_program.h"
#include "support/scoped_env.h"

namespace {

using namespace TrelvanV4;
using launcher_test::write_file;
using test_support::ScopedEnv;

// Draws an RGBA picture with python3-pil in the format its suffix names
// ("RGB" mode for a 24-bit TGA).
void draw_picture(const std::string& path, const char* mode = "RGBA", int w = 4, int h = 4,
                  const char* colour = "(200, 30, 40, 255)") {
  const std::string code = std::string("import sys\nfrom PIL import Image\nc = ") + colour + "\nim = Image.new('" + mode +
                           "', (" + std::to_string(w) + "," + std::to_string(h) + "), c[:len('" + mode +
                           "')])\nim.save(sys.argv[1])\n";
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const std::string log = path + ".log";
  ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, "-c", code, path}, log), 0) << test_files::read_text(log);
  std::filesystem::remove(log);
}

// Records what the frame hook saw.
struct Seen {
  int frames = 0;
  std::vector<u32> textures;  // ids of the first frame
  bool alive = true;          // every one of them was a texture then
};

LauncherTexture* const kAll[] = {&g_tex_boxart,      &g_tex_pad,          &g_tex_pad_analog,  &g_tex_pad_digital,
                                 &g_tex_brand,       &g_tex_wordmark,     &g_tex_cart_empty,  &g_tex_cart_red,
                                 &g_tex_cart_blue,   &g_tex_cart_yellow,  &g_tex_cart_green,  &g_tex_tpak_empty,
                                 &g_tex_verdict_ok,  &g_tex_verdict_warn, &g_tex_verdict_bad, &g_tex_verdict_none,
                                 &g_tex_memcard};

void count_frame(LauncherPlatform*, LauncherModel*, void* user) {
  Seen* s = static_cast<Seen*>(user);
  if (s->frames++ == 0)
    for (LauncherTexture* t : kAll)
      if (t->id) {
        s->textures.push_back(t->id);
        s->alive = s->alive && glIsTexture(t->id) == GL_TRUE;
      }
}

using Provider = launcher_test::CommitRecorder;

class LauncherUiLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(window_.opened()) << SDL_GetError();
    RiravuLauncherCConfig config{};
    config.system_name = "PLAYSTATION";
    config.platform_id = "psx";
    launcher_model_init(model_.get(), nullptr, &config, nullptr);
    launcher_backend_set_frame_hook(count_frame, &seen_);
  }
  void TearDown() override { launcher_backend_set_frame_hook(nullptr, nullptr); }
  int run() {
    seen_ = Seen{};
    window_.platform()->close_requested = 0;
    return launcher_backend_run(window_.platform(), model_.get(), &theme_);
  }
  // Every picture of the table, present in the artwork folder.
  void draw_all_artwork() {
    for (const char* name : {"boxart.tga", "pad.tga", "pad_analog.tga", "pad_digital.tga", "brand_psx.tga",
                             "verdict_ok.tga", "verdict_warn.tga", "verdict_bad.tga", "verdict_none.tga",
                             "memcard.tga"})
      draw_picture(img(name));
  }
  std::string img(const char* name) const { return folders_.dir().str("exe/assets/img/") + name; }

  test_support::LauncherWindowEnv env_;
  ScopedEnv smoke_{"LQX_SMOKE_FRAMES", nullptr};
  ScopedEnv hidden_{"LQX_TEST_HIDDEN", "1"};
  launcher_test::LauncherFolders folders_{"launcher-ui-loop"};
  test_support::LauncherWindow window_{900, 700};
  std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
  LauncherTheme theme_ = launcher_theme_by_name("psx");
  Seen seen_;
};

TEST_F(LauncherUiLoop, SmokeFramesDrawThatManyFramesAndQuit) {
  ScopedEnv smoke("LQX_SMOKE_FRAMES", "3");
  EXPECT_EQ(run(), LAUNCHER_EXIT_QUIT);
  EXPECT_EQ(model_->exit_action, LAUNCHER_EXIT_QUIT);
  EXPECT_EQ(seen_.frames, 3);
  EXPECT_EQ(window_.platform()->close_requested, 1);
}

TEST_F(LauncherUiLoop, ClosingAnInGameLauncherCommitsTheModsAndPlays) {
  ScopedEnv smoke("LQX_SMOKE_FRAMES", "3");
  const std::string disc = folders_.dir().str("game.cue");
  write_file(disc, "FILE \"game.bin\" BINARY\n");
  struct Row {
    int answer;
    const char* error;
    const char* message;  // the model's mod message afterwards
  };
  const Row rows[] = {
      {1, "", ""},
      {0, "", "The mod operation failed."},
      {0, "disc is not supported", "disc is not supported"},
  };
  for (const Row& r : rows) {
    Provider prov;
    prov.answer = r.answer;
    prov.error = r.error;
    model_->in_game = 1;
    model_->exit_action = 0;
    model_->mod_provider = &prov.table;
    model_->mod_status[0] = '\0';
    launcher_model_set_rom(model_.get(), disc.c_str());
    EXPECT_EQ(run(), LAUNCHER_EXIT_PLAY) << r.answer << r.error;
    EXPECT_EQ(seen_.frames, 3);
    EXPECT_EQ(prov.commits, 1);
    EXPECT_EQ(prov.path, launcher_model_effective_rom_path(model_.get()));
    EXPECT_EQ(prov.path, disc);
    EXPECT_STREQ(model_->mod_status, r.message);
  }
  // No provider, or one without a commit: still Play.
  Provider none;
  none.table.commit = nullptr;
  for (const RiravuLauncherCModProvider* p : {static_cast<const RiravuLauncherCModProvider*>(nullptr),
                                                  static_cast<const RiravuLauncherCModProvider*>(&none.table)}) {
    model_->exit_action = 0;
    model_->mod_provider = p;
    EXPECT_EQ(run(), LAUNCHER_EXIT_PLAY);
  }
}

TEST_F(LauncherUiLoop, AnActionChosenInAFrameEndsTheRunAfterThatFrame) {
  launcher_backend_set_frame_hook(
      [](LauncherPlatform*, LauncherModel* m, void* user) {
        if (++static_cast<Seen*>(user)->frames == 2) m->exit_action = LAUNCHER_EXIT_RELAUNCH;
      },
      &seen_);
  EXPECT_EQ(run(), LAUNCHER_EXIT_RELAUNCH);
  EXPECT_EQ(seen_.frames, 2);
  EXPECT_EQ(window_.platform()->close_requested, 0);
}

TEST_F(LauncherUiLoop, ArtworkIsLoadedForTheRunAndDeletedAfterIt) {
  ScopedEnv smoke("LQX_SMOKE_FRAMES", "1");
  draw_all_artwork();
  EXPECT_EQ(run(), LAUNCHER_EXIT_QUIT);
  // Ten pictures of the PSX table exist; no wordmark, no cartridge ports.
  EXPECT_EQ(seen_.textures.size(), 10u);
  EXPECT_TRUE(seen_.alive);
  for (u32 id : seen_.textures) EXPECT_EQ(glIsTexture(id), GL_FALSE) << id;
  for (LauncherTexture* t : kAll) EXPECT_EQ(t->id, 0u);
  // The run's font texture went with its context: no name at all is left.
  for (GLuint id = 1; id < 256; ++id) EXPECT_EQ(glIsTexture(id), GL_FALSE) << id;
}

// The run of the next check, inside a fresh process: the boot marks are
// switched on once per process, and a process that has drawn with Mesa
// cannot fork a child that draws.
constexpr const char* kChildVariable = "SKARVEL_UI_LOOP_CHILD";

void run_with_action_already_set() {
  dup2(1, 2);
  launcher_test::LauncherFolders folders("launcher-ui-before");
  for (const char* name : {"boxart.tga", "pad.tga", "verdict_ok.tga", "memcard.tga"})
    draw_picture(folders.dir().str("exe/assets/img/") + name);
  test_support::LauncherWindow window(900, 700);
  ASSERT_TRUE(window.opened()) << SDL_GetError();
  auto model = std::make_unique<LauncherModel>();
  RiravuLauncherCConfig config{};
  config.system_name = "PLAYSTATION";
  launcher_model_init(model.get(), nullptr, &config, nullptr);
  Seen seen;
  launcher_backend_set_frame_hook(count_frame, &seen);
  model->exit_action = LAUNCHER_EXIT_PLAY;
  const LauncherTheme theme = launcher_theme_by_name("psx");
  const int got = launcher_backend_run(window.platform(), model.get(), &theme);
  launcher_backend_set_frame_hook(nullptr, nullptr);
  int leaked = 0;
  for (GLuint id = 1; id < 256; ++id) leaked += glIsTexture(id) == GL_TRUE;
  std::fprintf(stderr, "result=%d frames=%d leaked=%d\n", got, seen.frames, leaked);
}

TEST(LauncherUiLoopAlone, AnActionSetBeforeTheRunDrawsNoFrameAndStillFreesTheArtwork) {
  if (std::getenv(kChildVariable)) return run_with_action_already_set();
  test_support::TempDir dir("launcher-ui-child");
  ScopedEnv child(kChildVariable, "1");
  ScopedEnv timing("PSX_LAUNCHER_BOOT_TIMING", "1");
  ScopedEnv hidden("LQX_TEST_HIDDEN", "1");
  ScopedEnv driver("SDL_VIDEODRIVER", std::getenv("SDL_VIDEODRIVER") ? std::getenv("SDL_VIDEODRIVER") : "offscreen");
  ScopedEnv script("LQX_SCRIPT", nullptr);
  ScopedEnv smoke("LQX_SMOKE_FRAMES", nullptr);
  const std::string out = dir.str("out.txt");
  EXPECT_EQ(test_files::run_program({"/proc/self/exe", "--gtest_filter=LauncherUiLoopAlone.*"}, out), 0);
  const std::string said = test_files::read_text(out);
  EXPECT_NE(said.find("result=1 frames=0 leaked=0\n"), std::string::npos) << said;
  EXPECT_NE(said.find("rui:textures_loaded"), std::string::npos) << said;
  EXPECT_EQ(said.find("rui:first_swap"), std::string::npos) << said;
  EXPECT_NE(said.find("rui:backend_closed"), std::string::npos) << said;
}

// A 4 x 4 pad picture: top-left (200, 30, 40), beside it a colour 24 away
// on red and then one 25 away; the rest another colour. Opaque throughout.
void draw_pad(const std::string& path, const char* mode) {
  const std::string code = std::string("import sys\nfrom PIL import Image\nim = Image.new('RGBA', (4, 4), (10, 250, 10, 255))\n") +
                           "im.putpixel((0, 0), (200, 30, 40, 255))\nim.putpixel((1, 0), (224, 30, 40, 255))\n"
                           "im.putpixel((2, 0), (225, 30, 40, 255))\nim.convert('" + mode + "').save(sys.argv[1])\n";
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, "-c", code, path}, path + ".log"), 0)
      << test_files::read_text(path + ".log");
}

TEST_F(LauncherUiLoop, ThePadPictureKeepsItsAlphaOnlyAsA32BitTga) {
  struct Row {
    const char* file;
    const char* mode;
    bool keyed;  // the top-left colour and colours within 24 of it are transparent
  };
  const Row rows[] = {{"pad.tga", "RGBA", false}, {"pad.tga", "RGB", true}, {"pad.png", "RGBA", true}};
  for (const Row& r : rows) {
    std::filesystem::remove_all(folders_.dir().str("exe/assets"));
    draw_pad(img(r.file), r.mode);
    LauncherSystemProfile prof = kSystemProfilePsx;
    prof.pad_image = r.file;
    model_->profile = &prof;
    model_->exit_action = 0;
    std::vector<u8> px;
    launcher_backend_set_frame_hook(
        [](LauncherPlatform*, LauncherModel*, void* user) {
          auto* out = static_cast<std::vector<u8>*>(user);
          if (!out->empty() || !g_tex_pad.id) return;
          out->resize(size_t(g_tex_pad.width) * g_tex_pad.height * 4);
          glBindTexture(GL_TEXTURE_2D, g_tex_pad.id);
          glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out->data());
        },
        &px);
    ScopedEnv smoke("LQX_SMOKE_FRAMES", "1");
    run();
    model_->profile = &kSystemProfilePsx;
    ASSERT_EQ(px.size(), 64u) << r.file << " " << r.mode;
    EXPECT_EQ(px[3], r.keyed ? 0 : 255) << r.file << " " << r.mode;   // the key colour itself
    EXPECT_EQ(px[7], r.keyed ? 0 : 255) << r.file << " " << r.mode;   // 24 away
    EXPECT_EQ(px[11], 255) << r.file << " " << r.mode;                // 25 away
    EXPECT_EQ(px[63], 255) << r.file << " " << r.mode;
    EXPECT_EQ(px[8], 225) << r.file << " " << r.mode;
  }
}

// What each frame of a run saw of the fonts and ImGui's display.
struct FontFrames {
  u32 first_builds = 0;
  std::vector<u32> builds;  // font builds of the run so far, per frame
  std::vector<float> global_scale, display_w, framebuffer_scale;
};

TEST_F(LauncherUiLoop, FontsAreRebuiltOnceForANewScaleOrARequestAndNeverOtherwise) {
  ScopedEnv smoke("LQX_SMOKE_FRAMES", "6");
  ScopedEnv forced("LQX_FORCE_SCALE", nullptr);
  FontFrames seen;
  seen.first_builds = g_font_builds;
  launcher_backend_set_frame_hook(
      [](LauncherPlatform*, LauncherModel*, void* user) {
        FontFrames* f = static_cast<FontFrames*>(user);
        const ImGuiIO& io = ImGui::GetIO();
        f->builds.push_back(g_font_builds - f->first_builds);
        f->global_scale.push_back(io.FontGlobalScale);
        f->display_w.push_back(io.DisplaySize.x);
        f->framebuffer_scale.push_back(io.DisplayFramebufferScale.x);
        if (f->builds.size() == 2) g_fonts_dirty = 1;
        if (f->builds.size() == 4) setenv("LQX_FORCE_SCALE", "2", 1);
      },
      &seen);
  run();
  EXPECT_EQ(seen.builds, (std::vector<u32>{1, 1, 2, 2, 3, 3}));
  // At content scale 2 fonts are rasterised twice as large and drawn at
  // half, and ImGui lays out in UI units over a framebuffer twice as dense.
  EXPECT_EQ(seen.global_scale, (std::vector<float>{1, 1, 1, 1, 0.5f, 0.5f}));
  EXPECT_EQ(seen.display_w[0], 900.0f);
  EXPECT_EQ(seen.display_w[4], 450.0f);
  EXPECT_EQ(seen.framebuffer_scale[4], 2.0f);
}

TEST_F(LauncherUiLoop, GamepadNavigationNeedsASeenPadAndNoCaptureOrGuidedMapping) {
  ScopedEnv smoke("LQX_SMOKE_FRAMES", "5");
  std::vector<bool> nav;
  launcher_backend_set_frame_hook(
      [](LauncherPlatform*, LauncherModel* m, void* user) {
        auto* on = static_cast<std::vector<bool>*>(user);
        on->push_back((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NavEnableGamepad) != 0);
        switch (on->size()) {
          case 1: g_gamepad_seen = 1; break;                              // frame 2: on
          case 2: m->camera_capture_active = 1; break;                    // frame 3: off
          case 3: m->camera_capture_active = 0; g_controller_map_step = 0; break;  // frame 4: off
          case 4: g_controller_map_step = -1; break;                      // frame 5: on
        }
      },
      &nav);
  g_gamepad_seen = 1;  // left from an earlier run: a run starts without it
  run();
  g_controller_map_step = -1;
  EXPECT_EQ(nav, (std::vector<bool>{false, true, false, false, true}));
}

TEST(LauncherUiAsset, NamesResolveAgainstTheExecutablesFolder) {
  struct Row {
    const char* base;  // the executable's folder
    const char* name;
    const char* want;  // "<base>" is replaced by the base
  };
  const Row rows[] = {
      {"/opt/sk", "/a", "/a"},
      {"/opt/sk", "\\a\\b", "/a/b"},
      {"/opt/sk", "C:\\x", "C:/x"},
      {"/opt/sk", "c:/x", "c:/x"},
      {"/opt/sk", "C:x", "/opt/sk/C:x"},
      {"/opt/sk", "a\\b", "/opt/sk/a/b"},
      {"/opt/sk", "", "/opt/sk"},
      {"/opt/sk", nullptr, "/opt/sk"},
      {"/opt/sk/", "a", "/opt/sk/a"},
      {"/opt/sk/", "", "/opt/sk/"},
      {"/opt/sk", "1:/x", "/opt/sk/1:/x"},
      {"/opt/sk", "C:", "/opt/sk/C:"},
  };
  for (const Row& r : rows) {
    lm_set_exe_dir_override(r.base);
    EXPECT_EQ(asset(r.name), r.want) << r.base << " + " << (r.name ? r.name : "(null)");
  }
  lm_set_exe_dir_override(nullptr);
  // The real folder: the running test program's.
  char* base = SDL_GetBasePath();
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(asset("x") + "/", std::string(base) + "x/");
  SDL_free(base);
}

TEST(LauncherUiAsset, TheBackendNamesItsToolkit) { EXPECT_STREQ(launcher_backend_name(), "Dear ImGui"); }

}  // namespace
