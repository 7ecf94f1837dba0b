// Memory-card image files: the input is a card file. A file of another size
// than one image is refused and left exactly as it was; a whole image loads,
// and a one-sector write, flushed, changes that sector of the file and
// nothing else. The summary and the debug reads take any file.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "devices/memcard.h"
#include "fuzz/fuzz_support.h"

namespace {

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> blank() {
  const std::string path = fuzz_scratch_dir() + "/blank.mcd";
  if (memcard_format_file(path.c_str()) != 0) fuzz_fail("the blank card could not be written");
  std::vector<uint8_t> img = read_file(path);
  std::filesystem::remove(path);
  return img;
}

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
  std::vector<uint8_t> used = blank();
  used[MEMCARD_SECTOR_BYTES] = 0x51;
  std::vector<uint8_t> shorter(used.begin(), used.end() - 1);
  std::vector<uint8_t> longer = used;
  longer.push_back(0xAB);
  return {{"blank", blank()}, {"used", used}, {"one_byte_short", shorter}, {"one_byte_long", longer},
          {"tiny", {'M', 'C'}}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz_write_file("card.mcd", data, size);
  const std::vector<uint8_t> before(data, data + size);
  const MemcardSlotsConfig cfg = {{path.c_str(), nullptr}, {1, 0}};
  memcard_init_slots(nullptr, &cfg);

  MemcardSummary summary;
  memcard_summary_path(path.c_str(), &summary);
  if (summary.bytes_read > MEMCARD_IMAGE_BYTES || summary.dir_in_use < 0 ||
      summary.dir_in_use > s32(MEMCARD_DIR_SECTORS))
    fuzz_fail("the summary counts past the card");
  u8 probe[64];
  const u32 offset = size >= 4 ? u32(data[0]) << 16 | u32(data[1]) << 8 | data[2] : 0;
  memcard_debug_read_buffer(0, offset, sizeof probe, probe);

  if (size != MEMCARD_IMAGE_BYTES) {
    if (memcard_is_present(0)) fuzz_fail("a card file of the wrong size was loaded");
    memcard_flush_all();
    if (read_file(path) != before) fuzz_fail("a card file of the wrong size was changed");
    return 0;
  }
  if (!memcard_is_present(0)) fuzz_fail("a whole card image was refused");
  const u32 sector = (u32(data[3]) << 8 | data[4]) % MEMCARD_SECTORS;
  u8 written[MEMCARD_SECTOR_BYTES];
  for (u32 i = 0; i < MEMCARD_SECTOR_BYTES; ++i) written[i] = u8(data[5 + i] ^ 0xA5);
  if (memcard_write_sector(0, sector, written) != 0 || memcard_flush(0) != 0) fuzz_fail("a sector write failed");
  std::vector<uint8_t> want = before;
  std::memcpy(want.data() + size_t(sector) * MEMCARD_SECTOR_BYTES, written, MEMCARD_SECTOR_BYTES);
  if (read_file(path) != want) fuzz_fail("a one-sector write changed more than its sector");
  memcard_init_slots(nullptr, nullptr);
  return 0;
}
