// Data shards: recording, verification and replay of memoised guest
// functions, and the ".dss" files the stored shards are written to.
#include "dyncode/data_shards.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "config/atomic_file.h"
#include "core/bus.h"
#include "core/checksums.h"
#include "core/code_tracking.h"
#include "core/cycles.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/overlay_cache.h"

// Memoises calls of guest functions by the bytes they read and wrote. psx_datashard_enter searches
// one bucket chain and, when a shard's arguments and input bytes match, hands it to ds_apply;
// otherwise it arms the one recording in s_rec. While g_ds_recording is set, the read and write
// hooks flag bytes in per-byte buffers. psx_datashard_ret then has store_shard turn the flags into
// sorted ranges, link the shard and write its file. The flags, the page list and the byte count
// belong together and are reset together by clear_touched_pages.
s32 g_ds_recording = 0;

namespace {

constexpr u32 kPageSize = 1u << DS_PAGE_SHIFT;
constexpr char kMagic[4] = {'P', 'D', 'S', '1'};

char s_shard_dir[DS_SHARD_DIR_SIZE];
u32 s_enabled = 0;
DsStats s_stats{};
// Chains with the newest shard first. Shards with the same key and arguments but different input
// bytes sit side by side, so one function can own several.
DataShard* s_buckets[DS_BUCKET_COUNT];

// The one recording.
struct Recording {
  // A poisoned recording stays armed but takes no more bytes; its matching return, or a later
  // entry that is not a nested call, ends it.
  u8 poisoned;
  CPUState* ctx;
  u32 key;
  // Together with ctx these pick out the return that closes the recording.
  u32 sp, ra;
  u32 args[4];
  u64 start_cycle;
  u32 byte_count;
  u8* read_flags;   // DS_INDEX_SPACE bytes each, allocated on first use
  u8* write_flags;
  // Value of a byte at its first read. It has meaning only where read_flags is set, so it needs no
  // clearing.
  u8* first_read;
  u32 pages[DS_PAGE_COUNT];  // touched pages, in touch order
  u32 page_count;
  // Keeps a page from being listed twice, so pages cannot outgrow DS_PAGE_COUNT.
  u8 page_touched[DS_PAGE_COUNT];
};
Recording s_rec{};

// Dividing by 4 drops the two low bits, so neighbouring words land in neighbouring buckets:
// 0x80010000 gives 0 and 0x80010004 gives 1. Keys 256 bytes apart share a bucket, so whoever walks
// a chain must compare the key.
int bucket_of(u32 key) { return static_cast<int>((key / 4) % DS_BUCKET_COUNT); }

// Live byte storage of an index-space address (callers keep index < DS_INDEX_SPACE).
u8* live_byte(u32 index) {
  return index < DS_SCRATCH_INDEX ? g_psx_ram + index : memory_get_scratchpad_ptr() + (index - DS_SCRATCH_INDEX);
}

// The guest address a replayed output byte is stored at.
u32 guest_address_of(u32 index) {
  // RAM indices come back in the 0x80000000 segment, whichever segment the recorded access used.
  // Index 0x800010 becomes scratchpad address 0x1F800010.
  return index < DS_SCRATCH_INDEX ? 0x80000000u + index : 0x1F800000u + (index - DS_SCRATCH_INDEX);
}

// The first reason wins: later ones for the same recording are not counted, so the reason counters
// add up to captures_poisoned.
void poison(DsPoison reason) {
  if (!g_ds_recording || s_rec.poisoned) return;
  s_rec.poisoned = 1;
  ++s_stats.captures_poisoned;
  ++s_stats.poison[reason];
  s_stats.last_poison_key = s_rec.key;
}

// Index of a guest byte: 1 with *index set for RAM and scratchpad, 0 for
// the BIOS ROM (ignored), -1 for I/O.
int map_address(u32 address, u32* index) {
  // Dropping the three segment bits makes 0x80001000, 0xA0001000 and 0x00001000 one byte, so a
  // read through one segment and a write through another meet in the same flag.
  const u32 phys = address & 0x1FFFFFFFu;
  // The low 8 MB count as RAM, and the mask folds mirrors together: with a mask of 0x1FFFFF,
  // physical 0x200010 has index 0x10.
  if ((phys & 0x1F800000u) == 0) {
    *index = phys & g_psx_ram_mask;
    return *index < DS_SCRATCH_INDEX ? 1 : 0;
  }
  if ((phys & 0x1FFFFC00u) == 0x1F800000u) {
    *index = DS_SCRATCH_INDEX + (phys & (PSX_SCRATCHPAD_SIZE - 1));
    return 1;
  }
  // What is neither RAM nor scratchpad counts as I/O below 0x1FC00000 and is ignored from there
  // up.
  return phys < 0x1FC00000u ? -1 : 0;
}

// Lists a page when one of its bytes is first flagged, so that clearing and range building visit
// these pages and not the whole index space of over 8 MB.
void touch_page(u32 index) {
  const u32 page = index >> DS_PAGE_SHIFT;
  if (s_rec.page_touched[page]) return;
  s_rec.page_touched[page] = 1;
  s_rec.pages[s_rec.page_count++] = page;
}

// Counts one more distinct byte; false once the budget is exceeded.
bool count_byte() {
  // The byte that brings the count to exactly DS_BYTE_BUDGET still passes; the next one poisons.
  if (++s_rec.byte_count <= DS_BYTE_BUDGET) return true;
  poison(DS_POISON_BUDGET);
  return false;
}

// Shared walk of both hooks: each byte of the access mapped, I/O poisons.
template <typename Fn>
void for_each_byte(u32 address, u32 size, Fn&& fn) {
  // The callback returns false to stop the walk. Bytes flagged before an I/O byte ends it stay
  // flagged, which does no harm because a poisoned recording is not stored.
  if (!g_ds_recording || s_rec.poisoned) return;
  for (u32 i = 0; i < size; ++i) {
    u32 index = 0;
    const int kind = map_address(address + i, &index);
    if (kind < 0) {
      poison(DS_POISON_MMIO);
      return;
    }
    if (kind > 0 && !fn(index)) return;
  }
}

// Needs the flag buffers to exist whenever page_count is not 0. It leaves first_read alone, as its
// values count only under a set read flag.
void clear_touched_pages() {
  for (u32 i = 0; i < s_rec.page_count; ++i) {
    const u32 page = s_rec.pages[i];
    const u32 start = page << DS_PAGE_SHIFT;
    const u32 length = std::min(kPageSize, DS_INDEX_SPACE - start);  // the last page is 0x400 bytes
    std::memset(s_rec.read_flags + start, 0, length);
    std::memset(s_rec.write_flags + start, 0, length);
    s_rec.page_touched[page] = 0;
  }
  s_rec.page_count = 0;
  s_rec.byte_count = 0;
  s_rec.poisoned = 0;
}

void release_buffers() {
  std::free(s_rec.read_flags);
  std::free(s_rec.write_flags);
  std::free(s_rec.first_read);
  s_rec.read_flags = s_rec.write_flags = s_rec.first_read = nullptr;
}

// All three buffers or none: a partial allocation is released, so the null checks elsewhere can
// trust a single pointer.
bool buffers_ready() {
  if (s_rec.read_flags && s_rec.write_flags && s_rec.first_read) return true;
  release_buffers();
  s_rec.read_flags = static_cast<u8*>(std::calloc(DS_INDEX_SPACE, 1));
  s_rec.write_flags = static_cast<u8*>(std::calloc(DS_INDEX_SPACE, 1));
  s_rec.first_read = static_cast<u8*>(std::malloc(DS_INDEX_SPACE));
  if (s_rec.read_flags && s_rec.write_flags && s_rec.first_read) return true;
  release_buffers();
  // Nothing was flagged in buffers that no longer exist.
  std::memset(s_rec.page_touched, 0, sizeof s_rec.page_touched);
  // With a count left over, the next clear_touched_pages would write through null flag buffers.
  s_rec.page_count = 0;
  return false;
}

// Ends a recording whether it was stored or poisoned, and leaves clean flags for the next one.
void stop_recording() {
  g_ds_recording = 0;
  clear_touched_pages();
  s_rec.ctx = nullptr;
}

// The input bytes lie packed in range order, so the pointer advances by each range's length. A
// shard with no input ranges matches at once. The memcmp relies on no range running from RAM into
// the scratchpad, which RangeBuilder::add ensures.
bool inputs_match(const DataShard& s) {
  const u8* bytes = s.input_bytes;
  for (u32 i = 0; i < s.input_range_count; ++i) {
    const DsRange& r = s.input_ranges[i];
    if (std::memcmp(live_byte(r.address), bytes, r.length) != 0) return false;
    bytes += r.length;
  }
  return true;
}

// Applies memory first, then registers, then cycles, so the interrupt checks already see the
// function's results. It is reached only with no recording armed, so the replayed writes are not
// flagged.
u32 ds_apply(CPUState* ctx, DataShard& s) {
  const u8* bytes = s.output_bytes;
  for (u32 i = 0; i < s.output_range_count; ++i) {
    const DsRange& r = s.output_ranges[i];
    for (u32 b = 0; b < r.length; ++b) psx_write_byte(guest_address_of(r.address + b), bytes[b]);
    // A RAM index is also the physical address, so it can be passed on as it is. Scratchpad ranges
    // are not marked.
    if (r.address < DS_SCRATCH_INDEX) dirty_ram_mark_executable_range(r.address, r.length);
    bytes += r.length;
  }
  // The same order as in store_shard: results 0-14 are r1-r15, 15 and 16 are r24 and r25, 17 and
  // 18 are hi and lo. Other registers keep the caller's values.
  for (int i = 0; i < 15; ++i) ctx->r[1 + i] = s.results[i];
  ctx->r[24] = s.results[15];
  ctx->r[25] = s.results[16];
  ctx->hi = s.results[17];
  ctx->lo = s.results[18];
  s_stats.bytes_replayed += s.output_byte_count;
  const u32 ra = ctx->r[31];
  // Small steps give interrupts a chance to fire along the way: 5000 cycles go as 2048, 2048 and
  // 904. With 0 cycles there is no check at all.
  for (u64 left = s.cycles; left > 0;) {
    const u32 step = static_cast<u32>(std::min<u64>(left, DS_CREDIT_STEP));
    psx_cyc_batch_flush();
    psx_advance_cycles(step);
    psx_check_interrupts_at(ctx, ra);
    left -= step;
  }
  s_stats.cyc_credited += s.cycles;
  ++s.hits;
  ++s_stats.replays;
  ctx->pc = ra;
  return 1;
}

// Low byte first on any host: 0x12345678 is written as 78 56 34 12.
void put_u32(std::string& out, u32 v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The address and length pairs come first, then the bytes of all ranges without gaps; a reader
// finds where a range's bytes start by summing the lengths before it.
void put_ranges(std::string& out, const DsRange* ranges, u32 count, const u8* bytes, u32 byte_count) {
  for (u32 i = 0; i < count; ++i) {
    put_u32(out, ranges[i].address);
    put_u32(out, ranges[i].length);
  }
  out.append(reinterpret_cast<const char*>(bytes), byte_count);
}

// The whole ".dss" image of a shard, little-endian.
std::string ds_file_bytes(const DataShard& s) {
  // Magic and seven words fill 32 bytes, the four arguments end at 48 and the 19 results at 124,
  // matching the DS_FILE_* offsets. The input CRC is not in the image, only in the file name.
  std::string out(kMagic, sizeof kMagic);
  put_u32(out, s.key);
  put_u32(out, static_cast<u32>(s.cycles));
  put_u32(out, static_cast<u32>(s.cycles >> 32));
  put_u32(out, s.input_range_count);
  put_u32(out, s.output_range_count);
  put_u32(out, s.input_byte_count);
  put_u32(out, s.output_byte_count);
  for (u32 a : s.args) put_u32(out, a);
  for (u32 w : s.results) put_u32(out, w);
  put_ranges(out, s.input_ranges, s.input_range_count, s.input_bytes, s.input_byte_count);
  put_ranges(out, s.output_ranges, s.output_range_count, s.output_bytes, s.output_byte_count);
  return out;
}

// The directory is made (with its parents) before the first file; a file
// that cannot be written is skipped, the shard stays in memory.
void write_shard_file(const DataShard& s) {
  // An empty directory name, as before ds_init, turns file writing off.
  if (!s_shard_dir[0]) return;
  char path[DS_SHARD_DIR_SIZE + 32];
  // The part after the directory takes 22 characters and a terminator, so the 32 extra bytes are
  // enough for the longest directory name.
  std::snprintf(path, sizeof path, "%s/%08X_%08X.dss", s_shard_dir, s.key, s.input_crc);
  std::error_code ec;
  std::filesystem::create_directories(s_shard_dir, ec);
  if (ec) return;
  if (!TrelvanV4::config_write_file_replacing(path, ds_file_bytes(s))) TrelvanV4::config_say_unwritten(path);
}

// Also takes a half-built shard: calloc left the unset pointers null, and free ignores null.
void free_shard(DataShard* s) {
  std::free(s->input_ranges);
  std::free(s->input_bytes);
  std::free(s->output_ranges);
  std::free(s->output_bytes);
  std::free(s);
}

bool ds_build_ranges(const u8* flags, const u8* values, DsRange** ranges, u32* range_count, u8** bytes,
                     u32* byte_count);

// Input bytes come from first_read, because the function may have overwritten them since; output
// bytes come from live memory, which at the return holds the final values. When memory runs out
// the shard is dropped and nothing is counted.
void store_shard(const CPUState* ctx) {
  auto* s = static_cast<DataShard*>(std::calloc(1, sizeof(DataShard)));
  if (!s) return;
  if (!ds_build_ranges(s_rec.read_flags, s_rec.first_read, &s->input_ranges, &s->input_range_count,
                       &s->input_bytes, &s->input_byte_count) ||
      !ds_build_ranges(s_rec.write_flags, nullptr, &s->output_ranges, &s->output_range_count, &s->output_bytes,
                       &s->output_byte_count)) {
    free_shard(s);
    return;
  }
  s->key = s_rec.key;
  std::memcpy(s->args, s_rec.args, sizeof s->args);
  s->input_crc = crc32_compute(s->input_bytes, s->input_byte_count);
  for (int i = 0; i < 15; ++i) s->results[i] = ctx->r[1 + i];
  s->results[15] = ctx->r[24];
  s->results[16] = ctx->r[25];
  s->results[17] = ctx->hi;
  s->results[18] = ctx->lo;
  // Covers everything between entry and return, nested calls included.
  s->cycles = psx_get_cycle_count() - s_rec.start_cycle;
  const int b = bucket_of(s->key);
  s->next = s_buckets[b];
  s_buckets[b] = s;
  ++s_stats.captures_ok;
  ++s_stats.shards;
  write_shard_file(*s);
}

// Appends one byte to a run list growing by doubling; false when out of memory.
struct RangeBuilder {
  DsRange* ranges = nullptr;
  u32 count = 0, capacity = 0;
  u8* bytes = nullptr;
  u32 byte_count = 0, byte_capacity = 0;

  // Indices must arrive in ascending order, or runs would not merge. Adding 0x10, 0x11, 0x12 and
  // 0x20 gives the ranges {0x10, 3} and {0x20, 1} with four bytes.
  bool add(u32 index, u8 value) {
    // RAM and scratchpad are separate host buffers, so the first scratchpad byte opens a new range
    // even when the last RAM byte was flagged too.
    if (count > 0 && ranges[count - 1].address + ranges[count - 1].length == index && index != DS_SCRATCH_INDEX) {
      ++ranges[count - 1].length;
    } else {
      if (count == capacity) {
        const u32 grown = capacity ? capacity * 2 : DS_FIRST_RANGE_CAPACITY;
        // A failed realloc leaves the old block valid; ranges still points to it, so
        // ds_build_ranges can free it.
        auto* p = static_cast<DsRange*>(std::realloc(ranges, grown * sizeof(DsRange)));
        if (!p) return false;
        ranges = p;
        capacity = grown;
      }
      ranges[count++] = DsRange{index, 1};
    }
    if (byte_count == byte_capacity) {
      const u32 grown = byte_capacity ? byte_capacity * 2 : kPageSize;
      auto* p = static_cast<u8*>(std::realloc(bytes, grown));
      if (!p) return false;
      bytes = p;
      byte_capacity = grown;
    }
    bytes[byte_count++] = value;
    return true;
  }
};

// Builds ranges and bytes from a flags buffer over the touched pages: byte
// values from `values` (index space) or, when null, from live memory. False
// when memory ran out (nothing is left allocated).
bool ds_build_ranges(const u8* flags, const u8* values, DsRange** ranges, u32* range_count, u8** bytes,
                     u32* byte_count) {
  u32 pages[DS_PAGE_COUNT];
  const u32 page_count = std::min<u32>(s_rec.page_count, DS_PAGE_COUNT);
  std::copy(s_rec.pages, s_rec.pages + page_count, pages);
  // Pages were listed in touch order. Sorting makes the indices ascend, so a run crossing a page
  // border stays one range.
  std::sort(pages, pages + page_count);
  RangeBuilder b;
  bool ok = true;
  for (u32 p = 0; p < page_count && ok; ++p) {
    const u32 start = pages[p] << DS_PAGE_SHIFT;
    const u32 end = std::min(start + kPageSize, DS_INDEX_SPACE);
    for (u32 i = start; i < end && ok; ++i)
      if (flags[i]) ok = b.add(i, values ? values[i] : *live_byte(i));
  }
  if (!ok) {
    std::free(b.ranges);
    std::free(b.bytes);
    return false;
  }
  *ranges = b.ranges;
  *range_count = b.count;
  *bytes = b.bytes;
  *byte_count = b.byte_count;
  return true;
}

}  // namespace

u32 psx_datashard_enter(CPUState* ctx, u32 key) {
  if (!s_enabled) return 0;
  ++s_stats.enters;
  s_stats.last_key = key;
  if (g_ds_recording) {
    // The nested function is not looked up or replayed, so its own reads and writes reach the
    // hooks.
    if (ctx == s_rec.ctx && key != s_rec.key) return 0;  // a nested call is part of the recording
    // What remains is the recorded function entering itself, or an entry from another context. The
    // first such entry poisons the recording and runs unrecorded.
    if (!s_rec.poisoned) {
      poison(DS_POISON_STALE);
      return 0;
    }
    stop_recording();  // an abandoned recording, already poisoned: start anew
  }
  for (DataShard* s = s_buckets[bucket_of(key)]; s; s = s->next) {
    // r4-r7 are a0-a3. One call can raise verify_fail several times, once for each shard whose
    // arguments match but whose inputs differ.
    if (s->key != key || std::memcmp(s->args, &ctx->r[4], sizeof s->args) != 0) continue;
    if (inputs_match(*s)) return ds_apply(ctx, *s);
    ++s_stats.verify_fail;
  }
  if (!buffers_ready()) return 0;
  clear_touched_pages();
  s_rec.ctx = ctx;
  s_rec.key = key;
  s_rec.sp = ctx->r[29];
  s_rec.ra = ctx->r[31];
  std::memcpy(s_rec.args, &ctx->r[4], sizeof s_rec.args);
  s_rec.start_cycle = psx_get_cycle_count();
  // Set last, so that the hooks find a complete recording.
  g_ds_recording = 1;
  ++s_stats.captures_armed;
  return 0;
}

void psx_datashard_ret(CPUState* ctx) {
  if (!g_ds_recording || ctx != s_rec.ctx || ctx->r[29] != s_rec.sp || ctx->r[31] != s_rec.ra) return;
  // Cleared before storing, so nothing done while the shard is built can add to the flags.
  g_ds_recording = 0;
  if (!s_rec.poisoned) store_shard(ctx);
  stop_recording();
}

void ds_note_read(u32 address, u32 size) {
  for_each_byte(address, size, [](u32 index) {
    // A byte the function wrote earlier is its own product and not an input, so it is left out of
    // the check before a replay.
    if (s_rec.write_flags[index] || s_rec.read_flags[index]) return true;
    s_rec.read_flags[index] = 1;
    s_rec.first_read[index] = *live_byte(index);
    // The page is listed before counting, so that a byte that breaks the budget still gets its
    // flag cleared later.
    touch_page(index);
    return count_byte();
  });
}

void ds_note_write(u32 address, u32 size) {
  for_each_byte(address, size, [](u32 index) {
    // The read flag is not consulted: a byte read and then written is both input and output, and
    // takes two units of the budget.
    if (s_rec.write_flags[index]) return true;
    s_rec.write_flags[index] = 1;
    touch_page(index);
    return count_byte();
  });
}

void ds_note_mmio(void) { poison(DS_POISON_MMIO); }
void ds_note_dma_write(void) { poison(DS_POISON_DMA); }
void ds_note_thread_switch(void) { poison(DS_POISON_THREAD); }

// Switching off stops new entries, but a recording already armed can still finish and be stored.
void ds_set_enabled(u32 flag) { s_enabled = flag ? 1 : 0; }

// A null argument leaves the directory as it was.
void ds_init(const char* cache_root, const char* game_id) {
  if (!cache_root || !game_id) return;
  const int w = std::snprintf(s_shard_dir, sizeof s_shard_dir, "%s/%s/datashards", cache_root, game_id);
  if (w < 0 || w >= DS_SHARD_DIR_SIZE) s_shard_dir[0] = '\0';  // a cut path would name another folder
}

const char* ds_shard_dir(void) { return s_shard_dir; }

int ds_stats_json(char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  const DsStats& s = s_stats;
  const int n = std::snprintf(
      buffer, static_cast<size_t>(size),
      "\"enabled\":%u,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
      "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,"
      "\"cyc_credited\":%llu,\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\","
      "\"poison_mmio\":%u,\"poison_dma\":%u,\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
      s_enabled, static_cast<unsigned long long>(s.enters), static_cast<unsigned long long>(s.replays),
      static_cast<unsigned long long>(s.captures_armed), static_cast<unsigned long long>(s.captures_ok),
      static_cast<unsigned long long>(s.captures_poisoned), static_cast<unsigned long long>(s.verify_fail), s.shards,
      static_cast<unsigned long long>(s.bytes_replayed), static_cast<unsigned long long>(s.cyc_credited),
      g_ds_recording, s.last_key, s.last_poison_key, s.poison[DS_POISON_MMIO], s.poison[DS_POISON_DMA],
      s.poison[DS_POISON_THREAD], s.poison[DS_POISON_BUDGET], s.poison[DS_POISON_STALE]);
  if (n < 0 || n >= size) {  // a cut member list would break the document it goes into
    buffer[0] = '\0';
    return 0;
  }
  return n;
}

void ds_get_stats(DsStats* out) {
  if (out) *out = s_stats;
}

const DataShard* ds_bucket_head(u32 key) { return s_buckets[bucket_of(key)]; }

void ds_reset(void) {
  // Has to come before release_buffers, as it writes to the flag buffers. Without buffers the page
  // list is already empty.
  if (s_rec.read_flags) clear_touched_pages();
  g_ds_recording = 0;
  s_rec.ctx = nullptr;
  release_buffers();
  // The reference lets the loop move the bucket's own head along, so each chain ends as null.
  for (DataShard*& head : s_buckets) {
    while (head) {
      DataShard* next = head->next;
      free_shard(head);
      head = next;
    }
  }
  s_stats = DsStats{};
  // Recording and replay stay off until ds_set_enabled is called again.
  s_enabled = 0;
}
