#pragma once
// Where a piece of work runs: a dispatcher hands a call to its thread or
// strand. Post always queues it; Dispatch runs it at once when the caller is
// already there, else queues it; IsCurrent tells whether the caller is there.

#include <functional>

namespace oxclientbase {

class IDispatcher {
 public:
  using Function = std::function<void()>;

  IDispatcher() = default;
  IDispatcher(const IDispatcher&) = delete;
  IDispatcher& operator=(const IDispatcher&) = delete;

  virtual void Post(Function function) = 0;
  virtual void Dispatch(Function function) = 0;
  virtual bool IsCurrent() const = 0;
  virtual ~IDispatcher() = default;
};

}  // namespace oxclientbase
