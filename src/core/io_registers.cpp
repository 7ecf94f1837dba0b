// I/O register decode. Every access first brings the devices up to the current
// cycle (a register read must see the device as it is now), then the address is
// decoded to its owner. The per-width decodes differ on purpose: the guest's
// drivers rely on which widths each device answers, and the open-bus counts
// tell the debug server about accesses nothing answered.
#include "core/io_registers.h"

#include <atomic>
#include <cstdio>

#include "core/bios_backend.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/dma.h"
#include "core/generated_code.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/root_counters.h"
#include "debug/debug_server_hooks.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "gpu/gpu_core.h"

namespace {

// Register addresses (physical).
constexpr u32 kMemCtrlLast = 0x1F80103C;
constexpr u32 kSioBase = 0x1F801040;
constexpr u32 kSioEnd = 0x1F80105F;
constexpr u32 kRamSize = 0x1F801060;
constexpr u32 kIStat = 0x1F801070;
constexpr u32 kIMask = 0x1F801074;
constexpr u32 kDmaBase = 0x1F801080;
constexpr u32 kDmaEnd = 0x1F8010FF;
constexpr u32 kTimersEnd = 0x1F80112F;
constexpr u32 kCdromBase = 0x1F801800;
constexpr u32 kGp0 = 0x1F801810;
constexpr u32 kGp1 = 0x1F801814;
constexpr u32 kMdecData = 0x1F801820;
constexpr u32 kMdecCtrl = 0x1F801824;
constexpr u32 kSpuBase = 0x1F801C00;
constexpr u32 kSpuEnd = 0x1F801FFF;
// Expansion region 2: unanswered accesses there are expected, so not counted.
constexpr u32 kExp2Base = 0x1F802000;
constexpr u32 kExp2End = 0x1F802FFF;

// The relocated kernel site that sends GP0 words from a RAM command list:
// (pc of its copy in RAM, pc of the same instruction in the ROM image).
constexpr u32 kGp0KernelSiteRam = 0x80050B1C;
constexpr u32 kGp0KernelSiteRom = 0xBFC38B1C;
// The only BIOS image whose kernel copy has that site.
constexpr u32 kGp0KernelSiteBiosCrc = 0x37157331;

u32 s_memctrl[PSX_MEMCTRL_WORDS];  // stored and read back without effect
u32 s_ram_size_reg;                // stored and read back without effect

PsxImaskTraceRecord s_imask_trace[PSX_IMASK_TRACE_LEN];
int s_imask_trace_head;     // next slot, wraps at PSX_IMASK_TRACE_LEN
int s_imask_trace_total;    // records ever written
u64 s_imask_bit7_set;
u64 s_imask_bit7_cleared;

char s_tty_ring[PSX_TTY_RING_LEN];
std::atomic<u64> s_tty_total{0};   // read by the debug server thread
char s_tty_line[PSX_TTY_LINE_LEN + 1];
u32 s_tty_fill;

bool in_exp2(u32 a) { return a >= kExp2Base && a <= kExp2End; }

void count_access() {
  g_mmio_access_count++;
  g_shadow_mmio_hits += g_shadow_mmio_watch;
}

u32 open_bus_read(u32 a) {
  if (!in_exp2(a)) g_io_openbus_reads++;
  return 0;
}

void open_bus_write(u32 a) {
  if (!in_exp2(a)) g_io_openbus_writes++;
}

// I_STAT acknowledge of the lanes in lane_mask: a written 0 clears, a 1 keeps.
void istat_ack(u32 written, u32 lane_mask) {
  const u32 old = i_stat;
  i_stat = old & (~lane_mask | written | ~PSX_IRQ_LINES_MASK);
  if ((old & 1u) && !(i_stat & 1u)) g_vblank_ack_count++;
  psx_irq_refresh_cause_ip2();
}

u32 merge(u32 word, u32 value, u32 lane_mask) { return (word & ~lane_mask) | (value & lane_mask); }

u32 rom_word(u32 rom_pc) {
  const u8* p = memory_get_bios_ptr() + (rom_pc & 0x7FFFCu);
  return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
}

// The GP0 word was stored by the kernel's command-list sender, unmodified.
bool gp0_from_kernel_list_sender() {
  if (!debug_cpu_ptr) return false;
  if (g_debug_last_store_pc != kGp0KernelSiteRam) return false;
  if (psx_bios_image.rom_crc32 != kGp0KernelSiteBiosCrc) return false;
  u32 ram_word = 0;
  if (!psx_peek_word(kGp0KernelSiteRam, &ram_word)) return false;
  return ram_word == rom_word(kGp0KernelSiteRom);
}

void write_gp0(u32 value) {
  u32 source = kGp0;
  if (gp0_from_kernel_list_sender()) {
    // The sender walks r4 past the word it just sent: name the RAM word itself
    // so the GPU's histories point at the command in the list.
    source = (debug_cpu_ptr->r[4] - 4) & 0x7FFFFCu & g_psx_ram_mask;
  }
  gpu_set_gp0_source(source);
  gpu_write_gp0(value);
}

}  // namespace

