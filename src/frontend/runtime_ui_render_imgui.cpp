// Immediate-mode renderer of the runtime menu: emits Dear ImGui windows into
// the host's current frame, for hosts that already run ImGui. Keeps no state
// of its own; every style push is popped before it returns.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frontend/runtime_ui_draw.h"

using TrelvanV4::LauncherTheme;
using TrelvanV4::ThemeColor;

namespace {

// Draws the open menu as one centred ImGui window over a dimmed backdrop, with a body of sections
// and items and a footer below, and draws the toast whether or not the menu is open. Theme and
// layout are worked out once per frame and handed down. Mouse actions write the section, row and
// in_section of the model directly or go through its functions, so widgets drawn later in the same
// frame already see the change. What the edit field must remember between frames is kept in
// ImGui's window storage.
constexpr const char* kGyroKey = "input.gyro_sensitivity";
constexpr int kValueChars = 160;

ImVec4 colour(const ThemeColor& c, float alpha_scale = 1.0f) { return ImVec4(c.r, c.g, c.b, c.a * alpha_scale); }

// Counts pushes so that one call pops exactly what was pushed.
struct StylePushes {
  int vars = 0, colours = 0;
  void var(ImGuiStyleVar v, float f) {
    ImGui::PushStyleVar(v, f);
    ++vars;
  }
  void var(ImGuiStyleVar v, ImVec2 f) {
    ImGui::PushStyleVar(v, f);
    ++vars;
  }
  void col(ImGuiCol c, const ImVec4& v) {
    ImGui::PushStyleColor(c, v);
    ++colours;
  }
  ~StylePushes() {
    ImGui::PopStyleColor(colours);
    ImGui::PopStyleVar(vars);
  }
};

// Hovering makes a row current only when the mouse moved, so a resting
// pointer does not undo keyboard navigation.
bool hovered_by_moving_mouse() {
  const ImVec2 d = ImGui::GetIO().MouseDelta;
  return ImGui::IsItemHovered() && (d.x != 0.0f || d.y != 0.0f);
}

void item_value(RiravuRuntimeUi* ui, const RiravuRuntimeUiItem& item, char* out, size_t size) {
  // Written first so that it remains when the value cannot be read or matches no option.
  std::snprintf(out, size, "Unavailable");
  if (item.kind == RIRAVU_UI_TEXT) {
    riravu_runtime_ui_current_text(ui, &item, out, size);
    if (!out[0]) std::snprintf(out, size, "(not set)");
    return;
  }
  if (item.kind == RIRAVU_UI_ACTION) {
    std::snprintf(out, size, "OPEN");
    return;
  }
  int value = 0;
  if (!riravu_runtime_ui_current_value(ui, &item, &value)) return;
  if (item.kind == RIRAVU_UI_TOGGLE) {
    std::snprintf(out, size, "%s", value ? "On" : "Off");
  } else if (item.kind == RIRAVU_UI_RANGE) {
    // This one range holds hundredths: 150 is shown as "1.50x".
    if (item.key && std::strcmp(item.key, kGyroKey) == 0)
      std::snprintf(out, size, "%.2fx", value / 100.0);
    else
      std::snprintf(out, size, "%d", value);
  } else if (item.kind == RIRAVU_UI_CHOICE) {
    if (const char* label = runtime_ui_option_label(item, value)) std::snprintf(out, size, "%s", label);
  }
}

// Passed down through the drawing functions of one frame. It refers to the theme and layout held
// by the render call, so it must not outlive that call; child_flags gives the child windows the
// same navigation setting as the main window.
struct Frame {
  RiravuRuntimeUi* ui;
  const LauncherTheme& theme;
  const RuntimeUiImguiLayout& layout;
  ImGuiWindowFlags child_flags;
};

// The edit field of a text item; Enter commits, Escape or losing the field
// ends editing without committing.
void draw_edit_field(RiravuRuntimeUi* ui, const RiravuRuntimeUiItem& item, float width) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID focused_key = ImGui::GetID("##edit-focused");
  // Focus is requested once per edit, just before the field because the request applies to the
  // next widget. Asking in each frame would pull the focus back, and clicking elsewhere could not
  // end the edit.
  if (!storage->GetBool(focused_key)) {
    ImGui::SetKeyboardFocusHere();
    storage->SetBool(focused_key, true);
  }
  ImGui::SetNextItemWidth(width);
  // ImGui types straight into the model's edit buffer, whose size includes the terminator. After
  // Enter, editing ends whatever the commit returns.
  if (ImGui::InputText("##edit", ui->edit, sizeof ui->edit, ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll)) {
    riravu_runtime_ui_commit_text(ui, &item, ui->edit);
    ui->editing = 0;
  } else if (ImGui::IsItemDeactivated()) {
    ui->editing = 0;
  }
  // Cleared so that the next edit of this item asks for the focus again.
  if (!ui->editing) storage->SetBool(focused_key, false);
}

