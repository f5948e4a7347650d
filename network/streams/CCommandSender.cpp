/*
 * Sends a session's carrier commands: one that the filter slots let through goes to the current
 * remote sender together with both completion handlers. Otherwise the handlers run here, before
 * SendCCommand returns.
 */
#include "network/streams/CCommandSender.h"

#include "network/session/OXSessionInformation.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/session/IRemoteSender.h"

#include <memory>
#include <utility>

namespace oxnetwork {

bool CCommandSender::EmitCCommandSignals(const oxhelper::CCommand& command) {
  return EmitCommandSignals(m_hooks, command);
}

void CCommandSender::SendCCommand(const oxhelper::CCommand& command, oxasiolib::SendHandler onSent,
                                  oxasiolib::SendHandler onFailed, oxhelper::CarrierType selection) {
  boost::system::error_code result;
  if (!EmitCCommandSignals(command)) {
    if (const std::shared_ptr<oxasiolib::IRemoteSender> sender = GetSession().GetCurrentRemoteSender()) {
      sender->SendCommand(command, std::move(onSent), std::move(onFailed), selection);
      return;
    }
    result = oxasiolib::MakeAsioLibError(oxasiolib::AsioLib_NoGatewaySession);
  }
  // Both handlers run on this path, so onFailed must look at the code: it may be the empty one.
  if (onSent) onSent(result);
  if (onFailed) onFailed(result);
}

}  // namespace oxnetwork
