// Reader of game.toml's run-time tables. Integers are read as signed 64-bit
// values and bounded as unsigned ones, so a negative value fails every bound.
#include <fmt/format.h>

#include <cstdio>
#include <stdexcept>
#include <utility>

#include "config/runtime_config.h"
#include "config/toml_read.h"
#include "host/host_paths.h"

namespace TrelvanV4 {

// Fills one RuntimeConfig from a parsed game.toml. parse_runtime_block starts with the record's
// defaults and hands it to one reader per table in a fixed order, and a key that is absent leaves
// its default in place. The small read helpers return whether the key was present, which the table
// readers use to raise the matching has_ flags. A value that breaks a rule goes to config_fail,
// whose exception ends the whole read. Order counts where several keys write the same field, as
// with the language and the pad modes, because the last one read wins. The three text parsers at
// the top write their outputs only on success.
const IrPreset kIrPresets[kIrPresetCount] = {
    {"native", "Native", 1},  {"720p", "720p", 720},  {"1080p", "1080p", 1080},
    {"1440p", "1440p", 1440}, {"4k", "4K", 2160},     {"5k", "5K", 2880},
    {"8k", "8K", 4320},       {"display", "Match display", -1},
};

int psx_ir_parse(const char* text, int32_t* out) {
  if (!text || !*text) return 0;
  // The preset keys are stored in lower case, so lowering the input makes the match ignore case:
  // "4K" finds "4k" and gives 2160. Presets go first because the digit loop below would refuse
  // their letters.
  const std::string lower = ascii_lower(text);
  for (const IrPreset& p : kIrPresets) {
    if (lower == p.key) {
      *out = p.value;
      return 1;
    }
  }
  int32_t value = 0;
  for (const char* c = text; *c; ++c) {
    // A sign, a blank or a decimal point ends the parse here, so only plain digits get through.
    // "1080" builds up as 1, 10, 108, 1080.
    if (*c < '0' || *c > '9') return 0;
    value = value * 10 + (*c - '0');
    if (value > kIrLinesMax) return 0;  // gives up before the sum can overflow
  }
  // Catches "0" and "1". The values 1 and -1 therefore come only from the "native" and "display"
  // presets, never from a typed number.
  if (value < kIrLinesMin) return 0;
  *out = value;
  return 1;
}

bool video_fmv_filter_parse(const std::string& text, int32_t* out) {
  // The position of a name is the number that gets stored, so reordering this list would change
  // what saved numbers mean. New names belong at the end, with the loop bound raised to match.
  static constexpr const char* kNames[] = {"nearest", "bilinear", "sharp", "bicubic"};
  for (int32_t i = 0; i < 4; ++i) {
    if (text == kNames[i]) {
      *out = i;
      return true;
    }
  }
  return false;
}

bool parse_aspect_ratio(const std::string& text, int32_t* w, int32_t* h) {
  const size_t colon = text.find(':');
  // Both sides of the colon need text, so ":9", "16:" and "169" all stop here.
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
  const std::string ws = text.substr(0, colon), hs = text.substr(colon + 1);
  int wv = 0, hv = 0;
  try {
    size_t used = 0;
    // stoi stops at the first character it can't use and reports how many it took, so comparing
    // that count with the length refuses "16x:9". It also refuses "16:9:1", whose second half
    // "9:1" yields just one used character.
    wv = std::stoi(ws, &used);
    if (used != ws.size()) return false;
    hv = std::stoi(hs, &used);
    if (used != hs.size()) return false;
  } catch (const std::exception&) {
    // stoi throws when there is no number to read or when it doesn't fit an int. Both count as bad
    // text here, so the caller can report them with its own message.
    return false;
  }
  if (wv < 1 || wv > 99 || hv < 1 || hv > 99) return false;
  // Cross-multiplying keeps the comparison in whole numbers. 16:9 gives 48 against 36 and 144
  // against 288, so it passes; 5:4 gives 15 against 16 and is too narrow. Exactly 4:3 and 32:9 are
  // equal on their side and pass.
  if (wv * 3 < hv * 4 || wv * 9 > hv * 32) return false;  // 4:3 .. 32:9
  *w = wv;
  *h = hv;
  return true;
}

namespace {

// Throws the library's type error when the value is not an integer. Callers test for the key
// first, since find also throws on a missing one.
int64_t get_int(const toml::value& t, const char* key) { return toml::find<std::int64_t>(t, key); }

// Reads a bounded integer key when present; the message's "{}" is the value.
template <typename T>
bool read_bounded(const toml::value& t, const char* key, uint64_t lo, uint64_t hi, const char* message,
                  T& field) {
  if (!toml_has(t, key)) return false;
  const int64_t v = get_int(t, key);
  // The message is a run-time string, so it needs fmt::runtime. The finished text is then passed
  // as an argument to "{}" so that braces in it are not read as format fields again.
  if (!in_unsigned_range(v, lo, hi)) config_fail("{}", fmt::format(fmt::runtime(message), v));
  // The cast loses nothing as long as the caller's upper bound fits T, as 65535 does for the
  // 16-bit debug_port. Raising a bound means checking the field's type too.
  field = static_cast<T>(v);
  return true;
}

// The result tells whether the key was there, not what it held: a key set to false still returns
// true, with 0 in the field.
bool read_flag(const toml::value& t, const char* key, uint8_t& field) {
  if (!toml_has(t, key)) return false;
  field = toml::find<bool>(t, key) ? 1 : 0;
  return true;
}

// An empty string counts as present and overwrites the field. Callers that treat empty as "not
// given" test the field afterwards.
bool read_string(const toml::value& t, const char* key, std::string& field) {
  if (!toml_has(t, key)) return false;
  field = toml::find<std::string>(t, key);
  return true;
}

void read_localization(const toml::value& t, RuntimeConfig& rc) {
  read_string(t, "language", rc.language);
  // Read after "language" into the same field, so "default" wins when the table has both.
  read_string(t, "default", rc.language);
  const toml::value* langs = toml_find_opt(t, "languages");
  if (!langs || !langs->is_array()) return;
  // An entry that is not a table throws in as_table, while a table without a code, or with an
  // empty one, is just left out of the list.
  for (const toml::value& entry : langs->as_array()) {
    (void)entry.as_table();
    if (!toml_has(entry, "code")) continue;
    RuntimeConfig::LanguageOption opt;
    opt.code = toml::find<std::string>(entry, "code");
    // Without a label the code doubles as one, so an entry holding only the code "fr" is also
    // labelled "fr".
    opt.label = toml_has(entry, "label") ? toml::find<std::string>(entry, "label") : opt.code;
    if (!opt.code.empty()) rc.languages.push_back(std::move(opt));
  }
}

// Checks one route completely in a local and appends it last, so the list never holds a half-read
// route. The name is the prefix of each error message, which lets the single and the array form
// share this code.
void read_warm_route(const toml::value& v, const std::string& name, RuntimeConfig& rc) {
  (void)v.as_table();
  if (!toml_has(v, "arm_lba") || !toml_has(v, "lbas")) config_fail("{} arm_lba and lbas are required", name);
  RuntimeConfig::WarmCdRoute route;
  const int64_t arm = get_int(v, "arm_lba");
  if (!in_unsigned_range(arm, 0, kWarmCdLbaMax)) config_fail("{} arm_lba out of range: {}", name, arm);
  route.arm_lba = static_cast<uint32_t>(arm);
  const auto lbas = toml::find<std::vector<std::int64_t>>(v, "lbas");
  // The lower limit matters beyond the message: the duplicate test below calls front() on this
  // list and on those already stored, which needs at least one entry in each.
  if (lbas.empty() || lbas.size() > kWarmCdRouteLbasMax) config_fail("{} lbas must contain 1..64 entries", name);
  for (int64_t lba : lbas) {
    if (!in_unsigned_range(lba, 0, kWarmCdLbaMax)) config_fail("{} LBA out of range: {}", name, lba);
    route.lbas.push_back(static_cast<uint32_t>(lba));
  }
  // When the key is absent the route keeps the struct's default of 32.
  if (toml_has(v, "instant_max_per_frame")) {
    const int64_t n = get_int(v, "instant_max_per_frame");
    if (!in_unsigned_range(n, 1, 4096)) config_fail("{} instant_max_per_frame out of range (1..4096): {}", name, n);
    route.instant_max_per_frame = static_cast<uint32_t>(n);
  }
  for (const RuntimeConfig::WarmCdRoute& r : rc.warm_cd_routes) {
    // Two routes clash when both the arm LBA and the first listed LBA agree; later entries are not
    // compared. Arm 100 with 200, 300 clashes with arm 100 with 200 alone, but not with arm 100
    // with 300, 200.
    if (r.arm_lba == route.arm_lba && r.lbas.front() == route.lbas.front()) {
      config_fail("{} duplicates route arm {} / first LBA {}", name, route.arm_lba, route.lbas.front());
    }
  }
  rc.warm_cd_routes.push_back(std::move(route));
}

// Refuses text that is absolute or climbs upward, judging by the characters alone without touching
// the disk. Both slash kinds and drive letters are tested on every platform, so one game.toml gets
// the same verdict everywhere. Empty text is accepted.
void check_project_relative(const std::string& text, const char* name) {
  if (text.find('\0') != std::string::npos) config_fail("{} must not contain a NUL byte", name);
  if (text.empty()) return;
  const bool drive = text.size() >= 2 && text[1] == ':' &&
                     ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'));
  if (text[0] == '/' || text[0] == '\\' || drive) config_fail("{} must be project-relative", name);
  size_t start = 0;
  // Walks the segments between separators. "a/../b" yields "a" and then "..", and fails there even
  // though it would resolve inside the project. "a..b" passes, because a segment has to be exactly
  // two dots. Once the last segment is done, start becomes size + 1 and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find_first_of("/\\", start);
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, end - start, "..") == 0 && end - start == 2) {
      config_fail("{} must stay inside the project", name);
    }
    start = end + 1;
  }
}