// Each row is a selectable of full width with its label, help, buttons and value placed over it by
// absolute positions. rows_current is false while the navigation is still in the section list, and
// then no row is highlighted.
void draw_items(const Frame& f, u64 section, bool rows_current) {
  RiravuRuntimeUi* ui = f.ui;
  const ImGuiStyle& style = ImGui::GetStyle();
  const u64 count = riravu_runtime_ui_section_item_count(ui, section);
  char value[kValueChars];
  for (u64 i = 0; i < count; ++i) {
    const RiravuRuntimeUiItem& item = *riravu_runtime_ui_section_item(ui, section, i);
    const bool enabled = riravu_runtime_ui_item_enabled(ui, &item) != 0;
    // Read before the click below is handled, so a row that becomes current now is highlighted
    // from the next frame.
    const bool current = rows_current && ui->row == i;
    const bool has_help = item.help && item.help[0];
    const float row_h = f.layout.row_height + (has_help ? style.ItemSpacing.y : 0.0f);
    // The rows use the same widget names, such as "##setting" and "-", so the index is what keeps
    // their ImGui ids apart.
    ImGui::PushID(int(i));
    // A disabled row takes no clicks and does not count as hovered, so the mouse cannot make it
    // current.
    ImGui::BeginDisabled(!enabled);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float row_w = ImGui::GetContentRegionAvail().x;
    // Also sets in_section, so pointing at an item in the two-column view moves the navigation out
    // of the section list.
    const auto make_current = [&] {
      ui->section = section;
      ui->row = i;
      ui->in_section = 1;
    };
    // The overlap flag lets the step buttons and the edit field, drawn later on top of the row,
    // receive the mouse.
    if (ImGui::Selectable("##setting", current, ImGuiSelectableFlags_AllowItemOverlap, ImVec2(row_w, row_h))) {
      make_current();
      // The adjustment acts on the model's current row, so the row is made current first. Clicking
      // a range only selects it; its value changes through the buttons.
      if (item.kind != RIRAVU_UI_RANGE) riravu_runtime_ui_adjust_current(ui, 1, 1, 0);
    } else if (hovered_by_moving_mouse()) {
      make_current();
    }
    const ImVec2 after_row = ImGui::GetCursorScreenPos();

    // Label (and help under it) at the text inset.
    const float inset = f.theme.space_m * f.layout.metric_scale;
    const float line_h = ImGui::GetTextLineHeight();
    // Centres label and help as one block. With a row of 68, lines of 16 and spacing 8, the label
    // starts at (68 - 32 - 4) / 2 = 16 and the help at 36, ending at 52 with 16 left below.
    const float label_y = has_help ? origin.y + (row_h - 2 * line_h - style.ItemSpacing.y * 0.5f) * 0.5f
                                   : origin.y + (row_h - line_h) * 0.5f;
    ImGui::SetCursorScreenPos(ImVec2(origin.x + inset, label_y));
    ImGui::PushStyleColor(ImGuiCol_Text, colour(enabled ? f.theme.text : f.theme.text_dim));
    ImGui::TextUnformatted(item.label ? item.label : "");
    ImGui::PopStyleColor();
    if (has_help) {
      ImGui::SetCursorScreenPos(ImVec2(origin.x + inset, label_y + line_h + style.ItemSpacing.y * 0.5f));
      ImGui::PushStyleColor(ImGuiCol_Text, colour(f.theme.text_dim));
      ImGui::TextUnformatted(item.help);
      ImGui::PopStyleColor();
    }

    // Right end: the range's step buttons, then the value or the edit field.
    float right = origin.x + row_w - inset;
    const float button_y = origin.y + (row_h - ImGui::GetFrameHeight()) * 0.5f;
    if (item.kind == RIRAVU_UI_RANGE && enabled) {
      const float bw = f.layout.step_button_w;
      // With a row of 600, buttons of 38 and spacing 8, the buttons start at 516 and 562 and the
      // second ends at the row's edge. The value then ends one inset left of 516.
      right = origin.x + row_w - 2 * bw - style.ItemSpacing.x;
      const char* labels[2] = {"-", "+"};
      for (int b = 0; b < 2; ++b) {
        ImGui::SetCursorScreenPos(ImVec2(right + b * (bw + style.ItemSpacing.x), button_y));
        if (ImGui::Button(labels[b], ImVec2(bw, 0))) {
          make_current();
          riravu_runtime_ui_adjust_current(ui, b == 0 ? -1 : 1, 0, 0);
        }
      }
      right -= inset;
    }
    // The model has a single edit buffer, so only the current row may show the field.
    if (item.kind == RIRAVU_UI_TEXT && current && riravu_runtime_ui_wants_text_input(ui)) {
      const float width = f.layout.large ? std::clamp(0.42f * row_w, 240.0f, 520.0f) : 200.0f;
      ImGui::SetCursorScreenPos(ImVec2(right - width, button_y));
      draw_edit_field(ui, item, width);
    } else {
      // Covers an edit that ended without the field being drawn, for example because another row
      // became current. The id matches the one in draw_edit_field because both are made under this
      // row's id in the same window.
      if (item.kind == RIRAVU_UI_TEXT) ImGui::GetStateStorage()->SetBool(ImGui::GetID("##edit-focused"), false);
      item_value(ui, item, value, sizeof value);
      const float w = ImGui::CalcTextSize(value).x;
      ImGui::SetCursorScreenPos(ImVec2(right - w, origin.y + (row_h - line_h) * 0.5f));
      const bool lit = current && enabled;
      ImGui::PushStyleColor(ImGuiCol_Text, colour(lit ? f.theme.accent : f.theme.text_dim));
      ImGui::TextUnformatted(value);
      ImGui::PopStyleColor();
    }
    // Puts the cursor back below the selectable; otherwise the next row would start wherever the
    // last text or button was placed.
    ImGui::SetCursorScreenPos(after_row);
    ImGui::EndDisabled();
    ImGui::PopID();
  }
}

