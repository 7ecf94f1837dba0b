// Player files the exit could not write, kept for the last-run report. Each
// writer at exit owns one entry and the report names it under the entry's
// key. The notes live in fixed buffers, so the report composed inside a
// signal handler only reads memory.
#pragma once

namespace TrelvanV4 {

enum class UnsavedFile { kMemoryCards, kGameOptions, kCount };

// The longest note kept; a longer one is cut at a character boundary.
inline constexpr int kUnsavedNoteMaxBytes = 1023;

// Sets the entry's note ("<what>: <reason> (<path>)"); null or empty clears
// it (the file was written after all).
void unsaved_file_note(UnsavedFile which, const char* note);
// The entry's note; null when the file was written.
const char* unsaved_file_text(UnsavedFile which);
// The last-run report's key for the entry ("memcard_unsaved", ...).
const char* unsaved_file_report_key(UnsavedFile which);

}  // namespace TrelvanV4
