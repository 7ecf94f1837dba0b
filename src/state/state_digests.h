// CRC-32 digests of the emulated machine, one per part (CPU, clock, root
// counters, RAM, code-write pages, GPU and VRAM, SPU, MDEC, CD-ROM,
// scratchpad, DMA, serial port), taken from the same device sections save
// states write, so that two runs that drift apart can be pinned to a part.
// The determinism self-check compares them frame by frame; the netplay
// library compares the combined ones between peers. Main thread only: the
// section scratch buffers make them non-reentrant.
#pragma once
#include "core/psx_types.h"

struct CPUState;

// Indexes of the core parts and of the serial-port parts.
enum NetplayCoreDigestPart : int { kDigestCpu, kDigestClk, kDigestTim, kDigestRam, kDigestDirty, kDigestCore,
                                   kDigestCoreParts };
enum NetplaySioDigestPart : int { kDigestSioR, kDigestSioP, kDigestSioM, kDigestSioT, kDigestSioTail,
                                  kDigestSioParts };

extern "C" {

PSX_EXPORT void netplay_core_digest_parts(const CPUState* ctx, u32 out[6]);
PSX_EXPORT u32 netplay_core_digest(const CPUState* ctx);
PSX_EXPORT u32 netplay_av_digest(void);
PSX_EXPORT u32 netplay_spu_regs_digest(void);
PSX_EXPORT u32 netplay_spu_digest(void);
PSX_EXPORT u32 netplay_mdec_digest(void);
PSX_EXPORT u32 netplay_aux_digest(void);
PSX_EXPORT u32 netplay_cdrom_digest(void);
PSX_EXPORT u32 netplay_spad_digest(void);
PSX_EXPORT u32 netplay_dma_digest(void);
PSX_EXPORT u32 netplay_sio_digest(void);
PSX_EXPORT void netplay_sio_digest_parts(u32 out[5]);
PSX_EXPORT u32 netplay_baseline_ext_digest(void);
PSX_EXPORT u32 netplay_master_digest(const CPUState* ctx);

}  // extern "C"

// Forgets the cached SPU RAM switch (PSX_RB_SPU_DIG_REGS_ONLY) so the next
// digest reads it again; for checks.
SKARVEL_TEST_SEAM void state_digests_reset_switch_for_tests(void);