// In one column a click enters the section; in two columns it only selects it, since its items are
// already visible beside the list. Whenever the section changes here directly, the row returns to
// 0, because the old index belonged to another section's items.
void draw_section_list(const Frame& f, bool click_enters) {
  RiravuRuntimeUi* ui = f.ui;
  for (u64 s = 0; s < ui->section_count; ++s) {
    ImGui::PushID(int(s));
    if (ImGui::Selectable(ui->sections[s], ui->section == s, 0, ImVec2(0, f.layout.row_height))) {
      if (click_enters) {
        riravu_runtime_ui_enter_section(ui, s);
      } else if (ui->section != s) {
        ui->section = s;
        ui->row = 0;
      }
    } else if (hovered_by_moving_mouse() && ui->section != s) {
      ui->section = s;
      ui->row = 0;
    }
    ImGui::PopID();
  }
}

// Picks two columns or one by the window's real width. The negative child height leaves footer_h
// free at the bottom for the footer.
void draw_body(const Frame& f, float footer_h) {
  RiravuRuntimeUi* ui = f.ui;
  const float width = ImGui::GetWindowWidth();
  // False when there are no sections, which guards the title lookups below. The list stores only
  // indexes below section_count, so drawing it first cannot make this stale.
  const bool section_valid = ui->section < ui->section_count;
  if (width >= f.layout.two_column_min) {
    if (ImGui::BeginChild("##sections", ImVec2(f.layout.sections_w, -footer_h), true, f.child_flags)) {
      ImGui::SetWindowFontScale(f.layout.font_scale);
      draw_section_list(f, false);
    }
    // ImGui requires EndChild even when BeginChild returned false, hence its place outside the
    // test.
    ImGui::EndChild();
    ImGui::SameLine();
    if (ImGui::BeginChild("##items", ImVec2(0, -footer_h), true, f.child_flags)) {
      ImGui::SetWindowFontScale(f.layout.font_scale);
      if (section_valid) {
        ImGui::TextColored(colour(f.theme.accent), "%s", ui->sections[ui->section]);
        ImGui::Separator();
        draw_items(f, ui->section, ui->in_section != 0);
      }
    }
    ImGui::EndChild();
    return;
  }
  if (ImGui::BeginChild("##content", ImVec2(0, -footer_h), true, f.child_flags)) {
    ImGui::SetWindowFontScale(f.layout.font_scale);
    if (ui->in_section && section_valid) {
      if (ImGui::SmallButton("< Back")) riravu_runtime_ui_leave_section(ui);
      ImGui::SameLine();
      ImGui::TextColored(colour(f.theme.accent), "%s", ui->sections[ui->section]);
      ImGui::Separator();
      // Tested again because the back button just above may have left the section in this same
      // frame.
      if (ui->in_section) draw_items(f, ui->section, true);
    } else {
      draw_section_list(f, true);
    }
  }
  ImGui::EndChild();
}

