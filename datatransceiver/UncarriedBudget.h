#pragma once
// The bytes of file chunks that one session's sending transfers have read and
// handed on, and that the session has not yet handed to a carrier: one budget
// per session, shared by all its transfers, so that a partner that starts many
// transfers holds no more of the device's memory than one does. A transmitter
// reserves a chunk's size before it reads (Reserve), keeps what it read and
// gives the rest back, and gives the chunk's bytes back once the chunk was
// carried and the partner acknowledged it (Release; on the legacy channel,
// which tells nothing of its carrier, the acknowledgement is what shows that
// the chunk left). A transmitter that found the budget spent waits: every
// release wakes the transmitters watching.
//
// Threads: any; one mutex guards the count and the watchers, and the
// watchers are woken after it is released.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace oxdatatransceiver {

class UncarriedBudget {
 public:
  using Wake = std::function<void()>;

  explicit UncarriedBudget(std::uint64_t limit) : m_limit(limit) {}
  UncarriedBudget(const UncarriedBudget&) = delete;
  UncarriedBudget& operator=(const UncarriedBudget&) = delete;

  // Takes `bytes` when they fit under the limit; false (nothing taken) when not.
  bool Reserve(std::uint64_t bytes);
  // Gives `bytes` back (never more than were taken) and wakes the watchers.
  void Release(std::uint64_t bytes);
  // `wake` is called after every release while it lives (kept weakly).
  void Watch(const std::shared_ptr<const Wake>& wake);
  std::uint64_t Used() const;
  std::uint64_t Limit() const { return m_limit; }

 private:
  const std::uint64_t m_limit;
  mutable std::mutex m_mutex;
  std::uint64_t m_used = 0;                              // under m_mutex
  std::vector<std::weak_ptr<const Wake>> m_watchers;     // under m_mutex
};

}  // namespace oxdatatransceiver
