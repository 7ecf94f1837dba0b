// The netplay front's dialogs about other players: the automatch queue
// chooser, the "Match found" offer, the ignored and blocked list and the
// message report. Drawn in that order after the joining dialogs, and only
// with a table from `np_table`.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_moderation.h"
#include "launcher/launcher_netplay_front.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

namespace {

// Serves both as the width np_dialog_begin is asked for and as the wrap width in the automatch
// chooser, which asks for width 0 and so takes its size from its contents.
constexpr float kDialogWide = 520.0f;
constexpr float kButtonW = 120.0f;
constexpr float kQueueButtonW = 280.0f, kQueueButtonH = 34.0f;
constexpr float kAnswerW = 140.0f, kAnswerH = 34.0f;
// The comparison is strict, so 6 seconds left still shows in the normal colour and 5 is the first
// to show in the warning colour.
constexpr int kAnswerWarnSeconds = 6;
constexpr float kModColumnW = 90.0f, kRemoveW = 84.0f;
constexpr float kReasonComboW = 260.0f, kNoteW = 460.0f;
constexpr int kQueuesMax = 64;  // queues listed at most

// `code` goes to the table with a report and `label` is shown in the combo. `m->report_reason` is
// an index into the list below, so the two texts of a row belong together.
struct ReportReason {
  const char* code;
  const char* label;
};
constexpr ReportReason kReasons[] = {
    {"harassment", "Harassment"}, {"hate_speech", "Hate speech"},       {"threats", "Threats"},
    {"sexual_content", "Sexual content"}, {"spam", "Spam"}, {"cheating_claim", "Cheating claim"},
    {"other", "Something else"},
};
// Taken from the array itself, so the range check and the combo loop follow when a reason is
// added; with the seven rows above it is 7.
constexpr int kReasonCount = int(sizeof kReasons / sizeof kReasons[0]);

// Draws the inside of the "Match found" popup for one frame. The opponent's details come from
// match_info and may be absent, in which case a plain line stands in and the buttons still work.
// It never closes the popup: an answer goes to the table, and the popup goes away once
// draw_np_match_found_dialog sees a state that is no longer pending.
void match_offer_body(const LauncherTheme* th, const RiravuLauncherCNetplayCallbacks* cb, int state) {
  NetplayMatchInfo info{};
  const bool known = cb->match_info && cb->match_info(cb->user, &info) != 0;
  // Sealed before the first read, since the texts come from outside and the code below treats them
  // as NUL-terminated.
  if (known) np_seal(&info);
  char shown[256];
  if (known) {
    if (info.country[0]) {
      np_draw_country_flag(th, info.country);
      ImGui::SameLine();
    }
    emoji_display(info.opponent[0] ? info.opponent : "Opponent", shown, sizeof shown);
    ImGui::TextUnformatted(shown);
    if (info.handle[0]) {
      // Room for the "@" and a full handle: 63 characters, the sign and the NUL make 65 bytes in a
      // buffer of 66.
      char handle[sizeof info.handle + 2];
      std::snprintf(handle, sizeof handle, "@%s", info.handle);
      ImGui::SameLine();
      np_text(th->text_dim, handle);
    }
    ImGui::Spacing();
    char line[128];
    if (info.queue[0]) {
      std::snprintf(line, sizeof line, "Queue: %s", info.queue);
      np_text(th->text_dim, line);
    }
    // Zero counts as a measured latency and is shown as "~0 ms"; a negative value means unknown.
    if (info.latency_ms >= 0)
      std::snprintf(line, sizeof line, "Estimated latency: ~%d ms", info.latency_ms);
    else
      copy_str(line, sizeof line, "Estimated latency: unknown");
    ImGui::TextUnformatted(line);
  } else {
    ImGui::TextUnformatted("An opponent is ready.");
    ImGui::Spacing();
  }
  // While the other side has yet to accept, the early return leaves out the countdown and both
  // buttons, so no second answer can be given.
  if (state == NETPLAY_AUTOMATCH_AWAITING) {
    // np_text draws the name in display form itself.
    np_text(th->highlight,
            emoji_format("Waiting for %s to accept...", known && info.opponent[0] ? info.opponent : "the other player")
                .c_str());
    ImGui::Spacing();
    np_text(th->text_dim, "If they decline you go back to the front of the queue, not the back.");
    return;
  }
  // The seconds come from the match record, so without one there is no countdown, but Accept and
  // Decline below are still drawn.
  if (known) {
    char line[48];
    std::snprintf(line, sizeof line, "Auto-declines in %ds", info.seconds_left);
    np_text(info.seconds_left < kAnswerWarnSeconds ? th->warn : th->text, line);
  }
  ImGui::Spacing();
  // A table without answer_match leaves the button drawn but without effect. The argument is 1 for
  // accept and 0 for decline.
  if (ImGui::Button("Accept", ImVec2(kAnswerW, kAnswerH)) && cb->answer_match) cb->answer_match(cb->user, 1);
  ImGui::SameLine();
  if (ImGui::Button("Decline", ImVec2(kAnswerW, kAnswerH)) && cb->answer_match) cb->answer_match(cb->user, 0);
  np_text(th->text_dim, "Declining or letting this lapse puts you on a short queue cooldown.");
}

}  // namespace

