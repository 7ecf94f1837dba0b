// The end of the road for a guest address no handler knows: the dispatcher's
// miss path and the placeholder functions of generated code come here.
#pragma once
#include "core/psx_types.h"

struct CPUState;

// key is the dispatcher's table key, or the physical address when called
// from a generated placeholder. Either ends the chain (pc = 0) or stops the
// machine; inside a delivered exception the return sentinel ends the handler.
PSX_EXPORT void psx_unknown_dispatch(CPUState* ctx, u32 address, u32 key);
