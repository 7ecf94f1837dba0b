// One COP2 command on the CPU context: the projection hook, unpack, the
// command by function code, precision bookkeeping, canonical write-back and
// the command's latency.
#include "geometry/gte.h"

#include <cstdio>
#include <cstring>

#include "core/cycles.h"
#include "core/fatal_halt.h"
#include "geometry/gte_enhancement_state.h"
#include "geometry/gte_groups.h"
#include "geometry/precision_shadow_hooks.h"
#include "geometry/widescreen_hooks.h"

using namespace Trelvan::GTE;

PsxProjectionCommandFn g_psx_projection_command = nullptr;

namespace {

// Control words the projection hook may replace: RT (0..4) and TR (5..7).
constexpr u32 kProjectionCtrlWords = 8;
// Room for the unknown-command message.
constexpr size_t kFaultMessageSize = 96;

[[noreturn]] void unknown_command(u32 command) {
  char message[kFaultMessageSize];
  std::snprintf(message, sizeof message, "GTE unknown command 0x%02X (word 0x%08X)", command & 0x3F, command);
  trap_crash(message);
}

// One function code: the command on a GTEState and the field groups it
// reads (unpack, a superset of what it writes) and writes (pack).
struct CommandEntry {
  void (*run)(GTEState*, unsigned);
  u32 unpack;
  u32 pack;
};

constexpr u32 kCommandCodes = 64;
constexpr u32 kResults = GTE_GROUP_IR | GTE_GROUP_MAC;
constexpr u32 kColourResults = kResults | GTE_GROUP_COLOUR;

struct CommandTable {
  CommandEntry e[kCommandCodes];
};

constexpr CommandTable make_command_table() {
  CommandTable t{};
  auto set = [&](u32 code, void (*run)(GTEState*, unsigned), u32 reads, u32 writes) {
    t.e[code] = CommandEntry{run, reads | writes, writes};
  };
  const u32 project = GTE_GROUP_VECTORS | GTE_GROUP_ROTATION | GTE_GROUP_PROJECTION;
  const u32 lighting = GTE_GROUP_VECTORS | GTE_GROUP_LIGHT;
  set(GTE_OP_RTPS, gte_rtps, project, GTE_GROUP_SCREEN | kResults);
  set(GTE_OP_RTPT, gte_rtpt, project, GTE_GROUP_SCREEN | kResults);
  set(GTE_OP_NCLIP, gte_nclip, GTE_GROUP_SCREEN, GTE_GROUP_MAC);
  set(GTE_OP_OP, gte_op, GTE_GROUP_ROTATION, kResults);
  set(GTE_OP_DPCS, gte_dpcs, GTE_GROUP_LIGHT, kColourResults);
  set(GTE_OP_INTPL, gte_intpl, GTE_GROUP_LIGHT, kColourResults);
  set(GTE_OP_MVMVA, gte_mvmva, GTE_GROUP_VECTORS | GTE_GROUP_ROTATION | GTE_GROUP_LIGHT | GTE_GROUP_COLOUR, kResults);
  set(GTE_OP_NCDS, gte_ncds, lighting, kColourResults);
  set(GTE_OP_CDP, gte_cdp, GTE_GROUP_LIGHT, kColourResults);
  set(GTE_OP_NCDT, gte_ncdt, lighting, kColourResults);
  set(GTE_OP_NCCS, gte_nccs, lighting, kColourResults);
  set(GTE_OP_CC, gte_cc, GTE_GROUP_LIGHT, kColourResults);
  set(GTE_OP_NCS, gte_ncs, lighting, kColourResults);
  set(GTE_OP_NCT, gte_nct, lighting, kColourResults);
  set(GTE_OP_SQR, gte_sqr, 0, kResults);
  set(GTE_OP_DPCL, gte_dpcl, GTE_GROUP_LIGHT, kColourResults);
  set(GTE_OP_DPCT, gte_dpct, GTE_GROUP_LIGHT, kColourResults);
  set(GTE_OP_AVSZ3, gte_avsz3, GTE_GROUP_SCREEN, GTE_GROUP_AVERAGE | GTE_GROUP_MAC);
  set(GTE_OP_AVSZ4, gte_avsz4, GTE_GROUP_SCREEN, GTE_GROUP_AVERAGE | GTE_GROUP_MAC);
  set(GTE_OP_GPF, gte_gpf, 0, kColourResults);
  set(GTE_OP_GPL, gte_gpl, 0, kColourResults);
  set(GTE_OP_NCCT, gte_ncct, lighting, kColourResults);
  return t;
}

constexpr CommandTable kCommands = make_command_table();

}  // namespace

// The words are brought to canonical form in place first; the command then
// unpacks and writes back only its own groups, which leaves the file as a
// whole unpack and canonical write-back would.
u32 gte_execute(CPUState* cpu, u32 command) {
  const u32 code = command & 0x3F;
  const CommandEntry& entry = kCommands.e[code];
  // The guest is lost; stop through the crash path so the reason is kept.
  if (!entry.run) unknown_command(command);
  const bool projecting = code == GTE_OP_RTPS || code == GTE_OP_RTPT;

  u32 saved_ctrl[kProjectionCtrlWords];
  bool restore_ctrl = false;
  if (projecting && g_psx_projection_command) {
    std::memcpy(saved_ctrl, cpu->gte_ctrl, sizeof saved_ctrl);
    restore_ctrl = g_psx_projection_command(cpu, command) != 0;
  }

  gte_canonical_pass(cpu);
  if (code == GTE_OP_NCLIP) {
    // Three words in, two out: no unpacked state (gte_nclip's arithmetic).
    u32 flag = 0;
    const s64 v = gte_arith::nclip_sum(cpu->gte_data[GTE_D_SXY0], cpu->gte_data[GTE_D_SXY1], cpu->gte_data[GTE_D_SXY2]);
    gte_arith::mac0_check(&flag, v);
    const u32* d = cpu->gte_data;
    const u32 sz[3] = {d[GTE_D_SZ1] & 0xFFFF, d[GTE_D_SZ2] & 0xFFFF, d[GTE_D_SZ3] & 0xFFFF};
    const u32 h = gte_enh_scaled_h(cpu->gte_ctrl[GTE_C_H] & 0xFFFF);
    cpu->gte_data[GTE_D_MAC0] = static_cast<u32>(gte_enh_nclip(d + GTE_D_SXY0, sz, h, static_cast<s32>(v)));
    cpu->gte_ctrl[GTE_C_FLAG] = gte_arith::flag_canonical(flag);
    pgxp_gte_op_end(code);
  } else if (projecting) {
    if (!g_gte_replay_active) psx_ws_note_gte_project(code == GTE_OP_RTPS ? 1 : 3);
    // Dome sites and the probe file this projection under its caller.
    g_gte_site = cpu->r[31] & GTE_GUEST_ADDR_MASK;
    gte_project_words(cpu, command, code == GTE_OP_RTPT);
    g_gte_site = 0;
    pgxp_gte_op_end(code);
  } else {
    GTEState s;
    gte_unpack_groups(cpu, &s, entry.unpack);
    entry.run(&s, command);
    pgxp_gte_op_end(code);
    gte_pack_groups(cpu, &s, entry.pack);
  }
  if (restore_ctrl) std::memcpy(cpu->gte_ctrl, saved_ctrl, sizeof saved_ctrl);
  psx_gte_set(cpu, psx_gte_cmd_latency(command));
  return 0;
}
