#pragma once
// Whether a mutex is free for another thread: a thread of its own tries it
// (trying a mutex that the calling thread holds is not allowed). Tests call
// it where the code under test calls out, to see a call-out made while a lock
// is held.
//
// Tests ask thousands of times a run, so one probe thread per process answers
// every question in turn (a thread started and joined per question cost more
// than the tests around it). A forked child has none of its parent's threads:
// it starts a probe of its own on its first question.

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace oxtest {

namespace mutexprobe {

class ProbeThread {
 public:
  // The probe of the calling process, started on first use. Never destroyed:
  // a caller may ask from any thread up to the process's end.
  static ProbeThread& OfThisProcess() {
    static std::atomic<ProbeThread*> current{nullptr};
    const pid_t self = ::getpid();
    ProbeThread* probe = current.load();
    while (probe == nullptr || probe->owner_ != self) {
      // The parent's probe (copied by fork, its thread gone) stays reachable
      // from the new one: it is abandoned, not leaked.
      auto* fresh = new ProbeThread(self, probe);
      if (current.compare_exchange_strong(probe, fresh)) return *fresh;
      fresh->StopAndDelete();  // another thread installed one first: `probe` holds it
    }
    return *probe;
  }

  bool IsFree(std::mutex& mutex) {
    std::lock_guard oneQuestion(questions_);
    std::unique_lock lock(mutex_);
    asked_ = &mutex;
    answered_ = false;
    changed_.notify_all();
    changed_.wait(lock, [this] { return answered_; });
    return free_;
  }

 private:
  ProbeThread(pid_t owner, ProbeThread* abandoned)
      : owner_(owner), abandoned_(abandoned), thread_([this] { Run(); }) {}

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stop_ || asked_ != nullptr; });
      if (stop_) return;
      std::mutex* asked = asked_;
      asked_ = nullptr;
      // try_lock never blocks, so trying under this probe's own mutex cannot
      // wait for the asking thread.
      free_ = asked->try_lock();
      if (free_) asked->unlock();
      answered_ = true;
      changed_.notify_all();
    }
  }

  void StopAndDelete() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
    delete this;
  }

  const pid_t owner_;
  [[maybe_unused]] ProbeThread* const abandoned_;
  std::mutex questions_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::mutex* asked_ = nullptr;
  bool answered_ = false;
  bool free_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace mutexprobe

inline bool IsFreeForAnotherThread(std::mutex& mutex) {
  return mutexprobe::ProbeThread::OfThisProcess().IsFree(mutex);
}

}  // namespace oxtest
