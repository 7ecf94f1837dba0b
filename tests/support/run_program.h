// Runs outside checking programs (decoders, reference scripts) without a
// shell, and reads back what they wrote.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace test_files {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs argv[0] (an absolute path) with standard output going to out_file,
// in `working_folder` when one is given. The exit status, or -1 when it could
// not be run.
inline int run_program(std::vector<std::string> args, const fs::path& out_file,
                       const fs::path& working_folder = {}) {
  std::vector<char*> argv;
  for (std::string& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!working_folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The symbols `executable` defines in its dynamic symbol table, as
// "nm -D --defined-only" lists them: a (type letter, name) pair each, names
// demangled ("ns::f(int)") when `demangle` is set. Empty when nm could not be
// run.
inline std::vector<std::pair<std::string, std::string>> dynamic_symbols(const std::string& nm,
                                                                        const std::string& executable,
                                                                        const fs::path& scratch_file,
                                                                        bool demangle = false) {
  std::vector<std::pair<std::string, std::string>> symbols;
  std::vector<std::string> args = {nm, "-D", "--defined-only", executable};
  if (demangle) args.insert(args.begin() + 3, "-C");
  if (run_program(args, scratch_file) != 0) return symbols;
  std::istringstream in(read_text(scratch_file));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type && std::getline(fields >> std::ws, name) && !name.empty())
      symbols.emplace_back(type, name);
  }
  return symbols;
}

// Names of the functions `executable` exports, as "nm -D --defined-only"
// lists them (type T); empty when nm could not be run.
inline std::set<std::string> exported_functions(const std::string& nm, const std::string& executable,
                                                const fs::path& scratch_file) {
  std::set<std::string> defined;
  for (const auto& [type, name] : dynamic_symbols(nm, executable, scratch_file))
    if (type == "T") defined.insert(name);
  return defined;
}

}  // namespace test_files
