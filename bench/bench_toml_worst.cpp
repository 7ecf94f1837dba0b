// The checked TOML reader and the library's parse of the costliest file each
// kind of TOML file may be, grown to that kind's limits (deep headers, deep
// dotted keys, line-joined strings, long strings, crowded lines, one value a
// line), and the translation tables' load of a folder of such files. Goal:
// every case under 250 ms, the start-up a player never notices, but the
// translation tables' (a whole game's script, read once as the game starts)
// under one second; the largest file the limits let through costs the most.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "config/toml_file.h"
#include "content/text_xlate.h"
#include "mods/mod_manifest.h"
#include "support/temp_dir.h"
#include "support/toml_worst_shapes.h"

namespace {

namespace fs = std::filesystem;
using TrelvanV4::TomlLimits;

struct Kind {
  const char* name;
  TomlLimits limits;
  bool mod_table;  // read as the mods read theirs
};

const Kind kKinds[] = {
    {"game.toml", TrelvanV4::kTomlGameConfigLimits, false},
    {"settings.toml", TrelvanV4::kTomlSettingsLimits, false},
    {"manifest.toml", TrelvanV4::kModManifestLimits, true},
    {"mods/state.toml", TrelvanV4::kModStateLimits, true},
    {"translation table", kTextXlateTableLimits, false},
};

// The file read from disk and parsed, as every reader of the kind does.
void parse_file(benchmark::State& state, const Kind& kind, const std::string& text) {
  test_support::TempDir dir("skarvel-bench-toml");
  const fs::path path = dir.path() / "worst.toml";
  std::ofstream(path, std::ios::binary) << text;
  for (auto _ : state) {
    const TrelvanV4::TomlFileText file = TrelvanV4::toml_file_read(path, kind.limits);
    if (file.status != TrelvanV4::TomlFileStatus::ok) {
      state.SkipWithError(file.message.c_str());
      return;
    }
    if (kind.mod_table) {
      benchmark::DoNotOptimize(TrelvanV4::mod_toml_parse(file.text, path.string(), kind.limits));
    } else {
      benchmark::DoNotOptimize(TrelvanV4::toml_text_parse(file.text, path.string(), kind.limits));
    }
  }
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["values"] = static_cast<double>(TrelvanV4::toml_text_layout(text).values);
}

// A folder of kTextXlateMaxFiles + 1 tables, each the worst shape at a
// table's limits: the first is read, the others are left unread.
void translation_folder(benchmark::State& state, const std::string& table) {
  test_support::TempDir root("skarvel-bench-xlate-folder");
  fs::create_directories(root.path() / "translations");
  for (size_t i = 0; i <= kTextXlateMaxFiles; ++i) {
    std::ofstream(root.path() / "translations" / ("t" + std::to_string(i) + ".toml"), std::ios::binary) << table;
  }
  // The load's notes (one per table left unread) go nowhere while it runs.
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) ::dup2(null, 2);
  for (auto _ : state) {
    text_xlate_reset_for_tests();
    text_xlate_init(root.str().c_str(), "fr");
  }
  std::fflush(stderr);
  if (saved >= 0) ::dup2(saved, 2);
  if (saved >= 0) ::close(saved);
  if (null >= 0) ::close(null);
  text_xlate_reset_for_tests();
}

// A whole game's script as translators write it: `tables` tables of
// `entries` entries each (a source string, its text, its end), loaded as the
// game's start loads them.
void translation_script(benchmark::State& state, int tables, int entries) {
  test_support::TempDir root("skarvel-bench-xlate-script");
  fs::create_directories(root.path() / "translations");
  for (int t = 0; t < tables; ++t) {
    std::ofstream out(root.path() / "translations" / ("chapter" + std::to_string(t) + ".toml"), std::ios::binary);
    for (int i = 0; i < entries; ++i) {
      char src[64];
      std::snprintf(src, sizeof src, "82a0%04x%04x82a282a482a682a8", t, i);
      out << "[[entry]]\nsrc_hex = \"" << src << "\"\nen = \"Line " << i
          << " of the chapter, as long as a line of the game's text\"\nterm = \"ffff\"\n";
    }
  }
  for (auto _ : state) {
    text_xlate_reset_for_tests();
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 2);
    text_xlate_init(root.str().c_str(), "fr");
    std::fflush(stderr);
    if (saved >= 0) ::dup2(saved, 2), ::close(saved);
    if (null >= 0) ::close(null);
  }
  text_xlate_reset_for_tests();
}

const int kRegistered = [] {
  for (const std::pair<int, int>& script : {std::pair{4, 1000}, std::pair{4, 2000}}) {
    const int tables = script.first, entries = script.second;
    benchmark::RegisterBenchmark(("translation script/" + std::to_string(tables) + " tables of " +
                                  std::to_string(entries) + " entries").c_str(),
                                 [tables, entries](benchmark::State& s) { translation_script(s, tables, entries); })
        ->Unit(benchmark::kMillisecond);
  }
  for (const Kind& kind : kKinds) {
    for (const toml_worst::Shape& shape : toml_worst::shapes(kind.limits)) {
      benchmark::RegisterBenchmark((std::string(kind.name) + "/" + shape.name).c_str(),
                                   [kind, text = shape.text](benchmark::State& s) { parse_file(s, kind, text); })
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (const toml_worst::Shape& shape : toml_worst::shapes(kTextXlateTableLimits)) {
    if (shape.name != "deep headers" && shape.name != "joined string" && shape.name != "one value a line") continue;
    benchmark::RegisterBenchmark(("translation folder/" + shape.name).c_str(),
                                 [text = shape.text](benchmark::State& s) { translation_folder(s, text); })
        ->Unit(benchmark::kMillisecond);
  }
  return 0;
}();

}  // namespace
