// The determinism self-check (see selfcheck.h). A window: snapshot at an
// interrupt check, `span` recorded frames, then `prime` unchecked priming
// replays and three counted ones: #1 against the recording (restore drift),
// #2 against #1 (cold) and #3 against #2 (warm, the one that decides PASS or
// FAIL). Every reload resumes the guest through the scheduler's escape and
// never returns to its caller.
#include "state/selfcheck.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bus.h"
#include "core/code_tracking.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/env_switch.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "dyncode/dyncode_hooks.h"
#include "frontend/frontend_hooks.h"
#include "gpu/gpu_core.h"
#include "host/frontend_control.h"
#include "state/boot_state_blob.h"
#include "state/netplay_hooks.h"
#include "state/savestate_hooks.h"
#include "state/session_state_hooks.h"
#include "state/state_digests.h"

namespace {

constexpr u32 kFirstWindowFrame = 900;
constexpr u32 kOpportunityFrames = 10;  // frames a snapshot or reload may wait
constexpr u32 kNamesMax = 128;
constexpr u32 kDriftTextMax = 160;
constexpr int kGprDiffMax = 12;
constexpr u16 kStart = 0x0008;
constexpr u16 kMashButtons[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                  0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};

// A frame's end as replay pass 1 or 2 left it, for the next pass.
struct StoredFrame {
  u64 cycles;
  u32 since_vblank;
  u32 pc;
};

struct Selfcheck {
  int state = kScOff;
  u32 frame = 0;
  u32 next_window = kFirstWindowFrame;
  u32 window = 0;
  u32 deadline = 0;
  u32 record_base = 0;
  CPUState* cpu = nullptr;
  u32 bios_word = 0, game_word = 0;
  SelfcheckSettings set{};

  u8* blob = nullptr;
  size_t blob_size = 0;
  u32 snap_since_vblank = 0;
  u64 snap_host_frame = 0;

  int pass_kind = 0;
  bool priming = false;
  u32 priming_left = 0;
  u32 replay_index = 0;
  bool reload_armed = false;

  u32 drift = 0, first_drift = 0;
  char drift_names[kNamesMax] = {};
  u32 cold = 0, first_cold = 0;
  u32 warm = 0, first_warm = 0;
  u32 passes = 0, fails = 0;

  bool reference_captured = false;
  SelfcheckRow reference_row{};
  u32 reference_gpr[32] = {};
  u32 reference_pc = 0;
  u64 reference_cycles = 0;
  u64 reference_host_frame = 0;

  PsxNetPad pending[SELFCHECK_PORTS] = {};

