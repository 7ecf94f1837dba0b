// The local mouse policy through its methods, with explicit times and its own
// host callbacks (capture, suppress, notice), and a test policy that logs the
// events it receives; registration through the exported entry.
#include "frontend/input/mouse_policy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using psx::LocalMouseHost;
using psx::LocalMousePolicy;
using psx::MouseControl;

// Times are nanoseconds. The base time is 10 s, so subtracting an age such as 300 ms from a u64
// time cannot wrap below zero.
constexpr u64 kMs = 1'000'000;
constexpr u64 kT0 = 10'000 * kMs;

// Collects what the policy callbacks and the host callbacks receive, and holds the answers they
// give back. Assigning Recorder{} clears the logs and also restores capture_ok, enabled and fill
// to their defaults.
struct Recorder {
  std::vector<DURAroMouseEvent> events;
  std::vector<bool> captures;  // capture(on) calls
  std::vector<MouseControl> suppressed;
  std::vector<std::string> notices;
  bool capture_ok = true;
  int enabled = 1;
  u32 enabled_buttons = 0;
  DURAroMouseSample fill{16, 0, 128, 128};
};
// The policy callbacks have no user argument, so they reach the recorder through this global. They
// use it without a null check, so it must be set before a policy is installed, because installing
// already sends an event.
Recorder* g_rec = nullptr;

int policy_enabled(u32 buttons) {
  g_rec->enabled_buttons = buttons;
  return g_rec->enabled;
}
void policy_event(const DURAroMouseEvent* e) { g_rec->events.push_back(*e); }
// The checks show that the sample arrives filled in as inactive and centred. The whole struct is
// then overwritten, struct_size included, which lets a test hand back a malformed sample. The
// result is 0 even in cases where the sample is used.
int policy_sample(u64, DURAroMouseSample* s) {
  EXPECT_EQ(s->struct_size, 16u);  // pre-filled
  EXPECT_EQ(s->active, 0u);
  EXPECT_EQ(s->rx, 128u);
  *s = g_rec->fill;
  return 0;
}

// Mode 1 makes the right button the hold control and mode 2 makes it left Alt; mode 3 is refused
// at registration.
DURAroMousePolicy policy_record(u32 hold_mode = 0) {
  return {sizeof(DURAroMousePolicy), hold_mode, policy_enabled, policy_event, policy_sample};
}

// A host state in which a left press may capture. Tests spoil one field at a time to see what that
// field alone does.
LocalMouseHost good_view() {
  LocalMouseHost v;
  v.live = v.focused = v.pad_valid = v.pad_analog = 1;
  return v;
}

// Drives a LocalMousePolicy directly with made-up times, so no window or real clock is involved.
// Host callbacks find rec_ through the user pointer and policy callbacks through g_rec. Both keep
// pointing at the same object when a test assigns a fresh Recorder to rec_.
class MousePolicy : public ::testing::Test {
 protected:
  void SetUp() override {
    g_rec = &rec_;
    m_.user = &rec_;
    m_.capture = [](void* u, bool on) {
      Recorder* r = static_cast<Recorder*>(u);
      r->captures.push_back(on);
      // capture_ok decides the outcome of starting a capture; letting go is always reported as
      // successful.
      return on ? r->capture_ok : true;
    };
    m_.suppress = [](void* u, MouseControl c) { static_cast<Recorder*>(u)->suppressed.push_back(c); };
    m_.notice = [](void* u, const char* text) { static_cast<Recorder*>(u)->notices.push_back(text); };
  }
  void TearDown() override { g_rec = nullptr; }
  // Installs a policy and gives it one good host state at kT0, then drops the install's Reset so
  // that kinds() starts empty. A failed ASSERT here leaves this helper but does not stop the
  // calling test.
  void install(u32 hold_mode = 0) {
    const DURAroMousePolicy p = policy_record(hold_mode);
    ASSERT_EQ(m_.install(&p), 1);
    m_.update(kT0, view_);
    rec_.events.clear();
  }
  // A left press at now_ - 2 ms; true when it captured.
  bool press_left() {
    const bool consumed = m_.control(now_ - 2 * kMs, now_, MouseControl::left, true, false);
    // Being consumed does not prove a capture, because a press whose capture fails in the host is
    // consumed as well. Both are therefore checked.
    return consumed && m_.captured;
  }
  std::vector<u32> kinds() const {
    std::vector<u32> k;
    for (const DURAroMouseEvent& e : rec_.events) k.push_back(e.kind);
    return k;
  }
  Recorder rec_;
  LocalMousePolicy m_;
  LocalMouseHost view_ = good_view();
  u64 now_ = kT0 + 16 * kMs;
};

