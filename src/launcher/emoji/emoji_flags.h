// The launcher's own flag pictures: one PNG sheet of 26 x 26 equal cells,
// row = first letter of the country code, column = second letter. The emoji
// renderer draws a flag pair from it before it tries the colour font, and the
// lobby asks it which flags exist.
#pragma once
#include <cstddef>

#include "core/psx_types.h"
#include "launcher/emoji/emoji_image.h"

constexpr int kEmojiFlagLetters = 26;
// A larger sheet is refused before it is decoded: cells of 512 pixels are far
// beyond any size a flag is drawn at, and the file's header alone can ask for
// gigabytes.
constexpr s64 kEmojiFlagSheetMaxSide = s64(kEmojiFlagLetters) * 512;
constexpr u64 kEmojiFlagSheetMaxFileBytes = u64(64) << 20;

// Loads the sheet (a PNG whose sides are each a multiple of 26, at least 26);
// 1 on success. On failure 0, and a sheet loaded earlier stays.
PSX_EXPORT int riravu_emoji_flags_load(const char* path);
// 1 when a sheet is loaded.
PSX_EXPORT int riravu_emoji_flags_available(void);
// 1 when a sheet is loaded, both are ASCII letters (either case) and the
// sheet has a picture in that cell.
PSX_EXPORT int riravu_emoji_flags_has(char first, char second);
// 1 when the text is exactly one regional-indicator pair (8 bytes); the outs
// (each may be null) then get the upper-case letters.
PSX_EXPORT int riravu_emoji_flags_code(const char* text, size_t length, char* out_first, char* out_second);
// Draws the cell at `pixel_height`, the width following the cell's aspect;
// 1 with the picture, 0 on failure (the image is cleared first).
PSX_EXPORT int riravu_emoji_flags_render(char first, char second, int pixel_height, EmojiImage* out);