void draw_footer(const Frame& f) {
  RiravuRuntimeUi* ui = f.ui;
  const RiravuRuntimeUiConfig& c = ui->config;
  if (f.layout.large) {
    ImGui::TextUnformatted("Tap a section or setting");
  } else {
    ImGui::Text("%s  Select    %s  Back    D-pad / Arrows  Navigate", c.select_label ? c.select_label : "Select",
                c.back_label ? c.back_label : "Back");
  }
  // The only place in this renderer that takes a status frame; a second call would make the
  // message run out twice as fast.
  if (const char* status = runtime_ui_take_status_frame(ui)) {
    ImGui::SameLine();
    ImGui::TextColored(colour(f.theme.accent), "%s", status);
  }
  const ImGuiStyle& style = ImGui::GetStyle();
  // The width is needed before the button exists in order to align it right: with the content edge
  // at 756 and a width of 80 it starts at 676.
  float w = ImGui::CalcTextSize("Resume").x + 2 * style.FramePadding.x;
  if (f.layout.large) w = std::max(w, 320.0f);
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - w));
  // The open test was made earlier in the frame, so the window is still finished normally after
  // this click.
  if (ImGui::Button("Resume", ImVec2(w, 0))) riravu_runtime_ui_close(ui);
}

void draw_toast(RiravuRuntimeUi* ui, const LauncherTheme& theme, const RuntimeUiImguiLayout& layout) {
  if (!riravu_runtime_ui_toast_visible(ui)) return;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const float s = layout.metric_scale;
  StylePushes push;
  push.var(ImGuiStyleVar_WindowRounding, theme.radius_l * s);
  push.var(ImGuiStyleVar_WindowPadding, ImVec2(theme.space_l * s, theme.space_m * s));
  push.var(ImGuiStyleVar_WindowBorderSize, 1.0f);
  push.col(ImGuiCol_Border, colour(theme.accent, 0.85f));
  push.col(ImGuiCol_WindowBg, colour(theme.panel, ui->panel_opacity * 0.92f));
  push.col(ImGuiCol_Text, colour(theme.text));
  // The pivot centres the toast sideways and fixes its top edge, so it grows downwards as its text
  // gets longer.
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, theme.space_l * s), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
  // Without inputs, clicks pass through to what lies beneath, and appearing does not take the
  // focus from a text being edited.
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoFocusOnAppearing;
  if (ImGui::Begin("##riravu-runtime-ui-toast", nullptr, flags)) {
    ImGui::SetWindowFontScale(layout.font_scale);
    if (ui->toast_title[0]) ImGui::TextColored(colour(theme.accent), "%s", ui->toast_title);
    if (ui->toast_title[0] && ui->toast_body[0]) ImGui::Separator();
    // Passed as plain text, so a '%' in it is not read as a format; ImGui breaks the lines at '\n'
    // itself.
    if (ui->toast_body[0]) ImGui::TextUnformatted(ui->toast_body);
  }
  ImGui::End();
}

}  // namespace

