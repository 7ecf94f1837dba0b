// The shader presets the settings view offers, found under "assets/shaders"
// beside the executable. The folder is resolved once per process, so each
// case runs in a copy of this program placed in a temporary folder with its
// own shader tree; the copy checks the list and the path matching itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace TrelvanV4;

// Set in the copy: which tree it stands beside ("tree" or "none").
constexpr const char* kCaseEnv = "SKARVEL_SHADER_PRESETS_CASE";

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "// preset\n";
}

// <tmp>/bin/<copy of this program>, <tmp>/bin/assets/shaders/..., and beside
// bin a preset outside the shader folder and a link from outside into it.
void build_tree(const fs::path& tmp) {
  const fs::path shaders = tmp / "bin/assets/shaders";
  touch(shaders / "crt/soft-glow.glslp");
  touch(shaders / "my_shader.GLSL");
  touch(shaders / "2x-scale.glsl");
  touch(shaders / "a.GlslP");
  touch(shaders / "_wip/a.glsl");
  touch(shaders / ".cache/b.glsl");
  touch(shaders / "crt/_old.glsl");
  touch(shaders / "crt/.swap.glsl");
  touch(shaders / "notes.txt");
  touch(shaders / "crt/soft-glow.glslp.bak");
  fs::create_directories(shaders / "folder.glsl");
  touch(tmp / "outside/real.glsl");
  fs::create_symlink(tmp / "outside/real.glsl", shaders / "linked-preset.glsl");
  fs::create_symlink(tmp / "outside/gone.glsl", shaders / "dangling.glsl");
  fs::create_symlink(shaders / "crt/soft-glow.glslp", tmp / "alias.glslp");
}

struct Copy {
  int status;
  std::string output;
};

Copy run_copy(const char* which, bool with_tree) {
  test_support::TempDir tmp("skarvel-shader-presets");
  fs::create_directories(tmp.path() / "bin");
  if (with_tree) build_tree(tmp.path());
  const fs::path exe = tmp.path() / "bin/presets_copy";
  fs::copy_file(fs::read_symlink("/proc/self/exe"), exe);
  test_support::ScopedEnv env(kCaseEnv, which);
  const fs::path out = tmp.path() / "out.txt";
  const int status =
      test_files::run_program({exe.string(), "--gtest_filter=ShaderPresetsInCopy.*"}, out, tmp.path());
  return {status, test_files::read_text(out)};
}

TEST(LauncherShaderPresets, ListedFromTheTreeBesideTheExecutable) {
  const Copy c = run_copy("tree", true);
  EXPECT_EQ(c.status, 0) << c.output;
  EXPECT_NE(c.output.find("[  PASSED  ] 1 test"), std::string::npos) << c.output;
}

TEST(LauncherShaderPresets, NoShaderFolderGivesNoPresets) {
  const Copy c = run_copy("none", false);
  EXPECT_EQ(c.status, 0) << c.output;
  EXPECT_NE(c.output.find("[  PASSED  ] 1 test"), std::string::npos) << c.output;
}

// ---- What the copy runs ----------------------------------------------------

std::vector<std::string> labels() {
  std::vector<std::string> out;
  for (const ShaderPresetEntry& e : g_shader_presets) out.push_back(e.label);
  return out;
}

TEST(ShaderPresetsInCopy, Check) {
  const char* which = std::getenv(kCaseEnv);
  if (!which) GTEST_SKIP() << "runs inside the copy the LauncherShaderPresets cases make";
  const std::string shaders = asset("assets/shaders");
  if (std::string(which) == "none") {
    g_shader_presets.push_back({"stale", "stale"});
    refresh_shader_presets();
    EXPECT_TRUE(g_shader_presets.empty());
    return;
  }
  refresh_shader_presets();
  // Byte order: digits before capitals.
  EXPECT_EQ(labels(), (std::vector<std::string>{"2x Scale", "A", "Crt Soft Glow", "Linked Preset", "My Shader"}));
  ASSERT_EQ(g_shader_presets.size(), 5u);
  EXPECT_EQ(g_shader_presets[2].path, shaders + "/crt/soft-glow.glslp");
  // A linked preset keeps the name it has in the shader folder.
  EXPECT_EQ(g_shader_presets[3].path, shaders + "/linked-preset.glsl");

  // Refreshing again lists again, not twice; a removed preset goes.
  fs::remove(shaders + "/a.GlslP");
  refresh_shader_presets();
  EXPECT_EQ(labels(), (std::vector<std::string>{"2x Scale", "Crt Soft Glow", "Linked Preset", "My Shader"}));

  const std::string glow = shaders + "/crt/soft-glow.glslp";
  const std::string linked = shaders + "/linked-preset.glsl";
  const std::string tmp = fs::path(shaders).parent_path().parent_path().parent_path().string();
  const std::string alias = tmp + "/alias.glslp", outside = tmp + "/outside/real.glsl";
  const struct {
    const char* preset;
    const char* stored;
    bool want;
  } cases[] = {
      {glow.c_str(), glow.c_str(), true},
      {glow.c_str(), "assets/shaders/crt/soft-glow.glslp", true},
      {glow.c_str(), "assets/shaders/crt/../crt/soft-glow.glslp", true},
      {glow.c_str(), "assets\\shaders\\crt\\soft-glow.glslp", true},
      {glow.c_str(), alias.c_str(), true},
      {linked.c_str(), outside.c_str(), true},
      {glow.c_str(), "", false},
      {glow.c_str(), nullptr, false},
      {glow.c_str(), "assets/shaders/my_shader.GLSL", false},
      {glow.c_str(), "assets/shaders/missing.glsl", false},
      {glow.c_str(), "crt/soft-glow.glslp", false},
      {"", glow.c_str(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(null)");
    EXPECT_EQ(shader_path_matches(c.preset, c.stored), c.want);
  }
}

}  // namespace
