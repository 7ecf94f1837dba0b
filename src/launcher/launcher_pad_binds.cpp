/*
 * Keeps gamepad button bindings for several consoles in an ini file and in memory, one store per
 * spec. ensure_init finds or claims the store for a spec and has load fill it; look-ups then
 * answer from memory until the path changes or rui_pad_binds_init forces a fresh read. A change
 * goes through pad, which copies the store before touching it, and ends in commit, which rewrites
 * the file or puts the copy back. Lines outside [gamepads], [mapping] and [mapping.<guid>] are
 * carried over by write_ini, while those sections are rebuilt from the store.
 */
#include "launcher/launcher_pad_binds.h"

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/atomic_file.h"
#include "config/config_helpers.h"
#include "core/player_file.h"
#include "launcher/launcher_text.h"

namespace {

// The position in this table is the button number that callers pass in and the index into the
// mapping arrays, so reordering it changes what a given number means. It must stay in step with
// kPsxTokens.
constexpr const char* kPsxKeys[] = {"up",     "down",   "left",    "right",   "triangle", "circle",
                                    "cross",  "square", "l1",      "l2",      "r1",       "r2",
                                    "l3",     "r3",     "start",   "select",  "ls_up",    "ls_down",
                                    "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"};
// Default source for the key at the same index: "triangle" is entry 4 and so is "y".
constexpr const char* kPsxTokens[] = {"dpup",      "dpdown",      "dpleft",         "dpright",      "y",
                                      "b",         "a",           "x",              "leftshoulder", "lefttrigger",
                                      "rightshoulder", "righttrigger", "leftstick", "rightstick",   "start",
                                      "back",      "lefty-",      "lefty+",         "leftx-",       "leftx+",
                                      "righty-",   "righty+",     "rightx-",        "rightx+"};
// Line starts that load looks for to tell whether a file already has the stick keys. The list is
// walked until its null entry, which must stay last.
constexpr const char* kPsxProbes[] = {"ls_", "rs_", nullptr};
constexpr const char* kSnesKeys[] = {"up", "down", "left", "right", "select", "start", "a", "b", "x", "y", "l", "r"};
// Face buttons pair by place on the pad, not by letter: SNES "a" defaults to SDL's "b", and "x" to
// "y".
constexpr const char* kSnesTokens[] = {"dpup", "dpdown", "dpleft", "dpright", "back", "start",
                                       "b",    "a",      "y",      "x",       "leftshoulder", "rightshoulder"};
constexpr const char* kN64Keys[] = {"a",     "b",      "z",       "start",    "dpad_up",    "dpad_down",
                                    "dpad_left", "dpad_right", "l", "r",      "c_up",       "c_down",
                                    "c_left", "c_right", "stick_up", "stick_down", "stick_left", "stick_right"};
// The C buttons sit on the right stick. SDL's vertical axes grow downwards, so c_up is "righty-"
// and c_down "righty+".
constexpr const char* kN64Tokens[] = {"a",       "b",       "lefttrigger+", "start",  "dpup",    "dpdown",
                                      "dpleft",  "dpright", "leftshoulder", "rightshoulder", "righty-", "righty+",
                                      "rightx-", "rightx+", "lefty-",       "lefty+", "leftx-",  "leftx+"};

constexpr size_t kLineMax = 255;
constexpr size_t kSectionMax = 95;
// Keys from the file are cut to this length before they are compared, so a longer name in a spec
// would never match.
constexpr size_t kKeyMax = 31;
// One byte of the guid field is left for the terminator.
constexpr size_t kGuidMax = RUI_PAD_GUID_BYTES - 1;
// input.ini is a few kilobytes; a file past this is not one to rewrite.
constexpr uint64_t kFileMax = 1u << 20;

// One slot per spec, shared by all the functions below. No lock guards them, so calls must not
// overlap between threads.
RuiPadBindStore s_stores[RUI_PAD_MAX_STORES];

// Loops and index checks go by this count instead of the raw button_count, so a spec with too
// large a number cannot run past the fixed mapping arrays.
int buttons_of(const RuiPadBindSpec* spec) { return std::clamp(spec->button_count, 0, RUI_PAD_MAX_BUTTONS); }
int clamp_deadzone(long v) { return static_cast<int>(std::clamp(v, 0L, 100L)); }

// A GUID becomes a section header and a key: it must stay one word.
bool guid_ok(const char* guid) {
  if (!guid || !*guid) return false;
  for (const char* c = guid; *c; ++c) {
    const unsigned char u = static_cast<unsigned char>(*c);
    // A "]" would end the section header early, "=" would split the key, and a leading "#" or ";"
    // would turn the entry into a comment. Blanks, control bytes and non-ASCII bytes are refused
    // too.
    if (u <= 0x20 || u >= 0x7F || std::strchr("[]=#;", u)) return false;
  }
  return true;
}
// Gives the one spelling under which a pad is stored: cut to the field size and in lower case, so
// "03AB" and "03ab" find the same map. The guid must not be null, so callers run guid_ok first.
std::string guid_key(const char* guid) {
  return TrelvanV4::ascii_lower(std::string(guid, strnlen(guid, kGuidMax)));
}

// A pad's name comes from the device or the player; a line break in it would
// add lines to the file.
void copy_name(char* dst, const char* name) {
  TrelvanV4::copy_str(dst, RUI_PAD_NAME_BYTES, name);
  // Bytes of 0x80 and above are left alone, which keeps UTF-8 names readable.
  for (char* c = dst; *c; ++c)
    if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F) *c = ' ';
}

