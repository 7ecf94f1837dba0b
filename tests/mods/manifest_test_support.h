// Shared pieces of the manifest reader's tests: manifests written into a
// private temporary folder and read back, the outcome as the bare message
// (the path prefix checked and removed), payload hashes from sha256sum and a
// second TOML parser (Python's tomllib) over the fixtures meant to be valid.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "config/toml_file.h"
#include "mods/mod_manifest.h"
#include "mods/mod_package_manager.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace manifest_test {

namespace fs = std::filesystem;
using config_test::write_bytes;
using config_test::write_file;

// The outcome of one read: "" when accepted, else the message after the
// "<path>: " prefix (a missing prefix shows as a failure of its own).
struct ReadOutcome {
  bool ok = false;
  std::string message;
  TrelvanV4::ModPackage package;
};

inline ReadOutcome read_manifest_at(const fs::path& manifest) {
  ReadOutcome r;
  std::string error;
  r.ok = TrelvanV4::ModPackageManager::read_manifest(manifest, r.package, &error);
  const std::string prefix = manifest.string() + ": ";
  if (!r.ok) {
    if (error.compare(0, prefix.size(), prefix) == 0) {
      r.message = error.substr(prefix.size());
    } else {
      r.message = "<no path prefix> " + error;
    }
  }
  return r;
}

// Writes `text` as <dir>/<name>/manifest.toml and reads it.
inline ReadOutcome read_text(const fs::path& dir, const std::string& name, const std::string& text) {
  const fs::path manifest = dir / name / "manifest.toml";
  write_file(manifest, text);
  return read_manifest_at(manifest);
}

// The package keys every fixture starts with, at a given format version.
inline std::string head(int format_version, const std::string& extra_keys = "") {
  return "format_version = " + std::to_string(format_version) +
         "\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"Demo\"\n" + extra_keys;
}

inline const std::string kTarget = "[[target]]\ngame_id = \"SLUS-00001\"\n";
inline const std::string kFeature = "[[feature]]\nid = \"main\"\nname = \"Main\"\n";

// A valid legacy manifest padded with a comment to exactly `size` bytes.
inline std::string manifest_of_size(size_t size) {
  std::string text = head(1) + kTarget + "#";
  text.resize(size - 1, 'c');
  return text + "\n";
}

// Manifests that crashed or stalled the TOML library before the checked
// reader stood in front of it, and what the refusal says after the path.
struct HostileManifest {
  const char* label;
  std::string text;
  std::string reason;
};

inline std::vector<HostileManifest> hostile_manifests() {
  const std::string valid = head(1) + kTarget;  // six lines
  const std::string deep = "nested deeper than " + std::to_string(TrelvanV4::kTomlNestingMax) + " levels (line 7)";
  std::string tables = "x = ";
  for (int i = 0; i < 10000; ++i) tables += "{a = ";
  tables += "1" + std::string(10000, '}') + "\n";
  std::string dotted = "a";
  for (int i = 1; i < 50000; ++i) dotted += ".a";
  std::string inline_tables = "x = [";
  for (int i = 0; i < 10000; ++i) inline_tables += "{a=1},";
  inline_tables += "]\n";
  std::string strings = "x = [";  // 1,002 values: "=", "[" and each comma
  for (int i = 0; i < 1000; ++i) strings += "\"a\",";
  strings += "]";
  const std::string huge_name = "format_version = 1\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"" +
                                std::string(TrelvanV4::kModManifestMaxBytes, 'n') + "\"\n" + kTarget;
  return {
      {"10,000 nested arrays", valid + "x = " + std::string(10000, '[') + std::string(10000, ']') + "\n", deep},
      {"10,000 nested inline tables", valid + tables, deep},
      {"a dotted key of 50,000 parts", valid + dotted + " = 1\n", deep},
      {"a lone continuation byte", valid + "a = 'x\xB0'\n",
       "not valid UTF-8 (line 7, byte offset " + std::to_string(valid.size() + 6) + ")"},
      {"a terminal escape", valid + "a = '\x1B[2J'\n",
       "control character 0x1B at line 7 (TOML allows only tab and line ends)"},
      {"10,000 inline tables on one line", valid + inline_tables,
       "more than " + std::to_string(TrelvanV4::kModManifestLimits.max_values) + " values, more than any such file holds"},
      {"1,000 short strings on one line", valid + strings + "\n",
       "too many values on long lines (line 7 holds 1002 values in " + std::to_string(strings.size()) +
           " bytes); put fewer on a line"},
      {"a name past the size cap", huge_name,
       std::to_string(huge_name.size()) + " bytes, larger than the " +
           std::to_string(TrelvanV4::kModManifestMaxBytes) + " bytes any such file needs"},
  };
}

// sha256sum's hash of a file, or "" when it could not be run.
inline std::string sha256sum(const fs::path& file, const fs::path& scratch) {
  const fs::path out = scratch / "sha256sum.txt";
  if (test_files::run_program({"/usr/bin/sha256sum", file.string()}, out) != 0) return "";
  return test_files::read_text(out).substr(0, 64);
}

// Every fixture must parse with tomllib; the return lists those that did not.
inline std::string tomllib_rejects(const fs::path& dir, const std::vector<fs::path>& files) {
  const std::string verdicts = config_test::tomllib_verdicts(dir, files);
  std::string rejected;
  for (const fs::path& f : files) {
    if (verdicts.find("ok " + f.string() + "\n") == std::string::npos) rejected += f.string() + "\n";
  }
  return rejected;
}

struct Row {
  const char* label;
  std::string text;
  std::string message;  // "" when accepted; a final '*' matches a prefix
};

// Expected of a refusal worded by the TOML reader itself.
inline const std::string kTomlError = "*";

inline bool message_matches(const std::string& got, const std::string& expected) {
  if (!expected.empty() && expected.back() == '*') {
    return got.compare(0, expected.size() - 1, expected, 0, expected.size() - 1) == 0 &&
           got.find("<no path prefix>") == std::string::npos;
  }
  return got == expected;
}

// Each row's manifest in its own folder holding the given payload files.
inline void run_rows(const std::vector<Row>& rows,
              const std::vector<std::pair<std::string, std::string>>& files = {}) {
  test_support::TempDir dir;
  std::vector<fs::path> valid;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const std::string name = "m" + std::to_string(i);
    for (const auto& [file, content] : files) write_file(dir.path() / name / file, content);
    const ReadOutcome r = read_text(dir.path(), name, row.text);
    EXPECT_EQ(r.ok, row.message.empty()) << row.label << ": " << r.message;
    EXPECT_TRUE(message_matches(r.message, row.message)) << row.label << ": " << r.message;
    if (row.message.empty()) valid.push_back(dir.path() / name / "manifest.toml");
  }
  EXPECT_EQ(tomllib_rejects(dir.path(), valid), "");
}

}  // namespace manifest_test
