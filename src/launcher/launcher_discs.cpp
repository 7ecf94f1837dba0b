// The slots of a multi-disc set: the host's records beside one override path
// per slot, and the filling of missing slots from the name of a disc that is
// present ("Game (Disc 1)" beside "Game (Disc 2)").
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/config_helpers.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_sidecars.h"

namespace TrelvanV4 {

namespace {

bool valid_slot(const LauncherModel* m, int slot) { return m && m->discs && slot >= 0 && slot < m->disc_slots; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Every "<word>[ ]<from>" of path (the word in any letter case, not followed
// by a further digit) rewritten as the path spells the word, then <to>.
// Empty when nothing matched or the result is longer than 511 characters.
std::string replace_disc_number(const std::string& path, const char* word, bool blank, int from, int to) {
  const std::string from_text = std::to_string(from);
  const std::string to_text = std::to_string(to);
  const size_t word_len = std::strlen(word);
  const size_t needle_len = word_len + (blank ? 1 : 0) + from_text.size();
  std::string out;
  bool matched = false;
  size_t i = 0;
  while (i < path.size()) {
    bool hit = i + needle_len <= path.size() && ascii_lower(path.substr(i, word_len)) == word;
    if (hit && blank) hit = path[i + word_len] == ' ';
    if (hit) hit = path.compare(i + word_len + (blank ? 1 : 0), from_text.size(), from_text) == 0;
    if (hit && i + needle_len < path.size()) hit = !is_digit(path[i + needle_len]);
    if (hit) {
      out.append(path, i, word_len + (blank ? 1 : 0));
      out += to_text;
      i += needle_len;
      matched = true;
    } else {
      out += path[i++];
    }
  }
  if (!matched || out.size() > size_t(kLauncherMediaPathMax - 1)) return {};
  return out;
}

// A set's discs are checked where generate reads them all and the host can
// check a disc.
bool set_checked(const LauncherModel* m) {
  return m && m->disc_slots > 1 && m->codegen_host && m->generate && m->disc_verify && lm_verify_required(m);
}

bool verdict_accepted(s32 verdict) { return verdict == 1 || verdict == 2; }

}  // namespace

void lm_disc_refusal_reason(const RiravuLauncherCDiscVerify& v, char* out, size_t size) {
  if (v.verdict == 3 && v.message[0]) {
    // The host said why as a sentence; here it stands inside another one.
    std::string text(v.message, strnlen(v.message, sizeof v.message));
    if (text.size() > 1 && std::islower(static_cast<unsigned char>(text[1])))
      text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
    if (text.back() == '.') text.pop_back();
    std::snprintf(out, size, "%s", text.c_str());
  } else if (v.serial_check == 2 && v.expected_serial[0])
    std::snprintf(out, size, "it boots %s, expected %s", v.serial[0] ? v.serial : "no serial", v.expected_serial);
  else if (!v.iso_header_ok)
    std::snprintf(out, size, "%s", "no readable PlayStation data track");
  else if (v.message[0])
    std::snprintf(out, size, "%.*s", int(sizeof v.message), v.message);
  else
    std::snprintf(out, size, "%s", v.verdict == 0 ? "not recognised" : "its check failed");
}

namespace {

// A disc the host accepted is still refused in a slot that is not its own:
// with the set's serials listed, slot N holds the disc booting the N-th one
// (so two copies of a disc, or swapped discs, never both pass); without the
// list, disc 1 boots the game's own serial.
void place_in_slot(LauncherModel* m, int slot, RiravuLauncherCDiscVerify& v) {
  if (!verdict_accepted(v.verdict)) return;
  const int number = launcher_model_disc_number(m, slot);
  if (v.set_disc > 0 && v.set_disc != number) {
    v.verdict = 3;
    const int home = launcher_model_disc_slot_of(m, v.set_disc);
    if (home >= 0)
      std::snprintf(v.message, sizeof v.message, "it boots %.15s, the disc that belongs in the %s slot", v.serial,
                    launcher_model_disc_label(m, home));
    else
      std::snprintf(v.message, sizeof v.message, "it boots %.15s, disc %d of this game, which has no slot here",
                    v.serial, int(v.set_disc));
  } else if (v.later_disc_only && number == 1) {
    v.verdict = 3;
    v.serial_check = 2;
    v.message[0] = '\0';  // said as any other disc that boots the wrong serial
  }
}

}  // namespace

void lm_check_disc_set(LauncherModel* m, bool read_again) {
  if (!m) return;
  const bool checked = set_checked(m);
  for (int i = 0; i < kLauncherDiscSlots; ++i) {
    const char* path = i < m->disc_slots ? launcher_model_disc_path(m, i) : "";
    if (!checked || !*path || !lm_file_opens(path)) {
      m->disc_slot_verdict[i] = m->disc_slot_confirm[i] = 0;
      m->disc_slot_checked[i][0] = m->disc_slot_reason[i][0] = m->disc_slot_serial[i][0] = '\0';
      m->disc_slot_holds[i] = 0;
      continue;
    }
    const bool is_media = m->media_set && std::strcmp(path, m->media_path) == 0;
    const bool same_path = std::strcmp(path, m->disc_slot_checked[i]) == 0;
    if (!read_again && !is_media && m->disc_slot_verdict[i] && same_path) continue;
    RiravuLauncherCDiscVerify v;
    std::memset(&v, 0, sizeof v);
    if (is_media) {
      v = m->disc;
    } else if (!m->disc_verify(path, &v)) {
      std::memset(&v, 0, sizeof v);  // the host could not check it: not recognised
    }
    v.message[sizeof v.message - 1] = '\0';
    m->disc_slot_holds[i] = v.set_disc > 0 ? v.set_disc : 0;
    place_in_slot(m, i, v);
    // A confirmation stands while the slot keeps the disc it was given for:
    // the same path, still booting the serial it booted then.
    const bool confirmed = m->disc_slot_confirm[i] == 2 && same_path &&
                           std::strncmp(v.serial, m->disc_slot_serial[i], sizeof m->disc_slot_serial[i]) == 0;
    copy_str(m->disc_slot_checked[i], sizeof m->disc_slot_checked[i], path);
    copy_str(m->disc_slot_serial[i], sizeof m->disc_slot_serial[i], v.serial);
    m->disc_slot_verdict[i] = verdict_accepted(v.verdict) ? v.verdict : (v.verdict == 3 ? 3 : -1);
    m->disc_slot_confirm[i] = verdict_accepted(v.verdict) && v.later_disc_only ? (confirmed ? 2 : 1) : 0;
    m->disc_slot_reason[i][0] = '\0';
    if (!verdict_accepted(v.verdict))
      lm_disc_refusal_reason(v, m->disc_slot_reason[i], sizeof m->disc_slot_reason[i]);
    else if (v.verdict == 2)
      copy_str(m->disc_slot_reason[i], sizeof m->disc_slot_reason[i], v.message);  // the warning's reason
  }
  // One disc in two slots: the later is refused, listed serials or not.
  for (int i = 0; i < kLauncherDiscSlots; ++i) {
    m->disc_slot_same_as[i] = 0;
    m->disc_slot_same_reason[i][0] = '\0';
    if (!checked || i >= m->disc_slots || !verdict_accepted(m->disc_slot_verdict[i]) || !m->disc_slot_serial[i][0])
      continue;
    for (int j = 0; j < i; ++j) {
      if (!verdict_accepted(m->disc_slot_verdict[j]) || m->disc_slot_same_as[j] ||
          std::strcmp(m->disc_slot_serial[i], m->disc_slot_serial[j]) != 0)
        continue;
      m->disc_slot_same_as[i] = j + 1;
      std::snprintf(m->disc_slot_same_reason[i], sizeof m->disc_slot_same_reason[i],
                    "it boots %.15s, the same disc as in the %s slot", m->disc_slot_serial[i],
                    launcher_model_disc_label(m, j));
      break;
    }
  }
  // The first refused disc, named as the wizard names it.
  m->disc_set_problem[0] = '\0';
  for (int i = 0; i < m->disc_slots && !m->disc_set_problem[0]; ++i) {
    if (!launcher_model_disc_refused(m, i)) continue;
    std::snprintf(m->disc_set_problem, sizeof m->disc_set_problem,
                  "%s is not verified (%s): select the right image for it", launcher_model_disc_label(m, i),
                  lm_disc_slot_reason(m, i));
  }
}

int launcher_model_disc_refused(const LauncherModel* m, int slot) {
  if (!set_checked(m) || !launcher_model_disc_ready(m, slot)) return 0;
  if (std::strcmp(m->disc_slot_checked[slot], launcher_model_disc_path(m, slot)) != 0) return 1;  // not checked
  if (m->disc_slot_same_as[slot]) return 1;
  return verdict_accepted(m->disc_slot_verdict[slot]) ? 0 : 1;
}

const char* lm_disc_slot_reason(const LauncherModel* m, int slot) {
  if (!m || slot < 0 || slot >= kLauncherDiscSlots) return "";
  return m->disc_slot_same_as[slot] ? m->disc_slot_same_reason[slot] : m->disc_slot_reason[slot];
}

const char* launcher_model_disc_slot_holds(LauncherModel* m, int slot) {
  if (!valid_slot(m, slot)) return "";
  const char* path = launcher_model_disc_path(m, slot);
  int holds = 0;
  const char* serial = "";
  if (!*path) return "";
  if (m->media_set && std::strcmp(path, m->media_path) == 0) {
    // The media was read as it was chosen, whether or not the set is checked.
    holds = m->disc.set_disc;
    serial = m->disc.serial;
  } else if (std::strcmp(path, m->disc_slot_checked[slot]) == 0) {
    holds = m->disc_slot_holds[slot];
    serial = m->disc_slot_serial[slot];
  }
  if (holds <= 0 || holds == launcher_model_disc_number(m, slot)) return "";
  const int home = launcher_model_disc_slot_of(m, holds);
  char name[32];
  if (home >= 0)
    copy_str(name, sizeof name, launcher_model_disc_label(m, home));
  else
    std::snprintf(name, sizeof name, "Disc %d", holds);
  char* out = m->disc_slot_holds_text[slot];
  const size_t size = sizeof m->disc_slot_holds_text[slot];
  const int serial_len = int(strnlen(serial, sizeof m->disc.serial));
  if (serial_len > 0)
    std::snprintf(out, size, "%s (%.*s)", name, serial_len, serial);
  else
    std::snprintf(out, size, "%s", name);
  return out;
}

const char* launcher_model_disc_set_problem(const LauncherModel* m) {
  for (int i = 0; i < launcher_model_disc_count(m); ++i) {
    if (launcher_model_disc_refused(m, i))
      return m->disc_set_problem[0] ? m->disc_set_problem : "Every disc of the set must be verified first";
  }
  return nullptr;
}

const char* launcher_model_disc_set_question(LauncherModel* m) {
  if (!m || !set_checked(m)) return nullptr;
  std::string text;
  for (int i = 0; i < m->disc_slots; ++i) {
    if (m->disc_slot_confirm[i] != 1 || launcher_model_disc_refused(m, i) ||
        std::strcmp(m->disc_slot_checked[i], launcher_model_disc_path(m, i)) != 0)
      continue;
    const std::string reason = m->disc_slot_reason[i];
    text += std::string(text.empty() ? "" : "\n") + launcher_model_disc_label(m, i) + ": " +
            (reason.empty() ? std::string("it boots another serial than this game's") : reason);
  }
  if (text.empty()) return nullptr;
  text += "\n\nA disc of another game would be generated as this game's. Generate only if each of these is this "
          "game's own disc.";
  copy_str(m->disc_set_question, sizeof m->disc_set_question, text.c_str());
  return m->disc_set_question;
}

void launcher_model_disc_set_confirm_answer(LauncherModel* m, int yes) {
  if (!m || !m->disc_set_confirm) return;
  m->disc_set_confirm = 0;
  if (!yes) return;
  for (int i = 0; i < m->disc_slots; ++i)
    if (m->disc_slot_confirm[i] == 1) m->disc_slot_confirm[i] = 2;
  launcher_model_start_prepare_disc(m, m->media_path);
}

int launcher_model_disc_count(const LauncherModel* m) { return m ? m->disc_slots : 0; }

int launcher_model_disc_slot_of(const LauncherModel* m, int number) {
  for (int i = 0; i < launcher_model_disc_count(m); ++i)
    if (launcher_model_disc_number(m, i) == number) return i;
  return -1;
}

int launcher_model_disc_selected(const LauncherModel* m) {
  if (!m || m->disc_slots <= 0) return -1;
  return m->disc_selected < 0 ? 0 : (m->disc_selected >= m->disc_slots ? m->disc_slots - 1 : m->disc_selected);
}

int launcher_model_disc_number(const LauncherModel* m, int slot) {
  if (!valid_slot(m, slot)) return 0;
  return m->discs[slot].number > 0 ? m->discs[slot].number : slot + 1;
}

const char* launcher_model_disc_label(LauncherModel* m, int slot) {
  if (!valid_slot(m, slot)) return "";
  const char* label = m->discs[slot].label;
  if (label && *label) return label;
  std::snprintf(m->disc_label[slot], sizeof m->disc_label[slot], "Disc %d", launcher_model_disc_number(m, slot));
  return m->disc_label[slot];
}

const char* launcher_model_disc_path(const LauncherModel* m, int slot) {
  if (!valid_slot(m, slot)) return "";
  if (m->disc_override[slot][0]) return m->disc_override[slot];
  return m->discs[slot].path ? m->discs[slot].path : "";
}

const char* launcher_model_disc_suggested_name(const LauncherModel* m, int slot) {
  if (!valid_slot(m, slot) || !m->discs[slot].path) return "";
  return lm_path_file_name(m->discs[slot].path);
}

int launcher_model_disc_ready(const LauncherModel* m, int slot) {
  const char* path = launcher_model_disc_path(m, slot);
  return (*path && lm_file_opens(path)) ? 1 : 0;
}

int launcher_model_discs_ready_count(const LauncherModel* m) {
  int n = 0;
  for (int i = 0; i < launcher_model_disc_count(m); ++i) n += launcher_model_disc_ready(m, i);
  return n;
}

void launcher_model_select_disc(LauncherModel* m, int slot) {
  // The slot chosen again is read again: a disc put back since is seen.
  if (!valid_slot(m, slot)) return;
  m->disc_selected = slot;
  launcher_model_set_rom(m, launcher_model_disc_path(m, slot));
}

void launcher_model_set_disc_path(LauncherModel* m, int slot, const char* path) {
  if (!valid_slot(m, slot)) return;
  copy_str(m->disc_override[slot], sizeof m->disc_override[slot], path);
  m->disc_search_missed = 0;
  // The selected slot's disc is the media; with none chosen yet, the
  // selected slot's located disc is, so a set located in full can go on.
  const int selected = launcher_model_disc_selected(m);
  if (slot == selected || (!m->media_set && launcher_model_disc_ready(m, selected)))
    launcher_model_set_rom(m, launcher_model_disc_path(m, selected));
  else
    lm_check_disc_set(m);
  // The set's wizard keeps each disc as it is located: quit half-way, the
  // next start still has it.
  if (m->setup_wizard_open) lm_remember_setup_sidecars(m);
}

int launcher_model_autofill_sibling_discs(LauncherModel* m) {
  const int count = launcher_model_disc_count(m);
  if (count < 2) return 0;
  int source = -1;
  for (int i = 0; i < count && source < 0; ++i)
    if (launcher_model_disc_ready(m, i)) source = i;
  if (source < 0) return 0;
  const std::string from_path = launcher_model_disc_path(m, source);
  const int from = launcher_model_disc_number(m, source);
  static const char* const kWords[] = {"disc", "cd"};
  const std::string folder(from_path, 0, size_t(lm_path_file_name(from_path.c_str()) - from_path.c_str()));
  int filled = 0;
  for (int d = 0; d < count; ++d) {
    const int to = launcher_model_disc_number(m, d);
    if (d == source || launcher_model_disc_ready(m, d) || to == from) continue;
    // The file the game's list names for the slot, beside the located disc.
    const char* listed = launcher_model_disc_suggested_name(m, d);
    const std::string beside = folder + listed;
    bool done = *listed && !folder.empty() && beside != from_path && beside.size() < size_t(kLauncherMediaPathMax) &&
                lm_file_opens(beside.c_str());
    if (done) {
      launcher_model_set_disc_path(m, d, beside.c_str());
      ++filled;
    }
    for (const char* word : kWords) {
      for (bool blank : {true, false}) {
        if (done) break;
        const std::string candidate = replace_disc_number(from_path, word, blank, from, to);
        if (!candidate.empty() && lm_file_opens(candidate.c_str())) {
          launcher_model_set_disc_path(m, d, candidate.c_str());
          ++filled;
          done = true;
        }
      }
    }
  }
  return filled;
}

}  // namespace TrelvanV4
