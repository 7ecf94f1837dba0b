// Finding the active toolchain pack, putting it on the search paths the host
// hands its children, and the health and readiness tests (see toolchain_pack.h).
#include "host/codegen/toolchain_pack.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/config_helpers.h"
#include "core/player_file.h"
#include "core/process_spawn.h"
#include "core/stoppable_jobs.h"
#include "core/user_cache.h"
#include "host/codegen/toolchain_internal.h"
#include "host/host_env_overlay.h"

namespace {

// Picks one toolchain pack from several possible places, puts it on the environment that child
// processes receive, and proves by running its tools that it can build. The readiness check drives
// the rest: it activates the resolved pack, locates CMake, tests the pack's version and health,
// then tests the system's C compiler. A pack that fails the health test is removed or set aside if
// the program owns it, the remembered folders are cleared, and resolution runs again to reach the
// next candidate. State is shared through the active and pinned bin folders, g_cmake_path,
// g_toolchain_note and the host environment, so activation has to come before the checks that read
// them.
constexpr const char* kProbeSource = "int main(void){return 0;}\n";

bool env_nonempty(const char* name, std::string* value) { return host_env_get(name, value) && !value->empty(); }

bool dir_has_cmake_file(const char* dir) {
    char cmake[kCodegenToolchainBytes];
    return join_path(cmake, sizeof cmake, dir, "cmake") && codegen_exists_as_file(cmake);
}

// Compiles and links the probe with argv (the probe's source and output are
// appended); 1 when it exits with status 0.
int compile_probe(std::vector<std::string> argv, const std::vector<std::string>& env) {
    // Lives until the function returns, so the source and the linked program are still there while
    // the compiler runs and are deleted afterwards on each path out.
    ToolchainTempDir temp;
    if (!temp.ok()) return 0;
    const std::string source = temp.path() + "/probe.c";
    const std::string output = temp.path() + "/probe";
    FILE* f = std::fopen(source.c_str(), "w");
    if (!f) return 0;
    const bool written = std::fputs(kProbeSource, f) >= 0;
    // Closing comes before the compiler starts because buffered text reaches the file only then; a
    // full disk may also show up only at this call, so its result counts as much as the write's.
    if (std::fclose(f) != 0 || !written) return 0;
    // With {clang, "-fuse-ld=lld"} the command becomes clang -fuse-ld=lld <temp>/probe.c -o
    // <temp>/probe. The result is linked but not run.
    argv.insert(argv.end(), {source, "-o", output});
    return toolchain_run(argv, &env) == 0 ? 1 : 0;
}

}  // namespace

// --- Shared helpers (toolchain_internal.h) ------------------------------------------

