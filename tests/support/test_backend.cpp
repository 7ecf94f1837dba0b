/*
 * Builder calls collect an image record and unsorted tables, build() sorts them and points the
 * backend record at them, and activate() hands that record to the runtime. The two dispatch
 * callbacks receive no backend, so both read one shared layout pointer, which activate() must set
 * before guest code is dispatched through them.
 */
#include "support/test_backend.h"
#include <algorithm>
#include <deque>
#include "support/synthetic_rom.h"

namespace {

const PsxDispatchLayout* s_active_layout = nullptr;

u32 test_dispatch(CPUState* ctx, u32 address) {
  return psx_dispatch_with_layout(s_active_layout, ctx, address, 0);
}

u32 test_dispatch_call(CPUState* ctx, u32 address, u32 return_address) {
  return psx_dispatch_with_layout(s_active_layout, ctx, address, return_address);
}

// Holds a pointer to each created backend for the life of the process; nothing here deletes them.
std::deque<TestBackend*>& all_backends() {
  static std::deque<TestBackend*> list;
  return list;
}

}  // namespace

// The kernel window is stored as start and size: 0x4BA0 - 0x500 gives 0x46A0, and its ROM key is
// 0x1FC00000 + 0x1E4D4 = 0x1FC1E4D4. The table is borrowed, so it must outlive the layout.
PsxDispatchLayout test_builtin_layout(const PsxDispatchEntry* table, u32 count) {
  PsxDispatchLayout l{};
  l.table = table;
  l.count = count;
  l.kernel_ram_start = kTestKernelRamStart;
  l.kernel_size = kTestKernelRamEnd - kTestKernelRamStart;
  l.kernel_rom_key = 0x1FC00000 + kTestKernelRomOffset;
  l.shell_ram_start = kTestShellRamStart;
  l.shell_size = kTestShellSize;
  l.shell_rom_key = kTestShellRomKey;
  return l;
}

TestBackend& TestBackend::create(const char* name, u32 builtin) {
  TestBackend* b = new TestBackend();
  b->image.kernel_ram_start = kTestKernelRamStart;
  b->image.kernel_ram_end = kTestKernelRamEnd;
  b->image.kernel_rom_offset = kTestKernelRomOffset;
  b->image.shell_entry = kTestShellRamStart;
  b->image.rom_size = SyntheticRom::kSize;
  b->image.sha256 = "";
  b->image.name = name;
  b->image.builtin = builtin;
  all_backends().push_back(b);
  return *b;
}

TestBackend& TestBackend::rom_identity(const SyntheticRom& rom) {
  image.rom_size = static_cast<u32>(rom.bytes().size());
  image.rom_crc32 = rom.crc32();
  return *this;
}

TestBackend& TestBackend::entry(u32 key, PsxGuestFn fn) {
  table_.push_back(PsxDispatchEntry{key, 0, fn});
  return *this;
}

TestBackend& TestBackend::kernel_body(u32 entry, u32 body_start, u32 body_end) {
  bodies_.push_back(PsxBiosKernelBody{entry, body_start, body_end});
  return *this;
}

TestBackend& TestBackend::patch_range(u32 start, u32 end) {
  patches_.push_back(PsxBiosPatchRange{start, end});
  return *this;
}

TestBackend& TestBackend::shell_entry(u32 address) {
  image.shell_entry = address;
  return *this;
}

// The flag is needed as well as the cleared image fields, because build() starts again from the
// default layout and has to clear its kernel window too.
TestBackend& TestBackend::no_kernel_window() {
  no_kernel_ = true;
  image.kernel_ram_start = image.kernel_ram_end = 0;
  image.kernel_rom_offset = 0;
  return *this;
}

// Sorting comes before the data pointers are taken. A later entry() or patch_range() can
// reallocate a vector and leave those pointers stale, so build() must run again after it.
const PsxBiosBackend* TestBackend::build() {
  std::sort(table_.begin(), table_.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  std::sort(bodies_.begin(), bodies_.end(), [](const auto& a, const auto& b) { return a.entry < b.entry; });
  std::sort(patches_.begin(), patches_.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  layout_ = test_builtin_layout(table_.data(), static_cast<u32>(table_.size()));
  if (no_kernel_) layout_.kernel_ram_start = layout_.kernel_size = layout_.kernel_rom_key = 0;
  backend_.image = &image;
  backend_.dispatch = test_dispatch;
  backend_.dispatch_call = test_dispatch_call;
  backend_.kernel_bodies = bodies_.empty() ? nullptr : bodies_.data();
  backend_.kernel_body_count = static_cast<u32>(bodies_.size());
  backend_.patch_ranges = patches_.empty() ? nullptr : patches_.data();
  backend_.patch_range_count = static_cast<u32>(patches_.size());
  return &backend_;
}

// Builds only if build() has never run. The layout is switched before psx_bios_activate, so a
// dispatch made during activation already uses this backend's table.
int TestBackend::activate() {
  if (backend_.image == nullptr) build();
  psx_bios_register(&backend_);
  s_active_layout = &layout_;
  return psx_bios_activate(&backend_);
}
