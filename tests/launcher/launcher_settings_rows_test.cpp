// The Settings view's DISPLAY and AUDIO cards on real frames: the rows each
// host offer brings (this program's own host configuration among them),
// what each control shows, what its clicks change in the model's working
// settings, the tooltips, and the shader row against a preset tree beside
// the executable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/game_config.h"
#include "config/user_settings.h"
#include "host/launcher_callbacks.h"
#include "host/launcher_run.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_settings_rows.h"
#include "launcher/launcher_url.h"
#include "launcher/launcher_views.h"
#include "launcher_folders.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "ui_frame_fixture.h"
#include "xdg_open_standin.h"
#include "zenity_standin.h"

// ImGui clears a frame's text log when a tooltip or list window ends, so the
// tooltips the views hand ImGui are caught on their way in: this program's
// calls to ImGui::SetTooltip are linked to the stand-in below
// (tests/launcher/CMakeLists.txt), which records the text and passes it on.
std::vector<std::string> g_tooltips;
// These names follow the linker's --wrap scheme for the mangled form of ImGui::SetTooltip(const
// char*, ...): calls to it land in the __wrap_ function, and the __real_ name reaches ImGui's own
// body. Both need C linkage and the exact mangled spelling, or the link no longer pairs them up.
extern "C" void __real__ZN5ImGui10SetTooltipEPKcz(const char* fmt, ...);
extern "C" __attribute__((format(printf, 1, 2))) void __wrap__ZN5ImGui10SetTooltipEPKcz(const char* fmt, ...) {
  // A tooltip longer than 4095 characters is cut here, and the same cut text is both recorded and
  // drawn.
  char text[4096];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  g_tooltips.push_back(text);
  // The text is already formatted, so it goes on as an argument of "%s". Passed as the format
  // itself, a percent sign in a tooltip would be read as a conversion.
  __real__ZN5ImGui10SetTooltipEPKcz("%s", text);
}

namespace {

namespace fs = std::filesystem;
using namespace TrelvanV4;
using launcher_test::UiFrames;
using test_support::ScopedEnv;
using test_support::TempDir;
using Rows = std::vector<std::string>;

// ---- Reading a frame's text --------------------------------------------------

// Every row label the two cards can draw.
const char* const kRowLabels[] = {
    "Window size",      "Window scale",       "Integer scaling",
    "Renderer",         "Internal resolution", "Supersampling",
    "Dynamic resolution", "Lowest resolution", "Fullscreen",
    "Screen layout",    "Aspect ratio",       "Scaling filter",
    "Texture filtering", "Linear filtering",  "Frame blending",
    "Antialiasing",     "FMV filtering",      "Affine background smoothing",
    "Shader",           "Perspective textures", "Screen model",
    "Scanlines",        "Scanline strength",  "Frame interpolation",
    "Presentation target", "VSync",           "Skip FMVs",
    "Rewind",           "Rewind buffer",      "Rewind interval",
    "Run-ahead",        "HD textures",        "Sample rate",
    "Volume",           "Output device",      "High-quality SPU",
    "Language"};

// One line of the frame's text log, split at the longest known row label it begins with.
struct Line {
  std::string label;  // the row label the line starts with, "" for none
  std::string rest;   // the text after it: the control's
};

// Splits the log into lines and gives each the longest label from kRowLabels that fits its start.
// "Rewind buffer [ 50 ]" first matches "Rewind" and then "Rewind buffer", so label ends as "Rewind
// buffer" and rest as "[ 50 ]". A label missing from the table leaves its row unlabelled, and
// rows_of then skips it.
std::vector<Line> lines_of(const std::string& text) {
  std::vector<Line> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Drops the indent. On a line of blanks find_first_not_of gives npos, so the whole line is
    // erased and stays as an empty entry.
    line.erase(0, line.find_first_not_of(' '));
    Line l;
    for (const char* label : kRowLabels) {
      const size_t n = std::strlen(label);
      // Longer labels replace shorter ones whatever their order in the table. The label must also
      // end at a blank or at the line's end, so a label that is only the front part of a longer
      // word does not count.
      if (n > l.label.size() && line.compare(0, n, label) == 0 && (line.size() == n || line[n] == ' '))
        l.label = label;
    }
    // Steps over the label and the one blank after it. A line without a label is kept whole, and a
    // line that is nothing but its label gives an empty rest.
    l.rest = line.size() > l.label.size() ? line.substr(l.label.empty() ? 0 : l.label.size() + 1) : "";
    out.push_back(l);
  }
  return out;
}

// The row labels, in the order the frame drew them.
Rows rows_of(const std::string& text) {
  Rows rows;
  for (const Line& l : lines_of(text))
    if (!l.label.empty()) rows.push_back(l.label);
  return rows;
}

// What the row's control shows; "<none>" when the row is missing. ImGui logs
// a button's text as "[ text ]", a combo's preview as "{ text }" and a
// checkbox as "[x]" or "[ ]".
std::string value_of(const std::string& text, const std::string& label) {
  for (const Line& l : lines_of(text))
    if (l.label == label) return l.rest;
  return "<none>";
}

// ---- Models ------------------------------------------------------------------

using HostEdit = std::function<void(RiravuLauncherCConfig&, RiravuLauncherCSettings&)>;

// A model from a host record that offers only what `edit` sets, over a
// settings block with ordinary values.
struct ModelParts {
  // The host record and the settings block sit in the same heap object as the model that is
  // initialised from them, so their addresses stay the same when build_model hands the unique_ptr
  // back.
  RiravuLauncherCConfig config{};
  RiravuLauncherCSettings block{};
  std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
};
// Clears both host structs, fills in the ordinary values, lets `edit` change them and only then
// initialises the model. An edit can therefore override any default, for example renderer_index 1
// with 0, and the model still starts from the result.
std::unique_ptr<ModelParts> build_model(const HostEdit& edit) {
  auto p = std::make_unique<ModelParts>();
  // With the record zeroed, every offer flag and list count starts at 0, so a row that depends on
  // an offer appears only when a case asks for it.
  std::memset(&p->config, 0, sizeof p->config);
  std::memset(&p->block, 0, sizeof p->block);
  p->config.system_name = "PLAYSTATION";
  RiravuLauncherCSettings& s = p->block;
  s.window_scale = 2;
  s.window_width = 1280;
  s.volume = 100;
  s.audio_freq = 44100;
  s.vsync = 1;
  s.fmv_filter = 4;
  s.antialiasing = 2;
  s.renderer_index = 1;
  s.rewind_depth = 50;
  s.rewind_interval = 15;
  s.scanline_strength = 50;
  // An empty std::function throws when called, so a model without an edit has to skip this.
  if (edit) edit(p->config, p->block);
  launcher_model_init(p->m.get(), &p->block, &p->config, nullptr);
  return p;
}

// The same in a private working folder and executable folder.
struct HostModel {
  explicit HostModel(const HostEdit& edit = {}) : parts(build_model(edit)), m(*parts->m) {}
  // Members are built in the order they are declared, not in the order of the initialiser list.
  // The private folders therefore stand before build_model runs, and `m` is bound once `parts`
  // holds a model; moving these lines would break that.
  launcher_test::LauncherFolders folders{"settings-rows"};
  std::unique_ptr<ModelParts> parts;
  LauncherModel& m;
};

// This program's own host record and settings block, as start-up hands them
// to the launcher, with scanlines and rewind switched on.
struct GlueModel {
  // The member initialisers run before this body, so the private folders exist and saved_context
  // holds the earlier global before the fill calls run. Scanlines and rewind have to be set
  // between filling the block and initialising the model from it.
  explicit GlueModel(const GameConfig* game) {
    launcher_fill_config(game, folders.dir().str("exe/skarvel").c_str(), 1080, &texts, &config);
    launcher_fill_settings_block(launcher_settings_snapshot(UserSettings{}), "", &block);
    block.scanlines = 1;
    block.rewind_enabled = 1;
    launcher_model_init(m.get(), &block, &config, nullptr);
  }
  // Puts the global launcher context back, so one model's start-up does not carry over into the
  // next test in this process.
  ~GlueModel() { g_launcher_context = saved_context; }
  launcher_test::LauncherFolders folders{"settings-rows-glue"};
  HostLauncherContext saved_context = g_launcher_context;
  LauncherConfigTexts texts;
  RiravuLauncherCConfig config{};
  RiravuLauncherCSettings block{};
  std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
};

