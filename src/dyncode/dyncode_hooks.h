// The dynamic-code layer (interpreter, lockstep checker, data-shard recorder,
// function-entry traces, native overlay loader) as the machine core sees it.
// The native overlay loader is still inert: nothing loaded, every offer
// declined. The data-shard recorder's own entries are data_shards.h. The lockstep checker is lockstep.h.
#pragma once
#include <cstddef>
#include "core/cpu_state.h"
#include "core/psx_types.h"
#include "dyncode/segment_miss.h"  // segment misses, recorded by the dispatcher

// Lockstep checker: mode 0 off, 1 record, 2 replay.
extern "C" s32 g_ls_mode;
extern "C" s32 g_ls_replay_active;
extern "C" s32 g_ls_suppress_record;  // recording suppressed while non-zero
PSX_EXPORT u32 ls_read_hook(u32 address, u32 size, u32 value);
PSX_EXPORT void ls_write_hook(u32 address, u32 size, u32 value);
PSX_EXPORT void ls_shadow_record_unreplayable(u32 address, u32 value);

// Data-shard recorder: non-zero while a recording runs. The bus reports every
// guest read and store (bytes, halfwords, words) outside DMA and delivered
// exceptions; writes made while a DMA executes poison the recording.
extern "C" s32 g_ds_recording;
PSX_EXPORT void ds_note_read(u32 address, u32 size);
PSX_EXPORT void ds_note_write(u32 address, u32 size);
PSX_EXPORT void ds_note_dma_write(void);

// Function-entry traces.
PSX_EXPORT u32 fntrace_is_game_started(void);
// Per-dispatch hook at the start of every dispatcher round.
PSX_EXPORT void fntrace_record(CPUState* ctx, u32 address);

// Runs guest code that has no usable compiled BIOS function: compiled game
// code when it can, else the interpreter (interpreter.h). 1 when it ran
// something (pc holds the next address, 0 = return), 0 when it declined.
// return_address is the continuation of a nested dispatch call (0 none).
// Stops the machine once the dispatcher nesting exceeds PSX_RECURSION_LIMIT
// (default 256, at least 32).
PSX_EXPORT u32 dirty_ram_dispatch(CPUState* ctx, u32 address, u32 return_address);

// Interpreter bitmaps over 8 MiB of RAM that code-write tracking clears:
// one bit per 4 KiB page, and one bit per RAM word (word index = physical / 128).
constexpr u32 PSX_DIRTY_PAGE_BITMAP_WORDS = 64;
constexpr u32 PSX_DIRTY_WORD_BITMAP_WORDS = 65536;
constexpr u32 PSX_DIRTY_SEG_PLANES = 3;  // KUSEG, KSEG0, KSEG1
extern "C" u32 g_dirty_ram_exec_page_bitmap[PSX_DIRTY_PAGE_BITMAP_WORDS];
extern "C" u32 g_dirty_ram_exec_pc_bitmap[PSX_DIRTY_WORD_BITMAP_WORDS];
extern "C" u32 g_dirty_ram_dispatch_pc_bitmap[PSX_DIRTY_WORD_BITMAP_WORDS];
extern "C" u32 g_dirty_ram_dispatch_seg_bitmap[PSX_DIRTY_SEG_PLANES][PSX_DIRTY_WORD_BITMAP_WORDS];

// Native overlay loader: told about code writes and RAM restores.
PSX_EXPORT void overlay_loader_note_code_write(void);
PSX_EXPORT void overlay_loader_active_write_check(u32 physical, u32 size);
PSX_EXPORT void overlay_loader_resync_validation_after_restore(void);
// Marks the game started, once; the first call drops the loaded image's
// dirty marks, clears the boot scratch words and switches the CD-ROM drive to
// the game's read speed. It has no context, so an armed boot-state capture
// stays armed.
PSX_EXPORT void fntrace_mark_game_started(void);
// Sets the game-started flag from a loaded save state (0 or 1) and nothing
// else: the marks the first start made are already in the loaded memory.
PSX_EXPORT void fntrace_restore_game_started(u32 started);

