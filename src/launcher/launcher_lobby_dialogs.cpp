// The lobby room's three dialogs, drawn by the room after its panes every
// frame: "Lobby Settings" (the room's address and the match settings),
// "Swap seats?" (another player asks for this player's seat) and "Lobby Mods"
// (the host picks the match's mod features through the mod provider; a guest
// sees the host's plan and fetches the packages it lacks). Everything goes
// through the host's netplay table; each slot may be null and its step is
// then skipped. Records and texts the table fills are sealed before use.
#include "launcher/launcher_lobby_dialogs.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_mod_listing.h"
#include "launcher/launcher_model_devices.h"
#include "launcher/launcher_mods_page.h"
#include "launcher/launcher_netplay.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_ui_state.h"

namespace TrelvanV4 {

// While this is 0, the next draw of the match settings for a host loads them from the table and
// sets it to 1. From then on the model's values stand. Nothing in these dialogs puts it back to 0,
// so closing and reopening the settings does not reload them. A guest's draw ignores it.
u8 g_lobby_host_settings_loaded = 0;

namespace {

constexpr const char* kSettingsTitle = "Lobby Settings";
constexpr const char* kSwapTitle = "Swap seats?";
constexpr const char* kModsTitle = "Lobby Mods";
constexpr const char* kDefaultRoomPort = "7777";

constexpr float kSettingsWidth = 520.0f;
constexpr float kTooltipWrap = 360.0f;
constexpr float kPortFieldWidth = 96.0f;
constexpr float kFieldGap = 8.0f;
constexpr float kFrameInputWidth = 120.0f;
constexpr float kCloseWidth = 120.0f;
constexpr float kSwapWidth = 120.0f;
constexpr float kKeepSeatWidth = 140.0f;
// How long one refusal lasts: requests that arrive within this time are declined without showing
// the dialog.
constexpr double kDeclineSeconds = 30.0;
constexpr float kModsWrap = 520.0f;
constexpr float kModListHeight = 300.0f;
constexpr float kOptionIndent = 24.0f;
constexpr float kHostNoteIndent = 24.0f;
constexpr float kHostNoteWrap = 460.0f;
constexpr float kRowProgressWidth = 100.0f;
constexpr float kDownloadAllWidth = 200.0f;
constexpr float kAllProgressWidth = 320.0f;
constexpr float kCancelWidth = 100.0f;

// These limits apply when the settings are loaded from the table as well as when they are edited,
// so neither path can bring in a frame count outside them.
constexpr int kInputDelayMin = 2, kInputDelayMax = 20;
constexpr int kPredictionMin = 2, kPredictionMax = 16;
// Rows of the host's plan the list asks the table for: the count is the
// table's, so it is bounded before the getter walk.
constexpr int kLobbyPlanRowsMax = 256;
// Text buffers of the table's fill-in slots.
constexpr int kPublicAddressBytes = 64;
constexpr int kServerTextBytes = 128;
constexpr int kRelayInfoBytes = 200;
constexpr int kFailureTextBytes = 256;
constexpr int kSwapNameBytes = 64;
constexpr size_t kPlanTooltipBytes = 224;

// A table without the slot counts as a guest: the match settings are then read-only and the mods
// dialog shows the plan instead of the picker.
bool is_host(const RiravuLauncherCNetplayCallbacks* cb) { return cb->is_host && cb->is_host(cb->user) != 0; }

// A tooltip of these dialogs: shown over disabled controls too, wrapped.
void tip(const char* text) {
  // The test looks at the last item submitted, so a call has to follow its control directly,
  // before anything else is drawn.
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(kTooltipWrap);
  emoji_text_unformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

void muted(const LauncherTheme* th, const char* text) { emoji_text_coloured(mod_col(th->text_dim), text); }

// A square "?" button carrying a tooltip.
void help_button(const char* id, const char* text) {
  const float h = ImGui::GetFrameHeight();
  ImGui::Button(id, ImVec2(h, h));
  tip(text);
}

// Begins a dialog that is open while its model flag is set: opened the frame
// the flag asks for it, closed (and the flag cleared) by its close box, and
// closed when something else cleared the flag. True while it is drawn.
bool begin_flag_dialog(const char* title, u8* flag, ImGuiWindowFlags flags) {
  // The title doubles as the popup's ID, so the test, the opening and BeginPopupModal must all use
  // the same text at the same ID level. The flag can be set from anywhere, because the popup
  // itself is opened here.
  if (*flag && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  bool open = true;
  if (!ImGui::BeginPopupModal(title, &open, flags)) {
    // The close box makes BeginPopupModal return false with `open` cleared. The flag has to
    // follow, or the next frame would open the popup again. No EndPopup is due on this path.
    if (!open) *flag = 0;
    return false;
  }
  // B and Escape are its close box.
  if (launcher_dialog_back_pressed()) *flag = 0;
  // From here the popup has begun. True leaves EndPopup to the caller; the path below closes and
  // ends it here, so a caller that gets false must not end it again.
  if (*flag) return true;
  ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  return false;
}

// Both steps are needed: with the flag still set, begin_flag_dialog would reopen the popup on the
// next frame. The caller is still inside the popup and must go on to EndPopup.
void close_flag_dialog(u8* flag) {
  *flag = 0;
  ImGui::CloseCurrentPopup();
}

// --- Lobby Settings ------------------------------------------------------------

void room_lan(LauncherModel* m, const LauncherTheme* th, const RiravuLauncherCNetplayCallbacks* cb) {
  char address[64], port[16];
  np_split_room_address(m->lobby_room_address, address, sizeof address, port, sizeof port);
  // The dialog is redrawn every frame, so the lookup is made once and its outcome kept in the
  // model. The mark is set whatever the outcome, so a failed lookup shows "Unavailable" and is not
  // repeated while the mark stays set.
  if (!m->lobby_public_looked_up) {
    m->lobby_public_looked_up = 1;
    char found[kPublicAddressBytes] = {};
    const bool ok = cb->public_address && cb->public_address(cb->user, found, sizeof found) != 0;
    found[sizeof found - 1] = '\0';
    copy_str(m->lobby_public_address, sizeof m->lobby_public_address, ok && found[0] ? found : "Unavailable");
  }
  // The left edge and the width are taken before anything is placed, so that the port's label and
  // field start at the same x. With a width of 500 the address field gets 500 - 96 - 8 = 396, and
  // the port starts at 404, 8 past its end.
  const float x0 = ImGui::GetCursorPosX();
  const float w = ImGui::GetContentRegionAvail().x;
  muted(th, "LAN IP Address");
  ImGui::SameLine(x0 + w - kPortFieldWidth);
  muted(th, "Port");
  ImGui::SetNextItemWidth(w - kPortFieldWidth - kFieldGap);
  np_copyable_readonly_input("##lan_address", address, sizeof address, th);
  ImGui::SameLine(x0 + w - kPortFieldWidth);
  ImGui::SetNextItemWidth(kPortFieldWidth);
  np_copyable_readonly_input("##lan_port", port, sizeof port, th);
  ImGui::Spacing();
  muted(th, "Public IP Address");
  const float h = ImGui::GetFrameHeight();
  ImGui::SetNextItemWidth(w - h - kFieldGap);
  np_copyable_readonly_input("##public_address", m->lobby_public_address, sizeof m->lobby_public_address, th);
  ImGui::SameLine(0.0f, kFieldGap);
  help_button("?##public_address_help",
              "Direct IP over the internet needs UDP port forwarding on your router.\n\n"
              "1. On your router, forward the Port shown above (UDP) from the Public IP Address to this PC's LAN "
              "IP Address.\n"
              "2. Remote friends Join Direct with your Public IP and that Port.\n"
              "3. Players on your local network can keep using the LAN IP Address.\n\n"
              "Router menus differ (Port Forwarding, Virtual Server, or NAT). Leave the lobby open while they "
              "connect.");
}

// Shows the first text that is not empty: the table's server address, the model's lobby URL, then
// a plain placeholder. The relay part appears only when the table reports a relay and gives a text
// for it.
void room_online(LauncherModel* m, const LauncherTheme* th, const RiravuLauncherCNetplayCallbacks* cb) {
  muted(th, "Lobby Server");
  char server[kServerTextBytes];
  const char* from_table = cb->lobby_server_address ? cb->lobby_server_address(cb->user) : nullptr;
  // The table's text is cut to the field: it need not end where we expect.
  copy_str(server, sizeof server, from_table);
  if (!server[0]) copy_str(server, sizeof server, m->lobby_url[0] ? m->lobby_url : "lobby server");
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
  np_copyable_readonly_input("##lobby_server", server, sizeof server, th);
  char relay[kRelayInfoBytes] = {};
  if (cb->relay_info && cb->relay_info(cb->user, relay, sizeof relay) != 0) {
    relay[sizeof relay - 1] = '\0';
    if (relay[0]) {
      ImGui::Spacing();
      muted(th, "Match Relay");
      emoji_text_wrapped(relay);
    }
  }
}

// The match settings as the table holds them.
void load_match_settings(LauncherModel* m, const RiravuLauncherCNetplayCallbacks* cb) {
  void* u = cb->user;
  // A value outside the limits is pulled to the nearest one: a reported delay of 0 becomes 2, and
  // 25 becomes 20. Without the slot the model keeps the number it has, unlike the switches below,
  // which turn off when their slot is missing.
  if (cb->input_delay) m->lobby_input_delay = std::clamp(cb->input_delay(u), kInputDelayMin, kInputDelayMax);
  if (cb->input_prediction)
    m->lobby_input_prediction = std::clamp(cb->input_prediction(u), kPredictionMin, kPredictionMax);
  m->lobby_rollback = cb->rollback_on && cb->rollback_on(u) != 0;
  // In a LAN room both manual switches are turned off without asking the table, so the load leaves
  // both frame fields disabled.
  if (m->lobby_lan_room) {
    m->lobby_manual_delay = 0;
    m->lobby_manual_prediction = 0;
  } else {
    m->lobby_manual_delay = cb->manual_delay_on && cb->manual_delay_on(u) != 0;
    m->lobby_manual_prediction = cb->manual_prediction_on && cb->manual_prediction_on(u) != 0;
  }
}

// Draws nothing unless the table can count, name and report its transports. The current choice is
// asked from the table on every draw and the model keeps no copy, so a selection shows once the
// table reports it.
void transport_combo(const RiravuLauncherCNetplayCallbacks* cb) {
  if (!cb->transport_count || !cb->transport_get || !cb->transport_current) return;
  const int n = cb->transport_count(cb->user);
  if (n < 1) return;
  const int current = cb->transport_current(cb->user);
  // Stays as the preview when no named transport carries the current id. The comparison uses the
  // id the table hands out, which need not equal the row's index.
  const char* preview = "Unsupported connection type";
  for (int i = 0; i < n; ++i) {
    int id = 0;
    const char* name = cb->transport_get(cb->user, i, &id);
    if (name && id == current) {
      preview = name;
      break;
    }
  }
  // The table's text stays valid only until its next call: the preview is kept.
  char shown[128];
  copy_str(shown, sizeof shown, preview);
  if (!ImGui::BeginCombo("Connection type", emoji_display_string(shown).c_str())) return;
  for (int i = 0; i < n; ++i) {
    int id = 0;
    const char* name = cb->transport_get(cb->user, i, &id);
    if (!name) continue;
    // All rows share the label "##transport", so the index is what keeps their widget IDs apart.
    ImGui::PushID(i);
    if (emoji_selectable("##transport", name, id == current) && cb->set_transport) cb->set_transport(cb->user, id);
    ImGui::PopID();
  }
  ImGui::EndCombo();
}

// "<label> (frames)", then the manual checkbox, the frame count and the help.
// The count is clamped to [lo, hi], kept in the model and sent on every
// change and once more when editing ends.
void frames_row(const LauncherTheme* th, const char* label, const char* check_id, u8* manual, const char* check_tip,
                const char* input_id, s32* value, int lo, int hi, void (*send)(void*, int), void* user,
                const char* help_id, const char* help) {
  ImGui::TextUnformatted(label);
  ImGui::SameLine(0.0f, 0.0f);
  muted(th, " (frames)");
  bool on = *manual != 0;
  if (ImGui::Checkbox(check_id, &on)) *manual = on ? 1 : 0;
  tip(check_tip);
  ImGui::SameLine();
  // The flag is read after the checkbox has written it, so ticking the box enables the field in
  // the same frame.
  ImGui::BeginDisabled(!*manual);
  // Works on a clamped copy, so typing passes through the limits too. Replacing 8 with 12 by
  // keyboard first gives 1, which clamps to 2: 2 is stored and sent, and then 12 once the second
  // digit is there.
  int v = std::clamp(int(*value), lo, hi);
  ImGui::SetNextItemWidth(kFrameInputWidth);
  // While the field is active ImGui hands the typed text back every frame:
  // only a new clamped value is a change worth sending.
  if (ImGui::InputInt(input_id, &v, 1) && std::clamp(v, lo, hi) != *value) {
    *value = std::clamp(v, lo, hi);
    if (send) send(user, *value);
  }
  if (ImGui::IsItemDeactivatedAfterEdit() && send) send(user, *value);
  ImGui::EndDisabled();
  ImGui::SameLine();
  help_button(help_id, help);
}

// Host and guest see the same controls. For a guest they are all disabled and mirror the table;
// for the host each change goes to the model and through the table's setters where they exist.
void match_settings(LauncherModel* m, const LauncherTheme* th, const RiravuLauncherCNetplayCallbacks* cb,
                    bool host) {
  ImGui::TextColored(mod_col(th->highlight), "MATCH SETTINGS");
  if (!host) {
    ImGui::SameLine();
    muted(th, " (set by the host)");
  }
  // A guest reloads on every draw and so follows what the table reports. The host loads only once:
  // frames_row keeps the manual ticks in the model alone, and a reload on each draw could undo a
  // tick just made.
  if (!host || !g_lobby_host_settings_loaded) {
    load_match_settings(m, cb);
    if (host) g_lobby_host_settings_loaded = 1;
  }
  ImGui::BeginDisabled(!host);
  transport_combo(cb);
  frames_row(th, "Manual Input Delay", "##manual_input_delay", &m->lobby_manual_delay,
             "Off (default): at match start the host sets input delay from the highest peer latency in the "
             "lobby.\n\nOn: use the frame value to the right for every player.",
             "##lobby_input_delay", &m->lobby_input_delay, kInputDelayMin, kInputDelayMax, cb->set_input_delay,
             cb->user, "?##input_delay_help",
             "Committed input delay D (send lead / buffer).\n\n"
             "With rollback (Disable Rollback off), auto D from max peer RTT (WAN-aware):\n"
             "  0–50 ms → 4, 50–80 → 5, 80–120 → 7,\n"
             "  120–160 → 8, 160–200 → 9, 200+ → 10.\n"
             "Forced TURN floors at 6 (lobby RTT underestimates the relay path).\n\n"
             "With delay-sync (Disable Rollback on), auto D covers one-way RTT at 60 Hz plus a 3-frame jitter "
             "pad:\n"
             "  D = ceil(RTT_ms / 33.3) + 3  (min 3, max 20)\n\n"
             "Too low stalls when packets arrive late. Too high adds input lag for everyone.");
  // Disabled scopes nest and an inner one can only add to the outer. The prediction row is
  // therefore usable only for a host, with rollback on, and its number field also needs the manual
  // tick set inside frames_row.
  ImGui::BeginDisabled(!m->lobby_rollback);
  frames_row(th, "Manual Input Prediction", "##manual_input_prediction", &m->lobby_manual_prediction,
             "Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: use the "
             "frame value to the right.\n\nLocked when Disable Rollback is on (delay-sync).",
             "##lobby_input_prediction", &m->lobby_input_prediction, kPredictionMin, kPredictionMax,
             cb->set_input_prediction, cb->user, "?##input_prediction_help",
             "How far ahead of the remote tip a peer may invent hold-last inputs before stalling "
             "(phase_lock).\n\n"
             "Tip: prediction should be 4 + delay.\n\n"
             "Auto (checkbox off): P = 4 + D (clamped 6..16).\n"
             "Manual: keep the same relationship unless you are deliberately tuning.\n\n"
             "Outside this window the fast peer freezes until the buffer refills; sustained freezes raise "
             "delay.");
  ImGui::EndDisabled();
  if (launcher_model_multitap_analog_available(m)) {
    // The table's answer wins over the model's flag wherever the slot exists. Without it the
    // model's flag is the only record of the tick.
    bool on = cb->multitap_analog ? cb->multitap_analog(cb->user) != 0 : m->lobby_multitap_analog != 0;
    if (ImGui::Checkbox("Multitap analog (hack)", &on)) {
      m->lobby_multitap_analog = on ? 1 : 0;
      if (cb->set_multitap_analog) cb->set_multitap_analog(cb->user, on ? 1 : 0);
    }
    tip("Host-enforced DualShock sticks on multitap tap seats for this match (match_caps.multitap_analog). "
        "Off = faithful digital taps. Peers apply the host setting at launch.");
  }
  ImGui::EndDisabled();
}

// --- Lobby Mods ----------------------------------------------------------------

void host_feature(LauncherModel* m, const LauncherTheme* th, const RiravuLauncherCNetplayCallbacks* cb,
                  const RiravuLauncherCModFeature& f) {
  const RiravuLauncherCModProvider* p = m->mod_provider;
  // Every row uses the same "##en" checkbox label. Package and feature id together make the widget
  // IDs unique, even when two packages use the same feature id. Both are popped at the end of the
  // row.
  ImGui::PushID(f.package_id);
  ImGui::PushID(f.id);
  bool enabled = f.enabled != 0;
  if (ImGui::Checkbox("##en", &enabled)) {
    // The plan is announced as changed only after the provider accepted the switch. On a refusal,
    // or without the slot, the local value returns to the fetched one, so the options below follow
    // the state that really holds.
    if (p->feature_enable && p->feature_enable(p->user, f.package_id, f.id, enabled ? 1 : 0)) {
      if (cb->plan_changed) cb->plan_changed(cb->user);
    } else {
      mod_note_error(m);
      enabled = f.enabled != 0;
    }
  }
  if (f.has_diagnostic) {
    ImGui::SameLine();
    ImGui::TextColored(mod_col(th->warn), "!");
    if (f.diagnostic[0]) tip(f.diagnostic);
  }
  ImGui::SameLine();
  emoji_text_unformatted(f.name);
  const char* package = f.package_name[0] ? f.package_name : f.package_id;
  if (package[0] || f.package_version[0]) {
    ImGui::SameLine();
    emoji_text_coloured(mod_col(th->text_dim), emoji_format("(%s %s)", package, f.package_version).c_str());
  }
  // Tests the local value and not the fetched record, so the options appear or vanish in the same
  // frame as the tick. An option the getter refuses is passed over without ending the list.
  if (enabled && f.option_count > 0 && p->feature_option_get) {
    ImGui::Indent(kOptionIndent);
    for (int k = 0; k < f.option_count; ++k) {
      RiravuLauncherCModOption option;
      std::memset(&option, 0, sizeof option);
      if (p->feature_option_get(p->user, f.package_id, f.id, k, &option)) draw_mod_feature_option(m, f, option);
    }
    ImGui::Unindent(kOptionIndent);
  }
  ImGui::Separator();
  ImGui::PopID();
  ImGui::PopID();
}

void host_mods(LauncherModel* m, const LauncherTheme* th, const RiravuLauncherCNetplayCallbacks* cb) {
  const RiravuLauncherCModProvider* p = m->mod_provider;
  int drawn = 0;
  ImGui::BeginChild("##lobby_mod_list", ImVec2(kModsWrap, kModListHeight), true);
  // The count is asked only when the getter exists too; if either is missing the list is empty and
  // the text for an empty list is shown.
  const int n = p->feature_count && p->feature_get ? p->feature_count(p->user) : 0;
  for (int j = 0; j < n; ++j) {
    RiravuLauncherCModFeature f;
    std::memset(&f, 0, sizeof f);
    // Only rows that pass both tests are counted in `drawn`. Five features of which none is listed
    // therefore still end in the empty list's text.
    if (!p->feature_get(p->user, j, &f) || !launcher_mod_feature_listed(p, &f)) continue;
    host_feature(m, th, cb, f);
    ++drawn;
  }
  if (!drawn)
    muted(th, launcher_mod_listed_feature_count(p) == 0 ? "No mod features installed."
                                                         : "No mods enabled — vanilla match.");
  ImGui::EndChild();
}

// The state text of a plan row: a failed download, the table's text, or
// what the entry's presence says.
const char* plan_state(const LobbyPlanEntry& e, int progress) {
  // Tested first, so that a failed download shows even when the entry brings a state text of its
  // own.
  if (progress == -2) return "download failed";
  if (e.state[0]) return e.state;
  return e.installed ? "" : "not installed";
}

// Only 0 to 99 is a running transfer. -1 (none), -2 (failed) and 100 (complete) all count as idle,
// which brings the download button back.
bool downloading(int progress) { return progress >= 0 && progress <= 99; }

// `j` is the entry's index in the host's plan, not its place on screen: guest_mods skips some
// entries, and the table's download slot is called with the plan's index.
void plan_row_get(LauncherModel* m, const RiravuLauncherCNetplayCallbacks* cb, const LobbyPlanEntry& e, int j,
                  bool can_download) {
  const float size = ImGui::GetTextLineHeight() + 4.0f;
  ImGui::BeginDisabled(!can_download);
  const bool pressed = ImGui::ArrowButtonEx("##get", ImGuiDir_Down, ImVec2(size, size));
  ImGui::EndDisabled();
  char text[kPlanTooltipBytes];
  if (!can_download)
    std::snprintf(text, sizeof text, "%s %s cannot be downloaded from the host in this build", e.name, e.version);
  else if (e.installed)
    std::snprintf(text, sizeof text,
                  "Get %s %s from the host again (replaces your copy — use this if the mod is not working)", e.name,
                  e.version);
  else
    std::snprintf(text, sizeof text, "Download %s %s from the host", e.name, e.version);
  // Must come before any other item, as it belongs to the arrow. It also explains a disabled
  // arrow, because the tooltip is shown over disabled controls.
  tip(text);
  if (!pressed) return;
  // 0 means started and clears the old message; -2 means another transfer is busy. Any other
  // result, including the -1 used when the slot is missing, is reported as a failed start.
  const int r = cb->download_one ? cb->download_one(cb->user, j) : -1;
  if (r == 0)
    m->mod_status[0] = '\0';
  else if (r == -2)
    std::snprintf(m->mod_status, sizeof m->mod_status, "Already downloading — let it finish, then get %s.", e.name);
  else
    std::snprintf(m->mod_status, sizeof m->mod_status, "Could not start the download for %s.", e.name);
}

// Draws one plan entry: its mark, name, version and state, then at the right edge either the
// download arrow or the progress bar, and below them the host's note.
void plan_row(LauncherModel* m, const LauncherTheme* th, const RiravuLauncherCNetplayCallbacks* cb,
              const LobbyPlanEntry& e, int j, bool can_download, float right) {
  ImGui::PushID(j);
  const int progress = cb->download_progress ? cb->download_progress(cb->user, j) : -1;
  if (e.installed)
    ImGui::TextColored(mod_col(th->ok), "OK");
  else
    ImGui::TextColored(mod_col(th->warn), "--");
  ImGui::SameLine();
  emoji_text_unformatted(e.name);
  ImGui::SameLine();
  const char* state = plan_state(e, progress);
  emoji_text_coloured(mod_col(th->text_dim), emoji_format("%s%s%s%s", e.version, state[0] ? "  — " : "", state,
                                                          e.built_in ? "  [built-in]" : "")
                                                 .c_str());
  if (!downloading(progress)) {
    // `right` is the list's right edge, and each control starts its own width before it, so arrows
    // and bars end on one line however long the text is. With an edge at 500 the 100 wide bar
    // starts at 400.
    ImGui::SameLine(right - (ImGui::GetTextLineHeight() + 4.0f));
    plan_row_get(m, cb, e, j, can_download);
  } else {
    ImGui::SameLine(right - kRowProgressWidth);
    ImGui::ProgressBar(float(progress) / 100.0f, ImVec2(kRowProgressWidth, 0.0f));
    char text[32];
    std::snprintf(text, sizeof text, "Downloading… %d%%", progress);
    tip(text);
  }
  if (e.host_note[0]) {
    ImGui::Indent(kHostNoteIndent);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kHostNoteWrap);
    // Each line of the note gets its own "host runs:" prefix, so "a\nb" gives two texts. The
    // length limits the print, and the note itself is not changed. A newline at the very end adds
    // no empty row, because the loop stops at the terminator.
    for (const char* line = e.host_note; *line;) {
      const char* end = std::strchr(line, '\n');
      const int len = int(end ? end - line : std::strlen(line));
      emoji_text_coloured(mod_col(th->text_dim), emoji_format("host runs: %.*s", len, line).c_str());
      if (!end) break;
      line = end + 1;
    }
    ImGui::PopTextWrapPos();
    ImGui::Unindent(kHostNoteIndent);
  }
  ImGui::PopID();
}

// Goes from the best case to the worst and stops at the first that settles it: no mods in the
// plan, none missing, mods missing that this build cannot fetch, and last the download controls.
void plan_totals(LauncherModel* m, const LauncherTheme* th, const RiravuLauncherCNetplayCallbacks* cb, int n,
                 int missing_seen, bool other_image, bool can_download) {
  void* u = cb->user;
  if (n == 0) {
    muted(th, "The host has not enabled any mods — vanilla match.");
    return;
  }
  // The table's own count is preferred. The fallback is the number of missing entries seen while
  // drawing, which covers only the rows that were read.
  const int missing = cb->plan_missing_count ? cb->plan_missing_count(u) : missing_seen;
  if (missing <= 0) {
    ImGui::TextColored(mod_col(th->ok), "You have every mod this lobby needs.");
    return;
  }
  ImGui::TextColored(mod_col(th->warn), "%d mod(s) unavailable. The match cannot start until they are.", missing);
  if (other_image)
    ImGui::TextColored(mod_col(th->warn),
                       "One or more mods target a different dump of this game than yours. Downloading will not "
                       "help — the host and you need the same disc image.");
  if (!can_download) {
    ImGui::TextUnformatted(
        "This build cannot download mods from the host yet. Install them yourself to play. You can stay in the "
        "lobby — the match simply will not start until every player has them.");
    return;
  }
  ImGui::TextColored(mod_col(th->text_dim),
                     "Download All fetches the %d missing mod(s) one after another; the arrow beside a row fetches "
                     "just that one. Downloading runs the host's code on your machine — only accept mods from a "
                     "host you trust.",
                     missing);
  const int all = cb->download_progress_all ? cb->download_progress_all(u) : -1;
  // While the whole set downloads, the bar and Cancel take the button's place, so a second start
  // cannot be clicked. At 100 or below 0 the button returns, provided that mods are still missing.
  if (!downloading(all)) {
    if (ImGui::Button(missing == 1 ? "Download" : "Download All", ImVec2(kDownloadAllWidth, 0.0f))) {
      if (cb->download_all && cb->download_all(u) == 0)
        m->mod_status[0] = '\0';
      else
        copy_str(m->mod_status, sizeof m->mod_status,
                 "The download did not start. Leave and re-join to be offered these mods, or install them "
                 "yourself.");
    }
  } else {
    ImGui::ProgressBar(float(all) / 100.0f, ImVec2(kAllProgressWidth, 0.0f));
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(kCancelWidth, 0.0f)) && cb->download_cancel) cb->download_cancel(u);
  }
}

// Walks the host's plan once, drawing the rows and noting on the way how many mods are missing and
// whether another disc image is the cause. plan_totals turns these into the summary under the
// list.
void guest_mods(LauncherModel* m, const LauncherTheme* th, const RiravuLauncherCNetplayCallbacks* cb) {
  void* u = cb->user;
  const int n = cb->plan_count ? std::clamp(cb->plan_count(u), 0, kLobbyPlanRowsMax) : 0;
  // A missing slot counts as supported; only a table that answers 0 turns the downloads off.
  const bool can_download = !cb->downloads_supported || cb->downloads_supported(u) != 0;
  int missing_seen = 0;
  bool other_image = false;
  ImGui::BeginChild("##lobby_plan_list", ImVec2(kModsWrap, kModListHeight), true);
  // Measured inside the child window and before the first row, while the cursor is still at the
  // left edge and the available width is that of the whole list.
  const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  for (int j = 0; j < n && cb->plan_get; ++j) {
    LobbyPlanEntry e;
    std::memset(&e, 0, sizeof e);
    if (!cb->plan_get(u, j, &e)) continue;
    np_seal(&e);
    // An installed entry whose package is not listed is left out, as it asks nothing of the
    // player. A missing one is shown in any case, since it keeps the match from starting.
    if (e.installed && !launcher_mod_package_listed(m->mod_provider, e.id)) continue;
    if (!e.installed) {
      ++missing_seen;
      // The table has no separate code for this case: the word "image" in the entry's state text
      // is the only sign, so the wording of that text matters here.
      if (std::strstr(e.state, "image")) other_image = true;
    }
    plan_row(m, th, cb, e, j, can_download, right);
  }
  ImGui::EndChild();
  plan_totals(m, th, cb, n, missing_seen, other_image, can_download);
  char failure[kFailureTextBytes] = {};
  if (cb->download_failure_text && cb->download_failure_text(u, failure, sizeof failure) != 0) {
    failure[sizeof failure - 1] = '\0';
    if (failure[0]) emoji_text_coloured(mod_col(th->warn), emoji_format("Transfer failed: %s", failure).c_str());
  }
}

}  // namespace

