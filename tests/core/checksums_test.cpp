#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/checksums.h"
#include "core/hash_blocks.h"
#include "support/hex_text.h"

namespace {

using test_support::hex_text;

std::string sha_hex(const std::string& in) {
  u8 d[32];
  psx_sha256_compute(in.data(), in.size(), d);
  return hex_text(d, 32);
}

std::string sha1_hex(const std::string& in) {
  u8 d[20];
  psx_sha1_compute(in.data(), in.size(), d);
  return hex_text(d, 20);
}

// Both hashes fed `data` in the given piece sizes, taken in turn until the
// input runs out: {sha256, sha1}.
std::pair<std::string, std::string> streamed_hex(const u8* data, size_t length, const std::vector<size_t>& pieces) {
  PsxSha256Ctx ctx256;
  PsxSha1Ctx ctx1;
  psx_sha256_init(&ctx256);
  psx_sha1_init(&ctx1);
  size_t at = 0;
  for (size_t k = 0; at < length; ++k) {
    const size_t n = std::min(pieces[k % pieces.size()], length - at);
    psx_sha256_update(&ctx256, data + at, n);
    psx_sha1_update(&ctx1, data + at, n);
    at += n;
  }
  u8 d256[32], d1[20];
  psx_sha256_final(&ctx256, d256);
  psx_sha1_final(&ctx1, d1);
  return {hex_text(d256, 32), hex_text(d1, 20)};
}

// The SHA hashes run on both block compressions: the processor's SHA
// instructions (skipped where it has none) and the portable code, pinned.
enum class ShaPath { Accelerated, Portable };

void PrintTo(ShaPath path, std::ostream* os) { *os << (path == ShaPath::Accelerated ? "accelerated" : "portable"); }

class ShaPathTest : public ::testing::TestWithParam<ShaPath> {
 protected:
  void SetUp() override {
    if (GetParam() == ShaPath::Accelerated && !hash_blocks::sha_extensions_present())
      GTEST_SKIP() << "this processor has no SHA instructions";
    hash_blocks::pin_portable(GetParam() == ShaPath::Portable);
  }
  void TearDown() override { hash_blocks::pin_portable(false); }
};

std::string path_name(const ::testing::TestParamInfo<ShaPath>& info) {
  return info.param == ShaPath::Accelerated ? "Accelerated" : "Portable";
}

}  // namespace

using Sha256 = ShaPathTest;
using Sha1 = ShaPathTest;
using ShaBlockEdges = ShaPathTest;
INSTANTIATE_TEST_SUITE_P(Paths, Sha256, ::testing::Values(ShaPath::Accelerated, ShaPath::Portable), path_name);
INSTANTIATE_TEST_SUITE_P(Paths, Sha1, ::testing::Values(ShaPath::Accelerated, ShaPath::Portable), path_name);
INSTANTIATE_TEST_SUITE_P(Paths, ShaBlockEdges, ::testing::Values(ShaPath::Accelerated, ShaPath::Portable), path_name);

TEST(Crc32, CheckValueAndEmpty) {
  EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32_compute("", 0), 0u);
}

TEST(Crc32, MatchesZlibOverLengthsAndAlignments) {
  std::mt19937 rng(1234);
  std::vector<u8> buf(4096 + 16);
  for (auto& b : buf) b = static_cast<u8>(rng());
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t len : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 1000u, 4096u}) {
      u32 expected = static_cast<u32>(::crc32(0L, buf.data() + offset, static_cast<uInt>(len)));
      EXPECT_EQ(crc32_compute(buf.data() + offset, len), expected) << "offset " << offset << " len " << len;
    }
  }
}

TEST(Crc32, UpdateInPiecesEqualsWhole) {
  std::vector<u8> buf(777);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<u8>(i * 31 + 7);
  u32 whole = crc32_update(0xFFFFFFFFu, buf.data(), buf.size());
  for (size_t cut : {0u, 1u, 5u, 8u, 100u, 776u, 777u}) {
    u32 c = crc32_update(0xFFFFFFFFu, buf.data(), cut);
    c = crc32_update(c, buf.data() + cut, buf.size() - cut);
    EXPECT_EQ(c, whole) << "cut " << cut;
  }
}

