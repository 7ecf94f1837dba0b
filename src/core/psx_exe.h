// Reader of the console's "PS-X EXE" executable image: a 2048-byte header and
// exactly "text size" payload bytes. Bad input never throws: every refusal is
// an empty result with a full sentence in the error string.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Trelvan {

constexpr uint32_t kPsxExeHeaderSize = 2048;
constexpr uint32_t kPsxExeMinFileSize = kPsxExeHeaderSize + 4;
constexpr uint32_t kPsxExeRamWindow = 0x800000;   // main RAM as the image may use it (8 MiB)
constexpr uint32_t kPsxExeGuardMaxBytes = 4096;   // largest analysis guard the header may ask for

struct PS1ExeHeader {
  uint8_t bytes[kPsxExeHeaderSize];

  uint32_t word(uint32_t offset) const {
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
  }
  void set_word(uint32_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  uint32_t entry_point() const { return word(0x010); }
  uint32_t load_address() const { return word(0x018); }
  uint32_t text_size() const { return word(0x01C); }
  uint32_t bss_start() const { return word(0x028); }
  uint32_t bss_size() const { return word(0x02C); }
};
static_assert(sizeof(PS1ExeHeader) == kPsxExeHeaderSize);

struct PS1Executable {
  PS1ExeHeader header;
  std::vector<uint8_t> payload;
  uint32_t analysis_guard_bytes = 0;  // 0 when absent or invalid

  bool validate(std::string& error) const;
};

class PS1ExeParser {
 public:
  static std::optional<PS1Executable> parse_file(const std::string& path, std::string& error);
  static std::optional<PS1Executable> parse_buffer(const std::vector<uint8_t>& bytes, std::string& error);
  static bool validate_header(const PS1ExeHeader& header, std::string& error);
};

uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t payload_length);

// Narrows the text range that static analysis covers to game.text_size.
bool apply_static_analysis_bound(PS1Executable& exe, uint32_t text_size, std::string& error);

}  // namespace Trelvan
