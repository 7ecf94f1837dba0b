// Fixed-width integer names shared by the machine core, the devices and the
// generated code's C-compatible headers.
#pragma once
#include <cstddef>
#include <cstdint>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;

// Exported entry points that the game module, native overlays and plug-ins
// resolve by name against the executable. The standard attribute form lets
// a declaration add its own attributes after it ("PSX_EXPORT [[noreturn]]"),
// which both g++ and clang accept; a GNU attribute there is refused by clang.
#define PSX_EXPORT extern "C" [[gnu::visibility("default")]]

// Entry points and variables that exist only for the test programs: a clock
// or writer they stand in, a failure they force, a reset a running program
// never needs. The test programs link the areas' archives and reach them; the
// product's dynamic symbol table leaves them out, so no game module, overlay
// or plug-in can bind to one. An extern "C" seam is written
// `extern "C" SKARVEL_TEST_SEAM ...`.
// The checked build's test programs share the runtime as a shared library
// and reach the seams through its exports (see CMakeLists.txt).
#if defined(SKARVEL_TEST_SEAMS_EXPORTED)
#define SKARVEL_TEST_SEAM
#else
#define SKARVEL_TEST_SEAM [[gnu::visibility("hidden")]]
#endif
