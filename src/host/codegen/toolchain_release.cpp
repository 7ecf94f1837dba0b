// The toolchain release service's addresses: the only place they are written.
// Downloads come from these fixed HTTPS addresses alone, never from an address
// a player or a file supplies, and curl is held to HTTPS for them and for every
// redirect (certificates are checked: no option here turns that off). The
// pages the setup wizard shows a person (the repository, its releases, the
// disc-dump tool) live here too, so a moved repository is changed once.
#include "host/codegen/toolchain_pack.h"

namespace {

#define TOOLCHAIN_REPOSITORY "halvic/cmake-clang-v1"
#define TOOLCHAIN_REPOSITORY_PAGE "https://github.com/" TOOLCHAIN_REPOSITORY

constexpr ToolchainRelease kRelease = {
    TOOLCHAIN_REPOSITORY_PAGE "/releases/latest/download/cmake-clang-v1-linux-x86_64.zip",
    "https://api.github.com/repos/" TOOLCHAIN_REPOSITORY "/releases/latest",
    TOOLCHAIN_REPOSITORY_PAGE "/releases/latest",
    "=https",
};

constexpr ToolchainPages kPages = {
    TOOLCHAIN_REPOSITORY,
    TOOLCHAIN_REPOSITORY_PAGE,
    TOOLCHAIN_REPOSITORY_PAGE "/releases",
    "https://github.com/superg/redumper",
};

#undef TOOLCHAIN_REPOSITORY_PAGE
#undef TOOLCHAIN_REPOSITORY

const ToolchainRelease* s_release = &kRelease;

}  // namespace

const ToolchainRelease& toolchain_release() { return *s_release; }

const ToolchainPages& toolchain_pages() { return kPages; }

void toolchain_release_override(const ToolchainRelease* release) { s_release = release ? release : &kRelease; }
