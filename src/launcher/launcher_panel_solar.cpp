// The settings page's solar-sensor panel of the cartridges with a light
// sensor: live sunlight or a fixed level, the place the live reading is for,
// and the irradiance that reads as a full gauge.
#include <imgui.h>

#include <cstdio>

#include "launcher/launcher_model_media.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

namespace {

// The two texts edited in place of their rows, kept between frames.
struct SolarEdit {
  bool zip_open = false;
  char zip[16] = {};
  bool country_open = false;
  char country[8] = {};
};
SolarEdit s_solar;

void source_button(LauncherModel* m, const char* label, const char* checked, int source, const char* tip) {
  const bool on = m->settings.solar_source == source;
  if (ImGui::Button(panel_text(on ? checked : label))) launcher_model_set_solar_source(m, source);
  panel_delayed_tooltip(panel_text(tip));
}

// A stored text with an Edit button; while editing, a field with Save and
// Cancel. `suffix` keeps the second row's ids apart from the first's.
void edit_row(LauncherModel* m, const LauncherTheme* th, const char* label, const char* stored, const char* empty,
              bool* open, char* buffer, size_t size, const char* field_id, const char* suffix,
              void (*save)(LauncherModel*, const char*)) {
  panel_text_coloured(th->text_dim, panel_text(label));
  ImGui::SameLine();
  char id[32];
  if (*open) {
    ImGui::SetNextItemWidth(120.0f);
    ImGui::InputText(field_id, buffer, size);
    ImGui::SameLine();
    std::snprintf(id, sizeof id, "%s%s", panel_text("Save"), suffix);
    if (ImGui::Button(id)) {
      save(m, buffer);
      *open = false;
    }
    ImGui::SameLine();
    std::snprintf(id, sizeof id, "%s%s", panel_text("Cancel"), suffix);
    if (ImGui::Button(id)) *open = false;
    return;
  }
  if (stored[0])
    ImGui::TextUnformatted(stored);
  else
    panel_text_coloured(th->text_dim, panel_text(empty));
  ImGui::SameLine();
  std::snprintf(id, sizeof id, "%s%s", panel_text("Edit"), suffix);
  if (ImGui::Button(id)) {
    copy_str(buffer, size, stored);
    *open = true;
  }
}

}  // namespace

void panel_solar_draw(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !th) return;
  RiravuLauncherCSettings& s = m->settings;
  panel_child_begin("solar", 0.0f, 0.0f, true);
  eyebrow_tracked(panel_text("SOLAR SENSOR"));
  panel_text_coloured(th->text_dim, panel_text("Light source"));
  ImGui::SameLine();
  source_button(m, "Live", "Live \xE2\x9C\x93", 0, "Read the current sunlight where you are.");
  ImGui::SameLine();
  source_button(m, "Fixed", "Fixed \xE2\x9C\x93", 1, "Hold a chosen level. Makes no network request.");
  if (s.solar_source == 1) {
    panel_text_coloured(th->text_dim, panel_text("Level"));
    ImGui::SameLine();
    int level = s.solar_manual_step;
    if (ImGui::SliderInt("##solarlevel", &level, 0, kSolarStepMax, "%d / 8"))
      launcher_model_set_solar_manual_step(m, level);
  }
  edit_row(m, th, "Postal code", s.solar_zip, "(not set \xE2\x80\x94 sensor stays dark)", &s_solar.zip_open,
           s_solar.zip, sizeof s_solar.zip, "##solarzip", "", launcher_model_set_solar_zip);
  edit_row(m, th, "Country", s.solar_country, "(not set)", &s_solar.country_open, s_solar.country,
           sizeof s_solar.country, "##solarcc", "##cc", launcher_model_set_solar_country);
  panel_text_coloured(th->text_dim, panel_text("Full sun"));
  ImGui::SameLine();
  int full = s.solar_full_sun;
  if (ImGui::SliderInt("##solarfullsun", &full, kSolarFullSunMin, kSolarFullSunMax, "%d W/m\xC2\xB2"))
    launcher_model_set_solar_full_sun(m, full);
  panel_delayed_tooltip(panel_text("Irradiance that reads as a full gauge. Lower it in winter or at high latitude."));
  panel_child_end();
}

}  // namespace TrelvanV4
