// No stack sampler runs in this build, so the profile has no samples: only
// its header with the current frame and the sampling stride.
#include "host/host_diagnostics.h"

#include <cstdio>

#include "frontend/frontend_hooks.h"

int stack_profile_json(char* buffer, int size) {
  return std::snprintf(buffer, buffer && size > 0 ? static_cast<size_t>(size) : 0,
                       "{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[]}",
                       static_cast<u32>(s_frame_count), 0u, 0u, 128u, 0u);
}
