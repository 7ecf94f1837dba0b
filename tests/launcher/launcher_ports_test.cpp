// Port probes on this machine only: sockets bound to 0.0.0.0 by the test hold
// ports, nothing is ever sent. Endpoint texts are read and rewritten.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_ports.h"

namespace {

// A UDP socket bound to 0.0.0.0:port (0: any free port), closed at the end.
class HeldPort {
 public:
  explicit HeldPort(int port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(u16(port));
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      socklen_t len = sizeof a;
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
      port_ = ntohs(a.sin_port);
    }
  }
  ~HeldPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  int port() const { return port_; }  // 0 when the bind failed

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(LauncherPorts, HeldPortIsNotAvailableAndSearchStepsPastIt) {
  HeldPort held(0);
  ASSERT_GT(held.port(), 0);
  const int p = held.port();
  EXPECT_EQ(launcher_udp_port_available(p), 0);
  // One try looks at the start port only; no tries means 32.
  EXPECT_EQ(launcher_udp_find_free_port(p, 1), -1);
  for (int tries : {0, 32}) {
    const int found = launcher_udp_find_free_port(p, tries);
    if (found != -1) {
      EXPECT_GT(found, p) << tries;
      EXPECT_LT(found, p + 32) << tries;
      EXPECT_LE(found, LAUNCHER_PORT_MAX) << tries;
    }
  }
}

TEST(LauncherPorts, FreedPortIsAvailableAgain) {
  int p = 0;
  {
    HeldPort held(0);
    p = held.port();
  }
  ASSERT_GT(p, 0);
  EXPECT_EQ(launcher_udp_port_available(p), 1);
}

TEST(LauncherPorts, RefusesPortsOutsideTheRange) {
  for (int port : {-1, 0, 65536, 70000}) EXPECT_EQ(launcher_udp_port_available(port), 0) << port;
}

// Every port from 65530 that this test can hold is held; the rest are held by
// others. A search of 32 ports from there finds none and never looks past
// 65535 (which would wrap to low, mostly free ports).
TEST(LauncherPorts, SearchStopsAtTheLastPort) {
  std::vector<std::unique_ptr<HeldPort>> held;
  for (int p = 65530; p <= LAUNCHER_PORT_MAX; ++p) held.push_back(std::make_unique<HeldPort>(p));
  EXPECT_EQ(launcher_udp_find_free_port(65530, 32), -1);
  EXPECT_EQ(launcher_udp_find_free_port(LAUNCHER_PORT_MAX, 32), -1);
}

TEST(LauncherPorts, StartOutsideTheRangeSearchesFromTheDefault) {
  for (int start : {0, 65536}) {
    const int found = launcher_udp_find_free_port(start, 32);
    if (found != -1) {
      EXPECT_GE(found, LAUNCHER_DEFAULT_PORT) << start;
      EXPECT_LT(found, LAUNCHER_DEFAULT_PORT + 32) << start;
    }
  }
}

TEST(LauncherPorts, GuestBindText) {
  char small[15];
  EXPECT_EQ(launcher_udp_prepare_guest_bind(small, int(sizeof small)), -1);
  EXPECT_EQ(launcher_udp_prepare_guest_bind(nullptr, 64), -1);
  char buf[16];
  ASSERT_EQ(launcher_udp_prepare_guest_bind(buf, int(sizeof buf)), 0);
  const std::string text(buf);
  ASSERT_EQ(text.rfind("0.0.0.0:", 0), 0u) << text;
  const int port = std::stoi(text.substr(8));
  EXPECT_GE(port, LAUNCHER_GUEST_FIRST_PORT);
  EXPECT_LT(port, LAUNCHER_GUEST_FIRST_PORT + LAUNCHER_PORT_TRIES);
}

// The one port-text rule both the endpoint reader and the netplay dialogs'
// port fields use: digits only, 1..65535, 0 for everything else.
TEST(LauncherPorts, PortText) {
  struct Row {
    const char* text;
    int port;
  } rows[] = {
      {"1", 1},  {"65535", 65535}, {"65536", 0}, {"0", 0},  {"00080", 80},  {"", 0},
      {"+1", 0}, {" 1", 0},        {"1 ", 0},    {"-1", 0}, {"7a", 0},      {"99999999999", 0},
  };
  for (const Row& r : rows) EXPECT_EQ(launcher_port_text(r.text), r.port) << r.text;
  EXPECT_EQ(launcher_port_text(nullptr), 0);
}

TEST(LauncherPorts, EndpointPort) {
  struct Row {
    const char* text;
    int port;
  } rows[] = {
      {"host:7000", 7000},   {"host:1", 1},           {"host:65535", 65535}, {"host:65536", 7777},
      {"host:0", 7777},      {"host:70000", 7777},    {"host", 7777},        {"", 7777},
      {"host:", 7777},       {"[::1]:7001", 7001},    {"host:7a", 7777},     {"a:b:9000", 9000},
      {"host:-5", 7777},     {"host:99999999999", 7777},
  };
  for (const Row& r : rows) EXPECT_EQ(launcher_endpoint_port(r.text), r.port) << r.text;
  EXPECT_EQ(launcher_endpoint_port(nullptr), 7777);
}

TEST(LauncherPorts, EndpointSetPort) {
  const std::string long_host(70, 'h');
  struct Row {
    std::string text;
    int size;
    int port;
    int result;
    std::string expected;  // the text afterwards
  } rows[] = {
      {":7000", 64, 7010, 0, "0.0.0.0:7010"},
      {"[::1]:7000", 64, 7010, 0, "[::1]:7010"},
      {"example.net", 64, 1, 0, "example.net:1"},
      {"example.net:5", 64, 65535, 0, "example.net:65535"},
      {"", 64, 7777, 0, "0.0.0.0:7777"},
      {long_host + ":1", 128, 2, 0, std::string(63, 'h') + ":2"},
      {"a:1", 64, 0, -1, "a:1"},
      {"a:1", 64, 65536, -1, "a:1"},
      {"a:1", 3, 5, -1, "a:1"},
      {"ab:1", 5, 5, 0, "ab:5"},   // four characters and the NUL fill it
      {"ab:1", 5, 55, -1, "ab:1"}, // one more does not fit
  };
  for (const Row& r : rows) {
    std::vector<char> buf(size_t(std::max<int>(r.size, int(r.text.size()) + 1)), '\0');
    std::memcpy(buf.data(), r.text.c_str(), r.text.size() + 1);
    EXPECT_EQ(launcher_endpoint_set_port(buf.data(), r.size, r.port), r.result) << r.text << " " << r.port;
    EXPECT_EQ(std::string(buf.data()), r.expected) << r.text << " " << r.port;
  }
  EXPECT_EQ(launcher_endpoint_set_port(nullptr, 64, 7000), -1);
}

}  // namespace
