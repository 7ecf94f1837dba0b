// Primitive tagging: the packet hash against a Python reference, the tag
// tables' liveness, probing and refusals, the backdrop classification of
// packets executed through the real linked-list DMA walker, the
// ordering-table rank, the UI pre-pass over ordering tables built in guest
// RAM (cleared by DMA channel 6, then linked) and its JSON dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/dma.h"
#include "core/guest_memory_fixture.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "frontend/frontend_hooks.h"
#include "geometry/widescreen_config_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/widescreen_model.h"
#include "geometry/ws_tagging_hooks.h"
#include "gpu/gpu_core.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_state_section.h"
#include "gpu/gpu_widescreen.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

// What GP0 execution saw of each packet: its source, the ordering-table rank
// and, when asked, the backdrop class.
struct Seen {
  // Address of the packet's first word, which is the node address plus 4 when the packet came
  // through the linked list. It may still carry segment bits, so comparisons mask it first.
  u32 source;
  u16 rank;
  // Holds -1 while s_classify is off, so an unasked class cannot be mistaken for class 0, which
  // means no backdrop.
  int cls;
};
namespace {
// Grows by one entry per call of the wrapped hook. A test must clear it before the transfer it
// wants to look at, because earlier sends and direct calls of the hook stay in it.
std::vector<Seen> s_seen;
bool s_classify = false;
}  // namespace

// These names follow the linker's symbol wrapping: calls to ws_bg_phase_note land in the __wrap_
// function, and the __real_ name reaches the wrapped one. Both need C linkage so that the names
// match exactly.
extern "C" void __real_ws_bg_phase_note(u32 command);
extern "C" void __wrap_ws_bg_phase_note(u32 command) {
  // The real hook has to run first. The class read below depends on the phase it may just have
  // noted, and the row for the phase primitive itself expects 0 for that reason.
  __real_ws_bg_phase_note(command);
  s_seen.push_back({g_gpu.gp0_cmd_source_addr, gp0_ot_rank, s_classify ? psx_ws_prim_in_backdrop() : -1});
}

namespace {

// Zeroed tables hold frame 0. Starting at 5000 keeps a cleared entry far outside the three-frame
// life of a tag, so it cannot look fresh by accident.
constexpr u64 kStartFrame = 5000;
// The 0x10000 bytes up to kPackets leave room for 16384 entries. The largest table built here has
// 9000 entries, takes 36000 bytes and ends at 0x18CA0, below the first packet.
constexpr u32 kOt = 0x10000;  // ordering table (physical)
constexpr u32 kPackets = 0x20000;
// Each DMA channel has its registers 0x10 bytes apart: address, block count, then control. Channel
// 2 feeds the GPU and channel 6 clears ordering tables.
constexpr u32 kMadr2 = DMA_REG_BASE + 0x20, kBcr2 = DMA_REG_BASE + 0x24, kChcr2 = DMA_REG_BASE + 0x28;
constexpr u32 kMadr6 = DMA_REG_BASE + 0x60, kBcr6 = DMA_REG_BASE + 0x64, kChcr6 = DMA_REG_BASE + 0x68;

// Takes a frame relative to kStartFrame, so set_frame(3) means three frames after the tags made at
// the start of a test.
void set_frame(u64 f) { s_frame_count = kStartFrame + f; }
// Writes straight into host RAM without the bus, so no write hook runs and nothing checks the
// range. The address must be physical, with no segment bits.
void put(u32 phys, u32 value) { std::memcpy(memory_get_ram_ptr() + phys, &value, 4); }
u32 get(u32 phys) {
  u32 v;
  std::memcpy(&v, memory_get_ram_ptr() + phys, 4);
  return v;
}
// Packs y above x, each cut to 11-bit two's complement. For example vertex(-40, 10) gives
// 0x000A07D8, since -40 & 0x7FF is 0x7D8.
u32 vertex(int x, int y) { return (static_cast<u32>(y) & 0x7FF) << 16 | (static_cast<u32>(x) & 0x7FF); }
// A node at phys: header (count, next = end) and the packet words.
void node_at(u32 phys, const std::vector<u32>& words, u32 next = 0xFFFFFF) {
  // The word count goes into the top byte and the link into the low 24 bits, so a flat quad that
  // ends the list gets the header 0x05FFFFFF. A packet must stay below 256 words.
  put(phys, static_cast<u32>(words.size()) << 24 | next);
  for (size_t i = 0; i < words.size(); i++) put(phys + 4 + 4 * static_cast<u32>(i), words[i]);
}
// The packet tag tables are keyed by the first packet word and not by the node header: node 0x1000
// gives key 0x1004. Segment bits and the two low bits drop out. The role and sprite tables use the
// node address itself instead.
u32 key_of(u32 node) { return (node + 4) & g_psx_ram_mask & 0x7FFFFC; }

const std::vector<u32> kFlatQuad = {0x28102030, vertex(10, 10), vertex(60, 10), vertex(10, 40), vertex(60, 40)};
const std::vector<u32> kVarSprite = {0x64808080, vertex(20, 20), 0x7F000000, (16u << 16) | 32};

void reset_tagging() {
  // The list turns the four arrays into pointers, so sizeof t would be the size of a pointer. The
  // byte count is therefore spelled out from the slot count.
  for (auto* t : {ws_hud_anchor_tags, ws_background_tags, ws_reveal_clear_tags, ws_screen_mask_tags})
    std::memset(t, 0, sizeof(WsPacketTag) * kWsTagSlots);
  std::memset(ws_tags, 0, sizeof ws_tags);
  std::memset(ws_repeat_rect_tags, 0, sizeof ws_repeat_rect_tags);
  std::memset(ws_radial_screen_mask_tags, 0, sizeof ws_radial_screen_mask_tags);
  std::memset(ws_primitive_roles, 0, sizeof ws_primitive_roles);
  std::memset(g_ws_hud_tag_stats, 0, sizeof g_ws_hud_tag_stats);
  std::memset(g_ws_bg_tag_stats, 0, sizeof g_ws_bg_tag_stats);
  g_ws_nw = WsNwSwitches{};
  g_ws_tex_edge_pct = 0;
  g_dbg_mode = 0;
  g_dbg_lo = g_dbg_hi = g_dbg_clut = 0;
  // The snapshot publishes the running match counts and restarts them. It has to come before the
  // next line, which then clears the published numbers; the other way round, old counts would show
  // up again.
  psx_ws_dbg_gate_frame_snapshot();
  g_dbg_match_n = g_dbg_match_tagged = 0;
  ws_tagging_gpu_reset();
  gpu_ws_begin_linked_list();
}

// Boots memory, interrupts, GPU and DMA for each test, because the tag tables and the widescreen
// model are globals that outlive a test. Table-driven tests also call TearDown() and boot() by
// hand between rows, so that a row starts from the same state as a whole test.
class WsTaggingTest : public ::testing::Test {
 protected:
  void SetUp() override { boot(false); }
  void TearDown() override {
    g_ws = ws_model_initial();
    reset_tagging();
    ws_ui_prepass_drop();
    s_seen.clear();
    s_classify = false;
    set_frame(0);
    psx_in_device_service = 0;
  }
  // Guest memory comes first, since the RAM pointer and g_psx_ram_size used further down belong to
  // it. The tagging state is reset after gpu_init(), so nothing the boot leaves there reaches a
  // test.
  static void boot(bool ram_8mb) {
    boot_guest_memory(ram_8mb);
    psx_cycles_reset_for_boot();
    interrupts_init();
    gpu_init();
    dma_init();
    std::memset(memory_get_ram_ptr(), 0, g_psx_ram_size);
    // Bit 11 enables DMA channel 2 and bit 27 enables channel 6, the enable bit being 4 x channel
    // + 3. Without them, starting a transfer would move nothing and s_seen would stay empty.
    dma_write(DMA_REG_DPCR, DMA_DPCR_RESET | (1u << 11) | (1u << 27));
    g_ws = ws_model_initial();
    reset_tagging();
    s_seen.clear();
    set_frame(0);
    // 320 x 240, 15-bit, display on.
    for (u32 cmd : {0x08000001u, 0x06C60260u, 0x07040010u, 0x05000000u, 0x03000000u}) gpu_write_gp1(cmd);
  }
  // Mode 2 at 16:9. Full 2D is switched on because these tests draw no 3D scene, and the pre-pass
  // gate test shows that without it the picture is treated as native 4:3.
  static void native_wide() {
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
  }
  // Sets up everything the UI pre-pass needs: a 16:9 picture, mode 1, full 2D and the automatic
  // squash. PrepassBoundsAndGates takes these away one at a time.
  static void projection_widening() {
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_auto_ui_squash(1);
  }
};

// ---- ordering tables --------------------------------------------------------

struct OtPacket {
  // Index of the table entry the packet is linked into. A list starts at the highest entry, so a
  // larger z is sent earlier and drawn further back.
  u32 z;
  std::vector<u32> words;
};

// Clears an n-entry table with channel 6, links the packets (deeper entries
// are sent first; within an entry the packet linked last goes first) and
// returns the list start; packet i's node address goes to nodes[i].
u32 build_ordering_table(u32 entries, const std::vector<OtPacket>& packets, std::vector<u32>* nodes = nullptr) {
  // Channel 6 runs downwards from the address it is given, so it starts at the highest entry. Each
  // entry then links to the one below it, and entry 0 gets the end mark.
  dma_write(kMadr6, kOt + 4 * (entries - 1));
  dma_write(kBcr6, entries);
  dma_write(kChcr6, 0x11000002);
  u32 at = kPackets;
  for (const OtPacket& p : packets) {
    const u32 slot = kOt + 4 * p.z;
    // The new node takes over the link the entry held, then the entry points to the node. Linking
    // A and then B into entry 1 gives entry 1, B, A, entry 0. The old link must be read before the
    // put below overwrites it.
    node_at(at, p.words, get(slot) & 0xFFFFFF);
    put(slot, at & 0xFFFFFF);
    // Addresses are appended without clearing the vector first, so nodes[i] matches packets[i]
    // only if the caller passes an empty one.
    if (nodes) nodes->push_back(at);
    // A node is one header word plus its packet, so a three-word tile moves the next node on by 16
    // bytes.
    at += 4 + 4 * static_cast<u32>(p.words.size());
  }
  return kOt + 4 * (entries - 1);
}

// Starts channel 2 in linked-list mode from RAM to the GPU; the block count plays no part there.
// Callers read s_seen right afterwards, so they rely on the whole list having been executed by the
// time the last write returns.
void send_list(u32 start) {
  dma_write(kMadr2, 0x80000000u | start);
  dma_write(kBcr2, 0);
  dma_write(kChcr2, 0x01000401);
}

// ---- hash ---------------------------------------------------------------------

TEST_F(WsTaggingTest, PacketHashMatchesPythonReference) {
  // Pins the hash of an empty packet as a constant, and with it that a null pointer is accepted
  // when the count is 0.
  EXPECT_EQ(ws_packet_hash(nullptr, 0), 0x44BD2BD473CCF799ull);
  // The fixed seed gives the same packets on every run, so a mismatch can be reproduced. The three
  // hand-written packets cover no words, a zero word and a word with all bits set.
  std::mt19937 rng(1234);
  std::vector<std::vector<u32>> packets = {{}, {0}, {0xFFFFFFFFu}};
  for (int i = 0; i < 40; i++) {
    std::vector<u32> p(rng() % 13);
    for (u32& w : p) w = rng();
    packets.push_back(p);
  }
  test_support::TempDir dir;
  // One packet per line in hex. An empty packet still writes its newline, which keeps line i of
  // the script's answer paired with packet i.
  std::ofstream(dir.str("packets.txt")) << [&] {
    std::ostringstream o;
    for (const auto& p : packets) {
      for (u32 w : p) o << std::hex << w << ' ';
      o << '\n';
    }
    return o.str();
  }();
  const std::string out = dir.str("hashes.txt");
  ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, test_paths::source_dir() + "/geometry/ws_tagging_check.py",
                                     "hash", dir.str("packets.txt")},
                                    out),
            0);
  std::istringstream in(test_files::read_text(out));
  for (const auto& p : packets) {
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    char want[17];
    // Sixteen digits with leading zeros, because the lines are compared as text. The buffer has
    // one more byte for the terminator.
    std::snprintf(want, sizeof want, "%016llx",
                  static_cast<unsigned long long>(ws_packet_hash(p.data(), static_cast<u32>(p.size()))));
    EXPECT_EQ(line, want) << p.size() << " words";
  }
}

