#pragma once
// The hand-over of work to the main thread, which alone touches the user
// interface. The core runs on the threads of the shared I/O service; what it
// wants shown or asked goes through the one process-wide main-thread call:
// posting and dispatching never wait, invoking waits until the main thread
// has run the call (inline when called there).
//
// The application installs the instance on the main thread during start-up
// and resets the slot during shutdown. While the slot is empty the static
// operations drop every hand-over with a level-200 line. The slot's mutex is
// held only to copy or swap the pointer: the hand-over itself, and OnRemoved
// of a removed instance, run outside it.
//
// The instance's operations carry a "Do" in front, as the static operations
// of the process-wide slot use the plain names.

#include <cstdint>
#include <functional>
#include <memory>

namespace oxshared {

class MainThreadCall {
 public:
  using Call = std::function<void()>;
  using ReturningCall = std::function<std::int32_t()>;

  MainThreadCall() = default;
  MainThreadCall(const MainThreadCall&) = delete;
  MainThreadCall& operator=(const MainThreadCall&) = delete;
  virtual ~MainThreadCall() = default;

  // Queues the call on the main queue; the caller goes on at once.
  virtual void DoPost(Call call) = 0;
  // Runs the call on the main queue after the delay, without waiting.
  virtual void DoPostDelayed(Call call, std::uint32_t delayMilliseconds) = 0;
  // At once on the main thread, else DoPost.
  virtual void DoDispatch(Call call) = 0;
  // At once on the main thread, else on the main queue, waiting until it ran.
  virtual void DoInvoke(Call call) = 0;
  // Like DoInvoke, and the call's result (0 when it did not run).
  virtual std::int32_t DoInvokeAndReturn(ReturningCall call) = 0;
  virtual bool DoIsMainThreadCurrent() const = 0;
  // The instance was taken out of the process-wide slot.
  virtual void OnRemoved() {}

  // The installed instance's DoPost; dropped and logged without one.
  static void Post(Call call);
  // The installed instance's DoDispatch; dropped and logged without one.
  static void Dispatch(Call call);
  // The installed instance's answer; false, logged, without one.
  static bool IsMainThreadCurrent();

  // Replaces the process-wide instance; a replaced one is released outside the mutex.
  static void Install(std::shared_ptr<MainThreadCall> instance);
  // Empties the slot, then calls OnRemoved of the instance it held.
  static void Reset();
  // A copy of the installed instance (empty when none), for DoInvoke and the like.
  static std::shared_ptr<MainThreadCall> GetInstance();
};

}  // namespace oxshared
