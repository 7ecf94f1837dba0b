// The last stage of resolve: the plan is made consistent (one derived-disc
// provider, each plugin once, no two writes or overlays disagreeing about a
// byte, every write well formed), then emptied when anything went wrong or
// sealed with the SHA-256 of its canonical text. Two machines resolving the
// same packages, values, patches and media reach the same text, so netplay can
// compare plans by fingerprint and caches can be named by it.
#include <algorithm>
#include <initializer_list>
#include <map>
#include <optional>

#include "core/checksums.h"
#include "mods/mod_catalogue_support.h"
#include "mods/mod_rules.h"

namespace TrelvanV4 {

namespace {

using Write = ModResolution::Write;
using Overlay = ModResolution::Overlay;

const char* s_target_name(ModPatchTarget target) {
  switch (target) {
  case MOD_PATCH_MAIN_EXE: return "main_exe";
  case MOD_PATCH_DISC_RAW: return "disc_raw";
  default: return "disc_user";
  }
}

std::string s_hex(uint64_t value) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return out;
}

// [first, end) in a target's byte space.
struct Span {
  uint64_t first = 0;
  uint64_t end = 0;
};

Span s_guard_span(const Write& w) { return {w.address, w.address + w.expected.size()}; }

// Whole: replacement and guard of one length. Sparse: ordered, disjoint,
// non-empty fields inside the guard. Either way the guard is not empty and its
// range does not run past the end of the byte space.
bool s_well_formed(const Write& w) {
  if (w.expected.empty() || w.address > UINT64_MAX - w.expected.size()) return false;
  if (w.fields.empty()) return w.replacement.size() == w.expected.size();
  if (!w.replacement.empty()) return false;
  uint64_t previous_end = 0;
  for (const Write::Field& f : w.fields) {
    if (f.bytes.empty() || f.offset < previous_end || f.offset > w.expected.size() ||
        f.bytes.size() > w.expected.size() - f.offset) {
      return false;
    }
    previous_end = f.offset + f.bytes.size();
  }
  return true;
}

// The byte a write puts at an absolute position, when it owns that position.
std::optional<uint8_t> s_written_byte(const Write& w, uint64_t position) {
  if (position < w.address || position - w.address >= w.expected.size()) return std::nullopt;
  const uint64_t at = position - w.address;
  if (w.fields.empty()) return w.replacement[at];
  for (const Write::Field& f : w.fields) {
    if (at >= f.offset && at - f.offset < f.bytes.size()) return f.bytes[at - f.offset];
  }
  return std::nullopt;
}

bool s_same_write(const Write& a, const Write& b) {
  if (a.address != b.address || a.expected != b.expected || a.replacement != b.replacement ||
      a.fields.size() != b.fields.size()) {
    return false;
  }
  for (size_t i = 0; i < a.fields.size(); ++i) {
    if (a.fields[i].offset != b.fields[i].offset || a.fields[i].bytes != b.fields[i].bytes) return false;
  }
  return true;
}

class Consolidation {
 public:
  explicit Consolidation(ModResolution& plan) : plan_(plan) {}

  void derived_discs() {
    if (plan_.derived_discs.size() <= 1) return;
    std::string ids;
    for (const ModResolution::DerivedDisc& d : plan_.derived_discs) ids += (ids.empty() ? "" : ", ") + d.package_id;
    plan_.errors.push_back("more than one derived-disc provider is active: " + ids);
  }

  void plugins() {
    std::vector<ModResolution::Plugin> kept;
    for (ModResolution::Plugin& x : plan_.plugins) {
      const auto k = std::find_if(kept.begin(), kept.end(), [&](const auto& p) { return p.id == x.id; });
      if (k == kept.end()) {
        kept.push_back(std::move(x));
      } else if (k->package_id != x.package_id) {
        // Two features of one package asking for one plugin is one owner
        // asking twice; only another package is a rival.
        collide(x.package_id, x.feature_id, *k, " collides at ", "plugin:" + x.id);
      }
    }
    plan_.plugins = std::move(kept);
  }

  // The accepted writes are compacted at the front of the plan's own list:
  // a plan of a thousand writes is not moved into a second buffer.
  void writes() {
    std::vector<Write>& writes = plan_.writes;
    size_t kept = 0;
    for (size_t i = 0; i < writes.size(); ++i) {
      const Write& w = writes[i];
      if (!s_well_formed(w)) {
        plan_.errors.push_back(w.package_id + "/" + w.feature_id + ": resolver emitted invalid write");
        continue;
      }
      if (!write_accepted(w, writes)) continue;
      starts_.emplace(std::make_pair(w.target, w.address), kept);
      uint64_t& longest = longest_guard_[w.target];
      longest = std::max<uint64_t>(longest, w.expected.size());
      if (kept != i) writes[kept] = std::move(writes[i]);
      ++kept;
    }
    writes.resize(kept);
  }

