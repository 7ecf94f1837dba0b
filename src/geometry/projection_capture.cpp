// Projection capture, pairing and replay, and the render-pass frame drivers.
#include "geometry/projection_capture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "core/checksums.h"
#include "geometry/gte.h"
#include "geometry/gte_enhancement_hooks.h"
#include "geometry/render_pass_plan.h"
#include "geometry/render_pass_store.h"
#include "host/frontend_control.h"
#include "mods/mod_services.h"

namespace {

// The codes compare against the low six bits of a command word, so the bits above them never
// affect which kind of projection is recognised.
constexpr u32 kRtps = 0x01, kRtpt = 0x30;

// One captured projection: its inputs, the transform in force at the time, and the transform of
// the earlier record it was matched with. The second and third vertex stay zero for kRtps, which
// lets whole records be compared without looking at the command kind. Until pairing succeeds,
// blendable is 0 and paired must not be used.
struct Projection {
  u64 key;
  u32 vxy0, vz0, vxy1, vz1, vxy2, vz2;
  u32 call_site;
  u32 command;
  PSXMotionMatrix transform;
  PSXMotionMatrix paired;
  u8 blendable;
};

// Key to record indexes: (key, index) sorted by key, capture order kept
// within a key. Built once per frame, no allocation per key.
struct KeyEntry {
  u64 key;
  u32 index;
};
using KeyIndex = std::vector<KeyEntry>;

}  // namespace

// Capture fills current, the end of capture pairs it against previous and builds index, and replay
// looks records up through index while marking them in used. The ready flag says that the last
// finished capture was non-empty and did not overflow, so it can serve as the previous side of the
// next pairing.
struct PSXProjectionCapture {
  u32 capacity;
  std::vector<Projection> current, previous;
  KeyIndex index;          // key -> current record indexes, capture order
  std::vector<u8> used;    // one per current record during a replay
  PSXProjectionStats stats;
  bool capturing, replaying, ready;
  double fraction;
};

