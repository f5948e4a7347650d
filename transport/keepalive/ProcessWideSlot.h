#pragma once
// A process-wide shared object that any thread may read while start-up code
// replaces it: the slot itself is never destroyed (readers on worker threads
// may look until the process ends); what it holds is released when it is
// replaced, and at exit.

#include <atomic>
#include <memory>
#include <utility>

namespace oxasiolib {

template <class T>
class ProcessWideSlot {
 public:
  static std::shared_ptr<T> Get() { return Slot().load(); }
  // The previous object is released here, after the slot changed.
  static void Set(std::shared_ptr<T> object) {
    static ExitRelease exitRelease;
    std::shared_ptr<T> previous = Slot().exchange(std::move(object));
  }

 private:
  struct ExitRelease {
    ~ExitRelease() { Slot().store(nullptr); }
  };
  static std::atomic<std::shared_ptr<T>>& Slot() {
    static auto* slot = new std::atomic<std::shared_ptr<T>>();
    return *slot;
  }
};

}  // namespace oxasiolib
