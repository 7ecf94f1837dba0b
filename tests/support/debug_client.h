// A loopback client of the debug server for tests: one request per
// connection, the reply read until the server closes, every wait bounded.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "debug/debug_server_hooks.h"

namespace test_support {

// A port nothing listens on right now (the kernel's pick, released again).
inline int free_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// Connected socket to 127.0.0.1:port, or -1.
inline int debug_connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline bool debug_send(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

// Everything until end of file; stops (returning what came) after limit_ms
// without data.
inline std::string debug_read_all(int fd, int limit_ms = 20000) {
  std::string out;
  char buf[65536];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, limit_ms) > 0) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  return out;
}

// One request: connect, send the bytes, read the reply to end of file.
inline std::string debug_request(int port, std::string_view bytes, int limit_ms = 20000) {
  const int fd = debug_connect(port);
  if (fd < 0) return "<no connection>";
  debug_send(fd, bytes);
  std::string reply = debug_read_all(fd, limit_ms);
  close(fd);
  return reply;
}

// One request from a client thread while this thread, as the emulation
// thread, serves the debug poll until the reply has come. The bytes are the
// whole request line, its newline included.
inline std::string debug_request_polled(int port, std::string_view bytes, int limit_ms = 20000) {
  std::atomic<bool> done{false};
  std::string reply;
  std::thread client([&] {
    reply = debug_request(port, bytes, limit_ms);
    done.store(true);
  });
  while (!done.load()) {
    debug_server_poll(0);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  client.join();
  return reply;
}

}  // namespace test_support
