// The host stack profile for the debug server and the reports: the newest
// samples the host frame took, oldest first, as one JSON object.
#include "host/host_diagnostics.h"

#include <algorithm>
#include <cstdio>

#include "frontend/frontend_hooks.h"
#include "frontend/host_frame.h"

namespace {
constexpr u32 kStackProfileStride = 128;
// Room kept for the closing "]}" and one more sample before it stops adding.
constexpr int kStackProfileTail = 48;
}  // namespace

int stack_profile_json(char* buffer, int size) {
  const size_t cap = buffer && size > 0 ? size_t(size) : 0;
  const u64 total = g_stack_prof_total;
  const u32 n = u32(std::min<u64>(total, kStackProfileCapacity));
  int len = std::snprintf(buffer, cap, "{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[",
                          u32(s_frame_count), 0u, 0u, kStackProfileStride, n);
  // Text goes at the current end only while what came before fits; once it
  // does not, only the length is counted.
  auto at = [&]() { return size_t(len) < cap ? buffer + len : nullptr; };
  auto room = [&]() { return size_t(len) < cap ? cap - size_t(len) : 0; };
  for (u32 k = 0; k < n && len < size - kStackProfileTail; ++k) {
    const StackProfileSample& s = g_stack_prof[(total - n + k) % kStackProfileCapacity];
    len += std::snprintf(at(), room(), "%s{\"f\":%u,\"kb\":%u}", k ? "," : "", s.frame, s.size);
  }
  len += std::snprintf(at(), room(), "]}");
  return len;
}
