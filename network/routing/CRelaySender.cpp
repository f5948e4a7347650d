/*
 * Sorts the meeting control's outgoing commands by type and passes each on within the caller's
 * turn. SendCommand drops the carrier selection and runs SendInternal in place; SendInternal looks
 * up the session record and its remote session anew for each command. Every path gives both
 * handlers away once: to the pseudo-routable handler, to the remote session, or to Complete with
 * an error.
 */
#include "network/routing/CRelaySender.h"

#include "core/commands/CommandNames.h"
#include "core/runtime/Logging.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/SessionMemberInterfaces.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/session/IRemoteSession.h"

#include <boost/format.hpp>

#include <utility>

namespace oxnetwork {

void CRelaySender::SendCommand(const oxhelper::CCommand& command, oxasiolib::SendHandler handler,
                               oxasiolib::SendHandler ackHandler, oxhelper::CarrierType /*selection*/) {
  SendInternalNow(command, std::move(handler), std::move(ackHandler));
}

void CRelaySender::SendInternal(const oxhelper::CCommand& command, oxasiolib::SendHandler handler,
                                oxasiolib::SendHandler ackHandler) {
  const std::shared_ptr<OXSessionInformation> session = LockSession();
  const std::shared_ptr<oxasiolib::IRemoteSession> remote = session ? session->LockRemoteSessionObject() : nullptr;
  // Tested ahead of the type, so without a remote session even an unexpected type ends with
  // NoGatewaySession and not with WrongState.
  if (!remote) {
    Complete(handler, ackHandler, oxasiolib::MakeAsioLibError(oxasiolib::AsioLib_NoGatewaySession));
    return;
  }
  const std::uint16_t type = command.GetCommandType();
  if (IsPseudoRoutedType(type)) {
    if (!session->pseudoRoutableCmdHandler) {
      Complete(handler, ackHandler, oxasiolib::MakeAsioLibError(oxasiolib::AsioLib_NoGatewaySession));
      return;
    }
    session->pseudoRoutableCmdHandler->SendCommandWithAck(command, std::move(handler), std::move(ackHandler));
    return;
  }
  if (type == kPseudoMeetingAuthentication) {
    // The completion when it is written, the acknowledgement when the partner has it.
    remote->SendCmd(command, std::move(handler), std::move(ackHandler), oxhelper::CarrierType::Router);
    return;
  }
  // The level is tested first so that the type's name and the line are put together only when they
  // would be logged.
  if (oxhelper::GetLogLevel() <= 400) {
    oxhelper::LogFormatted(
        boost::wformat(L"CRelaySender::SendInternal(): Unexpected Command %1%") % oxhelper::CommandTypeToString(type),
        400);
  }
  Complete(handler, ackHandler, oxasiolib::MakeAsioLibError(oxasiolib::AsioLib_WrongState));
}

}  // namespace oxnetwork
