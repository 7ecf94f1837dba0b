// The memory bus: the six memory-access callbacks with their recording and
// replay layers, the raw address decode of loads and stores, cache isolation,
// the compatibility filters of word stores to RAM and the render-pass road.
// Load timing lives in bus_load_timing.cpp.
#include "core/bus.h"

#include <cstdlib>

#include "core/bios_backend.h"
#include "core/code_tracking.h"
#include "core/dma.h"
#include "core/generated_code.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/io_registers.h"
#include "core/memory.h"
#include "core/memory_internal.h"
#include "debug/debug_server_hooks.h"
#include "devices/sio.h"
#include "dyncode/dyncode_hooks.h"
#include "frontend/frontend_hooks.h"
#include "geometry/render_pass_store.h"

// Routes guest loads and stores to RAM, scratchpad, registers, ROM or extra memory. The six psx_
// entry points share templates on access width: with no layer active they go straight to raw_read
// or raw_store, otherwise to the layered versions, which either replace the access or note it and
// then call the same raw functions. RAM is decoded inline and the rest in separate functions,
// which keeps the common path short. Stores to RAM split once more into plain ones and ones that a
// filter or watcher must see, and the conditions of that split have to match the filter's rules.
u64 g_guest_store_count = 0;
// Counts reads from 0xC0000000 upward that returned 0; a word read of the cache control address is
// not among them.
u64 g_kseg2_ignored_reads = 0;
u64 g_kseg2_ignored_writes = 0;
u64 g_render_pass_dropped_writes[PSX_RENDER_PASS_DROP_REASONS] = {};
u64 g_d44_seq = 0;
PsxWatchedWordRecord g_d44_ring[PSX_WATCHED_WORD_RING_LEN] = {};

// Bits 0 and 7 steer isolated_store; the guest changes it with a word store to
// PSX_CACHE_CONTROL_ADDRESS.
static u32 s_cache_control = 0;
// Keeps the lockstep layer from recording the accesses a recorded access makes.
static u8 s_ls_op_active = 0;

u32 psx_cache_control_get(void) { return s_cache_control; }
void psx_cache_control_set(u32 value) { s_cache_control = value; }

static constexpr u32 kSrIsolateCache = 0x10000;  // SR.IsC

static inline u32 width_mask(u32 size) {
  return size == 4 ? 0xFFFFFFFFu : size == 2 ? 0xFFFFu : 0xFFu;
}

template <u32 Size>
static inline u32 load_le(const u8* p) {
  if constexpr (Size == 4) return mem_load32(p);
  if constexpr (Size == 2) return mem_load16(p);
  return *p;
}

template <u32 Size>
static inline void store_le(u8* p, u32 v) {
  if constexpr (Size == 4) mem_store32(p, v);
  if constexpr (Size == 2) mem_store16(p, v);
  if constexpr (Size == 1) *p = static_cast<u8>(v);
}

// ---- Raw read decode ----------------------------------------------------------

template <u32 Size>
__attribute__((noinline)) static u32 raw_read_outside_ram(u32 phys) {
  if (phys < 0x1000000u) {  // GPU-DMA arena; its unused part reads 0
    // Callers send addresses with one of bits 23 to 28 set, so phys is at least 0x800000 and the
    // subtraction cannot wrap. The end of the access is tested, so a word that starts two bytes
    // before the used end reads 0.
    u32 off = phys - 0x800000u;
    return off + Size <= g_mem_mod_gpu_dma_memory_used ? load_le<Size>(g_mem_mod_gpu_dma_memory + off) : 0;
  }
  if (phys >= 0x1F000000u) {
    u32 off = phys - 0x1F000000u;
    if (off + Size <= g_mem_mod_memory_used) return load_le<Size>(g_mem_mod_memory + off);
    // Past the used part this range reads as all ones in the access width, so a byte gives 0xFF
    // and a half 0xFFFF, unlike the arena above.
    if (phys < 0x1F800000u) return width_mask(Size);
    if (phys <= 0x1F8003FFu) {
      const u8* p = g_mem_scratchpad + (phys - 0x1F800000u);
      u32 v = 0;
      for (u32 i = 0; i < Size; ++i) v |= static_cast<u32>(p[i]) << (8 * i);
      return v;
    }
    if (phys >= 0x1F801000u && phys <= 0x1F803FFFu) {
      if constexpr (Size == 4) return mmio_read32(phys);
      if constexpr (Size == 2) return mmio_read16(phys);
      if constexpr (Size == 1) return mmio_read8(phys);
    }
    if (phys >= 0x1FC00000u && phys <= 0x1FC7FFFFu) return load_le<Size>(g_mem_bios_rom + (phys - 0x1FC00000u));
  }
  return 0;
}

