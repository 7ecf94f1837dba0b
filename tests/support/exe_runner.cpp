/*
 * Runs a guest program with its console output and exit handled in host code. Booting sets up the
 * devices, clears the exit record and installs the call hook; loading then checks the image,
 * copies it into guest RAM and sets the start registers; running hands the CPU state to the
 * scheduler. Guest calls come back through the hook, which sends text to the guest TTY or records
 * an exit in file-level variables, and the run copies those into the runner once the scheduler
 * returns.
 */
#include "support/exe_runner.h"

#include <cstdio>
#include <string>

#include "core/bios_hle.h"
#include "core/code_tracking.h"
#include "core/dispatch.h"
#include "core/dma.h"
#include "core/io_registers.h"
#include "core/memory.h"
#include "core/psx_exe.h"
#include "core/root_counters.h"
#include "core/scheduler.h"
#include "core/unknown_dispatch.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/interpreter.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"
#include "support/test_backend.h"

namespace {

constexpr u32 kA0 = 0xA0, kB0 = 0xB0, kC0 = 0xC0;
enum : u32 { a0 = 4, v0 = 2, t1 = 9, sp = 29 };

// The hook is a free function with no runner to write to, so the exit goes here; boot clears both,
// and all runners in the process share them.
bool s_exited = false;
u32 s_exit_code = 0;

void tty_text(const std::string& text) {
  for (char c : text) psx_guest_tty_putchar(static_cast<unsigned char>(c));
}

// A NUL-terminated guest string, cut at the text limit.
std::string guest_string(u32 address) {
  std::string s;
  for (u32 i = 0; i < kExeRunnerMaxText; ++i) {
    const u32 c = psx_guest_read_byte(address + i);
    if (c == 0) break;
    s.push_back(static_cast<char>(c));
  }
  return s;
}

// printf's arguments after the format: a1-a3, then the caller's stack words
// above the 16 bytes reserved for a0-a3.
u32 printf_arg(CPUState* ctx, u32 index) {
  // Index 0 is a1 (register 5) and index 2 is a3; index 3 is the word at sp + 16, index 4 the one
  // at sp + 20.
  return index < 3 ? ctx->r[5 + index] : psx_guest_read_word(ctx->r[sp] + 16 + 4 * (index - 3));
}

std::string guest_printf(CPUState* ctx) {
  const std::string fmt = guest_string(ctx->r[a0]);
  std::string out;
  u32 arg = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') {
      out.push_back(fmt[i]);
      continue;
    }
    // %[-][0][width]conv with conv one of d i u x X s c %.
    std::string spec = "%";
    size_t j = i + 1;
    while (j < fmt.size() && (fmt[j] == '-' || fmt[j] == '0')) spec.push_back(fmt[j++]);
    int width = 0;
    // The limit is tested before each digit, so at most three are taken: %1234d stops at width
    // 123, and the 4 is then copied through as an unknown conversion.
    while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9' && width < 100) {
      width = width * 10 + (fmt[j] - '0');
      spec.push_back(fmt[j++]);
    }
    if (j >= fmt.size()) break;
    const char conv = fmt[j];
    // Bounds each converted field: snprintf cuts it to 159 characters, whatever the width or
    // string length.
    char buf[160];
    buf[0] = '\0';
    switch (conv) {
      case 'd': case 'i':
        std::snprintf(buf, sizeof buf, (spec + "d").c_str(), static_cast<int>(printf_arg(ctx, arg++)));
        break;
      case 'u': case 'x': case 'X':
        std::snprintf(buf, sizeof buf, (spec + conv).c_str(), static_cast<unsigned>(printf_arg(ctx, arg++)));
        break;
      case 'c':
        std::snprintf(buf, sizeof buf, (spec + "c").c_str(), static_cast<int>(printf_arg(ctx, arg++) & 0xFF));
        break;
      case 's': {
        const std::string s = guest_string(printf_arg(ctx, arg++));
        std::snprintf(buf, sizeof buf, (spec + "s").c_str(), s.c_str());
        break;
      }
      case '%':
        buf[0] = '%';
        buf[1] = '\0';
        break;
      default:  // unknown conversions are copied as they stand
        std::snprintf(buf, sizeof buf, "%s%c", spec.c_str(), conv);
        break;
    }
    out += buf;
    i = j;
  }
  return out;
}

}  // namespace

