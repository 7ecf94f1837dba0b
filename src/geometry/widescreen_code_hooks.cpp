// The widescreen hooks that compiled game code and native overlays call at
// widescreen sites. The cull-widening hooks move a 4:3 screen edge outward by
// the widening margin M (or scale a width, a depth bound or a plane normal by
// the aspect) so that objects in the margin pass the guest's own visibility
// tests; with M = 0 each answers the guest's own result. The angle, aspect-
// cone, bound and backdrop hooks widen view angles, view cones, movement
// bounds and scrolling backdrops the same way.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "geometry/gte_enhancement_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/ws_json_pieces.h"
#include "geometry/ws_site_list.h"
#include "geometry/widescreen_model.h"
#include "core/bus.h"
#include "core/mips_fields.h"
#include "gpu/gpu_widescreen.h"

namespace {
// num / den rounded to nearest, halves away from zero; den > 0.
s64 div_round_away(s64 num, s64 den) { return num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den); }
// Pins a widened value at the s32 limits, where a plain cast would wrap it to the opposite sign
// and flip the compare it feeds.
s32 saturate_s32(s64 v) { return static_cast<s32>(std::clamp<s64>(v, INT_MIN, INT_MAX)); }

// Native-wide NCLIP sites: branches on an NCLIP result whose decision the
// exact winding sign may overturn.
struct WsNclipSite {
  // pc is kept masked with kWsSitePcMask.
  u32 pc, expected;  // the branch instruction word
  // Set to ask for the previous NCLIP's sign instead of the current one's.
  u8 use_previous;
};
WsNclipSite ws_nclip_sites[kWsSiteListCap];
int s_nclip_count = 0;
u64 s_nclip_rescues = 0;

// Casting const away is allowed because the records found live in the writable array above; the
// previous-site setter marks them through this pointer.
WsNclipSite* nclip_site(u32 pc, u32 insn) {
  return const_cast<WsNclipSite*>(ws_record_find(ws_nclip_sites, s_nclip_count, pc, insn));
}

constexpr u32 kOpRegimm = 1, kOpBlez = 6, kOpBgtz = 7;
// BLTZ/BGEZ (REGIMM with rt 0 or 1) or BLEZ/BGTZ (rt 0).
bool nclip_branch_valid(u32 insn) {
  const u32 op = op_of(insn), rt = rt_of(insn);
  return (op == kOpRegimm && rt <= 1) || ((op == kOpBlez || op == kOpBgtz) && rt == 0);
}
// The branch decision for the exact sign s.
int nclip_decision(u32 insn, int s) {
  // Expects a word that nclip_branch_valid accepted: whatever is not BGTZ or BLEZ is taken for
  // REGIMM without a check. A sign of 0 takes BLEZ and BGEZ but not BGTZ or BLTZ.
  switch (op_of(insn)) {
    case kOpBgtz: return s > 0;
    case kOpBlez: return s <= 0;
    default: return rt_of(insn) == 1 ? s >= 0 : s < 0;  // BGEZ, BLTZ
  }
}
}  // namespace

// --- Angle sites: a view-cone half angle the guest loads as an immediate
// grows with the wider field of view. ---

int psx_ws_activation_margin(void) {
  // The guard is added to a positive margin only, so an unwidened picture answers 0 and not the
  // bare guard.
  const int m = psx_ws_x_margin();
  return m > 0 ? m + g_ws.activation_guard : 0;
}

int psx_ws_angle_widen(int angle) {
  WsSiteHooks& h = g_ws.sites;
  h.angle_seen++;
  const int m = psx_ws_x_margin();
  if (m <= 0) {
    h.angle_vanilla++;
    return angle;
  }
  const int widened = psx_ws_widen_angle_q12(angle, m);
  h.angle_imm_max = std::max(h.angle_imm_max, static_cast<u32>(angle));
  h.angle_widened_max = std::max(h.angle_widened_max, static_cast<u32>(widened));
  return widened;
}

// The low half of the word is the immediate, sign-extended, so 0xFF00 is the angle -256. With a
// null out the site is just recognised and no angle counter moves.
int psx_ws_angle_site(u32 pc, u32 word, int* out) {
  const WsSiteHooks& h = g_ws.sites;
  if (!ws_record_find(h.angle, h.angle_count, pc, word)) return 0;
  if (out) *out = psx_ws_angle_widen(static_cast<s16>(word & 0xFFFFu));
  return 1;
}

