// A mod provider table for the launcher's commit paths (Play, closing an
// in-game launcher): it records each commit and its media path, answers as
// the check says and reports the error text the check gives.
#pragma once
#include <string>

#include "launcher/launcher_mod_provider.h"

namespace launcher_test {

struct CommitRecorder {
  int commits = 0;
  std::string path;
  int answer = 1;
  const char* error = "";
  RiravuLauncherCModProvider table{};
  CommitRecorder() {
    table.user = this;
    table.commit = [](void* u, const char* p) {
      CommitRecorder* self = static_cast<CommitRecorder*>(u);
      ++self->commits;
      self->path = p ? p : "(null)";
      return self->answer;
    };
    table.error = [](void* u) { return static_cast<CommitRecorder*>(u)->error; };
  }
  CommitRecorder(const CommitRecorder&) = delete;
  CommitRecorder& operator=(const CommitRecorder&) = delete;
};

}  // namespace launcher_test
