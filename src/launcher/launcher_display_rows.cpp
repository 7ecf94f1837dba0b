// The DISPLAY card of the Settings view: a compact layout of scale, mode and
// filter rows for hosts that offer none of the rich display rows, else the
// full layout, each row shown only when the host offers it.
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/launcher_run.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_model_media.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_settings_rows.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

namespace {

constexpr float kLayoutButtonWidth = 180.0f;
constexpr float kScreenModelWidth = 220.0f;
constexpr float kBrowseWidth = 78.0f;
// The path keeps this much room however narrow the card gets; hd_pack_block then lets the Browse
// button run past the right edge instead of covering the path.
constexpr float kLeastPathWidth = 50.0f;

constexpr const char* kTipSupersampling =
    "Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present quality via GPU "
    "FBO;\nCPU VRAM authority stays at 1x for snaps/digests.";
constexpr const char* kTipInternalResolution =
    "Renders the game at this height, not an upscale.\nCost grows with the square of the scale.\nMatch display uses "
    "your monitor's full resolution.\nApplies when the game starts.\nNetplay: your view only; other players are "
    "unaffected.";
constexpr const char* kTipDynamicResolution =
    "Steps down when the game misses frame budgets, then returns to full resolution when there is room.";
constexpr const char* kTipFrameBlending =
    "Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n(thrusters, "
    "explosions) as a CRT would; costs a\nlittle motion ghosting.";
// Shown in place of a control's usual behaviour: this text and the two below explain why a greyed
// row cannot be changed at the moment.
constexpr const char* kTipFmvWithoutAntialiasing = "Antialiasing is off, so video is presented with hard pixels.";
constexpr const char* kTipScreenModelSoftwareOnly =
    "The screen model colours the picture of the Software renderer only; this renderer shows raw colours.";
constexpr const char* kTipScanlinesNotInSoftware =
    "Scanlines are drawn by the OpenGL renderer; the Software renderer shows none.";
constexpr const char* kTipPerspective =
    "Interpolates textures with perspective, which stops large floors and walls from warping as the camera "
    "moves.\n\nApplied only to polygons the runtime can prove came from the 3D pipeline, so 2D art and menus are "
    "left alone.";
constexpr const char* kTipScanlines =
    "Darkens the gaps between display lines for a CRT look.\nApplied at the console's own scanline pitch; cleanest "
    "when the\nwindow is at least twice the console's line count tall.";
// The compact checkbox has no adaptive mode, so its text leaves that line out.
constexpr const char* kTipVsyncCombo =
    "On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 lowest display "
    "latency, may tear.\nAdaptive: vsync while the game keeps up, immediate when it drops below the refresh "
    "rate.\n\nThe runtime still paces frames to the console's own rate either way, so Off does not run the game "
    "fast.";
constexpr const char* kTipVsyncCheckbox =
    "On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 lowest display "
    "latency, may tear.\n\nThe runtime still paces frames to the console's own rate either way, so Off does not run "
    "the game fast.";
constexpr const char* kTipRewind =
    "Rewind the last few seconds of play (F8, or Select+R3).\nOff by default: it keeps whole-machine snapshots in "
    "memory,\nwhich costs hundreds of MB and a capture every few frames.\nTurning it off frees that immediately.";
constexpr const char* kTipRewindBuffer =
    "How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nEach one is a few MB of machine "
    "state.\nTakes effect on the next launch.";
constexpr const char* kTipRewindInterval =
    "Frames between rewind snapshots (1 / 4 / 8 / 12 / 15).\nFMV still densifies toward 4 when this is "
    "sparser.\nTakes effect on the next launch.";
constexpr const char* kTipRunAhead =
    "Emulate ahead and show a frame from the future, so\nthe game's own input lag is hidden. Each frame of "
    "depth\ncosts one extra emulated frame -- start at 1.\n\nLocal only: the runtime turns it off during "
    "netplay,\nwhere a peer's input cannot be predicted.";

// The dynamic-resolution floor; any other stored value reads as 720p.
constexpr SettingsChoice kResolutionFloors[] = {{1, "Native"}, {720, "720p"}, {1080, "1080p"}, {1440, "1440p"}};
// Counted from the table, so a floor added there reaches the combo without a second edit.
constexpr int kResolutionFloorCount = int(sizeof kResolutionFloors / sizeof kResolutionFloors[0]);
// Must be one of the table's values, or the combo would be handed a current value it does not
// list.
constexpr s32 kResolutionFloorOther = 720;

// The VSync modes in the order the combo lists them.
constexpr SettingsChoice kVsyncModes[] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}};