// Callers may pass a null buffer or a size of zero for a result they do not want.
void copy_out(char* out, int size, const char* text) {
  if (out && size > 0) TrelvanV4::copy_str(out, static_cast<size_t>(size), text);
}

RuiPadDeviceMap* find_map(RuiPadBindStore* st, const std::string& guid) {
  for (RuiPadDeviceMap& m : st->maps)
    if (m.in_use && guid == m.guid) return &m;
  return nullptr;
}

// Returns the existing map, or else takes the first free slot; null means the table is full. Slots
// freed by a delete are used again, so slot order is not always the order in which pads were
// added.
RuiPadDeviceMap* alloc_map(RuiPadBindStore* st, const std::string& guid) {
  if (RuiPadDeviceMap* m = find_map(st, guid)) return m;
  for (RuiPadDeviceMap& m : st->maps) {
    if (m.in_use) continue;
    // Clears what an earlier pad may have left in the slot.
    m = RuiPadDeviceMap{};
    m.in_use = 1;
    TrelvanV4::copy_str(m.guid, sizeof m.guid, guid.c_str());
    m.deadzone = clamp_deadzone(st->spec->default_deadzone);
    // A pad's map starts as [mapping] stands, an unbound control included,
    // as the game's reader starts it.
    for (int b = 0; b < buttons_of(st->spec); ++b)
      TrelvanV4::copy_str(m.mapping[b], RUI_PAD_TOKEN_BYTES, st->default_mapping[b]);
    return &m;
  }
  return nullptr;
}

// Stores the first source of a comma list in lower case: "A, Y" becomes "a". "none" and "disabled"
// become an empty entry, which is how an unbound button is held in memory. Unknown keys are
// ignored, and when a key is repeated the last line wins.
void parse_mapping_line(const RuiPadBindSpec* spec, const std::string& key, const std::string& value,
                        char (*mapping)[RUI_PAD_TOKEN_BYTES]) {
  const std::string k = TrelvanV4::ascii_lower(key.substr(0, kKeyMax));
  for (int b = 0; b < buttons_of(spec); ++b) {
    if (k != spec->key_names[b]) continue;
    std::string v = value.substr(0, RUI_PAD_TOKEN_BYTES - 1);
    v = TrelvanV4::ascii_lower(trim_copy(v.substr(0, v.find(','))));
    if (v == "none" || v == "disabled") v.clear();
    TrelvanV4::copy_str(mapping[b], RUI_PAD_TOKEN_BYTES, v.c_str());
    return;
  }
}

