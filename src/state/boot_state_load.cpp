// Loading a save-state blob. Blobs come from files a player may have swapped,
// cut or crafted, so the load runs in two passes: the first walks every
// section, bounds every length against what its id may hold (before any
// inflate), and proves the required ones are there; only a blob that passes
// all of it reaches the second pass, which restores the machine.
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/code_tracking.h"
#include "core/cycles.h"
#include "core/dma.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/player_file.h"
#include "core/root_counters.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "dyncode/dyncode_hooks.h"
#include "geometry/gte.h"
#include "gpu/gpu_state_section.h"
#include "gpu/pst_cursor.h"
#include "state/boot_state_blob.h"
#include "state/boot_state_internal.h"

namespace {

constexpr size_t kReasonBytes = 256;
constexpr const char* kDamaged = "the file is damaged";
constexpr const char* kUnreadable = "the file cannot be read";

// Why the last load refused its blob (boot_state_last_refusal).
const char* s_refusal = "";
int refuse(const char* words) {
  s_refusal = words;
  return 0;
}
constexpr u32 kInterruptBytesOld = 8;  // no cycles since vertical blank
constexpr u32 kInterruptBytes = 12;
constexpr u32 kRequiredLast = 15;
constexpr u32 kSeenIds = 32;           // ids below this are tracked for presence
// I_MASK holds eleven interrupt lines; the register never keeps more.
constexpr u32 kIrqMaskBits = 0x7FF;

struct ParsedSection {
  u32 id;
  const u8* data;  // the payload in the blob, or the inflated copy
  u64 length;
  u8* owned;       // the inflated copy, freed after the load
};

// A section of an id this build knows: its parse is bounded and it is applied.
bool id_known(u32 id) { return id >= BOOT_STATE_SEC_CPU && id <= BOOT_STATE_SEC_ID_MAX; }

// The most bytes a section of this id can hold now, checked before a zlib
// payload is inflated, so a stated length alone never sizes an allocation.
u64 section_max_bytes(u32 id) {
  switch (id) {
    case BOOT_STATE_SEC_CPU: return BOOT_STATE_CPU_BYTES;
    case BOOT_STATE_SEC_RAM: return memory_get_ram_bytes();
    case BOOT_STATE_SEC_SCRATCHPAD: return PSX_SCRATCHPAD_SIZE;
    case BOOT_STATE_SEC_INTERRUPTS: return kInterruptBytes;
    case BOOT_STATE_SEC_TIMERS: return BOOT_STATE_TIMER_BYTES;
    case BOOT_STATE_SEC_CYCLES: return 8;
    case BOOT_STATE_SEC_GPU: return gpu_snapshot_bytes();
    case BOOT_STATE_SEC_VRAM: return BOOT_STATE_VRAM_BYTES;
    case BOOT_STATE_SEC_SPU: return spu_snapshot_bytes();
    case BOOT_STATE_SEC_SPU_RAM: return spu_get_ram_bytes();
    case BOOT_STATE_SEC_CDROM: return cdrom_snapshot_bytes();
    case BOOT_STATE_SEC_DMA: return dma_snapshot_bytes();
    // The serial port's current form is its longest; older ones are shorter.
    case BOOT_STATE_SEC_SIO: return sio_snapshot_bytes();
    case BOOT_STATE_SEC_EXEC_BITMAP: return 4ull * dirty_ram_get_bitmap_word_count();
    case BOOT_STATE_SEC_MDEC:
      return MDEC_SNAPSHOT_FIXED_BYTES + 2ull * MDEC_SNAPSHOT_MAX_PARAMS + MDEC_SNAPSHOT_MAX_OUTPUT;
    case BOOT_STATE_SEC_ICACHE: return BOOT_STATE_ICACHE_BYTES;
    case BOOT_STATE_SEC_MOD_MEMORY: return psx_mod_memory_snapshot_bytes();
    case BOOT_STATE_SEC_GAME_STARTED: return 4;
    default: return 0;
  }
}

// The full rule of a known id over its (inflated) payload; length is at
// most section_max_bytes(id).
bool section_fits(u32 id, const u8* data, u64 length) {
  const u32 n = static_cast<u32>(length);
  switch (id) {
    case BOOT_STATE_SEC_INTERRUPTS: return length == kInterruptBytesOld || length == kInterruptBytes;
    case BOOT_STATE_SEC_SIO: return sio_snapshot_validate(data, n) != 0;
    case BOOT_STATE_SEC_EXEC_BITMAP: return length % 4 == 0;
    case BOOT_STATE_SEC_MDEC: return mdec_snapshot_validate(data, n) != 0;
    case BOOT_STATE_SEC_MOD_MEMORY: return psx_mod_memory_snapshot_validate(data, n) != 0;
    case BOOT_STATE_SEC_GAME_STARTED:
      return length == 4 && data[0] <= 1 && data[1] == 0 && data[2] == 0 && data[3] == 0;
    default: return length == section_max_bytes(id);
  }
}

struct Timing {
  double inflate = 0, ram = 0, vram = 0, spu_ram = 0, other = 0;
};

double mono_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

u32 le32(const u8* p) { return PstReader{p}.r32(); }

struct FreeBytes {
  void operator()(u8* p) const { std::free(p); }
};

// The parse pass: every section bounded, inflated when known, checked by id.
// False refuses the blob; nothing of the machine has been touched.
bool parse_sections(const u8* data, size_t length, const BootStateHeader& header,
                    std::vector<ParsedSection>& sections, Timing& timing) {
  u32 seen = 0;
  size_t at = BOOT_STATE_HEADER_BYTES;
  for (u32 i = 0; i < header.section_count; ++i) {
    if (length - at < BOOT_STATE_SECTION_HEADER_BYTES) return false;
    PstReader in{data + at};
    const u32 id = in.r32();
    const u32 encoding = in.r32();
    const u64 payload = in.r64();
    at += BOOT_STATE_SECTION_HEADER_BYTES;
    if (payload > BOOT_STATE_MAX_BYTES || payload > length - at) return false;
    const u8* body = data + at;
    at += static_cast<size_t>(payload);
    const bool known = id_known(id);
    // One section per id: a repeat would make the first one's inflate and
    // checks count for nothing, and lets a blob multiply what it allocates.
    if (known && (seen >> id) & 1) return false;

    ParsedSection s{id, body, payload, nullptr};
    std::unique_ptr<u8, FreeBytes> inflated;
    if (encoding == BOOT_STATE_ENC_ZLIB) {
      if (payload < 4) return false;
      const u32 stated = le32(body);
      if (stated == 0 || stated > BOOT_STATE_MAX_BYTES) return false;
      // Ids this build does not know are skipped when applied: never inflated.
      if (known) {
        if (stated > section_max_bytes(id)) return false;
        inflated.reset(static_cast<u8*>(std::malloc(stated)));
        if (!inflated) return false;
        const double t0 = mono_ms();
        uLongf out = stated;
        const int rc = uncompress(inflated.get(), &out, body + 4, static_cast<uLong>(payload - 4));
        timing.inflate += mono_ms() - t0;
        if (rc != Z_OK || out != stated) return false;
        s.data = inflated.get();
        s.length = stated;
      }
    } else if (encoding != BOOT_STATE_ENC_RAW) {
      return false;
    }
    if (known) {
      if (s.length > section_max_bytes(id) || !section_fits(id, s.data, s.length)) return false;
      seen |= 1u << id;
    }
    s.owned = inflated.release();
    sections.push_back(s);  // within the reserved room: never throws
  }
  // Every version has ids 1 to 15; 16 and 18 came later.
  for (u32 id = BOOT_STATE_SEC_CPU; id <= kRequiredLast; ++id) {
    if (!((seen >> id) & 1)) return false;
  }
  if (psx_mod_memory_snapshot_bytes() && !((seen >> BOOT_STATE_SEC_MOD_MEMORY) & 1)) return false;
  if (header.version >= 9 && !((seen >> BOOT_STATE_SEC_GAME_STARTED) & 1)) return false;
  static_assert(BOOT_STATE_SEC_ID_MAX < kSeenIds);
  return true;
}

void apply_cpu(const u8* data, CPUState* ctx) {
  PstReader in{data};
  for (u32& v : ctx->r) v = in.r32();
  ctx->pc = in.r32();
  ctx->hi = in.r32();
  ctx->lo = in.r32();
  for (u32& v : ctx->cop0) v = in.r32();
  for (u32& v : ctx->gte_data) v = in.r32();
  for (u32& v : ctx->gte_ctrl) v = in.r32();
  gte_canonicalize_cpu_state(ctx);
}

bool apply_timers(const u8* data) {
  PstReader in{data};
  u16 values[3], targets[3];
  u32 modes[3], states[3], accumulators[3];
  for (u16& v : values) v = in.r16();
  for (u32& v : modes) v = in.r32();
  for (u16& v : targets) v = in.r16();
  for (u32& v : states) v = in.r32();
  for (u32& v : accumulators) v = in.r32();
  return timers_set_snapshot(values, modes, targets, states, accumulators) != 0;
}

bool apply_words(const u8* data, u64 length, void (*take)(const u32* words, u32 count)) {
  const u32 count = static_cast<u32>(length / 4);
  std::vector<u32> words(count ? count : 1);
  PstReader in{data};
  for (u32 i = 0; i < count; ++i) words[i] = in.r32();
  take(words.data(), count);
  return true;
}

// The apply pass for one section; false stops the load.
bool apply_section(const ParsedSection& s, CPUState* ctx, Timing& timing) {
  const u32 n = static_cast<u32>(s.length);
  const double t0 = mono_ms();
  bool ok = true;
  switch (s.id) {
    case BOOT_STATE_SEC_CPU: apply_cpu(s.data, ctx); break;
    case BOOT_STATE_SEC_RAM:
      std::memcpy(memory_get_ram_ptr(), s.data, n);
      psx_kernel_bless_note_range(0, n);
      timing.ram += mono_ms() - t0;
      return true;
    case BOOT_STATE_SEC_SCRATCHPAD: std::memcpy(memory_get_scratchpad_ptr(), s.data, n); break;
    case BOOT_STATE_SEC_INTERRUPTS: {
      PstReader in{s.data};
      i_stat = in.r32();
      i_mask = in.r32() & kIrqMaskBits;
      interrupts_set_cycles_since_vblank(n == kInterruptBytes ? in.r32() : 0);
      break;
    }
    case BOOT_STATE_SEC_TIMERS: ok = apply_timers(s.data); break;
    case BOOT_STATE_SEC_CYCLES: psx_cycle_count = PstReader{s.data}.r64(); break;
    case BOOT_STATE_SEC_GPU: ok = gpu_snapshot_read(s.data, n) != 0; break;
    case BOOT_STATE_SEC_VRAM:
      boot_state_vram_apply(s.data);
      timing.vram += mono_ms() - t0;
      return true;
    case BOOT_STATE_SEC_SPU: ok = spu_snapshot_read(s.data, static_cast<int>(n)) != 0; break;
    case BOOT_STATE_SEC_SPU_RAM:
      std::memcpy(spu_get_ram_ptr(), s.data, n);
      timing.spu_ram += mono_ms() - t0;
      return true;
    case BOOT_STATE_SEC_CDROM: ok = cdrom_snapshot_read(s.data, n) != 0; break;
    case BOOT_STATE_SEC_DMA: ok = dma_snapshot_read(s.data, n) != 0; break;
    case BOOT_STATE_SEC_SIO: ok = sio_snapshot_read(s.data, n) != 0; break;
    case BOOT_STATE_SEC_MDEC: ok = mdec_snapshot_read(s.data, n) != 0; break;
    case BOOT_STATE_SEC_ICACHE: {
      PstReader in{s.data};
      for (u32& v : g_psx_icache_tv) v = in.r32();
      break;
    }
    case BOOT_STATE_SEC_EXEC_BITMAP: ok = apply_words(s.data, s.length, dirty_ram_set_bitmap_words); break;
    case BOOT_STATE_SEC_MOD_MEMORY: ok = psx_mod_memory_snapshot_read(s.data, n) != 0; break;
    case BOOT_STATE_SEC_GAME_STARTED: fntrace_restore_game_started(s.data[0]); break;
    default: return true;  // an id of a later build: skipped
  }
  timing.other += mono_ms() - t0;
  return ok;
}

}  // namespace

