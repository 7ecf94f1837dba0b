// The two mod arenas: bump allocation, the address rule of GPU DMA into the
// GPU-DMA arena, the page journal that lets a render-pass transaction undo
// its arena stores, their hash and their save-state section.
#include <cstdlib>
#include <cstring>

#include "core/checksums.h"
#include "core/memory.h"
#include "core/memory_internal.h"

// Hands out zeroed guest memory from two fixed arrays by raising a fill level, which nothing here
// lowers again. The fill levels also bound the transaction stores, the hash and the save-state
// section, which cover used bytes alone. A transaction store copies each page it touches into the
// journal before that page first changes; the rollback copies the pages back and empties the
// journal. A save-state section carries contents, not allocations, so the same allocations must
// have been made before it is read back.
alignas(64) static u8 s_mod_memory[PSX_MOD_MEMORY_SIZE];
alignas(64) static u8 s_mod_gpu_dma_memory[PSX_MOD_GPU_DMA_MEMORY_SIZE];

u8* const g_mem_mod_memory = s_mod_memory;
u8* const g_mem_mod_gpu_dma_memory = s_mod_gpu_dma_memory;
u32 g_mem_mod_memory_used = 0;
u32 g_mem_mod_gpu_dma_memory_used = 0;
u64 g_render_pass_mod_pages = 0;

// Offset 0 is a valid result, so failure is UINT32_MAX. With 5 bytes used, a request for 8 bytes
// aligned to 16 gets offset 16 and leaves the level at 24.
static u32 arena_alloc(u8* arena, u32 capacity, u32* used, u32 len, u32 align) {
  if (len == 0 || align > 4096) return UINT32_MAX;
  if (align <= 1) align = 1;
  if ((align & (align - 1)) != 0) return UINT32_MAX;
  // Computed in 64 bits so that rounding up cannot wrap; the mask needs the power of two checked
  // above.
  u64 offset = (static_cast<u64>(*used) + align - 1) & ~static_cast<u64>(align - 1);
  if (offset > capacity || capacity - offset < len) return UINT32_MAX;
  std::memset(arena + offset, 0, len);
  *used = static_cast<u32>(offset + len);
  return static_cast<u32>(offset);
}

u32 psx_mod_memory_alloc(u32 len, u32 align) {
  u32 off = arena_alloc(s_mod_memory, PSX_MOD_MEMORY_SIZE, &g_mem_mod_memory_used, len, align);
  // Offsets stay below 0x100000, so the OR leaves the base intact: offset 0x20 gives 0x9F000020.
  return off == UINT32_MAX ? 0 : (0x9F000000u | off);
}

u32 psx_mod_gpu_dma_memory_alloc(u32 len, u32 align) {
  u32 off = arena_alloc(s_mod_gpu_dma_memory, PSX_MOD_GPU_DMA_MEMORY_SIZE,
                        &g_mem_mod_gpu_dma_memory_used, len, align);
  return off == UINT32_MAX ? 0 : (0x80800000u + off);
}

u32 psx_mod_gpu_dma_resolve_address(u32 address) { return mem_gpu_dma_resolve(address); }

// ---- Render-pass page journal ----------------------------------------------

static constexpr u32 kPageSize = 4096;
static constexpr u32 kModPages = PSX_MOD_MEMORY_SIZE / kPageSize;                 // 256
static constexpr u32 kJournalPages = kModPages + PSX_MOD_GPU_DMA_MEMORY_SIZE / kPageSize;  // 2304
static constexpr u32 kJournalInitialEntries = 64;

struct ArenaJournalEntry {
  u8* page;       // host address of the arena page
  u32 page_no;    // 0-255 mod arena, 256-2303 GPU-DMA arena
  u8 copy[kPageSize];
};

// One bit a page, set while the journal holds that page: page 300 is bit 12 of word 9.
static u32 s_page_copied[kJournalPages / 32];
static ArenaJournalEntry* s_journal = nullptr;
static u32 s_journal_count = 0;
static u32 s_journal_capacity = 0;

// Copies the page before its first store of the transaction; false when the
// journal cannot grow (the store is then dropped).
static bool journal_page(u8* page, u32 page_no) {
  u32 bit = 1u << (page_no & 31);
  // A second copy would hold bytes the transaction has already changed.
  if (s_page_copied[page_no >> 5] & bit) return true;
  if (s_journal_count == s_journal_capacity) {
    u32 cap = s_journal_capacity ? s_journal_capacity * 2 : kJournalInitialEntries;
    // Kept apart from s_journal so that a failed growth leaves the copies taken so far for the
    // rollback.
    void* grown = std::realloc(s_journal, static_cast<size_t>(cap) * sizeof(ArenaJournalEntry));
    if (!grown) return false;
    s_journal = static_cast<ArenaJournalEntry*>(grown);
    s_journal_capacity = cap;
  }
  ArenaJournalEntry& e = s_journal[s_journal_count++];
  e.page = page;
  e.page_no = page_no;
  std::memcpy(e.copy, page, kPageSize);
  s_page_copied[page_no >> 5] |= bit;
  ++g_render_pass_mod_pages;
  return true;
}

static void arena_write(u8* p, u32 value, u32 size) {
  if (size == 4) {
    mem_store32(p, value);
  } else if (size == 2) {
    mem_store16(p, value);
  } else {
    *p = static_cast<u8>(value);
  }
}

