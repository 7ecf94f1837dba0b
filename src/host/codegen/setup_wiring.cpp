// Wiring the launcher's setup wizard to the codegen host: which actions it
// offers, their texts and callbacks, a multi-disc game's disc list and whether
// setup is required before the game can run.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/toml_file.h"
#include "core/player_file.h"
#include "host/codegen/codegen_setup.h"
#include "host/codegen/toolchain_pack.h"
#include "host/host_env_overlay.h"

namespace {

// Configuration lines are read up to this many characters; the rest of a
// longer line is skipped.
constexpr size_t kConfigLineMax = 1599;
// One byte of each disc slot is kept for the closing NUL, so a path may fill the rest.
constexpr size_t kDiscPathMax = kCodegenDiscPathBytes - 1;

constexpr const char* kGenerateTitle = "Generate BIOS + game C & rebuild";
constexpr const char* kGenerateProgress = "Generating BIOS + game sources\xE2\x80\xA6";
constexpr const char* kGenerateDone = "Sources ready \xE2\x80\x94 building\xE2\x80\xA6";
constexpr const char* kGenerateOnlyDone = "Sources generated. Build the game yourself, then start it.";
constexpr const char* kRebuildTitle = "Generate & rebuild\xE2\x80\xA6";
constexpr const char* kGenerateOnlyTitle = "Generate sources\xE2\x80\xA6";
constexpr const char* kRebuildProgress = "Building\xE2\x80\xA6";
constexpr const char* kRebuildDone = "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6";
constexpr const char* kPgoProgress = "Optimizing FMV (instrument \xE2\x86\x92 train \xE2\x86\x92 rebuild)\xE2\x80\xA6";
// Shown when a job did not finish and no usable game is left; generate_required then stays set.
constexpr const char* kUnfinishedNote =
    "The last Generate & rebuild did not finish (it failed, or the window was closed during it), so nothing it made "
    "is used. Run it again.";
constexpr const char* kLastGoodBuildNote =
    "The last Generate & rebuild did not finish (it failed, or the window was closed during it), so nothing it made "
    "is used. The game built before it is unchanged: continue with that last good build, or run Generate & rebuild "
    "again.";
constexpr const char* kPgoDone = "FMV optimize complete \xE2\x80\x94 restarting\xE2\x80\xA6";

// A switch is on when set, non-empty and not starting with '0'.
bool env_switch_on(const char* name) {
    // Unset, empty, "0" and "0x1" read as off; "1", "yes" and even "no" read as on, since the
    // first character alone decides.
    std::string value;
    return host_env_get(name, &value) && !value.empty() && value[0] != '0';
}

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

void store_disc(const std::string& text) {
    // A path that is too long, or one past the last slot, is dropped without an error. The count
    // moves on only after the text fits, so a slot whose copy failed is used again by the next
    // path.
    if (g_disc_count >= kCodegenDiscsMax || text.size() > kDiscPathMax) return;
    char* slot = g_disc_paths[g_disc_count];
    const bool fits = codegen_path_is_absolute(text.c_str())
                          ? codegen_copy_text(slot, kCodegenDiscPathBytes, text.c_str())
                          : join_path(slot, kCodegenDiscPathBytes, g_project_root, text.c_str());
    if (fits) ++g_disc_count;
}

// Reads the array's strings from p; true when "]" ended it.
bool scan_array(const char* p) {
    // Called once for each line of the array. For discs = ["a.cue", "b.cue"] p starts after the
    // "=", steps over the blank and the "[", stores a.cue, steps over the comma, stores b.cue and
    // returns true at the "]". A "#" or "]" between quotes belongs to the path, because the quoted
    // text is taken whole.
    while (*p) {
        if (*p == '#') return false;
        if (*p == ']') return true;
        if (*p == '"') {
            const char* close = std::strchr(p + 1, '"');
            if (!close) return false;  // not closed on its line: dropped
            store_disc(std::string(p + 1, close));
            p = close + 1;
            continue;
        }
        ++p;
    }
    return false;
}

const char* build_dir_name_or(const CodegenConfig* config, const char* fallback) {
    return config && config->build_dir_name && config->build_dir_name[0] ? config->build_dir_name : fallback;
}

// The built executable's name: the build folder's name file for the CMake
// target when it names one inside the build folder, else exe_basename.
void built_exe_name(char out[kCodegenNameBytes]) {
    // The default goes in first, so each early return below leaves exe_basename as the answer.
    codegen_copy_text(out, kCodegenNameBytes, g_exe_basename);
    // The fixed text around the target takes 21 characters, so 32 extra bytes hold it and the NUL
    // beside a target name shorter than kCodegenNameBytes.
    char file[kCodegenNameBytes + 32];
    std::snprintf(file, sizeof file, "trelvan_exe_name-%s.txt", g_cmake_target);
    char line[kCodegenPathBytes];
    if (!codegen_read_sidecar_line(g_build_dir, file, line)) return;
    // Cut to the size of out before the checks, so the text that is checked is the text that is
    // copied.
    line[kCodegenNameBytes - 1] = '\0';
    // The name is relative to the build folder: one that leaves it is ignored.
    if (codegen_path_is_absolute(line)) return;
    const std::string name = line;
    // Walks the name component by component, split at either slash. "bin/game" passes; "../game"
    // and "bin/../../game" stop at their first ".."; "a..b" passes, since a whole component must
    // equal "..".
    size_t start = 0;
    while (start <= name.size()) {
        const size_t sep = name.find_first_of("/\\", start);
        if (name.compare(start, sep == std::string::npos ? std::string::npos : sep - start, "..") == 0) return;
        if (sep == std::string::npos) break;
        start = sep + 1;
    }
    codegen_copy_text(out, kCodegenNameBytes, line);
}

}  // namespace

