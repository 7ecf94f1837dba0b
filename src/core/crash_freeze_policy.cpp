// When a watchdog writes a freeze dump: once per episode of a stuck run,
// kind 1 (the most telling) apart from the others, and never again for a
// kind whose dump was written or failed too often.
#include "core/crash_reports.h"

namespace {

constexpr u32 kHealthyToEndEpisode = 20;
constexpr u32 kFailuresToExhaust = 3;

}  // namespace

int freeze_dump_policy_observe(PsxFreezeDumpPolicy* p, u32 kind, int suppress) {
  if (!p || suppress) return 0;
  if (kind == 0) {
    if (p->in_episode && ++p->healthy_in_row >= kHealthyToEndEpisode) {
      p->healthy_in_row = 0;
      p->episode_kind = 0;
      p->in_episode = 0;
    }
    return 0;
  }
  if (kind != 1 && kind != 2 && kind != 3 && kind != 5) return 0;
  p->healthy_in_row = 0;
  auto kind1_decision = [p]() {
    if (p->kind1_exhausted) {
      ++p->dumps_suppressed;
      return 0;
    }
    p->pending_kind = 1;
    return 1;
  };
  if (p->in_episode) {
    if (kind == 1 && p->episode_kind != 1) {
      p->episode_kind = 1;
      return kind1_decision();
    }
    return 0;
  }
  p->in_episode = 1;
  p->episode_kind = kind;
  if (kind == 1) return kind1_decision();
  if (p->other_exhausted) {
    ++p->dumps_suppressed;
    return 0;
  }
  p->pending_kind = kind;
  return 1;
}

void freeze_dump_policy_record_result(PsxFreezeDumpPolicy* p, int ok) {
  if (!p || !p->pending_kind) return;
  const bool kind1 = p->pending_kind == 1;
  if (ok) {
    (kind1 ? p->kind1_exhausted : p->other_exhausted) = 1;
    ++p->dumps_written;
  } else {
    ++p->dumps_failed;
    u32& failures = kind1 ? p->failures_kind1 : p->failures_other;
    if (++failures >= kFailuresToExhaust) (kind1 ? p->kind1_exhausted : p->other_exhausted) = 1;
    p->healthy_in_row = 0;
    p->episode_kind = 0;
    p->in_episode = 0;
  }
  p->pending_kind = 0;
}
