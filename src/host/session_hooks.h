// Start-up and session services the host frontend calls. Until start-up
// itself lands these are their least forms.
#pragma once
#include "core/psx_types.h"
#include "host/frontend_control.h"

// The orderly runtime stop before the process exits on a window close.
PSX_EXPORT void shutdown_runtime(void);