TEST_F(MousePolicy, InstallSendsOneResetAndKeepsTheRecord) {
  const DURAroMousePolicy p = policy_record(2);
  // Calls the policy's own install, since the fixture's helper would erase the Reset being
  // checked.
  EXPECT_EQ(m_.install(&p), 1);
  EXPECT_EQ(kinds(), std::vector<u32>{kMouseEventReset});
  EXPECT_EQ(rec_.events[0].struct_size, 32u);
  EXPECT_EQ(rec_.events[0].time_ns, 0u);
  EXPECT_EQ(m_.hold_control(), MouseControl::left_alt);
  // The mouse buttons have codes of their own from 0x201 to 0x205, while Escape and left Alt use
  // their SDL scancodes, 41 and 226.
  EXPECT_EQ(psx::mouse_control_code(MouseControl::left), 0x201u);
  EXPECT_EQ(psx::mouse_control_code(MouseControl::x2), 0x205u);
  EXPECT_EQ(psx::mouse_control_code(MouseControl::escape), 41u);
  EXPECT_EQ(psx::mouse_control_code(MouseControl::left_alt), 226u);
  EXPECT_EQ(psx::mouse_control_code(MouseControl::none), 0u);
}

// A press counts if it is between 0 and 250 ms old, both ends included. With now at kT0 + 400 ms,
// a press stamped kT0 + 150 ms captures and one stamped 1 ns earlier does not.
TEST_F(MousePolicy, PressTimesAsATable) {
  struct Row {
    u64 age;  // now - t
    bool future;
    bool captures;
  } rows[] = {
      {0, false, true},
      {250 * kMs, false, true},       // the last accepted age
      {250 * kMs + 1, false, false},  // the first refused
      {300 * kMs, false, false},
      {1, true, false},  // stamped after now
  };
  for (const Row& r : rows) {
    // Clearing comes before the recorder is replaced, so whatever ending the previous row's
    // capture reports goes into the old record and not into this row's.
    m_.clear();
    rec_ = Recorder{};
    const u64 now = kT0 + 400 * kMs;
    const DURAroMousePolicy p = policy_record();
    ASSERT_EQ(m_.install(&p), 1);
    m_.update(now, view_);
    rec_.events.clear();
    const u64 t = r.future ? now + r.age : now - r.age;
    const bool consumed = m_.control(t, now, MouseControl::left, true, false);
    EXPECT_EQ(consumed, r.captures) << r.age;
    EXPECT_EQ(m_.captured, r.captures) << r.age;
    // A refused press is not silent: the policy gets a Reset, while the host is not asked to
    // capture.
    EXPECT_EQ(kinds(), std::vector<u32>{r.captures ? kMouseEventCaptureBegan : kMouseEventReset}) << r.age;
    EXPECT_EQ(rec_.captures, r.captures ? std::vector<bool>{true} : std::vector<bool>{});
    if (r.captures) {
      // The event carries the time of the press itself, not the later time at which it was
      // handled.
      EXPECT_EQ(rec_.events[0].time_ns, t);
      EXPECT_EQ(rec_.suppressed, std::vector<MouseControl>{MouseControl::left});
    }
  }
}