TEST(Crc32, LongInputsMatchZlibAtOddOffsets) {
  // Lengths around the 64-byte folding stride and 16-byte lane, plus one large
  // buffer, so the bulk loop, the lane merge and every tail size are covered.
  std::mt19937 rng(99);
  std::vector<u8> buf(65536 + 13 + 16);
  for (auto& b : buf) b = static_cast<u8>(rng());
  const size_t lengths[] = {64,  65,  79,  80,  127,  128,  129,  143,
                            144, 191, 192, 255, 256, 1000, 4095, 65536 + 13};
  for (size_t offset : {0u, 1u, 3u, 5u, 7u, 13u}) {
    for (size_t len : lengths) {
      const u8* p = buf.data() + offset;
      u32 expected = static_cast<u32>(::crc32(0L, p, static_cast<uInt>(len)));
      EXPECT_EQ(crc32_compute(p, len), expected) << "offset " << offset << " len " << len;
      EXPECT_EQ(~crc32_update_portable(0xFFFFFFFFu, p, len), expected)
          << "portable, offset " << offset << " len " << len;
      // A non-trivial incoming state must flow through the fast path too.
      u32 mid = crc32_update(0xFFFFFFFFu, p, len / 3);
      EXPECT_EQ(~crc32_update(mid, p + len / 3, len - len / 3), expected)
          << "split, offset " << offset << " len " << len;
    }
  }
}

TEST(Crc32, FastAndPortablePathsAgreeForSeveralStates) {
  std::vector<u8> buf(300);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<u8>(i * 131 + 17);
  for (u32 state : {0u, 1u, 0xFFFFFFFFu, 0x80000000u, 0xDEADBEEFu}) {
    for (size_t len : {0u, 63u, 64u, 200u, 300u}) {
      EXPECT_EQ(crc32_update(state, buf.data(), len), crc32_update_portable(state, buf.data(), len))
          << "state " << state << " len " << len;
    }
  }
}

