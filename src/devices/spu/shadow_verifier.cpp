// The shadow mix verifier: follows the loudness envelopes of the canonical
// and shadow mixes and, every 65536 frames, compares them by level ratio and
// best lagged correlation. Trust is earned by passes and lost after repeated
// failures; a steady level offset is calibrated away once.
#include <cmath>
#include <cstdio>
#include <cstring>
#include "devices/spu/spu_shadow.h"

namespace {

// Each frame goes through shadow_verifier_judge, which smooths four rectified samples into
// envelopes and stores them once per stride in two parallel histories. When these are full,
// analyse derives the level ratio and correlation, offers them to calibrate, and otherwise turns
// them into a pass or fail that moves the trust counters. The histories then refill from entry 0,
// so successive verdicts share no entries. All state lives in the caller's ShadowVerifier, which
// needs shadow_verifier_init before its first frame.
constexpr float kEnvRate = 0.0075f;
constexpr double kSilence = 0.002;
constexpr u32 kMaxLag = 56;      // entries; both windows start at entry 56
constexpr u32 kLagStep = 2;
constexpr u32 kWindow = SHADOW_HISTORY - kMaxLag;
constexpr u32 kMaxCalibrationRatios = 6;
constexpr u32 kFailsToDegrade = 3;
constexpr u32 kMaxRequiredPasses = 16;

double side_of(const ShadowEnvPair& p, int side) { return side ? p.right : p.left; }

double mean_of(const ShadowEnvPair* h, u32 first, u32 n, int side) {
  double s = 0;
  for (u32 k = 0; k < n; ++k) s += side_of(h[first + k], side);
  return s / n;
}

// Pearson correlation of canonical entries [kMaxLag, 1024) with shadow
// entries shifted back by lag; false when either window is flat.
bool pearson(const ShadowVerifier& v, u32 lag, int side, double& r) {
  // The shadow window starts lag entries earlier, so canonical entry 100 meets shadow entry 90 at
  // lag 10. A lag above kMaxLag would wrap the unsigned start index.
  const double mc = mean_of(v.canon_hist, kMaxLag, kWindow, side);
  const double ms = mean_of(v.shadow_hist, kMaxLag - lag, kWindow, side);
  double cov = 0, vc = 0, vs = 0;
  for (u32 k = 0; k < kWindow; ++k) {
    const double a = side_of(v.canon_hist[kMaxLag + k], side) - mc;
    const double b = side_of(v.shadow_hist[kMaxLag - lag + k], side) - ms;
    cov += a * b;
    vc += a * a;
    vs += b * b;
  }
  // Nearly constant windows would make the division meaningless. r stays unset here, so callers
  // may read it only after true.
  if (vc / kWindow <= 1e-12 || vs / kWindow <= 1e-12) return false;
  r = cov / std::sqrt(vc * vs);
  return true;
}

double correlation(const ShadowVerifier& v) {
  double dev = 0;
  for (int side = 0; side < 2; ++side) {
    const double m = mean_of(v.canon_hist, 0, SHADOW_HISTORY, side);
    for (u32 k = 0; k < SHADOW_HISTORY; ++k) dev += (side_of(v.canon_hist[k], side) - m) * (side_of(v.canon_hist[k], side) - m);
  }
  // A canonical mix of steady loudness has nothing to correlate with.
  if (dev / SHADOW_HISTORY <= 1e-10) return 1.0;
  // Starting at 0 turns a negative correlation, or a shadow that is flat on both sides, into 0,
  // which analyse judges a failure.
  double best = 0;
  for (u32 lag = 0; lag <= kMaxLag; lag += kLagStep) {
    double sum = 0;
    int sides = 0;
    for (int side = 0; side < 2; ++side) {
      double r;
      if (pearson(v, lag, side, r)) {
        sum += r;
        ++sides;
      }
    }
    if (sides && sum / sides > best) best = sum / sides;
  }
  return best;
}

// True when the ratio went into calibration (no judgement this time).
bool calibrate(ShadowVerifier& v, double e, double u) {
  // Only well-correlated windows with a clear level offset qualify, and at most six are taken;
  // after that, ratios are judged as they stand.
  if (v.calibrated || e < 0.7 || u < 0.2 || u > 5 || (u >= 0.85 && u <= 1.15) ||
      v.cal_count >= kMaxCalibrationRatios) {
    return false;
  }
  v.cal_ratios[v.cal_count % 3] = float(u);
  v.cal_count++;
  if (v.cal_count >= 3) {
    // Ratios 1.9, 2.0 and 2.1 average 2.0 and each lies within 0.2 of it, so a gain of 1 becomes
    // 0.5. If they disagree, the next ratio replaces the oldest of the three.
    const double a = (double(v.cal_ratios[0]) + v.cal_ratios[1] + v.cal_ratios[2]) / 3;
    bool close = true;
    for (float r : v.cal_ratios) close &= std::fabs(r - a) <= 0.1 * a;
    if (close) {
      double g = v.gain / a;
      g = g < 0.25 ? 0.25 : (g > 4 ? 4 : g);
      v.gain = float(g);
      v.calibrated = 1;
      v.fail_count = 0;
    }
  }
  return true;
}

int analyse(ShadowVerifier& v) {
  const double y = (mean_of(v.canon_hist, 0, SHADOW_HISTORY, 0) + mean_of(v.canon_hist, 0, SHADOW_HISTORY, 1)) / 2;
  // Too quiet to judge: leaving here keeps the division by y below away from zero and leaves the
  // trust counters untouched.
  if (y < kSilence) return SHADOW_NO_DECISION;
  const double u =
      (mean_of(v.shadow_hist, 0, SHADOW_HISTORY, 0) + mean_of(v.shadow_hist, 0, SHADOW_HISTORY, 1)) / 2 / y;
  const double e = correlation(v);
  v.last_corr = float(e);
  v.last_ratio = float(u);
  if (calibrate(v, e, u)) return SHADOW_NO_DECISION;
  const bool in_level = u >= 0.55 && u <= 1.6;
  const bool pass = in_level && e >= 0.5;
  if (v.trusted) {
    if (pass) {
      // A pass repays one failure, not all of them: fail, fail, pass, fail, fail counts 1, 2, 1,
      // 2, 3 and ends trust.
      if (v.fail_count > 0) v.fail_count--;
    } else if (++v.fail_count >= kFailsToDegrade) {
      std::snprintf(v.degrade_reason, sizeof v.degrade_reason,
                    "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)", e, u);
      v.trusted = 0;
      v.fail_count = 0;
      v.pass_count = 0;
      // Each loss of trust doubles the passes needed in a row to regain it: from 1 to 2, 4, 8,
      // then 16 at most.
      v.required_passes = v.required_passes * 2 > kMaxRequiredPasses ? kMaxRequiredPasses : v.required_passes * 2;
      v.degrade_count++;
    }
  } else if (pass) {
    if (++v.pass_count >= v.required_passes) {
      v.trusted = 1;
      v.fail_count = 0;
    }
  } else {
    v.pass_count = 0;
  }
  v.low_corr = e < 0.5 && in_level;
  return pass ? SHADOW_PASS : SHADOW_FAIL;
}

}  // namespace

