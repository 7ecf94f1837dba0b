// The save-state request queue and its poll. Requests only record what is
// wanted; the poll runs inside the interrupt check, saves only at a resume
// address the guest can continue from, and loads by restoring the blob and
// re-entering the guest through the scheduler.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/cycles.h"
#include "core/scheduler.h"
#include "devices/cdrom.h"
#include "frontend/host_osd.h"
#include "host/frontend_control.h"
#include "mods/mod_runtime_hooks.h"
#include "state/boot_state_blob.h"
#include "state/netplay.h"
#include "state/savestate_slots.h"
#include "state/savestate_state.h"
#include "state/savestate_writer.h"

namespace {

constexpr const char* kNotReady = "Save states are not available yet";

SaveStateSlots& S() { return g_savestate; }

bool netplay_refuses() {
  if (!psx_netplay_active()) return false;
  if (psx_netplay_is_host()) {
    std::fprintf(stderr, "savestate: during netplay use host Shift+F / F (synced path)\n");
  } else {
    std::fprintf(stderr, "savestate: netplay guest cannot save/load (host-only)\n");
  }
  return true;
}

void release_staged() {
  std::free(S().staged);
  S().staged = nullptr;
  S().staged_length = 0;
}

// A request ended: the frontend sees the outcome in the status.
void finish(bool ok) {
  S().status_pending = 0;
  S().generation++;
  S().last_ok = ok ? 1 : 0;
}

void save_failed_now(int slot, const char* why) {
  std::snprintf(S().save_failure, sizeof S().save_failure, "%s", why);
  S().save_failed = 1;
  S().last_save_pc = 0;
  finish(false);
  psx_frontend_on_savestate_notify(0, slot, 0);
}

// Returns true when the queued save is done (either way) and a queued load may
// follow in this poll.
bool run_save(CPUState* ctx, u32 hint) {
  const int slot = S().pending_save;
  const SaveStateResumeCandidates c = savestate_collect_resume(ctx, hint);
  const u32 pc = savestate_choose_resume(c);
  const int safe = pc != 0 && psx_irq_resume_context_snapshot_safe_at(pc) ? 1 : 0;
  const bool go = safe && (hint != 0 || (pc & 0x1FFFFFFFu) == (ctx->pc & 0x1FFFFFFFu));
  if (go) {
    if (hint == 0) std::printf("savestate: slot %d resume_pc was 0 — using fallback pc=0x%08X\n", slot, pc);
    S().pending_save = -1;
    S().deferring_slot = -1;
    if (!S().configured || !savestate_slot_ok(slot)) {
      save_failed_now(slot, "save states are not set up");
      return true;
    }
    CPUState copy = *ctx;
    copy.pc = pc;
    // Taken into memory here; its folder and files are looked at, made and
    // written on the save writer's thread only, so a medium that stalls or
    // never answers never stops the game.
    u8* data = nullptr;
    size_t length = 0;
    if (!boot_state_save_buffer(&copy, S().bios_word, S().game_word, &data, &length)) {
      save_failed_now(slot, "the state could not be taken");
      return true;
    }
    SaveStateWrite save;
    save.slot = slot;
    save.resume_pc = pc;
    save.root = S().root;
    save.folder = S().folder;
    save.path = savestate_slot_file(slot);
    save.blob.assign(data, data + length);
    std::free(data);
    save.thumb_path = savestate_thumb_path(slot);
    save.thumb = savestate_thumb_bytes();
    S().save_failure[0] = '\0';
    // Its end, when it comes within the inline wait, is already said.
    if (savestate_writer_save(std::move(save)))
      std::printf("savestate: slot %d @ pc=0x%08X waits for its medium -> %s\n", slot, pc,
                  savestate_slot_file(slot).c_str());
    return true;
  }
  const char* fields = "(hint=0x%08X cpu=0x%08X compiled=0x%08X last=0x%08X sticky=0x%08X ra=0x%08X safe=%d site=%d)\n";
  char detail[200];
  std::snprintf(detail, sizeof detail, fields, c.hint, c.cpu, c.compiled, c.last, c.sticky, c.ra, safe, c.site);
  const u64 now = psx_host_mono_ms();
  if (S().deferring_slot != slot) {
    S().deferring_slot = slot;
    S().defer_start_ms = now;
    std::printf("savestate: deferring slot %d — no safe resume PC %s", slot, detail);
  }
  if (now - S().defer_start_ms < SAVESTATE_DEFER_MS) return false;
  S().pending_save = -1;
  S().deferring_slot = -1;
  std::printf("savestate: SAVE FAILED slot %d — no safe resume PC %s", slot, detail);
  save_failed_now(slot, "no safe point to save at");
  return true;
}

// Why the last load failed, in the player's words; empty after one that loaded.
const char* s_load_failure = "";

void load_failed(int slot, u8* undo, size_t undo_length, CPUState* ctx, const char* why) {
  s_load_failure = why;
  // A refusal part-way through the apply pass leaves old and loaded state
  // mixed: the machine goes back to what it was before the load began.
  const bool put_back = !undo || boot_state_load_buffer(undo, undo_length, S().bios_word, S().game_word, ctx) == 1;
  std::free(undo);
  S().load_failed = 1;
  psx_frontend_on_savestate_notify(1, slot, 0);
  if (!put_back) {
    // The machine now holds part of each state: only a sound load or a
    // restart gives the player a game to trust.
    std::fprintf(stderr, "savestate: slot %d load failed and the state before it could not be restored\n", slot);
    // ASCII within the on-screen message's 63 bytes: the font draws no dash.
    char text[64];
    std::snprintf(text, sizeof text, "Load of slot %d failed, the game not put back: load or restart", slot + 1);
    psx_frontend_on_savestate_refused(1, slot, text);
  }
  finish(false);
}

double ms_between(u64 a_us, u64 b_us) { return double(b_us - a_us) / 1000.0; }

u64 now_us() {
  return u64(std::chrono::duration_cast<std::chrono::microseconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
                 .count());
}

// A load that reads its slot's file does so on this thread: while a save
// waits for the medium (which may never answer), the load waits too, its
// request kept, at most the save's stall time, then is refused. True while
// it waits or once refused; false when it may read now.
bool load_waits_for_medium(int slot, CPUState* ctx) {
  if (!savestate_writer_busy()) {
    S().load_wait_slot = -1;
    return false;
  }
  const u64 now = psx_host_mono_ms();
  if (S().load_wait_slot != slot) {
    S().load_wait_slot = slot;
    S().load_wait_start_ms = now;
    char text[kOsdTextMax + 1];
    std::snprintf(text, sizeof text, "Loading slot %d: waiting for the medium", slot + 1);
    host_osd_push(text, int(kSaveStateStalledMs));
    std::printf("savestate: load of slot %d waits for a save on its medium\n", slot);
    return true;
  }
  if (now - S().load_wait_start_ms < kSaveStateStalledMs) return true;
  S().pending_load = -1;
  S().load_wait_slot = -1;
  std::fprintf(stderr, "savestate: LOAD FAILED slot %d — its medium has not answered a save for %u s\n", slot,
               unsigned(kSaveStateStalledMs / 1000));
  load_failed(slot, nullptr, 0, ctx, "the medium has not answered");
  return true;
}

void run_load(CPUState* ctx) {
  const int slot = S().pending_load;
  const bool blob = S().staged != nullptr;
  const bool from_slot = !blob && S().configured && savestate_slot_ok(slot);
  // A save of the slot's file still on its way to the medium is the slot's
  // newest state: loaded from memory, never the older file it replaces. The
  // file is the disc's and game's in play: another disc's save of the same
  // slot number is not this slot's.
  std::vector<u8> saving;
  const bool in_memory = from_slot && savestate_writer_pending_blob(savestate_slot_file(slot), &saving);
  if (from_slot && !in_memory && load_waits_for_medium(slot, ctx)) return;
  S().pending_load = -1;
  S().load_wait_slot = -1;
  const u64 t0 = now_us();
  const char* suffix = blob ? " [blob]" : "";
  u8* undo = nullptr;
  size_t undo_length = 0;
  if (!boot_state_save_buffer_raw(ctx, S().bios_word, S().game_word, &undo, &undo_length)) {
    // Without a way back a load that fails part-way could not be undone.
    std::fprintf(stderr, "savestate: LOAD FAILED slot %d — no undo snapshot could be taken%s\n", slot, suffix);
    release_staged();
    load_failed(slot, nullptr, 0, ctx, "no memory to undo it");
    return;
  }
  bool ok = false;
  const char* why = "save states are not set up";
  if (blob) {
    const size_t length = S().staged_length;
    ok = boot_state_load_buffer(S().staged, length, S().bios_word, S().game_word, ctx) == 1;
    release_staged();
    if (!ok) std::fprintf(stderr, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X)\n", length, S().game_word);
    why = boot_state_last_refusal();
  } else if (from_slot) {
    const std::string path = savestate_slot_file(slot);
    if (in_memory)
      ok = boot_state_load_buffer(saving.data(), saving.size(), S().bios_word, S().game_word, ctx) == 1;
    else
      ok = boot_state_load(path.c_str(), S().bios_word, S().game_word, ctx) == 1;
    if (!ok) std::fprintf(stderr, "savestate: LOAD FAILED slot %d %s\n", slot, path.c_str());
    why = boot_state_last_refusal();
  } else {
    std::fprintf(stderr, "savestate: LOAD FAILED slot %d (no path)\n", slot);
  }
  if (!ok) {
    load_failed(slot, undo, undo_length, ctx, why);
    return;
  }
  const u32 pc = ctx->pc;
  if (!savestate_resume_candidate_ok(pc)) {
    std::fprintf(stderr, "savestate: LOAD FAILED slot %d — resume pc=0x%08X (null/undispatchable)%s\n", slot, pc,
                 suffix);
    load_failed(slot, undo, undo_length, ctx, "made by another build");
    return;
  }
  std::free(undo);
  s_load_failure = "";
  const u64 t1 = now_us();
  psx_cycles_resync_after_restore(ctx);
  interrupts_resync_after_restore();
  cdrom_accelerate_after_savestate();
  S().load_completed = 1;
  finish(true);
  psx_frontend_on_savestate_loaded();
  const u64 t2 = now_us();
  std::printf("savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)%s\n", slot,
              pc, ms_between(t0, t1), ms_between(t1, t2), ms_between(t0, t2), suffix);
  psx_frontend_on_savestate_notify(1, slot, 1);
  psx_scheduler_resume_at(pc);
}

// A request the slot code can take at all: configured, and a slot 0..11.
bool request_acceptable(int is_load, int slot) {
  if (!S().configured) {
    std::fprintf(stderr, "savestate: not configured\n");
    psx_frontend_on_savestate_refused(is_load, slot, kNotReady);
    return false;
  }
  return savestate_slot_ok(slot);
}

// A second request of its kind before the poll took the first replaces it
// (the later slot is the one saved or loaded); the player hears which one
// was dropped rather than finding it silently unsaved.
void replace_waiting(int is_load, int slot) {
  const int waiting = is_load ? S().pending_load : S().pending_save;
  if (waiting < 0 || waiting == slot) return;
  char text[64];
  std::snprintf(text, sizeof text, is_load ? "Load of slot %d dropped for slot %d" : "Save to slot %d dropped for slot %d",
                waiting + 1, slot + 1);
  std::fprintf(stderr, "savestate: %s\n", text);
  psx_frontend_on_savestate_refused(is_load, waiting, text);
}

int queue_save(int slot) {
  if (!request_acceptable(0, slot)) return 0;
  replace_waiting(0, slot);
  S().save_failed = 0;
  S().last_save_pc = 0;
  S().last_slot = slot;
  S().deferring_slot = -1;
  S().status_pending = 1;
  S().last_op_load = 0;
  S().pending_save = slot;
  return 1;
}

}  // namespace