// The tooltips one frame shows with the pointer resting on the item; the
// pointer leaves again afterwards.
std::vector<std::string> tooltips_on(UiFrames& ui, const char* id, const std::function<void()>& body) {
  // A missing item comes back as an empty rectangle. The expectation then names the item, but the
  // frames below still run.
  const ImRect r = ui.item_rect(id, body);
  EXPECT_GT(r.GetWidth(), 0.0f) << "no item " << id;
  ui.io().MousePos = r.GetCenter();
  // This first frame lets ImGui take in the new pointer position. Whatever it records is thrown
  // away, so the result holds one settled frame's tooltips, and an item that calls SetTooltip once
  // gives exactly one entry.
  ui.frame(body);
  g_tooltips.clear();
  ui.frame(body);
  std::vector<std::string> shown = g_tooltips;
  ui.park_pointer();
  ui.frame(body);
  return shown;
}
using Tips = std::vector<std::string>;

// Whether an open combo's list (the first level) holds an item of this ID.
bool listed(UiFrames& ui, const char* id, const std::function<void()>& body) {
  // "##Combo_00" is the window ImGui opens for a first-level combo list. An item it does not hold
  // comes back with zero width, so this is also false while the list is closed.
  return ui.item_rect(id, body, "##Combo_00").GetWidth() > 0.0f;
}
// The top edge of a list item. The tests compare two of these to check the order in which the list
// draws its entries.
float list_y(UiFrames& ui, const char* id, const std::function<void()>& body) {
  return ui.item_rect(id, body, "##Combo_00").Min.y;
}

// Gives a frame body that draws both cards. It keeps a reference to `ui` and the bare model
// pointer, so both must outlive the returned function.
std::function<void()> cards(UiFrames& ui, LauncherModel* m) {
  return [&ui, m] {
    draw_display_controls(m, ui.theme());
    draw_audio_controls(m, ui.theme());
  };
}

// ---- Rows by offer -----------------------------------------------------------

TEST(LauncherSettingsRows, ThisHostsConfigurationGivesItsRowsInOrder) {
  UiFrames ui(900, 1100);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  // A tooltip window ends the frame's text log, so the pointer is kept off the controls before
  // rows are read from it.
  ui.park_pointer();
  // The expected rows in drawing order. Scanline strength is among them because GlueModel switches
  // scanlines on; the row goes away when they are off.
  const Rows psx_display = {"Window size",   "Renderer",     "Internal resolution", "Fullscreen",
                            "Texture filtering", "Antialiasing", "FMV filtering",   "Perspective textures",
                            "Screen model",  "Scanlines",    "Scanline strength",   "VSync",
                            "Rewind",        "Rewind buffer", "Rewind interval"};
  const Rows psx_audio = {"Sample rate", "Volume", "High-quality SPU"};
  Rows all = psx_display;
  all.insert(all.end(), psx_audio.begin(), psx_audio.end());
  // The line under the VSync row: what it says while PSX_VSYNC holds over
  // the file for this run, as the run reads it, and nothing without it.
  const auto under_vsync = [](const std::string& text) {
    // Returns the line right after the VSync row if it carries no label. With no note, the next
    // line is the labelled Rewind row and the result is empty. A VSync row on the very last line
    // would be reported as missing, since the loop stops one line short.
    const std::vector<Line> lines = lines_of(text);
    for (size_t i = 0; i + 1 < lines.size(); ++i)
      if (lines[i].label == "VSync") return lines[i + 1].label.empty() ? lines[i + 1].rest : std::string();
    return std::string("<no VSync row>");
  };
  {
    // Unsets the variable for this block, so a PSX_VSYNC in the environment the tests run in
    // cannot add the note that is expected to be absent.
    ScopedEnv unset("PSX_VSYNC", nullptr);
    GlueModel g(nullptr);
    const std::string text = ui.frames(2, cards(ui, g.m.get()));
    EXPECT_EQ(rows_of(text), all) << text;
    EXPECT_NE(text.find("DISPLAY"), std::string::npos);
    EXPECT_NE(text.find("AUDIO"), std::string::npos);
    EXPECT_EQ(text.find("LOCALIZATION"), std::string::npos);
    EXPECT_TRUE(video_card_grows(g.m.get()));
    EXPECT_EQ(under_vsync(text), "");
  }
  // The note must repeat the value as it was given, the negative one included, while the list of
  // rows stays the same. The variable is set before the model is built and holds through the
  // frames.
  for (const char* value : {"0", "1", "-1"}) {
    ScopedEnv vsync("PSX_VSYNC", value);
    GlueModel g(nullptr);
    const std::string text = ui.frames(2, cards(ui, g.m.get()));
    EXPECT_EQ(rows_of(text), all) << text;
    EXPECT_EQ(under_vsync(text), std::string("This run uses PSX_VSYNC=") + value +
                                     "; the choice here is kept for the runs after it.");
  }
  // A game whose configuration switches perspective texturing on keeps it.
  // One that offers frame interpolation gets no row for it: the start drops
  // the setting, as mods own it.
  GameConfig game;
  // Perspective texturing switched on by the game takes the row away, while offering frame
  // interpolation adds none, so the expected list is the usual one less a single row.
  game.runtime.perspective_texturing = 1;
  game.runtime.offer_frame_interpolation = 1;
  GlueModel g(&game);
  Rows without = all;
  // The erase relies on the label being in the list: std::find would otherwise return end(), which
  // must not be erased. The PSX_VSYNC note cannot disturb the comparison after it, as rows_of
  // skips unlabelled lines.
  without.erase(std::find(without.begin(), without.end(), "Perspective textures"));
  EXPECT_EQ(rows_of(ui.frames(2, cards(ui, g.m.get()))), without);
}