// Repairs a direction that doubles another one. With up = dpdown and down = dpdown, down holds its
// own default, so up goes back to dpup. A full swap, up = dpdown and down = dpup, stays, because
// neither entry holds its own default. Returns 1 when something changed, so that load knows to
// write the file.
int heal_cardinals(const RuiPadBindSpec* spec, char (*mapping)[RUI_PAD_TOKEN_BYTES]) {
  // Both ends are clamped, so a spec with a negative or oversized range still stays within the
  // table.
  const int first = std::max(spec->cardinal_first, 0);
  const int last = std::min(first + std::max(spec->cardinal_count, 0), buttons_of(spec));
  int changed = 0;
  for (int i = first; i < last; ++i) {
    const char* own = spec->default_tokens[i];
    // Unbound directions are a valid choice and are not filled in.
    if (!mapping[i][0] || std::strcmp(mapping[i], own) == 0) continue;
    for (int j = first; j < last; ++j) {
      if (j == i || std::strcmp(mapping[j], spec->default_tokens[j]) != 0) continue;
      if (std::strcmp(spec->default_tokens[j], mapping[i]) != 0) continue;
      TrelvanV4::copy_str(mapping[i], RUI_PAD_TOKEN_BYTES, own);
      changed = 1;
      break;
    }
  }
  return changed;
}

int key_width(const RuiPadBindSpec* spec) {
  if (spec->key_width > 0) return spec->key_width;
  // 11 is the length of "name_custom", the longest key that write_ini adds itself.
  size_t w = 11;
  for (int b = 0; b < buttons_of(spec); ++b) w = std::max(w, std::strlen(spec->key_names[b]));
  return static_cast<int>(w);
}

// The width is a minimum: with 9, "up" is padded to nine characters, while "name_custom" is
// printed whole and merely pushes its "=" to the right. Line and newline together must fit in 159
// characters, or the end is cut off.
std::string kv(int width, const char* key, const std::string& value) {
  char line[160];
  std::snprintf(line, sizeof line, "%-*s = %s\n", width, key, value.c_str());
  return line;
}

// Lower-case name between the brackets, so "[Mapping.03AB] ; note" gives "mapping.03ab". The line
// must contain a "["; both callers check that first.
std::string section_name(const std::string& line) {
  const size_t open = line.find('[');
  std::string name = line.substr(open + 1);
  name = name.substr(0, name.find(']')).substr(0, kSectionMax);
  return TrelvanV4::ascii_lower(name);
}
// These sections are dropped and written anew by write_ini, along with any comments inside them. A
// section added to the output there must be listed here as well, or each rewrite would add another
// copy.
bool managed(const std::string& section) {
  return section == "mapping" || section == "gamepads" || section.compare(0, 8, "mapping.") == 0;
}

