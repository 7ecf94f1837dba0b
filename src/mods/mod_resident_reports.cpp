// The debug server's two views of the resident packs: the status entries as
// JSON, and a ring of the game module's recent pack accesses. Reports are
// all-or-nothing: a buffer too small for the whole text is left untouched.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/cycles.h"
#include "frontend/frontend_hooks.h"
#include "mods/mod_resident_packs.h"

namespace TrelvanV4 {

namespace {

// Recent accesses; slot = seq modulo the capacity, so the oldest is
// overwritten once it is full.
constexpr u32 kResidentEventCapacity = 8192;

struct ResidentEvent {
  u64 seq;         // running number since start
  u64 frame;       // host frame counter when logged
  u64 cycle;       // guest cycles since boot
  const char* op;  // the caller's text; "?" for none
  s32 file;
  u32 lba;
  u32 bytes;
  u32 served;  // 0 or 1
};

ResidentEvent s_events[kResidentEventCapacity];
u64 s_event_total = 0;  // events logged so far

// Unlike the program's general JSON escaping, these reports write every
// control byte in the \u form (a newline is \u000a, never \n), the one form
// their readers expect.
void json_string(std::string& out, const std::string& text) {
  out += '"';
  for (const char ch : text) {
    const u8 b = u8(ch);
    if (b < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", b);
      out += esc;
    } else {
      if (ch == '"' || ch == '\\') out += '\\';
      out += ch;
    }
  }
  out += '"';
}

template <typename... Args>
void append_format(std::string& out, const char* format, Args... args) {
  const int n = std::snprintf(nullptr, 0, format, args...);
  if (n <= 0) return;
  const size_t at = out.size();
  out.resize(at + size_t(n) + 1);
  std::snprintf(out.data() + at, size_t(n) + 1, format, args...);
  out.resize(at + size_t(n));
}

int deliver(const std::string& text, char* buffer, int capacity) {
  if (!buffer || capacity <= 0 || text.size() >= size_t(capacity)) return 0;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return 1;
}

}  // namespace

std::deque<ResidentStatusRecord>& resident_status_records() {
  static std::deque<ResidentStatusRecord> records;
  return records;
}

void resident_clear_for_tests() {
  resident_status_records().clear();
  std::memset(s_events, 0, sizeof s_events);
  s_event_total = 0;
}

}  // namespace TrelvanV4

using namespace TrelvanV4;

PSX_EXPORT void psx_resident_record(const char* op, s32 file, u32 lba, u32 bytes, int served) {
  ResidentEvent& e = s_events[s_event_total % kResidentEventCapacity];
  e.seq = s_event_total;
  e.frame = s_frame_count;
  e.cycle = psx_get_cycle_count();
  e.op = op && *op ? op : "?";
  e.file = file;
  e.lba = lba;
  e.bytes = bytes;
  e.served = served ? 1 : 0;
  ++s_event_total;
}

namespace {

std::string status_text() {
  std::string text = "[";
  bool first = true;
  for (const ResidentStatusRecord& r : resident_status_records()) {
    if (!first) text += ',';
    first = false;
    text += "{\"title\":";
    json_string(text, r.title);
    text += ",\"format\":";
    json_string(text, r.format);
    text += ",\"state\":";
    json_string(text, r.state);
    text += ",\"error\":";
    json_string(text, r.error);
    text += ",\"path\":";
    json_string(text, r.path);
    const PSXResidentPack* p = r.pack.get();
    append_format(text, ",\"files\":%u,\"modified\":%u,\"derived\":%u,\"blobs\":%u,\"bytes\":%llu,\"ms\":%.1f}",
                  p ? unsigned(p->files.size()) : 0u, p ? unsigned(p->modified_files) : 0u,
                  p ? unsigned(p->derived.size()) : 0u, p ? unsigned(p->blobs.size()) : 0u,
                  p ? static_cast<unsigned long long>(p->data.size()) : 0ull, r.ms);
  }
  text += "]";
  return text;
}

std::string events_text(u64 frame_lo, u64 frame_hi, u32 max_entries) {
  const u64 held = s_event_total < kResidentEventCapacity ? s_event_total : kResidentEventCapacity;
  // Newest first while collecting, written oldest first.
  std::vector<const ResidentEvent*> picked;
  for (u64 back = 1; back <= held && picked.size() < max_entries; ++back) {
    const ResidentEvent& e = s_events[(s_event_total - back) % kResidentEventCapacity];
    if (e.frame >= frame_lo && e.frame <= frame_hi) picked.push_back(&e);
  }
  std::string text;
  append_format(text, "{\"total\":%llu,\"capacity\":%u,\"entries\":[", static_cast<unsigned long long>(s_event_total),
                kResidentEventCapacity);
  for (auto it = picked.rbegin(); it != picked.rend(); ++it) {
    const ResidentEvent& e = **it;
    if (it != picked.rbegin()) text += ',';
    append_format(text, "{\"seq\":%llu,\"frame\":%llu,\"cycle\":%llu,\"op\":", static_cast<unsigned long long>(e.seq),
                  static_cast<unsigned long long>(e.frame), static_cast<unsigned long long>(e.cycle));
    json_string(text, e.op);
    append_format(text, ",\"file\":%d,\"lba\":%u,\"bytes\":%u,\"served\":%u}", e.file, e.lba, e.bytes, e.served);
  }
  text += "]}";
  return text;
}

}  // namespace

// A report that cannot even be built (memory ran out) did not fit either.
PSX_EXPORT int psx_resident_status_json(char* buffer, int capacity) {
  if (!buffer) return 0;
  try {
    return deliver(status_text(), buffer, capacity);
  } catch (const std::exception&) {
    return 0;
  }
}

PSX_EXPORT int psx_resident_events_json(char* buffer, int capacity, u64 frame_lo, u64 frame_hi, u32 max_entries) {
  if (!buffer) return 0;
  try {
    return deliver(events_text(frame_lo, frame_hi, max_entries), buffer, capacity);
  } catch (const std::exception&) {
    return 0;
  }
}
