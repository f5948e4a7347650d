/*
 * Builds the session's IPC handler, passes the session's shutdown on to it and lends it out.
 */
#include "network/session/IPCHandlerMember.h"

#include "network/session/OXSessionInformation.h"

#include <utility>

namespace oxnetwork {

IPCHandlerMember::IPCHandlerMember(OXSessionInformation& session, IPCHandler::HubProvider hub)
    : OXSessionInformationMember(session), m_handler(std::make_unique<IPCHandler>(session, std::move(hub))) {}

void IPCHandlerMember::Shutdown() { m_handler->OnSessionClosed(); }

std::shared_ptr<IPCHandler> IPCHandlerMember::GetSharedHandler() {
  const std::shared_ptr<OXSessionInformation> owner = GetSession().GetSelf();
  if (!owner) return nullptr;
  // Aliasing constructor: the pointer counts on the record but points at the handler, which
  // m_handler alone deletes.
  return std::shared_ptr<IPCHandler>(owner, m_handler.get());
}

}  // namespace oxnetwork
