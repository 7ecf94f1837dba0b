// The debug server over real loopback sockets. Each case runs in its own
// process: the server, its threads and the switches it reads are per process.
#include "core/cpu_state.h"
#include "debug/debug_server.h"
#include "debug/debug_server_hooks.h"
#include "debug/debug_server_internal.h"
#include "debug/session_debug_hooks.h"
#include "support/bounded_child.h"
#include "support/debug_client.h"
#include "support/run_program.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using test_support::debug_connect;
using test_support::debug_read_all;
using test_support::debug_request;
using test_support::debug_send;
using Clock = std::chrono::steady_clock;

constexpr int kCaseLimitMs = 60000;
const char kBusy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

std::atomic<int> g_marks{0};
std::atomic<bool> g_big_done{false};
void handle_echo(int id, const char* line) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"length\":%zu,\"cr\":%s}", id, std::strlen(line),
                        std::strchr(line, '\r') ? "true" : "false");
}
void handle_mark(int id, const char*) {
  ++g_marks;
  send_ok(id);
}
void handle_big(int id, const char*) {
  const std::string mib(1048576, 'B');
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"data\":[", id);
  for (int i = 0; i < 32; ++i) debug_server_send_fmt("\"%s\"%s", mib.c_str(), i < 31 ? "," : "");
  debug_server_send_line("]}");
  g_big_done.store(true);
}
void handle_slow(int id, const char*) {
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  send_ok(id);
}
const DebugCommand kTable[] = {{"echo", handle_echo},
                               {"mark", handle_mark},
                               {"big", handle_big},
                               {"slow", handle_slow},
                               {nullptr, nullptr}};

// The emulation thread of a case: polls every 100 microseconds and keeps the
// longest single poll, counting one still in progress.
struct Poller {
  std::atomic<bool> stop{false};
  std::atomic<long long> longest_us{0};
  std::atomic<long long> poll_started_us{0};  // 0 between polls
  std::thread thread;
  static long long now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
  }
  void start() {
    thread = std::thread([this] {
      while (!stop.load()) {
        const long long t0 = now_us();
        poll_started_us.store(t0);
        debug_server_poll(0);
        poll_started_us.store(0);
        const long long us = now_us() - t0;
        if (us > longest_us.load()) longest_us.store(us);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
  }
  long long longest() const {
    const long long running = poll_started_us.load();
    const long long current = running ? now_us() - running : 0;
    return current > longest_us.load() ? current : longest_us.load();
  }
  void halt() {
    stop.store(true);
    if (thread.joinable()) thread.join();
  }
};

// Runs body in a child with a server listening on a free port; body returns
// an empty text on success or what failed. The child's standard output (the
// server's lines) comes back after the verdict.
void run_case(const std::function<std::string(int port)>& body) {
  const auto run = test_support::run_bounded(
      [&](int out) {
        dup2(out, 1);
        const int port = test_support::free_loopback_port();
        debug_server_set_command_table(kTable);
        debug_server_init(port);
        int listening = 0;
        debug_server_get_status(&listening, nullptr, nullptr);
        if (!listening) return 3;
        const std::string failure = body(port);
        std::printf("%s\n", failure.empty() ? "PASS" : ("FAIL: " + failure).c_str());
        std::fflush(stdout);
        debug_server_shutdown();
        return failure.empty() ? 0 : 1;
      },
      kCaseLimitMs);
  ASSERT_TRUE(run.ended) << run.output;
  EXPECT_EQ(run.status, 0) << run.output;
}

nlohmann::json parse(const std::string& text) { return nlohmann::json::parse(text, nullptr, false); }

TEST(DebugServer, PortRuleKeeps4370ForZeroAndNegative) {
  for (int port : {0, -5}) {
    const auto run = test_support::run_bounded(
        [port](int) {
          debug_server_init(port);
          int listening = 0, got = 0, err = 0;
          debug_server_get_status(&listening, &got, &err);
          debug_server_shutdown();
          // Another program may hold 4370 on this machine: then the bind failed.
          return got == 4370 && (listening == 1 || err == EADDRINUSE) ? 0 : 1;
        },
        kCaseLimitMs);
    EXPECT_TRUE(run.ended && run.status == 0) << port;
  }
}

TEST(DebugServer, HeldPortReportsBindFailure) {
  const auto run = test_support::run_bounded(
      [](int out) {
        dup2(out, 1);
        const int port = test_support::free_loopback_port();
        const int holder = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(holder, 1) != 0) return 2;
        debug_server_init(port);
        int listening = 1, got = 0, err = 0;
        debug_server_get_status(&listening, &got, &err);
        std::printf("port=%d\n", port);
        std::fflush(stdout);
        return listening == 0 && got == port && err == EADDRINUSE ? 0 : 1;
      },
      kCaseLimitMs);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0) << run.output;
  const auto at = run.output.find("port=");
  ASSERT_NE(at, std::string::npos);
  const int port = std::atoi(run.output.c_str() + at + 5);
  EXPECT_NE(run.output.find("trelvan: debug server bind(" + std::to_string(port) + ") FAILED\n"), std::string::npos)
      << run.output;
}

