#include "dyncode/fntrace_ring.h"
#include "core/env_switch.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "content/text_xlate.h"
#include "core/code_tracking.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/dispatch_observers.h"
#include "core/game_module.h"
#include "core/memory.h"
#include "core/traps.h"
#include "debug/debug_server_hooks.h"
#include "devices/cdrom.h"
#include "dyncode/dyncode_hooks.h"
#include "frontend/frontend_hooks.h"
#include "mods/mod_runtime_hooks.h"
#include "state/boot_state_blob.h"

PsxFnTraceRecord g_fntrace_ring[PSX_FNTRACE_RING_CAPACITY];
u64 g_fntrace_seq = 0;
PsxDispTailRecord g_disp_tail[PSX_DISP_TAIL_CAPACITY];
u64 g_disp_tail_seq = 0;
PsxSpDomRecord g_spdom_ring[PSX_SPDOM_RING_CAPACITY];
u64 g_spdom_seq = 0;
PsxDirtyInsnLogRecord g_dirty_ram_insn_log = {};
u64 g_dirty_ram_insn_log_seq = 0;
u32 g_insn_log_frozen = 0;
u32 g_fntrace_prev_sp = 0;
u64 g_fntrace_last_bail_flattened = 0;

namespace {

constexpr u32 kThreadPointer = 0x108;  // the kernel's current-thread pointer

u32 s_arm[PSX_FNTRACE_ARM_CAPACITY];
u32 s_arm_count = 0;
u8 s_arm_all = 0;
int s_trace_all = -1;  // PSX_FNTRACE_ALL, read on first use

// The game-started mark: set once per session when the configured start
// address is dispatched, or when compiled game text first runs after the
// text image was registered. Many parts key on it and save states store it.
u32 s_start_address = 0;  // physical, 0 = none
u32 s_game_started = 0;

// The hook's bits of the observer word, after the arm list, the trace-all
// switch or the game-start state changed. The entry-trace bit starts raised:
// trace-all is unknown until its first use.
void arm_observer_sync() {
  psx_dispatch_observer_set(PSX_DISPATCH_OBSERVER_ENTRY_TRACE, s_arm_all != 0 || s_arm_count != 0 || s_trace_all != 0);
}
void game_start_observer_sync() {
  psx_dispatch_observer_set(PSX_DISPATCH_OBSERVER_GAME_START, s_game_started == 0 && s_start_address != 0);
}

// The first mark drops the loaded image's dirty marks, clears the boot
// scratch words, switches the drive to the game's read speed and writes an
// armed boot-state capture (only with a context to capture).
void mark_started(const CPUState* ctx) {
  if (s_game_started) return;
  s_game_started = 1;
  game_start_observer_sync();
  dirty_ram_clear_image_baseline();
  memory_clear_low_boot_scratch();
  cdrom_notify_game_started();
  boot_state_trigger_capture(ctx);
}

bool trace_all() {
  if (s_trace_all < 0) {
    s_trace_all = env_switch_on("PSX_FNTRACE_ALL") ? 1 : 0;
    arm_observer_sync();
  }
  return s_trace_all != 0;
}

bool armed(u32 pc) {
  for (u32 i = 0; i < s_arm_count; ++i)
    if (s_arm[i] == pc) return true;
  return false;
}

u32 current_thread_word() {
  // RAM only: the pointer is the guest's and may name a device register.
  const u32 pointer = psx_peek_ram_word_or_zero(kThreadPointer);
  return pointer != 0 ? psx_peek_ram_word_or_zero(pointer) : 0;
}

// A token of the arm variable as a number: decimal, 0x hexadecimal or
// leading-0 octal, nothing else after it, within 32 bits.
bool parse_arm_number(const char* token, u32* out) {
  if (token[0] < '0' || token[0] > '9') return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(token, &end, 0);
  if (end == token || *end != '\0' || v > 0xFFFFFFFFull) return false;
  *out = static_cast<u32>(v);
  return true;
}

}  // namespace

void fntrace_append(const PsxFnTraceRecord* record) {
  g_fntrace_ring[g_fntrace_seq % PSX_FNTRACE_RING_CAPACITY] = *record;
  ++g_fntrace_seq;
}

namespace {

// The hook's rare steps, out of its straight path so that path keeps few
// registers live across its calls.
[[gnu::noinline, gnu::cold]] void spdom_append(const CPUState* ctx, u32 pc, u64 cycle) {
  g_spdom_ring[g_spdom_seq % PSX_SPDOM_RING_CAPACITY] =
      PsxSpDomRecord{g_spdom_seq,  cycle,    g_fntrace_prev_sp, ctx->r[29], pc, ctx->r[31], current_thread_word(),
                     static_cast<u32>(s_frame_count)};
  ++g_spdom_seq;
}

[[gnu::noinline, gnu::cold]] void bail_note(const CPUState* ctx, u32 pc) {
  g_fntrace_last_bail_flattened = g_psx_bail_flattened;
  psx_bail_record(g_debug_current_func_addr, ctx->r[29], pc, ctx->r[31]);
}

[[gnu::noinline]] void entry_trace(const CPUState* ctx, u32 pc) {
  if (s_arm_all == 0 && !trace_all() && !armed(pc)) return;
  const PsxFnTraceRecord r{static_cast<u32>(s_frame_count), pc, ctx->r[31], ctx->r[4], ctx->r[5], ctx->r[6], ctx->r[7],
                           ctx->r[19], ctx->r[29]};
  fntrace_append(&r);
}

}  // namespace