u32 exe_runner_bios_call(CPUState* ctx, u32 physical) {
  if (physical != kA0 && physical != kB0 && physical != kC0) return 0;
  const u32 fn = ctx->r[t1] & 0xFF;
  const bool a = physical == kA0, b = physical == kB0;
  if ((a && fn == 0x3C) || (b && fn == 0x3D)) {
    psx_guest_tty_putchar(static_cast<int>(ctx->r[a0] & 0xFF));
    ctx->r[v0] = ctx->r[a0];
    return 1;
  }
  if ((a && fn == 0x3E) || (b && fn == 0x3F)) {
    tty_text(guest_string(ctx->r[a0]));
    return 1;
  }
  if (a && fn == 0x3F) {
    const std::string text = guest_printf(ctx);
    tty_text(text);
    ctx->r[v0] = static_cast<u32>(text.size());
    return 1;
  }
  if ((a && fn == 0x06) || (b && fn == 0x38)) {
    // Recorded before the request, because inside a running scheduler that call does not come back
    // here.
    s_exited = true;
    s_exit_code = ctx->r[a0];
    psx_request_return_to_lobby();
    return 1;  // only outside a running scheduler
  }
  std::fprintf(stderr, "exe runner: BIOS call %c(%02Xh) is not served\n", a ? 'A' : b ? 'B' : 'C', fn);
  psx_unknown_dispatch(ctx, physical, physical);
  return 1;
}

void ExeRunner::boot() {
  m.boot();
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gpu_init();
  dma_init();
  timers_init();
  psx_guest_tty_reset();
  TestBackend& backend = TestBackend::create("EXERUN");
  backend.rom_identity(m.rom).no_kernel_window().shell_entry(0);
  backend.build();
  backend.activate();
  // Both reset the hook: it goes in after them.
  psx_bios_hle_configure(0, 0);
  g_psx_bios_hle_hook = exe_runner_bios_call;
  s_exited = false;
  s_exit_code = 0;
}

bool ExeRunner::load(const std::string& path, std::string& error) {
  std::optional<Trelvan::PS1Executable> exe = Trelvan::PS1ExeParser::parse_file(path, error);
  if (!exe) return false;
  const Trelvan::PS1ExeHeader& h = exe->header;
  const u32 load = h.load_address();
  const u32 size = h.text_size();
  const u32 phys = load & 0x1FFFFFFF;
  const u32 bss_phys = h.bss_start() & 0x1FFFFFFF;
  const u32 ram = memory_get_ram_bytes();
  // Subtracting only once phys is known not to exceed ram keeps the unsigned maths from wrapping,
  // as phys + size could. With 2 MiB of RAM and phys 0x10000, up to 0x1F0000 bytes fit.
  if (phys > ram || size > ram - phys || (h.bss_size() && (bss_phys > ram || h.bss_size() > ram - bss_phys))) {
    error = "image does not fit the active RAM";
    return false;
  }
  // The mark clears the image-baseline pages, so it comes before the copy.
  fntrace_mark_game_started();
  for (u32 i = 0; i < size; ++i) psx_host_write_byte(load + i, exe->payload[i]);
  for (u32 i = 0; i < h.bss_size(); ++i) psx_host_write_byte(h.bss_start() + i, 0);
  dirty_ram_mark_executable_range(phys, size);
  CPUState& ctx = m.ctx;
  ctx.pc = h.entry_point();
  ctx.r[28] = h.word(0x14);
  // A nonzero base is added to its offset: 0x801FFF00 and 0xF0 give 0x801FFFF0. With a zero base
  // the offset is ignored.
  const u32 stack = h.word(0x30) != 0 ? h.word(0x30) + h.word(0x34) : kExeRunnerDefaultStack;
  ctx.r[29] = ctx.r[30] = stack;
  // Clears BEV, so exceptions go to the vectors in RAM, not those in the boot ROM.
  ctx.cop0[PSX_COP0_SR] &= ~(1u << 22);
  return true;
}

void ExeRunner::run() {
  // A request left from before could end this run early; the second clear keeps this program's
  // exit from reaching later runs.
  psx_clear_return_to_lobby();
  psx_scheduler_run(&m.ctx);
  psx_clear_return_to_lobby();
  g_exec_phase = 0;
  g_dirty_interp_active = 0;
  exited_ = s_exited;
  exit_code_ = s_exit_code;
}

std::string ExeRunner::tty() const {
  char buf[8192];
  const u32 n = psx_guest_tty_snapshot(buf, sizeof buf, nullptr);
  // The count is capped at the buffer size so the string never reads past buf.
  return std::string(buf, n < sizeof buf ? n : sizeof buf);
}
