#pragma once
// The dispatcher of the main thread: the process-wide main-thread call
// (MainThreadCall) behind the dispatcher interface. It has no state of its
// own; one instance serves the process, made on the first request.

#include <memory>

#include "core/runtime/IDispatcher.h"

namespace oxshared {

class MainThreadDispatcher : public oxclientbase::IDispatcher {
 public:
  // The process-wide dispatcher; made once, however many threads ask at once.
  static std::shared_ptr<MainThreadDispatcher> GetInstance();

  // MainThreadCall::Post.
  void Post(Function function) override;
  // MainThreadCall::Dispatch.
  void Dispatch(Function function) override;
  // MainThreadCall::IsMainThreadCurrent.
  bool IsCurrent() const override;
};

}  // namespace oxshared
