// BIOS profiles: the input is the profile file. Whatever it holds, reading
// it gives a profile or a refusal, and a profile's tables stay within what
// the file could describe.
#include <exception>

#include "config/bios_profile.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/toml_worst_seeds.h"

namespace {

std::vector<uint8_t> text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

const char kProgram[] =
    "[program]\nname = \"OpenBIOS\"\nrom = \"bios/openbios.bin\"\nload_address = \"BFC00000\"\n"
    "text_size = \"80000\"\n[riravuiler]\nseeds = \"seeds.toml\"\n";

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
  const std::string p = kProgram;
  return fuzz_seeds_with(fuzz_toml_worst_seeds(TrelvanV4::kTomlGameConfigLimits, "worst_"), {{"program", text(p)},
          {"tables", text(p + "[[riravuiler.install_slots]]\nram_addr = \"A0\"\nlen = 24\nresume = \"none\"\n"
                              "[[riravuiler.address_model.copy]]\nname = \"kernel\"\nrom_lo = \"BFC10000\"\n"
                              "rom_hi = \"BFC18000\"\nram_lo = \"500\"\nruntime_base = \"80000500\"\n"
                              "[riravuiler.runtime_exports]\nshell_entry_phys = \"80030000\"\n")},
          {"game_block", text("[game]\nname = \"G\"\nexe = \"x/SCPH.EXE\"\nload_address = \"1\"\ntext_size = \"2\"\n"
                              "[riravuiler]\nseeds = \"seeds.toml\"\n")},
          {"runtime", text(p + "[runtime]\nfast_boot = true\n")}});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz_write_file("bios.toml", data, size);
  try {
    const TrelvanV4::BiosProfile p = TrelvanV4::load_bios_config(path);
    const size_t entries =
        p.bios_vectors.size() + p.bios_aliases.size() + p.address_copies.size() + p.install_slots.size();
    if (entries > size) fuzz_fail("a profile holds more table entries than its file has bytes");
  } catch (const std::exception&) {
    // A refusal with its message: what the player is shown.
  }
  return 0;
}