  u16 mash_word = 0xFFFF;
  s64 mash_last_frame = -1;
  u32 mash_state = 0;
  u32 mash_hold = 0;
  u32 mash_edges = 0;
};

Selfcheck s_sc;
SelfcheckRow s_recording[SELFCHECK_MAX_SPAN];
SelfcheckRow s_stored[SELFCHECK_MAX_SPAN];
u32 s_stored_gpr[SELFCHECK_MAX_SPAN][32];
StoredFrame s_stored_frame[SELFCHECK_MAX_SPAN];

const char* const kPartNames[] = {"cpu", "clk", "tim", "ram", "dirty", "av", "aux",
                                  "cd", "spad", "dma", "sioR", "sioP", "sioM", "sioT"};
const int kPartSlots[] = {kScCpu, kScClk, kScTim, kScRam, kScDirty, kScAv, kScAux,
                          kScCd, kScSpad, kScDma, kScSioR, kScSioP, kScSioM, kScSioT};
static_assert(sizeof kPartNames / sizeof kPartNames[0] == sizeof kPartSlots / sizeof kPartSlots[0]);

using ull = unsigned long long;

// A decimal setting: an unset or empty variable keeps the default, anything
// else is clamped into [lo, hi].
u32 env_setting(const char* name, u32 fallback, u32 lo, u32 hi) {
  const char* v = env_switch_value(name);
  if (!v) return fallback;
  const long long n = std::strtoll(v, nullptr, 10);
  return n < static_cast<long long>(lo) ? lo : n > static_cast<long long>(hi) ? hi : static_cast<u32>(n);
}

// Switches read as numbers: any nonzero value is on; unset or empty is off.
int env_switch(const char* name) {
  const char* v = env_switch_value(name);
  return v && std::strtoll(v, nullptr, 10) != 0 ? 1 : 0;
}

void read_settings() {
  SelfcheckSettings& s = s_sc.set;
  s.interval = env_setting("PSX_RB_SELFCHECK_INTERVAL", 600, 120, 1000000);
  s.span = env_setting("PSX_RB_SELFCHECK_SPAN", 32, 4, SELFCHECK_MAX_SPAN);
  s.fault = env_switch("PSX_RB_SELFCHECK_FAULT");
  s.prime = env_setting("PSX_RB_SELFCHECK_PRIME", 1, 0, 4);
  s.mash = env_switch("PSX_RB_SELFCHECK_MASH");
  s.mash_rate = env_setting("PSX_RB_SELFCHECK_MASH_RATE", 75, 1, 100);
  s.mash_seed = env_setting("PSX_RB_SELFCHECK_MASH_SEED", 12648430u, 1, 0xFFFFFFFFu);
}

void free_blob() {
  std::free(s_sc.blob);
  s_sc.blob = nullptr;
  s_sc.blob_size = 0;
}

void clear_pending() { std::memset(s_sc.pending, 0, sizeof s_sc.pending); }

void arm_reload(u32 frame) {
  s_sc.state = kScWantReload;
  s_sc.reload_armed = true;
  s_sc.deadline = frame + kOpportunityFrames;
}

void back_to_armed(u32 frame) {
  s_sc.state = kScArmed;
  s_sc.next_window = frame + s_sc.set.interval;
}

void sc_cancel(const char* reason) {
  std::fprintf(stderr, "trelvan: selfcheck win#%u aborted (%s)\n", s_sc.window, reason);
  free_blob();
  overlay_loader_set_load_freeze(0);
  s_sc.reload_armed = false;
  s_sc.priming = false;
  back_to_armed(s_sc.frame);
}

// The digests of the machine as it stands; the pc is left out, since where
// the guest was interrupted is no part of its state.
void sc_capture_digests(SelfcheckRow* row) {
  CPUState copy = *s_sc.cpu;
  copy.pc = 0;
  netplay_core_digest_parts(&copy, row->digests);
  row->digests[kScAv] = netplay_av_digest();
  row->digests[kScAux] = netplay_aux_digest();
  row->digests[kScCd] = netplay_cdrom_digest();
  row->digests[kScSpad] = netplay_spad_digest();
  row->digests[kScDma] = netplay_dma_digest();
  netplay_sio_digest_parts(&row->digests[kScSioR]);
}

// Puts a recorded frame's pads into the serial port.
void sc_apply_rows(const SelfcheckRow& row) {
  for (int port = 0; port < int(SELFCHECK_PORTS); ++port) {
    const PsxNetPad& p = row.pads[port];
    if (!p.valid) continue;
    if (sio_pad_on_multitap(port)) sio_set_pad_config_capable(port, 0);
    sio_set_pad_state_slot(port, p.buttons);
    sio_set_pad_sticks(port, p.sticks[0], p.sticks[1], p.sticks[2], p.sticks[3]);
    sio_request_pad_type(port, p.analog);
  }
}

// Counts the differing digests (not `core`, the serial-port tail or the
// pads) and names them, joined with ",", in `names`.
int sc_diff_parts(const SelfcheckRow& a, const SelfcheckRow& b, char names[kNamesMax]) {
  int n = 0;
  size_t at = 0;
  names[0] = '\0';
  for (size_t k = 0; k < sizeof kPartSlots / sizeof kPartSlots[0]; ++k) {
    if (a.digests[kPartSlots[k]] == b.digests[kPartSlots[k]]) continue;
    const int w = std::snprintf(names + at, kNamesMax - at, "%s%s", n ? "," : "", kPartNames[k]);
    if (w > 0) at = at + size_t(w) < kNamesMax ? at + size_t(w) : kNamesMax - 1;
    ++n;
  }
  return n;
}

void sc_dump_gpr_diff(const u32 a[32], const u32 b[32], const char* label) {
  char list[kGprDiffMax * 24] = {};
  size_t at = 0;
  int n = 0;
  for (int r = 0; r < 32 && n < kGprDiffMax; ++r) {
    if (a[r] == b[r]) continue;
    at += size_t(std::snprintf(list + at, sizeof list - at, "%sr%d=%08x/%08x", n ? " " : "", r, a[r], b[r]));
    ++n;
  }
  std::fprintf(stderr, "trelvan: selfcheck %s gpr_diff n=%d %s%s\n", label, n, n ? list : "(none)",
               n == kGprDiffMax ? " ..." : "");
}

void sc_report() {
  const u32 span = s_sc.set.span;
  char drift[kDriftTextMax];
  if (s_sc.drift)
    std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s_sc.drift, span,
                  s_sc.first_drift, s_sc.drift_names);
  else
    std::snprintf(drift, sizeof drift, "restore-drift 0/%u", span);
  if (s_sc.warm == 0) {
    s_sc.passes += 1;
    std::fprintf(stderr,
                 "trelvan: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s "
                 "(pass=%u fail=%u)",
                 s_sc.window, span, span, s_sc.cold, span, drift, s_sc.passes, s_sc.fails);
  } else {
    s_sc.fails += 1;
    std::fprintf(stderr,
                 "trelvan: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; cold(#1vs#2) "
                 "mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)",
                 s_sc.window, s_sc.warm, span, s_sc.first_warm, s_sc.cold, span, s_sc.first_cold, drift,
                 s_sc.passes, s_sc.fails);
  }
  if (s_sc.set.mash) std::fprintf(stderr, " mash_edges=%u", s_sc.mash_edges);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  overlay_loader_set_load_freeze(0);
}

