// Every device of the machine at power-on, for tests and benchmarks that
// work on the whole machine (save states) after guest memory is booted:
// the GPU on the software renderer, DMA, root counters, SPU, CD-ROM with no
// disc, serial port and MDEC.
#pragma once
#include "core/dma.h"
#include "core/root_counters.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"

inline void power_on_devices() {
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gpu_init();
  dma_init();
  timers_init();
  spu_init();
  cdrom_init(nullptr);
  sio_init();
  mdec_init();
}
