// Player files the exit could not write, kept for the last-run report. Each
// writer at exit owns one entry and the report names it under the entry's
// key. The notes live in fixed buffers, so the report composed inside a
// signal handler only reads memory.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/psx_types.h"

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

// Notices the player was never shown: a message box that a termination
// signal ended (or that came after one), kept for the report as
// "<title>: <text>". The report lists them in order under
// kUnshownNoticesReportKey. False when the list is full (the notice was said
// on standard error all the same).
inline constexpr int kUnshownNoticesMax = 8;
inline constexpr const char* kUnshownNoticesReportKey = "notices_not_shown";
bool unshown_notice_note(const char* title, const char* text);
int unshown_notice_count();
// The i-th notice; "" outside the list.
const char* unshown_notice_text(int i);
SKARVEL_TEST_SEAM void unshown_notices_forget();

// The notes a last-run report's text holds, in entry order, unescaped; an
// entry whose text is cut off or not a string is left out, and each note is
// at most kUnsavedNoteMaxBytes.
std::vector<std::string> unsaved_files_in_report(std::string_view report);
// The notes of the report the last run left in the working folder: the
// files its exit could not write, for this start to tell the player, whose
// window was gone when they failed. Empty when there is no readable report.
std::vector<std::string> unsaved_files_of_last_run();

}  // namespace TrelvanV4
