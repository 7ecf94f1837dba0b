// On-screen display: one short host message (with the notices waiting to
// follow it), one persistent status line and one volume bar, drawn with the built-in font into ARGB images. Presenters
// ask whether a present is needed to show or erase something, fetch the
// images (OpenGL) or have them drawn (SDL renderer). Guest thread only.
#pragma once
#include "core/psx_types.h"

struct SDL_Renderer;

// Longest stored text; longer text is cut.
constexpr int kOsdTextMax = 63;
// Characters rasterized at most, and the text image's largest size.
constexpr int kOsdRasterChars = 64;
constexpr int kOsdImageMaxWidth = 16 * kOsdRasterChars + 8;  // 1032
constexpr int kOsdImageHeight = 24;
constexpr int kOsdVolumeWidth = 32;
constexpr int kOsdVolumeHeight = 240;
constexpr int kOsdDefaultDurationMs = 2000;
// Notices that can wait behind the message shown.
constexpr int kOsdNoticesWaiting = 8;

extern "C" {

// Shows a message for duration_ms (<= 0: 2000); replaces the current one.
// Null or empty text is ignored.
PSX_EXPORT void host_osd_push(const char* text, int duration_ms);
// A message the player must see (a save that failed): shown now when nothing
// shows, else it waits until the messages before it have had their time, and
// a message pushed over it sends it back to wait with the time it had left.
// The same text already showing or waiting is shown once, its time renewed.
// When kOsdNoticesWaiting wait, the one waiting longest is dropped.
PSX_EXPORT void host_osd_push_notice(const char* text, int duration_ms);
// The index-th notice waiting to be shown, oldest first; "" past the last.
PSX_EXPORT const char* host_osd_waiting_text(int index);
// Non-empty text becomes the status line (returns the length stored); null
// or empty removes it (0).
PSX_EXPORT int host_osd_set_status(const char* text);
// Shows the volume bar at level 0..100 (clamped) for duration_ms (<= 0: 2000).
PSX_EXPORT void host_osd_show_volume(int level, int duration_ms);
// The message last pushed ("" before any) and when it expires.
PSX_EXPORT const char* host_osd_message_text(u32* expires_ms);
// 1 when a present is needed to show or to erase something.
PSX_EXPORT int host_osd_needs_present(void);
// The text image to show (the message before the status line): 1 with its
// pixels (tightly packed ARGB) and size, else 0 with null / 0 / 0. Each
// output may be null.
PSX_EXPORT int host_osd_image(const u32** pixels, int* width, int* height);
// The 32 x 240 volume image while the bar is shown.
PSX_EXPORT int host_osd_volume_image(const u32** pixels, int* width, int* height);
// A presenter presented: the erase is done once nothing is active.
PSX_EXPORT void host_osd_present_done(void);
// Draws text, volume bar, rewind strip and save-state menu on an SDL renderer.
PSX_EXPORT void host_osd_draw_sdl(SDL_Renderer* renderer);
// Renders text into the shared text image.
PSX_EXPORT void rasterize_text(const char* text);
// Drops every item, the images and the cached textures (start of a session,
// tests).
PSX_EXPORT void host_osd_reset(void);

}  // extern "C"
