#pragma once
// The custom rights message (type 22): the changes to single participants'
// own rights, in Alterations (100), keyed by participant.

#include "core/runtime/ParticipantIdentifier.h"
#include "meetings/MeetingMessageType.h"
#include "meetings/MeetingRightsMessage.h"

namespace oxhelper {

class MeetingSetCustomRightsMessage
    : public MeetingRightsMessage<ParticipantIdentifier, MeetingMessage_SetCustomRights> {
 public:
  using MeetingRightsMessage::MeetingRightsMessage;
};

}  // namespace oxhelper
