// Precision shadows (sub-pixel screen positions kept beside guest words): the
// GTE side that records precise projections, the queries the GPU asks about
// vertex words, the switches, the generation timeline (suppressions and
// journalled checkpoints), statistics and debug rings, and the CPU-side
// instruction hooks that carry a shadow through registers and RAM.
#pragma once
#include <cstddef>

#include "core/psx_types.h"

struct CPUState;

// The decoded fields and results of one MVMVA, so the shadows can redo the
// product in double precision from precise inputs.
struct PGXPMvmvaRecord {
  u32 mx;               // matrix: 0 RT, 1 LL, 2 LR, 3 the fixed matrix
  u32 v;                // vector: 0 V0, 1 V1, 2 V2, 3 IR1..IR3
  u32 cv;               // translation: 0 TR, 1 BK, 2 FC, 3 none
  u32 shift;            // 0 or 12
  s32 matrix[3][3];     // the matrix values used, row-major
  s32 vector[3];        // the vector used
  s64 translation[3];   // translation values times 0x1000
  s32 mac[3];           // MAC1..MAC3 results
  s32 ir[3];            // IR1..IR3 results
  u32 flag;             // FLAG after the command
};

// A projection as the renderer needs it for perspective work: the screen
// position is x / w, y / w.
struct PGXPProjection {
  float x;
  float y;
  float w;
  float near;
};
static_assert(sizeof(PGXPProjection) == 16);
static_assert(offsetof(PGXPProjection, w) == 8 && offsetof(PGXPProjection, near) == 12);

// Flags of a shadow.
enum : u16 {
  PGXP_X_VALID = 0x1,
  PGXP_Y_VALID = 0x2,
  PGXP_Z_VALID = 0x4,
  PGXP_PROJECTION_VALID = 0x8,
  PGXP_X_ROUNDED = 0x10,
  PGXP_Y_ROUNDED = 0x20,
};

// The shadow of one 32-bit word or register: x and y are 16.16 precise
// values of its low and high halves. Valid only while generation is current.
struct PGXPValue {
  s32 x;
  s32 y;
  u16 z;
  u16 flags;
  u32 value;
  u32 generation;
  PGXPProjection projection;
};
static_assert(sizeof(PGXPValue) == 36);
static_assert(offsetof(PGXPValue, y) == 4 && offsetof(PGXPValue, z) == 8 && offsetof(PGXPValue, flags) == 10);
static_assert(offsetof(PGXPValue, value) == 12 && offsetof(PGXPValue, generation) == 16);
static_assert(offsetof(PGXPValue, projection) == 20);

// Debug ring of shadowed stores (SH, SW, SWC2).
struct PGXPStoreRecord {
  u64 sequence;
  u32 source1;        // trace source 1 (the frame counter)
  u32 source2;        // trace source 2 (the storing instruction's address)
  u32 address;
  u32 value;
  u8 kind;            // the opcode: 0x29 SH, 0x2B SW, 0x3A SWC2
  u8 source_reg;
  u8 source_current;
  u8 pad;
  u16 source_flags;
  u16 flags;          // resulting flags
  s32 x;
  s32 y;
};
static_assert(sizeof(PGXPStoreRecord) == 40);
static_assert(offsetof(PGXPStoreRecord, kind) == 24 && offsetof(PGXPStoreRecord, source_flags) == 28);
static_assert(offsetof(PGXPStoreRecord, x) == 32);

// Debug ring of precise-word misses.
struct PGXPWordMissRecord {
  u64 sequence;
  u32 address;
  u32 word;
  u32 shadow_value;
  u8 shadow_flags;
  u8 shadow_current;
  u8 reason;          // 1 no shadow or stale, 2 value differs, 3 x or y missing, 4 no depth
  u8 pad;
};
static_assert(sizeof(PGXPWordMissRecord) == 24);
static_assert(offsetof(PGXPWordMissRecord, reason) == 22);

// One triangle the GPU prepared with geometry correction on, as it reports
// it; the shadows add the sequence and whether a checkpoint was open.
struct PGXPTriangleRecord {
  u64 sequence;          // records written before this one
  u32 frame;             // low half of the host frame counter
  u32 address;           // guest address of the GP0 packet (0xFFFFFFFF: none)
  u8 command;            // GP0 command byte
  u8 pass;               // 1 while a precision checkpoint (extra pass) was open
  u8 source[3];          // per vertex: 0 integer, 1 correction fallback, 2 shadow
  u8 word_index[3];      // the vertex word's index in the packet
  s16 x[3];              // integer coordinates
  s16 y[3];
  u32 word[3];           // the vertex words
  s32 precise_x[3];      // 16.16 positions used
  s32 precise_y[3];
};
static_assert(sizeof(PGXPTriangleRecord) == 72);
static_assert(offsetof(PGXPTriangleRecord, command) == 16 && offsetof(PGXPTriangleRecord, source) == 18);
static_assert(offsetof(PGXPTriangleRecord, x) == 24 && offsetof(PGXPTriangleRecord, word) == 36);
static_assert(offsetof(PGXPTriangleRecord, precise_x) == 48 && offsetof(PGXPTriangleRecord, precise_y) == 60);

