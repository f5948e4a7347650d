#pragma once
// The processors by meeting type: the meetings of types 2, 3 and 4 keep
// rights, settings and participant changes at the meeting control (rights
// and settings behind the source check); every other meeting type gets
// processors that ignore these messages. Stateless.

#include "meetings/IMessageSendingStrategyFactory.h"

#include <cstdint>

namespace oxasiolib {

class MessageSendingStrategyFactory : public IMessageSendingStrategyFactory {
 public:
  // Types 2, 3 and 4.
  static bool KeepsMeetingState(std::uint32_t meetingType);

  Processor<oxhelper::MeetingSetDefaultRightsMessage> CreateDefaultRightsProcessor(
      std::uint32_t meetingType, IParticipantRepository& repository, ISenderToParticipant& sender) override;
  Processor<oxhelper::MeetingSetCustomRightsMessage> CreateCustomRightsProcessor(
      std::uint32_t meetingType, IParticipantRepository& repository, ISenderToParticipant& sender) override;
  Processor<oxhelper::MeetingSetSettingsMessage> CreateSettingsProcessor(
      std::uint32_t meetingType, IParticipantRepository& repository, ISenderToParticipant& sender) override;
  Processor<oxhelper::MeetingChangeParticipantMessage> CreateParticipantChangeProcessor(
      std::uint32_t meetingType, IParticipantRepository& repository, ISenderToParticipant& sender) override;
};

}  // namespace oxasiolib