// Runs the display card over one set of offers after another and compares the exact rows. Some
// offers only add a row to the compact layout, while others switch to the full layout, where the
// same rows come in a different order.
TEST(LauncherSettingsRows, OffersChooseTheLayoutAndTheRows) {
  UiFrames ui(900, 1100);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  ui.park_pointer();
  const char* ir_labels[] = {"Native", "1080p"};
  const s32 ir_values[] = {1, 1080};
  // Adds the two-entry resolution list. The config stores only pointers to the label and value
  // arrays, so these are declared at test scope and outlive each model built from them.
  auto with_ir = [&](RiravuLauncherCConfig& c) {
    c.offer_internal_resolution = 1;
    c.internal_resolution_labels = ir_labels;
    c.internal_resolution_values = ir_values;
    c.internal_resolution_count = 2;
  };
  // Each case starts afresh from build_model's defaults, such as renderer_index 1 and
  // dynamic_resolution 0, and changes only what its edit names. Expectations that seem to come
  // from nowhere rest on those defaults.
  const struct Case {
    const char* what;
    HostEdit edit;
    Rows display;
  } cases[] = {
      {"no offer: compact", {}, {"Window scale", "Fullscreen", "Linear filtering"}},
      {"VSync alone stays compact", [](auto& c, auto&) { c.offer_vsync_modes = 1; },
       {"Window scale", "Fullscreen", "Linear filtering", "VSync"}},
      {"sharp scaling replaces linear filtering", [](auto& c, auto&) { c.offer_sharp_scaling = 1; },
       {"Window scale", "Fullscreen", "Scaling filter"}},
      {"supersampling without a list", [](auto& c, auto&) { c.offer_internal_resolution = 1; },
       {"Window scale", "Supersampling", "Fullscreen", "Linear filtering"}},
      {"a list wins over supersampling", [&](auto& c, auto&) { with_ir(c); },
       {"Window scale", "Internal resolution", "Fullscreen", "Linear filtering"}},
      {"dynamic resolution on the second renderer",
       [&](auto& c, auto& s) {
         // At 1080 on the default renderer_index 1 the Dynamic resolution row appears. Its setting
         // is still 0, so there is no Lowest resolution row yet.
         with_ir(c);
         c.offer_dynamic_resolution = 1;
         s.internal_resolution = 1080;
       },
       {"Window scale", "Internal resolution", "Dynamic resolution", "Fullscreen", "Linear filtering"}},
      {"dynamic resolution switched on",
       [&](auto& c, auto& s) {
         with_ir(c);
         c.offer_dynamic_resolution = 1;
         s.internal_resolution = 1080;
         // Switching the setting on is the only difference from the case before, and it brings the
         // Lowest resolution row.
         s.dynamic_resolution = 1;
       },
       {"Window scale", "Internal resolution", "Dynamic resolution", "Lowest resolution", "Fullscreen",
        "Linear filtering"}},
      {"no dynamic resolution on the first renderer",
       [&](auto& c, auto& s) {
         with_ir(c);
         c.offer_dynamic_resolution = 1;
         s.internal_resolution = 1080;
         // The same offer and resolution as above, but renderer index 0 takes the Dynamic
         // resolution row away.
         s.renderer_index = 0;
       },
       {"Window scale", "Internal resolution", "Fullscreen", "Linear filtering"}},
      {"no dynamic resolution at native resolution",
       [&](auto& c, auto& s) {
         with_ir(c);
         c.offer_dynamic_resolution = 1;
         // The value 1 is the "Native" entry of the list. It hides both dynamic rows even though
         // the setting below is on, so a stored setting alone does not bring them back.
         s.internal_resolution = 1;
         s.dynamic_resolution = 1;
       },
       {"Window scale", "Internal resolution", "Fullscreen", "Linear filtering"}},
      {"frame interpolation needs a renderer other than the first",
       [](auto& c, auto& s) {
         // renderer_index keeps its default of 1 here. With interpolation switched on, the
         // Presentation target row follows the Frame interpolation row.
         c.offer_frame_interpolation = 1;
         s.frame_interpolation = 1;
         s.interp_fps = 120;
       },
       {"Window scale", "Fullscreen", "Linear filtering", "Frame interpolation", "Presentation target"}},
      {"the compact layout's other rows, in its order",
       [](auto& c, auto&) {
         // The chained assignment sets each flag to 1. Together these five offers still leave the
         // card compact, with Integer scaling after Aspect ratio and affine smoothing ahead of
         // Frame blending.
         c.offer_run_ahead = c.offer_frame_blend = c.offer_affine_filter = c.offer_integer_scale = 1;
         c.offer_display_aspect = 1;
       },
       {"Window scale", "Fullscreen", "Aspect ratio", "Integer scaling", "Linear filtering",
        "Affine background smoothing", "Frame blending", "Run-ahead"}},
      {"the rows beside the rich ones",
       [](auto& c, auto&) {
         // With skip FMVs and HD textures added to the five offers above, the card takes the full
         // layout: Integer scaling moves up behind Window scale, and Frame blending now comes
         // ahead of affine smoothing.
         c.offer_skip_fmv = c.offer_run_ahead = c.offer_frame_blend = c.offer_affine_filter = 1;
         c.offer_integer_scale = c.offer_hdpack = c.offer_display_aspect = 1;
       },
       {"Window scale", "Integer scaling", "Fullscreen", "Aspect ratio", "Linear filtering", "Frame blending",
        "Affine background smoothing", "Skip FMVs", "Run-ahead", "HD textures"}},
  };
  for (const Case& c : cases) {
    HostModel h(c.edit);
    EXPECT_EQ(rows_of(ui.frames(2, [&] { draw_display_controls(&h.m, ui.theme()); })), c.display) << c.what;
  }

  // The compact VSync is a checkbox, the full layout's a combo.
  HostModel compact([](auto& c, auto&) { c.offer_vsync_modes = 1; });
  auto compact_body = [&] { draw_display_controls(&compact.m, ui.theme()); };
  // item_rect gives zero width for an ID that was not drawn, so each pair of checks shows that one
  // control is there and the other is not.
  EXPECT_GT(ui.item_rect("##vsync", compact_body).GetWidth(), 0.0f);
  EXPECT_EQ(ui.item_rect("##vsync_mode", compact_body).GetWidth(), 0.0f);
  // The rewind offer is what moves this model to the full layout. The VSync offer by itself leaves
  // the card compact, as the model above shows.
  HostModel full([](auto& c, auto&) { c.offer_vsync_modes = c.offer_rewind = 1; });
  auto full_body = [&] { draw_display_controls(&full.m, ui.theme()); };
  EXPECT_EQ(ui.item_rect("##vsync", full_body).GetWidth(), 0.0f);
  EXPECT_GT(ui.item_rect("##vsync_mode", full_body).GetWidth(), 0.0f);
}

// Checks the audio card with no offers and then with all of its offers, picks a device from the
// list and returns to the default, and last hides the sample rate through the system profile.
TEST(LauncherSettingsRows, AudioRowsFollowTheirOffers) {
  UiFrames ui(900, 700);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  ui.park_pointer();
  // The blank name sits between two real ones. Picking "Headphones", at index 2, therefore checks
  // that the list still pairs its rows with the right names past the gap.
  const char* devices[] = {"Speakers", "", "Headphones"};
  const char* languages[] = {"English", "Deutsch"};
  // Sample rate and Volume need no offer. This model is used again at the end of the test with a
  // different profile.
  HostModel none;
  EXPECT_EQ(rows_of(ui.frames(2, [&] { draw_audio_controls(&none.m, ui.theme()); })),
            (Rows{"Sample rate", "Volume"}));
  HostModel all([&](auto& c, auto& s) {
    c.audio_devices = devices;
    c.audio_device_count = 3;
    // The MSU-1 offer draws a line whose text is not in kRowLabels. It does not show up in rows_of
    // and is looked for in the raw text instead.
    c.offer_spu_hq = c.offer_msu1 = 1;
    c.languages = languages;
    c.language_count = 2;
    s.language_index = 1;
  });
  auto body = [&] { draw_audio_controls(&all.m, ui.theme()); };
  const std::string text = ui.frames(2, body);
  EXPECT_EQ(rows_of(text), (Rows{"Sample rate", "Volume", "Output device", "High-quality SPU", "Language"})) << text;
  EXPECT_EQ(value_of(text, "Output device"), "{ (system default) }");
  EXPECT_EQ(value_of(text, "Language"), "[ Deutsch ]");
  EXPECT_NE(text.find("Enable MSU-1 music"), std::string::npos);
  EXPECT_NE(text.find("LOCALIZATION"), std::string::npos);
  // The list: the system default first, then each named device.
  ui.click_item("##audio_device", body);
  // A device's item is known by its name, drawn in display form.
  EXPECT_LT(list_y(ui, "(system default)", body), list_y(ui, "##Speakers", body));
  // Both calls draw frames with the list still open, so the pick below needs no second click on
  // the combo.
  EXPECT_LT(list_y(ui, "##Speakers", body), list_y(ui, "##Headphones", body));
  ui.click_item("##Headphones", body, "##Combo_00");
  EXPECT_STREQ(all.m.settings.audio_device, "Headphones");
  EXPECT_EQ(value_of(ui.frame(body), "Output device"), "{ Headphones }");
  ui.click_item("##audio_device", body);
  ui.click_item("(system default)", body, "##Combo_00");
  EXPECT_STREQ(all.m.settings.audio_device, "");

  // A profile that hides the sample rate.
  LauncherSystemProfile hidden = kSystemProfilePsx;
  // Changed on a local copy, so the shared PlayStation profile stays as it is for the other tests.
  // The model holds only a pointer to the copy, which must live through the frame drawn below.
  hidden.sample_rate_hidden = 1;
  none.m.profile = &hidden;
  EXPECT_EQ(rows_of(ui.frames(2, [&] { draw_audio_controls(&none.m, ui.theme()); })), (Rows{"Volume"}));
}