// Shared by both failures below. It has no placeholder of its own; the value follows it, in
// decimal when it doesn't fit 32 bits and in hex when its page is out of range.
constexpr const char* kRegionFloorMessage =
    "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): ";

void read_region_floor(const toml::value& v, RuntimeConfig& rc) {
  uint32_t floor = 0;
  if (v.is_integer()) {
    const int64_t n = v.as_integer();
    // The unsigned cast turns a negative number into a huge one, so -1 fails this test along with
    // values that are too wide.
    if (static_cast<uint64_t>(n) > 0xFFFFFFFFull) config_fail("{}{}", kRegionFloorMessage, n);
    floor = static_cast<uint32_t>(n);
  } else {
    floor = static_cast<uint32_t>(parse_hex(v.as_string(), "runtime.overlay_region_floor"));
  }
  // Drops the top three bits, which hold the segment prefix, and the low 16 bits within the page:
  // 0x80123456 becomes 0x00120000.
  const uint32_t physical_page = floor & 0x1FFF0000u;
  // The limits are compared as pages, so 0x7F0000 as the upper one still admits every address up
  // to 0x7FFFFF.
  if (physical_page < 0x10000u || physical_page > 0x7F0000u) {
    config_fail("{}0x{:08X}", kRegionFloorMessage, floor);
  }
  rc.has_overlay_region_floor = 1;
  // The value is stored as written, prefix and low bits included; the masked page serves the range
  // test only.
  rc.overlay_region_floor = floor;
}

