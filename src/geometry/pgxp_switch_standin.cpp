// Weak stand-in of precision geometry's switch; the engine's own definition
// replaces it at link time.
#include "geometry/pgxp_switch_standin.h"

[[gnu::weak]] void pgxp_set_enabled(int) {}