void shadow_verifier_init(ShadowVerifier* v) {
  if (!v) return;
  std::memset(v, 0, sizeof *v);
  v->gain = 1.0f;
  v->required_passes = 1;
}

int shadow_verifier_judge(ShadowVerifier* v, float canon_left, float canon_right, float shadow_left,
                          float shadow_right) {
  if (!v) return SHADOW_NO_DECISION;
  const float x[4] = {canon_left, canon_right, shadow_left, shadow_right};
  float* env[4] = {&v->canon_env[0], &v->canon_env[1], &v->shadow_env[0], &v->shadow_env[1]};
  for (int k = 0; k < 4; ++k) *env[k] += kEnvRate * (std::fabs(x[k]) - *env[k]);
  if (++v->frame_counter < SHADOW_HISTORY_STRIDE) return SHADOW_NO_DECISION;
  v->frame_counter = 0;
  if (v->hist_count >= SHADOW_HISTORY) v->hist_count = 0;
  v->canon_hist[v->hist_count] = ShadowEnvPair{v->canon_env[0], v->canon_env[1]};
  v->shadow_hist[v->hist_count] = ShadowEnvPair{v->shadow_env[0], v->shadow_env[1]};
  if (++v->hist_count < SHADOW_HISTORY) return SHADOW_NO_DECISION;
  v->hist_count = 0;
  return analyse(*v);
}