template <u32 Size>
static inline u32 raw_read(u32 address) {
  // Tested before the RAM check, because an address such as 0xC0000000 has none of the 0x1F800000
  // bits and would pass for RAM.
  if (__builtin_expect(address >= 0xC0000000u, 0)) {
    if constexpr (Size == 4) {
      if (address == PSX_CACHE_CONTROL_ADDRESS) return s_cache_control;
    }
    ++g_kseg2_ignored_reads;
    return 0;
  }
  // Every KUSEG/KSEG0/KSEG1 address without one of these bits is RAM,
  // mirrored into the active size.
  if (__builtin_expect((address & 0x1F800000u) == 0, 1)) {
    // With a mask of 0x1FFFFF, address 0x80200010 becomes offset 0x10.
    u32 phys = address & g_psx_ram_mask;
    u32 v = load_le<Size>(g_mem_ram + phys);
    if constexpr (Size == 4) {
      if (__builtin_expect(g_ram_read_watch_active != 0, 0)) debug_server_trace_ram_read_watch(phys, v);
    }
    return v;
  }
  return raw_read_outside_ram<Size>(address & 0x1FFFFFFFu);
}

// ---- Raw store decode ---------------------------------------------------------

static inline bool dma_in_progress() { return g_dma_exec_depth != 0; }

// A store made while SR.IsC isolates the cache: it never reaches memory.
static void isolated_store(u32 address, u32 value, u32 size) {
  if (g_ls_mode == 1) ls_shadow_record_unreplayable(address, value);
  psx_icache_isc_store(s_cache_control, address, value);
  // With bit 7 set and bit 0 clear the bytes land in the scratchpad, wrapping at 1 KB: a word at
  // 0x3FE fills 0x3FE, 0x3FF, 0 and 1.
  if ((s_cache_control & 0x80u) && !(s_cache_control & 1u)) {
    for (u32 i = 0; i < size; ++i) g_mem_scratchpad[(address + i) & 0x3FFu] = static_cast<u8>(value >> (8 * i));
  }
}

// Isolation binds guest stores alone: DMA and host stores go through while the bit is set, and so
// does everything when no status register is attached.
static inline bool store_is_isolated() {
  return g_mem_sr_ptr && (*g_mem_sr_ptr & kSrIsolateCache) && !dma_in_progress() && g_host_store_depth == 0;
}

// Title compatibility: the retail kernel image whose relocated sites are
// recognised by their CRC-32.
static constexpr u32 kKernelImageCrc = 0x37157331u;

static inline u32 ram_word(u32 phys) { return mem_load32(g_mem_ram + (phys & 0x7FFFFCu)); }

// A relocated kernel site matches when that image is active and the kernel
// copy in RAM at the site is unmodified.
static bool kernel_site_unmodified(u32 ram_pc, u32 rom_pc) {
  if (psx_bios_image.rom_crc32 != kKernelImageCrc) return false;
  // One word is compared. For 0x80056EB4 and 0xBFC3EEB4 with a RAM mask of 0x1FFFFF that is RAM
  // offset 0x56EB4 against ROM offset 0x3EEB4. If the two differ, the site holds other code and
  // the rule does not apply.
  u32 phys = ram_pc & 0x1FFFFFFFu & g_psx_ram_mask;
  return ram_word(phys) == mem_load32(g_mem_bios_rom + (rom_pc & 0x7FFFCu));
}

static bool orlith_card_evcb_protect() {
  static int s_on = -1;
  // The variable is read once, on the first call, and a value that starts with 1 turns the rule
  // on; later changes to the environment go unnoticed.
  if (s_on < 0) {
    const char* v = getenv("PSX_ORLITH_CARD_EVCB_PROTECT");
    s_on = (v && v[0] == '1') ? 1 : 0;
  }
  return s_on != 0;
}

