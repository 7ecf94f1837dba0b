// Sets the process umask for one scope and puts the old one back, so a test
// program run whole creates its later files as it did before.
#pragma once
#include <sys/stat.h>

namespace test_support {

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

}  // namespace test_support
