#pragma once
// How the meeting control gets its four message processors for a meeting
// type; the caller owns each processor it is given. The repository and the
// sender are the meeting control itself and outlive the processors.

#include "meetings/IMessageProcessor.h"

#include <cstdint>
#include <memory>

namespace oxhelper {
class MeetingChangeParticipantMessage;
class MeetingSetCustomRightsMessage;
class MeetingSetDefaultRightsMessage;
class MeetingSetSettingsMessage;
}  // namespace oxhelper

namespace oxasiolib {

class IParticipantRepository;
class ISenderToParticipant;

class IMessageSendingStrategyFactory {
 public:
  template <class Message>
  using Processor = std::unique_ptr<MeetingControlImpl::IMessageProcessor<Message>>;

  virtual ~IMessageSendingStrategyFactory();
  virtual Processor<oxhelper::MeetingSetDefaultRightsMessage> CreateDefaultRightsProcessor(
      std::uint32_t meetingType, IParticipantRepository& repository, ISenderToParticipant& sender) = 0;
  virtual Processor<oxhelper::MeetingSetCustomRightsMessage> CreateCustomRightsProcessor(
      std::uint32_t meetingType, IParticipantRepository& repository, ISenderToParticipant& sender) = 0;
  virtual Processor<oxhelper::MeetingSetSettingsMessage> CreateSettingsProcessor(
      std::uint32_t meetingType, IParticipantRepository& repository, ISenderToParticipant& sender) = 0;
  virtual Processor<oxhelper::MeetingChangeParticipantMessage> CreateParticipantChangeProcessor(
      std::uint32_t meetingType, IParticipantRepository& repository, ISenderToParticipant& sender) = 0;
};

}  // namespace oxasiolib
