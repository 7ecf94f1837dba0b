// The emoji scanner over any bytes (mod and lobby names come from outside):
// the input is the text. Walking it from the start, and from an offset taken
// from the first byte, every hit lies inside the text and is not empty, the
// walk advances, and a hit is found again from its own start and in the text
// cut just after it.
#include "fuzz/fuzz_support.h"
#include "launcher/emoji_text.h"

std::vector<FuzzSeed> fuzz_seeds() {
  using emoji_text::utf8;
  auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  return {{"family", bytes("Mod " + utf8({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467}) + " pack")},
          {"keycaps", bytes(utf8({'#', 0xFE0F, 0x20E3, '1', 0x20E3, '1', 0xFE0F}))},
          {"tones", bytes(utf8({0x1F44D, 0x1F3FD, 0xFE0F, 0x2764, 0xFE0F, 0x1F3FD, 0x1F3FD, 0x1F3FB}))},
          {"flags", bytes(utf8({0x1F1EF, 0x1F1F5, 0x1F1FA, 'a', 0x1F3F4, 0xE0067, 0xE0062, 0xE007F}))},
          {"broken", bytes("\xF0\x9F\x98" + utf8({0x200D}) + "\xC3\x80\xFF\xE2\x9D")}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An allocation of exactly the input: a read past its end is reported.
  std::vector<char> owned(data, data + size);
  const char* text = size ? owned.data() : nullptr;
  static char empty = 0;
  if (!text) text = &empty;
  for (size_t from : {size_t(0), size ? size_t(data[0]) % size : size_t(0)}) {
    const std::string fault = emoji_text::walk_fault(text, size, from);
    if (!fault.empty()) fuzz_fail(fault.c_str());
  }
  return 0;
}
