// One COP2 command on the CPU context: the projection hook, unpack, the
// command by function code, precision bookkeeping, canonical write-back and
// the command's latency.
#include "geometry/gte.h"

#include <cstdio>
#include <cstring>

#include "core/cycles.h"
#include "core/fatal_halt.h"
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

}  // namespace

u32 gte_execute(CPUState* cpu, u32 command) {
  const u32 code = command & 0x3F;
  const bool projecting = code == GTE_OP_RTPS || code == GTE_OP_RTPT;

  u32 saved_ctrl[kProjectionCtrlWords];
  bool restore_ctrl = false;
  if (projecting && g_psx_projection_command) {
    std::memcpy(saved_ctrl, cpu->gte_ctrl, sizeof saved_ctrl);
    restore_ctrl = g_psx_projection_command(cpu, command) != 0;
  }

  GTEState s;
  gte_unpack(cpu, &s);

  if (projecting && !g_gte_replay_active) psx_ws_note_gte_project(code == GTE_OP_RTPS ? 1 : 3);

  switch (code) {
    case GTE_OP_RTPS: gte_rtps(&s, command); break;
    case GTE_OP_NCLIP: gte_nclip(&s, command); break;
    case GTE_OP_OP: gte_op(&s, command); break;
    case GTE_OP_DPCS: gte_dpcs(&s, command); break;
    case GTE_OP_INTPL: gte_intpl(&s, command); break;
    case GTE_OP_MVMVA: gte_mvmva(&s, command); break;
    case GTE_OP_NCDS: gte_ncds(&s, command); break;
    case GTE_OP_CDP: gte_cdp(&s, command); break;
    case GTE_OP_NCDT: gte_ncdt(&s, command); break;
    case GTE_OP_NCCS: gte_nccs(&s, command); break;
    case GTE_OP_CC: gte_cc(&s, command); break;
    case GTE_OP_NCS: gte_ncs(&s, command); break;
    case GTE_OP_NCT: gte_nct(&s, command); break;
    case GTE_OP_SQR: gte_sqr(&s, command); break;
    case GTE_OP_DPCL: gte_dpcl(&s, command); break;
    case GTE_OP_DPCT: gte_dpct(&s, command); break;
    case GTE_OP_AVSZ3: gte_avsz3(&s, command); break;
    case GTE_OP_AVSZ4: gte_avsz4(&s, command); break;
    case GTE_OP_RTPT: gte_rtpt(&s, command); break;
    case GTE_OP_GPF: gte_gpf(&s, command); break;
    case GTE_OP_GPL: gte_gpl(&s, command); break;
    case GTE_OP_NCCT: gte_ncct(&s, command); break;
    default:
      // The guest is lost; stop through the crash path so the reason is kept.
      unknown_command(command);
  }

  pgxp_gte_op_end(code);
  gte_pack(cpu, &s);
  if (restore_ctrl) std::memcpy(cpu->gte_ctrl, saved_ctrl, sizeof saved_ctrl);
  psx_gte_set(cpu, psx_gte_cmd_latency(command));
  return 0;
}
