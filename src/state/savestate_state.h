// The slot code's file-level state, shared by the slot files and the request
// queue. Guest thread only.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "state/savestate_slots.h"

struct SaveStateSlots {
  int configured = 0;
  u32 bios_word = 0;
  u32 game_word = 0;
  u32 openbios_wordsum = 0;
  int disc = 0;
  char disc_token[16] = {};
  char bios_token[32] = {};
  char folder[SAVESTATE_PATH_MAX + 1] = {};
  char root[SAVESTATE_PATH_MAX + 1] = {};
  int pending_save = -1;
  int pending_load = -1;
  int deferring_slot = -1;
  u64 defer_start_ms = 0;
  int load_wait_slot = -1;  // a load waiting while a save holds the medium
  u64 load_wait_start_ms = 0;
  u8* staged = nullptr;  // malloc'd copy of a blob to load instead of a slot file
  size_t staged_length = 0;
  u32 generation = 0;
  int status_pending = 0;
  int last_op_load = 0;
  int last_ok = 0;
  int last_slot = -1;
  int load_completed = 0;
  int load_failed = 0;
  int save_failed = 0;
  u32 last_save_pc = 0;
  char save_failure[SAVESTATE_FAILURE_MAX + 1] = {};  // why the last save was not written
};

extern SaveStateSlots g_savestate;

// Slot indices 0..11 (a negative one is read as unsigned and refused).
bool savestate_slot_ok(int slot);
// The slot's blob path; empty for a bad slot or before configuration.
std::string savestate_slot_file(int slot);
// The slots' folder (inside `root` when it is given, else `folder` alone;
// none: the working folder) made on first use, as the card folder is: only
// where its parent is. 0 when it is there, else the errno why. Reads nothing
// of g_savestate: the save writer calls it on its own thread.
int savestate_folder_make(const std::string& root, const std::string& folder);
// A save of a slot file made on this thread (the writer's saves make their
// folder there): its folder made on first use (as
// savestate_folder_ready), then `write` given the slot's path, which leaves
// errno saying why when it fails. 1 when written; 0 with the player's words
// for why in savestate_save_failure.
int savestate_save_to_slot_file(int slot, const std::function<bool(const std::string& path)>& write);

struct CPUState;

// Exception vectors are entries, never places to resume; anything else must
// be a dispatchable, word-aligned, non-null address.
bool savestate_resume_candidate_ok(u32 pc);

// Where a poll at an interrupt check may resume the guest, in the order they
// are tried: the check site's own pc, the poll's hint, the CPU's pc, the
// compiled resume pc, the last check's pc, the netplay block pc and ra.
struct SaveStateResumeCandidates {
  u32 site_pc, hint, cpu, compiled, last, sticky, ra;
  int site;
};
SaveStateResumeCandidates savestate_collect_resume(const CPUState* ctx, u32 hint);
// The first acceptable candidate, 0 when none is.
u32 savestate_choose_resume(const SaveStateResumeCandidates& c);

// Samples the displayed picture (the CPU copy of VRAM) into a thumbnail of
// SAVESTATE_THUMB_WIDTH x SAVESTATE_THUMB_HEIGHT opaque ARGB pixels, every
// pixel `disabled_pixel` while the display is off.
void savestate_sample_thumb(u32* pixels, u32 disabled_pixel);
// The thumbnail file's bytes for the displayed picture now.
std::string savestate_thumb_bytes(void);
// The slot's thumbnail path; empty for a bad slot or before configuration.
std::string savestate_thumb_path(int slot);
// Writes a thumbnail file; 1 when written. When it cannot be, the earlier
// entry at `path` is removed (a link itself or a regular file, nothing
// else), so an earlier save's picture never stands beside this save.
int savestate_store_thumb(const std::string& path, const std::string& bytes);

// A save's end, its file `path` on the medium or not (why not already in
// savestate_save_failure): the status, the line on standard output naming
// the file written (the disc's the save was asked for, even after a swap)
// and the player's notice ("Saved slot N" only now).
void savestate_save_ended(int slot, u32 pc, bool ok, const std::string& path);