// Rewrites the file: every line outside the managed sections stays, then the
// managed sections from the store. False when nothing was written.
bool write_ini(RuiPadBindStore* st) {
  const RuiPadBindSpec* spec = st->spec;
  // Only a file that is not there may be written from nothing; anything
  // else there would lose its lines (or gain UTF-8 ones among UTF-16), and
  // the reason is that it was not read, not an error number left from before.
  std::vector<uint8_t> old;
  if (!TrelvanV4::player_file_read_for_rewrite(st->path, kFileMax, &old)) return false;
  std::string kept;
  bool in_managed = false;
  size_t start = 0;
  const std::string text = TrelvanV4::player_file_text(old);
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // Empty lines are not carried over; the blank lines between the rebuilt sections are added
    // again below.
    if (line.empty()) continue;
    const size_t first = line.find_first_not_of(" \t");
    // The state lasts until the next header, so lines before the first header count as unmanaged
    // and are kept.
    if (first != std::string::npos && line[first] == '[') in_managed = managed(section_name(line));
    if (!in_managed) kept += line + "\n";
  }
  // The seed text goes in only when nothing was kept, as with a new file; otherwise its comments
  // would pile up with each rewrite.
  std::string out = kept.empty() ? std::string(spec->seed_text) : kept;
  const int width = key_width(spec);
  const int n = buttons_of(spec);
  bool any_named = false;
  // Names are stored in [gamepads] and not in the pad's own section. Without any named pad the
  // header is left out.
  for (const RuiPadDeviceMap& m : st->maps) any_named = any_named || (m.in_use && m.name[0]);
  if (any_named) {
    out += "[gamepads]\n";
    for (const RuiPadDeviceMap& m : st->maps)
      if (m.in_use && m.name[0]) out += std::string(m.guid) + " = " + m.name + "\n";
    out += "\n";
  }
  out += "[mapping]\n";
  // An empty entry is spelled "none", which parse_mapping_line turns back into an empty one.
  // Leaving the line out would bring the default back at the next load.
  for (int b = 0; b < n; ++b)
    out += kv(width, spec->key_names[b], st->default_mapping[b][0] ? st->default_mapping[b] : "none");
  out += "\n";
  for (const RuiPadDeviceMap& m : st->maps) {
    if (!m.in_use) continue;
    out += "[mapping." + std::string(m.guid) + "]\n";
    out += kv(width, "deadzone", std::to_string(clamp_deadzone(m.deadzone)));
    out += kv(width, "name_custom", m.name_custom ? "1" : "0");
    // Every button is written, also those equal to [mapping]. [gamepads] comes first in the file,
    // so on reading a named pad's map is created before [mapping] has been seen, and only its own
    // lines then give it the right values.
    for (int b = 0; b < n; ++b) out += kv(width, spec->key_names[b], m.mapping[b][0] ? m.mapping[b] : "none");
    out += "\n";
  }
  return TrelvanV4::config_write_file_replacing(st->path, out);
}

