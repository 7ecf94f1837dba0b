// The catch-up device scheduler: devices are not clocked per instruction but
// brought up to the current cycle in steps, each no longer than the distance
// to the next device event, whenever charged time reaches the next event and
// before every I/O access. Also the unbatched advance of the replay, frozen
// and conservative modes, and the 768-cycle SPU sample events.
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/cycles.h"
#include "core/cycles_internal.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/root_counters.h"
#include "devices/cdrom.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "dyncode/dyncode_hooks.h"

u64 g_cyc_serviced_upto = 0;

static constexpr u32 kNoEvent = 0xFFFFFFFFu;
static constexpr u64 kWatchdogInterval = 0x10000;
static constexpr u64 kPcSampleInterval = 0x100000;

static u64 s_next_watchdog = 0;
static u64 s_next_pc_sample = 0;

// ---- The machine's devices, in stepping order ------------------------------------

static u32 sio_next_event() { return sio_cycles_to_irq(kNoEvent); }
static u32 cdrom_next_event() { return cdrom_cycles_to_irq(kNoEvent); }
static u32 timers_next_event() { return timers_cycles_to_irq(kNoEvent); }
static void spu_sample_advance(u32) { psx_spu_sample_event_service(); }

static constexpr PsxDeviceTiming kMachineDevices[] = {
    {"sio", sio_next_event, sio_advance, nullptr},
    {"cdrom", cdrom_next_event, cdrom_advance, nullptr},
    {"dma", dma_cycles_to_internal_event, dma_advance, nullptr},
    {"timers", timers_next_event, timers_advance, nullptr},
    {"vblank", interrupts_cycles_to_vblank, interrupts_advance_cycles, interrupts_service_scheduled_events},
    {"spu_sample", psx_spu_sample_event_cycles_to_next, spu_sample_advance, nullptr},
};
static constexpr u32 kMachineDeviceCount = sizeof(kMachineDevices) / sizeof(kMachineDevices[0]);
static_assert(kMachineDeviceCount <= PSX_DEVICE_TIMING_MAX);

static PsxDeviceTiming s_devices[PSX_DEVICE_TIMING_MAX] = {
    kMachineDevices[0], kMachineDevices[1], kMachineDevices[2],
    kMachineDevices[3], kMachineDevices[4], kMachineDevices[5]};
static u32 s_device_count = kMachineDeviceCount;
// The machine's own list is in force: the scheduler calls its devices
// directly, not through the replaceable list (the same calls, in the same order).
static bool s_machine_devices = true;

int psx_devices_set_timing_table(const PsxDeviceTiming* table, u32 count) {
  if (!table) {
    table = kMachineDevices;
    count = kMachineDeviceCount;
  }
  if (count > PSX_DEVICE_TIMING_MAX) {
    std::fprintf(stderr, "trelvan: device timing table of %u entries refused (capacity %u)\n", count,
                 PSX_DEVICE_TIMING_MAX);
    return 0;
  }
  for (u32 i = 0; i < count; ++i) s_devices[i] = table[i];
  s_device_count = count;
  s_machine_devices = table == kMachineDevices;
  return 1;
}

template <typename F, std::size_t... I>
inline void each_machine_device(F f, std::index_sequence<I...>) {
  (f(kMachineDevices[I]), ...);
}

// f for every device in stepping order.
template <typename F>
inline void each_device(F f) {
  if (s_machine_devices) {
    each_machine_device(f, std::make_index_sequence<kMachineDeviceCount>());
    return;
  }
  for (u32 i = 0; i < s_device_count; ++i) f(s_devices[i]);
}

static void fire_due_events() {
  each_device([](const PsxDeviceTiming& d) {
    if (d.service_due) d.service_due();
  });
}

static u32 next_device_event() {
  u32 e = kNoEvent;
  each_device([&e](const PsxDeviceTiming& d) {
    const u32 to_event = d.cycles_to_event();
    if (to_event < e) e = to_event;
  });
  return e ? e : 1;
}

static void advance_devices(u32 k) {
  psx_cycle_count += k;
  each_device([k](const PsxDeviceTiming& d) { d.advance(k); });
}

static void schedule_next_service() {
  u32 e = next_device_event();
  psx_next_service_cycle = psx_cycle_count + (e < PSX_SERVICE_LOOKAHEAD ? e : PSX_SERVICE_LOOKAHEAD);
}

void cyc_scheduler_reset_marks(void) {
  s_next_watchdog = 0;
  s_next_pc_sample = 0;
}

