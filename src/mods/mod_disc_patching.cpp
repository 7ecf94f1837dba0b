// The committed plan's disc writes and overlays, laid over each sector as the
// drive reads it. The sector indexes built at plan installation make a sector
// without patches cost two map look-ups per pass.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mods/mod_disc_extensions.h"
#include "mods/mod_runtime_state.h"

namespace TrelvanV4 {

namespace {

constexpr uint32_t kRawModeOffset = 15;
constexpr uint32_t kRawSubmodeOffset = 18;
constexpr uint8_t kSubmodeForm2 = 0x20;
constexpr uint32_t kMode2UserOffset = 24;
constexpr uint32_t kUserBytes = 2048;
// A raw buffer must reach the end of a Form 1 user area to get a user pass.
constexpr uint32_t kRawUserPassMinBytes = kMode2UserOffset + kUserBytes;

using SectorIndex = std::map<uint32_t, std::vector<size_t>>;

const std::vector<size_t>* rows_at(const SectorIndex& index, uint32_t lba) {
  const auto it = index.find(lba);
  return it == index.end() ? nullptr : &it->second;
}

// Offset of `w` in the range [start, start + length) when its whole guard
// lies inside it; writes crossing a sector edge are never applied, since no
// single read could check them.
bool write_inside(const ModResolution::Write& w, uint64_t start, uint32_t length, uint64_t* offset) {
  if (w.address < start) return false;
  const uint64_t at = w.address - start;
  if (at > length || w.expected.size() > length - at) return false;
  *offset = at;
  return true;
}

// One pass over `buffer` in one target's sector space. False when a guard
// failed: the plan is then rejected for the rest of the session.
bool patch_pass(RuntimeMods& mods, const SectorIndex& write_index, const SectorIndex& overlay_index, uint32_t lba,
                uint8_t* buffer, uint32_t length) {
  const std::vector<size_t>* write_rows = rows_at(write_index, lba);
  const std::vector<size_t>* overlay_rows = rows_at(overlay_index, lba);
  if (!write_rows && !overlay_rows) return true;
  const uint64_t start = uint64_t(lba) * length;
  const auto& writes = mods.committed.writes;
  if (write_rows) {
    for (size_t row : *write_rows) {
      const ModResolution::Write& w = writes[row];
      uint64_t at = 0;
      if (!write_inside(w, start, length, &at)) continue;
      const auto miss = std::mismatch(w.expected.begin(), w.expected.end(), buffer + at);
      if (miss.first == w.expected.end()) continue;
      const size_t where = size_t(at) + size_t(miss.first - w.expected.begin());
      std::fprintf(stderr,
                   "trelvan: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc overlay "
                   "disabled)\n",
                   mods.committed.fingerprint.c_str(), lba, where);
      mods.disc_plan_rejected = true;
      return false;
    }
    for (size_t row : *write_rows) {
      const ModResolution::Write& w = writes[row];
      uint64_t at = 0;
      if (!write_inside(w, start, length, &at)) continue;
      const uint64_t span = w.expected.size();
      if (w.fields.empty()) {
        std::memcpy(buffer + at, w.replacement.data(), size_t(std::min<uint64_t>(w.replacement.size(), span)));
        continue;
      }
      for (const auto& field : w.fields) {
        // Fields lie inside the guard by construction; one that does not is skipped, never written past it.
        if (field.offset > span || field.bytes.size() > span - field.offset) continue;
        std::memcpy(buffer + at + field.offset, field.bytes.data(), field.bytes.size());
      }
    }
  }
  if (overlay_rows) {
    const uint64_t end = start + length;
    for (size_t row : *overlay_rows) {
      const ModResolution::Overlay& o = mods.committed.overlays[row];
      const uint64_t from = std::max(start, o.address);
      const uint64_t to = std::min(end, o.address + o.data.size());
      if (from >= to) continue;
      std::memcpy(buffer + (from - start), o.data.data() + (from - o.address), size_t(to - from));
    }
  }
  return true;
}

}  // namespace

void patch_committed_disc_sector(uint32_t lba, int raw, uint8_t* buffer, uint32_t length) {
  RuntimeMods& mods = mod_runtime_state();
  if (!mods.initialized || length == 0 || !buffer || mods.disc_plan_rejected) return;
  if (!raw) {
    patch_pass(mods, mods.user_write_index, mods.user_overlay_index, lba, buffer, length);
    return;
  }
  if (!patch_pass(mods, mods.raw_write_index, mods.raw_overlay_index, lba, buffer, length)) return;
  // A Mode 2 Form 1 sector also carries the user bytes a disc_user patch names.
  if (length >= kRawUserPassMinBytes && buffer[kRawModeOffset] == 2 && !(buffer[kRawSubmodeOffset] & kSubmodeForm2))
    patch_pass(mods, mods.user_write_index, mods.user_overlay_index, lba, buffer + kMode2UserOffset, kUserBytes);
}

}  // namespace TrelvanV4

void mod_runtime_patch_disc_sector(u32 lba, int raw, u8* sector, u32 length) {
  if (TrelvanV4::mod_runtime_state().disc_patches_enabled)
    TrelvanV4::patch_committed_disc_sector(lba, raw, sector, length);
}
