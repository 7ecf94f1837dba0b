// A disc host with a BIOS for the setup-flow and job checks: the host's disc
// and BIOS checks answer what the test chooses, the persist callbacks record
// their arguments, and the model runs in private working and executable
// folders.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_folders.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model.h"
#include "support/run_program.h"

namespace setup_test {

namespace fs = std::filesystem;
using namespace TrelvanV4;

// What the host checks answer and what the host callbacks saw.
struct HostScript {
  int disc_verdict = 1;
  int disc_tracks_ok = 1;
  int bios_result = 1;
  RiravuLauncherCBiosVerify bios_answer{1, 1, "", 0, 0};
  int bios_calls = 0;
  int persist_setup_calls = 0;
  int persist_discs_calls = 0;
  int persist_errno = 0;  // nonzero: the host's record fails with this reason
  std::string persisted_media, persisted_bios;
  std::vector<std::string> persisted_discs;
};
inline HostScript g_host;

inline int disc_answers(const char*, RiravuLauncherCDiscVerify* out) {
  out->verdict = g_host.disc_verdict;
  out->tracks_ok = g_host.disc_tracks_ok;
  return 1;
}

inline int bios_answers(const char*, RiravuLauncherCBiosVerify* out) {
  ++g_host.bios_calls;
  *out = g_host.bios_answer;
  return g_host.bios_result;
}

inline int persist_setup_records(void*, const char* media, const char* bios) {
  ++g_host.persist_setup_calls;
  g_host.persisted_media = media;
  g_host.persisted_bios = bios;
  errno = g_host.persist_errno;
  return g_host.persist_errno ? 0 : 1;
}

inline int persist_discs_records(void*, const char* const* paths, int count, const char* bios) {
  ++g_host.persist_discs_calls;
  g_host.persisted_discs.assign(paths, paths + count);
  g_host.persisted_bios = bios;
  errno = g_host.persist_errno;
  return g_host.persist_errno ? 0 : 1;
}

inline std::string read_file(const fs::path& p) { return test_files::read_text(p); }

class SetupFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    g_host = HostScript{};
    model_ = std::make_unique<LauncherModel>();
    settings_ = std::make_unique<RiravuLauncherCSettings>();
    std::memset(settings_.get(), 0, sizeof *settings_);
    std::memset(&config_, 0, sizeof config_);
    config_.system_name = "PLAYSTATION";
    config_.uses_bios = 1;
    config_.disc_verify = disc_answers;
    config_.bios_verify = bios_answers;
    launcher_test::write_file(dir_.path() / "game.cue", "cue");
    launcher_test::write_file(dir_.path() / "old.bin", "old");
    launcher_test::write_file(dir_.path() / "new.bin", "new");
  }
  void TearDown() override { g_host = HostScript{}; }
  LauncherModel& init(const char* media) {
    launcher_model_init(model_.get(), settings_.get(), &config_, media);
    // The toolchain's readiness comes from a thread of its own; the window
    // takes it at a frame, as here once it has answered.
    launcher_toolchain_probe_wait();
    launcher_model_poll_toolchain_check(model_.get());
    return *model_;
  }
  // The file in the working folder, the executable's, or "" when absent.
  std::string work_file(const char* name) const { return read_file(dir_.path() / "work" / name); }
  std::string exe_file(const char* name) const { return read_file(dir_.path() / "exe" / name); }
  bool work_has(const char* name) const { return fs::exists(dir_.path() / "work" / name); }

  launcher_test::LauncherFolders folders_{"launcher-setup"};
  const test_support::TempDir& dir_ = folders_.dir();
  std::unique_ptr<LauncherModel> model_;
  std::unique_ptr<RiravuLauncherCSettings> settings_;
  RiravuLauncherCConfig config_;
};

}  // namespace setup_test
