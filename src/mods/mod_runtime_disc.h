// The stock and derived disc images a commit deals with: fingerprints of disc
// images, the file that holds a stock disc's first track, the check that the
// stock bytes an overlay replaces are the ones its package was made for, and
// derived images built by the outside xdelta3 decoder into the mods cache.
#pragma once
#include "devices/disc_path.h"
#include <cstdint>
#include <filesystem>
#include <string>

#include "mods/mod_resolution.h"

namespace TrelvanV4 {

// Bytes read and hashed at a time from a plain image file.
inline constexpr size_t kModDiscHashBlockBytes = size_t(1) << 20;

// SHA-256 text of a disc image: every raw sector of a CHD, else the bytes of
// the file holding the data track (the data FILE of a cue sheet). An empty
// path gives an empty hash. `out` is cleared first. `resolved`: the path's
// resolution when start-up made it already (not made again), else null.
bool sha256_file(const std::filesystem::path& path, std::string& out, std::string* error,
                 const DiscPathResolution* resolved = nullptr);

// The file a stock disc's raw first track lies in: a cue sheet's first FILE
// (relative to the sheet), any other path as it is. Empty, with `error` set,
// when a cue sheet cannot be read or names no file.
std::filesystem::path raw_image_path(const std::filesystem::path& disc_path, std::string* error);

// True when the stock bytes `overlay` replaces hash to its expected SHA-256.
bool mod_check_stock_overlay(const std::filesystem::path& disc_path, const ModResolution::Overlay& overlay,
                             std::string* error);

// A regular file of exactly the derived disc's declared size.
bool valid_cached_disc(const std::filesystem::path& path, const ModResolution::DerivedDisc& disc);

// Runs the decoder as a child: decoder -f -n -d -s source patch output. The
// child may write no file past `output_limit` bytes, reads nothing from
// standard input and inherits no other descriptor. Relative paths are made
// absolute first. False with "cannot start trusted xdelta3 decoder" or
// "trusted xdelta3 decoder failed".
[[nodiscard]] bool run_xdelta_decode(const std::filesystem::path& decoder, const std::filesystem::path& source,
                       const std::filesystem::path& patch, const std::filesystem::path& output,
                       uint64_t output_limit, std::string* error);

// The plan's first derived disc, found in the cache under mods root/"cache" or
// built there, as `output`. `disc_path` is the stock disc.
[[nodiscard]] bool mod_prepare_derived_disc(const std::filesystem::path& mods_root, const std::filesystem::path& disc_path,
                              const ModResolution& plan, std::filesystem::path& output, std::string* error);

}  // namespace TrelvanV4
