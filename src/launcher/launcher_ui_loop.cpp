// The launcher's frame loop on Dear ImGui: one ImGui context per run, the
// artwork as GL textures, the fonts with colour-emoji sprites, events routed
// to ImGui or to a running binding capture, gamepad polling, and the run's
// result with the in-game mod commit.
#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>
#include <stb_truetype.h>
#if !defined(__APPLE__)
#include <fontconfig/fontconfig.h>
#endif

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/crash_reports.h"
#include "launcher/emoji/emoji_flags.h"
#include "launcher/emoji/emoji_render.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_binds_cart_front.h"
#include "launcher/launcher_binds_front.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_debug_script.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_hotkeys.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_moderation.h"
#include "launcher/launcher_n64_binds.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_sidecars.h"
#include "launcher/launcher_snes_binds.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_model_devices.h"
#include "launcher/launcher_mods_page.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

const LauncherTheme* g_th = nullptr;
LauncherTexture g_tex_boxart, g_tex_pad, g_tex_pad_analog, g_tex_pad_digital, g_tex_brand, g_tex_wordmark,
    g_tex_cart_empty, g_tex_cart_red, g_tex_cart_blue, g_tex_cart_yellow, g_tex_cart_green, g_tex_tpak_empty,
    g_tex_verdict_ok, g_tex_verdict_warn, g_tex_verdict_bad, g_tex_verdict_none, g_tex_memcard;
LauncherGamepadInfo g_pads[kLauncherOpenPads];
int g_pad_count = 0;
u8 g_gamepad_seen = 0;
u8 g_pad_footer_press = 0;
u8 g_pad_back_press = 0;
u8 g_pad_spent = 0;
u8 g_mouse_spent = 0;
u8 g_press_by_pointer = 0;
u8 g_fonts_dirty = 0;
ImFont* g_ui_font = nullptr;
u32 g_font_builds = 0;

namespace {

constexpr int kColorKeyTolerance = 24;
constexpr int kTgaHeaderBytes = 18;
constexpr int kTgaDepthOffset = 16;
// SDL2's first modifier scancode (left Ctrl) and its last (right GUI).
constexpr int kFirstModifierScancode = 224, kLastModifierScancode = 231;
// Mouse buttons bind as 0x200 + SDL's button number (513..517).
constexpr s32 kMouseBindBase = 0x200;
constexpr int kMouseButtons = 5;
constexpr int kPsxStickBindFirst = 16, kPsxStickBindLast = 23;
constexpr int kPsxStickAxes = 4;
constexpr s64 kAssistAxisBase = 100, kAssistChordBase = 1000;
// SDL's d-pad buttons, in the order of the PSX indexes 0..3.
constexpr int kExpect[4] = {SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN,
                            SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT};

const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0, 0x25FF,
                                 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};

LauncherFrameHook s_hook = nullptr;
void* s_hook_user = nullptr;
bool s_fonts_built_once = false;  // this run's first font build was marked
// The B that went back is still down: ImGui's gamepad poll must not read it
// as a cancel in the frames that follow.
u8 s_back_held = 0;
// Tab (+1) or Shift+Tab (-1) pressed outside a text field, for the next
// frame's focus move.
int s_tab_move = 0;

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Every launcher texture, in the order a run loads them.
LauncherTexture* const kTextures[] = {&g_tex_boxart,       &g_tex_pad,          &g_tex_pad_analog,
                                      &g_tex_pad_digital,  &g_tex_brand,        &g_tex_wordmark,
                                      &g_tex_cart_empty,   &g_tex_cart_red,     &g_tex_cart_blue,
                                      &g_tex_cart_yellow,  &g_tex_cart_green,   &g_tex_tpak_empty,
                                      &g_tex_verdict_ok,   &g_tex_verdict_warn, &g_tex_verdict_bad,
                                      &g_tex_verdict_none, &g_tex_memcard};
static_assert(sizeof kTextures / sizeof kTextures[0] == 17);

bool non_empty(const char* s) { return s && *s; }

LauncherTexture load_plain(const char* name) { return launcher_texture_load(asset(name).c_str()); }

// A 32-bit TGA carries its own alpha; anything else (a PNG, a 24-bit TGA, a
// short or missing file) has its background keyed out by colour.
LauncherTexture load_pad(const std::string& path) {
  u8 header[kTgaHeaderBytes];
  size_t got = 0;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    got = std::fread(header, 1, sizeof header, f);
    std::fclose(f);
  }
  if (got == sizeof header && header[kTgaDepthOffset] == 32) return launcher_texture_load(path.c_str());
  return launcher_texture_load_colorkey(path.c_str(), kColorKeyTolerance);
}

void load_textures(const LauncherModel* m) {
  const LauncherSystemProfile* prof = m->profile;
  g_tex_boxart = non_empty(m->boxart_path) ? load_plain(m->boxart_path) : load_plain("assets/img/boxart.tga");
  const char* pad = prof && non_empty(prof->pad_image) ? prof->pad_image : "pad.tga";
  g_tex_pad = load_pad(asset((std::string("assets/img/") + pad).c_str()));
  if (prof && non_empty(prof->pad_image_analog))
    g_tex_pad_analog = load_plain((std::string("assets/img/") + prof->pad_image_analog).c_str());
  if (prof && non_empty(prof->pad_image_digital))
    g_tex_pad_digital = load_plain((std::string("assets/img/") + prof->pad_image_digital).c_str());
  const char* brand = prof ? prof->brand_image : "brand_mark.tga";
  if (non_empty(brand)) g_tex_brand = load_plain((std::string("assets/img/") + brand).c_str());
  if (prof && non_empty(prof->wordmark_image))
    g_tex_wordmark = load_plain((std::string("assets/img/") + prof->wordmark_image).c_str());
  if (launcher_model_pak_ports(m) > 0) {
    g_tex_cart_empty = load_plain("assets/img/cart_empty.tga");
    g_tex_cart_red = load_plain("assets/img/cart_red.tga");
    g_tex_cart_blue = load_plain("assets/img/cart_blue.tga");
    g_tex_cart_yellow = load_plain("assets/img/cart_yellow.tga");
    g_tex_cart_green = load_plain("assets/img/cart_green.tga");
    g_tex_tpak_empty = load_plain("assets/img/tpak_empty.tga");
  }
  g_tex_verdict_ok = load_plain("assets/img/verdict_ok.tga");
  g_tex_verdict_warn = load_plain("assets/img/verdict_warn.tga");
  g_tex_verdict_bad = load_plain("assets/img/verdict_bad.tga");
  g_tex_verdict_none = load_plain("assets/img/verdict_none.tga");
  g_tex_memcard = load_plain("assets/img/memcard.tga");
}

// ---- capture routing ----

int edited_player(const LauncherModel* m) {
  return m->selected_player >= 0 && m->selected_player < kLauncherPlayers ? m->selected_player : 0;
}

bool any_capture(const LauncherModel* m) {
  return m->capture_active || m->hotkey_capture_active || m->camera_capture_active;
}

bool assist_capture(const LauncherModel* m) { return m->offer_assist_bindings && m->assist_capture; }

int capture_kind(const LauncherModel* m) { return m->profile ? m->profile->capture_kind : 0; }

