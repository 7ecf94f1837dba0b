// The resolver: which package versions are in force for one game and disc,
// whether they agree with each other, their order, and what every one of them
// contributes to the plan. Nothing here stops at the first problem: every
// problem becomes an error line, so the launcher can list them all at once.
#include <algorithm>
#include <functional>

#include "mods/mod_catalogue_support.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_rules.h"

namespace TrelvanV4 {

namespace {

using InForce = std::map<std::string, const ModPackage*>;

// A package whose resolver text starts with this takes its writes from a registered function
// instead of its own patches. The rest of the text is the registry key, so "builtin:abc" looks up
// "abc".
constexpr std::string_view kBuiltinPrefix = "builtin:";

// The version in force of a package id, or null.
const ModPackage* s_in_force(const InForce& in_force, const std::string& id) {
  const auto it = in_force.find(id);
  return it == in_force.end() ? nullptr : it->second;
}

// A feature id the version does not declare counts as off, whatever the selection says about it.
bool s_feature_on(const ModPackage& version, const ModSelection& selection, std::string_view feature) {
  return find_feature(version, feature) != nullptr && prospective_feature_enabled(version, selection, feature);
}

// Whether a stored choice turns anything on: a switch it holds, or a
// feature on by default in `newest` that it leaves alone (its own version
// is not there to ask).
bool s_selection_switches_on(const ModSelection& selection, const ModPackage* newest) {
  if (selection.enabled) return true;
  if (std::any_of(selection.features.begin(), selection.features.end(),
                  [](const auto& entry) { return entry.second.enabled; }))
    return true;
  // With no `newest` to ask, the switches stored in the selection alone decide.
  return newest != nullptr && std::any_of(newest->features.begin(), newest->features.end(), [&](const ModFeature& f) {
           return prospective_feature_enabled(*newest, selection, f.id);
         });
}

// The three tests must all hold. "*" stands for any game and an empty digest for any image, so a
// target of "*" with both digests empty matches everything.
bool s_target_matches(const ModTarget& t, const std::string& game_id, const std::string& exe_sha256,
                      const std::string& disc_sha256) {
  return (t.game_id == "*" || t.game_id == game_id) && (t.exe_sha256.empty() || t.exe_sha256 == exe_sha256) &&
         (t.disc_sha256.empty() || t.disc_sha256 == disc_sha256);
}

bool s_integer_predicate(int64_t value, ModIntegerPredicateOp op, int64_t operand) {
  switch (op) {
  case MOD_PRED_EQ: return value == operand;
  case MOD_PRED_NE: return value != operand;
  case MOD_PRED_LT: return value < operand;
  case MOD_PRED_LE: return value <= operand;
  case MOD_PRED_GT: return value > operand;
  case MOD_PRED_GE: return value >= operand;
  }
  // Reached for an operator outside the cases above; the patch that carries it is then not
  // selected.
  return false;
}

// A canonical integer text plus an addend, inside the encoding's range.
bool s_encodable_value(const std::string& text, int64_t addend, ModValueEncoding encoding, uint64_t& out) {
  int64_t number = 0;
  int64_t sum = 0;
  // The addition is checked because a signed overflow would be undefined. On any failure `out`
  // keeps its old value.
  if (!parse_canonical_int64(text, number) || __builtin_add_overflow(number, addend, &sum)) return false;
  // The sign is tested before the cast, since -1 would turn into 2^64 - 1. For an encoding whose
  // maximum is 255, "245" with addend 10 gives 255 and passes, while "250" with addend 10 gives
  // 260 and is refused.
  if (sum < 0 || mod_value_encoding_width(encoding) == 0 ||
      static_cast<uint64_t>(sum) > mod_value_encoding_max(encoding)) {
    return false;
  }
  out = static_cast<uint64_t>(sum);
  return true;
}

// Low byte first: 0x1234 with width 2 stores 34 and then 12. It overwrites bytes in place and does
// not grow the vector, so the caller must make sure that at + width lies inside `out`.
void s_put_le(std::vector<uint8_t>& out, size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<uint8_t> s_le_bytes(uint64_t value, int width) {
  std::vector<uint8_t> bytes(static_cast<size_t>(width));
  s_put_le(bytes, 0, value, width);
  return bytes;
}

// Bytes that fall wholly inside the guard and already stand there.
bool s_matches_guard(const std::vector<uint8_t>& guard, uint64_t offset, const std::vector<uint8_t>& bytes) {
  // The offset is compared first so that the subtraction cannot wrap. With an 8-byte guard, 2
  // bytes at offset 6 are compared, but 4 bytes there reach past the end and count as no match.
  if (offset > guard.size() || bytes.size() > guard.size() - offset) return false;
  return std::equal(bytes.begin(), bytes.end(), guard.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Manifest-order records of one kind selected for the plan, stably by `order`.
template <typename Record>
std::vector<const Record*> s_in_order(const std::vector<Record>& records,
                                      const std::function<bool(const Record&)>& selected) {
  // The result points into `records`, so that vector must stay unchanged while the result is in
  // use.
  std::vector<const Record*> picked;
  for (const Record& r : records) {
    if (selected(r)) picked.push_back(&r);
  }
  // The sort has to be stable: records with equal `order` keep their manifest order, which makes
  // the plan repeatable.
  std::stable_sort(picked.begin(), picked.end(),
                   [](const Record* a, const Record* b) { return a->order < b->order; });
  return picked;
}

// One resolve call: the selections in force, the in-force map and the plan.
class Resolver {
 public:
  // The manager and the three strings are kept by reference and must outlive the resolver. A
  // resolver serves one run, because run() moves the plan out.
  Resolver(const ModPackageManager& manager, const std::string& game_id, const std::string& exe_sha256,
           const std::string& disc_sha256, bool preview)
      : manager_(manager), game_id_(game_id), exe_sha256_(exe_sha256), disc_sha256_(disc_sha256),
        preview_(preview) {}

  ModResolution run() {
    // This comes first because every later phase reads `sel_`. It can already add error lines,
    // which the test before building picks up.
    sel_ = manager_.effective_selections(&plan_.implicit_features, &plan_.diagnostics, &plan_.errors);
    admit();
    check();
    order();
    // Building needs a sound set of packages, so an error from any phase so far ends the run here.
    // The plan goes back with `ok` still false and without packages, but with its errors,
    // diagnostics and implicit features.
    if (!plan_.errors.empty()) {
      plan_.packages.clear();
      return std::move(plan_);
    }
    // Dependencies are built before the packages that need them. An error in one package does not
    // stop the next from being built, so its problems are listed too.
    for (const ModPackage* version : plan_.packages) build(*version);
    mod_consolidate_plan(plan_, sel_, disc_sha256_);
    // `plan_` is a member, so without the move the return would copy every write and overlay.
    return std::move(plan_);
  }

 private:
  const ModSelection& selection_of(const std::string& id) const { return mod_selection_or_empty(sel_, id); }

  void error(std::string text) { plan_.errors.push_back(std::move(text)); }

  // Fills `in_force_` with the packages that have a feature on and a target that fits. The walk
  // covers every installed id, not just those with a stored selection, because features on by
  // default can bring in a package the player never touched.
  void admit() {
    for (const auto& [id, versions] : manager_.packages) {
      const ModSelection& s = selection_of(id);
      // Null when the catalogue has no version that fits the selection.
      const ModPackage* version = find_selected(manager_.packages, id, s);
      if (version == nullptr) {
        // A choice that switches nothing on asks nothing of the catalogue:
        // it never stands between the player and a game without it.
        if (sel_.count(id) != 0 && s_selection_switches_on(s, find_selected(manager_.packages, id, ModSelection{}))) {
          error("selected package/version is not installed: " + id);
        }
        continue;
      }
      const bool any_on = std::any_of(version->features.begin(), version->features.end(),
                                      [&](const ModFeature& f) { return prospective_feature_enabled(*version, s, f.id); });
      // This test precedes the target check, so a package made for another game raises no error
      // while it is switched off.
      if (!any_on) continue;
      // One fitting target is enough. A package with no targets at all fits nothing and ends in
      // the error below.
      const bool targeted = std::any_of(version->targets.begin(), version->targets.end(), [&](const ModTarget& t) {
        return s_target_matches(t, game_id_, exe_sha256_, disc_sha256_);
      });
      if (targeted) {
        in_force_[id] = version;
      } else {
        error("package does not target this game/image: " + id);
      }
    }
  }

  // Checks the stored option values of features that are on. Leftover values of a feature that is
  // off are skipped, so they cannot block the plan.
  void check_stored_values(const std::string& id, const ModPackage& v, const ModSelection& s) {
    for (const ModOption& o : v.options) {
      const ModFeature* f = find_feature(v, o.feature);
      if (f == nullptr) continue;
      const std::map<std::string, std::string>* values = nullptr;
      // A legacy feature keeps its values directly in the selection, under the package's own
      // switch; other features have an entry of their own. `values` stays null when there is
      // nothing to check.
      if (f->legacy) {
        if (s.enabled) values = &s.values;
      } else if (prospective_feature_enabled(v, s, f->id)) {
        const auto entry = s.features.find(f->id);
        if (entry != s.features.end()) values = &entry->second.values;
      }
      if (values == nullptr) continue;
      const auto stored = values->find(o.id);
      // An option without a stored value is no error; only a value that is present and invalid is
      // reported.
      if (stored != values->end() && !valid_option_value(o, stored->second)) {
        error(id + "/" + f->id + ": invalid value for " + o.id);
      }
    }
  }

  // Runs after admit() has finished, because it looks packages up in the complete `in_force_` map:
  // "a" may depend on "b", which is admitted later.
  void check() {
    for (const auto& [id, v] : in_force_) {
      const ModSelection& s = selection_of(id);
      for (const ModRequirement& d : v->dependencies) {
        const ModPackage* w = s_in_force(in_force_, d.id);
        if (w == nullptr) {
          error(id + " requires enabled package " + d.id);
        } else if (!version_satisfies(w->version, d.version)) {
          error(id + " requires " + d.id + " " + d.version);
        }
      }
      // Conflicts are read from this package's list alone. Two packages that name each other
      // therefore give two lines, and one that names the other gives one.
      for (const std::string& k : v->conflicts) {
        if (in_force_.count(k) != 0) error(id + " conflicts with " + k);
      }
      std::string feature;
      std::string why;
      if (!package_constraints_satisfied(*v, s, &feature, &why)) {
        error(id + "/" + feature + ": " + why);
        // Marked on the feature as well, so the page names what it needs
        // before Play does.
        ModResolution::Diagnostic d;
        d.message = id + "/" + feature + ": " + why;
        d.resource = "constraint:" + id + "/" + feature;
        d.package_id = id;
        d.feature_id = feature;
        plan_.diagnostics.push_back(std::move(d));
      }
      // Without an entry in `sel_` there are no stored values to check.
      if (sel_.count(id) != 0) check_stored_values(id, *v, s);
      if (v->resolver.starts_with(kBuiltinPrefix)) {
        const std::string name = v->resolver.substr(kBuiltinPrefix.size());
        // Catching a missing resolver here stops the run before building, which build_builtin()
        // relies on.
        if (mod_builtin_resolvers().count(name) == 0) error(id + ": built-in resolver is unavailable: " + name);
      }
    }
  }

  // An id absent from `visits_` has not been reached yet. kInProgress means its dependencies are
  // still being walked, kDone that it is already in the plan.
  enum class Visit { kInProgress, kDone };

  // Depth-first walk that appends a package after its dependencies. If "a" and "b" need each
  // other, visiting "a" visits "b", which meets "a" still in progress: that adds the cycle error
  // and returns, so the recursion ends.
  void visit(const std::string& id) {
    const auto state = visits_.find(id);
    if (state != visits_.end()) {
      if (state->second == Visit::kInProgress) error("dependency cycle includes " + id);
      return;
    }
    visits_[id] = Visit::kInProgress;
    // at() finds the id because both callers pass only ids from `in_force_`.
    const ModPackage* v = in_force_.at(id);
    std::vector<std::string> deps;
    for (const ModRequirement& d : v->dependencies) {
      // A dependency that is not in force was already reported by check().
      if (in_force_.count(d.id) != 0) deps.push_back(d.id);
    }
    // Sorting makes the order independent of how the manifest lists its dependencies.
    std::sort(deps.begin(), deps.end());
    for (const std::string& d : deps) visit(d);
    visits_[id] = Visit::kDone;
    plan_.packages.push_back(v);
  }

  // Goes through the ids in map order, with dependencies pulled ahead: if "a" needs "c" and "b"
  // stands alone, the result is c, a, b.
  void order() {
    for (const auto& [id, v] : in_force_) visit(id);
  }

  // The pieces of a sparse patch; false (after the error line) when a field
  // cannot be encoded, and then the patch writes nothing.
  bool sparse_pieces(const std::string& id, const ModPackage& v, const ModSelection& s, const ModPatch& x,
                     std::vector<ModResolution::Write::Field>& pieces) {
    for (const ModPatchField& field : x.fields) {
      const uint64_t offset = static_cast<uint64_t>(field.offset);
      // Literal bytes take precedence; the option is read only when there are none.
      if (!field.replace.empty()) {
        pieces.push_back({offset, field.replace});
        continue;
      }
      uint64_t value = 0;
      if (!s_encodable_value(effective_option_value(v, s, x.feature, field.option), field.addend, field.encoding,
                             value)) {
        error(id + "/" + x.feature + ": could not encode sparse field option " + field.option);
        return false;
      }
      // The 32-bit value is split over the immediates of a LUI and the ORI that follows 4 bytes
      // later. 0x80123456 puts 12 80 at `offset` and 56 34 at `offset` + 4. Only the low half of
      // each little-endian instruction word changes, so opcodes and registers stay. ORI
      // zero-extends its immediate, so the upper half needs no carry correction.
      if (field.encoding == MOD_ENCODING_MIPS_LUI_ORI_U32) {
        pieces.push_back({offset, s_le_bytes(value >> 16, 2)});
        pieces.push_back({offset + 4, s_le_bytes(value & 0xFFFF, 2)});
      } else {
        pieces.push_back({offset, s_le_bytes(value, mod_value_encoding_width(field.encoding))});
      }
    }
    return true;
  }

  // The whole replacement a replace_from patch makes, or false when it writes
  // nothing (omitted default, or a value it cannot encode).
  bool replace_from(const std::string& id, const ModPackage& v, const ModSelection& s, const ModPatch& x,
                    std::vector<uint8_t>& replacement) {
    const std::string text = effective_option_value(v, s, x.feature, x.replace_from_option);
    const ModOption* o = find_option(v, x.feature, x.replace_from_option);
    // The texts are compared, not the numbers. Leaving out the default is a normal outcome and
    // adds no error line.
    if (x.omit_when_default && o != nullptr && text == o->default_value) return false;
    // Starting from the guard keeps the bytes around the value as they were and gives the
    // replacement the guard's length.
    replacement = x.expected;
    uint64_t value = 0;
    bool ok = s_encodable_value(text, x.replace_from_addend, x.replace_from_encoding, value);
    const size_t offset = static_cast<size_t>(x.replace_from_offset);
    if (ok && x.replace_from_encoding == MOD_ENCODING_MIPS_LUI_ORI_U32) {
      // The pair is written at bytes 0 and 4 of the guard, which must therefore cover both 4-byte
      // instructions.
      ok = x.expected.size() >= 8;
      if (ok) {
        s_put_le(replacement, 0, value >> 16, 2);
        s_put_le(replacement, 4, value & 0xFFFF, 2);
      }
    } else if (ok) {
      const size_t width = static_cast<size_t>(mod_value_encoding_width(x.replace_from_encoding));
      // The sign test comes before `offset` is used, as a negative offset would have become a huge
      // one in the cast. With a 6-byte guard and width 4, offset 2 fits; offset 3 leaves 3 bytes
      // and is refused.
      ok = x.replace_from_offset >= 0 && offset <= x.expected.size() && width <= x.expected.size() - offset;
      if (ok) s_put_le(replacement, offset, value, static_cast<int>(width));
    }
    if (!ok) {
      error(id + "/" + x.feature + ": could not encode replace_from option " + x.replace_from_option);
      return false;
    }
    // Without omit_when_default, a replacement equal to the guard changes nothing and is dropped
    // quietly. With it, a value other than the default is written even when the bytes come out the
    // same.
    return x.omit_when_default || replacement != x.expected;
  }

  // Turns one selected patch into at most one write. The first form present wins: literal
  // replacement, then replace_from, then fields. `w` joins the plan only at the end, so each early
  // return leaves the plan's writes untouched.
  void add_patch(const std::string& id, const ModPackage& v, const ModSelection& s, const ModPatch& x) {
    ModResolution::Write w;
    w.target = x.target;
    w.address = static_cast<uint64_t>(x.position);
    w.expected = x.expected;
    w.package_id = id;
    w.feature_id = x.feature;
    if (!x.replace.empty()) {
      w.replacement = x.replace;
    } else if (!x.replace_from_option.empty()) {
      if (!replace_from(id, v, s, x, w.replacement)) return;
    } else if (!x.fields.empty()) {
      std::vector<ModResolution::Write::Field> pieces;
      if (!sparse_pieces(id, v, s, x, pieces)) return;
      // Pieces that would rewrite what the guard already holds are dropped. If none is left, the
      // patch adds no write and no error.
      std::erase_if(pieces, [&](const ModResolution::Write::Field& p) { return s_matches_guard(x.expected, p.offset, p.bytes); });
      if (pieces.empty()) return;
      // Pieces come in manifest order, but the plan promises fields sorted by offset.
      std::stable_sort(pieces.begin(), pieces.end(),
                       [](const auto& a, const auto& b) { return a.offset < b.offset; });
      w.fields = std::move(pieces);
    } else {
      return;
    }
    plan_.writes.push_back(std::move(w));
  }

  bool patch_selected(const ModPackage& v, const ModSelection& s, const ModPatch& x) const {
    if (!s_feature_on(v, s, x.feature) || !conditions_match(v, s, x.feature, x.conditions)) return false;
    if (!x.has_when_integer) return true;
    int64_t value = 0;
    // A value that is not a canonical integer deselects the patch without an error line.
    return parse_canonical_int64(effective_option_value(v, s, x.feature, x.when_integer_option), value) &&
           s_integer_predicate(value, x.when_integer_op, x.when_integer_value);
  }

  void build_declarative(const std::string& id, const ModPackage& v, const ModSelection& s) {
    // Derived discs belong to packages whose first feature is the legacy one, and count only while
    // the package's own switch is on.
    if (!v.features.empty() && v.features.front().legacy && s.enabled) {
      for (const ModDerivedDisc& dd : v.derived_discs) {
        if (!conditions_match(v, s, kModLegacyFeatureId, dd.conditions)) continue;
        plan_.derived_discs.push_back(
            {dd.kind, dd.patch, dd.patch_sha256, static_cast<uint64_t>(dd.output_size), dd.output_sha256, id});
      }
    }
    const auto patches = s_in_order<ModPatch>(v.patches, [&](const ModPatch& x) { return patch_selected(v, s, x); });
    for (const ModPatch* x : patches) add_patch(id, v, s, *x);
  }

  void build_builtin(const std::string& id, const ModPackage& v, const ModSelection& s) {
    const auto& registry = mod_builtin_resolvers();
    const auto fn = registry.find(v.resolver.substr(kBuiltinPrefix.size()));
    if (fn == registry.end()) return;  // reported by the checks, which stop before building
    const ModBuiltinResolverContext context{in_force_, sel_};
    // The resolver appends straight to the plan's writes and errors. The general line is needed
    // only when the error list is empty; otherwise the plan already fails, through this resolver
    // or an earlier package.
    if (!fn->second(v, s, context, plan_.writes, plan_.errors) && plan_.errors.empty()) {
      error(id + ": built-in resolver failed");
    }
  }

  // The state of another package's feature as the plan sees it: off unless
  // that package is in force and has the feature.
  bool other_feature_on(const std::string& package_id, const std::string& feature_id) const {
    const ModPackage* w = s_in_force(in_force_, package_id);
    return w != nullptr && s_feature_on(*w, selection_of(package_id), feature_id);
  }

  void build_overlays(const std::string& id, const ModPackage& v, const ModSelection& s) {
    const auto overlays = s_in_order<ModOverlay>(v.overlays, [&](const ModOverlay& y) {
      if (!s_feature_on(v, s, y.feature) || !conditions_match(v, s, y.feature, y.conditions)) return false;
      // An overlay can also ask for the other feature to be off. If that package is not in force,
      // the look-up gives false, which equals a when_feature_enabled of false, so the overlay is
      // selected.
      return !y.has_when_feature ||
             other_feature_on(y.when_feature_package, y.when_feature_feature) == y.when_feature_enabled;
    });
    for (const ModOverlay* y : overlays) {
      std::vector<uint8_t> bytes;
      // The payload is read again on each resolve and compared with the size and digest in its
      // record. Testing the size first avoids hashing a file that is already known to differ.
      if (!read_file(y->file, bytes, nullptr) || static_cast<int64_t>(bytes.size()) != y->size ||
          fingerprint_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())) != y->sha256) {
        error(id + "/" + y->feature + ": overlay payload changed after installation");
        continue;
      }
      plan_.overlays.push_back({y->target, static_cast<uint64_t>(y->offset), std::move(bytes), y->sha256,
                                y->expected_sha256, id, y->feature});
    }
  }

  void build_plugins(const std::string& id, const ModPackage& v, const ModSelection& s) {
    const auto plugins = s_in_order<ModPlugin>(v.plugins, [&](const ModPlugin& z) {
      return s_feature_on(v, s, z.feature) && conditions_match(v, s, z.feature, z.conditions);
    });
    for (const ModPlugin* z : plugins) {
      // An unknown plugin is an error rather than a silent omission, and the loop goes on so that
      // other missing plugins are named as well.
      if (mod_plugin_registered(z->id)) {
        plan_.plugins.push_back({z->id, id, z->feature});
      } else {
        error(id + "/" + z->feature + ": trusted plugin is unavailable: " + z->id);
      }
    }
  }

  void build_resources(const std::string& id, const ModPackage& v, const ModSelection& s) {
    // In a preview, a package with something to prepare contributes no resources, so their missing
    // files raise no errors either.
    if (preview_ && !v.prepare.empty()) return;
    for (const ModResource& r : v.resources) {
      if (r.input_only || !s_feature_on(v, s, r.feature)) continue;
      const std::string path = effective_resource_path(v, s, r.feature, r.id);
      if (path.empty()) {
        // An optional resource without a path is simply left out of the plan.
        if (r.required) error(id + "/" + r.feature + ": required resource not selected: " + r.id);
        continue;
      }
      ModResolution::Resource record{id, r.feature, r.id, path, r.format, r.sha256, nullptr};
      // A resource without a digest is checked for presence only, and its `data` stays null. One
      // with a digest skips this test, because loading it below reports its own reason for
      // failing.
      if (r.sha256.empty() && !mod_resource_path_present(r, path)) {
        // A folder on a medium that is not mounted, a file moved away: said
        // before PLAY, on the feature, rather than left to the plugin, which
        // would find nothing there (or make something in its place).
        ModResolution::Diagnostic d;
        d.message = id + "/" + r.feature + ": " + (r.label.empty() ? r.id : r.label) + " is missing: " + path;
        d.resource = "resource:" + id + "/" + r.feature + "/" + r.id;
        d.package_id = id;
        d.feature_id = r.feature;
        // The message must be copied into the error list before `d` is moved away.
        error(d.message);
        plan_.diagnostics.push_back(std::move(d));
        continue;
      }
      if (!r.sha256.empty()) {
        std::string why;
        if (!load_mod_media(path, r.format, r.size, r.sha256, record.data, &why)) {
          error(id + "/" + r.feature + ": " + r.id + ": " + why);
          continue;
        }
      }
      plan_.resources.push_back(std::move(record));
    }
  }

  // The resolver decides only where patches and derived discs come from. Overlays, plugins and
  // resources are added the same way for both kinds of package.
  void build(const ModPackage& v) {
    const std::string& id = v.id;
    const ModSelection& s = selection_of(id);
    if (v.resolver.starts_with(kBuiltinPrefix)) {
      build_builtin(id, v, s);
    } else {
      build_declarative(id, v, s);
    }
    build_overlays(id, v, s);
    build_plugins(id, v, s);
    build_resources(id, v, s);
  }

  const ModPackageManager& manager_;
  const std::string& game_id_;
  const std::string& exe_sha256_;
  const std::string& disc_sha256_;
  const bool preview_;
  ModResolution plan_;
  ModSelections sel_;
  // Ordered by id, which gives checks and error lines a repeatable order. The pointers refer to
  // the manager's catalogue and are not owned.
  InForce in_force_;
  std::map<std::string, Visit> visits_;
};

}  // namespace

ModResolution ModPackageManager::resolve(const std::string& game_id, const std::string& exe_sha256,
                                         const std::string& disc_sha256, bool preview) const {
  return Resolver(*this, game_id, exe_sha256, disc_sha256, preview).run();
}

// True when the feature is on just because something else requires it; one that is enabled in its
// own right gives false. Each call works out the effective selections anew and discards their
// diagnostics and errors.
bool ModPackageManager::feature_implicitly_enabled(std::string_view package_id, std::string_view feature_id) const {
  if (feature_enabled(package_id, feature_id)) return false;
  std::vector<ModResolution::ImplicitFeature> implicit;
  effective_selections(&implicit, nullptr, nullptr);
  return std::any_of(implicit.begin(), implicit.end(), [&](const ModResolution::ImplicitFeature& f) {
    return f.package_id == package_id && f.feature_id == feature_id;
  });
}

// Takes the version from the manager but the selection from `plan`, so the answer follows the
// choices the plan was made with. Empty when no version of the package is selected.
std::string ModPackageManager::feature_option_value(const ModResolution& plan, std::string_view package_id,
                                                    std::string_view feature_id, std::string_view option_id) const {
  const ModPackage* version = selected_package(package_id);
  if (version == nullptr) return {};
  return effective_option_value(*version, mod_selection_or_empty(plan.selections, package_id), feature_id, option_id);
}

}  // namespace TrelvanV4
