// In-game text translation: the tables translators write, the hook that
// hands the game's functions translated copies of its strings and patches
// fixed-address text, and the debug view. Start-up loads the tables
// (text_xlate_init, text_xlate_set_language in content_hooks.h); the
// function-entry trace calls the hook at every dispatch; the GPU calls
// text_xlate_vram_upload (content_hooks.h) after every CPU-to-VRAM transfer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/toml_file.h"
#include "content/content_hooks.h"
#include "core/cpu_state.h"
#include "core/psx_types.h"

// Translation tables are translators' files, larger than configuration
// files: a whole game's script of several thousand entries of a few values
// each, one per line, and long hex strings of pixels. All the tables of a
// folder together stay within these limits: 32,768 values (some 8,000
// entries of four) in 2 MiB. They are read once, when the game starts or its
// language changes, so they are sized by the library's measured cost
// (config/toml_file.h) to load in under a second whatever the folder holds
// (bench_toml_worst's translation cases); a real script of 1,500 entries
// loads in about 60 ms. A table past what is left is not read, and at most
// kTextXlateMaxFiles are looked at.
inline constexpr TrelvanV4::TomlLimits kTextXlateTableLimits{size_t{2} << 20, size_t{1} << 15, size_t{1} << 21};
inline constexpr std::size_t kTextXlateMaxFiles = 64;
// Files of the folder listed at most before the tables among them are
// sorted by name; the first kTextXlateMaxFiles of those are looked at.
inline constexpr std::size_t kTextXlateListedFiles = 4096;

// A file of the folder is a table when its name ends in ".toml", in any
// case ("FR.TOML"), as the pack and launcher pickers take names.
bool text_xlate_table_name(const std::string& name);

// Looks at a0..a3 of a guest function being entered: records strings that
// look like untranslated Japanese text (capture on) and points a register at
// a translated copy below the guest stack when the tables hold one (apply on).
PSX_EXPORT void text_xlate_on_dispatch(CPUState* ctx, u32 pc);

// The translation state as JSON for the debug server. sub (null: "stats"):
// "stats", "reload" (reloads the tables), "vpatch" (checks every VRAM patch
// now), "glyph", "todo" (captures without a translation), anything else every
// capture. Writes at most size bytes with the terminator and returns the sum
// of the lengths written, which exceeds size - 1 when the text was cut (the
// caller terminates the buffer then). A null buf or size below 1 gives 0.
PSX_EXPORT int text_xlate_debug_json(const char* sub, char* buf, int size);

// Copies of the unit's state, taken under its lock, for checks and reports.
struct TextXlateCaptureView {
  u64 key;
  std::vector<u8> bytes;  // the first bytes kept (at most 96)
  u32 len, addr, pc, ra;
  u64 count;
  int term;  // 1 nul, 2 ffff
  bool xl;
};
struct TextXlateGlyphView {
  u32 addr, width;
  std::vector<u8> src;
  std::string text;
};
struct TextXlateVramView {
  int x, y, w, h;
  std::vector<u16> expect, repl;
};
struct TextXlateMsgView {
  u32 addr;
  std::vector<u8> src;
  std::string text;
  int term;
};
struct TextXlateView {
  std::string lang, dir;
  bool capture = false, apply = false;
  std::size_t table_entries = 0;
  std::vector<TextXlateGlyphView> glyphs;
  std::vector<TextXlateVramView> vpatches;
  std::vector<TextXlateMsgView> msgs;
  std::vector<u32> seps;
  int glyph_pending = 0, msg_pending = 0, sep_pending = 0, vpatch_count = 0;
  u64 calls = 0, hits = 0;
  std::size_t captured = 0;
};
void text_xlate_view(TextXlateView* out);
// The table's text and terminator kind for a key; false when absent.
bool text_xlate_lookup(u64 key, std::string* text, int* term);
// The captured string under a key; false when none was recorded.
bool text_xlate_capture_find(u64 key, TextXlateCaptureView* out);

// Back to the state at program start (tables, captures, counters, flags,
// language "en", no folder) so one test program can run many cases.
SKARVEL_TEST_SEAM void text_xlate_reset_for_tests(void);