int codegen_read_disc_list(const char* config_path) {
    // The entries of g_launcher_discs point into g_disc_paths, so both are cleared together and a
    // new read changes what an earlier caller was handed.
    std::memset(g_disc_paths, 0, sizeof g_disc_paths);
    std::memset(g_launcher_discs, 0, sizeof g_launcher_discs);
    g_disc_count = 0;
    if (!config_path) return 0;
    bool in_game = false;
    bool in_array = false;
    bool done = false;
    // Within game.toml's own size cap, checked before a byte is read; a pipe
    // at the path is refused without waiting for a writer.
    TrelvanV4::player_file_each_line(
        config_path, TrelvanV4::kTomlFileMaxBytes, kConfigLineMax,
        [&](char* line) {
            const size_t n = std::strlen(line);
            if (n > 0 && line[n - 1] == '\r') line[n - 1] = '\0';
            const char* p = line;
            // Lines after the closing "]" still arrive here and are ignored, so a second discs
            // array adds nothing.
            if (done) return;
            if (!in_array) {
                p = codegen_skip_blanks(p);
                if (!*p || *p == '#') return;
                if (*p == '[') {
                    // Each table header sets this again: "[game]" turns it on and a later
                    // "[video]" turns it off, so a discs key in another table is not taken.
                    in_game = starts_with(p, "[game]");
                    return;
                }
                if (!in_game || !starts_with(p, "discs")) return;
                // Skips the five letters of "discs". A longer key such as discs_old fails the test
                // below, because "_" and not "=" follows.
                p = codegen_skip_blanks(p + 5);
                if (*p != '=') return;
                in_array = true;
                ++p;
            }
            // False means the line ended inside the array: in_array stays set and the next line
            // goes straight to the scan, without the key and comment tests above.
            done = scan_array(p);
        },
        nullptr);
    // A list of one is no multi-disc game: the stored path is wiped and the caller keeps its
    // single-disc setup.
    if (g_disc_count < 2) {
        std::memset(g_disc_paths, 0, sizeof g_disc_paths);
        g_disc_count = 0;
        return 0;
    }
    // Discs are numbered from 1 in the order they were stored.
    for (int i = 0; i < g_disc_count; ++i) g_launcher_discs[i] = {i + 1, nullptr, g_disc_paths[i]};
    return g_disc_count;
}

