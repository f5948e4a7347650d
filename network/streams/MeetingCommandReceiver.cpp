/*
 * Routes incoming meeting commands to the session member that handles them, choosing by command
 * type. Both receivers work the same way: HandleCommand picks a member from the session record,
 * and ToMeetingMember either runs the member's method on the command or reports the missing
 * member. No state is kept between commands, and the members are looked up anew for each one.
 */
#include "network/streams/MeetingCommandReceiver.h"

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "network/participants/IPersistentParticipantManager.h"
#include "network/session/ISessionControl.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/SessionMemberInterfaces.h"

#include <boost/format.hpp>

namespace oxnetwork {
namespace {

// A line is written when its level is at or above the current log level: at 100, a line of level
// 70 is dropped and one of level 300 appears. Callers have already built the format by then, so a
// dropped line still costs that work.
void MeetingReceiverLog(const boost::wformat& format, int level) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogFormatted(format, level);
}

// The member's handling when the record has the member; the null-member line otherwise.
template <class Member, class Operation>
bool ToMeetingMember(OXSessionInformation& session, Member* member, oxhelper::BCommand& command, Operation operation) {
  // The operation runs before this returns, so the callers' lambdas may capture the command by
  // reference. True means that the member was given the command, not that it succeeded.
  if (!member) {
    session.LogNoMember(command);
    return false;
  }
  operation(*member);
  return true;
}

}  // namespace

bool MeetingCommandReceiver::HandleCommand(oxhelper::BCommand& command) {
  OXSessionInformation& session = GetSession();
  if (command.GetCommandType() != kCommitControlType) {
    return ToMeetingMember(session, session.participantManager.get(), command,
                           [&command](IParticipantManager& manager) { manager.ProcessPMCommand(command); });
  }
  // Logged before the member lookup, so the line can appear even when there is no stream manager
  // to take the commit.
  MeetingReceiverLog(boost::wformat(L"MeetingCommandReceiver[%1%]::DefaultHandler(): MeetingCommitControl state=%2%") %
                         session.remoteSessionId % command.GetParamInt(100).second,
                     70);
  return ToMeetingMember(session, session.streamManager.get(), command,
                         [&command](IStreamManager& streams) { streams.HandleCommit(command); });
}

bool MeetingAuthenticationReceiver::HandleCommand(oxhelper::BCommand& command) {
  OXSessionInformation& session = GetSession();
  switch (command.GetCommandType()) {
    // Types 1, 2 and 7 depend on the same member; without it these three are refused while the
    // others still reach theirs.
    case 1:
      return ToMeetingMember(session, session.meetingAuthentication.get(), command,
                             [&command](IMeetingAuthentication& m) { m.Received_RequestAuthentication(command); });
    case 2:
      return ToMeetingMember(session, session.meetingAuthentication.get(), command,
                             [&command](IMeetingAuthentication& m) { m.Received_AuthenticationResult(command); });
    case 3:
      return ToMeetingMember(session, session.meetingInformation.get(), command,
                             [&command](IMeetingInfo& m) { m.ReceivedMeetingInfo(command); });
    case 4:
      return ToMeetingMember(session, session.meetingRouterAuthentication.get(), command,
                             [&command](IMeetingRouterAuthentication& m) { m.Received_RouterAuthentication(command); });
    case 7:
      return ToMeetingMember(session, session.meetingAuthentication.get(), command,
                             [&command](IMeetingAuthentication& m) { m.Received_ConferenceInfo(command); });
    case 9:
      return ToMeetingMember(session, session.bandwidthTest.get(), command,
                             [&command](IBandwidthTestMember& m) { m.Received_RouterBandwidthResults(command); });
    case 11:
      return ToMeetingMember(session, session.consoleHandler.get(), command,
                             [&command](IConsoleHandler& m) { m.Received_OXConsoleLogSessionResponse(command); });
    case 13:
      return ToMeetingMember(session, session.participantManager.get(), command,
                             [&command](IParticipantManager& m) { m.ReceivedPendingParticipantChanged(command); });
    default:
      // The cast makes the type print as a number, where an 8-bit value would come out as a
      // character.
      MeetingReceiverLog(boost::wformat(L"MeetingAuthenticationReceiver[%1%]::HandleBCommandInternal(): unknown "
                                        L"command type %2%") %
                             session.remoteSessionId % static_cast<int>(command.GetCommandType()),
                         300);
      return false;
  }
}

}  // namespace oxnetwork