namespace {

std::vector<PSXProjectionCapture*> s_objects;
// Only one object receives commands at a time; a later begin call on another object takes the hook
// over.
PSXProjectionCapture* s_hooked = nullptr;
bool s_fallback = false;

void hook(PSXProjectionCapture* c) {
  s_hooked = c;
  g_psx_projection_command = psx_projection_command;
}

// Ending or destroying one object must not cut off another that has since taken the hook, hence
// the identity test.
void unhook_if(PSXProjectionCapture* c) {
  if (s_hooked != c) return;
  s_hooked = nullptr;
  g_psx_projection_command = nullptr;
}

// The transform is left out on purpose: the same draw in two frames must give the same key
// although its matrix moved.
u64 key_of(const Projection& p) {
  u64 h = PSX_FNV_BASIS;
  auto mix = [&h](u32 v) { h = (h ^ static_cast<u64>(v)) * PSX_FNV_PRIME; };
  mix(p.call_site);
  mix(p.command);
  mix(p.vxy0);
  mix(p.vz0);
  if ((p.command & 0x3F) == kRtpt) {
    mix(p.vxy1);
    mix(p.vz1);
    mix(p.vxy2);
    mix(p.vz2);
  }
  return h;
}

// Control words 0 to 3 each hold two signed 16-bit entries, low half first, word 4 holds the
// ninth, and words 5 to 7 the translation. For example, 0xF0001000 in word 0 gives m[0] = 4096 and
// m[1] = -4096.
PSXMotionMatrix transform_of(const CPUState* cpu) {
  const u32* c = cpu->gte_ctrl;
  PSXMotionMatrix m{};
  for (int i = 0; i < 4; ++i) {
    m.m[2 * i] = static_cast<s16>(c[i] & 0xFFFF);
    m.m[2 * i + 1] = static_cast<s16>(c[i] >> 16);
  }
  m.m[8] = static_cast<s16>(c[4] & 0xFFFF);
  for (int i = 0; i < 3; ++i) m.t[i] = static_cast<s32>(c[5 + i]);
  return m;
}

void load_transform(CPUState* cpu, const PSXMotionMatrix& m) {
  u32* c = cpu->gte_ctrl;
  for (int i = 0; i < 4; ++i) {
    // Going through u16 stops a negative low entry from sign-extending over the high half.
    c[i] = static_cast<u16>(m.m[2 * i]) | static_cast<u32>(static_cast<u16>(m.m[2 * i + 1])) << 16;
  }
  c[4] = static_cast<u32>(static_cast<s32>(m.m[8]));
  for (int i = 0; i < 3; ++i) c[5 + i] = static_cast<u32>(m.t[i]);
}

Projection record_of(const CPUState* cpu, u32 command) {
  Projection p{};
  const u32* d = cpu->gte_data;
  p.vxy0 = d[0];
  // The upper half is dropped so that stray bits there cannot spoil a match between frames.
  p.vz0 = d[1] & 0xFFFF;
  if ((command & 0x3F) == kRtpt) {
    p.vxy1 = d[2];
    p.vz1 = d[3] & 0xFFFF;
    p.vxy2 = d[4];
    p.vz2 = d[5] & 0xFFFF;
  }
  // Masking the top three bits makes mirrored addresses equal: 0x80012344 and 0xA0012344 both
  // become 0x00012344.
  p.call_site = cpu->r[31] & 0x1FFFFFFFu;
  p.command = command;
  p.transform = transform_of(cpu);
  // The key hashes the fields set above, so it has to come after them.
  p.key = key_of(p);
  return p;
}

// Equal keys may still be a hash collision, so both pairing and replay confirm a candidate here.
bool same_inputs(const Projection& a, const Projection& b) {
  return a.call_site == b.call_site && a.command == b.command && a.vxy0 == b.vxy0 && a.vz0 == b.vz0 &&
         a.vxy1 == b.vxy1 && a.vz1 == b.vz1 && a.vxy2 == b.vxy2 && a.vz2 == b.vz2;
}

bool same_transform(const PSXMotionMatrix& a, const PSXMotionMatrix& b) {
  return std::memcmp(a.m, b.m, sizeof a.m) == 0 && std::memcmp(a.t, b.t, sizeof a.t) == 0;
}

void build_index(KeyIndex& index, const std::vector<Projection>& records) {
  index.clear();
  index.reserve(records.size());
  for (u32 i = 0; i < records.size(); ++i) index.push_back(KeyEntry{records[i].key, i});
  // Indexes were pushed in ascending order, and the stable sort keeps that order among equal keys;
  // replay relies on it to serve duplicates in turn.
  std::stable_sort(index.begin(), index.end(), [](const KeyEntry& a, const KeyEntry& b) { return a.key < b.key; });
}

// The entries of one key, in capture order.
std::pair<KeyIndex::const_iterator, KeyIndex::const_iterator> records_of(const KeyIndex& index, u64 key) {
  return std::equal_range(index.begin(), index.end(), KeyEntry{key, 0},
                          [](const KeyEntry& a, const KeyEntry& b) { return a.key < b.key; });
}

// Squared distance used only for ranking candidates. Matrix entries are divided by 16, so a
// translation difference of 3 and an entry difference of 64 add up to 9 + 16 = 25.
double transform_distance(const PSXMotionMatrix& a, const PSXMotionMatrix& b) {
  double d = 0;
  for (int i = 0; i < 3; ++i) {
    // Widening before the subtraction avoids signed 32-bit overflow.
    const double v = static_cast<double>(a.t[i]) - b.t[i];
    d += v * v;
  }
  for (int i = 0; i < 9; ++i) {
    const double v = (static_cast<double>(a.m[i]) - b.m[i]) / 16.0;
    d += v * v;
  }
  return d;
}

void clear_object(PSXProjectionCapture* c) {
  c->current.clear();
  c->previous.clear();
  c->index.clear();
  c->used.clear();
  c->stats = PSXProjectionStats{};
  c->capturing = c->replaying = c->ready = false;
}

// Returns 1 only after a blended transform was loaded into the control registers; on 0 they are
// untouched.
int replay_command(PSXProjectionCapture* c, CPUState* cpu, const Projection& p) {
  const auto [first, last] = records_of(c->index, p.key);
  for (auto at = first; at != last; ++at) {
    const u32 i = at->index;
    // The index dates from the last finished capture and may not fit the present lists, so both
    // sizes are checked before use.
    if (i >= c->current.size() || i >= c->used.size() || c->used[i]) continue;
    const Projection& r = c->current[i];
    if (!same_inputs(r, p) || !same_transform(r.transform, p.transform)) continue;
    // The record is consumed even if it is not blended, so an identical later command moves on to
    // the next duplicate.
    c->used[i] = 1;
    if (!r.blendable || same_transform(r.paired, r.transform)) return 0;
    PSXMotionMatrix out = r.transform;
    psx_motion_blend_matrix(&r.paired, &r.transform, &out, c->fraction, PSX_PROJECTION_MAX_ANGLE);
    load_transform(cpu, out);
    ++c->stats.replayed;
    return 1;
  }
  return 0;
}

}  // namespace

