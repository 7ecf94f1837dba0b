// Root counters 0-2. Counting is lazy: the device scheduler hands over elapsed
// cycles and each counter moves in spans that end at its target, at its 0xFFFF
// wrap or at the end of the elapsed ticks, so a long step costs a few loops.
#include "core/root_counters.h"

#include "core/event_ring.h"
#include "core/interrupts.h"

namespace {

constexpr u32 kTimerIrq[PSX_ROOT_COUNTER_COUNT] = {PSX_IRQ_TIMER0, PSX_IRQ_TIMER1, PSX_IRQ_TIMER2};
constexpr u32 kModeWritable = 0x3FF;
// Bits a mode word can hold: 0-9 written by the guest, 10-12 set by counting.
constexpr u32 kModeValidBits = 0x1FFF;
constexpr u32 kWrap = 0x10000;

PsxRootCounter s_counters[PSX_ROOT_COUNTER_COUNT];
// Cycles not yet turned into ticks on a divided clock.
u32 s_accumulators[PSX_ROOT_COUNTER_COUNT];

// 0 when the counter runs on the CPU clock, else the cycles per tick, for
// counter i in the given mode.
u32 clock_divisor_for(u32 i, u32 mode) {
  switch (i) {
    case 0:
      return (mode & PSX_TMODE_CLOCK_SRC0) ? PSX_TIMER_DOT_DIVISOR : 0;
    case 1:
      if (!(mode & PSX_TMODE_CLOCK_SRC0)) return 0;
      return g_psx_hblank_cycles ? g_psx_hblank_cycles : 1;
    default:
      return (mode & PSX_TMODE_CLOCK_SRC1) ? PSX_TIMER2_DIVISOR : 0;
  }
}

u32 clock_divisor(u32 i) { return clock_divisor_for(i, s_counters[i].mode); }

void interrupt_event(u32 i) {
  PsxRootCounter& c = s_counters[i];
  const u32 m = c.mode;
  g_timer_irq_fired[i]++;
  if (m & PSX_TMODE_TOGGLE) {
    // Toggle mode flips the line; only the high-to-low edge is a request, so
    // every second event interrupts.
    const u32 was = c.toggle_state;
    c.toggle_state = was ^ 1u;
    if (was == 0) {
      c.mode &= ~PSX_TMODE_IRQ_LINE;
      psx_irq_raise(kTimerIrq[i], i);
    } else {
      c.mode |= PSX_TMODE_IRQ_LINE;
    }
  } else {
    c.mode &= ~PSX_TMODE_IRQ_LINE;
    psx_irq_raise(kTimerIrq[i], i);
    c.mode |= PSX_TMODE_IRQ_LINE;
  }
  if (!(c.mode & PSX_TMODE_REPEAT)) {
    c.mode &= ~(PSX_TMODE_IRQ_AT_TARGET | PSX_TMODE_IRQ_AT_WRAP | PSX_TMODE_REPEAT);
  }
}

u32 distance_to_target(const PsxRootCounter& c) {
  const u32 d = (static_cast<u32>(c.target) - c.value) & 0xFFFFu;
  return d ? d : kWrap;
}

__attribute__((noinline)) void step_ticks_in_spans(u32 i, u64 ticks) {
  PsxRootCounter& c = s_counters[i];
  while (ticks > 0) {
    const u32 d = distance_to_target(c);
    const u32 to_wrap = kWrap - c.value;
    u64 step = ticks;
    if (step > d) step = d;
    if (step > to_wrap) step = to_wrap;
    const u32 reached = c.value + static_cast<u32>(step);
    c.value = static_cast<u16>(reached);
    if (step == d) {
      c.mode |= PSX_TMODE_REACHED_TARGET;
      if (c.mode & PSX_TMODE_IRQ_AT_TARGET) {
        interrupt_event(i);
        event_ring_record_aux(PSX_EV_DEQ, static_cast<u8>(PSX_EV_SRC_ROOT_COUNTER0 + i), c.value);
      }
      if (c.mode & PSX_TMODE_RESET_AT_TARGET) c.value = 0;
    }
    if (reached == kWrap) {
      c.mode |= PSX_TMODE_REACHED_WRAP;
      if (c.mode & PSX_TMODE_IRQ_AT_WRAP) {
        interrupt_event(i);
        event_ring_record_aux(PSX_EV_DEQ, static_cast<u8>(PSX_EV_SRC_ROOT_COUNTER0 + i), c.value);
      }
    }
    ticks -= step;
  }
}

// Moves counter i on by ticks; a step that ends short of the target and of
// the wrap (the common case) only moves the value.
inline void step_ticks(u32 i, u64 ticks) {
  PsxRootCounter& c = s_counters[i];
  if (ticks < distance_to_target(c) && ticks < kWrap - c.value) {
    c.value = static_cast<u16>(c.value + ticks);
    return;
  }
  step_ticks_in_spans(i, ticks);
}

// Register of counter i at offset reg, or false when the address lies outside
// the three 16-byte blocks.
bool decode(u32 address, u32* i, u32* reg) {
  const u32 offset = address - PSX_TIMERS_BASE;
  if (offset >= PSX_TIMERS_WINDOW) return false;
  *i = offset >> 4;
  *reg = offset & 0xFu;
  return true;
}

}  // namespace

u64 g_timer_irq_fired[PSX_ROOT_COUNTER_COUNT];

void timers_init(void) {
  for (u32 i = 0; i < PSX_ROOT_COUNTER_COUNT; i++) {
    s_counters[i] = PsxRootCounter{};
    s_accumulators[i] = 0;
  }
}

