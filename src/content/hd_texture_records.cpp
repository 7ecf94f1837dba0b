// Lending and returning decoded replacement pixels: the record holds its own
// reference, so the image outlives the cache entry it came from.
#include "content/hd_texture_records.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

void hd_texture_pixels_fill(HdTexturePixels* out, std::shared_ptr<const void> image, const u8* pixels,
                            u32 width, u32 height) {
  if (!out) return;
  hd_texture_pixels_release(out);
  // A stride of width * 4 must fit its field.
  if (!image || !pixels || width == 0 || height == 0 || width > 0x3FFFFFFFu) return;
  out->holder = new HdTextureHolder{std::move(image)};
  out->pixels = pixels;
  out->width = width;
  out->height = height;
  out->stride = width * 4;
}

void hd_texture_pixels_release(HdTexturePixels* pixels) {
  if (!pixels) return;
  delete pixels->holder;
  std::memset(pixels, 0, sizeof(*pixels));
}

void hd_texture_error_text(char* error, size_t size, const char* text) {
  if (error && size > 0) std::snprintf(error, size, "%s", text);
}

std::string hd_texture_lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

std::string hd_texture_trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

bool hd_texture_is_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::status(path, ec));
}