// ---- tag tables -----------------------------------------------------------------

TEST_F(WsTaggingTest, TagIsLiveForThreeFrames) {
  native_wide();
  const u32 node = 0x80001000;
  node_at(0x1000, kFlatQuad);
  gpu_ws_tag_hud_prim(node, -1);
  // The tagged frame and the two after it count as live. Age 3 is the first stale one and gives
  // -1, which differs from 0 for an unknown address and -2 for a changed packet.
  for (u64 age : {0, 1, 2, 3}) {
    set_frame(age);
    int anchor = 9;
    const int r = ws_hud_anchor_lookup_result(ws_hud_anchor_tags, key_of(0x1000), kFlatQuad.data(), 5, &anchor);
    EXPECT_EQ(r, age <= 2 ? 1 : -1) << "age " << age;
    if (r == 1) {
      EXPECT_EQ(anchor, -1);
    }
  }
  // Going back to the tagging frame makes the tag fresh again, so the -2 results below can only
  // come from the packet contents or the word count.
  set_frame(0);
  std::vector<u32> changed = kFlatQuad;
  changed[1] ^= 1;
  EXPECT_EQ(ws_hud_anchor_lookup_result(ws_hud_anchor_tags, key_of(0x1000), changed.data(), 5, nullptr), -2);
  EXPECT_EQ(ws_hud_anchor_lookup_result(ws_hud_anchor_tags, key_of(0x1000), kFlatQuad.data(), 4, nullptr), -2);
  EXPECT_EQ(ws_hud_anchor_lookup_result(ws_hud_anchor_tags, key_of(0x2000), kFlatQuad.data(), 5, nullptr), 0);
  u64 hud[6], bg[6];
  gpu_ws_get_tag_stats(hud, bg);
  // Element 0 counts calls and element 1 refusals, as the end of TaggersRefuseBadPackets also
  // shows. The low half of element 5 is the frame of the last tag.
  EXPECT_EQ(hud[0], 1u);
  EXPECT_EQ(hud[1], 0u);
  EXPECT_EQ(hud[5] & 0xFFFFFFFF, kStartFrame);
}

TEST_F(WsTaggingTest, NinePacketsSharingProbeSlots) {
  native_wide();
  // Keys 0x4000 apart share a home slot.
  std::vector<u32> nodes;
  for (u32 k = 0; k < 9; k++) {
    // The 4 is taken off because the key is the node plus 4, which makes the keys 0x10000, 0x14000
    // and so on. A step of 0x4000 bytes is 0x1000 words, exactly the number of slots, so (key >>
    // 2) & 0xFFF is 0 for all nine.
    const u32 phys = 0x10000 + k * 0x4000 - 4;
    node_at(phys, kFlatQuad);
    nodes.push_back(0x80000000u | phys);
  }
  const u32 home = (key_of(nodes[0] & 0x1FFFFF) >> 2) & 0xFFF;
  struct Row {
    const char* name;
    u64 last_frame;
    u32 slot;  // where the ninth lands
  };
  // A key may use eight slots in a row. While all eight hold live tags, the ninth packet replaces
  // the one in the home slot. Three frames later all eight are stale, and the one reused is the
  // last of the run, home + 7, not the first.
  for (const Row& r : {Row{"same frame", 0, home}, Row{"three frames later", 3, home + 7}}) {
    SCOPED_TRACE(r.name);
    reset_tagging();
    set_frame(0);
    // Fills the whole probe run in order, packet i landing in slot home + i, so that the ninth
    // packet finds no empty slot.
    for (int k = 0; k < 8; k++) gpu_ws_tag_screen_mask_quad(nodes[k]);
    for (u32 i = 0; i < 8; i++) EXPECT_EQ(ws_screen_mask_tags[home + i].address, key_of(nodes[i] & 0x1FFFFF));
    set_frame(r.last_frame);
    gpu_ws_tag_screen_mask_quad(nodes[8]);
    EXPECT_EQ(ws_screen_mask_tags[r.slot].address, key_of(nodes[8] & 0x1FFFFF));
    EXPECT_EQ(ws_screen_mask_tags[r.slot].frame, kStartFrame + r.last_frame);
    // The ninth packet may displace one entry only; the other seven must still be found under
    // their own keys.
    for (u32 i = 0; i < 8; i++)
      if (home + i != r.slot) {
        EXPECT_EQ(ws_screen_mask_tags[home + i].address, key_of(nodes[i] & 0x1FFFFF));
      }
  }
}