static void watched_word_note(u32 phys, u32 value) {
  u64 seq = g_d44_seq++;
  PsxWatchedWordRecord& r = g_d44_ring[seq % PSX_WATCHED_WORD_RING_LEN];
  r.seq = seq;
  r.new_value = value;
  r.old_value = ram_word(phys);
  r.store_pc = g_debug_last_store_pc;
  r.dma_depth = static_cast<u32>(g_dma_exec_depth);
  r.dma_channel = static_cast<u32>(g_dma_cur_ch);
  r.dma_madr = g_dma_cur_madr;
  r.dma_bcr = g_dma_cur_bcr;
  r.frame = static_cast<u32>(s_frame_count);
}

// Word stores to RAM that known titles make through kernel paths which would
// corrupt the exception vector area or re-arm a memory-card event block.
// True when the store must be dropped.
__attribute__((noinline)) static bool word_store_filtered(u32 phys, u32 value) {
  const bool started = fntrace_is_game_started() != 0;
  const u32 pc = g_debug_last_store_pc;
  // Applies while the RAM word at 0xF00 still equals its ROM source; once that code has been
  // replaced, this rule lets the store pass.
  if (started && phys < 0x10u && pc == 0xF00u && psx_bios_image.rom_crc32 == kKernelImageCrc &&
      ram_word(0xF00u) == mem_load32(g_mem_bios_rom + 0x10A00u)) {
    return true;
  }
  if (started && phys == 0) {
    static constexpr u32 kPcs[] = {0x80012434u, 0x800125ACu, 0xBFC04E90u, 0xBFC04EF0u, 0xBFC05164u, 0xBFC0D634u};
    for (u32 p : kPcs) {
      if (pc == p) return true;
    }
    static constexpr u32 kSites[][2] = {{0x80056EB4u, 0xBFC3EEB4u},
                                        {0x800585E4u, 0xBFC405E4u},
                                        {0x80058788u, 0xBFC40788u},
                                        {0x80059C50u, 0xBFC41C50u}};
    for (const auto& s : kSites) {
      if (pc == s[0] && kernel_site_unmodified(s[0], s[1])) return true;
    }
  }
  // The bounds keep phys - 4 and phys + 8 inside the 8 MB that ram_word covers: 0x7FFFF7 + 8 is
  // 0x7FFFFF.
  if (value == 0x2000u && started && pc == 0x1CE4u && phys >= 4 && phys <= 0x7FFFF7u &&
      orlith_card_evcb_protect() && kernel_site_unmodified(0x1CE4u, 0xBFC117E4u)) {
    const u32 w1 = ram_word(phys + 4);
    // The store would change 0x4000 to 0x2000. It is dropped just when the words around it look
    // like such a block too, so the same value written elsewhere is kept.
    if (ram_word(phys) == 0x4000u && ram_word(phys - 4) == 0xF0000011u && ram_word(phys + 8) == 0x2000u &&
        (w1 == 4u || w1 == 0x100u || w1 == 0x200u || w1 == 0x2000u || w1 == 0x8000u)) {
      return true;
    }
  }
  if (phys == PSX_WATCHED_WORD_PHYSICAL) watched_word_note(phys, value);
  return false;
}

