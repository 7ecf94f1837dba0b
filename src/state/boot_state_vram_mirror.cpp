// The VRAM mirror of raw saves. Rewind and the self-check take a raw blob
// every few frames; reading all of VRAM back through the renderer each time
// costs more than the rest of the blob, so raw saves keep a copy here and
// refresh only the rows the GPU marked dirty since the previous raw save.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"
#include "gpu/vram_dirty.h"
#include "render_gl/gl_coherence.h"
#include "state/boot_state_blob.h"
#include "state/boot_state_internal.h"

static_assert(BOOT_STATE_VRAM_HEIGHT == static_cast<u32>(kVramDirtyRows), "one dirty bit per VRAM row");

namespace {

u16 s_vram_mirror[BOOT_STATE_VRAM_WIDTH * BOOT_STATE_VRAM_HEIGHT];
bool s_mirror_valid = false;
int s_incremental = 0;                      // the last raw save copied only dirty rows
u32 s_dirty_rows = BOOT_STATE_VRAM_HEIGHT;  // rows the last save copied

void copy_all_rows(const u16* vram) { std::memcpy(s_vram_mirror, vram, BOOT_STATE_VRAM_BYTES); }

// The mirror against a full read through the renderer; a stale mirror would
// put old pixels into every later rewind point, so it is replaced.
void verify_against_renderer() {
  u16* scratch = static_cast<u16*>(std::malloc(BOOT_STATE_VRAM_BYTES));
  if (!scratch) return;
  gr_vram_transfer_out(0, 0, BOOT_STATE_VRAM_WIDTH, BOOT_STATE_VRAM_HEIGHT, scratch);
  if (std::memcmp(scratch, s_vram_mirror, BOOT_STATE_VRAM_BYTES) != 0) {
    std::fprintf(stderr, "trelvan: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d — forcing full mirror\n", s_dirty_rows,
                 s_incremental);
    std::fflush(stderr);
    std::memcpy(s_vram_mirror, scratch, BOOT_STATE_VRAM_BYTES);
    s_incremental = 0;
    s_dirty_rows = BOOT_STATE_VRAM_HEIGHT;
  }
  std::free(scratch);
}

}  // namespace

void sync_vram_mirror_for_save(void) {
  // With the OpenGL renderer authoritative the CPU copy may lag what it drew.
  gl_renderer_sync_cpu();
  const u16* vram = gpu_get_vram();
  if (!gpu_vram_dirty_tracking()) {
    copy_all_rows(vram);
    s_mirror_valid = true;
    s_dirty_rows = BOOT_STATE_VRAM_HEIGHT;
    s_incremental = 0;
    return;
  }
  const int rows = gpu_vram_dirty_row_count();
  s_dirty_rows = static_cast<u32>(rows);
  if (rows < kVramDirtyRows && s_mirror_valid) {
    const u64* mask = gpu_vram_dirty_mask();
    for (u32 r = 0; r < BOOT_STATE_VRAM_HEIGHT; ++r) {
      if ((mask[r / 64] >> (r % 64)) & 1) {
        std::memcpy(s_vram_mirror + r * BOOT_STATE_VRAM_WIDTH, vram + r * BOOT_STATE_VRAM_WIDTH,
                    BOOT_STATE_VRAM_ROW_BYTES);
      }
    }
    s_incremental = 1;
  } else {
    copy_all_rows(vram);
    s_mirror_valid = true;
    s_incremental = 0;
  }
  if (gpu_vram_dirty_verify_enabled()) verify_against_renderer();
  gpu_vram_dirty_clear();
}

const u8* boot_state_vram_mirror_bytes(void) { return reinterpret_cast<const u8*>(s_vram_mirror); }

void boot_state_vram_note_full_read(void) {
  s_dirty_rows = BOOT_STATE_VRAM_HEIGHT;
  s_incremental = 0;
}

void boot_state_vram_apply(const u8* pixels) {
  // The payload may sit at any offset of the blob; the renderer takes
  // aligned pixels, and the mirror is the aligned home either way.
  std::memcpy(s_vram_mirror, pixels, BOOT_STATE_VRAM_BYTES);
  gr_vram_transfer_in(0, 0, BOOT_STATE_VRAM_WIDTH, BOOT_STATE_VRAM_HEIGHT, s_vram_mirror);
  if (gpu_vram_dirty_tracking()) {
    s_mirror_valid = true;
    gpu_vram_dirty_clear();
  } else {
    s_mirror_valid = false;
  }
}

void boot_state_vram_mirror_reset(void) {
  s_mirror_valid = false;
  s_dirty_rows = BOOT_STATE_VRAM_HEIGHT;
  s_incremental = 0;
}

u32 boot_state_last_vram_dirty_rows(void) { return s_dirty_rows; }
int boot_state_last_vram_incremental(void) { return s_incremental; }
