// The launcher window, once per frame: the backdrop behind everything, the
// header with brand mark, title and navigation, the body holding the current
// view, the footer, and every modal dialog in its fixed order. It keeps no
// state of its own; the model says what to show and its actions change it.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_controller_parts.h"
#include "launcher/launcher_frame.h"
#include "launcher/launcher_mod_listing.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_mods_page.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

namespace {

// Header band and its navigation row.
constexpr float kHeaderBandHeight = 90.0f;
constexpr float kTitleScale = 1.55f;
constexpr float kNavButtonWidth = 110.0f, kNavButtonHeight = 34.0f, kNavGap = 6.0f, kNavDrop = 6.0f;
constexpr float kPlayerNameWidth = 170.0f;
constexpr float kBrandGap = 12.0f;
constexpr float kBrandHeight = 32.0f, kBrandMaxWidth = 130.0f;
constexpr float kGenericBrandWidth = 44.0f, kGenericBrandHeight = 33.0f;
constexpr float kWordmarkWidth = 240.0f, kWordmarkHeight = 20.0f, kWordmarkGap = 2.0f;
constexpr float kBelowTitle = 8.0f, kRuleHeight = 2.0f, kBelowRule = 12.0f;
// Room the footer keeps under the body; the body never shrinks below 80.
constexpr float kFooterReserve = 92.0f, kBodyMinHeight = 80.0f;
constexpr float kBackdropMid = 0.42f;
constexpr float kScanlinePitch = 3.0f;
constexpr float kPickerModalWidth = 720.0f;
constexpr size_t kModsSummaryBytes = 192;
constexpr size_t kBodyNameBytes = 64;

ImTextureID texture_id(const LauncherTexture& t) { return reinterpret_cast<ImTextureID>(uintptr_t(t.id)); }

// Gradient bg -> bg_alt -> bg, the accent's glow under the header, and the
// scanlines over everything when the theme asks for them.
void draw_backdrop() {
  const LauncherTheme* t = g_th;
  if (!t) return;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImVec2 p = vp->Pos, s = vp->Size;
  const float mid = p.y + s.y * kBackdropMid, right = p.x + s.x, bottom = p.y + s.y;
  ImDrawList* bg = ImGui::GetBackgroundDrawList();
  const ImU32 top = frame_colour(t->bg), alt = frame_colour(t->bg_alt);
  bg->AddRectFilledMultiColor(p, ImVec2(right, mid), top, top, alt, alt);
  bg->AddRectFilledMultiColor(ImVec2(p.x, mid), ImVec2(right, bottom), alt, alt, top, top);
  const ImU32 band = frame_colour(t->accent, 0.10f), clear = frame_colour(t->accent, 0.0f);
  bg->AddRectFilledMultiColor(p, ImVec2(right, p.y + kHeaderBandHeight), band, band, clear, clear);
  if (!t->scanlines) return;
  ImDrawList* fg = ImGui::GetForegroundDrawList();
  const ImU32 line = frame_colour(t->scanline);
  for (float y = p.y; y < bottom; y += kScanlinePitch) fg->AddLine(ImVec2(p.x, y), ImVec2(right, y), line, 1.0f);
}

// The room's label in the header: the mods everyone plays with, or just
// "LOBBY" without a mod catalogue.
void lobby_label(const LauncherModel* m, char* out, size_t size) {
  if (m->mod_provider)
    launcher_mods_summary(m->mod_provider, out, size);
  else
    std::snprintf(out, size, "%s", panel_text("LOBBY"));
}

struct NavButton {
  const char* label;
  int view;
};

// The navigation row, right-aligned at `right`, `top` being the title
// block's top edge.
void draw_navigation_row(LauncherModel* m, const LauncherTheme* th, float right, float top) {
  const float y = top + kNavDrop;
  if (m->view == LAUNCHER_VIEW_DASHBOARD) {
    NavButton buttons[4];
    int n = 0;
    buttons[n++] = {"Settings", LAUNCHER_VIEW_SETTINGS};
    if (m->mod_provider) buttons[n++] = {"Mods", LAUNCHER_VIEW_MODS};
    if (m->offer_assist) buttons[n++] = {"Assist Tools", LAUNCHER_VIEW_ASSIST};
    if (m->credits_text && *m->credits_text) buttons[n++] = {"Credits", LAUNCHER_VIEW_CREDITS};
    float x = right - (float(n) * kNavButtonWidth + float(n - 1) * kNavGap);
    for (int i = 0; i < n; ++i, x += kNavButtonWidth + kNavGap) {
      ImGui::SetCursorScreenPos(ImVec2(x, y));
      if (ImGui::Button(panel_text(buttons[i].label), ImVec2(kNavButtonWidth, kNavButtonHeight)))
        launcher_model_set_view(m, buttons[i].view);
    }
    return;
  }
  if (m->view == LAUNCHER_VIEW_LOBBY) {
    char label[kModsSummaryBytes];
    lobby_label(m, label, sizeof label);
    const ImVec2 size = ImGui::CalcTextSize(label);
    ImGui::SetCursorScreenPos(ImVec2(right - size.x, y + (kNavButtonHeight - size.y) * 0.5f));
    ImGui::PushStyleColor(ImGuiCol_Text, panel_colour(th->highlight));
    ImGui::TextUnformatted(label);
    ImGui::PopStyleColor();
    return;
  }
  const bool netplay_header = m->netplay_available &&
                              (m->view == LAUNCHER_VIEW_NETPLAY || m->view == LAUNCHER_VIEW_NETPLAY_MODE);
  if (netplay_header) {
    ImGui::SetCursorScreenPos(ImVec2(right - kNavButtonWidth - kNavGap - kPlayerNameWidth, y));
    draw_player_name_button(m, th);
  }
  ImGui::SetCursorScreenPos(ImVec2(right - kNavButtonWidth, y));
  const bool pad_back = g_pad_back_press && launcher_page_keys_free();
  if (ImGui::Button(panel_text("< Back"), ImVec2(kNavButtonWidth, kNavButtonHeight)) || pad_back) {
    const bool to_mode = m->view == LAUNCHER_VIEW_NETPLAY || m->view == LAUNCHER_VIEW_NETPLAY_SIGN_IN;
    launcher_model_set_view(m, to_mode ? LAUNCHER_VIEW_NETPLAY_MODE : LAUNCHER_VIEW_DASHBOARD);
  }
}

// The navigation row in a borderless child of its own, flattened into the
// launcher's window: ImGui 1.86 moves the gamepad's focus to an item of the
// focused window before one of another, so from the header the footer's
// buttons would win over every card of the page in between. Alone in its
// window, the row leaves the nearest item below to win.
void draw_navigation(LauncherModel* m, const LauncherTheme* th, float right, float top) {
  const bool reachable = launcher_frame_row_reachable(false);
  if (!reachable) ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  ImGuiWindow* win = ImGui::GetCurrentWindow();
  const float left = win->Pos.x + ImGui::GetWindowContentRegionMin().x;
  ImGui::SetCursorScreenPos(ImVec2(left, top + kNavDrop));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  const bool open = ImGui::BeginChild("##nav_row", ImVec2(right - left, kNavButtonHeight), false,
                                      ImGuiWindowFlags_NavFlattened | ImGuiWindowFlags_NoScrollbar |
                                          ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleColor();
  if (open) draw_navigation_row(m, th, right, top);
  ImGui::EndChild();
  if (!reachable) ImGui::PopItemFlag();
}

// The brand box: a named brand image keeps its aspect at 32 points high (at
// most 130 wide); the generic mark gets a fixed 44 x 33 box.
ImVec2 brand_box(const LauncherModel* m) {
  const LauncherSystemProfile* prof = m->profile;
  if (!prof || !prof->brand_image || !*prof->brand_image) return ImVec2(kGenericBrandWidth, kGenericBrandHeight);
  if (g_tex_brand.height < 1) return ImVec2(kBrandMaxWidth, kBrandHeight);
  const float w = kBrandHeight * float(g_tex_brand.width) / float(g_tex_brand.height);
  return ImVec2(std::min(w, kBrandMaxWidth), kBrandHeight);
}

// Scaled to fit the box, keeping the aspect.
ImVec2 fit(const LauncherTexture& t, ImVec2 box) {
  if (t.width < 1 || t.height < 1) return ImVec2(0, 0);
  const float s = std::min(box.x / float(t.width), box.y / float(t.height));
  return ImVec2(float(t.width) * s, float(t.height) * s);
}

void draw_header(LauncherModel* m, const LauncherTheme* th) {
  ImGuiWindow* win = ImGui::GetCurrentWindow();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float right = win->Pos.x + ImGui::GetWindowContentRegionMax().x;
  const bool brand = g_tex_brand.id != 0 && g_tex_brand.width >= 1;
  ImVec2 box(0, 0);
  if (brand) {
    box = brand_box(m);
    ImGui::Dummy(box);
    ImGui::SameLine(0.0f, kBrandGap);
  }
  ImGui::BeginGroup();
  ImGui::SetWindowFontScale(kTitleScale);
  emoji_text_unformatted(m->title ? m->title : "");
  ImGui::SetWindowFontScale(1.0f);
  if (g_tex_wordmark.id != 0) {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + kWordmarkGap);
    const ImVec2 size = fit(g_tex_wordmark, ImVec2(kWordmarkWidth, kWordmarkHeight));
    if (size.x > 0 && size.y > 0)
      ImGui::Image(texture_id(g_tex_wordmark), size);
    else
      ImGui::Dummy(ImVec2(kWordmarkWidth, kWordmarkHeight));
  }
  ImGui::EndGroup();
  const ImVec2 block_min = ImGui::GetItemRectMin(), block_max = ImGui::GetItemRectMax();
  if (brand && g_tex_brand.height >= 1) {
    // Centred on the title block, whose height is known only now.
    const ImVec2 size = fit(g_tex_brand, box);
    const ImVec2 at(start.x + (box.x - size.x) * 0.5f, block_min.y + (block_max.y - block_min.y - size.y) * 0.5f);
    win->DrawList->AddImage(texture_id(g_tex_brand), at, ImVec2(at.x + size.x, at.y + size.y));
  }
  draw_navigation(m, th, right, block_min.y);
  const float bottom = std::max(block_max.y, start.y + (brand ? box.y : 0.0f));
  ImGui::SetCursorScreenPos(ImVec2(start.x, bottom + kBelowTitle));
}

// A fading highlight rule with a soft glow around its left half.
void draw_header_rule(const LauncherTheme* th) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  const ImVec2 b(a.x + w, a.y + kRuleHeight);
  static constexpr struct {
    float grow, alpha, radius;
  } kGlow[] = {{6.0f, 1.0f / 60.0f, 6.0f}, {4.0f, 1.0f / 30.0f, 4.0f}, {2.0f, 1.0f / 20.0f, 2.0f}};
  for (const auto& g : kGlow)
    dl->AddRectFilled(ImVec2(a.x - g.grow, a.y - g.grow), ImVec2(a.x + w * 0.5f + g.grow, b.y + g.grow),
                      frame_colour(th->highlight, g.alpha), g.radius);
  const ImU32 left = frame_colour(th->highlight, 0.90f), right = frame_colour(th->highlight, 0.15f);
  dl->AddRectFilledMultiColor(a, b, left, right, right, left);
  ImGui::SetCursorScreenPos(ImVec2(a.x, b.y + kBelowRule));
}

