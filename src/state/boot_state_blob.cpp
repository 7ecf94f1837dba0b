// Writing the save-state blob: the header, then every section in a fixed
// order, into an open file or a growing buffer. Compressed blobs go to slot
// files; raw blobs (rewind, the self-check, a slot's undo) skip zlib.
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "config/atomic_file.h"
#include "core/code_tracking.h"
#include "core/cycles.h"
#include "core/dma.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/root_counters.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "dyncode/dyncode_hooks.h"
#include "gpu/gpu_state_section.h"
#include "gpu/gr_backend.h"
#include "gpu/pst_cursor.h"
#include "gpu/vram_dirty.h"
#include "state/boot_state_blob.h"
#include "state/boot_state_internal.h"

namespace {

constexpr int kZlibLevel = 1;  // slot files: speed over the last few percent

// Appends bytes to the sink. A buffer grows from its capacity by doubling.
bool sink_put(BootStateSink* sink, const void* bytes, u64 count) {
  if (count == 0) return true;
  if (sink->file) {
    if (std::fwrite(bytes, 1, count, sink->file) != count) return false;
    sink->used += count;
    return true;
  }
  if (count > UINT64_MAX - sink->used) return false;
  const u64 want = sink->used + count;
  if (sink->capacity < want) {
    constexpr u64 kSignedMax = static_cast<u64>(INT64_MAX);
    if (sink->capacity > kSignedMax) return false;
    u64 size = sink->capacity ? sink->capacity * 2 : BOOT_STATE_BUFFER_GROW_FIRST;
    while (size < want && size <= kSignedMax) size *= 2;
    // A size beyond the signed range cannot be allocated on any host.
    if (size > kSignedMax) return false;
    u8* grown = static_cast<u8*>(std::realloc(sink->data, size));
    if (!grown) return false;  // the old buffer stays the caller's
    sink->data = grown;
    sink->capacity = size;
  }
  std::memcpy(sink->data + sink->used, bytes, count);
  sink->used += count;
  return true;
}

bool write_section_raw(BootStateSink* sink, u32 id, u32 encoding, const u8* data, u64 length) {
  u8 head[BOOT_STATE_SECTION_HEADER_BYTES];
  PstCursor c{head, head + sizeof head, 0};
  pst_w_u32(&c, id);
  pst_w_u32(&c, encoding);
  pst_w_u64(&c, length);
  return sink_put(sink, head, sizeof head) && sink_put(sink, data, length);
}

// The zlib payload of a section (its uncompressed length, then the stream),
// malloc'd; null when it cannot be made, and the section is then stored raw.
u8* pack_zlib(const u8* data, u64 length, u64* packed_bytes) {
  const uLong bound = compressBound(static_cast<uLong>(length));
  u8* packed = static_cast<u8*>(std::malloc(4 + static_cast<size_t>(bound)));
  if (!packed) return nullptr;
  uLongf stream_bytes = bound;
  if (compress2(packed + 4, &stream_bytes, data, static_cast<uLong>(length), kZlibLevel) != Z_OK) {
    std::free(packed);
    return nullptr;
  }
  PstCursor c{packed, packed + 4, 0};
  pst_w_u32(&c, static_cast<u32>(length));
  *packed_bytes = 4 + static_cast<u64>(stream_bytes);
  return packed;
}

// Chooses the encoding: zlib when the writer compresses and the section is
// large enough to gain from it, raw otherwise or when zlib cannot run.
bool write_section(BootStateSink* sink, u32 id, const u8* data, u64 length) {
  if (!data && length) return false;
  if (!sink->raw && length >= BOOT_STATE_COMPRESS_MIN && length <= 0xFFFFFFFFu) {
    u64 packed_bytes = 0;
    if (u8* packed = pack_zlib(data, length, &packed_bytes)) {
      const bool ok = write_section_raw(sink, id, BOOT_STATE_ENC_ZLIB, packed, packed_bytes);
      std::free(packed);
      return ok;
    }
  }
  return write_section_raw(sink, id, BOOT_STATE_ENC_RAW, data, length);
}

bool write_cpu_section(BootStateSink* sink, const CPUState* ctx) {
  u8 words[BOOT_STATE_CPU_BYTES];
  PstCursor c{words, words + sizeof words, 0};
  for (u32 v : ctx->r) pst_w_u32(&c, v);
  pst_w_u32(&c, ctx->pc);
  pst_w_u32(&c, ctx->hi);
  pst_w_u32(&c, ctx->lo);
  for (u32 v : ctx->cop0) pst_w_u32(&c, v);
  for (u32 v : ctx->gte_data) pst_w_u32(&c, v);
  for (u32 v : ctx->gte_ctrl) pst_w_u32(&c, v);
  return c.size == BOOT_STATE_CPU_BYTES && write_section(sink, BOOT_STATE_SEC_CPU, words, sizeof words);
}

bool write_interrupt_section(BootStateSink* sink) {
  u8 bytes[12];
  PstCursor c{bytes, bytes + sizeof bytes, 0};
  pst_w_u32(&c, i_stat);
  pst_w_u32(&c, i_mask);
  pst_w_u32(&c, interrupts_get_cycles_since_vblank());
  return write_section_raw(sink, BOOT_STATE_SEC_INTERRUPTS, BOOT_STATE_ENC_RAW, bytes, sizeof bytes);
}

// The five three-element arrays, packed without alignment padding.
bool write_timer_section(BootStateSink* sink) {
  u16 values[3], targets[3];
  u32 modes[3], states[3], accumulators[3];
  timers_get_snapshot(values, modes, targets, states, accumulators);
  u8 bytes[BOOT_STATE_TIMER_BYTES];
  PstCursor c{bytes, bytes + sizeof bytes, 0};
  for (u16 v : values) pst_w_u16(&c, v);
  for (u32 v : modes) pst_w_u32(&c, v);
  for (u16 v : targets) pst_w_u16(&c, v);
  for (u32 v : states) pst_w_u32(&c, v);
  for (u32 v : accumulators) pst_w_u32(&c, v);
  return c.size == BOOT_STATE_TIMER_BYTES &&
         write_section_raw(sink, BOOT_STATE_SEC_TIMERS, BOOT_STATE_ENC_RAW, bytes, sizeof bytes);
}

bool write_cycle_section(BootStateSink* sink) {
  // Charges still in the batch belong to the time being saved.
  psx_cyc_batch_flush();
  u8 bytes[8];
  PstCursor c{bytes, bytes + sizeof bytes, 0};
  return pst_w_u64(&c, psx_cycle_count) &&
         write_section_raw(sink, BOOT_STATE_SEC_CYCLES, BOOT_STATE_ENC_RAW, bytes, sizeof bytes);
}

// A device section: the device's size, a buffer of at least one byte, the
// device's writer, the section.
template <typename Fill>
bool write_device_section(BootStateSink* sink, u32 id, u32 length, Fill fill) {
  u8* buffer = static_cast<u8*>(std::malloc(length ? length : 1));
  if (!buffer) return false;
  const bool ok = fill(buffer) && write_section(sink, id, buffer, length);
  std::free(buffer);
  return ok;
}

bool write_vram_section_full(BootStateSink* sink) {
  u16* pixels = static_cast<u16*>(std::malloc(BOOT_STATE_VRAM_BYTES));
  if (!pixels) return false;
  gr_vram_transfer_out(0, 0, BOOT_STATE_VRAM_WIDTH, BOOT_STATE_VRAM_HEIGHT, pixels);
  boot_state_vram_note_full_read();
  const bool ok = write_section(sink, BOOT_STATE_SEC_VRAM, reinterpret_cast<const u8*>(pixels), BOOT_STATE_VRAM_BYTES);
  std::free(pixels);
  return ok;
}

bool write_vram_section(BootStateSink* sink) {
  if (sink->raw && gpu_vram_dirty_tracking()) {
    sync_vram_mirror_for_save();
    return write_section(sink, BOOT_STATE_SEC_VRAM, boot_state_vram_mirror_bytes(), BOOT_STATE_VRAM_BYTES);
  }
  return write_vram_section_full(sink);
}

bool write_icache_section(BootStateSink* sink) {
  u8 bytes[BOOT_STATE_ICACHE_BYTES];
  PstCursor c{bytes, bytes + sizeof bytes, 0};
  for (u32 v : g_psx_icache_tv) pst_w_u32(&c, v);
  return write_section(sink, BOOT_STATE_SEC_ICACHE, bytes, sizeof bytes);
}

bool write_exec_bitmap_section(BootStateSink* sink) {
  const u32 count = dirty_ram_get_bitmap_word_count();
  return write_device_section(sink, BOOT_STATE_SEC_EXEC_BITMAP, 4 * count, [count](u8* b) {
    PstCursor c{b, b + 4 * count, 0};
    for (u32 i = 0; i < count; ++i) pst_w_u32(&c, dirty_ram_get_bitmap_word(i));
    return true;
  });
}

bool write_game_started_section(BootStateSink* sink) {
  u8 bytes[4];
  PstCursor c{bytes, bytes + sizeof bytes, 0};
  return pst_w_i32(&c, fntrace_is_game_started() ? 1 : 0) &&
         write_section_raw(sink, BOOT_STATE_SEC_GAME_STARTED, BOOT_STATE_ENC_RAW, bytes, sizeof bytes);
}

int save_buffer(const CPUState* ctx, u32 bios_word, u32 game_word, u8** out_data, size_t* out_length, u64 first,
                int raw) {
  if (!out_data || !out_length) return 0;
  *out_data = nullptr;
  *out_length = 0;
  BootStateSink sink{nullptr, static_cast<u8*>(std::malloc(first)), 0, 0, raw};
  if (!sink.data) return 0;
  sink.capacity = first;
  if (!boot_state_save_to(&sink, ctx, bios_word, game_word)) {
    std::free(sink.data);
    return 0;
  }
  // The first buffer is generous so that a blob rarely has to grow; callers
  // keep what they get (rewind holds a ring of them), so it is handed back
  // sized to the blob. Shrinking in place never copies.
  if (sink.used < sink.capacity) {
    if (u8* fitted = static_cast<u8*>(std::realloc(sink.data, static_cast<size_t>(sink.used)))) sink.data = fitted;
  }
  *out_data = sink.data;
  *out_length = static_cast<size_t>(sink.used);
  return 1;
}

}  // namespace