// Splits at the last colon. "host:7000" gives "host" and "7000"; "host" and "host:" both get the
// default port 7777; ":7000" gives an empty address. A null room counts as an empty text.
void np_split_room_address(const char* room, char* address, size_t address_size, char* port, size_t port_size) {
  const char* text = room ? room : "";
  const char* colon = std::strrchr(text, ':');
  if (!colon) {
    copy_str(address, address_size, text);
    copy_str(port, port_size, kDefaultRoomPort);
    return;
  }
  const size_t head = size_t(colon - text);
  if (address && address_size > 0) {
    // An address too long for its buffer is cut to leave room for the terminator. The port is
    // copied from the room text itself, so the cut does not affect it.
    const size_t n = std::min(head, address_size - 1);
    std::memcpy(address, text, n);
    address[n] = '\0';
  }
  copy_str(port, port_size, colon[1] ? colon + 1 : kDefaultRoomPort);
}

// Draws the dialog while its flag in the model is set. The role is asked anew on each frame, so
// the controls lock or unlock if it changes while the dialog is open.
void draw_lobby_settings_dialog(LauncherModel* m, const LauncherTheme* th, const RiravuLauncherCNetplayCallbacks* cb) {
  if (!m || !th || !cb) return;
  // A height of 0 fits the height to the content every frame; the width stays.
  ImGui::SetNextWindowSize(ImVec2(kSettingsWidth, 0.0f), ImGuiCond_Always);
  if (!begin_flag_dialog(kSettingsTitle, &m->lobby_settings_open, ImGuiWindowFlags_NoResize)) return;
  const bool host = is_host(cb);
  ImGui::TextColored(mod_col(th->highlight), "ROOM");
  if (m->lobby_lan_room)
    room_lan(m, th, cb);
  else
    room_online(m, th, cb);
  ImGui::Spacing();
  match_settings(m, th, cb, host);
  ImGui::Spacing();
  if (ImGui::Button("Close", ImVec2(kCloseWidth, 0.0f))) close_flag_dialog(&m->lobby_settings_open);
  ImGui::EndPopup();
}