u64 g_mmio_access_count;
u64 g_shadow_mmio_hits;
u32 g_shadow_mmio_watch;
u64 g_io_openbus_reads;
u64 g_io_openbus_writes;
u64 g_vblank_ack_count;

void io_registers_reset(void) {
  for (u32& w : s_memctrl) w = 0;
  s_ram_size_reg = 0;
}

u32 mmio_read32(u32 a) {
  psx_devices_mmio_sync(a);
  count_access();
  u32 v;
  if (a <= kMemCtrlLast) {
    v = s_memctrl[((a - PSX_IO_BASE) & ~3u) >> 2];
  } else if ((a & 0x1F803FE0u) == kSioBase) {
    v = sio_read(a);
  } else if (a == kIMask) {
    v = i_mask;
  } else if (a == kIStat) {
    sio_tick(0);  // the port may release an interrupt it holds back for I_STAT polls
    v = i_stat;
  } else if (a == kRamSize) {
    v = s_ram_size_reg;
  } else if ((a & 0x1F803F80u) == kDmaBase) {
    v = dma_read(a);
  } else if (a >= PSX_TIMERS_BASE && a <= kTimersEnd) {
    v = timers_read(a);
  } else if ((a & 0x1F803FFCu) == kCdromBase) {
    v = cdrom_read(a);
  } else if (a == kGp1) {
    v = gpu_read_gpustat();
  } else if (a == kGp0) {
    v = gpu_read_gpuread();
  } else if ((a & 0x1F803FFBu) == kMdecData) {
    v = mdec_read(a);
  } else if ((a & 0x1F803C00u) == kSpuBase) {
    v = spu_read(a);
  } else {
    v = open_bus_read(a);
  }
  debug_server_trace_mmio_read(a, v, 4);
  return v;
}

u32 mmio_read16(u32 a) {
  psx_devices_mmio_sync(a);
  count_access();
  const u32 shift = (a & 2u) ? 16 : 0;
  u32 v;
  if (a <= 0x1F80103Fu) {
    v = s_memctrl[(a - PSX_IO_BASE) >> 2] >> shift;
  } else if ((a & 0x1F803FFCu) == kRamSize) {
    v = s_ram_size_reg >> shift;
  } else if (a <= kSioEnd) {
    v = sio_read(a);
  } else if (a == kIStat || a == kIStat + 2) {
    sio_tick(0);
    v = i_stat >> shift;
  } else if (a == kIMask || a == kIMask + 2) {
    v = i_mask >> shift;
  } else if (a >= PSX_TIMERS_BASE && a <= kTimersEnd) {
    v = timers_read(a);
  } else if (a >= kDmaBase && a <= kDmaEnd) {
    v = dma_read(a & 0x1F8010FCu) >> shift;
  } else if ((a & 0x1F803FF8u) == kMdecData) {
    v = mdec_read(a & 0x1F801824u) >> shift;
  } else if (a >= kSpuBase && a <= kSpuEnd) {
    v = spu_read(a);
  } else {
    // GPU and CD-ROM do not answer half-word reads.
    g_io_openbus_reads++;
    v = 0;
  }
  v &= 0xFFFFu;
  debug_server_trace_mmio_read(a, v, 2);
  return v;
}