int boot_state_save_to(BootStateSink* sink, const CPUState* ctx, u32 bios_word, u32 game_word) {
  if (!sink || !ctx) return 0;
  const u32 mod_bytes = psx_mod_memory_snapshot_bytes();
  u8 head[BOOT_STATE_HEADER_BYTES];
  PstCursor h{head, head + sizeof head, 0};
  pst_w_u32(&h, BOOT_STATE_MAGIC);
  pst_w_u32(&h, BOOT_STATE_VERSION);
  pst_w_u32(&h, bios_word);
  pst_w_u32(&h, game_word);
  pst_w_u32(&h, BOOT_STATE_CODEGEN_HASH);
  pst_w_u32(&h, BOOT_STATE_ABI_TAG);
  pst_w_u32(&h, BOOT_STATE_CODEGEN_VERSION);
  pst_w_u32(&h, mod_bytes ? 18 : 17);
  pst_w_u32(&h, boot_state_layout_cookie_now());
  if (!sink_put(sink, head, sizeof head)) return 0;

  if (!write_cpu_section(sink, ctx)) return 0;
  if (!write_section(sink, BOOT_STATE_SEC_RAM, memory_get_ram_ptr(), memory_get_ram_bytes())) return 0;
  if (!write_section(sink, BOOT_STATE_SEC_SCRATCHPAD, memory_get_scratchpad_ptr(), PSX_SCRATCHPAD_SIZE)) return 0;
  if (mod_bytes && !write_device_section(sink, BOOT_STATE_SEC_MOD_MEMORY, mod_bytes, [](u8* b) {
        return psx_mod_memory_snapshot_write(b) != nullptr;
      })) {
    return 0;
  }
  if (!write_interrupt_section(sink) || !write_timer_section(sink) || !write_cycle_section(sink)) return 0;
  if (!write_device_section(sink, BOOT_STATE_SEC_GPU, gpu_snapshot_bytes(),
                            [](u8* b) { return gpu_snapshot_write(b) != 0; })) {
    return 0;
  }
  if (!write_vram_section(sink)) return 0;
  if (!write_device_section(sink, BOOT_STATE_SEC_SPU, spu_snapshot_bytes(),
                            [](u8* b) { return spu_snapshot_write(b) != nullptr; })) {
    return 0;
  }
  if (!write_section(sink, BOOT_STATE_SEC_SPU_RAM, spu_get_ram_ptr(), spu_get_ram_bytes())) return 0;
  if (!write_device_section(sink, BOOT_STATE_SEC_CDROM, cdrom_snapshot_bytes(), [](u8* b) {
        cdrom_snapshot_write(b);
        return true;
      })) {
    return 0;
  }
  if (!write_device_section(sink, BOOT_STATE_SEC_DMA, dma_snapshot_bytes(),
                            [](u8* b) { return dma_snapshot_write(b) != 0; })) {
    return 0;
  }
  if (!write_device_section(sink, BOOT_STATE_SEC_SIO, sio_snapshot_bytes(), [](u8* b) {
        sio_snapshot_write(b);
        return true;
      })) {
    return 0;
  }
  if (!write_device_section(sink, BOOT_STATE_SEC_MDEC, mdec_snapshot_bytes(), [](u8* b) {
        mdec_snapshot_write(b);
        return true;
      })) {
    return 0;
  }
  if (!write_icache_section(sink) || !write_exec_bitmap_section(sink)) return 0;
  return write_game_started_section(sink) ? 1 : 0;
}