TEST_F(MousePolicy, StalePressCancelsAndTheNextFreshPressCaptures) {
  install();
  EXPECT_FALSE(m_.control(now_ - 300 * kMs, now_, MouseControl::left, true, false));
  EXPECT_EQ(kinds(), std::vector<u32>{kMouseEventReset});
  EXPECT_FALSE(m_.control(now_, now_, MouseControl::left, false, false));  // its release
  EXPECT_FALSE(m_.control(now_, now_, MouseControl::left, true, true));    // a repeat never captures
  m_.control(now_, now_, MouseControl::left, false, false);
  // press_left stamps its press 2 ms before now_. Moving on by 4 ms puts that stamp 2 ms after the
  // events above.
  now_ += 4 * kMs;
  EXPECT_TRUE(press_left());
  EXPECT_EQ(kinds().back(), kMouseEventCaptureBegan);
  // A held pad button clears its bit, so 0xFFFF tells the policy that no button is held.
  EXPECT_EQ(rec_.enabled_buttons, 0xFFFFu);
  // A second press while captured is not consumed; the release ends the
  // capture it started and is consumed.
  EXPECT_FALSE(m_.control(now_, now_, MouseControl::left, true, false));
  EXPECT_TRUE(m_.control(now_, now_, MouseControl::left, false, false));
  EXPECT_FALSE(m_.captured);
  EXPECT_EQ(rec_.captures, (std::vector<bool>{true, false}));
}

TEST_F(MousePolicy, ReleaseEndsTheCaptureItStarted) {
  install();
  ASSERT_TRUE(press_left());
  EXPECT_FALSE(m_.control(now_, now_, MouseControl::left, true, false));  // already down
  EXPECT_TRUE(m_.control(now_, now_ + kMs, MouseControl::left, false, false));
  EXPECT_FALSE(m_.captured);
  // The barrier is the release's own stamp, now_, although the release was handled 1 ms later.
  EXPECT_EQ(m_.barrier_ns, now_);  // a clean end: older events are refused
  EXPECT_EQ(kinds(), (std::vector<u32>{kMouseEventCaptureBegan, kMouseEventReset}));
  EXPECT_FALSE(m_.control(now_, now_, MouseControl::left, false, false));  // nothing left to end
}

// Each row captures under good conditions and then changes one thing before a single update. The
// stall limit runs from the update at kT0 in install(), not from the press: a gap of exactly 250
// ms keeps the capture and 1 ns more ends it.
TEST_F(MousePolicy, HostConditionsReleaseTheCaptureAtTheNextUpdate) {
  struct Row {
    const char* what;
    void (*change)(LocalMouseHost&, Recorder&);
    u64 after;
    bool released;
  } rows[] = {
      {"nothing", [](LocalMouseHost&, Recorder&) {}, 16 * kMs, false},
      {"start held", [](LocalMouseHost& v, Recorder&) { v.start_held = 1; }, 16 * kMs, true},
      {"right stick moved", [](LocalMouseHost& v, Recorder&) { v.stick_moved = 1; }, 16 * kMs, true},
      {"digital pad", [](LocalMouseHost& v, Recorder&) { v.pad_analog = 0; }, 16 * kMs, true},
      {"no pad sample", [](LocalMouseHost& v, Recorder&) { v.pad_valid = 0; }, 16 * kMs, true},
      {"menu open", [](LocalMouseHost& v, Recorder&) { v.live = 0; }, 16 * kMs, true},
      {"unfocused", [](LocalMouseHost& v, Recorder&) { v.focused = 0; }, 16 * kMs, true},
      {"policy disabled", [](LocalMouseHost&, Recorder& r) { r.enabled = 0; }, 16 * kMs, true},
      {"250 ms later", [](LocalMouseHost&, Recorder&) {}, 250 * kMs, false},
      {"host stalled", [](LocalMouseHost&, Recorder&) {}, 250 * kMs + 1, true},
  };
  for (const Row& r : rows) {
    m_.clear();
    rec_ = Recorder{};
    view_ = good_view();
    install();
    ASSERT_TRUE(press_left()) << r.what;
    // The change goes into a fresh view after the press, because a bad state before it could stop
    // the capture from starting at all.
    LocalMouseHost v = good_view();
    r.change(v, rec_);
    m_.update(kT0 + r.after, v);
    EXPECT_EQ(!m_.captured, r.released) << r.what;
    EXPECT_EQ(kinds().back(), r.released ? kMouseEventReset : kMouseEventCaptureBegan) << r.what;
    EXPECT_EQ(rec_.captures.back(), !r.released) << r.what;
  }
}

