#pragma once
// The gate in front of the rights and settings processors: a message goes on
// to the inner processor (owned, destroyed with the checker) only when its
// Source is a participant of the meeting with the organizer or the presenter
// role. Anything else is dropped silently: no log line, no answer.
//
// A synchronisation replay passes unchecked only while another meeting
// control is taking the meeting over (control state kControlStateTakingOver),
// the one time replays come to the control; otherwise a message marked as a
// synchronisation is checked like any other, so that no participant sets the
// meeting's rights or settings by adding the mark.
//
// SynchroniseTo goes to the inner processor unchanged.

#include "meetings/CParticipantRouter.h"
#include "meetings/IMessageProcessor.h"
#include "meetings/IParticipantRepository.h"
#include "participants/ParticipantRole.h"

#include <memory>
#include <utility>

namespace oxasiolib::MeetingControlImpl {

template <class Message>
class MessageSourceChecker : public IMessageProcessor<Message> {
 public:
  MessageSourceChecker(IParticipantRepository& repository, std::unique_ptr<IMessageProcessor<Message>> inner)
      : m_repository(repository), m_inner(std::move(inner)) {}

  void Process(const Message& message) override {
    if (Admits(message)) m_inner->Process(message);
  }
  void SynchroniseTo(const std::shared_ptr<IRemoteSender>& connection) override { m_inner->SynchroniseTo(connection); }

  IMessageProcessor<Message>& GetInner() { return *m_inner; }

 private:
  bool Admits(const Message& message) {
    if (message.IsSynchronisation() && m_repository.GetControlState() == kControlStateTakingOver) return true;
    if (!message.HasSource()) return false;
    const std::shared_ptr<CParticipantRouter> source = m_repository.GetParticipant(message.GetSource());
    if (!source) return false;
    return source->HasRole(oxhelper::Role_Organizer) || source->HasRole(oxhelper::Role_Presenter);
  }

  IParticipantRepository& m_repository;
  const std::unique_ptr<IMessageProcessor<Message>> m_inner;
};

}  // namespace oxasiolib::MeetingControlImpl
