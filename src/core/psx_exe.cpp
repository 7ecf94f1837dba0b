// PS-X EXE validation: the image must be one link segment that fits in main
// RAM, with its BSS either after the code or over trailing zero bytes.
#include "core/psx_exe.h"

#include <fmt/format.h>

#include <cstring>
#include <fstream>

#include "core/player_file.h"

namespace Trelvan {

namespace {

// Turns the bytes of an executable image into a checked header and payload, or refuses them with a
// message. A file goes from parse_file, which bounds its size before buffering it, to
// parse_buffer, which validates the header before relying on its size field, copies the payload,
// decodes the guard count and ends with the payload and BSS checks of validate. The header's text
// size ties these steps together: file length, payload length and address checks are all measured
// against it. apply_static_analysis_bound works on an image already parsed and may cut header and
// payload down together.
constexpr char kMagic[] = "PS-X EXE";
constexpr char kGuardMagic[] = "TRLVGRD1";
// The 8-byte marker ends at 0x7E8, where the count word begins; both lie inside the 2048-byte
// header.
constexpr uint32_t kGuardMagicOffset = 0x7E0;
constexpr uint32_t kGuardCountOffset = 0x7E8;

enum class Segment { None, Kuseg, Kseg0, Kseg1 };

// Addresses from 0x20000000 to 0x7FFFFFFF and from 0xC0000000 up belong to no segment, so
// in_main_ram refuses them.
Segment segment_of(uint32_t address) {
  if (address < 0x20000000u) return Segment::Kuseg;
  if (address >= 0x80000000u && address <= 0x9FFFFFFFu) return Segment::Kseg0;
  if (address >= 0xA0000000u && address <= 0xBFFFFFFFu) return Segment::Kseg1;
  return Segment::None;
}

const char* segment_name(Segment s) {
  switch (s) {
    case Segment::Kuseg: return "KUSEG";
    case Segment::Kseg0: return "KSEG0";
    case Segment::Kseg1: return "KSEG1";
    default: return "NONE";
  }
}

// Masking off the top three bits gives the offset within the segment, so 0x80010000 and 0xA0010000
// both become 0x00010000 and pass the same limit.
bool in_main_ram(uint32_t address) {
  return segment_of(address) != Segment::None && (address & 0x1FFFFFFFu) < kPsxExeRamWindow;
}

}  // namespace

// The return value alone decides: true can come with a non-empty error, because an entry point
// outside the loaded range only leaves a warning there.
bool PS1ExeParser::validate_header(const PS1ExeHeader& h, std::string& error) {
  if (std::memcmp(h.bytes, kMagic, 8) != 0) {
    // The header bytes carry no terminator, so the string is built with an explicit length of 8.
    error = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{:.8s}'",
                        std::string(reinterpret_cast<const char*>(h.bytes), 8));
    return false;
  }
  const uint32_t load = h.load_address();
  const uint32_t size = h.text_size();
  const uint32_t entry = h.entry_point();
  if (!in_main_ram(load)) {
    error = fmt::format(
        "Invalid load address 0x{:08X}. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
        "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF",
        load);
    return false;
  }
  if (size == 0) {
    error = "Invalid file size: 0 bytes";
    return false;
  }
  // This bound has to come before the region check: with size at most 0x800000 the 32-bit sum
  // below cannot wrap round to a small, acceptable value.
  if (size > kPsxExeRamWindow) {
    error = fmt::format("Suspicious file size: {} bytes (> 8 MiB main-RAM window)", size);
    return false;
  }
  // An image may end exactly at the window's end: load 0x80010000 with size 0x7F0000 sums to
  // 0x800000 and passes, while four bytes more are refused.
  if ((load & 0x7FFFFFu) + size > kPsxExeRamWindow) {
    error = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x{:08X})", load,
                        static_cast<uint32_t>(load + size), (load & 0xE0000000u) | kPsxExeRamWindow);
    return false;
  }
  if (!in_main_ram(entry)) {
    error = fmt::format("Invalid entry point 0x{:08X}. Must be in main RAM (KUSEG, KSEG0 or KSEG1)", entry);
    return false;
  }
  // Segments are compared by address, not by the RAM behind them: entry 0xA0010000 with load
  // 0x80010000 is refused although both mask to the same offset. The range test that follows
  // compares raw addresses and relies on this.
  if (segment_of(entry) != segment_of(load)) {
    error = fmt::format(
        "Entry point 0x{:08X} ({}) and load address 0x{:08X} ({}) are in different segments; an image "
        "has one link segment",
        entry, segment_name(segment_of(entry)), load, segment_name(segment_of(load)));
    return false;
  }
  if (entry < load || entry >= load + size) {
    error = fmt::format(
        "Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). This may indicate "
        "overlay-based loading.",
        entry, load, static_cast<uint32_t>(load + size));
  }
  return true;
}