u32 timers_read(u32 address) {
  u32 i, reg;
  if (!decode(address, &i, &reg)) return 0;
  PsxRootCounter& c = s_counters[i];
  switch (reg) {
    case 0x0:
      return c.value;
    case 0x4: {
      // Reading the mode acknowledges the reached flags.
      const u32 m = c.mode;
      c.mode &= ~(PSX_TMODE_REACHED_TARGET | PSX_TMODE_REACHED_WRAP);
      return m;
    }
    case 0x8:
      return c.target;
    default:
      return 0;
  }
}

void timers_write(u32 address, u32 value) {
  u32 i, reg;
  if (!decode(address, &i, &reg)) return;
  PsxRootCounter& c = s_counters[i];
  switch (reg) {
    case 0x0:
      c.value = static_cast<u16>(value);
      break;
    case 0x4:
      // A mode write restarts the counter with the interrupt line high.
      c.mode = (value & kModeWritable) | PSX_TMODE_IRQ_LINE;
      c.value = 0;
      c.toggle_state = 0;
      s_accumulators[i] = 0;
      event_ring_record_aux(PSX_EV_ENQ, static_cast<u8>(PSX_EV_SRC_ROOT_COUNTER0 + i), c.target);
      break;
    case 0x8:
      c.target = static_cast<u16>(value);
      break;
    default:
      break;
  }
}

void timers_advance(u32 cycles) {
  if (cycles == 0) return;
  for (u32 i = 0; i < PSX_ROOT_COUNTER_COUNT; i++) {
    const u32 div = clock_divisor(i);
    u64 ticks = cycles;
    if (div) {
      const u64 acc = static_cast<u64>(s_accumulators[i]) + cycles;
      ticks = acc / div;
      s_accumulators[i] = static_cast<u32>(acc % div);
    }
    if (ticks) step_ticks(i, ticks);
  }
}

u32 timers_cycles_to_irq(u32 irq_mask) {
  u64 best = 0xFFFFFFFFu;
  for (u32 i = 0; i < PSX_ROOT_COUNTER_COUNT; i++) {
    const PsxRootCounter& c = s_counters[i];
    if (!(irq_mask & (1u << kTimerIrq[i]))) continue;
    if (!(c.mode & (PSX_TMODE_IRQ_AT_TARGET | PSX_TMODE_IRQ_AT_WRAP))) continue;
    u64 ticks;
    if (c.mode & PSX_TMODE_IRQ_AT_TARGET) {
      ticks = distance_to_target(c);
      if ((c.mode & PSX_TMODE_IRQ_AT_WRAP) && kWrap - c.value < ticks) ticks = kWrap - c.value;
    } else {
      ticks = kWrap - c.value;
    }
    const u32 div = clock_divisor(i);
    const u64 need = ticks * (div ? div : 1);
    const u64 cycles = need > s_accumulators[i] ? need - s_accumulators[i] : 0;
    if (cycles < best) best = cycles;
  }
  return static_cast<u32>(best);
}

void timers_tick(s32 cycles) {
  if (s_counters[1].mode & PSX_TMODE_CLOCK_SRC0) step_ticks(1, g_psx_lines_per_frame);
  if (cycles <= 0) return;
  for (u32 i = 0; i < PSX_ROOT_COUNTER_COUNT; i++) {
    const u32 mode = s_counters[i].mode;
    u64 ticks = static_cast<u32>(cycles);
    if (i == 2 && (mode & PSX_TMODE_CLOCK_SRC1)) {
      ticks /= PSX_TIMER2_DIVISOR;
    } else if (i < 2 && (mode & PSX_TMODE_CLOCK_SRC0)) {
      continue;  // dot clock and hblank are not stepped here
    }
    if (ticks) step_ticks(i, ticks);
  }
}

void timers_get_snapshot(u16 values[3], u32 modes[3], u16 targets[3], u32 states[3], u32 accumulators[3]) {
  for (u32 i = 0; i < PSX_ROOT_COUNTER_COUNT; i++) {
    if (values) values[i] = s_counters[i].value;
    if (modes) modes[i] = s_counters[i].mode;
    if (targets) targets[i] = s_counters[i].target;
    if (states) states[i] = s_counters[i].toggle_state;
    if (accumulators) accumulators[i] = s_accumulators[i];
  }
}

int timers_set_snapshot(const u16 values[3], const u32 modes[3], const u16 targets[3], const u32 states[3],
                        const u32 accumulators[3]) {
  if (!values || !modes || !targets || !states || !accumulators) return 0;
  for (u32 i = 0; i < PSX_ROOT_COUNTER_COUNT; i++) {
    if (modes[i] & ~kModeValidBits) return 0;
    if (states[i] > 1) return 0;
    // An advance turns the accumulator into ticks; one at or past the
    // divisor would walk hundreds of millions of ticks in one call. On the
    // CPU clock nothing accumulates.
    const u32 div = clock_divisor_for(i, modes[i]);
    if (accumulators[i] >= (div ? div : 1)) return 0;
  }
  for (u32 i = 0; i < PSX_ROOT_COUNTER_COUNT; i++) {
    s_counters[i].value = values[i];
    s_counters[i].mode = modes[i];
    s_counters[i].target = targets[i];
    s_counters[i].toggle_state = states[i];
    s_accumulators[i] = accumulators[i];
  }
  return 1;
}

void timers_get_debug(u32 counter, u16* value, u16* target, u32* mode, u64* interrupts) {
  if (counter >= PSX_ROOT_COUNTER_COUNT) return;
  if (value) *value = s_counters[counter].value;
  if (target) *target = s_counters[counter].target;
  if (mode) *mode = s_counters[counter].mode;
  if (interrupts) *interrupts = g_timer_irq_fired[counter];
}
