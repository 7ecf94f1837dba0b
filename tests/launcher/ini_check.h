// Reads INI files the launcher wrote with Python's configparser (duplicate
// keys and sections allowed, no interpolation), the way outside tools and
// players' scripts read config.ini, so the checks do not trust the writer's
// own reading of its output.
#pragma once
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/run_program.h"

namespace launcher_test {

// (section, key in lower case) -> value.
using IniKeys = std::map<std::pair<std::string, std::string>, std::string>;

// Parsed keys of each file, in order; a file configparser refuses gives
// ok = false. Output goes through `scratch` (a file in a temporary folder).
struct IniParse {
  bool ok = false;
  IniKeys keys;
};

inline std::vector<IniParse> configparser_read(const std::vector<std::filesystem::path>& files,
                                               const std::filesystem::path& scratch) {
  std::vector<std::string> args{SKARVEL_PYTHON3, "-c",
                                "import sys, configparser\n"
                                "for p in sys.argv[1:]:\n"
                                "    c = configparser.ConfigParser(strict=False, interpolation=None)\n"
                                "    try:\n"
                                "        c.read(p, encoding='utf-8')\n"
                                "    except configparser.Error:\n"
                                "        print('BAD'); continue\n"
                                "    print('FILE')\n"
                                "    for s in c.sections():\n"
                                "        for k, v in c.items(s):\n"
                                "            print(s + '\\x1f' + k + '\\x1f' + v)\n"};
  for (const auto& f : files) args.push_back(f.string());
  std::vector<IniParse> out;
  if (test_files::run_program(args, scratch) != 0) return out;
  std::istringstream in(test_files::read_text(scratch));
  std::string line;
  while (std::getline(in, line)) {
    if (line == "BAD") {
      out.push_back({});
    } else if (line == "FILE") {
      out.push_back({true, {}});
    } else if (!out.empty()) {
      const size_t a = line.find('\x1f');
      const size_t b = line.find('\x1f', a + 1);
      if (a == std::string::npos || b == std::string::npos) continue;
      out.back().keys[{line.substr(0, a), line.substr(a + 1, b - a - 1)}] = line.substr(b + 1);
    }
  }
  return out;
}

}  // namespace launcher_test
