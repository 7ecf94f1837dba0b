// The card writer thread: commits staged card files one slot at a time.
#include "devices/sio/card_writeback.h"


#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/process_worker.h"
#include "devices/memcard.h"
#include "devices/sio/card_file.h"

namespace {

// Hands staged card files from the submitting thread to one worker loop and carries the results
// back. A submit fills the slot's waiting place, the loop empties it and commits with the mutex
// released, and a take collects and clears the outcome. The writer's mutex guards these fields,
// and its two condition variables signal new work and ended commits. Generations travel with the
// files so the caller can tell which image change reached the card file.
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

struct Writer {
  std::mutex mu;
  std::condition_variable work;  // something waits
  std::condition_variable idle;  // a commit ended
  SlotQueue slots[MEMCARD_SLOTS];
};

ProcessWorker<Writer> s_writer;

void run(Writer* w) {
  std::unique_lock<std::mutex> lock(w->mu);
  for (;;) {
    SlotQueue* q = nullptr;
    // The scan runs to the end, so with several slots waiting the highest-numbered one goes first.
    for (SlotQueue& s : w->slots) {
      if (s.waiting.file) q = &s;
    }
    if (!q) {
      w->work.wait(lock);
      continue;
    }
    TrelvanV4::ConfigStagedFile staged = q->waiting;
    // Emptied before the lock is released, so a submit during the commit cannot abandon the file
    // being committed.
    q->waiting = TrelvanV4::ConfigStagedFile{};
    const u64 gen = q->waiting_gen;
    q->running = true;
    lock.unlock();
    const int rc = card_file_commit(&staged);
    // Saved before locking again, since later calls may change errno.
    const int err = errno;
    lock.lock();
    q->running = false;
    q->pending_since = q->waiting.file ? now_ms() : 0;
    if (rc == 0) {
      if (gen > q->committed_gen) q->committed_gen = gen;
      q->failed_errno = 0;  // a later card holds every change the failed one did
    } else {
      // Zero means no failure to the reader, so a failure that left no errno is stored as EIO.
      q->failed_errno = err ? err : EIO;
    }
    w->idle.notify_all();
  }
}

Writer* writer() { return s_writer.get(run); }

}  // namespace

void card_writeback_submit(u32 slot, TrelvanV4::ConfigStagedFile* staged, u64 gen) {
  if (slot >= MEMCARD_SLOTS || !staged || !staged->file) return;
  Writer* w = writer();
  TrelvanV4::ConfigStagedFile replaced;
  {
    std::lock_guard<std::mutex> lock(w->mu);
    SlotQueue& q = w->slots[slot];
    // A busy slot keeps its start time: submits at 1000 and 2000 ms with no commit ending give a
    // stall of 3500 ms at 4500.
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
  Writer* w = s_writer.running();
  if (slot >= MEMCARD_SLOTS || !w) return;
  std::unique_lock<std::mutex> lock(w->mu);
  SlotQueue& q = w->slots[slot];
  w->idle.wait(lock, [&q] { return !busy(q); });
}

bool card_writeback_wait_for(u32 slot, int ms) {
  Writer* w = s_writer.running();
  if (slot >= MEMCARD_SLOTS || !w) return true;
  std::unique_lock<std::mutex> lock(w->mu);
  SlotQueue& q = w->slots[slot];
  // memcard_flush_all can pass a negative remainder once its deadline is over; it becomes 0, and
  // the idle test still runs.
  return w->idle.wait_for(lock, std::chrono::milliseconds(ms > 0 ? ms : 0),
                                 [&q] { return !busy(q); });
}

void card_writeback_take(u32 slot, u64* committed_gen, int* failed_errno, bool* is_busy, u64* stalled_ms) {
  *committed_gen = 0;
  *failed_errno = 0;
  if (is_busy) *is_busy = false;
  if (stalled_ms) *stalled_ms = 0;
  Writer* w = s_writer.running();
  if (slot >= MEMCARD_SLOTS || !w) return;
  std::lock_guard<std::mutex> lock(w->mu);
  SlotQueue& q = w->slots[slot];
  if (is_busy) *is_busy = busy(q);
  if (stalled_ms && busy(q)) {
    const u64 now = now_ms();
    *stalled_ms = now > q.pending_since ? now - q.pending_since : 0;
  }
  *committed_gen = q.committed_gen;
  *failed_errno = q.failed_errno;
  // Cleared under the same lock as the read, so a commit that ends later is reported by the next
  // call.
  q.committed_gen = 0;
  q.failed_errno = 0;
}

void card_writeback_set_clock(u64 (*now)(void)) { s_clock.store(now ? now : steady_ms, std::memory_order_relaxed); }
