// Patches in the published BPS format built in memory, for tests and
// benchmarks whose sources are too large for the table's script writer:
// the header, actions with their numbers, and the three closing CRC-32s.
#pragma once
#include <vector>

#include "core/checksums.h"

namespace test_support {

enum BpsAction : u64 { kBpsSourceRead = 0, kBpsTargetRead = 1, kBpsSourceCopy = 2, kBpsTargetCopy = 3 };

class BpsWriter {
 public:
  BpsWriter(u64 source_size, u64 target_size) {
    bytes_ = {'B', 'P', 'S', '1'};
    number(source_size);
    number(target_size);
    number(0);  // no metadata
  }
  // The format's variable-length number: seven bits a byte, the last byte
  // marked, each continuation carrying an implicit +1.
  void number(u64 n) {
    for (;;) {
      const u8 x = n & 0x7F;
      n >>= 7;
      if (!n) {
        bytes_.push_back(0x80 | x);
        return;
      }
      bytes_.push_back(x);
      --n;
    }
  }
  void action(BpsAction kind, u64 length) { number(((length - 1) << 2) | kind); }
  // A copy's signed offset from its running position.
  void relative(long long delta) { number(delta < 0 ? (u64(-delta) << 1) | 1 : u64(delta) << 1); }
  void byte(u8 b) { bytes_.push_back(b); }
  // Closes the patch with the source, target and patch CRC-32s.
  std::vector<u8> finish(const std::vector<u8>& source, const std::vector<u8>& target) {
    le32(crc32_compute(source.data(), source.size()));
    le32(crc32_compute(target.data(), target.size()));
    le32(crc32_compute(bytes_.data(), bytes_.size()));
    return bytes_;
  }

 private:
  void le32(u32 v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(u8(v >> (8 * i)));
  }
  std::vector<u8> bytes_;
};

}  // namespace test_support