// Native overlays: a pending-cycle flush that every guest store calls first.
typedef void (*PsxOverlayFlushFn)(void);
extern "C" PsxOverlayFlushFn g_overlay_flush_pending_cycles;

// Interpreter state shared with the core.
extern "C" s32 g_precise_mode;  // 1 while the precise slice interprets a compiled block
PSX_EXPORT void dirty_ram_ld_delay_discard(CPUState* ctx);
PSX_EXPORT void dirty_ram_irq_ambient_resync_after_restore(void);
// 1 while the interpreter runs guest code.
PSX_EXPORT int dirty_ram_interp_is_active(void);

// Physical entry of the innermost native overlay function running, 0 when none.
PSX_EXPORT u32 overlay_loader_get_inprogress(void);

// Overlay capture around CD-ROM DMA and host CD writes into guest RAM.
PSX_EXPORT void overlay_capture_before_dma(u32 address, u32 length);
PSX_EXPORT void overlay_capture_on_dma(u32 address, u32 length, const u8* data);
// Execution-phase code: 3 around nested guest calls from host code, 4 while
// the GPU processes a GP0 word.
extern "C" __attribute__((visibility("default"))) s32 g_exec_phase;

// Interrupt-resume state of the interpreter: its pending safe resume pc and the
// site (0 none, 1-6) it belongs to; non-zero while it runs a block; call-unit
// nesting, reset by scheduler escapes.
extern "C" __attribute__((visibility("default"))) u32 g_dirty_safe_resume_pc;
extern "C" __attribute__((visibility("default"))) u32 g_cosim_dirty_pump_site;
extern "C" __attribute__((visibility("default"))) s32 g_dirty_interp_active;
extern "C" __attribute__((visibility("default"))) s32 g_call_unit_depth;
// Lockstep: a recording or replay has seen an exception entry.
PSX_EXPORT void ls_note_exception_entry(void);
// Overlay shadow calls: run and clear g_overlay_flush_pending_cycles, then
// unwind a shadow begun at or after that set-jump epoch;
// refuse (1) a guest thread switch while a shadowed native call runs.
PSX_EXPORT void overlay_loader_shadow_escape_fixup(u64 epoch);
PSX_EXPORT u32 overlay_loader_shadow_native_thread_switch_bail(void);
// Whether the native/interpreter shadow diff is on (precise culling reads it).
PSX_EXPORT int psx_overlay_shadow_diff_active(void);
PSX_EXPORT void overlay_loader_set_diff_mode(int on);
// Fingerprint log (PSX_OVERLAY_FP_LOG): register snapshots around runs of
// functions, written out as one JSON array.
PSX_EXPORT int overlay_fp_enabled(void);
PSX_EXPORT void overlay_regs_snap(u32* out34, const CPUState* ctx);
PSX_EXPORT u32 overlay_regs_crc(const CPUState* ctx);
PSX_EXPORT void overlay_fp_log(u32 entry, const u32* in34, const CPUState* ctx, int native);
// The kept records as a JSON array, written through the diagnostic files'
// writer (core/diag_file.h); the count written, 0xFFFFFFFF when refused or not
// written.
PSX_EXPORT u32 overlay_loader_write_fp_file(const char* path);
// Loader dumps (JSON into the caller's buffer; the length written).
PSX_EXPORT int overlay_loader_dump_shadow(char* buffer, int size);
PSX_EXPORT int overlay_loader_dump_shadow_detail(char* buffer, int size);
PSX_EXPORT int overlay_loader_dump_native_ring(char* buffer, int size);
PSX_EXPORT int overlay_loader_dump_candidates(char* buffer, int size);
PSX_EXPORT int overlay_loader_dump_candidates_at(u32 address, char* buffer, int size);
PSX_EXPORT int overlay_loader_dump_lazy_at(u32 address, char* buffer, int size);
PSX_EXPORT void overlay_loader_get_shadow_summary(u64* calls, u64* divergences, u32* first_entry);