void keep_frame_end(u32 i, const SelfcheckRow& row) {
  const CPUState& c = *s_sc.cpu;
  s_stored[i] = row;
  std::memcpy(s_stored_gpr[i], c.r, sizeof c.r);
  s_stored_frame[i] = StoredFrame{psx_get_cycle_count(), interrupts_get_cycles_since_vblank(), c.pc};
}

[[noreturn]] void resume_restored(CPUState* ctx) {
  std::fflush(stderr);
  psx_scheduler_resume_at(ctx->pc);
}

void sc_do_load(CPUState* ctx, const char* origin) {
  if (!ctx) return sc_cancel("load with null cpu");
  if (!s_sc.blob) return sc_cancel("no snap blob");
  s_sc.reload_armed = false;
  const int pass = s_sc.priming ? 0 : s_sc.pass_kind + 1;
  PsxKernelBlessStats kb{};
  psx_kernel_bless_stats(&kb);
  std::fprintf(stderr,
               "trelvan: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x "
               "irq_chk_pc=%08x irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu "
               "ls_sup=%d ls_mode=%d idle_skip=%d ovl=%d txt_div=%u kb_clean=%llu kb_mism=%llu\n",
               s_sc.window, pass, origin, g_dirty_safe_resume_pc, psx_compiled_irq_resume_pc(),
               psx_last_irq_check_pc(), ull(psx_last_irq_check_cycle()), ull(psx_interrupt_total_checks()),
               unsigned(psx_interrupt_fast_maintenance()), g_dirty_ram_code_gen, ull(g_guest_store_count),
               ull(g_irqctx_seq), int(g_ls_suppress_record), int(g_ls_mode), int(g_idle_skip_enabled),
               overlay_loader_registered_count(), dirty_ram_text_diverged_pages(), ull(kb.bodies_blessed),
               ull(kb.bodies_diverged));
  if (boot_state_load_buffer(s_sc.blob, s_sc.blob_size, s_sc.bios_word, s_sc.game_word, ctx) != 1)
    return sc_cancel("snap load failed");

  psx_cycles_resync_after_restore(ctx);
  interrupts_resync_after_restore();
  interrupts_set_cycles_since_vblank(s_sc.snap_since_vblank);
  s_frame_count = s_sc.snap_host_frame;
  overlay_loader_clear_lazy_miss();
  spu_cd_audio_reset();
  psx_frontend_on_rb_snap_loaded();
  gpu_vblank_release_present_flush_guard();
  gpu_vblank_clear_deferred_present();
  s_sc.replay_index = 0;

  if (s_sc.priming) {
    s_sc.state = kScReplay;
    std::fprintf(stderr, "trelvan: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", s_sc.window,
                 ctx->pc, s_sc.set.span, origin);
    resume_restored(ctx);
  }

  if (s_sc.pass_kind == 0) {
    s_sc.drift = s_sc.first_drift = 0;
    s_sc.cold = s_sc.first_cold = 0;
    s_sc.warm = s_sc.first_warm = 0;
    s_sc.drift_names[0] = '\0';
    s_sc.reference_captured = false;
  }
  s_sc.pass_kind += 1;
  s_sc.state = kScReplay;
  SelfcheckRow post{};
  sc_capture_digests(&post);
  const u64 cycles = psx_get_cycle_count();
  const u64 host_frame = s_frame_count;
  const int freeze = overlay_loader_load_frozen();
  if (s_sc.pass_kind == 1) {
    s_sc.reference_row = post;
    std::memcpy(s_sc.reference_gpr, ctx->r, sizeof ctx->r);
    s_sc.reference_pc = ctx->pc;
    s_sc.reference_cycles = cycles;
    s_sc.reference_host_frame = host_frame;
    s_sc.reference_captured = true;
    std::fprintf(stderr,
                 "trelvan: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x cpu=%08x "
                 "clk=%08x cyc=%llu host_f=%llu ovl=%d freeze=%d\n",
                 s_sc.window, ctx->pc, s_sc.set.span, post.digests[kScCore], post.digests[kScRam],
                 post.digests[kScCpu], post.digests[kScClk], ull(cycles), ull(host_frame),
                 overlay_loader_registered_count(), freeze);
  } else if (s_sc.reference_captured) {
    const SelfcheckRow& ref = s_sc.reference_row;
    char names[kNamesMax];
    const int n = sc_diff_parts(ref, post, names);
    std::fprintf(stderr,
                 "trelvan: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s "
                 "core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu ovl=%d "
                 "freeze=%d\n",
                 s_sc.window, s_sc.pass_kind, ctx->pc, s_sc.set.span, n ? "MISMATCH" : "MATCH", n ? names : "-",
                 ref.digests[kScCore], post.digests[kScCore], ref.digests[kScRam], post.digests[kScRam],
                 ref.digests[kScCpu], post.digests[kScCpu], ref.digests[kScClk], post.digests[kScClk],
                 ull(s_sc.reference_cycles), ull(cycles), ull(s_sc.reference_host_frame), ull(host_frame),
                 overlay_loader_registered_count(), freeze);
    char label[48];
    if (n) {
      std::snprintf(label, sizeof label, "win#%u post_load", s_sc.window);
      sc_dump_gpr_diff(s_sc.reference_gpr, ctx->r, label);
    } else if (std::memcmp(s_sc.reference_gpr, ctx->r, sizeof ctx->r) != 0) {
      std::snprintf(label, sizeof label, "win#%u post_load_gpr", s_sc.window);
      sc_dump_gpr_diff(s_sc.reference_gpr, ctx->r, label);
    }
    if (ctx->pc != s_sc.reference_pc)
      std::fprintf(stderr, "trelvan: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", s_sc.window,
                   s_sc.reference_pc, ctx->pc);
  }
  resume_restored(ctx);
}

