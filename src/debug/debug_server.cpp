// Debug server transport: the loopback listener, the I/O thread that reads
// one line per connection and hands it to the emulation thread, the blocking
// sender, the phase sampler and the small exported status functions.
#include "debug/debug_server.h"

#include "core/cpu_state.h"
#include "core/generated_code.h"
#include "core/interrupts.h"
#include "debug/debug_server_hooks.h"
#include "debug/debug_server_internal.h"
#include "debug/fn_call_rings.h"
#include "debug/frame_recorder.h"
#include "debug/session_debug_hooks.h"
#include "debug/trace_tables.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/interpreter.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

CPUState* debug_cpu_ptr = nullptr;

namespace {

constexpr int kDefaultPort = 4370;
constexpr int kPortMax = 65535;
constexpr int kListenBacklog = 16;
// The I/O thread gives up on the emulation thread at this time-out.
constexpr int kGiveUpTimeouts = 31;
// A client that has not sent its whole line this long after connecting is
// dropped, so neither sending nothing nor trickling a byte at a time keeps
// its connection open for ever.
constexpr int kLineLimitMs = 30000;
constexpr int kSendTimeoutSeconds = 2;
// Connections whose line is still arriving, watched at once.
constexpr size_t kPendingMax = 32;
// The longest the I/O thread sleeps before looking at the stop flag again.
constexpr u64 kPollSliceMs = 200;
constexpr size_t kSendPiece = 1048576;

const char kPingReply[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
const char kBusyReply[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";
static_assert(sizeof kPingReply - 1 == 48);
static_assert(sizeof kBusyReply - 1 == 40);

int s_port = kDefaultPort;
int s_listen_fd = -1;
int s_start_errno = 0;
std::atomic<int> s_running{0};
// The connection being served, and whether a reply is being sent on it.
// Shutdown wakes a send stalled on a client that does not read, but leaves a
// client waiting for its reply alone, so that client gets the busy line. Set
// and closed under the lock so shutdown never touches a descriptor number
// reused elsewhere.
std::mutex s_client_mu;
int s_client_fd = -1;
bool s_client_sending = false;
// Held by pointer: a process that exits without shutting the server down
// must not meet a joinable thread object's destructor (it would abort).
std::thread* s_io_thread = nullptr;
std::atomic<u64> s_tcp_send_stall_ms{0};
std::atomic<int> s_wait_slice_ms{1000};
std::atomic<int> s_line_limit_ms{kLineLimitMs};
bool s_sampler_started = false;
int s_fmv_honoured = -1;  // -1 until PSX_DEBUG_FMV_QUIET has been read
int s_fmv_quiet = 0;

u64 monotonic_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return u64(ts.tv_sec) * 1000u + u64(ts.tv_nsec) / 1000000u;
}

// Marks the reply's send as one shutdown may cut short; false once the
// server is stopping, when the client gets the busy line instead.
bool begin_reply_send() {
  std::lock_guard<std::mutex> lock(s_client_mu);
  if (!s_running.load()) return false;
  s_client_sending = true;
  return true;
}

void end_reply_send() {
  std::lock_guard<std::mutex> lock(s_client_mu);
  s_client_sending = false;
}

// Posts line as the next request and waits for its own reply (which it sends
// after unlocking) or gives up with the busy line.
void serve_request(int fd, const char* line) {
  if (!s_running.load()) return send_all_blocking(fd, kBusyReply, sizeof kBusyReply - 1);
  DebugHandoff& h = g_debug_handoff;
  std::unique_lock<std::mutex> lock(h.mu);
  int timeouts = 0;
  const auto slice = [&] {
    if (h.reply_ready.wait_for(lock, std::chrono::milliseconds(s_wait_slice_ms.load())) == std::cv_status::timeout)
      ++timeouts;
  };
  // An abandoned request the emulation thread is still running finishes
  // first (within this client's own give-up); its late reply is discarded.
  while (s_running.load() && timeouts < kGiveUpTimeouts && h.state == 1 && h.taken) slice();
  if (h.state == 1 && h.taken) {
    lock.unlock();
    send_all_blocking(fd, kBusyReply, sizeof kBusyReply - 1);
    return;
  }
  std::snprintf(h.line, sizeof h.line, "%s", line);
  const u64 seq = ++h.posted_seq;
  h.state = 1;
  h.taken = false;
  while (s_running.load() && timeouts < kGiveUpTimeouts && !(h.state == 2 && h.reply_seq == seq)) slice();
  if (!(h.state == 2 && h.reply_seq == seq)) {
    // Withdrawn when not yet taken, so a given-up command never runs later.
    if (h.state == 1 && !h.taken && h.posted_seq == seq) h.state = 0;
    lock.unlock();
    send_all_blocking(fd, kBusyReply, sizeof kBusyReply - 1);
    return;
  }
  // State 2 keeps the emulation thread off the reply buffer while it is sent.
  lock.unlock();
  if (!begin_reply_send()) {
    send_all_blocking(fd, kBusyReply, sizeof kBusyReply - 1);
  } else {
    if (g_debug_reply.length) send_all_blocking(fd, g_debug_reply.data, g_debug_reply.length);
    end_reply_send();
  }
  lock.lock();
  if (h.state == 2 && h.reply_seq == seq) h.state = 0;
  // A command waiting for its reply to be sent before it ends the process.
  h.reply_ready.notify_all();
}

// A connection whose request line is still arriving, or whose over-long
// line was served cut and whose rest is being read and dropped.
struct Pending {
  int fd;
  u64 deadline;  // the whole line must be in by then
  bool discarding;
  size_t len;
  char line[kDebugLineMax + 1];
};

// Takes what the client has sent so far. 1: the line is complete; 2: it was
// cut at the limit, the rest still to come; 0: more is to come; -1: the
// client closed or failed first.
int take_bytes(Pending& c) {
  for (;;) {
    const ssize_t n = recv(c.fd, c.line + c.len, kDebugLineMax - c.len, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    if (n == 0) return -1;
    c.len += size_t(n);
    c.line[c.len] = '\0';
    if (char* nl = static_cast<char*>(std::memchr(c.line, '\n', c.len))) {
      *nl = '\0';
      if (nl > c.line && nl[-1] == '\r') nl[-1] = '\0';
      return 1;
    }
    if (c.len == kDebugLineMax) {
      if (c.line[kDebugLineMax - 1] == '\r') c.line[kDebugLineMax - 1] = '\0';
      return 2;
    }
  }
}

// Reads and drops the rest of a cut line, so closing the connection does not
// reset it under the reply the client is still reading. 0: more is to come;
// -1: the line's end, the client's close or a failure came.
int discard_bytes(Pending& c) {
  char scratch[4096];
  for (;;) {
    const ssize_t n = recv(c.fd, scratch, sizeof scratch, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    if (n == 0 || std::memchr(scratch, '\n', size_t(n))) return -1;
  }
}

void serve_line(int fd, const char* line) {
  {
    std::lock_guard<std::mutex> lock(s_client_mu);
    s_client_fd = fd;
  }
  if (std::strstr(line, "\"ping\""))
    send_all_blocking(fd, kPingReply, sizeof kPingReply - 1);
  else
    serve_request(fd, line);
  std::lock_guard<std::mutex> lock(s_client_mu);
  s_client_fd = -1;
}

// Accepts clients and watches every connection whose line is still arriving
// at once, so a client that connects and sends nothing (or trickles) delays
// no one: each line is served as soon as it is whole, and each connection is
// dropped at its own line limit.
void io_loop() {
  std::vector<std::unique_ptr<Pending>> pending;
  std::vector<pollfd> fds;
  while (s_running.load()) {
    const u64 now = monotonic_ms();
    u64 wait = kPollSliceMs;
    fds.assign(1, pollfd{s_listen_fd, POLLIN, 0});
    for (const auto& c : pending) {
      fds.push_back(pollfd{c->fd, POLLIN, 0});
      wait = std::min(wait, c->deadline > now ? c->deadline - now : 0);
    }
    const int ready = poll(fds.data(), nfds_t(fds.size()), int(wait));
    if (!s_running.load()) break;
    if (ready < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Lines that are whole are served in the order their connections came.
    for (size_t i = 0; ready > 0 && i < pending.size(); ++i) {
      Pending& c = *pending[i];
      if (!(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int got = c.discarding ? discard_bytes(c) : take_bytes(c);
      if (got > 0) serve_line(c.fd, c.line);
      if (got == 2) {
        // The reply is whole: the client sees its end while the rest of the
        // line is still read.
        shutdown(c.fd, SHUT_WR);
        c.discarding = true;
        continue;
      }
      if (got != 0) {
        close(c.fd);
        c.fd = -1;
      }
    }
    const u64 after = monotonic_ms();
    for (auto& c : pending)
      if (c->fd >= 0 && after >= c->deadline) {
        close(c->fd);
        c->fd = -1;
      }
    std::erase_if(pending, [](const auto& c) { return c->fd < 0; });
    if (ready <= 0 || !(fds[0].revents & POLLIN)) continue;

    sockaddr_storage peer{};
    socklen_t peer_size = sizeof peer;
    const int fd = accept4(s_listen_fd, reinterpret_cast<sockaddr*>(&peer), &peer_size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A host that routes loopback addresses from its interfaces can hand the
    // listener an outside peer: it is closed unread.
    unsigned uid = 0;
    if (!debug_peer_is_loopback(reinterpret_cast<const sockaddr*>(&peer), peer_size) ||
        !(debug_peer_uid(fd, "/proc/net/tcp", &uid) || debug_peer_uid(fd, "/proc/net/tcp6", &uid)) ||
        uid != unsigned(geteuid())) {
      close(fd);
      continue;
    }
    // Too many silent clients: the one that has waited longest goes.
    if (pending.size() >= kPendingMax) {
      close(pending.front()->fd);
      pending.erase(pending.begin());
    }
    auto c = std::make_unique<Pending>();
    c->fd = fd;
    c->deadline = monotonic_ms() + u64(s_line_limit_ms.load());
    c->discarding = false;
    c->len = 0;
    c->line[0] = '\0';
    pending.push_back(std::move(c));
  }
  for (auto& c : pending) close(c->fd);
}

void* sampler_loop(void*) {
  for (;;) {
    timespec ms{0, 1000000};
    nanosleep(&ms, nullptr);
    phase_sample_live(monotonic_ms());
  }
  return nullptr;
}

}  // namespace

u64 debug_monotonic_ms(void) { return monotonic_ms(); }

bool debug_peer_is_loopback(const sockaddr* peer, socklen_t size) {
  if (!peer || size < socklen_t(sizeof(sockaddr_in)) || peer->sa_family != AF_INET) return false;
  const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(peer);
  return (ntohl(in->sin_addr.s_addr) >> 24) == 127u;
}

bool debug_peer_uid(int fd, const char* tcp_table, unsigned* uid) {
  sockaddr_in mine{}, theirs{};
  socklen_t mine_size = sizeof mine, theirs_size = sizeof theirs;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mine_size) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirs_size) != 0 || mine.sin_family != AF_INET ||
      theirs.sin_family != AF_INET)
    return false;
  // The table prints an address as its 32-bit words in memory order and the
  // port in host order; the client's socket has its own address as the local
  // one and ours as the remote one. A client with an IPv6 socket (as some
  // runtimes make by default) reaches us through a v4-mapped address and is
  // listed in the IPv6 table in that form.
  char local4[32], remote4[32], local6[64], remote6[64];
  std::snprintf(local4, sizeof local4, "%08X:%04X", theirs.sin_addr.s_addr, unsigned(ntohs(theirs.sin_port)));
  std::snprintf(remote4, sizeof remote4, "%08X:%04X", mine.sin_addr.s_addr, unsigned(ntohs(mine.sin_port)));
  std::snprintf(local6, sizeof local6, "0000000000000000%08X%s", htonl(0xFFFFu), local4);
  std::snprintf(remote6, sizeof remote6, "0000000000000000%08X%s", htonl(0xFFFFu), remote4);
  std::FILE* f = std::fopen(tcp_table, "re");
  if (!f) return false;
  bool found = false;
  char row[512];
  while (!found && std::fgets(row, sizeof row, f)) {
    char a[64], b[64];
    unsigned owner = 0;
    // sl local rem st tx:rx tr:when retrnsmt uid
    if (std::sscanf(row, " %*s %63s %63s %*s %*s %*s %*s %u", a, b, &owner) == 3 &&
        ((std::strcmp(a, local4) == 0 && std::strcmp(b, remote4) == 0) ||
         (std::strcmp(a, local6) == 0 && std::strcmp(b, remote6) == 0))) {
      *uid = owner;
      found = true;
    }
  }
  std::fclose(f);
  return found;
}

void debug_server_set_wait_slice_ms(int ms) { s_wait_slice_ms.store(ms > 0 ? ms : 1000); }

void debug_server_set_line_limit_ms(int ms) { s_line_limit_ms.store(ms > 0 ? ms : kLineLimitMs); }

void send_all_blocking(int fd, const char* bytes, size_t length) {
  const u64 start = monotonic_ms();
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  timeval tv{kSendTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  size_t sent = 0;
  while (sent < length) {
    if (monotonic_ms() - start > kDebugSendLimitMs) break;
    const size_t piece = length - sent < kSendPiece ? length - sent : kSendPiece;
    // MSG_NOSIGNAL: a client that has gone must not end the game with SIGPIPE.
    const ssize_t n = send(fd, bytes + sent, piece, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += size_t(n);
  }
  if (flags >= 0) fcntl(fd, F_SETFL, flags);
  s_tcp_send_stall_ms.fetch_add(monotonic_ms() - start);
}

void phot_add_to(u32* addresses, u64* counts, u64* overflow, u32 address) {
  if (address == 0) return;
  const u32 home = ((address >> 2) * 2481u) % u32(kPhotSlots);
  for (int i = 0; i < kPhotProbes; ++i) {
    const u32 slot = (home + u32(i)) % u32(kPhotSlots);
    if (addresses[slot] == address) {
      ++counts[slot];
      return;
    }
    if (addresses[slot] == 0) {
      addresses[slot] = address;
      counts[slot] = 1;
      return;
    }
  }
  ++*overflow;
}

PhaseSampler g_phase_sampler;

void phase_sample(u64 now_ms, int phase, u32 native_addr, u32 compiled_addr, bool in_exception) {
  PhaseSampler& s = g_phase_sampler;
  const u64 second = now_ms / 1000u;
  PhaseBucket& b = s.buckets[second % kPhaseBuckets];
  if (b.second != second) b = PhaseBucket{second, 0, 0, 0, 0, 0, 0};
  ++b.total;
  ++s.total;
  switch (phase) {
    case 1:
      ++b.interp;
      ++s.interp;
      break;
    case 2:
      ++b.native;
      ++s.native;
      phot_add_to(s.native_addr, s.native_cnt, &s.native_overflow, native_addr);
      break;
    case 3:
      ++b.compiled;
      ++s.compiled;
      phot_add_to(s.compiled_addr, s.compiled_cnt, &s.compiled_overflow, compiled_addr);
      break;
    case 4:
      ++b.gpu;
      break;
    default:
      break;
  }
  if (in_exception) ++b.in_exception;
}

void phase_sample_live(u64 now_ms) {
  // Read without locks: a sample taken as the phase or the running function
  // changes may pair them wrongly, which a tally of thousands absorbs.
  phase_sample(now_ms, psx_exec_phase(), overlay_loader_native_inprogress(), g_psx_last_fn_entry,
               psx_get_in_exception() != 0);
}

void debug_server_init(int port) {
  if (s_listen_fd >= 0) return;
  // Each start takes its own port: 0 or less is the default again, never a
  // port an earlier start was refused.
  s_port = port > 0 ? port : kDefaultPort;
  debug_switches_read_env();
  frame_history_alloc();
  debug_fn_rings_alloc();
  // A port no socket can have is refused as a bind would refuse it, never
  // bound modulo 65536 while reported as given.
  if (s_port > kPortMax) {
    s_start_errno = EINVAL;
    std::printf("trelvan: debug server bind(%d) FAILED\n", s_port);
    std::fflush(stdout);
    return;
  }

  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    s_start_errno = errno;
    std::printf("trelvan: debug server socket() FAILED\n");
    std::fflush(stdout);
    return;
  }
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(u16(s_port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, kListenBacklog) != 0) {
    s_start_errno = errno;
    std::printf("trelvan: debug server bind(%d) FAILED\n", s_port);
    std::fflush(stdout);
    close(fd);
    s_listen_fd = -1;
    return;
  }
  s_start_errno = 0;
  s_listen_fd = fd;
  std::printf("trelvan: debug server LISTENING on 127.0.0.1:%d\n", s_port);
  std::fflush(stdout);
  // The tables are loaded before the I/O thread exists, so no request can
  // see them half-filled.
  debug_trace_tables_start();

  if (!s_sampler_started) {
    pthread_t sampler;
    if (pthread_create(&sampler, nullptr, sampler_loop, nullptr) == 0) {
      pthread_detach(sampler);
      s_sampler_started = true;
    }
  }
  if (!debug_reply_create()) return;
  g_debug_handoff_ready.store(true);
  s_running.store(1);
  try {
    s_io_thread = new std::thread([] {
      pthread_setname_np(pthread_self(), "psx-dbg-io");
      io_loop();
    });
  } catch (...) {
    s_running.store(0);
  }
}

void debug_server_shutdown(void) {
  s_running.store(0);
  // Closing alone does not wake a blocked accept on Linux: shut the sockets
  // down first, then wait for the thread, then release the descriptor.
  if (s_listen_fd >= 0) shutdown(s_listen_fd, SHUT_RDWR);
  {
    std::lock_guard<std::mutex> lock(s_client_mu);
    if (s_client_fd >= 0 && s_client_sending) shutdown(s_client_fd, SHUT_RDWR);
  }
  if (s_io_thread) {
    {
      std::lock_guard<std::mutex> lock(g_debug_handoff.mu);
      g_debug_handoff.reply_ready.notify_all();
    }
    s_io_thread->join();
    delete s_io_thread;
    s_io_thread = nullptr;
  }
  if (s_listen_fd >= 0) {
    close(s_listen_fd);
    s_listen_fd = -1;
  }
}

void debug_server_get_status(int* listening, int* port, int* other) {
  if (listening) *listening = s_listen_fd >= 0 ? 1 : 0;
  if (port) *port = s_port;
  if (other) *other = s_start_errno;
}
int debug_server_is_connected(void) { return 0; }
u64 debug_server_get_tcp_stall_ms(void) { return s_tcp_send_stall_ms.load(); }
// Replies over the buffer's limit lose lines silently; nothing counts them.
u32 debug_server_get_tcp_drops(void) { return 0; }

u32 debug_guest_ra(void) { return debug_cpu_ptr ? debug_cpu_ptr->r[31] : 0; }
u32 debug_guest_sp(void) { return debug_cpu_ptr ? debug_cpu_ptr->r[29] : 0; }

void debug_server_set_fmv_quiet(int on) {
  if (s_fmv_honoured < 0) {
    const char* v = std::getenv("PSX_DEBUG_FMV_QUIET");
    s_fmv_honoured = !v || v[0] != '0';
  }
  s_fmv_quiet = on && s_fmv_honoured ? 1 : 0;
}
int debug_server_fmv_quiet(void) { return s_fmv_quiet ? 1 : 0; }
