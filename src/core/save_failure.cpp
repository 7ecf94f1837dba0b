// One wording for a player file that could not be written.
#include "core/save_failure.h"

#include <cstring>

namespace TrelvanV4 {

std::string save_failure_text(const std::string& path, int err) {
  return "could not be saved: " + path + ": " + (err ? std::strerror(err) : "the write failed");
}

}  // namespace TrelvanV4