// --- Aspect cone: the guest culls objects outside its view cone; the cone
// widens with M, and an object that was inside stays kept within a
// hysteresis band so it does not flicker at the edge. ---

namespace {
constexpr int kConeProbes = 8;
constexpr u32 kConeStaleFrames = 120;
constexpr u32 kConeTypeLimit = 31;

void cone_count(WsAspectConeSite* site, int counter) {
  site->counters[counter]++;
  g_ws.sites.cone_counters[counter]++;
}

// The hysteresis entry of (pc, object): reused when present, else the first
// empty or stale one of the probes, else the one seen longest ago.
WsAspectConeEntry* cone_entry(u32 pc, u32 object, u32 frame) {
  WsAspectConeEntry* table = g_ws.sites.cone_state;
  // Word-aligned addresses have two zero low bits, hence the shifts. Probing runs linearly from
  // the hash and wraps through the mask, which needs kWsConeStateEntries to be a power of two.
  const u32 key = ((object >> 2) * 433u) ^ ((pc >> 2) * 119u);
  WsAspectConeEntry* free_entry = nullptr;
  WsAspectConeEntry* oldest = nullptr;
  for (int k = 0; k < kConeProbes; k++) {
    WsAspectConeEntry* e = &table[(key + static_cast<u32>(k)) & (kWsConeStateEntries - 1)];
    if (e->object == object && e->pc == pc) {
      e->frame = frame;
      return e;
    }
    // Unsigned subtraction keeps the age right across a wrap of the frame counter: frame 2 minus
    // 0xFFFFFFFE is 4.
    const u32 age = frame - e->frame;
    // A free slot is just remembered here. The pair may still sit in a later probe, and taking the
    // slot at once would leave two entries for it.
    if (!free_entry && (e->object == 0 || age > kConeStaleFrames)) free_entry = e;
    if (!oldest || age > frame - oldest->frame) oldest = e;
  }
  WsAspectConeEntry* e = free_entry ? free_entry : oldest;
  *e = WsAspectConeEntry{pc, object, frame, 0};
  return e;
}

// The queue guard: 1 when the object's queue has no room left for it.
bool cone_queue_full(u32 object) {
  const WsSiteHooks& h = g_ws.sites;
  // A null object has no type byte to read, so it counts as having no room.
  if (object == 0) return true;
  const u32 type = psx_read_byte(object + h.cone_type_offset);
  // A type above 31 has no bit in the 32-bit queue masks; it belongs to no queue and is not held
  // back.
  if (type > kConeTypeLimit) return false;
  for (int q = 0; q < kWsConeQueues; q++) {
    if (!(h.cone_queue_mask[q] & (1u << type)) || h.cone_queue_capacity[q] == 0 || h.cone_queue_addr[q] == 0)
      continue;
    // The first configured queue that takes the type decides alone. With capacity 40 and reserve 8
    // the object is refused from a count of 32 on; a reserve above the capacity leaves room 0,
    // which refuses every object.
    const s64 room = std::max<s64>(static_cast<s64>(h.cone_queue_capacity[q]) - h.cone_reserve, 0);
    return psx_read_half(h.cone_queue_addr[q]) >= room;
  }
  return false;
}

}  // namespace

// Clears cone_active as well, so that calls without a margin wipe the table once and not each
// time.
void ws_aspect_cone_wipe(void) {
  WsSiteHooks& h = g_ws.sites;
  std::fill(std::begin(h.cone_state), std::end(h.cone_state), WsAspectConeEntry{});
  h.cone_active = 0;
}

namespace {
WsAspectConeSite* cone_site_at(u32 pc) {
  WsSiteHooks& h = g_ws.sites;
  const u32 key = pc & kWsSitePcMask;
  for (int i = 0; i < h.cone_count; i++)
    if (h.cone[i].pc == key) return &h.cone[i];
  return nullptr;
}
}  // namespace

