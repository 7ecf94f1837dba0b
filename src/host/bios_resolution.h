// From the BIOS path a player gave to the backend that runs it. Compiled BIOS
// code is only valid against the exact image it was compiled from, so a file
// is identified by its size and CRC-32, never by its name; names only help
// find a dump of the same model when the given file is missing. The launch
// check activates the matching backend, compiles one from a known retail
// image on first use, or refuses the image with an explanation.
#pragma once
#include <filesystem>
#include <string>

#include "core/bios_file.h"
#include "core/psx_types.h"

struct PsxBiosBackend;

namespace TrelvanV4 {

// The model a file name claims: the stem's part after its last "-",
// upper-cased (scph1001.bin and openbios-scph1001.rom: "SCPH1001").
std::string bios_model_token(const std::filesystem::path& path);
// A ".bin" or ".rom" file (any case) whose model token is `token` (non-empty).
bool bios_name_matches(const std::filesystem::path& path, const std::string& token);

}  // namespace TrelvanV4

// The folder the BIOS module toolchain lives in (the executable's folder),
// recorded by start-up before BIOS resolution; empty keeps the toolchain out.
void bios_set_toolchain_root(const std::string& root);
const std::string& bios_toolchain_root(void);
// No BIOS backend is linked or registered: this program is the first-run
// setup host, which cannot start a game.
bool bios_setup_host(void);
// The BIOS file name messages ask the player for: this build's pinned model
// followed by ".BIN"; "" when the build pins none (messages then say so).
const char* bios_expected_file_name(void);

// The file a player's BIOS argument (null or empty: none) names: the argument
// when it exists, else a same-model dump beside it, else searches beside and
// above the executable; the argument unchanged when nothing is found (later
// checks report it).
std::filesystem::path resolve_bios_path(const char* argument, const char* argv0);
// The first registered backend compiled from exactly this file's image, or
// null. The file's size and CRC-32 go to the outputs that are given (neither
// is touched when the file cannot be opened; the CRC only when every byte was
// read). The size is taken from the open file first: a file that is not 512
// KiB is not read at all, so any file size is safe.
const PsxBiosBackend* bios_backend_for_file(const std::filesystem::path& path, u32* crc, u64* size);
// The same for an image already read (null unless it was read whole).
const PsxBiosBackend* bios_backend_for_image(const TrelvanV4::BiosFile& file);
// The images this build accepts, as one line for messages.
std::string bios_accepted_images(void);
// Why the file at `path` is no BIOS image a start can take (a folder, a file
// missing, unreadable or holding no BIOS), "" when it may be one; *title is
// the notice's title. Nothing is said or activated.
std::string bios_launch_refusal(const std::filesystem::path& path, const char** title);
// The same, and past it an image this build cannot run nor compile a backend
// from ("BIOS Mismatch"): every refusal validate_bios_for_launch says before
// it activates or builds. Nothing is said, built or activated.
std::string bios_start_refusal(const std::filesystem::path& path, const char** title);
// Activates the backend for this file, compiling it from a known retail image
// first when needed (with a notice); reports a failed build or an image this
// build cannot run. True when the session may start with it.
bool validate_bios_for_launch(const std::filesystem::path& path);
