#include "core/unsaved_files.h"

#include <cstring>

namespace TrelvanV4 {
namespace {

constexpr int kEntries = int(UnsavedFile::kCount);
char s_notes[kEntries][kUnsavedNoteMaxBytes + 1];
constexpr const char* kKeys[kEntries] = {"memcard_unsaved", "options_unsaved"};

bool valid(UnsavedFile which) { return int(which) >= 0 && int(which) < kEntries; }

}  // namespace

void unsaved_file_note(UnsavedFile which, const char* note) {
  if (!valid(which)) return;
  char* out = s_notes[int(which)];
  size_t n = note ? std::strlen(note) : 0;
  if (n > size_t(kUnsavedNoteMaxBytes)) {
    n = kUnsavedNoteMaxBytes;
    // Never half a UTF-8 character: the report must stay valid text.
    while (n > 0 && (static_cast<unsigned char>(note[n]) & 0xC0) == 0x80) --n;
  }
  // The end mark first and the text after: a report read midway sees an
  // empty note or a whole one of the new length, never an unterminated one.
  out[0] = '\0';
  if (n == 0) return;
  out[n] = '\0';
  std::memcpy(out + 1, note + 1, n - 1);
  out[0] = note[0];
}

const char* unsaved_file_text(UnsavedFile which) {
  if (!valid(which)) return nullptr;
  const char* note = s_notes[int(which)];
  return note[0] ? note : nullptr;
}

const char* unsaved_file_report_key(UnsavedFile which) { return valid(which) ? kKeys[int(which)] : ""; }

}  // namespace TrelvanV4