// The pad a player's capture listens to. SDL2 numbers the first joystick of
// a process 0, which the model also uses for "no pad"; a gamepad player
// whose id reads 0 is therefore found among the connected pads by its GUID.
// False when the player has no pad.
bool expected_pad(const LauncherModel* m, u32* id) {
  const int p = edited_player(m);
  if (m->pad_instance_id[p] != 0) {
    *id = u32(m->pad_instance_id[p]);
    return true;
  }
  if (m->settings.source[p] != kLauncherSourceGamepad || m->settings.guid[p][0] == '\0') return false;
  for (int i = 0; i < g_pad_count; ++i)
    if (std::strncmp(g_pads[i].guid, m->settings.guid[p], sizeof g_pads[i].guid) == 0) {
      *id = g_pads[i].instance_id;
      return true;
    }
  return false;
}

bool pad_accepted(const LauncherModel* m, u32 which) {
  u32 id = 0;
  if (expected_pad(m, &id)) return which == id;
  return !launcher_binds_profile_is(m, "psx") && !launcher_binds_profile_is(m, "n64");
}

// Which capture listens, as one number (0: none), so a control noted for
// one capture is never taken for another's.
s32 capture_identity(const LauncherModel* m) {
  constexpr s32 kCamera = 1 << 16, kHotkey = 2 << 16, kPlayer = 4 << 16, kAssist = 1 << 12, kPad = 1 << 13;
  if (m->camera_capture_active) return kCamera + (m->camera_capture_index & 0xFFF);
  if (m->hotkey_capture_active) return kHotkey + (m->hotkey_capture_index & 0xFFF);
  if (!m->capture_active) return 0;
  return kPlayer + (m->assist_capture ? kAssist : 0) + (m->capture_from_pad ? kPad : 0) +
         ((m->capture_index * 2 + (m->capture_slot & 1)) & 0xFFF);
}

// The control the running capture fills, where the last frame drew it.
struct CaptureItem {
  s32 identity = 0;
  int frame = -1;
  ImRect rect;
};
CaptureItem s_capture_item;

// The capture a press was refused for, and why.
struct CaptureRefusal {
  s32 identity = 0;
  const char* why = "";
};
CaptureRefusal s_refusal;

// A mouse button pressed over the control being captured is meant for it;
// pressed anywhere else it only ends the capture.
bool over_captured_item(const LauncherModel* m, const SDL_MouseButtonEvent& b) {
  const CaptureItem& c = s_capture_item;
  if (!ImGui::GetCurrentContext() || c.frame != ImGui::GetFrameCount() || c.identity != capture_identity(m))
    return false;
  return c.rect.Contains(ImVec2(float(b.x), float(b.y)));
}

bool pads_at_rest() {
  for (int i = 0; i < std::clamp(g_pad_count, 0, kLauncherOpenPads); ++i)
    if (!launcher_input_gamepad_at_rest(g_pads[i].instance_id)) return false;
  return true;
}

// A pad press that comes while a capture's last input is still held is
// spent with it; once every pad is at rest the pads act again.
bool pad_press_spent(const SDL_Event& e) {
  if (g_pad_spent && pads_at_rest()) g_pad_spent = 0;
  return g_pad_spent && e.type == SDL_CONTROLLERBUTTONDOWN;
}

// False once the pad is gone, though its controller is still open.
bool pad_attached(SDL_JoystickID which) {
  SDL_GameController* pad = SDL_GameControllerFromInstanceID(which);
  return pad && SDL_GameControllerGetAttached(pad);
}

void forget_refusal() { s_refusal = {}; }

void finish(LauncherModel* m) {
  forget_refusal();
  // A write that failed stops a Map All: the key pressed is not in force,
  // and each further one would only be another "Not saved".
  if (m->map_all_active && !launcher_model_save_failure_showing(m))
    launcher_model_map_all_advance(m);
  else
    launcher_model_cancel_capture(m);
}

// A shortcut capture ends with the key chosen (0: none). A key config.ini
// could not take is not the key in force: the old one stays on the page, and
// the writer has already put the reason in the model's notice.
void hotkey_captured(LauncherModel* m, s32 key, u32 mods) {
  (void)launcher_binds_set_hotkey(m, m->hotkey_capture_index, key, mods);
  launcher_model_cancel_hk_capture(m);
}

void clear_binding(LauncherModel* m) {
  const int player = edited_player(m) + 1;
  const int index = m->capture_index, slot = m->capture_slot;
  if (m->capture_from_pad) {
    if (assist_capture(m))
      launcher_model_set_captured_pad(m, 0);
    else
      launcher_binds_set_pad_button(m, player, index, 0, 0, 0);
  } else if (assist_capture(m)) {
    launcher_model_set_captured_key(m, 0);
  } else if (capture_kind(m) > 1) {
    if (launcher_binds_profile_is(m, "psx"))
      launcher_binds_set_button_slot(m, player, index, slot, 0);
    else
      launcher_binds_set_field(m, player, index, slot, 0, -1);
  } else {
    launcher_binds_set_button(m, player, index, 0);
  }
  finish(m);
}

void capture_key(LauncherModel* m, const SDL_KeyboardEvent& k) {
  if (m->map_all_active && k.repeat) return;
  const s32 code = s32(k.keysym.scancode);
  if (assist_capture(m)) {
    // A shortcut takes its modifiers along, as the hotkey list does; a
    // modifier alone only starts the combination.
    if (code >= kFirstModifierScancode && code <= kLastModifierScancode) return;
    launcher_model_set_captured_key(m, launcher_shortcut_key(code, u32(k.keysym.mod)));
  } else {
    const int player = edited_player(m) + 1;
    if (capture_kind(m) > 1) {
      if (launcher_binds_profile_is(m, "n64"))
        launcher_binds_set_field(m, player, m->capture_index, m->capture_slot, 1, code);
      else
        launcher_binds_set_button_slot(m, player, m->capture_index, m->capture_slot, code);
    } else {
      launcher_binds_set_button(m, player, m->capture_index, code);
    }
  }
  finish(m);
}

void capture_assist_pad(LauncherModel* m, const SDL_Event& e) {
  if (e.type == SDL_CONTROLLERAXISMOTION) {
    const int v = e.caxis.value;
    if (v < kCaptureAxisThreshold && v > -kCaptureAxisThreshold) return;
    launcher_model_set_captured_pad(m, s32(kAssistAxisBase + 2 * e.caxis.axis + (v > 0 ? 1 : 0)));
    launcher_model_cancel_capture(m);
  } else if (e.type == SDL_CONTROLLERBUTTONDOWN) {
    const int button = e.cbutton.button;
    const u32 mask = launcher_input_gamepad_button_mask(u32(e.cbutton.which)) | (1u << button);
    if (std::popcount(mask) >= 2) {
      launcher_model_set_captured_pad(m, s32(kAssistChordBase + mask));
    } else {
      // A lone select is the usual chord's first half, never an action.
      if (std::strcmp(settings_pad_button_label(button), "select") == 0) return;
      launcher_model_set_captured_pad(m, launcher_model_assist_pad_button_capture_binding(m, m->capture_index, button));
    }
    launcher_model_cancel_capture(m);
  }
}

void release_wait_if_rest(LauncherModel* m, u32 which) {
  if (launcher_input_gamepad_at_rest(which)) m->map_all_wait_release = 0;
}

// Escape's way out, which a held Back takes too. It also ends the controller
// view's guided mapping, which would otherwise start the next capture as
// soon as this one is gone.
void cancel_every_capture(LauncherModel* m) {
  forget_refusal();
  g_controller_map_step = -1;
  launcher_model_cancel_capture(m);
  launcher_model_cancel_hk_capture(m);
  launcher_model_cancel_camera_capture(m);
}