void take_snapshot(CPUState* ctx, u32 pc) {
  const u32 candidates[] = {pc, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc(), ctx->r[31], ctx->pc};
  u32 p = 0;
  for (u32 c : candidates) {
    if ((c & 3) || !psx_is_dispatchable(c) || c == 0xBFC00180u || c == 0x80000000u || c == 0x80000080u) continue;
    const u32 phys = c & 0x1FFFFFFCu;
    if ((c & 0xFFF00000u) == 0xBFC00000u || (phys >= 0x1000 && phys < memory_get_ram_bytes())) {
      p = c;
      break;
    }
  }
  if (!p) return;  // tried again at the next check
  CPUState copy = *ctx;
  copy.pc = p;
  free_blob();
  if (!boot_state_save_buffer_raw(&copy, s_sc.bios_word, s_sc.game_word, &s_sc.blob, &s_sc.blob_size)) {
    s_sc.blob = nullptr;
    s_sc.blob_size = 0;
    return sc_cancel("snap save failed");
  }
  s_sc.record_base = s_sc.frame;
  s_sc.snap_since_vblank = interrupts_get_cycles_since_vblank();
  s_sc.snap_host_frame = s_frame_count;
  s_sc.state = kScRecord;
  std::fprintf(stderr, "trelvan: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n",
               s_sc.window, s_sc.frame, p, s_sc.blob_size, s_sc.set.span, s_sc.snap_since_vblank,
               ull(s_sc.snap_host_frame), p != pc ? " (picked)" : "");
}