// Interpreter report counters (read by the crash and freeze reports).
extern "C" {
extern __attribute__((visibility("default"))) u64 g_dirty_ram_unsupported_midblock;
extern __attribute__((visibility("default"))) u32 g_dirty_ram_last_unsupported_pc;
extern __attribute__((visibility("default"))) u32 g_dirty_ram_last_unsupported_insn;
extern __attribute__((visibility("default"))) const char* g_dirty_ram_last_unsupported_reason;
extern __attribute__((visibility("default"))) u32 g_dirty_ram_last_unsupported_entry;
extern __attribute__((visibility("default"))) u32 g_dirty_ram_last_unsupported_entry_ra;
extern __attribute__((visibility("default"))) u32 g_dirty_ram_last_unsupported_entry_sp;
extern __attribute__((visibility("default"))) u32 g_dirty_ram_last_unsupported_insns;
extern __attribute__((visibility("default"))) u64 g_dirty_ram_blocks_run;
extern __attribute__((visibility("default"))) u64 g_dirty_ram_insns_run;
extern __attribute__((visibility("default"))) u64 g_dirty_pump_max_gap_insns;
extern __attribute__((visibility("default"))) u64 g_dirty_pump_count;
// The interpreter's last-block and last-control-flow records, each with the
// count of records written. Nothing writes them yet: both counts stay 0.
struct PsxDirtyBlockLogRecord {
  u64 seq;
  u32 target;
  u32 ra;
  u32 a0;
  u32 a1;
  u32 frame;
  u32 a2;
  u32 a3;
  u32 t0;
  u32 t1;
  u32 t2;
  u32 sp;
};
static_assert(sizeof(PsxDirtyBlockLogRecord) == 56 && offsetof(PsxDirtyBlockLogRecord, frame) == 24 &&
              offsetof(PsxDirtyBlockLogRecord, sp) == 48);
extern __attribute__((visibility("default"))) PsxDirtyBlockLogRecord g_dirty_ram_block_log;
extern __attribute__((visibility("default"))) u64 g_dirty_ram_block_log_seq;
struct PsxDirtyFlowLogRecord {
  u64 seq;
  u32 pc;
  u32 target;
  u32 ra;
  u32 a0, a1, a2, a3;
  u32 sp;
  u32 frame;
};
static_assert(sizeof(PsxDirtyFlowLogRecord) == 48 && offsetof(PsxDirtyFlowLogRecord, frame) == 40);
extern __attribute__((visibility("default"))) PsxDirtyFlowLogRecord g_dirty_ram_flow_log;
extern __attribute__((visibility("default"))) u64 g_dirty_ram_flow_log_seq;
}
PSX_EXPORT int dirty_ram_re954_json(char* buffer, int size);
PSX_EXPORT int dirty_ram_xprobe_json(char* buffer, int size);


// Native overlay loader status for the reports and the debug server; every
// output pointer may be null and the getters change nothing (except the hot
// tally, which a take zeroes). Loading of new overlay libraries is frozen
// (1) while a self-check window runs; a snapshot reload forgets the loader's
// remembered lazy-load misses.
PSX_EXPORT void overlay_loader_set_load_freeze(int frozen);
PSX_EXPORT int overlay_loader_load_frozen(void);
PSX_EXPORT void overlay_loader_clear_lazy_miss(void);
PSX_EXPORT int overlay_loader_registered_count(void);
// Strings are cut to size - 1 characters, regions to region_cap.
PSX_EXPORT void overlay_loader_get_status(int* active, int* registered, int* regions_checked, char* root,
                                          int root_size, char* game_id, int game_id_size, u32* regions,
                                          int region_cap, int* regions_copied, u32* resident_crc, int* file_found);
// Libraries registered, invalidations, unregistered functions (always 0),
// native dispatches, fallbacks, stale-blocked validations, the last
// self-modifying write's pc, address and size, libraries registered again,
// revalidations.
PSX_EXPORT void overlay_loader_get_counters(u64* libraries, u64* invalidations, u64* unregistered, u64* native,
                                            u64* fallbacks, u64* stale_blocked, u64* smc_pc, u64* smc_address,
                                            u64* smc_size, u64* libraries_again, u64* revalidations);
PSX_EXPORT void overlay_loader_get_reload_debug(int* registered, int* blacklisted, int* candidates, int* libraries,
                                                u32* resident_crc, int* reval_attempts, int* reval_crc_misses,
                                                u32* resident_crc_again);
