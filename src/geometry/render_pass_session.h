// The render-pass session: what a new game session starts from before the
// mod plugins activate and ask for passes again.
#pragma once
#include "core/psx_types.h"

// Netplay permission off, the pass and stereo statistics (and the switch-off
// after faults) and the dropped-store counters zeroed, the renderer's
// stereo pairs and presentation forgotten and its pass flips shown as plain
// frames again.
PSX_EXPORT void render_pass_reset_session(void);
