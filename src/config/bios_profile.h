// A BIOS profile: one BIOS image described for code generation (its ROM,
// where its code loads and starts, the generator's inputs and outputs, and
// the tables a generated BIOS needs). Exported for the tools; the program
// itself does not read profiles.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config_helpers.h"

namespace TrelvanV4 {

struct BiosVectorTable {
  uint32_t ram_addr = 0;
  uint32_t index_reg = 0;
  uint32_t table_rom_addr = 0;
  uint32_t table_count = 0;
  uint32_t table_ram_addr = 0;
};

struct BiosAlias {
  uint32_t ram_addr = 0;
  uint32_t target_key = 0;
};

struct BiosAddrCopy {
  std::string name;
  uint32_t rom_lo = 0;
  uint32_t rom_hi = 0;
  uint32_t ram_lo = 0;
  uint32_t runtime_base = 0;
  uint8_t dispatch_key = 0;  // 1 "ram", 0 "rom"
  uint8_t kernel_bless = 0;
};

constexpr uint32_t kInstallSlotDefaultLen = 16;
enum BiosInstallResume : int32_t { kResumeJalr = 0, kResumeFallthrough = 1, kResumeNone = 2 };

struct BiosInstallSlot {
  uint32_t ram_addr = 0;
  uint32_t len = kInstallSlotDefaultLen;
  int32_t resume = kResumeJalr;
};

struct BiosProfile {
  std::filesystem::path config_path;
  std::filesystem::path project_root;
  std::string name;
  std::string id;
  std::filesystem::path rom;
  uint32_t load_address = 0;
  uint32_t entry_pc = 0;
  uint32_t text_size = 0;
  std::string sha256;
  uint8_t redistributable = 0;
  std::filesystem::path seeds;
  std::filesystem::path out_dir;
  uint8_t strict = 1;
  std::string out_stem;
  std::vector<BiosVectorTable> bios_vectors;
  std::vector<BiosAlias> bios_aliases;
  std::vector<BiosAddrCopy> address_copies;
  std::vector<BiosInstallSlot> install_slots;
  uint32_t shell_entry_phys = 0;
  uint32_t deliver_event_ret = 0;
};

// Throws a runtime error (file-level messages begin with the absolute path)
// or the TOML library's own error.
TRELVAN_EXPORT BiosProfile load_bios_config(const std::filesystem::path& path);

}  // namespace TrelvanV4