// Asked anew at each call because ImGui derives it from the current font and style; it needs a
// live ImGui context.
float frame_height() { return ImGui::GetFrameHeight(); }

// Draws the row and reports a click; on is a copy, so nothing is stored here. The callers answer
// true by toggling the setting, and the new state is passed in when the row is next drawn.
bool checkbox_row(const char* label, const LauncherTheme* th, const char* id, bool on) {
  settings_row_label(label, th, kSettingsControlColumn, frame_height());
  return settings_checkbox(id, on);
}

// value is the text on the button's face, normally the current choice. The same width goes to the
// label and to the button, so the two agree on where the control column starts.
bool button_row(const char* label, const LauncherTheme* th, const char* value, const char* id,
                float width = kSettingsControlColumn) {
  settings_row_label(label, th, width);
  return settings_value_button(value, id, width);
}

// A null or empty note draws nothing, so callers hand over whatever the model returns without
// testing it.
void muted_note(const LauncherTheme* th, const char* note) {
  if (!note || !note[0]) return;
  ImGui::PushStyleColor(ImGuiCol_Text, settings_colour(th->text_dim));
  // The note is passed as an argument and not as the format, so a percent sign in it is printed as
  // it stands.
  ImGui::TextWrapped("%s", launcher_i18n_text(note));
  ImGui::PopStyleColor();
}

void window_scale_row(LauncherModel* m, const LauncherTheme* th) {
  const int shown = m->settings.window_scale < 1 ? 1 : m->settings.window_scale;
  const int v = settings_combo_row("Window scale", th, "##window_scale", kScaleChoices, kScaleChoiceCount, shown);
  // Compared with the value shown and not the one stored: a stored 0 is shown as 1, and merely
  // drawing the row does not rewrite it.
  if (v != shown) launcher_model_set_scale(m, v);
}

void fullscreen_row(LauncherModel* m, const LauncherTheme* th) {
  const int cur = m->settings.fullscreen;
  const int v = settings_combo_row("Fullscreen", th, "##fullscreen", kFullscreenChoices, kFullscreenChoiceCount, cur);
  if (v != cur) launcher_model_set_fullscreen(m, v);
}

void screen_layout_row(LauncherModel* m, const LauncherTheme* th) {
  // Needs both the host's layout table and a positive count, since the label and the cycling below
  // work on that table.
  if (!m->display_layouts || m->display_layout_count <= 0) return;
  if (button_row("Screen layout", th, launcher_model_display_layout_label(m), "screen_layout", kLayoutButtonWidth))
    launcher_model_cycle_display_layout(m);
}

void frame_blend_row(LauncherModel* m, const LauncherTheme* th) {
  if (!m->offer_frame_blend) return;
  if (checkbox_row("Frame blending", th, "##frame_blend", m->settings.frame_blend != 0))
    launcher_model_toggle_frame_blend(m);
  settings_item_tooltip(kTipFrameBlending);
}

void affine_row(LauncherModel* m, const LauncherTheme* th) {
  // The row is drawn by the condition itself: the offer must be tested first, because && then
  // skips checkbox_row and nothing appears. The other one-line rows rely on the same order.
  if (m->offer_affine_filter &&
      checkbox_row("Affine background smoothing", th, "##affine_filter", m->settings.affine_filter != 0))
    launcher_model_toggle_affine_filter(m);
}

void run_ahead_row(LauncherModel* m, const LauncherTheme* th) {
  if (!m->offer_run_ahead) return;
  const int cur = m->settings.run_ahead;
  const int v = settings_combo_row("Run-ahead", th, "##run_ahead", kRunAheadChoices, kRunAheadChoiceCount, cur);
  // The tooltip call comes straight after the control it describes; an item drawn in between would
  // take the tooltip over.
  settings_item_tooltip(kTipRunAhead);
  if (v != cur) launcher_model_set_run_ahead(m, v);
}

void integer_scale_row(LauncherModel* m, const LauncherTheme* th) {
  if (m->offer_integer_scale && checkbox_row("Integer scaling", th, "##integer_scale", m->settings.integer_scale != 0))
    launcher_model_toggle_integer_scale(m);
}