// ImGui's cancel leaves the focused window for its parent, with the focus on
// the child as an item there. A flattened window (a card's place in a
// scrolling list) is no item of its parent, so the focus would land nowhere:
// the window that is a stop, and holds it, is left instead.
void step_out_from_stop() {
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  if (!ctx || ctx->ActiveId != 0 || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) return;
  ImGuiWindow* nav = ctx->NavWindow;
  if (!nav || !(nav->Flags & ImGuiWindowFlags_NavFlattened) || nav->RootWindowForNav == nav) return;
  ImGui::FocusWindow(nav->RootWindowForNav);
}

bool hold_button(int button) { return button == SDL_CONTROLLER_BUTTON_BACK || button == SDL_CONTROLLER_BUTTON_START; }

// A hotkey or 3D-camera capture: it binds keys only.
bool key_capture(const LauncherModel* m) { return m->hotkey_capture_active || m->camera_capture_active; }

// A capture whose held Back or Start cancels or unbinds.
bool pad_hold_capture(const LauncherModel* m) {
  return key_capture(m) || (m->capture_active && m->capture_from_pad && !assist_capture(m));
}

// Backspace's work, which a held Start does too: the captured control is
// left unbound.
void unbind_captured(LauncherModel* m) {
  if (m->camera_capture_active) {
    launcher_binds_set_camera(m, m->camera_capture_index, 0);
    launcher_model_cancel_camera_capture(m);
  } else if (m->hotkey_capture_active) {
    hotkey_captured(m, 0, 0);
  } else {
    clear_binding(m);
  }
}

// Back or Start held kPadCaptureHoldMs: Escape's or Backspace's work.
void capture_hold_done(LauncherModel* m, int button) {
  m->capture_hold_button = 0;
  g_pad_spent = 1;
  if (button == SDL_CONTROLLER_BUTTON_BACK)
    cancel_every_capture(m);
  else
    unbind_captured(m);
}

// Back or Start went down: decided when it comes up or once it has been
// held long enough.
void hold_begin(LauncherModel* m, const SDL_ControllerButtonEvent& b) {
  m->capture_hold_button = u8(b.button + 1);
  m->capture_hold_pad = s32(b.which);
  m->capture_hold_since_ms = b.timestamp;
}

enum class HoldEnd { kNone, kBroken, kTap, kDone };

// A button-up seen against the held Back or Start: not the held one, one
// that decides nothing, a tap, or a hold done here.
HoldEnd hold_release(LauncherModel* m, const SDL_ControllerButtonEvent& b) {
  if (m->capture_hold_button != b.button + 1 || m->capture_hold_pad != s32(b.which)) return HoldEnd::kNone;
  m->capture_hold_button = 0;
  // SDL lets go of a pad's held buttons as the pad goes away: a hold it
  // broke decides nothing.
  if (!pad_attached(b.which)) return HoldEnd::kBroken;
  if (b.timestamp - m->capture_hold_since_ms < kPadCaptureHoldMs) return HoldEnd::kTap;
  capture_hold_done(m, b.button);
  return HoldEnd::kDone;
}

// A key capture binds no pad button, so a pad only leaves it: B with the
// key kept, as Escape does, and Back or Start held as in a pad capture.
void key_capture_pad(LauncherModel* m, const SDL_Event& e) {
  if (e.type == SDL_CONTROLLERBUTTONDOWN) {
    if (e.cbutton.button == SDL_CONTROLLER_BUTTON_B)
      cancel_every_capture(m);
    else if (hold_button(e.cbutton.button))
      hold_begin(m, e.cbutton);
  } else if (e.type == SDL_CONTROLLERBUTTONUP) {
    hold_release(m, e.cbutton);
  }
}

void bind_player_pad_button(LauncherModel* m, int button) {
  const int index = m->capture_index;
  if (launcher_binds_profile_is(m, "psx")) {
    // The d-pad rows keep their own direction (the game steers with them),
    // and the d-pad presses no other row: a press refused says so.
    static constexpr const char* kOwnDirection[4] = {"Up takes the d-pad's up only", "Down takes the d-pad's down only",
                                                     "Left takes the d-pad's left only",
                                                     "Right takes the d-pad's right only"};
    const bool dpad = button >= kExpect[0] && button <= kExpect[3];
    if (index >= 0 && index < 4 ? button != kExpect[index] : dpad) {
      s_refusal = {capture_identity(m), index >= 0 && index < 4 ? kOwnDirection[index]
                                                                 : "The d-pad is kept for Up, Down, Left and Right"};
      return;
    }
  }
  launcher_binds_set_pad_button(m, edited_player(m) + 1, index, 1, button, 0);
  finish(m);
}

void capture_player_pad(LauncherModel* m, const SDL_Event& e) {
  const bool psx = launcher_binds_profile_is(m, "psx");
  const int player = edited_player(m) + 1, index = m->capture_index;
  if (e.type == SDL_CONTROLLERAXISMOTION) {
    if (!pad_accepted(m, u32(e.caxis.which))) return;
    if (m->map_all_wait_release) return release_wait_if_rest(m, u32(e.caxis.which));
    const int v = e.caxis.value, axis = e.caxis.axis;
    if (v < kCaptureAxisThreshold && v > -kCaptureAxisThreshold) return;
    // The sticks move the analog stick bindings only; triggers bind anywhere.
    if (psx && axis < kPsxStickAxes && (index < kPsxStickBindFirst || index > kPsxStickBindLast)) return;
    launcher_binds_set_pad_button(m, player, index, 2, axis, v > 0 ? 1 : -1);
    finish(m);
  } else if (e.type == SDL_CONTROLLERBUTTONDOWN) {
    if (!pad_accepted(m, u32(e.cbutton.which))) return;
    const int button = e.cbutton.button;
    if (hold_button(button)) {
      // While the pad is not yet at rest it can still cancel or unbind.
      hold_begin(m, e.cbutton);
      return;
    }
    if (m->map_all_wait_release) return release_wait_if_rest(m, u32(e.cbutton.which));
    bind_player_pad_button(m, button);
  } else if (e.type == SDL_CONTROLLERBUTTONUP) {
    if (!pad_accepted(m, u32(e.cbutton.which))) return;
    const HoldEnd end = hold_release(m, e.cbutton);
    if (end == HoldEnd::kBroken || end == HoldEnd::kDone) return;
    if (end == HoldEnd::kTap && !m->map_all_wait_release) return bind_player_pad_button(m, e.cbutton.button);
    if (m->map_all_wait_release) release_wait_if_rest(m, u32(e.cbutton.which));
  }
}

void route_capture(LauncherModel* m, const SDL_Event& e) {
  if (e.type == SDL_MOUSEBUTTONDOWN && !over_captured_item(m, e.button)) {
    cancel_every_capture(m);
    return;
  }
  if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE) {
    cancel_every_capture(m);
    return;
  }
  if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_BACKSPACE) {
    if (!e.key.repeat) unbind_captured(m);
    return;
  }
  if (key_capture(m) && e.type != SDL_KEYDOWN) return key_capture_pad(m, e);
  if (m->camera_capture_active) {
    launcher_binds_set_camera(m, m->camera_capture_index, s32(e.key.keysym.scancode));
    launcher_model_cancel_camera_capture(m);
    return;
  }
  if (m->hotkey_capture_active) {
    const int sc = e.key.keysym.scancode;
    if (sc < kFirstModifierScancode || sc > kLastModifierScancode)
      hotkey_captured(m, s32(e.key.keysym.sym), u32(e.key.keysym.mod));
    return;
  }
  if (!m->capture_active) return;
  if (!m->capture_from_pad) {
    if (e.type == SDL_KEYDOWN) {
      capture_key(m, e.key);
    } else if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button >= 1 && e.button.button <= kMouseButtons &&
               capture_kind(m) > 1 && m->capture_mouse_ok && !assist_capture(m)) {
      launcher_binds_set_button_slot(m, edited_player(m) + 1, m->capture_index, m->capture_slot,
                                     kMouseBindBase + e.button.button);
      finish(m);
    }
    return;
  }
  if (assist_capture(m))
    capture_assist_pad(m, e);
  else
    capture_player_pad(m, e);
}