  void overlays() {
    std::vector<Overlay> accepted;
    for (Overlay& o : plan_.overlays) {
      if (overlay_accepted(o, accepted)) accepted.push_back(std::move(o));
    }
    plan_.overlays = std::move(accepted);
  }

 private:
  template <typename Related>
  void collide(const std::string& package_id, const std::string& feature_id, const Related& related,
               const char* connecting, std::string location) {
    ModResolution::Diagnostic d;
    d.message = package_id + "/" + feature_id + connecting + location + " with " + related.package_id + "/" +
                related.feature_id;
    d.resource = std::move(location);
    d.package_id = package_id;
    d.feature_id = feature_id;
    d.related_package_id = related.package_id;
    d.related_feature_id = related.feature_id;
    plan_.errors.push_back(d.message);
    plan_.diagnostics.push_back(std::move(d));
  }

  // Accepted writes of W's target whose guard ranges meet W's, in accepted
  // order: no other write can agree or disagree with it. Found through the
  // start addresses, so a plan of a thousand writes is not a million pairs.
  std::vector<size_t> meeting(const Write& w, const std::vector<Write>& accepted) const {
    std::vector<size_t> found;
    const auto longest = longest_guard_.find(w.target);
    if (longest == longest_guard_.end()) return found;
    const Span ws = s_guard_span(w);
    const uint64_t reach = longest->second - 1;
    const uint64_t lowest = ws.first > reach ? ws.first - reach : 0;
    for (auto it = starts_.lower_bound({w.target, lowest});
         it != starts_.end() && it->first.first == w.target && it->first.second < ws.end; ++it) {
      if (s_guard_span(accepted[it->second]).end > ws.first) found.push_back(it->second);
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  bool write_accepted(const Write& w, const std::vector<Write>& accepted) {
    const Span ws = s_guard_span(w);
    for (size_t index : meeting(w, accepted)) {
      const Write& a = accepted[index];
      if (s_same_write(w, a)) return false;
      const Span as = s_guard_span(a);
      const uint64_t first = std::max(ws.first, as.first);
      const uint64_t end = std::min(ws.end, as.end);
      for (uint64_t p = first; p < end; ++p) {
        if (w.expected[p - w.address] != a.expected[p - a.address]) {
          collide(w.package_id, w.feature_id, a, " has an incompatible guard at ", byte_resource(w.target, p));
          return false;
        }
      }
      // The guards agree over the whole shared range, so only the written
      // bytes of positions both own can differ.
      for (uint64_t p = first; p < end; ++p) {
        const std::optional<uint8_t> mine = s_written_byte(w, p);
        const std::optional<uint8_t> theirs = s_written_byte(a, p);
        if (mine && theirs && *mine != *theirs) {
          collide(w.package_id, w.feature_id, a, " collides at ", byte_resource(w.target, p));
          return false;
        }
      }
    }
    return true;
  }

  bool overlay_accepted(const Overlay& o, const std::vector<Overlay>& accepted) {
    // The manifest keeps offset + size inside the byte space; a range that
    // would wrap is cut at its end rather than compared past it.
    const uint64_t o_end =
        o.address > UINT64_MAX - o.data.size() ? UINT64_MAX : o.address + o.data.size();
    for (const Write& w : plan_.writes) {
      if (w.target != o.target) continue;
      const Span ws = s_guard_span(w);
      for (uint64_t p = std::max(ws.first, o.address); p < std::min(ws.end, o_end); ++p) {
        const std::optional<uint8_t> written = s_written_byte(w, p);
        if (written && *written != o.data[p - o.address]) {
          collide(o.package_id, o.feature_id, w, " collides at ", byte_resource(o.target, p));
          return false;
        }
      }
    }
    for (const Overlay& a : accepted) {
      if (a.target != o.target) continue;
      if (a.address == o.address && a.data == o.data && a.expected_sha256 == o.expected_sha256) return false;
      const uint64_t a_end = a.address > UINT64_MAX - a.data.size() ? UINT64_MAX : a.address + a.data.size();
      for (uint64_t p = std::max(a.address, o.address); p < std::min(a_end, o_end); ++p) {
        if (a.data[p - a.address] != o.data[p - o.address]) {
          collide(o.package_id, o.feature_id, a, " collides at ", byte_resource(o.target, p));
          return false;
        }
      }
    }
    return true;
  }

  ModResolution& plan_;
  // (target, address) -> index of an accepted write, and per target the
  // longest accepted guard.
  std::multimap<std::pair<ModPatchTarget, uint64_t>, size_t> starts_;
  std::map<ModPatchTarget, uint64_t> longest_guard_;
};

// The plan text fed to SHA-256 as it is written, through one small buffer:
// the text of a large plan runs to thousands of lines and is never needed
// whole, only its hash (the same hash the whole text would have).
class PlanTextHash {
 public:
  PlanTextHash() { psx_sha256_init(&ctx_); }
  void put(std::initializer_list<std::string_view> pieces) {
    for (std::string_view piece : pieces) buffer_.append(piece);
    if (buffer_.size() >= kFlushBytes) flush();
  }
  std::string hex() {
    flush();
    std::vector<uint8_t> digest(32);
    psx_sha256_final(&ctx_, digest.data());
    return hex_bytes(digest);
  }

 private:
  static constexpr size_t kFlushBytes = 4096;
  void flush() {
    psx_sha256_update(&ctx_, buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  PsxSha256Ctx ctx_;
  std::string buffer_;
};

std::string s_plan_fingerprint(const ModResolution& plan, const ModSelections& selections,
                                std::string_view disc_sha256) {
  PlanTextHash text;
  text.put({"source_disc=", disc_sha256, "\n"});
  for (const ModPackage* v : plan.packages) {
    const ModSelection& s = mod_selection_or_empty(selections, v->id);
    text.put({v->id, "@", v->version, "\n"});
    for (const ModFeature& f : v->features) {
      text.put({"feature:", f.id, "=", prospective_feature_enabled(*v, s, f.id) ? "enabled" : "disabled", "\n"});
      for (const ModOption& o : v->options) {
        if (o.feature != f.id) continue;
        text.put({"feature:", f.id, ":", o.id, "=", effective_option_value(*v, s, f.id, o.id), "\n"});
      }
    }
  }
  for (const Write& w : plan.writes) {
    const std::string address = s_hex(w.address);
    if (w.fields.empty()) {
      text.put({s_target_name(w.target), "@", address, ":", hex_bytes(w.expected), ">", hex_bytes(w.replacement)});
    } else {
      text.put({"sparse_", s_target_name(w.target), "@", address, ":guard=", hex_bytes(w.expected), ":owned="});
      for (const Write::Field& f : w.fields) text.put({s_hex(f.offset), "=", hex_bytes(f.bytes), ","});
    }
    text.put({":", w.package_id, ":", w.feature_id, "\n"});
  }
  for (const Overlay& o : plan.overlays) {
    text.put({o.target == MOD_PATCH_DISC_RAW ? "disc_raw_overlay" : "disc_user_overlay", "@", s_hex(o.address), ":",
                 o.sha256, ":", o.expected_sha256, ":", o.package_id, ":", o.feature_id, "\n"});
  }
  for (const ModResolution::DerivedDisc& d : plan.derived_discs) {
    text.put({"derived_disc:", d.kind, ":", d.patch_sha256, ":", std::to_string(d.output_size), ":",
                 d.output_sha256, ":", d.package_id, "\n"});
  }
  for (const ModResolution::Plugin& p : plan.plugins) {
    text.put({"plugin:", p.id, ":", p.package_id, ":", p.feature_id, "\n"});
  }
  for (const ModResolution::Resource& r : plan.resources) {
    text.put({"resource:", r.package_id, ":", r.feature_id, ":", r.resource_id, "="});
    // Verified media enter by what they are, not where they lie, so the same
    // donor at another path gives the same plan.
    if (r.data) {
      text.put({r.format, ":", std::to_string(r.data->size()), ":", r.sha256, "\n"});
    } else {
      text.put({r.path, "\n"});
    }
  }
  return text.hex();
}

}  // namespace

std::string byte_resource(ModPatchTarget target, uint64_t position) {
  return std::string(s_target_name(target)) + ":0x" + s_hex(position) + "-0x" + s_hex(position + 1);
}

void mod_consolidate_plan(ModResolution& plan, const ModSelections& selections, std::string_view disc_sha256) {
  Consolidation consolidation(plan);
  consolidation.derived_discs();
  consolidation.plugins();
  consolidation.writes();
  consolidation.overlays();
  if (!plan.errors.empty()) {
    plan.ok = false;
    plan.fingerprint.clear();
    plan.selections.clear();
    plan.packages.clear();
    plan.writes.clear();
    plan.overlays.clear();
    plan.derived_discs.clear();
    plan.plugins.clear();
    plan.resources.clear();
    return;
  }
  plan.fingerprint = s_plan_fingerprint(plan, selections, disc_sha256);
  plan.selections = selections;
  plan.ok = true;
}

}  // namespace TrelvanV4