// A RAM store that some watcher or rule has to see: the word filter, then
// the notes in the order the watchers expect, then the store.
template <u32 Size>
__attribute__((noinline)) static void ram_store_noted(u32 phys, u32 value) {
  if constexpr (Size == 4) {
    // Must let through every case that word_store_filtered handles: low addresses, the watched
    // word and the value 0x2000. A new rule there needs its condition here and in ram_store, or it
    // will not be reached.
    if (phys < 0x10u || phys == PSX_WATCHED_WORD_PHYSICAL || value == 0x2000u) {
      if (word_store_filtered(phys, value)) return;
    }
  }
  const u32 watch = g_ram_store_watch;
  if (watch & PSX_STORE_WATCH_PARITY) {
    // During DMA the last store address may belong to unrelated code, so the address that started
    // the transfer is used when known.
    const u32 pc = (dma_in_progress() && g_dma_initiator_pc) ? g_dma_initiator_pc : g_debug_last_store_pc;
    parity_trace_note_write(phys, Size, pc);
  }
  if (watch & PSX_STORE_WATCH_CARD) card_data_writes_check(phys, value, Size);
  // Not tied to a watch bit, which is why ram_store sends stores below 0x10000 here even with no
  // watcher running.
  if (phys < 0x10000u) dirty_ram_mark_kernel_write(phys);
  // Half and byte stores hand over the whole value: stray upper bits make
  // the guard look again, as the compiled code's own stores do.
  if (watch & PSX_STORE_WATCH_TEXT) text_guard_note_write(phys, value, Size);
  if (watch & (PSX_STORE_WATCH_OVERLAY | PSX_STORE_WATCH_EXECUTED)) overlay_watch_note_write(phys, Size);
  // Last, so the calls above can still read the old contents.
  store_le<Size>(g_mem_ram + phys, value);
}

// Most stores land above the kernel area with no watcher started and are a
// plain store; the rest take the noted path.
template <u32 Size>
static inline void ram_store(u32 phys, u32 value) {
  bool plain = g_ram_store_watch == 0 && phys >= 0x10000u;
  // A word 0x2000 at 0x50000 leaves the plain path for the filter; a half with that value stays on
  // it.
  if constexpr (Size == 4) plain = plain && phys != PSX_WATCHED_WORD_PHYSICAL && value != 0x2000u;
  if (__builtin_expect(plain, 1)) {
    store_le<Size>(g_mem_ram + phys, value);
    return;
  }
  ram_store_noted<Size>(phys, value);
}

template <u32 Size>
__attribute__((noinline)) static void raw_store_outside_ram(u32 phys, u32 value) {
  if (phys < 0x1000000u) {
    u32 off = phys - 0x800000u;
    if (off + Size <= g_mem_mod_gpu_dma_memory_used) store_le<Size>(g_mem_mod_gpu_dma_memory + off, value);
    return;
  }
  if (phys < 0x1F000000u) return;
  u32 off = phys - 0x1F000000u;
  if (off + Size <= g_mem_mod_memory_used) {
    store_le<Size>(g_mem_mod_memory + off, value);
    return;
  }
  if (phys < 0x1F800000u) return;
  if (phys <= 0x1F8003FFu) {
    u8* p = g_mem_scratchpad + (phys - 0x1F800000u);
    for (u32 i = 0; i < Size; ++i) p[i] = static_cast<u8>(value >> (8 * i));
    return;
  }
  if (phys >= 0x1F801000u && phys <= 0x1F803FFFu) {
    if constexpr (Size == 4) mmio_write32(phys, value);
    // Halves and bytes are cut to their width here, so a byte store of 0x1234 reaches the register
    // as 0x34.
    if constexpr (Size == 2) mmio_write16(phys, value & 0xFFFFu);
    if constexpr (Size == 1) mmio_write8(phys, value & 0xFFu);
  }
  // BIOS ROM and everything else: dropped.
}

template <u32 Size>
static inline void raw_store(u32 address, u32 value) {
  // Counted before decoding, so isolated and ignored stores are included.
  ++g_guest_store_count;
  if (__builtin_expect(g_mem_sr_ptr != nullptr && (*g_mem_sr_ptr & kSrIsolateCache) != 0, 0)) {
    if (store_is_isolated()) {
      isolated_store(address, value, Size);
      return;
    }
  }
  if (__builtin_expect(address >= 0xC0000000u, 0)) {
    if constexpr (Size == 4) {
      if (address == PSX_CACHE_CONTROL_ADDRESS) {
        s_cache_control = value;
        return;
      }
    }
    ++g_kseg2_ignored_writes;
    return;
  }
  if (__builtin_expect((address & 0x1F800000u) == 0, 1)) {
    ram_store<Size>(address & g_psx_ram_mask, value);
    return;
  }
  raw_store_outside_ram<Size>(address & 0x1FFFFFFFu, value);
}

// ---- Layers -------------------------------------------------------------------

