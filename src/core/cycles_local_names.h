// Module-local names of exported runtime words. Code built with -fPIC reaches
// an exported (default-visibility) word through the global offset table: one
// extra address load per access. A hidden alias names the same object without
// that, for the runtime's own hot paths; generated code and modules keep the
// exported names. Where the object format has no aliases the local name is
// the exported name itself.
//
// The compiler takes two names for two objects: a function that writes a
// word under one name must not reach it under the other without a call to
// another source file in between.
#pragma once
#include "core/psx_types.h"

#if defined(__ELF__)
#define PSX_LOCAL_NAME(exported) exported##_local
#define PSX_DECLARE_LOCAL_NAME(type, exported) extern "C" [[gnu::visibility("hidden")]] type exported##_local
// In the source file that defines the exported word.
#define PSX_DEFINE_LOCAL_NAME(type, exported) extern "C" type exported##_local __attribute__((alias(#exported)))
#else
#define PSX_LOCAL_NAME(exported) exported
#define PSX_DECLARE_LOCAL_NAME(type, exported) static_assert(true)
#define PSX_DEFINE_LOCAL_NAME(type, exported) static_assert(true)
#endif
