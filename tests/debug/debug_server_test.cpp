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
#include "support/temp_dir.h"

#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>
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
  struct Row {
    int port;
    int reported;
    bool refused;     // no socket can have it: never bound modulo 65536
    int earlier = 0;  // a start refused before this one, in the same process
  } rows[] = {{0, 4370, false},           {-5, 4370, false},      {65536, 65536, true}, {70906, 70906, true},
              {65535, 65535, false},      {0, 4370, false, 65536}, {-1, 4370, false, 65536}};
  for (const Row& r : rows) {
    const auto run = test_support::run_bounded(
        [r](int) {
          if (r.earlier) {
            debug_server_init(r.earlier);
            int listening = 1;
            debug_server_get_status(&listening, nullptr, nullptr);
            if (listening) return 2;
          }
          debug_server_init(r.port);
          int listening = 0, got = 0, err = 0;
          debug_server_get_status(&listening, &got, &err);
          debug_server_shutdown();
          if (r.refused) return got == r.reported && listening == 0 && err == EINVAL ? 0 : 1;
          // Another program may hold 4370 on this machine: then the bind failed.
          return got == r.reported && (listening == 1 || err == EADDRINUSE) ? 0 : 1;
        },
        kCaseLimitMs);
    EXPECT_TRUE(run.ended && run.status == 0) << r.port << " after " << r.earlier;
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
    // A line far past the limit: the cut line's reply arrives whole and the
    // connection ends in order once the rest of the line has been read, with
    // no reset under the reply.
    {
      const int fd = debug_connect(port);
      std::string huge = padded + std::string(3u << 20, 'q') + "\n";
      debug_send(fd, huge);
      char buf[65536];
      std::string reply;
      ssize_t n = 0;
      while ((n = recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, size_t(n));
      if (n < 0) failure += std::string("long line ended by ") + std::strerror(errno) + "; ";
      const auto j = parse(reply);
      if (!j.is_object() || j["id"] != 4 || j["length"] != 8191) failure += "long line: " + reply + "; ";
      close(fd);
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

// A client that has sent nothing and one waiting for a reply nobody polls
// for: shutdown returns at once and the waiting one gets the busy line.
// Only the player's own account is served: the client end's owner is read
// from the kernel's socket table by the connection's two addresses.
TEST(DebugServer, PeerMustBeThePlayersOwnAccount) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size), 0);
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const int served = accept(listener, nullptr, nullptr);
  ASSERT_GE(served, 0);
  sockaddr_in client_end{};
  size = sizeof client_end;
  ASSERT_EQ(getsockname(client, reinterpret_cast<sockaddr*>(&client_end), &size), 0);
  char theirs[32], ours[32];
  std::snprintf(theirs, sizeof theirs, "%08X:%04X", client_end.sin_addr.s_addr, unsigned(ntohs(client_end.sin_port)));
  std::snprintf(ours, sizeof ours, "%08X:%04X", a.sin_addr.s_addr, unsigned(ntohs(a.sin_port)));
  const std::string head = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  auto row = [](const std::string& local, const std::string& remote, const char* uid) {
    return "   0: " + local + " " + remote + " 01 00000000:00000000 00:00000000 00000000  " + uid + "        0 12345 1\n";
  };
  struct Row {
    const char* name;
    std::string table;  // empty: no such file
    bool found;
    unsigned uid;
  } rows[] = {
      {"the client's own entry", head + row(ours, theirs, "0") + row(theirs, ours, "1000"), true, 1000},
      {"only the server's end", head + row(ours, theirs, "0"), false, 0},
      {"another connection", head + row(theirs, "0100007F:0001", "1000"), false, 0},
      {"a v4-mapped IPv6 client", head + row("0000000000000000FFFF0000" + std::string(theirs),
                                             "0000000000000000FFFF0000" + std::string(ours), "1001"),
       true, 1001},
      {"no table", "", false, 0},
  };
  test_support::TempDir dir;
  for (const Row& r : rows) {
    const std::string path = dir.str("tcp");
    std::filesystem::remove(path);
    if (!r.table.empty()) {
      std::FILE* f = std::fopen(path.c_str(), "w");
      std::fputs(r.table.c_str(), f);
      std::fclose(f);
    }
    unsigned uid = 77;
    EXPECT_EQ(debug_peer_uid(served, path.c_str(), &uid), r.found) << r.name;
    if (r.found) EXPECT_EQ(uid, r.uid) << r.name;
  }
  // The kernel's own table names this process's account for the client end.
  unsigned uid = 77;
  EXPECT_TRUE(debug_peer_uid(served, "/proc/net/tcp", &uid));
  EXPECT_EQ(uid, unsigned(geteuid()));
  close(served);
  close(client);
  close(listener);

  // The player's client from an IPv6 socket, v4-mapped, is served.
  run_case([](int port) -> std::string {
    Poller poller;
    poller.start();
    const int fd = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(uint16_t(port));
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &to.sin6_addr);
    std::string reply;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      debug_send(fd, "{\"cmd\":\"echo\",\"id\":6}\n");
      reply = debug_read_all(fd, 4000);
    }
    if (fd >= 0) close(fd);
    poller.halt();
    const auto j = parse(reply);
    return j.is_object() && j["id"] == 6 ? "" : "v4-mapped client: " + reply;
  });

  // A client of another account is closed unread; the player's is served.
  if (geteuid() != 0) GTEST_SKIP() << "only root can be another account here";
  run_case([](int port) -> std::string {
    Poller poller;
    poller.start();
    const pid_t child = fork();
    if (child == 0) {
      if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
      const int fd = debug_connect(port);
      debug_send(fd, "{\"cmd\":\"mark\",\"id\":1}\n");
      const std::string pong = debug_request(port, "{\"cmd\":\"ping\",\"id\":1}\n", 4000);
      _exit(debug_read_all(fd, 4000).empty() && pong.empty() ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    const auto own = parse(debug_request(port, "{\"cmd\":\"echo\",\"id\":2}\n"));
    poller.halt();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "another account was served";
    if (g_marks.load() != 0) return "another account's command ran";
    return own.is_object() && own["id"] == 2 ? "" : "own account: " + own.dump();
  });
}

TEST(DebugServer, ShutdownReturnsAtOnceWithAnIdleClient) {
  run_case([](int port) -> std::string {
    const int fd = debug_connect(port);  // connected, sends nothing
    const int waiting = debug_connect(port);
    debug_send(waiting, "{\"cmd\":\"mark\",\"id\":1}\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto t0 = Clock::now();
    debug_server_shutdown();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    close(fd);
    const std::string reply = debug_read_all(waiting, 4000);
    close(waiting);
    int listening = 1;
    debug_server_get_status(&listening, nullptr, nullptr);
    if (listening) return "still listening";
    if (reply != kBusy) return "the waiting client got: " + reply;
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
