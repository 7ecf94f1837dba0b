// The portable toolchain pack as the generator runner sees it: the active
// pack's bin folder and the interpreter inside a pack's python folder. Until
// packs are installed and resolved these answer nothing.
#pragma once
#include <cstddef>

// The active pack's bin folder into out; 0 when there is none.
int resolve_toolchain_bin(char* out, size_t size);
// The interpreter under a pack's python folder into out; 0 when there is none.
int python_exe_under_py_root(const char* py_root, char* out, size_t size);