// The compact layout's HD pack block: the switch, then the folder elided
// from the left beside a right-aligned "Browse".
void hd_pack_block(LauncherModel* m, const LauncherTheme* th) {
  // ImGui flips this local copy on a click. The copy is then dropped, and the stored flag changes
  // through the model's toggle alone.
  bool on = m->settings.hd_pack != 0;
  if (ImGui::Checkbox(launcher_i18n_text("HD texture pack"), &on)) launcher_model_toggle_hdpack(m);
  const float gap = th->space_m;
  const float avail = ImGui::GetContentRegionAvail().x;
  // With 400 units available and a gap of 12, the path gets 310 and the button starts at 322,
  // flush right. With 120, the path would get 30 and is raised to 50, and the button starts at 62
  // instead of 42, clear of the path.
  const float room = std::max(kLeastPathWidth, avail - kBrowseWidth - gap);
  const char* dir = m->settings.hd_pack_dir[0] ? m->settings.hd_pack_dir : launcher_i18n_text("(not set)");
  char shown[kLauncherPathMax + 8];
  elide_left(dir, room, shown, sizeof shown);
  const float row_x = ImGui::GetCursorPosX();
  const float row_y = ImGui::GetCursorPosY();
  // Lowers the text by half the height difference so it sits centred beside the taller button: 7
  // units for a 30-unit button and 16-unit text.
  ImGui::SetCursorPosY(row_y + (kSettingsButtonHeight - ImGui::GetTextLineHeight()) * 0.5f);
  ImGui::TextColored(settings_colour(m->settings.hd_pack_dir[0] ? th->text : th->text_dim), "%s", shown);
  ImGui::SameLine();
  // Sets both coordinates, since SameLine alone would leave the button at the lowered height of
  // the text and right behind it.
  ImGui::SetCursorPos(ImVec2(row_x + std::max(avail - kBrowseWidth, room + gap), row_y));
  // The callback keeps the model's pointer, so the model must outlive the folder dialog. A null
  // path leaves the stored folder as it was.
  if (settings_value_button("Browse", "hdpack_browse", kBrowseWidth))
    ui_pick_folder(m, launcher_i18n_text("Select HD pack folder (contains hires.txt)"), [m](const char* path) {
      if (path) launcher_model_set_hdpack_dir(m, path);
    }, ui_folder_pick_start(m->settings.hd_pack_dir));
}

// The order of calls is the order on screen. Rows test their own offer flags, so one the host does
// not offer takes no space.
void draw_compact(LauncherModel* m, const LauncherTheme* th) {
  window_scale_row(m, th);
  fullscreen_row(m, th);
  screen_layout_row(m, th);
  draw_aspect_row(m, th);
  integer_scale_row(m, th);
  // One filter control or the other is drawn, never both: sharp scaling brings its own cycle of
  // filters and replaces the plain linear switch.
  if (m->offer_sharp_scaling) {
    if (button_row("Scaling filter", th, launcher_model_scaling_filter_label(m), "scaling_filter",
                   kLayoutButtonWidth))
      launcher_model_cycle_scaling_filter(m);
  } else if (checkbox_row("Linear filtering", th, "##linear_filtering", m->settings.linear_filtering != 0)) {
    launcher_model_toggle_filter(m);
  }
  affine_row(m, th);
  frame_blend_row(m, th);
  run_ahead_row(m, th);
  if (m->offer_vsync_modes) {
    // Only 2 means off, so a stored 3 (adaptive) shows as ticked here although this layout cannot
    // name it.
    if (checkbox_row("VSync", th, "##vsync", m->settings.vsync != 2)) launcher_model_toggle_vsync(m);
    settings_item_tooltip(kTipVsyncCheckbox);
    // The note may be a temporary string: it lives until the end of this full statement, so the
    // pointer holds while muted_note draws it.
    muted_note(th, launcher_vsync_note().c_str());
  }
  draw_shader_row(m, th);
  if (m->offer_hdpack) hd_pack_block(m, th);
}

