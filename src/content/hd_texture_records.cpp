// Lending and returning decoded replacement pixels: the record holds its own
// reference, so the image outlives the cache entry it came from.
#include "content/hd_texture_records.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/player_file.h"

// Takes image by value, so the pixels survive even when out held the last other reference to them.
// Since out is released before anything is checked, it must arrive zeroed or filled earlier, never
// uninitialised; a refused call leaves it zeroed.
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
  // At the widest accepted width, 0x3FFFFFFF, this is 0xFFFFFFFC, the last multiple of 4 a u32
  // holds.
  out->stride = width * 4;
}

void hd_texture_pixels_release(HdTexturePixels* pixels) {
  if (!pixels) return;
  // Drops only this record's reference. The zeroing below nulls holder, so releasing the same
  // record again deletes null, which does nothing.
  delete pixels->holder;
  std::memset(pixels, 0, sizeof(*pixels));
}

void hd_texture_error_text(char* error, size_t size, const char* text) {
  // Text longer than the buffer is cut to size - 1 characters and still terminated.
  if (error && size > 0) std::snprintf(error, size, "%s", text);
}

std::string hd_texture_lower_ascii(std::string text) {
  // Changes only the bytes A to Z, whatever the locale, so the bytes of UTF-8 names pass through
  // unchanged.
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

std::string hd_texture_trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  // For empty or all-blank text begin has met end, and the result is empty.
  return text.substr(begin, end - begin);
}

bool hd_texture_root_path(const std::string& root, std::filesystem::path* out) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(root, ec);
  if (ec) return false;
  p = p.lexically_normal();
  // A trailing slash survives normalisation as an empty file name: "/packs/a/" becomes "/packs/a"
  // here, so filename() then gives "a". The bare root "/" has no relative path and stays as it is.
  if (p.filename().empty() && p.has_relative_path()) p = p.parent_path();
  *out = p;
  return true;
}

// Accepts either the pack root or its replacements folder, in any letter case: "/p/Replacements"
// gives root "/p" and dumps "/p/dumps", while "/p" gives replacements "/p/replacements". Only
// paths are worked out; whether the folders exist is not checked.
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
  // status follows links, so a link to a regular file counts; a failed query yields a type that
  // does not.
  return std::filesystem::is_regular_file(std::filesystem::status(path, ec));
}

HdPackText hd_texture_read_pack_text(const std::filesystem::path& file, std::string* out) {
  out->clear();
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(file, ec);
  // Tested before the kind, because a missing file is also not a regular one and would otherwise
  // earn a note.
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
    // A pack may lack the file, so its absence is as silent as a successful read.
    case HdPackText::kMissing: return "";
    case HdPackText::kNotAFile: return std::string(file_name) + " is not a regular file";
    case HdPackText::kTooLarge: return std::string(file_name) + " exceeds 1 MiB";
    case HdPackText::kUnreadable: break;
  }
  return std::string(file_name) + " could not be read";
}

std::atomic<u64> g_hd_texture_frame{0};

u64 hd_texture_decode_budget_for_memory(u64 physical_bytes) {
  // One eighth of memory, held between floor and ceiling; an unknown size passed as 0 gives the
  // floor.
  return std::clamp<u64>(physical_bytes / 8, HD_DECODE_BUDGET_FLOOR, HD_DECODE_BUDGET_CEILING);
}

u64 hd_texture_decode_budget_for_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGE_SIZE);
  // sysconf returns -1 for a value it cannot tell. Both factors are widened first so the product
  // is not limited to the range of long.
  return hd_texture_decode_budget_for_memory(pages > 0 && page > 0 ? u64(pages) * u64(page) : 0);
}

namespace {

// A budget in the unit the player reads it in.
std::string budget_text(u64 bytes) {
  // The shifts round down: 1.5 MiB reads "1 MiB", 512 KiB reads "512 KiB".
  return bytes >= (u64{1} << 20) ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes >> 10) + " KiB";
}

}  // namespace

std::string hd_texture_too_large_note(const std::string& path, const HdDecodeSize& size, u64 budget, u32 max_side) {
  char text[160];
  // A max_side of 0 means no side limit. When both sides fit, the budget is named as the reason
  // without being compared here.
  if (max_side != 0 && (u64(size.width) > max_side || u64(size.height) > max_side)) {
    std::snprintf(text, sizeof text, ": %dx%d, larger than the %ux%u a replacement may be; the game's own is drawn",
                  size.width, size.height, max_side, max_side);
  } else {
    std::snprintf(text, sizeof text, ": %dx%d, larger than the %s all replacements may take; the game's own is drawn",
                  size.width, size.height, budget_text(budget).c_str());
  }
  // The file name is joined outside the fixed buffer, so a long name cannot cut the message short.
  return std::filesystem::path(path).filename().string() + text;
}

std::string hd_texture_budget_cut_note(u64 budget) {
  return "the images drawn together need more than the " + budget_text(budget) +
         " they may take; those that do not fit are drawn as the game's own";
}

void hd_texture_keep_note(std::vector<std::string>* unsaid, std::string note) {
  // Once the list is full new notes are dropped and the oldest kept, which bounds it while nobody
  // collects them.
  if (unsaid->size() < HD_DECODE_NOTES_WAITING) unsaid->push_back(std::move(note));
}
