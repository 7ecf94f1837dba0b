// Text image guard (see text_image_guard.h).
#include "host/text_image_guard.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/code_tracking.h"
#include "devices/iso_reader.h"

namespace {

constexpr u32 kExeHeaderBytes = 2048;
constexpr u32 kSystemCnfMax = 2047;
constexpr size_t kBootNameMax = 65;
// Guest RAM is at most 8 MiB; text beyond that could never be compared, so
// no more is read from a file whose header or size claims otherwise.
constexpr u32 kMaxTextBytes = 8u << 20;
constexpr u32 kPhysicalMask = 0x1FFFFFFFu;

// The tracker keeps a pointer to the bytes it was given (and keeps an older
// image when it refuses a new one), so every registered image stays alive.
std::vector<std::vector<u8>> s_images;
u32 s_image_physical = 0;

void register_image(std::vector<u8>&& text, u32 load_address) {
  s_images.push_back(std::move(text));
  s_image_physical = load_address & kPhysicalMask;
  dirty_ram_register_text_image(s_image_physical, s_images.back().data(), u32(s_images.back().size()));
}

// The bytes after the header of a local file; empty when it has none.
std::vector<u8> local_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  if (length <= std::streamoff(kExeHeaderBytes)) return {};
  const u64 count = std::min<u64>(u64(length) - kExeHeaderBytes, kMaxTextBytes);
  std::vector<u8> text(count);
  in.seekg(kExeHeaderBytes, std::ios::beg);
  in.read(reinterpret_cast<char*>(text.data()), std::streamsize(count));
  if (u64(in.gcount()) != count) return {};
  return text;
}

std::string last_component(const std::string& path) {
  const size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

// The boot file SYSTEM.CNF names after "cdrom:", without folders or the
// ";1" version; empty when there is none.
std::string boot_file_name(PS1::ISOReader& disc) {
  std::vector<u8> cnf(kSystemCnfMax);
  const u32 n = disc.ReadFile("SYSTEM.CNF", cnf.data(), kSystemCnfMax);
  const std::string text(reinterpret_cast<const char*>(cnf.data()), n);
  std::string lower = text;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  const size_t at = lower.find("cdrom:");
  if (at == std::string::npos) return {};
  size_t i = at + 6;
  while (i < text.size() && (text[i] == '\\' || text[i] == '/')) ++i;
  std::string name;
  for (; i < text.size() && name.size() < kBootNameMax; ++i) {
    const char c = text[i];
    if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
    name += c;
  }
  return last_component(name);
}

}  // namespace

void arm_text_image_guard(const char* local_exe, u32 load_address, const char* disc_path) {
  const std::string local = local_exe ? local_exe : "";
  if (!local.empty()) {
    std::vector<u8> text = local_text(local.c_str());
    if (!text.empty()) {
      const u32 count = u32(text.size());
      register_image(std::move(text), load_address);
      std::printf("trelvan: text image guard armed (0x%08X..0x%08X, local EXE)\n", load_address,
                  load_address + count);
      std::fflush(stdout);
      return;
    }
  }
  if (disc_path && *disc_path) {
    PS1::ISOReader disc;
    if (disc.Open(disc_path)) {
      std::string name = last_component(local);
      PS1::ISOFileEntry entry;
      if (name.empty() || !disc.FindFile(name, &entry)) {
        name = boot_file_name(disc);
        if (!name.empty() && !disc.FindFile(name, &entry)) name.clear();
      }
      if (!name.empty() && entry.size > kExeHeaderBytes) {
        const u32 want = std::min(entry.size, kExeHeaderBytes + kMaxTextBytes);
        std::vector<u8> file(want);
        const u32 got = disc.ReadFile(name, file.data(), want);
        if (got > kExeHeaderBytes) {
          std::vector<u8> text(file.begin() + kExeHeaderBytes, file.begin() + got);
          const u32 count = u32(text.size());
          register_image(std::move(text), load_address);
          std::printf("trelvan: text image guard armed (0x%08X..0x%08X, disc %s)\n", load_address,
                      load_address + count, name.c_str());
          std::fflush(stdout);
          return;
        }
      }
    }
  }
  std::printf(
      "trelvan: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \xE2\x80\x94 native text "
      "dispatch will be conservative\n");
  std::fflush(stdout);
}

const u8* text_image_guard_image(u32* physical, u32* size) {
  if (physical) *physical = s_image_physical;
  if (size) *size = s_images.empty() ? 0 : u32(s_images.back().size());
  return s_images.empty() ? nullptr : s_images.back().data();
}
