// BIOS backend registry and activation. The built-in list holds the BIOS
// generated into this program when its unit is part of the build; the
// reference is weak, so a build without it seeds nothing and still links.
#include "core/bios_backend.h"
#include <cstring>
#include <mutex>
#include "core/bios_hle.h"

extern "C" const PsxBiosBackend OpenBIOS_psx_bios_backend __attribute__((weak));

const PsxBiosBackend* psx_bios_registry[PSX_BIOS_REGISTRY_CAPACITY];
u32 psx_bios_registry_count = 0;
const PsxBiosBackend* const psx_bios_builtin_registry[] = {&OpenBIOS_psx_bios_backend};
const u32 psx_bios_builtin_registry_count = sizeof(psx_bios_builtin_registry) / sizeof(psx_bios_builtin_registry[0]);

const PsxBiosBackend* psx_bios_active = nullptr;
PsxBiosImage psx_bios_image = {};
const PsxBiosKernelBody* psx_bios_kernel_bodies = nullptr;
u32 psx_bios_kernel_body_count = 0;
const PsxBiosPatchRange* psx_bios_kernel_patch_ranges = nullptr;
u32 psx_bios_kernel_patch_range_count = 0;

static std::once_flag s_seed_once;

static int append(const PsxBiosBackend* backend) {
  for (u32 i = 0; i < psx_bios_registry_count; ++i) {
    if (psx_bios_registry[i] == backend) return 1;
  }
  if (psx_bios_registry_count >= PSX_BIOS_REGISTRY_CAPACITY) return 0;
  psx_bios_registry[psx_bios_registry_count++] = backend;
  return 1;
}

static void seed() {
  std::call_once(s_seed_once, [] {
    for (u32 i = 0; i < psx_bios_builtin_registry_count; ++i) {
      const PsxBiosBackend* b = psx_bios_builtin_registry[i];
      if (b != nullptr && b->image != nullptr) append(b);
    }
  });
}

void psx_bios_registry_ctor(void) { seed(); }

namespace {
// Seeds before main so the registry is complete when start-up looks.
struct RegistrySeeder {
  RegistrySeeder() { psx_bios_registry_ctor(); }
} s_registry_seeder;
}  // namespace

int psx_bios_register(const PsxBiosBackend* backend) {
  seed();
  if (backend == nullptr || backend->image == nullptr) return 0;
  return append(backend);
}

u32 psx_bios_registry_seeded_count(void) {
  seed();
  return psx_bios_registry_count;
}

const PsxBiosBackend* psx_bios_find(const char* name) {
  seed();
  if (name == nullptr) return nullptr;
  for (u32 i = 0; i < psx_bios_registry_count; ++i) {
    const char* n = psx_bios_registry[i]->image->name;
    if (n != nullptr && std::strcmp(n, name) == 0) return psx_bios_registry[i];
  }
  return nullptr;
}

const PsxBiosBackend* psx_bios_bundled(void) {
  seed();
  for (u32 i = 0; i < psx_bios_registry_count; ++i) {
    if (psx_bios_registry[i]->image->builtin != 0) return psx_bios_registry[i];
  }
  return nullptr;
}

int psx_bios_has_selectable(void) {
  seed();
  for (u32 i = 0; i < psx_bios_registry_count; ++i) {
    if (psx_bios_registry[i]->image->builtin == 0) return 1;
  }
  return 0;
}

int psx_bios_activate(const PsxBiosBackend* backend) {
  if (backend == nullptr || backend->image == nullptr) return 0;
  psx_bios_active = backend;
  psx_bios_image = *backend->image;
  psx_bios_kernel_bodies = backend->kernel_bodies;
  psx_bios_kernel_body_count = backend->kernel_body_count;
  psx_bios_kernel_patch_ranges = backend->patch_ranges;
  psx_bios_kernel_patch_range_count = backend->patch_range_count;
  // BIOS HLE stays off until start-up configures it for this image.
  psx_bios_hle_configure(0, 0);
  return 1;
}