int boot_state_load_buffer(const u8* data, size_t length, u32 bios_word, u32 game_word, CPUState* ctx) {
  const double start = mono_ms();
  char reason[kReasonBytes];
  if (!boot_state_check_buffer(data, length, bios_word, game_word, reason, sizeof reason)) {
    std::fprintf(stderr, "boot_state: reject — %s\n", reason[0] ? reason : "unknown");
    return refuse(boot_state_refusal_words(reason));
  }
  s_refusal = "";
  const BootStateHeader header = boot_state_read_header(data);
  if (header.section_count < 1 || header.section_count > BOOT_STATE_MAX_SECTIONS || !ctx)
    return refuse(kDamaged);

  std::vector<ParsedSection> sections;
  sections.reserve(header.section_count);
  Timing timing;
  bool ok = parse_sections(data, length, header, sections, timing);
  for (size_t i = 0; ok && i < sections.size(); ++i) ok = apply_section(sections[i], ctx, timing);
  for (ParsedSection& s : sections) std::free(s.owned);
  if (!ok) return refuse(kDamaged);

  overlay_watch_invalidate_after_ram_restore();
  std::fprintf(stderr,
               "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
               "apply_other=%.1f total=%.1f ms (file=%zu)\n",
               timing.inflate, timing.ram, timing.vram, timing.spu_ram, timing.other, mono_ms() - start, length);
  return 1;
}

