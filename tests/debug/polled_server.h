// The debug server of a whole test program on a real loopback port: started
// once, each request sent by a client thread while the test's thread polls
// as the emulation thread, each reply parsed as one JSON value.
#pragma once
#include "debug/debug_server.h"
#include "debug/session_debug_hooks.h"
#include "support/debug_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace polled_server {

inline int& port() {
  static int p = -1;
  return p;
}

// For SetUpTestSuite / TearDownTestSuite.
inline void start() {
  port() = test_support::free_loopback_port();
  debug_server_init(port());
}
inline void stop() { debug_server_shutdown(); }

inline nlohmann::json request(const std::string& line) {
  const std::string text = test_support::debug_request_polled(port(), line + "\n");
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << line << " -> " << text;
  return j;
}

// The reply's error text, or "" for an ok reply.
inline std::string error_of(const nlohmann::json& j) {
  if (j.value("ok", false)) return "";
  return j.value("error", std::string("<no error member>"));
}

}  // namespace polled_server