void riravu_runtime_ui_render_imgui(RiravuRuntimeUi* ui) {
  // The context is tested first because the ImGui calls below need one.
  if (!ui || !ImGui::GetCurrentContext()) return;
  const LauncherTheme theme = runtime_ui_theme(ui);
  const ImGuiIO& io = ImGui::GetIO();
  const bool large = (ui->config.layout_flags & 1u) != 0;
  // The font's own size times the global scale leaves out any window scale, as the layout function
  // expects; a scaled size would make its font factor too small.
  const RuntimeUiImguiLayout layout = runtime_ui_imgui_layout(
      theme, io.DisplaySize.x, io.DisplaySize.y, large, ImGui::GetFont()->FontSize * io.FontGlobalScale);
  if (ui->open) {
    // Clamped before scaling so that the result fits 0 to 255: a dim of 0.5 gives 128.
    const int alpha = int(std::lround(std::clamp(ui->backdrop_dim, 0.0f, 1.0f) * 255.0f));
    // The background list lies behind all ImGui windows, so the menu itself is not darkened.
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), io.DisplaySize, IM_COL32(0, 0, 0, alpha));

    const float s = layout.metric_scale, opacity = ui->panel_opacity;
    // Popped at the end of this block, after End and before the toast, which therefore starts from
    // the host's style.
    StylePushes push;
    push.var(ImGuiStyleVar_WindowRounding, theme.radius_l * s);
    push.var(ImGuiStyleVar_ChildRounding, theme.radius_s * s);
    push.var(ImGuiStyleVar_FrameRounding, theme.radius_s * s);
    push.var(ImGuiStyleVar_WindowPadding, ImVec2(theme.space_l * s, theme.space_l * s));
    push.var(ImGuiStyleVar_ItemSpacing, ImVec2(theme.space_s * s, theme.space_s * s));
    if (layout.min_bar > 0) {
      const ImGuiStyle& style = ImGui::GetStyle();
      // Only ever enlarges: a host's bar of 14 becomes 30, while one of 40 stays.
      push.var(ImGuiStyleVar_ScrollbarSize, std::max(style.ScrollbarSize, layout.min_bar));
      push.var(ImGuiStyleVar_GrabMinSize, std::max(style.GrabMinSize, layout.min_bar));
    }
    push.col(ImGuiCol_WindowBg, colour(theme.bg, opacity * 0.98f));
    push.col(ImGuiCol_ChildBg, colour(theme.panel, opacity * 0.96f));
    push.col(ImGuiCol_Border, colour(theme.border));
    push.col(ImGuiCol_Text, colour(theme.text));
    push.col(ImGuiCol_TextDisabled, colour(theme.text_dim));
    push.col(ImGuiCol_Header, colour(theme.control_hover));
    push.col(ImGuiCol_HeaderHovered, colour(theme.control_hover));
    push.col(ImGuiCol_HeaderActive, colour(theme.accent));
    push.col(ImGuiCol_Button, colour(theme.control));
    push.col(ImGuiCol_ButtonHovered, colour(theme.control_hover));
    push.col(ImGuiCol_ButtonActive, colour(theme.accent));

    // ImGui's own keyboard and pad navigation only while a text is edited.
    const ImGuiWindowFlags nav = riravu_runtime_ui_wants_text_input(ui) ? 0 : ImGuiWindowFlags_NoNavInputs;
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoSavedSettings | nav;
    // Applied in each frame, so the window stays centred when the display size changes.
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(layout.window_w, layout.window_h), ImGuiCond_Always);
    if (ImGui::Begin("##riravu-runtime-ui", nullptr, flags)) {
      ImGui::SetWindowFontScale(layout.font_scale);
      ImGui::TextColored(colour(theme.accent), "%s", runtime_ui_title(ui));
      if (const char* subtitle = ui->config.subtitle; subtitle && subtitle[0]) {
        const float w = ImGui::CalcTextSize(subtitle).x;
        ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - w));
        ImGui::TextDisabled("%s", subtitle);
      }
      ImGui::Separator();
      const Frame f{ui, theme, layout, nav};
      // Reserves one button's height plus spacing, which is the footer's single line.
      draw_body(f, ImGui::GetFrameHeightWithSpacing());
      draw_footer(f);
    }
    ImGui::End();
  }
  draw_toast(ui, theme, layout);
}
