// Serial port (pads and memory cards) as the machine core sees it. Until the
// peripheral subsystem lands this is its inert form: no pad or card answers,
// no exchange ever runs and no interrupt is raised.
#pragma once
#include "core/psx_types.h"

PSX_EXPORT u32 sio_read(u32 address);
PSX_EXPORT void sio_write(u32 address, u32 value);
PSX_EXPORT u32 sio_cycles_to_irq(u32 mask);
// Moves the port n cycles forward while its timing is active.
PSX_EXPORT void sio_advance(u32 n);
// Diagnostic hook on every RAM store (armed card-data watch); no guest effect.
PSX_EXPORT void card_data_writes_check(u32 physical, u32 value, u32 size);
// With n = 0 (I_STAT read path) counts down an interrupt held back for polls.
PSX_EXPORT void sio_tick(u32 n);
// Changes with every serial exchange.
PSX_EXPORT u32 sio_get_seq(void);
// 1 while a memory-card or pad exchange is in progress.
PSX_EXPORT int sio_card_protocol_active(void);
// Diagnostic note of memory-card hand-offs when I_MASK bit 7 changes.
PSX_EXPORT void sio_card_handoff_on_imask(u32 old_mask, u32 new_mask);
// 1 while a memory-card transaction holds the frame's present (netplay only).
PSX_EXPORT int sio_hold_present_for_card(void);
// Freeze-dump diagnostics: fills the non-null outputs.
PSX_EXPORT void sio_get_freeze_diag(u32* a, u32* b, u16* stat, u16* ctrl, u32* card_active);
// Highest memory-card protocol state reached and transmit-write count.
PSX_EXPORT int sio_get_mc_max_state(void);
PSX_EXPORT int sio_get_tx_writes(void);
