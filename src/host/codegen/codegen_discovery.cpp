// Finding the game's source project (the project root), deciding whether its
// generated sources are missing, and resolving files the player names.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "core/json_escape.h"
#include "core/player_file.h"
#include "host/codegen/codegen_host.h"
#include "host/codegen/codegen_setup.h"
#include "host/host_env_overlay.h"
#include "host/host_paths.h"

namespace {

// Directories the walk up tests: the start and its parents.
constexpr int kWalkUpDirs = 10;
// Levels the release-layout search climbs.
constexpr int kReleaseSearchLevels = 8;
// The BIOS backends the generator emits, '|'-separated.
constexpr const char* kBiosBackendNames = "OpenBIOS";
// bios_backends_missing skips a longer name before backend_present formats it into a fixed path
// buffer.
constexpr size_t kBiosNameMax = 511;
// Lines of a dispatch source are read in pieces of this size.
constexpr size_t kDispatchLineBytes = 4096;

// Sets the shared g_project_root that the later lookups join their paths to. Only a copy result of
// 1 counts as success.
bool store_root(const char* dir) { return codegen_copy_text(g_project_root, sizeof g_project_root, dir) == 1; }

// The last component, trailing separators ignored.
std::string base_name(const char* path) {
    // "/x/releases//" gives "releases". The loop stops at one character, so "/" stays whole there
    // and then yields an empty name.
    std::string p = path;
    while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
    const size_t slash = p.find_last_of("/\\");
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Looks beside the releases folder, not in it: "/x/releases" leads to "/x/src/current". The root
// is stored only after that folder has passed the project test.
bool try_release_candidate(const char* releases_dir) {
    char parent[kCodegenPathBytes];
    char candidate[kCodegenPathBytes];
    if (!codegen_path_parent(releases_dir, parent, sizeof parent)) return false;
    if (!join_path(candidate, sizeof candidate, parent, "src/current")) return false;
    return looks_like_project_root(candidate) && store_root(candidate);
}

// Stops reading at the first match. A file that cannot be opened counts as not holding the text.
bool file_has_line_containing(const char* path, const char* needle) {
    // A pipe at the path is refused without waiting for a writer.
    FILE* f = TrelvanV4::player_file_fopen(path, nullptr);
    if (!f) return false;
    char line[kDispatchLineBytes];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) found = std::strstr(line, needle) != nullptr;
    std::fclose(f);
    return found;
}

// A backend needs both of its sources: for "OpenBIOS" these are OpenBIOS_full.c and
// OpenBIOS_dispatch.c, the second naming OpenBIOS_psx_bios_backend.
bool backend_present(const char* dir, const std::string& name) {
    char file[kCodegenPathBytes];
    char full[kCodegenPathBytes];
    char dispatch[kCodegenPathBytes];
    std::snprintf(file, sizeof file, "%s_full.c", name.c_str());
    if (!join_path(full, sizeof full, dir, file) || !codegen_exists_as_file(full)) return false;
    std::snprintf(file, sizeof file, "%s_dispatch.c", name.c_str());
    if (!join_path(dispatch, sizeof dispatch, dir, file)) return false;
    // The dispatch file has to mention this symbol, so one that merely exists is not enough. A
    // missing file fails the same search, which is why it gets no existence test of its own.
    const std::string symbol = name + "_psx_bios_backend";
    return file_has_line_containing(dispatch, symbol.c_str());
}

}  // namespace

// Tries the descriptor's script first, then the default one, and writes the first that exists to
// out. When neither exists out is left alone and the result is 0.
int resolve_cli_path(const char* dir, char out[kCodegenPathBytes]) {
    if (!dir || !out) return 0;
    char candidate[kCodegenPathBytes];
    for (const char* script : {codegen_cli_script(g_codegen_config), kCodegenDefaultCliScript}) {
        if (join_path(candidate, sizeof candidate, dir, script) && codegen_exists_as_file(candidate)) {
            return codegen_copy_text(out, kCodegenPathBytes, candidate);
        }
    }
    return 0;
}

// Both the root marker and a generator script must be there. A folder with only game.toml is
// passed over and the search goes on above it.
int looks_like_project_root(const char* dir) {
    if (!dir || !dir[0]) return 0;
    char marker[kCodegenPathBytes];
    char cli[kCodegenPathBytes];
    if (!join_path(marker, sizeof marker, dir, codegen_root_marker(g_codegen_config))) return 0;
    return codegen_exists_as_file(marker) && resolve_cli_path(dir, cli) ? 1 : 0;
}