void read_runtime(const toml::value& t, const std::filesystem::path& project_root, RuntimeConfig& rc) {
  // [localization] has been read by now, so a language given here replaces the one from there.
  read_string(t, "language", rc.language);
  if (read_bounded(t, "debug_port", 0, 65535, "[runtime] debug_port out of range (0..65535): {}", rc.debug_port)) {
    rc.has_debug_port = 1;
  }
  if (read_string(t, "window_title", rc.window_title)) rc.has_window_title = 1;
  if (read_string(t, "controller", rc.controller)) {
    // Lowered before the comparison, so "DualShock" is accepted and stored as "dualshock".
    rc.controller = ascii_lower(rc.controller);
    if (rc.controller != "digital" && rc.controller != "dualshock") {
      config_fail("[runtime] controller must be 'digital' or 'dualshock', got '{}'", rc.controller);
    }
    rc.has_controller = 1;
  }
  std::string memcard;
  if (read_string(t, "memcard_dir", memcard)) {
    rc.memcard_dir = host_resolve(project_root, std::filesystem::path(memcard));
    rc.has_memcard_dir = 1;
  }
  if (read_string(t, "disc_speed", rc.disc_speed)) rc.has_disc_speed = 1;
  if (read_bounded(t, "instant_max_per_frame", 1, 4096, "[runtime] instant_max_per_frame out of range (1..4096): {}",
                   rc.instant_max_per_frame)) {
    rc.has_instant_max_per_frame = 1;
  }
  // The single form is read before the array, so its route is already in the list and an array
  // entry that repeats it is the one reported as the duplicate.
  if (const toml::value* single = toml_find_opt(t, "warm_cd_route")) {
    std::fputs("trelvan: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n", stderr);
    read_warm_route(*single, "[runtime.warm_cd_route]", rc);
  }
  if (const toml::value* routes = toml_find_opt(t, "warm_cd_routes")) {
    // The limit counts the array's own entries, apart from a route of the single form. An empty
    // array is an error too, not a way to say "no routes".
    if (!routes->is_array() || routes->as_array().empty() || routes->as_array().size() > kWarmCdRoutesMax) {
      config_fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
    }
    const auto& arr = routes->as_array();
    for (size_t i = 0; i < arr.size(); ++i) {
      // Tested here so that the user sees this message and not the library's type error from
      // as_table.
      if (!arr[i].is_table()) config_fail("[[runtime.warm_cd_routes]] entries must be tables");
      read_warm_route(arr[i], fmt::format("[[runtime.warm_cd_routes]] entry {}", i), rc);
    }
  }
  read_flag(t, "fast_boot", rc.fast_boot);
  read_flag(t, "openbios", rc.openbios);
  read_flag(t, "bios_hle", rc.bios_hle);
  read_flag(t, "bios_hle_keep_intro", rc.bios_hle_keep_intro);
  read_flag(t, "hide_hidden_mod_features", rc.hide_hidden_mod_features);
  read_flag(t, "hle_scheduler", rc.hle_scheduler);
  read_flag(t, "overlay_cache", rc.overlay_cache);
  read_flag(t, "overlay_capture_history", rc.overlay_capture_history);
  // The field is written before it is checked. That does no harm, because a failed check throws
  // and the record never reaches the caller.
  if (read_string(t, "overlay_capture_persist_dir", rc.overlay_capture_persist_dir)) {
    check_project_relative(rc.overlay_capture_persist_dir, "runtime.overlay_capture_persist_dir");
  }
  // The has_ flag is what separates an explicit false from a missing key, since the field is 0 in
  // both cases.
  if (read_flag(t, "turbo_loads", rc.turbo_loads)) rc.has_turbo_loads = 1;
  if (read_flag(t, "offer_turbo_loads", rc.offer_turbo_loads)) rc.has_offer_turbo_loads = 1;
  read_flag(t, "turbo_audio_sink", rc.turbo_audio_sink);
  read_flag(t, "idle_skip", rc.idle_skip);
  if (read_string(t, "overlay_autocompile_cmd", rc.overlay_autocompile_cmd)) {
    // The command decides the switch: a non-empty one turns it on, an empty one turns it off. The
    // pair below follows the same rule.
    rc.overlay_autocompile = rc.overlay_autocompile_cmd.empty() ? 0 : 1;
  }
  if (read_string(t, "overlay_autocompile_cmd_tcc", rc.overlay_autocompile_cmd_tcc)) {
    rc.overlay_autocompile_tcc = rc.overlay_autocompile_cmd_tcc.empty() ? 0 : 1;
  }
  read_string(t, "overlay_backend", rc.overlay_backend);
  if (const toml::value* floor = toml_find_opt(t, "overlay_region_floor")) read_region_floor(*floor, rc);
  if (toml_has(t, "overlay_native_block")) {
    rc.overlay_native_block = toml_read_hex_list(t, "overlay_native_block", "runtime.overlay_native_block");
  }
}

