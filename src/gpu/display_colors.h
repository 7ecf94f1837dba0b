// Display colour tables: map each 15-bit colour to an sRGB byte triple that
// imitates a given screen (raw panel, consumer CRT, composite, Trinitron).
// The GPU core's display pixel reader builds and consults them.
#pragma once
#include "core/psx_types.h"

extern "C" {

// Screen kinds of gpu_set_screen_kind and PSX_SCREEN.
enum ScreenKind { SCREEN_RAW = 0, SCREEN_CRT = 1, SCREEN_COMPOSITE = 2, SCREEN_TRINITRON = 3 };

struct ColorLutProfile {
  s32 kind;        // ScreenKind
  double curve;    // curve parameter; negative = the kind's default
  s32 gamut;       // target primaries: 0 sRGB, 1 wide gamut
};

// 32768 entries of red, green, blue bytes indexed by the 15-bit colour, then
// one flag byte whose bit 0 marks a passthrough table.
constexpr int kColorLutEntries = 32768;
constexpr int kColorLutBytes = kColorLutEntries * 3 + 1;
struct ColorLut {
  u8 rgb[kColorLutEntries * 3];
  u8 flags;
};
static_assert(sizeof(ColorLut) == 98305);

// 1 and the kind for "raw", "crt", "composite", "trinitron" (exact, lower
// case); 0 and kind untouched otherwise.
int screen_kind_from_name(const char* name, int* kind);
// Heap table for the profile (null profile or kind 0: passthrough); null when
// the allocation fails.
ColorLut* color_lut_create(const ColorLutProfile* profile);
void color_lut_destroy(ColorLut* lut);
int color_lut_is_passthrough(const ColorLut* lut);
void color_lut_map555(const ColorLut* lut, u16 c, u8* r, u8* g, u8* b);

}  // extern "C"
