// Port probes for the netplay screens: which local UDP ports can be bound, and
// the port of an endpoint text "host:port". Probes hold a socket only for the
// probe and never send anything.
#pragma once
#include "core/psx_types.h"

// The port an endpoint without a usable one falls back to, and where searches
// start when given none.
constexpr int LAUNCHER_DEFAULT_PORT = 7777;
// The guest's own bind searches from the port after the host's default.
constexpr int LAUNCHER_GUEST_FIRST_PORT = 7778;
constexpr int LAUNCHER_PORT_TRIES = 32;
constexpr int LAUNCHER_PORT_MAX = 65535;
// Longest host part kept by launcher_endpoint_set_port.
constexpr int LAUNCHER_ENDPOINT_HOST_MAX = 63;

// 1 when a UDP socket binds to the port on all IPv4 interfaces; 0 for port 0,
// ports above 65535 or any socket failure.
PSX_EXPORT int launcher_udp_port_available(int port);
// First bindable port from start (7777 for 0 or above 65535) upward, at most
// tries ports (32 for 0 or less) and never beyond 65535; -1 when none.
PSX_EXPORT int launcher_udp_find_free_port(int start, int tries);
// Writes "0.0.0.0:<port>" of the first bindable port from 7778; 0, or -1 for a
// null buffer, a size below 16, no free port or a text that does not fit.
PSX_EXPORT int launcher_udp_prepare_guest_bind(char* buf, int size);
// The port a text of decimal digits only names when it is 1..65535, else 0
// (null, empty, a sign, a space or any other character).
PSX_EXPORT int launcher_port_text(const char* text);
// The port after the last ':' when it is 1..65535, else 7777.
PSX_EXPORT int launcher_endpoint_port(const char* endpoint);
// Rewrites endpoint as host ":" port (host: the text before the last ':', or
// all of it; 63 characters at most; "0.0.0.0" when empty). 0, or -1 for a null
// text, size below 4, a port outside 1..65535 or a result that does not fit
// (the text is then unchanged).
PSX_EXPORT int launcher_endpoint_set_port(char* endpoint, int size, int port);
