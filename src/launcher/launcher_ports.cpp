/*
 * Finds local UDP ports that can be bound and reads or rewrites the port in a host:port text. The
 * availability probe is the base: the search calls it port by port, and the guest bind text is
 * built from the search's result. A port reported free is not reserved, because the probe's socket
 * is closed before the answer returns.
 */
#include "launcher/launcher_ports.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kGuestBindMinBuffer = 16;
constexpr int kEndpointMinBuffer = 4;

bool port_in_range(long port) { return port >= 1 && port <= LAUNCHER_PORT_MAX; }

}  // namespace

int launcher_udp_port_available(int port) {
  if (!port_in_range(port)) return 0;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<u16>(port));
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return bound ? 1 : 0;
}

int launcher_udp_find_free_port(int start, int tries) {
  if (!port_in_range(start)) start = LAUNCHER_DEFAULT_PORT;
  if (tries <= 0) tries = LAUNCHER_PORT_TRIES;
  // The second condition ends the search at the top of the range: from 65530 with 32 tries only
  // six ports are probed.
  for (int i = 0; i < tries && start + i <= LAUNCHER_PORT_MAX; ++i)
    if (launcher_udp_port_available(start + i)) return start + i;
  return -1;
}

int launcher_udp_prepare_guest_bind(char* buf, int size) {
  if (!buf || size < kGuestBindMinBuffer) return -1;
  const int port = launcher_udp_find_free_port(LAUNCHER_GUEST_FIRST_PORT, LAUNCHER_PORT_TRIES);
  if (port < 0) return -1;
  const int n = std::snprintf(buf, size_t(size), "0.0.0.0:%d", port);
  return (n > 0 && n < size) ? 0 : -1;
}

int launcher_port_text(const char* text) {
  if (!text || !*text) return 0;
  long port = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    port = port * 10 + (*p - '0');
    // Checked after each digit, so a long text cannot overflow: the value never exceeds 65535 * 10
    // + 9. Leading zeros are accepted.
    if (port > LAUNCHER_PORT_MAX) return 0;
  }
  return port_in_range(port) ? int(port) : 0;
}

int launcher_endpoint_port(const char* endpoint) {
  if (!endpoint) return LAUNCHER_DEFAULT_PORT;
  const char* colon = std::strrchr(endpoint, ':');
  const int port = colon ? launcher_port_text(colon + 1) : 0;
  return port ? port : LAUNCHER_DEFAULT_PORT;
}

int launcher_endpoint_set_port(char* endpoint, int size, int port) {
  if (!endpoint || size < kEndpointMinBuffer || !port_in_range(port)) return -1;
  // The text may fill its buffer without a terminator; nothing past size is read.
  const std::string old(endpoint, strnlen(endpoint, size_t(size)));
  const size_t colon = old.rfind(':');
  std::string host = colon == std::string::npos ? old : old.substr(0, colon);
  if (host.size() > size_t(LAUNCHER_ENDPOINT_HOST_MAX)) host.resize(LAUNCHER_ENDPOINT_HOST_MAX);
  if (host.empty()) host = "0.0.0.0";
  const std::string text = host + ":" + std::to_string(port);
  // Equal lengths fail too, since the terminator needs a byte. The test comes before the copy, so
  // a failure leaves the caller's text as it was.
  if (text.size() >= size_t(size)) return -1;
  std::memcpy(endpoint, text.c_str(), text.size() + 1);
  return 0;
}
