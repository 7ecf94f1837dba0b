// The HD texture session: configuring it for a pack folder (the pack format,
// the folder's presence, upload tracking carried over to a
// reconfigured session on the same root), its switches and diagnostics, and
// what both its hooks files share.
#include "content/hd_texture_session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "frontend/host_osd.h"
#include "render_gl/gl_diagnostics.h"

namespace fs = std::filesystem;

HdTextureSession* g_hd_session = nullptr;
const u16* g_hd_vram = nullptr;
u64 g_hd_generation = 1;

namespace {

constexpr const char* kHashesIni = "Hashes.ini";
constexpr const char* kReplacementsSuffix = "-texture-replacements";
constexpr size_t kQuietErrorBytes = 256;

int fail(char* error, u32 size, const std::string& text) {
  hd_texture_error_text(error, size, text.c_str());
  return 0;
}

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool hashes_format(const std::string& root) {
  fs::path r;
  if (!hd_texture_root_path(root, &r)) return false;
  return entry_exists(r / kHashesIni) || entry_exists(r.parent_path() / kHashesIni) ||
         ends_with(r.filename().string(), kReplacementsSuffix);
}

// The folder the player chose for a pack is there before anything is read
// from or made in it: one that is missing (removed, renamed, on a medium not
// mounted, whose bare mount point would take whatever is made) is said, and
// nothing is made in its place. Inside it nothing is made either: the
// replacements are the player's to put there, and the dumps folder is made
// at the first dump. Something else in its place is not "gone": the pack
// reader says what.
bool pack_folder_missing(const HdPackFolders& folders) {
  std::error_code ec;
  return fs::status(folders.given, ec).type() == fs::file_type::not_found;
}

// Carries the old session's tracked uploads into the new one (same root).
int carry_tracking(HdTextureSession* to, const HdTextureSession* from, char* error, u32 size) {
  if (!duck_texture_pack_copy_tracking(to->duck_pack, from->duck_pack))
    return fail(error, size, "Could not preserve texture-upload tracking during reload.");
  if (!to->hashes_pack || !from->hashes_pack) return 1;
  void* data = nullptr;
  size_t bytes = 0;
  if (!hd_texture_pack_tracking_state_save(from->hashes_pack, &data, &bytes))
    return fail(error, size, "Could not save Beetle texture-upload tracking during reload.");
  const int loaded = hd_texture_pack_tracking_state_load(to->hashes_pack, data, bytes);
  std::free(data);
  if (!loaded) return fail(error, size, "Could not restore Beetle texture-upload tracking during reload.");
  return 1;
}

// The replacement and ambiguous counts of the pack that answers draws: the
// Hashes.ini pack when there is one, else the XXH3-keyed pack.
void pack_counts(const HdTextureSession* s, u64* replacements, u64* ambiguous) {
  if (s->hashes_pack) {
    HdTexturePackInfo info;
    hd_texture_pack_get_info(s->hashes_pack, &info);
    *replacements = info.replacements;
    *ambiguous = info.ambiguous;
  } else {
    DuckTexturePackInfo info;
    duck_texture_pack_get_info(s->duck_pack, &info);
    *replacements = info.replacements;
    *ambiguous = info.ambiguous;
  }
}

// The file name of the first texture the answering pack holds two files
// for ("" when none): neither file is drawn.
std::string first_ambiguous(const HdTextureSession* s) {
  if (s->hashes_pack) {
    for (const auto& [key, entry] : s->hashes_pack->table)
      if (entry.is_ambiguous) return fs::path(entry.path).filename().string();
    return {};
  }
  for (const DuckTexturePack::Entry& entry : s->duck_pack->entries)
    if (entry.ambiguous) return fs::path(entry.path).filename().string();
  return {};
}

void install(std::unique_ptr<HdTextureSession> session) {
  gl_renderer_set_hd_texture_mode(session->replacements || session->dump ? 1 : 0);
  gl_renderer_clear_hd_texture_cache();
  std::unique_ptr<HdTextureSession> old(g_hd_session);
  g_hd_session = session.release();
  old.reset();
  ++g_hd_generation;
  DuckTexturePackInfo duck;
  duck_texture_pack_get_info(g_hd_session->duck_pack, &duck);
  u64 replacements = 0, ambiguous = 0;
  pack_counts(g_hd_session, &replacements, &ambiguous);
  std::printf("trelvan: texture pack '%s': %zu replacements, %zu ambiguous, %zu ignored\n",
              g_hd_session->root.c_str(), size_t(replacements), size_t(ambiguous), size_t(duck.ignored));
  std::fflush(stdout);
  if (duck.notes && duck.notes[0]) std::fprintf(stderr, "trelvan: texture pack: %s\n", duck.notes);
  if (g_hd_session->hashes_pack && !g_hd_session->hashes_pack->notes.empty()) {
    std::fprintf(stderr, "trelvan: texture pack: %s\n", g_hd_session->hashes_pack->notes.c_str());
  }
  // A texture with two files is drawn as the game's own: the player sees why.
  if (ambiguous > 0 && g_hd_session->replacements) {
    const std::string line = std::to_string(ambiguous) + (ambiguous == 1 ? " texture has" : " textures have") +
                             " two files, so neither is drawn: " + first_ambiguous(g_hd_session);
    gpu_hd_textures_say_failure("HD textures", line.c_str());
  }
}

int configure(const char* root, int replacements, int dump, char* error, u32 size) {
  if (!root || root[0] == '\0') {
    if (!replacements && !dump) {
      gpu_hd_textures_shutdown();
      return 1;
    }
    return fail(error, size, "Select an external texture-pack directory.");
  }
  auto session = std::make_unique<HdTextureSession>();
  session->root = root;
  session->replacements = replacements != 0;
  session->dump = dump != 0;
  if (hashes_format(session->root)) {
    if (!hd_texture_pack_create(root, &session->hashes_pack, error, size)) return 0;
  } else {
    char quiet[kQuietErrorBytes];
    hd_texture_pack_create(root, &session->hashes_pack, quiet, sizeof quiet);
  }
  HdPackFolders folders;
  if (!session->hashes_pack && hd_texture_pack_folders(session->root, &folders) && pack_folder_missing(folders))
    return fail(error, size, "Texture pack folder is gone: " + folders.given.string());
  if (!duck_texture_pack_create(root, &session->duck_pack, error, size)) return 0;
  // The images a frame draws together fit, within what the machine's memory allows.
  const u64 budget = hd_texture_decode_budget_for_memory();
  duck_texture_pack_set_decode_budget(session->duck_pack, budget);
  hd_texture_pack_set_decode_budget(session->hashes_pack, budget);
  if (g_hd_session && g_hd_session->root == session->root &&
      !carry_tracking(session.get(), g_hd_session, error, size))
    return 0;
  install(std::move(session));
  return 1;
}

}  // namespace

