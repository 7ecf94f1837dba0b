// The second half of a card write on a thread of its own: a card written in
// full to its temporary on the emulation thread is synced and renamed over
// its file here, so a sector write never waits for the disk to confirm it.
// Each slot has at most one commit running and one waiting; a newer staged
// card replaces the waiting one (it holds every change the older did).
#pragma once
#include "config/atomic_file.h"
#include "core/psx_types.h"

// Hands a staged card of slot's image generation `gen` to the writer thread;
// `staged` is empty afterwards.
void card_writeback_submit(u32 slot, TrelvanV4::ConfigStagedFile* staged, u64 gen);
// Until nothing waits or runs for the slot.
void card_writeback_wait(u32 slot);
// The same, for at most `ms` milliseconds; true when the slot is idle.
bool card_writeback_wait_for(u32 slot, int ms);
// What the writer thread did for the slot since the last call: the newest
// generation now in the file (0 when none), and the errno of a commit that
// failed since (0 when none). Both are cleared by the call. *busy (when
// given): a commit of the slot still waits or runs, the newest handed over
// among them, as the writer always takes the newest.
// *stalled_ms (when given): how long commits of the slot have waited or run
// without one ending (a medium whose sync does not answer); 0 when idle.
void card_writeback_take(u32 slot, u64* committed_gen, int* failed_errno, bool* busy = nullptr,
                         u64* stalled_ms = nullptr);
// The clock those waits are measured with, in milliseconds; null restores
// the steady clock.
SKARVEL_TEST_SEAM void card_writeback_set_clock(u64 (*now_ms)(void));
