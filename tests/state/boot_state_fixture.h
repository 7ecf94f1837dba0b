// A whole machine for the save-state blob tests: guest memory from a
// synthetic BIOS, every device at power-on, and a way to give every part of
// it contents no other part has, so a section written from the wrong source
// or restored into the wrong place shows. Also a splitter and joiner of
// blobs for the tests that cut, reorder or corrupt sections.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/code_tracking.h"
#include "core/cycles.h"
#include "core/dma.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/root_counters.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "dyncode/dyncode_hooks.h"
#include "geometry/gte.h"
#include "gpu/gpu_core.h"
#include "gpu/gpu_state_section.h"
#include "gpu/gr_backend.h"
#include "gpu/vram_dirty.h"
#include "state/boot_state_blob.h"
#include "support/guest_machine.h"
#include "support/power_on_devices.h"

namespace boot_state_test {

using Bytes = std::vector<u8>;

constexpr u32 kGameWord = 0x80010000;
// A BIOS word other than the machine's own, for the mismatch rows.
constexpr u32 kOtherBios = 0x0BAD0B05;

inline u32 get32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
inline void put32(u8* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = u8(v >> (8 * i));
}
inline void put64(u8* p, u64 v) {
  put32(p, u32(v));
  put32(p + 4, u32(v >> 32));
}

struct Machine {
  GuestMachine m;

  u32 bios() const { return memory_get_bios_checksum(); }

  // Power-on: guest memory (8 MiB of RAM on request), every device reset,
  // dirty tracking off, the game not started, the VRAM mirror invalid.
  void boot(bool ram_8mb = false) {
    m.boot();
    if (ram_8mb) {
      const std::string path = m.rom.write_file("boot_state_bios_8mb.bin");
      psx_mod_set_main_ram_8mb(1);
      memory_init(path.c_str());
      psx_ram_reset_size_request();
      std::remove(path.c_str());
      m.reset_context(0);
      interrupts_init();
    }
    power_on_devices();
    psx_icache_reset();
    gpu_vram_dirty_set_tracking(0);
    fntrace_restore_game_started(0);
    boot_state_vram_mirror_reset();
    // Devices are brought up to now, as at the interrupt check where saves
    // are taken, so a save finds nothing due.
    psx_devices_service_to_now();
  }

  // Contents every section can be told apart by.
  void fill_distinct() {
    psx_advance_cycles(0x12345);
    psx_devices_service_to_now();
    CPUState& c = m.ctx;
    for (u32 i = 1; i < 32; ++i) c.r[i] = 0x01000000u * i + 0x1111u * i;
    c.pc = 0x80012340;
    c.hi = 0x0000BEEF;
    c.lo = 0xCAFE0000;
    for (u32 i = 0; i < 32; ++i) c.cop0[i] = 0x00C00000u + i;
    c.cop0[PSX_COP0_SR] = 0x40000401;
    for (u32 i = 0; i < 32; ++i) {
      c.gte_data[i] = 0x00010000u * (i + 1) + i;
      c.gte_ctrl[i] = 0x00100000u * (i + 1) + 3 * i;
    }
    gte_canonicalize_cpu_state(&c);
    u8* ram = memory_get_ram_ptr();
    for (u32 i = 0; i < memory_get_ram_bytes(); ++i) ram[i] = u8((i * 7) ^ (i >> 11));
    u8* pad = memory_get_scratchpad_ptr();
    for (u32 i = 0; i < PSX_SCRATCHPAD_SIZE; ++i) pad[i] = u8(0xA0 ^ i);
    i_stat = 0x005;
    i_mask = 0x3AA;
    interrupts_set_cycles_since_vblank(4321);
    for (u32 n = 0; n < 3; ++n) {
      timers_write(PSX_TIMERS_BASE + 16 * n + 4, 0x0018 | (n << 8));
      timers_write(PSX_TIMERS_BASE + 16 * n + 8, 0x1000 + 0x111 * n);
      timers_write(PSX_TIMERS_BASE + 16 * n, 0x0200 + 0x22 * n);
    }
    gpu_write_gp0(0xE1000245);
    gpu_write_gp0(0xE3000C03);
    gpu_write_gp0(0xE407F1FF);
    gpu_write_gp0(0xE5000821);
    u16* vram = gpu_get_vram();
    for (u32 i = 0; i < BOOT_STATE_VRAM_WIDTH * BOOT_STATE_VRAM_HEIGHT; ++i) vram[i] = u16(i * 13 + (i >> 10));
    spu_write(0x1F801D80, 0x3FFF);
    spu_write(0x1F801D82, 0x2AAA);
    u8* spu_ram = spu_get_ram_ptr();
    for (u32 i = 0; i < spu_get_ram_bytes(); ++i) spu_ram[i] = u8(i * 5 + 1);
    dma_write(DMA_REG_DPCR, 0x07654321);
    sio_set_pad_state(0x5A5A);
    for (u32 i = 0; i < PSX_ICACHE_WORDS; ++i) g_psx_icache_tv[i] = 0x80000000u | (i * 4);
    dirty_ram_mark_executable_range(0x10000, 0x3000);
    fntrace_restore_game_started(1);
  }