// Every refusal of a tagger, and the last accepted value beside each.
TEST_F(WsTaggingTest, TaggersRefuseBadPackets) {
  // Each row prepares a packet at node 0x1000, makes one tagger call and then asks whether
  // anything landed in the table concerned. Neighbouring rows bracket a limit, such as width 256
  // beside 257.
  struct Row {
    const char* name;
    std::function<void()> setup;  // native wide at 16:9 already set
    std::function<void()> call;
    std::function<bool()> stored;
  };
  const u32 node = 0x80001000;
  auto repeat_stored = [] {
    for (const WsRepeatTag& t : ws_repeat_rect_tags)
      if (t.used) return true;
    return false;
  };
  auto radial_stored = [] {
    for (const WsRadialTag& t : ws_radial_screen_mask_tags)
      if (t.used) return true;
    return false;
  };
  // Returns a check over a whole table and not one slot, so a tag stored under a wrong key would
  // be noticed as well. The table pointer is copied into the inner lambda because the parameter is
  // gone by the time it runs.
  auto any = [](const WsPacketTag* table) {
    return [table] {
      for (int i = 0; i < kWsTagSlots; i++)
        if (table[i].used) return true;
      return false;
    };
  };
  // Builds a textured rectangle whose third word carries the CLUT in its high half and u in its
  // low byte. The [=] capture copies u, w and h, since the lambda runs long after this call has
  // returned.
  auto sprite = [](u32 u, u32 w, u32 h) {
    return [=] { node_at(0x1000, {0x64808080, vertex(20, 20), 0x7F000000 | u, h << 16 | w}); };
  };
  // Changes only the command byte and keeps five words, so the rows for 0x28, 0x29, 0x2A and 0x2C
  // differ in nothing but the opcode.
  auto quad = [](u32 cmd) {
    return [=] {
      std::vector<u32> q = kFlatQuad;
      q[0] = cmd << 24;
      node_at(0x1000, q);
    };
  };
  auto nothing = [] {};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Row rows[] = {
      {"repeat 1", sprite(0, 16, 16), [&] { gpu_ws_tag_repeat_rect(node, 1); }, repeat_stored},
      {"repeat 4096", sprite(0, 16, 16), [&] { gpu_ws_tag_repeat_rect(node, 4096); }, repeat_stored},
      {"repeat 0", sprite(0, 16, 16), [&] { gpu_ws_tag_repeat_rect(node, 0); }, repeat_stored},
      {"repeat 4097", sprite(0, 16, 16), [&] { gpu_ws_tag_repeat_rect(node, 4097); }, repeat_stored},
      {"width 256", sprite(0, 256, 16), [&] { gpu_ws_tag_repeat_rect(node, 8); }, repeat_stored},
      {"width 257", sprite(0, 257, 16), [&] { gpu_ws_tag_repeat_rect(node, 8); }, repeat_stored},
      {"width 0", sprite(0, 0, 16), [&] { gpu_ws_tag_repeat_rect(node, 8); }, repeat_stored},
      {"height 511", sprite(0, 16, 511), [&] { gpu_ws_tag_repeat_rect(node, 8); }, repeat_stored},
      {"height 512", sprite(0, 16, 512), [&] { gpu_ws_tag_repeat_rect(node, 8); }, repeat_stored},
      {"u 240 + 16", sprite(240, 16, 16), [&] { gpu_ws_tag_repeat_rect(node, 8); }, repeat_stored},
      {"u 241 + 16", sprite(241, 16, 16), [&] { gpu_ws_tag_repeat_rect(node, 8); }, repeat_stored},
      {"repeat of a flat quad", quad(0x28), [&] { gpu_ws_tag_repeat_rect(node, 8); }, repeat_stored},
      {"radial 1", quad(0x28), [&] { gpu_ws_tag_radial_screen_mask_quad(node, 1.0f); }, radial_stored},
      {"radial 64", quad(0x2A), [&] { gpu_ws_tag_radial_screen_mask_quad(node, 64.0f); }, radial_stored},
      {"radial 0.5", quad(0x28), [&] { gpu_ws_tag_radial_screen_mask_quad(node, 0.5f); }, radial_stored},
      {"radial 65", quad(0x28), [&] { gpu_ws_tag_radial_screen_mask_quad(node, 65.0f); }, radial_stored},
      {"radial NaN", quad(0x28), [&] { gpu_ws_tag_radial_screen_mask_quad(node, nan); }, radial_stored},
      {"radial inf", quad(0x28), [&] { gpu_ws_tag_radial_screen_mask_quad(node, inf); }, radial_stored},
      {"radial gouraud quad",
       [] { node_at(0x1000, {0x38000000, vertex(0, 0), 0, vertex(9, 0), 0, vertex(0, 9), 0, vertex(9, 9)}); },
       [&] { gpu_ws_tag_radial_screen_mask_quad(node, 2.0f); }, radial_stored},
      {"radial textured quad", quad(0x2C), [&] { gpu_ws_tag_radial_screen_mask_quad(node, 2.0f); }, radial_stored},
      {"background opaque quad", quad(0x28), [&] { gpu_ws_tag_background_prim(node); }, any(ws_background_tags)},
      {"background semi-transparent quad", quad(0x2A), [&] { gpu_ws_tag_background_prim(node); },
       any(ws_background_tags)},
      {"background rectangle", sprite(0, 16, 16), [&] { gpu_ws_tag_background_prim(node); },
       any(ws_background_tags)},
      {"reveal 0x65", [] { node_at(0x1000, {0x65000000, 0, 0, (8u << 16) | 8}); },
       [&] { gpu_ws_tag_black_reveal_rect(node); }, any(ws_reveal_clear_tags)},
      {"reveal 0x66", [] { node_at(0x1000, {0x66000000, 0, 0, (8u << 16) | 8}); },
       [&] { gpu_ws_tag_black_reveal_rect(node); }, any(ws_reveal_clear_tags)},
      {"screen mask 0x2A", quad(0x2A), [&] { gpu_ws_tag_screen_mask_quad(node); }, any(ws_screen_mask_tags)},
      {"screen mask 0x29", quad(0x29), [&] { gpu_ws_tag_screen_mask_quad(node); }, any(ws_screen_mask_tags)},
      {"fill word", [] { node_at(0x1000, {0x02000000, 0, (8u << 16) | 8}); },
       [&] { gpu_ws_tag_hud_prim(node, 1); }, any(ws_hud_anchor_tags)},
      {"state word (negative)", [] { node_at(0x1000, {0xE1000000}); }, [&] { gpu_ws_tag_hud_prim(node, 1); },
       any(ws_hud_anchor_tags)},
      {"misaligned node", quad(0x28), [&] { gpu_ws_tag_hud_prim(node + 2, 1); }, any(ws_hud_anchor_tags)},
      {"node 0xFFFFFFFC", nothing, [&] { gpu_ws_tag_hud_prim(0xFFFFFFFCu, 1); }, any(ws_hud_anchor_tags)},
      {"mode 1", [] { gpu_ws_configure(16, 9, 0, 0, 1); node_at(0x1000, kFlatQuad); },
       [&] { gpu_ws_tag_hud_prim(node, 1); }, any(ws_hud_anchor_tags)},
      {"aspect 4:3", [] { gpu_ws_configure(4, 3, 0, 0, 2); node_at(0x1000, kFlatQuad); },
       [&] { gpu_ws_tag_hud_prim(node, 1); }, any(ws_hud_anchor_tags)},
  };
  // Rows whose tag must be stored; any other row must leave its table empty. The limits are
  // inclusive: u 240 + 16 ends exactly at 256 and is stored, while 241 + 16 reaches 257 and is
  // refused.
  const std::set<std::string> accepted = {"repeat 1",         "repeat 4096",  "width 256",
                                          "height 511",       "u 240 + 16",   "radial 1",
                                          "radial 64",        "radial gouraud quad", "background opaque quad",
                                          "reveal 0x65",      "screen mask 0x2A"};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Needed for each row, because a tag left by an accepted row would make the next refusal look
    // like a stored packet. The mode is set again too, as the last rows change it in their setup.
    reset_tagging();
    native_wide();
    r.setup();
    r.call();
    EXPECT_EQ(r.stored(), accepted.count(r.name) == 1);
  }
  // The HUD and background taggers count their refusals.
  reset_tagging();
  native_wide();
  // The first pair of brackets builds the setup and the second runs it. The packet is a
  // semi-transparent quad, which the background tagger refuses, and the HUD tagger is then given a
  // misaligned node.
  quad(0x2A)();
  gpu_ws_tag_background_prim(node);
  gpu_ws_tag_hud_prim(node + 2, 0);
  u64 hud[6], bg[6];
  gpu_ws_get_tag_stats(hud, bg);
  EXPECT_EQ(bg[0], 1u);
  EXPECT_EQ(bg[1], 1u);
  EXPECT_EQ(hud[0], 1u);
  EXPECT_EQ(hud[1], 1u);
  // A refused call must not switch the background on, although it is counted.
  EXPECT_EQ(ws_background_tagged(), 0);
}

