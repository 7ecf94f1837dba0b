#include "dyncode/interp_widescreen.h"

#include <cstdlib>
#include <cstring>

#include "core/code_tracking.h"
#include "core/memory.h"
#include "core/mips_fields.h"
#include "geometry/widescreen_config_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/widescreen_model.h"
#include "geometry/ws_site_list.h"

// Generation 0 is never current (the lists start at 1), so empty entries miss.
WsInterpSiteEntry g_ws_interp_sites[kWsInterpSiteEntries];

namespace {


enum : u32 {
  kOpSpecial = 0, kOpRegimm = 1, kOpJ = 2, kOpJal = 3, kOpBeq = 4, kOpBne = 5, kOpBlez = 6, kOpBgtz = 7,
  kOpAddi = 8, kOpAddiu = 9, kOpSlti = 10, kOpSltiu = 11, kOpOri = 13, kOpLui = 15,
  kOpLh = 33, kOpLw = 35, kOpLhu = 37,
};
enum : u32 {
  kFnSra = 3, kFnJr = 8, kFnJalr = 9, kFnMfhi = 16, kFnMflo = 18, kFnMult = 24,
  kFnAddu = 33, kFnSub = 34, kFnSubu = 35, kFnOr = 37, kFnSlt = 42, kFnSltu = 43,
};

// ---- Which configured sites a (pc, word) is ------------------------------------

enum : u32 {
  kSiteBltz = 1u << 0,
  kSiteBgez = 1u << 1,
  kSiteKeep = 1u << 2,
  kSiteNclip = 1u << 3,
  kSiteMaskedReject = 1u << 4,
  kSiteAngle = 1u << 5,
  kSiteBias = 1u << 6,
  kSiteBiasLower = 1u << 7,
  kSiteSignedBound = 1u << 8,
  kSiteCone = 1u << 9,
  kSiteCullKeep = 1u << 10,
  kSiteDepth = 1u << 11,
  kSiteSltiLower = 1u << 12,
  kSiteSlti = 1u << 13,
  kSiteVxrange = 1u << 14,
  kSiteRange = 1u << 15,
  kSiteNegsub = 1u << 16,
  kSiteScale = 1u << 17,
  kSiteViewportWidth = 1u << 18,
  kSitePlaneNx = 1u << 19,
  kSiteXclip = 1u << 20,
  kSiteClipEdge = 1u << 21,
  kSiteBackdropX = 1u << 22,
};


__attribute__((noinline)) u32 site_flags_compute(u32 pc, u32 word) {
  u32 f = 0;
  const auto add = [&f](int present, u32 bit) {
    if (present) f |= bit;
  };
  add(psx_ws_is_cull_bltz_site(pc), kSiteBltz);
  add(psx_ws_is_cull_bgez_site(pc), kSiteBgez);
  add(psx_ws_is_cull_branch_keep_site(pc), kSiteKeep);
  add(psx_ws_is_nclip_site(pc, word), kSiteNclip);
  add(psx_ws_masked_reject_site(pc, word, 0, -1) != -1, kSiteMaskedReject);
  add(psx_ws_angle_site(pc, word, nullptr), kSiteAngle);
  add(psx_ws_is_cull_bias_site(pc), kSiteBias);
  add(psx_ws_is_cull_bias_lower_site(pc), kSiteBiasLower);
  add(psx_ws_is_signed_x_bound_site(pc, word), kSiteSignedBound);
  add(psx_ws_aspect_cone_site(nullptr, pc, word, 0, nullptr), kSiteCone);
  add(psx_ws_cull_keep_site(pc, word, 0, nullptr), kSiteCullKeep);
  add(psx_ws_is_cull_depth_site(pc), kSiteDepth);
  add(psx_ws_is_cull_slti_lower_site(pc), kSiteSltiLower);
  add(psx_ws_is_cull_slti_site(pc), kSiteSlti);
  add(psx_ws_is_cull_vxrange_site(pc), kSiteVxrange);
  add(psx_ws_is_cull_range_site(pc), kSiteRange);
  add(psx_ws_is_cull_negsub_site(pc), kSiteNegsub);
  add(psx_ws_cull_scale_site(pc, word, 0, 0, nullptr), kSiteScale);
  add(psx_ws_is_local_viewport_width_site(pc), kSiteViewportWidth);
  add(psx_ws_is_cull_plane_nx_site(pc), kSitePlaneNx);
  add(psx_ws_is_cull_xclip_load_site(pc), kSiteXclip);
  add(psx_ws_is_cull_clip_edge_x_load_site(pc), kSiteClipEdge);
  add(psx_ws_is_backdrop_site(pc), kSiteBackdropX);
  return f;
}

inline u32 site_flags(u32 pc, u32 word) {
  WsInterpSiteEntry& e = g_ws_interp_sites[(pc >> 2) & (kWsInterpSiteEntries - 1)];
  if (__builtin_expect(e.pc != pc || e.word != word || e.gen != g_ws_site_gen, 0))
    e = WsInterpSiteEntry{pc, word, g_ws_site_gen, site_flags_compute(pc, word)};
  return e.flags;
}

u32 s_live_gen = 0;
int s_live = 0;

// ---- Analysis windows and the verdict caches -----------------------------------

constexpr u32 kWindowBefore = 512;
constexpr u32 kCullWindowAfter = 512, kBdWindowAfter = 516;
constexpr int kCullWindowWords = 257, kBdWindowWords = 258;
constexpr int kVerdictEntries = 8192;  // power of two

// The RAM offset of the word at pc; false when pc is not in RAM.
bool ram_offset(u32 pc, u32* offset) {
  const u32 phys = pc & 0x1FFFFFFCu;
  if ((phys & 0x1F800000u) != 0 || (phys & g_psx_ram_mask) >= g_psx_ram_size) return false;
  *offset = phys & g_psx_ram_mask;
  return true;
}

// Copies the guest RAM words [phys - 512, phys + after] (inclusive, inside
// RAM) into out; the count, and the index of phys in *at. 0 when the pc is not
// in RAM.
int copy_window(u32 pc, u32 after, u32* out, int cap, int* at) {
  u32 p;
  if (!ram_offset(pc, &p)) return 0;
  const u32 lo = p >= kWindowBefore ? p - kWindowBefore : 0;
  const u32 last = p + after < g_psx_ram_size ? p + after : g_psx_ram_size - 4;
  int count = static_cast<int>((last - lo) / 4 + 1);
  if (count > cap) count = cap;
  std::memcpy(out, g_psx_ram + lo, static_cast<size_t>(count) * 4);
  *at = static_cast<int>((p - lo) / 4);
  return count;
}

// The word at pc now, 0 outside RAM.
u32 word_at(u32 pc) {
  u32 p;
  if (!ram_offset(pc, &p)) return 0;
  u32 w;
  std::memcpy(&w, g_psx_ram + p, 4);
  return w;
}

// A verdict valid while pc, the code generation and the word at pc are
// unchanged.
struct Verdict {
  u32 pc, gen, word;
  u32 flag;
  u8 kind;
  s16 magnitude;
};
Verdict s_bltz_cache[kVerdictEntries], s_cull_cache[kVerdictEntries], s_bd_cache[kVerdictEntries];

Verdict* verdict_slot(Verdict* cache, u32 pc, u32 word, bool* hit) {
  Verdict* v = &cache[(pc >> 2) & (kVerdictEntries - 1)];
  *hit = v->pc == pc && v->gen == g_dirty_ram_code_gen && v->word == word;
  return v;
}

u32 s_cull_window[kCullWindowWords];

// The automatic cull verdict at pc; bltz also asks for the BLTZ at pc itself.
int cull_verdict(Verdict* cache, u32 pc, bool bltz) {
  const u32 word = word_at(pc);
  bool hit;
  Verdict* v = verdict_slot(cache, pc, word, &hit);
  if (hit) return static_cast<int>(v->flag);
  int at = 0;
  const int count = copy_window(pc, kCullWindowAfter, s_cull_window, kCullWindowWords, &at);
  int verdict = count > 0 && psx_ws_func_has_screen_cull(s_cull_window, count);
  if (verdict && bltz) verdict = psx_ws_cull_bltz_at(s_cull_window, count, at);
  *v = Verdict{pc, g_dirty_ram_code_gen, word, static_cast<u32>(verdict != 0), 0, 0};
  return verdict != 0;
}

// ---- Backdrop analysis ---------------------------------------------------------

constexpr u32 kBdDivide80 = 0x66666667u;  // x 2^37 / 80: the magic of a division by 80
constexpr u32 kBdCamera = 0x1F800176u;
constexpr u32 kBdCameraWord = 0x1F800174u;
constexpr int kBdSiteCap = 32;
constexpr int kBdConstantDepth = 4, kBdCameraDepth = 8, kBdLookBack = 48;
constexpr int kBdDivideScan = 16, kBdOffsetScan = 8, kBdSkipScan = 14;

u32 s_bd_window[kBdWindowWords];
int s_bd_count = 0;
u32 s_bd_base = 0;  // RAM offset of s_bd_window[0]

struct BdSite {
  u32 address;
  u8 kind;
  s16 magnitude;
};
BdSite s_bd_sites[kBdSiteCap];
int s_bd_site_count = 0;

bool is_branch(u32 w) { return op_of(w) == kOpRegimm || (op_of(w) >= kOpBeq && op_of(w) <= kOpBgtz); }
bool is_transfer(u32 w) {
  const u32 op = op_of(w);
  return (op >= kOpRegimm && op <= kOpBgtz) || (op == kOpSpecial && (funct_of(w) == kFnJr || funct_of(w) == kFnJalr));
}
bool is_call(u32 w) { return op_of(w) == kOpJal || (op_of(w) == kOpSpecial && funct_of(w) == kFnJalr); }
bool is_itype_alu(u32 w) { return op_of(w) >= kOpAddi && op_of(w) <= kOpLui; }
bool is_special(u32 w, u32 fn) { return op_of(w) == kOpSpecial && funct_of(w) == fn; }

// The general register w writes for the backward tracking, 0 for none.
u32 defined_register(u32 w) {
  const u32 op = op_of(w);
  if (op == kOpSpecial) {
    const u32 fn = funct_of(w);
    const bool rd = fn == 0 || fn == 2 || fn == 3 || fn == 4 || fn == 6 || fn == 7 || fn == kFnMfhi ||
                    fn == kFnMflo || fn == kFnJalr || (fn >= 0x20 && fn <= 0x2B);
    return rd ? rd_of(w) : 0;
  }
  if (op >= 32 && op <= 38) return rt_of(w);
  if (is_itype_alu(w)) return rt_of(w);
  if ((op == 16 || op == 18) && (rs_of(w) == 0 || rs_of(w) == 2)) return rt_of(w);
  if (op == kOpJal) return 31;
  return 0;
}

// The window index of the definition of reg reaching instruction i, scanning
// back no lower than lo; -1 when none can be proved. Calls clobber every
// register but r16..r23. At the delay slot of a J the next instruction is a
// join point: the scan continues from the one branch in the window landing
// there, and fails with none or several.
int bd_definition(int i, int lo, u32 reg) {
  int j = i - 1;
  int joins = 0;
  while (j >= lo && j >= 0) {
    if (j >= 1 && op_of(s_bd_window[j - 1]) == kOpJ) {
      const int join = j + 1;
      int from = -1, found = 0;
      for (int b = 0; b < s_bd_count; b++) {
        if (is_branch(s_bd_window[b]) && b + 1 + simm16_of(s_bd_window[b]) == join) {
          from = b;
          found++;
        }
      }
      // Each join point is followed once; a loop of joins ends the search. A
      // branch in the window's last word has its delay slot outside it.
      if (found != 1 || from + 1 >= s_bd_count || ++joins > s_bd_count) return -1;
      j = from + 1;  // the branch's delay slot runs before the join
      continue;
    }
    const u32 w = s_bd_window[j];
    if (is_call(w) && !(reg >= 16 && reg <= 23)) return -1;
    if (!is_call(w) && defined_register(w) == reg) return j;
    j--;
  }
  return -1;
}

}  // namespace

