#pragma once
// The network-side participant manager of a meeting session, by the meeting
// version of the router's meeting answer: versions 2, 3 and 4 are the newer
// meeting generation (QuorrelPersistentParticipantManager), every other
// version the classic manager (CPersistentParticipantManager). The caller
// installs it into the record's participantManager slot and initialises it.

#include <cstdint>
#include <memory>

#include "network/participants/IPersistentParticipantManager.h"

namespace oxnetwork {

class OXSessionInformation;

// Whether a meeting version belongs to the newer meeting generation.
bool IsQuorrelMeetingVersion(std::int32_t meetingVersion);

std::unique_ptr<IPersistentParticipantManager> MakePersistentParticipantManager(OXSessionInformation& session,
                                                                                std::int32_t meetingVersion);

}  // namespace oxnetwork
