// Lending and returning decoded replacement pixels: the record holds its own
// reference, so the image outlives the cache entry it came from.
#include "content/hd_texture_records.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/player_file.h"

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

bool hd_texture_root_path(const std::string& root, std::filesystem::path* out) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(root, ec);
  if (ec) return false;
  p = p.lexically_normal();
  if (p.filename().empty() && p.has_relative_path()) p = p.parent_path();
  *out = p;
  return true;
}

bool hd_texture_pack_folders(const std::string& root, HdPackFolders* out) {
  if (!hd_texture_root_path(root, &out->given)) return false;
  out->root = out->given;
  if (hd_texture_lower_ascii(out->root.filename().string()) == "replacements") {
    out->replacements = out->root;
    out->root = out->root.parent_path();
  } else {
    out->replacements = out->root / "replacements";
  }
  out->dumps = out->root / "dumps";
  return true;
}

bool hd_texture_is_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::status(path, ec));
}

HdPackText hd_texture_read_pack_text(const std::filesystem::path& file, std::string* out) {
  out->clear();
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(file, ec);
  if (!std::filesystem::exists(st)) return HdPackText::kMissing;
  if (!std::filesystem::is_regular_file(st)) return HdPackText::kNotAFile;
  const uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return HdPackText::kUnreadable;
  if (size > HD_PACK_TEXT_SIZE_LIMIT) return HdPackText::kTooLarge;
  // The reader checks the kind and the size again on the open file.
  std::vector<u8> bytes;
  if (!TrelvanV4::player_file_read_all(file.string(), HD_PACK_TEXT_SIZE_LIMIT, &bytes, nullptr))
    return HdPackText::kUnreadable;
  *out = TrelvanV4::player_file_text(bytes);
  return HdPackText::kRead;
}

std::string hd_texture_pack_text_note(const char* file_name, HdPackText status) {
  switch (status) {
    case HdPackText::kRead:
    case HdPackText::kMissing: return "";
    case HdPackText::kNotAFile: return std::string(file_name) + " is not a regular file";
    case HdPackText::kTooLarge: return std::string(file_name) + " exceeds 1 MiB";
    case HdPackText::kUnreadable: break;
  }
  return std::string(file_name) + " could not be read";
}