// Fills the store from the file, starting from the spec's defaults so that missing keys or an
// unreadable file still leave usable bindings. Writes the file back only if it was missing, needed
// healing or lacks the probed keys.
void load(RuiPadBindStore* st, const std::string& path) {
  const RuiPadBindSpec* spec = st->spec;
  // Set before anything else because write_ini takes its target from the store.
  TrelvanV4::copy_str(st->path, sizeof st->path, path.c_str());
  std::memset(st->default_mapping, 0, sizeof st->default_mapping);
  for (int b = 0; b < buttons_of(spec); ++b)
    TrelvanV4::copy_str(st->default_mapping[b], RUI_PAD_TOKEN_BYTES, spec->default_tokens[b]);
  for (RuiPadDeviceMap& m : st->maps) m = RuiPadDeviceMap{};

  bool probe_seen = false;
  bool read = false;
  int open_errno = 0;
  std::string why;
  {
    // Section and device outlive a single call of the handler: a header sets them, and the lines
    // after it use them.
    enum { kNone, kDefault, kDevice, kGamepads } section = kNone;
    RuiPadDeviceMap* device = nullptr;
    auto handle = [&](const std::string& rawline) {
      const std::string line = trim_copy(rawline);
      if (spec->legacy_probes)
        for (const char* const* p = spec->legacy_probes; *p; ++p)
          probe_seen = probe_seen || line.compare(0, std::strlen(*p), *p) == 0;
      if (line.empty() || line[0] == '#' || line[0] == ';') return;
      if (line[0] == '[') {
        const std::string name = section_name(line);
        // Every header ends the section before it, so keys under an unknown header cannot land in
        // the previous pad's map.
        device = nullptr;
        section = kNone;
        if (name == "mapping") {
          section = kDefault;
        } else if (name == "gamepads") {
          section = kGamepads;
        } else if (name.compare(0, 8, "mapping.") == 0) {
          const std::string guid = name.substr(8);
          if (guid_ok(guid.c_str())) {
            device = alloc_map(st, guid_key(guid.c_str()));
            // With the table full device is null, and kNone keeps the lines that follow from
            // reaching it.
            section = device ? kDevice : kNone;
          }
        }
        return;
      }
      const size_t eq = line.find('=');
      if (section == kNone || eq == std::string::npos) return;
      const std::string key = trim_copy(line.substr(0, eq));
      const std::string value = trim_copy(line.substr(eq + 1));
      if (section == kDefault) {
        parse_mapping_line(spec, key, value, st->default_mapping);
      } else if (section == kDevice) {
        const std::string k = TrelvanV4::ascii_lower(key.substr(0, kKeyMax));
        if (k == "deadzone")
          device->deadzone = clamp_deadzone(std::strtol(value.c_str(), nullptr, 10));
        else if (k == "name_custom")
          device->name_custom = std::strtol(value.c_str(), nullptr, 10) != 0;
        else if (k == "name")
          device->name[0] ? void() : copy_name(device->name, value.c_str());
        else
          parse_mapping_line(spec, key, value, device->mapping);
      } else if (section == kGamepads) {
        const std::string guid = key.substr(0, kGuidMax);
        if (!guid_ok(guid.c_str())) return;
        // A name alone is enough to create a map, so a pad listed only here still counts as known.
        if (RuiPadDeviceMap* m = alloc_map(st, guid_key(guid.c_str()))) copy_name(m->name, value.c_str());
      }
    };
    // A longer line is cut, its rest dropped; the size is checked before a
    // byte is read and a pipe is refused without waiting for a writer.
    read = TrelvanV4::player_file_each_line(
        path, kFileMax, kLineMax, [&](char* line) { handle(line); }, &why, &open_errno);
  }
  // Only an absent file is created from the defaults. Any other read failure is noted and leads to
  // no write_ini during this load.
  const bool missing = !read && open_errno == ENOENT;
  // A file in an encoding the reader does not take is set aside whole, so
  // the next change starts a file of its own instead of adding to it.
  if (!read && open_errno == EILSEQ) why = TrelvanV4::config_set_aside_refused(path, why);
  if (!read && !missing) TrelvanV4::player_file_note_not_read("Launcher", "Gamepad bindings not read, defaults used", why);
  int healed = heal_cardinals(spec, st->default_mapping);
  // The |= runs the repair on each map in use; a short-circuiting || would stop after the first
  // change.
  for (RuiPadDeviceMap& m : st->maps)
    if (m.in_use) healed |= heal_cardinals(spec, m.mapping);
  // Says that the file was written without the stick keys: no line in it began with a probe. The
  // rewrite then spells out all keys. Specs without probes never take this path.
  const bool legacy = spec->legacy_probes && *spec->legacy_probes && !probe_seen;
  // What was read (or the defaults) is in force either way; a file that
  // could not be made or mended is tried again at the next change.
  if (missing || (read && (healed || legacy))) (void)write_ini(st);
  // Set even after a failed read, so look-ups use the defaults instead of trying the file again on
  // every call.
  st->loaded = 1;
}

// Stores are told apart by the address of the spec, which therefore has to stay valid and
// unchanged for as long as the program runs. A spec has one store only: asking with another path
// loads that file over the first. Null means no spec, no free store or a path that is too long.
RuiPadBindStore* ensure_init(const RuiPadBindSpec* spec, const char* path, bool force) {
  if (!spec) return nullptr;
  RuiPadBindStore* st = nullptr;
  for (RuiPadBindStore& s : s_stores)
    if (s.spec == spec) st = &s;
  if (!st) {
    for (RuiPadBindStore& s : s_stores) {
      if (s.spec) continue;
      s = RuiPadBindStore{};
      s.spec = spec;
      st = &s;
      break;
    }
  }
  if (!st) {
    std::fprintf(stderr, "[pad_binds] no free store for spec %p \xE2\x80\x94 raise RUI_PAD_MAX_STORES\n",
                 static_cast<const void*>(spec));
    return nullptr;
  }
  // A null path means input.ini in the working directory.
  const std::string p = path ? path : "input.ini";
  if (p.size() >= RUI_PAD_PATH_BYTES) return nullptr;  // a cut path would name another file
  if (!force && st->loaded && p == st->path) return st;
  load(st, p);
  return st;
}