// Answers 0 to keep the object and 1 to cull it. The guest's own keep stands, and only objects it
// would cull are tested against the wider cones, so at a known site with a margin the hook can add
// objects but not remove them.
int psx_ws_aspect_cone_result(u32 pc, int guest, u32 object, int x, int y, int z) {
  WsAspectConeSite* site = cone_site_at(pc);
  if (!site) return guest;
  WsSiteHooks& h = g_ws.sites;
  cone_count(site, kWsConeCalls);
  const int m = psx_ws_x_margin();
  if (m <= 0) {
    cone_count(site, kWsConeVanilla);
    // Inside flags left from before the margin closed would grant hysteresis to long-gone
    // positions once it opens again.
    if (h.cone_active) ws_aspect_cone_wipe();
    return guest;
  }
  h.cone_active = 1;
  for (int q = 0; q < kWsConeQueues; q++)
    if (h.cone_queue_addr[q]) h.cone_queue_max[q] = std::max<u32>(h.cone_queue_max[q], psx_read_half(h.cone_queue_addr[q]));
  // Looked up before the guest's verdict is used, so that an object the guest keeps is marked
  // inside too and has its band ready when it leaves the guest's cone.
  WsAspectConeEntry* e = cone_entry(site->pc, object, static_cast<u32>(ws_host_frame()));
  if (guest == 0) {
    e->inside = 1;
    cone_count(site, kWsConeGuestKept);
    return 0;
  }
  const int fx = static_cast<s16>(psx_read_half(h.cone_forward_addr));
  const int fy = static_cast<s16>(psx_read_half(h.cone_forward_addr + 2));
  const int fz = static_cast<s16>(psx_read_half(h.cone_forward_addr + 4));
  const auto inside = [&](int margin) { return psx_ws_aspect_cone_contains(x, y, z, fx, fy, fz, site->cosine, margin); };
  // With M 53 and a guard of 16, an object inside the cone for margin 37 is kept without asking
  // the queue guard. From there outward the queue may still refuse it.
  if (inside(std::max(m - g_ws.cull_guard, 0))) {
    e->inside = 1;
    cone_count(site, kWsConeKeptUnguarded);
    return 0;
  }
  const bool widened = inside(m) != 0;
  // The band is open only to an object already marked inside: with M 53 and a hysteresis of 8 it
  // stays until it leaves the cone for 61, while a new one has to come within 53.
  if (widened || (e->inside && inside(m + static_cast<int>(h.cone_hysteresis)))) {
    if (site->queue_guard && cone_queue_full(object)) {
      // Dropping the flag makes a refused object come back inside the cone for M before the band
      // applies to it again.
      e->inside = 0;
      cone_count(site, kWsConeCulledQueue);
      return 1;
    }
    e->inside = 1;
    cone_count(site, widened ? kWsConeKeptWidened : kWsConeKeptHysteresis);
    return 0;
  }
  e->inside = 0;
  cone_count(site, kWsConeCulledOutside);
  return 1;
}

int psx_ws_aspect_cone_site(const u32* regs, u32 pc, u32 word, int guest, int* out) {
  // With a fetched word the record must expect it too.
  const WsAspectConeSite* site =
      word != 0 ? ws_record_find(g_ws.sites.cone, g_ws.sites.cone_count, pc, word) : cone_site_at(pc);
  if (!site) return 0;
  if (out) {
    // Coordinates are the low halves of the guest registers, sign-extended: 0x0000FFF0 reads as
    // -16.
    const auto low = [&](u8 reg) { return static_cast<int>(static_cast<s16>(regs[reg] & 0xFFFFu)); };
    *out = psx_ws_aspect_cone_result(pc, guest, regs[site->object_reg], low(site->x_reg), low(site->y_reg),
                                     low(site->z_reg));
  }
  return 1;
}

int gpu_ws_get_aspect_cone_site_debug(u32 pc, GpuWsAspectConeSiteDebug* out) {
  const WsAspectConeSite* site = cone_site_at(pc);
  if (!site || !out) return 0;
  // Site addresses are stored masked; setting the top bit reports them as KSEG0 addresses.
  out->pc = site->pc | 0x80000000u;
  out->reserved = 0;
  std::copy(std::begin(site->counters), std::end(site->counters), out->counters);
  return 1;
}

// --- Bounds: the player's horizontal movement range and signed screen-edge
// constants move out with the wider picture. ---

int psx_ws_player_x_bound(int v) {
  const int m = psx_ws_x_margin();
  if (m <= 0) return v;
  return static_cast<int>(static_cast<s64>(v) * (320 + 2 * static_cast<s64>(m)) / 320);
}

int psx_ws_is_signed_x_bound_site(u32 pc, u32 word) {
  const WsSiteHooks& h = g_ws.sites;
  return ws_record_find(h.signed_bound, h.signed_bound_count, pc, word) != nullptr;
}