// Needs g_project_root, g_cmake_target and g_exe_basename set beforehand. It returns 0 with
// g_build_dir empty when either path cannot be formed, which callers take as "no rebuild can be
// offered".
int codegen_resolve_build_dir() {
    g_build_dir[0] = '\0';
    g_built_exe[0] = '\0';
    std::string named;
    // A folder named by the environment is used as given: it is not joined to the project root and
    // need not exist yet.
    if (host_env_get(codegen_build_dir_env(g_codegen_config), &named) && !named.empty()) {
        codegen_copy_text(g_build_dir, sizeof g_build_dir, named.c_str());
    } else {
        char candidate[kCodegenPathBytes];
        // The first folder that exists wins. With no configured name and both build and
        // build-release present, build is taken, because the fallback puts it in front.
        for (const char* name : {build_dir_name_or(g_codegen_config, "build"), "build-release", "build", "build-ci"}) {
            if (join_path(candidate, sizeof candidate, g_project_root, name) &&
                codegen_exists_as_directory(candidate)) {
                codegen_copy_text(g_build_dir, sizeof g_build_dir, candidate);
                break;
            }
        }
        // No candidate exists yet, so this settles the name of a folder still to be made. The
        // fallback here is build-release, not the build tried first above.
        if (!g_build_dir[0]) {
            join_path(g_build_dir, sizeof g_build_dir, g_project_root,
                      build_dir_name_or(g_codegen_config, "build-release"));
        }
    }
    if (!g_build_dir[0]) return 0;
    // Has to follow the choice of g_build_dir, since the name file is read from that folder.
    char name[kCodegenNameBytes];
    built_exe_name(name);
    if (!join_path(g_built_exe, sizeof g_built_exe, g_build_dir, name)) {
        g_build_dir[0] = '\0';
        return 0;
    }
    return 1;
}

bool codegen_built_game_missing() {
    // Without a resolved build folder there is nothing to miss, so the answer is false and
    // trelvan_codegen_host_apply does not demand a build it cannot offer.
    if (!g_build_dir[0] || !g_built_exe[0]) return false;
    // A build that cannot start is none: the relaunch, and the player, would
    // only be refused by it.
    if (!codegen_exists_as_file(g_built_exe) || access(g_built_exe, X_OK) != 0) return true;
    // An executable written after the mark of an unfinished rebuild counts as missing, while one
    // older than the mark still counts as the built game.
    return codegen_written_since_marked(kCodegenRebuildUnfinished, g_built_exe);
}

int codegen_locate_built_game(const CodegenConfig* descriptor) {
    if (!codegen_config_valid(descriptor)) return 0;
    g_codegen_config = descriptor;
    if (!g_project_root[0] && !discover_project_root()) return 0;
    // An empty g_built_exe means the build paths are not resolved yet. The two names are copied
    // first because codegen_resolve_build_dir reads them.
    if (!g_built_exe[0]) {
        codegen_copy_text(g_cmake_target, sizeof g_cmake_target, descriptor->cmake_target);
        codegen_copy_text(g_exe_basename, sizeof g_exe_basename, descriptor->exe_basename);
        if (!codegen_resolve_build_dir()) return 0;
    }
    return codegen_built_game_missing() ? 0 : 1;
}

