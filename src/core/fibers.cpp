// Host services of the scheduler: user-level fibers (one per guest thread in
// fiber mode), the monotonic clock and sleeping.
#include <errno.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <ucontext.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/scheduler.h"

struct PsxFiber {
  ucontext_t context;  // stack fields point at `stack`; the link is null
  void* stack;         // mapping with its guard page first; null for a converted thread
  size_t stack_map_bytes;
  PsxFiberEntry entry;
  void* arg;
};

namespace {

PsxFiber* s_current_fiber = nullptr;
PsxFiber* s_thread_fiber = nullptr;  // the converted host thread

// makecontext passes int arguments only, so the record's address arrives as
// two 32-bit halves, high first.
void fiber_trampoline(unsigned int high, unsigned int low) {
  auto* fiber = reinterpret_cast<PsxFiber*>((static_cast<uintptr_t>(high) << 32) | static_cast<uintptr_t>(low));
  fiber->entry(fiber->arg);
  // An entry that returns has nowhere to go: the link is null on purpose.
  std::fprintf(stderr, "trelvan runtime: fiber entry returned\n");
  std::abort();
}

// getcontext returns twice in principle; keeping it in its own frame leaves
// the caller's locals out of that. The captured context is only ever used as
// the template for makecontext, never resumed here.
__attribute__((noinline)) int capture_context(ucontext_t* c) { return getcontext(c); }

// Guest code nests deeply on a fiber's stack. An inaccessible page below it
// turns an overflow into a crash signal (reported from the alternate signal
// stack) instead of silent damage to whatever lies below.
void* map_stack(size_t usable, size_t* map_bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t bytes = (usable + page - 1) / page * page + page;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  if (mprotect(p, page, PROT_NONE) != 0) {
    munmap(p, bytes);
    return nullptr;
  }
  *map_bytes = bytes;
  return p;
}

}  // namespace

PsxFiber* psx_fiber_convert_thread(void) {
  if (!s_thread_fiber) {
    s_thread_fiber = static_cast<PsxFiber*>(std::calloc(1, sizeof(PsxFiber)));
    if (!s_thread_fiber) return nullptr;
    s_current_fiber = s_thread_fiber;
  }
  return s_thread_fiber;
}

PsxFiber* psx_fiber_current(void) { return s_current_fiber; }

PsxFiber* psx_fiber_create(size_t stack_bytes, PsxFiberEntry entry, void* arg) {
  if (stack_bytes < PSX_FIBER_MIN_STACK) stack_bytes = PSX_FIBER_MIN_STACK;
  auto* fiber = static_cast<PsxFiber*>(std::calloc(1, sizeof(PsxFiber)));
  if (!fiber) return nullptr;
  fiber->stack = map_stack(stack_bytes, &fiber->stack_map_bytes);
  if (!fiber->stack || capture_context(&fiber->context) != 0) {
    if (fiber->stack) munmap(fiber->stack, fiber->stack_map_bytes);
    std::free(fiber);
    return nullptr;
  }
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  fiber->entry = entry;
  fiber->arg = arg;
  fiber->context.uc_stack.ss_sp = static_cast<char*>(fiber->stack) + page;
  fiber->context.uc_stack.ss_size = fiber->stack_map_bytes - page;
  fiber->context.uc_link = nullptr;
  const uintptr_t self = reinterpret_cast<uintptr_t>(fiber);
  makecontext(&fiber->context, reinterpret_cast<void (*)()>(fiber_trampoline), 2,
              static_cast<unsigned int>(self >> 32), static_cast<unsigned int>(self & 0xFFFFFFFFu));
  return fiber;
}

void psx_fiber_switch(PsxFiber* fiber) {
  if (!fiber || fiber == s_current_fiber) return;
  // A thread that never converted gets its fiber now, so there is always a
  // context to come back to.
  PsxFiber* from = s_current_fiber ? s_current_fiber : psx_fiber_convert_thread();
  if (!from || from == fiber) return;
  s_current_fiber = fiber;
  swapcontext(&from->context, &fiber->context);
}

void psx_fiber_destroy(PsxFiber* fiber) {
  if (!fiber) return;
  if (fiber == s_thread_fiber) return;  // the host thread's own stack is not ours to free
  if (fiber->stack) munmap(fiber->stack, fiber->stack_map_bytes);
  std::free(fiber);
}

u64 psx_host_mono_ms(void) {
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) == 0) {
    return static_cast<u64>(ts.tv_sec) * 1000u + static_cast<u64>(ts.tv_nsec) / 1000000u;
  }
  return static_cast<u64>(time(nullptr)) * 1000u;
}

namespace {

void sleep_for(struct timespec req) {
  struct timespec rem;
  while (nanosleep(&req, &rem) != 0) {
    if (errno != EINTR) return;
    req = rem;
  }
}

}  // namespace

void psx_host_sleep_ms(u32 ms) {
  constexpr u32 kMaxSleepMs = 1000000;
  if (ms == 0) return;
  if (ms > kMaxSleepMs) ms = kMaxSleepMs;
  struct timespec req;
  req.tv_sec = ms / 1000;
  req.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  sleep_for(req);
}

void psx_host_sleep_micros(u32 us) {
  if (us == 0) return;
  struct timespec req;
  req.tv_sec = us / 1000000;
  req.tv_nsec = static_cast<long>(us % 1000000) * 1000L;
  sleep_for(req);
}
