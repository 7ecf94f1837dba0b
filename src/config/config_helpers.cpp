// Shared configuration helpers: project root search, hex fields, output
// stems, pad-mode texts and the register-read rule of clamp instructions.
#include "config/config_helpers.h"

#include "host/host_paths.h"

#include <fmt/format.h>

#include <cctype>
#include <stdexcept>
#include <system_error>

namespace TrelvanV4 {

namespace {
constexpr int kProjectRootMaxLevels = 8;  // the file's folder and seven ancestors
constexpr const char* kProjectMarkers[] = {".gitignore", ".git", "CMakeLists.txt"};
}  // namespace

// Works on ASCII ranges instead of tolower, so the result does not depend on the locale and bytes
// of UTF-8 sequences pass through unchanged.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string ascii_upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::filesystem::path find_project_root(const std::filesystem::path& config_file) {
  // Resolved first because a bare relative name has an empty parent_path, which would leave the
  // climb no folders to visit.
  const std::filesystem::path file = host_resolve({}, config_file);
  const std::filesystem::path start = file.parent_path();
  std::filesystem::path dir = start;
  for (int level = 0; level < kProjectRootMaxLevels; ++level) {
    for (const char* marker : kProjectMarkers) {
      std::error_code ec;
      // A marker whose status cannot be read counts as absent.
      if (std::filesystem::exists(dir / marker, ec) && !ec) return dir;
    }
    std::filesystem::path parent = dir.parent_path();
    // The top folder is its own parent; stopping here avoids testing it again for the remaining
    // levels.
    if (parent == dir) break;
    dir = parent;
  }
  // Without a marker the result is the starting folder, not the last one climbed to.
  return start;
}

uint64_t parse_hex(const std::string& text, const std::string& field) {
  try {
    // stoull reports text without digits and values over 64 bits by different exceptions; both
    // derive from std::exception, so one handler adds the field name to either.
    return std::stoull(text, nullptr, 16);
  } catch (const std::exception& e) {
    throw std::runtime_error(
        fmt::format("config field '{}': expected hex string, got '{}' ({})", field, text, e.what()));
  }
}

std::string derive_out_stem(const std::string& file_name) {
  // The length test keeps the subtraction from wrapping on short names. Only one ending is
  // removed: "disc.v1.BIN" gives "disc.v1", and ".bin" alone gives an empty stem.
  if (file_name.size() >= 4) {
    std::string tail = ascii_lower(file_name.substr(file_name.size() - 4));
    if (tail == ".bin" || tail == ".exe") return file_name.substr(0, file_name.size() - 4);
  }
  return file_name;
}

int32_t pad_mode_from_string(const std::string& text, int32_t fallback) {
  const std::string t = ascii_lower(text);
  if (t == "analog") return kPadModeAnalog;
  if (t == "digital") return kPadModeDigital;
  if (t == "hybrid") {
    throw std::runtime_error(
        "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a "
        "game.toml value. Use \"analog\" or \"digital\" here.");
  }
  // Unknown or empty text is not an error here; only "hybrid" is refused.
  return fallback;
}

int32_t pad_mode_from_settings_string(const std::string& text, int32_t fallback) {
  const std::string t = ascii_lower(text);
  if (t == "analog" || t == "hybrid") return kPadModeAnalog;
  if (t == "digital") return kPadModeDigital;
  return fallback;
}

const char* pad_mode_to_string(int32_t mode) { return mode == kPadModeDigital ? "digital" : "analog"; }

// Decodes the MIPS instruction fields and compares source registers only. For 0x24430010 (ADDIU)
// the opcode is 9, rs is 2 and rt is 3, so the answer is true for register 2 and false for 3,
// which is the destination.
bool draw_distance_clamp_reads(uint32_t insn, uint32_t reg) {
  // Register 0 is hardwired to zero in MIPS, so reading it carries no value.
  if (reg < 1 || reg > 31) return false;
  const uint32_t opcode = insn >> 26;
  const uint32_t rs = (insn >> 21) & 31;
  const uint32_t rt = (insn >> 16) & 31;
  const uint32_t funct = insn & 63;
  // In the immediate forms rt is written, not read. LUI (0x0F) lies outside the range because it
  // has no source register.
  if (opcode >= 0x08 && opcode <= 0x0E) return rs == reg;  // ADDI .. XORI
  if (opcode != 0) return false;
  switch (funct) {
    case 0x00: case 0x02: case 0x03:  // SLL, SRL, SRA: the shifted value only
      return rt == reg;
    case 0x04: case 0x06: case 0x07:  // SLLV, SRLV, SRAV
      return rs == reg || rt == reg;
    default:
      break;
  }
  // ADD .. NOR, SLT, SLTU; 0x28 and 0x29 are undefined.
  if ((funct >= 0x20 && funct <= 0x27) || funct == 0x2A || funct == 0x2B) return rs == reg || rt == reg;
  // Multiply, divide, HI/LO moves and register jumps also end here. False therefore means that the
  // word is not an accepted ALU reader, not that it leaves the register unread.
  return false;
}

}  // namespace TrelvanV4

std::string trim_copy(const std::string& text) {
  constexpr const char* kSpace = " \t\n\v\f\r";
  const size_t a = text.find_first_not_of(kSpace);
  if (a == std::string::npos) return {};
  // The search above proved that a non-space character exists, so this one finds it too. For "  ab
  // " the positions are 2 and 3, giving a length of 2.
  return text.substr(a, text.find_last_not_of(kSpace) - a + 1);
}
