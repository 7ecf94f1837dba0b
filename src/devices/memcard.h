// Memory cards: two raw 131072-byte card images bound to files on the host,
// the card protocol that answers on the serial port, and two diagnostic
// recorders (completed sector reads, and where in guest memory a byte read
// from the card is first stored).
//
// Files: sio/memcard_image.cpp (images, files, formatting, summary),
// sio/card_file.cpp (crash-safe whole-file writer), sio/card_writeback.cpp
// (the thread that syncs and renames the cards the protocol wrote),
// sio/card_protocol.cpp (the byte protocol), sio/card_diag.cpp (read summary
// and data-write watch).
#pragma once
#include <cstddef>
#include <string>

#include "core/psx_types.h"

constexpr u32 MEMCARD_SLOTS = 2;
constexpr u32 MEMCARD_SECTOR_BYTES = 128;
constexpr u32 MEMCARD_SECTORS = 1024;
constexpr u32 MEMCARD_IMAGE_BYTES = MEMCARD_SECTOR_BYTES * MEMCARD_SECTORS;  // 131072
constexpr u32 MEMCARD_DIR_SECTORS = 15;
// Longest card path in characters; longer paths are refused, never cut.
constexpr u32 MEMCARD_PATH_MAX = 511;

// Start-up's choice per slot: an explicit path (null or empty: the card
// folder's default name) and whether the slot is used at all.
struct MemcardSlotsConfig {
  const char* path[MEMCARD_SLOTS];
  int enabled[MEMCARD_SLOTS];
};

// Quick look at a card file for the launcher.
struct MemcardSummary {
  s32 file_opened;
  s32 valid;       // exactly 131072 bytes read and the image starts "MC"
  s32 dir_in_use;  // directory sectors whose state byte is 0x5n
  u32 dir_sectors; // always 15
  u8 in_use[MEMCARD_DIR_SECTORS];
  u8 zero;
  u64 file_size;   // 0 when it cannot be determined
  u64 bytes_read;
};
static_assert(sizeof(MemcardSummary) == 48);
static_assert(offsetof(MemcardSummary, in_use) == 16 && offsetof(MemcardSummary, file_size) == 32 &&
              offsetof(MemcardSummary, bytes_read) == 40);