void renderer_rows(LauncherModel* m, const LauncherTheme* th) {
  if (!launcher_model_renderer_offered(m)) return;
  const int cur = m->settings.renderer_index;
  const int picked = settings_list_combo_row("Renderer", th, "##renderer", launcher_model_renderer_count(m), cur,
                                             [m](int i) { return launcher_model_renderer_label_at(m, i); });
  if (picked != cur) launcher_model_set_renderer(m, picked);
  // Repeats the label of the renderer that was current when the row was drawn; after a pick it
  // follows on the next frame.
  settings_item_tooltip(launcher_model_renderer_label_at(m, cur));
  // Fetched after the setter has run, so the note is asked for with the new renderer in place.
  muted_note(th, launcher_model_renderer_note(m));
}

void resolution_rows(LauncherModel* m, const LauncherTheme* th) {
  // A reference into the model, not a copy: the tests further down see what the setters and the
  // direct writes in this function have changed.
  RiravuLauncherCSettings& s = m->settings;
  // The resolution list takes precedence; the supersampling button appears only where the list is
  // not offered but the internal resolution still is.
  if (launcher_model_internal_resolution_offered(m)) {
    const int cur = launcher_model_internal_resolution_index(m);
    const int picked =
        settings_list_combo_row("Internal resolution", th, "##internal_resolution",
                                launcher_model_internal_resolution_count(m), cur,
                                [m](int i) { return launcher_model_internal_resolution_label_at(m, i); });
    if (picked != cur) launcher_model_set_internal_resolution(m, picked);
    settings_item_tooltip(kTipInternalResolution);
    muted_note(th, launcher_model_internal_resolution_note(m));
  } else if (m->offer_internal_resolution) {
    if (button_row("Supersampling", th, launcher_model_supersampling_label(m), "supersampling"))
      launcher_model_cycle_supersampling(m);
    settings_item_tooltip(kTipSupersampling);
  }

  // The two dynamic-resolution controls have no launcher action: they write
  // the working settings themselves.
  if (!m->offer_dynamic_resolution || s.renderer_index != 1 || s.internal_resolution == 1) return;
  if (checkbox_row("Dynamic resolution", th, "##dynamic_resolution", s.dynamic_resolution != 0))
    s.dynamic_resolution = s.dynamic_resolution ? 0 : 1;
  settings_item_tooltip(kTipDynamicResolution);
  // Read after the click was applied, so the floor's row appears or goes in the same frame as the
  // tick.
  if (!s.dynamic_resolution) return;
  const s32 v = s.dynamic_resolution_min;
  // 720 needs no test of its own, as it is also the fallback: a stored 900 or 0 shows as 720p.
  const int shown = v == 1 || v == 1080 || v == 1440 ? v : kResolutionFloorOther;
  const int picked = settings_combo_row("Lowest resolution", th, "##dynamic_resolution_min", kResolutionFloors,
                                        kResolutionFloorCount, shown);
  // Written only when the choice differs from the one shown, so an unlisted stored value survives
  // until another floor is picked.
  if (picked != shown) s.dynamic_resolution_min = picked;
}

// Exactly one filter row is drawn. Sharp scaling wins over texture filtering, and the linear
// switch is left for hosts that offer neither.
void filter_rows(LauncherModel* m, const LauncherTheme* th) {
  if (m->offer_sharp_scaling) {
    if (button_row("Scaling filter", th, launcher_model_scaling_filter_label(m), "scaling_filter"))
      launcher_model_cycle_scaling_filter(m);
  } else if (m->offer_texture_filter) {
    if (button_row("Texture filtering", th, launcher_model_texture_filter_label(m), "texture_filter"))
      launcher_model_toggle_texture_filter(m);
  } else if (checkbox_row("Linear filtering", th, "##linear_filtering", m->settings.linear_filtering != 0)) {
    launcher_model_toggle_filter(m);
  }
}

void antialiasing_rows(LauncherModel* m, const LauncherTheme* th) {
  if (m->offer_antialiasing && button_row("Antialiasing", th, launcher_model_aa_label(m), "antialiasing"))
    launcher_model_cycle_aa(m);
  if (!m->offer_fmv_filter) return;
  // Without antialiasing video is shown with hard pixels whatever the filter.
  const bool hard = m->offer_antialiasing && m->settings.antialiasing == 0;
  // hard was worked out after the antialiasing button, so switching antialiasing off there greys
  // this row at once. BeginDisabled(false) changes nothing but still needs its EndDisabled, which
  // is why the pair is unconditional.
  ImGui::BeginDisabled(hard);
  const bool clicked =
      button_row("FMV filtering", th, hard ? "Nearest" : launcher_model_fmv_filter_label(m), "fmv_filter");
  ImGui::EndDisabled();
  if (hard) settings_item_tooltip(kTipFmvWithoutAntialiasing);
  // A greyed button reports no click, so the stored filter is kept behind the "Nearest" put on its
  // face and shows again once antialiasing is back.
  if (clicked) launcher_model_cycle_fmv_filter(m);
}

