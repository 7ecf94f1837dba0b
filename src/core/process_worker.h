// A worker thread of the process with its shared record, made on first use
// and never destroyed: the thread may still wait on a medium while the
// program's static objects are torn down at exit. A child made by fork has
// no thread of its parent's, so it starts its own.
#pragma once
#include <sys/types.h>
#include <unistd.h>

#include <thread>

template <class Record>
struct ProcessWorker {
  Record* record = nullptr;
  pid_t owner = 0;

  // The record of this process's worker, started with `run` when there is none yet.
  Record* get(void (*run)(Record*)) {
    if (record && owner == getpid()) return record;
    Record* r = new Record;
    std::thread(run, r).detach();
    record = r;
    owner = getpid();
    return r;
  }
  // The record when this process's worker is running, else null.
  Record* running() const { return record && owner == getpid() ? record : nullptr; }
};