// ---- Images and files -----------------------------------------------------------
// Clears both slots, creates dir, binds each enabled slot ("<dir>/card<n>.mcd"
// unless cfg gives a path; null cfg = both enabled) and loads it: a missing
// file becomes a freshly formatted card; a file of another size, or one that
// cannot be read, leaves the slot absent and the file untouched. A slot left
// absent says why on screen. Changes the slots held before are written first.
// Card 2 on the same file as card 1 is left out (unbound, said on screen):
// two images writing one file would each put its card over the other's.
PSX_EXPORT void memcard_init_slots(const char* dir, const MemcardSlotsConfig* cfg);
// 1 when the last memcard_init_slots made the card folder and made blank
// cards in it: the player named a folder that was not there, a medium's
// mount point perhaps, and must hear where the cards now are. The folder is
// made only there, when its first card is written.
PSX_EXPORT int memcard_made_folder_with_blank_cards(void);
// How many of the card folder's own cards (no path chosen for the slot) the
// last memcard_init_slots made blank because their files were not there,
// whether or not it made the folder too.
PSX_EXPORT int memcard_made_blank_cards(void);
PSX_EXPORT void memcard_init(const char* dir);
// The file slot's card has in dir when no path is chosen for it: "<dir>/card<n>.mcd".
std::string memcard_default_path(const char* dir, u32 slot);
// Why the two paths cannot be the two slots' cards, or null when they name
// two files. They name one file when they are the same path, a link to the
// other, or a hard link of it (the same device and inode); for a file not
// made yet, when they are the same path once links (of the folders, and a
// link left dangling) and "." / ".." are followed. Every place that chooses
// a card path asks this before taking it.
PSX_EXPORT const char* memcard_same_file_refusal(const char* path1, const char* path2);
// The card folder (or a folder inside it) on first use: made only where its
// parent is, never a chain of folders, so nothing is made under the bare
// mount point of a medium pulled. 0 when it is a folder now; -1 with errno
// saying why (ENOENT: its parent is gone).
PSX_EXPORT int memcard_ensure_dir(const char* path);
// Writes a freshly formatted card to path; 0, or -1 (errno says why).
PSX_EXPORT [[nodiscard]] int memcard_format_file(const char* path);
// -1 for a null out; otherwise 0 with out filled (zeroed when the file does not open).
PSX_EXPORT int memcard_summary_path(const char* path, MemcardSummary* out);
// Why the file at path cannot be a slot's card ("the file is empty", "not a
// 128 KiB card image", "not a file", "its folder is gone", the system's
// reason), or null when it can: a card image, or a missing file in a folder
// that exists (a blank card is made there at start). `in_folder`: the card
// folder's own card, whose folder start-up makes where its parent is. Never
// waits on a FIFO or a device.
const char* memcard_file_problem(const char* path, bool in_folder = false);
// 1 when the file at path is one card image without the card header: the run
// uses it as a card that is not formatted (the game offers to format it).
int memcard_file_unformatted(const char* path);
// 1 when the file at path holds no saves nor anything else: a regular file
// of at most one card image's size that is empty or all zero bytes. Such a
// file may be formatted over once the player says so.
int memcard_file_holds_nothing(const char* path);
PSX_EXPORT int memcard_is_present(u32 slot);
// Sector access: -1 for slot > 1, sector >= 1024 or an absent slot.
PSX_EXPORT int memcard_read_sector(u32 slot, u32 sector, u8* out128);
PSX_EXPORT int memcard_write_sector(u32 slot, u32 sector, const u8* in128);
// Writes a dirty bound image back and waits until its file holds it, at most
// a few seconds; 0, or -1 when the write failed or did not end in that time
// (the slot stays dirty, the previous file stays whole, and the player is
// told on screen).
PSX_EXPORT [[nodiscard]] int memcard_flush(u32 slot);
// A completed sector write's write-back: the whole card is written to a
// temporary beside its file now, and the card writer thread syncs it and
// renames it over the file. While the card's last write failed (here or on
// the writer thread), 0 only once a commit holding the write succeeded,
// waited for at most a frame. 0, or -1 when the card could not be written
// or its commit has not succeeded yet: each failure is told to the player,
// the slot stays dirty and the next write retries.
PSX_EXPORT [[nodiscard]] int memcard_write_back(u32 slot);
// Takes in what the card writer thread did and tells the player of a failure
// (called once per frame).
PSX_EXPORT void memcard_poll_write_back(void);
// Waits until the card writer thread is idle and takes in what it did.
SKARVEL_TEST_SEAM void memcard_write_back_settle(void);
// Flushes both slots (exit and session end), both within one flush's wait; a
// card that still cannot be written, or whose medium has not finished the
// write by then, is said on standard error and kept for memcard_unsaved_note.
PSX_EXPORT void memcard_flush_all(void);
// "card <n>: <reason> (<path>)" for each card the last flush of all could not
// write, joined by "; "; null when every card is written. For the last-run
// report: it only reads a buffer, so a signal handler may call it.
PSX_EXPORT const char* memcard_unsaved_note(void);
PSX_EXPORT int memcard_export_raw(u32 slot, u8* dst);
// Replaces a bound slot's image and writes it at once; -1 when the slot is
// unbound or the write failed (the slot then stays present and dirty).
PSX_EXPORT [[nodiscard]] int memcard_import_raw(u32 slot, const u8* src);
// Moves every present or bound slot to "<dir>/card<n>.mcd" and writes it
// there; -1 when dir is not there and its parent is gone (nothing moves, each
// card says so), when a card could not be written there (it stays dirty, bound to
// the new file), a path is too long, or card 2's file there is card 1's (slot
// 2 is then left out, as at start-up).
PSX_EXPORT [[nodiscard]] int memcard_rebind_dir(const char* dir);
// New paths for the slots (empty or null: unchanged); nothing is read. A slot
// whose path changes holds no card until memcard_reload_bound, so the old
// card is never written over the new file (a pending write of it goes to its
// own file first; while that write fails the slot keeps its card and its
// path, and the call returns -1). A path that would be the same file as the
// other slot's card once both moves are done is not taken (-1; card 2's
// move gives way first).
PSX_EXPORT [[nodiscard]] int memcard_rebind_paths(const char* path1, const char* path2);
// Binds one slot (an empty or null path unbinds it) and creates its folder
// where that folder's parent is (else -1, the slot as it was, said);
// a changed path empties the slot as memcard_rebind_paths does, and a pending
// write that fails, or a path that is the other slot's card's file, keeps
// the slot as it was (-1).
PSX_EXPORT [[nodiscard]] int memcard_rebind_path(u32 slot, const char* path);
// Re-reads every bound slot from its file; a slot whose pending write fails
// keeps its card (-1).
PSX_EXPORT [[nodiscard]] int memcard_reload_bound(void);
PSX_EXPORT int memcard_debug_info(u32 slot, u64* path_address, u8* first_two, int* present, int* dirty);
// Copies up to size bytes from offset of a present slot; the count copied.
PSX_EXPORT u32 memcard_debug_read_buffer(u32 slot, u32 offset, u32 size, u8* dst);