void picture_rows(LauncherModel* m, const LauncherTheme* th) {
  RiravuLauncherCSettings& s = m->settings;
  if (m->offer_perspective_texturing) {
    if (checkbox_row("Perspective textures", th, "##perspective_textures", s.perspective_texturing != 0))
      launcher_model_toggle_perspective_texturing(m);
    settings_item_tooltip(kTipPerspective);
  }
  if (m->offer_screen_kind) {
    // Offered where it is drawn: the software renderer's picture.
    const bool drawn = !launcher_model_renderer_offered(m) || s.renderer_index == 0;
    ImGui::BeginDisabled(!drawn);
    const bool clicked = button_row("Screen model", th, drawn ? launcher_model_screen_kind_label(m) : "Raw",
                                    "screen_model", kScreenModelWidth);
    ImGui::EndDisabled();
    if (!drawn) settings_item_tooltip(kTipScreenModelSoftwareOnly);
    if (clicked) launcher_model_cycle_screen_kind(m);
  }
  if (m->offer_scanlines) {
    // The Software renderer draws none: the choice is kept, greyed.
    const bool software = launcher_model_renderer_offered(m) && s.renderer_index == 0;
    ImGui::BeginDisabled(software);
    const bool toggled = checkbox_row("Scanlines", th, "##scanlines", s.scanlines != 0);
    // The greyed row explains why it is greyed; otherwise the tooltip describes the effect.
    settings_item_tooltip(software ? kTipScanlinesNotInSoftware : kTipScanlines);
    bool strength_changed = false;
    // A local copy for the slider to edit; it goes back to the model only when the slider reports
    // a change.
    int pct = launcher_model_scanline_strength_pct(m);
    // Reads the state from before the click, because the toggle is applied after EndDisabled. The
    // slider therefore appears or goes one frame after the tick.
    if (s.scanlines) {
      settings_row_label("Scanline strength", th, kSettingsControlColumn, frame_height());
      ImGui::SetNextItemWidth(kSettingsControlColumn);
      // The range starts at 1, not 0, since turning scanlines off is the checkbox's job. The
      // doubled percent sign prints one, as in "40%".
      strength_changed = ImGui::SliderInt("##scanline_strength", &pct, 1, 100, "%d%%");
      if (software) settings_item_tooltip(kTipScanlinesNotInSoftware);
    }
    ImGui::EndDisabled();
    if (toggled) launcher_model_toggle_scanlines(m);
    if (strength_changed) launcher_model_set_scanline_strength_pct(m, pct);
  }
  // Left out entirely with renderer index 0, unlike the scanline rows above, which stay in sight
  // but greyed.
  if (m->offer_frame_interpolation && s.renderer_index != 0) {
    if (checkbox_row("Frame interpolation", th, "##frame_interpolation", s.frame_interpolation != 0))
      launcher_model_toggle_frame_interp(m);
    // The target is drawn only while interpolation is on, and the flag is read after the toggle
    // above has run.
    if (s.frame_interpolation &&
        button_row("Presentation target", th, launcher_model_interp_fps_label(m), "presentation_target"))
      launcher_model_cycle_interp_fps(m);
  }
}

