/*
 * Passes the launcher's card questions on to the memory-card device and its card file writer, so
 * no card rule is kept here. Only the absence check is worked out on the spot, from the file
 * system.
 */
#include "launcher/launcher_blank_card.h"

#include "devices/memcard.h"
#include "devices/sio/card_file.h"

#include <filesystem>
#include <system_error>

int zevidivo_memcard_format_file(const char* path) { return memcard_format_file(path); }

const char* launcher_card_same_file_refusal(const char* path, const char* other) {
  return memcard_same_file_refusal(path, other);
}

const char* launcher_card_file_problem(const char* path, bool in_folder) {
  return memcard_file_problem(path, in_folder);
}

bool launcher_card_file_unformatted(const char* path) { return memcard_file_unformatted(path) != 0; }

bool launcher_card_file_holds_nothing(const char* path) { return memcard_file_holds_nothing(path) != 0; }

int launcher_card_write_refusal(const char* path) { return card_file_write_refusal(path); }

// The link itself is looked at, not its target, so a dangling link counts as present. A bare name
// has no parent path and is looked up in the current folder.
LauncherCardAbsence launcher_card_absence(const char* path) {
  if (!path || !*path) return kLauncherCardPresent;
  std::error_code ec;
  const std::filesystem::path card(path);
  if (std::filesystem::exists(std::filesystem::symlink_status(card, ec))) return kLauncherCardPresent;
  const std::filesystem::path folder = card.has_parent_path() ? card.parent_path() : std::filesystem::path(".");
  return std::filesystem::exists(folder, ec) ? kLauncherCardFileAbsent : kLauncherCardFolderAbsent;
}
