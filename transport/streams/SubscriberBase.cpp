/*
 * Gives subscriber kinds their access to the participant's sender and their default answers. The
 * weak reference means that a subscriber does not keep the sender alive. SendCommand and IsSender
 * therefore lock it afresh on each call through LockSender and have to cope with a null result.
 */
#include "transport/streams/SubscriberBase.h"

#include "transport/session/IRemoteSender.h"
#include "transport/streams/IPrioritizedSender.h"
#include "transport/streams/MeetingStreamCommands.h"

namespace oxasiolib {

SubscriberBase::SubscriberBase(const std::weak_ptr<IPrioritizedSender>& sender,
                               const oxhelper::ParticipantIdentifier& participant)
    : m_sender(sender), m_participant(participant) {}

bool SubscriberBase::IsReady() { return true; }

std::uint64_t SubscriberBase::GetRemainingPause() { return 0; }

// Either the prioritized sender or its remote sender may be gone; the command is then dropped and
// the caller is not told.
void SubscriberBase::SendCommand(const oxhelper::CCommand& command) {
  const std::shared_ptr<IPrioritizedSender> sender = LockSender();
  if (!sender) return;
  const std::shared_ptr<IRemoteSender> remote = sender->GetRemoteSender();
  if (!remote) return;
  SendMeetingCommand(*remote, command);
}

// The test of own matters: without it an expired sender would equal a null argument, and the
// subscriber would match a sender that does not exist.
bool SubscriberBase::IsSender(const std::shared_ptr<IPrioritizedSender>& sender) const {
  const std::shared_ptr<IPrioritizedSender> own = LockSender();
  return own && own == sender;
}

void SubscriberBase::HandleAcknowledgement(const oxhelper::CCommand&) {}

std::uint32_t SubscriberBase::GetPosition() { return 0; }

void SubscriberBase::SetPosition(std::uint32_t) {}

oxhelper::ParticipantIdentifier SubscriberBase::GetParticipant() const { return m_participant; }

void SubscriberBase::SetInitialPosition(std::uint32_t) {}

std::shared_ptr<IPrioritizedSender> SubscriberBase::LockSender() const { return m_sender.lock(); }

}  // namespace oxasiolib