// Each offer is tried by itself against an otherwise empty host record, so an offer that
// video_card_grows forgets cannot hide behind another one that is set.
TEST(LauncherSettingsRows, VideoCardGrowsForEachListedOfferAlone) {
  const char* names[] = {"A", "B"};
  using Edit = void (*)(RiravuLauncherCConfig&, const char* const*);
  // The edits are plain function pointers, which only lambdas without captures convert to. That is
  // why the list of names comes in as a parameter; the aspect and display-layout cases are the two
  // that use it.
  const struct {
    const char* offer;
    Edit edit;
  } cases[] = {
      {"window size", [](auto& c, auto) { c.offer_window_size = 1; }},
      {"renderer", [](auto& c, auto) { c.offer_renderer = 1; }},
      {"internal resolution or supersampling", [](auto& c, auto) { c.offer_internal_resolution = 1; }},
      {"antialiasing", [](auto& c, auto) { c.offer_antialiasing = 1; }},
      {"texture filtering", [](auto& c, auto) { c.offer_texture_filter = 1; }},
      {"screen model", [](auto& c, auto) { c.offer_screen_kind = 1; }},
      {"scanlines", [](auto& c, auto) { c.offer_scanlines = 1; }},
      {"FMV filtering", [](auto& c, auto) { c.offer_fmv_filter = 1; }},
      {"frame interpolation", [](auto& c, auto) { c.offer_frame_interpolation = 1; }},
      {"skip FMVs", [](auto& c, auto) { c.offer_skip_fmv = 1; }},
      {"perspective textures", [](auto& c, auto) { c.offer_perspective_texturing = 1; }},
      {"rewind", [](auto& c, auto) { c.offer_rewind = 1; }},
      {"an aspect list", [](auto& c, const char* const* n) { c.aspect_names = n, c.aspect_count = 2; }},
      {"shaders", [](auto& c, auto) { c.offer_shaders = 1; }},
      {"scaling filter", [](auto& c, auto) { c.offer_sharp_scaling = 1; }},
      {"affine smoothing", [](auto& c, auto) { c.offer_affine_filter = 1; }},
      {"frame blending", [](auto& c, auto) { c.offer_frame_blend = 1; }},
      {"VSync", [](auto& c, auto) { c.offer_vsync_modes = 1; }},
      {"run-ahead", [](auto& c, auto) { c.offer_run_ahead = 1; }},
      {"a display-layout list", [](auto& c, const char* const* n) { c.display_layouts = n, c.display_layout_count = 2; }},
      {"integer scaling", [](auto& c, auto) { c.offer_integer_scale = 1; }},
      {"HD textures", [](auto& c, auto) { c.offer_hdpack = 1; }},
      {"the aspect flag", [](auto& c, auto) { c.offer_display_aspect = 1; }},
  };
  for (const auto& c : cases) {
    // Adapts the table's edit to the HostEdit form, handing over the names and leaving the
    // settings block at its defaults.
    HostModel h([&](auto& cfg, auto&) { c.edit(cfg, names); });
    EXPECT_TRUE(video_card_grows(&h.m)) << c.offer;
  }
  HostModel none;
  EXPECT_FALSE(video_card_grows(&none.m));
  // An empty list offers nothing.
  HostModel empty([&](auto& c, auto&) { c.aspect_names = names, c.aspect_count = 0; });
  EXPECT_FALSE(video_card_grows(&empty.m));
  // A null model is answered with false instead of being read.
  EXPECT_FALSE(video_card_grows(nullptr));
}

// ---- What the controls show ----------------------------------------------------

TEST(LauncherSettingsRows, ControlsShowTheirValues) {
  UiFrames ui(900, 1100);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  ui.park_pointer();
  const char* ir_labels[] = {"Native", "1080p"};
  const s32 ir_values[] = {1, 1080};
  // The resolution is 1080 and dynamic resolution is on, the combination that draws the Lowest
  // resolution row this test reads.
  HostModel h([&](auto& c, auto& s) {
    c.offer_internal_resolution = c.offer_dynamic_resolution = 1;
    c.internal_resolution_labels = ir_labels;
    c.internal_resolution_values = ir_values;
    c.internal_resolution_count = 2;
    s.internal_resolution = 1080;
    s.dynamic_resolution = 1;
  });
  auto body = [&] { draw_display_controls(&h.m, ui.theme()); };
  // The stored floor beside the preview it must give. A value that is no choice, such as 999 or 0,
  // shows as 720p, while 1 shows as Native.
  const struct {
    s32 floor;
    const char* shown;
  } floors[] = {{1, "Native"}, {720, "720p"}, {999, "720p"}, {0, "720p"}, {1080, "1080p"}, {1440, "1440p"}};
  // The card is drawn anew from the model on each frame, so writing the setting directly is enough
  // to change what the next frame shows.
  for (const auto& f : floors) {
    h.m.settings.dynamic_resolution_min = f.floor;
    EXPECT_EQ(value_of(ui.frame(body), "Lowest resolution"), std::string("{ ") + f.shown + " }") << f.floor;
  }
  // Picking writes the working settings directly.
  ui.click_item("##dynamic_resolution_min", body);
  // The list is its own ImGui window, so an item in it has to be looked up under that window's
  // name and not in the card.
  ui.click_item("1440p", body, "##Combo_00");
  EXPECT_EQ(h.m.settings.dynamic_resolution_min, 1440);
  ui.click_item("##dynamic_resolution", body);
  EXPECT_EQ(h.m.settings.dynamic_resolution, 0);
  ui.park_pointer();  // a tooltip's window would end the frame's text log
  EXPECT_EQ(value_of(ui.frame(body), "Lowest resolution"), "<none>");

  // A window scale below 1 shows, and is offered, as 1x.
  h.m.settings.window_scale = 0;
  EXPECT_EQ(value_of(ui.frame(body), "Window scale"), "{ 1x }");
  h.m.settings.window_scale = 6;
  EXPECT_EQ(value_of(ui.frame(body), "Window scale"), "{ 6x }");
}

// Tests the combo helper by itself: it returns `current` on each frame except the one in which an
// entry is picked, and the caller has to store that pick.
TEST(LauncherSettingsRows, ComboRowReturnsThePickOrTheCurrentValue) {
  UiFrames ui(600, 400);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  ui.park_pointer();
  // The body captures these by reference, so a new count or current value takes effect on the next
  // frame drawn.
  int current = 4, count = kScaleChoiceCount, got = -1;
  auto body = [&] {
    got = settings_combo_row("Window scale", ui.theme(), "##combo_row", kScaleChoices, count, current);
  };
  // `count` limits the search for the preview as well as the list: with 3 entries a current value
  // of 4 finds no label, although the table holds one. A value without an entry is still returned
  // unchanged, as with 7, 0 and -1.
  const struct {
    int count, current;
    const char* preview;
  } previews[] = {
      // An empty preview logs nothing after the label.
      {6, 4, "{ 4x }"}, {6, 6, "{ 6x }"}, {6, 7, ""}, {6, 0, ""}, {3, 3, "{ 3x }"}, {3, 4, ""}, {6, -1, ""},
  };
  for (const auto& p : previews) {
    count = p.count, current = p.current;
    const std::string text = ui.frame(body);
    EXPECT_EQ(value_of(text, "Window scale"), p.preview) << p.count << " " << p.current;
    EXPECT_EQ(got, p.current);
  }
  count = kScaleChoiceCount, current = 4;
  ui.click_item("##combo_row", body);
  // Each lookup draws the row with the list open, so `got` is refreshed on the way. Afterwards it
  // must still be the current value, since opening a list is not a pick.
  for (const SettingsChoice& c : kScaleChoices) EXPECT_TRUE(listed(ui, c.label, body)) << c.label;
  EXPECT_EQ(got, 4);  // open, nothing picked
  ui.click_item("2x", body, "##Combo_00");
  EXPECT_EQ(got, 2);
  ui.frame(body);
  EXPECT_EQ(got, 4);  // the caller had not stored it

  // A shorter count lists only the first entries.
  count = 3;
  // The earlier pick closed the list, so it is opened again to show the shorter count.
  ui.click_item("##combo_row", body);
  EXPECT_TRUE(listed(ui, "3x", body));
  EXPECT_FALSE(listed(ui, "4x", body));
}

