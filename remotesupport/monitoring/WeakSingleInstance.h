#pragma once
// A process-wide instance that lives as long as somebody holds it: Get
// returns the live instance, or makes one when there is none, keeping it
// only weakly. First calls from several threads make one instance: the
// first takes the making on (outside the lock), the others wait for it.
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
  // `make` returns a new T (owned by the caller); it runs outside the lock.
  template <typename Make>
  std::shared_ptr<T> Get(Make make) {
    {
      std::unique_lock lock(m_mutex);
      for (;;) {
        if (std::shared_ptr<T> live = m_instance.lock()) return live;
        if (!m_alive) break;
        m_changed.wait(lock);
      }
      // Taken: others wait for this one to be made.
      m_alive = true;
    }
    std::shared_ptr<T> created;
    try {
      created = std::shared_ptr<T>(make(), [this](T* instance) {
        delete instance;
        Gone();
      });
    } catch (...) {
      Gone();
      throw;
    }
    {
      std::lock_guard lock(m_mutex);
      m_instance = created;
    }
    m_changed.notify_all();
    return created;
  }

 private:
  void Gone() {
    {
      std::lock_guard lock(m_mutex);
      m_alive = false;
    }
    m_changed.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::weak_ptr<T> m_instance;
  // From the start of an instance's making to the end of its destruction.
  bool m_alive = false;
};

}  // namespace oxremotesupport
