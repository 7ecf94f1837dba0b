// The card writer thread: commits staged card files one slot at a time.
#include "devices/sio/card_writeback.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "devices/memcard.h"
#include "devices/sio/card_file.h"

namespace {

struct SlotQueue {
  TrelvanV4::ConfigStagedFile waiting;  // waiting.file null: nothing waits
  u64 waiting_gen = 0;
  bool running = false;
  u64 committed_gen = 0;
  int failed_errno = 0;
  u64 pending_since = 0;  // when the slot last went busy or a commit last ended busy
};

u64 steady_ms() {
  return u64(std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
                 .count());
}
std::atomic<u64 (*)(void)> s_clock{steady_ms};

u64 now_ms() { return s_clock.load(std::memory_order_relaxed)(); }

bool busy(const SlotQueue& q) { return q.waiting.file || q.running; }

// Made once per process and never destroyed: the thread may still wait on
// them while the program's static objects are torn down at exit.
struct Writer {
  std::mutex mu;
  std::condition_variable work;  // something waits
  std::condition_variable idle;  // a commit ended
  SlotQueue slots[MEMCARD_SLOTS];
};

Writer* s_writer = nullptr;
pid_t s_writer_pid = 0;

void run(Writer* w) {
  std::unique_lock<std::mutex> lock(w->mu);
  for (;;) {
    SlotQueue* q = nullptr;
    for (SlotQueue& s : w->slots) {
      if (s.waiting.file) q = &s;
    }
    if (!q) {
      w->work.wait(lock);
      continue;
    }
    TrelvanV4::ConfigStagedFile staged = q->waiting;
    q->waiting = TrelvanV4::ConfigStagedFile{};
    const u64 gen = q->waiting_gen;
    q->running = true;
    lock.unlock();
    const int rc = card_file_commit(&staged);
    const int err = errno;
    lock.lock();
    q->running = false;
    q->pending_since = q->waiting.file ? now_ms() : 0;
    if (rc == 0) {
      if (gen > q->committed_gen) q->committed_gen = gen;
      q->failed_errno = 0;  // a later card holds every change the failed one did
    } else {
      q->failed_errno = err ? err : EIO;
    }
    w->idle.notify_all();
  }
}

// The writer of this process; a child made by fork has no thread of its
// parent's, so it starts its own.
Writer* writer() {
  if (s_writer && s_writer_pid == getpid()) return s_writer;
  Writer* w = new Writer;
  std::thread(run, w).detach();
  s_writer = w;
  s_writer_pid = getpid();
  return w;
}

}  // namespace

void card_writeback_submit(u32 slot, TrelvanV4::ConfigStagedFile* staged, u64 gen) {
  if (slot >= MEMCARD_SLOTS || !staged || !staged->file) return;
  Writer* w = writer();
  TrelvanV4::ConfigStagedFile replaced;
  {
    std::lock_guard<std::mutex> lock(w->mu);
    SlotQueue& q = w->slots[slot];
    if (!busy(q)) q.pending_since = now_ms();
    replaced = q.waiting;
    q.waiting = *staged;
    q.waiting_gen = gen;
    *staged = TrelvanV4::ConfigStagedFile{};
  }
  w->work.notify_one();
  if (replaced.file) TrelvanV4::config_abandon_staged_file(&replaced);
}

void card_writeback_wait(u32 slot) {
  if (slot >= MEMCARD_SLOTS || !s_writer || s_writer_pid != getpid()) return;
  std::unique_lock<std::mutex> lock(s_writer->mu);
  SlotQueue& q = s_writer->slots[slot];
  s_writer->idle.wait(lock, [&q] { return !busy(q); });
}

bool card_writeback_wait_for(u32 slot, int ms) {
  if (slot >= MEMCARD_SLOTS || !s_writer || s_writer_pid != getpid()) return true;
  std::unique_lock<std::mutex> lock(s_writer->mu);
  SlotQueue& q = s_writer->slots[slot];
  return s_writer->idle.wait_for(lock, std::chrono::milliseconds(ms > 0 ? ms : 0),
                                 [&q] { return !busy(q); });
}

void card_writeback_take(u32 slot, u64* committed_gen, int* failed_errno, bool* is_busy, u64* stalled_ms) {
  *committed_gen = 0;
  *failed_errno = 0;
  if (is_busy) *is_busy = false;
  if (stalled_ms) *stalled_ms = 0;
  if (slot >= MEMCARD_SLOTS || !s_writer || s_writer_pid != getpid()) return;
  std::lock_guard<std::mutex> lock(s_writer->mu);
  SlotQueue& q = s_writer->slots[slot];
  if (is_busy) *is_busy = busy(q);
  if (stalled_ms && busy(q)) {
    const u64 now = now_ms();
    *stalled_ms = now > q.pending_since ? now - q.pending_since : 0;
  }
  *committed_gen = q.committed_gen;
  *failed_errno = q.failed_errno;
  q.committed_gen = 0;
  q.failed_errno = 0;
}

void card_writeback_set_clock(u64 (*now)(void)) { s_clock.store(now ? now : steady_ms, std::memory_order_relaxed); }
