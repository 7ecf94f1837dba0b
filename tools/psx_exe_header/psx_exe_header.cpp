// Wraps a flat binary linked at a RAM address into a PS-X EXE image: the
// 2048-byte header (magic, entry, load address, text size, optional stack)
// followed by the payload padded to a whole number of 2048-byte blocks.
//   psx_exe_header <payload.bin> <out.exe> <load address> <entry> [stack base] [stack size]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr uint32_t kHeaderSize = 2048;
constexpr uint32_t kBlock = 2048;
constexpr uint32_t kMaxPayload = 0x800000;  // the 8 MiB RAM window

void put32(std::vector<uint8_t>& b, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

bool parse_u32(const char* text, uint32_t* out) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (end == text || *end != '\0' || v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t load = 0, entry = 0, stack = 0, stack_size = 0;
  if (argc < 5 || argc > 7 || !parse_u32(argv[3], &load) || !parse_u32(argv[4], &entry) ||
      (argc > 5 && !parse_u32(argv[5], &stack)) || (argc > 6 && !parse_u32(argv[6], &stack_size))) {
    std::fprintf(stderr, "usage: %s <payload.bin> <out.exe> <load address> <entry> [stack base] [stack size]\n",
                 argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "psx_exe_header: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> payload((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (payload.empty() || payload.size() > kMaxPayload) {
    std::fprintf(stderr, "psx_exe_header: payload of %zu bytes is empty or larger than RAM\n", payload.size());
    return 1;
  }
  payload.resize((payload.size() + kBlock - 1) / kBlock * kBlock, 0);
  std::vector<uint8_t> image(kHeaderSize, 0);
  const char magic[8] = {'P', 'S', '-', 'X', ' ', 'E', 'X', 'E'};
  for (int i = 0; i < 8; ++i) image[i] = static_cast<uint8_t>(magic[i]);
  put32(image, 0x10, entry);
  put32(image, 0x18, load);
  put32(image, 0x1C, static_cast<uint32_t>(payload.size()));
  put32(image, 0x30, stack);
  put32(image, 0x34, stack_size);
  image.insert(image.end(), payload.begin(), payload.end());
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  if (!out) {
    std::fprintf(stderr, "psx_exe_header: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