int mem_render_pass_arena_store(u32 address, u32 value, u32 size) {
  // The mask below would fold these onto the arenas: 0xDF000000 would become 0x1F000000.
  if (address >= 0xC0000000u) return 0;
  u32 phys = address & 0x1FFFFFFFu;
  u8* arena;
  u32 offset;
  u32 page_base;
  if (phys >= 0x800000u && phys < 0x1000000u) {
    offset = phys - 0x800000u;
    if (offset + size > g_mem_mod_gpu_dma_memory_used) return 0;
    arena = s_mod_gpu_dma_memory;
    page_base = kModPages;
  } else if (phys >= 0x1F000000u && phys < 0x1F000000u + PSX_MOD_MEMORY_SIZE) {
    offset = phys - 0x1F000000u;
    if (offset + size > g_mem_mod_memory_used) return 0;
    arena = s_mod_memory;
    page_base = 0;
  } else {
    return 0;
  }
  u32 first = offset / kPageSize;
  // An unaligned store can span two pages: 4 bytes at offset 0xFFE touch pages 0 and 1.
  u32 last = (offset + size - 1) / kPageSize;
  for (u32 pg = first; pg <= last; ++pg) {
    if (!journal_page(arena + pg * kPageSize, page_base + pg)) return 1;
  }
  arena_write(arena + offset, value, size);
  return 1;
}

// Each page is in the journal at most once, so the order of restoring does not matter. Clearing
// the bits lets the next transaction copy the pages afresh; the buffer is kept for it.
void render_pass_mod_arenas_rollback(void) {
  while (s_journal_count > 0) {
    ArenaJournalEntry& e = s_journal[--s_journal_count];
    std::memcpy(e.page, e.copy, kPageSize);
    s_page_copied[e.page_no >> 5] &= ~(1u << (e.page_no & 31));
  }
}

u64 render_pass_mod_arenas_hash(void) {
  const u64 h = psx_fnv1a64_update(PSX_FNV_BASIS, s_mod_memory, g_mem_mod_memory_used);
  return psx_fnv1a64_update(h, s_mod_gpu_dma_memory, g_mem_mod_gpu_dma_memory_used);
}

// ---- Save-state section ------------------------------------------------------
// Layout, little-endian: u32 version 1; u32 0x800000; u32 mod arena used;
// u32 GPU-DMA arena used; the used mod bytes; the used GPU-DMA bytes.

static constexpr u32 kSectionVersion = 1;
static constexpr u32 kSectionHeader = 16;

static bool arenas_empty() { return g_mem_mod_memory_used == 0 && g_mem_mod_gpu_dma_memory_used == 0; }

u32 psx_mod_memory_snapshot_bytes(void) {
  if (arenas_empty()) return 0;
  return kSectionHeader + g_mem_mod_memory_used + g_mem_mod_gpu_dma_memory_used;
}

// The multiplication makes the two levels count differently, so levels of 16 and 32 do not give
// the same value as 32 and 16.
u32 psx_mod_memory_layout_cookie(void) {
  if (arenas_empty()) return 0;
  return g_mem_mod_gpu_dma_memory_used ^ 0x4D4F4402u ^ (g_mem_mod_memory_used * 16777619u);
}

u8* psx_mod_memory_snapshot_write(u8* dst) {
  if (!dst) return nullptr;
  if (arenas_empty()) return dst;
  mem_store32(dst + 0, kSectionVersion);
  mem_store32(dst + 4, PSX_MOD_GPU_DMA_MEMORY_SIZE);
  mem_store32(dst + 8, g_mem_mod_memory_used);
  mem_store32(dst + 12, g_mem_mod_gpu_dma_memory_used);
  std::memcpy(dst + kSectionHeader, s_mod_memory, g_mem_mod_memory_used);
  u8* gpu = dst + kSectionHeader + g_mem_mod_memory_used;
  std::memcpy(gpu, s_mod_gpu_dma_memory, g_mem_mod_gpu_dma_memory_used);
  return gpu;
}

int psx_mod_memory_snapshot_validate(const u8* src, u32 len) {
  // The minimum length covers the header reads and also refuses empty arenas, whose section size
  // is 0.
  if (!src || len <= 15 || len != psx_mod_memory_snapshot_bytes()) return 0;
  if (mem_load32(src + 0) != kSectionVersion) return 0;
  if (mem_load32(src + 4) != PSX_MOD_GPU_DMA_MEMORY_SIZE) return 0;
  if (mem_load32(src + 8) != g_mem_mod_memory_used) return 0;
  if (mem_load32(src + 12) != g_mem_mod_gpu_dma_memory_used) return 0;
  return 1;
}

int psx_mod_memory_snapshot_read(const u8* src, u32 len) {
  // Checked in full before the first copy, so a refused section leaves both arenas untouched.
  if (!psx_mod_memory_snapshot_validate(src, len)) return 0;
  // The used lengths equal the arenas' own (checked above), so both copies fit.
  std::memcpy(s_mod_memory, src + kSectionHeader, g_mem_mod_memory_used);
  std::memcpy(s_mod_gpu_dma_memory, src + kSectionHeader + g_mem_mod_memory_used,
              g_mem_mod_gpu_dma_memory_used);
  return 1;
}