int psx_ws_bd_constant(int i, int lo, u32 reg, int depth, u32* out) {
  if (reg == 0) {
    if (out) *out = 0;
    return 1;
  }
  if (depth <= 0 || i <= lo || i > s_bd_count) return 0;
  const int j = bd_definition(i, lo, reg);
  if (j < 0) return 0;
  const u32 w = s_bd_window[j];
  u32 v = 0;
  switch (op_of(w)) {
    case kOpLui: v = (w & 0xFFFFu) << 16; break;
    case kOpAddiu:
      if (!psx_ws_bd_constant(j, lo, rs_of(w), depth - 1, &v)) return 0;
      v += static_cast<u32>(simm16_of(w));
      break;
    case kOpOri:
      if (!psx_ws_bd_constant(j, lo, rs_of(w), depth - 1, &v)) return 0;
      v |= w & 0xFFFFu;
      break;
    case kOpSpecial:
      if ((funct_of(w) != kFnAddu && funct_of(w) != kFnOr) || (rs_of(w) != 0 && rt_of(w) != 0)) return 0;
      if (!psx_ws_bd_constant(j, lo, rs_of(w) != 0 ? rs_of(w) : rt_of(w), depth - 1, &v)) return 0;
      break;
    default: return 0;
  }
  if (out) *out = v;
  return 1;
}