  Bytes save(bool raw) {
    u8* data = nullptr;
    size_t length = 0;
    const int ok = raw ? boot_state_save_buffer_raw(&m.ctx, bios(), kGameWord, &data, &length)
                       : boot_state_save_buffer(&m.ctx, bios(), kGameWord, &data, &length);
    EXPECT_EQ(ok, 1);
    Bytes out(data, data + length);
    std::free(data);
    return out;
  }

  // A load as the slot code does it: the blob, then the timing resync.
  int load(const Bytes& blob) {
    const int ok = boot_state_load_buffer(blob.data(), blob.size(), bios(), kGameWord, &m.ctx);
    if (ok) {
      psx_cycles_resync_after_restore(&m.ctx);
      interrupts_resync_after_restore();
    }
    return ok;
  }

  // Everything a load could change: a raw blob of the machine and the
  // saved part of the CPU context.
  Bytes fingerprint() {
    Bytes f = save(true);
    const u8* c = reinterpret_cast<const u8*>(&m.ctx);
    f.insert(f.end(), c, c + BOOT_STATE_CPU_BYTES);
    return f;
  }
};

// A blob cut into its parts, for tests that rebuild it changed.
struct BlobSection {
  u32 id;
  u32 encoding;
  Bytes payload;
};
struct BlobParts {
  Bytes head;  // the 36 header bytes
  std::vector<BlobSection> sections;
};

// Splits a blob the writer made (every length trusted).
inline BlobParts split_blob(const Bytes& blob) {
  BlobParts p;
  p.head.assign(blob.begin(), blob.begin() + BOOT_STATE_HEADER_BYTES);
  size_t at = BOOT_STATE_HEADER_BYTES;
  const u32 count = get32(&blob[28]);
  for (u32 i = 0; i < count; ++i) {
    BlobSection s{get32(&blob[at]), get32(&blob[at + 4]), {}};
    const u64 length = u64(get32(&blob[at + 8])) | u64(get32(&blob[at + 12])) << 32;
    at += BOOT_STATE_SECTION_HEADER_BYTES;
    s.payload.assign(blob.begin() + at, blob.begin() + at + length);
    at += length;
    p.sections.push_back(std::move(s));
  }
  return p;
}

// Joins the parts; the header's section count is the number of sections
// unless `count` says otherwise.
inline Bytes join_blob(const BlobParts& p, long count = -1) {
  Bytes out = p.head;
  put32(&out[28], count < 0 ? u32(p.sections.size()) : u32(count));
  for (const BlobSection& s : p.sections) {
    u8 head[BOOT_STATE_SECTION_HEADER_BYTES];
    put32(head, s.id);
    put32(head + 4, s.encoding);
    put64(head + 8, s.payload.size());
    out.insert(out.end(), head, head + sizeof head);
    out.insert(out.end(), s.payload.begin(), s.payload.end());
  }
  return out;
}

inline BlobSection* find_section(BlobParts& p, u32 id) {
  for (BlobSection& s : p.sections) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

// The section's bytes as stored uncompressed (raw blobs only).
inline Bytes section_bytes(const Bytes& raw_blob, u32 id) {
  BlobParts p = split_blob(raw_blob);
  const BlobSection* s = find_section(p, id);
  return s ? s->payload : Bytes{};
}

}  // namespace boot_state_test