// Out of line so the usual path's callers keep no registers for it.
// s_trace_all is -1 until read: entry_trace reads it the first time.
[[gnu::noinline]] void fntrace_record_all_steps(CPUState* ctx, u32 pc) {
  if (psx_dispatch_observers() & PSX_DISPATCH_OBSERVER_MOD_ENTRY) mod_runtime_on_dispatch(pc);
  if (ctx == nullptr) return;  // a host caller with no guest context
  const u32 sp = ctx->r[29];
  const u64 cycle = fntrace_tail_append(ctx, pc, sp);
  if (__builtin_expect(fntrace_sp_domain_changed(sp), 0)) spdom_append(ctx, pc, cycle);
  g_fntrace_prev_sp = sp;

  if (psx_dispatch_observers() & PSX_DISPATCH_OBSERVER_TEXT_XLATE) text_xlate_on_dispatch(ctx, pc);
  if ((psx_dispatch_observers() & PSX_DISPATCH_OBSERVER_PARITY) && parity_trace_is_armed())
    parity_trace_record(0, pc, ctx->r[31], ctx->r[29], pc, parity_rw_cb, ctx);
  if (g_psx_bail_flattened != g_fntrace_last_bail_flattened) bail_note(ctx, pc);
  if (s_game_started == 0 && s_start_address != 0) fntrace_maybe_mark_game_started(ctx, pc);

  const u32 was_frozen = g_insn_log_frozen;
  fntrace_freeze_at_segment_start(pc);
  if (was_frozen == 0 && (s_arm_all | s_trace_all | static_cast<int>(s_arm_count)) != 0) entry_trace(ctx, pc);
}

void fntrace_record(CPUState* ctx, u32 pc) { fntrace_record_inline(ctx, pc); }

void fntrace_set_game_range(u32 entry_pc, u32) {
  s_start_address = entry_pc & 0x1FFFFFFF;
  s_game_started = 0;
  game_start_observer_sync();
}
u32 fntrace_game_entry_pc(void) { return s_start_address; }

u32 fntrace_is_game_started(void) { return s_game_started; }

void fntrace_restore_game_started(u32 started) {
  s_game_started = started ? 1 : 0;
  game_start_observer_sync();
}

void fntrace_mark_game_started(void) { mark_started(nullptr); }

void fntrace_maybe_mark_game_started(CPUState* ctx, u32 target) {
  if (s_game_started || s_start_address == 0) return;
  if ((target & 0x1FFFFFFF) == s_start_address ||
      (dirty_ram_text_image_registered() && psx_game_address_in_text(target) && psx_game_text_native_ok(target))) {
    mark_started(ctx);
  }
}

void fntrace_arm(u32 address) {
  if (address == PSX_FNTRACE_ARM_ALL) {
    s_arm_all = 1;
  } else if (address == 0) {
    fntrace_arm_clear();
  } else if (!armed(address) && s_arm_count < PSX_FNTRACE_ARM_CAPACITY) {
    s_arm[s_arm_count++] = address;
  }
  arm_observer_sync();
}

void fntrace_arm_clear(void) {
  s_arm_count = 0;
  s_arm_all = 0;
  arm_observer_sync();
}

u32 fntrace_arm_count(void) { return s_arm_count; }
u32 fntrace_arm_get(u32 index) { return index < s_arm_count ? s_arm[index] : 0; }

void fntrace_arm_from_env(const char* variable) {
  const char* value = variable != nullptr ? std::getenv(variable) : nullptr;
  if (value == nullptr) return;
  static constexpr char kSeparators[] = " \t\r\n,;";
  char token[64];
  for (const char* p = value; *p != '\0';) {
    p += std::strspn(p, kSeparators);
    const size_t n = std::strcspn(p, kSeparators);
    if (n == 0) break;
    const bool fits = n < sizeof token;
    if (fits) {
      std::memcpy(token, p, n);
      token[n] = '\0';
    }
    p += n;
    if (!fits) continue;  // no number or "all" is that long
    u32 address = 0;
    if (strcasecmp(token, "all") == 0) {
      fntrace_arm(PSX_FNTRACE_ARM_ALL);
    } else if (parse_arm_number(token, &address)) {
      fntrace_arm(address);
    }
  }
}

void fntrace_clear(void) { g_fntrace_seq = 0; }

void dirty_ram_log_marker(u32 pc, u32 target, u32 kind) {
  if (g_insn_log_frozen != 0) return;
  PsxDirtyInsnLogRecord r = {};
  r.seq = g_dirty_ram_insn_log_seq++;
  r.pc = pc;
  r.target = target;
  r.frame = static_cast<u32>(s_frame_count);
  r.transferred = static_cast<u8>(kind - 56);
  g_dirty_ram_insn_log = r;
}

u32 parity_host_frame(void) { return static_cast<u32>(s_frame_count); }
u64 parity_host_cycle(void) { return psx_cyc_now(); }
u32 parity_rw_cb(CPUState* ctx, u32 address) { return ctx->read_word(address); }