int boot_state_save(const CPUState* ctx, u32 bios_word, u32 game_word, const char* path) {
  if (!path || !*path || !ctx) return 0;
  // The player's earlier file is replaced only by a complete blob.
  return TrelvanV4::config_write_file_replacing_with(path, [&](std::FILE* f) {
    BootStateSink sink{f, nullptr, 0, 0, 0};
    return boot_state_save_to(&sink, ctx, bios_word, game_word) == 1;
  }) ? 1 : 0;
}

int boot_state_save_buffer(const CPUState* ctx, u32 bios_word, u32 game_word, u8** out_data, size_t* out_length) {
  return save_buffer(ctx, bios_word, game_word, out_data, out_length, BOOT_STATE_BUFFER_FIRST, 0);
}

int boot_state_save_buffer_raw(const CPUState* ctx, u32 bios_word, u32 game_word, u8** out_data,
                               size_t* out_length) {
  // The next raw blob is nearly always as long as the last, so its buffer
  // starts at that length: the allocator then reuses the warm memory a freed
  // blob left, where the generous first size would be mapped afresh for every
  // snapshot and fault in page by page.
  static std::atomic<u64> s_last_raw_bytes{0};
  const u64 last = s_last_raw_bytes.load(std::memory_order_relaxed);
  const int ok =
      save_buffer(ctx, bios_word, game_word, out_data, out_length, last ? last : BOOT_STATE_BUFFER_RAW_FIRST, 1);
  if (ok) s_last_raw_bytes.store(*out_length, std::memory_order_relaxed);
  return ok;
}
