// Assembles MIPS R3000 source with Debian's cross binutils (listed in
// scripts/setup-deps) so tests can check the instruction words of their
// tables against what the assembler writes. Everything goes into a private
// temporary folder; no shell is involved.
#pragma once
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace mips_as {

constexpr const char* kAs = "/usr/bin/mipsel-linux-gnu-as";
constexpr const char* kObjcopy = "/usr/bin/mipsel-linux-gnu-objcopy";

// The .text words of the lines (one instruction each, no reordering, $at
// free), or an empty list with the reason in error.
inline std::vector<uint32_t> assemble(const std::vector<std::string>& lines, std::string& error) {
  test_support::TempDir dir("skarvel-mips-as");
  {
    std::ofstream src(dir.str("t.s"));
    src << "\t.set noreorder\n\t.set noat\n\t.text\n";
    for (const std::string& l : lines) src << '\t' << l << '\n';
  }
  const std::string log = dir.str("log.txt");
  if (test_files::run_program({kAs, "-march=r3000", "-EL", "-o", dir.str("t.o"), dir.str("t.s")}, log) != 0) {
    error = "assembler failed: " + test_files::read_text(log);
    return {};
  }
  if (test_files::run_program({kObjcopy, "-O", "binary", "-j", ".text", dir.str("t.o"), dir.str("t.bin")}, log) != 0) {
    error = "objcopy failed";
    return {};
  }
  const std::string bin = test_files::read_text(dir.str("t.bin"));
  std::vector<uint32_t> words(bin.size() / 4);
  for (size_t i = 0; i < words.size(); ++i) {
    words[i] = static_cast<uint8_t>(bin[4 * i]) | static_cast<uint8_t>(bin[4 * i + 1]) << 8 |
               static_cast<uint8_t>(bin[4 * i + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(bin[4 * i + 3])) << 24;
  }
  return words;
}

}  // namespace mips_as
