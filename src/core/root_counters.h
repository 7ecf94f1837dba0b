// The three root counters (timers 0-2): 16-bit counters on the CPU clock, the
// dot clock, horizontal blanks or CPU/8, stepped lazily in spans by the device
// scheduler, raising interrupts 4-6 at target or wrap.
#pragma once
#include "core/psx_types.h"

constexpr u32 PSX_ROOT_COUNTER_COUNT = 3;
constexpr u32 PSX_TIMERS_BASE = 0x1F801100;
constexpr u32 PSX_TIMERS_WINDOW = 0x30;      // 16 bytes per counter
constexpr u32 PSX_TIMERS_SNAPSHOT_BYTES = 48; // save-state section layout
constexpr u32 PSX_TIMER_DOT_DIVISOR = 5;      // dot clock, fixed whatever the display mode
constexpr u32 PSX_TIMER2_DIVISOR = 8;

// Mode bits.
enum : u32 {
  PSX_TMODE_SYNC_MASK = 0x7,
  PSX_TMODE_RESET_AT_TARGET = 1u << 3,
  PSX_TMODE_IRQ_AT_TARGET = 1u << 4,
  PSX_TMODE_IRQ_AT_WRAP = 1u << 5,
  PSX_TMODE_REPEAT = 1u << 6,
  PSX_TMODE_TOGGLE = 1u << 7,
  PSX_TMODE_CLOCK_SRC0 = 1u << 8,
  PSX_TMODE_CLOCK_SRC1 = 1u << 9,
  PSX_TMODE_IRQ_LINE = 1u << 10,   // 1 = no request
  PSX_TMODE_REACHED_TARGET = 1u << 11,
  PSX_TMODE_REACHED_WRAP = 1u << 12,
};

struct PsxRootCounter {
  u16 value;
  u32 mode;
  u16 target;
  u32 toggle_state;   // 0 or 1
};

extern "C" {

extern __attribute__((visibility("default"))) u64 g_timer_irq_fired[PSX_ROOT_COUNTER_COUNT];

PSX_EXPORT void timers_init(void);
PSX_EXPORT u32 timers_read(u32 address);
PSX_EXPORT void timers_write(u32 address, u32 value);
// Device timing protocol.
PSX_EXPORT void timers_advance(u32 cycles);
PSX_EXPORT u32 timers_cycles_to_irq(u32 irq_mask);
PSX_EXPORT void timers_tick(s32 cycles);
// Snapshot: five arrays of three, packed into the 48-byte section elsewhere.
PSX_EXPORT void timers_get_snapshot(u16 values[3], u32 modes[3], u16 targets[3], u32 states[3],
                                    u32 accumulators[3]);
// Validates before it commits: returns 1 when applied, 0 when refused (a null
// array, a mode with bits above 12, a toggle state other than 0/1, or an
// accumulator not below the clock divisor the mode selects, 1 on the CPU
// clock) and then nothing changed.
PSX_EXPORT int timers_set_snapshot(const u16 values[3], const u32 modes[3], const u16 targets[3],
                                   const u32 states[3], const u32 accumulators[3]);
PSX_EXPORT void timers_get_debug(u32 counter, u16* value, u16* target, u32* mode, u64* interrupts);


}  // extern "C"
