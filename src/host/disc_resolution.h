// From the disc image a player chose to the file the drive mounts, the check
// that it is a readable disc of the expected game (refusing only an image that
// cannot be opened, warning about the rest), and the remembered BIOS and disc
// choices in one-line files beside the executable.
#pragma once
#include "devices/disc_path.h"
#include <filesystem>
#include <string>
#include <vector>

// The executable's folder joined with a remembered-path file name.
std::filesystem::path sidecar_cfg_path(const char* argv0, const std::string& name);
// The first line of that file ("bios.cfg", "disc.cfg"), made absolute
// against the executable's folder; empty when missing, unreadable, empty or
// longer than any path.
std::filesystem::path read_cached_path(const char* argv0, const std::string& name);
// The disc set disc.cfg remembers for a game of `slots` discs: one path a
// line, slot by slot, each made absolute against the executable's folder (an
// empty line, or one that names nothing, leaves its slot empty). Nothing when
// the file holds one line (the disc played, no set) or more lines than slots.
std::vector<std::filesystem::path> read_cached_disc_set(const char* argv0, size_t slots);
// Replaces the file with the path (relative when inside the executable's
// folder) and a line feed. The file is written under a temporary name and
// renamed, so a failed write leaves the old choice whole; failures are silent.
// A file that already holds that line is not written, and a path holding a
// line break is refused (errno kSaveRefusedLineBreak): it would read back cut.
// True when the file beside the executable now holds the path; false leaves
// errno saying why.
[[nodiscard]] bool write_cached_path(const char* argv0, const std::string& name, const std::filesystem::path& path);
// The same for a disc set into disc.cfg: one path a line, slot by slot.
[[nodiscard]] bool write_cached_disc_set(const char* argv0, const std::vector<std::filesystem::path>& set);
// A stored disc path resolved against `base`, then mapped to the file to
// mount; empty for an empty stored path.
std::filesystem::path resolve_persisted_disc_path(const std::filesystem::path& stored,
                                                  const std::filesystem::path& base);
// The same with the whole resolution, for start-up to hand on.
TrelvanV4::DiscPathResolution resolve_persisted_disc(const std::filesystem::path& stored,
                                                     const std::filesystem::path& base);
// The file to mount for a chosen disc: a track file is replaced by the cue
// sheet that lists it, an unusable cue by its data file.
std::filesystem::path normalize_disc_path_for_launch(const std::filesystem::path& path);
// The resolution of `path`, taken from `earlier` when that one resolved this
// very path to itself (a bare track file no usable sheet names): resolving it
// again would only search its folder's sheets again. Any other path is
// resolved (a cue sheet's resolution reads that one sheet).
TrelvanV4::DiscPathResolution resolve_disc_path_again(const std::filesystem::path& path,
                                                      const TrelvanV4::DiscPathResolution& earlier);
// The resolution a disc is checked by: the start's own `start` when `path` is
// the disc it resolved (the path chosen or the file it mounts), so the launcher
// does not search a track file's folder a second time; else `path` resolved
// anew (nothing is opened for a path that names no file).
TrelvanV4::DiscPathResolution resolve_disc_for_check(const std::string& path,
                                                     const TrelvanV4::DiscPathResolution& start);
// The 0-based position of the disc in the game's roster, or -1: where the
// game lists its discs' serials, the one whose serial `boot_serial` (the
// serial the disc boots, when read) names, whatever the file is called; else
// the entry that is this very file, else the first whose stem is the disc's
// (stems compared upper-cased).
int roster_index_for_disc(const std::vector<std::string>& roster, const std::filesystem::path& disc,
                          const std::string& boot_serial = {});

struct DiscImageCheck {
  bool opened = false;     // the image file could be opened
  bool iso9660 = false;    // an ISO 9660 file system was found
  bool serial_ok = false;  // nothing expected, or the expected serial was found
  std::string message;     // why something is wrong, else empty
};

// `resolved`: the path's resolution when the caller made it already (the
// search for a track file's sheet is made once per start), else null.
DiscImageCheck validate_disc_image(const std::string& path, const std::string& fallback_serial,
                                   const TrelvanV4::DiscPathResolution* resolved = nullptr);
// The title of the notice that says a disc image cannot be opened.
inline constexpr const char* kDiscNotFoundTitle = "Disc Image Not Found";
// What that notice says of `check` for `path`: why it cannot be opened and
// the path; "" when it opened.
std::string disc_not_found_text(const DiscImageCheck& check, const std::string& path);
// Refuses ("Disc Image Not Found") an image that cannot be opened; warns
// ("Disc Image Warning") about one without a file system or the expected
// serial and lets it run.
bool validate_disc_for_launch(const std::string& path, const std::string& fallback_serial,
                              const TrelvanV4::DiscPathResolution* resolved = nullptr);
// "(USA)", "(Europe)", "(Japan)" or "" from the serial's prefix.
std::string region_label_from_serial(const std::string& serial);
