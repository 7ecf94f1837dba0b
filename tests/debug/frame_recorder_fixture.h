// The frame recorder over the real core, GPU and serial port, with a CPU
// context registered and the history empty; everything put back afterwards.
#pragma once
#include "core/cpu_state.h"
#include "core/guest_memory_fixture.h"
#include "debug/debug_server.h"
#include "debug/debug_server_hooks.h"
#include "debug/debug_server_internal.h"
#include "debug/frame_recorder.h"
#include "debug/session_debug_hooks.h"
#include "devices/sio.h"
#include "frontend/frontend_hooks.h"
#include "gpu/gpu_core.h"

#include <gtest/gtest.h>

struct FrameRecorderFixture : ::testing::Test {
  CPUState cpu{};
  void SetUp() override {
    ASSERT_TRUE(debug_reply_create());
    boot_guest_memory();
    gpu_init();
    sio_init();
    cpu = CPUState{};
    debug_server_set_cpu(&cpu);
    debug_server_set_fmv_quiet(0);
    s_frame_count = 0;
    ASSERT_TRUE(frame_history_alloc());
    frame_display_ring_set_enabled(0);
    for (int k = 0; k < PSX_SNAPSHOT_WINDOWS; ++k) frame_snapshot_set(k, 0);
  }
  void TearDown() override {
    debug_server_set_cpu(nullptr);
    debug_server_set_fmv_quiet(0);
    frame_read_recorder_arm(-1);
    g_ram_read_watch_active = 0;
    g_debug_switches.read_watch_lo = g_debug_switches.read_watch_hi = 0;
    s_frame_count = 0;
    frame_history_alloc();
    for (int k = 0; k < PSX_SNAPSHOT_WINDOWS; ++k) frame_snapshot_set(k, 0);
  }
};
