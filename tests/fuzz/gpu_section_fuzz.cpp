// The GPU's state section: restore it, let the GPU take packets in whatever
// state the section left (a packet half gathered, a VRAM transfer under way),
// and check that what it saves then is taken by its own restore.
#include "fuzz/fuzz_support.h"
#include "gpu/gpu_core.h"
#include "gpu/gpu_state_section.h"
#include "gpu/gr_backend.h"

namespace {

void reset() {
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gpu_init();
}

std::vector<uint8_t> save() {
  std::vector<uint8_t> b(gpu_snapshot_bytes());
  if (!gpu_snapshot_write(b.data())) fuzz_fail("the GPU section did not fit its own size");
  return b;
}

void send(std::initializer_list<u32> words) {
  for (u32 w : words) gpu_write_gp0(w);
}

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
  std::vector<FuzzSeed> seeds;
  reset();
  seeds.push_back({"reset", save()});
  send({0xE100062Fu, 0xE20ABCDEu, 0xE3004C0Au, 0xE4077D3Fu, 0xE50047FFu, 0xE6000003u});
  gpu_write_gp1(0x08000057u);
  gpu_write_gp1(0x05040123u);
  gpu_write_gp1(0x06C30260u);
  gpu_write_gp1(0x07045820u);
  gpu_write_gp1(0x03000000u);
  seeds.push_back({"registers", save()});
  send({0xC0000000u, 0x00100020u, 0x00040004u});
  gpu_read_gpuread();
  seeds.push_back({"vram_read", save()});
  send({0x28FF00FFu, 0x00100010u});
  seeds.push_back({"half_packet", save()});
  // Two packets a restore once took: under a shaded polyline's command word
  // (the first word of the packet buffer, at byte 144), which ran and
  // halted; and with all its words counted (the count at byte 208), which
  // gathered one word more and left a state the restore refused.
  std::vector<uint8_t> polyline = seeds.back().bytes;
  polyline[147] = 0x5D;
  std::vector<uint8_t> counted = seeds.back().bytes;
  counted[208] = 5;
  seeds.push_back({"half_packet_polyline", polyline});
  seeds.push_back({"half_packet_all_counted", counted});
  reset();
  send({0x48FF00FFu, 0x00100010u, 0x00200030u});
  seeds.push_back({"flat_polyline", save()});
  // Its last vertex far outside what a vertex and the offset can make (the
  // x at byte 226): a restore once took it, and the next segment's length
  // overflowed.
  std::vector<uint8_t> far = seeds.back().bytes;
  far[229] = 0x80;
  seeds.push_back({"flat_polyline_far_vertex", far});
  reset();
  send({0x58FF00FFu, 0x00100010u, 0x0000FF00u});
  seeds.push_back({"shaded_polyline", save()});
  reset();
  send({0xA0000000u, 0x00100010u, 0x00040004u, 0x7FFF001Fu});
  seeds.push_back({"vram_write", save()});
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = (reset(), true);
  (void)once;
  if (!gpu_snapshot_read(data, static_cast<u32>(size))) return 0;
  for (int i = 0; i < 4; ++i) gpu_read_gpuread();
  // Parameters for whatever packet is open, then a whole quad, an upload
  // and a read of VRAM.
  send({0x00100010u, 0x00200020u, 0x00300030u, 0x00400040u, 0x00500050u});
  send({0x28FF00FFu, 0x00100010u, 0x00100020u, 0x00200010u, 0x00200020u});
  send({0xA0000000u, 0x00080008u, 0x00010002u, 0x7FFF001Fu});
  send({0xC0000000u, 0x00080008u, 0x00010002u});
  gpu_read_gpuread();
  gpu_read_gpustat();
  gpu_write_gp1(0x10000007u);
  const std::vector<uint8_t> after = save();
  if (!gpu_snapshot_read(after.data(), static_cast<u32>(after.size()))) {
    fuzz_fail("a state the GPU reached is refused by its restore");
  }
  reset();
  return 0;
}
