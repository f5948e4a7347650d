#pragma once
// Whether a mutex is free for another thread: a thread of its own tries it
// (trying a mutex that the calling thread holds is not allowed). Tests call
// it where the code under test calls out, to see a call-out made while a lock
// is held.

#include <mutex>
#include <thread>

namespace oxtest {

inline bool IsFreeForAnotherThread(std::mutex& mutex) {
  bool free = false;
  std::thread probe([&] {
    if (mutex.try_lock()) {
      free = true;
      mutex.unlock();
    }
  });
  probe.join();
  return free;
}

}  // namespace oxtest
