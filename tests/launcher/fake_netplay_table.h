// A scripted netplay table for the launcher's netplay tests: every slot of
// RiravuLauncherCNetplayCallbacks is filled, records each call in `calls`
// (the slot's name, then its arguments after '|'), and answers from the
// script below. Null a slot on the table `table()` returns to test its
// fallback.
#pragma once
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "launcher/launcher_netplay_callbacks.h"
#include "launcher/launcher_netplay_records.h"

namespace launcher_test {

// The table's user pointer is the address of this object, so the object must outlive every table
// made from it and must not be moved meanwhile. Slots record the call before they look at
// arguments or script, so refused calls show up in `calls` too.
struct FakeNetplay {
  // Answers of the int-returning slots by slot name (0 when absent).
  std::map<std::string, int> ret;
  // Answers of the text slots by slot name ("" when absent; a name mapped in
  // `null_text` answers null).
  std::map<std::string, std::string> text;
  // Looked up before `text`, so a name present in both answers null.
  std::vector<std::string> null_text;
  // Records the getters hand out by index (1 filled, 0 out of range).
  std::vector<LobbyListEntry> lobbies;
  // member_get's index is the position in this vector; the record's own slot field is not
  // consulted.
  std::vector<NetplayMember> members;
  // No slot reports the size of this list; a caller finds its end when host_address_get returns 0.
  std::vector<HostAddress> host_addresses;
  std::vector<LobbyPlanEntry> plan;
  std::vector<ChatLine> chat, server_chat;
  std::vector<NetplayOnlinePlayer> online;
  // Filling this does not set any count: automatch_mode_count answers from `ret` and has to be
  // scripted separately.
  std::vector<NetplayQueue> queues;
  std::vector<std::pair<std::string, int>> transports;  // name, id
  // Keyed freely: an index needs no matching entry in `plan`, and a stored 0 differs from an
  // absent one, which gives -1.
  std::map<int, int> progress;  // download_progress by plan index (-1 when absent)
  NetplayMatchInfo match{};
  // match_info answers 0 until this is set, whatever `match` holds.
  bool has_match = false;
  // swap_request_get: pending when set.
  bool swap_pending = false;
  std::string swap_name;
  int swap_slot = -1;
  // The launch request launch_request_get copies out (filled when non-empty).
  std::vector<unsigned char> launch_request;
  // PsxNetplayConfig settle_match fills when `ret["settle_match"]` is non-zero.
  PsxNetplayConfig settled{};
  // Every call in order: "slot" or "slot|arg|arg".
  std::vector<std::string> calls;

  // A slot nobody scripted answers 0, so a check that needs a success has to set it explicitly.
  // Using find keeps the lookup from adding entries.
  int get(const std::string& slot) const {
    auto it = ret.find(slot);
    return it == ret.end() ? 0 : it->second;
  }
  // The pointer leads into the string held by `text`, so it goes stale when the check changes or
  // erases that entry.
  const char* str(const std::string& slot) const {
    if (std::find(null_text.begin(), null_text.end(), slot) != null_text.end()) return nullptr;
    auto it = text.find(slot);
    return it == text.end() ? "" : it->second.c_str();
  }
  // Matches the bare name or the name followed by '|', so counting "download_progress" takes in
  // "download_progress|2" but not "download_progress_all".
  int count(const std::string& slot) const {
    int n = 0;
    for (const std::string& c : calls)
      if (c == slot || c.rfind(slot + "|", 0) == 0) ++n;
    return n;
  }
  // The last call of a slot with its arguments, "" when never called.
  std::string last(const std::string& slot) const {
    // Walks from the newest call backwards, so the first match is the latest one.
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (*it == slot || it->rfind(slot + "|", 0) == 0) return *it;
    return "";
  }