// Moves the edge away from zero: with M 53, -160 becomes -213 and 160 becomes 213. Zero has no
// outward side and stays.
int psx_ws_screen_x_bound(int edge) {
  const s64 m = psx_ws_x_margin();
  if (edge < 0) return saturate_s32(edge - m);
  if (edge > 0) return saturate_s32(edge + m);
  return 0;
}

// --- Screen-edge compares ---

int psx_ws_cull_slti(int v, int imm) { return static_cast<s64>(v) < static_cast<s64>(imm) + psx_ws_x_margin(); }
// The left-edge form: the immediate is sign-extended and lowered by M, so 0xFFF0 (-16) with M 53
// is true for v below -69.
int psx_ws_cull_slti_lower(int v, int imm) {
  return static_cast<s64>(v) < static_cast<s64>(static_cast<s16>(imm & 0xFFFF)) - psx_ws_x_margin();
}
// One unsigned compare checks both edges, because adding M shifts the range from -M up to imm + M
// so that it starts at 0. With imm 320 and M 53, v = -53 gives 0 < 426 and passes, while -54 wraps
// to a huge value and fails.
int psx_ws_cull_sltiu(int v, int imm) {
  const u32 m = static_cast<u32>(psx_ws_x_margin());
  return m + static_cast<u32>(static_cast<s32>(static_cast<s16>(v & 0xFFFF))) < static_cast<u32>(imm) + 2 * m;
}
// The same shift, but the sum is cut to 16 bits, so the upper half of v has no effect: a low half
// of 0xFFCB (-53) with M 53 wraps to 0 and passes.
int psx_ws_cull_vxrange(int v, int imm) {
  const u32 m = static_cast<u32>(psx_ws_x_margin());
  return ((static_cast<u32>(v) + m) & 0xFFFFu) < 2 * m + static_cast<u32>(static_cast<s32>(static_cast<s16>(imm & 0xFFFF)));
}

// --- Automatic screen-cull detection: a function that compares against both
// a screen-width and a screen-height immediate culls against the screen. ---

namespace {
constexpr u32 kOpSlti = 10, kOpSltiu = 11;
constexpr u32 kFunctAddu = 0x21, kFunctSubu = 0x23;
bool imm_in(const u32* list, int count, u32 imm) { return std::find(list, list + count, imm) != list + count; }
bool is_slti_or_sltiu(u32 w) { return op_of(w) == kOpSlti || op_of(w) == kOpSltiu; }
bool compares_screen_width(u32 w) { return is_slti_or_sltiu(w) && psx_ws_is_cull_w_imm(w & 0xFFFFu); }
bool is_special(u32 w, u32 funct) { return op_of(w) == 0 && (w & 0x3Fu) == funct; }
}  // namespace

int psx_ws_is_cull_w_imm(u32 imm) { return imm_in(g_ws.sites.w_imms, g_ws.sites.w_imm_count, imm); }
int psx_ws_auto_cull_on(void) { return g_ws.sites.auto_cull; }

int psx_ws_func_has_screen_cull(const u32* words, int count) {
  if (!words) return 0;
  const WsSiteHooks& h = g_ws.sites;
  bool width = false, height = false;
  for (int i = 0; i < count; i++) {
    if (!is_slti_or_sltiu(words[i])) continue;
    const u32 imm = words[i] & 0xFFFFu;
    // An immediate in both lists counts as a width, so one compare cannot satisfy both conditions.
    if (imm_in(h.w_imms, h.w_imm_count, imm))
      width = true;
    else if (imm_in(h.h_imms, h.h_imm_count, imm))
      height = true;
    if (width && height) return 1;
  }
  return 0;
}

// Tells whether the BLTZ at words[n] is a left-edge test. Either the next word compares with a
// screen width, or the branch tests a sum a + b whose difference a - b is compared with the width
// soon after: the first asks whether the right end is left of the screen, the second looks at the
// left end.
int psx_ws_cull_bltz_at(const u32* words, int count, int n) {
  if (!words || n < 0 || n >= count || (words[n] & 0xFC1F0000u) != 0x04000000u) return 0;
  if (n + 1 < count && compares_screen_width(words[n + 1])) return 1;
  if (n < 1) return 0;
  const u32 addu = words[n - 1];
  if (!is_special(addu, kFunctAddu) || rd_of(addu) != rs_of(words[n])) return 0;
  // An SUBU of the same operands among the four words after the branch,
  // followed one or two words later by the width compare.
  for (int i = n + 1; i <= n + 4 && i < count; i++) {
    // The upper halves hold the opcode, rs and rt, so equality means the same operands in the same
    // order; the destination may differ.
    if (!is_special(words[i], kFunctSubu) || (words[i] & 0xFFFF0000u) != (addu & 0xFFFF0000u)) continue;
    for (int j = i + 1; j <= i + 2 && j < count; j++)
      if (compares_screen_width(words[j])) return 1;
  }
  return 0;
}

