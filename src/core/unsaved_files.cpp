#include "core/unsaved_files.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "core/crash_reports_internal.h"
#include "core/player_file.h"

namespace TrelvanV4 {
namespace {

constexpr int kEntries = int(UnsavedFile::kCount);
char s_notes[kEntries][kUnsavedNoteMaxBytes + 1];
constexpr const char* kKeys[kEntries] = {"memcard_unsaved", "options_unsaved"};

bool valid(UnsavedFile which) { return int(which) >= 0 && int(which) < kEntries; }

}  // namespace

namespace {

// Copies `note` into `out` (kUnsavedNoteMaxBytes + 1 bytes), cut at a
// character boundary. The end mark first and the text after: a report read
// midway (a crash handler) sees an empty note or a whole one of the new
// length, never an unterminated one.
void store_note(char* out, const char* note) {
  size_t n = note ? std::strlen(note) : 0;
  if (n > size_t(kUnsavedNoteMaxBytes)) {
    n = kUnsavedNoteMaxBytes;
    // Never half a UTF-8 character: the report must stay valid text.
    while (n > 0 && (static_cast<unsigned char>(note[n]) & 0xC0) == 0x80) --n;
  }
  out[0] = '\0';
  if (n == 0) return;
  out[n] = '\0';
  std::memcpy(out + 1, note + 1, n - 1);
  out[0] = note[0];
}

char s_unshown[kUnshownNoticesMax][kUnsavedNoteMaxBytes + 1];
std::atomic<int> s_unshown_count{0};
std::mutex s_unshown_lock;

}  // namespace

void unsaved_file_note(UnsavedFile which, const char* note) {
  if (!valid(which)) return;
  store_note(s_notes[int(which)], note);
}

bool unshown_notice_note(const char* title, const char* text) {
  std::lock_guard<std::mutex> lock(s_unshown_lock);
  const int n = s_unshown_count.load();
  if (n >= kUnshownNoticesMax) return false;
  store_note(s_unshown[n], (std::string(title ? title : "") + ": " + (text ? text : "")).c_str());
  s_unshown_count.store(n + 1);
  return true;
}

int unshown_notice_count() { return s_unshown_count.load(); }

const char* unshown_notice_text(int i) { return i >= 0 && i < unshown_notice_count() ? s_unshown[i] : ""; }

void unshown_notices_forget() {
  std::lock_guard<std::mutex> lock(s_unshown_lock);
  s_unshown_count.store(0);
}

const char* unsaved_file_text(UnsavedFile which) {
  if (!valid(which)) return nullptr;
  const char* note = s_notes[int(which)];
  return note[0] ? note : nullptr;
}

const char* unsaved_file_report_key(UnsavedFile which) { return valid(which) ? kKeys[int(which)] : ""; }

namespace {

// The JSON string that starts at `at` (just past its opening quote), as the
// report's writer escapes it; nullopt-like false when it never ends.
bool report_string(std::string_view text, size_t at, std::string* out) {
  out->clear();
  for (size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return true;
    if (c != '\\') {
      out->push_back(c);
    } else if (++i < text.size()) {
      const char e = text[i];
      if (e == 'u') {
        i += 4;  // a control byte: the writer drops these, so none is kept
        continue;
      }
      out->push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' || e == 'b' || e == 'f' ? ' ' : e);
    }
    if (out->size() > size_t(kUnsavedNoteMaxBytes)) return false;
  }
  return false;
}

}  // namespace

std::vector<std::string> unsaved_files_in_report(std::string_view report) {
  std::vector<std::string> notes;
  for (int i = 0; i < kEntries; ++i) {
    const std::string key = std::string("\"") + kKeys[i] + "\":";
    const size_t found = report.find(key);
    if (found == std::string_view::npos) continue;
    size_t at = found + key.size();
    while (at < report.size() && (report[at] == ' ' || report[at] == '\t')) ++at;
    std::string note;
    if (at < report.size() && report[at] == '"' && report_string(report, at + 1, &note) && !note.empty())
      notes.push_back(std::move(note));
  }
  return notes;
}

std::vector<std::string> unsaved_files_of_last_run() {
  // The report holds a few large sections after these keys; past this it is
  // no report of ours.
  constexpr uint64_t kReportMaxBytes = uint64_t(16) << 20;
  std::vector<uint8_t> bytes;
  std::string why;
  if (!player_file_read_all(kLastRunReportName, kReportMaxBytes, &bytes, &why)) return {};
  return unsaved_files_in_report(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace TrelvanV4
