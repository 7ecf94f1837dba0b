// Where the focus goes when the focused control went away (a package
// removed, a row deleted, a slot cleared): ImGui keeps the focus on the
// control that is no more, so nothing is focused until a direction is
// pressed.
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>

#include "launcher/launcher_ui_state.h"

namespace TrelvanV4 {

namespace {

// The focused control gone: its place is searched below its old top (the
// control that took its place), then above it (the one before), then the
// card or list that held it takes the focus.
struct LostFocus {
  int stage = 0;  // 1: seen gone; 2: search below; 3: searching below; 4: search above; 5: searching above
  ImGuiID id = 0;
  ImGuiWindow* window = nullptr;
  ImRect at;  // where it was, in screen units
  bool highlight = false;
};
LostFocus s_lost;

bool drawn_this_frame(const ImGuiWindow* w) { return w && w->LastFrameActive == ImGui::GetFrameCount(); }

// The best candidate of the move being scored this frame, or null.
const ImGuiNavItemData* move_result() {
  ImGuiContext& g = *GImGui;
  if (g.NavMoveResultLocal.ID) return &g.NavMoveResultLocal;
  if (g.NavMoveResultOther.ID) return &g.NavMoveResultOther;
  return nullptr;
}

// A search for the lost control's neighbour this frame, from a line along
// its old top (Down) or its old bottom (Up), as wide as it was.
void search_from_lost(ImGuiDir dir) {
  ImGuiContext& g = *GImGui;
  ImGuiNavMoveFlags flags = ImGuiNavMoveFlags_None;
  if (!s_lost.highlight) flags |= ImGuiNavMoveFlags_DontSetNavHighlight;
  ImGui::NavMoveRequestSubmit(dir, dir, flags, ImGuiScrollFlags_KeepVisibleEdgeY);
  const float y = dir == ImGuiDir_Down ? s_lost.at.Min.y - 1.0f : s_lost.at.Max.y + 1.0f;
  g.NavScoringRect = ImRect(s_lost.at.Min.x, y, s_lost.at.Max.x, y);
  g.NavScoringNoClipRect = s_lost.at;
  g.NavAnyRequest = true;
}

// Nothing around the lost control: the card or list that held it takes the
// focus, as B would leave it; a window of its own, or the page around a card
// left empty, starts on its first control.
void focus_lost_holder() {
  ImGuiContext& g = *GImGui;
  ImGuiWindow* w = s_lost.window;
  ImGuiWindow* parent = w->ParentWindow;
  // A card or list left with nothing to focus in it is no control either:
  // the page around it starts on its first control.
  const bool focusable = w->DC.NavLayersActiveMask != 0 || w->DC.NavHasScroll;
  if (w->ChildId != 0 && parent && drawn_this_frame(parent) && w->RootWindowForNav == w && focusable) {
    ImGui::FocusWindow(parent);
    ImGui::SetNavID(w->ChildId, ImGuiNavLayer_Main, 0, ImGui::WindowRectAbsToRel(parent, w->Rect()));
  } else if (w->ChildId != 0 && parent && drawn_this_frame(parent)) {
    ImGui::FocusWindow(parent->RootWindowForNav);
    ImGui::NavInitWindow(parent->RootWindowForNav, true);
  } else {
    ImGui::NavInitWindow(w->RootWindowForNav, true);
  }
  if (s_lost.highlight) g.NavDisableHighlight = false;
}

void settle_lost_focus() {
  ImGuiContext& g = *GImGui;
  ImGuiWindow* nav = g.NavWindow;
  const bool busy = g.NavMoveSubmitted || g.NavMoveForwardToNextFrame || g.NavInitRequest || g.ActiveId != 0 ||
                    g.NavLayer != ImGuiNavLayer_Main;
  if (s_lost.stage == 3 || s_lost.stage == 5) {
    // The page gave the focus a place of its own meanwhile: that stands.
    if (g.NavId != s_lost.id || g.NavWindow != s_lost.window || g.NavInitRequest || g.ActiveId != 0) {
      if (g.NavMoveSubmitted && !g.NavMoveForwardToNextFrame) ImGui::NavMoveRequestCancel();
      s_lost = LostFocus{};
      return;
    }
    // The search of this frame: ImGui takes its result at the next frame;
    // below, only a control that begins where the lost one was counts.
    const ImGuiNavItemData* r = move_result();
    bool take = r != nullptr;
    if (r && s_lost.stage == 3) {
      const ImRect at = ImGui::WindowRectRelToAbs(r->Window, r->RectRel);
      take = at.Min.y < s_lost.at.Max.y;
    }
    if (take) {
      s_lost = LostFocus{};
      return;
    }
    ImGui::NavMoveRequestCancel();
    if (s_lost.stage == 3) {
      s_lost.stage = 4;
      return;
    }
    focus_lost_holder();
    s_lost = LostFocus{};
    return;
  }
  // A control the player saw, where it was, not drawn this frame while its
  // window was: gone. Scrolled out of sight, skipped with its window or not
  // yet drawn once, it is left alone.
  const bool gone = nav && g.NavId != 0 && !g.NavIdIsAlive && !busy && drawn_this_frame(nav) && !nav->SkipItems &&
                    !nav->Appearing && !g.NavJustMovedToId &&
                    nav->InnerClipRect.Contains(ImGui::WindowRectRelToAbs(nav, nav->NavRectRel[ImGuiNavLayer_Main]));
  if (!gone) {
    s_lost = LostFocus{};
    return;
  }
  const ImRect at = ImGui::WindowRectRelToAbs(nav, nav->NavRectRel[ImGuiNavLayer_Main]);
  if (at.GetWidth() <= 0.0f && at.GetHeight() <= 0.0f) return;
  if (s_lost.stage == 1 && s_lost.id == g.NavId && s_lost.window == nav) {
    // Gone two frames running (not a control only moved this one): its
    // place is searched from the next frame on.
    s_lost.stage = 2;
    return;
  }
  s_lost = LostFocus{1, g.NavId, nav, at, !g.NavDisableHighlight};
}

}  // namespace

bool launcher_ui_focus_search_running() { return s_lost.stage == 3 || s_lost.stage == 5; }

void launcher_ui_steer_focus_begin() {
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  if (!ctx) return;
  ImGuiContext& g = *ctx;
  if (s_lost.stage == 2 || s_lost.stage == 4) {
    const bool down = s_lost.stage == 2;
    if (g.NavMoveSubmitted || g.NavMoveForwardToNextFrame || g.ActiveId != 0 || g.NavInitRequest ||
        g.NavWindow != s_lost.window || g.NavId != s_lost.id) {
      s_lost = LostFocus{};
      return;
    }
    search_from_lost(down ? ImGuiDir_Down : ImGuiDir_Up);
    s_lost.stage = down ? 3 : 5;
  }
}

void launcher_ui_steer_focus_end(bool hold) {
  // A capture relabels its control while it listens: the focus waits on it.
  if (hold || !ImGui::GetCurrentContext()) {
    s_lost = LostFocus{};
    return;
  }
  settle_lost_focus();
}

}  // namespace TrelvanV4