void read_lumetto_timing(const toml::value& t, RuntimeConfig& rc) {
  // The table's presence alone sets this, even when it holds no keys.
  rc.has_lumetto_timing = 1;
  if (read_string(t, "mode", rc.lumetto_timing_mode)) rc.lumetto_timing_mode = ascii_lower(rc.lumetto_timing_mode);
  // Each key is paired with a pointer to its field in rc, so both share one range check and one
  // message.
  const std::pair<const char*, int32_t*> extras[] = {{"extra_early", &rc.extra_early},
                                                      {"extra_late", &rc.extra_late}};
  for (const auto& [key, field] : extras) {
    if (!toml_has(t, key)) continue;
    const int64_t v = get_int(t, key);
    if (!in_unsigned_range(v, 0, 60)) config_fail("[lumetto_timing] {} out of range (0..60): {}", key, v);
    *field = static_cast<int32_t>(v);
  }
}

// An exact text among `names` gives its index; -1 otherwise.
template <size_t N>
int32_t index_of(const std::string& text, const char* const (&names)[N]) {
  // Exact and case-sensitive, with the length taken from the array's type.
  for (size_t i = 0; i < N; ++i) {
    if (text == names[i]) return static_cast<int32_t>(i);
  }
  return -1;
}

// A string key mapped through an exact name table; the message's "{}" is the text.
template <size_t N>
void read_named(const toml::value& t, const char* key, const char* const (&names)[N], const char* message,
                int32_t& field) {
  std::string text;
  if (!read_string(t, key, text)) return;
  const int32_t i = index_of(text, names);
  if (i < 0) config_fail("{}", fmt::format(fmt::runtime(message), text));
  // The stored number is the name's position in its table, so the order of each table is part of
  // the setting's meaning. For the renderer, "software" is 0, "opengl" 1 and "vulkan" 2, which
  // makes the record's default of 1 "opengl".
  field = i;
}