  // Valid only while the table's user is the pointer set by table(); a check that replaces user
  // breaks every slot.
  static FakeNetplay* self(void* user) { return static_cast<FakeNetplay*>(user); }
  // Building a std::string from null is undefined. The marker also keeps null apart from empty:
  // "set_player_name|(null)" against "set_player_name|".
  static std::string s(const char* t) { return t ? t : "(null)"; }
  template <typename R>
  static int fetch(const std::vector<R>& v, int index, R* out) {
    // On refusal the caller's record is left as it was, so stale contents remain visible to the
    // check.
    if (!out || index < 0 || index >= int(v.size())) return 0;
    // A raw byte copy: the record types must stay trivially copyable, without std::string or other
    // owning members.
    std::memcpy(out, &v[size_t(index)], sizeof(R));
    return 1;
  }

  // Returns a new table by value each time, so nulling a slot affects that copy alone, while all
  // copies share this object's script and call log.
  RiravuLauncherCNetplayCallbacks table() {
    RiravuLauncherCNetplayCallbacks t{};
    t.user = this;
// The lambdas capture nothing, so they convert to plain function pointers and reach the fake
// through u. #slot turns the member's name into the text used both in `calls` and as the key in
// `ret`, so the two cannot drift apart. The macros bring their own semicolon.
#define NP_INT0(slot)                      \
  t.slot = [](void* u) -> int {            \
    self(u)->calls.push_back(#slot);       \
    return self(u)->get(#slot);            \
  };
// Only records: such a slot changes no scripted state, so leave_lobby, for one, leaves `members`
// and the lobby_active answer as they were.
#define NP_VOID0(slot) \
  t.slot = [](void* u) { self(u)->calls.push_back(#slot); };
// Logs the value after the bar, as in "kick_member|2".
#define NP_VOID_INT(slot)                                              \
  t.slot = [](void* u, int v) { self(u)->calls.push_back(std::string(#slot "|") + std::to_string(v)); };
// The answer is looked up by slot name alone, so room_size gives the same result for every
// argument until the script changes.
#define NP_INT_INT(slot)                                                    \
  t.slot = [](void* u, int v) -> int {                                      \
    self(u)->calls.push_back(std::string(#slot "|") + std::to_string(v));   \
    return self(u)->get(#slot);                                             \
  };
#define NP_VOID_TEXT(slot) \
  t.slot = [](void* u, const char* v) { self(u)->calls.push_back(std::string(#slot "|") + s(v)); };
#define NP_INT_TEXT(slot)                                       \
  t.slot = [](void* u, const char* v) -> int {                  \
    self(u)->calls.push_back(std::string(#slot "|") + s(v));    \
    return self(u)->get(#slot);                                 \
  };
#define NP_TEXT0(slot)                    \
  t.slot = [](void* u) -> const char* {   \
    self(u)->calls.push_back(#slot);      \
    return self(u)->str(#slot);           \
  };
// `list` names the member vector to read. An out-of-range index is logged before fetch refuses it,
// so a check can see how far the caller probed.
#define NP_FETCH(slot, list, Rec)                           \
  t.slot = [](void* u, int i, Rec* out) -> int {            \
    self(u)->calls.push_back(#slot "|" + std::to_string(i)); \
    return fetch(self(u)->list, i, out);                    \
  };
// Needs two script entries: a non-zero `ret` to succeed and `text` for the contents. Text alone
// still answers 0, and `ret` alone succeeds with an empty string.
#define NP_FILL_TEXT(slot)                                  \
  t.slot = [](void* u, char* out, int size) -> int {        \
    self(u)->calls.push_back(#slot);                        \
    const char* v = self(u)->str(#slot);                    \
    if (!v || !self(u)->get(#slot) || !out || size < 1) return 0; \
    std::strncpy(out, v, size_t(size));                     \
    return 1;                                               \
  };
    NP_TEXT0(lobby_server_address)
    NP_VOID_TEXT(set_lobby_server_address)
    NP_VOID0(connect)
    NP_INT0(is_connected)
    NP_VOID0(pump)
    NP_VOID_TEXT(set_player_name)
    t.lobby_count = [](void* u) -> int {
      // Count slots of this kind follow their vector; an entry for them in `ret` has no effect.
      self(u)->calls.push_back("lobby_count");
      return int(self(u)->lobbies.size());
    };
    NP_VOID0(request_lobby_list)
    t.create_lobby = [](void* u, const char* name, const char* endpoint, const char* password,
                        const RiravuLauncherCSettings*, int lan_only, int max_players) -> int {
      // The settings pointer is not logged. A null endpoint and an empty password give, for
      // example, "create_lobby|Room|(null)||0|2".
      self(u)->calls.push_back("create_lobby|" + s(name) + "|" + s(endpoint) + "|" + s(password) + "|" +
                               std::to_string(lan_only) + "|" + std::to_string(max_players));
      return self(u)->get("create_lobby");
    };
    NP_FETCH(lobby_get, lobbies, LobbyListEntry)
    NP_FILL_TEXT(local_address)
    NP_FILL_TEXT(public_address)
    NP_VOID0(leave_lobby)
    t.join_lobby = [](void* u, const LobbyListEntry* lobby, const char* password, const char* bind) -> int {
      // Only the lobby's id is logged; a null lobby reads as "(null)" instead of being
      // dereferenced.
      self(u)->calls.push_back("join_lobby|" + s(lobby ? lobby->id : nullptr) + "|" + s(password) + "|" + s(bind));
      return self(u)->get("join_lobby");
    };
    NP_VOID_INT(set_match_flag)
    NP_INT0(lobby_active)
    NP_INT0(is_host)
    t.member_count = [](void* u) -> int {
      self(u)->calls.push_back("member_count");
      return int(self(u)->members.size());
    };
    NP_FETCH(member_get, members, NetplayMember)
    t.move_member = [](void* u, int from, int to) -> int {
      // `members` is not reordered; a check that wants to see the move has to rearrange the vector
      // itself.
      self(u)->calls.push_back("move_member|" + std::to_string(from) + "|" + std::to_string(to));
      return self(u)->get("move_member");
    };
    t.start_match = [](void* u, const RiravuLauncherCSettings*) -> int {
      self(u)->calls.push_back("start_match");
      return self(u)->get("start_match");
    };
    NP_VOID_INT(set_link_mode)
    NP_INT0(lobby_types_supported)
    NP_INT0(lobby_type)
    NP_INT0(launch_ready)
    NP_VOID0(launch_started)
    t.launch_request_get = [](void* u, void* out) -> int {
      self(u)->calls.push_back("launch_request_get");
      const auto& r = self(u)->launch_request;
      if (r.empty() || !out) return 0;
      // Copies at most the fixed request size. A shorter script fills only the front and leaves
      // the rest of the caller's buffer unchanged.
      std::memcpy(out, r.data(), std::min<size_t>(r.size(), RIRAVU_NETPLAY_LAUNCH_REQUEST_BYTES));
      return 1;
    };
    NP_FETCH(host_address_get, host_addresses, HostAddress)
    NP_VOID_INT(kick_member)
    NP_TEXT0(last_error)
    NP_VOID0(clear_last_error)
    NP_INT0(input_delay)
    NP_VOID_INT(set_input_delay)
    NP_INT0(manual_delay_on)
    NP_VOID_INT(set_lobby_type)
    NP_INT_INT(room_size)
    NP_INT0(manual_prediction_on)
    NP_INT0(match_flag_source)
    NP_INT0(rollback_on)
    NP_VOID_INT(set_spectators_allowed)
    NP_INT0(input_prediction)
    NP_VOID_INT(set_input_prediction)
    NP_INT0(multitap_analog)
    NP_VOID_INT(set_multitap_analog)
    NP_INT0(is_connecting)
    t.online_player_count = [](void* u) -> int {
      self(u)->calls.push_back("online_player_count");
      return int(self(u)->online.size());
    };
    NP_FETCH(online_player_get, online, NetplayOnlinePlayer)
    NP_INT_TEXT(server_chat_send)
    t.server_chat_count = [](void* u) -> int {
      self(u)->calls.push_back("server_chat_count");
      return int(self(u)->server_chat.size());
    };
    NP_VOID0(download_cancel)
    NP_INT0(download_progress_all)
    NP_FILL_TEXT(download_failure_text)
    NP_INT0(link_room_auto)
    NP_INT0(link_room_forced)
    NP_FETCH(server_chat_get, server_chat, ChatLine)
    NP_VOID0(plan_changed)
    t.plan_count = [](void* u) -> int {
      self(u)->calls.push_back("plan_count");
      return int(self(u)->plan.size());
    };
    NP_FETCH(plan_get, plan, LobbyPlanEntry)
    NP_INT0(plan_missing_count)
    NP_INT0(download_all)
    NP_INT0(downloads_supported)
    NP_INT_INT(download_one)
    t.download_progress = [](void* u, int i) -> int {
      self(u)->calls.push_back("download_progress|" + std::to_string(i));
      // Answers from `progress`, not from `ret`, so the default here is -1 rather than 0.
      auto it = self(u)->progress.find(i);
      return it == self(u)->progress.end() ? -1 : it->second;
    };
    NP_INT_INT(request_seat)
    NP_INT_INT(request_swap)
    t.swap_request_get = [](void* u, char* name, int name_size, int* slot) -> int {
      self(u)->calls.push_back("swap_request_get");
      FakeNetplay* f = self(u);
      // Reading does not clear the request, and neither do swap_answer or swap_result_clear. It
      // stays pending until the check resets swap_pending.
      if (!f->swap_pending) return 0;
      // Name and slot are each optional. A long name is cut to name_size - 1 characters and
      // terminated: "Robert" in a buffer of 4 becomes "Rob".
      if (name && name_size > 0) {
        std::strncpy(name, f->swap_name.c_str(), size_t(name_size) - 1);
        name[name_size - 1] = '\0';
      }
      if (slot) *slot = f->swap_slot;
      return 1;
    };
    NP_VOID_INT(swap_answer)
    NP_INT0(swap_result)
    NP_VOID0(swap_result_clear)
    NP_INT_TEXT(name_refused)
    NP_INT0(sign_in_offered)
    NP_INT0(spectators_enabled)
    NP_INT0(spectator_capacity)
    NP_INT0(start_sign_in)
    NP_TEXT0(signed_in_handle)
    NP_INT_INT(spectator_base)
    t.set_bring_card = [](void* u, int bringable, int offered) {
      self(u)->calls.push_back("set_bring_card|" + std::to_string(bringable) + "|" + std::to_string(offered));
    };
    NP_INT0(guest_cards_allowed)
    NP_VOID_INT(set_guest_cards_allowed)
    NP_INT_TEXT(chat_send)
    t.chat_count = [](void* u) -> int {
      self(u)->calls.push_back("chat_count");
      return int(self(u)->chat.size());
    };
    NP_FETCH(chat_get, chat, ChatLine)
    NP_INT0(host_may_spectate)
    NP_TEXT0(auth_error)
    NP_VOID0(sign_out)
    NP_INT_TEXT(set_account_name)
    NP_VOID_TEXT(set_blocked_list)
    NP_VOID_INT(set_browse_mode)
    NP_INT0(automatch_supported)
    NP_FETCH(queue_get, queues, NetplayQueue)
    NP_INT0(automatch_state)
    NP_INT0(sign_in_state)
    NP_TEXT0(account_name)
    NP_INT0(queue_seconds)
    NP_INT0(players_waiting)
    t.match_info = [](void* u, NetplayMatchInfo* out) -> int {
      self(u)->calls.push_back("match_info");
      // A null out answers 0 even when a match is scripted.
      if (!self(u)->has_match || !out) return 0;
      *out = self(u)->match;
      return 1;
    };
    NP_VOID_INT(answer_match)
    t.report_message = [](void* u, const char* const* ids, int count, const char* reason, const char* note) -> int {
      std::string c = "report_message|";
      // Ids are joined by commas: a and b with reason "spam" and no note log as
      // "report_message|a,b|2|spam|(null)". With a null id array the list is empty but the count
      // is still logged.
      for (int i = 0; ids && i < count; ++i) c += s(ids[i]) + (i + 1 < count ? "," : "");
      self(u)->calls.push_back(c + "|" + std::to_string(count) + "|" + s(reason) + "|" + s(note));
      return self(u)->get("report_message");
    };
    NP_INT_INT(link_mode_for_players)
    NP_VOID_INT(lan_discover)
    t.accept_record = [](void* u, const char* record, char* reason, int reason_size) -> int {
      self(u)->calls.push_back("accept_record|" + s(record));
      const char* why = self(u)->str("accept_record");
      // The reason comes from `text` and the result from `ret`, independently, so a reason is
      // written even for an accepted record. Naming the slot in `null_text` leaves the buffer
      // untouched.
      if (reason && reason_size > 0 && why) {
        std::strncpy(reason, why, size_t(reason_size) - 1);
        reason[reason_size - 1] = '\0';
      }
      return self(u)->get("accept_record");
    };
    NP_INT0(automatch_mode_count)
    t.settle_match = [](void* u, PsxNetplayConfig* out) -> int {
      self(u)->calls.push_back("settle_match");
      int r = self(u)->get("settle_match");
      // The configuration is written only for a non-zero answer. A null out does not turn that
      // answer into a failure.
      if (r && out) *out = self(u)->settled;
      return r;
    };
    NP_INT_TEXT(automatch_join)
    NP_VOID0(automatch_leave)
    NP_VOID0(launch_committed)
    NP_TEXT0(matchmaking_text)
    t.transport_count = [](void* u) -> int {
      self(u)->calls.push_back("transport_count");
      return int(self(u)->transports.size());
    };
    t.transport_get = [](void* u, int i, int* id) -> const char* {
      self(u)->calls.push_back("transport_get|" + std::to_string(i));
      auto& v = self(u)->transports;
      // An index outside the list returns null and leaves the id unchanged. A returned name stays
      // valid only until `transports` is modified.
      if (i < 0 || i >= int(v.size())) return nullptr;
      if (id) *id = v[size_t(i)].second;
      return v[size_t(i)].first.c_str();
    };
    NP_INT0(transport_current)
    NP_VOID_INT(set_transport)
    NP_FILL_TEXT(relay_info)
#undef NP_INT0
#undef NP_VOID0
#undef NP_VOID_INT
#undef NP_INT_INT
#undef NP_VOID_TEXT
#undef NP_INT_TEXT
#undef NP_TEXT0
#undef NP_FETCH
#undef NP_FILL_TEXT
    return t;
  }
};

// Small record builders for test tables.
inline LobbyListEntry np_lobby(const char* id, const char* name, int players = 1, int max_players = 2,
                               int needs_password = 0) {
  // Zeroing the record first is what terminates the strings: strncpy writes at most size - 1
  // bytes, so the last byte remains 0 and longer text is cut.
  LobbyListEntry e{};
  std::strncpy(e.id, id, sizeof e.id - 1);
  std::strncpy(e.name, name, sizeof e.name - 1);
  // latency_ms is set to -1 by hand, since zeroing alone would leave 0.
  e.players = players, e.max_players = max_players, e.needs_password = needs_password, e.latency_ms = -1;
  return e;
}

// slot goes into the record as given and need not match the position the member later takes in
// `members`.
inline NetplayMember np_member(int slot, const char* name, int host = 0, int self = 0) {
  NetplayMember e{};
  e.slot = slot, e.host = host, e.self = self, e.latency_ms = -1;
  std::strncpy(e.name, name, sizeof e.name - 1);
  return e;
}

// The caller picks serial; nothing here makes it unique or increasing. The text arguments must not
// be null, as strncpy reads them directly.
inline ChatLine np_chat(const char* author, const char* text, int serial, int own = 0, const char* account = "") {
  ChatLine e{};
  std::strncpy(e.author, author, sizeof e.author - 1);
  std::strncpy(e.text, text, sizeof e.text - 1);
  std::strncpy(e.account_id, account, sizeof e.account_id - 1);
  e.serial = serial, e.own = own;
  return e;
}

}  // namespace launcher_test