bool PS1Executable::validate(std::string& error) const {
  if (!PS1ExeParser::validate_header(header, error)) return false;
  const uint32_t size = header.text_size();
  if (payload.size() != size) {
    error = fmt::format("Code data size mismatch: header specifies {} bytes, got {}", size, payload.size());
    return false;
  }
  // With a BSS size of zero the start address is ignored, whatever it holds.
  const uint32_t bss_size = header.bss_size();
  if (bss_size == 0) return true;
  const uint32_t load = header.load_address();
  // Both starts are compared without their segment bits, so a BSS named through another segment is
  // still placed correctly against the code.
  const uint32_t code_start = load & 0x1FFFFFFFu;
  const uint32_t code_end = code_start + size;
  const uint32_t bss_start = header.bss_start();
  const uint32_t bss_phys = bss_start & 0x1FFFFFFFu;
  if (bss_phys >= code_end) return true;
  if (bss_phys >= code_start) {
    // The scan runs to the end of the payload, not to the end of the BSS. With load 0x80010000,
    // size 0x800 and BSS start 0x80010600, bytes 0x600 to 0x7FF must all be zero even if the BSS
    // is shorter.
    for (uint32_t i = bss_phys - code_start; i < size; ++i) {
      if (payload[i] != 0) {
        error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data [0x{:08X}, 0x{:08X})",
                            bss_start, static_cast<uint32_t>(bss_start + bss_size), load,
                            static_cast<uint32_t>(load + size));
        return false;
      }
    }
    return true;
  }
  error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})", bss_start,
                      static_cast<uint32_t>(bss_start + bss_size), load, static_cast<uint32_t>(load + size));
  return false;
}

// Yields 0 instead of an error when the marker is missing or the count unusable, so a bad guard
// never rejects an image. A usable count is a multiple of 4 up to the maximum and leaves at least
// one word of payload over: 16 needs 20 bytes or more.
uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t payload_length) {
  if (std::memcmp(header.bytes + kGuardMagicOffset, kGuardMagic, 8) != 0) return 0;
  const uint32_t g = header.word(kGuardCountOffset);
  if (g < 1 || g > kPsxExeGuardMaxBytes || g % 4 != 0) return 0;
  if (payload_length < g + 4) return 0;
  return g;
}

std::optional<PS1Executable> PS1ExeParser::parse_buffer(const std::vector<uint8_t>& bytes, std::string& error) {
  if (bytes.size() < kPsxExeMinFileSize) {
    error = fmt::format("Buffer too small: {} bytes (minimum 2052 bytes)", bytes.size());
    return std::nullopt;
  }
  PS1Executable exe;
  std::memcpy(exe.header.bytes, bytes.data(), kPsxExeHeaderSize);
  if (!validate_header(exe.header, error)) return std::nullopt;
  const uint32_t size = exe.header.text_size();
  const uint64_t expected = static_cast<uint64_t>(kPsxExeHeaderSize) + size;
  // The length must match exactly; trailing padding is refused as well as a short payload. A text
  // size of 0x800 needs 4096 bytes in total.
  if (bytes.size() != expected) {
    error = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}", expected, size,
                        bytes.size());
    return std::nullopt;
  }
  exe.payload.assign(bytes.begin() + kPsxExeHeaderSize, bytes.end());
  exe.analysis_guard_bytes = decode_analysis_guard_bytes(exe.header, size);
  if (!exe.validate(error)) return std::nullopt;
  return exe;
}

