// The precision timeline of the geometry engine's enhancements: retiring all
// remembered precise screen data at once (today the precision shadows; the
// enhancements' own table is not kept yet).
#pragma once
#include "core/psx_types.h"

PSX_EXPORT void gte_precision_timeline_invalidate(void);
// Geometry correction (precise vertices from remembered projections): the
// switch; the table of remembered projections is not kept yet, so a lookup
// (counted) or its probe (not counted) answers 0.
PSX_EXPORT void gte_geometry_correction_set(int on);
PSX_EXPORT int gte_geometry_correction_enabled(void);
PSX_EXPORT int gte_geometry_correction_lookup(u32 sxy, int* x, int* y);
PSX_EXPORT int gte_geometry_correction_lookup_probe(u32 sxy, int* x, int* y);
// Precise position of a guest word at addr: 1 with x, y (16.16) and z, else 0
// (the precision shadows' precise word).
PSX_EXPORT int gte_precision_load_word(u32 addr, u32 word, int* x, int* y, u16* z);
// Generated code calls this after every SWC2 of COP2 data register reg to
// addr: a stored screen position (SXY0..SXYP, 12..15) carries its precise
// shadow into the word's. Other registers and replay sections change nothing.
PSX_EXPORT void gte_precision_store_word(u32 addr, u32 reg);

// The projection-widening squeeze for a display aspect and the field-of-view
// ratio a:b (non-positive terms give 1:1). Nothing to adjust until the
// enhancements exist.
PSX_EXPORT void gte_set_display_aspect(int w, int h);
PSX_EXPORT void gte_set_fov_scale(int a, int b);
// Drops the session's projection-capture state (after a state load).
PSX_EXPORT void psx_projection_reset_session(void);

// Sign of an NCLIP result (-1, 0, 1) as native code branches on it. The exact
// sign of the enhancements is not kept yet, so it is always the plain sign.
PSX_EXPORT int gte_nclip_exact_sign(int mac0, u32 site);