int trelvan_codegen_host_apply(RiravuLauncherCConfig* config, const CodegenConfig* descriptor) {
    if (!config || !codegen_config_valid(descriptor)) return 0;
    g_codegen_config = descriptor;
    g_tools_available = false;
    // Everything an earlier call found is emptied first, so an early return below cannot leave
    // paths of another project in use.
    for (char* text : {g_project_root, g_cli_path, g_config_path, g_build_dir, g_built_exe}) text[0] = '\0';
    for (char* text : {g_python_cmd, g_cmake_path}) text[0] = '\0';
    codegen_set_toolchain_bin(CodegenToolchainBin::kActive, nullptr);
    codegen_set_toolchain_bin(CodegenToolchainBin::kPinned, nullptr);
    g_disc_count = 0;
    codegen_copy_text(g_cmake_target, sizeof g_cmake_target, descriptor->cmake_target);
    codegen_copy_text(g_exe_basename, sizeof g_exe_basename, descriptor->exe_basename);

    const bool forced = env_switch_on(codegen_force_setup_env(descriptor));
    config->codegen_host = 1;
    // Sets both flags; the last-good-build case near the end takes generate_required back.
    const auto require_setup = [config] {
        config->setup_required = 1;
        config->generate_required = 1;
    };
    if (!discover_project_root()) {
        if (forced) require_setup();
        return 0;
    }
    if (!resolve_cli_path(g_project_root, g_cli_path)) {
        if (forced || trelvan_codegen_host_sources_missing(descriptor)) require_setup();
        return 0;
    }
    // g_config_path is emptied again when the file is absent, so a path left in it named an
    // existing file.
    if (!join_path(g_config_path, sizeof g_config_path, g_project_root, codegen_config_file(descriptor)) ||
        !codegen_exists_as_file(g_config_path)) {
        g_config_path[0] = '\0';
        return 0;
    }

    g_tools_available = true;
    activate_toolchain_path();
    find_python();
    config->persist_setup = host_persist_setup;
    config->persist_user = nullptr;

    if (codegen_read_disc_list(g_config_path) >= 2) {
        config->discs = g_launcher_discs;
        config->disc_count = g_disc_count;
        config->persist_discs = host_persist_setup_discs;
    }

    config->generate = host_prepare_generate;
    config->offer_generate = 1;
    // The wizard has just verified the disc: generate works on that one.
    config->generate_uses_media = 1;
    config->generate_title = kGenerateTitle;
    config->generate_progress = kGenerateProgress;
    config->generate_done = kGenerateDone;

    // With a build folder the full set of rebuild, toolchain and optimize callbacks is offered.
    // Without one the wizard only generates, and generate_done is replaced because no build
    // follows.
    if (codegen_resolve_build_dir()) {
        config->action_title = kRebuildTitle;
        config->action_note = codegen_rebuild_help(descriptor);
        config->rebuild = host_rebuild_game;
        config->offer_rebuild = 1;
        config->rebuild_relaunches = 1;
        config->rebuild_progress = kRebuildProgress;
        config->rebuild_done = kRebuildDone;
        config->offer_toolchain = 1;
        config->toolchain_ready = host_toolchain_is_ready;
        config->ensure_toolchain = host_ensure_toolchain_with_progress;
        config->toolchain_update_available = host_toolchain_update_available;
        config->toolchain_repair_note = host_toolchain_repair_note;
        config->pgo_optimize = host_pgo_optimize;
        config->pgo_progress = kPgoProgress;
        config->pgo_done = kPgoDone;
    } else {
        config->action_title = kGenerateOnlyTitle;
        config->action_note = codegen_generate_only_help(descriptor);
        config->generate_done = kGenerateOnlyDone;
    }

    const bool sources_missing = trelvan_codegen_host_sources_missing(descriptor) != 0;
    if (!sources_missing && !forced) host_clear_generate_stamp();
    const bool built = !codegen_built_game_missing();
    const bool unfinished = codegen_marked_unfinished(kCodegenGenerateUnfinished) ||
                            codegen_marked_unfinished(kCodegenRebuildUnfinished);
    // Generated sources alone are no game: while the build is missing (or
    // did not finish) the wizard is the only place that offers it.
    if (!sources_missing && built && !unfinished && !forced) return 1;
    require_setup();
    // A forced setup keeps the ordinary action note: nothing needs to have gone wrong for it.
    if (forced) return 1;
    if (unfinished && built) {
        // The job that did not finish left the game built before it alone:
        // the wizard says so and lets the player go on with it.
        config->generate_required = 0;
        config->action_note = kLastGoodBuildNote;
    } else if (unfinished) {
        config->action_note = kUnfinishedNote;
    } else if (const char* note = host_loop_breaker_note()) {
        config->action_note = note;
    }
    return 1;
}