void hd_session_reset_tracking(HdTextureSession* session) {
  hd_texture_pack_reset_tracking(session->hashes_pack);
  duck_texture_pack_reset_tracking(session->duck_pack);
}

bool hd_session_query(u32 texpage, int clut_x, int clut_y, const int* rect, u32 texture_window,
                      HdTextureDrawQuery* out) {
  const u32 depth = (texpage >> 7) & 3;
  if (!g_hd_vram || !rect || depth == 3) return false;
  const int u_min = rect[0], v_min = rect[1], u_max = rect[2], v_max = rect[3];
  if (u_min < 0 || v_min < 0 || u_max > 255 || v_max > 255 || u_min > u_max || v_min > v_max) return false;
  // Each texel coordinate goes through the window; the query spans the least
  // and greatest mapped values, which need not be the mapped end points.
  auto span = [](int lo, int hi, u32 mask, u32 offset, u8* out_lo, u8* out_hi) {
    if (mask == 0) {
      *out_lo = u8(lo), *out_hi = u8(hi);
      return;
    }
    const u32 clear = ~(mask * 8), set = (offset & mask) * 8;
    u32 least = 255, greatest = 0;
    for (int c = lo; c <= hi; ++c) {
      const u32 m = (u32(c) & clear) | set;
      least = m < least ? m : least;
      greatest = m > greatest ? m : greatest;
    }
    *out_lo = u8(least), *out_hi = u8(greatest);
  };
  HdTextureDrawQuery q{};
  span(u_min, u_max, texture_window & 0x1F, (texture_window >> 10) & 0x1F, &q.u_min, &q.u_max);
  span(v_min, v_max, (texture_window >> 5) & 0x1F, (texture_window >> 15) & 0x1F, &q.v_min, &q.v_max);
  q.page_x = u16((texpage & 0xF) * 64);
  q.page_y = (texpage & 0x10) ? 256 : 0;
  q.depth = u8(depth);
  q.clut_x = u16(clut_x);
  q.clut_y = u16(clut_y);
  q.vram = g_hd_vram;
  q.vram_halfwords = DUCK_VRAM_HALFWORDS;
  *out = q;
  return true;
}