// Goes through all four stored filters with antialiasing off. The button must show Nearest and
// ignore clicks without overwriting the stored choice, so the player's filter returns with
// antialiasing.
TEST(LauncherSettingsRows, FmvFilteringWithoutAntialiasingIsNearestAndDisabled) {
  UiFrames ui(900, 700);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  ui.park_pointer();
  HostModel h([](auto& c, auto&) { c.offer_antialiasing = c.offer_fmv_filter = 1; });
  auto body = [&] { draw_display_controls(&h.m, ui.theme()); };
  const char* kTip = "Antialiasing is off, so video is presented with hard pixels.";
  for (s32 filter : {1, 2, 3, 4}) {
    h.m.settings.antialiasing = 0;
    h.m.settings.fmv_filter = filter;
    EXPECT_EQ(value_of(ui.frame(body), "FMV filtering"), "[ Nearest ]") << filter;
    // ImGui takes an ID from the "###" part alone, so the button is found under the same ID
    // whatever filter name it currently shows.
    ui.click_item("###fmv_filter", body);
    EXPECT_EQ(h.m.settings.fmv_filter, filter) << "a disabled button took a click";
    // The reason is shown on the disabled button as well. With antialiasing on, the button gives
    // no tooltip, as the last check expects.
    EXPECT_EQ(tooltips_on(ui, "###fmv_filter", body), Tips{kTip});
  }
  // Control case with antialiasing on: filter 2 is shown as Bilinear, and one click steps it to 3.
  h.m.settings.antialiasing = 2;
  h.m.settings.fmv_filter = 2;
  EXPECT_EQ(value_of(ui.frame(body), "FMV filtering"), "[ Bilinear ]");
  ui.click_item("###fmv_filter", body);
  EXPECT_EQ(h.m.settings.fmv_filter, 3);
  EXPECT_EQ(tooltips_on(ui, "###fmv_filter", body), Tips{});
}

TEST(LauncherSettingsRows, RewindButtonsStayInSightWhileRewindIsOff) {
  UiFrames ui(900, 700);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  ui.park_pointer();
  HostModel h([](auto& c, auto&) { c.offer_rewind = 1; });
  auto body = [&] { draw_display_controls(&h.m, ui.theme()); };
  // The checks below rest on rewind starting off, which comes from the zeroed settings block.
  ASSERT_EQ(h.m.settings.rewind_enabled, 0);
  const std::string text = ui.frame(body);
  EXPECT_EQ(value_of(text, "Rewind"), "[ ]");
  EXPECT_EQ(value_of(text, "Rewind buffer"), "[ 50 ]");
  EXPECT_EQ(value_of(text, "Rewind interval"), "[ 15 ]");
  // Both buttons are drawn with their values but disabled, so the clicks leave 50 and 15 as they
  // were.
  ui.click_item("###rewind_buffer", body);
  ui.click_item("###rewind_interval", body);
  EXPECT_EQ(h.m.settings.rewind_depth, 50);
  EXPECT_EQ(h.m.settings.rewind_interval, 15);
  EXPECT_EQ(tooltips_on(ui, "###rewind_buffer", body),
            Tips{"How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nEach one is a few MB of machine "
                 "state.\nTakes effect on the next launch."});
  EXPECT_EQ(tooltips_on(ui, "###rewind_interval", body),
            Tips{"Frames between rewind snapshots (1 / 4 / 8 / 12 / 15).\nFMV still densifies toward 4 when this "
                 "is sparser.\nTakes effect on the next launch."});
  // Switched on, they cycle.
  ui.click_item("##rewind", body);
  EXPECT_EQ(h.m.settings.rewind_enabled, 1);
  // The buffer steps from 50 to the next of 50, 100, 150 and 200. The interval already stands at
  // the last of 1, 4, 8, 12 and 15, so one click brings it back to 1.
  ui.click_item("###rewind_buffer", body);
  ui.click_item("###rewind_interval", body);
  EXPECT_EQ(h.m.settings.rewind_depth, 100);
  EXPECT_EQ(h.m.settings.rewind_interval, 1) << "past 15, the last step kept, it wraps";
}

// ---- Clicks through the real model ------------------------------------------------

TEST(LauncherSettingsRows, ClicksChangeTheWorkingSettingsThroughTheModel) {
  // Drives the controls of the program's own host configuration in one long sequence. Later steps
  // build on the state the earlier ones leave, above all the scanline part, so blocks cannot be
  // moved freely.
  UiFrames ui(900, 1100);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  ui.park_pointer();
  GlueModel g(nullptr);
  LauncherModel& m = *g.m;
  auto body = cards(ui, &m);
  ui.frames(2, body);

  // This host's antialiasing is one switch: Off goes to On and back.
  m.settings.antialiasing = 0;
  ui.click_item("###antialiasing", body);
  EXPECT_EQ(m.settings.antialiasing, 1);
  EXPECT_EQ(value_of(ui.frame(body), "Antialiasing"), "[ On ]");
  ui.click_item("###antialiasing", body);
  EXPECT_EQ(m.settings.antialiasing, 0);

  m.settings.volume = 100;
  // ImGui shows the text before "##" but takes the ID from the whole string, which keeps the
  // volume buttons apart from others that also read "-" or "+". One click takes off 5, so 100
  // becomes 95; two clicks up reach 100 and then stay there.
  ui.click_item("-##volume", body);
  EXPECT_EQ(m.settings.volume, 95);
  EXPECT_EQ(value_of(ui.frame(body), "Volume"), "[ - ] 95% [ + ]");
  ui.click_item("+##volume", body);
  ui.click_item("+##volume", body);
  EXPECT_EQ(m.settings.volume, 100);  // the model's clamp holds at the top

  // The picks below need a different starting value to prove anything. The stored numbers are not
  // a plain on/off pair: Off is 2 and Adaptive is 3.
  ASSERT_EQ(m.settings.vsync, 1);
  ui.click_item("##vsync_mode", body);
  ui.click_item("Off", body, "##Combo_00");
  EXPECT_EQ(m.settings.vsync, 2);
  EXPECT_EQ(value_of(ui.frame(body), "VSync"), "{ Off }");
  ui.click_item("##vsync_mode", body);
  ui.click_item("Adaptive", body, "##Combo_00");
  EXPECT_EQ(m.settings.vsync, 3);

  // The slider stores the percent under the pointer: its ends are 1 and 100.
  const ImRect slider = ui.item_rect("##scanline_strength", body);
  // The clicks below are aimed by this rectangle, so a missing slider ends the test here.
  ASSERT_GT(slider.GetWidth(), 0.0f);
  // One pixel inside the right end must already give the full 100, and one pixel inside the left
  // end gives 1, not 0.
  ui.click(ImVec2(slider.Max.x - 1, slider.GetCenter().y), body);
  EXPECT_EQ(m.settings.scanline_strength, 100);
  EXPECT_EQ(value_of(ui.frame(body), "Scanline strength"), "{ 100% }");
  ui.click(ImVec2(slider.Min.x + 1, slider.GetCenter().y), body);
  EXPECT_EQ(m.settings.scanline_strength, 1);

  // Under the Software renderer, which draws none, both are greyed and keep
  // the player's choice.
  const s32 renderer = m.settings.renderer_index;
  m.settings.renderer_index = 0;
  const char* kNone = "Scanlines are drawn by the OpenGL renderer; the Software renderer shows none.";
  // Uses the rectangle measured before the renderer changed. That works because the greyed slider
  // stays in its row and does not disappear.
  ui.click(ImVec2(slider.Max.x - 1, slider.GetCenter().y), body);
  EXPECT_EQ(m.settings.scanline_strength, 1) << "a greyed slider took a click";
  ui.click_item("##scanlines", body);
  EXPECT_EQ(m.settings.scanlines, 1) << "a greyed box took a click";
  EXPECT_EQ(tooltips_on(ui, "##scanlines", body), Tips{kNone});
  EXPECT_EQ(tooltips_on(ui, "##scanline_strength", body), Tips{kNone});
  // The renderer has to be restored before the next click, as the scanlines box takes no clicks
  // under renderer 0.
  m.settings.renderer_index = renderer;

  ui.click_item("##scanlines", body);
  EXPECT_EQ(m.settings.scanlines, 0);
  // With scanlines off the strength row is gone altogether, unlike under the Software renderer,
  // where it stays in sight greyed.
  EXPECT_EQ(value_of(ui.frame(body), "Scanline strength"), "<none>");

  // From here on several checks only ask that the value changed, so they do not depend on which
  // size or rate comes next in the list.
  const s32 width = m.settings.window_width;
  ui.click_item("###window_size", body);
  EXPECT_NE(m.settings.window_width, width);
  const s32 freq = m.settings.audio_freq;
  ui.click_item("###sample_rate", body);
  EXPECT_NE(m.settings.audio_freq, freq);
  const s32 hq = m.settings.spu_hq;
  ui.click_item("##spuhq", body);
  // Worked out from the value before the click, so the check holds whichever way the setting
  // starts.
  EXPECT_EQ(m.settings.spu_hq, hq ? 0 : 1);
  const s32 persp = m.settings.perspective_texturing;
  ui.click_item("##perspective_textures", body);
  EXPECT_EQ(m.settings.perspective_texturing, persp ? 0 : 1);

  ui.click_item("##fullscreen", body);
  ui.click_item("Exclusive", body, "##Combo_00");
  EXPECT_EQ(m.settings.fullscreen, 2);
}

