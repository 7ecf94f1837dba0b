/*
 * Two small session hooks: one raises the uncapped flag in the shared start-up settings, the other
 * prints a failure code.
 */
#include "state/session_state_hooks.h"

#include <cstdio>

#include "host/startup_settings.h"

void netplay_host_present_uncap(void) { g_startup_settings.netplay_host_uncapped = 1; }

void netplay_start_failure(int code, const PsxNetplayConfig*) {
  std::fprintf(stderr, "trelvan: netplay could not start (code %d)\n", code);
}
