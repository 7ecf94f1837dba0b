// The portable toolchain pack (CMake, clang with lld, a Python tree) that
// builds the game: where packs live, which one is active, whether it works,
// and installing, updating and repairing packs in the shared per-user cache.
//
// A pack root holds "bin/cmake"; a pack folder is a root or holds one a level
// down (an archive's wrapper folder). The cache bases hold installs named by
// version tag, "latest" (link to or copy of the newest), "offline" (a pack
// without a version) and ".staging-host" (the extraction area).
//
// Activation never touches the process environment: PATH and the rest go into
// the host's overlay, which children receive and the relaunched game does not.
// Nothing here deletes outside what it made: cache-base children named
// "latest", "offline", ".staging-host" or the tag of the pack they hold (maybe
// with ".broken"), folders directly inside those, and its own temporary
// folders; deletes never follow links.
#pragma once
#include <cstddef>

#include "host/codegen/codegen_host.h"

inline constexpr int kToolchainCacheBasesMax = 6;
inline constexpr size_t kToolchainVersionBytes = 64;
inline constexpr size_t kToolchainTagChars = 79;
inline constexpr const char* kToolchainDefaultMinVersion = "1.0.14";

// --- Resolution and health --------------------------------------------------------
int collect_toolchain_cache_bases(char bases[kToolchainCacheBasesMax][kCodegenToolchainBytes]);
// The active pack's bin folder into out; 0 when there is none.
int resolve_toolchain_bin(char* out, size_t size);
int resolve_toolchain_bin_under(const char* dir, char* out, size_t size);
int unwrap_toolchain_pack_root(const char* dir, char out[kCodegenToolchainBytes]);
int pack_root_has_cmake_direct(const char* dir);
// 1 with a non-empty version (at most size - 1 characters).
int read_pack_version(const char* pack_root, char* out, size_t size);
// The interpreter under a pack's python folder into out; 0 when there is none.
int python_exe_under_py_root(const char* py_root, char* out, size_t size);
// True when version a is older than b.
bool toolchain_version_older(const char* a, const char* b);
// The minimum pack version into out; false when no minimum applies.
bool toolchain_min_version(char* out, size_t size);
// The folder name an install with this version gets: "offline" for none.
void toolchain_version_tag(const char* version, char out[kToolchainTagChars + 1]);
void activate_toolchain_path();
int find_cmake();
int host_portable_cmake_ready();
int toolchain_bin_is_healthy(const char* bin);
int host_system_compiler_ready();
int host_toolchain_is_ready();
const char* host_toolchain_repair_note(int unused);
int path_is_toolchain_latest_leaf(const char* path);

// --- Install, update and repair -----------------------------------------------------
int host_ensure_toolchain_with_progress(int mode, const char* archive, char* error, int error_size,
                                        RiravuLauncherProgressFn progress, void* user);
int host_install_toolchain_from_zip(const char* archive, RiravuLauncherProgressFn progress, void* user,
                                    char* error, size_t error_size);
int host_download_and_install_toolchain(RiravuLauncherProgressFn progress, void* user, char* error,
                                        size_t error_size);
int activate_installed_pack_root(const char* dir);
// Records `bin` in the project's toolchain/.trelvan-bin through the checked
// writer; true when written (or without a project). A failure is said on
// standard error with the reason, errno left as it was.
[[nodiscard]] bool write_project_toolchain_stamp(const char* bin);
int host_toolchain_update_available(char* installed, int installed_size, char* latest, int latest_size);
void migrate_legacy_trelvan_toolchain();
void heal_broken_toolchain_pointers();
void mkdir_p(const char* path);
// Deletes a folder and everything in it when path is a folder (not a link);
// links inside are removed, never followed.
void rmtree_path(const char* path);
int path_is_under_dir(const char* path, const char* dir);
// True for a folder this program may delete or rename (see above).
bool toolchain_path_is_owned(const char* path);

// --- Release addresses ----------------------------------------------------------------
// The fixed addresses of the toolchain release service and the protocols
// curl may use for them.
struct ToolchainRelease {
    const char* archive_url;       // the latest release's archive
    const char* latest_json_url;   // the latest-release description ("tag_name")
    const char* latest_page_url;   // the page that redirects to ".../releases/tag/<tag>"
    const char* protocols;         // curl's --proto and --proto-redir value
};
const ToolchainRelease& toolchain_release();
// Test seam: other addresses and protocols (null restores the fixed ones).
SKARVEL_TEST_SEAM void toolchain_release_override(const ToolchainRelease* release);
// Pages a person opens in a browser: the toolchain's repository (its short
// name and page) and releases, where an offline machine's archive is fetched
// by hand, and the project page of the disc-dump tool setup recommends.
struct ToolchainPages {
    const char* repository_name;
    const char* repository_url;
    const char* releases_url;
    const char* redumper_url;
};
const ToolchainPages& toolchain_pages();
