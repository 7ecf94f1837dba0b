// The GPU state section: every GPU register in one fixed 288-byte layout
// (no header, no version; VRAM travels separately), used by save states,
// rewind, co-simulation snapshots and render-pass checkpoints, plus the state
// hash that verifies those passes and the co-simulation register dump.
// Sections come from files and rewind buffers: a restore parses into a
// temporary, refuses any value the GPU cannot produce, and only then commits.
#pragma once
#include <cstddef>

#include "core/psx_types.h"
#include "gpu/pst_cursor.h"

constexpr u32 GPU_SNAPSHOT_BYTES = 288;
// Room of the render-pass checkpoint store.
constexpr u32 GPU_CHECKPOINT_CAPACITY = 512;

extern "C" {

PSX_EXPORT u32 gpu_snapshot_bytes(void);
PSX_EXPORT u32 gpu_cosim_snapshot_bytes(void);
// 1 written; 0 when a field did not fit.
PSX_EXPORT int gpu_snapshot_write(u8* buffer);
PSX_EXPORT int gpu_cosim_snapshot_write(u8* buffer);
// 1 restored; 0 (nothing changed) for another length or a value out of range.
PSX_EXPORT int gpu_snapshot_read(const u8* buffer, u32 length);

// One checkpoint of the section plus the per-frame values it lacks.
PSX_EXPORT int gpu_pass_checkpoint_save(void);
PSX_EXPORT void gpu_pass_checkpoint_restore(void);
// FNV-1a 64 of the section, then XOR the GPUSTAT poll count, times the prime.
PSX_EXPORT u64 gpu_pass_state_hash(void);

// One text line " name value" per register (hexadecimal), cut to size and
// always terminated; nothing for a null buffer or size below 2.
PSX_EXPORT int gpu_cosim_dump(char* buffer, size_t size);

}  // extern "C"

// The section through a cursor: every field in order; 0 at the first that
// does not fit.
int gpu_snap_emit(PstCursor* c);
// Reads fields in the same order, storing each as it goes; 0 as soon as fewer
// bytes remain than the next field needs.
int gpu_snap_parse(PstCursor* c);