int walk_up_for_project_root(const char* start) {
    if (!start || !start[0]) return 0;
    char dir[kCodegenPathBytes];
    char parent[kCodegenPathBytes];
    if (!codegen_copy_text(dir, sizeof dir, start)) return 0;
    // The first pass tests the start itself, so ten passes reach at most its ninth parent.
    for (int i = 0; i < kWalkUpDirs; ++i) {
        // The nearest matching folder ends the walk, even when its path cannot be stored.
        if (looks_like_project_root(dir)) return store_root(dir) ? 1 : 0;
        // A folder that is its own parent is the top of the tree; without this test the remaining
        // passes would repeat it.
        if (!codegen_path_parent(dir, parent, sizeof parent) || std::strcmp(parent, dir) == 0) break;
        std::memcpy(dir, parent, sizeof dir);
    }
    return 0;
}

// Climbs from start to a folder named "releases" and tries the source tree beside it. From
// "/x/releases/v1/bin" the second pass has "/x/releases/v1" as dir, sees "releases" as its parent
// and tries "/x/src/current".
int try_halvic_src_current(const char* start) {
    if (!start || !start[0]) return 0;
    char dir[kCodegenPathBytes];
    char parent[kCodegenPathBytes];
    if (!codegen_copy_text(dir, sizeof dir, start)) return 0;
    for (int i = 0; i < kReleaseSearchLevels; ++i) {
        const bool have_parent = codegen_path_parent(dir, parent, sizeof parent) == 1;
        // Matters on the first pass, when start itself is the releases folder. On later passes dir
        // is the parent that the pass before has already tried.
        if (base_name(dir) == "releases" && try_release_candidate(dir)) return 1;
        if (have_parent && base_name(parent) == "releases" && try_release_candidate(parent)) return 1;
        if (!have_parent || std::strcmp(parent, dir) == 0) break;
        std::memcpy(dir, parent, sizeof dir);
    }
    return 0;
}

int resolve_host_exe_dir(char* out, size_t size) {
    if (!out || size == 0) return 0;
    // Emptied first, so a failure further down leaves an empty string and not old text.
    out[0] = '\0';
    std::string exe;
    std::string appimage;
    // Inside an AppImage the running executable lies in a temporary mount, while APPIMAGE names
    // the image file the player started. A value that names no existing file is ignored.
    if (host_env_get("APPIMAGE", &appimage) && codegen_exists_as_file(appimage.c_str())) {
        exe = appimage;
    } else if (!host_running_executable(&exe)) {
        return 0;
    }
    char parent[kCodegenPathBytes];
    if (!codegen_path_parent(exe.c_str(), parent, sizeof parent)) return 0;
    // The limit is the smaller of the caller's size and kCodegenRootBytes, so a larger buffer does
    // not admit a longer path.
    return codegen_copy_text(out, size < kCodegenRootBytes ? size : kCodegenRootBytes, parent);
}

// Relative values mean something only against the current folder, so this has to run before that
// folder changes. It reads the names from its argument and does not need g_codegen_config to be
// set.
void codegen_absolutize_path_variables(const CodegenConfig* config) {
    char here[kCodegenRootBytes];
    if (!getcwd(here, sizeof here)) return;
    for (const char* name : {codegen_project_root_env(config), codegen_build_dir_env(config)}) {
        std::string value;
        if (!host_env_get(name, &value) || value.empty() || codegen_path_is_absolute(value.c_str())) continue;
        // From "/work/a" the value "../b" becomes "/work/b". The normalising is done on the text
        // alone and does not follow symbolic links.
        const std::string absolute = (std::filesystem::path(here) / value).lexically_normal().string();
        // The process environment reaches the relaunched game; the overlay
        // (read first) the host and its children.
        setenv(name, absolute.c_str(), 1);
        host_env_set(name, absolute.c_str());
    }
}

// The order decides which project wins: the named folder, then the current folder, then the
// executable's. For the last two the walk up comes before the release layout.
int discover_project_root() {
    std::string named;
    if (host_env_get(codegen_project_root_env(g_codegen_config), &named) && !named.empty()) {
        // The player chose this folder: another project found from here
        // would build and overwrite the wrong game.
        return looks_like_project_root(named.c_str()) && store_root(named.c_str()) ? 1 : 0;
    }
    char start[kCodegenRootBytes];
    // getcwd refuses a folder whose path does not fit: it is skipped.
    if (getcwd(start, sizeof start) &&
        (walk_up_for_project_root(start) || try_halvic_src_current(start))) {
        return 1;
    }
    // Reached when the current folder leads to no project, as when the program is started from a
    // desktop or another directory.
    if (resolve_host_exe_dir(start, sizeof start) &&
        (walk_up_for_project_root(start) || try_halvic_src_current(start))) {
        return 1;
    }
    return 0;
}

