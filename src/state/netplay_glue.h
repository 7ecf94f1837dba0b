// The host side of a netplay session that start-up and the barrier share: the
// reason texts a session ends with, the start-failure texts, the hold that
// turns disagreeing boot digests into an ending, and the presenters' swap
// interval while a session runs uncapped. The barrier, the soft exit and the
// uncap themselves are declared with the present paths (present_hooks.h) and
// the session hooks (session_state_hooks.h).
#pragma once
#include <stddef.h>

#include "core/psx_types.h"

extern "C" {

// The player-facing text of a session-ending reason key; null for a key
// without one and for null.
PSX_EXPORT const char* netplay_exit_reason_text(const char* reason);
// What the last soft exit left to tell the player (its reason's text, or the
// start-failure text after a failed start in lobby mode); null when nothing.
// A run in lobby mode tells it as its session ends on the lobby road.
PSX_EXPORT const char* netplay_exit_text(void);

// Writes the player-facing text for a failed start into `out` (cut to `size`,
// terminated; nothing for a null `out` or a size of 0). Null bind and peer
// texts count as empty; `stage` and `sys_errno` / `sys_text` come from the
// library (a negative stage and an empty text when it gives none).
PSX_EXPORT void netplay_start_failure_text(int code, int have_library, const char* bind, const char* peer, int stage,
                                           int sys_errno, const char* sys_text, char* out, size_t size);
// 1 address in use, 2 access denied, 3 address not available (POSIX and
// Winsock numbers), else 0.
PSX_EXPORT int bind_error_kind(int sys_errno);
// The text of the last start-failure line; null before one was printed.
PSX_EXPORT const char* netplay_start_failure_last_text(void);

// 1 when the peers' boot digests have disagreed since `since_ms` (0: they
// agree) for at least `hold_ms` at `now_ms` (32-bit wrap-safe), else 0.
PSX_EXPORT int netplay_boot_mismatch_final(u32 since_ms, u32 now_ms, u32 hold_ms);

// Applies present_effective_swap_interval to every active presenter: the
// OpenGL context, the Vulkan back end, the SDL renderer and the latency ring.
PSX_EXPORT void netplay_present_apply_interval(void);

}  // extern "C"
