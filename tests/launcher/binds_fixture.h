// Binding-front checks: a bare model on one console profile whose binding
// files live in a private folder, and a snapshot of that folder so a refused
// action can be shown to have written nothing and changed no label.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "launcher/launcher_binds_front.h"
#include "launcher/launcher_model.h"
#include "support/temp_dir.h"

namespace launcher_test {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void put(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Every file of a folder with its bytes.
inline std::map<std::string, std::string> folder_files(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) files[e.path().filename().string()] = slurp(e.path());
  return files;
}

inline std::unique_ptr<TrelvanV4::LauncherModel> bare_model(const TrelvanV4::LauncherSystemProfile* profile) {
  auto m = std::make_unique<TrelvanV4::LauncherModel>();
  std::memset(m.get(), 0, sizeof *m);
  m->profile = profile;
  m->assist_pad_action = -1;
  return m;
}

inline void set_pad_player(TrelvanV4::LauncherModel* m, int player, const char* guid, const char* name = "") {
  m->settings.source[player - 1] = 2;
  std::snprintf(m->settings.guid[player - 1], sizeof m->settings.guid[player - 1], "%s", guid);
  std::snprintf(m->pad_name[player - 1], sizeof m->pad_name[player - 1], "%s", name);
}

// The binding paths point into this fixture's folder while it lives.
class BindsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = dir_.str("config.ini");
    TrelvanV4::g_launcher_config_path = config_.c_str();
    TrelvanV4::g_launcher_keybinds_path = nullptr;
  }
  void TearDown() override {
    TrelvanV4::g_launcher_config_path = nullptr;
    TrelvanV4::g_launcher_keybinds_path = nullptr;
  }
  void use_keybinds(const char* name) {
    keybinds_ = dir_.str(name);
    TrelvanV4::g_launcher_keybinds_path = keybinds_.c_str();
  }
  std::map<std::string, std::string> files() const { return folder_files(dir_.path()); }
  // The model's labels, pad names and per-player settings as readable
  // lines, for "nothing changed" checks.
  static std::string labels(const TrelvanV4::LauncherModel& m) {
    std::string s;
    for (int p = 0; p < kLauncherPlayers; ++p) {
      s += "player " + std::to_string(p + 1) + ": source " + std::to_string(m.settings.source[p]) + ", deadzone " +
           std::to_string(m.settings.deadzone[p]) + ", guid " +
           std::string(m.settings.guid[p], strnlen(m.settings.guid[p], sizeof m.settings.guid[p])) + ", pad " +
           std::to_string(m.pad_instance_id[p]) + " " + m.pad_name[p] + "\n";
      for (int b = 0; b < kLauncherPadButtons; ++b) {
        if (m.key_label[p][b][0] || m.key2_label[p][b][0] || m.pad_label[p][b][0])
          s += "  " + std::to_string(b) + ": " + m.key_label[p][b] + " | " + m.key2_label[p][b] + " | " +
               m.pad_label[p][b] + "\n";
      }
    }
    return s;
  }

  test_support::TempDir dir_{"launcher-binds"};
  std::string config_;
  std::string keybinds_;
};

}  // namespace launcher_test
