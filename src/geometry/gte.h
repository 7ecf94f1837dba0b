// The geometry transform engine (coprocessor 2): the console's fixed-point
// projection, lighting, colour and vector commands with its register file,
// saturation rules and FLAG bits, and the COP2 register transfers.
//
// Files: gte_commands.cpp (the command set on a GTEState, the divide),
// gte_transfers.cpp (register transfers, canonical form of the CPUState
// words, unpack/pack by field group: gte_groups.h), gte_execute.cpp
// (gte_execute and the projection hook),
// gte_replay.cpp (replay sections), gte_debug.cpp (inert debug entries).
#pragma once
#include <cstddef>
#include "core/cpu_state.h"
#include "core/psx_types.h"

#define GTE_API __attribute__((visibility("default")))

namespace Trelvan::GTE {

// The unpacked register file one command works on. The game module builds
// and passes these directly, so the layout is an interface (offsets pinned
// below).
struct GTEState {
  s16 V0[3], V1[3], V2[3];   // input vectors x, y, z (data 0..5)
  u32 SXY0, SXY1, SXY2, SXYP;  // screen XY FIFO: x low int16, y high int16
  u16 SZ0, SZ1, SZ2, SZ3;    // screen Z FIFO
  u32 RGBC;                  // R byte 0, G byte 1, B byte 2, code byte 3
  u32 RGB0, RGB1, RGB2;      // colour FIFO, same byte order
  u32 RES1;                  // data 23, kept as written
  s16 RT[3][3];              // rotation matrix, row-major
  s32 TR[3];                 // translation
  s16 LL[3][3];              // light source matrix
  s32 BK[3];                 // background colour
  s16 LR[3][3];              // light colour matrix
  s32 FC[3];                 // far colour
  s32 OFX, OFY;              // screen offset, 16.16
  u16 H;                     // projection plane distance
  s16 DQA;                   // depth-cue coefficient
  s32 DQB;                   // depth-cue offset
  s16 ZSF3, ZSF4;            // average-Z factors
  s16 IR0, IR1, IR2, IR3;    // intermediate results
  s32 MAC0, MAC1, MAC2, MAC3;  // accumulators
  u16 OTZ;                   // ordering-table Z
  s32 LZCS;                  // leading-zero count source
  u32 LZCR;                  // leading-zero count result
  u32 FLAG;                  // flags, bit layout below
};

// Command set. Each clears FLAG, runs and sets the error summary bit.
GTE_API void gte_rtps(GTEState* s, unsigned command);
GTE_API void gte_rtpt(GTEState* s, unsigned command);
GTE_API void gte_nclip(GTEState* s, unsigned command);
GTE_API void gte_op(GTEState* s, unsigned command);
GTE_API void gte_dpcs(GTEState* s, unsigned command);
GTE_API void gte_intpl(GTEState* s, unsigned command);
GTE_API void gte_mvmva(GTEState* s, unsigned command);
GTE_API void gte_ncds(GTEState* s, unsigned command);
GTE_API void gte_cdp(GTEState* s, unsigned command);
GTE_API void gte_ncdt(GTEState* s, unsigned command);
GTE_API void gte_nccs(GTEState* s, unsigned command);
GTE_API void gte_cc(GTEState* s, unsigned command);
GTE_API void gte_ncs(GTEState* s, unsigned command);
GTE_API void gte_nct(GTEState* s, unsigned command);
GTE_API void gte_sqr(GTEState* s, unsigned command);
GTE_API void gte_dpcl(GTEState* s, unsigned command);
GTE_API void gte_dpct(GTEState* s, unsigned command);
GTE_API void gte_avsz3(GTEState* s, unsigned command);
GTE_API void gte_avsz4(GTEState* s, unsigned command);
GTE_API void gte_gpf(GTEState* s, unsigned command);
GTE_API void gte_gpl(GTEState* s, unsigned command);
GTE_API void gte_ncct(GTEState* s, unsigned command);

// One vertex of a command; FLAG is not cleared. `last` marks the final vertex
// of a projection command, which also computes the depth cue (MAC0, IR0).
GTE_API void gte_rtps_internal(GTEState* s, short* vector, bool last, unsigned command);
GTE_API void gte_nccs_internal(GTEState* s, short* vector, unsigned command);
GTE_API void gte_ncds_internal(GTEState* s, short* vector, unsigned command);
GTE_API void gte_ncs_internal(GTEState* s, short* vector, unsigned command);

// Register transfers on an unpacked state. They do not notify the precision
// shadows (the commands do).
GTE_API void gte_mtc2(GTEState* s, unsigned char reg, unsigned value);
GTE_API unsigned gte_mfc2(GTEState* s, unsigned char reg);
GTE_API void gte_ctc2(GTEState* s, unsigned char reg, unsigned value);
GTE_API unsigned gte_cfc2(GTEState* s, unsigned char reg);

}  // namespace Trelvan::GTE

