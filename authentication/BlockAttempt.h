#pragma once
// One login's attempt at authenticating its partner, as the network side's
// block store (BlockInformationStore, control command 46) grants and counts
// it. Made before anything the partner proves is checked: it asks the store
// to begin an attempt and waits for the verdict (on the login's thread; the
// answer arrives on the channel's). Granted, the login goes on; refused, it
// tells the partner how long to wait: the block's remaining seconds, or
// kTryLaterSeconds while another login of the same partner is under way or
// when the store could not be asked or did not answer (it never goes on as
// for a partner without a record).
//
// The authentication loop counts through it as through any block
// information: each failure is reported to the store as "one more failure"
// (without waiting: a failure may be counted on a thread that the channel's
// answer needs), and the store blocks the partner after the fifth (the
// second after a block). While the attempt is granted no other login of the
// partner checks anything, so the count seen here is the store's. A success
// clears the record; a surrender blocks the partner unless it is blocked
// already; an attempt that ends otherwise (an error, a cancel) is ended at
// the store when this object goes.

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <cstdint>
#include <memory>

#include "authentication/IBlockConnectionInformation.h"

namespace oxhelper {
class IUtcClock;
}

namespace oxshared {

class INetworkSideChannel;

class BlockAttempt : public oxauthentication::IBlockConnectionInformation {
 public:
  enum class State { Granted, Blocked, Busy, Unanswered };

  static constexpr std::uint32_t kReplyTimeoutSeconds = 10;
  // The longest the begin waits: the reply time-out and one second more.
  static constexpr std::uint32_t kWaitSeconds = kReplyTimeoutSeconds + 1;
  // What a partner that is refused for another reason than its block hears.
  static constexpr std::uint32_t kTryLaterSeconds = 10;

  // Asks the store through the channel (the process's channel when empty),
  // waiting on the clock (the system's when empty).
  BlockAttempt(std::uint32_t partnerId, std::shared_ptr<INetworkSideChannel> channel = nullptr,
               std::shared_ptr<oxhelper::IUtcClock> clock = nullptr);
  BlockAttempt(const BlockAttempt&) = delete;
  BlockAttempt& operator=(const BlockAttempt&) = delete;
  // Ends a granted attempt that has no outcome yet.
  ~BlockAttempt() override;

  State GetState() const { return m_state; }
  bool IsGranted() const { return m_state == State::Granted; }
  // The seconds the partner is told to wait when the attempt was refused.
  std::uint32_t GetRefusalSeconds() const;
  // Whether this attempt's failures (or its surrender) blocked the partner.
  bool HasBlocked() const { return m_blocked; }

  // The partner authenticated: the store clears its record.
  void Succeed();

  // IBlockConnectionInformation: the failed attempts and the block count as
  // the store had them when it granted the attempt, plus this attempt's failures.
  std::uint32_t GetFailedAttempts() const override { return m_failedAttempts.load(); }
  void AddFailedAttempt() override;
  std::uint32_t GetMaxAttempts() const override { return m_maxAttempts; }
  std::uint32_t GetBlockCount() const override { return m_blockCount; }
  // Gives up: the store blocks the partner unless this attempt's failures did.
  void Block() override;
  boost::posix_time::time_duration GetRemainingBlockTime() const override;
  void Release() override { Succeed(); }

 private:
  struct BeginState;

  void Begin(const std::shared_ptr<oxhelper::IUtcClock>& clock);
  void Report(std::uint32_t operation);

  const std::uint32_t m_partnerId;
  const std::uint32_t m_attemptId;
  const std::shared_ptr<INetworkSideChannel> m_channel;
  State m_state = State::Unanswered;
  std::uint32_t m_remainingSeconds = 0;
  std::uint32_t m_blockCount = 0;
  std::uint32_t m_maxAttempts = 0;
  // Counted on the loop's thread or in a method's callback; read on the login's thread.
  std::atomic<std::uint32_t> m_failedAttempts{0};
  std::atomic<bool> m_blocked{false};
  std::atomic<bool> m_ended{false};
};

}  // namespace oxshared
