#pragma once
// Header-only and free of the test framework: the fuzz targets use it too.

#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace oxtest {

// Threads that answer for methods, as the command channel's thread answers a
// user's confirmation; joined when the object goes (never by themselves: a
// thread that held the last reference to what started it would join itself).
class AnswerThreads {
 public:
  AnswerThreads() = default;
  AnswerThreads(const AnswerThreads&) = delete;
  AnswerThreads& operator=(const AnswerThreads&) = delete;
  ~AnswerThreads() { Join(); }
  // Joins the threads started so far.
  void Join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (std::thread& thread : threads) thread.join();
  }
  void Run(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(work));
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace oxtest