bool savestate_resume_candidate_ok(u32 pc) {
  return pc != 0 && (pc & 3) == 0 && pc != 0x80000000u && pc != 0x80000080u && pc != 0xBFC00180u &&
         psx_is_dispatchable(pc);
}

SaveStateResumeCandidates savestate_collect_resume(const CPUState* ctx, u32 hint) {
  SaveStateResumeCandidates c{};
  c.site = psx_irq_resume_context_snapshot_site() != 0 ? 1 : 0;
  c.site_pc = c.site ? psx_irq_resume_context_snapshot_pc() : 0;
  c.hint = hint;
  c.cpu = ctx->pc;
  c.compiled = psx_compiled_irq_resume_pc();
  c.last = psx_last_irq_check_pc();
  c.sticky = psx_netplay_rb_sticky_bb_pc();
  c.ra = ctx->r[31];
  return c;
}

u32 savestate_choose_resume(const SaveStateResumeCandidates& c) {
  const u32 order[] = {c.site_pc, c.hint, c.cpu, c.compiled, c.last, c.sticky, c.ra};
  for (u32 pc : order) {
    if (savestate_resume_candidate_ok(pc)) return pc;
  }
  return 0;
}

int savestate_request_save(int slot) {
  if (netplay_refuses()) return 0;
  return queue_save(slot);
}