// ---- Tooltips ------------------------------------------------------------------

TEST(LauncherSettingsRows, TooltipsReadAsWritten) {
  UiFrames ui(900, 1100);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  const char* kVsyncOn = "On: the swap waits for the panel \xE2\x80\x94 no tearing.\n";
  const char* kVsyncOff = "Off: swap immediately \xE2\x80\x94 lowest display latency, may tear.\n";
  const char* kVsyncAdaptive =
      "Adaptive: vsync while the game keeps up, immediate when it drops below the refresh rate.\n";
  const char* kVsyncPacing =
      "\nThe runtime still paces frames to the console's own rate either way, so Off does not run the game fast.";
  // The combo and the checkbox share their wording except for the Adaptive line, which the
  // checkbox leaves out because it switches only between On and Off.
  const std::string combo = std::string(kVsyncOn) + kVsyncOff + kVsyncAdaptive + kVsyncPacing;
  const std::string checkbox = std::string(kVsyncOn) + kVsyncOff + kVsyncPacing;
  const char* ir_labels[] = {"Native", "1080p"};
  const s32 ir_values[] = {1, 1080};
  // The rewind offer is needed for the full layout, in which VSync is the combo with the ID
  // ##vsync_mode.
  HostModel full([&](auto& c, auto&) {
    c.offer_vsync_modes = c.offer_rewind = c.offer_run_ahead = c.offer_internal_resolution = 1;
    c.internal_resolution_labels = ir_labels;
    c.internal_resolution_values = ir_values;
    c.internal_resolution_count = 2;
  });
  auto body = [&] { draw_display_controls(&full.m, ui.theme()); };
  const struct {
    const char* id;
    std::string tip;
  } tips[] = {
      {"##vsync_mode", combo},
      {"##rewind",
       "Rewind the last few seconds of play (F8, or Select+R3).\nOff by default: it keeps whole-machine snapshots "
       "in memory,\nwhich costs hundreds of MB and a capture every few frames.\nTurning it off frees that "
       "immediately."},
      {"##run_ahead",
       "Emulate ahead and show a frame from the future, so\nthe game's own input lag is hidden. Each frame of "
       "depth\ncosts one extra emulated frame -- start at 1.\n\nLocal only: the runtime turns it off during "
       "netplay,\nwhere a peer's input cannot be predicted."},
      {"##internal_resolution",
       "Renders the game at this height, not an upscale.\nCost grows with the square of the scale.\nMatch display "
       "uses your monitor's full resolution.\nApplies when the game starts.\nNetplay: your view only; other "
       "players are unaffected."},
  };
  ui.park_pointer();
  // The recorder is global and keeps what earlier tests showed, so it is emptied before checking
  // that a frame without hovering asks for no tooltip.
  g_tooltips.clear();
  ui.frames(2, body);
  EXPECT_EQ(g_tooltips, Tips{}) << "a tooltip without hovering";
  // Comparing the whole vector also catches a second tooltip asked for in the same frame, not just
  // wrong wording.
  for (const auto& t : tips) EXPECT_EQ(tooltips_on(ui, t.id, body), Tips{t.tip}) << t.id;
  HostModel compact([](auto& c, auto&) { c.offer_vsync_modes = 1; });
  auto compact_body = [&] { draw_display_controls(&compact.m, ui.theme()); };
  EXPECT_EQ(tooltips_on(ui, "##vsync", compact_body), Tips{checkbox});
  // The checkbox goes from 1 to 2 and back, the same stored numbers the combo uses; unticking it
  // does not store 0.
  ui.click_item("##vsync", compact_body);
  EXPECT_EQ(compact.m.settings.vsync, 2);
  ui.click_item("##vsync", compact_body);
  EXPECT_EQ(compact.m.settings.vsync, 1);
}

TEST(LauncherSettingsRows, AspectRowShowsTheHostsLabelTagAndNote) {
  UiFrames ui(900, 700);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  ui.park_pointer();
  const char* names[] = {"Wide", "Tall"};
  HostModel plain([](auto& c, auto&) { c.offer_display_aspect = 1; });
  std::string text = ui.frame([&] { draw_aspect_row(&plain.m, ui.theme()); });
  // With only the aspect flag set and no list of names, the row falls back to its built-in title
  // and a 4:3 label.
  EXPECT_EQ(value_of(text, "Aspect ratio"), "[ 4:3 (Native) ]");
  EXPECT_EQ(text.find("EXPERIMENTAL"), std::string::npos);

  HostModel h([&](auto& c, auto&) {
    c.aspect_names = names;
    c.aspect_count = 2;
    c.aspect_experimental = 1;
    c.aspect_title = "Picture shape";
    c.aspect_note = "How wide the picture is.";
  });
  auto body = [&] { draw_aspect_row(&h.m, ui.theme()); };
  text = ui.frame(body);
  // The host's title is not in kRowLabels, so value_of could not find this row. The raw text is
  // searched for title, button and tag in one piece.
  EXPECT_NE(text.find("Picture shape [ Wide ] EXPERIMENTAL"), std::string::npos) << text;
  // The tag needs room: the button sits further left than without it.
  const ImRect tagged = ui.item_rect("###aspect", body);
  // Changed on the model itself and not in the host record: the next frame draws from the model,
  // so it need not be initialised again.
  h.m.aspect_experimental = 0;
  const ImRect untagged = ui.item_rect("###aspect", body);
  // The tag must push the button more than 8 pixels to the left; without the tag the button is 180
  // pixels wide.
  EXPECT_LT(tagged.Min.x, untagged.Min.x - 8.0f);
  EXPECT_FLOAT_EQ(untagged.GetWidth(), 180.0f);
  EXPECT_EQ(tooltips_on(ui, "###aspect", body), Tips{"How wide the picture is."});
  ui.click_item("###aspect", body);
  // The aspect is stored as an index into the host's names, so one click moves it from "Wide" at 0
  // to "Tall" at 1.
  EXPECT_EQ(h.m.settings.display_aspect, 1);
  ui.park_pointer();
  HostModel none;
  // Without a flag or a list the row draws nothing at all: the frame's log holds no character
  // other than line breaks.
  EXPECT_EQ(ui.frame([&] { draw_aspect_row(&none.m, ui.theme()); }).find_first_not_of('\n'), std::string::npos);
}