TEST_F(WsTaggingTest, PacketsPastTheEndOfRamAreRefused) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "8 MiB" : "2 MiB");
    boot(big);
    native_wide();
    // Read after boot(), which sets it. A flat quad needs 4 + 5 x 4 = 24 bytes, so a node at size
    // - 24 has its last word at size - 4 and fits, while one at size - 20 would need a word at
    // size.
    const u32 size = g_psx_ram_size;
    ASSERT_EQ(size, big ? 0x800000u : 0x200000u);
    struct Row {
      u32 node_phys;
      bool stored;
    };
    // A 5-word quad: the last node whose packet ends at the end of RAM, one
    // word later, a word-0 that is the last word, and a packet at the end.
    for (const Row& r : {Row{size - 24, true}, Row{size - 20, false}, Row{size - 8, false}, Row{size - 4, false}}) {
      SCOPED_TRACE(r.node_phys);
      reset_tagging();
      for (size_t i = 0; i < kFlatQuad.size(); i++) {
        const u32 at = r.node_phys + 4 + 4 * static_cast<u32>(i);
        // put() checks no range, so the test itself leaves out the words that would fall behind
        // the end of RAM.
        if (at + 4 <= size) put(at, kFlatQuad[i]);
      }
      gpu_ws_tag_screen_mask_quad(0x80000000u | r.node_phys);
      bool stored = false;
      for (const WsPacketTag& t : ws_screen_mask_tags) stored |= t.used != 0;
      EXPECT_EQ(stored, r.stored);
    }
  }
  boot(false);
}

TEST_F(WsTaggingTest, RoleWritesKeepTheOtherRoleOnlyInTheSameFrame) {
  // Roles are looked up by the node address without segment bits. There is no step of 4 here,
  // unlike the packet tag tables.
  const u32 node = 0x80001000, key = 0x1000;
  // The side is limited to -1, 0 or 1 before it is stored. -5 becomes -1, which reads back as 255
  // from the unsigned field, and the 3 further down becomes 1.
  gpu_ws_tag_hud_primitive(node, -5);
  gpu_ws_tag_world_primitive(node, 1);
  const WsPrimitiveRole* r = ws_primitive_role_lookup(key);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->hud_side, 255);
  EXPECT_EQ(r->world, 1);
  set_frame(1);
  gpu_ws_tag_hud_primitive(node, 3);
  r = ws_primitive_role_lookup(key);
  EXPECT_EQ(r->hud_side, 1);
  EXPECT_EQ(r->world, 0) << "a later frame's HUD tag clears the world flag";
  set_frame(2);
  gpu_ws_tag_world_primitive(node, 1);
  EXPECT_EQ(ws_primitive_role_lookup(key)->hud_side, 0);
  // The last write was in frame 2, so frame 5 finds the entry three frames old and the lookup
  // returns null, just as for an address that was not tagged.
  set_frame(5);
  EXPECT_EQ(ws_primitive_role_lookup(key), nullptr) << "3 frames old";
  gpu_ws_tag_hud_primitive(0x80000000u, 1);  // key 0
  EXPECT_EQ(ws_primitive_role_lookup(0), nullptr);
}

TEST_F(WsTaggingTest, SpriteTagSetsTheTagAndTheSceneStamp) {
  // The read_word callback is a plain function pointer and its lambda can capture nothing, so the
  // value it returns has to be static.
  static u32 s_anchor_word;
  // Only the low half counts and it is sign-extended: 0xFFF0 becomes -16, and the 0x1234 above it
  // is dropped.
  s_anchor_word = 0x1234FFF0;
  CPUState cpu{};
  cpu.read_word = [](u32) { return s_anchor_word; };
  // Register 4 is a0, the first argument register, and carries the node address that gets tagged.
  cpu.r[4] = 0x80001000;
  psx_ws_sprite_tag(&cpu);  // mode 0: nothing
  EXPECT_EQ(ws_tags[(0x1000 >> 2) & 0xFFF].address, 0u);
  gpu_ws_configure(16, 9, 0x80005000, 0, 1);
  set_frame(7);
  psx_ws_sprite_tag(&cpu);
  const WsSpriteTag& t = ws_tags[(0x1000 >> 2) & 0xFFF];
  EXPECT_EQ(t.address, 0x1000u);
  EXPECT_EQ(t.value, -16);
  EXPECT_EQ(g_ws.sprite_tag_frame, static_cast<s32>(kStartFrame + 7));
  // Tagged by its node (packet - 4) or by the packet itself; not in mode 0.
  for (u32 source : {0x80001004u, 0x80001000u}) {
    g_gpu.gp0_cmd_source_addr = source;
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
  }
  // Neither this source nor the word before it, 0x1004, is the tagged address 0x1000, so a lookup
  // that reached two words back would fail here.
  g_gpu.gp0_cmd_source_addr = 0x80001008u;
  EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
  g_gpu.gp0_cmd_source_addr = 0xFFFFFFFFu;
  EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
  g_gpu.gp0_cmd_source_addr = 0x80001004u;
  // The tag was made in frame 7, so in frame 10 it is three frames old and no longer counts,
  // although the source address matches again.
  set_frame(10);
  EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
}

// ---- classification -----------------------------------------------------------

