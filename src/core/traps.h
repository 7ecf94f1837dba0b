// Traps raised by generated code: BREAK, signed overflow of ADD/ADDI/SUB and
// misaligned load or store addresses. Each stops the machine with a report.
#pragma once
#include "core/psx_types.h"

struct CPUState;

PSX_EXPORT [[noreturn]] void psx_break(CPUState* ctx, u32 code, u32 pc);
// pc of ctx holds the faulting instruction's address.
PSX_EXPORT [[noreturn]] void psx_arith_overflow(CPUState* ctx);
PSX_EXPORT [[noreturn]] void psx_unaligned_access(CPUState* ctx, u32 address, u32 pc);

// Call-bail ledger, fed by the dynamic-code layer's call-contract checks:
// which call sites bailed to which wild pc, and how often.
constexpr u32 PSX_BAIL_LEDGER_SLOTS = 1024;
constexpr u32 PSX_BAIL_LEDGER_PROBES = 16;
PSX_EXPORT void psx_bail_record(u32 site_ra, u32 site_sp, u32 wild_pc, u32 guest_sp);
// Fills every non-null output from the used slot with the highest count
// (the first on ties); zeros when the ledger is empty.
PSX_EXPORT void psx_bail_ledger_top(u32* ra, u32* wild_pc, u32* site_sp, u32* guest_sp, u64* count,
                                    u32* distinct);
// First-bail latches (recorded once).
struct PsxBailFirst {
  u32 site_ra, wild_pc, site_sp, guest_sp, frame, in_exception, latched;
};
PSX_EXPORT PsxBailFirst psx_bail_first_get(void);

// Return-address tripwire for generated code: latches once, the first time r31
// becomes 1 where it was not before.
struct PsxRaTripwire {
  u32 latched, site, pc, prev_ra, frame, in_exception, sp;
};
PSX_EXPORT void psx_ra_tripwire(CPUState* ctx, u32 prev_ra, u32 pc, u32 site);
PSX_EXPORT PsxRaTripwire psx_ra_tripwire_get(void);