static_assert(offsetof(Trelvan::GTE::GTEState, V0) == 0);
static_assert(offsetof(Trelvan::GTE::GTEState, SXY0) == 20);
static_assert(offsetof(Trelvan::GTE::GTEState, SZ0) == 36);
static_assert(offsetof(Trelvan::GTE::GTEState, RGBC) == 44);
static_assert(offsetof(Trelvan::GTE::GTEState, RES1) == 60);
static_assert(offsetof(Trelvan::GTE::GTEState, RT) == 64);
static_assert(offsetof(Trelvan::GTE::GTEState, TR) == 84);
static_assert(offsetof(Trelvan::GTE::GTEState, LL) == 96);
static_assert(offsetof(Trelvan::GTE::GTEState, BK) == 116);
static_assert(offsetof(Trelvan::GTE::GTEState, LR) == 128);
static_assert(offsetof(Trelvan::GTE::GTEState, FC) == 148);
static_assert(offsetof(Trelvan::GTE::GTEState, OFX) == 160);
static_assert(offsetof(Trelvan::GTE::GTEState, H) == 168);
static_assert(offsetof(Trelvan::GTE::GTEState, DQA) == 170);
static_assert(offsetof(Trelvan::GTE::GTEState, DQB) == 172);
static_assert(offsetof(Trelvan::GTE::GTEState, ZSF3) == 176);
static_assert(offsetof(Trelvan::GTE::GTEState, IR0) == 180);
static_assert(offsetof(Trelvan::GTE::GTEState, MAC0) == 188);
static_assert(offsetof(Trelvan::GTE::GTEState, OTZ) == 204);
static_assert(offsetof(Trelvan::GTE::GTEState, LZCS) == 208);
static_assert(offsetof(Trelvan::GTE::GTEState, LZCR) == 212);
static_assert(offsetof(Trelvan::GTE::GTEState, FLAG) == 216);
static_assert(sizeof(Trelvan::GTE::GTEState) == 220);

// Register numbers of the data (MFC2/MTC2) and control (CFC2/CTC2) files.
enum GteDataReg : u32 {
  GTE_D_VXY0 = 0, GTE_D_VZ0, GTE_D_VXY1, GTE_D_VZ1, GTE_D_VXY2, GTE_D_VZ2,
  GTE_D_RGBC, GTE_D_OTZ, GTE_D_IR0, GTE_D_IR1, GTE_D_IR2, GTE_D_IR3,
  GTE_D_SXY0, GTE_D_SXY1, GTE_D_SXY2, GTE_D_SXYP,
  GTE_D_SZ0, GTE_D_SZ1, GTE_D_SZ2, GTE_D_SZ3,
  GTE_D_RGB0, GTE_D_RGB1, GTE_D_RGB2, GTE_D_RES1,
  GTE_D_MAC0, GTE_D_MAC1, GTE_D_MAC2, GTE_D_MAC3,
  GTE_D_IRGB, GTE_D_ORGB, GTE_D_LZCS, GTE_D_LZCR,
  GTE_DATA_REG_COUNT
};
enum GteCtrlReg : u32 {
  GTE_C_RT11RT12 = 0, GTE_C_RT13RT21, GTE_C_RT22RT23, GTE_C_RT31RT32, GTE_C_RT33,
  GTE_C_TRX, GTE_C_TRY, GTE_C_TRZ,
  GTE_C_L11L12, GTE_C_L13L21, GTE_C_L22L23, GTE_C_L31L32, GTE_C_L33,
  GTE_C_RBK, GTE_C_GBK, GTE_C_BBK,
  GTE_C_LR1LR2, GTE_C_LR3LG1, GTE_C_LG2LG3, GTE_C_LB1LB2, GTE_C_LB3,
  GTE_C_RFC, GTE_C_GFC, GTE_C_BFC,
  GTE_C_OFX, GTE_C_OFY, GTE_C_H, GTE_C_DQA, GTE_C_DQB, GTE_C_ZSF3, GTE_C_ZSF4,
  GTE_C_FLAG,
  GTE_CTRL_REG_COUNT
};

// Control words held sign-extended from 16 bits (RT33, L33, LR33, H, DQA,
// ZSF3, ZSF4), as a bit mask over the register number.
constexpr u32 GTE_CTRL_SIGNED16_MASK = 0x6C101010u;