// --- Backdrops: scrolling 2D backdrops keep covering the wide picture. ---

int g_ws_bd_margin = 0;
// One-shot flag: psx_ws_backdrop_value clears it on each call and, when it was set, adds no ring
// note of its own.
int g_ws_bd_from_interp = 0;
u32 g_ws_backdrop_lo = 0;
u32 g_ws_backdrop_hi = 0;

namespace {
constexpr s64 kBackdropExtraCap = 0x3FFF;
constexpr s64 kBackdropValueMax = 32767;
constexpr int kBackdropRing = 512;  // power of two

// Notes from psx_ws_backdrop_value have pc 0, k 1 for the left side or 2 for the right, the size
// of delta in wc, and the value before and after in o and fin.
struct WsBackdropNote {
  u32 f, pc;
  s32 o, fin;
  u32 base, dl;
  s32 k, wc, ext, cam, cnt;
};
WsBackdropNote s_bd_ring[kBackdropRing];
// Counts every note written, not those kept. With a power-of-two ring the slot order holds even
// when this counter wraps.
u32 s_bd_seq = 0;
}  // namespace

// Stretches the distance from the display's centre. For a display at 0, 320 wide, with a
// native-wide offset of 53, x = 0 becomes 160 - 160 * 426 / 320 = -53. A widened projection scales
// by den / num instead, and otherwise x passes through untouched.
int psx_ws_backdrop_x(int x) {
  const s64 v = static_cast<s16>(x & 0xFFFF);
  const s64 w = ws_disp_w();
  const s64 c = ws_disp_x() + w / 2;
  if (ws_native_wide_active()) return saturate_s32(c + div_round_away((v - c) * (w + 2 * ws_nw_configured_offset()), w));
  if (ws_projection_widened()) return saturate_s32(c + div_round_away((v - c) * g_ws.den, g_ws.num));
  return x;
}

int psx_ws_is_backdrop_site(u32 pc) { return ws_linear_contains(g_ws.sites.backdrop, g_ws.sites.backdrop_count, pc); }

int psx_ws_backdrop_preload(void) { return g_ws.sites.auto_preload && ws_native_wide_active(); }

int psx_ws_backdrop_value(int value, int direction, int delta) {
  // Cleared before the early return, so a flag set for this call cannot silence a later one.
  const bool from_interp = g_ws_bd_from_interp != 0;
  g_ws_bd_from_interp = 0;
  if (!psx_ws_backdrop_preload()) return value;
  const bool left = direction == 0;
  s64 result;
  if (g_ws_bd_margin == kWsBackdropMarginAdaptive) {
    const s64 m = psx_ws_x_margin(), w = ws_disp_w();
    // The extra is the share M / w of the step, rounded up: a delta of -16 with M 53 and w 320
    // gives (848 + 319) / 320 = 3. Zero delta or no margin adds nothing.
    s64 extra = 0;
    if (delta != 0 && m > 0 && w > 0)
      extra = std::min((std::abs(static_cast<s64>(delta)) * m + w - 1) / w, kBackdropExtraCap);
    result = std::clamp<s64>(left ? value - extra : value + extra, 0, kBackdropValueMax);
  } else if (g_ws_bd_margin >= 0) {
    // A fixed margin is not held to 0..32767 as the adaptive one is; just the s32 limits apply.
    result = left ? static_cast<s64>(value) - g_ws_bd_margin : static_cast<s64>(value) + g_ws_bd_margin;
  } else {
    // Other negative margins open the bound completely.
    result = left ? 0 : kBackdropValueMax;
  }
  const int fin = saturate_s32(result);
  if (!from_interp)
    psx_ws_backdrop_ring_note(0, left ? 1 : 2, saturate_s32(std::abs(static_cast<s64>(delta))), value, fin, 0, 0, 0,
                              0, 0);
  return fin;
}

