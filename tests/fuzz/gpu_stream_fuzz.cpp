// The GPU's two command ports fed from the input: records of one port byte
// (bit 0: GP1, bit 1: read GPUREAD first) and a little-endian word. Commands the GPU deliberately halts
// on (unknown GP0 and GP1 commands) are left out, so the run goes on.
#include <cstring>

#include "gpu/gpu_core.h"
#include "gpu/gpu_state.h"
#include "gpu/gr_backend.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr size_t kRecordBytes = 5;

bool gp1_known(u32 word) {
  const u32 cmd = (word >> 24) & 0x3F;
  return !((cmd >= 0x09 && cmd <= 0x0F) || cmd >= 0x20);
}

bool gp0_known(u32 word) {
  if (g_gpu.gp0_state != GP0_IDLE) return true;  // a parameter or a pixel
  // 1Fh (interrupt request) is a command the GPU stops on as unimplemented.
  const u8 cmd = static_cast<u8>(word >> 24);
  return cmd != 0x1F && gp0_command_word_count(cmd) != 0;
}

void add(std::vector<uint8_t>& out, int port, u32 word) {
  out.push_back(static_cast<uint8_t>(port));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(word >> (8 * i)));
}

std::vector<uint8_t> stream(std::initializer_list<std::pair<int, u32>> words) {
  std::vector<uint8_t> out;
  for (const auto& [port, word] : words) add(out, port, word);
  return out;
}

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
  return {
      {"display", stream({{1, 0x00000000}, {1, 0x08000001}, {1, 0x03000000}, {1, 0x05000400},
                          {1, 0x06C60260}, {1, 0x07040010}, {1, 0x10000007}})},
      {"fill_and_triangle", stream({{0, 0xE1000600}, {0, 0xE3000000}, {0, 0xE4077E7F}, {0, 0x02102030},
                                    {0, 0x00100010}, {0, 0x00200020}, {0, 0x30FF0000}, {0, 0x00100010},
                                    {0, 0x0000FF00}, {0, 0x00400080}, {0, 0x000000FF}, {0, 0x00800020}})},
      {"vram_upload_and_read", stream({{0, 0xA0000000}, {0, 0x00100010}, {0, 0x00020002}, {0, 0x7FFF001F},
                                       {0, 0x03E07C00}, {0, 0xC0000000}, {0, 0x00100010}, {0, 0x00020002}})},
      {"polyline", stream({{0, 0x48FFFFFF}, {0, 0x00100010}, {0, 0x00200040}, {0, 0x00300010},
                           {0, 0x55555555}})},
      {"textured_rect", stream({{0, 0xE2000000}, {0, 0x64808080}, {0, 0x00200020}, {0, 0x78000000},
                                {0, 0x00100010}})},
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    gr_set_backend(GR_BACKEND_SOFTWARE);
    return true;
  }();
  (void)once;
  gpu_init();
  for (size_t at = 0; at + kRecordBytes <= size; at += kRecordBytes) {
    u32 word = 0;
    std::memcpy(&word, data + at + 1, 4);
    if (data[at] & 2) gpu_read_gpuread();
    if (data[at] & 1) {
      if (gp1_known(word)) gpu_write_gp1(word);
    } else if (gp0_known(word)) {
      gpu_write_gp0(word);
    }
  }
  gpu_read_gpustat();
  return 0;
}
