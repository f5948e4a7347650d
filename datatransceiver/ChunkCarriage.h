#pragma once
// Stands for one chunk's bytes between the transmitter that read them and
// the session that hands them to a carrier. A send that learns when the
// chunk's last packet went to a carrier keeps it (in the reply callback of a
// command the session answers then) and calls Carried: the device holds the
// chunk no longer. A send that keeps it not (the legacy channel tells nothing
// of its carrier), or whose answer never comes (the session ended, the
// answer failed), lets go of it unanswered: whether the chunk left is not
// known then, and only the partner's acknowledgement shows it. Either way the
// transmitter is told once, and told which.
//
// Threads: any; the transmitter's callback runs with no lock of this held.

#include <functional>
#include <mutex>
#include <utility>

namespace oxdatatransceiver {

class ChunkCarriage {
 public:
  // Called once: true when the chunk was carried, false when it was let go unanswered.
  using Function = std::function<void(bool carried)>;

  explicit ChunkCarriage(Function told) : m_told(std::move(told)) {}
  ChunkCarriage(const ChunkCarriage&) = delete;
  ChunkCarriage& operator=(const ChunkCarriage&) = delete;
  ~ChunkCarriage() { Tell(false); }

  // The chunk went to a carrier: tells the transmitter, once.
  void Carried() { Tell(true); }

 private:
  void Tell(bool carried) {
    Function told;
    {
      std::lock_guard lock(m_mutex);
      told = std::exchange(m_told, nullptr);
    }
    if (told) told(carried);
  }

  std::mutex m_mutex;
  Function m_told;  // under m_mutex
};

}  // namespace oxdatatransceiver
