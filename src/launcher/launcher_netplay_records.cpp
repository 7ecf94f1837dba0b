/*
 * Writes a NUL into the last byte of every text field of the records the netplay table fills, with
 * one overload per record type, and decides whether callers get that table at all.
 */
#include "launcher/launcher_netplay.h"

namespace TrelvanV4 {

namespace {
template <size_t N>
void seal(char (&text)[N]) {
  // N comes from the array's type: a 64-byte name gets its NUL at index 63, and a shorter text is
  // unchanged.
  text[N - 1] = '\0';
}
}  // namespace

void np_seal(LobbyListEntry* e) {
  seal(e->id), seal(e->name), seal(e->country);
}
void np_seal(NetplayMember* e) {
  seal(e->name), seal(e->account_id), seal(e->country);
}
void np_seal(HostAddress* e) {
  seal(e->address), seal(e->label);
}
void np_seal(LobbyPlanEntry* e) {
  seal(e->id), seal(e->version), seal(e->name), seal(e->state), seal(e->host_note);
}
void np_seal(ChatLine* e) {
  seal(e->author), seal(e->message_id), seal(e->account_id), seal(e->text);
}
void np_seal(NetplayOnlinePlayer* e) {
  seal(e->name), seal(e->account_id), seal(e->country), seal(e->lobby_name);
}
void np_seal(NetplayQueue* e) {
  seal(e->id), seal(e->name), seal(e->description), seal(e->release);
}
void np_seal(NetplayMatchInfo* e) {
  seal(e->opponent), seal(e->handle), seal(e->country), seal(e->queue);
}

// Null for a null model or when netplay is not available.
const RiravuLauncherCNetplayCallbacks* np_table(const LauncherModel* m) {
  return m && m->netplay_available ? m->netplay_callbacks : nullptr;
}

}  // namespace TrelvanV4