int boot_state_load(const char* path, u32 bios_word, u32 game_word, CPUState* ctx) {
  if (!path) {
    std::fprintf(stderr, "boot_state: reject — missing %s\n", "(null)");
    return refuse("the file is gone");
  }
  // Opened by kind first: a pipe or device put in a slot's place is refused
  // instead of waited on.
  TrelvanV4::PlayerFileOpen file = TrelvanV4::player_file_open(path);
  if (file.fd < 0) {
    if (file.open_errno == ENOENT) {
      std::fprintf(stderr, "boot_state: reject — missing %s\n", path);
      return refuse("the file is gone");
    }
    std::fprintf(stderr, "boot_state: reject — %s\n", file.error.c_str());
    return refuse(kUnreadable);
  }
  if (file.size < BOOT_STATE_HEADER_BYTES || file.size > BOOT_STATE_MAX_BYTES) {
    std::fprintf(stderr, "boot_state: reject — bad size %ld for %s\n", static_cast<long>(file.size), path);
    ::close(file.fd);
    return refuse(file.size < BOOT_STATE_HEADER_BYTES ? "the file is cut short" : "the file is too large");
  }
  std::vector<u8> blob(static_cast<size_t>(file.size));
  size_t done = 0;
  while (done < blob.size()) {
    const ssize_t got = ::read(file.fd, blob.data() + done, blob.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  ::close(file.fd);
  if (done != blob.size()) return refuse(kUnreadable);
  return boot_state_load_buffer(blob.data(), blob.size(), bios_word, game_word, ctx);
}

const char* boot_state_last_refusal(void) { return s_refusal; }
