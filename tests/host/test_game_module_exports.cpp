// The five entry points a game module exports, over the test module, and a
// table naming every runtime entry point and global that generated code
// reaches. The product loads its module with immediate binding, so loading
// this library proves the executable exports each of them.
#include "core/bus.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/game_module.h"
#include "core/generated_code.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/syscall.h"
#include "core/traps.h"
#include "core/unknown_dispatch.h"
#include "geometry/gte.h"
#include "geometry/precision_shadow_hooks.h"
#include "support/test_game_module.h"

PSX_EXPORT u32 psx_dispatch_game_compiled(CPUState* ctx, u32 address) {
  return test_game_module_entries()->dispatch_game_compiled(ctx, address);
}
PSX_EXPORT u32 psx_game_address_in_text(u32 address) { return test_game_module_entries()->address_in_text(address); }
PSX_EXPORT u32 psx_game_is_function_entry(u32 address) {
  return test_game_module_entries()->is_function_entry(address);
}
#ifndef TEST_GAME_OMIT_TEXT_NATIVE_OK
PSX_EXPORT u32 psx_game_text_native_ok(u32 address) { return test_game_module_entries()->text_native_ok(address); }
#endif
PSX_EXPORT u32 psx_game_text_native_ok_full(u32 address) {
  return test_game_module_entries()->text_native_ok_full(address);
}

#ifdef TEST_GAME_NEEDS_ABSENT_SYMBOL
// A runtime entry point no executable provides.
PSX_EXPORT void psx_no_such_runtime_entry(void);
#endif

PSX_EXPORT const void* const test_game_runtime_surface[] = {
    reinterpret_cast<const void*>(&psx_icache_fetch),
    reinterpret_cast<const void*>(&psx_cyc_charge),
    reinterpret_cast<const void*>(&psx_cyc_step),
    reinterpret_cast<const void*>(&psx_cyc_batch_flush),
    reinterpret_cast<const void*>(&psx_check_interrupts),
    reinterpret_cast<const void*>(&psx_check_interrupts_at),
    reinterpret_cast<const void*>(&psx_check_interrupts_dispatch_entry),
    reinterpret_cast<const void*>(&psx_cyc_load_word),
    reinterpret_cast<const void*>(&psx_cyc_load_half),
    reinterpret_cast<const void*>(&psx_cyc_load_byte),
    reinterpret_cast<const void*>(&psx_cyc_load_word_slow),
    reinterpret_cast<const void*>(&psx_cyc_load_half_slow),
    reinterpret_cast<const void*>(&psx_cyc_load_word_timing_only),
    reinterpret_cast<const void*>(&psx_cyc_lwc2_read),
    reinterpret_cast<const void*>(&psx_muldiv_set),
    reinterpret_cast<const void*>(&psx_mult_latency_s),
    reinterpret_cast<const void*>(&psx_mult_latency_u),
    reinterpret_cast<const void*>(&psx_muldiv_stall),
    reinterpret_cast<const void*>(&psx_gte_set),
    reinterpret_cast<const void*>(&psx_gte_stall),
    reinterpret_cast<const void*>(&psx_gte_read),
    reinterpret_cast<const void*>(&psx_advance_cycles),
    reinterpret_cast<const void*>(&psx_advance_cycles_slow),
    reinterpret_cast<const void*>(&psx_devices_service_to_now),
    reinterpret_cast<const void*>(&psx_unaligned_access),
    reinterpret_cast<const void*>(&psx_syscall),
    reinterpret_cast<const void*>(&psx_break),
    reinterpret_cast<const void*>(&psx_arith_overflow),
    reinterpret_cast<const void*>(&psx_rfe_mark_escape),
    reinterpret_cast<const void*>(&psx_restore_state_escape),
    reinterpret_cast<const void*>(&psx_unknown_dispatch),
    reinterpret_cast<const void*>(&psx_dispatch),
    reinterpret_cast<const void*>(&psx_dispatch_call),
    reinterpret_cast<const void*>(&psx_read_word),
    reinterpret_cast<const void*>(&psx_write_word),
    reinterpret_cast<const void*>(&psx_pgxp_alu),
    reinterpret_cast<const void*>(&psx_pgxp_load),
    reinterpret_cast<const void*>(&psx_pgxp_store),
    reinterpret_cast<const void*>(&psx_pgxp_muldiv),
    reinterpret_cast<const void*>(&psx_pgxp_cop2),
    reinterpret_cast<const void*>(&gte_execute),
    reinterpret_cast<const void*>(&gte_read_data),
    reinterpret_cast<const void*>(&gte_read_ctrl),
    reinterpret_cast<const void*>(&gte_write_data),
    reinterpret_cast<const void*>(&gte_write_ctrl),
    &g_psx_cyc_bb_defer,
    &g_psx_cyc_batch,
    &psx_cycle_count,
    &g_psx_last_fn_entry,
    &g_debug_last_store_pc,
    &g_psx_ram,
    &g_psx_ram_mask,
    &g_psx_dispatch_depth,
    &g_psx_call_bail,
    &g_psx_cps_mode,
#ifdef TEST_GAME_NEEDS_ABSENT_SYMBOL
    reinterpret_cast<const void*>(&psx_no_such_runtime_entry),
#endif
};
