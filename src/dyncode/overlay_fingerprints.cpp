// The native/interpreter fingerprint log: one record per run of a function,
// with the registers going in and coming out and their CRCs, so that a run
// with native code and a run without can be lined up afterwards. On only with
// PSX_OVERLAY_FP_LOG; the newest 65,536 records are kept.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/checksums.h"
#include "core/env_switch.h"
#include "core/cpu_state.h"
#include "debug/debug_server.h"
#include "core/cycles.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/overlay_shadow.h"

namespace {

int s_fp_enabled = -1;  // unread
FingerprintRecord s_fp[OVERLAY_FP_SLOTS];
u64 s_fp_count = 0;

void put_regs(std::FILE* f, const u32* regs) {
  for (int i = 0; i < OVERLAY_FP_REGS; ++i) std::fprintf(f, "%s\"0x%08X\"", i ? "," : "", regs[i]);
}

}  // namespace

int overlay_fp_enabled(void) {
  if (s_fp_enabled < 0) {
    s_fp_enabled = env_switch_on("PSX_OVERLAY_FP_LOG") ? 1 : 0;
  }
  return s_fp_enabled;
}

void overlay_regs_snap(u32* out, const CPUState* ctx) {
  std::memcpy(out, ctx->r, 32 * sizeof(u32));
  out[32] = ctx->hi;
  out[33] = ctx->lo;
}

// r1-r31, hi and lo in that order, little-endian.
static u32 regs_crc(const u32* regs) {
  u8 bytes[(OVERLAY_FP_REGS - 1) * 4];
  for (int i = 1; i < OVERLAY_FP_REGS; ++i)
    for (int b = 0; b < 4; ++b) bytes[(i - 1) * 4 + b] = u8(regs[i] >> (8 * b));
  return crc32_compute(bytes, sizeof bytes);
}

u32 overlay_regs_crc(const CPUState* ctx) {
  u32 regs[OVERLAY_FP_REGS];
  overlay_regs_snap(regs, ctx);
  return regs_crc(regs);
}

void overlay_fp_log(u32 entry, const u32* in, const CPUState* ctx, int native) {
  FingerprintRecord& r = s_fp[s_fp_count & (OVERLAY_FP_SLOTS - 1)];
  r.sequence = s_fp_count++;
  r.cycle = psx_get_cycle_count();
  r.entry = entry & 0x1FFFFFFFu;
  std::memcpy(r.in_regs, in, sizeof r.in_regs);
  overlay_regs_snap(r.out_regs, ctx);
  r.in_crc = regs_crc(r.in_regs);
  r.out_crc = regs_crc(r.out_regs);
  r.native = native ? 1 : 0;
}

u32 overlay_loader_write_fp_file(const char* path) {
  if (!path) return 0xFFFFFFFFu;
  const u64 n = s_fp_count < u64(OVERLAY_FP_SLOTS) ? s_fp_count : u64(OVERLAY_FP_SLOTS);
  const bool written = debug_write_file_with(path, [n](std::FILE* f) {
    std::fputs("[", f);
    for (u64 i = s_fp_count - n; i < s_fp_count; ++i) {
      const FingerprintRecord& r = s_fp[i & (OVERLAY_FP_SLOTS - 1)];
      std::fprintf(f,
                   "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\","
                   "\"native\":%d,\"in_regs\":[",
                   i == s_fp_count - n ? "" : ",\n", (unsigned long long)r.sequence, (unsigned long long)r.cycle,
                   r.entry, r.in_crc, r.out_crc, r.native);
      put_regs(f, r.in_regs);
      std::fputs("],\"out_regs\":[", f);
      put_regs(f, r.out_regs);
      std::fputs("]}", f);
    }
    return std::fputs("]\n", f) >= 0;
  });
  return written ? u32(n) : 0xFFFFFFFFu;
}

void overlay_fp_reset(void) { s_fp_count = 0; }
