#pragma once
// The subscriber of a relaying bucket stream. It sends every data command to
// its participant and tells its flow control what was sent (the command's
// packet number, its size as a V1 frame and its header flags, 0x10 ending a
// bucket) and what the participant acknowledged (carrier command 117: packet
// number at offset 0, stream id at 4, the receiver's duration in us at 8,
// little-endian; shorter ones are ignored). It is ready while its flow
// control lets it send.
//
// A share it cannot send completes at once with AsioLib 16 (nobody to
// forward it to), so that the source's handlers still run once: a command of
// 11 bytes or less (no data-stream header), one whose header cannot be read,
// and any once the participant's sender has gone.
//
// The flow control has no lock of its own; the subscriber serialises it.

#include "transport/streams/SubscriberBase.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace oxasiolib {

class IBucketStreamFlowControl;

class BucketStreamSubscriber : public SubscriberBase {
 public:
  BucketStreamSubscriber(const std::weak_ptr<IPrioritizedSender>& sender,
                         const oxhelper::ParticipantIdentifier& participant,
                         std::unique_ptr<IBucketStreamFlowControl> flowControl);
  ~BucketStreamSubscriber() override;

  void Send(const std::shared_ptr<PrioritizedCommand>& command) override;
  bool IsReady() override;
  // Never negative: a pause that has run out reports 0.
  std::uint64_t GetRemainingPause() override;
  void HandleAcknowledgement(const oxhelper::CCommand& command) override;
  std::uint32_t GetPosition() override;
  void SetPosition(std::uint32_t position) override;
  // Takes the value only while the initial position is still 0.
  void SetInitialPosition(std::uint32_t position) override;

 private:
  std::mutex m_mutex;
  const std::unique_ptr<IBucketStreamFlowControl> m_flowControl;
  std::uint32_t m_position = 0;
  std::uint32_t m_initialPosition = 0;
  bool m_ready = true;
};

}  // namespace oxasiolib
