// The reports' JSON pieces: timestamps, guest memory peeks and CPU fields,
// all through CrashText (no stdio, no allocation: usable from the
// crash-signal handler).
#include "core/crash_reports_internal.h"
#include "core/memory.h"

namespace {

// Span of physical addresses treated as RAM; g_psx_ram_mask folds mirrors inside it, so with a
// mask of 0x1FFFFF address 0x200010 reads offset 0x10.
constexpr u32 kRamWindow = 0x800000;

}  // namespace

// Works the date out by arithmetic because gmtime and strftime are not signal-safe. A negative
// time writes nothing, which also lets the plain divisions below round down.
void crash_put_utc_timestamp(CrashText& t, time_t now) {
  if (now < 0) return;
  s64 days = now / 86400;
  s64 secs = now % 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  s64 z = days + 719468;
  s64 era = z / 146097;
  s64 doe = z - era * 146097;
  s64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  s64 y = yoe + era * 400;
  s64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  s64 mp = (5 * doy + 2) / 153;
  s64 d = doy - (153 * mp + 2) / 5 + 1;
  s64 m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year.
  if (m <= 2) ++y;
  auto two = [&t](s64 v) {
    char c[2] = {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
    t.put(c, 2);
  };
  t.s64dec(y);
  t.put_char('-');
  two(m);
  t.put_char('-');
  two(d);
  t.put_char('T');
  two(secs / 3600);
  t.put_char(':');
  two(secs / 60 % 60);
  t.put_char(':');
  two(secs % 60);
  t.put_char('Z');
}

// Returns a view into live memory, not a copy, cut at the end of the region instead of wrapping.
// An unmapped address gives null bytes and length 0, with the address kept.
CrashPeek crash_peek(u32 address, u32 len) {
  CrashPeek p{address, nullptr, 0};
  // Drops the segment bits, so 0x80165000 and 0xA0165000 both read 0x165000.
  const u32 phys = address & 0x1FFFFFFFu;
  if (phys >= kCrashScratchpadBase && phys < kCrashScratchpadBase + kCrashScratchpadBytes) {
    const u8* sp = memory_get_scratchpad_ptr();
    if (!sp) return p;
    u32 off = phys - kCrashScratchpadBase;
    p.bytes = sp + off;
    p.len = len < kCrashScratchpadBytes - off ? len : kCrashScratchpadBytes - off;
  } else if (phys < kRamWindow) {
    const u8* ram = memory_get_ram_ptr();
    u32 off = phys & g_psx_ram_mask;
    if (!ram || off >= g_psx_ram_size) return p;
    p.bytes = ram + off;
    p.len = len < g_psx_ram_size - off ? len : g_psx_ram_size - off;
  }
  return p;
}

void crash_put_peek(CrashText& t, const char* name, const CrashPeek& p) {
  t.put_char('"');
  t.put(name);
  t.put("\":{\"addr\":");
  t.hex32_quoted(p.addr);
  t.put(",\"len\":");
  t.u64dec(p.len);
  t.put(",\"hex\":\"");
  if (p.bytes) t.hex_bytes_lower(p.bytes, p.len);
  t.put("\"}");
}

namespace {

struct CpuPeeks {
  CrashPeek ra, s0, jal_target, overlay;
};

CpuPeeks cpu_peeks(const CPUState* cpu) {
  CpuPeeks out;
  u32 r31 = cpu ? cpu->r[31] : 0;
  u32 r16 = cpu ? cpu->r[16] : 0;
  // Starts 32 bytes early to show code on both sides of the return address: 0x80012344 peeks from
  // 0x80012324. Values below 32 are not moved back, as the subtraction would wrap. A null cpu
  // peeks address 0.
  u32 ra_addr = cpu ? (r31 < 32 ? (r31 & ~3u) : (r31 & ~3u) - 32) : 0;
  u32 s0_addr = cpu ? (r16 < 16 ? (r16 & ~3u) : (r16 & ~3u) - 16) : 0;
  out.ra = crash_peek(ra_addr, 64);
  out.s0 = crash_peek(s0_addr, 48);
  out.jal_target = CrashPeek{0, nullptr, 0};
  if (cpu && r31 >= 8) {
    // The return address lies past the call and its delay slot, hence 8 back.
    u32 call_site = (r31 & ~3u) - 8;
    u32 word = 0;
    if (psx_peek_word(call_site, &word) && ((word >> 26) == 2 || (word >> 26) == 3)) {
      // J and JAL keep the top four address bits: 0x0C012345 at 0x80010000 targets 0x80048D14. A
      // call through a register leaves this peek empty.
      u32 target = (call_site & 0xF0000000u) | ((word & 0x3FFFFFFu) << 2);
      out.jal_target = crash_peek(target, 64);
    }
  }
  out.overlay = crash_peek(0x80165000u, 64);
  return out;
}

}  // namespace

void crash_put_cpu_peeks(CrashText& t, const CPUState* cpu) {
  const CpuPeeks peeks = cpu_peeks(cpu);
  crash_put_peek(t, "ra", peeks.ra);
  t.put_char(',');
  crash_put_peek(t, "s0", peeks.s0);
  t.put_char(',');
  crash_put_peek(t, "jal_target", peeks.jal_target);
  t.put_char(',');
  crash_put_peek(t, "overlay_80165000", peeks.overlay);
}

// indent precedes each member and sep follows all but gpr, so the caller closes the object itself.
void crash_put_cpu_fields(CrashText& t, const CPUState* cpu, const char* indent, const char* sep) {
  static const u32 kZero[32] = {};
  const u32* gpr = cpu ? cpu->r : kZero;
  u32 sr = cpu ? cpu->cop0[PSX_COP0_SR] : 0;
  struct Field {
    const char* name;
    u32 value;
  };
  const Field fields[] = {{"pc", cpu ? cpu->pc : 0},
                          {"hi", cpu ? cpu->hi : 0},
                          {"lo", cpu ? cpu->lo : 0},
                          {"sr", sr},
                          {"cause", cpu ? cpu->cop0[PSX_COP0_CAUSE] : 0},
                          {"epc", cpu ? cpu->cop0[PSX_COP0_EPC] : 0}};
  for (const Field& f : fields) {
    t.put(indent);
    t.put_char('"');
    t.put(f.name);
    t.put("\": ");
    t.hex32_quoted(f.value);
    t.put(sep);
  }
  t.put(indent);
  t.put("\"iec\": ");
  t.u64dec(sr & 1);
  t.put(sep);
  t.put(indent);
  t.put("\"im2\": ");
  t.u64dec((sr >> 10) & 1);
  t.put(sep);
  t.put(indent);
  t.put("\"gpr\": [");
  for (int i = 0; i < 32; ++i) {
    if (i) t.put_char(',');
    t.hex32_quoted(gpr[i]);
  }
  t.put_char(']');
}