TEST_F(MousePolicy, HoldBoundToAPlayerKeyShowsTheNoticeOnceAndNeverHolds) {
  install(1);
  ASSERT_EQ(m_.hold_control(), MouseControl::right);
  ASSERT_TRUE(press_left());
  LocalMouseHost conflict = good_view();
  conflict.hold_conflict = 1;
  for (int i = 1; i <= 3; ++i) {
    now_ += kMs;
    m_.update(now_, conflict);
    // The press is not consumed, so the player's own binding of that button still receives it.
    EXPECT_FALSE(m_.control(now_, now_, MouseControl::right, true, false));
    // Without this release the next press would find the button already down and would not test a
    // new press.
    m_.control(now_, now_, MouseControl::right, false, false);
  }
  EXPECT_EQ(rec_.notices, std::vector<std::string>{"Mouse hold disabled: control is bound to P1"});
  EXPECT_EQ(kinds(), std::vector<u32>{kMouseEventCaptureBegan});
  EXPECT_TRUE(m_.captured);

  now_ += kMs;
  m_.update(now_, good_view());  // conflict gone: holding works
  m_.control(now_, now_, MouseControl::right, true, false);
  EXPECT_EQ(kinds().back(), kMouseEventHoldBegan);
  EXPECT_EQ(rec_.events.back().time_ns, now_);
  m_.update(now_ + kMs, conflict);  // a new conflict ends the hold and tells again
  EXPECT_EQ(kinds().back(), kMouseEventHoldEnded);
  // A hold ended by the host has no input event behind it, so its time is 0, yet last_event_ns
  // still moves to the time of the update.
  EXPECT_EQ(rec_.events.back().time_ns, 0u);
  EXPECT_EQ(m_.last_event_ns, now_ + kMs);
  // The update without a conflict re-armed the notice, so the second conflict shows it again.
  EXPECT_EQ(rec_.notices.size(), 2u);
}

TEST_F(MousePolicy, HoldBeginsAndEndsWhileCaptured) {
  install(2);
  EXPECT_FALSE(m_.control(now_, now_, MouseControl::left_alt, true, false));  // not captured: no hold
  m_.control(now_, now_, MouseControl::left_alt, false, false);
  // This press is stamped 2 ms before the Alt events above and still captures, so hold-key events
  // outside a capture do not make older presses stale.
  ASSERT_TRUE(press_left());
  m_.control(now_, now_, MouseControl::left_alt, true, false);
  m_.control(now_, now_, MouseControl::left_alt, true, true);  // repeat
  m_.control(now_ + kMs, now_ + kMs, MouseControl::left_alt, false, false);
  EXPECT_EQ(kinds(), (std::vector<u32>{kMouseEventCaptureBegan, kMouseEventHoldBegan, kMouseEventHoldEnded}));
  EXPECT_EQ(m_.last_event_ns, now_ + kMs);
  // A hold key down when the capture starts must be released first.
  m_.control(now_ + kMs, now_ + kMs, MouseControl::left, false, false);
  m_.control(now_ + 2 * kMs, now_ + 2 * kMs, MouseControl::left_alt, true, false);
  now_ += 3 * kMs;
  ASSERT_TRUE(press_left());
  // Alt has been down since before the capture, so this second press without a release begins no
  // hold.
  m_.control(now_, now_, MouseControl::left_alt, true, false);
  EXPECT_EQ(kinds().back(), kMouseEventCaptureBegan);
}