void hd_session_dump(HdTextureSession* session, const HdTextureDrawQuery& query, int semi) {
  if (!session->dump || session->dump_stopped) return;
  // A file the worker could not write, said here on the thread that draws.
  const std::string failed = duck_texture_worker_take_unsaid(&session->duck_pack->worker);
  if (!failed.empty()) gpu_hd_textures_say_failure("Texture dump failed", failed.c_str());
  // A dump not written is not counted as dumped, and is tried again later.
  const size_t unwritten = duck_texture_pack_retry_failed_dumps(
      session->duck_pack, g_hd_texture_frame.load(std::memory_order_relaxed));
  session->dumped_textures -= std::min<u64>(unwritten, session->dumped_textures);
  char message[kQuietErrorBytes] = {};
  const int r = duck_texture_pack_dump_draw(session->duck_pack, &query, semi, message, sizeof message);
  if (r == 1) ++session->dumped_textures;
  if (r < 0) {
    gpu_hd_textures_say_failure("Texture dump stopped", message);
    session->dump_stopped = true;
  }
}

void gpu_hd_textures_say_failure(const char* what, const char* why) {
  // A pack or dump message stays as long as a memory card's.
  constexpr int kTextureNoticeMs = 6000;
  const std::string line = std::string(what ? what : "Texture pack") + ": " + (why ? why : "");
  std::fprintf(stderr, "trelvan: %s\n", line.c_str());
  host_osd_push_notice(line.c_str(), kTextureNoticeMs);
}

void gpu_hd_textures_frame_shown(void) {
  g_hd_texture_frame.fetch_add(1, std::memory_order_relaxed);
  HdTextureSession* s = g_hd_session;
  if (!s) return;
  // What the decode workers could not do, said on the drawing thread.
  for (const std::string& note : duck_texture_worker_take_notes(&s->duck_pack->worker))
    gpu_hd_textures_say_failure("HD textures", note.c_str());
  for (const std::string& note : hd_texture_pack_take_notes(s->hashes_pack))
    gpu_hd_textures_say_failure("HD textures", note.c_str());
}

int gpu_hd_textures_configure(const char* root, int replacements, int dump, char* error, u32 error_size) {
  if (error && error_size > 0) error[0] = '\0';
  try {
    return configure(root, replacements, dump, error, error_size);
  } catch (const std::exception& e) {
    return fail(error, error_size, e.what());
  }
}

int gpu_hd_textures_reload(char* error, u32 error_size) {
  if (error && error_size > 0) error[0] = '\0';
  if (!g_hd_session) return fail(error, error_size, "No texture-pack session is active.");
  // Copied: configuring replaces the session these come from.
  const std::string root = g_hd_session->root;
  return gpu_hd_textures_configure(root.c_str(), g_hd_session->replacements, g_hd_session->dump, error, error_size);
}

void gpu_hd_textures_shutdown(void) {
  gl_renderer_set_hd_texture_mode(0);
  gl_renderer_clear_hd_texture_cache();
  delete g_hd_session;
  g_hd_session = nullptr;
  ++g_hd_generation;
}

void gpu_hd_textures_set_dump_enabled(int on) {
  HdTextureSession* s = g_hd_session;
  if (!s || s->dump == (on != 0)) return;
  gl_renderer_set_hd_texture_mode(on || s->replacements ? 1 : 0);
  s->dump = on != 0;
  s->dump_stopped = false;
}

int gpu_hd_textures_replacements_enabled(void) { return g_hd_session && g_hd_session->replacements ? 1 : 0; }

void gpu_hd_textures_get_diag(GpuHdTexturesDiag* out) {
  if (!out) return;
  *out = GpuHdTexturesDiag{};
  out->pack_root = "";
  const HdTextureSession* s = g_hd_session;
  if (!s) return;
  out->pack_root = s->root.c_str();
  out->replacements = s->replacements;
  out->active = s->replacements ? 1 : s->dump;
  out->dump = s->dump && !s->dump_stopped;
  out->format = s->hashes_pack ? 1 : 2;
  out->draw_queries = s->draw_queries;
  out->matched_draws = s->matched_draws;
  out->ready_draws = s->ready_draws;
  out->applied_draws = s->applied_draws;
  out->dumped_textures = s->dumped_textures;
  u64 ambiguous = 0;
  pack_counts(s, &out->replacement_count, &ambiguous);
}
