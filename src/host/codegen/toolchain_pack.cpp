// Toolchain pack look-ups (see toolchain_pack.h): no pack is known yet.
#include "host/codegen/toolchain_pack.h"

int resolve_toolchain_bin(char* out, size_t size) {
    if (out && size) out[0] = '\0';
    return 0;
}

int python_exe_under_py_root(const char* py_root, char* out, size_t size) {
    (void)py_root;
    if (out && size) out[0] = '\0';
    return 0;
}