// The store and the pad's map for an operation on one pad, creating the map
// when `create`; null when either is missing or refused. A change keeps the
// store as it was in `before` (null for a look-up).
RuiPadDeviceMap* pad(const RuiPadBindSpec* spec, const char* path, const char* guid, bool create,
                     RuiPadBindStore** st, RuiPadBindStore* before) {
  *st = ensure_init(spec, path, false);
  if (!*st || !guid_ok(guid)) return nullptr;
  // As loaded: a map made here for a write that fails goes too.
  if (before) *before = **st;
  const std::string key = guid_key(guid);
  return create ? alloc_map(*st, key) : find_map(*st, key);
}

// Writes the store after a change; on failure puts back `before` (what the
// file still holds) and keeps the write's errno for the caller.
int commit(RuiPadBindStore* st, const RuiPadBindStore& before) {
  if (write_ini(st)) return 1;
  // Saved first, since restoring the store may change errno.
  const int err = errno;
  *st = before;
  errno = err;
  return 0;
}

}  // namespace

// The count must equal the length of both tables. The deadzone in [controller] is not the per-pad
// one: load skips that section and write_ini carries it over as it stands.
const RuiPadBindSpec kPsxPadSpec = {
    kPsxKeys, kPsxTokens, 24, 4, 10, 9,
    "; Trelvan input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n",
    kPsxProbes, 0};
const RuiPadBindSpec kSnesPadSpec = {
    kSnesKeys, kSnesTokens, 12, 4, 10, 0,
    "; pellorin input mapping. A SNES button is active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>],\n"
    "; keyed by SDL joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n",
    nullptr, 0};
// The d-pad stands at indexes 4 to 7 here, not at 0 to 3 as in the other two tables, so the range
// checked by heal_cardinals has to start at 4.
const RuiPadBindSpec kN64PadSpec = {
    kN64Keys, kN64Tokens, 18, 4, 15, 0,
    "; brannock input mapping. An N64 input is active when its listed source is\n"
    "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
    "; joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are NOT here \xE2\x80\x94 they stay in the runners' own input.cfg.\n"
    "\n",
    nullptr, 4};

// Reads the file again even when the store is already loaded, which picks up edits made outside
// the launcher.
int rui_pad_binds_init(const RuiPadBindSpec* spec, const char* path) {
  return ensure_init(spec, path, true) ? 1 : 0;
}

// Text to show for one button. Looking it up does not create a map for the pad, and a button out
// of range or a missing store gives the unbound label.
void rui_pad_binds_label(const RuiPadBindSpec* spec, const char* path, const char* guid, int button, char* out,
                         int size) {
  RuiPadBindStore* st = ensure_init(spec, path, false);
  const char* label = "";
  if (st && button >= 0 && button < buttons_of(spec)) {
    // As the game reads the file: a pad's own map when it has one, else
    // [mapping]; an empty entry is written "none", which binds nothing.
    const RuiPadDeviceMap* m = guid_ok(guid) ? find_map(st, guid_key(guid)) : nullptr;
    label = m ? m->mapping[button] : st->default_mapping[button];
  }
  copy_out(out, size, *label ? label : TrelvanV4::kLauncherUnboundLabel);
}

// Turns a captured input into the token kept in the file. Type 1 is a button, so index 0 gives
// "a"; type 2 is an axis, so index 0 with direction -1 gives "leftx-". Direction 0 counts as
// positive. Other types and unknown buttons give an empty string.
std::string TrelvanV4::pad_input_token(int type, int index, int direction) {
  if (type == 1) {
    const char* n = index >= 0 && index < SDL_CONTROLLER_BUTTON_MAX
                        ? SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(index))
                        : nullptr;
    return n ? n : "";
  }
  if (type == 2) {
    const char* n = index >= 0 && index < SDL_CONTROLLER_AXIS_MAX
                        ? SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(index))
                        : nullptr;
    return std::string(n && *n ? n : "axis") + (direction < 0 ? "-" : "+");
  }
  return "";
}

