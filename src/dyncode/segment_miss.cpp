/*
 * Remembers dispatches to guest addresses whose compiled code answers to another segment alias of
 * the same physical address. The note call tests the address, searches its aliases and records a
 * miss only when one is accepted; the record calls take the given home unchecked. Each record
 * enters a ring of the latest misses, then a hash table counting per address, which the summary
 * ranks. All state is static, and zero means empty.
 */
#include "dyncode/segment_miss.h"

#include <cstring>
#include <initializer_list>

namespace {

constexpr u32 kPhysMask = 0x1FFFFFFF;
constexpr u32 kKseg0 = 0x80000000;
constexpr u32 kKseg1 = 0xA0000000;

struct Slot {
  u32 address;  // 0 = free
  u32 home;
  u32 kind;
  u64 count;
};

SegmentMissRecord s_ring[PSX_SEGMENT_MISS_RING_CAPACITY];
Slot s_slots[PSX_SEGMENT_MISS_TABLE_SLOTS];
u64 s_total = 0;
u32 s_unique = 0;

// A new address takes the first free slot of its probe sequence; once all
// 1024 are taken by others the miss is only in the ring and the total.
void count_address(u32 address, u32 home, u32 kind) {
  if (address == 0) return;
  // Dividing by 4 drops the alignment bits, so neighbouring words start at neighbouring slots:
  // 0x80010000 at 0, 0x80010004 at 1. 0x80011000 also starts at 0 and moves on if that slot is
  // taken.
  const u32 start = (address / 4) % PSX_SEGMENT_MISS_TABLE_SLOTS;
  for (u32 i = 0; i < PSX_SEGMENT_MISS_TABLE_SLOTS; ++i) {
    Slot& s = s_slots[(start + i) % PSX_SEGMENT_MISS_TABLE_SLOTS];
    if (s.address == address) {
      ++s.count;
      return;
    }
    // No match can lie beyond a free slot, because slots are freed only all together by the reset.
    // Home and kind stay those of the first miss.
    if (s.address == 0) {
      s = Slot{address, home, kind, 1};
      ++s_unique;
      return;
    }
  }
}

// Summary order: count descending, then address ascending.
bool comes_before(const Slot& a, const Slot& b) {
  return a.count != b.count ? a.count > b.count : a.address < b.address;
}

}  // namespace

void psx_segment_miss_record_kind(u32 address, u32 home, u32 ra, u32 sp, u32 frame, int kind) {
  s_ring[s_total % PSX_SEGMENT_MISS_RING_CAPACITY] =
      SegmentMissRecord{s_total, address, home, ra, sp, frame, static_cast<u32>(kind)};
  ++s_total;
  count_address(address, home, static_cast<u32>(kind));
}

void psx_segment_miss_record(u32 address, u32 home, u32 ra, u32 sp, u32 frame) {
  psx_segment_miss_record_kind(address, home, ra, sp, frame, PSX_SEGMENT_MISS_GAME);
}

u32 psx_segment_miss_home(u32 address, PsxSegmentEntryTest is_entry) {
  if (is_entry == nullptr) return 0;
  const u32 phys = address & kPhysMask;
  // The physical address of 0 is never a home: accepting it ends the search.
  if (address >= kKseg0 && phys != address && is_entry(phys)) return phys;
  for (u32 alias : {kKseg0 | phys, kKseg1 | phys}) {
    if (alias != address && is_entry(alias)) return alias;
  }
  return 0;
}

u32 psx_segment_miss_note(u32 address, PsxSegmentEntryTest is_entry, u32 ra, u32 sp, u32 frame) {
  if (is_entry == nullptr || is_entry(address)) return 0;
  const u32 home = psx_segment_miss_home(address, is_entry);
  if (home != 0) psx_segment_miss_record(address, home, ra, sp, frame);
  return home;
}

u64 psx_segment_miss_total(void) { return s_total; }
u32 psx_segment_miss_unique(void) { return s_unique; }
// An overwritten number yields the newer record in its slot, so compare the seq field: 5 returns
// record 4101 once that is stored.
SegmentMissRecord psx_segment_miss_get(u64 seq) { return s_ring[seq % PSX_SEGMENT_MISS_RING_CAPACITY]; }
const char* psx_segment_miss_kind_name(int kind) { return kind == PSX_SEGMENT_MISS_BIOS ? "bios" : "game"; }

u32 psx_segment_miss_summary(u32 pcs[], u32 homes[], u64 counts[], int kinds[], u32 max) {
  const Slot* prev = nullptr;
  u32 n = 0;
  for (; n < max; ++n) {
    // Finds the best slot ranking after the previous row. Addresses are unique in the table, so
    // there are no ties and no slot is repeated or skipped.
    const Slot* next = nullptr;
    for (const Slot& s : s_slots) {
      if (s.address == 0 || (prev != nullptr && !comes_before(*prev, s))) continue;
      if (next == nullptr || comes_before(s, *next)) next = &s;
    }
    if (next == nullptr) break;
    if (pcs) pcs[n] = next->address;
    if (homes) homes[n] = next->home;
    if (counts) counts[n] = next->count;
    if (kinds) kinds[n] = static_cast<int>(next->kind);
    prev = next;
  }
  return n;
}

void psx_segment_miss_reset(void) {
  std::memset(s_ring, 0, sizeof s_ring);
  std::memset(s_slots, 0, sizeof s_slots);
  s_total = 0;
  s_unique = 0;
}