// ---- The real frame ---------------------------------------------------------------

// The launcher's own loop, driven by its test script, draws the settings
// view of this program's host configuration and shoots it.
TEST(LauncherSettingsRows, SettingsViewRendersThroughTheLaunchersLoop) {
  // The window environment, the script and the hidden flag are all set before the window opens and
  // the launcher loop starts, and they are undone when the test's scope ends.
  test_support::LauncherWindowEnv env;
  TempDir dir("skarvel-settings-shot");
  const std::string shot = dir.str("s.png");
  // The steps run in order: go to the settings view, write the picture, then leave. The quit step
  // is what ends the loop, so the call below returns with LAUNCHER_EXIT_QUIT.
  const std::string script = "view:settings;shot:" + shot + ";quit";
  ScopedEnv lqx("LQX_SCRIPT", script.c_str());
  ScopedEnv hidden("LQX_TEST_HIDDEN", "1");
  test_support::LauncherWindow win(1100, 800);
  ASSERT_TRUE(win.opened()) << SDL_GetError();
  GlueModel g(nullptr);
  const LauncherTheme theme = launcher_theme_by_name("psx");
  const LauncherPlatform* p = win.platform();
  // The loop reports the shot on stderr. Capturing starts just before the run and is collected
  // right after it, so only the loop's own output is searched.
  testing::internal::CaptureStderr();
  EXPECT_EQ(launcher_backend_run(win.platform(), g.m.get(), &theme), LAUNCHER_EXIT_QUIT);
  const std::string said = testing::internal::GetCapturedStderr();
  // The reported size must be the window's size in pixels, which can differ from the 1100 by 800
  // asked for.
  EXPECT_NE(said.find("[dbg] shot -> " + shot + " (" + std::to_string(p->pixel_width) + "x" +
                      std::to_string(p->pixel_height) + ")"),
            std::string::npos)
      << said;
  EXPECT_EQ(g.m->view, LAUNCHER_VIEW_SETTINGS);

  // pngcheck returns 0 only for a well-formed PNG, and its output goes to a file so that a failure
  // can show the reason.
  EXPECT_EQ(test_files::run_program({"/usr/bin/pngcheck", "-q", shot}, dir.path() / "pngcheck.txt"), 0)
      << test_files::read_text(dir.path() / "pngcheck.txt");
  const fs::path out = dir.path() / "pil.txt";
  // The script prints the picture's size and then one digit per pixel row: 1 if the row has more
  // than one colour, 0 if it has just one. It has to succeed before its output is parsed, hence
  // ASSERT.
  ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, "-c",
                                     "import sys\nfrom PIL import Image\n"
                                     "im = Image.open(sys.argv[1]).convert('RGB')\n"
                                     "w, h = im.size\n"
                                     "print(w, h)\n"
                                     "print(''.join('1' if len(set(im.getpixel((x, y)) for x in range(w))) > 1 "
                                     "else '0' for y in range(h)))\n",
                                     shot},
                                    out),
            0);
  std::istringstream in(test_files::read_text(out));
  int w = 0, h = 0;
  std::string drawn;
  in >> w >> h >> drawn;
  EXPECT_EQ(w, p->pixel_width);
  EXPECT_EQ(h, p->pixel_height);
  // The cut below takes its offsets from h, so the string must have exactly one digit per row
  // first.
  ASSERT_EQ(drawn.size(), size_t(h));
  // The two cards fill the page's body: no row there is a single colour.
  const std::string body = drawn.substr(size_t(h / 8), size_t(h * 3 / 4 - h / 8));
  EXPECT_EQ(body.find('0'), std::string::npos) << drawn;
}

// ---- The shader row, in a copy of this program beside a preset tree ------------

constexpr const char* kShaderCaseEnv = "SKARVEL_SHADER_ROW_CASE";

// What the copied program left behind: its exit status and all it printed, so a failure inside it
// can be shown by the test that started it.
struct Copy {
  int status;
  std::string output;
};

// <tmp>/bin/<copy of this program>, with the preset tree under
// <tmp>/bin/assets/shaders when `with_tree`; the copy runs `which`.
Copy run_shader_copy(const char* which, bool with_tree) {
  TempDir tmp("skarvel shader row");  // a blank in the folder's name reaches the URL
  fs::create_directories(tmp.path() / "bin");
  if (with_tree) {
    // One preset in a subfolder and one directly in the tree, with different extensions, so
    // labels, order and stored paths are checked for both kinds.
    for (const char* rel : {"crt/soft-glow.glslp", "plain.glsl"}) {
      const fs::path p = tmp.path() / "bin/assets/shaders" / rel;
      fs::create_directories(p.parent_path());
      // The unnamed stream is closed at the end of this statement, so the file is complete before
      // the copy starts.
      std::ofstream(p) << "// preset\n";
    }
  }
  // The symlink /proc/self/exe names the running test binary. A real copy is needed, not a link,
  // because the row looks for its presets beside the executable.
  const fs::path exe = tmp.path() / "bin/settings_rows_copy";
  fs::copy_file(fs::read_symlink("/proc/self/exe"), exe);
  // Set in this process for the child to inherit. It selects the case there, and without it the
  // copy's test would skip itself.
  ScopedEnv env(kShaderCaseEnv, which);
  const fs::path out = tmp.path() / "out.txt";
  // The filter limits the copy to the ShaderRowInCopy suite, which also keeps it from starting
  // further copies of itself. It runs with the temporary folder as its working folder.
  const int status = test_files::run_program({exe.string(), "--gtest_filter=ShaderRowInCopy.*"}, out, tmp.path());
  // The output is read into the result before the temporary folder goes out of scope and is
  // removed.
  return {status, test_files::read_text(out)};
}

TEST(LauncherSettingsRows, ShaderRowPreviewsPicksBrowsesAndClears) {
  const Copy c = run_shader_copy("tree", true);
  EXPECT_EQ(c.status, 0) << c.output;
  // Exit status 0 is not enough: GoogleTest also returns it when the filter matches nothing or the
  // test skips itself. Requiring one passed test shows that the check really ran.
  EXPECT_NE(c.output.find("[  PASSED  ] 1 test"), std::string::npos) << c.output;
}

TEST(LauncherSettingsRows, ShaderFolderButtonMakesTheFolderAndOpensIt) {
  // No tree is made this time, so the button itself has to create the folder.
  const Copy c = run_shader_copy("folder", false);
  EXPECT_EQ(c.status, 0) << c.output;
  EXPECT_NE(c.output.find("[  PASSED  ] 1 test"), std::string::npos) << c.output;
}

// What the copy runs ------------------------------------------------------------

// Moves the working folder for one scope.
struct ScopedCwd {
  // Remembers the current folder before moving, so the destructor can return to it however the
  // scope is left.
  explicit ScopedCwd(const fs::path& to) : old(fs::current_path()) { fs::current_path(to); }
  ~ScopedCwd() { fs::current_path(old); }
  fs::path old;
};

// The row's button fill: a disabled button is drawn faded.
ImU32 fill_of(UiFrames& ui, const ImRect& r) { return ui.pixel(int(r.Min.x + 3), int(r.GetCenter().y)); }