// Binds one button and saves. As in the other changing functions below, 0 means only that the
// write failed; a refused request returns 1 with nothing changed. An input without a token unbinds
// the button.
int rui_pad_binds_set(const RuiPadBindSpec* spec, const char* path, const char* guid, int button, int type,
                       int index, int direction) {
  RuiPadBindStore* st = nullptr;
  RuiPadBindStore before;
  // Checked before pad is called, so a bad button number neither loads the file nor creates a map.
  if (!spec || button < 0 || button >= buttons_of(spec)) return 1;
  RuiPadDeviceMap* m = pad(spec, path, guid, true, &st, &before);
  if (!m) return 1;
  const std::string token = TrelvanV4::pad_input_token(type, index, direction);
  TrelvanV4::copy_str(m->mapping[button], RUI_PAD_TOKEN_BYTES, token.c_str());
  return commit(st, before);
}

int rui_pad_binds_reset(const RuiPadBindSpec* spec, const char* path, const char* guid) {
  RuiPadBindStore* st = nullptr;
  RuiPadBindStore before;
  RuiPadDeviceMap* m = pad(spec, path, guid, true, &st, &before);
  if (!m) return 1;
  // Goes back to the spec's own tokens, not to the player's [mapping]. Name and deadzone stay as
  // they are.
  for (int b = 0; b < buttons_of(spec); ++b)
    TrelvanV4::copy_str(m->mapping[b], RUI_PAD_TOKEN_BYTES, spec->default_tokens[b]);
  return commit(st, before);
}

int rui_pad_binds_remember(const RuiPadBindSpec* spec, const char* path, const char* guid, const char* name,
                            int deadzone) {
  RuiPadBindStore* st = nullptr;
  RuiPadBindStore before;
  RuiPadDeviceMap* m = pad(spec, path, guid, true, &st, &before);
  if (!m) return 1;
  // "Gamepad" is treated as no name at all. A name the player chose is kept unless it is empty.
  if (name && *name && std::strcmp(name, "Gamepad") != 0 && (!m->name_custom || !m->name[0])) copy_name(m->name, name);
  // A negative deadzone leaves the stored one alone, whereas rui_pad_binds_save_profile takes it
  // as the spec's default.
  if (deadzone >= 0) m->deadzone = clamp_deadzone(deadzone);
  return commit(st, before);
}

int rui_pad_binds_save_profile(const RuiPadBindSpec* spec, const char* path, const char* guid, const char* name,
                                int custom, int deadzone) {
  RuiPadBindStore* st = nullptr;
  RuiPadBindStore before;
  RuiPadDeviceMap* m = pad(spec, path, guid, true, &st, &before);
  if (!m) return 1;
  if (name && *name) copy_name(m->name, name);
  m->name_custom = custom != 0;
  m->deadzone = clamp_deadzone(deadzone < 0 ? spec->default_deadzone : deadzone);
  return commit(st, before);
}

int rui_pad_binds_rename(const RuiPadBindSpec* spec, const char* path, const char* guid, const char* name) {
  if (!name || !*name) return 1;
  RuiPadBindStore* st = nullptr;
  RuiPadBindStore before;
  RuiPadDeviceMap* m = pad(spec, path, guid, true, &st, &before);
  if (!m) return 1;
  copy_name(m->name, name);
  // Marks the name as the player's own, so that rui_pad_binds_remember does not replace it with
  // the device's.
  m->name_custom = 1;
  return commit(st, before);
}

int rui_pad_binds_delete(const RuiPadBindSpec* spec, const char* path, const char* guid) {
  RuiPadBindStore* st = nullptr;
  RuiPadBindStore before;
  // Looks up without creating: an unknown pad has nothing to delete, and the file is not written.
  RuiPadDeviceMap* m = pad(spec, path, guid, false, &st, &before);
  if (!m) return 1;
  *m = RuiPadDeviceMap{};
  return commit(st, before);
}

