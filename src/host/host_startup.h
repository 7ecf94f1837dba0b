// The program's start-up sequence, from process entry to the launcher
// decision; main is a thin call into it so tests run the same sequence.
#pragma once
#include <exception>
#include <functional>

// The whole run; returns the process exit status.
int host_main(int argc, char** argv);

// The active game configuration's path ("" when the run has none).
extern "C" __attribute__((visibility("default"))) const char* g_active_config_path;

// The overlay-cache worker's body; tests replace it to see an escaping
// exception reach main. Null restores the built-in body.
using HostOverlayWorkerBody = void (*)();
void host_set_overlay_worker_body(HostOverlayWorkerBody body);