TEST(DebugServer, PingAnsweredWhileNothingPolls) {
  run_case([](int port) -> std::string {
    const std::string reply = debug_request(port, "{\"cmd\":\"ping\",\"id\":7}\n");
    if (reply != "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n") return "ping reply " + reply;
    const auto j = parse(reply);
    if (!j.is_object() || j["pong"] != true) return "not JSON";
    // The I/O thread carries its name for tools that list threads.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
      if (test_files::read_text(task.path() / "comm") == "psx-dbg-io\n") return "";
    return "no thread named psx-dbg-io";
  });
}

TEST(DebugServer, LinesAndClients) {
  run_case([](int port) -> std::string {
    Poller poller;
    poller.start();
    std::string failure;
    // A connection closed without a request disturbs nobody.
    const int idle = debug_connect(port);
    close(idle);
    struct Row {
      std::string request;
      int id;
      size_t length;
    };
    const std::string line = "{\"cmd\":\"echo\",\"id\":3}";
    std::string padded = "{\"cmd\":\"echo\",\"id\":4,\"pad\":\"";
    padded += std::string(10000 - padded.size(), 'p');
    const Row rows[] = {
        {line + "\r\n", 3, line.size()},
        {"echo\r\n", 0, 4},
        {padded, 4, 8191},  // no newline: the first 8191 characters are the request
    };
    for (const Row& r : rows) {
      const auto j = parse(debug_request(port, r.request));
      if (!j.is_object() || j["id"] != r.id || j["length"] != r.length || j["cr"] != false)
        failure += "row " + std::to_string(r.id) + ": " + j.dump() + "; ";
    }
    // A client that closes right after its request (its reply then meets a
    // closed socket) leaves the next one served.
    const int gone = debug_connect(port);
    debug_send(gone, "{\"cmd\":\"big\",\"id\":1}\n");
    close(gone);
    const auto after = parse(debug_request(port, line + "\n"));
    if (!after.is_object() || after["id"] != 3) failure += "after closed client: " + after.dump();
    poller.halt();
    return failure;
  });
}