int rui_pad_binds_known_count(const RuiPadBindSpec* spec, const char* path) {
  RuiPadBindStore* st = ensure_init(spec, path, false);
  if (!st) return 0;
  int n = 0;
  for (const RuiPadDeviceMap& m : st->maps) n += m.in_use ? 1 : 0;
  return n;
}

// Index counts the maps in use, from 0 up to rui_pad_binds_known_count minus 1. It is not a slot
// number, and it shifts when an earlier pad is deleted. Returns 0 when there is no such pad and
// leaves the buffers untouched.
int rui_pad_binds_known_at(const RuiPadBindSpec* spec, const char* path, int index, char* guid_out, int guid_size,
                           char* name_out, int name_size) {
  RuiPadBindStore* st = ensure_init(spec, path, false);
  if (!st || index < 0) return 0;
  for (const RuiPadDeviceMap& m : st->maps) {
    // Free slots are skipped before index is lowered. With slots used, free, used, index 1 drops
    // to 0 at the first, ignores the second and picks the third.
    if (!m.in_use || index-- > 0) continue;
    copy_out(guid_out, guid_size, m.guid);
    if (m.name[0] && std::strcmp(m.name, "Gamepad") != 0) {
      copy_out(name_out, name_size, m.name);
    } else {
      const size_t len = std::strlen(m.guid);
      // The last eight characters tell unnamed pads apart: "abcdef123456" shows as "ef123456"
      // after the ellipsis. A guid under eight characters gets the plain word.
      const std::string fallback =
          len > 7 ? std::string("Controller \xE2\x80\xA6") + (m.guid + len - 8) : std::string("Controller");
      copy_out(name_out, name_size, fallback.c_str());
    }
    return 1;
  }
  return 0;
}

void rui_pad_binds_name(const RuiPadBindSpec* spec, const char* path, const char* guid, char* out, int size) {
  // Cleared first, so an unknown pad gives an empty name and not old buffer contents. There is no
  // fallback name here.
  copy_out(out, size, "");
  RuiPadBindStore* st = nullptr;
  if (const RuiPadDeviceMap* m = pad(spec, path, guid, false, &st, nullptr)) copy_out(out, size, m->name);
}

int rui_pad_binds_name_is_custom(const RuiPadBindSpec* spec, const char* path, const char* guid) {
  RuiPadBindStore* st = nullptr;
  const RuiPadDeviceMap* m = pad(spec, path, guid, false, &st, nullptr);
  return m && m->name_custom ? 1 : 0;
}

int rui_pad_binds_deadzone(const RuiPadBindSpec* spec, const char* path, const char* guid) {
  RuiPadBindStore* st = nullptr;
  const RuiPadDeviceMap* m = pad(spec, path, guid, false, &st, nullptr);
  if (m) return clamp_deadzone(m->deadzone);
  // A pad without a map gets the spec's default, the same value a new map would start with.
  return spec ? clamp_deadzone(spec->default_deadzone) : 0;
}

int rui_pad_binds_guid_ok(const char* guid) { return guid_ok(guid) ? 1 : 0; }

// Puts file in the directory of base: "/a/b/input.ini" and "x.ini" give "/a/b/x.ini". Without a
// base, or without a slash in it, file is used alone. Since out is cleared before the others are
// read, it must not share memory with them.
int rui_pad_binds_sibling_path(const char* base, const char* file, char* out, int size) {
  if (!out || size <= 0) return 0;
  out[0] = '\0';
  if (!file || !*file) return 0;
  std::string result = file;
  if (base) {
    const char* slash = std::strrchr(base, '/');
    if (slash) result = std::string(base, static_cast<size_t>(slash - base + 1)) + file;
  }
  // A result that does not fit is refused rather than cut, leaving out empty: ten characters need
  // a size of at least 11 for the terminator.
  if (result.size() >= static_cast<size_t>(size)) return 0;
  std::memcpy(out, result.c_str(), result.size() + 1);
  return 1;
}
