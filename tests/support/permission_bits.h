// Files that cannot be read, for the checks of read failures. Tests run as
// root, and root reads a file whatever its permission bits: while a
// PermissionBitsEnforced lives, the calling thread's capabilities that bypass
// them (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) are dropped from its effective
// set, so opening a file of mode 000 fails with EACCES as it does for a
// player. They stay permitted and are raised again at the end; a process
// without them loses nothing.
#pragma once
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace test_support {

class PermissionBitsEnforced {
 public:
  PermissionBitsEnforced() {
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2];
    std::memcpy(lowered, saved_, sizeof lowered);
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~PermissionBitsEnforced() {
    if (active_) syscall(SYS_capset, &header_, saved_);
  }
  PermissionBitsEnforced(const PermissionBitsEnforced&) = delete;
  PermissionBitsEnforced& operator=(const PermissionBitsEnforced&) = delete;
  // False when the capabilities could not be read or lowered.
  bool active() const { return active_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

// Runs `body` with `folder` read-only for a player (mode 0555, permission
// bits enforced) when `read_only`, else as it is; the folder is writable
// (0755) again after. False when the bits could not be enforced or set.
inline bool run_in_folder(bool read_only, const std::string& folder, const std::function<void()>& body) {
  bool ok = true;
  {
    std::optional<PermissionBitsEnforced> bits;
    if (read_only) {
      bits.emplace();
      ok = bits->active() && chmod(folder.c_str(), 0555) == 0;
    }
    if (ok) body();
  }
  return chmod(folder.c_str(), 0755) == 0 && ok;
}

// `bytes` written to path, then its mode set to 000.
inline bool write_unreadable_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return chmod(path.c_str(), 0) == 0;
}

}  // namespace test_support
