/*
 * Reduces emulator state to CRC-32 words, so that two states can be compared cheaply. Core parts
 * are hashed straight from CPU, clock, timer and memory state, while a device is first written as
 * a snapshot section into a static scratch buffer and hashed there. Combined digests hash the
 * words of other digests, so the order in which they are chained is part of the result. The
 * scratch buffers are reused without locking, so calls must not overlap.
 */
#include "state/state_digests.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/checksums.h"
#include "core/code_tracking.h"
#include "core/cpu_state.h"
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
#include "gpu/gpu_core.h"
#include "gpu/gpu_state_section.h"
#include "render_gl/gl_coherence.h"

namespace {

// A CRC-32 over several byte runs, as if they were one.
struct Crc {
  // Starts at all ones and is inverted at the end, the usual CRC-32 framing. Reading the result
  // leaves the state alone.
  u32 state = 0xFFFFFFFFu;
  Crc& bytes(const void* p, size_t n) {
    if (n) state = crc32_update(state, p, n);
    return *this;
  }
  // Bytes are fed low first whatever the host's byte order: 0x12345678 goes in as 78 56 34 12.
  Crc& word(u32 v) {
    const u8 b[4] = {u8(v), u8(v >> 8), u8(v >> 16), u8(v >> 24)};
    return bytes(b, 4);
  }
  Crc& half(u16 v) {
    const u8 b[2] = {u8(v), u8(v >> 8)};
    return bytes(b, 2);
  }
  // The low word goes first, which makes the whole value little-endian.
  Crc& dword(u64 v) { return word(u32(v)).word(u32(v >> 32)); }
  Crc& words(const u32* p, int n) {
    for (int i = 0; i < n; ++i) word(p[i]);
    return *this;
  }
  u32 done() const { return ~state; }
};

// Grow-only scratch for one device section; contents and size survive a
// failed growth.
struct Scratch {
  u8* data = nullptr;
  u32 size = 0;
  bool fit(u32 n) {
    // Since the buffer never shrinks, repeated digests of a section of steady size allocate only
    // once.
    if (n <= size) return true;
    u8* grown = static_cast<u8*>(std::realloc(data, n));
    if (!grown) return false;
    data = grown;
    size = n;
    return true;
  }
};

// The shared buffer serves the SPU, MDEC and DMA sections in turn. That works because each is
// hashed before the next is written; the serial port's whole and split digests have buffers of
// their own.
Scratch s_cdrom, s_gpu, s_sio, s_sio_parts, s_shared;
int s_regs_only = -1;

// Read once and cached. Digests taken with and without SPU RAM differ, so both sides of a
// comparison need the same setting.
bool spu_ram_left_out() {
  if (s_regs_only < 0) {
    const char* v = std::getenv("PSX_RB_SPU_DIG_REGS_ONLY");
    s_regs_only = v && std::strcmp(v, "1") == 0 ? 1 : 0;
    if (s_regs_only)
      std::fprintf(stderr,
                   "trelvan: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 — skip SPU RAM in spu/aux)\n");
  }
  return s_regs_only == 1;
}

// Writes a device section into `buf`; its size, or 0 with no section or no
// room (`ok` false then).
template <typename Write>
u32 section(Scratch& buf, u32 bytes, Write write, bool* ok) {
  *ok = bytes != 0 && buf.fit(bytes);
  if (!*ok) return 0;
  write(buf.data);
  return bytes;
}

template <typename Write>
u32 section_crc(Scratch& buf, u32 bytes, Write write) {
  // A missing section and a failed buffer growth both come out as 0.
  bool ok = false;
  const u32 n = section(buf, bytes, write, &ok);
  return ok ? crc32_compute(buf.data, n) : 0;
}

u32 spu_section_crc() {
  return section_crc(s_shared, spu_snapshot_bytes(), [](u8* b) { spu_snapshot_write(b); });
}
u32 mdec_section_crc() {
  return section_crc(s_shared, mdec_snapshot_bytes(), [](u8* b) { mdec_snapshot_write(b); });
}

// The serial-port section in `buf` (its size, 0 without one) and its piece
// ends.
u32 sio_section(Scratch& buf, u32 ends[5]) {
  // The ends are left untouched when there is no section, so callers zero them beforehand.
  bool ok = false;
  const u32 size = section(buf, sio_snapshot_bytes(), [](u8* b) { sio_snapshot_write(b); }, &ok);
  if (ok) sio_snapshot_section_ends(ends);
  return size;
}

}  // namespace

void state_digests_reset_switch_for_tests(void) { s_regs_only = -1; }

