// A debug server case over a real loopback socket, run in a child process:
// the server, its threads and the switches it reads at start are per process.
#pragma once
#include "debug/debug_server.h"
#include "debug/session_debug_hooks.h"
#include "support/bounded_child.h"
#include "support/debug_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

// before_start runs first (environment, machine set-up); then the server
// listens on a free port and body returns an empty text or what failed.
inline void debug_loopback_case(const std::function<void()>& before_start,
                                const std::function<std::string(int port)>& body) {
  const auto result = test_support::run_bounded([&](int out) {
    dup2(out, 1);
    before_start();
    const int port = test_support::free_loopback_port();
    debug_server_init(port);
    const std::string failure = body(port);
    std::printf("%s\n", failure.empty() ? "PASS" : ("FAIL:" + failure).c_str());
    std::fflush(stdout);
    debug_server_shutdown();
    return failure.empty() ? 0 : 1;
  });
  ASSERT_TRUE(result.ended) << result.output;
  EXPECT_EQ(result.status, 0) << result.output;
}
