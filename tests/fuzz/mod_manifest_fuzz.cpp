// Mod manifests through the reader the catalogue and the installer use: the
// input is a package's manifest.toml. Whatever it holds, the read ends with a
// package or a refusal that names the manifest; a package read has an id and
// at least one target.
#include <filesystem>

#include "fuzz/fuzz_support.h"
#include "fuzz/toml_worst_seeds.h"
#include "mods/mod_manifest.h"
#include "mods/mod_package_manager.h"

namespace {

// Copies one byte per character with no terminator, so bytes that are not valid UTF-8, such as B0,
// reach the file unchanged.
std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Shared start of the seeds that need a feature. It ends inside the feature table, so whatever is
// appended must open with its own table header, or its keys would land in that feature. The
// appended tables refer to it by the id "main".
const std::string kHead = "format_version = 9\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"Demo\"\n"
                          "[[target]]\ngame_id = \"SLUS-00001\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n";

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
  // Joins the generated worst-case seeds, built from the manifest reader's own limits, with the
  // handwritten ones below. The legacy seed spells out its whole text instead of using kHead,
  // because it declares format_version 1 and has no feature.
  return fuzz_seeds_with(fuzz_toml_worst_seeds(TrelvanV4::kModManifestLimits, "worst_"), {
      {"legacy", bytes("format_version = 1\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"Demo\"\n"
                       "conflicts = [\"other\"]\n[[target]]\ngame_id = \"SLUS-00001\"\n"
                       "[[dependency]]\nid = \"other\"\nversion = \">=1.0.0\"\n"
                       "[[author_link]]\nname = \"Site\"\nurl = \"https://example.org\"\n")},
      {"options", bytes(kHead +
                        "[[option]]\nfeature = \"main\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\n"
                        "max = 255\ndefault = 0\nstep = 3\n"
                        "[[option]]\nfeature = \"main\"\nid = \"b\"\nlabel = \"B\"\ntype = \"boolean\"\n"
                        "[[option]]\nfeature = \"main\"\nid = \"c\"\nlabel = \"C\"\ntype = \"choice\"\n"
                        "default = \"a\"\nchoices = [{ id = \"a\", label = \"A\" }, { id = \"b\", label = \"B\" }]\n")},
      {"patches", bytes(kHead +
                        "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010000\n"
                        "expected = \"00000000\"\nreplace = \"01020304\"\n"
                        "[[patch]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 0\nexpected = \"00\"\n"
                        "replace_from = { option = \"n\" }\n")},
      {"resources", bytes(kHead +
                          "[[resource]]\nfeature = \"main\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n"
                          "required = true\n[[resource]]\nfeature = \"main\"\nid = \"disc\"\nlabel = \"Disc\"\n"
                          "format = \"psx-disc\"\nsize = 2048\nsha256 = \"" +
                          std::string(64, 'a') + "\"\n[[constraint]]\nfeature = \"main\"\n"
                          "requires_feature = \"main\"\n[[requirement]]\nfeature = \"main\"\nkind = \"bios\"\n")},
      // The library read past its buffer on these (a literal string, and a
      // multi-line one, holding a lone continuation byte).
      {"literal_lone_continuation", bytes("a = 'x\xB0'")},
      {"multiline_literal_lone_continuation", bytes("a = '''x\xB0'''")},
  });
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static, so the path is built once and stays the same for all inputs; each input overwrites the
  // same file.
  static const std::string path = fuzz_scratch_dir() + "/demo/manifest.toml";
  // Runs once, before the first write into the folder. It tests the error code rather than the
  // return value, because create_directories returns false without an error when the folder
  // already exists.
  static const bool made = [] {
    std::error_code ec;
    std::filesystem::create_directories(fuzz_scratch_dir() + "/demo", ec);
    return !ec;
  }();
  if (!made) fuzz_fail("no folder for the manifest");
  fuzz_write_file("demo/manifest.toml", data, size);
  // Package and message are new for each input, so nothing from an earlier manifest can satisfy
  // the checks below.
  TrelvanV4::ModPackage package;
  std::string error;
  const bool ok = TrelvanV4::ModPackageManager::read_manifest(path, package, &error);
  if (ok) {
    if (package.id.empty() || package.targets.empty()) fuzz_fail("a package read without an id or a target");
  } else if (error.rfind(path + ": ", 0) != 0) {
    // The message must begin with the full path, a colon and a space; the path further along does
    // not count, and an empty message fails too.
    fuzz_fail("a refusal does not name the manifest");
  }
  return 0;
}