TEST_F(WsTaggingTest, BackdropClassificationThroughTheListWalker) {
  const std::vector<u32> textured = {0x2C808080, vertex(0, 0), 0x7F000000, vertex(9, 0), 0x00140000,
                                     vertex(0, 9), 0, vertex(9, 9), 0};
  const std::vector<u32> shaded = {0x30000000, vertex(0, 0), 0, vertex(9, 0), 0, vertex(9, 9)};
  // The expected class is 0 for no backdrop, 1 for backdrop and 2 for a textured edge.
  struct Row {
    const char* name;
    std::vector<u32> packet;  // sent from node 0x1000
    std::function<void()> setup;
    int want;
    bool through_port;  // sent by writes without a source address
  };
  const u32 node = 0x80001000;
  // The letters follow the order in which the rules decide. A background tag that is stale or no
  // longer matches does not settle the class; it passes the packet on, and with no later rule
  // switched on the result is 0.
  const Row rows[] = {
      {"a: background tag hit", kFlatQuad, [&] { gpu_ws_tag_background_prim(node); }, 1, false},
      {"a: changed packet goes on", kFlatQuad,
       [&] {
         gpu_ws_tag_background_prim(node);
         // 0x1008 is the second packet word, the first vertex. It is changed after tagging, so the
         // stored hash no longer fits the packet that is sent.
         put(0x1008, vertex(11, 10));
       },
       0, false},
      {"a: stale tag goes on", kFlatQuad,
       [&] {
         // The packet under test is tagged in frame 0 and another one in frame 2. In frame 3 the
         // newer tag is still live while the first is three frames old, so the 0 comes from that
         // packet's own tag and not from an inactive background.
         gpu_ws_tag_background_prim(node);
         node_at(0x3000, kFlatQuad);
         set_frame(2);
         gpu_ws_tag_background_prim(0x80003000);
         set_frame(3);
       },
       0, false},
      {"b: no source, textured edges", textured, [] { g_ws_nw.textured_edges = 1; }, 2, true},
      {"b: no source, gate mode 7", kFlatQuad, [] { g_dbg_mode = 7; }, 1, true},
      {"c: world role", kFlatQuad,
       [&] {
         // With this switch alone the same packet is class 1, as the first "e" row shows. The 0
         // here therefore proves that the world role is asked before the phase.
         g_ws_nw.phase_backdrop = 1;
         gpu_ws_tag_world_primitive(node, 1);
       },
       0, false},
      {"d: textured edge", textured, [] { g_ws_nw.textured_edges = 1; }, 2, false},
      {"d: untextured is no edge", kFlatQuad, [] { g_ws_nw.textured_edges = 1; }, 0, false},
      {"e: before the phase primitive", kFlatQuad, [] { g_ws_nw.phase_backdrop = 1; }, 1, false},
      {"e: the phase primitive itself", shaded, [] { g_ws_nw.phase_backdrop = 1; }, 0, false},
      {"e: after the phase primitive", kFlatQuad,
       [] {
         g_ws_nw.phase_backdrop = 1;
         ws_bg_phase_note(0x38);
       },
       0, false},
      {"e: phase of an older frame", kFlatQuad,
       [] {
         g_ws_nw.phase_backdrop = 1;
         ws_bg_phase_note(0x38);
         set_frame(1);
       },
       1, false},
      {"e: sprite-tagged", kFlatQuad,
       [] {
         static CPUState cpu{};
         cpu.read_word = [](u32) { return 0u; };
         cpu.r[4] = 0x80001000;
         // native_wide() configures an anchor address of 0, so the row sets one itself before it
         // tags.
         g_ws.sprite_anchor_addr = 0x80005000;
         psx_ws_sprite_tag(&cpu);
       },
       1, false},
      {"e: untagged", kFlatQuad, [] {}, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TearDown();
    boot(false);
    native_wide();
    node_at(0x1000, r.packet);
    // Runs after the packet is in RAM, because the taggers read it there and some setups change it
    // again.
    r.setup();
    s_classify = true;
    // Setups that call ws_bg_phase_note() go through the wrapper as well and leave an entry, which
    // would break the count of exactly one below.
    s_seen.clear();
    if (r.through_port) {
      for (u32 w : r.packet) gpu_write_gp0(w);
    } else {
      send_list(0x1000);
    }
    ASSERT_EQ(s_seen.size(), 1u);
    EXPECT_EQ(s_seen[0].cls, r.want);
  }
  // Counters of the background-tag lookup: a hit, a changed and a stale one.
  TearDown();
  boot(false);
  native_wide();
  s_classify = true;
  node_at(0x1000, kFlatQuad);
  gpu_ws_tag_background_prim(node);
  // The unchanged packet is the hit. The second send, after one vertex was altered, finds the same
  // address with another hash and is counted separately.
  send_list(0x1000);
  put(0x1008, vertex(11, 10));
  send_list(0x1000);
  u64 bg[6];
  gpu_ws_get_tag_stats(nullptr, bg);
  EXPECT_EQ(bg[2], 1u);
  EXPECT_EQ(bg[4], 1u);
  EXPECT_EQ(bg[5] >> 32, kStartFrame) << "hit frame";
  // The range covers the sources of the hits. With a single hit, both ends are the address of the
  // first packet word, 0x1004, and not the node at 0x1000.
  EXPECT_EQ(g_bdg_src_lo, 0x1004u);
  EXPECT_EQ(g_bdg_src_hi, 0x1004u);
  EXPECT_EQ(gpu_ws_background_stretch_active(), 1);
  EXPECT_EQ(gpu_ws_background_requires_full_composite(), 1);
  set_frame(3);
  EXPECT_EQ(gpu_ws_background_stretch_active(), 0) << "last tag 3 frames old";
  // Unlike the stretch, this request does not run out with the age of the tags. It lasts until a
  // state restore or a GPU reset, as the steps below show.
  EXPECT_EQ(gpu_ws_background_requires_full_composite(), 1);
  // A state restore and a GPU reset end the background.
  std::vector<u8> state(gpu_snapshot_bytes());
  // The state is written and read straight back, so the GPU registers do not change and what
  // differs afterwards comes from the restore itself.
  ASSERT_TRUE(gpu_snapshot_write(state.data()));
  ASSERT_TRUE(gpu_snapshot_read(state.data(), static_cast<u32>(state.size())));
  EXPECT_EQ(ws_background_tagged(), 0);
  EXPECT_EQ(gpu_ws_background_requires_full_composite(), 0);
  EXPECT_EQ(ws_background_tags[(0x1004 >> 2) & 0xFFF].used, 1) << "a restore keeps the tags";
  gpu_init();
  EXPECT_EQ(ws_background_tags[(0x1004 >> 2) & 0xFFF].used, 0) << "a GPU reset clears the used flags";
}

TEST_F(WsTaggingTest, DebugGateModes) {
  // Carries CLUT 0x1234 in the third word and texture page 0x0095 in the fifth, the values that
  // the rows for modes 2 and 3 compare against.
  const std::vector<u32> textured = {0x2C808080, vertex(0, 0), 0x1234'0000, vertex(9, 0), 0x0095'0000,
                                     vertex(0, 9), 0, vertex(9, 9), 0};
  struct Row {
    s32 mode;
    u32 lo, hi, clut;
    bool textured_packet, tagged;
    int want;
  };
  // Mode 1 takes sources from lo up to but not including hi, 2 compares the CLUT, 3 the texture
  // page, 4 wants a sprite tag, 5 textured and untagged, 6 textured, 7 takes both kinds, 8
  // untextured. In mode 3, 0xFE95 matches page 0x0095, so the bits from 9 upwards are ignored. In
  // mode 2 an untextured packet fails even against CLUT 0.
  const Row rows[] = {
      {1, 0x1004, 0x1005, 0, false, false, 1},
      {1, 0x1004, 0x1004, 0, false, false, 0},  // lo must be below hi
      {1, 0x1000, 0x1100, 0, false, false, 1},
      {1, 0x1008, 0x1100, 0, false, false, 0},
      {1, 0x1100, 0x1000, 0, false, false, 0},
      {2, 0, 0, 0x1234, true, false, 1},
      {2, 0, 0, 0x1235, true, false, 0},
      {2, 0, 0, 0, false, false, 0},
      {3, 0, 0, 0xFE95, true, false, 1},
      {3, 0, 0, 0x0096, true, false, 0},
      {4, 0, 0, 0, false, true, 1},
      {4, 0, 0, 0, false, false, 0},
      {5, 0, 0, 0, true, false, 1},
      {5, 0, 0, 0, true, true, 0},
      {6, 0, 0, 0, true, false, 1},
      {6, 0, 0, 0, false, false, 0},
      {7, 0, 0, 0, false, true, 1},
      {8, 0, 0, 0, false, false, 1},
      {8, 0, 0, 0, true, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "mode " << r.mode << " lo " << r.lo << " clut " << r.clut);
    TearDown();
    boot(false);
    native_wide();
    node_at(0x1000, r.textured_packet ? textured : kFlatQuad);
    if (r.tagged) {
      static CPUState cpu{};
      cpu.read_word = [](u32) { return 0u; };
      cpu.r[4] = 0x80001000;
      g_ws.sprite_anchor_addr = 0x80005000;
      psx_ws_sprite_tag(&cpu);
    }
    // The gate has to be set after boot(), since reset_tagging() clears all four values.
    g_dbg_mode = r.mode;
    g_dbg_lo = r.lo;
    g_dbg_hi = r.hi;
    g_dbg_clut = r.clut;
    s_classify = true;
    send_list(0x1000);
    ASSERT_EQ(s_seen.size(), 1u);
    EXPECT_EQ(s_seen[0].cls, r.want);
    // Matches are counted in running totals; the published numbers change only at this snapshot.
    // The tagged count covers matching packets only, so a tagged packet that fails the gate adds
    // nothing.
    psx_ws_dbg_gate_frame_snapshot();
    EXPECT_EQ(g_dbg_match_n, static_cast<u32>(r.want));
    EXPECT_EQ(g_dbg_match_tagged, r.want && r.tagged ? 1u : 0u);
    psx_ws_dbg_gate_frame_snapshot();
    EXPECT_EQ(g_dbg_match_n, 0u) << "the latch starts again each frame";
  }
}

// ---- switches and ranks ---------------------------------------------------------

TEST_F(WsTaggingTest, NativeWideSwitches) {
  // The switches turn a nonzero value into 1. The percentage of the textured edges is kept as
  // given, and the packet range loses its segment bits, so 0x80100000 and 0xA0100100 become
  // physical addresses.
  gpu_ws_set_nw_flat_backdrop(7);
  EXPECT_EQ(gpu_ws_nw_flat_backdrop_enabled(), 1);
  gpu_ws_set_nw_flat_backdrop(0);
  EXPECT_EQ(gpu_ws_nw_flat_backdrop_enabled(), 0);
  gpu_ws_set_nw_textured_edges(2, 150);
  EXPECT_EQ(g_ws_nw.textured_edges, 1);
  EXPECT_EQ(g_ws_tex_edge_pct, 150);
  gpu_ws_set_nw_left_hud_packet_range(0x80100000, 0xA0100100);
  EXPECT_EQ(g_ws_nw.left_hud_lo, 0x00100000u);
  EXPECT_EQ(g_ws_nw.left_hud_hi, 0x00100100u);
  gpu_ws_set_nw_phase_backdrop(3);
  gpu_ws_set_nw_hud_corners(3);
  gpu_ws_set_nw_hud_tag_rects(3);
  gpu_ws_set_nw_backdrop(3);
  // One sum checks four switches: each was given 3 and must read back as 1, while values stored as
  // given would add up to 12.
  EXPECT_EQ(g_ws_nw.phase_backdrop + g_ws_nw.hud_corners + g_ws_nw.hud_tag_rects + g_ws_nw.backdrop, 4);
  EXPECT_EQ(g_ws_bd_phase_mode, 1);
  EXPECT_EQ(g_ws_bd_phase_thresh, 24);
}

TEST_F(WsTaggingTest, OrderingTableRank) {
  // The rank counts empty nodes, which are the table entries themselves. A node with 3 words
  // leaves it at 0xFFFE, and one without words moves it on to 0xFFFF and then round to 0.
  gpu_ws_restore_linked_list_rank(0xFFFE);
  gpu_set_gp0_linked_list_node(0, 3);
  EXPECT_EQ(gp0_ot_rank, 0xFFFE);
  gpu_set_gp0_linked_list_node(0, 0);
  EXPECT_EQ(gp0_ot_rank, 0xFFFF);
  gpu_set_gp0_linked_list_node(0, 0);
  EXPECT_EQ(gp0_ot_rank, 0) << "wraps";
  gpu_ws_end_linked_list();
  // The end of a list sets 0xFFFF. From there the first empty entry of the next list wraps to 0,
  // which is why the highest table entry has rank 0.
  EXPECT_EQ(gp0_ot_rank, 0xFFFF);
}

// ---- UI pre-pass ----------------------------------------------------------------

std::vector<u32> tile(int x, int y, u32 clut) { return {0x74808080, vertex(x, y), clut << 16}; }
std::vector<u32> var_rect(int x, int y, int w, int h) {
  return {0x60404040, vertex(x, y), static_cast<u32>(h) << 16 | static_cast<u32>(w)};
}
// Corners run top left, top right, bottom left, bottom right, the order in which the GPU splits a
// quad into two triangles.
std::vector<u32> flat_quad(int x0, int y0, int x1, int y1) {
  return {0x28202020, vertex(x0, y0), vertex(x1, y0), vertex(x0, y1), vertex(x1, y1)};
}
// A right-angled triangle that covers only half of its box. It is never an axis-aligned rectangle,
// so it lands in rej_not_axis whatever its size.
std::vector<u32> triangle(int x0, int y0, int x1, int y1) {
  return {0x20FFFFFF, vertex(x0, y0), vertex(x1, y0), vertex(x0, y1)};
}

// Key of an item as the rule gives it.
u32 expected_key(const std::vector<u32>& w, int y, int h) {
  const u8 c = static_cast<u8>(w[0] >> 24);
  const bool rect = c >= 0x60, textured = (c & 4) != 0;
  // Only textured polygons carry a texture page, in the high half of word 4. Nine bits of it are
  // kept and moved above the band bits.
  const u32 tex = !rect && textured ? ((w[4] >> 16) & 0x1FF) << 11 : 0;
  // An untextured variable rectangle has its size in word 2, so for it this term holds the height
  // where a sprite has its CLUT.
  const u32 clut = (rect || textured) && w.size() > 2 ? (w[2] >> 16) * 0x9E3779B1u : 0;
  const int centre = y + h / 2;
  // Dividing by 3 and dropping three bits gives bands 24 pixels high. A tile at y 20 with height 8
  // has its centre at 24, and 24 / 3 = 8 puts it in band 8; centres above the screen go to band 0.
  const u32 band = centre < 0 ? 0 : static_cast<u32>(centre / 3) & 0xF8;
  const u32 family = rect ? 2 : 1;
  // A key of 0 is avoided. When the other terms happen to equal the family, the last XOR would
  // cancel to 0, and 1 is used instead.
  return (tex ^ clut ^ band) == family ? 1 : tex ^ clut ^ band ^ family;
}

TEST_F(WsTaggingTest, PrepassKeepsTheTopRankSprites) {
  projection_widening();
  std::vector<u32> nodes;
  // Table of 8: z 7 is sent first (rank 0), z 0 last (rank 7).
  const std::vector<OtPacket> list = {
      {6, triangle(100, 50, 140, 90)},         // world geometry at a lower rank
      {1, tile(20, 20, 0x7F01)},               // top rank: three 8x8 sprites
      {1, tile(40, 20, 0x7F02)},
      {1, tile(280, 200, 0x7F03)},
      {1, var_rect(0, 0, 320, 240)},           // full-width fade: too big
      {1, triangle(22, 22, 26, 26)},           // inside a kept sprite: kept
      {1, triangle(100, 100, 140, 140)},       // alone: dropped
      {1, {0xE1000000}},                       // state word: opcode
      {1, var_rect(100, 150, 0, 10)},          // degenerate
  };
  const u32 start = build_ordering_table(8, list, &nodes);
  // Walks the list in RAM without sending it. The real transfer follows further down, so the two
  // can be compared.
  gpu_ws_prepass_linked_list(start);
  const WsPrepassState& p = ws_ui_prepass;
  EXPECT_EQ(p.selected_rank, 6) << "z 1 of 8";
  EXPECT_EQ(p.node_count, 8u + list.size());
  EXPECT_EQ(p.rej_too_big, 1u);
  EXPECT_EQ(p.rej_not_axis, 3u) << "the world triangle and both top-rank triangles";
  EXPECT_EQ(p.rej_opcode, 1u);
  EXPECT_EQ(p.rej_degenerate, 1u);
  EXPECT_EQ(p.enclosed_parts, 1u);
  EXPECT_EQ(p.rej_rank, 2u) << "the world triangle and the lone triangle";
  ASSERT_EQ(p.group_count, 4u);
  std::set<u32> sources;
  // The two top-left sprites are list neighbours 12 apart and the enclosed
  // triangle overlaps the first: one group rooted at its smallest index.
  // The bottom-right sprite is its own group.
  u32 left_root = p.group_count;
  // Items are not in the order of the list above, so the expected root is worked out as the
  // smallest index among those that are not the right-hand sprite, the packet at nodes[3].
  for (u32 i = 0; i < p.group_count; i++) {
    if (p.items[i].source != nodes[3] + 4) left_root = std::min(left_root, i);
  }
  for (u32 i = 0; i < p.group_count; i++) {
    const WsPrepassItem& it = p.items[i];
    sources.insert(it.source);
    EXPECT_NE(it.key, 0u);
    EXPECT_EQ(it.root, it.source == nodes[3] + 4 ? i : left_root) << i;
    EXPECT_EQ(it.rank, 6);
  }
  // Within z 1 the last linked goes first: the lone triangle's predecessor
  // is the enclosed one, then the sprites in reverse order.
  EXPECT_EQ(sources, (std::set<u32>{nodes[1] + 4, nodes[2] + 4, nodes[3] + 4, nodes[5] + 4}));
  for (u32 i = 0; i < p.group_count; i++) {
    const WsPrepassItem& it = p.items[i];
    for (size_t k = 0; k < list.size(); k++) {
      if (nodes[k] + 4 != it.source) continue;
      // The key is built from y0 and h0 of the item, and the packet words come from the list, so
      // the expectation does not reuse anything else the pre-pass stored.
      EXPECT_EQ(it.key, expected_key(list[k].words, it.y0, it.h0)) << k;
      EXPECT_EQ(it.word_count, list[k].words.size());
      EXPECT_EQ(it.hash, ws_packet_hash(list[k].words.data(), static_cast<u32>(list[k].words.size())));
    }
    if (it.source == nodes[1] + 4) {
      EXPECT_EQ(it.x, 20);
      EXPECT_EQ(it.w, 8);
      EXPECT_EQ(it.anchor, 0) << "left third";
    }
    if (it.source == nodes[3] + 4) {
      EXPECT_EQ(it.anchor, 320) << "right third";
    }
  }
  // The rank the GPU sees for each packet equals its pre-pass rank.
  s_seen.clear();
  // Sends the same list through the real walker. The pre-pass numbers the ranks on its own, and a
  // difference of one would make the kept items miss their packets when they are drawn.
  send_list(start);
  for (u32 i = 0; i < p.group_count; i++) {
    bool found = false;
    for (const Seen& s : s_seen) {
      if ((s.source & 0x1FFFFF) != p.items[i].source) continue;
      found = true;
      EXPECT_EQ(s.rank, p.items[i].rank);
    }
    EXPECT_TRUE(found);
  }
  // The pre-pass runs at the list start too, the walker's checks of the
  // unchanged nodes keep it, and a switch change drops it.
  EXPECT_EQ(ws_ui_prepass.group_count, 4u);
  EXPECT_EQ(ws_ui_prepass.rej_stale, 0u);
  // Even setting the value it already has drops the result, so a caller must run the pre-pass
  // again after touching this switch.
  gpu_ws_set_auto_ui_squash(1);
  EXPECT_EQ(ws_ui_prepass.group_count, 0u);
  EXPECT_EQ(ws_ui_prepass.selected_rank, kWsNoRank);
}

// The linked-list walker checks every node against the pre-pass records
// before sending it; a node that changed after the pre-pass walked it drops
// the whole result and counts it stale.
TEST_F(WsTaggingTest, PrepassDroppedWhenANodeChanged) {
  projection_widening();
  std::vector<u32> nodes;
  const std::vector<OtPacket> list = {{1, tile(20, 20, 0x7F01)}, {1, tile(280, 200, 0x7F03)}};
  const u32 start = build_ordering_table(4, list, &nodes);
  // The second packet is linked last and is therefore sent first. It sits at 0x20010 with the
  // header 0x03020000: three words, then a link to the first packet at 0x20000.
  const u32 node = nodes[1];
  const u32 header = get(node);
  struct Row {
    const char* what;
    u32 address, header, count;
    bool header_check;
    u32 changed_word;  // offset of a word to change first, 0 for none
    bool kept;
  };
  // The header row flips 0x10, which alters the link and leaves the count at 3, so a check of the
  // count alone would not notice. The changed word at offset 8 is the vertex, whose y goes from
  // 200 to 201.
  const Row rows[] = {
      {"unchanged node", node, header, 3, false, 0, true},
      {"unchanged header", node, header, 0, true, 0, true},
      {"kseg0 form of the address", 0x80000000u | node, header, 3, false, 0, true},
      {"a packet word changed", node, header, 3, false, 8, false},
      {"another word count", node, header, 2, false, 0, false},
      {"another header", node, header ^ 0x10, 0, true, 0, false},
      {"an address the pre-pass never saw", node + 0x1000, header, 3, false, 0, false},
      {"header of an address it never saw", node + 0x1000, header, 0, true, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Runs again for each row, because a row that fails its check has dropped the result. A new
    // run also starts the stale count from 0.
    gpu_ws_prepass_linked_list(start);
    ASSERT_EQ(ws_ui_prepass.group_count, 2u);
    const u32 saved = r.changed_word ? get(node + r.changed_word) : 0;
    if (r.changed_word) put(node + r.changed_word, saved ^ 0x00010000u);
    if (r.header_check) {
      gpu_ws_validate_linked_list_header(r.address, r.header);
    } else {
      gpu_ws_validate_linked_list_node(r.address, r.count);
    }
    // Put back before the expectations and the next row, which needs the packet in its first form.
    if (r.changed_word) put(node + r.changed_word, saved);
    EXPECT_EQ(ws_ui_prepass.group_count, r.kept ? 2u : 0u);
    EXPECT_EQ(ws_ui_prepass.node_count != 0, r.kept);
    EXPECT_EQ(ws_ui_prepass.rej_stale, r.kept ? 0u : 1u);
    if (!r.kept) {
      EXPECT_EQ(ws_ui_prepass.selected_rank, kWsNoRank);
    }
  }
  // With no result there is nothing to check and nothing is counted.
  gpu_ws_validate_linked_list_node(node + 0x1000, 3);
  // The 1 is left over from the last row, whose result was dropped. A check that was still counted
  // would have raised it to 2.
  EXPECT_EQ(ws_ui_prepass.rej_stale, 1u);
}

TEST_F(WsTaggingTest, PrepassBackingPanels) {
  projection_widening();
  std::vector<u32> nodes;
  const std::vector<OtPacket> list = {
      {2, flat_quad(10, 100, 160, 180)},  // large untextured panel enclosing the sprite
      {2, var_rect(200, 50, 40, 10)},     // small, 4 pixels above the second sprite
      {2, var_rect(260, 50, 40, 10)},     // small, 5 pixels above the third sprite
      {2, tile(-40, 10, 1)},              // small, far away
      {1, tile(20, 120, 1)},
      {1, tile(210, 64, 2)},
      {1, tile(270, 65, 3)},
  };
  gpu_ws_prepass_linked_list(build_ordering_table(4, list, &nodes));
  const WsPrepassState& p = ws_ui_prepass;
  // Lower-rank rectangles stay if they back a kept sprite. The large panel spans y 100 to 180
  // around the sprite at 120 to 128. The small one ends at 60, four pixels above the sprite at 64;
  // the next has a gap of 65 - 60 = 5 and is dropped, like the tile far away.
  EXPECT_EQ(p.backing_panels, 2u);
  EXPECT_EQ(p.group_count, 5u);
  EXPECT_EQ(p.rej_rank, 2u);
  std::set<u32> kept;
  for (u32 i = 0; i < p.group_count; i++) kept.insert(p.items[i].source);
  EXPECT_TRUE(kept.count(nodes[0] + 4));
  EXPECT_TRUE(kept.count(nodes[1] + 4));
  EXPECT_FALSE(kept.count(nodes[2] + 4));
  EXPECT_FALSE(kept.count(nodes[3] + 4));
  EXPECT_EQ(p.dropped_count, 2u);
}

TEST_F(WsTaggingTest, PrepassBoundsAndGates) {
  projection_widening();
  // 9000 empty nodes overflow the node table.
  gpu_ws_prepass_linked_list(build_ordering_table(9000, {{0, tile(10, 10, 1)}}));
  EXPECT_EQ(ws_ui_prepass.group_count, 0u);
  // The result is given up as a whole and not cut short, since a list walked only in part could
  // not tell which rank is the top one.
  EXPECT_EQ(ws_ui_prepass.rej_cap, 1u);
  // Off without auto-UI squash, at native 4:3 or without projection widening.
  const u32 start = build_ordering_table(4, {{1, tile(10, 10, 1)}});
  struct Row {
    const char* name;
    std::function<void()> setup;
    u32 groups;
  };
  const Row rows[] = {
      {"on", [] {}, 1},
      {"squash off", [] { g_ws.auto_ui_squash = 0; }, 0},
      {"native-wide", [] { gpu_ws_configure(16, 9, 0, 0, 2); }, 0},
      {"native 4:3 scene", [] { gpu_ws_set_full_2d(0); }, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Restores every switch before the row turns one off, so an earlier row cannot be the cause of
    // a 0. The list itself is built once and shared.
    projection_widening();
    r.setup();
    gpu_ws_prepass_linked_list(start);
    EXPECT_EQ(ws_ui_prepass.group_count, r.groups);
  }
  // 32 items make the result dense: every anchor is the centre.
  projection_widening();
  std::vector<OtPacket> many;
  // Thirty tiles fill a row from x 0 to 290 and the last two start again at x 0 and 10, one line
  // lower. Many of them lie in an outer third, so an anchor of 160 on all 32 can only come from
  // the dense rule.
  for (int i = 0; i < 32; i++) many.push_back({1, tile(10 * i % 300, 10 + 10 * (i / 30), 1)});
  gpu_ws_prepass_linked_list(build_ordering_table(4, many));
  EXPECT_EQ(ws_ui_prepass.group_count, 32u);
  EXPECT_EQ(ws_ui_prepass.dense, 1);
  for (u32 i = 0; i < 32; i++) EXPECT_EQ(ws_ui_prepass.items[i].anchor, 160);
  GpuWsDebugInfo info{};
  gpu_ws_get_debug(&info, 0);
  EXPECT_EQ(info.dense, 1);
  // Entry 1 of a table of 4 comes third, after entries 3 and 2, and ranks start at 0.
  EXPECT_EQ(info.selected_rank, 2);
}

// ---- dump -------------------------------------------------------------------------

TEST_F(WsTaggingTest, DumpParsesAndStaysWithinItsBuffer) {
  projection_widening();
  gpu_ws_prepass_linked_list(build_ordering_table(
      4, {{2, triangle(100, 50, 140, 90)}, {1, tile(20, 20, 1)}, {1, tile(40, 20, 2)}}));
  // The triangle sits at a lower rank and is dropped, so the dump holds both kept items and a
  // rank_dropped entry, and the keys of both lists can be checked below.
  ASSERT_EQ(ws_ui_prepass.group_count, 2u);
  std::vector<char> text(8192);
  const int n = psx_ws_ui_groups_json(text.data(), static_cast<int>(text.size()));
  ASSERT_GT(n, 0);
  EXPECT_EQ(static_cast<size_t>(n), std::strlen(text.data()));
  test_support::TempDir dir;
  std::ofstream(dir.str("dump.json")) << text.data();
  const std::string out = dir.str("keys.txt");
  ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, test_paths::source_dir() + "/geometry/ws_tagging_check.py",
                                     "json", dir.str("dump.json")},
                                    out),
            0)
      << text.data();
  std::set<std::string> keys;
  std::istringstream in(test_files::read_text(out));
  for (std::string k; std::getline(in, k);) keys.insert(k);
  for (const char* k :
       {"active", "squash", "dense", "rank", "disp_x", "disp_w", "join_gap", "rejected", "rejected.opcode",
        "rejected.not_axis", "rejected.degenerate", "rejected.too_big", "rejected.cap", "rejected.rank",
        "rejected.stale", "backing_panels", "enclosed_parts", "n", "rank_dropped", "rank_dropped[].op",
        "rank_dropped[].rank", "rank_dropped[].x", "rank_dropped[].w", "rank_dropped[].y", "rank_dropped[].h",
        "items", "items[].i", "items[].op", "items[].key", "items[].root", "items[].x", "items[].w", "items[].y",
        "items[].h", "items[].band", "items[].family", "items[].anchor", "items[].src"})
    EXPECT_TRUE(keys.count(k)) << k;
  // Every size up to the whole text: the text ends inside the buffer, the
  // length is what was written, and whatever was written parses (whole
  // entries only, both lists closed) - or nothing at all when even the head
  // and the closing pieces do not fit. An item is begun only while fewer than
  // size - 220 bytes are used, so the whole text comes with n + 221 bytes.
  std::string cut;
  int first_written = 0;
  for (int size = 1; size <= n + 221; size++) {
    SCOPED_TRACE(size);
    // The 16 extra bytes are a guard area. Any '#' overwritten there shows a write past the size
    // that was passed in.
    std::vector<char> b(static_cast<size_t>(size) + 16, '#');
    const int len = psx_ws_ui_groups_json(b.data(), size);
    ASSERT_GE(len, 0);
    ASSERT_LT(len, size);
    EXPECT_EQ(b[static_cast<size_t>(len)], '\0');
    EXPECT_EQ(std::strlen(b.data()), static_cast<size_t>(len));
    for (size_t i = static_cast<size_t>(size); i < b.size(); i++) ASSERT_EQ(b[i], '#');
    if (len == 0) {
      // Once some size has produced text, no larger one may come back empty, so the sizes that
      // write form one unbroken range.
      EXPECT_EQ(first_written, 0) << "a larger buffer wrote nothing";
      continue;
    }
    if (first_written == 0) first_written = size;
    EXPECT_EQ(b[static_cast<size_t>(len) - 1], ']');
    if (size == n + 221) {
      EXPECT_STREQ(b.data(), text.data());
    }
    // Each text goes on its own line, which lets a single run of the script parse them all instead
    // of one process per size.
    cut += std::string(b.data()) + "\n";
  }
  // A buffer of one byte has room for the terminator only. The check also fails if nothing was
  // written at any size, as first_written would still be 0.
  EXPECT_GT(first_written, 1);
  std::ofstream(dir.str("cuts.json")) << cut;
  const std::string counted = dir.str("cuts.txt");
  ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, test_paths::source_dir() + "/geometry/ws_tagging_check.py",
                                     "json-lines", dir.str("cuts.json")},
                                    counted),
            0)
      << test_files::read_text(counted);
  // Sizes first_written to n + 221 each gave one line, both ends included. With n = 1000 and a
  // first size of 300 that is 1221 - 300 + 1 = 922.
  EXPECT_EQ(std::stoi(test_files::read_text(counted)), n + 222 - first_written);
  EXPECT_EQ(psx_ws_ui_groups_json(nullptr, 10), 0);
}

