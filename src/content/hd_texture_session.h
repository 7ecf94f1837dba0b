// The HD texture session's state, shared by the files of its hooks: the one
// session (both texture packs, the switches and the counters), the GPU's VRAM
// and the generation that tells images of one session from another's. All of
// it is touched on the main thread only.
#pragma once
#include <string>
#include <vector>

#include "content/content_hooks.h"
#include "content/duck_texture_pack.h"
#include "content/hd_texture_pack.h"

struct HdTextureSession {
  std::string root;  // as configure received it, compared byte for byte
  HdTexturePack* hashes_pack = nullptr;
  DuckTexturePack* duck_pack = nullptr;  // never null once installed
  bool replacements = false, dump = false, dump_stopped = false;
  u64 draw_queries = 0, matched_draws = 0, ready_draws = 0, applied_draws = 0, dumped_textures = 0;
  // The Hashes.ini pack hashes an upload as one run of halfwords; VRAM wraps,
  // so the upload hook gathers it here, kept to spare an allocation per upload.
  std::vector<u16> upload_scratch;

  HdTextureSession() = default;
  HdTextureSession(const HdTextureSession&) = delete;
  HdTextureSession& operator=(const HdTextureSession&) = delete;
  ~HdTextureSession() {
    hd_texture_pack_destroy(hashes_pack);
    duck_texture_pack_destroy(duck_pack);
  }
};

// One slot per pack; only the producing pack's slot is filled.
struct HdTextureLease {
  HdTexturePixels slots[2];
};

extern HdTextureSession* g_hd_session;  // owned; null without a session
extern const u16* g_hd_vram;            // 1024 x 512 halfwords, kept across sessions
extern u64 g_hd_generation;             // 1 at start

// The query a draw makes: the texture window applied to the texel rectangle
// (u min, v min, u max, v max); false for a draw no pack can answer.
bool hd_session_query(u32 texpage, int clut_x, int clut_y, const int* rect, u32 texture_window,
                      HdTextureDrawQuery* out);
// Dumps the draw while dumping is on and not stopped.
void hd_session_dump(HdTextureSession* session, const HdTextureDrawQuery& query, int semi);
// Both packs forget their tracked uploads.
void hd_session_reset_tracking(HdTextureSession* session);
