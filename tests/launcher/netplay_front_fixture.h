// A launcher model whose host hands over a scripted netplay table, in a
// private working folder (the network settings file lives there), with real
// ImGui frames to draw the netplay views and dialogs in. The netplay front's
// process-wide state and the moderation list start empty for every check.
#pragma once
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/launcher_moderation.h"
#include "launcher/launcher_netplay.h"
#include "launcher/launcher_netplay_front.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_views.h"
#include "fake_netplay_table.h"
#include "launcher_folders.h"
#include "ui_frame_fixture.h"

namespace netplay_test {

using namespace TrelvanV4;

class NetplayFront : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui_.ready()) << SDL_GetError();
    netplay_front_reset();
    riravu_moderation_load(folders_.dir().str("work").c_str());
    g_lobby_view_active = 0;
    table_ = fake_.table();
    config_.system_name = "PLAYSTATION";
    config_.platform_id = "psx";
    config_.players = 2;
    config_.netplay_enabled = 1;
    config_.netplay = &table_;
    launcher_model_init(m_, settings_.get(), &config_, nullptr);
    fake_.calls.clear();
  }
  void TearDown() override {
    netplay_front_reset();
    riravu_moderation_load(folders_.dir().str("work").c_str());
    g_lobby_view_active = 0;
  }

  // The disc the netplay checks accept, or none.
  void disc_ready(bool ok) {
    m_->media_set = ok ? 1 : 0;
    m_->disc.verdict = ok ? 1 : 0;
    m_->disc.tracks_ok = ok ? 1 : 0;
    copy_str(m_->disc.netplay_tag, sizeof m_->disc.netplay_tag, ok ? "SCUS-93157" : "");
  }

  // The text every window of the last frame drew (popups and tooltips too).
  std::string drawn() { return ui_.drawn_text(); }
  // The ID of `label` in the window named `window` (a dialog's title).
  static ImGuiID item_in(const char* window, const char* label) {
    ImGuiWindow* w = ImGui::FindWindowByName(window);
    return w ? ImHashStr(label, 0, w->ID) : 0;
  }
  // Presses the item as keyboard activation does: queued in one frame,
  // taken by the item in the next.
  void press(ImGuiID id, const std::function<void()>& body) {
    ui_.frame([&] {
      body();
      ImGui::ActivateItem(id);
    });
    ui_.frame(body);
  }
  // A click on the middle of the text the last frame drew (occurrence n).
  void click_text(const char* text, const std::function<void()>& body, int occurrence = 0) {
    ImRect r;
    ASSERT_TRUE(ui_.find_text(text, &r, occurrence)) << text;
    ui_.click(r.GetCenter(), body);
  }

  launcher_test::LauncherFolders folders_{"launcher-netplay-front"};
  launcher_test::UiFrames ui_{1200, 800};
  launcher_test::FakeNetplay fake_;
  RiravuLauncherCNetplayCallbacks table_{};
  RiravuLauncherCConfig config_{};
  std::unique_ptr<RiravuLauncherCSettings> settings_ = std::make_unique<RiravuLauncherCSettings>();
  std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
  LauncherModel* m_ = model_.get();
};

}  // namespace netplay_test
