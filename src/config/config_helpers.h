// Small rules shared by every configuration reader: where a project's root
// is, white space around texts, how hexadecimal address fields read, how the generated code's file stem
// is named, the text forms of pad modes, and which instructions read a given
// register (the draw-distance clamp's instruction form).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

// Exported C++ entry points (launcher and tools link against them by name).
#define TRELVAN_EXPORT __attribute__((visibility("default")))

namespace TrelvanV4 {

// Pad modes shared with the run-time block, the settings file and the launcher.
constexpr int32_t kPadModeAnalog = 1;
constexpr int32_t kPadModeDigital = 2;

// The nearest folder, from the file's own folder up through seven ancestors,
// holding ".gitignore", ".git" or "CMakeLists.txt"; else the file's folder.
TRELVAN_EXPORT std::filesystem::path find_project_root(const std::filesystem::path& config_file);

// Base-16 conversion as the C library does it (leading blanks, sign, "0x",
// trailing text ignored). Throws "config field '<field>': ..." when no digit
// converts or the value does not fit in 64 bits. Callers keep the low 32 bits.
uint64_t parse_hex(const std::string& text, const std::string& field);

// The file name without a trailing ".bin" or ".exe" (any letter case).
std::string derive_out_stem(const std::string& file_name);

// game.toml: "analog" 1, "digital" 2 (any case); "hybrid" throws; else fallback.
TRELVAN_EXPORT int32_t pad_mode_from_string(const std::string& text, int32_t fallback);
// settings.toml: "analog" and "hybrid" 1, "digital" 2 (any case); else fallback.
TRELVAN_EXPORT int32_t pad_mode_from_settings_string(const std::string& text, int32_t fallback);
// 2 gives "digital", anything else "analog".
TRELVAN_EXPORT const char* pad_mode_to_string(int32_t mode);

// Whether ALU instruction `insn` reads general register `reg` (1..31).
TRELVAN_EXPORT bool draw_distance_clamp_reads(uint32_t insn, uint32_t reg);

// ASCII lower-casing (upper-casing) of every byte.
std::string ascii_lower(std::string text);
std::string ascii_upper(std::string text);

}  // namespace TrelvanV4

// The text without leading and trailing white space (space, \t \n \v \f \r);
// white space only becomes empty. The one trim of the configuration and input
// readers and the launcher's device names.
std::string trim_copy(const std::string& text);
