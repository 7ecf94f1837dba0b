// Command-line parse (see command_line.h).
#include "host/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host_paths.h"
#include "host/title_hooks.h"
#include "state/netplay.h"

namespace {

// The tests stop at the first mismatch, so an empty word never has its second byte read. A single
// dash does not count, which lets "-1" through as a value.
bool starts_with_dashes(const char* s) { return s[0] == '-' && s[1] == '-'; }

// What one parse shares with the actions in kOptions, which are plain function pointers and can
// capture nothing: where results go, and the list that keeps joined paths alive.
struct Parse {
  int argc;
  char** argv;
  HostCommandLine* out;
  PsxNetplayConfig* net;
  std::list<std::string>* texts;
  PsxNetplayConfig dropped;  // netplay fields when the caller keeps none
};

// A path the shell may have split at spaces: the longest run of words after
// the option that names an existing entry wins; words after it are read again
// as arguments. Returns the value and sets *last to the last consumed index.
const char* read_path(Parse& p, int i, int* last) {
  // In range because the caller has already refused an option with no word after it.
  const char* first = p.argv[i + 1];
  *last = i + 1;
  std::string candidate = first;
  const char* value = nullptr;
  if (host_path_exists(candidate)) value = first;
  // A hit does not end the loop, so a longer join can still win. With "My" and "My Games" existing
  // but no "My Games x", the words My Games x give "My Games", *last stops at Games, and x is read
  // again as an argument.
  for (int j = i + 2; j < p.argc && !starts_with_dashes(p.argv[j]); ++j) {
    if (!candidate.empty()) candidate += ' ';
    candidate += p.argv[j];
    if (host_path_exists(candidate)) {
      // The string must outlive this call because the record keeps only the pointer. A std::list
      // does not move its elements, so later pushes leave earlier c_str() pointers valid.
      p.texts->push_back(candidate);
      value = p.texts->back().c_str();
      *last = j;
    }
  }
  return value ? value : first;
}

// The field must hold at least 64 bytes. strncpy writes no terminator when the text has 63
// characters or more, so the last byte is set by hand.
void copy_address(char* field, const char* text) {
  std::strncpy(field, text, 63);
  field[63] = '\0';
}

enum class Value { kNone, kWord, kPath };

struct Option {
  const char* name;
  Value value;
  // v is null for Value::kNone, so those actions must not read it.
  void (*act)(Parse& p, const char* v);
};

void set_renderer(Parse& p, const char* v) {
  if (!std::strcmp(v, "software")) p.out->renderer = HOST_RENDERER_SOFTWARE;
  if (!std::strcmp(v, "opengl")) p.out->renderer = HOST_RENDERER_OPENGL;
  if (!std::strcmp(v, "vulkan")) p.out->renderer = HOST_RENDERER_VULKAN;
}

void set_direct_players(Parse&, const char* v) {
  // The current record is copied, changed in one field and stored back, so this option and
  // --direct-skater keep each other's value and may come in either order.
  DirectTrackBoot boot = *psx_skarvel_get_direct_track();
  boot.players = std::atoi(v) == 2 ? 2 : 1;
  psx_skarvel_set_direct_track(&boot);
}

void set_direct_skater(Parse&, const char* v) {
  DirectTrackBoot boot = *psx_skarvel_get_direct_track();
  const int skater = std::atoi(v);
  // Out of range falls back to 0: 15 is kept, while 16, -1 and a word that is no number become 0.
  boot.skater = skater >= 0 && skater <= 15 ? skater : 0;
  psx_skarvel_set_direct_track(&boot);
}

// Each netplay option goes through here, so "--net-delay 2" alone also switches netplay on.
// Without a caller's record the writes land in p.dropped, which spares the actions a null test.
PsxNetplayConfig& net(Parse& p) {
  PsxNetplayConfig& cfg = p.net ? *p.net : p.dropped;
  cfg.enabled = 1;
  return cfg;
}

// Tested in this order; the first whose value is present acts.
const Option kOptions[] = {
    {"--bios", Value::kPath,
     [](Parse& p, const char* v) {
       // Together with the flag below, this makes a later bare word be reported rather than used;
       // a second --bios still replaces the path.
       p.out->bios_path = v;
       p.out->bios_chosen = true;
     }},
    {"--game", Value::kPath, [](Parse& p, const char* v) { p.out->game_path = v; }},
    {"--disc", Value::kPath, [](Parse& p, const char* v) { p.out->disc_path = v; }},
    // The debug server is started from outside; the number is not used here.
    {"--debug-port", Value::kWord, [](Parse&, const char*) {}},
    {"--memcard-dir", Value::kPath, [](Parse& p, const char* v) { p.out->memcard_dir = v; }},
    {"--renderer", Value::kWord, set_renderer},
    {"--window-title", Value::kWord, [](Parse& p, const char* v) { p.out->window_title = v; }},
    {"--netplay-query", Value::kWord, [](Parse& p, const char*) { p.out->launcher = true; }},
    {"--launcher", Value::kNone, [](Parse& p, const char*) { p.out->launcher = true; }},
    {"--no-launcher", Value::kNone, [](Parse&, const char*) {}},
    {"--verify-menu", Value::kNone, [](Parse& p, const char*) { p.out->verify_menu = true; }},
    {"--direct-track", Value::kWord,
     [](Parse& p, const char* v) {
       psx_skarvel_parse_direct_track_arg(v);
       p.out->direct_track = true;
     }},
    {"--direct-players", Value::kWord, set_direct_players},
    {"--direct-skater", Value::kWord, set_direct_skater},
    {"--fast-forward", Value::kNone, [](Parse& p, const char*) { p.out->switches.fast_forward = true; }},
    {"--headless-opengl", Value::kNone,
     [](Parse& p, const char*) {
       p.out->switches.headless = true;
       p.out->switches.headless_opengl = true;
     }},
    {"--headless", Value::kNone, [](Parse& p, const char*) { p.out->switches.headless = true; }},
    {"--hidden-window", Value::kNone, [](Parse& p, const char*) { p.out->switches.hidden_window = true; }},
    {"--netplay", Value::kNone, [](Parse& p, const char*) { net(p); }},
    {"--net-slot", Value::kWord, [](Parse& p, const char* v) { net(p).local_slot = std::atoi(v); }},
    {"--net-input-player", Value::kWord, [](Parse& p, const char* v) { net(p).input_player = std::atoi(v); }},
    {"--net-bind", Value::kWord, [](Parse& p, const char* v) { copy_address(net(p).bind, v); }},
    {"--net-peer", Value::kWord, [](Parse& p, const char* v) { copy_address(net(p).peer, v); }},
    {"--net-delay", Value::kWord, [](Parse& p, const char* v) { net(p).delay = std::atoi(v); }},
    {"--net-session-id", Value::kWord,
     [](Parse& p, const char* v) { net(p).session_id = u32(std::strtoul(v, nullptr, 10)); }},
};

}  // namespace