PSXProjectionCapture* psx_projection_create(u32 capacity) {
  if (capacity == 0 || capacity > PSX_PROJECTION_MAX_RECORDS) return nullptr;
  PSXProjectionCapture* c = new (std::nothrow) PSXProjectionCapture();
  if (!c) return nullptr;
  try {
    c->capacity = capacity;
    // Both lists get full capacity now because they swap roles each capture; recording then never
    // has to grow them.
    c->current.reserve(capacity);
    c->previous.reserve(capacity);
    c->fraction = 1.0;
    s_objects.push_back(c);
  } catch (const std::bad_alloc&) {
    delete c;
    return nullptr;
  }
  return c;
}

void psx_projection_destroy(PSXProjectionCapture* capture) {
  if (!capture) return;
  // The hook and the object list both hold raw pointers, so both are cleared before the delete.
  unhook_if(capture);
  s_objects.erase(std::remove(s_objects.begin(), s_objects.end(), capture), s_objects.end());
  delete capture;
}

// The object stays alive and usable, but with ready cleared the next capture can only count its
// records as unmatched; pairing resumes with the one after.
void psx_projection_invalidate(PSXProjectionCapture* capture) {
  if (!capture) return;
  unhook_if(capture);
  clear_object(capture);
}

int psx_projection_capture_begin(PSXProjectionCapture* capture) {
  if (!capture || g_psx_render_pass_active) return 0;
  // The last capture becomes the previous side, and its old buffer is reused for the new records.
  std::swap(capture->current, capture->previous);
  capture->current.clear();
  capture->stats = PSXProjectionStats{};
  capture->capturing = true;
  capture->replaying = false;
  hook(capture);
  return 1;
}

void psx_projection_capture_end(PSXProjectionCapture* c, u32 frame_delta, double max_step) {
  if (!c) return;
  c->capturing = false;
  unhook_if(c);
  PSXProjectionStats& s = c->stats;
  s.records = static_cast<u32>(c->current.size());
  c->index.clear();
  // Here ready still describes the previous capture. A gap outside 1 to 8 frames, or an overflow
  // in this capture, skips pairing altogether.
  if (frame_delta >= 1 && frame_delta <= 8 && c->ready && s.overflow == 0) {
    KeyIndex previous;
    build_index(previous, c->previous);
    std::vector<u8> taken(c->previous.size(), 0);
    // The limit scales with the gap: a max_step of 100 over 3 frames allows 300 per axis.
    const double step = max_step * frame_delta;
    for (Projection& r : c->current) {
      const auto [first, last] = records_of(previous, r.key);
      s32 best = -1;
      double best_distance = 0;
      for (auto at = first; at != last; ++at) {
        const u32 i = at->index;
        const Projection& q = c->previous[i];
        if (taken[i] || !same_inputs(q, r)) continue;
        const double d = transform_distance(q.transform, r.transform);
        // The strict comparison lets the earliest captured candidate win a tie.
        if (best < 0 || d < best_distance) {
          best = static_cast<s32>(i);
          best_distance = d;
        }
      }
      if (best < 0) {
        ++s.unmatched;
        continue;
      }
      // A previous record serves one match at most, and it stays taken even if the pair is
      // rejected below.
      taken[best] = 1;
      r.paired = c->previous[best].transform;
      bool jumped = false;
      for (int i = 0; i < 3; ++i) {
        if (std::fabs(static_cast<double>(r.transform.t[i]) - r.paired.t[i]) > step) jumped = true;
      }
      if (jumped) {
        r.blendable = 0;
        ++s.rejected;
        continue;
      }
      PSXMotionMatrix scratch{};
      // A trial blend at the midpoint; the matrix is thrown away and only the success result is
      // kept.
      r.blendable = psx_motion_blend_matrix(&r.paired, &r.transform, &scratch, 0.5, PSX_PROJECTION_MAX_ANGLE) ? 1 : 0;
      if (r.blendable) {
        ++s.paired;
        if (!same_transform(r.paired, r.transform)) ++s.moving;
      } else {
        ++s.rejected;
      }
    }
  } else {
    s.unmatched = s.records;
  }
  // Updated only after the pairing above has read the old value.
  c->ready = s.overflow == 0 && !c->current.empty();
  build_index(c->index, c->current);
}

