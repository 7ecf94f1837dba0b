// What the GPU, the OpenGL renderer and the mod runtime call in the HD texture
// session, and what the GPU calls in the text translation. All on the main
// thread.
#pragma once
#include <cstddef>

#include "core/psx_types.h"

extern "C" {

PSX_EXPORT void gpu_hd_textures_set_vram(u16* vram);
PSX_EXPORT int gpu_hd_textures_active(void);
PSX_EXPORT int gpu_hd_textures_dump_enabled(void);
PSX_EXPORT void gpu_hd_textures_invalidate(int x, int y, int w, int h);
PSX_EXPORT void gpu_hd_textures_track_upload(int x, int y, int w, int h, const u16* pixels);
// rect: u min, v min, u max, v max.
PSX_EXPORT void gpu_hd_textures_observe_draw(u16 texpage, u16 clut_x, u16 clut_y,
                                             const int rect[4], u32 texture_window,
                                             int semi_enabled);
// Forgets what the session tracked of VRAM (the renderer re-uploaded all of it).
PSX_EXPORT void gpu_hd_textures_reset_tracking(void);
// After every CPU-to-VRAM transfer: writes the translation's VRAM patches
// that lie wholly inside the rectangle and find their expected pixels there.
PSX_EXPORT void text_xlate_vram_upload(int x, int y, int w, int h);
// Loads the translation tables of the "translations" folder under root for a
// language (start-up, once); either may be null. A non-empty PSX_LANG wins
// over the language; PSX_XLATE_CAPTURE switches string capture.
PSX_EXPORT void text_xlate_init(const char* root, const char* language);
// Switches the translation language (a code such as "en"; null or "" is the
// game's own text) and reloads the tables when it changed.
PSX_EXPORT void text_xlate_set_language(const char* code);

// A replacement image leased for one textured draw: RGBA8 pixels, the two
// keys that identify it, the VRAM area it stands for (origin and native
// extent in texels) and how it replaces (1 keep the native texel's
// transparency and mask bit, 2 alpha cut-out, 3 alpha as mask bit).
struct GpuHdImage {
  const u8* pixels;
  int width, height;
  int row_bytes;
  u64 key0, key1;
  int src_x, src_y, src_w, src_h;
  int mode;
  void* lease;
};
// Leases the replacement for a draw into *image (zeroed when there is none:
// no session, no limits, or limits outside 0..255). limits: u min, v min,
// u max, v max. Nonzero when leased.
PSX_EXPORT int gpu_hd_textures_acquire_draw(u16 texpage, u16 clut_x, u16 clut_y,
                                            const int* limits, u32 texture_window, int semi,
                                            GpuHdImage* image);
// Ends the lease and zeroes the record.
PSX_EXPORT void gpu_hd_textures_release_image(GpuHdImage* image);
// Counts one replacement actually drawn.
PSX_EXPORT void gpu_hd_textures_note_applied(void);

}  // extern "C"

// The texture-pack session's configuration: the pack folder with its
// replacement and dump switches, and what it has done.
extern "C" {
struct GpuHdTexturesDiag {
  const char* pack_root;  // the session's root, "" without a session
  u32 active;             // replacements on, else the dump switch
  u32 replacements;
  u32 dump;    // on and not stopped (the session limit, memory)
  u32 format;  // 1 Hashes.ini pack, 2 the XXH3-keyed pack alone, 0 no session
  u64 draw_queries, matched_draws, ready_draws, applied_draws, dumped_textures;
  u64 replacement_count;
};
static_assert(offsetof(GpuHdTexturesDiag, active) == 8);
static_assert(offsetof(GpuHdTexturesDiag, draw_queries) == 24);
static_assert(sizeof(GpuHdTexturesDiag) == 72);
PSX_EXPORT int gpu_hd_textures_replacements_enabled(void);
// Starts or replaces the session for a pack folder: 1, or 0 with a message.
PSX_EXPORT int gpu_hd_textures_configure(const char* folder, int replacements, int dump, char* error,
                                         u32 error_size);
// A frame was shown (the GPU's vertical blank): images drawn within the last
// few frames are in use and keep their place in the decode caches, and what
// the decode workers could not do (a picture too large, images that do not
// fit together) is said. Main thread.
PSX_EXPORT void gpu_hd_textures_frame_shown(void);
// Reconfigures from the session's own folder and switches.
PSX_EXPORT int gpu_hd_textures_reload(char* error, u32 error_size);
PSX_EXPORT void gpu_hd_textures_set_dump_enabled(int on);
PSX_EXPORT void gpu_hd_textures_get_diag(GpuHdTexturesDiag* out);
// Ends the texture-replacement session (a new game session starts without one).
PSX_EXPORT void gpu_hd_textures_shutdown(void);
// A texture pack's or dump's failure, said on screen as a card's is (a notice
// that waits its turn) and on standard error: "<what>: <why>". Main thread.
PSX_EXPORT void gpu_hd_textures_say_failure(const char* what, const char* why);
}  // extern "C"