// Lists the table's queues as buttons and joins the one pressed by its id. The list is fetched
// anew each frame and nothing is kept between frames.
void draw_np_automatch_dialog(LauncherModel* m, const LauncherTheme* th, const RiravuLauncherCNetplayCallbacks* cb) {
  if (!np_dialog_begin("Automatch", &m->automatch_chooser_open, 0)) return;
  np_wrapped(th->text,
             "Pick a queue. The server owns these settings for the whole match -- both players agreed to them by "
             "queueing here, so neither side can change them once a pair is found.",
             kDialogWide);
  // Both callbacks are needed to list anything. The clamp turns a negative count into 0 and a
  // count of 100 into 64.
  const int count =
      cb->automatch_mode_count && cb->queue_get ? std::clamp(cb->automatch_mode_count(cb->user), 0, kQueuesMax) : 0;
  // Counts the records really fetched, so a table that reports three queues but delivers none
  // still gets the "no automatch queues" line.
  int listed = 0;
  for (int i = 0; i < count; ++i) {
    NetplayQueue q{};
    if (!cb->queue_get(cb->user, i, &q)) continue;
    np_seal(&q);
    ++listed;
    // The buttons share the ID "##queue", so the queue's index has to tell them apart for ImGui.
    ImGui::PushID(i);
    if (np_text_button("##queue", q.name[0] ? q.name : q.id, ImVec2(kQueueButtonW, kQueueButtonH))) {
      np_automatch_join(m, cb, q.id);
      np_dialog_close(&m->automatch_chooser_open);
    }
    if (q.description[0]) np_wrapped(th->text_dim, q.description, kDialogWide);
    if (q.release[0]) {
      // "Release " takes 8 bytes, the text at most 63 and the NUL one: 72 of the 80 bytes.
      char line[sizeof q.release + 16];
      std::snprintf(line, sizeof line, "Release %s", q.release);
      np_text(th->text_dim, line);
    }
    ImGui::PopID();
  }
  if (!listed) np_text(th->warn, "This server has no automatch queues.");
  if (ImGui::Button("Cancel", ImVec2(kButtonW, 0))) np_dialog_close(&m->automatch_chooser_open);
  ImGui::EndPopup();
}

// Follows the automatch state instead of an open flag, so it has to run in frames without an offer
// too: that is when it re-arms the popup for the next offer and closes one still showing.
void draw_np_match_found_dialog(const LauncherTheme* th, const RiravuLauncherCNetplayCallbacks* cb) {
  constexpr const char* kTitle = "Match found";
  const int state = launcher_netplay_automatch_state(cb);
  const bool offer = launcher_netplay_match_pending(state);
  // OpenPopup is called on the first frame of an offer and not again while it lasts. Going from
  // one pending state to another, as after Accept, keeps the same popup.
  if (offer && !g_netplay_front.match_popup_shown) {
    g_netplay_front.match_popup_shown = 1;
    ImGui::OpenPopup(kTitle);
  } else if (!offer) {
    g_netplay_front.match_popup_shown = 0;
  }
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal(kTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings))
    return;
  // CloseCurrentPopup acts on the popup being built, so an offer that has ended is closed from in
  // here, between Begin and End.
  if (offer)
    match_offer_body(th, cb, state);
  else
    ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// Shows the moderation list as a table with one Remove button per row. At most one entry is
