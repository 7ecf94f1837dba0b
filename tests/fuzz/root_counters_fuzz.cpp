// Root counter restore: five arrays of three from the input, then time runs
// on; a state the counters reach must restore again.
#include <cstring>

#include "core/root_counters.h"
#include "fuzz/fuzz_support.h"

namespace {

// Restore input as raw bytes, in the argument order of timers_get_snapshot and
// timers_set_snapshot. Alignment pads each u16 array from 6 to 8 bytes, so the struct takes 52
// bytes, and changing a field shifts what existing inputs mean.
struct Section {
  u16 values[3];
  u32 modes[3];
  u16 targets[3];
  u32 states[3];
  u32 accumulators[3];
};

// Seed layout is the 52-byte section, then four bytes of run length, 56 in all, matching how the
// fuzz entry splits its input.
std::vector<uint8_t> save_section(u32 cycles) {
  Section s{};
  timers_get_snapshot(s.values, s.modes, s.targets, s.states, s.accumulators);
  std::vector<uint8_t> out(sizeof s + 4);
  std::memcpy(out.data(), &s, sizeof s);
  std::memcpy(out.data() + sizeof s, &cycles, 4);
  return out;
}

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
  std::vector<FuzzSeed> seeds;
  timers_init();
  seeds.push_back({"reset", save_section(100)});
  // Dot clock, toggle and repeat at a target; hblank clock; clock / 8.
  auto reg = [](u32 counter, u32 offset) { return PSX_TIMERS_BASE + 0x10 * counter + offset; };
  timers_write(reg(0, 8), 77);
  timers_write(reg(0, 4), PSX_TMODE_CLOCK_SRC0 | PSX_TMODE_TOGGLE | PSX_TMODE_IRQ_AT_TARGET |
                              PSX_TMODE_RESET_AT_TARGET | PSX_TMODE_REPEAT);
  timers_write(reg(1, 4), PSX_TMODE_CLOCK_SRC0);
  timers_write(reg(2, 4), PSX_TMODE_CLOCK_SRC1 | PSX_TMODE_IRQ_AT_WRAP);
  timers_advance(5 * 77 + 3);
  seeds.push_back({"running", save_section(3000)});
  return seeds;
}

// The counters are global, so each input starts from timers_init. An input shorter than the
// section is skipped, and one without the four extra bytes runs with zero cycles.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Section s{};
  u32 cycles = 0;
  if (size < sizeof s) return 0;
  std::memcpy(&s, data, sizeof s);
  if (size >= sizeof s + 4) std::memcpy(&cycles, data + sizeof s, 4);
  timers_init();
  if (!timers_set_snapshot(s.values, s.modes, s.targets, s.states, s.accumulators)) return 0;
  timers_cycles_to_irq(0xFFFFFFFFu);
  // The remainders bound the time per input: 123456 advances 23456 cycles, then ticks 3456.
  timers_advance(cycles % 100000);
  timers_tick(static_cast<s32>(cycles % 5000));
  Section again{};
  timers_get_snapshot(again.values, again.modes, again.targets, again.states, again.accumulators);
  if (!timers_set_snapshot(again.values, again.modes, again.targets, again.states, again.accumulators)) {
    fuzz_fail("a state the counters reached is refused by their restore");
  }
  return 0;
}
