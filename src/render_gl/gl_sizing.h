// How large the renderer's surfaces may be: the GPU's size limit, the memory
// budget, the full-VRAM surface scale and the high-resolution window choice.
// Pure computations over given limits and switch values, so every case can be
// checked without a GPU; the context code feeds them what GL and the
// environment report.
#pragma once
#include <string>

#include "core/psx_types.h"

// Budget used when PSX_GL_VRAM_BUDGET_MB is absent or malformed (bytes).
constexpr u64 kGlDefaultBudgetBytes = 2048ull << 20;
// Largest internal scale the renderer draws at.
constexpr int kGlMaxScale = 32;

// Clamp-reason bits.
enum : int {
  kGlClampTextureLimit = 1,  // a larger scale exceeded the GPU size limit
  kGlClampMemoryBudget = 2,  // a larger scale exceeded the memory budget
  kGlClampCeiling = 4,       // the request exceeded kGlMaxScale
};

// The smallest positive of the texture, renderbuffer and viewport limits
// (0 when none is positive), lowered (never raised) by the PSX_GL_MAX_DIM
// value `env_max_dim` (may be null).
int gl_sizing_max_dim(int max_texture, int max_renderbuffer, int viewport_w, int viewport_h,
                      const char* env_max_dim);

// The budget in bytes for a PSX_GL_VRAM_BUDGET_MB value (null or empty: the
// default). Only decimal digits are accepted; anything else keeps the default.
// 0 means no budget test.
u64 gl_sizing_budget_bytes(const char* env_budget_mb);

struct GlSizing {
  int scale;          // S: scale of the displayed picture
  int full_scale;     // F: scale of the full-VRAM surface (1 with the window on)
  int window_on;      // the high-resolution window holds the displayed area
  int clamp_reasons;  // kGlClamp* bits; with the window on 1 when S < request
};

// Decides S and F for a request (already clamped by the scale slot, though any
// value is handled), the GPU maximum (0: unknown) and the budget (0: none).
// `env_hires_window` is PSX_GL_HIRES_WINDOW (may be null). The sizing message,
// when there is one, is appended to `message`.
GlSizing gl_sizing_decide(int requested, int max_dim, u64 budget_bytes,
                          const char* env_hires_window, std::string* message);