u32 mmio_read8(u32 a) {
  psx_devices_mmio_sync(a);
  count_access();
  const u32 shift = 8 * (a & 3u);
  u32 v;
  if (a <= 0x1F80103Fu) {
    v = s_memctrl[(a - PSX_IO_BASE) >> 2] >> shift;
  } else if ((a & ~3u) == kRamSize) {
    v = s_ram_size_reg >> shift;
  } else if ((a & 0x1F803FF8u) == kIStat) {
    if (a < kIMask) {
      sio_tick(0);
      v = i_stat >> shift;
    } else {
      v = i_mask >> shift;
    }
  } else if (a >= kSioBase && a <= 0x1F80104Fu) {
    v = sio_read(a & 0x1F803FFCu);
  } else if (a >= kDmaBase && a <= kDmaEnd) {
    v = dma_read(a & 0x1F8010FCu) >> shift;
  } else if (a >= kMdecData && a <= kMdecCtrl + 3) {
    v = mdec_read(a & 0x1F801824u) >> shift;
  } else if ((a & 0x1F803FFCu) == kCdromBase) {
    v = cdrom_read(a);
  } else {
    v = open_bus_read(a);
  }
  v &= 0xFFu;
  debug_server_trace_mmio_read(a, v, 1);
  return v;
}

void mmio_write32(u32 a, u32 value) {
  psx_devices_mmio_sync(a);
  count_access();
  debug_server_trace_mmio_write(a, value, 4);
  if (a <= kMemCtrlLast) {
    s_memctrl[((a - PSX_IO_BASE) & ~3u) >> 2] = value;
  } else if (a >= kSioBase && a <= kSioEnd) {
    sio_write(a, value);
  } else if (a == kIMask) {
    interrupt_write_mask_masked(value, 0xFFFFFFFFu, 32);
  } else if (a == kIStat) {
    istat_ack(value, 0xFFFFFFFFu);
  } else if (a == kRamSize) {
    s_ram_size_reg = value;
  } else if (a >= kDmaBase && a <= kDmaEnd) {
    dma_write(a, value);
  } else if (a >= PSX_TIMERS_BASE && a <= kTimersEnd) {
    timers_write(a, value);
  } else if (a >= kCdromBase && a <= kCdromBase + 3) {
    cdrom_write(a, value);
  } else if (a == kGp1) {
    gpu_write_gp1(value);
  } else if (a == kGp0) {
    write_gp0(value);
  } else if (a == kMdecData || a == kMdecCtrl) {
    mdec_write(a, value);
  } else if (a >= kSpuBase && a <= kSpuEnd) {
    spu_write(a, value);
  } else {
    open_bus_write(a);
  }
}

void mmio_write16(u32 a, u32 value) {
  psx_devices_mmio_sync(a);
  count_access();
  debug_server_trace_mmio_write(a, value, 2);
  const u32 shift = (a & 2u) ? 16 : 0;
  const u32 c = (value & 0xFFFFu) << shift;
  const u32 m = 0xFFFFu << shift;
  if (a <= 0x1F80103Fu) {
    u32& w = s_memctrl[(a - PSX_IO_BASE) >> 2];
    w = merge(w, c, m);
  } else if ((a & ~3u) == kRamSize) {
    s_ram_size_reg = merge(s_ram_size_reg, c, m);
  } else if (a >= kSioBase && a <= kSioEnd) {
    sio_write(a, value);
  } else if (a == kIStat || a == kIStat + 2) {
    istat_ack(c, m);
  } else if (a == kIMask || a == kIMask + 2) {
    interrupt_write_mask_masked(c, m, 16);
  } else if (a >= PSX_TIMERS_BASE && a <= kTimersEnd) {
    timers_write(a, value);
  } else if (a >= kDmaBase && a <= kDmaEnd) {
    dma_write_masked(a & 0x1F8010FCu, c, m);
  } else if (a >= kMdecData && a <= kMdecCtrl + 3) {
    const u32 wa = a & 0x1F801824u;
    const u32 w = mdec_read(wa);
    mdec_write(wa, (a & 2u) ? ((value << 16) | (w & 0xFFFFu)) : ((value & 0xFFFFu) | (w & 0xFFFF0000u)));
  } else if (a >= kSpuBase && a <= kSpuEnd) {
    spu_write(a, value);
  } else {
    // GPU and CD-ROM take no half-word writes.
    g_io_openbus_writes++;
  }
}