void psx_ws_backdrop_ring_note(u32 pc, int kind, int width_count, int input, int result, int ext, int cam, int cnt,
                               u64 base, u64 display_list) {
  s_bd_ring[s_bd_seq % kBackdropRing] =
      WsBackdropNote{static_cast<u32>(ws_host_frame()), pc, input, result, static_cast<u32>(base),
                     static_cast<u32>(display_list), kind, width_count, ext, cam, cnt};
  s_bd_seq++;
}

// Writes the members without enclosing braces and returns the length, or 0 when even the head does
// not fit.
int psx_ws_backdrop_ring_json(char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = '\0';
  WsJsonPieces w{buffer, size, 0};
  constexpr int kCloseReserve = 1;  // "]"
  const u32 n = std::min<u32>(s_bd_seq, kBackdropRing);
  if (!w.put(kCloseReserve, "\"seq\":{},\"n\":{},\"ents\":[", s_bd_seq, n)) return 0;
  // Stopping 200 bytes early and reserving the bracket lets a cut list still be closed; n, written
  // beforehand, can then exceed the number of entries.
  for (u32 i = 0; i < n && w.len < size - 200; i++) {
    // Starts at the oldest note kept: with seq 600 and n 512 the entries run from note 88 to 599.
    const WsBackdropNote& e = s_bd_ring[(s_bd_seq - n + i) % kBackdropRing];
    if (!w.put(kCloseReserve,
               "{}{{\"f\":{},\"pc\":\"{:08x}\",\"k\":{},\"wc\":{},\"o\":{},\"fin\":{},"
               "\"ext\":{},\"cam\":{},\"cnt\":{},\"base\":\"{:08x}\",\"dl\":\"{:08x}\"}}",
               i ? "," : "", e.f, e.pc, e.k, e.wc, e.o, e.fin, e.ext, e.cam, e.cnt, e.base, e.dl))
      break;
  }
  w.put(0, "]");
  return w.len;
}

// The left edge moves to -M, so with M 53 a value of -53 still counts as on screen;
// psx_ws_cull_bltz below is the opposite test and turns true at -54.
int psx_ws_cull_bgez(int v) { return v >= -std::max(psx_ws_x_margin(), 0); }
int psx_ws_cull_bltz(int v) { return static_cast<s64>(v) < -static_cast<s64>(psx_ws_x_margin()); }
// For a coordinate held in the upper half of v: M is scaled by 65536 to match, so M 53 puts the
// limit at -3473408.
int psx_ws_cull_bltz_hi(int v) {
  return static_cast<s64>(v) < -static_cast<s64>(std::max(psx_ws_x_margin(), 0)) * 65536;
}

// Widens the immediate away from zero, then places it as LUI does, the shift dropping surplus sign
// bits. With M 53, 0x0140 (320) becomes 0x01750000 and 0xFF60 (-160) becomes 0xFF2B0000.
u32 psx_ws_cull_lui_hi(u32 u) {
  const int m = psx_ws_x_margin();
  const s16 s = static_cast<s16>(u & 0xFFFFu);
  u32 widened = u & 0xFFFFu;
  if (m > 0 && s != 0) widened = static_cast<u32>(s > 0 ? s + m : s - m);
  return widened << 16;
}

// The widened bound is the largest s32, which no signed value can exceed.
u32 psx_ws_xclip_bound(u32 v) { return psx_ws_x_margin() > 0 ? 0x7FFFFFFFu : v; }

// Only a value equal to the picture's own edge, 0 or width, moves; a clip edge inside the picture,
// such as 100 of 320, stays where the guest put it.
int psx_ws_clip_edge_x(int v, int width) {
  const int m = psx_ws_x_margin();
  if (m <= 0) return v;
  if (v == 0) return -m;
  if (v == width) return saturate_s32(static_cast<s64>(width) + m);
  return v;
}

// Scales by the aspect relative to 4:3: at 16:9 a bound of 3000 becomes 3000 * 48 / 36 = 4000.
int psx_ws_depth_bound(int bound) {
  if (psx_ws_x_margin() <= 0 || g_ws.aspect_h <= 0) return bound;
  return saturate_s32(div_round_away(static_cast<s64>(bound) * g_ws.aspect_w * 3, static_cast<s64>(g_ws.aspect_h) * 4));
}