std::optional<PS1Executable> PS1ExeParser::parse_file(const std::string& path, std::string& error) {
  if (std::string refusal = TrelvanV4::player_path_refusal(path); !refusal.empty()) {
    error = std::move(refusal);
    return std::nullopt;
  }
  // Opening at the end makes tellg report the file size; each read therefore seeks back to 0
  // first.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    error = fmt::format("Failed to open file: {}", path);
    return std::nullopt;
  }
  const std::streamoff end = in.tellg();
  if (end < 0) {
    error = "Failed to read file";
    return std::nullopt;
  }
  if (end < static_cast<std::streamoff>(kPsxExeMinFileSize)) {
    error = fmt::format("File too small: {} bytes (minimum 2052 bytes)", static_cast<long long>(end));
    return std::nullopt;
  }
  // An image larger than the header plus the whole RAM window cannot be
  // valid; refuse it before sizing a buffer from the file.
  if (end > static_cast<std::streamoff>(kPsxExeHeaderSize + kPsxExeRamWindow)) {
    // This branch always refuses. It reads the header only so that a faulty one is reported by its
    // own error before the size mismatch.
    std::vector<uint8_t> header(kPsxExeHeaderSize + 4, 0);
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()))) {
      error = "Failed to read file";
      return std::nullopt;
    }
    PS1ExeHeader h;
    std::memcpy(h.bytes, header.data(), kPsxExeHeaderSize);
    if (!validate_header(h, error)) return std::nullopt;
    error = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}",
                        static_cast<uint64_t>(kPsxExeHeaderSize) + h.text_size(), h.text_size(),
                        static_cast<long long>(end));
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(end), 0);
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    error = "Failed to read file";
    return std::nullopt;
  }
  return parse_buffer(bytes, error);
}

// All checks come before the first change, so a refusal leaves exe untouched.
bool apply_static_analysis_bound(PS1Executable& exe, uint32_t text_size, std::string& error) {
  const uint32_t load = exe.header.load_address();
  const uint32_t entry = exe.header.entry_point();
  const uint32_t header_size = exe.header.text_size();
  if (text_size == 0) {
    error = "game.text_size must be nonzero";
    return false;
  }
  if (text_size % 4 != 0) {
    error = fmt::format("game.text_size 0x{:X} is not instruction-aligned", text_size);
    return false;
  }
  if (static_cast<uint64_t>(load & 0x1FFFFFFFu) + text_size > kPsxExeRamWindow) {
    error = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", text_size);
    return false;
  }
  // The entry point must lie within the smaller of the two sizes, so here an entry outside the
  // range is an error, not a warning.
  const uint32_t covered = text_size < header_size ? text_size : header_size;
  if (entry < load || static_cast<uint64_t>(entry) >= static_cast<uint64_t>(load) + covered) {
    error = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", text_size, entry);
    return false;
  }
  if (text_size > header_size) {
    // A larger bound is accepted only as the header size rounded up to 4 KiB, and exe then stays
    // as it is: 0x1800 allows 0x2000 and nothing else above it.
    const uint64_t page_rounded = (static_cast<uint64_t>(header_size) + 4095) / 4096 * 4096;
    if (text_size == page_rounded) return true;
    error = fmt::format(
        "game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical page-rounded reservation",
        text_size, header_size);
    return false;
  }
  if (text_size == header_size) return true;
  if (text_size % 4096 != 0) {
    error = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", text_size);
    return false;
  }
  if (exe.payload.size() != header_size) {
    error = fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}", exe.payload.size(),
                        header_size);
    return false;
  }
  // Header and payload shrink together because validate demands equal sizes. The guard count was
  // checked against the old length, so it is dropped.
  exe.header.set_word(0x01C, text_size);
  exe.payload.resize(text_size);
  exe.analysis_guard_bytes = 0;
  return true;
}

}  // namespace Trelvan
