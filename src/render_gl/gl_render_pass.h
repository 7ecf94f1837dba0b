// Mono render passes: a mod re-runs part of the guest's drawing for a moment
// between two guest frames inside a transaction that leaves no trace in
// VRAM, and the renderer keeps each pass's picture as a slot of a generation.
// A generation is built in the back set during one guest frame, promoted to
// the front when frame blending shows that frame, and then supplies the
// in-between images of the next present interval. Main thread only.
#pragma once
#include <cstddef>

#include "core/psx_types.h"
#include "geometry/render_pass_plan.h"
#include "render_gl/gl_pass_journal.h"

// Slots of a generation: slot 0 is the guest frame, the rest pass pictures.
constexpr u32 kGlPassSlots = 17;
// Longest PNG dump directory kept.
constexpr size_t kGlPassDumpDirMax = 399;

struct GlPassGeneration {
  u32 valid;
  u32 presentable;
  s32 x, y, w, h;                 // pass rectangle (VRAM pixels)
  s32 capture_w, capture_h;       // slot texture size
  u32 wide;                       // captured from a native-wide surface
  u32 slot_count;
  u32 phases[kGlPassSlots];       // 16.16 fractions of the guest frame interval, slot 0 is 0
  u32 frame_interval;             // guest frames, at least 1
  u32 flip_shown;
  double interval_start;          // performance-counter ticks
  double interval_length;
};
static_assert(offsetof(GlPassGeneration, phases) == 40, "generation record layout");
static_assert(offsetof(GlPassGeneration, interval_start) == 120, "generation record layout");
static_assert(sizeof(GlPassGeneration) == 136, "generation record layout");

// Slot textures two sets of a w x h capture may hold: min(17, 2^28 / (w·h·8)).
u32 pass_slot_capacity(int w, int h);
// Makes the set's pool hold n RGBA8 textures of w x h (rebuilt on a size
// change); 0 when n is beyond the capacity or a texture cannot be made.
int pass_gen_reserve(int set, u32 n, int w, int h);
// Copies the generation's picture (high-resolution surface, or the
// native-wide surface serving its column) into a slot texture.
void pass_capture_into(unsigned int texture, const GlPassGeneration& g);

// What frame blending calls. Both generations invalid (history reset).
void pass_gen_invalidate_both(void);
// 1 when the back generation is valid and not yet presentable; its
// flip-shown flag and identity (pass origin, wide flag, capture size) are
// then written through the optional pointers.
int pass_gen_back_pending(int* flip_shown, RenderPassFlipDesc* desc);
// A guest frame arrived without its generation: the front one is dropped
// (counted when it was valid).
void pass_gen_drop_front(void);
// The back generation becomes the front one, presentable over the phase
// that begins now (ticks); dumped when dumps are armed.
void pass_gen_promote(double phase_start, double phase_end);
// Presents the front generation's image for present time t; 1 when shown.
int pass_gen_present(u64 t);

// The generation records (0 front, 1 back) and slot textures, for tests.
const GlPassGeneration* gl_pass_generation(int back);
unsigned int gl_pass_slot_texture(int back, u32 slot);
// Test seam: the budget variable is read again at the next plan.
SKARVEL_TEST_SEAM void gl_pass_budget_forget(void);
// Releases the slot textures and forgets the generations.
void gl_render_pass_release(int have_context);

extern "C" {
// 0 when a mono pass can run now; 1 no pipeline or blending unfit, 2
// refused, 6 no blend capture yet.
PSX_EXPORT int gl_renderer_pass_unavailable(void);
PSX_EXPORT int gl_renderer_pass_ready(void);
// Phases (16.16) of the passes that fit before the next present.
PSX_EXPORT u32 gl_renderer_pass_plan(u32 period, u32 offset, u32* phases, u32 maximum, u32* count);
PSX_EXPORT void gl_renderer_pass_note_cost(u64 ticks);
// capture: start a new generation with the current picture as slot 0;
// reuse: nothing changed since the previous transaction.
PSX_EXPORT int gl_renderer_pass_begin(int x, int y, int w, int h, int capture, u32 frame_interval, int reuse);
// Keeps the picture at the phase (unless phase or ok is 0), then restores.
PSX_EXPORT void gl_renderer_pass_end(u32 phase, int ok);
PSX_EXPORT void gl_renderer_pass_service_presents(void);
PSX_EXPORT void gl_renderer_pass_set_flip_shown(int flag);
PSX_EXPORT GlPassBeginDiag* gl_renderer_pass_begin_diag(GlPassBeginDiag* out);
// promoted, presented, blended, expired, dropped, serviced, cost estimate in
// microseconds, front slot count, late, re-measures.
PSX_EXPORT void gl_renderer_pass_diag(u64* out10);
PSX_EXPORT u32 gl_renderer_pass_image_textures(u64* bytes);
PSX_EXPORT void gl_renderer_pass_dump_arm(const char* directory, int count);
}
