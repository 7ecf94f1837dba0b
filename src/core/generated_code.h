// The contract with generated guest code: the globals it writes directly and,
// through the headers below, every runtime entry point it calls. A generated
// function has the form void f(CPUState*) and leaves control transfers in
// CPUState.pc for the dispatcher.
#pragma once
#include "core/bus.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/psx_types.h"
#include "core/syscall.h"
#include "core/traps.h"
#include "core/unknown_dispatch.h"
#include "geometry/precision_shadow_hooks.h"

extern "C" {

// Table key of the generated function entered last (first thing every function writes).
extern __attribute__((visibility("default"))) u32 g_psx_last_fn_entry;
// Guest address of the store instruction executing now (written before every store).
extern __attribute__((visibility("default"))) u32 g_debug_last_store_pc;
// 1 when the BIOS in this program was generated in the continuation form (its
// unit's static initialiser sets it); game and overlay code is then generated
// in the same form.
extern __attribute__((visibility("default"))) s32 g_psx_cps_mode;

}  // extern "C"
