// Rewind's settings rules and the views of its state that the session and
// its checks read. The host frame's calls are savestate_hooks.h's, the
// start-up's session_state_hooks.h's, the presenters' netplay_hooks.h's.
#pragma once
#include "core/psx_types.h"
#include "state/snap_ring.h"

// The nearest allowed depth (50, 100, 150, 200) and interval (1, 4, 8, 12,
// 15) for a value read as unsigned; a tie takes the smaller.
u32 rewind_snap_depth(u32 depth);
u32 rewind_snap_interval(u32 frames);

// The decided settings (valid once rewind was configured or asked).
u32 rewind_effective_depth(void);
u32 rewind_effective_interval(void);
u32 rewind_fmv_interval(void);
// The browser's entries (oldest first), its selection and the selected tick.
u32 rewind_snapshot_count(void);
u32 rewind_selection(void);
u32 rewind_selected_tick(void);
const RbeSnapRing* rewind_ring(void);
// The disc in the drive changed (a swap, or a mount that failed): every
// snapshot taken before it is dropped, so none is offered that would bring
// back an earlier time on another disc.
void rewind_disc_changed(void);
// Back to the state of a fresh process (settings undecided, nothing held).
SKARVEL_TEST_SEAM void rewind_reset_for_tests(void);