int savestate_request_save_protocol(int slot) { return queue_save(slot); }

int request_load_inner(int slot) {
  if (!request_acceptable(1, slot)) return 0;
  if (!psx_hle_scheduler_enabled()) {
    std::fprintf(stderr,
                 "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load states.\n");
    psx_frontend_on_savestate_refused(1, slot, "Cannot load: this run uses the legacy thread scheduler");
    return 0;
  }
  replace_waiting(1, slot);
  S().load_failed = 0;
  S().load_completed = 0;
  S().pending_load = slot;
  S().status_pending = 1;
  S().last_op_load = 1;
  S().last_slot = slot;
  return 1;
}

int savestate_request_load(int slot) {
  if (netplay_refuses()) return 0;
  return request_load_inner(slot);
}

int savestate_request_load_protocol(int slot) {
  release_staged();
  return request_load_inner(slot);
}

int savestate_request_load_blob_protocol(const u8* data, size_t length) {
  if (!S().configured) {
    std::fprintf(stderr, "savestate: load_blob — not configured\n");
    return 0;
  }
  if (!data || length < 1 || length > BOOT_STATE_MAX_BYTES) return 0;
  if (!psx_hle_scheduler_enabled()) {
    std::fprintf(stderr, "savestate: load_blob requires the HLE scheduler\n");
    return 0;
  }
  u8* copy = static_cast<u8*>(std::malloc(length));
  if (!copy) {
    std::fprintf(stderr, "savestate: load_blob malloc(%zu) failed\n", length);
    return 0;
  }
  std::memcpy(copy, data, length);
  release_staged();
  S().staged = copy;
  S().staged_length = length;
  S().load_failed = 0;
  S().load_completed = 0;
  S().pending_load = 0;
  return 1;
}

