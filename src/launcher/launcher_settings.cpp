/*
 * Changes the settings held in a LauncherModel and turns them into the text the launcher shows.
 * Setters, toggles and cyclers write m->settings at once, and the label functions read the same
 * fields, so a step and its label must agree on what an unset or out-of-range value means. The
 * public functions accept a null model, and many do nothing when the host does not offer the
 * option. Labels made from numbers live in one static buffer per function, so the next call of
 * that function overwrites the text. Restoring defaults and skipping the launcher go through a
 * confirmation flag first.
 */
#include "launcher/launcher_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace TrelvanV4 {

namespace {

// The order is the order of the steps, not of size: 48000 is followed by 32040, which wraps to
// 32000.
constexpr s32 kAudioFreqs[] = {32000, 44100, 48000, 32040};
constexpr int kBuiltinAspects = 3;
const char* const kBuiltinAspectNames[kBuiltinAspects] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
constexpr int kBuiltinScreenKinds = 4;
const char* const kBuiltinScreenKindNames[kBuiltinScreenKinds] = {"Raw", "CRT", "Composite", "Trinitron"};
constexpr int kAaLabels = 9;
// Indexed by the stored value itself, so 2, 4 and 8 find their own names and the values between
// them read "On". Entry 1 serves the plain on/off switch.
const char* const kAaLabelNames[kAaLabels] = {"Off", "On", "2x", "On", "4x", "On", "On", "On", "8x"};
const char* const kFullscreenNames[3] = {"Off", "Borderless", "Exclusive"};
constexpr int kLabelBuffer = 48;

// Any nonzero value counts as on and becomes 0, so the result is always 0 or 1.
s32 flip(s32 v) { return v == 0 ? 1 : 0; }

// The step after v in list, or `outside` when v is not one of its steps.
template <size_t N>
s32 next_in(s32 v, const s32 (&list)[N], s32 outside) {
  for (size_t i = 0; i < N; ++i)
    if (list[i] == v) return list[(i + 1) % N];
  // A value that is not in the list has no successor; each caller picks where it should land.
  return outside;
}

// The wrap-around step of a named list of n entries from a stored index.
s32 next_index(s32 v, int n) { return (v < 0 ? 1 : std::min(v, n - 1) + 1) % n; }

// Host lists may hold null entries; this keeps the labels built from them non-null.
const char* or_empty(const char* s) { return s ? s : ""; }

// Needs a count of at least 1, since the clamp has no valid range otherwise. The has_ and host_
// tests below make sure of that for host lists. An index outside the list shows its nearest end.
const char* name_at(const char* const* names, int count, s32 index) {
  return or_empty(names[std::clamp(index, 0, count - 1)]);
}

// Asks for both a list and a positive count, because the callers take a remainder by the count and
// read the names.
bool host_aspects(const LauncherModel* m) { return m->aspect_names && m->aspect_count > 0; }
bool adaptive_on(const LauncherModel* m) { return m->offer_adaptive_view && m->settings.adaptive_view; }
// Unlike its neighbours it ignores the count: an id list with no entries still means the host
// names its renderers, and then none is offered.
bool has_ids(const LauncherModel* m) { return m->renderer_ids != nullptr; }
bool has_labels(const LauncherModel* m) { return m->renderer_labels && m->renderer_count > 0; }
bool has_layouts(const LauncherModel* m) { return m->display_layouts && m->display_layout_count > 0; }
bool has_languages(const LauncherModel* m) { return m->languages && m->language_count > 0; }
bool has_screen_kinds(const LauncherModel* m) {
  return m->profile && m->profile->screen_kinds && m->profile->screen_kind_count > 0;
}

// Keeps the index and the id text in step. Without an id list, or with an index outside it, the id
// is cleared so that no stale name remains beside the new index.
void select_renderer(LauncherModel* m, int index) {
  m->settings.renderer_index = index;
  const bool in_range = has_ids(m) && index >= 0 && index < m->renderer_count;
  copy_str(m->settings.renderer, sizeof m->settings.renderer, in_range ? m->renderer_ids[index] : "");
}

// Taking the buffer as an array reference keeps its size known to sizeof. Text longer than 47
// characters is cut by snprintf.
template <typename... Args>
const char* format(char (&buf)[kLabelBuffer], const char* fmt, Args... args) {
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

}  // namespace

void launcher_model_cycle_scale(LauncherModel* m) {
  if (!m) return;
  s32& v = m->settings.window_scale;
  // 0 to 5 go up by one; 6 and anything outside the range restart at 1.
  v = v >= 0 && v <= 5 ? v + 1 : 1;
}

void launcher_model_set_scale(LauncherModel* m, int value) {
  if (m) m->settings.window_scale = std::clamp(value, 1, 6);
}

void launcher_model_toggle_filter(LauncherModel* m) {
  if (!m) return;
  RiravuLauncherCSettings& s = m->settings;
  s.linear_filtering = flip(s.linear_filtering);
  // Linear and sharp scaling exclude each other, so switching linear on drops sharp.
  if (s.linear_filtering && m->offer_sharp_scaling) s.sharp_scaling = 0;
}

void launcher_model_cycle_scaling_filter(LauncherModel* m) {
  if (!m || !m->offer_sharp_scaling) return;
  RiravuLauncherCSettings& s = m->settings;
  // The steps run Nearest, Linear, Sharp fractional, Nearest. Sharp is tested first, as in the
  // label, so a record with both flags set goes to Nearest.
  if (s.sharp_scaling) {
    s.sharp_scaling = s.linear_filtering = 0;
  } else if (s.linear_filtering) {
    s.sharp_scaling = 1;
    s.linear_filtering = 0;
  } else {
    s.linear_filtering = 1;
  }
}

void launcher_model_toggle_affine_filter(LauncherModel* m) {
  if (m && m->offer_affine_filter) m->settings.affine_filter = flip(m->settings.affine_filter);
}

void launcher_model_toggle_frame_blend(LauncherModel* m) {
  if (m && m->offer_frame_blend) m->settings.frame_blend = flip(m->settings.frame_blend);
}

void launcher_model_set_run_ahead(LauncherModel* m, int n) {
  // The same 0 to 4 range is applied again when the defaults are restored.
  if (m && m->offer_run_ahead) m->settings.run_ahead = std::clamp(n, 0, 4);
}

void launcher_model_toggle_widescreen(LauncherModel* m) {
  if (m && m->offer_widescreen) m->settings.widescreen = flip(m->settings.widescreen);
}

void launcher_model_toggle_adaptive_view(LauncherModel* m) {
  if (m && m->offer_adaptive_view) m->settings.adaptive_view = flip(m->settings.adaptive_view);
}

// One button walks the aspects, then Adaptive view, then back to the first.
void launcher_model_cycle_view_mode(LauncherModel* m) {
  if (!m) return;
  RiravuLauncherCSettings& s = m->settings;
  // Aspects come from the host's own list or, without one, from the offer bits of the built-in
  // three. With neither, only the widescreen switch is left to walk.
  const bool aspects = host_aspects(m) || m->aspect_offer_bits != 0;
  // Adaptive view is the last stop, so leaving it also resets the aspect or the widescreen switch
  // to the first stop.
  if (adaptive_on(m)) {
    s.adaptive_view = 0;
    if (aspects)
      s.display_aspect = 0;
    else
      s.widescreen = 0;
    return;
  }
  if (!aspects) {
    // Without aspects the walk is Native, 16:9, Adaptive, Native; steps that are not offered are
    // left out.
    if (m->offer_widescreen && s.widescreen == 0) {
      s.widescreen = 1;
    } else {
      s.widescreen = 0;
      if (m->offer_adaptive_view) s.adaptive_view = 1;
    }
    return;
  }
  const s32 v = s.display_aspect;
  if (host_aspects(m)) {
    // With three host aspects, 0 goes to 1 and 1 to 2; from 2 the test fails and control falls
    // through to the Adaptive step at the end. A stored -1 starts at 0.
    if (v >= -1 && v + 1 < m->aspect_count) {
      s.display_aspect = v + 1;
      return;
    }
  } else {
    if (v < 0) {
      s.display_aspect = 0;
      return;
    }
    // Bits 2 and 4 are 1 << 1 and 1 << 2, the offers for aspects 1 and 2. With only bit 4 set,
    // aspect 0 steps straight to 2.
    const bool wide = (m->aspect_offer_bits & 2) != 0, ultra = (m->aspect_offer_bits & 4) != 0;
    if (v == 0 && (wide || ultra)) {
      s.display_aspect = wide ? 1 : 2;
      return;
    }
    if (v == 1 && ultra) {
      s.display_aspect = 2;
      return;
    }
  }
  // Reached once no further aspect is left. The stored aspect is kept while Adaptive view is on
  // and goes back to 0 on the next press.
  if (m->offer_adaptive_view)
    s.adaptive_view = 1;
  else
    s.display_aspect = 0;
}

void launcher_model_cycle_aspect(LauncherModel* m) {
  if (!m) return;
  RiravuLauncherCSettings& s = m->settings;
  // In a fullscreen mode with Adaptive view on, the aspect stays as it is. In a window it can
  // still change, and the window size label depends on it.
  if (adaptive_on(m) && s.fullscreen != 0) return;
  if (host_aspects(m)) {
    s.display_aspect = next_index(s.display_aspect, m->aspect_count);
    return;
  }
  if (!m->aspect_offer_bits) return;
  s32 v = std::clamp(s.display_aspect, 0, kBuiltinAspects - 1);
  // Skips aspects that are not offered. The loop ends because 0 stops it: with only 21:9 offered,
  // 0 passes over 1 to 2, and 2 wraps to 0.
  do {
    v = (v + 1) % kBuiltinAspects;
  } while (v != 0 && !launcher_model_aspect_offered(m, v));
  s.display_aspect = v;
}

void launcher_model_cycle_display_layout(LauncherModel* m) {
  if (m && has_layouts(m)) m->settings.display_layout = next_index(m->settings.display_layout, m->display_layout_count);
}

void launcher_model_ws_cells_delta(LauncherModel* m, int d) {
  if (!m || !m->profile || !m->profile->ws_cells_offered) return;
  s32& v = m->settings.ws_cells;
  // 0 stands for the default of 8 cells, so one step up from an unset value gives 9, in line with
  // the label.
  v = std::clamp((v == 0 ? 8 : v) + d, 1, 16);
}

void launcher_model_cycle_freq(LauncherModel* m) {
  // An unlisted rate goes to 32000, the first step.
  if (m) m->settings.audio_freq = next_in(m->settings.audio_freq, kAudioFreqs, 32000);
}

void launcher_model_volume_delta(LauncherModel* m, int d) {
  if (m) m->settings.volume = std::clamp(m->settings.volume + d, 0, 100);
}

void launcher_model_cycle_window_size(LauncherModel* m) {
  // An unlisted width goes to 1280. The label shows 960 for a width that is not positive.
  if (m) m->settings.window_width = next_in(m->settings.window_width, kLauncherWindowWidths, 1280);
}

void launcher_model_cycle_supersampling(LauncherModel* m) {
  if (!m) return;
  s32& v = m->settings.supersampling;
  // 1 to 4 in turn, then back to 1. Values below 1 are shown as "1x", so their next step is 2.
  v = v >= 4 ? 1 : v < 1 ? 2 : v + 1;
}

void launcher_model_set_internal_resolution(LauncherModel* m, int i) {
  if (!launcher_model_internal_resolution_offered(m) || i < 0 || i >= m->internal_resolution_count) return;
  // Stores the value at position i, not the position, so the choice does not depend on the order
  // of the host's list.
  m->settings.internal_resolution = m->internal_resolution_values[i];
}

void launcher_model_cycle_aa(LauncherModel* m) {
  if (!m) return;
  s32& v = m->settings.antialiasing;
  // A host with a plain switch gets 0 and 1. Otherwise the steps are 0, 2, 4, 8 and back to 0, and
  // any other stored value, such as 1, also goes to 0.
  if (m->antialiasing_switch)
    v = v == 0 ? 1 : 0;
  else
    v = v == 0 ? 2 : v == 2 ? 4 : v == 4 ? 8 : 0;
}

void launcher_model_toggle_texture_filter(LauncherModel* m) {
  if (m) m->settings.texture_filter = flip(m->settings.texture_filter);
}

void launcher_model_cycle_fmv_filter(LauncherModel* m) {
  if (!m || !m->offer_fmv_filter) return;
  s32& v = m->settings.fmv_filter;
  // The steps are 1 to 4 and back to 1. A value outside them is shown as "Bicubic", the name of 4,
  // so it moves on to 1 as 4 does.
  v = v >= 1 && v <= 3 ? v + 1 : 1;
}

void launcher_model_toggle_geometry_correction(LauncherModel* m) {
  if (m) m->settings.geometry_correction = flip(m->settings.geometry_correction);
}

void launcher_model_toggle_perspective_texturing(LauncherModel* m) {
  if (m) m->settings.perspective_texturing = flip(m->settings.perspective_texturing);
}

void launcher_model_cycle_screen_kind(LauncherModel* m) {
  if (!m) return;
  // A profile's own kinds replace the four built-in ones; the label makes the same choice, so the
  // two must change together.
  const int n = has_screen_kinds(m) ? m->profile->screen_kind_count : kBuiltinScreenKinds;
  m->settings.screen_kind = next_index(m->settings.screen_kind, n);
}

void launcher_model_toggle_scanlines(LauncherModel* m) {
  if (!m || !m->offer_scanlines) return;
  RiravuLauncherCSettings& s = m->settings;
  s.scanlines = flip(s.scanlines);
  // A strength of 0 would switch the scanlines on with nothing to draw, so it becomes 50, the
  // figure the strength getter also falls back to.
  if (s.scanlines && s.scanline_strength == 0) s.scanline_strength = 50;
}

void launcher_model_set_scanline_strength_pct(LauncherModel* m, int p) {
  if (m && m->offer_scanlines) m->settings.scanline_strength = std::clamp(p, 1, 100);
}

void launcher_model_toggle_frame_interp(LauncherModel* m) {
  if (m) m->settings.frame_interpolation = flip(m->settings.frame_interpolation);
}

void launcher_model_cycle_interp_fps(LauncherModel* m) {
  // An unlisted rate goes to 90. The label reads a stored 0 as the display's refresh rate.
  if (m) m->settings.interp_fps = next_in(m->settings.interp_fps, kLauncherInterpFps, 90);
}

void launcher_model_toggle_spu_hq(LauncherModel* m) {
  if (m) m->settings.spu_hq = flip(m->settings.spu_hq);
}

void launcher_model_toggle_rewind_enabled(LauncherModel* m) {
  if (m && m->offer_rewind) m->settings.rewind_enabled = flip(m->settings.rewind_enabled);
}

void launcher_model_cycle_rewind_depth(LauncherModel* m) {
  // The label shows 50 for an unlisted depth, and the step from such a value is 100.
  if (m && m->offer_rewind) m->settings.rewind_depth = next_in(m->settings.rewind_depth, kLauncherRewindDepths, 100);
}

void launcher_model_cycle_rewind_interval(LauncherModel* m) {
  if (m && m->offer_rewind)
    m->settings.rewind_interval = next_in(m->settings.rewind_interval, kLauncherRewindIntervals, 1);
}

void launcher_model_set_vsync(LauncherModel* m, int mode) {
  // A mode outside 1 to 3 is ignored, not clamped. The label reads 1 as On, 2 as Off and 3 as
  // Adaptive.
  if (m && m->offer_vsync_modes && mode >= 1 && mode <= 3) m->settings.vsync = mode;
}

void launcher_model_cycle_vsync(LauncherModel* m) {
  if (!m || !m->offer_vsync_modes) return;
  s32& v = m->settings.vsync;
  // On, Off, Adaptive, On. An unknown value is shown as "On", so it steps to 2 like 1 does.
  v = v == 1 || v == 2 ? v + 1 : v == 3 ? 1 : 2;
}

void launcher_model_toggle_vsync(LauncherModel* m) {
  // Only Off turns to On; On and Adaptive both turn to Off, so Adaptive does not come back on the
  // next press.
  if (m && m->offer_vsync_modes) m->settings.vsync = m->settings.vsync == 2 ? 1 : 2;
}

void launcher_model_toggle_skip_fmv(LauncherModel* m) {
  if (m) m->settings.skip_fmv = flip(m->settings.skip_fmv);
}

void launcher_model_toggle_turbo_loads(LauncherModel* m) {
  if (m) m->settings.turbo_loads = flip(m->settings.turbo_loads);
}

void launcher_model_cycle_fullscreen(LauncherModel* m) {
  if (!m) return;
  s32& v = m->settings.fullscreen;
  // Off, Borderless, Exclusive, Off. A negative value is shown as Off and so steps to Borderless.
  v = v < 0 ? 1 : v >= 2 ? 0 : v + 1;
}

void launcher_model_set_fullscreen(LauncherModel* m, int mode) {
  if (m) m->settings.fullscreen = std::clamp(mode, 0, 2);
}

void launcher_model_toggle_fullscreen(LauncherModel* m) {
  // Either fullscreen mode goes to Off, and Off goes to Borderless, so Exclusive is not
  // remembered.
  if (m) m->settings.fullscreen = m->settings.fullscreen == 0 ? 1 : 0;
}

void launcher_model_cycle_language(LauncherModel* m) {
  if (!m || !has_languages(m)) return;
  // A stored index below the list restarts it rather than going negative.
  m->settings.language_index = std::max(m->settings.language_index + 1, 0) % m->language_count;
}

void launcher_model_cycle_deadzone_pct(LauncherModel* m) {
  if (!m) return;
  // Rounds down to a multiple of 5 before stepping: 12 becomes 10 and then 15, while 50 wraps to
  // 0. Only the first entry is read but both are written, so a differing second one is brought
  // into line.
  s32 dz = std::clamp(m->settings.deadzone[0], 0, 50);
  dz -= dz % 5;
  dz = dz <= 45 ? dz + 5 : 0;
  m->settings.deadzone[0] = m->settings.deadzone[1] = dz;
}

const char* launcher_model_scale_label(const LauncherModel* m) {
  static char buf[kLabelBuffer];
  const s32 v = m ? m->settings.window_scale : 1;
  // A value below 2 reads "1x"; larger ones are shown as stored, without the setter's limit of 6.
  return format(buf, "%dx", v < 2 ? 1 : v);
}

const char* launcher_model_scaling_filter_label(const LauncherModel* m) {
  if (!m) return "Nearest";
  if (m->settings.sharp_scaling) return "Sharp fractional";
  return m->settings.linear_filtering ? "Linear" : "Nearest";
}

const char* launcher_model_view_mode_label(const LauncherModel* m) {
  if (!m) return "Native";
  // Tested first, as in the cycling, because a stored aspect or widescreen flag can remain set
  // beneath Adaptive view.
  if (adaptive_on(m)) return "Adaptive";
  if (host_aspects(m)) return name_at(m->aspect_names, m->aspect_count, m->settings.display_aspect);
  if (!m->aspect_offer_bits) return m->settings.widescreen ? "16:9 fixed" : "Native";
  return name_at(kBuiltinAspectNames, kBuiltinAspects, m->settings.display_aspect);
}

const char* launcher_model_aspect_label(const LauncherModel* m) {
  if (!m) return kBuiltinAspectNames[0];
  if (host_aspects(m)) return name_at(m->aspect_names, m->aspect_count, m->settings.display_aspect);
  return name_at(kBuiltinAspectNames, kBuiltinAspects, m->settings.display_aspect);
}

int launcher_model_aspect_offered(const LauncherModel* m, int aspect) {
  // The native aspect is offered even without a model or offer bits; launcher_model_cycle_aspect
  // relies on this to stop. For the others, aspect 1 tests bit 2 and aspect 2 tests bit 4.
  if (aspect == 0) return 1;
  if (!m || aspect < 0 || aspect >= kBuiltinAspects) return 0;
  return (m->aspect_offer_bits & (1 << aspect)) ? 1 : 0;
}

const char* launcher_model_display_layout_label(const LauncherModel* m) {
  if (!m || !has_layouts(m)) return "Default";
  return name_at(m->display_layouts, m->display_layout_count, m->settings.display_layout);
}

const char* launcher_model_ws_cells_label(const LauncherModel* m) {
  static char buf[kLabelBuffer];
  const s32 v = m ? m->settings.ws_cells : 0;
  return format(buf, "%d cells", v == 0 ? 8 : std::clamp(v, 1, 16));
}

const char* launcher_model_freq_label(const LauncherModel* m) {
  static char buf[kLabelBuffer];
  return format(buf, "%d Hz", m ? m->settings.audio_freq : 0);
}

const char* launcher_model_window_size_label(const LauncherModel* m) {
  static char buf[kLabelBuffer];
  const s32 width = m && m->settings.window_width > 0 ? m->settings.window_width : 960;
  const s32 aspect = m ? std::clamp(m->settings.display_aspect, 0, 2) : 0;
  // Multiplies before dividing to keep the integer result close: a width of 960 gives 720 at 4:3,
  // 540 at 16:9 and 411 at 21:9, where the fraction is dropped.
  const s32 height = aspect == 0 ? width * 3 / 4 : aspect == 1 ? width * 9 / 16 : width * 9 / 21;
  return format(buf, "%d \xC3\x97 %d", width, height);
}

const char* launcher_model_supersampling_label(const LauncherModel* m) {
  static char buf[kLabelBuffer];
  const s32 v = m ? m->settings.supersampling : 1;
  return v <= 1 ? "1x" : format(buf, "%dx", std::min(v, 4));
}

const char* launcher_model_aa_label(const LauncherModel* m) {
  const s32 v = m ? m->settings.antialiasing : 0;
  if (v < 0) return kAaLabelNames[0];
  // Values past the table read "On", and negative ones were already answered as "Off", so the
  // index stays within the nine names.
  return v < kAaLabels ? kAaLabelNames[v] : "On";
}

const char* launcher_model_texture_filter_label(const LauncherModel* m) {
  return m && m->settings.texture_filter ? "Bilinear" : "Nearest";
}

const char* launcher_model_fmv_filter_label(const LauncherModel* m) {
  switch (m ? m->settings.fmv_filter : 4) {
    case 1: return "Nearest";
    case 2: return "Bilinear";
    case 3: return "Sharp";
    default: return "Bicubic";
  }
}

const char* launcher_model_screen_kind_label(const LauncherModel* m) {
  const s32 v = m ? m->settings.screen_kind : 0;
  if (m && has_screen_kinds(m)) return name_at(m->profile->screen_kinds, m->profile->screen_kind_count, v);
  return name_at(kBuiltinScreenKindNames, kBuiltinScreenKinds, v);
}

int launcher_model_scanline_strength_pct(const LauncherModel* m) {
  const s32 v = m ? m->settings.scanline_strength : 0;
  // An unset or out-of-range strength reads as 50 without being written back.
  return v >= 1 && v <= 100 ? v : 50;
}

const char* launcher_model_interp_fps_label(const LauncherModel* m) {
  static char buf[kLabelBuffer];
  const s32 v = m ? m->settings.interp_fps : 0;
  return v == 0 ? "Display refresh" : format(buf, "%d fps", v);
}

const char* launcher_model_rewind_depth_label(const LauncherModel* m) {
  static char buf[kLabelBuffer];
  const s32 v = m ? m->settings.rewind_depth : 0;
  // Shows the fallback without storing it; the stored depth changes only on the next step or a
  // restore.
  return format(buf, "%d", lm_one_of(v, kLauncherRewindDepths) ? v : 50);
}

const char* launcher_model_rewind_interval_label(const LauncherModel* m) {
  static char buf[kLabelBuffer];
  const s32 v = m ? m->settings.rewind_interval : 0;
  // An unlisted interval reads 15, and the step from such a value is 1.
  return format(buf, "%d", lm_one_of(v, kLauncherRewindIntervals) ? v : 15);
}

const char* launcher_model_vsync_label(const LauncherModel* m) {
  const s32 v = m ? m->settings.vsync : 1;
  return v == 2 ? "Off" : v == 3 ? "Adaptive" : "On";
}

const char* launcher_model_fullscreen_label(const LauncherModel* m) {
  return kFullscreenNames[std::clamp(m ? m->settings.fullscreen : 0, 0, 2)];
}

const char* launcher_model_language_label(const LauncherModel* m) {
  if (!m || !has_languages(m)) return "";
  return name_at(m->languages, m->language_count, m->settings.language_index);
}

const char* launcher_model_deadzone_pct_label(const LauncherModel* m) {
  static char buf[kLabelBuffer];
  return format(buf, "%d%%", std::clamp(m ? m->settings.deadzone[0] : 0, 0, 50));
}

int launcher_model_renderer_count(const LauncherModel* m) {
  // The id list decides first, even when it is empty. With neither ids nor labels the count is 2,
  // for the Software and OpenGL pair.
  if (!m) return 0;
  if (has_ids(m)) return std::max(m->renderer_count, 0);
  return has_labels(m) ? m->renderer_count : 2;
}

int launcher_model_renderer_offered(const LauncherModel* m) {
  // An id list without entries withdraws the choice; having no id list at all does not, since
  // labels or the built-in pair still serve.
  return m && m->offer_renderer && (!has_ids(m) || m->renderer_count > 0) ? 1 : 0;
}

const char* launcher_model_renderer_id(const LauncherModel* m) { return m ? m->settings.renderer : ""; }

// Can return null, unlike the labels, so callers must test it.
const char* launcher_model_renderer_note(const LauncherModel* m) { return m ? m->renderer_note : nullptr; }

const char* launcher_model_renderer_label_at(const LauncherModel* m, int i) {
  if (!m) return "";
  if (has_ids(m)) {
    if (i < 0 || i >= m->renderer_count) return "";
    // With ids, a label is used only when it exists and is not empty; otherwise the id itself is
    // shown.
    if (m->renderer_labels && m->renderer_labels[i] && m->renderer_labels[i][0]) return m->renderer_labels[i];
    return or_empty(m->renderer_ids[i]);
  }
  if (has_labels(m)) return i >= 0 && i < m->renderer_count ? or_empty(m->renderer_labels[i]) : "";
  // Two labels are needed because 0 picks the first and any other index the second.
  if (m->profile && m->profile->renderer_labels && m->profile->renderer_label_count >= 2)
    return or_empty(m->profile->renderer_labels[i == 0 ? 0 : 1]);
  return i == 0 ? "Software" : "OpenGL";
}

const char* launcher_model_renderer_label(const LauncherModel* m) {
  if (!m) return "";
  s32 i = m->settings.renderer_index;
  // A label-only list shows its nearest entry for a bad index. With ids the index is left alone,
  // so one outside the list gives an empty text.
  if (!has_ids(m) && has_labels(m)) i = std::clamp(i, 0, m->renderer_count - 1);
  return launcher_model_renderer_label_at(m, i);
}

void launcher_model_set_renderer(LauncherModel* m, int i) {
  if (!m || !m->offer_renderer) return;
  // Keeps the clamp below valid: with no entries its upper limit would be -1.
  if (has_ids(m) && m->renderer_count <= 0) return;
  const int n = launcher_model_renderer_count(m);
  select_renderer(m, std::clamp(i, 0, n - 1));
}

void launcher_model_set_renderer_id(LauncherModel* m, const char* id) {
  if (!m || !m->offer_renderer || !has_ids(m) || !id || !*id) return;
  for (int i = 0; i < m->renderer_count; ++i)
    if (m->renderer_ids[i] && std::strcmp(m->renderer_ids[i], id) == 0) {
      select_renderer(m, i);
      return;
    }
}

void launcher_model_toggle_renderer(LauncherModel* m) {
  if (!m) return;
  RiravuLauncherCSettings& s = m->settings;
  // With ids, the step goes through select_renderer so that the stored id follows the index.
  // Label-only hosts have no id to update, and without a usable list the index just switches
  // between 0 and 1.
  if (has_ids(m) && m->renderer_count >= 1) {
    select_renderer(m, (s.renderer_index + 1) % m->renderer_count);
  } else if (!has_ids(m) && has_labels(m)) {
    s.renderer_index = (s.renderer_index + 1) % m->renderer_count;
  } else {
    s.renderer_index = s.renderer_index == 0 ? 1 : 0;
  }
}

// The one gate for this option: the functions that read the label and value lists go through it or
// the count, which answers 0 for a null model, a missing list or an empty one.
int launcher_model_internal_resolution_offered(const LauncherModel* m) {
  return m && m->offer_internal_resolution && m->internal_resolution_labels && m->internal_resolution_values &&
                 m->internal_resolution_count > 0
             ? 1
             : 0;
}

int launcher_model_internal_resolution_count(const LauncherModel* m) {
  return launcher_model_internal_resolution_offered(m) ? m->internal_resolution_count : 0;
}

const char* launcher_model_internal_resolution_label_at(const LauncherModel* m, int i) {
  if (i < 0 || i >= launcher_model_internal_resolution_count(m)) return "";
  return or_empty(m->internal_resolution_labels[i]);
}

int launcher_model_internal_resolution_index(const LauncherModel* m) {
  const int n = launcher_model_internal_resolution_count(m);
  // Looks the stored value up again, the reverse of the setter; the first match wins. A value the
  // host does not list gives -1, and its label is then empty.
  for (int i = 0; i < n; ++i)
    if (m->internal_resolution_values[i] == m->settings.internal_resolution) return i;
  return -1;
}

const char* launcher_model_internal_resolution_label(const LauncherModel* m) {
  return launcher_model_internal_resolution_label_at(m, launcher_model_internal_resolution_index(m));
}

const char* launcher_model_internal_resolution_note(const LauncherModel* m) {
  return launcher_model_internal_resolution_offered(m) ? m->internal_resolution_note : nullptr;
}

int launcher_model_geometry_correction_inert(const LauncherModel* m) {
  if (!m || !m->settings.geometry_correction) return 0;
  // Answers 1 when the correction is on but the scale is still single. With an internal resolution
  // list that means a stored value of 1; otherwise supersampling below 2. So supersampling 1 gives
  // 1, and 2 gives 0.
  if (launcher_model_internal_resolution_offered(m)) return m->settings.internal_resolution == 1 ? 1 : 0;
  return m->settings.supersampling < 2 ? 1 : 0;
}

const char* launcher_model_rom_path(LauncherModel* m) { return m ? m->media_path : ""; }

const char* launcher_model_effective_rom_path(const LauncherModel* m) {
  if (!m) return "";
  // A patched image takes the place of the chosen one as soon as its path is not empty.
  return m->patched_rom_path[0] ? m->patched_rom_path : m->media_path;
}

int launcher_model_rom_verified(const LauncherModel* m) {
  if (!m || !m->media_set) return 0;
  // Needs at least one expected checksum. Without any there is nothing to compare, so the answer
  // is 0 rather than a pass by default.
  const bool asked = m->rom_crc32_set || m->rom_sha256_count > 0 || m->rom_sha1_count > 0;
  return asked && lm_rom_checks_match(m) ? 1 : 0;
}

// The BIOS matters only when the host uses one and has not marked it as not required; the missing
// test builds on this.
int launcher_model_bios_applies(const LauncherModel* m) { return m && m->uses_bios && !m->bios_not_required ? 1 : 0; }

int launcher_model_bios_missing(const LauncherModel* m) {
  return launcher_model_bios_applies(m) && !m->bios_ok ? 1 : 0;
}

void launcher_model_set_shader_path(LauncherModel* m, const char* path) {
  if (!m || !m->offer_shaders) return;
  RiravuLauncherCSettings& s = m->settings;
  copy_str(s.shader, sizeof s.shader, path);
  // An empty path only clears the shader. A real one also sets the output method to 2 and the
  // renderer to index 1, the second id when the host lists at least two.
  if (!s.shader[0]) return;
  s.output_method = 2;
  s.renderer_index = 1;
  copy_str(s.renderer, sizeof s.renderer, has_ids(m) && m->renderer_count >= 2 ? m->renderer_ids[1] : "");
}

void launcher_model_clear_shader_path(LauncherModel* m) {
  // Clears only the path; the output method and renderer chosen along with a shader stay as they
  // are.
  if (m && m->offer_shaders) m->settings.shader[0] = '\0';
}

void launcher_model_open_config(LauncherModel* m, int player) {
  if (!m) return;
  // The player is set before the view changes, so the controller view opens on the right one.
  // Numbers outside the range go to the first or last player.
  m->selected_player = std::clamp(player, 0, kLauncherPlayers - 1);
  launcher_model_set_view(m, LAUNCHER_VIEW_CONTROLLER);
}

int launcher_model_can_restore_defaults(const LauncherModel* m) { return m && m->has_defaults ? 1 : 0; }

void launcher_model_request_restore_defaults(LauncherModel* m) {
  // Only raises the question. The settings change in launcher_model_restore_defaults, and
  // cancelling just lowers the flag.
  if (launcher_model_can_restore_defaults(m)) m->restore_defaults_confirm = 1;
}

void launcher_model_cancel_restore_defaults(LauncherModel* m) {
  if (m) m->restore_defaults_confirm = 0;
}

void launcher_model_restore_defaults(LauncherModel* m) {
  if (!launcher_model_can_restore_defaults(m)) return;
  // Replaces the whole settings record, including fields with no control on screen. The copied
  // defaults are then put through the rewind normalising and the run-ahead limit, since the copy
  // itself checks nothing.
  m->settings = m->defaults;
  lm_normalise_rewind(&m->settings);
  m->settings.run_ahead = std::clamp(m->settings.run_ahead, 0, 4);
  m->restore_defaults_confirm = 0;
}

void launcher_model_request_skip_toggle(LauncherModel* m) {
  if (!m) return;
  // Switching the skip off takes effect at once; switching it on only raises the question, which
  // launcher_model_skip_confirm or launcher_model_skip_cancel then settles.
  if (m->settings.skip_launcher)
    m->settings.skip_launcher = 0;
  else
    m->skip_confirm = 1;
}

void launcher_model_skip_confirm(LauncherModel* m) {
  if (!m) return;
  // Sets the option whether or not the question was raised, so callers must use it only as the
  // answer to it.
  m->settings.skip_launcher = 1;
  m->skip_confirm = 0;
}

void launcher_model_skip_cancel(LauncherModel* m) {
  if (m) m->skip_confirm = 0;
}

}  // namespace TrelvanV4
