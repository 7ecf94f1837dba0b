// The texture packs' index files: the input's first byte picks the file, the
// rest is its text. Even: Hashes.ini beside a replacement folder of two PNGs;
// odd: config.yaml of a pack with one PNG named by a key and one under a
// sub-folder for the aliases. Whatever the text, the pack opens over its
// PNGs, keeps no more index keys than the text has lines, and every look-up
// answers with a file inside the replacement folder.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "content/duck_texture_pack.h"
#include "content/hd_texture_pack.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> bytes(char pick, const std::string& s) {
  std::vector<uint8_t> v{uint8_t(pick)};
  v.insert(v.end(), s.begin(), s.end());
  return v;
}

const char* const kDuckKey = "texupload-C16-0000000000000005-1x1-0-0-1x1";
const char* const kDuckAliasKey = "texupload-C16-0000000000000006-1x1-0-0-1x1";

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << "x";
}

// The two packs' folders, made once; only the index file changes per input.
const fs::path& hashes_root() {
  static const fs::path root = [] {
    const fs::path r = fs::path(fuzz_scratch_dir()) / "hashes";
    touch(r / "game-texture-replacements" / "1234abcd-00000000.png");
    touch(r / "game-texture-replacements" / "deadbeef-cafef00d.png");
    return r;
  }();
  return root;
}

const fs::path& duck_root() {
  static const fs::path root = [] {
    const fs::path r = fs::path(fuzz_scratch_dir()) / "duck";
    touch(r / "replacements" / (std::string(kDuckKey) + ".png"));
    touch(r / "replacements" / "sub" / "a.png");
    return r;
  }();
  return root;
}

bool under(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

void hashes_ini(const uint8_t* text, size_t size) {
  const fs::path& root = hashes_root();
  fuzz_write_file("hashes/Hashes.ini", text, size);
  HdTexturePack* pack = nullptr;
  char error[256] = {};
  if (hd_texture_pack_create(root.c_str(), &pack, error, sizeof error) != 1 || !pack) {
    fuzz_fail("a pack with PNGs did not open over its Hashes.ini");
  }
  HdTexturePackInfo info;
  hd_texture_pack_get_info(pack, &info);
  if (info.ini_keys > size_t(std::count(text, text + size, '\n')) + 1) fuzz_fail("more keys than lines");
  const u32 keys[][2] = {{0x1234abcd, 0}, {0xdeadbeef, 0xcafef00d}};
  for (const auto& k : keys) {
    HdTextureLookup found;
    if (hd_texture_pack_lookup(pack, k[0], k[1], &found) != 1 || !under(found.path, info.replacement_dir)) {
      fuzz_fail("a PNG of the folder is not found there");
    }
    if (std::string(found.ini_value).find('\n') != std::string::npos) fuzz_fail("a value spans lines");
  }
  hd_texture_pack_destroy(pack);
}

void config_yaml(const uint8_t* text, size_t size) {
  const fs::path& root = duck_root();
  fuzz_write_file("duck/config.yaml", text, size);
  DuckTexturePack* pack = nullptr;
  char error[256] = {};
  if (duck_texture_pack_create(root.c_str(), &pack, error, sizeof error) != 1 || !pack) {
    fuzz_fail("a pack with a PNG did not open over its config.yaml");
  }
  DuckTexturePackInfo info;
  duck_texture_pack_get_info(pack, &info);
  if (info.replacements < 1 || info.replacements > size_t(std::count(text, text + size, '\n')) + 2) {
    fuzz_fail("the scanned PNG lost, or more aliases than lines");
  }
  duck_texture_pack_destroy(pack);
}

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
  const std::string alias = std::string("  ") + kDuckAliasKey;
  return {
      {"hashes", bytes(0, "# pack\n[Hashes]\n1234abcd-00000000 = title screen\r\nDEADBEEF-CAFEF00D=font\n"
                          "12-34-56 = bad\nzz-00 = bad\n1234abcd-00000000 =\n")},
      {"aliases", bytes(1, "# pack\nAliases: # the aliases\n" + alias + ": sub/a.png # note\n" + alias +
                               ": 'sub/q #1.png'\n" + alias + ": |\n    sub/a.png\n" + alias + ": >-\n  x\n")},
      {"options", bytes(1, "Option: 1\n  " + std::string(kDuckKey) + ": sub/a.png\nBare:\nAliases\n"
                           "Aliases:\n  texupload-x: sub/a.png\n" + alias + ": ../outside.png\n" + alias +
                           ": /etc/a.png\n" + alias + ": \"sub/a.png\"\n")},
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    config_yaml(data + 1, size - 1);
  } else {
    hashes_ini(data + 1, size - 1);
  }
  return 0;
}
