/*
 * Keeps save-state blobs in a fixed array and finds them by scanning for their tick, so entries
 * lie in no tick order. A store first replaces a blob of the same tick, then takes a free entry,
 * and evicts the smallest tick only when the ring is full. The callback forms of save and load are
 * thin layers over that store and lookup.
 */
#include "state/snap_ring.h"

#include <cstdlib>

namespace {

// Expects a valid entry of this ring, because the count drops with it. Clearing the entry makes it
// free for the next store; the cursor stays where it is.
void release(RbeSnapRing* r, RbeSnapEntry* e) {
  std::free(e->blob);
  *e = RbeSnapEntry{};
  if (r->used > 0) --r->used;
}

// At most one entry can match, since a store replaces an equal tick. Accepting a null ring here
// lets has, peek, load and drop_tick pass theirs on unchecked.
RbeSnapEntry* find(const RbeSnapRing* r, u32 tick) {
  if (!r) return nullptr;
  for (u32 i = 0; i < r->capacity; ++i)
    if (r->entries[i].valid && r->entries[i].tick == tick) return &r->entries[i];
  return nullptr;
}

// Neither frees a blob already in the entry nor changes the count; the caller does both as needed.
// The cursor wraps: with capacity 4, filling index 3 sets it to 0.
void put(RbeSnapRing* r, u32 index, u32 tick, u8* blob, u64 length) {
  RbeSnapEntry& e = r->entries[index];
  e.valid = 1;
  e.tick = tick;
  e.blob = blob;
  e.length = length;
  r->cursor = index + 1 == r->capacity ? 0 : index + 1;
}

}  // namespace

RbeSnapRing* rbe_snap_ring_create(u32 depth) {
  const u32 capacity = depth == 0 ? kRbeSnapDefaultDepth : depth > kRbeSnapMaxDepth ? kRbeSnapMaxDepth : depth;
  auto* r = static_cast<RbeSnapRing*>(std::calloc(1, sizeof(RbeSnapRing)));
  if (!r) return nullptr;
  // Zeroed memory marks every entry invalid with a null blob, so clearing a new ring frees
  // nothing.
  r->entries = static_cast<RbeSnapEntry*>(std::calloc(capacity, sizeof(RbeSnapEntry)));
  if (!r->entries) {
    std::free(r);
    return nullptr;
  }
  r->capacity = capacity;
  return r;
}

void rbe_snap_ring_destroy(RbeSnapRing* ring) {
  if (!ring) return;
  rbe_snap_ring_clear(ring);
  std::free(ring->entries);
  std::free(ring);
}

void rbe_snap_ring_clear(RbeSnapRing* ring) {
  if (!ring) return;
  for (u32 i = 0; i < ring->capacity; ++i) {
    std::free(ring->entries[i].blob);
    ring->entries[i] = RbeSnapEntry{};
  }
  ring->used = 0;
  ring->cursor = 0;
}

u32 rbe_snap_ring_depth(const RbeSnapRing* ring) { return ring ? ring->capacity : 0; }
u32 rbe_snap_ring_count(const RbeSnapRing* ring) { return ring ? ring->used : 0; }
int rbe_snap_ring_has(const RbeSnapRing* ring, u32 tick) { return find(ring, tick) ? 1 : 0; }

int rbe_snap_ring_store(RbeSnapRing* ring, u32 tick, u8* blob, u64 length) {
  if (!ring || !blob || length == 0) return 0;
  // An equal tick swaps the blob in place, so count and cursor stay as they are.
  if (RbeSnapEntry* e = find(ring, tick)) {
    std::free(e->blob);
    e->blob = blob;
    e->length = length;
    return 1;
  }
  if (ring->used < ring->capacity) {
    for (u32 step = 0; step < ring->capacity; ++step) {
      // With capacity 4 and the cursor at 3, the entries are tried in the order 3, 0, 1, 2.
      const u32 i = (ring->cursor + step) % ring->capacity;
      if (ring->entries[i].valid) continue;
      put(ring, i, tick, blob, length);
      ++ring->used;
      return 1;
    }
  }
  // Full: the oldest snapshot goes; on equal ticks the later entry.
  u32 victim = ring->capacity;
  // A victim equal to the capacity means none chosen yet. For ticks 7, 5, 9 the scan ends on index
  // 1, and it goes even if the incoming tick is lower still.
  for (u32 i = 0; i < ring->capacity; ++i) {
    const RbeSnapEntry& e = ring->entries[i];
    if (e.valid && (victim == ring->capacity || e.tick <= ring->entries[victim].tick)) victim = i;
  }
  // The ring already owns the blob at this point, so it is freed rather than handed back.
  if (victim == ring->capacity) {
    std::free(blob);
    return 0;
  }
  // One blob leaves and one enters, so the count is not touched.
  std::free(ring->entries[victim].blob);
  put(ring, victim, tick, blob, length);
  return 1;
}

// The blob stays the ring's: the pointer is good only until that entry is replaced, evicted,
// dropped or cleared. A miss also sets the length to 0.
const u8* rbe_snap_ring_peek(const RbeSnapRing* ring, u32 tick, u64* length) {
  const RbeSnapEntry* e = find(ring, tick);
  if (length) *length = e ? e->length : 0;
  return e ? e->blob : nullptr;
}

int rbe_snap_ring_save(RbeSnapRing* ring, u32 tick, const RbeSnapOps* ops) {
  if (!ring || !ops || !ops->save) return 0;
  u8* blob = nullptr;
  u64 length = 0;
  if (!ops->save(ops->user, tick, &blob, &length) || !blob || length == 0) return 0;
  return rbe_snap_ring_store(ring, tick, blob, length);
}

int rbe_snap_ring_load(RbeSnapRing* ring, u32 tick, const RbeSnapOps* ops) {
  if (!ops || !ops->load) return 0;
  const RbeSnapEntry* e = find(ring, tick);
  if (!e || !e->blob || e->length == 0) return 0;
  return ops->load(ops->user, tick, e->blob, e->length);
}

int rbe_snap_ring_drop_tick(RbeSnapRing* ring, u32 tick) {
  RbeSnapEntry* e = find(ring, tick);
  if (!e) return 0;
  release(ring, e);
  return 1;
}

// The given tick itself survives: with 3, 5 and 8 held, dropping after 5 frees only 8 and returns
// 1.
u32 rbe_snap_ring_drop_after(RbeSnapRing* ring, u32 tick) {
  if (!ring) return 0;
  u32 dropped = 0;
  for (u32 i = 0; i < ring->capacity; ++i) {
    if (!ring->entries[i].valid || ring->entries[i].tick <= tick) continue;
    release(ring, &ring->entries[i]);
    ++dropped;
  }
  return dropped;
}

// An empty ring and a held tick 0 both give 0; the count tells them apart.
u32 rbe_snap_ring_oldest_tick(const RbeSnapRing* ring) {
  if (!ring || ring->used == 0) return 0;
  bool any = false;
  u32 t = 0;
  for (u32 i = 0; i < ring->capacity; ++i)
    if (ring->entries[i].valid && (!any || ring->entries[i].tick < t)) t = ring->entries[i].tick, any = true;
  return t;
}

u32 rbe_snap_ring_newest_tick(const RbeSnapRing* ring) {
  if (!ring) return 0;
  u32 t = 0;
  for (u32 i = 0; i < ring->capacity; ++i)
    if (ring->entries[i].valid && ring->entries[i].tick > t) t = ring->entries[i].tick;
  return t;
}