TEST_F(MousePolicy, EscapeWhileCapturedIsConsumedAndReleases) {
  install();
  // Outside a capture Escape is left to the host, which may have its own use for it.
  EXPECT_FALSE(m_.control(now_, now_, MouseControl::escape, true, false));  // not captured
  ASSERT_TRUE(press_left());
  EXPECT_TRUE(m_.control(now_, now_, MouseControl::escape, true, false));
  EXPECT_FALSE(m_.captured);
  EXPECT_EQ(rec_.suppressed, (std::vector<MouseControl>{MouseControl::left, MouseControl::escape}));
  EXPECT_EQ(rec_.captures, (std::vector<bool>{true, false}));
  EXPECT_EQ(kinds().back(), kMouseEventReset);
}

TEST_F(MousePolicy, LostLeftReleaseEndsTheCaptureAtTheNextFrame) {
  install();
  ASSERT_TRUE(press_left());
  m_.sync_left(now_, true);
  EXPECT_TRUE(m_.captured);
  // The button is found up although no release event came. Clearing left_down as well matters, or
  // the next press would count as one already held.
  m_.sync_left(now_ + 16 * kMs, false);
  EXPECT_FALSE(m_.captured);
  EXPECT_FALSE(m_.left_down);
  EXPECT_EQ(rec_.captures, (std::vector<bool>{true, false}));
}

TEST_F(MousePolicy, FailedCaptureShowsItsNoticeOnce) {
  install();
  rec_.capture_ok = false;
  for (int i = 0; i < 2; ++i) {
    // Calls control directly, since press_left returns false when the capture fails. The second
    // round shows that the notice is not repeated.
    EXPECT_TRUE(m_.control(now_, now_, MouseControl::left, true, false));  // consumed all the same
    EXPECT_FALSE(m_.captured);
    m_.control(now_, now_, MouseControl::left, false, false);
    now_ += kMs;
  }
  EXPECT_EQ(rec_.notices, std::vector<std::string>{"Mouse capture failed; native controls remain active"});
}

// Each component may reach 1e9 in either direction. A larger value, NaN, infinity or a time before
// the last event ends the capture with a Reset, and zero motion is dropped without ending it.
TEST_F(MousePolicy, MotionAsATable) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Row {
    double dx, dy;
    s64 t_offset;  // from the last event
    int want;      // event kind after, -1 none
    bool captured;
  } rows[] = {
      {3, -2, 1, kMouseEventMotion, true},
      {0, 0, 1, -1, true},  // no motion: nothing sent
      {1e9, -1e9, 1, kMouseEventMotion, true},
      {1e9 + 1, 0, 1, kMouseEventReset, false},
      {nan, 0, 1, kMouseEventReset, false},
      {0, inf, 1, kMouseEventReset, false},
      {1, 1, -1, kMouseEventReset, false},  // older than the last event
  };
  for (const Row& r : rows) {
    m_.clear();
    rec_ = Recorder{};
    install();
    ASSERT_TRUE(press_left());
    const size_t before = rec_.events.size();
    // The sum is made in signed arithmetic so that the offset of -1 gives a time 1 ns before the
    // last event, here the press.
    const u64 t = static_cast<u64>(static_cast<s64>(m_.last_event_ns) + r.t_offset);
    m_.motion(t, now_, r.dx, r.dy);
    EXPECT_EQ(m_.captured, r.captured) << r.dx << "," << r.dy;
    if (r.want < 0) {
      EXPECT_EQ(rec_.events.size(), before);
    } else {
      ASSERT_EQ(rec_.events.size(), before + 1) << r.dx;
      EXPECT_EQ(rec_.events.back().kind, static_cast<u32>(r.want));
      if (r.want == kMouseEventMotion) {
        EXPECT_EQ(rec_.events.back().dx, r.dx);
        EXPECT_EQ(rec_.events.back().dy, r.dy);
        EXPECT_EQ(rec_.events.back().time_ns, t);
      }
    }
  }
  rec_ = Recorder{};
  m_.clear();
  install();
  m_.motion(now_, now_, 5, 5);  // not captured: ignored
  EXPECT_TRUE(rec_.events.empty());
}