// FLAG bits.
enum : u32 {
  GTE_FLAG_IR0_SAT = 1u << 12,
  GTE_FLAG_SY2_SAT = 1u << 13,
  GTE_FLAG_SX2_SAT = 1u << 14,
  GTE_FLAG_MAC0_NEG = 1u << 15,
  GTE_FLAG_MAC0_POS = 1u << 16,
  GTE_FLAG_DIV_OVERFLOW = 1u << 17,
  GTE_FLAG_SZ_OTZ_SAT = 1u << 18,
  GTE_FLAG_B_SAT = 1u << 19,
  GTE_FLAG_G_SAT = 1u << 20,
  GTE_FLAG_R_SAT = 1u << 21,
  GTE_FLAG_IR3_SAT = 1u << 22,
  GTE_FLAG_IR2_SAT = 1u << 23,
  GTE_FLAG_IR1_SAT = 1u << 24,
  GTE_FLAG_MAC3_NEG = 1u << 25,
  GTE_FLAG_MAC2_NEG = 1u << 26,
  GTE_FLAG_MAC1_NEG = 1u << 27,
  GTE_FLAG_MAC3_POS = 1u << 28,
  GTE_FLAG_MAC2_POS = 1u << 29,
  GTE_FLAG_MAC1_POS = 1u << 30,
  GTE_FLAG_ERROR = 1u << 31,
  GTE_FLAG_ERROR_MASK = 0x7F87E000u,  // bits that raise the error summary
  GTE_FLAG_WRITABLE = 0x7FFFF000u,
};

// Function codes (command & 0x3F).
enum : u32 {
  GTE_OP_RTPS = 0x01, GTE_OP_NCLIP = 0x06, GTE_OP_OP = 0x0C, GTE_OP_DPCS = 0x10,
  GTE_OP_INTPL = 0x11, GTE_OP_MVMVA = 0x12, GTE_OP_NCDS = 0x13, GTE_OP_CDP = 0x14,
  GTE_OP_NCDT = 0x16, GTE_OP_NCCS = 0x1B, GTE_OP_CC = 0x1C, GTE_OP_NCS = 0x1E,
  GTE_OP_NCT = 0x20, GTE_OP_SQR = 0x28, GTE_OP_DPCL = 0x29, GTE_OP_DPCT = 0x2A,
  GTE_OP_AVSZ3 = 0x2D, GTE_OP_AVSZ4 = 0x2E, GTE_OP_RTPT = 0x30, GTE_OP_GPF = 0x3D,
  GTE_OP_GPL = 0x3E, GTE_OP_NCCT = 0x3F,
};

// Entries of the divide's reciprocal table.
constexpr u32 GTE_UNR_TABLE_SIZE = 257;
// The reciprocal table, built on first use (exposed for tests and tools).
GTE_API const u8* gte_unr_table();
// The console's unsigned Newton-Raphson divide H / SZ3 in 1.16 fixed point;
// sets the divide-overflow flag in *flag and returns 0x1FFFF when H >= 2*SZ3.
GTE_API u32 gte_divide(u32 h, u32 sz3, u32* flag);

// Set while a replay section is open: the engine and its precision
// companions then leave no trace outside the registers.
extern "C" u8 g_gte_replay_active;

// Projection hook: while set, called before every RTPS and RTPT with the CPU
// context and command word; a non-zero result makes the engine put control
// words 0..7 (rotation, translation) back as they were before the call once
// the command has run.
typedef int (*PsxProjectionCommandFn)(CPUState* cpu, u32 command);
extern "C" PsxProjectionCommandFn g_psx_projection_command;

// CPU-level entry points (generated code, the interpreter, native overlays).
PSX_EXPORT u32 gte_execute(CPUState* cpu, u32 command);
PSX_EXPORT u32 gte_read_data(CPUState* cpu, u32 reg);
PSX_EXPORT u32 gte_read_ctrl(CPUState* cpu, u32 reg);
PSX_EXPORT void gte_write_data(CPUState* cpu, u32 reg, u32 value);
PSX_EXPORT void gte_write_ctrl(CPUState* cpu, u32 reg, s32 value);
// Brings every COP2 word to canonical form and retires all precision data
// (called after a save state is loaded).
PSX_EXPORT void gte_canonicalize_cpu_state(CPUState* cpu);
PSX_EXPORT int gte_replay_side_effects_begin(void);
PSX_EXPORT void gte_replay_side_effects_end(void);

// Unpack the COP2 words of a CPU context into a state and write it back in
// canonical form (gte_execute leaves the words as this pair around the
// command would, moving only the fields the command uses).
GTE_API void gte_unpack(const CPUState* cpu, Trelvan::GTE::GTEState* s);
GTE_API void gte_pack(CPUState* cpu, const Trelvan::GTE::GTEState* s);
// Canonical form without the precision invalidation.
GTE_API void gte_canonicalize_words(CPUState* cpu);

// Debug entries: this engine keeps no diagnostic rings, so they report
// nothing (the debug server calls them).
PSX_EXPORT u64 gte_get_exec_count(void);
PSX_EXPORT u64 gte_rtp_ring_total(void);
PSX_EXPORT u64 gte_latch_total(void);
PSX_EXPORT u64 gte_intpl_ring_total(void);
PSX_EXPORT int gte_intpl_ring_dump_json(char* out, int size);
PSX_EXPORT int gte_fstat_dump_json(char* out, int size);
PSX_EXPORT int gte_latch_dump_json(char* out, int size);
PSX_EXPORT int gte_rtp_ring_dump_json(char* out, int size);