// An empty result means there is nothing to report: the variable is unset or empty, or its folder
// passes the same test that discover_project_root applies.
std::string codegen_named_root_problem() {
    const char* env = codegen_project_root_env(g_codegen_config);
    std::string named;
    if (!host_env_get(env, &named) || named.empty() || looks_like_project_root(named.c_str())) return {};
    const std::string files =
        std::string(codegen_root_marker(g_codegen_config)) + " and " + codegen_cli_script(g_codegen_config);
    std::error_code ec;
    // The error_code form does not throw, and a path that cannot be looked up ends as "nothing is
    // there" below. The one status then serves both tests.
    const std::filesystem::file_status st = std::filesystem::status(named, ec);
    const std::string what = std::filesystem::is_directory(st)   ? "that folder does not hold " + files
                             : std::filesystem::exists(st)       ? std::string("that is a file, not a folder")
                                                                 : std::string("nothing is there");
    return std::string(env) + " names \"" + named + "\", which is not a code generator project: " + what +
           ".\n\nSet " + env + " to the project's folder (the one holding " + files +
           "), or unset it and start this program from inside the project. No other project is used while " +
           env + " is set.";
}

// Returns 0 as soon as one listed backend is complete, and 1 when none is or the folder's path
// cannot be formed.
int bios_backends_missing() {
    char trelvan[kCodegenPathBytes];
    char dir[kCodegenPathBytes];
    if (!join_path(trelvan, sizeof trelvan, g_project_root, "trelvan") ||
        !join_path(dir, sizeof dir, trelvan, "generated")) {
        return 1;
    }
    const std::string names = kBiosBackendNames;
    size_t start = 0;
    // Splits the list at each bar: "A|B" gives "A", then start is 2 and "B" is the last piece,
    // because no further bar is found. Empty pieces are skipped.
    while (start <= names.size()) {
        const size_t bar = names.find('|', start);
        const std::string name = names.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (!name.empty() && name.size() <= kBiosNameMax && backend_present(dir, name)) return 0;
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return 1;
}

int trelvan_codegen_host_sources_missing(const CodegenConfig* config) {
    if (!codegen_config_valid(config)) return 0;
    // Must be set before discovery, whose helpers read the marker, script and variable names
    // through it.
    g_codegen_config = config;
    // A root found earlier is kept, so the search runs only while g_project_root is empty.
    if (!g_project_root[0] && !discover_project_root()) return 0;  // nothing to generate without a project
    // A generate that did not finish may have left any part written.
    if (codegen_marked_unfinished(kCodegenGenerateUnfinished)) return 1;
    char dispatch[kCodegenPathBytes];
    if (!join_path(dispatch, sizeof dispatch, g_project_root, codegen_game_dispatch(config)) ||
        !codegen_exists_as_file(dispatch)) {
        return 1;
    }
    return bios_backends_missing();
}

// Tries the path as given, then under the project root, then beside the built executable; the
// first existing file wins. An absolute path is tried only as given.
int absolutize_existing_file(char out[kCodegenPathBytes], const char* path) {
    if (!out || !path || !path[0]) return 0;
    char candidates[3][kCodegenPathBytes];
    int count = 0;
    if (codegen_copy_text(candidates[count], kCodegenPathBytes, path)) ++count;
    if (!codegen_path_is_absolute(path)) {
        // count moves on only after a successful join, so a failed one leaves its slot to the next
        // candidate. With one slot for each place, three are enough.
        if (g_project_root[0] && join_path(candidates[count], kCodegenPathBytes, g_project_root, path)) ++count;
        char built_dir[kCodegenPathBytes];
        if (g_built_exe[0] && codegen_path_parent(g_built_exe, built_dir, sizeof built_dir) &&
            join_path(candidates[count], kCodegenPathBytes, built_dir, path)) {
            ++count;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (!codegen_exists_as_file(candidates[i])) continue;
        // With a null second argument realpath allocates the result, which is freed below; free
        // accepts null. If it fails or its result does not fit, the candidate is returned as it
        // was found.
        char* canonical = realpath(candidates[i], nullptr);
        const int ok = canonical && codegen_copy_text(out, kCodegenPathBytes, canonical)
                           ? 1
                           : codegen_copy_text(out, kCodegenPathBytes, candidates[i]);
        std::free(canonical);
        return ok;
    }
    return 0;
}

// Prints the text to stdout as a JSON string with its quotes. Null prints as an empty string.
void host_json_str(const char* text) {
    // Control bytes are escaped too: a path holding one would otherwise make
    // the readiness report unreadable to the tools it is written for.
    std::string literal = "\"";
    json_escape_append(literal, text ? text : "");
    literal.push_back('"');
    std::fputs(literal.c_str(), stdout);
}
