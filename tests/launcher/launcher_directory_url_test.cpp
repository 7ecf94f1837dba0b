// The folder URL the launcher hands the desktop's file manager: blanks,
// UTF-8 and URL delimiters in a folder name are percent-encoded, the path is
// made absolute and normalised, and every folder that cannot be opened is
// refused with its reason instead of a URL.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/launcher_url.h"
#include "launcher/launcher_views.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using TrelvanV4::launcher_directory_url;
using test_support::TempDir;

struct Url {
  bool ok;
  std::string text;
};
Url url_of(const char* folder, size_t size = 4096) {
  std::string buf(size + 1, '\x7f');
  const bool ok = launcher_directory_url(folder, buf.data(), size);
  return {ok, size ? std::string(buf.c_str()) : std::string()};
}

TEST(LauncherDirectoryUrl, EncodesEveryByteThatIsNotSafeBare) {
  TempDir dir("skarvel-url");
  ASSERT_FALSE(dir.str().empty());
  const std::string base = "file://" + dir.str();  // mkdtemp names are letters and digits
  struct Case {
    const char* name;
    const char* tail;
  } cases[] = {
      {"a b/Mods", "/a%20b/Mods"},
      {"\xC3\xA9", "/%C3%A9"},
      {"100%#?&=+;,'\"@!$", "/100%25%23%3F%26%3D%2B%3B%2C%27%22%40%21%24"},
      {"keep-._~AZaz09", "/keep-._~AZaz09"},
      {"x:y", "/x%3Ay"},       // a colon off the drive position is encoded
      {"tab\there", "/tab%09here"},
      {"\x7f\x80\xFF", "/%7F%80%FF"},
  };
  for (const Case& c : cases) {
    fs::create_directories(dir.path() / c.name);
    const Url u = url_of((dir.path() / c.name).c_str());
    EXPECT_TRUE(u.ok) << c.name << ": " << u.text;
    EXPECT_EQ(u.text, base + c.tail) << c.name;
  }
}

TEST(LauncherDirectoryUrl, RelativeAndUnnormalisedPathsNameTheAbsoluteFolder) {
  TempDir dir("skarvel-url");
  fs::create_directories(dir.path() / "a b" / "Mods");
  fs::create_directories(dir.path() / "other");
  const std::string want = "file://" + dir.str() + "/a%20b/Mods";
  EXPECT_EQ(url_of((dir.str() + "/other/../a b/./Mods").c_str()).text, want);
  EXPECT_EQ(url_of((dir.str() + "//a b///Mods/").c_str()).text.rfind(want, 0), 0u);

  // Test programs run in a private working folder: a relative name resolves there.
  const fs::path cwd = fs::current_path();
  fs::create_directories(cwd / "rel dir");
  const Url rel = url_of("rel dir");
  EXPECT_TRUE(rel.ok);
  std::string enc;
  TrelvanV4::launcher_percent_encode(cwd.string(), "/", &enc);
  EXPECT_EQ(rel.text, "file://" + enc + "/rel%20dir");
  fs::remove(cwd / "rel dir");
}

TEST(LauncherDirectoryUrl, RefusesWhatIsNoFolder) {
  TempDir dir("skarvel-url");
  std::ofstream(dir.str("plain.txt")) << "x";
  struct Case {
    const char* what;
    std::string folder;
    const char* error;
  } cases[] = {
      {"empty", "", "No folder selected."},
      {"regular file", dir.str("plain.txt"), "The selected folder does not exist."},
      {"missing", dir.str("gone"), std::strerror(ENOENT)},
      {"inside a file", dir.str("plain.txt/sub"), std::strerror(ENOTDIR)},
  };
  for (const Case& c : cases) {
    const Url u = url_of(c.folder.c_str());
    EXPECT_FALSE(u.ok) << c.what;
    EXPECT_EQ(u.text, c.error) << c.what;
  }
  const Url null_folder = url_of(nullptr);
  EXPECT_FALSE(null_folder.ok);
  EXPECT_EQ(null_folder.text, "No folder selected.");
}

// A URL that does not fit is refused whole, never cut to name another folder.
TEST(LauncherDirectoryUrl, LongestUrlThatFitsIsKeptTheNextIsRefused) {
  TempDir dir("skarvel-url");
  fs::create_directories(dir.path() / "a b");
  const std::string want = "file://" + dir.str() + "/a%20b";
  const Url fits = url_of(dir.str("a b").c_str(), want.size() + 1);
  EXPECT_TRUE(fits.ok);
  EXPECT_EQ(fits.text, want);
  const Url cut = url_of(dir.str("a b").c_str(), want.size());
  EXPECT_FALSE(cut.ok);
  EXPECT_EQ(cut.text.find("file:"), std::string::npos) << cut.text;
  // No room at all: nothing is written.
  std::string none(4, 'z');
  EXPECT_FALSE(launcher_directory_url(dir.str("a b").c_str(), none.data(), 0));
  EXPECT_EQ(none, "zzzz");
}

TEST(LauncherPercentEncode, KeepsOnlyUnreservedAndTheGivenBytes) {
  std::string out = "p:";
  TrelvanV4::launcher_percent_encode(std::string_view("a/b c\0d", 7), "/", &out);
  EXPECT_EQ(out, "p:a/b%20c%00d");
  out.clear();
  TrelvanV4::launcher_percent_encode("a/b", "", &out);
  EXPECT_EQ(out, "a%2Fb");
}

}  // namespace
