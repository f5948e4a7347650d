#pragma once
// A thread wrapper with a stop request, and the log line that names a starting thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace oxhelper {

class CThread {
 public:
  // Shared between the wrapper and its thread.
  class ThreadState {
   public:
    bool IsStopRequested() const { return stopFlag_.load() != 0; }
    // The running thread's system-wide id; 0 before it runs.
    uint64_t GetThreadId() const { return threadId_.load(); }

   private:
    friend class CThread;
    std::atomic<int32_t> stopFlag_{0};
    std::atomic<uint64_t> threadId_{0};
    std::function<void()> body_;
    std::function<void(const ThreadState&)> stateBody_;
  };

  // The thread does not run yet.
  explicit CThread(std::function<void()> body);
  // A body that polls the stop flag through the state it is given.
  explicit CThread(std::function<void(const ThreadState&)> body);
  // Joins the thread, or detaches it when the destructor runs on that very thread.
  virtual ~CThread();
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // Starts the thread; later calls do nothing.
  void Start();
  void RequestStop();
  const std::shared_ptr<ThreadState>& GetState() const { return state_; }
  // True when called on the wrapped thread.
  bool IsCurrentThread() const;

 private:
  std::thread thread_;
  std::shared_ptr<ThreadState> state_;
};

// Writes "Thread: <name>" at level 70 when the level admits it. Worker threads
// call it first thing.
void LogThreadName(const std::wstring& name);

}  // namespace oxhelper