// A sample needs struct_size 16, active 0 or 1 and both axes at most 255. Anything else ends the
// capture and leaves the stick as it was, even when the bad axis belongs to an inactive sample.
TEST_F(MousePolicy, SamplesAsATable) {
  struct Row {
    DURAroMouseSample fill;
    u8 rx, ry;
    bool captured;
  } rows[] = {
      {{16, 1, 10, 20}, 10, 20, true},
      {{16, 1, 255, 255}, 255, 255, true},
      {{16, 0, 10, 20}, 128, 100, true},  // inactive: the sampled stick stays
      {{16, 1, 300, 20}, 128, 100, false},
      {{16, 0, 300, 20}, 128, 100, false},
      {{16, 1, 10, 256}, 128, 100, false},
      {{16, 2, 10, 20}, 128, 100, false},
      {{15, 1, 10, 20}, 128, 100, false},
  };
  for (const Row& r : rows) {
    m_.clear();
    rec_ = Recorder{};
    install();
    ASSERT_TRUE(press_left());
    rec_.fill = r.fill;
    // ry starts at 100 and not at the centre, so an untouched stick can be told from one
    // overwritten with the pre-filled 128.
    u8 rx = 128, ry = 100;
    m_.sample(now_, rx, ry);
    EXPECT_EQ(rx, r.rx) << r.fill.rx;
    EXPECT_EQ(ry, r.ry);
    EXPECT_EQ(m_.captured, r.captured) << r.fill.struct_size << " " << r.fill.active << " " << r.fill.rx;
  }
}

TEST(MousePolicyRegistration, RefusalsAndClear) {
  // Registration is shared by the whole process, so a policy left by an earlier test would make
  // the accepted row fail.
  psx_local_mouse_clear();
  Recorder rec;
  // Set before any registration, because accepting a policy can call policy_event at once.
  g_rec = &rec;
  const DURAroMousePolicy ok = policy_record();
  struct Row {
    DURAroMousePolicy p;
    bool null;
    int taken;
  } rows[] = {
      {ok, true, 0},
      {{24, 0, policy_enabled, policy_event, policy_sample}, false, 0},
      {{33, 0, policy_enabled, policy_event, policy_sample}, false, 0},
      {{32, 3, policy_enabled, policy_event, policy_sample}, false, 0},
      {{32, 0, nullptr, policy_event, policy_sample}, false, 0},
      {{32, 0, policy_enabled, nullptr, policy_sample}, false, 0},
      {{32, 0, policy_enabled, policy_event, nullptr}, false, 0},
      {{32, 2, policy_enabled, policy_event, policy_sample}, false, 1},
      {ok, false, 0},  // one is installed
  };
  // The order of the rows matters: the refused records come while nothing is installed, then one
  // is accepted, and the final row is a good record refused because that one is in place.
  for (const Row& r : rows) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_local_mouse_policy(r.null ? nullptr : &r.p), r.taken);
    const std::string err = testing::internal::GetCapturedStderr();
    // The message reports size 0 for a null record. For the final row it reads 32 expected 32, the
    // cause there being the policy already registered.
    const u32 size = r.null ? 0 : r.p.struct_size;
    EXPECT_EQ(err, r.taken ? ""
                           : "trelvan: local mouse policy rejected (null/invalid, struct_size " + std::to_string(size) +
                                 " expected 32, or one is already registered)\n");
  }
  EXPECT_EQ(psx_local_mouse_installed(), 1);
  psx_local_mouse_clear();
  EXPECT_EQ(psx_local_mouse_installed(), 0);
  // After a clear the same record that was refused above is accepted.
  EXPECT_EQ(psx_mod_set_local_mouse_policy(&ok), 1);
  // The policy is removed before g_rec is reset, so a callback made while clearing still finds the
  // recorder.
  psx_local_mouse_clear();
  g_rec = nullptr;
}

}  // namespace
