#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/checksums.h"

namespace {

std::string hex(const u8* d, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", d[i]);
    s += b;
  }
  return s;
}

std::string sha_hex(const std::string& in) {
  u8 d[32];
  psx_sha256_compute(in.data(), in.size(), d);
  return hex(d, 32);
}

}  // namespace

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

TEST(Sha256, FipsVectors) {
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
  };
  for (const auto& c : cases) EXPECT_EQ(sha_hex(c.input), c.digest) << "length " << c.input.size();
}

TEST(Sha256, MillionAStreamedInOddPieces) {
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
  EXPECT_EQ(hex(d, 32), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}
