// A stand-in for an outside tool a launcher job runs (curl, an interpreter, a
// build script) that will not stop on request: it ignores SIGTERM and starts
// a grandchild that ignores it too, records both numbers and waits. Tests of
// a job's stop use it to see that nothing is left running.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace test_support {

// Writes the tool at `path` (made executable); it records its pid in
// `<dir>/child.pid` after its grandchild's in `<dir>/grandchild.pid`.
inline void write_stubborn_tool(const std::string& path, const std::string& dir) {
  namespace fs = std::filesystem;
  fs::create_directories(fs::path(path).parent_path());
  fs::create_directories(dir);
  std::ofstream(path) << "#!/bin/sh\ntrap '' TERM\nsleep 600 &\necho $! > '" << dir << "/grandchild.pid'\necho $$ > '"
                      << dir << "/child.pid.part'\nmv '" << dir << "/child.pid.part' '" << dir
                      << "/child.pid'\nsleep 600\n";
  fs::permissions(path, fs::perms::owner_all);
}

// The number recorded in `file`, 0 when there is none.
inline pid_t stubborn_recorded_pid(const std::string& file) {
  std::ifstream in(file);
  long pid = 0;
  in >> pid;
  return pid_t(pid);
}

// Waits (bounded) until the tool has recorded both numbers; true when it has.
inline bool stubborn_tool_started(const std::string& dir) {
  for (int i = 0; i < 4000; ++i) {
    if (stubborn_recorded_pid(dir + "/child.pid") > 0) return true;
    usleep(5000);
  }
  return false;
}

// Running processes (zombies aside) whose process group is `group` or whose
// pid is `pid`; -1 when /proc could not be read through (the caller asks
// again). Nothing here throws: a test's thread may still be running beside it.
inline int live_processes_of(pid_t group, pid_t pid) {
  int live = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::directory_entry& e = *it;
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t paren = text.rfind(')');
    if (paren == std::string::npos) continue;
    char state = 0;
    long parent = 0, pgrp = 0;
    if (std::sscanf(text.c_str() + paren + 1, " %c %ld %ld", &state, &parent, &pgrp) != 3) continue;
    if (state == 'Z' || state == 'X') continue;
    if (pgrp == long(group) || std::strtol(name.c_str(), nullptr, 10) == long(pid)) ++live;
  }
  return ec ? -1 : live;
}

// True when, within a bounded wait, neither the tool nor its grandchild nor
// anything else of the tool's group is left running.
inline bool stubborn_tool_gone(const std::string& dir) {
  const pid_t child = stubborn_recorded_pid(dir + "/child.pid");
  const pid_t grandchild = stubborn_recorded_pid(dir + "/grandchild.pid");
  if (child <= 0 || grandchild <= 0) return false;
  for (int i = 0; i < 2000; ++i) {
    if (live_processes_of(child, grandchild) == 0) return true;
    usleep(5000);
  }
  return false;
}

}  // namespace test_support