PSX_EXPORT void overlay_loader_get_load_timing(u64* a, u64* b, u64* c);
// With the hot tally on: the hottest entry (first on ties) and its count,
// then every count is zeroed; with it off 0 and 0.
PSX_EXPORT void overlay_loader_take_hot_native(u32* entry, u64* count);
PSX_EXPORT u64 overlay_loader_gen_fastpath(void);
PSX_EXPORT int overlay_loader_range_link_count(void);
PSX_EXPORT int overlay_loader_range_index_overflow(void);
PSX_EXPORT int overlay_loader_lazy_manifest_count(void);
PSX_EXPORT u64 overlay_loader_candidate_overflow(void);
PSX_EXPORT u64 overlay_loader_pair_aliases(void);
PSX_EXPORT u64 overlay_loader_segment_alias_interp(void);
PSX_EXPORT u64 overlay_loader_segment_native(void);
// Reason text when the overlay autocompile step degraded, else null.
PSX_EXPORT const char* autocompile_degraded_reason(void);

// After a long jump to the scheduler: flushes an abandoned native call's
// pending cycles (running and clearing g_overlay_flush_pending_cycles) and
// closes an open shadow comparison.
PSX_EXPORT void overlay_loader_shadow_scheduler_escape_fixup(void);
// Resume pc of an asynchronous return from exception, read at sentinel dispatches.
extern "C" __attribute__((visibility("default"))) u32 g_async_rfe_resume_pc;
// Times that resume pc was stored (the freeze check reports it; nothing in
// this build stores one, so it stays 0).
extern "C" __attribute__((visibility("default"))) u64 g_async_rfe_set_count;
// A guest thread switch poisons an active data-shard recording.
PSX_EXPORT void ds_note_thread_switch(void);

// Native overlay loader services.
// Slots of the runtime callback table handed to overlays and BIOS modules.
constexpr int PSX_OVERLAY_CALLBACK_SLOTS = 52;
struct PsxOverlayCallbacks {
  const void* slot[PSX_OVERLAY_CALLBACK_SLOTS];
};
static_assert(sizeof(PsxOverlayCallbacks) == PSX_OVERLAY_CALLBACK_SLOTS * sizeof(void*));
using OverlayCallbacks = PsxOverlayCallbacks;
// The table, filled with the runtime's entries on every call.
PSX_EXPORT const PsxOverlayCallbacks* overlay_loader_callbacks(void);
// Entries of native code into the dispatcher and the interrupt check points
// (the callback table's slots 0, 1, 2 and 16).
PSX_EXPORT void overlay_dispatch_call_probed(CPUState* ctx, u32 address, u32 return_address);
PSX_EXPORT void overlay_ci_wrapper(CPUState* ctx, u32 resume);
PSX_EXPORT void overlay_ci_at_wrapper(CPUState* ctx, u32 resume);
PSX_EXPORT void psx_native_bad_entry(CPUState* ctx, u32 address, u32 value);
// Architecture tag of native caches ("linux-x86_64" here).
PSX_EXPORT const char* overlay_loader_arch_abi(void);
// Immediate binding, local symbols; on failure the loader's text (or
// "unknown dlopen error") goes into error.
PSX_EXPORT void* psx_overlay_posix_library_open(const char* path, char* error, u32 error_size);
// The same, for the file open at `fd`: the very file a check has just read,
// whatever `path` names by now (`path` is for systems without /proc).
PSX_EXPORT void* psx_overlay_posix_library_open_fd(int fd, const char* path, char* error, u32 error_size);
PSX_EXPORT void* psx_overlay_posix_library_symbol(void* handle, const char* name);
// The "func_%08X" export of a guest entry (segment bits included), or null.
PSX_EXPORT void* psx_overlay_posix_library_entry(void* handle, u32 entry);
PSX_EXPORT void psx_overlay_posix_library_close(void* handle);
// The one check every cached native library (overlays, BIOS modules) passes
// before it is opened: a regular file, not a link, owned by this user, it and
// its folder writable by no one else, and size and SHA-256 as recorded when
// this program built it. 1 trusted; 0 with the reason in `why`.
PSX_EXPORT int psx_cache_library_trusted(const char* path, char* why, u32 why_size);
// The only way a cached library is opened: the check above, then the open of
// the file the check read.
PSX_EXPORT void* psx_cache_library_open(const char* path, char* error, u32 error_size);
// Records the size and SHA-256 of a library this program just built (the
// record beside it, written whole under a unique name), first leaving the
// library and its folder writable by the user alone; 1 on success, else 0
// with the reason in `why`.
PSX_EXPORT int psx_cache_library_record(const char* path, char* why, u32 why_size);
// 1 when "gcc", "cc" or "clang" is a regular executable file in a PATH entry
// of 1 to 479 characters (probed once, then kept).
PSX_EXPORT u32 autocompile_toolchain_available(void);