void record_step(u32 f) {
  if (savestate_pending()) return sc_cancel("user savestate during record");
  const u32 k = f - s_sc.record_base;
  if (k - 1 < s_sc.set.span) {
    SelfcheckRow& row = s_recording[k - 1];
    std::memcpy(row.pads, s_sc.pending, sizeof row.pads);
    sc_capture_digests(&row);
  }
  clear_pending();
  if (k >= s_sc.set.span) {
    s_sc.pass_kind = 0;
    s_sc.priming_left = s_sc.set.prime;
    s_sc.priming = s_sc.set.prime > 0;
    arm_reload(f);
  }
}

void note_first(u32* first, u32* count, u32 i) {
  if (*count == 0) *first = i;
  *count += 1;
}

void replay_step(u32 f) {
  if (savestate_pending()) return sc_cancel("user savestate during replay");
  const u32 span = s_sc.set.span;
  const u32 i = s_sc.replay_index;
  if (i >= span) {
    free_blob();
    overlay_loader_set_load_freeze(0);
    s_sc.reload_armed = false;
    return back_to_armed(f);
  }
  sc_apply_rows(s_recording[i]);
  SelfcheckRow now{};
  std::memcpy(now.pads, s_recording[i].pads, sizeof now.pads);
  sc_capture_digests(&now);

  if (s_sc.priming) {
    if (++s_sc.replay_index < span) return;
    if (s_sc.priming_left == 0 || s_sc.priming_left - 1 == 0) {
      std::fprintf(stderr, "trelvan: selfcheck win#%u ambient-prime done — starting counted resims\n", s_sc.window);
      s_sc.priming = false;
      s_sc.pass_kind = 0;
    } else {
      s_sc.priming_left -= 1;
      std::fprintf(stderr, "trelvan: selfcheck win#%u ambient-prime pass done (%u left)\n", s_sc.window,
                   s_sc.priming_left);
    }
    return arm_reload(f);
  }

  const CPUState& c = *s_sc.cpu;
  char names[kNamesMax];
  char label[48];
  if (s_sc.pass_kind == 1) {
    keep_frame_end(i, now);
    if (sc_diff_parts(s_recording[i], now, names)) {
      if (s_sc.drift == 0) std::memcpy(s_sc.drift_names, names, sizeof names);
      note_first(&s_sc.first_drift, &s_sc.drift, i);
    }
  } else if (s_sc.pass_kind == 2) {
    if (sc_diff_parts(s_stored[i], now, names)) {
      if (s_sc.cold == 0) {
        std::fprintf(stderr, "trelvan: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n", s_sc.window, i,
                     names, s_stored_frame[i].pc, c.pc);
        std::snprintf(label, sizeof label, "win#%u cold idx=%u", s_sc.window, i);
        sc_dump_gpr_diff(s_stored_gpr[i], c.r, label);
        interrupts_log_last_vblank_irqctx(label);
        std::fflush(stderr);
      }
      note_first(&s_sc.first_cold, &s_sc.cold, i);
    }
    keep_frame_end(i, now);
  } else {
    if (sc_diff_parts(s_stored[i], now, names)) {
      const bool first = s_sc.warm == 0;
      note_first(&s_sc.first_warm, &s_sc.warm, i);
      const u32* a = s_stored[i].digests;
      const u32* b = now.digests;
      const StoredFrame& was = s_stored_frame[i];
      const u64 cycles = psx_get_cycle_count();
      std::fprintf(stderr,
                   "trelvan: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x "
                   "clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu d_cyc=%lld csv=%u/%u "
                   "host_f=%llu raw_pc=%08x/%08x\n",
                   s_sc.window, i, names, a[kScCore], b[kScCore], a[kScRam], b[kScRam], a[kScCpu], b[kScCpu],
                   a[kScClk], b[kScClk], a[kScAv], b[kScAv], a[kScCd], b[kScCd], a[kScSioT], b[kScSioT],
                   ull(was.cycles), ull(cycles), static_cast<long long>(cycles - was.cycles), was.since_vblank,
                   interrupts_get_cycles_since_vblank(), ull(s_frame_count), was.pc, c.pc);
      if (first) {
        std::snprintf(label, sizeof label, "win#%u idx=%u", s_sc.window, i);
        sc_dump_gpr_diff(s_stored_gpr[i], c.r, label);
        interrupts_log_last_vblank_irqctx(label);
      }
    }
  }

  if (++s_sc.replay_index < span) return;
  if (s_sc.pass_kind == 1 && s_sc.set.fault) {
    s_stored[span / 2].digests[kScRam] ^= 1u;
    std::fprintf(stderr, "trelvan: selfcheck win#%u fault injected idx=%u\n", s_sc.window, span / 2);
  }
  if (s_sc.pass_kind < 3) return arm_reload(f);
  sc_report();
  free_blob();
  s_sc.reload_armed = false;
  back_to_armed(f);
}

}  // namespace

