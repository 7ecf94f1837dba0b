// The least forms of the overlay code provider and of autocapture: no compile
// command can be configured yet, so the provider reports itself unconfigured
// and idle, and every autocapture step is held by its "disabled" gate.
#include "dyncode/overlay_autocompile.h"

namespace {

const CodeProvider s_gcc = {"gcc", autocompile_configured, autocompile_request, autocompile_busy,
                            autocompile_poll_main};

AutocaptureGate s_last_gate = AUTOCAPTURE_GATE_NONE;

}  // namespace

const CodeProvider* code_provider_active(void) { return &s_gcc; }
int autocompile_configured(void) { return 0; }
int autocompile_request(void) { return 0; }
int autocompile_busy(void) { return 0; }
// Only a configured provider has runs to finish.
void autocompile_poll_main(void) {}
void autocompile_shutdown(void) {}

// Nothing is ever pending (no capture written, no compile requested) and
// autocapture is only turned on with a configured compile command.
void overlay_autocapture_tick(void) { s_last_gate = AUTOCAPTURE_GATE_DISABLED; }

const char* overlay_autocapture_gate_name(void) {
  switch (s_last_gate) {
    case AUTOCAPTURE_GATE_WRITE_JOIN:
      return "write-join";
    case AUTOCAPTURE_GATE_WRITE_RETRY:
      return "write-retry";
    case AUTOCAPTURE_GATE_PROVIDER_PENDING:
      return "provider-pending";
    case AUTOCAPTURE_GATE_DISABLED:
      return "disabled";
    case AUTOCAPTURE_GATE_WRITE_BUSY:
      return "write-busy";
    case AUTOCAPTURE_GATE_INTERVAL:
      return "interval";
    default:
      return "none";
  }
}

void overlay_autocapture_shutdown(void) {}