void mmio_write8(u32 a, u32 value) {
  psx_devices_mmio_sync(a);
  count_access();
  debug_server_trace_mmio_write(a, value, 1);
  const u32 shift = 8 * (a & 3u);
  const u32 c = (value & 0xFFu) << shift;
  const u32 m = 0xFFu << shift;
  const u32 word = a & ~3u;
  if (a <= 0x1F80103Fu) {
    u32& w = s_memctrl[(a - PSX_IO_BASE) >> 2];
    w = merge(w, c, m);
  } else if (word == kIMask) {
    interrupt_write_mask_masked(c, m, 8);
  } else if (word == kIStat) {
    istat_ack(c, m);
  } else if (word == kRamSize) {
    s_ram_size_reg = merge(s_ram_size_reg, c, m);
  } else if (a >= kSioBase && a <= kSioEnd) {
    sio_write(a & 0x1F80105Cu, value);
  } else if (a >= kDmaBase && a <= kDmaEnd) {
    dma_write_masked(a & 0x1F8010FCu, c, m);
  } else if (a >= PSX_TIMERS_BASE && a <= kTimersEnd) {
    const u32 ta = a & 0x1F80113Cu;
    timers_write(ta, c | (timers_read(ta) & ~m));
  } else if (a >= kMdecData && a <= kMdecCtrl + 3) {
    const u32 ma = a & 0x1F801824u;
    mdec_write(ma, c | (mdec_read(ma) & ~m));
  } else if (word == kCdromBase) {
    cdrom_write(a, value);
  } else {
    open_bus_write(a);  // SPU and GPU take no byte writes
  }
}

void interrupt_write_mask_masked(u32 value, u32 mask, u32 width) {
  const u32 old = i_mask;
  const u32 now = ((old & ~mask) | (value & mask)) & PSX_IRQ_LINES_MASK;
  i_mask = now;
  PsxImaskTraceRecord& r = s_imask_trace[s_imask_trace_head];
  r.old_mask = old;
  r.new_mask = now;
  r.func = g_debug_current_func_addr;
  r.store_pc = g_debug_last_store_pc;
  r.width = static_cast<u8>(width);
  r.bit7_set = (now & 0x80u) && !(old & 0x80u);
  r.bit7_cleared = (old & 0x80u) && !(now & 0x80u);
  r.in_exception = psx_get_in_exception() ? 1 : 0;
  if (r.bit7_set) s_imask_bit7_set++;
  if (r.bit7_cleared) s_imask_bit7_cleared++;
  s_imask_trace_head = (s_imask_trace_head + 1) % static_cast<int>(PSX_IMASK_TRACE_LEN);
  s_imask_trace_total++;
  sio_card_handoff_on_imask(old, now);
  psx_irq_refresh_cause_ip2();
}

const PsxImaskTraceRecord* memory_get_imask_trace(int* head, int* total) {
  if (head) *head = s_imask_trace_head;
  if (total) *total = s_imask_trace_total;
  return s_imask_trace;
}

u64 memory_get_imask_bit7_set_count(void) { return s_imask_bit7_set; }
u64 memory_get_imask_bit7_clear_count(void) { return s_imask_bit7_cleared; }

void psx_guest_tty_putchar(int ch) {
  const char c = static_cast<char>(ch);
  const u64 total = s_tty_total.load(std::memory_order_relaxed);
  s_tty_ring[total % PSX_TTY_RING_LEN] = c;
  s_tty_total.store(total + 1, std::memory_order_release);
  const bool line_feed = c == '\n';
  if (line_feed || s_tty_fill >= PSX_TTY_LINE_LEN) {
    s_tty_line[s_tty_fill] = '\0';
    std::fprintf(stderr, "tty: %s\n", s_tty_line);
    s_tty_fill = 0;
    if (line_feed || c == '\r') return;
    s_tty_line[s_tty_fill++] = c;
    return;
  }
  if (c != '\r') s_tty_line[s_tty_fill++] = c;
}

u32 psx_guest_tty_snapshot(char* buf, u32 size, u64* total_out) {
  const u64 total = s_tty_total.load(std::memory_order_acquire);
  if (total_out) *total_out = total;
  u64 n = size;
  if (n > total) n = total;
  if (n > PSX_TTY_RING_LEN) n = PSX_TTY_RING_LEN;
  // Without a buffer the count still tells the caller how much it would get.
  if (!buf) return static_cast<u32>(n);
  const u64 first = total - n;
  for (u64 i = 0; i < n; i++) buf[i] = s_tty_ring[(first + i) % PSX_TTY_RING_LEN];
  return static_cast<u32>(n);
}

void psx_guest_tty_reset(void) {
  s_tty_total.store(0, std::memory_order_release);
  s_tty_fill = 0;
}
