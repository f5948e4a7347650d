/*
 * Wraps a serialized meeting-authentication command as the payload of one carrier command for the
 * router, and returns false when nothing could be handed over.
 */
#include "network/meeting/MeetingAuthenticationSender.h"

#include <boost/format.hpp>

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "network/session/OXSessionInformation.h"
#include "network/streams/CCommandSender.h"

namespace oxnetwork {

bool MeetingAuthenticationSender::HandleCommand(oxhelper::BCommand& command) {
  OXSessionInformation& session = GetSession();
  const oxhelper::ByteArrayTuple serialized = command.Serialize();
  if (serialized.first == 0 || !serialized.second) {
    oxhelper::LogFormatted(boost::wformat(L"MeetingAuthenticationSender[%1%]::HandleBCommandInternal(): serialize failed") %
                               session.remoteSessionId,
                           300);
    return false;
  }
  // Without a carrier-command sender the command is logged and dropped; it is not kept for a later
  // try.
  if (!session.carrierCommandSender) {
    session.LogNoMember(command);
    return false;
  }
  // The true that follows means handed to the sender, not delivered.
  session.carrierCommandSender->SendCCommand(
      oxhelper::CCommand(kCmdMeetingAuthentication, serialized.second.get(), static_cast<std::uint32_t>(serialized.first)),
      {}, {}, oxhelper::CarrierType::Router);
  return true;
}

}  // namespace oxnetwork