int psx_projection_replay_begin(PSXProjectionCapture* capture, u32 fraction_q16) {
  if (!capture || !g_psx_render_pass_active) return 0;
  capture->capturing = false;
  capture->replaying = true;
  // Fresh marks for each replay let the same capture be replayed several times.
  capture->used.assign(capture->current.size(), 0);
  // Fractions are 16.16 fixed point, clamped at one: 0x8000 gives 0.5 and 0x18000 gives 1.0.
  capture->fraction = std::min<u32>(fraction_q16, 0x10000) / 65536.0;
  capture->stats.replayed = 0;
  hook(capture);
  return 1;
}

void psx_projection_replay_end(PSXProjectionCapture* capture) {
  if (!capture) return;
  capture->replaying = false;
  unhook_if(capture);
}

void psx_projection_stats(const PSXProjectionCapture* capture, PSXProjectionStats* out) {
  if (!out) return;
  *out = capture ? capture->stats : PSXProjectionStats{};
}

void psx_projection_reset_session(void) {
  for (PSXProjectionCapture* c : s_objects) psx_projection_invalidate(c);
  s_hooked = nullptr;
  g_psx_projection_command = nullptr;
}

int psx_projection_command(CPUState* cpu, u32 command) {
  PSXProjectionCapture* c = s_hooked;
  const u32 code = command & 0x3F;
  if (!c || !cpu || (code != kRtps && code != kRtpt)) return 0;
  // If the render pass ended without a replay end call, the first command afterwards shuts the
  // replay down.
  if (c->replaying && !g_psx_render_pass_active) {
    unhook_if(c);
    c->replaying = false;
    return 0;
  }
  const Projection p = record_of(cpu, command);
  if (c->capturing && !g_psx_render_pass_active) {
    if (c->current.size() >= c->capacity) {
      // Excess records are dropped but counted, and any overflow blocks pairing for this capture
      // and the next.
      ++c->stats.overflow;
    } else {
      c->current.push_back(p);
    }
    return 0;
  }
  if (c->replaying) return replay_command(c, cpu, p);
  return 0;
}

// Zero is the result for null, empty, "display" and anything not purely digits: "60" gives 60,
// "60Hz" gives 0.
u32 render_pass_rate_of(const char* value) {
  if (!value || !value[0] || std::strcmp(value, "display") == 0) return 0;
  u64 rate = 0;
  for (const char* p = value; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    rate = rate * 10 + static_cast<u64>(*p - '0');
    // Digits beyond 32 bits would wrap into another rate.
    if (rate > 0xFFFFFFFFull) return 0;
  }
  return static_cast<u32>(rate);
}

int psx_mod_activate_render_pass_rate(const char* package_id, const char* feature_id, const char* option_id,
                                      u32 flip) {
  char value[16] = {};
  u32 rate = 0;
  if (package_id && feature_id && option_id &&
      psx_mod_option_value(package_id, feature_id, option_id, value, sizeof value)) {
    value[sizeof value - 1] = '\0';
    rate = render_pass_rate_of(value);
  }
  // Matches the blend mode 2 set below, so the frame driver sees a change only when the status
  // really calls for fallback.
  s_fallback = false;
  if (!psx_mod_set_frame_interpolation_source(1)) return 0;
  if (!psx_mod_set_render_pass_flip(flip)) return 0;
  if (!psx_mod_set_frame_interpolation_blend(2)) return 0;
  return psx_mod_set_frame_interpolation(rate);
}

int psx_mod_render_pass_frame(CPUState* cpu, const PSXRenderPassFrameRequest* request,
                              PSXRenderPassCallback callback, void* user) {
  const int status = psx_mod_render_pass_status();
  const bool fallback = status == RENDER_PASS_STATUS_REFUSED || status == RENDER_PASS_STATUS_DISABLED;
  // The blend mode is switched only on a change of state, and before the argument checks, so a
  // rejected request still updates it.
  if (fallback != s_fallback) {
    s_fallback = fallback;
    psx_mod_set_frame_interpolation_blend(fallback ? 1 : 2);
  }
  if (!cpu || !request || !callback || request->struct_size < sizeof(PSXRenderPassFrameRequest) ||
      request->period == 0 || request->w == 0 || request->h == 0) {
    return 0;
  }
  u32 phases[RENDER_PASS_MAX_PHASES];
  const int n = psx_mod_render_pass_plan(request->period, request->lead, phases, RENDER_PASS_MAX_PHASES);
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    const PSXRenderPassRequest pass{sizeof(PSXRenderPassRequest), phases[i], request->x, request->y, request->w,
                                    request->h};
    // A pass that returns zero is left out of the count but does not stop the remaining phases.
    if (psx_mod_render_pass(cpu, &pass, callback, user)) ++kept;
  }
  return kept;
}