// Compiled calls made from interpreted code (lockstep nesting, inert checker).
extern "C" __attribute__((visibility("default"))) s32 g_mixed_depth;
// The automatic game-start test at a dispatch target (marks once).
PSX_EXPORT void fntrace_maybe_mark_game_started(CPUState* ctx, u32 target);
// Native overlays (inert): run the target natively (1) or decline (0).
PSX_EXPORT u32 overlay_loader_dispatch(CPUState* ctx, u32 address);
PSX_EXPORT u32 overlay_loader_is_candidate(u32 address);
PSX_EXPORT u32 overlay_loader_call_native(CPUState* ctx, u32 address);
// The native stack: depth (0 to 64) and the physical entry of the innermost
// native function running (0 when none). Render-pass checkpoints save and
// restore both; a depth above 64 is refused and leaves the depth as it is.
PSX_EXPORT void overlay_loader_native_nesting(int* depth, u32* inprogress);
PSX_EXPORT void overlay_loader_set_native_nesting(int depth, u32 inprogress);
PSX_EXPORT u32 overlay_loader_native_inprogress(void);
// Native execution on (non-zero) or off; off counts a would-run instead.
PSX_EXPORT void overlay_loader_set_native_exec(int on);
PSX_EXPORT int overlay_loader_get_native_exec(void);
PSX_EXPORT u64 overlay_loader_would_run(void);
// Interior entries (CPS mode) refused because the shadow diff wants them.
PSX_EXPORT u64 overlay_loader_interior_gated(void);
// CPS probe: arms one address (low 29 bits) and reads what its dispatches found
// (outcome 0 none, 1 stale, 2 native, 3 device touch, 4 blocked, 5 shadow-gated).
PSX_EXPORT void overlay_loader_cps_probe_set(u32 address);
PSX_EXPORT void overlay_loader_cps_probe_get(u32* address, u64* hits, u32* entry, s32* index, s32* range_count,
                                             s32* crc_match, s32* outcome, s32* in_range);
PSX_EXPORT u64 overlay_loader_native_block_hits(void);
PSX_EXPORT void overlay_loader_native_block_clear(void);
PSX_EXPORT int overlay_loader_native_block_list(u32* out, int capacity);
PSX_EXPORT s32 overlay_loader_call_unit_depth(void);
// PSX_OVERLAY_UNIT_DEFER, read once: on unless it begins with 0, n or N.
PSX_EXPORT int overlay_unit_defer_enabled(void);
// The last bad-entry report of native code and how many there were.
PSX_EXPORT void overlay_loader_bad_entry_stats(u32* address, u32* value, u64* count);
// Interrupt checks from native code: suppression with a rate limit (0 skips
// every check; setting zeroes the rate counter and the suppressed count), and
// the six outcome counters: nested call unit, suppressed, nothing pending,
// disabled in SR, no delivery needed, checked.
PSX_EXPORT void overlay_loader_set_irq_suppress(int on, u32 rate_limit);
PSX_EXPORT void overlay_loader_get_irq_suppress(int* on, u32* rate_limit, u64* suppressed);
PSX_EXPORT void overlay_loader_get_ci_skip_diag(u64* unit, u64* suppressed, u64* nothing_pending, u64* sr_disabled,
                                                u64* no_delivery, u64* checked);
// CRC-32 of resident native overlay code at an address, with its flag.
PSX_EXPORT u32 psx_overlay_resident_crc_at(u32 address, u8* flag);
