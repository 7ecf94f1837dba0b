// IPS/IPS32 and BPS appliers. Every length, offset and size read from a patch
// is bounded by the patch, the source or ROM_PATCH_OUTPUT_MAX before use.
#include "launcher/rom_patch.h"

#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/checksums.h"
#include "core/large_pages.h"

namespace {

constexpr size_t kIpsMagicBytes = 5;
constexpr size_t kIpsFirstCapacity = 4096;
constexpr size_t kBpsMagicBytes = 4;
constexpr size_t kBpsFooterBytes = 12;
// Longest variable-length number; its last byte may only end the number.
constexpr int kBpsNumberMaxBytes = 10;
constexpr u8 kBpsLastNumberByte = 0x80;

bool has_magic(const u8* patch, size_t size, const char* magic) {
  const size_t n = std::strlen(magic);
  return patch && size >= n && std::memcmp(patch, magic, n) == 0;
}

bool arguments_usable(const u8* source, size_t source_size, const u8* patch, u8** out, size_t* out_size) {
  if (!out || !out_size) return false;
  *out = nullptr;
  *out_size = 0;
  return patch && (source || source_size == 0) && source_size <= ROM_PATCH_OUTPUT_MAX;
}

u32 crc_of(const u8* data, size_t size) { return size ? crc32_compute(data, size) : 0; }

u32 load_le32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

u32 load_be(const u8* p, size_t bytes) {
  u32 v = 0;
  for (size_t i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

// The IPS output: a source copy that grows (zero-filled) to what records need.
// Every byte from the length to the capacity is zero: the buffers come from
// calloc, whose large blocks are fresh pages, so a record far past the end
// (a few bytes of patch may ask for hundreds of megabytes) costs no pass over
// the gap it leaves.
struct IpsOutput {
  u8* data = nullptr;
  size_t length = 0;
  size_t capacity = 0;

  bool start(const u8* source, size_t source_size) {
    capacity = source_size ? source_size : kIpsFirstCapacity;
    data = static_cast<u8*>(std::calloc(capacity, 1));
    if (!data) return false;
    if (source_size) std::memcpy(data, source, source_size);
    length = source_size;
    return true;
  }

  // Makes [offset, offset + bytes) writable; false when it would pass the cap
  // or memory runs out.
  bool reserve(size_t offset, size_t bytes) {
    if (offset > ROM_PATCH_OUTPUT_MAX || bytes > ROM_PATCH_OUTPUT_MAX - offset) return false;
    const size_t end = offset + bytes;
    if (end > capacity) {
      size_t grown = capacity ? capacity : kIpsFirstCapacity;
      while (grown < end) grown = grown > ROM_PATCH_OUTPUT_MAX / 2 ? end : grown * 2;
      if (grown > ROM_PATCH_OUTPUT_MAX) grown = end;
      u8* moved = static_cast<u8*>(std::calloc(grown, 1));
      if (!moved) return false;
      std::memcpy(moved, data, length);
      std::free(data);
      data = moved;
      capacity = grown;
    }
    if (end > length) length = end;
    return true;
  }
};

// A BPS target is written once, front to back: a large one is aligned to the
// 2 MiB huge page and asks for huge pages, so filling it takes one fault per
// 2 MiB instead of one per 4 KiB page.
u8* alloc_target(size_t bytes) {
  constexpr size_t kHugePage = size_t(2) << 20;
  if (bytes >= kHugePage) {
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (p) host_advise_large_pages(p, rounded);
    return static_cast<u8*>(p);
  }
  return static_cast<u8*>(std::malloc(bytes ? bytes : 1));
}

// The source checksum of a BPS patch, computed on a helper thread for sources
// large enough to repay starting one, else (or when no thread can be started)
// at once. Every path out of bps_apply joins the thread through the destructor.
class SourceCheck {
 public:
  SourceCheck(const u8* source, size_t size, u32 expected) : expected_(expected) {
    if (size >= ROM_PATCH_BPS_THREADED_SOURCE) {
      try {
        thread_ = std::thread([this, source, size] { crc_ = crc_of(source, size); });
        return;
      } catch (const std::system_error&) {
      }
    }
    crc_ = crc_of(source, size);
  }
  ~SourceCheck() {
    if (thread_.joinable()) thread_.join();
  }
  SourceCheck(const SourceCheck&) = delete;
  SourceCheck& operator=(const SourceCheck&) = delete;

  bool started() const { return thread_.joinable(); }
  bool passed() {
    if (thread_.joinable()) thread_.join();
    return crc_ == expected_;
  }

 private:
  u32 expected_;
  u32 crc_ = 0;
  std::thread thread_;
};

int fail(u8* buffer) {
  std::free(buffer);
  return 0;
}

// A reader of BPS numbers and bytes that never reaches into the footer.
struct BpsReader {
  const u8* patch;
  size_t pos;
  size_t end;  // first footer byte

  bool number(u64* value) {
    u64 data = 0, shift = 1;
    for (int i = 0; i < kBpsNumberMaxBytes; ++i) {
      if (pos >= end) return false;
      const u8 x = patch[pos++];
      if (i == kBpsNumberMaxBytes - 1) {
        if (x != kBpsLastNumberByte) return false;
        *value = data;
        return true;
      }
      u64 part;
      if (__builtin_mul_overflow(u64(x & 0x7F), shift, &part) || __builtin_add_overflow(data, part, &data))
        return false;
      if (x & 0x80) {
        *value = data;
        return true;
      }
      shift <<= 7;
      if (__builtin_add_overflow(data, shift, &data)) return false;
    }
    return false;
  }
};

// Applies a signed relative offset (bit 0 the sign) to `at`.
bool move_relative(u64 encoded, size_t* at) {
  const u64 magnitude = encoded >> 1;
  if (encoded & 1) {
    if (magnitude > *at) return false;
    *at -= size_t(magnitude);
  } else {
    if (magnitude > ROM_PATCH_OUTPUT_MAX || *at + magnitude > ROM_PATCH_OUTPUT_MAX) return false;
    *at += size_t(magnitude);
  }
  return true;
}

}  // namespace

int ips_detect_format(const u8* patch, size_t patch_size) {
  if (!patch || patch_size < 4) return ROM_PATCH_UNKNOWN;
  if (patch_size >= kIpsMagicBytes && has_magic(patch, patch_size, "PATCH")) return ROM_PATCH_IPS;
  if (patch_size >= kIpsMagicBytes && has_magic(patch, patch_size, "IPS32")) return ROM_PATCH_IPS32;
  if (has_magic(patch, patch_size, "BPS1")) return ROM_PATCH_BPS;
  return ROM_PATCH_UNKNOWN;
}

int ips_apply(const u8* source, size_t source_size, const u8* patch, size_t patch_size, u8** out,
              size_t* out_size) {
  if (!arguments_usable(source, source_size, patch, out, out_size) || patch_size <= 4) return 0;
  const int format = ips_detect_format(patch, patch_size);
  if (format != ROM_PATCH_IPS && format != ROM_PATCH_IPS32) return 0;
  const bool wide = format == ROM_PATCH_IPS32;
  const char* terminator = wide ? "EEOF" : "EOF";
  const size_t terminator_bytes = wide ? 4 : 3;
  const size_t offset_bytes = wide ? 4 : 3;
  if (patch_size < kIpsMagicBytes + terminator_bytes) return 0;

  IpsOutput o;
  if (!o.start(source, source_size)) return 0;

  size_t pos = kIpsMagicBytes;
  for (;;) {
    if (patch_size - pos >= terminator_bytes && std::memcmp(patch + pos, terminator, terminator_bytes) == 0) break;
    if (patch_size - pos < offset_bytes + 2) return fail(o.data);
    const size_t offset = load_be(patch + pos, offset_bytes);
    const size_t size = load_be(patch + pos + offset_bytes, 2);
    pos += offset_bytes + 2;
    if (size) {
      if (patch_size - pos < size || !o.reserve(offset, size)) return fail(o.data);
      std::memcpy(o.data + offset, patch + pos, size);
      pos += size;
    } else {
      if (patch_size - pos < 3) return fail(o.data);
      const size_t count = load_be(patch + pos, 2);
      const u8 fill = patch[pos + 2];
      pos += 3;
      if (!o.reserve(offset, count)) return fail(o.data);
      std::memset(o.data + offset, fill, count);
    }
    if (patch_size - pos < terminator_bytes) break;
  }
  *out = o.data;
  *out_size = o.length;
  return 1;
}

int bps_apply(const u8* source, size_t source_size, const u8* patch, size_t patch_size, u8** out,
              size_t* out_size) {
  if (!arguments_usable(source, source_size, patch, out, out_size) || patch_size <= 18) return 0;
  if (!has_magic(patch, patch_size, "BPS1")) return 0;
  const size_t footer = patch_size - kBpsFooterBytes;
  if (crc_of(patch, patch_size - 4) != load_le32(patch + footer + 8)) return 0;
  // The source's checksum does not depend on the target: a large source is
  // checked on a thread of its own while the target is built, and nothing is
  // handed out before both checks have passed.
  SourceCheck source_check(source, source_size, load_le32(patch + footer));
  if (!source_check.started() && !source_check.passed()) return 0;

  BpsReader r{patch, kBpsMagicBytes, footer};
  u64 declared_source = 0, target_size = 0, metadata = 0;
  if (!r.number(&declared_source) || declared_source != source_size) return 0;
  if (!r.number(&target_size) || target_size > ROM_PATCH_OUTPUT_MAX) return 0;
  if (!r.number(&metadata) || metadata > footer - r.pos) return 0;
  r.pos += size_t(metadata);

  const size_t target_bytes = size_t(target_size);
  u8* target = alloc_target(target_bytes);
  if (!target) return 0;
  size_t written = 0, source_rel = 0, target_rel = 0;
  while (written < target_bytes) {
    u64 action = 0;
    if (!r.number(&action)) return fail(target);
    const u64 length = (action >> 2) + 1;
    if (length > target_bytes - written) return fail(target);
    const size_t n = size_t(length);
    switch (action & 3) {
      case 0:  // SourceRead
        if (written > source_size || n > source_size - written) return fail(target);
        std::memcpy(target + written, source + written, n);
        break;
      case 1:  // TargetRead
        if (n > r.end - r.pos) return fail(target);
        std::memcpy(target + written, patch + r.pos, n);
        r.pos += n;
        break;
      case 2: {  // SourceCopy
        u64 rel = 0;
        if (!r.number(&rel) || !move_relative(rel, &source_rel)) return fail(target);
        if (source_rel > source_size || n > source_size - source_rel) return fail(target);
        std::memcpy(target + written, source + source_rel, n);
        source_rel += n;
        break;
      }
      default: {  // TargetCopy: overlapping runs repeat what was just written
        u64 rel = 0;
        if (!r.number(&rel) || !move_relative(rel, &target_rel) || target_rel >= written) return fail(target);
        for (size_t i = 0; i < n; ++i) target[written + i] = target[target_rel + i];
        target_rel += n;
        break;
      }
    }
    written += n;
  }
  if (r.pos != r.end || crc_of(target, target_bytes) != load_le32(patch + footer + 4)) return fail(target);
  if (!source_check.passed()) return fail(target);
  *out = target;
  *out_size = target_bytes;
  return 1;
}

int rom_patch_apply(const u8* source, size_t source_size, const u8* patch, size_t patch_size, u8** out,
                    size_t* out_size) {
  if (ips_detect_format(patch, patch_size) == ROM_PATCH_BPS)
    return bps_apply(source, source_size, patch, patch_size, out, out_size);
  return ips_apply(source, source_size, patch, patch_size, out, out_size);
}