void psx_selfcheck_init(CPUState* cpu, u32 bios_word, u32 game_word) {
  const char* on = env_switch_value("PSX_RB_SELFCHECK");
  if (!on || on[0] == '0') return;
  if (!psx_hle_scheduler_enabled()) {
    std::fprintf(stderr, "trelvan: selfcheck disabled — requires the HLE scheduler (rewind longjmp)\n");
    return;
  }
  s_sc.cpu = cpu;
  s_sc.bios_word = bios_word;
  s_sc.game_word = game_word;
  read_settings();
  s_sc.mash_word = 0xFFFF;
  s_sc.mash_state = s_sc.set.mash_seed;
  s_sc.mash_hold = 0;
  s_sc.mash_last_frame = -1;
  s_sc.mash_edges = 0;
  s_sc.next_window = kFirstWindowFrame;
  // The idle skip answers "off" once the self-check runs; settle the
  // tri-state from the environment first so a switched-on skip is seen.
  psx_idle_skip_is_enabled();
  s_sc.state = kScArmed;
  if (g_idle_skip_enabled > 0) {
    g_idle_skip_enabled = 0;
    std::fprintf(stderr, "trelvan: selfcheck — idle_skip forced off\n");
  }
  const SelfcheckSettings& s = s_sc.set;
  std::fprintf(stderr, "trelvan: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n",
               s.interval, s.span, s.fault, s.prime, s.mash, s.mash_rate, s.mash_seed);
}

int psx_selfcheck_enabled(void) { return s_sc.state != kScOff ? 1 : 0; }
int psx_selfcheck_defer_present(void) { return s_sc.state >= kScWantSnap ? 1 : 0; }
int psx_selfcheck_resim_active(void) { return s_sc.state >= kScRecord ? 1 : 0; }
int psx_selfcheck_replay_input(void) { return s_sc.state >= kScWantReload ? 1 : 0; }
int psx_selfcheck_input_locked(void) { return s_sc.state >= kScRecord ? 1 : 0; }

void psx_selfcheck_note_pad(int port, u16 buttons, u8 lx, u8 ly, u8 rx, u8 ry, u8 analog) {
  if (port < 0 || port >= int(SELFCHECK_PORTS)) return;
  if (s_sc.state != kScWantSnap && s_sc.state != kScRecord) return;
  s_sc.pending[port] = PsxNetPad{buttons, {lx, ly, rx, ry}, analog, 1};
}