int psx_ws_bd_camera(int i, int lo, u32 reg, int depth) {
  if (reg == 0 || depth <= 0 || i <= lo || i > s_bd_count) return 0;
  const int j = bd_definition(i, lo, reg);
  if (j < 0) return 0;
  const u32 w = s_bd_window[j];
  const u32 op = op_of(w);
  if (op == kOpLh || op == kOpLhu) {
    u32 base = 0;
    return psx_ws_bd_constant(j, lo, rs_of(w), kBdConstantDepth, &base) &&
           base + static_cast<u32>(simm16_of(w)) == kBdCamera;
  }
  if (is_itype_alu(w)) return psx_ws_bd_camera(j, lo, rs_of(w), depth - 1);
  if (is_special(w, kFnAddu) || (is_special(w, kFnOr) && (rs_of(w) == 0 || rt_of(w) == 0)))
    return psx_ws_bd_camera(j, lo, rs_of(w), depth - 1) || psx_ws_bd_camera(j, lo, rt_of(w), depth - 1);
  if (is_special(w, kFnSubu)) return psx_ws_bd_camera(j, lo, rs_of(w), depth - 1);
  return 0;
}

namespace {

void bd_add_site(int index, u8 kind, s32 magnitude) {
  const u32 address = s_bd_base + 4 * static_cast<u32>(index);
  for (int k = 0; k < s_bd_site_count; k++)
    if (s_bd_sites[k].address == address) return;
  if (s_bd_site_count >= kBdSiteCap) return;
  s_bd_sites[s_bd_site_count++] = BdSite{address, kind, static_cast<s16>(magnitude)};
}

// A plain move of t (ADDU or OR with r0 as the other operand): its
// destination, or 32 when w is none.
u32 move_of(u32 w, u32 t) {
  if (!is_special(w, kFnAddu) && !is_special(w, kFnOr)) return 32;
  if ((rs_of(w) == t && rt_of(w) == 0) || (rt_of(w) == t && rs_of(w) == 0)) return rd_of(w);
  return 32;
}

// The five words a compiler emits after the move when it rounds a signed
// halfword: SLL t,t,16; BGEZ t,+3; ADDIU t,r,imm; ADDU r,r0,r0; the same ADDIU.
bool skip_form_at(int k, u32 t, u32 r) {
  if (k + 6 >= s_bd_count) return false;
  const u32* w = &s_bd_window[k + 1];
  const u32 sll = (t << 16) | (t << 11) | (16u << 6);
  const u32 bgez = (1u << 26) | (t << 21) | (1u << 16) | 3u;
  const bool addiu = op_of(w[2]) == kOpAddiu && rt_of(w[2]) == t && rs_of(w[2]) == r;
  const u32 clear = (r << 11) | kFnAddu;
  return w[0] == sll && w[1] == bgez && addiu && w[3] == clear && w[4] == w[2];
}

// From the instruction after the SRA at s - 1, the two offset instructions
// applied to the quotient t; sites for both when their offsets differ.
void bd_offsets(int s, u32 t) {
  int a = -1, b = -1;
  s32 off_a = 0, off_b = 0;
  u32 r = 32;
  int limit = s + kBdOffsetScan;
  for (int k = s; k < limit && k < s_bd_count; k++) {
    const u32 w = s_bd_window[k];
    if (op_of(w) == kOpJ) {
      limit = k + 2;  // its delay slot still runs
      continue;
    }
    if (is_transfer(w)) break;
    if (is_itype_alu(w) && rs_of(w) == t) {
      if (a < 0) {
        if (rt_of(w) == t) return;
        a = k;
        off_a = simm16_of(w);
        r = rt_of(w);
      } else if (rt_of(w) == r) {
        break;
      } else if (b < 0) {
        b = k;
        off_b = simm16_of(w);
      }
      continue;
    }
    const u32 moved = move_of(w, t);
    if (moved != 32) {
      if (moved == t) break;
      if (a < 0) {
        if (skip_form_at(k, t, moved)) {
          limit = k + kBdSkipScan;
          k += 5;
          continue;
        }
        a = k;
        off_a = 0;
        r = moved;
      } else if (moved != r && b < 0) {
        b = k;
        off_b = 0;
      }
      continue;
    }
    const bool uses_t = rs_of(w) == t || rt_of(w) == t;
    const bool add_t = is_special(w, kFnAddu) && uses_t && rs_of(w) != 0 && rt_of(w) != 0;
    if (add_t || (is_special(w, kFnSubu) && uses_t)) {
      if (a >= 0) break;
      t = rd_of(w);
      continue;
    }
    const u32 def = defined_register(w);
    if (op_of(w) == kOpSpecial && def != 0 && (def == t || def == r)) break;
    if (is_itype_alu(w) && (rt_of(w) == t || rt_of(w) == r) && rs_of(w) != t) break;
  }
  if (a < 0 || b < 0 || off_a == off_b) return;
  const s32 diff = off_b - off_a;
  const u8 kind_a = diff < 1 ? 2 : 1;
  bd_add_site(a, kind_a, std::abs(diff));
  bd_add_site(b, static_cast<u8>(3 - kind_a), std::abs(diff));
}

// For a MULT at i of (constant register c, camera register v): the division
// by 80 (MFHI then SRA 5) and its offsets.
void bd_try(int i, u32 c, u32 v) {
  const int lo = i > kBdLookBack ? i - kBdLookBack : 0;
  u32 k = 0;
  if (!psx_ws_bd_constant(i, lo, c, kBdConstantDepth, &k) || k != kBdDivide80) return;
  if (!psx_ws_bd_camera(i, lo, v, kBdCameraDepth)) return;
  int mfhi = -1;
  for (int j = i + 1; j <= i + kBdDivideScan && j < s_bd_count; j++) {
    const u32 w = s_bd_window[j];
    if (is_transfer(w) || op_of(w) == kOpJal) return;
    if (is_special(w, kFnMfhi)) {
      mfhi = j;
    } else if (mfhi >= 0 && is_special(w, kFnSra) && sa_of(w) == 5 && rt_of(w) == rd_of(s_bd_window[mfhi])) {
      bd_offsets(j + 1, rd_of(w));
      return;
    }
  }
}

void bd_analyse(u32 pc) {
  s_bd_site_count = 0;
  int at = 0;
  s_bd_count = copy_window(pc, kBdWindowAfter, s_bd_window, kBdWindowWords, &at);
  if (s_bd_count == 0) return;
  s_bd_base = ((pc & 0x1FFFFFFCu) & g_psx_ram_mask) - 4 * static_cast<u32>(at);
  for (int i = 0; i < s_bd_count; i++) {
    const u32 w = s_bd_window[i];
    if (!is_special(w, kFnMult) || rs_of(w) == rt_of(w)) continue;
    bd_try(i, rs_of(w), rt_of(w));
    bd_try(i, rt_of(w), rs_of(w));
  }
}

// The backdrop kind (0 none, 1, 2) and magnitude of the instruction at pc.
u8 bd_kind(u32 pc, u32 word, s16* magnitude) {
  bool hit;
  Verdict* v = verdict_slot(s_bd_cache, pc, word, &hit);
  if (!hit) {
    bd_analyse(pc);
    const u32 address = (pc & 0x1FFFFFFCu) & g_psx_ram_mask;
    u8 kind = 0;
    s16 mag = 0;
    for (int k = 0; k < s_bd_site_count; k++) {
      if (s_bd_sites[k].address == address) {
        kind = s_bd_sites[k].kind;
        mag = s_bd_sites[k].magnitude;
      }
    }
    *v = Verdict{pc, g_dirty_ram_code_gen, word, 0, kind, mag};
  }
  *magnitude = v->magnitude;
  return v->kind;
}

constexpr u32 kBackdropTableMax = 256;

// At a backdrop site the widened value replaces the instruction's, and the
// decision is noted with the scene's camera and table.
u32 bd_apply(CPUState* ctx, u32 pc, u32 w, u8 kind, s16 magnitude) {
  const u32* r = ctx->r;
  u32 input;
  if (op_of(w) == kOpSpecial)
    input = rt_of(w) != 0 ? r[rt_of(w)] : r[rs_of(w)];
  else
    input = r[rs_of(w)] + static_cast<u32>(simm16_of(w));
  g_ws_bd_from_interp = 1;
  const int result = psx_ws_backdrop_value(static_cast<int>(input), kind == 2, magnitude);
  // These reads are the runtime's, not the guest's: they go round the bus so
  // that a register naming a device cannot pop its FIFO, and so that the bus
  // hooks recording guest reads never see them (a replay would mismatch). The
  // camera is a fixed scratchpad word; the byte and the table follow guest
  // registers and are taken from RAM only (0 anywhere else).
  u32 camera_word = 0;
  psx_peek_word(kBdCameraWord, &camera_word);
  const u32 count_at = r[16] + 3;
  const u32 count = (psx_peek_ram_word_or_zero(count_at & ~3u) >> (8 * (count_at & 3u))) & 0xFFu;
  const s32 index = static_cast<s16>(r[23] & 0xFFFFu);
  psx_ws_backdrop_ring_note(pc, kind, magnitude, static_cast<int>(input), result, index,
                            static_cast<s16>(camera_word >> 16), static_cast<int>(count), r[20], r[16]);
  if (index >= 1 && static_cast<u32>(index) <= kBackdropTableMax) {
    const u32 table_word = psx_peek_ram_word_or_zero(r[20] + 4 * static_cast<u32>(index));
    g_ws_backdrop_lo = r[20];
    g_ws_backdrop_hi = r[20] + table_word + 1024;
  }
  return static_cast<u32>(result);
}

// The instructions the backdrop step looks at: I-type ALU, ADDU and OR.
bool bd_candidate(u32 w) { return is_itype_alu(w) || is_special(w, kFnAddu) || is_special(w, kFnOr); }

bool auto_cull_at_width(u32 pc, u32 w) {
  return psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(w & 0xFFFFu) && ws_cull_site(pc);
}

}  // namespace

