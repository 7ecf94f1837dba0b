// One wording for a player file that could not be written.
#include "core/save_failure.h"

#include <cstring>
#include <filesystem>

#include "core/player_file.h"

namespace TrelvanV4 {

std::string player_path_shown(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path in(path);
  fs::path out;
  bool named = false;  // a component other than "." was kept
  for (const fs::path& part : in) {
    if (part == ".") continue;
    out /= part;
    named = named || !part.empty();
  }
  // Nothing but "." components: the folder itself.
  if (!named && !path.empty()) return ".";
  return out.string();
}

bool save_value_breaks_line(std::string_view value) { return value.find_first_of("\r\n") != std::string_view::npos; }

std::string save_failure_reason(int err) {
  if (err == kSaveRefusedUnread) return "it was not read, so it is not rewritten";
  if (err == kSaveRefusedLineBreak) return "the path holds a line break, which the file's one line cannot keep";
  if (err < 0 && (mode_t(-err) & ~mode_t(S_IFMT)) == 0) {
    if (const char* kind = player_kind_refusal(mode_t(-err))) return std::string("it is ") + kind;
  }
  return err ? std::strerror(err) : "the write failed";
}

std::string save_failure_text(const std::string& path, int err) {
  return "could not be saved: " + player_path_shown(path) + ": " + save_failure_reason(err);
}

}  // namespace TrelvanV4