// Shrinks the X part of a side plane's normal, which tilts the plane outward: at 16:9, 4096
// becomes 4096 * 36 / 48 = 3072. A local viewport supplies its own ratio in place of the aspect.
int psx_ws_plane_nx(int n) {
  if (psx_ws_x_margin() <= 0) return n;
  WsLocalViewport l;
  s64 num, den;
  if (ws_local_viewport_layout(&l)) {
    num = static_cast<s64>(n) * l.half_width;
    den = l.present_width;
  } else {
    num = static_cast<s64>(n) * g_ws.aspect_h * 4;
    den = static_cast<s64>(g_ws.aspect_w) * 3;
  }
  return den > 0 ? saturate_s32(div_round_away(num, den)) : n;
}

// With a margin only the flags under the mask reject; without one any flag does.
int psx_ws_masked_reject(u32 flags, u32 mask) { return psx_ws_x_margin() > 0 ? (flags & mask) != 0 : flags != 0; }

int psx_ws_cull_keep_result(int guest, int keep) { return psx_ws_x_margin() > 0 ? keep != 0 : guest; }

// Grows v by (half_extent + M) / half_extent: 1000 with a half extent of 160 and M 53 gives 1331,
// the fraction dropped.
int psx_ws_cull_scale(int v, int half_extent) {
  const int m = psx_ws_x_margin();
  if (m <= 0 || half_extent <= 0) return v;
  return saturate_s32(static_cast<s64>(v) * (static_cast<s64>(half_extent) + m) / half_extent);
}

void psx_mod_set_native_wide_nclip_sites(const u32* pcs, const u32* insns, int count) {
  // Mods must pass valid branches; a broken contract ends the process.
  if (count > kWsSiteListCap) {
    std::fprintf(stderr, "trelvan: invalid native-wide NCLIP site count %d\n", count);
    std::abort();
  }
  // A null list or negative count means no sites, which empties the current list.
  const int n = pcs && insns ? std::max(count, 0) : 0;
  for (int i = 0; i < n; i++) {
    if (!nclip_branch_valid(insns[i])) {
      std::fprintf(stderr, "trelvan: native-wide NCLIP site 0x%08X is not BLTZ, BGEZ, BLEZ or BGTZ (0x%08X)\n", pcs[i],
                   insns[i]);
      std::abort();
    }
  }
  // Runs after every word has been checked. The previous marks start at 0 again, so they must be
  // set anew after each new list.
  for (int i = 0; i < n; i++) ws_nclip_sites[i] = {pcs[i] & kWsSitePcMask, insns[i], 0};
  ws_site_gen_bump();
  s_nclip_count = n;
  s_nclip_rescues = 0;
}

// Call after the list is installed, with a pc and word from it; an unknown pair ends the process.
void psx_mod_set_native_wide_nclip_previous_site(u32 pc, u32 insn) {
  if (WsNclipSite* r = nclip_site(pc, insn)) {
    r->use_previous = 1;
    return;
  }
  std::fprintf(stderr, "trelvan: unknown native-wide NCLIP site 0x%08X (0x%08X)\n", pc, insn);
  std::abort();
}

u64 gpu_ws_native_wide_nclip_rescues(void) { return s_nclip_rescues; }

int psx_ws_is_nclip_site(u32 pc, u32 insn) { return nclip_site(pc, insn) != nullptr; }
int ws_nclip_site_count(void) { return s_nclip_count; }

// Overrules the guest's decision only when an exact sign is available for value. For example, a
// BLTZ the guest would take (decision 1) with an exact sign of 1 gives 0, which is counted as a
// rescue and returned.
int psx_ws_nclip_branch(u32 pc, u32 insn, int value, int decision) {
  if (!gpu_ws_precise_nclip_enabled()) return decision;  // needs M > 0 and precise NCLIP
  const WsNclipSite* r = nclip_site(pc, insn);
  if (!r) return decision;
  int sign = 0;
  const int have = r->use_previous ? gte_nclip_native_wide_previous_sign(value, &sign)
                                   : gte_nclip_native_wide_sign(value, &sign);
  if (!have) return decision;
  const int precise = nclip_decision(insn, sign);
  // Any non-zero decision means taken, so it is reduced to 0 or 1 before the compare.
  if (precise != (decision != 0)) {
    s_nclip_rescues++;
    return precise;
  }
  return decision;
}