static inline bool ls_records_now() {
  return g_ls_mode == 1 && !s_ls_op_active && !g_ls_suppress_record && !dma_in_progress();
}

template <u32 Size>
__attribute__((noinline)) static u32 layered_read(u32 address) {
  // Mode 2 takes the value from the hook without reading memory here, and skips the notes below.
  if (g_ls_mode == 2) return ls_read_hook(address, Size, 0) & width_mask(Size);
  if (g_ds_recording && !dma_in_progress() && !psx_get_in_exception()) ds_note_read(address, Size);
  if (!ls_records_now()) return raw_read<Size>(address);
  s_ls_op_active = 1;
  u32 v = raw_read<Size>(address);
  s_ls_op_active = 0;
  // The hook follows the read because it needs the value. Reads inside an exception are done but
  // not recorded.
  if (!psx_get_in_exception()) ls_read_hook(address, Size, v);
  return v;
}

template <u32 Size>
static inline u32 bus_read(u32 address) {
  if (__builtin_expect((g_ls_mode | g_ds_recording) == 0, 1)) return raw_read<Size>(address);
  return layered_read<Size>(address);
}

template <u32 Size>
__attribute__((noinline)) static void layered_write(u32 address, u32 value) {
  // Comes before the routes below, so pending cycles are flushed whichever one takes the store.
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  if (g_psx_render_pass_active) {
    render_pass_store(address, value, Size);
    return;
  }
  if (g_ls_mode == 2) {
    ls_write_hook(address, Size, value);
    return;
  }
  if (g_ds_recording) {
    if (dma_in_progress()) {
      ds_note_dma_write();
    } else if (!psx_get_in_exception()) {
      ds_note_write(address, Size);
    }
  }
  if (!ls_records_now()) {
    raw_store<Size>(address, value);
    return;
  }
  if (!psx_get_in_exception()) ls_write_hook(address, Size, value);
  s_ls_op_active = 1;
  raw_store<Size>(address, value);
  s_ls_op_active = 0;
}

template <u32 Size>
static inline void bus_write(u32 address, u32 value) {
  // The flush hook counts as a layer: while it is set, stores take the slow path even if nothing
  // records.
  if (__builtin_expect(g_overlay_flush_pending_cycles == nullptr &&
                           (g_psx_render_pass_active | g_ls_mode | g_ds_recording) == 0, 1)) {
    raw_store<Size>(address, value);
    return;
  }
  layered_write<Size>(address, value);
}

u32 psx_read_word(u32 address) { return bus_read<4>(address); }
u32 psx_read_half(u32 address) { return bus_read<2>(address); }
u32 psx_read_byte(u32 address) { return bus_read<1>(address); }
void psx_write_word(u32 address, u32 value) { bus_write<4>(address, value); }
void psx_write_half(u32 address, u32 value) { bus_write<2>(address, value); }
void psx_write_byte(u32 address, u32 value) { bus_write<1>(address, value); }

// ---- Render-pass road -----------------------------------------------------------

void render_pass_mmio_write(u32 physical, u32 value, u32 size) {
  if (size == 1) {
    mmio_write8(physical, value);
  } else if (size == 2) {
    mmio_write16(physical, value);
  } else {
    mmio_write32(physical, value);
  }
}

void render_pass_store(u32 address, u32 value, u32 size) {
  if (mem_render_pass_arena_store(address, value, size)) return;
  RenderPassStoreTarget target{};
  target.ram = g_mem_ram;
  target.ram_size = g_psx_ram_size;
  target.scratchpad = g_mem_scratchpad;
  target.scratchpad_len = PSX_SCRATCHPAD_SIZE;
  // The target is filled anew for each store, so RAM size and isolation reflect the present state.
  target.isolated = store_is_isolated() ? 1 : 0;
  target.mmio_write = render_pass_mmio_write;
  if (target.isolated) isolated_store(address, value, size);
  int drop = render_pass_store_to(&target, address, value, size);
  // A negative result is not counted as a drop, and a reason outside the table is ignored.
  if (drop >= 0 && static_cast<u32>(drop) < PSX_RENDER_PASS_DROP_REASONS) ++g_render_pass_dropped_writes[drop];
}
