// A bounded store of save-state blobs labelled by tick, owning their memory.
// Rewind keeps its snapshots here; the family is exported with plain names
// so an outside rollback engine can share the same store, including through
// producer and consumer callbacks. One thread per ring; no locking.
#pragma once
#include <cstddef>

#include "core/psx_types.h"

extern "C" {

struct RbeSnapEntry {
  u32 valid;
  u32 tick;
  u8* blob;      // malloc'd, owned by the ring while valid
  u64 length;
};

struct RbeSnapRing {
  RbeSnapEntry* entries;
  u32 capacity;
  u32 used;
  u32 cursor;  // where the search for a free entry starts
};

struct RbeSnapOps {
  void* user;
  int (*save)(void* user, u32 tick, u8** blob, u64* length);
  int (*load)(void* user, u32 tick, const u8* blob, u64 length);
};

// Depth when none is given, and the most a ring holds.
constexpr u32 kRbeSnapDefaultDepth = 40;
constexpr u32 kRbeSnapMaxDepth = 512;

PSX_EXPORT RbeSnapRing* rbe_snap_ring_create(u32 depth);
PSX_EXPORT void rbe_snap_ring_destroy(RbeSnapRing* ring);
PSX_EXPORT void rbe_snap_ring_clear(RbeSnapRing* ring);
PSX_EXPORT u32 rbe_snap_ring_depth(const RbeSnapRing* ring);
PSX_EXPORT u32 rbe_snap_ring_count(const RbeSnapRing* ring);
PSX_EXPORT int rbe_snap_ring_has(const RbeSnapRing* ring, u32 tick);
// Takes ownership of `blob` (malloc'd) whatever the result, unless the ring
// or blob is null or the length 0: then the caller keeps it and gets 0.
PSX_EXPORT int rbe_snap_ring_store(RbeSnapRing* ring, u32 tick, u8* blob, u64 length);
PSX_EXPORT const u8* rbe_snap_ring_peek(const RbeSnapRing* ring, u32 tick, u64* length);
PSX_EXPORT int rbe_snap_ring_save(RbeSnapRing* ring, u32 tick, const RbeSnapOps* ops);
PSX_EXPORT int rbe_snap_ring_load(RbeSnapRing* ring, u32 tick, const RbeSnapOps* ops);
PSX_EXPORT int rbe_snap_ring_drop_tick(RbeSnapRing* ring, u32 tick);
PSX_EXPORT u32 rbe_snap_ring_drop_after(RbeSnapRing* ring, u32 tick);
PSX_EXPORT u32 rbe_snap_ring_oldest_tick(const RbeSnapRing* ring);
PSX_EXPORT u32 rbe_snap_ring_newest_tick(const RbeSnapRing* ring);

}  // extern "C"
