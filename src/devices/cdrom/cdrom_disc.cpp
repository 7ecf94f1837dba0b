// The drive's lid.
#include "devices/cdrom/cdrom_internal.h"

void cd_lid_deliver_pending() {}
void cd_lid_step() {}
void cd_lid_reset() {
  g_cd.lid_open = 0;
  g_cd.shell_latch = 0;
  g_cd.lid_irq_pending = 0;
  g_cd.lid_close_deadline = 0;
}
