#pragma once
// A thread that runs posted tasks one at a time, in order: the stand-in of a
// transceiver's commands service (and of the partner's side) in the transfer
// engine's tests, benchmark and fuzz target. Stop runs what is queued, then
// ends the thread. Header-only and free of the test framework.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace oxtest::datatransceiver {

class CommandThread {
 public:
  CommandThread() : m_thread([this] { Run(); }) {}
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;
  ~CommandThread() { Stop(); }

  void Post(std::function<void()> task) {
    {
      std::lock_guard lock(m_mutex);
      if (m_stopping) return;
      m_tasks.push_back(std::move(task));
    }
    m_changed.notify_all();
  }
  // Waits until nothing is queued or running.
  void Drain() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_tasks.empty() && !m_running; });
  }
  void Stop() {
    {
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
  }

 private:
  void Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_changed.wait(lock, [this] { return !m_tasks.empty() || m_stopping; });
      if (m_tasks.empty()) return;
      std::function<void()> task = std::move(m_tasks.front());
      m_tasks.pop_front();
      m_running = true;
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
      m_running = false;
      m_changed.notify_all();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::function<void()>> m_tasks;
  bool m_running = false;
  bool m_stopping = false;
  std::thread m_thread;
};

}  // namespace oxtest::datatransceiver
