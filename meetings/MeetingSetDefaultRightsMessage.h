#pragma once
// The default rights message (type 21): the changes to the rights that each
// role value (role flags) grants, in Alterations (100).

#include "meetings/MeetingMessageType.h"
#include "meetings/MeetingRightsMessage.h"

#include <cstdint>

namespace oxhelper {

class MeetingSetDefaultRightsMessage : public MeetingRightsMessage<std::int32_t, MeetingMessage_SetDefaultRights> {
 public:
  using MeetingRightsMessage::MeetingRightsMessage;
};

}  // namespace oxhelper
