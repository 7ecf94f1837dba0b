// The save-state blob loader on hostile input: every input is refused or
// loaded, never read out of bounds, never sized into an unbounded
// allocation. A blob that loads leaves a machine whose own raw save loads
// again; the machine is then put back to its power-on state.
#include <zlib.h>

#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "state/boot_state_fixture.h"

namespace {

using namespace boot_state_test;

Machine& machine() {
  static Machine* m = [] {
    // The BIOS image is written into the scratch folder: made here, it is
    // also removed at exit.
    fuzz_scratch_dir();
    Machine* booted = new Machine;
    booted->boot();
    return booted;
  }();
  return *m;
}

const Bytes& power_on_blob() {
  static const Bytes blob = machine().save(true);
  return blob;
}

// A few registers and the game-started flag, leaving memory mostly zero so
// the compressed seeds stay small enough to mutate quickly.
void light_state() {
  Machine& m = machine();
  m.m.ctx.r[4] = 0x1234;
  m.m.ctx.pc = 0x80010000;
  i_mask = 0x0D;
  memory_get_ram_ptr()[0x100] = 0x42;
  gpu_write_gp0(0xE1000245);
  fntrace_restore_game_started(1);
}

// A state with the device sections stored uncompressed and only the memory
// images compressed (as tightly as zlib can, so the seed stays a few KiB):
// a mutation of a raw section reaches that device's restore, where one inside
// a compressed stream only fails the inflate.
constexpr size_t kRawSectionMax = 1024;

Bytes devices_raw(const Bytes& raw) {
  BlobParts mixed = split_blob(raw);
  for (BlobSection& s : mixed.sections) {
    if (s.payload.size() <= kRawSectionMax) continue;
    uLongf packed_size = compressBound(uLong(s.payload.size()));
    Bytes packed(4 + packed_size);
    put32(packed.data(), u32(s.payload.size()));
    if (compress2(packed.data() + 4, &packed_size, s.payload.data(), uLong(s.payload.size()), 9) != Z_OK) {
      fuzz_fail("a seed section did not compress");
    }
    packed.resize(4 + packed_size);
    s = {s.id, BOOT_STATE_ENC_ZLIB, packed};
  }
  return join_blob(mixed);
}

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
  Machine& m = machine();
  std::vector<FuzzSeed> seeds;
  seeds.push_back({"power_on", m.save(false)});
  light_state();
  const Bytes light = m.save(false);
  seeds.push_back({"light", light});
  const Bytes mixed = devices_raw(m.save(true));
  if (!m.load(mixed)) fuzz_fail("the light state with raw device sections is refused");
  seeds.push_back({"light_devices_raw", mixed});
  BlobParts old = split_blob(light);
  std::erase_if(old.sections, [](const BlobSection& s) { return s.id == 16 || s.id == 18; });
  put32(&old.head[4], 7);
  seeds.push_back({"version_7", join_blob(old)});
  BlobParts later = split_blob(light);
  later.sections.push_back({40, 1, Bytes{8, 0, 0, 0, 0x78, 0x9C, 0x63, 0x00}});
  later.sections.push_back({41, 0, Bytes(6, 3)});
  seeds.push_back({"later_ids", join_blob(later)});
  m.load(power_on_blob());
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Machine& m = machine();
  const Bytes& pristine = power_on_blob();
  // Only a blob whose header passes can change the machine (a device may
  // refuse its section after earlier ones were applied); each such input
  // starts the next one from power-on again, so every run is reproducible.
  if (!boot_state_check_buffer(data, size, m.bios(), kGameWord, nullptr, 0)) {
    if (boot_state_load_buffer(data, size, m.bios(), kGameWord, &m.m.ctx)) fuzz_fail("a refused header loaded");
    return 0;
  }
  // Loads as the save slots do them (the blob, then the timing resync): a
  // blob's clock is taken as it is, not caught up to tick by tick.
  if (m.load(Bytes(data, data + size))) {
    const Bytes again = m.save(true);
    if (!m.load(again)) fuzz_fail("the raw save of a loaded blob is refused by the loader");
  }
  if (!m.load(pristine)) fuzz_fail("the power-on blob is refused");
  return 0;
}
