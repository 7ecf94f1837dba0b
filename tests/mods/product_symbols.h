// The product's dynamic symbol table as `nm -D --defined-only` lists it: what
// an outside plugin or compiled game code can resolve at load time. Needs the
// test program's SKARVEL_NM and SKARVEL_PRODUCT (tests/mods/CMakeLists.txt).
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace product_symbols {

// One line per defined dynamic symbol: "<value> <type> <name>".
inline std::string defined() {
  test_support::TempDir dir("product-symbols");
  const std::filesystem::path out = dir.path() / "nm.txt";
  EXPECT_EQ(test_files::run_program({SKARVEL_NM, "-D", "--defined-only", SKARVEL_PRODUCT}, out), 0);
  return test_files::read_text(out);
}

// Each name is exported as a symbol of `type` ('T' code, 'B' zeroed data).
inline void expect_exported(const std::string& symbols, char type, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    EXPECT_NE(symbols.find(std::string(" ") + type + " " + name + "\n"), std::string::npos) << name;
  }
}

}  // namespace product_symbols
