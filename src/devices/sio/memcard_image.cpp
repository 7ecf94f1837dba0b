// The two memory-card images and their files: loading or creating them at
// start-up, formatting blank cards, sector access for the card protocol,
// write-back after every completed write, import, export and rebinding.
// A card file that cannot be read, made or written is said on screen (each
// time, with the reason) and on standard error; the card then stays absent,
// or present and dirty so the next write or the exit retries, and the call
// returns -1. Card files are player data and are always replaced whole (see
// card_file.h), never truncated in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/folder_first_use.h"
#include "core/player_file.h"
#include "core/save_failure.h"
#include "core/unsaved_files.h"
#include "devices/memcard.h"
#include "devices/sio/card_file.h"
#include "devices/sio/card_writeback.h"
#include "frontend/host_osd.h"

namespace {

// What an exit that could not write a card says about it.
constexpr size_t kUnsavedNoteBytes = 160;
// A card message stays long enough to be read over a game's own screens.
constexpr int kCardNoticeMs = 6000;
// While a card is failing, a game's write waits at most this for the commit
// that holds it: with the write itself it stays inside one 60 Hz frame, so a
// medium whose syncs fail late (or hang) cannot slow the game down.
constexpr int kFrameCommitWaitMs = 8;
// The longest a flush (the exit, a rebind, an import) waits for the card
// writer thread before it says the card is not saved: a medium that hangs
// its syncs must not keep the program from closing.
constexpr int kFlushWaitMs = 3000;
// A commit that has not ended after this long (a pulled stick, a hung share)
// is said on screen once: the game hears 'G' meanwhile.
constexpr u64 kCommitStalledMs = 3000;

struct CardSlot {
  u8 image[MEMCARD_IMAGE_BYTES];
  char path[MEMCARD_PATH_MAX + 1];  // empty = not bound
  s32 present;
  s32 dirty;          // the file may not hold the image's latest change
  u64 gen;            // changes made to the image, counted; never goes back
  // The last write of the card failed, here or on the writer thread: until a
  // commit succeeds, a write is answered 'G' only once a commit holding it
  // succeeded, so each end code is the real one.
  s32 failing;
  int last_errno;     // why the last write of the card failed
  u64 submitted;      // the newest generation handed to the writer thread
  s32 in_writer;      // a commit of the slot waited or ran at the last look
  s32 stall_said;     // the commits' stall was said; cleared once one ends
  char unsaved[kUnsavedNoteBytes];  // the last exit flush failed: why
};

CardSlot s_slots[MEMCARD_SLOTS];
static_assert(MEMCARD_SLOTS * (kUnsavedNoteBytes + 2) <= size_t(TrelvanV4::kUnsavedNoteMaxBytes) + 1,
              "every card's note fits the report's entry");

constexpr u32 kDirFirstSector = 1;
constexpr u32 kFrameDataSectors = 20;  // sectors 16..35: broken-sector list
constexpr u32 kFirstFrameSector = 16;
constexpr u32 kHeaderCopySector = 63;
constexpr u32 kFirstBlockSector = 64;

bool valid_slot(u32 slot) { return slot < MEMCARD_SLOTS; }
bool bound(const CardSlot& s) { return s.path[0] != 0; }
u32 slot_of(const CardSlot& s) { return u32(&s - s_slots); }

// A line on screen about slot's card file. It is a notice, so the other
// card's line, or a message shown over it, does not take its place.
void show(const CardSlot& s, const char* what, const char* reason) {
  char text[kOsdTextMax + 1];
  std::snprintf(text, sizeof text, "Memory card %u %s: %s", slot_of(s) + 1, what, reason);
  host_osd_push_notice(text, kCardNoticeMs);
}

// The line on screen, and one on standard error.
// `path` names the card's file where the slot holds none.
void say(const CardSlot& s, const char* what, const char* reason, const char* path = nullptr) {
  show(s, what, reason);
  std::fprintf(stderr, "memory card %u (%s) %s: %s\n", slot_of(s) + 1, path ? path : s.path, what, reason);
}

// A failure's words: a commit that did not end within its wait is not a
// failure the system named.
std::string reason(int err) {
  return err == ETIMEDOUT ? "the medium did not answer in time" : TrelvanV4::save_failure_reason(err ? err : EIO);
}

// A write of the card failed: said on screen every time (a save made minutes
// after the first failure fails on screen too; standard error hears it once
// until a write succeeds, as a game retrying each frame would flood it), and
// the card's writes wait for their file until one succeeds.
// errno is left saying why, whatever the telling did to it: callers pass it on.
void tell_write_failed(CardSlot& s, int err) {
  s.last_errno = err ? err : EIO;
  if (s.failing) {
    show(s, "not saved", reason(s.last_errno).c_str());
  } else {
    say(s, "not saved", reason(s.last_errno).c_str());
  }
  s.failing = 1;
  errno = s.last_errno;
}

void compose_unsaved_note() {
  char note[MEMCARD_SLOTS * (kUnsavedNoteBytes + 2)] = "";
  for (const CardSlot& s : s_slots) {
    if (!s.unsaved[0]) continue;
    if (note[0]) std::strcat(note, "; ");
    std::strcat(note, s.unsaved);
  }
  TrelvanV4::unsaved_file_note(TrelvanV4::UnsavedFile::kMemoryCards, note);
}

// The file now holds the image as it was at change `gen`.
void note_written(CardSlot& s, u64 gen) {
  if (gen >= s.gen) s.dirty = 0;
  s.failing = 0;
  if (s.unsaved[0]) {
    s.unsaved[0] = 0;
    compose_unsaved_note();
  }
}

// Takes in what the writer thread did for the slot since the last look.
void collect(CardSlot& s) {
  u64 committed = 0;
  int err = 0;
  bool busy = false;
  u64 stalled_ms = 0;
  card_writeback_take(slot_of(s), &committed, &err, &busy, &stalled_ms);
  s.in_writer = busy ? 1 : 0;
  if (committed) note_written(s, committed);
  if (err) tell_write_failed(s, err);
  if (stalled_ms < kCommitStalledMs) {
    s.stall_said = 0;
  } else if (!s.stall_said) {
    char why[64];
    std::snprintf(why, sizeof why, "the medium has not answered for %u s", unsigned(kCommitStalledMs / 1000));
    say(s, "still saving", why);
    s.stall_said = 1;
  }
}

// Until the writer thread is done with the slot, and what it did taken in.
void settle(CardSlot& s) {
  card_writeback_wait(slot_of(s));
  collect(s);
}

void mark_changed(CardSlot& s) {
  s.dirty = 1;
  ++s.gen;
}

// Stores path; false (and the slot unbound) when it does not fit, since a
// shortened path would name another file that would then be overwritten.
bool bind_path(CardSlot& s, const char* path) {
  s.path[0] = 0;
  if (!path) return false;
  const size_t n = std::strlen(path);
  if (n > MEMCARD_PATH_MAX) return false;
  std::memcpy(s.path, path, n + 1);
  return true;
}

// The file a card path names once a link in its last part is followed (a
// dangling link too: the card would be made at its target); the path itself
// for a loop of links.
std::filesystem::path followed(const char* path) {
  const std::filesystem::path p(path);
  const std::filesystem::path target = TrelvanV4::config_resolve_link(p);
  return target.empty() ? p : target;
}

// The name a path has once the links of its folders and "." / ".." are
// followed, for a file that is not there to compare by inode.
std::filesystem::path canonical_name(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::path c = std::filesystem::weakly_canonical(p, ec);
  return ec ? std::filesystem::absolute(p, ec).lexically_normal() : c;
}

bool same_file(const char* a, const char* b) {
  const std::filesystem::path fa = followed(a), fb = followed(b);
  struct stat sa {}, sb {};
  if (::stat(fa.c_str(), &sa) == 0 && ::stat(fb.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return canonical_name(fa) == canonical_name(fb);
}

// Why `path` cannot be slot's card beside the other slot's, or null.
const char* shares_other_slots_file(u32 slot, const char* path) {
  const CardSlot& other = s_slots[slot ^ 1u];
  return bound(other) ? memcard_same_file_refusal(path, other.path) : nullptr;
}

void seal_sector(u8* sector) {
  u8 x = 0;
  for (u32 i = 0; i + 1 < MEMCARD_SECTOR_BYTES; ++i) x ^= sector[i];
  sector[MEMCARD_SECTOR_BYTES - 1] = x;
}

void format_image(u8* img) {
  std::memset(img, 0, MEMCARD_IMAGE_BYTES);
  u8* header = img;
  header[0] = 'M';
  header[1] = 'C';
  seal_sector(header);
  for (u32 s = kDirFirstSector; s < kDirFirstSector + MEMCARD_DIR_SECTORS; ++s) {
    u8* d = img + s * MEMCARD_SECTOR_BYTES;
    d[0] = 0xA0;  // free
    d[8] = d[9] = 0xFF;  // no next block
    seal_sector(d);
  }
  for (u32 s = kFirstFrameSector; s < kFirstFrameSector + kFrameDataSectors; ++s) {
    u8* d = img + s * MEMCARD_SECTOR_BYTES;
    std::memset(d, 0xFF, 4);  // no broken sector
    d[8] = d[9] = 0xFF;
    seal_sector(d);
  }
  std::memcpy(img + kHeaderCopySector * MEMCARD_SECTOR_BYTES, header, MEMCARD_SECTOR_BYTES);
  std::memset(img + kFirstBlockSector * MEMCARD_SECTOR_BYTES, 0xFF,
              MEMCARD_IMAGE_BYTES - kFirstBlockSector * MEMCARD_SECTOR_BYTES);
}

enum class Load { Loaded, Missing, Refused };

// Reads one card image and a byte past it from fd into *buf (sized for
// them), so a longer file shows as one; the bytes read in *got. False on a
// read error (errno says why).
bool read_card_bytes(int fd, std::vector<u8>* buf, size_t* got) {
  buf->assign(MEMCARD_IMAGE_BYTES + 1, 0);
  *got = 0;
  while (*got < buf->size()) {
    const ssize_t n = read(fd, buf->data() + *got, buf->size() - *got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    *got += size_t(n);
  }
  return true;
}

// Reads a whole card file into out (131072 bytes); out is written only when
// the file holds exactly one image. A path that names a FIFO, a device or a
// folder is refused without waiting, and no blank card is made over it.
// A refusal's short reason goes to *why.
Load load_file(const char* path, u8* out, const char** why) {
  const TrelvanV4::PlayerFileOpen opened = TrelvanV4::player_file_open(path);
  const int fd = opened.fd;
  if (fd < 0) {
    const char* kind = opened.open_errno ? nullptr : TrelvanV4::player_path_kind_refusal(path);
    *why = opened.open_errno ? std::strerror(opened.open_errno) : kind ? kind : "not a file";
    return opened.open_errno == ENOENT ? Load::Missing : Load::Refused;
  }
  // Its own buffer per call: the launcher asks about card files from its
  // thread while a running game may be loading its own.
  std::vector<u8> buf;
  size_t got = 0;
  const bool failed = !read_card_bytes(fd, &buf, &got);
  const int read_errno = errno;
  close(fd);
  if (failed) *why = std::strerror(read_errno);
  if (!failed && got != MEMCARD_IMAGE_BYTES) *why = got == 0 ? "the file is empty" : "not a 128 KiB card image";
  if (failed || got != MEMCARD_IMAGE_BYTES) return Load::Refused;
  std::memcpy(out, buf.data(), MEMCARD_IMAGE_BYTES);
  return Load::Loaded;
}

// A commit holding the image's latest change waits or runs on the writer
// thread (the writer always takes the newest card handed over).
bool commit_pending(const CardSlot& s) { return s.in_writer && s.submitted >= s.gen; }

// The whole card written to a temporary beside its file and handed to the
// writer thread, unless a commit holding its latest change is already
// there. -1 (told) when the temporary could not be written.
int hand_over(CardSlot& s) {
  if (commit_pending(s)) return 0;
  TrelvanV4::ConfigStagedFile staged;
  if (card_file_stage(s.path, s.image, MEMCARD_IMAGE_BYTES, &staged) != 0) {
    tell_write_failed(s, errno);
    return -1;
  }
  card_writeback_submit(slot_of(s), &staged, s.gen);
  s.submitted = s.gen;
  s.in_writer = 1;
  return 0;
}

// The image handed over and waited for at most `ms`: 0 once its file holds
// it; -1 when the commit failed (told, errno saying why) or has not ended
// (errno ETIMEDOUT; its end is taken in by a later look).
int commit_within(CardSlot& s, int ms) {
  collect(s);
  if (!s.dirty || !bound(s)) return 0;
  if (hand_over(s) != 0) return -1;
  card_writeback_wait_for(slot_of(s), ms);
  collect(s);
  if (!s.dirty) return 0;
  errno = s.in_writer ? ETIMEDOUT : s.last_errno;
  return -1;
}

// Writes the slot's image to its file and waits for it, within the flush's
// bound; dirty clears only when the file holds it. A failure is told (see
// tell_write_failed).
int write_back(CardSlot& s) {
  if (commit_within(s, kFlushWaitMs) == 0) return 0;
  if (errno == ETIMEDOUT) tell_write_failed(s, ETIMEDOUT);
  return -1;
}

// The folder a card file lies in ('/' or '\\' separators).
std::string card_folder(const char* path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  const size_t cut = p.find_last_of('/');
  return cut == std::string::npos ? std::string() : cut == 0 ? std::string("/") : p.substr(0, cut);
}

// 0 when the folder of the card file at `path` is there, so a card may be
// made in it; else why not (ENOENT: it is gone; ENOTDIR: a file holds a name
// on its way). A chosen card's folder is never made at start: under a pulled
// medium it would be made on the bare mount point.
int card_folder_refusal(const char* path) {
  const std::string folder = card_folder(path);
  struct stat st {};
  if (folder.empty()) return 0;
  if (::stat(folder.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// A slot left without a card at start-up says why, so the player does not
// learn it only from the game finding no card. A card the player chose by
// name that is not there is made blank only where its folder is, and says
// so: the player may be looking for the saves the file held.
enum class Missing { Keep, Create, CreateSaid };

// The last start made the card folder and blank cards in it.
bool s_made_folder_with_blank_cards = false;
int s_blank_cards_made = 0;  // the card folder's own cards the last set-up made blank

// True when the slot's card was made blank now.
bool load_slot(CardSlot& s, Missing missing) {
  settle(s);
  s.in_writer = 0;
  // Killed writes' temporaries go before the first save has to list the folder.
  TrelvanV4::config_sweep_beside_once(s.path);
  s.present = 0;
  s.dirty = 0;
  ++s.gen;
  const char* why = "";
  switch (load_file(s.path, s.image, &why)) {
    case Load::Loaded: s.present = 1; break;
    case Load::Missing: {
      if (missing == Missing::Keep) break;
      if (const int err = card_folder_refusal(s.path)) {
        say(s, "not created", TrelvanV4::folder_first_use_reason(err));
        break;
      }
      format_image(s.image);
      if (card_file_write(s.path, s.image, MEMCARD_IMAGE_BYTES) != 0) {
        say(s, "not created", TrelvanV4::save_failure_reason(errno ? errno : EIO).c_str());
        break;
      }
      s.present = 1;
      if (missing == Missing::CreateSaid) say(s, "made blank", "its file was not there");
      return true;
    }
    case Load::Refused:  // a file we cannot read is never replaced
      say(s, "left out", why);
      break;
  }
  return false;
}

void unbind(CardSlot& s) {
  s.path[0] = 0;
  s.present = 0;
  s.dirty = 0;
  s.failing = 0;
}

// A changed card must reach its file before the slot lets it go.
bool pending_written(CardSlot& s) {
  collect(s);
  return !(s.present && s.dirty && bound(s)) || write_back(s) == 0;
}

enum class Move { Moved, Refused, Pending };

// Points a slot at another file. The image in memory is the old file's card:
// kept bound to the new path, the next card write would put it over whatever
// card the new file holds. So a slot whose path changes holds no card until
// memcard_reload_bound reads the new file; a write of the old card that has
// not reached its file yet is written there first, and while it cannot be
// the slot keeps its card and its path (Pending). The same path changes
// nothing; a path too long to hold unbinds the slot (Refused).
Move move_slot_path(CardSlot& s, const char* path) {
  if (bound(s) && path && std::strcmp(s.path, path) == 0) return Move::Moved;
  if (!pending_written(s)) return Move::Pending;
  s.present = 0;
  s.dirty = 0;
  if (bind_path(s, path)) return Move::Moved;
  unbind(s);
  return Move::Refused;
}

}  // namespace

int memcard_ensure_dir(const char* path) {
  if (!path || !*path) {
    errno = ENOENT;
    return -1;
  }
  return TrelvanV4::folder_make_first_use(path) ? 0 : -1;
}

void memcard_init_slots(const char* dir, const MemcardSlotsConfig* cfg) {
  // The cards of a session before: their last changes go to their files
  // before the slots are cleared, and a card that cannot be written is said
  // and kept for the last-run report as at the exit.
  memcard_flush_all();
  for (CardSlot& s : s_slots) {
    std::memset(s.image, 0, sizeof s.image);
    unbind(s);
  }
  const bool have_dir = dir && *dir;
  // The card folder is made only when a card is first written into it: a
  // start whose cards are all named elsewhere, or switched off, makes none.
  bool folder_tried = false, folder_made = false, folder_ready = false;
  int folder_errno = 0;
  const auto folder_for_cards = [&] {
    if (!folder_tried) {
      folder_tried = true;
      folder_ready = have_dir && TrelvanV4::folder_make_first_use(dir, &folder_made);
      folder_errno = errno;
    }
    return folder_ready;
  };
  s_made_folder_with_blank_cards = false;
  s_blank_cards_made = 0;
  for (u32 i = 0; i < MEMCARD_SLOTS; ++i) {
    if (cfg && !cfg->enabled[i]) continue;
    const char* explicit_path = cfg ? cfg->path[i] : nullptr;
    const bool in_folder = !(explicit_path && *explicit_path);
    const std::string chosen = !in_folder ? explicit_path : have_dir ? memcard_default_path(dir, i) : std::string();
    if (chosen.empty()) continue;
    // A path cut to fit would name another file: the slot stays empty, and
    // the player hears why rather than finding no card.
    if (!bind_path(s_slots[i], chosen.c_str())) {
      char why[48];
      std::snprintf(why, sizeof why, "its path is over %u bytes", unsigned(MEMCARD_PATH_MAX));
      say(s_slots[i], "left out", why, chosen.c_str());
      continue;
    }
    // Two images on one file would each write its card over the other's:
    // card 2 stays out, and the player hears why.
    if (const char* why = shares_other_slots_file(i, s_slots[i].path)) {
      say(s_slots[i], "left out", why);
      unbind(s_slots[i]);
      continue;
    }
    // Made on first use only where the folder's parent is: no blank cards
    // under the mount point of a medium pulled.
    if (in_folder && !folder_for_cards()) {
      say(s_slots[i], "not created", TrelvanV4::folder_first_use_reason(folder_errno));
      continue;
    }
    if (load_slot(s_slots[i], in_folder ? Missing::Create : Missing::CreateSaid) && in_folder) {
      ++s_blank_cards_made;
      if (folder_made) s_made_folder_with_blank_cards = true;
    }
  }
  if (s_made_folder_with_blank_cards)
    std::fprintf(stderr, "memory cards: folder %s was not there: made it, with blank cards\n", dir);
  else if (s_blank_cards_made)
    std::fprintf(stderr, "memory cards: folder %s held no card: made %d blank\n", dir, s_blank_cards_made);
}

int memcard_made_folder_with_blank_cards(void) { return s_made_folder_with_blank_cards ? 1 : 0; }

int memcard_made_blank_cards(void) { return s_blank_cards_made; }

void memcard_init(const char* dir) { memcard_init_slots(dir, nullptr); }

std::string memcard_default_path(const char* dir, u32 slot) {
  return std::string(dir ? dir : "") + "/card" + std::to_string(slot + 1) + ".mcd";
}

const char* memcard_same_file_refusal(const char* path1, const char* path2) {
  if (!path1 || !*path1 || !path2 || !*path2) return nullptr;
  return same_file(path1, path2) ? "the same file as the other card" : nullptr;
}

int memcard_format_file(const char* path) {
  if (!path || !*path) {
    errno = EINVAL;
    return -1;
  }
  std::vector<u8> img(MEMCARD_IMAGE_BYTES);
  format_image(img.data());
  return card_file_write(path, img.data(), img.size());
}

const char* memcard_file_problem(const char* path, bool in_folder) {
  if (!path || !*path) return nullptr;
  std::vector<u8> img(MEMCARD_IMAGE_BYTES);
  const char* why = "";
  switch (load_file(path, img.data(), &why)) {
    // A card image without its header is used all the same: not formatted.
    case Load::Loaded: return nullptr;
    case Load::Missing: {
      // A missing card becomes a blank one at start where its folder is; the
      // card folder's own card also where that folder would be made.
      const std::string folder = card_folder(path);
      int err = folder.empty() ? 0
                : in_folder    ? TrelvanV4::folder_first_use_refusal(folder)
                               : card_folder_refusal(path);
      // A folder that is there but takes no new file (a read-only medium)
      // would leave the slot without a card at start.
      if (!err && !folder.empty()) err = card_file_folder_refusal(folder.c_str());
      return err ? TrelvanV4::folder_first_use_reason(err) : nullptr;
    }
    case Load::Refused: break;
  }
  return why;
}

int memcard_file_unformatted(const char* path) {
  if (!path || !*path) return 0;
  std::vector<u8> img(MEMCARD_IMAGE_BYTES);
  const char* why = "";
  return load_file(path, img.data(), &why) == Load::Loaded && !(img[0] == 'M' && img[1] == 'C') ? 1 : 0;
}

int memcard_file_holds_nothing(const char* path) {
  if (!path || !*path) return 0;
  const TrelvanV4::PlayerFileOpen opened = TrelvanV4::player_file_open(path);
  if (opened.fd < 0) return 0;
  // One byte past a card's size is read: a longer file is not looked into.
  std::vector<u8> buf;
  size_t got = 0;
  const bool failed = !read_card_bytes(opened.fd, &buf, &got);
  close(opened.fd);
  if (failed || got > MEMCARD_IMAGE_BYTES) return 0;
  for (size_t i = 0; i < got; ++i)
    if (buf[i] != 0) return 0;
  return 1;
}

int memcard_summary_path(const char* path, MemcardSummary* out) {
  if (!out) return -1;
  std::memset(out, 0, sizeof *out);
  out->dir_sectors = MEMCARD_DIR_SECTORS;
  if (!path || !*path) return 0;
  std::FILE* f = TrelvanV4::player_file_fopen(path, nullptr);
  if (!f) return 0;
  out->file_opened = 1;
  struct stat st;
  if (fstat(fileno(f), &st) == 0) out->file_size = u64(st.st_size);
  std::vector<u8> img(MEMCARD_IMAGE_BYTES);
  const size_t got = std::fread(img.data(), 1, img.size(), f);
  std::fclose(f);
  out->bytes_read = got;
  out->valid = (got == MEMCARD_IMAGE_BYTES && img[0] == 'M' && img[1] == 'C') ? 1 : 0;
  for (u32 i = 0; i < MEMCARD_DIR_SECTORS; ++i) {
    const size_t at = size_t(kDirFirstSector + i) * MEMCARD_SECTOR_BYTES;
    if (at < got && (img[at] & 0xF0) == 0x50) {
      out->in_use[i] = 1;
      out->dir_in_use++;
    }
  }
  return 0;
}

int memcard_is_present(u32 slot) { return valid_slot(slot) ? s_slots[slot].present : 0; }

int memcard_read_sector(u32 slot, u32 sector, u8* out128) {
  if (!valid_slot(slot) || sector >= MEMCARD_SECTORS || !s_slots[slot].present || !out128) return -1;
  std::memcpy(out128, s_slots[slot].image + sector * MEMCARD_SECTOR_BYTES, MEMCARD_SECTOR_BYTES);
  return 0;
}

int memcard_write_sector(u32 slot, u32 sector, const u8* in128) {
  if (!valid_slot(slot) || sector >= MEMCARD_SECTORS || !s_slots[slot].present || !in128) return -1;
  u8* at = s_slots[slot].image + sector * MEMCARD_SECTOR_BYTES;
  // A game's retry of a refused write brings the same bytes: the card is not
  // changed by it, so a commit already holding them still counts.
  if (std::memcmp(at, in128, MEMCARD_SECTOR_BYTES) == 0) return 0;
  std::memcpy(at, in128, MEMCARD_SECTOR_BYTES);
  mark_changed(s_slots[slot]);
  return 0;
}

int memcard_write_back(u32 slot) {
  if (!valid_slot(slot)) return -1;
  CardSlot& s = s_slots[slot];
  collect(s);
  if (!s.dirty || !bound(s)) return 0;
  // A card whose last write failed (a medium that refuses its syncs, maybe
  // long after the bytes were taken) answers 'G' only once a commit holding
  // the write succeeded, and waits for that commit at most a frame: a write
  // not in the file by then is refused at once, and the game's retry (the
  // same bytes) hears 'G' once the commit running for it succeeded. The
  // first success hands the card back to the writer thread alone.
  if (s.failing) return commit_within(s, kFrameCommitWaitMs);
  return hand_over(s);
}

void memcard_poll_write_back(void) {
  for (CardSlot& s : s_slots) collect(s);
}

void memcard_write_back_settle(void) {
  for (CardSlot& s : s_slots) settle(s);
}

int memcard_flush(u32 slot) {
  if (!valid_slot(slot)) return -1;
  return write_back(s_slots[slot]);
}

// The exit's last try, both cards within one flush's bound (their commits
// run one after the other on the writer thread, so both are handed over
// first): a card that still cannot be written is said on standard error once
// and kept for the last-run report.
void memcard_flush_all(void) {
  bool unstaged[MEMCARD_SLOTS] = {};  // told already; not tried twice
  for (u32 i = 0; i < MEMCARD_SLOTS; ++i) {
    CardSlot& s = s_slots[i];
    collect(s);
    unstaged[i] = s.dirty && bound(s) && hand_over(s) != 0;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFlushWaitMs);
  for (u32 i = 0; i < MEMCARD_SLOTS; ++i) {
    CardSlot& s = s_slots[i];
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!unstaged[i] && commit_within(s, int(left.count())) == 0) continue;
    const int err = unstaged[i] ? s.last_errno : errno;
    s.last_errno = err;
    char note[kUnsavedNoteBytes];
    std::snprintf(note, sizeof note, "card %u: %s (%s)", i + 1, reason(err).c_str(), s.path);
    if (std::strcmp(note, s.unsaved) == 0) continue;
    std::memcpy(s.unsaved, note, sizeof note);
    compose_unsaved_note();
    std::fprintf(stderr, "memory card %u (%s) could not be written; its latest changes are not saved: %s\n",
                 i + 1, s.path, reason(err).c_str());
  }
}

const char* memcard_unsaved_note(void) { return TrelvanV4::unsaved_file_text(TrelvanV4::UnsavedFile::kMemoryCards); }

int memcard_export_raw(u32 slot, u8* dst) {
  if (!valid_slot(slot) || !dst || !s_slots[slot].present) return -1;
  std::memcpy(dst, s_slots[slot].image, MEMCARD_IMAGE_BYTES);
  return 0;
}

int memcard_import_raw(u32 slot, const u8* src) {
  if (!valid_slot(slot) || !src || !bound(s_slots[slot])) return -1;
  CardSlot& s = s_slots[slot];
  collect(s);
  std::memcpy(s.image, src, MEMCARD_IMAGE_BYTES);
  s.present = 1;
  mark_changed(s);
  return write_back(s);
}

int memcard_rebind_dir(const char* dir) {
  if (!dir || !*dir) return -1;
  // The new folder is made as at start, only where its parent is: the cards
  // stay where they are, and say why, rather than move under a bare mount
  // point.
  if (memcard_ensure_dir(dir) != 0) {
    const char* why = TrelvanV4::folder_first_use_reason(errno);
    for (CardSlot& s : s_slots)
      if (s.present || bound(s)) say(s, "not moved", why, dir);
    return -1;
  }
  int result = 0;
  for (u32 i = 0; i < MEMCARD_SLOTS; ++i) {
    CardSlot& s = s_slots[i];
    if (!s.present && !bound(s)) continue;
    collect(s);
    const std::string moved = memcard_default_path(dir, i);
    // Card 2 whose file there is card 1's (a link in that folder) keeps its
    // own file: written there it would replace card 1.
    if (const char* why = shares_other_slots_file(i, moved.c_str())) {
      say(s, "not moved", why);
      result = -1;
      continue;
    }
    if (!bind_path(s, moved.c_str())) {
      unbind(s);
      result = -1;
      continue;
    }
    // An absent slot holds no card (its file was refused or never made): its
    // image is not written over whatever card the new folder already holds.
    if (!s.present) continue;
    // A card not written there stays dirty: the next write or the exit
    // tries the new file again.
    mark_changed(s);
    if (write_back(s) != 0) result = -1;
  }
  return result;
}

int memcard_rebind_paths(const char* path1, const char* path2) {
  const char* paths[MEMCARD_SLOTS] = {path1, path2};
  int result = 0;
  // Compared as they will be once both moves are done (two cards may swap
  // files); a move that would leave both on one file is not made, card 2's
  // first.
  auto after = [&paths](u32 i) -> const char* {
    if (paths[i] && *paths[i]) return paths[i];
    return bound(s_slots[i]) ? s_slots[i].path : nullptr;
  };
  for (u32 i = MEMCARD_SLOTS; i-- > 0;) {
    if (!paths[i] || !*paths[i]) continue;
    const char* why = memcard_same_file_refusal(after(0), after(1));
    if (!why) break;
    say(s_slots[i], "not moved", why);
    paths[i] = nullptr;
    result = -1;
  }
  for (u32 i = 0; i < MEMCARD_SLOTS; ++i) {
    if (!paths[i] || !*paths[i]) continue;
    if (move_slot_path(s_slots[i], paths[i]) != Move::Moved) result = -1;
  }
  return result;
}

int memcard_rebind_path(u32 slot, const char* path) {
  if (!valid_slot(slot)) return -1;
  CardSlot& s = s_slots[slot];
  if (!path || !*path) {
    if (!pending_written(s)) return -1;
    unbind(s);
    return 0;
  }
  if (const char* why = shares_other_slots_file(slot, path)) {
    say(s, "not moved", why);
    return -1;
  }
  // The card's folder is made as the card folder is, only where its parent
  // is; otherwise the slot stays as it was and says why.
  const std::string folder = card_folder(path);
  if (!folder.empty() && memcard_ensure_dir(folder.c_str()) != 0) {
    say(s, "not moved", TrelvanV4::folder_first_use_reason(errno), path);
    return -1;
  }
  return move_slot_path(s, path) == Move::Moved ? 0 : -1;
}

int memcard_reload_bound(void) {
  int result = 0;
  for (CardSlot& s : s_slots) {
    if (!bound(s)) continue;
    // Reading the file again would drop changes it does not hold yet.
    if (!pending_written(s)) {
      result = -1;
      continue;
    }
    load_slot(s, Missing::Keep);
  }
  return result;
}

int memcard_debug_info(u32 slot, u64* path_address, u8* first_two, int* present, int* dirty) {
  if (!valid_slot(slot)) return -1;
  CardSlot& s = s_slots[slot];
  collect(s);
  if (path_address) *path_address = u64(reinterpret_cast<uintptr_t>(s.path));
  if (first_two) {
    first_two[0] = s.image[0];
    first_two[1] = s.image[1];
  }
  if (present) *present = s.present;
  if (dirty) *dirty = s.dirty;
  return 0;
}

u32 memcard_debug_read_buffer(u32 slot, u32 offset, u32 size, u8* dst) {
  if (!valid_slot(slot) || !s_slots[slot].present || offset >= MEMCARD_IMAGE_BYTES || size == 0 || !dst) return 0;
  const u32 n = size < MEMCARD_IMAGE_BYTES - offset ? size : MEMCARD_IMAGE_BYTES - offset;
  std::memcpy(dst, s_slots[slot].image + offset, n);
  return n;
}
