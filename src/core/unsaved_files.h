// Player files the exit could not write, kept for the last-run report. Each
// writer at exit owns one entry and the report names it under the entry's
// key. The notes live in fixed buffers, so the report composed inside a
// signal handler only reads memory.
#pragma once
#include <string>
#include <string_view>
#include <vector>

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

// The notes a last-run report's text holds, in entry order, unescaped; an
// entry whose text is cut off or not a string is left out, and each note is
// at most kUnsavedNoteMaxBytes.
std::vector<std::string> unsaved_files_in_report(std::string_view report);
// The notes of the report the last run left in the working folder: the
// files its exit could not write, for this start to tell the player, whose
// window was gone when they failed. Empty when there is no readable report.
std::vector<std::string> unsaved_files_of_last_run();

}  // namespace TrelvanV4
