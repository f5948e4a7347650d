#pragma once
// The main-thread call of this platform, over the main loop's queue
// (oxplatform::MainQueue). Each hand-over makes one operation object that
// owns the call; the queue's block owns the object, so a block that the
// queue drops (the main loop has stopped) releases the call with it.
//
// Delayed calls wait on a timer of the timer seam armed on the main queue;
// waiting hand-overs give up at once when the main loop has stopped, with a
// level-300 line, instead of waiting for a loop that never runs again.

#include <cstdint>
#include <thread>
#include <utility>

#include "core/runtime/DeadlineTimer.h"
#include "core/runtime/MainThreadCall.h"

namespace oxshared {

// One hand-over: the call to run on the main thread, run at most once.
class MainThreadOperationObject {
 public:
  MainThreadOperationObject() = default;
  static MainThreadOperationObject WithMainThreadOperation(MainThreadCall::Call operation);
  static MainThreadOperationObject WithMainThreadReturnOperation(MainThreadCall::ReturningCall operation);

  const MainThreadCall::Call& mtOperation() const { return m_mtOperation; }
  void setMtOperation(MainThreadCall::Call operation) { m_mtOperation = std::move(operation); }
  const MainThreadCall::ReturningCall& mtrOperation() const { return m_mtrOperation; }
  void setMtrOperation(MainThreadCall::ReturningCall operation) { m_mtrOperation = std::move(operation); }

  // Runs the operation once and empties it; a second start does nothing.
  void start();
  // Runs the returning operation once and empties it; 0 without one.
  std::int32_t startAndReturn();
  // As a block of the main queue.
  void operator()() { start(); }

 private:
  MainThreadCall::Call m_mtOperation;
  MainThreadCall::ReturningCall m_mtrOperation;
};

class MainThreadCallDarwin : public MainThreadCall {
 public:
  // Records the calling thread as the main thread: make it there. Delayed
  // calls wait on timers of the factory (the seam's default when empty).
  explicit MainThreadCallDarwin(oxhelper::DeadlineTimerFactory timers = {});
  ~MainThreadCallDarwin() override;

  void DoPost(Call call) override;
  void DoPostDelayed(Call call, std::uint32_t delayMilliseconds) override;
  void DoDispatch(Call call) override;
  void DoInvoke(Call call) override;
  std::int32_t DoInvokeAndReturn(ReturningCall call) override;
  bool DoIsMainThreadCurrent() const override;
  void OnRemoved() override {}

 private:
  const std::thread::id m_mainThread;
  const oxhelper::DeadlineTimerFactory m_timers;
};

}  // namespace oxshared