int toolchain_run(const std::vector<std::string>& argv, const std::vector<std::string>* env, std::string* out,
                  std::string* start_failure) {
    if (start_failure) start_failure->clear();
    // Declared at function level because spawn.envp keeps a pointer: the list must outlive the
    // block that fills it.
    std::vector<std::string> own;
    if (!env) {
        own = host_env_child_environment();
        env = &own;
    }
    ProcessSpawn spawn;
    spawn.argv = argv;
    spawn.envp = env;
    spawn.output = out ? ProcessOutput::kStdoutPipe : ProcessOutput::kStdoutStderrPipe;
    // Downloads, extractions and probes run for the launcher's jobs: a
    // confirmed close ends them.
    spawn.stoppable = true;
    pid_t pid = 0;
    int fd = -1;
    if (const int error = process_spawn(spawn, &pid, &fd)) {
        // A stop asked for is no fault of the tool's.
        if (start_failure && error != ECANCELED && !argv.empty()) {
            // Looked up on the child's PATH, which the overlay may have changed.
            std::string program = argv[0];
            const char* path = process_env_lookup(*env, "PATH");
            // A name with a slash is taken as a path and not searched for. Otherwise the search
            // replaces program with the file it found, so the reason given concerns that file and
            // not the bare name.
            const bool found = program.find('/') != std::string::npos ||
                               process_find_on_path(argv[0].c_str(), path ? path : "", &program);
            *start_failure = found ? process_start_failure(program, error) : std::string("not found on PATH");
        }
        return -1;
    }
    int status = 0;
    const int rc = process_collect_until_exit(pid, fd, [out](const char* bytes, size_t n) {
        if (out && out->size() < kToolchainCaptureBytes) out->append(bytes, n);
    }, &status);
    // An exit status lies between 0 and 255, so -1 cannot be mistaken for one the tool returned.
    if (rc != 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

bool toolchain_runs_version(const char* program) {
    return program && *program && toolchain_run({program, "--version"}) == 0;
}

ToolchainTempDir::ToolchainTempDir() {
    std::string base;
    if (!host_env_get("TMPDIR", &base) || base.empty()) base = "/tmp";
    // mkdtemp replaces the six X characters in place, so pattern holds the real folder name after
    // the call. path_ stays empty on failure, which is what ok() tests and what keeps the
    // destructor from deleting anything.
    std::string pattern = base + "/trelvan-tc-XXXXXX";
    // Held for a stop, which removes it when this job cannot.
    if (mkdtemp(pattern.data()) && stoppable_jobs_hold_folder(pattern)) path_ = pattern;
}

ToolchainTempDir::~ToolchainTempDir() {
    // A stop that came first has removed it already.
    if (!path_.empty() && stoppable_jobs_release_folder(path_)) rmtree_path(path_.c_str());
}

bool toolchain_name_is_set_aside(const char* name) {
    const size_t n = std::strlen(name);
    const size_t suffix = std::strlen(kToolchainBrokenSuffix);
    // The strict comparison means a name consisting of the suffix alone does not count. For
    // "v1.broken", n is 9 and the suffix 7, so the comparison starts at offset 2 and matches.
    return n > suffix && std::strcmp(name + n - suffix, kToolchainBrokenSuffix) == 0;
}

bool toolchain_lexists(const char* path) {
    struct stat st;
    // lstat looks at the link itself and not at its target, which is why a dangling link still
    // counts as present.
    return path && lstat(path, &st) == 0;
}

int toolchain_project_pointer(char* out, size_t size) {
    char folder[kCodegenPathBytes];
    return g_project_root[0] && join_path(folder, sizeof folder, g_project_root, "toolchain") &&
           join_path(out, size, folder, ".trelvan-bin");
}

// The environment is left as activation set it: PATH and HALVIC_TOOLCHAIN_DIR still name the old
// pack. Resolution therefore tries that folder again, and passes over it only once it no longer
// holds bin/cmake.
void toolchain_forget_active() {
    char pointer[kCodegenPathBytes];
    if (toolchain_project_pointer(pointer, sizeof pointer)) unlink(pointer);
    codegen_set_toolchain_bin(CodegenToolchainBin::kActive, nullptr);
    codegen_set_toolchain_bin(CodegenToolchainBin::kPinned, nullptr);
    g_cmake_path[0] = '\0';
}

void toolchain_read_version_limited(const char* pack_root, char* out, size_t size, size_t byte_limit) {
    if (out && size) out[0] = '\0';
    char file[kCodegenToolchainBytes];
    if (!out || size == 0 || !join_path(file, sizeof file, pack_root, "halvic-toolchain.json")) return;
    // A pipe in its place would hold the readiness and update checks (and
    // the window's close, which waits for the check) for a writer.
    FILE* f = TrelvanV4::player_file_fopen(file, nullptr);
    if (!f) return;
    std::string text(byte_limit, '\0');
    // Shrinks the text to what was actually read, so the searches below do not run into the zero
    // padding of a short file.
    text.resize(std::fread(text.data(), 1, byte_limit, f));
    std::fclose(f);
    // A plain text search, not a JSON parser: the first "version" key wins, at whatever depth, and
    // the next quoted string is its value. In {"version": "1.4.0"} the key is at 1, the search
    // goes on from 10 (the quoted key is 9 characters long), the quotes are at 12 and 18, and 5
    // characters are copied. A value cut off by byte_limit has no closing quote and leaves out
    // empty.
    const size_t key = text.find("\"version\"");
    if (key == std::string::npos) return;
    const size_t open = text.find('"', key + 9);
    if (open == std::string::npos) return;
    const size_t close = text.find('"', open + 1);
    if (close == std::string::npos) return;
    // Longer versions are cut to fit, with one byte kept for the terminator.
    const size_t n = std::min(close - open - 1, size - 1);
    std::memcpy(out, text.data() + open + 1, n);
    out[n] = '\0';
}

// --- Resolution -------------------------------------------------------------------------

int collect_toolchain_cache_bases(char bases[kToolchainCacheBasesMax][kCodegenToolchainBytes]) {
    struct Source {
        const char* variable;
        const char* suffix;
    };
    // The order is the priority: resolve_toolchain_bin tries the bases as they come out of here.
    // Each source adds at most one, so the table and the bases array must keep the same length.
    static constexpr Source kSources[kToolchainCacheBasesMax] = {
        {"HALVIC_TOOLCHAIN_CACHE", nullptr},
        {"HALVIC_DATA_HOME", "toolchains/cmake-clang-v1"},
        {"XDG_DATA_HOME", "halvic/toolchains/cmake-clang-v1"},
        {"XDG_DATA_HOME", "trelvan/toolchains/cmake-clang-v1"},
        {"HOME", ".local/share/halvic/toolchains/cmake-clang-v1"},
        {"HOME", ".local/share/trelvan/toolchains/cmake-clang-v1"},
    };
    int count = 0;
    for (const Source& source : kSources) {
        // The account's data folders are taken as the XDG rules take them:
        // an empty or relative value names none.
        const bool account_folder =
            std::strcmp(source.variable, "XDG_DATA_HOME") == 0 || std::strcmp(source.variable, "HOME") == 0;
        std::string value;
        if (account_folder) value = TrelvanV4::user_env_folder(source.variable, host_env_get);
        if (account_folder ? value.empty() : !env_nonempty(source.variable, &value)) continue;
        char path[kCodegenToolchainBytes];
        const int fits = source.suffix ? join_path(path, sizeof path, value.c_str(), source.suffix)
                                       : codegen_copy_text(path, sizeof path, value.c_str());
        if (!fits) continue;
        // Two sources can lead to one folder: XDG_DATA_HOME=/u/.local/share and HOME=/u both give
        // /u/.local/share/halvic/toolchains/cmake-clang-v1. The later one is dropped so that it is
        // not searched twice.
        bool duplicate = false;
        for (int i = 0; i < count; ++i) duplicate = duplicate || std::strcmp(bases[i], path) == 0;
        if (!duplicate) std::memcpy(bases[count++], path, sizeof path);
    }
    return count;
}

int pack_root_has_cmake_direct(const char* dir) {
    char cmake[kCodegenToolchainBytes];
    return dir && join_path(cmake, sizeof cmake, dir, "bin/cmake") && codegen_exists_as_file(cmake) ? 1 : 0;
}

// Accepts the pack itself or a folder holding it one level down: if /t/latest has no bin/cmake but
// /t/latest/pack-1 does, out becomes /t/latest/pack-1. Deeper levels are not searched. Among
// several matching children the first one readdir returns wins, and that order is not sorted.
int unwrap_toolchain_pack_root(const char* dir, char out[kCodegenToolchainBytes]) {
    out[0] = '\0';
    if (!dir || !codegen_exists_as_directory(dir)) return 0;
    if (pack_root_has_cmake_direct(dir)) return codegen_copy_text(out, kCodegenToolchainBytes, dir);
    DIR* d = opendir(dir);
    if (!d) return 0;
    int found = 0;
    while (const dirent* entry = readdir(d)) {
        // A pack set aside as broken is never picked again.
        if (entry->d_name[0] == '.' || toolchain_name_is_set_aside(entry->d_name)) continue;
        char child[kCodegenToolchainBytes];
        if (join_path(child, sizeof child, dir, entry->d_name) && codegen_exists_as_directory(child) &&
            pack_root_has_cmake_direct(child)) {
            found = codegen_copy_text(out, kCodegenToolchainBytes, child);
            break;
        }
    }
    closedir(d);
    return found;
}

int resolve_toolchain_bin_under(const char* dir, char* out, size_t size) {
    if (out && size) out[0] = '\0';
    char root[kCodegenToolchainBytes];
    return unwrap_toolchain_pack_root(dir, root) && join_path(out, size, root, "bin") ? 1 : 0;
}

// Sources are tried from the most explicit to the most general: the pinned folder, the environment
// variables, the project's pointer file, the project's own toolchain folder, then the cache bases.
// A source whose folder lacks cmake is passed over, not treated as an error, so a stale setting
// falls through to the next one.
int resolve_toolchain_bin(char* out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = '\0';
    char pinned[kCodegenToolchainBytes];
    codegen_toolchain_bin(CodegenToolchainBin::kPinned, pinned);
    if (pinned[0] && codegen_exists_as_directory(pinned) && dir_has_cmake_file(pinned)) {
        return codegen_copy_text(out, size, pinned);
    }
    // These name a pack root or the folder around it, unlike the pinned value and the pointer
    // file, which name the bin folder itself. Activation writes HALVIC_TOOLCHAIN_DIR, so later
    // calls find the same pack here, ahead of the pointer and the caches.
    for (const char* variable : {"HALVIC_TOOLCHAIN_DIR", "TRELVAN_TOOLCHAIN_DIR", "TOOLCHAIN_DIR", "MERRIN_TOOLCHAIN_DIR"}) {
        std::string value;
        if (env_nonempty(variable, &value) && resolve_toolchain_bin_under(value.c_str(), out, size)) return 1;
    }
    char pointer[kCodegenPathBytes];
    if (toolchain_project_pointer(pointer, sizeof pointer) && codegen_exists_as_file(pointer)) {
        char line[kCodegenToolchainBytes] = {};
        if (FILE* f = TrelvanV4::player_file_fopen(pointer, nullptr)) {
            if (!std::fgets(line, sizeof line, f)) line[0] = '\0';
            std::fclose(f);
        }
        line[strcspn(line, "\n")] = '\0';
        // After the newline, trailing carriage returns and spaces go too, so a file edited by hand
        // still names a real folder: "/p/bin \r" becomes "/p/bin".
        size_t n = std::strlen(line);
        while (n && (line[n - 1] == '\r' || line[n - 1] == ' ')) line[--n] = '\0';
        if (n && codegen_exists_as_directory(line) && dir_has_cmake_file(line) && codegen_copy_text(out, size, line)) {
            return 1;
        }
    }
    char project_pack[kCodegenPathBytes];
    if (g_project_root[0] && join_path(project_pack, sizeof project_pack, g_project_root, "toolchain") &&
        resolve_toolchain_bin_under(project_pack, out, size)) {
        return 1;
    }
    char bases[kToolchainCacheBasesMax][kCodegenToolchainBytes];
    const int count = collect_toolchain_cache_bases(bases);
    for (int i = 0; i < count; ++i) {
        // The empty leaf stands for the base itself, where unwrapping looks at its children. A
        // versioned install is thus found only when neither "latest" nor "offline" under that base
        // gives a pack.
        for (const char* leaf : {"latest", "offline", ""}) {
            char dir[kCodegenToolchainBytes];
            const int fits = *leaf ? join_path(dir, sizeof dir, bases[i], leaf)
                                   : codegen_copy_text(dir, sizeof dir, bases[i]);
            if (fits && resolve_toolchain_bin_under(dir, out, size)) return 1;
        }
    }
    out[0] = '\0';
    return 0;
}

int read_pack_version(const char* pack_root, char* out, size_t size) {
    toolchain_read_version_limited(pack_root, out, size, 4095);
    return out && size && out[0] ? 1 : 0;
}

int python_exe_under_py_root(const char* py_root, char* out, size_t size) {
    if (out && size) out[0] = '\0';
    if (!py_root || !codegen_exists_as_directory(py_root)) return 0;
    for (const char* name : {"bin/python3", "bin/python", "x86_64-linux-gnu/bin/python3"}) {
        char candidate[kCodegenToolchainBytes];
        if (join_path(candidate, sizeof candidate, py_root, name) && codegen_exists_as_file(candidate)) {
            return codegen_copy_text(out, size, candidate);
        }
    }
    return 0;
}

// --- Versions ----------------------------------------------------------------------------

bool toolchain_version_older(const char* a, const char* b) {
    auto skip_v = [](const char* s) {
        // The v is dropped only before a digit; any other leading letter leaves the version with
        // no components.
        return ((s[0] == 'v' || s[0] == 'V') && std::isdigit(static_cast<unsigned char>(s[1]))) ? s + 1 : s;
    };
    // One component: false when no digit starts here.
    auto next = [](const char*& s, unsigned long long* value) {
        if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
        unsigned long long v = 0;
        while (std::isdigit(static_cast<unsigned char>(*s))) {
            const unsigned digit = static_cast<unsigned>(*s++ - '0');
            // Sticks at the largest value instead of wrapping round, so an absurdly long number
            // still ranks as high and not as some small remainder.
            v = v > (~0ULL - digit) / 10 ? ~0ULL : v * 10 + digit;
        }
        if (*s == '.') ++s;
        *value = v;
        return true;
    };
    const char* p = skip_v(a ? a : "");
    const char* q = skip_v(b ? b : "");
    for (;;) {
        unsigned long long x = 0;
        unsigned long long y = 0;
        const bool has_x = next(p, &x);
        const bool has_y = next(q, &y);
        if (!has_y) return false;
        if (!has_x) return true;
        if (x != y) return x < y;
    }
}

bool toolchain_min_version(char* out, size_t size) {
    std::string value;
    if (!env_nonempty("HALVIC_TOOLCHAIN_MIN_VERSION", &value)) value = kToolchainDefaultMinVersion;
    const std::string lower = TrelvanV4::ascii_lower(value);
    // Any of these words, in upper or lower case, switches the minimum off. False tells the caller
    // to skip the version comparison, not that something failed.
    if (lower == "0" || lower == "off" || lower == "none") return false;
    return codegen_copy_text(out, size, value.c_str()) != 0;
}

// Turns a version into a single folder name: "1.2/beta 3" becomes "1.2_beta_3". Replacing slashes
// keeps the result from reaching into another folder.
void toolchain_version_tag(const char* version, char out[kToolchainTagChars + 1]) {
    size_t n = 0;
    for (const char* s = version ? version : ""; *s && n < kToolchainTagChars; ++s) {
        const unsigned char c = static_cast<unsigned char>(*s);
        // The range test comes first because isalnum may accept bytes above 0x7F in some locales;
        // each such byte becomes an underscore.
        const bool keep = (c < 0x80 && std::isalnum(c)) || c == '-' || c == '.' || c == '_';
        out[n++] = keep ? static_cast<char>(c) : '_';
    }
    out[n] = '\0';
    // A tag names a folder of the base that installs replace and prune: it must
    // never be the base itself, its parent, a hidden name or "latest".
    if (n == 0 || out[0] == '.' || std::strcmp(out, "latest") == 0) std::strcpy(out, "offline");
}

// --- Activation -----------------------------------------------------------------------------

// The folders first, then the entries of `path` that are not among them:
// activating again (every job does) moves them to the front, never adds
// another copy. An empty `path` adds no entry (one would mean the working
// folder).
static std::string path_with_front(const std::vector<std::string>& folders, const std::string& path) {
    // With folders /p/python/bin and /p/bin, a path of /usr/bin:/p/bin:/bin becomes
    // /p/python/bin:/p/bin:/usr/bin:/bin.
    std::string out;
    for (const std::string& f : folders) out += (out.empty() ? "" : ":") + f;
    if (path.empty()) return out;
    size_t start = 0;
    // The bound includes path.size() so that a trailing colon still yields its last, empty entry;
    // entries already in the path keep their meaning and order.
    while (start <= path.size()) {
        const size_t colon = path.find(':', start);
        const std::string entry = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        bool listed = false;
        for (const std::string& f : folders) listed = listed || entry == f;
        if (!listed) out += ":" + entry;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return out;
}

void activate_toolchain_path() {
    char bin[kCodegenToolchainBytes];
    // Without a pack nothing is touched: the environment and the active folder keep their earlier
    // values.
    if (!resolve_toolchain_bin(bin, sizeof bin)) return;
    codegen_set_toolchain_bin(CodegenToolchainBin::kActive, bin);
    char root[kCodegenToolchainBytes];
    char py_root[kCodegenToolchainBytes];
    char interpreter[kCodegenToolchainBytes];
    char py_bin[kCodegenToolchainBytes];
    if (!codegen_path_parent(bin, root, sizeof root)) return;
    const bool has_python = join_path(py_root, sizeof py_root, root, "python") &&
                            python_exe_under_py_root(py_root, interpreter, sizeof interpreter) &&
                            codegen_path_parent(interpreter, py_bin, sizeof py_bin);
    std::string path;
    host_env_get("PATH", &path);
    std::vector<std::string> front;
    // The pack's Python goes ahead of its bin folder, so a python3 in both is taken from the
    // Python folder. A pack without Python is still activated, and HALVIC_PYTHON is then left as
    // it was.
    if (has_python) front.emplace_back(py_bin);
    front.emplace_back(bin);
    host_env_set("PATH", path_with_front(front, path).c_str());
    if (has_python) host_env_set("HALVIC_PYTHON", interpreter);
    host_env_set("HALVIC_TOOLCHAIN_DIR", root);
    host_env_set("ZLIB_ROOT", root);
    std::string prefix;
    // An existing value is kept behind the pack's root so that the pack is searched first. The
    // test in the second branch stops repeated activation from adding the root again;
    // LD_LIBRARY_PATH below follows the same pattern.
    if (!env_nonempty("CMAKE_PREFIX_PATH", &prefix)) {
        host_env_set("CMAKE_PREFIX_PATH", root);
    } else if (prefix.find(root) == std::string::npos) {
        host_env_set("CMAKE_PREFIX_PATH", (std::string(root) + ":" + prefix).c_str());
    }
    char lib[kCodegenToolchainBytes];
    // The library path is changed only when the pack really has a lib folder.
    if (join_path(lib, sizeof lib, root, "lib") && codegen_exists_as_directory(lib)) {
        std::string libs;
        if (!env_nonempty("LD_LIBRARY_PATH", &libs)) {
            host_env_set("LD_LIBRARY_PATH", lib);
        } else if (libs.find(lib) == std::string::npos) {
            host_env_set("LD_LIBRARY_PATH", (std::string(lib) + ":" + libs).c_str());
        }
    }
}

// An explicit CMAKE file wins over the pack, and the pack over PATH. When nothing is found,
// g_cmake_path keeps its earlier value, so callers must go by the return value.
int find_cmake() {
    std::string value;
    if (host_env_get("CMAKE", &value) && !value.empty() && codegen_exists_as_file(value.c_str())) {
        return codegen_copy_text(g_cmake_path, sizeof g_cmake_path, value.c_str());
    }
    char bin[kCodegenToolchainBytes];
    char cmake[kCodegenToolchainBytes];
    if (resolve_toolchain_bin(bin, sizeof bin) && join_path(cmake, sizeof cmake, bin, "cmake") &&
        codegen_exists_as_file(cmake)) {
        return codegen_copy_text(g_cmake_path, sizeof g_cmake_path, cmake);
    }
    std::string path;
    host_env_get("PATH", &path);
    if (process_find_on_path("cmake", path.c_str(), nullptr)) {
        // Stores the bare name, not the file that was found, leaving the lookup to whoever runs
        // it.
        return codegen_copy_text(g_cmake_path, sizeof g_cmake_path, "cmake");
    }
    return 0;
}

// --- Health and readiness ------------------------------------------------------------------

int host_portable_cmake_ready() {
    // The file test is what separates a pack from a system CMake: find_cmake stores just "cmake"
    // for one found on PATH, and that names a file only if the working folder happens to hold one.
    if (!find_cmake() || !codegen_exists_as_file(g_cmake_path) || !toolchain_runs_version(g_cmake_path)) return 0;
    char bin[kCodegenToolchainBytes];
    codegen_toolchain_bin(CodegenToolchainBin::kActive, bin);
    if (!bin[0] && !resolve_toolchain_bin(bin, sizeof bin)) return 0;
    char minimum[kToolchainVersionBytes];
    if (toolchain_min_version(minimum, sizeof minimum)) {
        char root[kCodegenToolchainBytes];
        char version[kToolchainVersionBytes];
        // With a minimum in force, a pack whose version cannot be read fails just like one that is
        // too old.
        if (!codegen_path_parent(bin, root, sizeof root) || !read_pack_version(root, version, sizeof version) ||
            toolchain_version_older(version, minimum)) {
            return 0;
        }
    }
    return toolchain_bin_is_healthy(bin);
}

// Cheap tests come first, then the tools are run, and last a program is compiled and linked, since
// tools that answer --version can still fail to link. Each call may start several processes.
int toolchain_bin_is_healthy(const char* bin) {
    char cmake[kCodegenToolchainBytes];
    char clang[kCodegenToolchainBytes];
    char lld[kCodegenToolchainBytes];
    if (!bin || !join_path(cmake, sizeof cmake, bin, "cmake") || !join_path(clang, sizeof clang, bin, "clang") ||
        !join_path(lld, sizeof lld, bin, "ld.lld")) {
        return 0;
    }
    if (!codegen_exists_as_file(cmake) || !toolchain_runs_version(cmake)) return 0;
    // A pack without clang is healthy on CMake alone. Testing for the entry itself keeps a
    // dangling clang link from passing as "no clang": it goes on to the tests below and fails
    // there.
    if (!toolchain_lexists(clang)) return 1;
    if (!codegen_exists_as_file(lld) || !toolchain_runs_version(clang)) return 0;
    // The probe links through lld found beside clang first.
    std::string path;
    host_env_get("PATH", &path);
    const std::string front = "PATH=" + std::string(bin) + ":" + path;
    std::vector<std::string> env = host_env_child_environment();
    bool replaced = false;
    for (std::string& entry : env) {
        // Matches only at the start of an entry, so LD_LIBRARY_PATH= and CMAKE_PREFIX_PATH= are
        // left alone.
        if (entry.rfind("PATH=", 0) == 0) {
            entry = front;
            replaced = true;
        }
    }
    if (!replaced) env.push_back(front);
    return compile_probe({clang, "-fuse-ld=lld"}, env);
}

int host_system_compiler_ready() {
    std::string path;
    host_env_get("PATH", &path);
    std::string cc;
    if (process_find_on_path("cc", path.c_str(), &cc) &&
        compile_probe({cc}, host_env_child_environment())) {
        return 1;
    }
    // Replaces whatever note was there, since a missing system compiler is something the player
    // has to fix and no pack download would.
    codegen_copy_text(g_toolchain_note, sizeof g_toolchain_note,
                      "A C compiler is required to build the game. Install your distribution's compiler packages "
                      "(on Debian: build-essential), then reopen this app.");
    return 0;
}

// Judges the text alone, without looking at the disk. "/t/latest/bin/" loses its last slash, its
// leaf is "bin", and the part before it ends in "latest", so the answer is 1. A bare "bin" has
// nothing before it and gives 0.
int path_is_toolchain_latest_leaf(const char* path) {
    if (!path) return 0;
    std::string p(path);
    while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.pop_back();
    auto last = [](const std::string& s) {
        const size_t cut = s.find_last_of("/\\");
        return cut == std::string::npos ? s : s.substr(cut + 1);
    };
    const std::string leaf = last(p);
    if (leaf == "latest") return 1;
    if (leaf != "bin") return 0;
    std::string before = p.substr(0, p.size() - leaf.size());
    if (before.empty()) return 0;
    before.pop_back();
    return last(before) == "latest" ? 1 : 0;
}

namespace {

// Deletes a broken pack the program installed: a "latest" entry goes, a
// versioned install is set aside as ".broken". A pack elsewhere (a variable
// naming a system folder, a folder the player made) is left alone.
void remove_broken_pack(const char* bin) {
    char dir[kCodegenToolchainBytes];
    if (!codegen_path_parent(bin, dir, sizeof dir) || !toolchain_path_is_owned(dir)) return;
    if (path_is_toolchain_latest_leaf(dir) || path_is_toolchain_latest_leaf(bin)) {
        rmtree_path(dir);
        // Matters when dir is a link that is still there; on a real directory unlink simply fails.
        unlink(dir);
        return;
    }
    std::string aside = std::string(dir) + kToolchainBrokenSuffix;
    // An earlier set-aside copy has to go first, because rename cannot replace a folder that has
    // contents. If the rename still fails, the pack is deleted, so that resolution does not choose
    // it again.
    rmtree_path(aside.c_str());
    if (rename(dir, aside.c_str()) != 0) rmtree_path(dir);
}

}  // namespace

int host_toolchain_is_ready() {
    if (!g_project_root[0]) return 0;
    g_toolchain_note[0] = '\0';
    migrate_legacy_trelvan_toolchain();
    heal_broken_toolchain_pointers();
    // Each round can discard one broken pack and let the next one resolve to another source; the
    // limit ends the search when a broken pack cannot be removed or more of them keep turning up.
    for (int attempt = 0; attempt < 3; ++attempt) {
        activate_toolchain_path();
        // The system compiler's answer is final, because swapping packs would not change it.
        if (host_portable_cmake_ready()) return host_system_compiler_ready();
        char bin[kCodegenToolchainBytes];
        codegen_toolchain_bin(CodegenToolchainBin::kActive, bin);
        if (!bin[0] && !resolve_toolchain_bin(bin, sizeof bin)) break;
        // Only a pack that fails the health test is removed. One turned down for another reason,
        // such as a version below the minimum, stays on disk.
        if (toolchain_bin_is_healthy(bin)) continue;
        remove_broken_pack(bin);
        toolchain_forget_active();
        // The first note is kept, so a later round does not overwrite it.
        if (!g_toolchain_note[0]) {
            codegen_copy_text(g_toolchain_note, sizeof g_toolchain_note,
                              "Portable toolchain is installed but cannot compile/link (path or library error). "
                              "Redownload the latest pack.");
        }
    }
    return 0;
}

// Hands out the shared buffer itself, so the text changes with the next readiness check; copy it
// to keep it. Null means there is nothing to tell.
const char* host_toolchain_repair_note(int /*unused*/) { return g_toolchain_note[0] ? g_toolchain_note : nullptr; }
