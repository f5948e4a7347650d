#pragma once
// The process's send-ahead budget, shared by every transmission of every
// session: the first registered transmission may send far ahead of the
// partner's acknowledgements, every further one only a little. When the
// holder of the large window unregisters, the oldest living transmission is
// promoted to it; transmitters destroyed without unregistering are dropped
// when such a walk meets them.
//
// The process holds at most one, made when the first transfer control is
// built and dropped with the last one (Acquire and Release).
//
// Threads: any. m_mutex guards the list and the promotion in progress;
// nothing is called and nothing logged under it. A promoted transmitter is
// told after the mutex is released; an unregistration of that transmitter
// from another thread meanwhile waits until it has been told, so that a
// transmitter never hears from the control once its UnregisterTransmission
// has returned. A transmitter must therefore not unregister while holding a
// lock that its SetSendAheadPackages takes (nor wait for a thread that does).

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace oxdatatransceiver {

class ISendAheadTarget;

class SendAheadControl {
 public:
  // Windows in chunks: the first transmission's and every other one's.
  static constexpr std::uint32_t kMaximumSendAhead = 100;
  static constexpr std::uint32_t kStandardSendAhead = 10;

  SendAheadControl() = default;
  SendAheadControl(const SendAheadControl&) = delete;
  SendAheadControl& operator=(const SendAheadControl&) = delete;

  // The process's instance, made when the count of users was 0; one more user.
  static std::shared_ptr<SendAheadControl> Acquire();
  // One user fewer; the process lets go of its instance with the last one.
  static void Release();

  // Appends the transmitter: the maximum window when no transmission was
  // registered, else the standard one.
  std::uint32_t RegisterTransmission(std::uint32_t transferId, const std::weak_ptr<ISendAheadTarget>& transmitter);
  // Removes every entry of the transmitter (nothing, and no line, when it has
  // none). When it was the first, the first living one after it gets the
  // maximum window and the dead ones before that are dropped.
  void UnregisterTransmission(std::uint32_t transferId, const std::weak_ptr<ISendAheadTarget>& transmitter);

 private:
  std::mutex m_mutex;
  std::condition_variable m_promoted;
  // Oldest first.
  std::list<std::weak_ptr<ISendAheadTarget>> m_transmissions;  // under m_mutex
  // The transmitters being told of their promotion, each with the thread
  // telling it.
  struct Promotion {
    std::weak_ptr<ISendAheadTarget> transmitter;
    std::thread::id thread;
  };
  std::list<Promotion> m_promotions;  // under m_mutex
};

}  // namespace oxdatatransceiver
