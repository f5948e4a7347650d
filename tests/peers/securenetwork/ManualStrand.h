#pragma once
// A strand that runs nothing by itself: posted handlers wait until the test
// runs them, in order, on its own thread. Handlers never run inside Post.

#include "encryption/securenetwork/IStrand.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace oxtest {

class ManualStrand : public oxencrypt::IStrand {
 public:
  static std::shared_ptr<ManualStrand> Create() { return std::make_shared<ManualStrand>(); }

  void Post(std::function<void()> handler) override {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(handler));
  }

  // Runs the queued handlers, and those they post, until none is left; the
  // number run.
  std::size_t RunAll() {
    std::size_t count = 0;
    while (RunOne()) ++count;
    return count;
  }

  // Runs the first queued handler; false when there is none.
  bool RunOne() {
    std::function<void()> handler;
    {
      std::lock_guard lock(m_mutex);
      if (m_queue.empty()) return false;
      handler = std::move(m_queue.front());
      m_queue.pop_front();
    }
    handler();
    return true;
  }

  std::size_t Pending() const {
    std::lock_guard lock(m_mutex);
    return m_queue.size();
  }

 private:
  mutable std::mutex m_mutex;
  std::deque<std::function<void()>> m_queue;
};

}  // namespace oxtest