int psx_devices_service_to_now(void) {
  if (g_psx_guest_time_frozen) {
    psx_next_service_cycle = psx_cycle_count + PSX_SERVICE_LOOKAHEAD;
    g_psx_cycle_fast_limit = 0;
    return cyc_freeze_budget_check();
  }
  if (psx_in_device_service) return 1;
  psx_in_device_service = 1;
  g_psx_cycle_fast_limit = 0;
  const u64 target = psx_cycle_count;
  if (g_cyc_serviced_upto < target) {
    psx_cycle_count = g_cyc_serviced_upto;
    for (;;) {
      fire_due_events();
      if (psx_cycle_count >= target) break;
      const u32 e = next_device_event();
      const u64 span = target - psx_cycle_count;
      const u32 m = span < e ? static_cast<u32>(span) : e;
      if (m > 1 && m == e) {
        // Step to just before the event, then onto it, so the device that
        // owns it sees the cycle it fires on by itself.
        advance_devices(e - 1);
        advance_devices(1);
      } else {
        advance_devices(m ? m : 1);
      }
    }
    g_cyc_serviced_upto = target;
  }
  schedule_next_service();
  psx_in_device_service = 0;
  if (psx_cycle_count >= s_next_watchdog) {
    s_next_watchdog = psx_cycle_count + kWatchdogInterval;
    psx_cycles_watchdog_fire();
  }
  if (psx_cycle_count >= s_next_pc_sample) {
    s_next_pc_sample = psx_cycle_count + kPcSampleInterval;
    psx_cycles_pc_sample_fire();
  }
  return 1;
}

void psx_devices_mmio_sync(u32) {
  if (g_ls_replay_active || g_event_step_conservative) {
    psx_cyc_batch_flush();
    return;
  }
  u64 total = g_psx_cyc_batch;
  if (g_psx_cyc_local_acc) {
    total += *g_psx_cyc_local_acc;
    *g_psx_cyc_local_acc = 0;
  }
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  psx_cycle_count += total;
  if (g_psx_guest_time_frozen) {
    cyc_freeze_budget_check();
    return;
  }
  if (psx_in_device_service) return;
  if (g_cyc_serviced_upto < psx_cycle_count) {
    psx_devices_service_to_now();
  } else {
    schedule_next_service();
  }
}

void cyc_conservative_step(u64 n) {
  psx_in_device_service = 1;
  fire_due_events();
  for (u64 i = 0; i < n; ++i) {
    advance_devices(1);
    fire_due_events();
  }
  psx_in_device_service = 0;
  g_cyc_serviced_upto = psx_cycle_count;
  psx_next_service_cycle = 0;  // every later charge services again
}

void psx_advance_cycles_slow(u32 n) {
  if (g_ls_replay_active) {
    if (cyc_replay_window_open()) psx_cycle_count += n;
    return;
  }
  if (g_psx_guest_time_frozen) {
    psx_cycle_count += n;
    if (psx_cycle_count >= psx_next_service_cycle) {
      psx_next_service_cycle = psx_cycle_count + PSX_SERVICE_LOOKAHEAD;
      g_psx_cycle_fast_limit = 0;
      cyc_freeze_budget_check();
    }
    return;
  }
  if (g_event_step_conservative && !psx_in_device_service) {
    cyc_conservative_step(n);
    return;
  }
  psx_cycle_count += n;
  if (psx_cyc_service_due()) psx_devices_service_to_now();
}

void psx_event_step_conservative_env_init(void) {
  const char* v = getenv("PSX_EVENT_STEP_CONSERVATIVE");
  g_event_step_conservative = (v && v[0] == '1') ? 1 : 0;
}

// ---- SPU sample events -------------------------------------------------------------

static bool spu_sample_events_on() {
  static int s_env = -1;  // PSX_SPU_SAMPLE_EVENTS: on unless exactly "0"
  if (s_env < 0) {
    const char* v = getenv("PSX_SPU_SAMPLE_EVENTS");
    s_env = (v && v[0] == '0' && v[1] == '\0') ? 0 : 1;
  }
  return s_env && psx_get_midframe_audio_pump() != nullptr && (spu_ctrl_read() & 0x40u);
}

u32 psx_spu_sample_event_cycles_to_next(void) {
  if (!spu_sample_events_on()) return kNoEvent;
  return PSX_SPU_SAMPLE_CYCLES - static_cast<u32>(psx_get_cycle_count() % PSX_SPU_SAMPLE_CYCLES);
}

void psx_spu_sample_event_service(void) {
  if (!spu_sample_events_on()) return;
  if (psx_get_cycle_count() % PSX_SPU_SAMPLE_CYCLES == 0) psx_get_midframe_audio_pump()();
}
