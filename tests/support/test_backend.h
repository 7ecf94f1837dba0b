// Builds BIOS backends for tests: an image record carrying a ROM's identity,
// a sorted table of function and continuation entries, kernel bodies and
// patch ranges, and the two dispatch entries routed through the runtime's
// dispatcher. The key layout defaults to the built-in BIOS's.
#pragma once
#include <vector>
#include "core/bios_backend.h"
#include "core/dispatch.h"
#include "core/psx_types.h"
#include "core/unknown_dispatch.h"

class SyntheticRom;

// Layout constants of the built-in BIOS.
constexpr u32 kTestKernelRamStart = 0x500;
constexpr u32 kTestKernelRamEnd = 0x4BA0;
constexpr u32 kTestKernelRomOffset = 0x1E4D4;
constexpr u32 kTestShellRamStart = 0x30000;
constexpr u32 kTestShellSize = 0x13D44;
constexpr u32 kTestShellRomKey = 0x1FC0A500;

// The built-in BIOS's key layout over a given table.
PsxDispatchLayout test_builtin_layout(const PsxDispatchEntry* table, u32 count);

class TestBackend {
 public:
  // Backends live for the process, as registered ones must.
  static TestBackend& create(const char* name, u32 builtin = 0);

  TestBackend& rom_identity(const SyntheticRom& rom);
  TestBackend& entry(u32 key, PsxGuestFn fn);
  TestBackend& kernel_body(u32 entry, u32 body_start, u32 body_end);
  TestBackend& patch_range(u32 start, u32 end);
  TestBackend& shell_entry(u32 address);
  // No kernel in RAM: the layout has an empty kernel window.
  TestBackend& no_kernel_window();

  // Sorts the tables and fills the records; call after the last entry.
  const PsxBiosBackend* build();
  // Registers (when room) and activates the backend; its layout becomes the
  // one the test dispatch entries use.
  int activate();

  const PsxBiosBackend* backend() const { return &backend_; }
  const PsxDispatchLayout* layout() const { return &layout_; }
  PsxBiosImage image{};

 private:
  TestBackend() = default;
  std::vector<PsxDispatchEntry> table_;
  std::vector<PsxBiosKernelBody> bodies_;
  std::vector<PsxBiosPatchRange> patches_;
  PsxBiosBackend backend_{};
  PsxDispatchLayout layout_{};
  bool no_kernel_ = false;
};

// Placeholder entries: the whole body tail-calls the unknown-dispatch handler
// with the entry's virtual and physical address, as generated ones do.
template <u32 Virtual, u32 Physical>
void test_placeholder(CPUState* ctx) {
  psx_unknown_dispatch(ctx, Virtual, Physical);
}
