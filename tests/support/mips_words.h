// Tables of instruction words the cross assembler made (tools/mips_fixtures),
// each word with the source line and objdump's disassembly of it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

struct MipsWord {
  const char* name;
  uint32_t word;
  const char* source;
  const char* disassembly;
};

// The entry named name in a generated table, or null.
template <std::size_t N>
const MipsWord* mips_word_find(const MipsWord (&table)[N], const char* name) {
  for (const MipsWord& w : table)
    if (std::strcmp(w.name, name) == 0) return &w;
  return nullptr;
}
