// The launcher's hashes against outside oracles on random bytes made at test
// time: coreutils sha256sum and sha1sum, python3's zlib.crc32. Lengths sit at
// the edges of the 64-byte block and its 56-byte padding limit.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/checksums.h"
#include "launcher/launcher_hashes.h"
#include "support/hex_text.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using test_support::hex_text;
using test_support::TempDir;


// Standard output of argv, without the trailing line break and file name.
std::string first_word(const std::vector<std::string>& argv, const TempDir& dir) {
  const auto out = dir.path() / "out.txt";
  EXPECT_EQ(test_files::run_program(argv, out), 0) << argv[0];
  const std::string text = test_files::read_text(out);
  return text.substr(0, text.find_first_of(" \n"));
}

TEST(LauncherHashes, MatchCoreutilsAndZlib) {
  TempDir dir;
  for (size_t length : {size_t(0), size_t(1), size_t(55), size_t(56), size_t(63), size_t(64), size_t(65),
                        size_t(3) << 20}) {
    const std::string file = dir.str("data-" + std::to_string(length));
    ASSERT_EQ(test_files::run_program({"/usr/bin/head", "-c", std::to_string(length), "/dev/urandom"}, file), 0);
    const std::string text = test_files::read_text(file);
    ASSERT_EQ(text.size(), length);
    const std::vector<u8> data(text.begin(), text.end());

    const std::string crc = first_word(
        {SKARVEL_PYTHON3, "-c", "import sys,zlib;print(zlib.crc32(open(sys.argv[1],'rb').read()))", file}, dir);
    EXPECT_EQ(std::to_string(zevidivo_crc32_compute(data.data(), data.size())), crc) << length;

    u8 sha256[ZEVIDIVO_SHA256_BYTES];
    zevidivo_sha256_compute(data.data(), data.size(), sha256);
    EXPECT_EQ(hex_text(sha256, sizeof sha256), first_word({"/usr/bin/sha256sum", file}, dir)) << length;

    u8 sha1[ZEVIDIVO_SHA1_BYTES];
    zevidivo_sha1_compute(data.data(), data.size(), sha1);
    char text_hex[ZEVIDIVO_SHA1_HEX_BYTES + 1];
    text_hex[ZEVIDIVO_SHA1_HEX_BYTES] = 'X';  // the text ends at its NUL
    zevidivo_sha1_hex(sha1, text_hex);
    EXPECT_EQ(text_hex[40], '\0');
    EXPECT_EQ(text_hex[ZEVIDIVO_SHA1_HEX_BYTES], 'X');
    EXPECT_EQ(std::string(text_hex), first_word({"/usr/bin/sha1sum", file}, dir)) << length;
  }
  EXPECT_EQ(zevidivo_crc32_compute(nullptr, 0), 0u);
}

// Fed in uneven pieces, SHA-1 gives the one-call digest: partial blocks are
// carried between calls.
TEST(LauncherHashes, Sha1StreamsAcrossBlockEdges) {
  std::vector<u8> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = u8(i * 31 + 7);
  u8 whole[20];
  psx_sha1_compute(data.data(), data.size(), whole);
  for (size_t piece : {size_t(1), size_t(7), size_t(63), size_t(64), size_t(65), size_t(999)}) {
    PsxSha1Ctx ctx;
    psx_sha1_init(&ctx);
    for (size_t at = 0; at < data.size(); at += piece)
      psx_sha1_update(&ctx, data.data() + at, std::min(piece, data.size() - at));
    u8 streamed[20];
    psx_sha1_final(&ctx, streamed);
    EXPECT_EQ(hex_text(streamed, 20), hex_text(whole, 20)) << piece;
  }
}

TEST(LauncherHashes, Sha1HexIsLowercase) {
  u8 digest[20];
  for (int i = 0; i < 20; ++i) digest[i] = u8(0xAB + i * 17);
  char text[41];
  zevidivo_sha1_hex(digest, text);
  EXPECT_EQ(std::string(text), hex_text(digest, 20));
  EXPECT_EQ(std::string(text).find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
