// The text image guard on cooked ISO images made with genisoimage; the
// registered bytes are compared with what isoinfo extracts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "host/text_image_guard.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Checks which executable the guard registers as its reference image and what it prints about that
// choice. The fixture builds small disc images and local files in a temporary directory, arms the
// guard with one local path and one disc path, then reads the registered bytes back. The table of
// cases runs in order against the same registration, so a case starts from what the one before it
// left. An executable here is a 2048-byte header followed by a patterned payload, and the seed
// tells the payloads apart.
std::string exe_bytes(size_t payload, int seed) {
  std::string s = "PS-X EXE" + std::string(2040, '\0');
  for (size_t i = 0; i < payload; ++i) s += char((i * 13 + size_t(seed)) & 0xFF);
  return s;
}

class TextImageGuard : public ::testing::Test {
 protected:
  // A cooked ISO holding the given root files.
  std::string make_iso(const std::string& name, const std::map<std::string, std::string>& files) {
    const fs::path tree = dir_.path() / (name + ".tree");
    fs::create_directories(tree);
    // Each temporary stream closes at the end of its statement, so the files are complete before
    // genisoimage reads the tree.
    for (const auto& [file, bytes] : files) std::ofstream(tree / file, std::ios::binary) << bytes;
    const std::string iso = dir_.str(name + ".iso");
    EXPECT_EQ(test_files::run_program({"/usr/bin/genisoimage", "-quiet", "-o", iso, tree.string()},
                                      dir_.path() / "genisoimage.out"),
              0);
    return iso;
  }
  // What isoinfo extracts for a root file of the image.
  std::string extract(const std::string& iso, const std::string& file) {
    const fs::path out = dir_.path() / "extracted.bin";
    // File names on an ISO 9660 image carry a version suffix, hence the ";1".
    EXPECT_EQ(test_files::run_program({"/usr/bin/isoinfo", "-i", iso, "-x", "/" + file + ";1"}, out), 0);
    return test_files::read_text(out);
  }
  std::string arm(const std::string& local, u32 load, const std::string& disc) {
    testing::internal::CaptureStdout();
    arm_text_image_guard(local.c_str(), load, disc.c_str());
    return testing::internal::GetCapturedStdout();
  }
  static std::string registered(u32* physical) {
    u32 size = 0;
    const u8* bytes = text_image_guard_image(physical, &size);
    // A null image becomes an empty string; otherwise the bytes are copied, so the result does not
    // depend on later registrations.
    return bytes ? std::string(reinterpret_cast<const char*>(bytes), size) : std::string();
  }
  test_support::TempDir dir_;
};

TEST_F(TextImageGuard, Sources) {
  const std::string boot = exe_bytes(5000, 1);
  const std::string local_on_disc = exe_bytes(3000, 2);
  const std::string backslash = make_iso("backslash", {{"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_123.45;1\r\nTCB = 4\r\n"},
                                                      {"SLUS_123.45", boot},
                                                      {"LOCAL.EXE", local_on_disc}});
  const std::string slash = make_iso("slash", {{"SYSTEM.CNF", "BOOT=cdrom:/SLUS_123.45;1\n"}, {"SLUS_123.45", boot}});
  const std::string no_cnf = make_iso("nocnf", {{"SLUS_123.45", boot}});
  const std::string extracted = extract(backslash, "SLUS_123.45");
  // Proves the round trip through the image first; a badly built image would otherwise look like a
  // failure of the guard.
  ASSERT_EQ(extracted, boot);

  const std::string local_exe = dir_.str("LOCAL.EXE");
  std::ofstream(local_exe, std::ios::binary) << exe_bytes(100, 3);
  const std::string header_only = dir_.str("HEADER.EXE");
  std::ofstream(header_only, std::ios::binary) << exe_bytes(0, 0);

  const struct {
    const char* label;
    std::string local, disc;
    // Empty bytes mark a case that must register nothing new. The end address in the line is the
    // load address plus the payload size without the header: 5000 bytes are 0x1388, so that range
    // ends at 0x80011388.
    std::string line, bytes;
  } cases[] = {
      {"local executable", local_exe, backslash,
       "trelvan: text image guard armed (0x80010000..0x80010064, local EXE)\n", exe_bytes(100, 3).substr(2048)},
      {"header-only local falls through to SYSTEM.CNF", header_only, backslash,
       "trelvan: text image guard armed (0x80010000..0x80011388, disc SLUS_123.45)\n", extracted.substr(2048)},
      {"forward slashes", "", slash, "trelvan: text image guard armed (0x80010000..0x80011388, disc SLUS_123.45)\n",
       extracted.substr(2048)},
      {"local name found on the disc wins", "/nowhere/LOCAL.EXE", backslash,
       "trelvan: text image guard armed (0x80010000..0x80010BB8, disc LOCAL.EXE)\n", local_on_disc.substr(2048)},
      {"no SYSTEM.CNF", "", no_cnf,
       "trelvan: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \xE2\x80\x94 native text "
       "dispatch will be conservative\n",
       ""},
      {"no disc at all", "", dir_.str("missing.iso"),
       "trelvan: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \xE2\x80\x94 native text "
       "dispatch will be conservative\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    u32 before_size = 0;
    // Taken before arming, because a failed arming must leave the earlier image in place, pointer
    // and size alike.
    const u8* before = text_image_guard_image(nullptr, &before_size);
    EXPECT_EQ(arm(c.local, 0x80010000u, c.disc), c.line);
    u32 physical = 0;
    if (c.bytes.empty()) {
      u32 size = 0;
      EXPECT_EQ(text_image_guard_image(nullptr, &size), before) << "nothing new registered";
      EXPECT_EQ(size, before_size);
      continue;
    }
    EXPECT_EQ(registered(&physical), c.bytes);
    // The load address 0x80010000 is reported without its segment bits.
    EXPECT_EQ(physical, 0x00010000u);
  }
}

}  // namespace
