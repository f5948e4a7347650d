#pragma once
// What every subscriber kind shares: the participant and a weak reference to
// the participant's prioritized sender, meeting commands to the participant,
// and the neutral answers (always ready, no pause, no position) that the
// kinds with flow control or a cache replace.

#include "core/runtime/ParticipantIdentifier.h"
#include "transport/streams/ISubscriber.h"

#include <cstdint>
#include <memory>

namespace oxasiolib {

class SubscriberBase : public ISubscriber {
 public:
  SubscriberBase(const std::weak_ptr<IPrioritizedSender>& sender, const oxhelper::ParticipantIdentifier& participant);

  bool IsReady() override;
  std::uint64_t GetRemainingPause() override;
  void SendCommand(const oxhelper::CCommand& command) override;
  bool IsSender(const std::shared_ptr<IPrioritizedSender>& sender) const override;
  void HandleAcknowledgement(const oxhelper::CCommand& command) override;
  std::uint32_t GetPosition() override;
  void SetPosition(std::uint32_t position) override;
  oxhelper::ParticipantIdentifier GetParticipant() const override;
  void SetInitialPosition(std::uint32_t position) override;

 protected:
  std::shared_ptr<IPrioritizedSender> LockSender() const;

 private:
  const std::weak_ptr<IPrioritizedSender> m_sender;
  const oxhelper::ParticipantIdentifier m_participant;
};

}  // namespace oxasiolib