// Walks the shader row through its states in one sequence: no preset, a stored preset, an unknown
// path, picks from the list, the file dialog and the tooltips. Each step starts from the shader
// path and the open or closed list left by the one before.
void check_shader_tree(UiFrames& ui, const fs::path& bin) {
  const std::string shaders = (bin / "assets/shaders").string();
  // Uses build_model directly and not HostModel, whose private executable folder would take the
  // place of the copy's own, where the preset tree is.
  auto parts = build_model([](auto& c, auto&) { c.offer_shaders = 1; });
  LauncherModel& m = *parts->m;
  auto body = [&] { draw_shader_row(&m, ui.theme()); };

  std::string text = ui.frames(2, body);
  EXPECT_EQ(value_of(text, "Shader"), "{ None } [ Browse ] [ Folder ] [ Clear ]") << text;
  // Clear has nothing to clear yet, so its faded fill must differ from that of the enabled Folder
  // button. The two are compared with each other, so the check depends on no particular colour.
  const ImRect clear = ui.item_rect("###shader_clear", body);
  const ImRect folder = ui.item_rect("###shader_folder", body);
  EXPECT_NE(fill_of(ui, clear), fill_of(ui, folder)) << "Clear is not disabled without a path";
  // Every row control fits the row: combo, then 78, 72 and 64 pixel buttons.
  EXPECT_FLOAT_EQ(ui.item_rect("###shader_browse", body).GetWidth(), 78.0f);
  EXPECT_FLOAT_EQ(folder.GetWidth(), 72.0f);
  EXPECT_FLOAT_EQ(clear.GetWidth(), 64.0f);
  EXPECT_GE(ui.item_rect("##shader_preset", body).GetWidth(), 120.0f);

  // A stored preset path previews its label, in either spelling.
  for (const std::string& stored : {shaders + "/crt/soft-glow.glslp", std::string("assets/shaders/plain.glsl")}) {
    snprintf(m.settings.shader, sizeof m.settings.shader, "%s", stored.c_str());
    // The label comes from the path inside the tree: "crt/soft-glow.glslp" loses its extension,
    // and the folder and the words of the file name are capitalised, giving "Crt Soft Glow".
    const std::string want = stored.find("soft-glow") != std::string::npos ? "Crt Soft Glow" : "Plain";
    EXPECT_EQ(value_of(ui.frame(body), "Shader"), "{ " + want + " } [ Browse ] [ Folder ] [ Clear ]") << stored;
  }
  EXPECT_EQ(fill_of(ui, ui.item_rect("###shader_clear", body)), fill_of(ui, folder)) << "Clear is enabled with a path";

  // A path that is no preset is "Custom", listed last as a disabled item.
  snprintf(m.settings.shader, sizeof m.settings.shader, "%s", "/elsewhere/mine.glsl");
  EXPECT_EQ(value_of(ui.frame(body), "Shader"), "{ Custom } [ Browse ] [ Folder ] [ Clear ]");
  // A preset's item is known by its path, its label drawn in display form.
  const std::string glow_item = "##" + shaders + "/crt/soft-glow.glslp";
  // These IDs hold the absolute path, although the settings keep a picked preset in a relative
  // form.
  const std::string plain_item = "##" + shaders + "/plain.glsl";
  ui.click_item("##shader_preset", body);
  EXPECT_LT(list_y(ui, "None", body), list_y(ui, glow_item.c_str(), body));
  EXPECT_LT(list_y(ui, glow_item.c_str(), body), list_y(ui, plain_item.c_str(), body));
  EXPECT_LT(list_y(ui, plain_item.c_str(), body), list_y(ui, "Custom", body));
  ui.click_item("Custom", body, "##Combo_00");
  // Looks at ImGui's own window to see that the list is still open. The pick in the next block
  // depends on it, as it clicks an item without opening the list again.
  ImGuiWindow* list = ImGui::FindWindowByName("##Combo_00");
  EXPECT_TRUE(list && list->Active) << "a disabled item closed the list";
  EXPECT_STREQ(m.settings.shader, "/elsewhere/mine.glsl");

  // Picking a preset stores it relative to the working folder.
  {
    // The working folder is moved to the parent of bin, so the stored path must begin with "bin/".
    // The move is undone at the end of this block.
    ScopedCwd cwd(bin.parent_path());
    ui.click_item(glow_item.c_str(), body, "##Combo_00");
    EXPECT_STREQ(m.settings.shader, "bin/assets/shaders/crt/soft-glow.glslp");
  }
  // ... or under assets/shaders for the console whose settings keep it so.
  m.system_name = "SUPER NINTENDO";
  // The last pick closed the list, so it is opened again. With this system name the stored path
  // starts at assets/shaders and no longer depends on the working folder.
  ui.click_item("##shader_preset", body);
  ui.click_item(plain_item.c_str(), body, "##Combo_00");
  EXPECT_STREQ(m.settings.shader, "assets/shaders/plain.glsl");
  ui.click_item("##shader_preset", body);
  ui.click_item("None", body, "##Combo_00");
  EXPECT_STREQ(m.settings.shader, "");

  // "Browse" clicked asks the desktop for a GLSL shader; the frames after
  // the click take its answer.
  launcher_test::ZenityStandIn zenity;
  launcher_test::MousePicks mouse;
  zenity.answer("/picked/look.glslp");
  ui.click_item("###shader_browse", body);
  launcher_test::clicked_pick_answered(&m, [&] { ui.frame(body); });
  const auto calls = zenity.calls();
  // An ASSERT, because calls[0] is read next. More than one call would mean that a single click
  // opened several dialogs.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0],
            (std::vector<std::string>{"--file-selection", "--title=Select GLSL shader",
                                      "--file-filter=GLSL shader (.glsl .glslp) | *.[gG][lL][sS][lL] "
                                      "*.[gG][lL][sS][lL][pP]"}));
  // A file picked from outside the preset tree is stored exactly as the dialog returned it.
  EXPECT_STREQ(m.settings.shader, "/picked/look.glslp");
  ui.click_item("###shader_clear", body);
  EXPECT_STREQ(m.settings.shader, "");
  EXPECT_EQ(tooltips_on(ui, "###shader_folder", body), Tips{"Open assets/shaders to add presets."});
  // A stored path shows whole while the pointer rests on the list.
  snprintf(m.settings.shader, sizeof m.settings.shader, "%s", "/elsewhere/mine.glsl");
  EXPECT_EQ(tooltips_on(ui, "##shader_preset", body), Tips{"/elsewhere/mine.glsl"});
}

void check_shader_folder(UiFrames& ui, const fs::path& bin) {
  const fs::path shaders = bin / "assets/shaders";
  // The folder must be missing at the start, or its presence after the click would prove nothing.
  ASSERT_FALSE(fs::exists(shaders));
  // Takes the place of the desktop's opener before the click, so the request is recorded and no
  // file manager starts.
  launcher_test::XdgOpenStandIn opener;
  auto parts = build_model([](auto& c, auto&) { c.offer_shaders = 1; });
  auto body = [&] { draw_shader_row(parts->m.get(), ui.theme()); };
  ui.click_item("###shader_folder", body);
  EXPECT_TRUE(fs::is_directory(shaders));
  std::string want = "file://";
  launcher_percent_encode(shaders.lexically_normal().string(), "/", &want);
  EXPECT_EQ(opener.record_after(1), launcher_test::XdgOpenStandIn::one_call(want));
  // Checks the expected text itself: it has to contain an encoded blank, or the comparison above
  // would not exercise the encoding.
  EXPECT_NE(want.find("skarvel%20shader%20row"), std::string::npos) << want;
}

// The entry point inside the copied program. In an ordinary run of the tests the variable is not
// set, so it skips itself.
TEST(ShaderRowInCopy, Check) {
  const char* which = std::getenv(kShaderCaseEnv);
  if (!which) GTEST_SKIP() << "runs inside the copy the shader-row cases make";
  // Takes the folder of the path that asset() gives for the copy's own file name; the preset tree
  // is expected below it.
  const fs::path bin = fs::path(asset("settings_rows_copy")).parent_path();
  UiFrames ui(900, 400);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  ui.park_pointer();
  // Anything other than "folder" runs the tree check, so a new case name needs a branch of its own
  // here.
  if (std::string(which) == "folder")
    check_shader_folder(ui, bin);
  else
    check_shader_tree(ui, bin);
}

}  // namespace
