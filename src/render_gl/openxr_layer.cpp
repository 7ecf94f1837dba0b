// The inert OpenXR layer of a build without an OpenXR runtime.
#include "render_gl/openxr_layer.h"

#include <cstring>

namespace {

// Answers queries from three static records (input, hands, status) that hold nothing but reset
// values. Both resets draw on this one counter, so the two sequence numbers interleave and keep
// rising across enable, shutdown, recenter and input polls.
u64 s_sequence;
PsxOpenXrInput s_input;
PsxOpenXrHands s_hands;
PsxOpenXrStats s_stats;

void reset_input() {
  s_input = PsxOpenXrInput{};
  s_input.struct_size = sizeof(PsxOpenXrInput);
  s_input.sequence = ++s_sequence;
}

void reset_hands() {
  s_hands = PsxOpenXrHands{};
  s_hands.struct_size = sizeof(PsxOpenXrHands);
  s_hands.sequence = ++s_sequence;
  s_hands.age_ms = 0xFFFFFFFFu;
}

}  // namespace

int psx_openxr_enable(int flag) {
  reset_input();
  reset_hands();
  // Clearing the record zeroes the four flags that psx_openxr_session_active combines.
  s_stats = PsxOpenXrStats{};
  // The debug server shows this as the stage; no runtime name exists.
  s_stats.stage = "not_compiled";
  return flag == 0 ? 1 : 0;
}

void psx_openxr_shutdown(void) {
  s_stats.enabled = 0;
  reset_input();
  reset_hands();
}

int psx_openxr_session_active(void) {
  return (s_stats.compiled | s_stats.enabled | s_stats.initialized | s_stats.running) != 0 ? 1 : 0;
}

void psx_openxr_stats(PsxOpenXrStats* out) {
  if (out) std::memcpy(out, &s_stats, sizeof(s_stats));
}

int psx_openxr_input(PsxOpenXrInput* out) {
  // The caller fills in struct_size beforehand; a mismatch returns 0 with its record untouched.
  if (!out || out->struct_size != sizeof(PsxOpenXrInput)) return 0;
  // Each accepted poll renews both records: after a first enable (input 1, hands 2) it returns
  // input 3 and leaves hands at 4.
  reset_input();
  reset_hands();
  std::memcpy(out, &s_input, sizeof(s_input));
  return 1;
}

void psx_openxr_input_snapshot(PsxOpenXrInput* out) {
  if (out) std::memcpy(out, &s_input, sizeof(s_input));
}

int psx_openxr_hands(PsxOpenXrHands* io) {
  if (!io || io->struct_size != sizeof(PsxOpenXrHands)) return 0;
  std::memcpy(io, &s_hands, sizeof(s_hands));
  // Before the first reset the stored record is all zero, so size and age are set again here.
  io->struct_size = sizeof(PsxOpenXrHands);
  io->age_ms = 0xFFFFFFFFu;
  return 1;
}

void psx_openxr_recenter(void) { reset_hands(); }

int psx_openxr_begin(int, int, u64) { return 0; }
int psx_openxr_view(void) { return 0; }
int psx_openxr_quad(double, double) { return 0; }
int psx_openxr_end(int, PsxOpenXrCopyFn) { return 0; }
void psx_openxr_pair_metadata(u64, u64) {}
void psx_openxr_native_metadata(u64, u64) {}

int psx_openxr_interp_gate(int a, int b, int c, int d) { return a && b && c && d ? 1 : 0; }
