/*
 * Turns a send to this device's participant into a local delivery. The base class brings a command
 * to SendInternal, which forwards routed types into the session and then completes the handlers
 * itself, since no transport is there to do it.
 */
#include "network/routing/CLoopbackSender.h"

#include "core/commands/CommandNames.h"
#include "core/runtime/Logging.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/SessionMemberInterfaces.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/session/IRemoteSession.h"

#include <boost/format.hpp>

namespace oxnetwork {

void CLoopbackSender::DisconnectAndEndSession(std::uint32_t reason) {
  const std::shared_ptr<OXSessionInformation> session = LockSession();
  if (!session) return;
  if (const std::shared_ptr<oxasiolib::IRemoteSession> remote = session->LockRemoteSessionObject()) {
    remote->DisconnectAndEndSession(reason);
  }
}

void CLoopbackSender::SendInternal(const oxhelper::CCommand& command, oxasiolib::SendHandler handler,
                                   oxasiolib::SendHandler ackHandler) {
  const std::uint16_t type = command.GetCommandType();
  // Types 57 and 107, for example, pass this test; 59 does not and ends in AsioLib_WrongState.
  if (!IsPseudoRoutedType(type)) {
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogFormatted(
          boost::wformat(L"CLoopbackSender::SendInternal(): Unexpected Command %1%") % oxhelper::CommandTypeToString(type),
          300);
    }
    Complete(handler, ackHandler, oxasiolib::MakeAsioLibError(oxasiolib::AsioLib_WrongState));
    return;
  }
  // With the session or its command handler gone nothing is forwarded, yet the handlers below
  // still complete without error.
  if (const std::shared_ptr<OXSessionInformation> session = LockSession()) {
    if (session->pseudoRoutableCmdHandler) session->pseudoRoutableCmdHandler->ForwardCCommandToLocal(command);
  }
  Complete(handler, ackHandler, {});
}

}  // namespace oxnetwork
