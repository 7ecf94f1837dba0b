// Reader of BIOS profiles, with the game.toml reader's conventions: paths
// relative to the project root, hex-text addresses, path-first messages.
#include "config/bios_profile.h"

#include <fmt/format.h>

#include <stdexcept>
#include <system_error>

#include "config/toml_file.h"
#include "config/toml_read.h"
#include "host/host_paths.h"

namespace TrelvanV4 {

namespace {

// Every address in this reader passes through here, with the dotted field name beside the bare
// key, because a key such as ram_addr occurs in several tables and would be ambiguous alone.
uint32_t hex(const toml::value& t, const char* key, const char* field) { return toml_read_hex(t, key, field); }

// Tables of an optional array key, in order; the library's error when the
// key holds another type.
std::vector<toml::value> entries(const toml::value& t, const char* key) {
  // An absent key gives an empty list, so the loops over optional arrays run zero times and need
  // no presence test of their own.
  if (!toml_has(t, key)) return {};
  return toml::find<std::vector<toml::value>>(t, key);
}

// Appends one record per [[riravuiler.address_model.copy]] entry to p.address_copies. Without the
// table the list stays empty, which is valid.
void read_address_model(const std::string& path, const toml::value& r, BiosProfile& p) {
  const toml::value* model = toml_opt_table(r, "address_model");
  if (!model) return;
  // The mask is checked but not stored, since the profile has no field for it; a different value
  // is refused rather than silently dropped. This mask keeps the low 29 bits, so 0x80012340
  // becomes 0x00012340.
  if (toml_has(*model, "normalize_mask") &&
      hex(*model, "normalize_mask", "address_model.normalize_mask") != 0x1FFFFFFF) {
    config_fail("{}: address_model.normalize_mask must be 0x1FFFFFFF", path);
  }
  for (const toml::value& e : entries(*model, "copy")) {
    BiosAddrCopy c;
    c.name = toml::find<std::string>(e, "name");
    c.rom_lo = hex(e, "rom_lo", "address_model.copy.rom_lo");
    c.rom_hi = hex(e, "rom_hi", "address_model.copy.rom_hi");
    c.ram_lo = hex(e, "ram_lo", "address_model.copy.ram_lo");
    c.runtime_base = hex(e, "runtime_base", "address_model.copy.runtime_base");
    const std::string key = toml::find<std::string>(e, "dispatch_key");
    // This test has to come before the mapping below, which turns every text but "ram" into 0. The
    // comparison is case-sensitive, so "RAM" is refused.
    if (key != "ram" && key != "rom") {
      config_fail("{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'", path, c.name, key);
    }
    c.dispatch_key = key == "ram" ? 1 : 0;
    if (toml_has(e, "kernel_bless")) c.kernel_bless = toml::find<bool>(e, "kernel_bless") ? 1 : 0;
    p.address_copies.push_back(std::move(c));
  }
}

}  // namespace

// Loads in dependency order: the resolved path, then the project root, then the parsed tables
// whose relative paths need that root. The first broken rule throws, so a caller receives a
// complete profile or none.
BiosProfile load_bios_config(const std::filesystem::path& path) {
  BiosProfile p;
  p.config_path = host_resolve({}, path);
  std::error_code ec;
  const std::string shown = p.config_path.string();
  // The overload with an error code does not throw, so a missing file and one whose status cannot
  // be read end in the same message.
  const auto status = std::filesystem::status(p.config_path, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) config_fail("config file not found: {}", shown);
  p.project_root = find_project_root(p.config_path);

  toml::value root;
  try {
    // Only syntax errors are rewrapped with the file's path. A missing key or a wrong type found
    // later leaves toml::find as the library's own exception.
    root = toml_file_parse(p.config_path);
  } catch (const toml::syntax_error& e) {
    config_fail("TOML syntax error in {}: {}", shown, e.what());
  }
  (void)root.as_table();
  // Presence alone decides, so even an empty [runtime] table stops the load before other blocks
  // are looked at.
  if (toml_has(root, "runtime")) {
    config_fail(
        "{}: a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. Runtime options "
        "belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
        "[riravuiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
        "kernel-call HLE tier.)",
        shown);
  }
  // [program] wins when both blocks exist; the game.toml reader prefers [game] instead.
  const toml::value* prog = toml_opt_table(root, "program");
  if (!prog) prog = toml_opt_table(root, "game");
  if (!prog) config_fail("{}: missing [program] (or [game]) block", shown);
  p.name = toml::find<std::string>(*prog, "name");
  if (toml_has(*prog, "id")) p.id = toml::find<std::string>(*prog, "id");
  // Kept as written because the default output stem is derived from this text, not from the path
  // that resolve_bios_rom returns.
  std::string rom_text;
  if (toml_has(*prog, "rom")) {
    rom_text = toml::find<std::string>(*prog, "rom");
  } else if (toml_has(*prog, "exe")) {
    rom_text = toml::find<std::string>(*prog, "exe");
  } else {
    config_fail("{}: [program] missing 'rom' or 'exe' field", shown);
  }
  p.load_address = hex(*prog, "load_address", "program.load_address");
  // Code that starts at its first byte needs no entry_pc; load_address must already be read for
  // this default.
  p.entry_pc = toml_has(*prog, "entry_pc") ? hex(*prog, "entry_pc", "program.entry_pc") : p.load_address;
  p.text_size = hex(*prog, "text_size", "program.text_size");
  p.rom = resolve_bios_rom(host_resolve(p.project_root, std::filesystem::path(rom_text)));
  // This is the nested table [program.image]. Without it the hash text stays empty and
  // redistributable stays 0.
  if (const toml::value* image = toml_opt_table(*prog, "image")) {
    if (toml_has(*image, "sha256")) p.sha256 = toml::find<std::string>(*image, "sha256");
    if (toml_has(*image, "redistributable")) p.redistributable = toml::find<bool>(*image, "redistributable") ? 1 : 0;
  }

  const toml::value* r = toml_opt_table(root, "riravuiler");
  if (!r) config_fail("{}: missing [riravuiler] block", shown);
  if (!toml_has(*r, "seeds")) config_fail("{}: [riravuiler] missing 'seeds' field", shown);
  p.seeds = host_resolve(p.project_root, std::filesystem::path(toml::find<std::string>(*r, "seeds")));
  // The default folder goes through the same resolution as a written one, so it is "generated"
  // under the project root, not under the working directory.
  p.out_dir = host_resolve(
      p.project_root,
      std::filesystem::path(toml_has(*r, "out_dir") ? toml::find<std::string>(*r, "out_dir") : "generated"));
  if (toml_has(*r, "strict")) p.strict = toml::find<bool>(*r, "strict") ? 1 : 0;
  // A written stem is taken unchanged. Otherwise "roms/bios.BIN" is cut to its file name
  // "bios.BIN" and then to "bios".
  p.out_stem = toml_has(*r, "out_stem") ? toml::find<std::string>(*r, "out_stem")
                                        : derive_out_stem(std::filesystem::path(rom_text).filename().string());
  for (const toml::value& e : entries(*r, "bios_vectors")) {
    BiosVectorTable v;
    v.ram_addr = hex(e, "ram_addr", "bios_vectors.ram_addr");
    // index_reg and table_count are TOML integers, unlike the addresses beside them, which are hex
    // text.
    v.index_reg = static_cast<uint32_t>(toml::find<std::int64_t>(e, "index_reg"));
    v.table_rom_addr = hex(e, "table_rom_addr", "bios_vectors.table_rom_addr");
    v.table_count = static_cast<uint32_t>(toml::find<std::int64_t>(e, "table_count"));
    // The one optional field of a vector entry; it stays 0 when absent.
    if (toml_has(e, "table_ram_addr")) v.table_ram_addr = hex(e, "table_ram_addr", "bios_vectors.table_ram_addr");
    p.bios_vectors.push_back(v);
  }
  for (const toml::value& e : entries(*r, "bios_aliases")) {
    p.bios_aliases.push_back({hex(e, "ram_addr", "bios_aliases.ram_addr"), hex(e, "target_key", "bios_aliases.target_key")});
  }
  read_address_model(shown, *r, p);
  for (const toml::value& e : entries(*r, "install_slots")) {
    BiosInstallSlot s;
    s.ram_addr = hex(e, "ram_addr", "install_slots.ram_addr");
    // The length is hex text too, so "20" means 32. An entry without it keeps
    // kInstallSlotDefaultLen, which is 16.
    if (toml_has(e, "len")) s.len = hex(e, "len", "install_slots.len");
    if (toml_has(e, "resume")) {
      const std::string resume = toml::find<std::string>(e, "resume");
      if (resume == "jalr") {
        s.resume = kResumeJalr;
      } else if (resume == "fallthrough") {
        s.resume = kResumeFallthrough;
      } else if (resume == "none") {
        s.resume = kResumeNone;
      } else {
        // An entry has no name, so the message identifies it by the address read above. An absent
        // resume never gets here and keeps kResumeJalr.
        config_fail("{}: install_slots 0x{:08X}: resume must be \"jalr\", \"fallthrough\" or \"none\", got '{}'", shown,
                    s.ram_addr, resume);
      }
    }
    p.install_slots.push_back(s);
  }
  // Both exports are optional and stay 0 when absent, so code using the profile cannot tell a
  // written zero from a missing key.
  if (const toml::value* ex = toml_opt_table(*r, "runtime_exports")) {
    if (toml_has(*ex, "shell_entry_phys"))
      p.shell_entry_phys = hex(*ex, "shell_entry_phys", "runtime_exports.shell_entry_phys");
    if (toml_has(*ex, "deliver_event_ret")) {
      p.deliver_event_ret = hex(*ex, "deliver_event_ret", "runtime_exports.deliver_event_ret");
    }
  }
  return p;
}

}  // namespace TrelvanV4