// Where a page just entered stands: the frame that first draws it, then the
// next, whose cards ImGui knows to hold controls. The root window's storage
// keeps the page drawn last, so a new ImGui context starts afresh.
enum class PageEntry { kNone, kFirstFrame, kSecondFrame };
PageEntry page_entry(const LauncherModel* m) {
  ImGuiStorage* st = ImGui::GetStateStorage();
  const ImGuiID view_key = ImGui::GetID("##drawn_view"), entry_key = ImGui::GetID("##page_entry");
  const int drawn = st->GetInt(view_key, -1);
  st->SetInt(view_key, m->view);
  // The window's first page is entered too: a pad or the keys act on it at
  // once, without a direction pressed first.
  if (drawn != m->view) {
    st->SetInt(entry_key, 1);
    return PageEntry::kFirstFrame;
  }
  if (!st->GetInt(entry_key, 0)) return PageEntry::kNone;
  st->SetInt(entry_key, 0);
  return PageEntry::kSecondFrame;
}

// A page just entered starts at its top with the focus on its first card or
// control, drawn, so that A or Enter acts on it at once: the control that
// led here is gone, and a focus left on it would be nowhere to see for a pad.
// ImGui counts a card as one stop only once it has drawn the card's
// controls, so the focus is placed a frame later. A dialog open keeps the
// focus.
void focus_new_page(ImGuiWindow* body, PageEntry entry) {
  if (entry == PageEntry::kFirstFrame) ImGui::SetScrollY(0.0f);
  // A page shown first under a dialog (the setup wizard at the start) gets
  // its focus once the dialog has gone, drawn as the dialog's was.
  const bool unfocused = entry == PageEntry::kNone && GImGui->NavId == 0;
  if ((entry != PageEntry::kSecondFrame && !unfocused) || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) return;
  ImGui::FocusWindow(body);
  ImGui::NavInitWindow(body, true);
  if (entry == PageEntry::kSecondFrame) GImGui->NavDisableHighlight = false;
}