// Unlike the other two dialogs this one has no flag in the model: the table's pending request
// opens it and its absence closes it. It must therefore be called every frame, also while nothing
// is shown.
void draw_lobby_swap_dialog(LauncherModel* m, const LauncherTheme* th, const RiravuLauncherCNetplayCallbacks* cb) {
  if (!m || !th || !cb || !cb->swap_request_get) return;
  char name[kSwapNameBytes] = {};
  int slot = -1;
  bool pending = cb->swap_request_get(cb->user, name, sizeof name, &slot) != 0;
  name[sizeof name - 1] = '\0';
  // The quiet time after a refusal. Declined at second 100, a request at 120 is refused at once
  // and never opens the dialog, while one at 131 is shown. Clearing `pending` also keeps the popup
  // from being opened below.
  if (pending && ImGui::GetTime() < g_lobby_decline_until) {
    if (cb->swap_answer) cb->swap_answer(cb->user, 0);
    pending = false;
  }
  if (pending && !ImGui::IsPopupOpen(kSwapTitle)) ImGui::OpenPopup(kSwapTitle);
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  // The null pointer leaves out the close box, so the player closes the dialog by answering it.
  if (!ImGui::BeginPopupModal(kSwapTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  if (!pending) {
    // The request went away (withdrawn, or the player left): nothing to answer.
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  emoji_text_unformatted(emoji_format("%s wants to swap seats with you.", name[0] ? name : "Another player").c_str());
  // A slot still at -1 means the table did not say where the other player sits, and the line about
  // the seats is left out.
  if (slot >= 0) {
    LobbySnapshot snap;
    np_lobby_snapshot(m, cb, &snap);
    // Slots from spectator_base up are watchers, numbered from 1. With a base of 8, slot 9 reads
    // S2 and slot 1 reads P2. Without spectators every slot is read as a player's.
    if (snap.spectator_count > 0 && slot >= snap.spectator_base)
      ImGui::TextColored(mod_col(th->text_dim),
                         "They are watching from S%d; you would move there and they would take your seat.",
                         slot - snap.spectator_base + 1);
    else
      // The slot is the table's: counted in 64 bits so the last int still reads.
      ImGui::TextColored(mod_col(th->text_dim), "They are in P%lld; you would move there.", (long long)slot + 1);
  }
  ImGui::Spacing();
  if (ImGui::Button("Swap", ImVec2(kSwapWidth, 0.0f))) {
    if (cb->swap_answer) cb->swap_answer(cb->user, 1);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  // B and Escape keep the seat, as declining does.
  if (ImGui::Button("Keep my seat", ImVec2(kKeepSeatWidth, 0.0f)) || launcher_dialog_back_pressed()) {
    if (cb->swap_answer) cb->swap_answer(cb->user, 0);
    // Starts the quiet time. Without it a request the table still reports, or one repeated at
    // once, would open the dialog again on the next frame.
    g_lobby_decline_until = ImGui::GetTime() + kDeclineSeconds;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// The provider is required for guests too: guest_mods uses it to decide which installed packages
// are listed, and host_mods reads its slots without testing the pointer.
void draw_lobby_mods_dialog(LauncherModel* m, const LauncherTheme* th, const RiravuLauncherCNetplayCallbacks* cb) {
  if (!m || !th || !cb || !m->mod_provider) return;
  if (!begin_flag_dialog(kModsTitle, &m->lobby_mods_open, ImGuiWindowFlags_AlwaysAutoResize)) return;
  const bool host = is_host(cb);
  ImGui::PushTextWrapPos(kModsWrap);
  muted(th, host ? "Everyone in this lobby runs the mods you pick here."
                 : "The host picks this lobby's mods. You will run this set when the match starts.");
  if (host)
    host_mods(m, th, cb);
  else
    guest_mods(m, th, cb);
  // The status belongs to the model and not to one frame, so a message about a failed download
  // stays here until a later start clears it or another text replaces it.
  if (m->mod_status[0]) emoji_text_coloured(mod_col(th->warn), m->mod_status);
  ImGui::PopTextWrapPos();
  if (ImGui::Button("Close", ImVec2(kCloseWidth, 0.0f))) close_flag_dialog(&m->lobby_mods_open);
  ImGui::EndPopup();
}

}  // namespace TrelvanV4