constexpr u32 PGXP_RAM_SHADOWS = 0x200000;
constexpr u32 PGXP_SCRATCH_SHADOWS = 256;
constexpr u32 PGXP_STORE_RING_LEN = 0x40000;
constexpr u32 PGXP_TRI_RING_LEN = 65536;
constexpr u32 PGXP_WORD_MISS_RING_LEN = 8192;
constexpr u32 PGXP_STAT_COUNT = 26;

// Counter indices of pgxp_get_stats.
enum PgxpStat : u32 {
  PGXP_STAT_VERTEX_QUERIES,
  PGXP_STAT_SHADOW_HITS,
  PGXP_STAT_FALLBACK_HITS,
  PGXP_STAT_MISSES,
  PGXP_STAT_PARTIAL,
  PGXP_STAT_WINDOW_REJECTS,
  PGXP_STAT_TOLERANCE_REJECTS,
  PGXP_STAT_HITS_WITH_DEPTH,
  PGXP_STAT_SXY_PUSHES,
  PGXP_STAT_SWC2_COPIES,
  PGXP_STAT_PROJECTIONS_ACCEPTED,
  PGXP_STAT_PROJECTIONS_REJECTED,
  PGXP_STAT_TRIANGLES_PRECISE3,
  PGXP_STAT_TRIANGLES_PRECISE12,
  PGXP_STAT_TRIANGLES_PRECISE0,
  PGXP_STAT_RECTS_PRECISE,
  PGXP_STAT_RECTS_PLAIN,
  PGXP_STAT_NCLIP_PRODUCTS,
  PGXP_STAT_NCLIP_DISAGREEMENTS,
  PGXP_STAT_NCLIP_OVERRIDES,
  PGXP_STAT_WORD_QUERIES,
  PGXP_STAT_WORD_HITS,
  PGXP_STAT_WORD_STALE,
  PGXP_STAT_WORD_MISMATCHED,
  PGXP_STAT_WORD_NO_XY,
  PGXP_STAT_WORD_NO_DEPTH,
};
static_assert(PGXP_STAT_WORD_NO_DEPTH + 1 == PGXP_STAT_COUNT);

// ---- GTE side ---------------------------------------------------------------------
void pgxp_gte_reg_written(u32 reg, u32 value);
void pgxp_gte_op_end(u32 function_code);
void pgxp_gte_mvmva(const PGXPMvmvaRecord* record);
// SWC2 of SXY register reg (12..15) to address: the word's shadow becomes the register's.
void pgxp_store_gte_reg(u32 address, u32 reg);
PSX_EXPORT void pgxp_gte_push_sxy(s32 x, s32 y, u16 z, u32 sxy);
PSX_EXPORT void pgxp_gte_set_projection(const PGXPProjection* record);
// The precise screen position of a projection (16.16), 0 when a
// precondition fails: mac arguments are the camera-space sums before the shift.
PSX_EXPORT int pgxp_project_precise(s64 mac1, s64 mac2, s64 mac3, int shift, s32 ir1, s32 ir2, s32 sz3, u32 h,
                                    s32 ofx, s32 ofy, s32 num, s32 den, s32* x, s32* y);
PSX_EXPORT int pgxp_ppp_accept(s32 x, s32 y, u32 sxy);

// ---- Queries ------------------------------------------------------------------------
// The GPU's question for a vertex word at an address: 2 (shadow) or 1
// (geometry-correction fallback) with a precise 16.16 position, else 0 with
// sx << 16, sy << 16.
PSX_EXPORT int pgxp_get_precise_vertex(u32 address, u32 word, int sx, int sy, int* x, int* y, u16* z);
PSX_EXPORT int pgxp_probe_precise_vertex(u32 address, u32 word, int sx, int sy);
PSX_EXPORT int pgxp_load_precise_word(u32 address, u32 word, int* x, int* y, u16* z);
PSX_EXPORT int pgxp_load_projection(u32 address, u32 word, PGXPProjection* out);
PSX_EXPORT int pgxp_get_gte_sxy(u32 i, int* x, int* y);
PSX_EXPORT int pgxp_get_gte_sxy_checked(u32 i, u32 word, int check, int* x, int* y);
PSX_EXPORT int pgxp_get_gte_projection(u32 i, u32 word, PGXPProjection* out);
PSX_EXPORT int pgxp_gte_nclip_precise(const u32 sxy[3], s64* product);

