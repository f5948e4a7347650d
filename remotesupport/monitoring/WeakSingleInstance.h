#pragma once
// A process-wide instance that lives as long as somebody holds it: Get
// returns the live instance, or makes one when there is none, keeping it
// only weakly. The check and the making run under one mutex, so that first
// calls from several threads make one instance.
//
// A new instance is made only once the previous one is destroyed: an
// instance whose last holder let go is still being destroyed while its weak
// reference already reads empty, and Get waits for that end. (The observer
// managers need this: the old one's end detaches features of the factory
// that the new one attaches again.)
#include <condition_variable>
#include <memory>
#include <mutex>

namespace oxremotesupport {

template <typename T>
class WeakSingleInstance {
 public:
  template <typename Make>
  std::shared_ptr<T> Get(Make make) {
    std::unique_lock lock(m_mutex);
    for (;;) {
      if (std::shared_ptr<T> live = m_instance.lock()) return live;
      if (!m_alive) break;
      m_gone.wait(lock);
    }
    std::shared_ptr<T> created(make(), [this](T* instance) {
      delete instance;
      {
        std::lock_guard gone(m_mutex);
        m_alive = false;
      }
      m_gone.notify_all();
    });
    m_alive = true;
    m_instance = created;
    return created;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_gone;
  std::weak_ptr<T> m_instance;
  // From the making of an instance to the end of its destruction.
  bool m_alive = false;
};

}  // namespace oxremotesupport