void netplay_core_digest_parts(const CPUState* ctx, u32 out[6]) {
  // Zeroing first gives a null context, absent RAM or an empty dirty bitmap a defined value of 0.
  if (out) std::memset(out, 0, 6 * sizeof(u32));
  if (!ctx || !out) return;
  Crc cpu;
  cpu.words(ctx->r, 32).word(ctx->pc).word(ctx->hi).word(ctx->lo);
  // Coprocessor 0 registers 12, 13 and 14 are Status, Cause and the exception return address.
  cpu.word(ctx->cop0[12]).word(ctx->cop0[13]).word(ctx->cop0[14]);
  cpu.words(ctx->gte_data, 32).words(ctx->gte_ctrl, 32);
  out[kDigestCpu] = cpu.done();

  Crc clk;
  // The cycle count is part of this digest, so states that agree in all else but differ by one
  // cycle still get different input here.
  clk.dword(psx_get_cycle_count()).word(i_stat).word(i_mask).word(interrupts_get_cycles_since_vblank());
  clk.words(g_psx_icache_tv, PSX_ICACHE_WORDS);
  out[kDigestClk] = clk.done();

  u16 values[3], targets[3];
  u32 modes[3], states[3], acc[3];
  timers_get_snapshot(values, modes, targets, states, acc);
  Crc tim;
  for (u16 v : values) tim.half(v);
  tim.words(modes, 3);
  for (u16 v : targets) tim.half(v);
  tim.words(states, 3).words(acc, 3);
  out[kDigestTim] = tim.done();

  const u32 ram_bytes = memory_get_ram_bytes();
  const u8* ram = memory_get_ram_ptr();
  out[kDigestRam] = ram && ram_bytes ? crc32_compute(ram, ram_bytes) : 0;

  const u32 words = dirty_ram_get_bitmap_word_count();
  if (words) {
    Crc dirty;
    for (u32 i = 0; i < words; ++i) dirty.word(dirty_ram_get_bitmap_word(i));
    out[kDigestDirty] = dirty.done();
  }
  // Hashes the first five words of the array, so it must come after they are all filled in. When
  // this one differs, the single parts show where.
  out[kDigestCore] = Crc{}.words(out, 5).done();
}

// A null context gives 0, because the parts are zeroed before the context is checked.
u32 netplay_core_digest(const CPUState* ctx) {
  u32 parts[6];
  netplay_core_digest_parts(ctx, parts);
  return parts[kDigestCore];
}

// Runs the GPU section and the VRAM through one CRC. The result is 0 if neither exists or the
// section's buffer cannot grow.
u32 netplay_av_digest(void) {
  // The digest hashes the CPU copy of VRAM.
  gl_renderer_sync_cpu();
  const u32 bytes = gpu_snapshot_bytes();
  Crc crc;
  bool any = false;
  if (bytes) {
    if (!s_gpu.fit(bytes)) return 0;
    gpu_snapshot_write(s_gpu.data);
    crc.bytes(s_gpu.data, bytes);
    any = true;
  }
  if (const u16* vram = gpu_get_vram()) {
    crc.bytes(vram, kVramBytes);
    any = true;
  }
  return any ? crc.done() : 0;
}

u32 netplay_spu_regs_digest(void) { return spu_section_crc(); }

u32 netplay_spu_digest(void) {
  Crc crc;
  crc.word(spu_section_crc());
  // The RAM follows the section's CRC word; with the switch on, that word is the only input.
  if (!spu_ram_left_out()) crc.bytes(spu_get_ram_ptr(), spu_get_ram_bytes());
  return crc.done();
}

u32 netplay_mdec_digest(void) { return mdec_section_crc(); }

u32 netplay_aux_digest(void) { return Crc{}.word(netplay_spu_digest()).word(mdec_section_crc()).done(); }

u32 netplay_cdrom_digest(void) {
  return section_crc(s_cdrom, cdrom_snapshot_bytes(), [](u8* b) { cdrom_snapshot_write(b); });
}

u32 netplay_spad_digest(void) {
  const u8* spad = memory_get_scratchpad_ptr();
  return spad ? crc32_compute(spad, PSX_SCRATCHPAD_SIZE) : 0;
}

u32 netplay_dma_digest(void) {
  return section_crc(s_shared, dma_snapshot_bytes(), [](u8* b) { dma_snapshot_write(b); });
}

u32 netplay_sio_digest(void) {
  u32 ends[5] = {};
  const u32 size = sio_section(s_sio, ends);
  if (size == 0) return 0;
  // When the piece ends agree with the size, the last piece is left out. With ends 10, 20, 30, 40,
  // 48 and size 48, only the first 40 bytes are hashed; with inconsistent ends the whole section
  // is.
  const bool consistent = ends[4] == size && ends[3] <= size;
  return crc32_compute(s_sio.data, consistent ? ends[3] : size);
}

void netplay_sio_digest_parts(u32 out[5]) {
  if (!out) return;
  std::memset(out, 0, 5 * sizeof(u32));
  u32 ends[5] = {};
  const u32 size = sio_section(s_sio_parts, ends);
  // The ends must rise or stay level and finish at the section's size; otherwise the unsigned
  // subtraction below could wrap. On a mismatch the output stays all zero.
  if (size == 0 || ends[4] != size || ends[0] > ends[1] || ends[1] > ends[2] || ends[2] > ends[3] ||
      ends[3] > size)
    return;
  // Each piece runs from the previous end to its own: with ends 10, 20, 30, 40, 48 the second
  // covers bytes 10 to 19 and the last bytes 40 to 47.
  u32 start = 0;
  for (int i = 0; i < kDigestSioParts; ++i) {
    out[i] = crc32_compute(s_sio_parts.data + start, ends[i] - start);
    start = ends[i];
  }
}

// Covers the state outside the core digest except video: sound with MDEC, CD-ROM, scratchpad, DMA
// and serial port, in that order.
u32 netplay_baseline_ext_digest(void) {
  return Crc{}
      .word(netplay_aux_digest())
      .word(netplay_cdrom_digest())
      .word(netplay_spad_digest())
      .word(netplay_dma_digest())
      .word(netplay_sio_digest())
      .done();
}

// Combines only the core and CD-ROM digests, so a difference confined to video, sound or the
// serial port does not show here.
u32 netplay_master_digest(const CPUState* ctx) {
  if (!ctx) return 0;
  return Crc{}.word(netplay_core_digest(ctx)).word(netplay_cdrom_digest()).done();
}
