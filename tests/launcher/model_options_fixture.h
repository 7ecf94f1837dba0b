// A launcher model built from a zeroed host config and settings block in a
// private working folder, for the checks of the device and media options.
// Each check sets the config fields it needs, then calls init().
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "launcher/launcher_folders.h"
#include "launcher/launcher_model.h"
#include "support/run_program.h"

namespace launcher_test {

class ModelOptionsTest : public ::testing::Test {
 protected:
  ModelOptionsTest() : model_(std::make_unique<TrelvanV4::LauncherModel>()),
                       settings_(std::make_unique<RiravuLauncherCSettings>()) {
    std::memset(settings_.get(), 0, sizeof *settings_);
    std::memset(&config_, 0, sizeof config_);
  }
  TrelvanV4::LauncherModel& init(const char* media = nullptr) {
    TrelvanV4::launcher_model_init(model_.get(), settings_.get(), &config_, media);
    return *model_;
  }
  std::string path(const std::string& name) const { return folders_.dir().str(name); }

  LauncherFolders folders_{"launcher-options"};
  std::unique_ptr<TrelvanV4::LauncherModel> model_;
  std::unique_ptr<RiravuLauncherCSettings> settings_;
  RiravuLauncherCConfig config_;
};

}  // namespace launcher_test