void draw_body(LauncherModel* m, const LauncherTheme* th, float window_width) {
  const float height = std::max(ImGui::GetContentRegionAvail().y - kFooterReserve, kBodyMinHeight);
  const PageEntry entry = page_entry(m);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  // Flattened: the pad moves from the header into the page and from the
  // page to the footer as across the page itself.
  const bool open = ImGui::BeginChild("body", ImVec2(0.0f, height), false, ImGuiWindowFlags_NavFlattened);
  ImGui::PopStyleColor();
  ImGuiWindow* body = ImGui::GetCurrentWindow();
  focus_new_page(body, entry);
  // For the header's and footer's next frame: is there more page above, or below?
  if (open) {
    switch (m->view) {
    case LAUNCHER_VIEW_DASHBOARD: draw_dashboard_view(m, th, window_width); break;
    case LAUNCHER_VIEW_SETTINGS: draw_settings_view(m, th); break;
    case LAUNCHER_VIEW_CONTROLLER: draw_controller_view(m, th); break;
    case LAUNCHER_VIEW_NETPLAY: draw_netplay_view(m, th); break;
    case LAUNCHER_VIEW_MODS: draw_mods_view(m, th); break;
    case LAUNCHER_VIEW_ASSIST: draw_assist_tools_view(m, th); break;
    case LAUNCHER_VIEW_CREDITS: draw_credits_view(m, th); break;
    case LAUNCHER_VIEW_LOBBY: draw_lobby(m, th); break;
    case LAUNCHER_VIEW_NETPLAY_MODE: draw_netplay_mode_view(m, th); break;
    case LAUNCHER_VIEW_NETPLAY_SIGN_IN: draw_sign_in_view(m, th); break;
    default: break;
    }
  }
  // Read by the header and footer of the next frame: is there more page
  // above the view, or below it.
  constexpr float kEdge = 0.5f;
  const bool more_above = body->Scroll.y > kEdge, more_below = body->Scroll.y < body->ScrollMax.y - kEdge;
  ImGui::EndChild();
  ImGuiStorage* st = ImGui::GetStateStorage();
  st->SetBool(ImGui::GetID("##page_more_above"), more_above);
  st->SetBool(ImGui::GetID("##page_more_below"), more_below);
}