// removed per frame.
void draw_np_moderation_dialog(LauncherModel* m, const LauncherTheme* th) {
  if (!np_dialog_begin("Ignored & Blocked", &m->moderation_window_open, kDialogWide)) return;
  const int count = riravu_moderation_count();
  if (count <= 0) {
    ImGui::TextUnformatted("Nobody is ignored or blocked.");
    np_text(th->text_dim, "Right-click a player's name to add one.");
  } else {
    np_text(th->text_dim, "Names are only labels -- the list follows the account, so renaming does not escape it.");
    ImGui::Spacing();
    if (ImGui::BeginTable("##mod_list", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
      ImGui::TableSetupColumn("Player", ImGuiTableColumnFlags_WidthStretch);
      ImGui::TableSetupColumn("State", ImGuiTableColumnFlags_WidthFixed, kModColumnW);
      ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, kModColumnW);
      for (int i = 0; i < count; ++i) {
        char id[RIRAVU_MODERATION_ID_BYTES], name[RIRAVU_MODERATION_NAME_BYTES];
        int level = 0;
        // An entry that cannot be read is skipped; the others keep their own index as row ID.
        if (!riravu_moderation_get(i, id, int(sizeof id), name, int(sizeof name), &level)) continue;
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        char shown[256];
        emoji_display(name[0] ? name : "(unknown)", shown, sizeof shown);
        ImGui::TextUnformatted(shown);
        ImGui::TableNextColumn();
        if (level == RIRAVU_MODERATION_BLOCKED)
          np_text(th->warn, "Blocked");
        else
          np_text(th->text_dim, "Ignored");
        ImGui::TableNextColumn();
        ImGui::PushID(i);
        const bool remove = ImGui::Button("Remove", ImVec2(kRemoveW, 0));
        ImGui::PopID();
        // Tested after PopID, so leaving the loop keeps the ID stack balanced and still reaches
        // EndTable.
        if (remove) {
          // The list just changed under the rows: the rest waits for the next frame.
          riravu_moderation_set(id, "", 0);
          break;
        }
      }
      ImGui::EndTable();
    }
  }
  ImGui::Spacing();
  if (ImGui::Button("Close", ImVec2(kButtonW, 0))) np_dialog_close(&m->moderation_window_open);
  ImGui::EndPopup();
}

// Fetches the table itself, unlike the other dialogs here, which are handed one or need none.
// Sending happens inside the frame: success closes the dialog and leaves a line in the lobby
// status, failure keeps it open with the reason and note intact for another try.
void draw_netplay_report_modal(LauncherModel* m, const LauncherTheme* th) {
  const RiravuLauncherCNetplayCallbacks* cb = np_table(m);
  if (!cb) return;
  char* error = g_netplay_front.report_error;
  // Has to come before np_dialog_begin, which returns early for a closed dialog; otherwise the
  // error of an earlier report would show up in the next one.
  if (!m->report_dialog_open) error[0] = '\0';
  if (!np_dialog_begin("Report Message", &m->report_dialog_open, kDialogWide)) return;
  np_text(th->text_dim, "Reporting a message from");
  char shown[256];
  emoji_display(m->report_name, shown, sizeof shown);
  ImGui::TextUnformatted(shown);
  // The index is put in range before it is used on kReasons: -1 or 7 becomes 0, "Harassment".
  if (m->report_reason < 0 || m->report_reason >= kReasonCount) m->report_reason = 0;
  np_text(th->text_dim, "Reason");
  ImGui::SetNextItemWidth(kReasonComboW);
  if (ImGui::BeginCombo("##report_reason", kReasons[m->report_reason].label)) {
    for (int i = 0; i < kReasonCount; ++i)
      if (ImGui::Selectable(kReasons[i].label, i == m->report_reason)) m->report_reason = i;
    ImGui::EndCombo();
  }
  np_text(th->text_dim, "Anything to add (optional)");
  ImGui::SetNextItemWidth(kNoteW);
  ImGui::InputTextWithHint("##report_note", "What happened, in a sentence", m->report_note, sizeof m->report_note);
  np_wrapped(th->text_dim,
             "The server already has the message and records its own copy, along with a little of the conversation "
             "around it. Nothing is sent from here except the reason and your note.",
             kNoteW);
  // Set by the send code further down, so a failure becomes visible on the next frame.
  if (error[0]) np_text(th->warn, error);
  if (ImGui::Button("Cancel", ImVec2(kButtonW, 0))) np_dialog_close(&m->report_dialog_open);
  ImGui::SameLine();
  char message[sizeof m->report_message_id];
  copy_str(message, sizeof message, m->report_message_id);
  // Without a message id there is nothing to report, so the button stays disabled just as it does
  // when the table has no report_message.
  const bool ready = cb->report_message && message[0];
  ImGui::BeginDisabled(!ready);
  const bool send = ImGui::Button("Send Report", ImVec2(150, 0));
  ImGui::EndDisabled();
  if (send && ready) {
    // The callback takes an array of ids and its length; this dialog reports a single message.
    const char* ids[1] = {message};
    const int r = cb->report_message(cb->user, ids, 1, kReasons[m->report_reason].code, m->report_note);
    if (r != 0) {
      // `error` is a pointer, so sizeof would give the pointer's size; the buffer's own constant
      // is needed.
      copy_str(error, kNpReportErrorBytes, "Could not send the report. Are you still connected?");
    } else {
      error[0] = '\0';
      np_dialog_close(&m->report_dialog_open);
      copy_str(m->lobby_status, sizeof m->lobby_status, "Report sent to the moderation queue.");
    }
  }
  ImGui::EndPopup();
}

}  // namespace TrelvanV4