// ---- group step (least form) ----------------------------------------------------

TEST_F(WsTaggingTest, GroupStepAnchorsEachItemOnItsOwnRange) {
  // With l and r as the edges, 3l + 3r below 640 is left and above 1280 is right. 96 + 116 = 212
  // gives 636 and anchor 0, 97 + 117 gives 642 and the centre; 203 + 223 gives 1278, still the
  // centre, and 204 + 224 gives 1284 and anchor 320. In place, 100 + 21 / 2 is 110.
  struct Row {
    s32 x, w;
    int dense, in_place;
    s32 anchor;
  };
  // Thirds on 3r + 3l against 2W and 4W (W = 320), the centre in place, W / 2 when dense.
  const Row rows[] = {
      {0, 20, 0, 0, 0},       {150, 20, 0, 0, 160}, {300, 20, 0, 0, 320}, {96, 20, 0, 0, 0},
      {97, 20, 0, 0, 160},    {203, 20, 0, 0, 160}, {204, 20, 0, 0, 320}, {100, 21, 0, 1, 110},
      {300, 20, 1, 0, 160},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.x << "+" << r.w << " dense " << r.dense << " in place " << r.in_place);
    // The anchor -1 and the group 99 are values the step does not produce for these rows, so a
    // field it failed to write would show.
    WsUiGroupItem it{1, r.x, r.w, 0, 8, -1, 99};
    ws_ui_group_assign(&it, 1, 320, r.dense, r.in_place);
    EXPECT_EQ(it.anchor, r.anchor);
    EXPECT_EQ(it.group, 0u);
  }
  WsUiGroupItem it{1, 0, 20, 0, 8, -1, 99};
  ws_ui_group_assign(&it, 1, 0, 0, 0);
  EXPECT_EQ(it.anchor, -1) << "W 0: nothing";
  // The item still holds 99 in its group from before, which shows that a count of 0 leaves even
  // the first item alone.
  ws_ui_group_assign(&it, 0, 320, 0, 0);
  EXPECT_EQ(it.group, 99u) << "count 0: nothing";
}

}  // namespace