int scaled(int v, float s) { return int(float(v) / s); }

// ---- fonts ----

// ImGui stops the program on a font file it cannot parse; a file is handed
// over only when stb_truetype reads the tables of its face `face`.
bool font_file_ok(const char* path, int face = 0) {
  if (!non_empty(path)) return false;
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::vector<unsigned char> data;
  unsigned char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  if (data.size() < 12) return false;
  const int offset = stbtt_GetFontOffsetForIndex(data.data(), face);
  stbtt_fontinfo info;
  return offset >= 0 && stbtt_InitFont(&info, data.data(), offset) != 0;
}

// Characters of the paths the launcher shows that the fonts as built lack
// (a folder named in Russian, Greek, Polish or Czech, in Chinese or Korean):
// each font build merges the faces that have them. The list only grows, so a
// character no font has asks for one build, not one per frame; it holds
// kExtraGlyphsMax at most.
constexpr size_t kExtraGlyphsMax = 2048;
// Past Latin-1 (the base ranges' own); ImWchar reaches U+FFFF.
constexpr unsigned kFirstExtraCodePoint = 0x0100, kLastExtraCodePoint = 0xFFFF;
// At most this many system faces are merged for them (one for the Cyrillic,
// another for the CJK of one path, say).
constexpr int kSystemFacesMax = 4;
std::vector<ImWchar> s_extra_glyphs;  // sorted
ImVector<ImWchar> s_extra_ranges;     // built from it; read by the atlas build

// The system font that has any of `chars`, its best match by fontconfig;
// false when none has one. The characters it has are taken out of `chars`.
bool system_font_for(std::vector<ImWchar>* chars, std::string* path, int* face) {
#if defined(__APPLE__)
  (void)chars, (void)path, (void)face;
  return false;
#else
  if (chars->empty()) return false;
  FcCharSet* want = FcCharSetCreate();
  FcPattern* pattern = FcPatternCreate();
  if (!want || !pattern) {
    if (want) FcCharSetDestroy(want);
    if (pattern) FcPatternDestroy(pattern);
    return false;
  }
  for (ImWchar c : *chars) FcCharSetAddChar(want, c);
  FcPatternAddCharSet(pattern, FC_CHARSET, want);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  bool found = false;
  if (FcPattern* font = FcFontMatch(nullptr, pattern, &result)) {
    FcCharSet* has = nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) == FcResultMatch &&
        FcPatternGetString(font, FC_FILE, 0, &file) == FcResultMatch && file) {
      for (ImWchar c : *chars) found = found || FcCharSetHasChar(has, c);
      if (found) {
        *path = reinterpret_cast<const char*>(file);
        *face = FcPatternGetInteger(font, FC_INDEX, 0, &index) == FcResultMatch ? index : 0;
        chars->erase(std::remove_if(chars->begin(), chars->end(), [has](ImWchar c) { return FcCharSetHasChar(has, c); }),
                     chars->end());
      }
    }
    FcPatternDestroy(font);
  }
  FcPatternDestroy(pattern);
  FcCharSetDestroy(want);
  return found;
#endif
}

ImVec4 col(const ThemeColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// ImGui's colour slots the theme sets; every other slot keeps the dark
// preset. The navigation cursor is 1.86's nav highlight, and links have no
// colour of their own in 1.86 (the views draw them in `highlight`).
struct StyleColour {
  ImGuiCol slot;
  ThemeColor LauncherTheme::*colour;
};
constexpr StyleColour kStyleColours[] = {
    {ImGuiCol_Text, &LauncherTheme::text},
    {ImGuiCol_TextDisabled, &LauncherTheme::text_dim},
    {ImGuiCol_WindowBg, &LauncherTheme::bg},
    {ImGuiCol_ChildBg, &LauncherTheme::panel},
    {ImGuiCol_PopupBg, &LauncherTheme::panel},
    {ImGuiCol_Border, &LauncherTheme::border},
    {ImGuiCol_FrameBg, &LauncherTheme::control},
    {ImGuiCol_FrameBgHovered, &LauncherTheme::control_hover},
    {ImGuiCol_FrameBgActive, &LauncherTheme::control_hover},
    {ImGuiCol_ScrollbarBg, &LauncherTheme::panel},
    {ImGuiCol_ScrollbarGrab, &LauncherTheme::border},
    {ImGuiCol_ScrollbarGrabHovered, &LauncherTheme::control_hover},
    {ImGuiCol_CheckMark, &LauncherTheme::accent},
    {ImGuiCol_Button, &LauncherTheme::control},
    {ImGuiCol_ButtonHovered, &LauncherTheme::control_hover},
    {ImGuiCol_ButtonActive, &LauncherTheme::accent},
    {ImGuiCol_Header, &LauncherTheme::control_hover},
    {ImGuiCol_HeaderHovered, &LauncherTheme::control_hover},
    {ImGuiCol_HeaderActive, &LauncherTheme::accent},
    {ImGuiCol_Separator, &LauncherTheme::border},
    {ImGuiCol_NavHighlight, &LauncherTheme::focus},
};

void apply_style(const LauncherTheme& t) {
  ImGuiStyle s;
  ImGui::StyleColorsDark(&s);
  s.WindowPadding = ImVec2(t.space_l, t.space_l);
  s.WindowRounding = s.ChildRounding = t.radius_l;
  s.FrameRounding = s.GrabRounding = t.radius_s;
  s.FramePadding = ImVec2(t.space_m, t.space_s);
  s.ItemSpacing = ImVec2(t.space_m, t.space_s);
  s.ChildBorderSize = s.FrameBorderSize = 1.0f;
  for (const StyleColour& sc : kStyleColours) s.Colors[sc.slot] = col(t.*sc.colour);
  ImGui::GetStyle() = s;
}

// Renders every cached sprite again at `px`, within the byte budget.
void rerender_sprites(int px) {
  g_emoji_px = px;
  g_emoji_bytes = 0;
  for (LauncherEmojiSprite& s : g_emoji_sprites) {
    s.valid = 0;
    s.rgba.clear();
    s.rgba.shrink_to_fit();
    if (g_emoji_bytes < kEmojiSpriteBytesMax) emoji_sprite_render(&s, px);
  }
}

void copy_sprites_into_atlas(ImFontAtlas* atlas) {
  unsigned char* pixels = nullptr;
  int aw = 0, ah = 0;
  atlas->GetTexDataAsRGBA32(&pixels, &aw, &ah);
  if (!pixels) return;
  for (const LauncherEmojiSprite& s : g_emoji_sprites) {
    if (!s.valid || s.rect_id < 0) continue;
    const ImFontAtlasCustomRect* r = atlas->GetCustomRectByIndex(s.rect_id);
    if (!r || !r->IsPacked()) continue;
    const int w = std::min<int>(s.width, r->Width);
    const int h = std::min<int>(s.height, r->Height);
    if (w <= 0 || r->X + w > aw || r->Y + h > ah) continue;
    for (int y = 0; y < h; ++y)
      std::memcpy(pixels + (size_t(r->Y + y) * size_t(aw) + r->X) * 4, s.rgba.data() + size_t(y) * s.width * 4,
                  size_t(w) * 4);
  }
}

}  // namespace

