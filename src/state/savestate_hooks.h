// What the host frame and its pause loops use of save states, rewind and the
// determinism self-check (selfcheck.cpp). The slots and requests are
// savestate_slots.h.
#pragma once
#include "core/psx_types.h"
#include "state/savestate_slots.h"

PSX_EXPORT void psx_savestate_menu_set_state(int open, int slot);

PSX_EXPORT int psx_rewind_is_open(void);
// Opens or closes the rewind browser; 1 when it changed, 0 when refused.
PSX_EXPORT int psx_rewind_toggle(void);
// 1 when rewind is wanted and allocated.
PSX_EXPORT int psx_rewind_enabled(void);
// Browser actions: close (1 when it was open), load the selection (1 when
// requested), move the selection by a step.
PSX_EXPORT int psx_rewind_cancel(void);
PSX_EXPORT int psx_rewind_accept(void);
PSX_EXPORT void psx_rewind_move(int step);
PSX_EXPORT void psx_rewind_note_frame(void);
PSX_EXPORT void psx_rewind_present_tick(u32 now_ms);
// Held inputs of the rewind browser; a held close closes it.
PSX_EXPORT void psx_rewind_nav_held(int left, int right, int accept, int cancel, u32 now_ms);

// Self-check phases: local input must not reach the guest (record, reload,
// replay); the frame re-simulates (the same); the pads come from the
// recording (reload, replay); presentation may be held (snapshot onwards).
PSX_EXPORT int psx_selfcheck_input_locked(void);
PSX_EXPORT int psx_selfcheck_resim_active(void);
PSX_EXPORT int psx_selfcheck_replay_input(void);
PSX_EXPORT int psx_selfcheck_defer_present(void);
// 1 when the self-check supplies this frame's pad word (mashing), else 0
// with the word untouched.
PSX_EXPORT int psx_selfcheck_mash_override(u16* word);
// Records the pad state a port got this frame while the self-check records.
PSX_EXPORT void psx_selfcheck_note_pad(int port, u16 buttons, u8 lx, u8 ly, u8 rx, u8 ry, u8 analog);
// Once per host frame after the input stage, outside netplay; the flag holds
// windows while three or more players want a multitap that is missing.
PSX_EXPORT void psx_selfcheck_finish_frame(int multitap_missing);
// From the vertical-blank callback after the host frame: an armed reload,
// which resumes the guest and does not return.
PSX_EXPORT void psx_selfcheck_flush_load(void);

// A slot file was written: the save-state menu redraws its slot list.
PSX_EXPORT void psx_savestate_menu_note_slots_changed(void);
