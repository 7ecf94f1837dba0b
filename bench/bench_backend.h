// A BIOS backend for benchmarks: a dispatch table of ROM keys the size the
// caller asks for, the kernel layout of the built-in backends, and dispatch
// through the real layout search, so a miss is forwarded to the game module.
#pragma once
#include <vector>

#include "core/bios_backend.h"
#include "core/dispatch.h"

struct BenchBackend {
  std::vector<PsxDispatchEntry> table;
  PsxDispatchLayout layout{};
  PsxBiosImage image{};
  PsxBiosBackend backend{};
};

inline BenchBackend& bench_backend() {
  static BenchBackend b;
  return b;
}

inline u32 bench_backend_dispatch(CPUState* ctx, u32 a) {
  return psx_dispatch_with_layout(&bench_backend().layout, ctx, a, 0);
}
inline u32 bench_backend_dispatch_call(CPUState* ctx, u32 a, u32 ret) {
  return psx_dispatch_with_layout(&bench_backend().layout, ctx, a, ret);
}

// Entries are keyed 0x1FC01000 upward, 16 bytes apart, all calling `fn`.
inline void bench_backend_activate(u32 entries, void (*fn)(CPUState*)) {
  BenchBackend& b = bench_backend();
  b.table.clear();
  for (u32 i = 0; i < entries; ++i) b.table.push_back(PsxDispatchEntry{0x1FC01000 + 16 * i, 0, fn});
  b.layout = PsxDispatchLayout{b.table.data(), entries, 0x500, 0x46A0, 0x1FC1E4D4, 0x30000, 0x13D44, 0x1FC0A500, 0};
  b.image.kernel_ram_start = 0x500;
  b.image.kernel_ram_end = 0x4BA0;
  b.image.kernel_rom_offset = 0x1E4D4;
  b.image.rom_size = 0x80000;
  b.image.name = "BENCH";
  b.backend = PsxBiosBackend{&b.image, bench_backend_dispatch, bench_backend_dispatch_call, nullptr, 0, 0, nullptr, 0, 0};
  psx_bios_activate(&b.backend);
}