std::string asset(const char* name) {
  std::string n = name ? name : "";
  for (char& c : n)
    if (c == '\\') c = '/';
  const bool absolute = (!n.empty() && n[0] == '/') ||
                        (n.size() >= 3 && ((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z')) &&
                         n[1] == ':' && is_sep(n[2]));
  if (absolute) return n;
  // The executable's folder as the sidecars find it, so the folder a check
  // stands in for it holds the artwork too; SDL's answer when that fails.
  std::string base;
  char dir[kLauncherSidecarLineMax];
  if (lm_running_exe_dir(dir)) {
    base = dir;
  } else {
    if (char* b = SDL_GetBasePath()) {
      base = b;
      SDL_free(b);
    }
  }
  for (char& c : base)
    if (c == '\\') c = '/';
  if (!base.empty() && !n.empty() && base.back() != '/') base += '/';
  return base + n;
}

void launcher_backend_set_frame_hook(LauncherFrameHook hook, void* user) {
  s_hook = hook;
  s_hook_user = user;
}

const char* launcher_backend_name(void) { return "Dear ImGui"; }

void launcher_ui_route_event(LauncherPlatform* p, LauncherModel* m, SDL_Event* e) {
  const float s = p->window_scale;
  if (s != 1.0f && s > 0.0f) {
    if (e->type == SDL_MOUSEMOTION) {
      e->motion.x = scaled(e->motion.x, s);
      e->motion.y = scaled(e->motion.y, s);
      e->motion.xrel = scaled(e->motion.xrel, s);
      e->motion.yrel = scaled(e->motion.yrel, s);
    } else if (e->type == SDL_MOUSEBUTTONDOWN || e->type == SDL_MOUSEBUTTONUP) {
      e->button.x = scaled(e->button.x, s);
      e->button.y = scaled(e->button.y, s);
    } else if (e->type == SDL_MOUSEWHEEL) {
      e->wheel.mouseX = scaled(e->wheel.mouseX, s);
      e->wheel.mouseY = scaled(e->wheel.mouseY, s);
    }
  }
  if (e->type == SDL_MOUSEBUTTONDOWN || e->type == SDL_FINGERDOWN)
    g_press_by_pointer = 1;
  else if (e->type == SDL_KEYDOWN || e->type == SDL_CONTROLLERBUTTONDOWN || e->type == SDL_JOYBUTTONDOWN)
    g_press_by_pointer = 0;
  if (e->type == SDL_QUIT || (e->type == SDL_WINDOWEVENT && e->window.event == SDL_WINDOWEVENT_CLOSE)) {
    // A running job is not dropped on a close: the player is asked first.
    if (launcher_model_request_close(m)) p->close_requested = 1;
  }
  // Back from another program, which may have changed a card: the next
  // frame looks at the cards at once.
  if (e->type == SDL_WINDOWEVENT && e->window.event == SDL_WINDOWEVENT_FOCUS_GAINED) m->memcard_looked_ms = 0;
  if (!any_capture(m)) {
    if (pad_press_spent(*e)) return;
    if (e->type == SDL_CONTROLLERBUTTONDOWN || e->type == SDL_JOYBUTTONDOWN) g_gamepad_seen = 1;
    if (e->type == SDL_CONTROLLERBUTTONDOWN && e->cbutton.button == SDL_CONTROLLER_BUTTON_START)
      g_pad_footer_press = 1;
    // B and Escape step out of what holds the focus first; only from the
    // top level of the page (or of the dialog on top) do they go back, and
    // ImGui is then not told, or it would also drop the focus there.
    const bool b_down = e->type == SDL_CONTROLLERBUTTONDOWN && e->cbutton.button == SDL_CONTROLLER_BUTTON_B;
    const bool escape_down = e->type == SDL_KEYDOWN && e->key.keysym.sym == SDLK_ESCAPE;
    if (escape_down && e->key.repeat) return;
    // ImGui 1.86 tabs only between text fields: Tab and Shift+Tab move the
    // focus to the next or previous control of any kind (taken at the next
    // frame), unless a text field takes them.
    if (e->type == SDL_KEYDOWN && e->key.keysym.sym == SDLK_TAB && ImGui::GetCurrentContext() &&
        !ImGui::GetIO().WantTextInput) {
      s_tab_move = (e->key.keysym.mod & KMOD_SHIFT) ? -1 : 1;
      return;
    }
    if ((b_down || escape_down) && g_controller_map_step < 0) {
      if (launcher_nav_at_top_level()) {
        g_pad_back_press = 1;
        if (b_down) s_back_held = 1;
        return;
      }
      step_out_from_stop();
    }
    // Typed and pasted text reaches the fields in the form they keep it in.
    if (e->type == SDL_TEXTINPUT) {
      emoji_typed_text(e->text.text);
      return;
    }
    if (e->type == SDL_KEYDOWN) {
      const SDL_Keymod mods = SDL_Keymod(e->key.keysym.mod & (KMOD_CTRL | KMOD_SHIFT | KMOD_ALT | KMOD_GUI));
      const bool paste = (e->key.keysym.sym == SDLK_v && (mods & KMOD_CTRL) && !(mods & ~KMOD_CTRL)) ||
                         (e->key.keysym.sym == SDLK_INSERT && (mods & KMOD_SHIFT) && !(mods & ~KMOD_SHIFT));
      if (paste && emoji_paste_into_field()) return;
    }
    if (ImGui::GetCurrentContext()) ImGui_ImplSDL2_ProcessEvent(e);
    return;
  }
  g_pad_spent = 1;
  if (e->type == SDL_MOUSEBUTTONDOWN && e->button.button < 8) g_mouse_spent |= u8(1u << e->button.button);
  // A key let go during a capture is let go for the menus too: the Return
  // that started the capture would stay down for them, and its next press
  // would do nothing. A capture acts on presses only.
  if (e->type == SDL_KEYUP && ImGui::GetCurrentContext()) ImGui_ImplSDL2_ProcessEvent(e);
  route_capture(m, *e);
}

const char* launcher_ui_capture_refusal(const LauncherModel* m) {
  return m && s_refusal.identity != 0 && s_refusal.identity == capture_identity(m) ? s_refusal.why : "";
}

void launcher_ui_note_capture_item(const LauncherModel* m) {
  if (!m || !ImGui::GetCurrentContext()) return;
  ImRect r(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  r.ClipWith(ImGui::GetCurrentWindow()->ClipRect);
  s_capture_item = CaptureItem{capture_identity(m), ImGui::GetFrameCount(), r};
}

bool launcher_ui_pad_nav_on(const LauncherModel* m) {
  if (any_capture(m) || g_controller_map_step >= 0)
    g_pad_spent = 1;
  else if (g_pad_spent && pads_at_rest())
    g_pad_spent = 0;
  return !g_pad_spent && g_gamepad_seen;
}

void launcher_ui_hide_spent_mouse() {
  if (!g_mouse_spent || !ImGui::GetCurrentContext()) return;
  // ImGui's buttons are left, right, middle, then SDL's fourth and fifth.
  constexpr int kImGuiButton[8] = {-1, 0, 2, 1, 3, 4, -1, -1};
  const u32 held = SDL_GetMouseState(nullptr, nullptr);
  ImGuiIO& io = ImGui::GetIO();
  for (int b = 1; b < 8; ++b) {
    if (!(g_mouse_spent >> b & 1)) continue;
    if (!(held & SDL_BUTTON(b)))
      g_mouse_spent = u8(g_mouse_spent & ~(1u << b));
    else if (kImGuiButton[b] >= 0)
      io.MouseDown[kImGuiButton[b]] = false;
  }
}

bool launcher_nav_at_top_level() {
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  if (!ctx) return false;
  const ImGuiContext& g = *ctx;
  // A held slider or a field being typed in lets go first.
  if (g.ActiveId != 0) return false;
  const ImGuiWindow* nav = g.NavWindow;
  if (g.OpenPopupStack.Size > 0) {
    // A combo or menu closes first; a dialog's own level is a top level.
    const ImGuiWindow* top = g.OpenPopupStack.back().Window;
    if (!top || !(top->Flags & ImGuiWindowFlags_Modal)) return false;
    return !nav || nav->RootWindowForNav == top;
  }
  // Every window between the focus and the launcher's is flattened into it:
  // no card or list holds the focus.
  return !nav || nav->RootWindowForNav == nav->RootWindow;
}

void launcher_ui_take_tab_move() {
  const int move = std::exchange(s_tab_move, 0);
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  if (!move || !ctx || !ctx->NavWindow || ctx->ActiveId != 0) return;
  if (ctx->NavId == 0) {
    ImGui::NavInitWindow(ctx->NavWindow, true);
    ctx->NavDisableHighlight = false;
    return;
  }
  // ImGui's own tabbing, in the order the controls are drawn, wrapping at
  // the ends; the focus API's flag lets it stop on every control, not only
  // on text fields. A text field reached takes the keys, as a Tab into it
  // should.
  ImGui::NavMoveRequestSubmit(ImGuiDir_None, move > 0 ? ImGuiDir_Down : ImGuiDir_Up,
                              ImGuiNavMoveFlags_Tabbing | ImGuiNavMoveFlags_FocusApi,
                              ImGuiScrollFlags_KeepVisibleEdgeX | ImGuiScrollFlags_KeepVisibleEdgeY);
  ctx->NavTabbingDir = move;
  ctx->NavTabbingCounter = -1;
  ctx->NavTabbingResultFirst.Clear();
  ctx->NavDisableHighlight = false;
}

void launcher_ui_entered_focus_in_sight() {
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  if (!ctx) return;
  ImGuiContext& g = *ctx;
  // ImGui marks the frame a list or card is entered with A or Enter by an
  // active ID of the child's own ID plus one, and puts the focus back on the
  // control last focused in it, wherever the list has been scrolled since.
  ImGuiWindow* entered = g.ActiveIdWindow;
  ImGuiWindow* nav = g.NavWindow;
  if (!entered || !nav || g.NavId == 0 || entered->ChildId == 0 || g.ActiveId != entered->ChildId + 1 ||
      nav->RootWindowForNav != entered)
    return;
  const ImRect at = ImGui::WindowRectRelToAbs(nav, nav->NavRectRel[g.NavLayer]);
  if (at.GetHeight() <= 0.0f || entered->InnerClipRect.Contains(at)) return;
  // Out of sight: the list scrolls to it, so the focus is seen and Enter acts on it.
  ImGui::ScrollToRect(entered, at, ImGuiScrollFlags_KeepVisibleEdgeY);
}

bool launcher_dialog_back_pressed() {
  if (!g_pad_back_press) return false;
  const ImGuiWindow* modal = ImGui::GetTopMostPopupModal();
  if (!modal || ImGui::GetCurrentWindow()->RootWindow != modal) return false;
  g_pad_back_press = 0;
  return true;
}

void launcher_ui_nav_inputs(ImGuiIO& io) {
  // ImGui 1.86 takes only Space as the keyboard's press; Enter and the
  // keypad's Enter press the focused control as well.
  if (io.ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard) {
    for (ImGuiKey key : {ImGuiKey_Enter, ImGuiKey_KeyPadEnter}) {
      const int k = io.KeyMap[key];
      if (k < 0 || k >= int(IM_ARRAYSIZE(io.KeysDown)) || !io.KeysDown[k]) continue;
      io.NavInputs[ImGuiNavInput_Activate] = 1.0f;
      // ImGui reads only the main Enter as the text-entry key.
      io.NavInputs[ImGuiNavInput_Input] = 1.0f;
    }
  }
  // A B that went back is not ImGui's cancel while it stays down.
  if (s_back_held) {
    if (io.NavInputs[ImGuiNavInput_Cancel] > 0.0f)
      io.NavInputs[ImGuiNavInput_Cancel] = 0.0f;
    else
      s_back_held = 0;
  }
}

void launcher_ui_poll_dpad_capture(LauncherModel* m) {
  if (!m->capture_active || !m->capture_from_pad || assist_capture(m) || m->map_all_wait_release) return;
  const int index = m->capture_index;
  u32 id = 0;
  if (index < 0 || index > 3 || !launcher_binds_profile_is(m, "psx") || !expected_pad(m, &id)) return;
  const int button = kExpect[index];
  if (!(launcher_input_gamepad_button_mask(id) & (1u << button))) return;
  g_pad_spent = 1;
  launcher_binds_set_pad_button(m, edited_player(m) + 1, index, 1, button, 0);
  finish(m);
}

void launcher_ui_note_glyphs(const char* text) {
  if (!text || !g_ui_font) return;
  for (const char* p = text; *p;) {
    unsigned c = 0;
    const int n = ImTextCharFromUtf8(&c, p, nullptr);
    if (n <= 0) break;
    p += n;
    // The sprites' own code points are drawn through their table.
    if (c < kFirstExtraCodePoint || c > kLastExtraCodePoint || emoji_sprite_range(c) ||
        g_ui_font->FindGlyphNoFallback(ImWchar(c)))
      continue;
    const auto at = std::lower_bound(s_extra_glyphs.begin(), s_extra_glyphs.end(), ImWchar(c));
    if (at != s_extra_glyphs.end() && *at == ImWchar(c)) continue;
    if (s_extra_glyphs.size() >= kExtraGlyphsMax) return;
    s_extra_glyphs.insert(at, ImWchar(c));
    g_fonts_dirty = 1;
  }
}

size_t launcher_ui_noted_glyph_count() { return s_extra_glyphs.size(); }

void launcher_ui_forget_noted_glyphs() {
  s_extra_glyphs.clear();
  s_extra_ranges.clear();
}

const char* launcher_key_capture_prompt() {
  return g_gamepad_seen ? "Listening... (Esc / B cancels, Backspace / hold Start unbinds)"
                        : "Listening... (Esc cancels, Backspace unbinds)";
}

void launcher_ui_poll_pad_capture_hold(LauncherModel* m, u32 now_ms) {
  const int button = int(m->capture_hold_button) - 1;
  if (button < 0) return;
  if (!pad_hold_capture(m)) {
    m->capture_hold_button = 0;
    return;
  }
  // A button no longer down (its pad gone, its button-up lost) is no hold.
  if (!(launcher_input_gamepad_button_mask(u32(m->capture_hold_pad)) & (1u << button))) {
    m->capture_hold_button = 0;
    return;
  }
  if (now_ms - m->capture_hold_since_ms >= kPadCaptureHoldMs) capture_hold_done(m, button);
}

int launcher_frame_wait_ms(bool moving, u64 quiet_ms, int caret_ms) {
  const int wait = moving || quiet_ms < u64(kLauncherSettleMs) ? kLauncherFrameWaitMs : kLauncherIdleWaitMs;
  return caret_ms >= 0 ? std::min(wait, caret_ms) : wait;
}

int launcher_caret_wait_ms(float blink_timer) {
  // The caret shows while the timer is at or below 0 (just after typing),
  // then for the first kCaretBlinkOnS of every kCaretBlinkPeriodS.
  float until;
  if (blink_timer < 0.0f) {
    until = kCaretBlinkOnS - blink_timer;
  } else {
    const float phase = std::fmod(blink_timer, kCaretBlinkPeriodS);
    until = (phase <= kCaretBlinkOnS ? kCaretBlinkOnS : kCaretBlinkPeriodS) - phase;
  }
  // Just past the edge, so the frame drawn then shows the change.
  return int(std::ceil(until * 1000.0f)) + 1;
}

int launcher_text_caret_wait_ms() {
  ImGuiContext* g = ImGui::GetCurrentContext();
  if (!g || !g->IO.ConfigInputTextCursorBlink) return -1;
  if (g->ActiveId == 0 || g->InputTextState.ID != g->ActiveId) return -1;
  return launcher_caret_wait_ms(g->InputTextState.CursorAnim);
}

bool launcher_ui_moving(const LauncherModel* m) {
  if (m && (m->job_busy || any_capture(m) || m->view == LAUNCHER_VIEW_NETPLAY || m->view == LAUNCHER_VIEW_LOBBY))
    return true;
  if (g_controller_map_step >= 0 || g_fonts_dirty || launcher_debug_active() || ui_desktop_pick_open() ||
      launcher_mod_install_running())
    return true;
  if (!ImGui::GetCurrentContext()) return false;
  const ImGuiIO& io = ImGui::GetIO();
  for (bool down : io.MouseDown)
    if (down) return true;
  // ImGui repeats a held pad button's navigation only while frames come.
  for (int i = 0; i < std::clamp(g_pad_count, 0, kLauncherOpenPads); ++i)
    if (launcher_input_gamepad_button_mask(g_pads[i].instance_id) != 0) return true;
  return false;
}

void apply_scale(const LauncherTheme* theme, float scale, const char* primary, const char* japanese,
                 const char* symbols, const char*) {
  const float c = scale > 0.0f ? scale : 1.0f;
  const float f = theme ? theme->font_size : 13.0f;
  // ImGui 1.86 has no rasteriser density: fonts are rasterised at the
  // display's pixel size and drawn scaled back to UI units.
  const float px_size = f * c;
  ImGuiIO& io = ImGui::GetIO();
  ImFontAtlas* atlas = io.Fonts;
  atlas->Clear();
  io.FontGlobalScale = 1.0f / c;
  ImFontConfig cfg;
  cfg.OversampleH = cfg.OversampleV = 2;
  g_ui_font = font_file_ok(primary) ? atlas->AddFontFromFileTTF(primary, px_size, &cfg, kRanges) : nullptr;
  if (!g_ui_font) {
    ImFontConfig def;
    def.SizePixels = px_size;
    g_ui_font = atlas->AddFontDefault(&def);
  }
  // The monochrome emoji font's ranges lie above U+FFFF, which 16-bit
  // characters cannot reach: colour sprites stand in for it.
  struct Merge {
    const char* path;
    const ImWchar* ranges;
    bool snap;
  } const merges[] = {{japanese, atlas->GetGlyphRangesJapanese(), false}, {symbols, kSymbolRanges, true}};
  for (const Merge& mg : merges) {
    if (!font_file_ok(mg.path)) continue;
    ImFontConfig mc;
    mc.OversampleH = mc.OversampleV = 2;
    mc.MergeMode = true;
    mc.PixelSnapH = mg.snap;
    atlas->AddFontFromFileTTF(mg.path, px_size, &mc, mg.ranges);
  }
  if (g_ui_font && !s_extra_glyphs.empty()) {
    // The shipped Japanese face first, then the system's for what it lacks.
    ImFontGlyphRangesBuilder wanted;
    for (ImWchar c : s_extra_glyphs) wanted.AddChar(c);
    s_extra_ranges.clear();
    wanted.BuildRanges(&s_extra_ranges);
    // The primary face first (it may have more than the base ranges take
    // from it: Latin Extended), the shipped Japanese face, then the system's
    // for what those lack, a face for each script where one lacks another's.
    struct Face {
      std::string path;
      int face;
    };
    std::vector<Face> faces = {{primary ? primary : "", 0}, {japanese ? japanese : "", 0}};
    std::vector<ImWchar> wanting = s_extra_glyphs;
    Face system;
    for (int i = 0; i < kSystemFacesMax && system_font_for(&wanting, &system.path, &system.face); ++i)
      faces.push_back(system);
    for (const Face& f : faces) {
      if (f.path.empty() || !font_file_ok(f.path.c_str(), f.face)) continue;
      ImFontConfig mc;
      mc.OversampleH = mc.OversampleV = 2;
      mc.MergeMode = true;
      mc.FontNo = f.face;
      atlas->AddFontFromFileTTF(f.path.c_str(), px_size, &mc, s_extra_ranges.Data);
    }
  }
  const int px = int(px_size + 0.5f);
  if (px != g_emoji_px) rerender_sprites(px);
  bool any_rect = false;
  for (LauncherEmojiSprite& s : g_emoji_sprites) {
    s.rect_id = -1;
    if (!g_ui_font || !s.valid) continue;
    s.rect_id = atlas->AddCustomRectFontGlyph(g_ui_font, ImWchar(s.code_point), s.width, s.height,
                                              float(s.width + 1), ImVec2(0.0f, (px_size - float(s.height)) * 0.5f));
    any_rect = any_rect || s.rect_id >= 0;
  }
  atlas->Build();
  ++g_font_builds;
  if (any_rect) copy_sprites_into_atlas(atlas);
  g_fonts_dirty = 0;
  if (!g_emoji_logged) {
    g_emoji_logged = 1;
    std::fprintf(stderr, "[rui] color emoji backend: %s; flags: %s\n", riravu_emoji_backend_name(),
                 riravu_emoji_flags_available() ? "bundled sheet" : "provider");
  }
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  ImGui_ImplOpenGL3_CreateFontsTexture();
  if (theme) apply_style(*theme);
}

int launcher_backend_run(LauncherPlatform* p, LauncherModel* m, const LauncherTheme* theme) {
  if (!p || !m) return LAUNCHER_EXIT_QUIT;
  const LauncherTheme fallback_theme = launcher_theme_by_name(nullptr);
  if (!theme) theme = &fallback_theme;
  launcher_boot_timing_mark("rui:backend_run:begin");
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  io.IniFilename = nullptr;
  g_gamepad_seen = 0;
  g_pad_spent = g_mouse_spent = g_press_by_pointer = 0;
  const char* nav_always = std::getenv("LQX_NAV_ALWAYS");
  const bool keep_nav_cursor = nav_always && nav_always[0] == '1';

  g_th = theme;
  ImGui_ImplSDL2_InitForOpenGL(p->window, p->gl_context);
  emoji_clipboard_install();
  ImGui_ImplOpenGL3_Init("#version 330");
  // Made now, so the first font rebuild replaces the default font texture
  // instead of the first frame making a second one.
  ImGui_ImplOpenGL3_CreateDeviceObjects();
  launcher_boot_timing_mark("rui:imgui_gl_ready");

  for (LauncherTexture* t : kTextures) *t = LauncherTexture{};
  load_textures(m);
  if (!riravu_emoji_flags_load(asset("assets/img/flags.png").c_str()))
    std::fprintf(stderr, "[rui] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n");
  launcher_boot_timing_mark("rui:textures_loaded");

  const std::string font_primary = asset("assets/fonts/LatoLatin-Regular.ttf");
  const std::string font_japanese = asset("assets/fonts/NotoSansJP-Subset.ttf");
  const std::string font_symbols = asset("assets/fonts/NotoSansSymbols2-Regular.ttf");
  const std::string font_emoji = asset("assets/fonts/OpenMoji-black-glyf.ttf");

  launcher_debug_init();
  riravu_moderation_load(asset("").c_str());
  const char* smoke_env = std::getenv("LQX_SMOKE_FRAMES");
  const long smoke_frames = smoke_env ? std::strtol(smoke_env, nullptr, 10) : 0;

  s_fonts_built_once = false;
  g_pad_count = 0;
  float last_scale = 0.0f;
  long frames = 0;
  bool first_present = true;
  u64 last_activity = SDL_GetTicks64();
  while (m->exit_action == 0) {
    // A termination signal (a desktop logout, the terminal closed) is a close
    // with nobody left to ask: a running job is stopped as a confirmed close
    // stops it, and the launcher's files and the run report are written on
    // the way out.
    if (!p->close_requested && psx_crash_trace_note_exit_request()) {
      if (m->job_busy) m->job_stopped_by_close = 1;
      p->close_requested = 1;
    }
    if (p->close_requested) break;
    if (smoke_frames > 0) {
      if (frames >= smoke_frames) {
        p->close_requested = 1;
        break;
      }
      ++frames;
    }
    g_pad_footer_press = 0;
    g_pad_back_press = 0;
    SDL_Event e;
    // Smoke frames are counted, so they come at the display's pace too.
    const bool moving = smoke_frames > 0 || launcher_ui_moving(m);
    if (moving) last_activity = SDL_GetTicks64();
    const int wait = launcher_frame_wait_ms(moving, SDL_GetTicks64() - last_activity, launcher_text_caret_wait_ms());
    if (SDL_WaitEventTimeout(&e, wait)) {
      launcher_ui_route_event(p, m, &e);
      while (SDL_PollEvent(&e)) launcher_ui_route_event(p, m, &e);
      last_activity = SDL_GetTicks64();
    }
    launcher_platform_refresh_metrics(p);
    // The paths on show: a character the fonts lack asks for a build.
    launcher_ui_note_glyphs(m->media_path);
    launcher_ui_note_glyphs(m->settings.bios_path);
    for (const char* card : m->settings.memcard_path) launcher_ui_note_glyphs(card);
    for (int i = 0; i < launcher_model_disc_count(m); ++i) launcher_ui_note_glyphs(launcher_model_disc_path(m, i));
    if (g_fonts_dirty || p->content_scale != last_scale) {
      apply_scale(theme, p->content_scale, font_primary.c_str(), font_japanese.c_str(), font_symbols.c_str(),
                  font_emoji.c_str());
      last_scale = p->content_scale;
      if (!s_fonts_built_once) launcher_boot_timing_mark("rui:fonts_built");
      s_fonts_built_once = true;
    }
    g_pad_count = launcher_input_poll(g_pads, kLauncherOpenPads, m->offer_gyro ? 1 : 0);
    launcher_binds_sync_psx_pad_sources(m, g_pads, g_pad_count);
    launcher_binds_hydrate_snes_pad_names(m, g_pads, g_pad_count);
    u32 rest_id = 0;
    if (m->capture_active && m->capture_from_pad && m->map_all_wait_release && expected_pad(m, &rest_id) &&
        launcher_input_gamepad_at_rest(rest_id))
      m->map_all_wait_release = 0;
    launcher_ui_poll_dpad_capture(m);
    launcher_ui_poll_pad_capture_hold(m, SDL_GetTicks());

    ImGui_ImplOpenGL3_NewFrame();
    if (launcher_ui_pad_nav_on(m))
      io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    else
      io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
    ImGui_ImplSDL2_NewFrame();
    launcher_ui_hide_spent_mouse();
    if (p->window && p->window_scale != 1.0f && p->logical_width >= 1 && p->logical_height >= 1) {
      if (SDL_GetWindowFlags(p->window) & SDL_WINDOW_MINIMIZED) {
        io.DisplaySize = ImVec2(0, 0);
      } else {
        io.DisplaySize = ImVec2(float(p->logical_width), float(p->logical_height));
        io.DisplayFramebufferScale = ImVec2(p->content_scale, p->content_scale);
      }
      // The SDL2 back end reads the pointer in window units.
      if (p->window_scale > 0.0f && io.MousePos.x != -FLT_MAX)
        io.MousePos = ImVec2(io.MousePos.x / p->window_scale, io.MousePos.y / p->window_scale);
    }
    launcher_ui_nav_inputs(io);
    ImGui::NewFrame();
    if (keep_nav_cursor) GImGui->NavDisableHighlight = false;
    launcher_model_poll_toolchain_check(m);
    // A card deleted, replaced or written elsewhere while the window is
    // open shows as it is now.
    launcher_model_recheck_memcards(m, SDL_GetTicks64());
    draw_ui(m, theme, float(p->logical_width), 0);
    if (s_hook) s_hook(p, m, s_hook_user);
    ImGui::Render();
    glViewport(0, 0, p->pixel_width, p->pixel_height);
    glClearColor(theme->bg.r, theme->bg.g, theme->bg.b, theme->bg.a);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    launcher_debug_step(p, m);
    launcher_platform_present(p);
    if (first_present) launcher_boot_timing_mark("rui:first_swap");
    first_present = false;
  }
  const bool closed = p->close_requested != 0;
  // A desktop dialog still open answers nobody once the window is gone.
  ui_end_desktop_pick();
  // A package install still running has the provider: the host gets it
  // back once the install has ended.
  launcher_mod_install_wait(m);

  launcher_boot_timing_mark("rui:action_requested");
  launcher_input_shutdown();
  launcher_boot_timing_mark("rui:input_closed");
  for (LauncherTexture* t : kTextures) launcher_texture_free(t);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  g_ui_font = nullptr;
  launcher_boot_timing_mark("rui:backend_closed");

  if (closed && m->exit_action == 0) {
    if (!m->in_game) {
      m->exit_action = LAUNCHER_EXIT_QUIT;
    } else {
      // Opened from a running game: closing the window resumes it with the
      // mods the player chose; a failed commit is reported, never blocking.
      launcher_commit_mods(m);
      m->exit_action = LAUNCHER_EXIT_PLAY;
    }
  }
  if (m->job_stopped_by_close)
    std::fprintf(stderr,
                 "rui: the window was closed while \"%s\" was running; the job is stopped and nothing it made is "
                 "used. The next start offers it again.\n",
                 m->job_title[0] ? m->job_title : (m->action_title && *m->action_title ? m->action_title : "a job"));
  if (m->exit_action == LAUNCHER_EXIT_PLAY || m->exit_action == LAUNCHER_EXIT_RELAUNCH)
    launcher_binds_prepare_psx_launch(m, g_pads, g_pad_count);
  return m->exit_action;
}

}  // namespace TrelvanV4
