// The debug server's costs on the emulation thread and its reply throughput.
// Targets: an idle poll under 1% of the 16384 interrupt checks between polls
// (compare BM_IdlePoll with 16384 x BM_CheckNothingPending of
// bench_interrupt_check); a round trip served by the interrupt check's own
// poll; a 64 MiB reply at least half as fast as socat moves 64 MiB over
// loopback (socat -u STDIN TCP:127.0.0.1:PORT into socat -u TCP-LISTEN:PORT
// OPEN:/dev/null).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/interrupts.h"
#include "core/root_counters.h"
#include "debug/debug_server.h"
#include "debug/debug_server_hooks.h"
#include "debug/debug_server_internal.h"
#include "support/debug_client.h"

namespace {

constexpr u32 kResumePc = 0xBFC02000;
constexpr int kReplyLines = 63;  // 63 lines of 1 MiB: the most under the 64 MiB limit

void handle_echo(int id, const char*) { send_ok(id); }
void handle_big(int, const char*) {
  static const std::string mib(1048576, 'R');
  for (int i = 0; i < kReplyLines; ++i) debug_server_send_line(mib.c_str());
}
const DebugCommand kTable[] = {{"echo", handle_echo}, {"big", handle_big}, {nullptr, nullptr}};

int server_port() {
  static int port = [] {
    const int p = test_support::free_loopback_port();
    debug_server_set_command_table(kTable);
    debug_server_init(p);
    return p;
  }();
  return port;
}

void BM_IdlePoll(benchmark::State& state) {
  server_port();
  for (auto _ : state) debug_server_poll(0);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IdlePoll);

// A client thread sends requests one after another while this thread runs
// interrupt checks, whose every 16384th check polls the server.
void BM_RoundTripThroughInterruptChecks(benchmark::State& state) {
  const int port = server_port();
  CPUState ctx;
  psx_cycles_reset_for_boot();
  timers_init();
  interrupts_init();
  std::memset(&ctx, 0, sizeof ctx);
  ctx.pending_load_reg = PSX_LOAD_REG_NONE;
  ctx.cop0[PSX_COP0_SR] = 0x00000401;
  psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
  psx_devices_service_to_now();
  i_mask = 0x7FF;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::thread client([&] {
      test_support::debug_request(port, "{\"cmd\":\"echo\",\"id\":1}\n");
      done.store(true);
    });
    while (!done.load()) benchmark::DoNotOptimize(psx_check_interrupts_at(&ctx, kResumePc));
    client.join();
  }
  psx_irq_set_cause_ptr(nullptr);
}
BENCHMARK(BM_RoundTripThroughInterruptChecks)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The transport alone: the same round trip with a thread that polls without
// pause.
void BM_RoundTripBusyPoll(benchmark::State& state) {
  const int port = server_port();
  std::atomic<bool> stop{false};
  std::thread poller([&] {
    while (!stop.load()) debug_server_poll(0);
  });
  for (auto _ : state) test_support::debug_request(port, "{\"cmd\":\"echo\",\"id\":1}\n");
  stop.store(true);
  poller.join();
}
BENCHMARK(BM_RoundTripBusyPoll)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Reply64MiB(benchmark::State& state) {
  const int port = server_port();
  std::atomic<bool> stop{false};
  std::thread poller([&] {
    while (!stop.load()) {
      debug_server_poll(0);
      std::this_thread::yield();
    }
  });
  size_t bytes = 0;
  for (auto _ : state) bytes += test_support::debug_request(port, "big\n").size();
  stop.store(true);
  poller.join();
  state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_Reply64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
