#include "host/session_hooks.h"

void refresh_widescreen_projection(void) {}
int g_boot_43_hold = 0;
