// Helpers the toolchain pack's resolution and its install/repair share.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// Captured output is kept up to this many bytes.
inline constexpr size_t kToolchainCaptureBytes = 8191;

// Runs argv (argv[0] searched on the child's PATH) with env, or the host's
// child environment when null; standard output comes back in *out when given,
// else all output is discarded. The exit status, or -1 when the child could
// not start or ended by a signal; when it could not start, *start_failure
// (when given) says why in the player's words (a script's missing
// interpreter named), else it is left empty.
int toolchain_run(const std::vector<std::string>& argv, const std::vector<std::string>* env = nullptr,
                  std::string* out = nullptr, std::string* start_failure = nullptr);
// The program answers "--version" with status 0.
bool toolchain_runs_version(const char* program);
// A broken pack is set aside under its name and this suffix.
inline constexpr const char* kToolchainBrokenSuffix = ".broken";
bool toolchain_name_is_set_aside(const char* name);
// Anything, a dangling link included, exists at path.
bool toolchain_lexists(const char* path);
// "toolchain/.trelvan-bin" in the project root; 0 without a root.
int toolchain_project_pointer(char* out, size_t size);
// Removes the project pointer and forgets both bin folders and CMake.
void toolchain_forget_active();
// The pack version from the first byte_limit bytes of its version file.
void toolchain_read_version_limited(const char* pack_root, char* out, size_t size, size_t byte_limit);

// A private folder under $TMPDIR (else /tmp), deleted with its contents.
class ToolchainTempDir {
public:
    ToolchainTempDir();
    ~ToolchainTempDir();
    ToolchainTempDir(const ToolchainTempDir&) = delete;
    ToolchainTempDir& operator=(const ToolchainTempDir&) = delete;
    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};