int savestate_pending(void) { return S().pending_save >= 0 || S().pending_load >= 0 ? 1 : 0; }

int savestate_status_json(char* buffer, size_t capacity) {
  if (!buffer || capacity == 0) return 0;
  const int n = std::snprintf(buffer, capacity,
                              "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d",
                              S().generation, S().status_pending, S().last_ok, S().last_op_load ? "load" : "save",
                              S().last_slot);
  if (n < 0) {
    buffer[0] = '\0';
    return 0;
  }
  return size_t(n) < capacity ? n : int(capacity - 1);
}

int savestate_take_load_completed(void) {
  const int v = S().load_completed;
  S().load_completed = 0;
  return v;
}

int savestate_take_load_failed(void) {
  const int v = S().load_failed;
  S().load_failed = 0;
  return v;
}

int savestate_take_save_failed(void) {
  const int v = S().save_failed;
  S().save_failed = 0;
  return v;
}

u32 savestate_last_save_pc(void) { return S().last_save_pc; }

const char* savestate_load_failure(void) { return s_load_failure; }

void savestate_poll(CPUState* ctx, u32 hint) {
  if (!ctx) return;
  if (S().pending_save < 0 && S().pending_load < 0) return;
  if (psx_mod_function_entry_active()) return;
  if (S().pending_save >= 0 && !run_save(ctx, hint)) return;
  if (S().pending_load >= 0) run_load(ctx);
}
