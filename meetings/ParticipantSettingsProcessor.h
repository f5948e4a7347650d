#pragma once
// Changes of a participant's own data (name, account number, picture address
// and the parameters 109 to 119 of its record) at the meeting control.
//
// Process: a message needs Source (the changer) and Destination (the
// participant whose data changes), both participants of the meeting; a
// participant may change its own data, an organizer anyone's. The target's
// record takes the message's values; only when that changed the record is
// the received command sent, as it came, to every participant. Anything else
// is dropped silently. SynchroniseTo has nothing to replay: the records
// travel with the participants themselves.

#include "meetings/IMessageProcessor.h"
#include "meetings/MeetingChangeParticipantMessage.h"

#include <memory>

namespace oxasiolib {

class IParticipantRepository;
class ISenderToParticipant;

namespace MeetingControlImpl {

class ParticipantSettingsProcessor : public IMessageProcessor<oxhelper::MeetingChangeParticipantMessage> {
 public:
  ParticipantSettingsProcessor(IParticipantRepository& repository, ISenderToParticipant& sender);

  void Process(const oxhelper::MeetingChangeParticipantMessage& message) override;
  void SynchroniseTo(const std::shared_ptr<IRemoteSender>& connection) override;

 private:
  IParticipantRepository& m_repository;
  ISenderToParticipant& m_sender;
};

}  // namespace MeetingControlImpl
}  // namespace oxasiolib