void host_parse_command_line(int argc, char** argv, HostCommandLine* out, PsxNetplayConfig* net_cfg,
                             std::list<std::string>* texts) {
  if (!out || !argv || !texts) return;
  Parse p{argc, argv, out, net_cfg, texts, {}};
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const Option* match = nullptr;
    for (const Option& o : kOptions) {
      // The whole word must match, so --headless is not mistaken for --headless-opengl, and
      // "--renderer=opengl" matches nothing and is skipped below.
      if (!std::strcmp(arg, o.name)) {
        match = &o;
        break;
      }
    }
    // An option whose value is missing would take the next option as its
    // value ("--memcard-dir --headless" made a folder named --headless and
    // lost the switch): it is refused, and the next word is read as itself.
    if (match && match->value != Value::kNone && (i + 1 >= argc || starts_with_dashes(argv[i + 1]))) {
      // Only the first refusal is kept, while parsing goes on and later options still fill the
      // record.
      if (out->refusal.empty())
        out->refusal = i + 1 >= argc ? std::string(arg) + " is missing its value"
                                     : std::string(arg) + " is missing its value (the next word, " + argv[i + 1] +
                                           ", is an option)";
      continue;
    }
    if (match) {
      if (match->value == Value::kNone) {
        match->act(p, nullptr);
      } else if (match->value == Value::kWord) {
        match->act(p, argv[++i]);
      } else {
        int last = i + 1;
        const char* v = read_path(p, i, &last);
        match->act(p, v);
        // The loop's own ++i then lands on the first word the path did not use.
        i = last;
      }
      continue;
    }
    // Skips the unknown option alone; a word after it is read as an argument of its own.
    if (arg[0] == '-') continue;
    if (out->bios_chosen) {
      std::fprintf(stderr, "trelvan: ignoring unexpected positional argument after BIOS selection: %s\n", arg);
      continue;
    }
    out->bios_path = arg;
    out->bios_chosen = true;
  }
}
