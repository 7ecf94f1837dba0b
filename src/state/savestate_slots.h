// Save-state slots: twelve per game, per BIOS and per disc, as blob files
// with a thumbnail beside each, in a folder named for the BIOS inside the
// writable-state root. Every save and load is only requested here; the work
// is done by savestate_poll at an interrupt check, where the guest can be
// resumed safely.
#pragma once
#include <cstddef>

#include "core/psx_types.h"

struct CPUState;

// Number of save-state slots.
constexpr int kSaveStateSlots = 12;
// Thumbnails: 128 x 96 ARGB pixels behind a 12-byte header.
constexpr u32 SAVESTATE_THUMB_MAGIC = 0x48545350;  // "PSTH"
constexpr int SAVESTATE_THUMB_WIDTH = 128;
constexpr int SAVESTATE_THUMB_HEIGHT = 96;
constexpr u32 SAVESTATE_THUMB_PIXELS = SAVESTATE_THUMB_WIDTH * SAVESTATE_THUMB_HEIGHT;
constexpr u32 SAVESTATE_THUMB_HEADER_BYTES = 12;
constexpr u32 SAVESTATE_THUMB_FILE_BYTES = SAVESTATE_THUMB_HEADER_BYTES + 4 * SAVESTATE_THUMB_PIXELS;
static_assert(SAVESTATE_THUMB_FILE_BYTES == 49164);
// Largest slot file read back whole.
constexpr size_t SAVESTATE_SLOT_MAX_BYTES = 0x1000000;
// Longest folder or root kept (the terminator not counted).
constexpr size_t SAVESTATE_PATH_MAX = 511;
// A save waits this long for a safe resume address before it fails.
constexpr u64 SAVESTATE_DEFER_MS = 2000;
// The disc scope of a disc set's drive left empty.
constexpr int SAVESTATE_DISC_EMPTY_DRIVE = -1;
// Longest reason a failed save gives the player (it follows "Save failed
// slot N: " in a one-line notice).
constexpr size_t SAVESTATE_FAILURE_MAX = 40;
// The one-time migration's marker in the root.
constexpr const char* SAVESTATE_MIGRATION_MARKER = ".pst_bios_isolated";

extern "C" {

// Slot names gain "_disc<n>" for disc n >= 1, "_nodisc" for
// SAVESTATE_DISC_EMPTY_DRIVE (a set's swap left the drive empty: no disc's
// slots are offered, nor files named before discs were); anything else
// removes it.
PSX_EXPORT void savestate_set_disc_scope(int disc);
// The disc number the names carry now (0: none; SAVESTATE_DISC_EMPTY_DRIVE).
PSX_EXPORT int savestate_disc_scope(void);
// Slot files go to "<root>/<bios_token>" and carry these header words. The
// first configuration of a root moves older unscoped slot files into the
// folder of the BIOS that wrote them.
PSX_EXPORT void savestate_configure(const char* root, u32 bios_word, u32 game_word, const char* bios_token,
                                    u32 openbios_wordsum);

// The slots' folder made on first use, as the card folder it is (or lies
// in) is: only where its parent is, never a chain under a bare mount point.
// 1 when it is there; 0 with errno saying why (ENOENT: its parent is gone).
PSX_EXPORT int savestate_folder_ready(void);
// Why the last save could not be written ("its folder is gone", "No space
// left on device"); empty after a save that was written.
PSX_EXPORT const char* savestate_save_failure(void);
// Why the last load failed ("made by another build"); empty after a load
// that succeeded.
PSX_EXPORT const char* savestate_load_failure(void);

// Queries (empty strings before configuration).
PSX_EXPORT const char* savestate_dir(void);
PSX_EXPORT const char* savestate_root_dir(void);
PSX_EXPORT const char* savestate_bios_token(void);
PSX_EXPORT u32 savestate_openbios_wordsum(void);
PSX_EXPORT void savestate_get_integrity(u32* bios_word, u32* game_word);
// 1 with the blob path in buffer; 0 for a bad slot, no buffer or before
// configuration.
PSX_EXPORT int savestate_slot_path(int slot, char* buffer, size_t capacity);
PSX_EXPORT int savestate_slot_exists(int slot);
// 1 when the slot is known to hold no save: looked at on the medium only
// while no save waits for it (one that may never answer), else 0 and the
// load says what it finds.
PSX_EXPORT int savestate_slot_known_empty(int slot);
PSX_EXPORT int savestate_slot_mtime(int slot, s64* out_time);
// 1 when the slot's blob would load here; reason gets the failed checks.
PSX_EXPORT int savestate_slot_compatible(int slot, char* reason, size_t capacity);

// Slot data.
// Writes the slot's thumbnail from the displayed picture; 1 when written.
// When it cannot be written the slot's earlier thumbnail entry is removed (a
// link itself, never its target; a regular file), nothing else.
PSX_EXPORT int savestate_capture_thumb(int slot);
// Only 128 x 96 is accepted; pixels are 0xAARRGGBB. A thumbnail older than the
// slot's save by a second or more is an earlier save's and is not read (0).
PSX_EXPORT int savestate_read_thumb(int slot, u32* pixels, int width, int height);
// The whole blob file into a malloc'd buffer the caller frees.
PSX_EXPORT int savestate_read_slot(int slot, u8** out_data, size_t* out_length);
PSX_EXPORT [[nodiscard]] int savestate_write_slot(int slot, const u8* data, size_t length);

// Requests: 1 when queued.
PSX_EXPORT int savestate_request_save(int slot);
PSX_EXPORT int savestate_request_load(int slot);
PSX_EXPORT int savestate_request_save_protocol(int slot);
PSX_EXPORT int savestate_request_load_protocol(int slot);
// Stages a copy of an in-memory blob for the next poll; 1 when staged.
PSX_EXPORT int savestate_request_load_blob_protocol(const u8* data, size_t length);
PSX_EXPORT int request_load_inner(int slot);

// Status.
PSX_EXPORT int savestate_pending(void);
// The status fields as JSON members (no braces); characters written.
PSX_EXPORT int savestate_status_json(char* buffer, size_t capacity);
PSX_EXPORT int savestate_take_load_completed(void);
PSX_EXPORT int savestate_take_load_failed(void);
PSX_EXPORT int savestate_take_save_failed(void);
PSX_EXPORT u32 savestate_last_save_pc(void);

// Carries out the queued save, then the queued load, at an interrupt check
// whose resume pc is `hint` (0: none). Does not return after a load.
PSX_EXPORT void savestate_poll(CPUState* ctx, u32 hint);

}  // extern "C"

// Back to the state before configuration (tests and session teardown).
SKARVEL_TEST_SEAM void savestate_reset_for_session(void);