TEST(DebugServer, GivenUpRequestIsWithdrawn) {
  run_case([](int port) -> std::string {
    debug_server_set_wait_slice_ms(5);
    // Nothing polls: the client gets the busy line at the 31st time-out.
    const std::string reply = debug_request(port, "{\"cmd\":\"mark\",\"id\":1}\n");
    if (reply != kBusy) return "busy line: " + reply;
    Poller poller;
    poller.start();
    const auto j = parse(debug_request(port, "{\"cmd\":\"echo\",\"id\":9}\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    poller.halt();
    if (!j.is_object() || j["id"] != 9) return "next reply: " + j.dump();
    return g_marks.load() == 0 ? "" : "a given-up command ran";
  });
}

TEST(DebugServer, LineAfterAnAbandonedRunningRequestGetsItsOwnReply) {
  run_case([](int port) -> std::string {
    debug_server_set_wait_slice_ms(20);  // give-up after about 620 ms
    Poller poller;
    poller.start();
    // The slow command (800 ms) outlives its client's wait.
    const std::string first = debug_request(port, "{\"cmd\":\"slow\",\"id\":1}\n");
    // This line waits for the slow one to end, then runs: its reply is its own.
    const auto second = parse(debug_request(port, "{\"cmd\":\"echo\",\"id\":2}\n"));
    const auto third = parse(debug_request(port, "{\"cmd\":\"echo\",\"id\":3}\n"));
    poller.halt();
    if (first != kBusy) return "first: " + first;
    if (!second.is_object() || second["id"] != 2 || !second.contains("length")) return "second: " + second.dump();
    return third.is_object() && third["id"] == 3 ? "" : "third: " + third.dump();
  });
}

TEST(DebugServer, UnreadReplyDoesNotStallPolls) {
  run_case([](int port) -> std::string {
    Poller poller;
    poller.start();
    const int fd = debug_connect(port);
    debug_send(fd, "{\"cmd\":\"big\",\"id\":2}\n");
    // Once the command has run, its reply (32 MiB) sits in the sender while
    // polls go on.
    for (int i = 0; i < 2000 && !g_big_done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!g_big_done.load()) return "the command did not run";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    poller.longest_us.store(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long long longest = poller.longest();
    const std::string reply = debug_read_all(fd);
    close(fd);
    poller.halt();
    const auto j = parse(reply);
    if (!j.is_object() || j["id"] != 2 || j["data"].size() != 32) return "reply not whole";
    // Generous for a loaded machine; a poll that sent the reply itself would
    // wait for the unread client for seconds.
    return longest < 100000 ? "" : "a poll took " + std::to_string(longest) + " us";
  });
}

// The whole line must arrive within the line limit from the connection's
// first read: a client that trickles its bytes cannot hold the one
// connection slot past it, one that finishes in time is served.
TEST(DebugServer, TrickledLineIsCutOffAtTheLineLimit) {
  run_case([](int port) -> std::string {
    // Wide margins on both sides: a loaded machine delays the sends.
    debug_server_set_line_limit_ms(1500);
    Poller poller;
    poller.start();
    struct Row {
      const char* name;
      int pieces;    // the line is sent in this many pieces, 100 ms apart
      bool served;
    };
    const Row rows[] = {
        {"done within the limit", 4, true},           // newline after about 300 ms
        {"still trickling at the limit", 30, false},  // newline after about 2900 ms
    };
    const std::string line = "{\"cmd\":\"echo\",\"id\":5}\n";
    std::string failure;
    for (const Row& r : rows) {
      const int fd = debug_connect(port);
      const size_t step = (line.size() + size_t(r.pieces) - 1) / size_t(r.pieces);
      for (int i = 0; i < r.pieces; ++i) {
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const size_t at = size_t(i) * step;
        // Refused clients see the connection close; later sends may fail.
        if (at < line.size()) debug_send(fd, std::string_view(line).substr(at, step));
        else debug_send(fd, " ");
      }
      const auto j = parse(debug_read_all(fd, 4000));
      close(fd);
      const bool served = j.is_object() && j["id"] == 5;
      if (served != r.served) failure += std::string(r.name) + ": " + j.dump() + "; ";
    }
    // The slot is free again for an ordinary request.
    const auto after = parse(debug_request(port, line));
    if (!after.is_object() || after["id"] != 5) failure += "after: " + after.dump();
    poller.halt();
    debug_server_set_line_limit_ms(0);  // back to the default
    return failure;
  });
}

// Clients that connect and send nothing hold no one back: with two of them
// connected first, a ping and a command from a third client are answered at
// once (the line limit is left at its default, so a server that waited for
// the silent ones would take half a minute each). A client sending its line
// in pieces meanwhile is still served.
TEST(DebugServer, SilentClientsDoNotDelayOthers) {
  run_case([](int port) -> std::string {
    Poller poller;
    poller.start();
    const int silent_a = debug_connect(port);
    const int silent_b = debug_connect(port);
    const int trickle = debug_connect(port);
    debug_send(trickle, "{\"cmd\":\"echo\",");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all three are accepted and waiting
    std::string failure;
    const auto t0 = Clock::now();
    const std::string pong = debug_request(port, "{\"cmd\":\"ping\",\"id\":7}\n");
    const auto j = parse(debug_request(port, "{\"cmd\":\"mark\",\"id\":8}\n"));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    if (pong != "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n") failure += "ping reply " + pong + "; ";
    if (!j.is_object() || j["id"] != 8) failure += "mark reply " + j.dump() + "; ";
    // Generous for a loaded machine, far below one silent client's 30 s.
    if (ms >= 5000) failure += "answered after " + std::to_string(ms) + " ms; ";
    debug_send(trickle, "\"id\":5}\n");
    const auto echoed = parse(debug_read_all(trickle, 4000));
    if (!echoed.is_object() || echoed["id"] != 5) failure += "trickled line: " + echoed.dump();
    close(trickle);
    close(silent_a);
    close(silent_b);
    poller.halt();
    return failure;
  });
}

// Clients come from the loopback network only, whatever routes the host has.
TEST(DebugServer, PeerMustBeOnTheLoopbackNetwork) {
  struct Row {
    const char* address;
    bool accepted;
  };
  const Row rows[] = {
      {"126.255.255.255", false},  // last refused below the network
      {"127.0.0.0", true},         // first accepted
      {"127.0.0.1", true},
      {"127.255.255.255", true},   // last accepted
      {"128.0.0.0", false},        // first refused above
      {"10.0.0.7", false},
      {"192.168.1.2", false},
      {"0.0.0.0", false},
  };
  for (const Row& r : rows) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(40000);
    ASSERT_EQ(inet_pton(AF_INET, r.address, &a.sin_addr), 1) << r.address;
    EXPECT_EQ(debug_peer_is_loopback(reinterpret_cast<const sockaddr*>(&a), sizeof a), r.accepted) << r.address;
  }
  // Not IPv4, cut short, or absent: refused.
  sockaddr_in6 six{};
  six.sin6_family = AF_INET6;
  six.sin6_addr = in6addr_loopback;
  EXPECT_FALSE(debug_peer_is_loopback(reinterpret_cast<const sockaddr*>(&six), sizeof six));
  sockaddr_in short_one{};
  short_one.sin_family = AF_INET;
  short_one.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_FALSE(debug_peer_is_loopback(reinterpret_cast<const sockaddr*>(&short_one), sizeof(sockaddr_in) - 1));
  EXPECT_FALSE(debug_peer_is_loopback(nullptr, sizeof(sockaddr_in)));
}

TEST(DebugServer, ShutdownReturnsAtOnceWithAnIdleClient) {
  run_case([](int port) -> std::string {
    const int fd = debug_connect(port);  // connected, sends nothing
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto t0 = Clock::now();
    debug_server_shutdown();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    close(fd);
    int listening = 1;
    debug_server_get_status(&listening, nullptr, nullptr);
    if (listening) return "still listening";
    return ms < 2000 ? "" : "shutdown took " + std::to_string(ms) + " ms";
  });
}

TEST(DebugServer, GuestRegistersAndFmvQuiet) {
  EXPECT_EQ(debug_guest_ra(), 0u);
  CPUState* saved = debug_cpu_ptr;
  static CPUState cpu{};
  cpu.r[31] = 0x80012345u;
  cpu.r[29] = 0x801FFF00u;
  debug_server_set_cpu(&cpu);
  EXPECT_EQ(debug_guest_ra(), 0x80012345u);
  EXPECT_EQ(debug_guest_sp(), 0x801FFF00u);
  debug_server_set_cpu(saved);
  for (const char* env : {static_cast<const char*>(nullptr), "0", "1"}) {
    const auto run = test_support::run_bounded([env](int) {
      if (env)
        setenv("PSX_DEBUG_FMV_QUIET", env, 1);
      else
        unsetenv("PSX_DEBUG_FMV_QUIET");
      debug_server_set_fmv_quiet(1);
      const int on = debug_server_fmv_quiet();
      debug_server_set_fmv_quiet(0);
      return on * 10 + debug_server_fmv_quiet();
    });
    EXPECT_EQ(run.status, env && env[0] == '0' ? 0 : 10) << (env ? env : "unset");
  }
}

}  // namespace
