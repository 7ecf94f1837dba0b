// Start-button diagnostics (see start_diagnostics.h).
#include "state/start_diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/scheduler.h"

namespace {

enum Switch {
  kBisect,
  kNoGcUpdateInAdmit,
  kNoTipholdCapture,
  kNoCatchup,
  kNoReplayProduce,
  kSpin,
  kConsumer,
  kSwitchCount,
};

// The environment variable that controls a switch, and the line printed when it is found on.
struct SwitchInfo {
  const char* variable;
  const char* banner;  // null: announced by nothing
};

// Indexed by Switch, so the rows must keep the enumerators' order.
const SwitchInfo kSwitches[kSwitchCount] = {
    {"PSX_START_BISECT",
     "trelvan: start-bisect ON (PSX_START_BISECT=1 \xE2\x80\x94 every SDL/cap/stage/sio Start sample; hold Start 1s "
     "offline + online; compare streams)"},
    {"PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT", "trelvan: start-bisect NO GameControllerUpdate in admit spin"},
    {"PSX_START_BISECT_NO_TIPHOLD_CAPTURE", "trelvan: start-bisect NO TipHold capture refresh"},
    {"PSX_START_BISECT_NO_CATCHUP", "trelvan: start-bisect NO catch-up budget"},
    {"PSX_START_BISECT_NO_REPLAY_PRODUCE", "trelvan: start-bisect NO Replay tip produce"},
    {"PSX_START_BISECT_SPIN", nullptr},
    {"PSX_START_CONSUMER",
     "trelvan: start-consumer ON (PSX_START_CONSUMER=1 \xE2\x80\x94 per-sim Start bit at SIO apply; hold Start "
     "offline + online; compare game-visible timelines)"},
};

// Tri-state per switch: -1 unread, 0 off, 1 on.
int s_switch[kSwitchCount] = {-1, -1, -1, -1, -1, -1, -1};

// The first call for a switch reads its variable and caches the answer, so later changes to the
// environment have no effect. Caching also keeps the banner to one printing. Values such as "true"
// or "01" count as off.
int switch_on(Switch which) {
  int& state = s_switch[which];
  if (state < 0) {
    const char* v = std::getenv(kSwitches[which].variable);
    state = v && std::strcmp(v, "1") == 0 ? 1 : 0;
    if (state && kSwitches[which].banner) {
      std::fprintf(stderr, "%s\n", kSwitches[which].banner);
      std::fflush(stderr);
    }
  }
  return state;
}

// Ports from this number up are ignored by the consumer trace.
constexpr int kConsumerPorts = 3;

// Line numbers for the two traces, counted separately and raised only when a line is written.
u32 s_bisect_line = 0;
u32 s_consumer_line = 0;
u32 s_offline_frame = 0;
// What the port's last written line showed. The seen flag sets a port without lines apart from one
// last noted at tick 0 with Start up.
struct ConsumerPort {
  bool seen;
  u32 tick;
  int start;
};
ConsumerPort s_consumer_ports[kConsumerPorts] = {};

const char* sample_text(int v) { return v < 0 ? "na" : (v ? "1" : "0"); }

// Cut to 32 bits to suit the %u in both trace formats.
u32 wall_ms() { return u32(psx_host_mono_ms()); }

}  // namespace

int psx_start_bisect_enabled(void) { return switch_on(kBisect); }
int psx_start_bisect_no_gc_update_in_admit(void) { return switch_on(kNoGcUpdateInAdmit); }
int psx_start_bisect_no_tiphold_capture(void) { return switch_on(kNoTipholdCapture); }
int psx_start_bisect_no_catchup(void) { return switch_on(kNoCatchup); }
int psx_start_bisect_no_replay_produce(void) { return switch_on(kNoReplayProduce); }
int psx_start_bisect_spin_log(void) { return switch_on(kSpin); }
int psx_start_consumer_enabled(void) { return switch_on(kConsumer); }

void psx_start_bisect_log(const char* path, u32 tick, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                          int resim) {
  if (!switch_on(kBisect)) return;
  std::fprintf(stderr,
               "trelvan: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s latch=%d "
               "tip_hold=%d resim=%d\n",
               ++s_bisect_line, "offline", path ? path : "?", wall_ms(), tick, sample_text(sdl), sample_text(cap),
               sample_text(deb), sample_text(sio), latch ? 1 : 0, tip_hold ? 1 : 0, resim ? 1 : 0);
  std::fflush(stderr);
}

// Counts only while the switch is on. Incrementing before returning makes the first frame 1, which
// leaves 0 to mean off.
u32 psx_start_consumer_offline_frame(void) { return switch_on(kConsumer) ? ++s_offline_frame : 0; }

void psx_start_consumer_note(int port, u32 tick, u16 buttons) {
  // The port is tested first, so a call for an ignored port never reads the variable or prints the
  // banner.
  if (port < 0 || port >= kConsumerPorts || !switch_on(kConsumer)) return;
  ConsumerPort& p = s_consumer_ports[port];
  // Start is bit 3 of the word: 0xFFF7 gives 1 and 0xFFFF gives 0.
  const int start = (buttons & 0x0008) == 0 ? 1 : 0;  // active low
  // Repeated polls within a tick collapse into one line, while a change of Start inside the tick
  // still gets its own. A new tick writes a line even when Start is unchanged.
  if (p.seen && p.tick == tick && p.start == start) return;
  const char* edge = "-";
  // A port's first line keeps "-", as there is no earlier state to compare with.
  if (p.seen && start != p.start) edge = start ? "\xE2\x86\x93" : "\xE2\x86\x91";  // ↓ pressed, ↑ released
  std::fprintf(stderr,
               "trelvan: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u "
               "resim=%d\n",
               ++s_consumer_line, "offline", tick, port, start, edge, unsigned(buttons), wall_ms(), 0);
  std::fflush(stderr);
  // Updated only after a line is written, so the next call compares against what the trace last
  // showed.
  p.seen = true;
  p.tick = tick;
  p.start = start;
}
