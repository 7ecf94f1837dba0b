// PS-X EXE images from memory and from a file: parse, validate, and narrow
// the analysed range by a size taken from the input.
#include <cstring>

#include "core/psx_exe.h"
#include "fuzz/fuzz_support.h"
#include "support/psx_exe_image.h"

// Builds small images as seeds, with and without a bss range, with a tiny text and cut short, then
// gives each input to the buffer parser and, through a scratch file, to the file parser. The two
// must agree on whether it is an image.
std::vector<FuzzSeed> fuzz_seeds() {
  psx_exe_image::Layout plain;
  psx_exe_image::Layout with_bss;
  with_bss.bss_start = 0x80020000;
  with_bss.bss_size = 0x1000;
  with_bss.text_size = 0x1000;
  psx_exe_image::Layout short_text;
  short_text.text_size = 4;
  return {{"plain", psx_exe_image::make(plain)},
          {"bss", psx_exe_image::make(with_bss)},
          {"short", psx_exe_image::make(short_text)},
          {"truncated", psx_exe_image::make(plain, 16)}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  std::vector<uint8_t> bytes(data, data + size);
  auto exe = Trelvan::PS1ExeParser::parse_buffer(bytes, error);
  if (exe) {
    exe->validate(error);
    uint32_t bound = 0;
    // The bound comes from the input's last four bytes, copied because they may be unaligned; it
    // stays 0 for shorter inputs.
    if (size >= 4) std::memcpy(&bound, data + size - 4, 4);
    Trelvan::apply_static_analysis_bound(*exe, bound, error);
  }
  const std::string path = fuzz_write_file("image.exe", data, size);
  auto from_file = Trelvan::PS1ExeParser::parse_file(path, error);
  if (exe.has_value() != from_file.has_value()) fuzz_fail("file and buffer parses disagree");
  return 0;
}