void vsync_row(LauncherModel* m, const LauncherTheme* th) {
  if (!m->offer_vsync_modes) return;
  settings_row_label("VSync", th, kSettingsControlColumn, frame_height());
  ImGui::SetNextItemWidth(kSettingsControlColumn);
  // Put together by hand so that the closed combo can show the model's own label, even for a
  // stored mode that matches no entry. EndCombo may be called only when BeginCombo returned true.
  if (ImGui::BeginCombo("##vsync_mode", launcher_i18n_text(launcher_model_vsync_label(m)))) {
    for (const SettingsChoice& mode : kVsyncModes) {
      const bool selected = m->settings.vsync == mode.value;
      if (ImGui::Selectable(launcher_i18n_text(mode.label), selected)) launcher_model_set_vsync(m, mode.value);
      // Opens the list with keyboard and gamepad focus on the current mode instead of the first
      // entry.
      if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  settings_item_tooltip(kTipVsyncCombo);
  muted_note(th, launcher_vsync_note().c_str());
}

void rewind_rows(LauncherModel* m, const LauncherTheme* th) {
  if (!m->offer_rewind) return;
  const bool on = m->settings.rewind_enabled != 0;
  // on keeps the state from before this click, so the two buttons below are greyed or freed on the
  // next frame.
  if (checkbox_row("Rewind", th, "##rewind", on)) launcher_model_toggle_rewind_enabled(m);
  settings_item_tooltip(kTipRewind);
  // Kept in sight while rewind is off, so the player sees what it would
  // keep; a disabled button takes no click.
  ImGui::BeginDisabled(!on);
  if (button_row("Rewind buffer", th, launcher_model_rewind_depth_label(m), "rewind_buffer"))
    launcher_model_cycle_rewind_depth(m);
  settings_item_tooltip(kTipRewindBuffer);
  if (button_row("Rewind interval", th, launcher_model_rewind_interval_label(m), "rewind_interval"))
    launcher_model_cycle_rewind_interval(m);
  settings_item_tooltip(kTipRewindInterval);
  ImGui::EndDisabled();
}

void hd_textures_row(LauncherModel* m, const LauncherTheme* th) {
  if (!m->offer_hdpack) return;
  if (checkbox_row("HD textures", th, "##hd_textures", m->settings.hd_pack != 0)) launcher_model_toggle_hdpack(m);
  ImGui::SameLine();
  const char* dir = m->settings.hd_pack_dir;
  // Ends up just behind the last separator of either kind: "/games/packs/hires" shows as "hires".
  // It points into the stored path, and a path without a separator is shown whole.
  const char* name = dir;
  for (const char* c = dir; *c; ++c)
    if (*c == '/' || *c == '\\') name = c + 1;
  ImGui::AlignTextToFramePadding();
  emoji_text_coloured(settings_colour(dir[0] ? th->text : th->text_dim),
                      dir[0] ? name : launcher_i18n_text("(none selected)"));
  // The row shows only the folder's last part, so the whole path is given here; with no folder set
  // there is nothing to add.
  if (dir[0]) settings_item_tooltip(dir);
}

// The renderer row comes before the resolution, antialiasing and picture rows because several of
// those test renderer_index. Drawn in this order they follow a new choice in the same frame; moved
// above it they would lag by one.
void draw_full(LauncherModel* m, const LauncherTheme* th) {
  // The window is sized either by a cycle of fixed sizes or by the scale list, never by both.
  if (m->offer_window_size) {
    if (button_row("Window size", th, launcher_model_window_size_label(m), "window_size"))
      launcher_model_cycle_window_size(m);
  } else {
    window_scale_row(m, th);
  }
  integer_scale_row(m, th);
  renderer_rows(m, th);
  resolution_rows(m, th);
  fullscreen_row(m, th);
  screen_layout_row(m, th);
  draw_aspect_row(m, th);
  filter_rows(m, th);
  frame_blend_row(m, th);
  antialiasing_rows(m, th);
  affine_row(m, th);
  draw_shader_row(m, th);
  picture_rows(m, th);
  vsync_row(m, th);
  if (m->offer_skip_fmv && checkbox_row("Skip FMVs", th, "##skip_fmv", m->settings.skip_fmv != 0))
    launcher_model_toggle_skip_fmv(m);
  rewind_rows(m, th);
  run_ahead_row(m, th);
  hd_textures_row(m, th);
}

}  // namespace

// Draws the card into the current ImGui window and must run once per frame inside one. A null
// model draws nothing, not even the heading.
void draw_display_controls(LauncherModel* m, const LauncherTheme* th) {
  if (!m) return;
  // Settled once here, before any row runs, because the rows read the theme's colours and spacing
  // without testing the pointer.
  th = settings_theme(th);
  eyebrow_tracked(launcher_i18n_text("DISPLAY"));
  if (settings_full_layout_offered(m))
    draw_full(m, th);
  else
    draw_compact(m, th);
}

}  // namespace TrelvanV4