void read_video(const toml::value& t, RuntimeConfig& rc) {
  read_bounded(t, "supersampling", 1, 32, "[video] supersampling out of range (1..32): {}", rc.supersampling);
  read_bounded(t, "depth24_trailing_margin", 0, 64, "[video] depth24_trailing_margin out of range (0..64): {}",
               rc.depth24_trailing_margin);
  // Takes either an integer line count or text. The integer 1080 and the text "1080" give the same
  // result, but the native and display settings are reachable only by name, as 1 and -1 fail the
  // integer range.
  if (const toml::value* ir = toml_find_opt(t, "internal_resolution")) {
    int32_t value = 0;
    bool ok = false;
    if (ir->is_integer()) {
      // The range is tested on the 64-bit value, before the narrowing below. 4294968376 would
      // narrow to 1080, but ok is already false by then.
      ok = ir->as_integer() >= kIrLinesMin && ir->as_integer() <= kIrLinesMax;
      value = static_cast<int32_t>(ir->as_integer());
    } else if (ir->is_string()) {
      ok = psx_ir_parse(ir->as_string().str.c_str(), &value) != 0;
    }
    // A value that is neither an integer nor a string, such as a boolean, leaves ok false and ends
    // here as well.
    if (!ok) {
      config_fail(
          "[video] internal_resolution must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of "
          "lines");
    }
    rc.internal_resolution = value;
  }
  read_bounded(t, "resolution_reference_lines", 120, 1024,
               "[video] resolution_reference_lines out of range (120..1024): {}", rc.resolution_reference_lines);
  // The record's default of 0 lies outside the accepted range, so 0 always means that no width was
  // given.
  read_bounded(t, "window_width", 640, 7680, "[video] window_width out of range (640..7680): {}", rc.window_width);
  read_flag(t, "antialiasing", rc.antialiasing);
  static constexpr const char* kFilters[] = {"nearest", "bilinear"};
  read_named(t, "texture_filtering", kFilters, "[video] texture_filtering must be \"nearest\" or \"bilinear\": {}",
             rc.texture_filtering);
  std::string fmv;
  // The parser runs only when the key is present, and it writes straight into rc, so bad text
  // leaves the default in the field before the throw.
  if (read_string(t, "fmv_filter", fmv) && !video_fmv_filter_parse(fmv, &rc.fmv_filter)) {
    config_fail("[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}", fmv);
  }
  static constexpr const char* kRenderers[] = {"software", "opengl", "vulkan"};
  read_named(t, "renderer", kRenderers, "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}",
             rc.renderer);
  read_flag(t, "offer_vulkan", rc.offer_vulkan);
  read_flag(t, "geometry_correction", rc.geometry_correction);
  read_flag(t, "perspective_texturing", rc.perspective_texturing);
  read_flag(t, "pgxp_cpu_mode", rc.pgxp_cpu_mode);
  if (toml_has(t, "pgxp_tolerance")) rc.pgxp_tolerance = toml::find<double>(t, "pgxp_tolerance");
  read_flag(t, "pgxp_position_fallback", rc.pgxp_position_fallback);
  read_flag(t, "pgxp_preserve_projection", rc.pgxp_preserve_projection);
  read_flag(t, "pgxp_mod_only", rc.pgxp_mod_only);
  static constexpr const char* kCrt[] = {"raw", "crt", "composite", "trinitron"};
  read_named(t, "crt_filter", kCrt, "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}",
             rc.crt_filter);
  read_flag(t, "scanlines", rc.scanlines);
  if (toml_has(t, "scanline_strength")) {
    const double s = toml::find<double>(t, "scanline_strength");
    // Out-of-range strengths are pulled to the nearest end instead of failing: 1.7 becomes 1.0 and
    // -0.2 becomes 0.0.
    rc.scanline_strength = s < 0.0 ? 0.0 : (s > 1.0 ? 1.0 : s);
  }
  read_flag(t, "auto_skip_fmv", rc.auto_skip_fmv);
  read_flag(t, "offer_skip_fmv", rc.offer_skip_fmv);
  if (toml_has(t, "fmv_skip_total_table"))
    rc.fmv_skip_total_table = static_cast<uint32_t>(get_int(t, "fmv_skip_total_table"));
  if (toml_has(t, "fmv_skip_movie_id")) rc.fmv_skip_movie_id = static_cast<uint32_t>(get_int(t, "fmv_skip_movie_id"));
  if (toml_has(t, "fmv_skip_end_total")) {
    rc.fmv_skip_end_total = static_cast<uint32_t>(get_int(t, "fmv_skip_end_total"));
    rc.has_fmv_skip_end_total = 1;
  }
  read_flag(t, "fmv_skip_no_xa", rc.fmv_skip_no_xa);
  if (toml_has(t, "fmv_skip_no_xa_hold")) {
    const uint32_t hold = static_cast<uint32_t>(get_int(t, "fmv_skip_no_xa_hold"));
    if (hold < 4 || hold > 3600) config_fail("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
    rc.fmv_skip_no_xa_hold = static_cast<int32_t>(hold);
  }
  read_flag(t, "low_latency_input", rc.low_latency_input);
  read_flag(t, "texture_window_batching", rc.texture_window_batching);
  std::string vsync;
  if (read_string(t, "vsync", vsync)) {
    // On and off have two spellings each, matched exactly, so "On" is refused.
    if (vsync == "on" || vsync == "vsync") {
      rc.vsync = 1;
    } else if (vsync == "off" || vsync == "immediate") {
      rc.vsync = 0;
    } else if (vsync == "adaptive") {
      rc.vsync = -1;
    } else {
      config_fail("[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\": {}", vsync);
    }
  }
  read_flag(t, "frame_interpolation", rc.frame_interpolation);
  if (toml_has(t, "frame_interpolation_fps")) {
    const int32_t fps = static_cast<int32_t>(get_int(t, "frame_interpolation_fps"));
    // 0 is let through as a setting of its own; otherwise 60 is refused and 90 is the lowest rate
    // accepted.
    if (fps != 0 && fps < 90) config_fail("[video] frame_interpolation_fps must be 0 (display) or >= 90");
    rc.frame_interpolation_fps = fps;
  }
  read_flag(t, "offer_frame_interpolation", rc.offer_frame_interpolation);
  std::string aspect;
  // Width and height are written together or not at all, so the default 4:3 never mixes with half
  // of a new ratio.
  if (read_string(t, "aspect_ratio", aspect) && !parse_aspect_ratio(aspect, &rc.aspect_ratio_w, &rc.aspect_ratio_h)) {
    config_fail(
        "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): "
        "{}",
        aspect);
  }
}

void read_audio(const toml::value& t, RuntimeConfig& rc) {
  read_bounded(t, "buffer_ms", 30, 500, "[audio] buffer_ms out of range (30..500): {}", rc.buffer_ms);
  read_flag(t, "spu_hq", rc.spu_hq);
}

// Several keys write the same two modes, and the last one read wins: first the boolean keys, then
// the named ones, with the default before the single ports in each group. With default_analog true
// and p2_analog false, port 1 ends analog and port 2 digital. A default_mode after that replaces
// both, p2_analog included. Moving these blocks changes which key wins.
void read_controller(const toml::value& t, RuntimeConfig& rc) {
  uint8_t flag = 0;
  if (read_flag(t, "default_analog", flag)) {
    rc.p1_mode = rc.p2_mode = flag ? kPadModeAnalog : kPadModeDigital;
    rc.has_controller_settings = 1;
  }
  if (read_flag(t, "p1_analog", flag)) {
    rc.p1_mode = flag ? kPadModeAnalog : kPadModeDigital;
    rc.has_controller_settings = 1;
  }
  if (read_flag(t, "p2_analog", flag)) {
    rc.p2_mode = flag ? kPadModeAnalog : kPadModeDigital;
    rc.has_controller_settings = 1;
  }
  std::string mode;
  if (read_string(t, "default_mode", mode)) {
    rc.p1_mode = rc.p2_mode = pad_mode_from_string(mode, kPadModeAnalog);
    rc.has_controller_settings = 1;
  }
  if (read_string(t, "p1_mode", mode)) {
    rc.p1_mode = pad_mode_from_string(mode, kPadModeAnalog);
    rc.has_controller_settings = 1;
  }
  if (read_string(t, "p2_mode", mode)) {
    rc.p2_mode = pad_mode_from_string(mode, kPadModeAnalog);
    rc.has_controller_settings = 1;
  }
  // An empty device text counts as not given, unlike the other has_ flags here, which follow the
  // key's presence alone.
  if (read_string(t, "p1_device", rc.p1_device)) rc.has_p1_device = rc.p1_device.empty() ? 0 : 1;
  if (read_string(t, "p2_device", rc.p2_device)) rc.has_p2_device = rc.p2_device.empty() ? 0 : 1;
  read_flag(t, "lock_mode", rc.lock_mode);
  read_flag(t, "lock_device", rc.lock_device);
  // 0 is both the default and an accepted deadzone, so the flag is needed to tell them apart.
  if (read_bounded(t, "deadzone", 0, 32767, "[controller] deadzone out of range (0..32767): {}", rc.deadzone)) {
    rc.has_deadzone = 1;
  }
  if (read_bounded(t, "multitap_port", 1, 2, "[controller] multitap_port must be 1 or 2, got {}", rc.multitap_port)) {
    rc.has_multitap_port = 1;
  }
  if (read_flag(t, "multitap_analog", rc.multitap_analog)) rc.has_multitap_analog = 1;
  read_flag(t, "legacy_pad_config", rc.legacy_pad_config);
  if (read_bounded(t, "anti_deadzone", 0, 32767, "[controller] anti_deadzone out of range (0..32767): {}",
                   rc.anti_deadzone)) {
    rc.has_anti_deadzone = 1;
  }
}

}  // namespace

RuntimeConfig parse_runtime_block(const toml::value& root, const std::filesystem::path& project_root) {
  RuntimeConfig rc;
  (void)root.as_table();
  // [localization] has to come before [runtime], because both may set the language and the latter
  // is meant to override it. An absent table skips its reader.
  if (const toml::value* t = toml_opt_table(root, "localization")) read_localization(*t, rc);
  if (const toml::value* t = toml_opt_table(root, "runtime")) read_runtime(*t, project_root, rc);
  if (const toml::value* t = toml_opt_table(root, "lumetto_timing")) read_lumetto_timing(*t, rc);
  if (const toml::value* t = toml_opt_table(root, "video")) read_video(*t, rc);
  if (const toml::value* t = toml_opt_table(root, "audio")) read_audio(*t, rc);
  if (const toml::value* t = toml_opt_table(root, "controller")) read_controller(*t, rc);
  return rc;
}

}  // namespace TrelvanV4
