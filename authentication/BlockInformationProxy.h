#pragma once
// One login's working copy of its partner's block record. The network side's
// hub keeps the records (control command 46, class 1) so that they outlive a
// login; the proxy loads the partner's record when it is made and writes its
// changes back when it goes. Changes of the blocked-until time and the block
// count travel as deltas, so that the hub adds up what several logins of the
// same partner did; the failed attempts travel as a value.
//
// The load blocks the calling thread (a login's thread, never the channel's:
// the answer arrives on the channel's thread and only sets the proxy's event)
// until the answer, the channel's 2-second reply time-out or, at the latest,
// 3 seconds on the proxy's clock. An unanswered load leaves the record at
// zeros (not blocked) and sends no write-back: a write-back built on zeros
// would add the whole new blocked-until time to the stored one and overwrite
// the stored failed attempts. A proxy that changed nothing sends none either.
//
// Load request: 1 partner ID (uint32), 4 true. Answer: 2 blocked-until,
// 3 block count, 6 failed attempts (uint32 each, each taken when present).
// Write-back: 1 partner ID, 4 false, 2 blocked-until delta, 3 block-count
// delta, 6 failed attempts, 5 reset flag (bool).

#include <cstdint>
#include <memory>

#include "ipc/BlockInformation.h"

namespace oxhelper {
class IUtcClock;
}

namespace oxshared {

class INetworkSideChannel;

class BlockInformationProxy : public oxclientbase::BlockInformation {
 public:
  static constexpr std::uint8_t kCommandType = 46;
  static constexpr std::uint8_t kCommandClass = 1;
  static constexpr std::uint32_t kReplyTimeoutSeconds = 2;
  // The longest the load waits: the reply time-out and one second more.
  static constexpr std::uint32_t kLoadWaitSeconds = kReplyTimeoutSeconds + 1;

  // Loads the partner's record through the channel (the process's channel
  // when empty), waiting on the clock (the system's when empty).
  BlockInformationProxy(std::uint32_t partnerId, std::shared_ptr<INetworkSideChannel> channel = nullptr,
                        std::shared_ptr<oxhelper::IUtcClock> clock = nullptr);
  BlockInformationProxy(const BlockInformationProxy&) = delete;
  BlockInformationProxy& operator=(const BlockInformationProxy&) = delete;
  // Sends the write-back when the load was answered and something changed.
  ~BlockInformationProxy() override;

  // A value below the loaded one is ignored; otherwise the delta becomes the
  // value minus the loaded one. The getters answer loaded plus delta.
  void SetBlockedUntil(std::uint32_t value) override;
  std::uint32_t GetBlockedUntil() const override;
  void SetBlockCount(std::uint32_t value) override;
  std::uint32_t GetBlockCount() const override;
  // The record is to be cleared on the network side.
  virtual void MarkReset();

  // Whether the network side answered the load.
  bool IsLoaded() const { return m_loaded; }

 private:
  struct LoadState;

  void Load(const std::shared_ptr<oxhelper::IUtcClock>& clock);

  const std::shared_ptr<INetworkSideChannel> m_channel;
  std::uint32_t m_blockedUntilDelta = 0;
  std::uint32_t m_blockCountDelta = 0;
  bool m_reset = false;
  bool m_loaded = false;
  std::uint32_t m_loadedFailedAttempts = 0;
};

}  // namespace oxshared
