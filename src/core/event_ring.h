// Runtime event ring: the last 65536 device and interrupt events with the
// guest time and code position of each, so the debug server can show what the
// machine did just before a hang. Written by every device on the main thread.
#pragma once
#include <cstddef>
#include "core/psx_types.h"

constexpr u32 kEventRingCapacity = 65536;

enum PsxEventKind : u16 {
  PSX_EV_IRQ_DELIVER = 1,
  PSX_EV_IRQ_GATE = 2,
  PSX_EV_ISTAT_RAISE = 3,
  PSX_EV_ISTAT_CHANGE = 4,
  PSX_EV_DMA_KICK = 5,
  PSX_EV_DMA_DONE = 6,
  PSX_EV_MODE = 7,
  PSX_EV_DMA_SCHED = 8,
  PSX_EV_ENQ = 9,
  PSX_EV_DEQ = 10,
};

// Source ids carried in the detail of ENQ and DEQ events. DMA channel n is
// PSX_EV_SRC_DMA_BASE + n.
enum PsxEventSource : u8 {
  PSX_EV_SRC_DMA_BASE = 1,
  PSX_EV_SRC_VBLANK = 0x10,
  PSX_EV_SRC_CD_COMMAND = 0x11,
  PSX_EV_SRC_CD_READ = 0x12,
  PSX_EV_SRC_CD_IRQ = 0x13,
  PSX_EV_SRC_ROOT_COUNTER0 = 0x18,
  PSX_EV_SRC_ROOT_COUNTER1 = 0x19,
  PSX_EV_SRC_ROOT_COUNTER2 = 0x1A,
  PSX_EV_SRC_SIO = 0x1C,
};

// Execution modes recorded with each event.
enum PsxEventMode : u8 {
  PSX_EV_MODE_STATIC = 1,
  PSX_EV_MODE_NATIVE_OVERLAY = 2,
  PSX_EV_MODE_INTERP = 3,
};

struct PsxEventRingEntry {
  u64 seq;     // the event's sequence number
  u64 cycle;   // guest cycle count at recording
  u32 pc;      // guest pc of the last store
  u32 func;    // table key of the function dispatched last
  u32 ovl;     // overlay being loaded, 0 when none
  u32 istat;   // I_STAT
  u32 imask;   // I_MASK
  u32 aux;     // event value
  u16 kind;    // PsxEventKind
  u8 mode;     // PsxEventMode
  u8 detail;   // event detail (channel, source id)
};
static_assert(sizeof(PsxEventRingEntry) == 48);
static_assert(offsetof(PsxEventRingEntry, cycle) == 8 && offsetof(PsxEventRingEntry, pc) == 16 &&
              offsetof(PsxEventRingEntry, aux) == 36 && offsetof(PsxEventRingEntry, kind) == 40 &&
              offsetof(PsxEventRingEntry, mode) == 42 && offsetof(PsxEventRingEntry, detail) == 43);

PSX_EXPORT void event_ring_record_aux(u16 kind, u8 detail, u32 aux);
PSX_EXPORT void event_ring_record(u16 kind, u8 detail);
PSX_EXPORT void event_ring_clear(void);
// Writes the newest entries, oldest first, as a JSON array through the
// diagnostic files' writer (core/diag_file.h); null path means
// "event_ring.json". Returns the count written, 0xFFFFFFFF when the path is
// refused or the file cannot be written.
PSX_EXPORT u32 event_ring_dump_file(const char* path);
// {"total":N,"events":[...]} with the newest n entries (256 when n <= 0).
PSX_EXPORT int event_ring_dump_json(char* buffer, int size, int n);
// Sequence number of the next event (events recorded since start or clear).
PSX_EXPORT u64 event_ring_seq(void);
