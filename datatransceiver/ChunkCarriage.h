#pragma once
// Stands for one chunk's bytes between the transmitter that read them and
// the session that hands them to a carrier. The chunk's send keeps it (in
// the reply callback of a command the session answers once its last packet
// went to a carrier) and Releases it then; a send that keeps it not lets go
// of it at once, and a send whose answer never comes (the session ended)
// lets go of it with the callback. Either way the transmitter is told once.
//
// Threads: any; the transmitter's callback runs with no lock of this held.

#include <functional>
#include <mutex>
#include <utility>

namespace oxdatatransceiver {

class ChunkCarriage {
 public:
  explicit ChunkCarriage(std::function<void()> carried) : m_carried(std::move(carried)) {}
  ChunkCarriage(const ChunkCarriage&) = delete;
  ChunkCarriage& operator=(const ChunkCarriage&) = delete;
  ~ChunkCarriage() { Release(); }

  // The bytes went to a carrier (or will never go): tells the transmitter, once.
  void Release() {
    std::function<void()> carried;
    {
      std::lock_guard lock(m_mutex);
      carried = std::exchange(m_carried, nullptr);
    }
    if (carried) carried();
  }

 private:
  std::mutex m_mutex;
  std::function<void()> m_carried;  // under m_mutex
};

}  // namespace oxdatatransceiver