int ws_cull_bltz_site(u32 pc) { return cull_verdict(s_bltz_cache, pc, true); }
int ws_cull_site(u32 pc) { return cull_verdict(s_cull_cache, pc, false); }

u32 ws_clip_edge_load(u32 pc, u32 value) {
  if (!psx_ws_is_cull_clip_edge_x_load_site(pc)) return value;
  return static_cast<u32>(psx_ws_clip_edge_x(static_cast<int>(value), psx_ws_clip_edge_width()));
}

int ws_interp_live(void) {
  if (s_live_gen != g_ws_site_gen) {
    s_live_gen = g_ws_site_gen;
    const WsSiteHooks& h = g_ws.sites;
    s_live = ws_cull_site_total() + ws_nclip_site_count() + h.angle_count + h.cone_count + h.signed_bound_count +
                     h.backdrop_count + g_ws.width_site_count + h.auto_cull + h.auto_preload >
             0;
  }
  if (!s_live) g_ws_site_check = 0;
  return s_live;
}

int ws_interp_branch(u32 pc, u32 w, u32 rs_value, int plain) {
  const u32 f = site_flags(pc, w);
  const u32 op = op_of(w);
  const bool bltz = op == kOpRegimm && rt_of(w) == 0;
  if (f == 0 && !(bltz && psx_ws_auto_cull_on())) return plain;
  const s32 v = static_cast<s32>(rs_value);
  int taken = plain;
  if (bltz) {
    if (f & kSiteBltz)
      taken = psx_ws_cull_bltz(v);
    else if (psx_ws_auto_cull_on() && ws_cull_bltz_site(pc))
      taken = psx_ws_cull_bltz(v);
  } else if (op == kOpRegimm && rt_of(w) == 1 && (f & kSiteBgez)) {
    taken = psx_ws_cull_bgez(v);
  }
  // At a keep site with a positive margin the branch that would skip the
  // object is not taken.
  const bool keep = (f & kSiteKeep) && psx_ws_x_margin() > 0;
  switch (op) {
    case kOpBeq: return keep ? 0 : taken;
    case kOpBne:
      taken = keep ? 0 : taken;
      return (f & kSiteMaskedReject) ? psx_ws_masked_reject_site(pc, w, rs_value, taken) : taken;
    default:
      if (keep) taken = 0;
      return (f & kSiteNclip) ? psx_ws_nclip_branch(pc, w, v, taken) : taken;
  }
}