// The built-in file browser as a modal of its own, unless the setup wizard
// shows it inside its window.
void draw_builtin_picker_modal(const LauncherTheme* th) {
  // The title bar names the request; the modal's identity is the part after
  // "###", the same whatever the title says.
  constexpr const char* kPopup = "###builtin_picker_modal";
  if (!g_picker.open || g_picker.in_setup) {
    // A request that ended elsewhere must not leave its modal holding the
    // keys and the pointer.
    if (ImGui::IsPopupOpen(kPopup) && ImGui::BeginPopupModal(kPopup)) {
      ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
    return;
  }
  if (!ImGui::IsPopupOpen(kPopup)) ImGui::OpenPopup(kPopup);
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(kPickerModalWidth, 0.0f), ImGuiCond_Always);
  const std::string titled = emoji_display_string(g_picker.title) + kPopup;
  if (ImGui::BeginPopupModal(titled.c_str(), nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings)) {
    draw_builtin_rom_picker_contents(th, true);
    ImGui::EndPopup();
  }
}

// Every dialog, in the order that decides which lies on top.
void draw_modal_pass(LauncherModel* m, const LauncherTheme* th) {
  ui_poll_desktop_pick(m);
  draw_setup_wizard_modal(m, th);
  draw_switch_bios_dialog(m, th);
  draw_bios_play_dialog(m, th);
  draw_fmv_optimize_dialog(m, th);
  draw_fmv_timing_dialog(m, th);
  if (!m->setup_wizard_open) draw_disc_set_confirm_dialog(m, th);
  draw_builtin_picker_modal(th);
  draw_skip_launcher_dialog(m, th);
  draw_netplay_dialogs(m, th);
  draw_restore_defaults_dialog(m, th);
  draw_file_notice_dialog(m, th);
}

// The page body of the launcher's window drawn last, or null.
ImGuiWindow* page_body(ImGuiWindow* root) {
  char name[kBodyNameBytes];
  ImFormatString(name, sizeof name, "%s/%s_%08X", root->Name, "body", root->GetID("body"));
  return ImGui::FindWindowByName(name);
}

}  // namespace

