/*
 * Starts a match from a record file that another program wrote, and reports how it went.
 * launcher_netplay_handoff clears the old request, then hand_off reads the record, passes its text
 * to the host's table, asks the table for the session request and has the mods cleared. The first
 * step that refuses ends the run and leaves its reason in one string, which goes to standard error
 * and to the status file. The settings receive the request only after these steps have passed.
 */
#include "launcher/launcher_handoff.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/atomic_file.h"
#include "core/json_escape.h"
#include "core/player_file.h"
#include "launcher/launcher_netplay_callbacks.h"
#include "launcher/launcher_text.h"

namespace TrelvanV4 {

namespace {

constexpr const char* kNoTable = "this build of the game cannot start a match it did not negotiate itself; update the game";
// The longest record path taken is 1023 characters; with the 7 of ".status" it is 1030 and fits.
constexpr size_t kStatusPathMax = 1100;

// The first call only measures. The extra byte takes snprintf's closing NUL, which the resize then
// drops.
std::string with_path(const char* format, const std::string& path) {
  const int n = std::snprintf(nullptr, 0, format, path.c_str());
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, path.c_str());
  text.resize(static_cast<size_t>(n));
  return text;
}

// The record's text, or the reason it cannot be had.
bool read_record(const std::string& path, std::string& text, std::string& why) {
  // A pipe or folder at the path is refused without waiting for a writer.
  std::vector<uint8_t> bytes;
  if (!player_file_read_all(path, uint64_t(kHandoffRecordBytesMax), &bytes, nullptr)) {
    // No cause is taken from the failed read, so the file's size is looked up, for the wording of
    // the message only.
    struct stat st {};
    const bool too_large =
        ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kHandoffRecordBytesMax;
    why = with_path(too_large ? "the launch record %s is empty or too large" : "cannot read the launch record %s", path);
    return false;
  }
  if (bytes.empty()) {
    why = with_path("the launch record %s is empty or too large", path);
    return false;
  }
  text.assign(bytes.begin(), bytes.end());
  return true;
}

// The hand-off proper; on a refusal `why` says why.
bool hand_off(const std::string& path, RiravuLauncherCSettings* settings, const RiravuLauncherCConfig* config,
              const char* media, PsxNetplayConfig& request, std::string& why) {
  const RiravuLauncherCNetplayCallbacks* table = config ? config->netplay : nullptr;
  if (!table || !table->accept_record || !table->settle_match) {
    why = kNoTable;
    return false;
  }
  std::string record;
  if (!read_record(path, record, why)) return false;
  char reason[RIRAVU_NETPLAY_REASON_BYTES] = {};
  // Here 0 means accepted, while settle_match and commit_netplay below return 0 for a failure.
  if (table->accept_record(table->user, record.c_str(), reason, sizeof reason) != 0) {
    // Ends the text even when the callback filled the whole buffer.
    reason[sizeof reason - 1] = '\0';
    why = reason[0] ? reason : "the game refused the launch record";
    return false;
  }
  request = PsxNetplayConfig{};
  // A call that reports success but leaves `enabled` at 0 counts as a failure too.
  if (table->settle_match(table->user, &request) == 0 || request.enabled == 0) {
    const char* error = table->last_error ? table->last_error(table->user) : nullptr;
    const bool said = error && error[0];
    why = std::string("the game could not settle the match") + (said ? ": " : "") + (said ? error : "");
    return false;
  }
  const RiravuLauncherCModProvider* mods = config->mod_provider;
  // A missing provider or callback counts as nothing to clear. This is the last step that can
  // refuse, so launch_committed hears only of a match that goes ahead.
  if (mods && mods->commit_netplay && mods->commit_netplay(mods->user, media) == 0) {
    why = "the game's mods could not be cleared for the match";
    return false;
  }
  if (table->launch_committed) table->launch_committed(table->user);
  if (settings) settings->netplay_launch = request;
  return true;
}

}  // namespace

void handoff_status(const char* record_path, int ok, const char* reason) {
  if (!record_path || !record_path[0]) return;
  const std::string path = std::string(record_path) + ".status";
  if (path.size() > kStatusPathMax) return;
  std::string line = "{\"ok\":";
  if (ok) {
    line += "true}";
  } else {
    line += "false,\"why\":\"";
    for (const char* p = reason ? reason : ""; *p; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      // Blanks, not escapes, for control bytes: the reader shows the line as
      // it stands, and a blank keeps it one line.
      if (c < 0x21) {
        line += ' ';
      } else {
        char piece[kJsonEscapeMaxBytes];
        line.append(piece, json_escape_byte(c, piece));
      }
    }
    line += "\"}";
  }
  line += '\n';
  // A failed write is only reported; the hand-off's return value stays the same.
  if (!config_write_file_replacing(path, line)) config_say_unwritten(path);
}

int launcher_netplay_handoff(const char* record_path, RiravuLauncherCSettings* settings,
                             const RiravuLauncherCConfig* config, const char* initial_media, char* out,
                             int out_size) {
  // Taken before the variable goes: the environment owns the text.
  const std::string path = record_path ? record_path : "";
  // Processes started later would otherwise inherit the variable.
  unsetenv(kNetplayLaunchVariable);
  // Cleared before the length check, so that a path refused there leaves no old request.
  if (settings) std::memset(&settings->netplay_launch, 0, sizeof settings->netplay_launch);
  if (path.size() > kHandoffRecordPathMax) {
    // A cut path names a file the caller never gave; neither it nor a status
    // beside it is touched.
    std::fprintf(stderr, "netplay handoff: the launch record path is too long\n");
    return 1;
  }
  const char* media = initial_media ? initial_media : "";
  PsxNetplayConfig request{};
  std::string why;
  if (!hand_off(path, settings, config, media, request, why)) {
    if (settings) std::memset(&settings->netplay_launch, 0, sizeof settings->netplay_launch);
    std::fprintf(stderr, "netplay handoff: %s\n", why.c_str());
    handoff_status(path.c_str(), 0, why.c_str());
    return 1;
  }
  if (out && out_size > 0) copy_path_whole(out, static_cast<size_t>(out_size), media);
  std::fprintf(stderr, "netplay handoff: %s -> session %u, slot %d\n", path.c_str(), request.session_id,
               request.local_slot);
  // Written last, after the settings and `out` are filled, so a waiting program does not read
  // success any earlier.
  handoff_status(path.c_str(), 1, nullptr);
  return 0;
}

}  // namespace TrelvanV4