// ---- Switches -----------------------------------------------------------------------
PSX_EXPORT void pgxp_set_enabled(int on);
PSX_EXPORT int pgxp_enabled(void);
PSX_EXPORT int pgxp_active(void);
PSX_EXPORT void pgxp_set_cpu_mode(int on);
PSX_EXPORT int pgxp_cpu_mode(void);
// Projection tracking for native-wide near clipping and perspective texturing.
PSX_EXPORT void pgxp_set_projection_tracking(int on);
PSX_EXPORT int pgxp_projection_tracking(void);
// How far (pixels) a precise vertex may stray from the integer one before it
// is refused, until a session's settings say otherwise; negative: no check.
constexpr float kPgxpDefaultTolerance = 0.5f;
PSX_EXPORT void pgxp_set_tolerance(float pixels);
PSX_EXPORT float pgxp_tolerance(void);
PSX_EXPORT void pgxp_set_position_fallback(int on);
PSX_EXPORT int pgxp_position_fallback(void);
PSX_EXPORT void pgxp_set_preserve_projection(int on);
PSX_EXPORT int pgxp_preserve_projection(void);
PSX_EXPORT void pgxp_set_culling(int on);
PSX_EXPORT int pgxp_culling(void);

// ---- Timeline -----------------------------------------------------------------------
PSX_EXPORT void pgxp_invalidate_all(void);
PSX_EXPORT void pgxp_suppress_begin(void);
PSX_EXPORT void pgxp_suppress_end(void);
PSX_EXPORT void pgxp_checkpoint_begin(void);
PSX_EXPORT void pgxp_checkpoint_rollback(void);

// ---- Statistics and debug -------------------------------------------------------------
PSX_EXPORT void pgxp_get_stats(u64 out[PGXP_STAT_COUNT]);
PSX_EXPORT void pgxp_note_rect_bypass(int precise);
PSX_EXPORT void pgxp_note_nclip(int disagreed, int overridden);
PSX_EXPORT void pgxp_note_triangle(int precise_vertices);
// Copies the record into the next triangle ring slot, stamping its sequence
// and whether a precision checkpoint is open (null: nothing recorded).
PSX_EXPORT void pgxp_note_triangle_detail(const PGXPTriangleRecord* record);
PSX_EXPORT u32 pgxp_tri_ring(PGXPTriangleRecord** ring, u32* size);
// Triangle records ever written; record n is at n modulo the ring length.
PSX_EXPORT u64 pgxp_tri_ring_total(void);
PSX_EXPORT u64 pgxp_store_ring(PGXPStoreRecord** ring, u32* size);
PSX_EXPORT u64 pgxp_word_miss_ring(PGXPWordMissRecord** ring, u32* size);
PSX_EXPORT void pgxp_set_trace_sources(u32* source2, int* source1);
// kind 0: RAM or scratchpad address; 1: CPU register 0..33; 2: GTE data register 0..31.
PSX_EXPORT int pgxp_debug_shadow(int kind, u32 key, int* current, int* value, int* flags, int* x, int* y, u16* z);

// ---- Test accessors -------------------------------------------------------------------
extern "C" SKARVEL_TEST_SEAM void pgxp_test_seed_gte_sxy(u32 i, u32 word, s32 x, s32 y, u16 z, int current);
extern "C" SKARVEL_TEST_SEAM int pgxp_test_get_gte_sxy(u32 i, PGXPValue* out);
extern "C" SKARVEL_TEST_SEAM u32 pgxp_test_generation(void);
extern "C" SKARVEL_TEST_SEAM void pgxp_test_set_generation(u32 generation);
PSX_EXPORT int pgxp_test_suppress_depth(void);
PSX_EXPORT int pgxp_test_active(void);
// Shadows journalled by the open checkpoint.
extern "C" SKARVEL_TEST_SEAM u32 pgxp_test_journal_length(void);

// ---- CPU side -------------------------------------------------------------------------
// Generated code, the interpreter and native overlays call these after every
// load, store, ALU, multiply/divide and COP2 transfer so a shadow follows its
// value through registers and RAM. Each returns at once while tracking is not
// active; g_pgxp_active is that switch, so a hot caller may test it and skip
// the call.
extern "C" __attribute__((visibility("default"))) s32 g_pgxp_active;
PSX_EXPORT void psx_pgxp_load(CPUState* ctx, u32 insn, u32 address, u32 loaded);
PSX_EXPORT void psx_pgxp_store(CPUState* ctx, u32 insn, u32 address, u32 stored);
// Operands: rs and rt for the register forms; rt and the amount (SLL, SRL,
// SRA) or rs (variable shifts); rs and the immediate as used (sign-extended
// for ADDI, ADDIU); the moved value for MFHI, MFLO, MTHI, MTLO.
PSX_EXPORT void psx_pgxp_alu(CPUState* ctx, u32 insn, u32 result, u32 a, u32 b);
PSX_EXPORT void psx_pgxp_muldiv(CPUState* ctx, u32 insn, u32 hi, u32 lo, u32 rs, u32 rt);
PSX_EXPORT void psx_pgxp_cop2(CPUState* ctx, u32 insn, u32 value, u32 address);
