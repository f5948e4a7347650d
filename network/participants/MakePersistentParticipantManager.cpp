/*
 * Picks the manager class of a session from the meeting version and hands the caller sole
 * ownership of the new, not yet initialised object.
 */
#include "network/participants/MakePersistentParticipantManager.h"

#include "network/participants/CPersistentParticipantManager.h"
#include "network/participants/QuorrelPersistentParticipantManager.h"

namespace oxnetwork {

bool IsQuorrelMeetingVersion(std::int32_t meetingVersion) { return meetingVersion >= 2 && meetingVersion <= 4; }

std::unique_ptr<IPersistentParticipantManager> MakePersistentParticipantManager(OXSessionInformation& session,
                                                                                std::int32_t meetingVersion) {
  // Version 3 takes this branch; 0, 1, 5 or a negative version falls through to the classic
  // manager.
  if (IsQuorrelMeetingVersion(meetingVersion)) {
    return std::make_unique<quorrel::QuorrelPersistentParticipantManager>(session);
  }
  return std::make_unique<CPersistentParticipantManager>(session);
}

}  // namespace oxnetwork
