// The manifest sections that change the game: byte patches of the main
// executable or of disc sectors, disc overlays, plugins and derived discs.
// Everything a patch may write is checked here against its guard bytes, so
// the resolver can rely on spans, encodings and ranges being consistent.
#include <limits>

#include "mods/mod_manifest.h"

#include "core/hex_digits.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_rules.h"

namespace TrelvanV4 {

namespace {

// Disc positions are counted in the patch's own space, so one offset names different places: 4704
// is the start of sector 2 in raw space (2 * 2352) but byte 608 of sector 2 in user space (2 *
// 2048 + 608).
constexpr int64_t kDiscRawSectorBytes = 2352;
constexpr int64_t kDiscUserSectorBytes = 2048;
// One past the last 32-bit address, held in 64 bits so that subtracting a position from it gives
// the bytes left.
constexpr uint64_t kGuestAddressSpace = 0x100000000ull;
constexpr size_t kLuiOriGuardBytes = 8;

// The white space characters are spelled out so the result does not depend on the locale or on the
// sign of char.
bool s_hex_filler(char c) {
  return c == '_' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// Filler is skipped without dropping a pending digit, so "3c_0 1" gives 3C 01. Text with no digits
// succeeds with no bytes, which is why callers test for empty themselves. After a failure `bytes`
// still holds the pairs read so far.
bool parse_hex_bytes(std::string_view text, std::vector<uint8_t>& bytes) {
  bytes.clear();
  // The first digit of the current pair, or -1 between pairs; 0 cannot serve as the mark because
  // it is a valid digit.
  int high = -1;
  for (char c : text) {
    if (s_hex_filler(c)) continue;
    const int digit = psx_hex_digit(c);
    if (digit < 0) return false;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  // A digit still waiting means an odd count: "ABC" stores AB and then fails here.
  return high < 0;
}

// `out` is left as it was when no name matches, so callers must test the result before using it.
bool parse_value_encoding(std::string_view text, ModValueEncoding& out) {
  static constexpr struct {
    std::string_view name;
    ModValueEncoding encoding;
  } kEncodings[] = {
      {"u8", MOD_ENCODING_U8},
      {"u16le", MOD_ENCODING_U16LE},
      {"u32le", MOD_ENCODING_U32LE},
      {"mips_lui_ori_u32", MOD_ENCODING_MIPS_LUI_ORI_U32},
  };
  for (const auto& row : kEncodings) {
    if (text == row.name) {
      out = row.encoding;
      return true;
    }
  }
  return false;
}

namespace {

// LUI r (source register 0, r != 0) followed by ORI r, r: the pair a 32-bit
// value is built with, so writing both immediates changes only that value.
bool s_linked_lui_ori_guard(const uint8_t* b) {
  // Instructions are stored little-endian. Bytes 34 12 08 3C 78 56 08 35 give w0 = 0x3C081234 (LUI
  // r8, 0x1234) and w1 = 0x35085678 (ORI r8, r8, 0x5678), which together build 0x12345678. The top
  // byte is widened to unsigned first because shifting it as an int could reach the sign bit.
  const uint32_t w0 = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  const uint32_t w1 = b[4] | b[5] << 8 | b[6] << 16 | static_cast<uint32_t>(b[7]) << 24;
  // LUI's destination register; ORI must name it as both source and destination. Register 0 is
  // excluded because writes to it are discarded, so such a pair would build no value.
  const uint32_t r = (w0 >> 16) & 0x1F;
  return (w0 >> 26) == 0x0F && ((w0 >> 21) & 0x1F) == 0 && r != 0 && (w1 >> 26) == 0x0D &&
         ((w1 >> 21) & 0x1F) == r && ((w1 >> 16) & 0x1F) == r;
}

// min + addend and max + addend both computable and inside 0..the encoding's
// largest value.
bool s_fits_encoding(const ModOption& option, int64_t addend, ModValueEncoding encoding) {
  // Testing the two ends covers every value between them, so no choice within the option's range
  // can fail to encode later. An option of 0 to 200 with addend 100 reaches 300 and is refused for
  // u8.
  int64_t low = 0;
  int64_t high = 0;
  if (__builtin_add_overflow(option.min, addend, &low) || __builtin_add_overflow(option.max, addend, &high)) {
    return false;
  }
  // The low end goes first: with min not above max, a non-negative low means high is non-negative
  // too, and the cast to unsigned keeps its value.
  return low >= 0 && static_cast<uint64_t>(high) <= mod_value_encoding_max(encoding);
}

// `size` bytes from `offset` lie inside a guard of `guard` bytes.
bool s_within(int64_t offset, uint64_t size, size_t guard) {
  // Written as a subtraction so that a huge offset or size cannot wrap. With a guard of 8, offset
  // 6 leaves 2 bytes, so a size of 4 fails; the offset test must come before the subtraction.
  return offset >= 0 && static_cast<uint64_t>(offset) <= guard && size <= guard - static_cast<uint64_t>(offset);
}

// Null covers both a missing option and one of another type. Callers refuse on null before they
// read min, max or step, which matter only for integers.
const ModOption* s_integer_option(const ModPackage& pkg, const std::string& feature, const std::string& id) {
  const ModOption* option = find_option(pkg, feature, id);
  return option && option->type == MOD_OPTION_INTEGER ? option : nullptr;
}

// Reads the form where the whole patch takes one value from an option. The patch's feature,
// target, position and expected bytes must already be filled in, since the checks here use them.
// No replacement bytes are made: only the option, encoding, offset and addend are recorded.
void s_read_replace_from(const ModManifestContext& ctx, const ModToml& t, ModPatch& patch) {
  mod_manifest_gate(ctx, 2, "replace_from requires format_version 2");
  const ModToml& from = mod_toml_table(t, "replace_from");
  mod_toml_closed_keys(from, {"option", "encoding", "offset", "addend", "omit_when_default"},
                       "replace_from has unknown field: ");
  patch.replace_from_option = mod_toml_string(from, "option");
  const std::string encoding = mod_toml_string(from, "encoding");
  // These three reads are lenient, so an offset written as a string counts as absent and becomes
  // 0, whereas a missing option or encoding is an error.
  patch.replace_from_offset = mod_toml_lenient_integer(from, "offset", 0);
  patch.replace_from_addend = mod_toml_lenient_integer(from, "addend", 0);
  patch.omit_when_default = mod_toml_lenient_bool(from, "omit_when_default", false);
  if (patch.replace_from_offset < 0) mod_manifest_refuse("replace_from offset must not be negative");
  if (!parse_value_encoding(encoding, patch.replace_from_encoding)) {
    mod_manifest_refuse("replace_from encoding is unsupported");
  }
  const bool mips = patch.replace_from_encoding == MOD_ENCODING_MIPS_LUI_ORI_U32;
  // Either feature alone raises the required version from 2 to 3; a plain u8, u16le or u32le value
  // stays usable at version 2.
  if (mips || patch.omit_when_default) {
    mod_manifest_gate(ctx, 3, "typed MIPS encodings and omit_when_default require format_version 3");
  }
  const ModOption* option = s_integer_option(ctx.package, patch.feature, patch.replace_from_option);
  if (!option) mod_manifest_refuse("replace_from must reference a same-feature integer option");
  const int width = mod_value_encoding_width(patch.replace_from_encoding);
  // The value may cover part of the guard: a u16le at offset 2 of a 4-byte guard fits exactly, and
  // at offset 3 it is refused.
  if (!s_within(patch.replace_from_offset, static_cast<uint64_t>(width), patch.expected.size())) {
    mod_manifest_refuse("replace_from value exceeds expected byte range");
  }
  if (!s_fits_encoding(*option, patch.replace_from_addend, patch.replace_from_encoding)) {
    mod_manifest_refuse("replace_from option range/addend does not fit encoding");
  }
  if (!mips) return;
  // The pair's two immediates sit at fixed places in eight bytes, so the guard must be exactly
  // that pair, starting on an instruction boundary. The size test also has to pass before the
  // guard check below, which reads eight bytes without looking at the length.
  if (patch.target != MOD_PATCH_MAIN_EXE || patch.expected.size() != kLuiOriGuardBytes ||
      patch.replace_from_offset != 0 || patch.replace_from_addend != 0 || patch.position % 4 != 0) {
    mod_manifest_refuse(
        "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero "
        "without an addend");
  }
  if (!s_linked_lui_ori_guard(patch.expected.data())) {
    mod_manifest_refuse("typed MIPS encoding guard is not a linked LUI/ORI register pair");
  }
}

// A half-open byte range counted from the start of the guard: `end` is the first byte not written.
struct FieldSpan {
  int64_t begin;
  int64_t end;
};

// The guard bytes a field writes: an instruction pair writes only its two
// 16-bit immediates.
void s_field_spans(const ModPatchField& field, uint64_t size, std::vector<FieldSpan>& spans) {
  // An empty `replace` marks an option-driven field, because s_read_field refuses empty literals.
  // A pair at offset 8 yields 8..10 and 12..14; the halves holding opcode and registers are left
  // out because they are not written.
  if (field.replace.empty() && field.encoding == MOD_ENCODING_MIPS_LUI_ORI_U32) {
    spans.push_back({field.offset, field.offset + 2});
    spans.push_back({field.offset + 4, field.offset + 6});
  } else {
    spans.push_back({field.offset, field.offset + static_cast<int64_t>(size)});
  }
}

// Parses and checks one field on its own. Range and overlap are left to s_read_fields, which knows
// the other fields; only the instruction pair checks its range here, because its guard bytes must
// be read.
ModPatchField s_read_field(const ModManifestContext& ctx, const ModPatch& patch, const ModToml& t) {
  mod_toml_closed_keys(t, {"offset", "replace", "option", "encoding", "addend"},
                       "sparse patch field has unknown field: ");
  ModPatchField field;
  field.offset = mod_toml_lenient_integer(t, "offset", 0);
  if (field.offset < 0) mod_manifest_refuse("sparse patch field offset must not be negative");
  const bool literal = mod_toml_has(t, "replace");
  // Any one of the three keys makes the field dynamic, so a stray addend beside a literal is
  // noticed instead of ignored.
  const bool dynamic = mod_toml_has(t, "option") || mod_toml_has(t, "encoding") || mod_toml_has(t, "addend");
  // Equal flags cover both errors at once: both true is a mix of the two forms, both false is a
  // field with nothing to write.
  if (literal == dynamic) {
    mod_manifest_refuse("sparse patch field requires exactly one of literal replace or option encoding");
  }
  if (literal) {
    if (!parse_hex_bytes(mod_toml_string(t, "replace"), field.replace) || field.replace.empty()) {
      mod_manifest_refuse("sparse patch literal field must be non-empty hex");
    }
    return field;
  }
  // Needed because a single key was enough to get this far, for example an addend alone.
  if (!mod_toml_has(t, "option") || !mod_toml_has(t, "encoding")) {
    mod_manifest_refuse("sparse dynamic field requires option and encoding");
  }
  field.option = mod_toml_string(t, "option");
  if (!parse_value_encoding(mod_toml_string(t, "encoding"), field.encoding)) {
    mod_manifest_refuse("sparse dynamic field encoding is unsupported");
  }
  field.addend = mod_toml_lenient_integer(t, "addend", 0);
  const ModOption* option = s_integer_option(ctx.package, patch.feature, field.option);
  if (!option) mod_manifest_refuse("sparse dynamic field must reference a same-feature integer option");
  if (!s_fits_encoding(*option, field.addend, field.encoding)) {
    mod_manifest_refuse("sparse dynamic field option range/addend does not fit encoding");
  }
  if (field.encoding == MOD_ENCODING_MIPS_LUI_ORI_U32) {
    // The sum is made in unsigned 64 bits because the patch's position has not been through
    // s_check_span yet and may be very large. Alignment is judged on the final address, so a patch
    // at 0x80010002 may hold a pair at field offset 2.
    const uint32_t address = static_cast<uint32_t>(static_cast<uint64_t>(patch.position) +
                                                   static_cast<uint64_t>(field.offset));
    // The order of the tests matters: s_within must confirm eight bytes from the offset before the
    // guard check reads them.
    const bool ok = field.addend == 0 && patch.target == MOD_PATCH_MAIN_EXE && address % 4 == 0 &&
                    s_within(field.offset, kLuiOriGuardBytes, patch.expected.size()) &&
                    s_linked_lui_ori_guard(patch.expected.data() + field.offset);
    if (!ok) {
      mod_manifest_refuse("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend");
    }
  }
  return field;
}

// Reads the form where only some guarded bytes are written. The whole guard is still compared, so
// it can cover bytes that no field changes. Fields are kept in the order written.
void s_read_fields(const ModManifestContext& ctx, const ModToml& t, ModPatch& patch) {
  mod_manifest_gate(ctx, 4, "sparse patch fields require format_version 4");
  const ModToml::array_type& entries = toml::find(t, "fields").as_array();
  if (entries.empty()) mod_manifest_refuse("sparse patch fields must not be empty");
  // Spans claimed by the fields accepted so far.
  std::vector<FieldSpan> taken;
  for (const ModToml& entry : entries) {
    ModPatchField field = s_read_field(ctx, patch, mod_toml_entry(entry));
    const uint64_t size = field.replace.empty() ? static_cast<uint64_t>(mod_value_encoding_width(field.encoding))
                                                : field.replace.size();
    if (!s_within(field.offset, size, patch.expected.size())) mod_manifest_refuse("sparse patch field exceeds expected guard");
    std::vector<FieldSpan> spans;
    s_field_spans(field, size, spans);
    for (const FieldSpan& a : spans) {
      for (const FieldSpan& b : taken) {
        // Ranges that only touch are allowed: 0..2 and 2..4 pass, while 0..2 and 1..3 are refused.
        // With no byte claimed twice, the result does not depend on the order of the fields.
        if (a.begin < b.end && b.begin < a.end) mod_manifest_refuse("sparse patch fields overlap");
      }
    }
    // Added only after the comparison, so a field is not tested against itself.
    taken.insert(taken.end(), spans.begin(), spans.end());
    patch.fields.push_back(std::move(field));
  }
}

// Checks the whole guard, not just the bytes written, because all of it is read for comparison.
// The position must already be known to be non-negative, or the cast would turn it into a huge
// one.
void s_check_span(const ModPatch& patch) {
  const uint64_t length = patch.expected.size();
  const uint64_t position = static_cast<uint64_t>(patch.position);
  if (patch.target == MOD_PATCH_MAIN_EXE) {
    // The first test keeps the subtraction from wrapping. At 0xFFFFFFFC four bytes remain, so a
    // 4-byte guard passes and a 5-byte one is refused.
    if (position > 0xFFFFFFFFull || length > kGuestAddressSpace - position) {
      mod_manifest_refuse("main_exe patch exceeds 32-bit guest address space");
    }
    return;
  }
  const uint64_t sector = patch.target == MOD_PATCH_DISC_USER ? kDiscUserSectorBytes : kDiscRawSectorBytes;
  // In raw space, position 2350 with 2 bytes ends exactly at 2352 and passes; 3 bytes are refused.
  // A guard longer than a sector fails at any position.
  if (position % sector + length > sector) mod_manifest_refuse("disc patch may not cross a sector boundary");
  if (position / sector > 0xFFFFFFFFull) mod_manifest_refuse("disc patch LBA exceeds runtime index range");
}

// Records a numeric comparison on an option and checks that it makes sense; the comparison itself
// is not evaluated here. It is read in addition to the patch's other conditions.
void s_read_when_integer(const ModManifestContext& ctx, const ModToml& t, ModPatch& patch) {
  mod_manifest_gate(ctx, 4, "when_integer requires format_version 4");
  const ModToml& when = mod_toml_table(t, "when_integer");
  mod_toml_closed_keys(when, {"option", "op", "value"}, "when_integer has unknown field: ");
  patch.when_integer_option = mod_toml_string(when, "option");
  const std::string op = mod_toml_string(when, "op");
  patch.when_integer_value = mod_toml_integer(when, "value");
  static constexpr struct {
    std::string_view name;
    ModIntegerPredicateOp op;
  } kOps[] = {{"eq", MOD_PRED_EQ}, {"ne", MOD_PRED_NE}, {"lt", MOD_PRED_LT},
              {"le", MOD_PRED_LE}, {"gt", MOD_PRED_GT}, {"ge", MOD_PRED_GE}};
  bool known = false;
  for (const auto& row : kOps) {
    if (op == row.name) {
      patch.when_integer_op = row.op;
      known = true;
    }
  }
  if (!known) mod_manifest_refuse("when_integer op must be eq, ne, lt, le, gt, or ge");
  const ModOption* option = s_integer_option(ctx.package, patch.feature, patch.when_integer_option);
  if (!option) mod_manifest_refuse("when_integer must reference a same-feature integer option");
  const int64_t value = patch.when_integer_value;
  if (value < option->min || value > option->max) mod_manifest_refuse("when_integer value is outside option bounds");
  const bool equality = patch.when_integer_op == MOD_PRED_EQ || patch.when_integer_op == MOD_PRED_NE;
  // Selectable values are min plus whole steps, so with min 0 and step 5 the value 3 could never
  // be equal; lt or ge against 3 still divides the range usefully and is allowed. The unsigned
  // difference stays correct across zero: 2 minus -4 is 6. The modulo relies on a non-zero step.
  if (equality &&
      (static_cast<uint64_t>(value) - static_cast<uint64_t>(option->min)) % static_cast<uint64_t>(option->step) != 0) {
    mod_manifest_refuse("when_integer equality value is not selectable");
  }
  patch.has_when_integer = true;
}

// Patches also accept "disc" for disc_raw; overlays name their space exactly.
bool s_target_from_name(std::string_view text, bool patch, ModPatchTarget& out) {
  // Rows marked patch_only are skipped for overlays, so an overlay naming main_exe or the short
  // form "disc" is refused. `out` is not touched on failure.
  static constexpr struct {
    std::string_view name;
    ModPatchTarget target;
    bool patch_only;
  } kTargets[] = {
      {"main_exe", MOD_PATCH_MAIN_EXE, true},
      {"disc_raw", MOD_PATCH_DISC_RAW, false},
      {"disc", MOD_PATCH_DISC_RAW, true},
      {"disc_user", MOD_PATCH_DISC_USER, false},
  };
  for (const auto& row : kTargets) {
    if (text == row.name && (patch || !row.patch_only)) {
      out = row.target;
      return true;
    }
  }
  return false;
}

// The first condition in option-id order, kept as the entry's single pair.
void s_first_condition(const ModConditions& conditions, std::string& option, std::string& value) {
  // With no conditions both strings keep their earlier contents. The full set stays in the entry's
  // `conditions`; this pair holds just one of them.
  if (conditions.empty()) return;
  option = conditions.begin()->first;
  value = conditions.begin()->second;
}

// Feature, target, position and expected bytes are read first because the replacement readers
// check against them. The patch is built locally and joins the package only after its last check.
void s_read_patch(ModManifestContext& ctx, const ModToml& t, int64_t index) {
  ModPatch patch;
  patch.feature = mod_manifest_entry_feature(ctx, t, "patch references unknown feature");
  if (!s_target_from_name(mod_toml_string(t, "target"), true, patch.target)) {
    mod_manifest_refuse("patch target must be main_exe, disc_raw, or disc_user");
  }
  // The target decides which key is required: a memory address for the executable, a byte offset
  // for either disc space.
  if (patch.target == MOD_PATCH_MAIN_EXE) {
    patch.position = mod_toml_integer(t, "address");
    if (patch.position < 0) mod_manifest_refuse("patch address is negative");
  } else {
    patch.position = mod_toml_integer(t, "offset");
    if (patch.position < 0) mod_manifest_refuse("patch offset is negative");
  }
  if (!parse_hex_bytes(mod_toml_string(t, "expected"), patch.expected) || patch.expected.empty()) {
    mod_manifest_refuse("patch expected must be non-empty hex");
  }
  // Each presence test counts as 0 or 1, so the sum catches both a patch with no form and one with
  // several.
  const int forms = mod_toml_has(t, "replace") + mod_toml_has(t, "replace_from") + mod_toml_has(t, "fields");
  if (forms != 1) mod_manifest_refuse("patch requires exactly one of replace, replace_from, or fields");
  if (mod_toml_has(t, "replace")) {
    // Equal lengths mean a literal patch writes exactly the bytes it guards.
    if (!parse_hex_bytes(mod_toml_string(t, "replace"), patch.replace) || patch.replace.empty() ||
        patch.replace.size() != patch.expected.size()) {
      mod_manifest_refuse("patch expected/replace must be equal-length non-empty hex");
    }
  } else if (mod_toml_has(t, "replace_from")) {
    s_read_replace_from(ctx, t, patch);
  } else {
    s_read_fields(ctx, t, patch);
  }
  s_check_span(patch);
  // Without a written order the entry takes its index, which keeps file order: the third patch
  // gets 2. Explicit numbers share that scale, so an order of 0 on the third ties with an
  // unnumbered first.
  patch.order = mod_toml_lenient_integer(t, "order", index);
  patch.conditions = read_conditions(t, "patch", ctx.package, patch.feature);
  s_first_condition(patch.conditions, patch.when_option, patch.when_value);
  if (mod_toml_has(t, "when_integer")) s_read_when_integer(ctx, t, patch);
  ctx.package.patches.push_back(std::move(patch));
}

// An overlay takes its bytes from a file in the package, so besides its own keys the payload is
// hashed and measured here.
void s_read_overlay(ModManifestContext& ctx, const ModToml& t, int64_t index) {
  ModOverlay overlay;
  overlay.feature = mod_manifest_entry_feature(ctx, t, "overlay references unknown feature");
  if (!s_target_from_name(mod_toml_string(t, "target"), false, overlay.target)) {
    mod_manifest_refuse("overlay target must be disc_raw or disc_user");
  }
  overlay.offset = mod_toml_integer(t, "offset");
  if (overlay.offset < 0) mod_manifest_refuse("overlay offset is negative");
  const std::string file = mod_toml_string(t, "file");
  // The name is checked before it is joined to the package directory, because joining an absolute
  // path would replace the directory altogether.
  if (!safe_archive_name(file)) mod_manifest_refuse("overlay file path is unsafe");
  overlay.file = ctx.package.directory / file;
  overlay.sha256 = mod_toml_string(t, "sha256");
  overlay.expected_sha256 = mod_toml_opt_string(t, "expected_sha256", "");
  // Hashes are compared as text, where "AB" and "ab" differ, so one spelling is required. Testing
  // the form before the payload is read also gives a malformed hash its own message.
  if (!valid_lower_sha256(overlay.sha256) ||
      (!overlay.expected_sha256.empty() && !valid_lower_sha256(overlay.expected_sha256))) {
    mod_manifest_refuse("overlay hashes must be lowercase SHA-256");
  }
  // The payload is verified at every read and not kept: only its size is.
  std::string digest, why;
  // Filled by the same pass that computes the digest, so the recorded size belongs to the bytes
  // that were hashed.
  uint64_t payload_size = 0;
  if (!fingerprint_file(overlay.file, digest, payload_size, &why)) mod_manifest_refuse(why);
  if (payload_size == 0) mod_manifest_refuse("overlay payload is empty");
  if (digest != overlay.sha256) mod_manifest_refuse("overlay payload checksum failed");
  overlay.size = static_cast<int64_t>(payload_size);
  if (static_cast<uint64_t>(overlay.offset) > std::numeric_limits<uint64_t>::max() - payload_size) {
    mod_manifest_refuse("overlay range overflows");
  }
  overlay.order = mod_toml_lenient_integer(t, "order", index);
  overlay.conditions = read_conditions(t, "overlay", ctx.package, overlay.feature);
  // Makes the overlay depend on a feature being on or off, named by package as well as feature.
  // Both ids are checked for form only and not looked up, so naming one that is not present is no
  // error here.
  if (mod_toml_has(t, "when_feature")) {
    mod_manifest_gate(ctx, 4, "overlay when_feature requires format_version 4");
    const ModToml& when = mod_toml_table(t, "when_feature");
    mod_toml_closed_keys(when, {"package", "feature", "enabled"}, "overlay when_feature has unknown field: ");
    overlay.when_feature_package = mod_toml_string(when, "package");
    overlay.when_feature_feature = mod_toml_string(when, "feature");
    // A required read: a missing or non-boolean `enabled` is an error, since either default would
    // silently pick a side.
    overlay.when_feature_enabled = toml::find<bool>(when, "enabled");
    if (!valid_mod_id(overlay.when_feature_package) || !valid_mod_id(overlay.when_feature_feature)) {
      mod_manifest_refuse("overlay when_feature references an invalid id");
    }
    overlay.has_when_feature = true;
  }
  ctx.package.overlays.push_back(std::move(overlay));
}

// Only the form of the id is checked here; whether a plugin by that name exists is not asked. An
// absent order falls back to the entry's index, as for patches and overlays.
void s_read_plugin(ModManifestContext& ctx, const ModToml& t, int64_t index) {
  ModPlugin plugin;
  plugin.feature = mod_manifest_entry_feature(ctx, t, "plugin references unknown feature");
  plugin.id = mod_toml_string(t, "id");
  if (!valid_mod_id(plugin.id)) mod_manifest_refuse("invalid plugin id");
  plugin.order = mod_toml_lenient_integer(t, "order", index);
  plugin.conditions = read_conditions(t, "plugin", ctx.package, plugin.feature);
  ctx.package.plugins.push_back(std::move(plugin));
}

// Describes a whole disc image to be produced from a delta file. Nothing is decoded or hashed
// here: the declared sizes and hashes are checked for form and range and stored.
void s_read_derived_disc(ModManifestContext& ctx, const ModToml& t) {
  ModDerivedDisc disc;
  disc.kind = mod_toml_lenient_string(t, "kind", "vcdiff");
  const std::string patch = mod_toml_string(t, "patch");
  disc.patch_sha256 = mod_toml_string(t, "patch_sha256");
  disc.output_size = mod_toml_integer(t, "output_size");
  disc.output_sha256 = mod_toml_string(t, "output_sha256");
  if (disc.kind != "vcdiff") mod_manifest_refuse("derived_disc kind must be vcdiff");
  if (!safe_archive_name(patch)) mod_manifest_refuse("derived_disc patch path is unsafe");
  if (!valid_lower_sha256(disc.patch_sha256) || !valid_lower_sha256(disc.output_sha256)) {
    mod_manifest_refuse("derived_disc hashes must be lowercase SHA-256");
  }
  if (disc.output_size <= 0) mod_manifest_refuse("derived_disc output_size must be positive");
  // The cap works out to 450,000 sectors of 2,448 bytes, or 1,101,600,000 bytes; a size equal to
  // it is still accepted.
  if (disc.output_size > kModDerivedDiscMaxBytes) {
    mod_manifest_refuse("derived_disc output_size is larger than any disc image (" +
                        std::to_string(kModDerivedDiscMaxBytes) + " bytes)");
  }
  // Derived discs have no owning feature of their own, so their conditions are looked up among the
  // legacy feature's options.
  disc.conditions = read_conditions(t, "derived_disc", ctx.package, std::string(kModLegacyFeatureId));
  s_first_condition(disc.conditions, disc.when_option, disc.when_value);
  disc.patch = ctx.package.directory / patch;
  std::error_code ec;
  // The error-code form does not throw on a file system error, so an unreadable path, like a
  // directory, is reported as a missing asset.
  if (!std::filesystem::is_regular_file(disc.patch, ec)) {
    mod_manifest_refuse("derived_disc patch asset is missing: " + mod_shown_name(patch));
  }
  ctx.package.derived_discs.push_back(std::move(disc));
}

// Runs `read` over each entry of an array-of-tables section with its index.
template <typename Read>
void s_each_entry(const ModToml::array_type& entries, Read read) {
  // Counts from 0 in file order and becomes the default order of entries that do not give one.
  // Each entry is confirmed to be a table before `read` sees it.
  int64_t index = 0;
  for (const ModToml& entry : entries) read(mod_toml_entry(entry), index++);
}

}  // namespace

// Needs the package's features, options and targets in place, because entries are checked against
// them. Accepted entries are appended to the package as they are read, so after a refusal it may
// hold some of them and must not be used.
void read_manifest_changes(ModManifestContext& ctx) {
  ModPackage& pkg = ctx.package;
  if (const auto* patches = mod_toml_section(ctx.root, "patch")) {
    s_each_entry(*patches, [&](const ModToml& t, int64_t i) { s_read_patch(ctx, t, i); });
  }
  if (const auto* overlays = mod_toml_section(ctx.root, "overlay")) {
    // Tested before any entry is read, so in a legacy package even an empty overlay section is
    // refused.
    if (!ctx.feature_style) mod_manifest_refuse("disc overlays require explicit [[feature]] ownership");
    s_each_entry(*overlays, [&](const ModToml& t, int64_t i) { s_read_overlay(ctx, t, i); });
  }
  // Looks at the overlays actually read, so an empty section asks nothing of the targets. One
  // target without a full hash is enough to refuse the package, since an overlay's offsets only
  // have meaning on a known disc.
  if (!pkg.overlays.empty()) {
    for (const ModTarget& target : pkg.targets) {
      if (!valid_lower_sha256(target.disc_sha256)) {
        mod_manifest_refuse("feature disc overlays require an exact disc_sha256 on every [[target]]");
      }
    }
  }
  if (const auto* plugins = mod_toml_section(ctx.root, "plugin")) {
    if (!ctx.feature_style) mod_manifest_refuse("plugins require explicit [[feature]] ownership");
    mod_manifest_gate(ctx, 5, "plugins require format_version 5");
    s_each_entry(*plugins, [&](const ModToml& t, int64_t i) { s_read_plugin(ctx, t, i); });
  }
  if (const auto* discs = mod_toml_section(ctx.root, "derived_disc")) {
    // The reverse of the rule for overlays and plugins: only packages without explicit features
    // may carry derived discs.
    if (ctx.feature_style) {
      mod_manifest_refuse("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
    }
    // The index is dropped because derived discs have no order key; they keep the order in which
    // they are written.
    s_each_entry(*discs, [&](const ModToml& t, int64_t) { s_read_derived_disc(ctx, t); });
  }
}

}  // namespace TrelvanV4
