// The host the setup wizard checks draw against: the psx codegen host (the
// setup block present) with a BIOS, a game title and the media noun "Disc",
// built into a real launcher model; the check then sets the fields its case
// needs. Also the text squash those checks compare drawn paragraphs with.
#pragma once
#include <cstring>
#include <memory>
#include <string>

#include "launcher/launcher_model.h"

namespace launcher_test {

class WizardHost {
 public:
  // A fresh model (any earlier one is dropped).
  TrelvanV4::LauncherModel& init() {
    std::memset(&config_, 0, sizeof config_);
    config_.title = "Test Game";
    config_.system_name = "PLAYSTATION";
    config_.media_noun = "Disc";
    config_.uses_bios = 1;
    config_.codegen_host = 1;
    settings_ = std::make_unique<RiravuLauncherCSettings>();
    std::memset(settings_.get(), 0, sizeof *settings_);
    model_ = std::make_unique<TrelvanV4::LauncherModel>();
    TrelvanV4::launcher_model_init(model_.get(), settings_.get(), &config_, nullptr);
    return *model_;
  }
  TrelvanV4::LauncherModel& model() { return *model_; }

 private:
  RiravuLauncherCConfig config_;
  std::unique_ptr<RiravuLauncherCSettings> settings_;
  std::unique_ptr<TrelvanV4::LauncherModel> model_;
};

// Without blanks and line breaks: a wrapped paragraph reads as one line, and
// wrapping turns a blank into a break.
inline std::string squash(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\n') out += c;
  return out;
}

}  // namespace launcher_test
