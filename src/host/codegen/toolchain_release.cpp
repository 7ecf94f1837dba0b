// The toolchain release service's addresses: the only place they are written.
// Downloads come from these fixed HTTPS addresses alone, never from an address
// a player or a file supplies, and curl is held to HTTPS for them and for every
// redirect (certificates are checked: no option here turns that off).
#include "host/codegen/toolchain_pack.h"

namespace {

constexpr ToolchainRelease kRelease = {
    "https://github.com/halvic/cmake-clang-v1/releases/latest/download/cmake-clang-v1-linux-x86_64.zip",
    "https://api.github.com/repos/halvic/cmake-clang-v1/releases/latest",
    "https://github.com/halvic/cmake-clang-v1/releases/latest",
    "=https",
};

const ToolchainRelease* s_release = &kRelease;

}  // namespace

const ToolchainRelease& toolchain_release() { return *s_release; }

void toolchain_release_override(const ToolchainRelease* release) { s_release = release ? release : &kRelease; }