// ---- Card protocol -------------------------------------------------------------
// One byte of a card exchange (called by the serial port's device router);
// sets the received byte and STAT; 1 when the card acknowledges.
PSX_EXPORT int mc_process_byte(int byte);

// ---- Read summary: the first completed sector reads since the last reset -------
constexpr u32 CARD_READ_SUMMARY_CAP = 32;
struct CardReadSummaryRecord {
  u64 seq;
  u64 cycle;
  u32 func;        // guest function running when the read completed
  u32 last_store;  // guest address of the last store instruction
  u16 sector;
  u8 slot;
  u8 cmd;
  u8 chk;
  u8 bytes_sent;
  u32 dest;        // guest destination, 0 until a caller sets it
  u8 first16[16];  // first bytes of the sector
  u8 zero[4];
};
static_assert(sizeof(CardReadSummaryRecord) == 56);
static_assert(offsetof(CardReadSummaryRecord, sector) == 24 && offsetof(CardReadSummaryRecord, dest) == 32 &&
              offsetof(CardReadSummaryRecord, first16) == 36);
PSX_EXPORT u32 card_read_summary_get(CardReadSummaryRecord** out);
PSX_EXPORT void card_read_summary_reset(void);
PSX_EXPORT void card_read_summary_set_dest(u32 address);

// ---- Data-write watch: the guest store of a byte just read from the card ---------
constexpr u32 CARD_DATA_WRITES_CAP = 4096;
struct CardDataWriteRecord {
  u64 seq;
  u64 cycle;
  u32 address;     // guest address stored to
  u32 last_store;  // guest address of the store instruction
  u32 func;
  u32 value;
  u16 card_state;  // card state when the byte was read
  u8 index;
  u8 width;  // 1, 2 or 4
  u8 slot;
  u8 zero[3];
};
static_assert(sizeof(CardDataWriteRecord) == 40);
static_assert(offsetof(CardDataWriteRecord, card_state) == 32 && offsetof(CardDataWriteRecord, slot) == 36);
PSX_EXPORT void card_data_writes_arm(u8 byte, u16 card_state, u8 index, u8 slot);
// Called with every guest store; 1 when it recorded the armed byte.
PSX_EXPORT int card_data_writes_check(u32 address, u32 value, int width);
PSX_EXPORT u64 card_data_writes_get(CardDataWriteRecord** out, u64* sequence, int* index);
PSX_EXPORT void card_data_writes_reset(void);