bool launcher_frame_row_reachable(bool footer) {
  ImGuiContext& g = *GImGui;
  ImGuiWindow* root = g.CurrentWindow ? g.CurrentWindow->RootWindow : nullptr;
  if (!root || !g.NavWindow || g.NavWindow->RootWindow != root) return true;
  ImGuiWindow* body = page_body(root);
  if (!body || !ImGui::IsWindowChildOf(g.NavWindow, body, false)) return true;
  return !root->StateStorage.GetBool(root->GetID(footer ? "##page_more_below" : "##page_more_above"), false);
}

bool launcher_frame_down_leaves_card() {
  ImGuiContext& g = *GImGui;
  ImGuiWindow* root = g.CurrentWindow ? g.CurrentWindow->RootWindow : nullptr;
  // A card or list of the page that holds the focus: a child the player
  // entered (not flattened into the page), inside the page's body.
  ImGuiWindow* card = g.NavWindow ? g.NavWindow->RootWindowForNav : nullptr;
  if (!root || !card || card->RootWindow != root || card == root || !card->ParentWindow || card->ChildId == 0 ||
      g.ActiveId != 0)
    return false;
  ImGuiWindow* body = page_body(root);
  if (!body || card == body || !ImGui::IsWindowChildOf(card, body, false)) return false;
  if (g.NavMoveDir != ImGuiDir_Down || (g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) ||
      !ImGui::NavMoveRequestButNoResultYet() || launcher_ui_focus_search_running())
    return false;
  // Out of it as B steps out, onto the card itself, and the same Down goes
  // on from there at the next frame.
  ImGuiWindow* parent = card->ParentWindow;
  const ImRect at = card->Rect();
  ImGui::FocusWindow(parent);
  ImGui::SetNavID(card->ChildId, ImGuiNavLayer_Main, 0, ImGui::WindowRectAbsToRel(parent, at));
  g.NavDisableHighlight = false;
  g.NavDisableMouseHover = g.NavMousePosDirty = true;
  ImGui::NavMoveRequestForward(ImGuiDir_Down, ImGuiDir_Down, ImGuiNavMoveFlags_None,
                               ImGuiScrollFlags_KeepVisibleEdgeY);
  return true;
}

bool launcher_frame_down_found_nothing() {
  const ImGuiContext& g = *GImGui;
  // Only from the window's own level (the header, the page, the footer
  // row). On the pages of cards a card or list is stepped out of first
  // (launcher_frame_down_leaves_card); elsewhere, and within a dialog, the
  // d-pad stays where it is.
  const ImGuiWindow* root = g.CurrentWindow ? g.CurrentWindow->RootWindow : nullptr;
  return root && g.NavWindow && g.NavWindow->RootWindowForNav == root && g.NavMoveDir == ImGuiDir_Down &&
         !(g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) && ImGui::NavMoveRequestButNoResultYet() &&
         !launcher_ui_focus_search_running();
}

const LauncherPanel* view_panel(const LauncherModel* m, const char* const* list, int count, const char* id) {
  if (!list || !id) return nullptr;
  for (int i = 0; i < count; ++i) {
    if (!list[i] || std::strcmp(list[i], id) != 0) continue;
    const LauncherPanel* p = launcher_panel_find(id);
    return launcher_panel_available(p, m) ? p : nullptr;
  }
  return nullptr;
}

void layout_child_begin(const char* id, float width, float height, ImGuiWindowFlags flags, bool scrolls) {
  if (!scrolls) flags |= ImGuiWindowFlags_NavFlattened;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  panel_child_begin(id, width, height, false, flags);
  ImGui::PopStyleColor();
}

float layout_child_end() {
  panel_child_end();
  return ImGui::GetItemRectMax().y;
}

void draw_ui(LauncherModel* m, const LauncherTheme* th, float window_width, int) {
  if (!m) return;
  if (!th) th = g_th;
  if (!th) return;
  launcher_ui_take_tab_move();
  launcher_ui_steer_focus_begin();
  draw_backdrop();
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  // Transparent and without a frame, so the backdrop shows to the edges.
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin("##launcher", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus |
                   ImGuiWindowFlags_NoSavedSettings);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  launcher_mod_install_poll(m);
  if (launcher_mod_install_running()) {
    // The provider is the install's until it ends: its progress is all the
    // window shows meanwhile, drawn every frame.
    draw_mod_install_progress();
    ImGui::End();
    return;
  }
  if (m->netplay_available) netplay_follow_room(m);
  draw_header(m, th);
  draw_header_rule(th);
  draw_body(m, th, window_width);
  draw_launcher_footer(m, th);
  draw_modal_pass(m, th);
  launcher_ui_entered_focus_in_sight();
  launcher_ui_steer_focus_end(ctl_any_capture(m));
  ImGui::End();
}

}  // namespace TrelvanV4