TEST(Crc32, ConcurrentFirstUseAgrees) {
  // Run in a fresh process so the tables are really built by racing threads.
  EXPECT_EXIT(
      {
        std::vector<std::thread> threads;
        std::vector<u32> results(8);
        for (int i = 0; i < 8; ++i)
          threads.emplace_back([&results, i] { results[i] = crc32_compute("123456789", 9); });
        for (auto& t : threads) t.join();
        for (u32 r : results)
          if (r != 0xCBF43926u) std::exit(1);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_P(Sha256, FipsVectors) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes: two padding blocks
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha_hex(c.input), c.digest) << "length " << c.input.size();
}

TEST_P(Sha256, MillionAStreamedInOddPieces) {
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  std::string chunk(997, 'a');
  size_t left = 1000000;
  while (left) {
    size_t n = left < chunk.size() ? left : chunk.size();
    psx_sha256_update(&ctx, chunk.data(), n);
    left -= n;
  }
  u8 d[32];
  psx_sha256_final(&ctx, d);
  EXPECT_EQ(hex_text(d, 32), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST_P(Sha1, FipsVectors) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "a49b2446a02c645bf419f995b67091253a04a259"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha1_hex(c.input), c.digest) << "length " << c.input.size();
}

// One byte then a run of whole blocks, over and over: the partial block is
// completed from the next call and the rest goes through in one multi-block
// compression.
TEST_P(Sha1, MillionAStreamedOneByteThenBlocks) {
  const std::string a(1000000, 'a');
  const auto digests = streamed_hex(reinterpret_cast<const u8*>(a.data()), a.size(), {1, 4095});
  EXPECT_EQ(digests.second, "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  EXPECT_EQ(digests.first, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Lengths at the padding limit (55 fits the length in the same block, 56 needs
// another), at the block edge and past one and two blocks; bytes that differ
// within each word, so a wrong byte order inside a word shows. Digests from
// coreutils' sha256sum and sha1sum. Each length is hashed in one call from an
// odd address and streamed in several uneven piece patterns.
TEST_P(ShaBlockEdges, DigestsAtEveryEdgeWholeAndStreamed) {
  struct Case {
    size_t length;
    const char* sha256;
    const char* sha1;
  };
  const Case cases[] = {
      {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {1, "e7cf46a078fed4fafd0b5e3aff144802b853f8ae459a4f0c14add3314b7cc3a6", "067d5096f219c64b53bb1c7d5e3754285b565a47"},
      {55, "2900465fcb533e05a158fd2b3be0e5e3b03740d83060aa3580e0d98a96bf2384", "c4622048cfef59b72875839ee7ae1cbcf55e7658"},
      {56, "31454ff48ef36af2f08fd511bdc37d9d5855ac23e992e5ff5445cb6b7674a674", "ddc12942656468475970fa4fa49161f52ed138e4"},
      {63, "5f6401b96532c36de4e65beec0409b69b1d181864c8009b7a04f43e5d56350d1", "7f8c3fa49f1297bd8b9feb964b6b419987f9f0d1"},
      {64, "94eb5de4943613fd048dc93393ab06877405faa39c11f53e9386083339833e7e", "a334b47180c61fd522f99905ec02c36f9e848211"},
      {65, "fc518669b6eb4b4dd91827ecacef86689c725bd5bab888fd3b26dbb196eec954", "dd27d9eb923d39687e10872c3e8133ba2f0a68a1"},
      {119, "b0dc41b1a384e2f1203f0351b38fbeaafceef577ce1191d5bfc25da39f721eae", "bea949473b1ec34747ce121c3293624b5d9d8f84"},
      {120, "5df24dd802ac26132ce608dcb5f09841eef039ee0f152acf98d26d17fe4e88e6", "bf05266acd3ec21592b4d42aaea97fa6f3e51926"},
      {128, "0aedd4856f8eba0963627336ad5144a9a7dbe12498e6066f0165fc97d8ddee4c", "3b1953091899492377f686c266b81d84b5d40f70"},
      {1000, "57799de80e3dd6e2ac4d40c41a150d1662f7f87d0d994776a2fdc37c39b0ea4e", "2c4169b2993df842a68ce33d5a1120339ab1057f"},
  };
  std::vector<u8> buffer(1 + 1000);
  u8* data = buffer.data() + 1;  // an odd address: the block loads must not assume alignment
  for (size_t i = 0; i < 1000; ++i) data[i] = static_cast<u8>(i * 37 + 11);
  for (const auto& c : cases) {
    u8 d256[32], d1[20];
    psx_sha256_compute(data, c.length, d256);
    psx_sha1_compute(data, c.length, d1);
    EXPECT_EQ(hex_text(d256, 32), c.sha256) << "length " << c.length;
    EXPECT_EQ(hex_text(d1, 20), c.sha1) << "length " << c.length;
    const std::vector<std::vector<size_t>> splits = {{1}, {7}, {63}, {64}, {65}, {3, 129}, {55, 200}, {63, 1}};
    for (const auto& pieces : splits) {
      const auto streamed = streamed_hex(data, c.length, pieces);
      EXPECT_EQ(streamed.first, c.sha256) << "length " << c.length << " first piece " << pieces[0];
      EXPECT_EQ(streamed.second, c.sha1) << "length " << c.length << " first piece " << pieces[0];
    }
  }
}

// The switch the path tests rely on: pinned, the portable compression is
// chosen even where the SHA instructions are present; unpinned, they are
// taken where present; a build with no accelerated code always gets the
// portable one.
TEST(ShaPathChoice, PinningSelectsThePortableCompression) {
  const hash_blocks::CompressBlocks portable = [](u32* state, const u8*, size_t) { state[0] = 1; };
  const hash_blocks::CompressBlocks accelerated = [](u32* state, const u8*, size_t) { state[0] = 2; };
  hash_blocks::pin_portable(true);
  EXPECT_EQ(hash_blocks::pick(portable, accelerated), portable);
  hash_blocks::pin_portable(false);
  EXPECT_EQ(hash_blocks::pick(portable, accelerated),
            hash_blocks::sha_extensions_present() ? accelerated : portable);
  EXPECT_EQ(hash_blocks::pick(portable, nullptr), portable);
}
