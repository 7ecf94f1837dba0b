// Outside programs the audio tests run (sox, the sine fit) and raw s16le
// stereo files, all inside a test's temporary folder.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/psx_types.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace audio_test {

namespace fs = std::filesystem;

// Runs args (args[0] found on PATH) with stdout and stderr into out_file.
inline int run(std::vector<std::string> args, const fs::path& out_file) {
  std::vector<char*> argv;
  for (std::string& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A sox-made stereo 16-bit sine at 44100 Hz, half scale, as interleaved frames.
inline std::vector<s16> sox_tone(const fs::path& dir, int hz, double seconds) {
  const fs::path raw = dir / ("tone" + std::to_string(hz) + ".raw");
  const int rc = run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", raw.string(),
                      "synth", std::to_string(seconds), "sine", std::to_string(hz), "vol", "0.5"},
                     dir / "sox.log");
  std::vector<s16> frames;
  if (rc != 0) return frames;
  std::ifstream in(raw, std::ios::binary | std::ios::ate);
  frames.resize(size_t(in.tellg()) / 2);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(frames.data()), std::streamsize(frames.size() * 2));
  return frames;
}

inline void write_raw(const fs::path& p, const s16* samples, size_t count) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(samples), std::streamsize(count * 2));
}

}  // namespace audio_test