int psx_selfcheck_mash_override(u16* word) {
  if (!word || !s_sc.set.mash) return 0;
  if (s_sc.state == kScOff || s_sc.state == kScWantReload || s_sc.state == kScReplay) return 0;
  if (s64(s_sc.frame) != s_sc.mash_last_frame) {
    s_sc.mash_last_frame = s64(s_sc.frame);
    const u16 before = s_sc.mash_word;
    if (s_sc.mash_hold > 0) {
      s_sc.mash_hold -= 1;
    } else {
      u32& g = s_sc.mash_state;
      if (selfcheck_mash_next(&g) % 100 < s_sc.set.mash_rate) {
        u16 bits = 0;
        const u32 n = selfcheck_mash_next(&g) % 3 + 1;
        for (u32 k = 0; k < n; ++k) bits |= kMashButtons[selfcheck_mash_next(&g) % 12];
        if (selfcheck_mash_next(&g) % 100 < 8) bits |= kStart;
        s_sc.mash_word = u16(~bits);
        s_sc.mash_hold = selfcheck_mash_next(&g) % 3 + 1;
      } else {
        s_sc.mash_word = 0xFFFF;
        s_sc.mash_hold = selfcheck_mash_next(&g) % 3;
      }
    }
    if (s_sc.mash_word != before) s_sc.mash_edges += 1;
  }
  *word = s_sc.mash_word;
  return 1;
}

void psx_selfcheck_finish_frame(int hold) {
  if (s_sc.state == kScOff) return;
  if (psx_netplay_active()) {
    std::fprintf(stderr, "trelvan: selfcheck off (netplay active)\n");
    free_blob();
    overlay_loader_set_load_freeze(0);
    s_sc.state = kScOff;
    return;
  }
  if (s_sc.state == kScReplay) psx_scheduler_top_level_resume_clear();
  const u32 f = ++s_sc.frame;
  switch (s_sc.state) {
    case kScArmed:
      if (hold || f < s_sc.next_window || !fntrace_is_game_started() || gpu_display_is_depth24() ||
          savestate_pending())
        return;
      s_sc.window += 1;
      clear_pending();
      overlay_loader_set_load_freeze(1);
      s_sc.state = kScWantSnap;
      s_sc.deadline = f + kOpportunityFrames;
      return;
    case kScWantSnap:
      clear_pending();
      if (f > s_sc.deadline) sc_cancel("no BB-edge save opportunity");
      return;
    case kScRecord:
      return record_step(f);
    case kScWantReload:
      if (f > s_sc.deadline) sc_cancel("no BB-edge load opportunity");
      return;
    case kScReplay:
      return replay_step(f);
    default:
      return;
  }
}

void psx_selfcheck_poll(CPUState* ctx, u32 pc) {
  if (s_sc.state == kScWantSnap) {
    if (ctx && !psx_netplay_active()) take_snapshot(ctx, pc);
  } else if (s_sc.state == kScWantReload && !s_sc.reload_armed) {
    sc_do_load(ctx, "poll");
  }
}

void psx_selfcheck_flush_load(void) {
  if (s_sc.state == kScWantReload && s_sc.reload_armed && !psx_netplay_active()) sc_do_load(s_sc.cpu, "present");
}

int selfcheck_state(void) { return s_sc.state; }
u32 selfcheck_frame(void) { return s_sc.frame; }
const SelfcheckSettings* selfcheck_settings(void) { return &s_sc.set; }
const SelfcheckRow* selfcheck_recorded_row(u32 i) { return i < s_sc.set.span ? &s_recording[i] : nullptr; }

u32 selfcheck_mash_next(u32* state) {
  u32 x = *state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  if (x == 0) x = 0xA5A5A5A5u;
  *state = x;
  return x;
}

void selfcheck_reset_for_tests(void) {
  free_blob();
  overlay_loader_set_load_freeze(0);
  s_sc = Selfcheck{};
  std::memset(s_recording, 0, sizeof s_recording);
  std::memset(s_stored, 0, sizeof s_stored);
}