int ws_interp_alu(CPUState* ctx, u32 pc, u32 w, u32* out) {
  const u32* r = ctx->r;
  if (g_ws.sites.auto_preload && bd_candidate(w) && psx_ws_backdrop_preload()) {
    s16 magnitude = 0;
    const u8 kind = bd_kind(pc, w, &magnitude);
    if (kind) {
      *out = bd_apply(ctx, pc, w, kind, magnitude);
      return 1;
    }
  }
  const u32 op = op_of(w);
  const bool width_imm = (op == kOpSlti || op == kOpSltiu) && psx_ws_auto_cull_on();
  const u32 f = site_flags(pc, w);
  if (f == 0 && !width_imm) return 0;
  const u32 a = r[rs_of(w)], b = r[rt_of(w)];
  const s32 imm = simm16_of(w);
  int result = 0;
  switch (op) {
    case kOpAddi: case kOpAddiu:
      if ((f & kSiteAngle) && psx_ws_angle_site(pc, w, &result)) break;
      if (op == kOpAddiu && rs_of(w) == 0 && rt_of(w) != 0 && (f & kSiteSignedBound)) {
        result = psx_ws_screen_x_bound(imm);
        break;
      }
      if (f & kSiteBiasLower) {
        result = static_cast<int>(a + static_cast<u32>(imm) - static_cast<u32>(psx_ws_activation_margin()));
        break;
      }
      if (f & kSiteBias) {
        result = static_cast<int>(a + static_cast<u32>(imm) + static_cast<u32>(psx_ws_activation_margin()));
        break;
      }
      return 0;
    case kOpSlti: {
      const int plain = static_cast<s32>(a) < imm;
      if ((f & kSiteCone) && psx_ws_aspect_cone_site(r, pc, w, plain, &result)) break;
      if ((f & kSiteCullKeep) && psx_ws_cull_keep_site(pc, w, plain, &result)) break;
      if (f & kSiteDepth) {
        result = static_cast<s32>(a) < psx_ws_depth_bound(imm);
      } else if (f & kSiteSltiLower) {
        result = psx_ws_cull_slti_lower(static_cast<int>(a), imm);
      } else if (f & kSiteSlti) {
        result = psx_ws_cull_slti(static_cast<int>(a), imm);
      } else if (width_imm && auto_cull_at_width(pc, w)) {
        result = psx_ws_cull_slti(static_cast<int>(a), imm);
      } else {
        return 0;
      }
      break;
    }
    case kOpSltiu: {
      const int plain = a < static_cast<u32>(imm);
      if ((f & kSiteCullKeep) && psx_ws_cull_keep_site(pc, w, plain, &result)) break;
      if (f & kSiteDepth) {
        result = a < static_cast<u32>(psx_ws_depth_bound(imm));
      } else if (f & kSiteVxrange) {
        result = psx_ws_cull_vxrange(static_cast<int>(a), imm);
      } else if (f & kSiteRange) {
        result = a < static_cast<u32>(imm) + 2 * static_cast<u32>(psx_ws_activation_margin());
      } else if (width_imm && auto_cull_at_width(pc, w)) {
        result = psx_ws_cull_sltiu(static_cast<int>(a), imm);
      } else {
        return 0;
      }
      break;
    }
    case kOpOri:
      if (rs_of(w) != 0 || !(f & kSiteSignedBound)) return 0;
      result = psx_ws_screen_x_bound(static_cast<int>(w & 0xFFFFu));
      break;
    case kOpLui:
      if (!(f & kSiteSignedBound)) return 0;
      result = psx_ws_player_x_bound(static_cast<int>(w << 16));
      break;
    case kOpSpecial:
      switch (funct_of(w)) {
        case kFnSub: case kFnSubu:
          if (rs_of(w) != 0 || !(f & kSiteNegsub)) return 0;
          result = static_cast<int>(static_cast<u32>(-psx_ws_x_margin()) - b);
          break;
        case kFnSlt:
          if ((f & kSiteScale) && psx_ws_cull_scale_site(pc, w, a, b, &result)) break;
          if ((f & kSiteCone) && psx_ws_aspect_cone_site(r, pc, w, static_cast<s32>(a) < static_cast<s32>(b), &result))
            break;
          if ((f & kSiteCullKeep) && psx_ws_cull_keep_site(pc, w, static_cast<s32>(a) < static_cast<s32>(b), &result))
            break;
          return 0;
        case kFnSltu:
          if ((f & kSiteScale) && psx_ws_cull_scale_site(pc, w, a, b, &result)) break;
          if ((f & kSiteCullKeep) && psx_ws_cull_keep_site(pc, w, a < b, &result)) break;
          return 0;
        default: return 0;
      }
      break;
    default: return 0;
  }
  *out = static_cast<u32>(result);
  return 1;
}

u32 ws_interp_load(u32 pc, u32 w, u32 value) {
  const u32 f = site_flags(pc, w);
  if (f == 0) return value;
  if (op_of(w) == kOpLw) {
    if (f & kSiteViewportWidth) return static_cast<u32>(psx_ws_local_viewport_width(static_cast<int>(value)));
    if (f & kSitePlaneNx) return static_cast<u32>(psx_ws_plane_nx(static_cast<int>(value)));
    if (f & kSiteXclip) return psx_ws_xclip_bound(value);
  }
  return (f & kSiteClipEdge) ? ws_clip_edge_load(pc, value) : value;
}

u32 ws_interp_store_half(u32 pc, u32 w, u32 value) {
  if (!(site_flags(pc, w) & kSiteBackdropX)) return value;
  return static_cast<u32>(psx_ws_backdrop_x(static_cast<int>(value & 0xFFFFu))) & 0xFFFFu;
}
