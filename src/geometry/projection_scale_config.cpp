// game.toml's field-of-view scale (see projection_scale_config.h).
#include "geometry/projection_scale_config.h"

#include "config/toml_file.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

// Reads one optional number from a TOML tree and range-checks it. Both entry points hand a reader
// to one wrapper, so a failed parse and a bad value end alike: a message on standard error and
// 1.0.
constexpr double kFovScaleMax = 8.0;

double read_fov_scale(const toml::value& root) {
  if (!root.is_table() || !root.contains("video")) return 1.0;
  const toml::value& video = root.at("video");
  if (!video.is_table()) throw std::runtime_error("[video] is not a table");
  if (!video.contains("fov_scale")) return 1.0;
  const toml::value& v = video.at("fov_scale");
  double scale = 0.0;
  if (v.is_integer()) scale = static_cast<double>(v.as_integer());
  else if (v.is_floating()) scale = v.as_floating();
  else throw std::runtime_error("must be a number");
  // TOML floats can be inf or nan, and a NaN would slip past both comparisons, so finiteness is
  // tested first. An integer 8 becomes 8.0 and is accepted.
  if (!std::isfinite(scale) || scale <= 0.0 || scale > kFovScaleMax)
    throw std::runtime_error("must be > 0 and <= 8");
  return scale;
}

template <typename Read>
double scale_or_faithful(const Read& read) {
  try {
    return read();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "trelvan: [video] fov_scale ignored (%s); using 1.0 (faithful)\n",
                 TrelvanV4::toml_short_message(e.what()).c_str());
    return 1.0;
  }
}

}  // namespace

double projection_scale_from_game_toml(const toml::value& root) {
  return scale_or_faithful([&] { return read_fov_scale(root); });
}

double psx_projection_scale_load_config(const char* path) {
  // Parsing happens inside the lambda, so what it throws reaches the wrapper's handler too.
  return scale_or_faithful([&] { return read_fov_scale(TrelvanV4::toml_file_parse(path ? path : "")); });
}
